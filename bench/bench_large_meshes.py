"""Peak memory and time of _gencoeffs on meshes whose shape or size strains the mesh indexes.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/bench_large_meshes.py [N] [--scene S,...]
       [--scheme S]

Scenes: "sliver-cylinder" (24,000 triangles, radius 0.05, length 1.6 along (1, 1, 0)/sqrt(2)),
"fan-cylinder" (326,400 triangles, fan-capped caps, along z), "repeated-cube" (113,040
triangles: one box 9,420 times over), "tilted-<n>gon" (a tapered regular n-gon slab, radius and
height 0.7, sidewall angle 0.2, its axis tilted by 0.5 rad, so the reader meshes it). Each scene
runs in a process of its own, so that its peak resident memory (which includes the Python lists
the specification is written from) is its own; the time is that of the _gencoeffs call.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from scene_spec import simulation_spec  # noqa: E402
import large_meshes  # noqa: E402


def geometry(scene):
    if scene == "sliver-cylinder":
        return {"type": "TriangleMesh", "vectors": large_meshes.sliver_cylinder().tolist()}
    if scene == "fan-cylinder":
        return {"type": "TriangleMesh",
                "vectors": large_meshes.fan_cylinder(0.6, 1.2, (0.0, 0.0, 1.0), 81600).tolist()}
    if scene == "repeated-cube":
        return {"type": "TriangleMesh", "vectors": large_meshes.repeated_cube(9420).tolist()}
    if scene.startswith("tilted-") and scene.endswith("gon"):
        return large_meshes.tilted_tapered_ngon(int(scene[len("tilted-"):-len("gon")]))
    raise SystemExit("unknown scene " + scene)


def run_one(n, scheme, scene, directory):
    paths = {k: os.path.join(directory, k) for k in ("spec.json", "input.h5", "freqs.h5", "out.h5")}
    structure = dict(geometry(scene), name="s", str_index=0, mat_index=0)
    medium = {"type": "Medium", "permittivity": 12.0, "conductivity": 0, "poles": [[], [], []]}
    with open(paths["spec.json"], "w") as f:
        json.dump(simulation_spec([medium], [structure]), f)
    del structure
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
    print("%-16s N=%4d scheme=%d seconds=%8.3f peak=%8.1f MiB" % (scene, n, scheme, seconds, peak_mib), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("size", nargs="?", type=int, default=10)
    parser.add_argument("--scheme", type=int, default=0)
    parser.add_argument("--scene", default="sliver-cylinder,tilted-5000gon")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        with tempfile.TemporaryDirectory() as d:
            run_one(args.size, args.scheme, args.scene, d)
        return
    for scene in args.scene.split(","):
        result = subprocess.run([sys.executable, __file__, str(args.size), "--scheme", str(args.scheme),
                                 "--scene", scene, "--child"])
        if result.returncode != 0:
            print("%-16s N=%4d scheme=%d failed with status %d" % (scene, args.size, args.scheme, result.returncode),
                  flush=True)


if __name__ == "__main__":
    main()
