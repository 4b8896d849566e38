"""Times _gencoeffs against the cost of writing its output, on N^3 grids.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/bench_floor.py [N ...] [--repeat R] [--cases A,B]

For every N (default 100 and 160) it runs, each in a fresh process of its own:
  floor        h5py writing "eps" and "mu" of the module's shape and element type from fresh
               numpy buffers (identity tensors) into a new file;
  empty        _gencoeffs on a scene without structures;
  sphere       a dielectric sphere;
  cylinder     a dielectric cylinder;
  rotated_box  a dielectric box turned about two axes;
  hexagon      a dielectric hexagonal polygon slab (straight walls), the scene of
               bench_gencoeffs.py --scene hexagon.
One frequency, scheme 0. Only the write (floor) or the _gencoeffs call (scenes) is timed; every
child imports numpy and h5py, so the interpreters start alike. Each case runs R times (default
3), the rounds taking the cases in turn, and reports its fastest run: wall seconds, CPU seconds
of the process over the same span (less sensitive to other load on the machine) and the peak
resident memory of that process. --cases picks the scenes timed beside the floor.
"""
import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene_spec import hexagon_slab, simulation_spec  # noqa: E402

FREQUENCY_HZ = 2e14


def medium(permittivity):
    return {"type": "Medium", "permittivity": permittivity, "conductivity": 0, "poles": [[], [], []]}


def rotation(ax, az):
    """4x4 rows of a turn by ax about x, then az about z."""
    cx, sx, cz, sz = math.cos(ax), math.sin(ax), math.cos(az), math.sin(az)
    rx = [[1, 0, 0], [0, cx, -sx], [0, sx, cx]]
    rz = [[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]
    m = [[sum(rz[i][k] * rx[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return [m[0] + [0.0], m[1] + [0.0], m[2] + [0.0], [0.0, 0.0, 0.0, 1.0]]


SCENES = {
    "empty": [],
    "sphere": [{"type": "Sphere", "x_cent": 0.0, "y_cent": 0.0, "z_cent": 0.0, "radius": 0.7}],
    "cylinder": [{"type": "Cylinder", "axis": "z", "reference_plane": "bottom", "x_cent": 0.0, "y_cent": 0.0,
                  "z_cent": -0.7, "radius": 0.6, "height": 1.4}],
    "rotated_box": [{"type": "Transformed", "transform": rotation(0.4, 0.6),
                     "geometry": {"type": "Box", "x_cent": 0.0, "y_cent": 0.0, "z_cent": 0.0,
                                  "x_span": 1.0, "y_span": 0.8, "z_span": 0.9}}],
    "hexagon": [hexagon_slab()],
}


def spec(structures):
    named = [dict(s, name="s%d" % i, str_index=i, mat_index=0) for i, s in enumerate(structures)]
    return simulation_spec([medium(12.0)] if structures else [], named)


def write_inputs(directory, n):
    import h5py
    import numpy as np
    with h5py.File(os.path.join(directory, "input.h5"), "w") as h:
        for axis in "xyz":
            h.create_dataset("grid/" + axis, data=np.linspace(-1, 1, n + 1, dtype=np.float32))
        h.create_dataset("subdomains/all/span_inds", data=np.array([0, n, 0, n, 0, n], np.int32))
    with h5py.File(os.path.join(directory, "freqs.h5"), "w") as h:
        h.create_dataset("frequency/freqs", data=np.array([FREQUENCY_HZ], np.float32))
    for name, structures in SCENES.items():
        with open(os.path.join(directory, name + ".json"), "w") as f:
            json.dump(spec(structures), f)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def child(case, n, directory):
    import h5py
    import numpy as np
    out = os.path.join(directory, case + "_out.h5")
    cpu_start = cpu_seconds()
    if case == "floor":
        start = time.perf_counter()
        shape = (1, n, n, n, 9)
        buffers = {}
        for name in ("eps", "mu"):
            buffers[name] = np.zeros(shape, np.complex64)
            buffers[name][..., [0, 4, 8]] = 1
        with h5py.File(out, "w") as h:
            for name in ("eps", "mu"):
                h.create_dataset(name, data=buffers[name])
        seconds = time.perf_counter() - start
    else:
        from quelto_extras import _isolated_extension
        args = (os.path.join(directory, case + ".json"), os.path.join(directory, "input.h5"),
                os.path.join(directory, "freqs.h5"), out, 0)
        start = time.perf_counter()
        _isolated_extension._gencoeffs(*args)
        seconds = time.perf_counter() - start
    cpu = cpu_seconds() - cpu_start
    os.remove(out)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"seconds": seconds, "cpu": cpu, "peak_mib": peak}))


def run_child(case, n, directory):
    # Every run starts with the previous runs' files written back, so none is throttled by the
    # dirty pages another left behind.
    os.sync()
    text = subprocess.run([sys.executable, __file__, "--child", case, str(n), directory],
                          check=True, capture_output=True, text=True).stdout
    return json.loads(text.strip().splitlines()[-1])


def measure_all(cases, n, directory, repeat):
    """Fastest of `repeat` runs per case. The rounds go through every case in turn, so a spell of
    load from other processes slows all cases alike instead of one."""
    best = {}
    for _ in range(repeat):
        for case in cases:
            result = run_child(case, n, directory)
            if case not in best or result["seconds"] < best[case]["seconds"]:
                best[case] = result
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sizes", nargs="*", type=int, default=[100, 160])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cases", default=",".join(SCENES),
                        help="comma-separated scenes to time beside the floor (default: all)")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], int(args.child[1]), args.child[2])
        return
    cases = args.cases.split(",")
    unknown = [c for c in cases if c not in SCENES]
    if unknown:
        raise SystemExit("unknown case " + ", ".join(unknown))
    print("%5s %-12s %9s %9s %9s %9s %10s %9s" % ("N", "case", "seconds", "x floor", "cpu s", "x floor",
                                                  "peak MiB", "x floor"))
    for n in args.sizes:
        with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as d:
            write_inputs(d, n)
            best = measure_all(["floor"] + cases, n, d, args.repeat)
            floor = best["floor"]
            for case in ["floor"] + cases:
                r = best[case]
                print("%5d %-12s %9.3f %9.2f %9.3f %9.2f %10.1f %9.2f" % (
                    n, case, r["seconds"], r["seconds"] / floor["seconds"], r["cpu"], r["cpu"] / floor["cpu"],
                    r["peak_mib"], r["peak_mib"] / floor["peak_mib"]))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
