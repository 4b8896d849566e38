"""Times _gencoeffs on generated N^3 grids holding one dielectric shape.

Usage: PYTHONPATH=build/python python3 bench/bench_gencoeffs.py [N ...] [--scheme S] [--shape NAME]

Shapes: "sphere" (the default), "tapered-slab" (a tapered 64-gon slab along z) and
"tilted-slab" (the same slab with its axis tilted off the grid axes by a rotation, so it is
meshed into triangles).

Each size runs in a process of its own so that its peak memory is its own. Prints seconds,
cells per second and the peak resident memory of the run.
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

import h5py
import numpy as np


def sphere(radius):
    return {"type": "Sphere", "x_cent": 0.0, "y_cent": 0.0, "z_cent": 0.0, "radius": radius}


def tapered_slab(radius):
    outline = [[radius * math.cos(2 * math.pi * k / 64), radius * math.sin(2 * math.pi * k / 64)] for k in range(64)]
    return {"type": "PolySlab", "z_cent": 0.0, "z_size": radius, "vertices": outline, "sidewall_angle": 0.2}


def tilted_slab(radius):
    c, s = math.cos(0.5), math.sin(0.5)
    return {"type": "Transformed", "geometry": tapered_slab(radius),
            "transform": [[1, 0, 0, 0], [0, c, -s, 0], [0, s, c, 0], [0, 0, 0, 1]]}


SHAPES = {"sphere": sphere, "tapered-slab": tapered_slab, "tilted-slab": tilted_slab}


def spec(geometry):
    return {
        "version": "2.9.0", "run_time": 1e-12, "shutoff": 1e-5, "courant": 0.99, "courant_scaling": 1.0,
        "symmetry": [0, 0, 0],
        "subpixel_method": {
            "dielectric": {"type": "PolarizedAveraging"},
            "metal": {"type": "Staircasing"},
            "pec": {"type": "PECConformal", "edge_singularity_correction": False},
            "lossy_metal": {"type": "SurfaceImpedance", "edge_singularity_correction": False},
            "pmc": {"type": "Staircasing"},
        },
        "time_step": 1e-17, "total_time_steps": 100, "fixed_angle_axis": 0,
        "fixed_angle_dir": [0, 0, 1], "fixed_angle_center": [0, 0, 0],
        "periodic_boundary": [False, False, False],
        "simulation_bounds": [[-1, -1, -1], [1, 1, 1]],
        "medium_list": [{"type": "Medium", "permittivity": 12.0, "conductivity": 0, "poles": [[], [], []]}],
        "struct_list": [dict(geometry, name="shape", str_index=0, mat_index=0)],
    }


def run_one(n, scheme, shape, directory):
    paths = {k: os.path.join(directory, k) for k in ("spec.json", "input.h5", "freqs.h5", "out.h5")}
    with open(paths["spec.json"], "w") as f:
        json.dump(spec(SHAPES[shape](0.7)), f)
    with h5py.File(paths["input.h5"], "w") as h:
        for axis in "xyz":
            h.create_dataset("grid/" + axis, data=np.linspace(-1, 1, n + 1, dtype=np.float32))
        h.create_dataset("subdomains/all/span_inds", data=np.array([0, n, 0, n, 0, n], np.int32))
    with h5py.File(paths["freqs.h5"], "w") as h:
        h.create_dataset("frequency/freqs", data=np.array([2e14], np.float32))
    from quelto_extras import _isolated_extension
    start = time.perf_counter()
    _isolated_extension._gencoeffs(paths["spec.json"], paths["input.h5"], paths["freqs.h5"], paths["out.h5"], scheme)
    seconds = time.perf_counter() - start
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    cells = n ** 3
    print("%s N=%4d cells=%10d seconds=%8.3f cells/s=%12.0f peak=%8.1f MiB" % (shape, n, cells, seconds, cells / seconds, peak_mib))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sizes", nargs="*", type=int, default=[32, 64, 128])
    parser.add_argument("--scheme", type=int, default=0)
    parser.add_argument("--shape", choices=sorted(SHAPES), default="sphere")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        with tempfile.TemporaryDirectory() as d:
            run_one(args.sizes[0], args.scheme, args.shape, d)
        return
    for n in args.sizes:
        subprocess.run([sys.executable, __file__, str(n), "--scheme", str(args.scheme), "--shape", args.shape, "--child"],
                       check=True)


if __name__ == "__main__":
    main()
