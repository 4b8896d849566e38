"""Writes or checks the outputs of the polygon benchmark scenes, byte for byte.

Usage: PYTHONPATH=build/python python3 bench/polygon_outputs.py save|check DIR [N]

"save" runs the hexagon, ring and tapered scenes (and the sphere, as a control) at N^3 and
keeps every output dataset in DIR; "check" runs them again and reports every dataset whose
bytes differ. Meant to guard optimisations of the polygon queries, which must not move a bit.
"""
import json
import os
import sys
import tempfile

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_gencoeffs as bench  # noqa: E402

SCENES = ("sphere", "hexagon", "ring", "tapered")


def run(scene, n, out_path):
    with tempfile.TemporaryDirectory() as d:
        paths = {k: os.path.join(d, k) for k in ("spec.json", "input.h5", "freqs.h5")}
        with open(paths["spec.json"], "w") as f:
            json.dump(bench.spec(bench.scene_structures(scene)), f)
        with h5py.File(paths["input.h5"], "w") as h:
            for axis in "xyz":
                h.create_dataset("grid/" + axis, data=np.linspace(-1, 1, n + 1, dtype=np.float32))
            h.create_dataset("subdomains/all/span_inds", data=np.array([0, n, 0, n, 0, n], np.int32))
        with h5py.File(paths["freqs.h5"], "w") as h:
            h.create_dataset("frequency/freqs", data=np.array([2e14], np.float32))
        from quelto_extras import _isolated_extension
        _isolated_extension._gencoeffs(paths["spec.json"], paths["input.h5"], paths["freqs.h5"], out_path, 0)


def datasets(path):
    found = {}
    with h5py.File(path, "r") as h:
        h.visititems(lambda name, obj: found.__setitem__(name, obj[()].tobytes())
                     if isinstance(obj, h5py.Dataset) else None)
    return found


def main():
    mode, directory = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 48
    os.makedirs(directory, exist_ok=True)
    failed = False
    for scene in SCENES:
        saved = os.path.join(directory, "%s_%d.h5" % (scene, n))
        if mode == "save":
            run(scene, n, saved)
            print(scene, "saved")
            continue
        with tempfile.TemporaryDirectory() as d:
            fresh = os.path.join(d, "out.h5")
            run(scene, n, fresh)
            old, new = datasets(saved), datasets(fresh)
        differing = sorted(k for k in old.keys() | new.keys() if old.get(k) != new.get(k))
        failed = failed or bool(differing)
        print(scene, "identical" if not differing else "DIFFERS in " + ", ".join(differing[:8]))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
