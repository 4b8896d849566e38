"""Runs one gencoeffs job on the example specification and prints what the output holds.

Usage: run_example.py SPEC_JSON WORK_DIR

Writes a uniform grid over the specification's simulation box, two subdomains and two
frequencies next to the output, calls _gencoeffs and prints the groups, the dataset shapes and a
few tensor values.
"""
import json
import os
import sys

import h5py
import numpy as np

from quelto_extras import _isolated_extension

CELLS_PER_AXIS = 20
FREQUENCIES_HZ = [1.5e14, 2.0e14]


def write_inputs(spec_path, work_dir):
    with open(spec_path) as f:
        spec = json.load(f)
    lo, hi = spec["simulation_bounds"]
    hdf5_path = os.path.join(work_dir, "input.h5")
    freq_path = os.path.join(work_dir, "freqs.h5")
    with h5py.File(hdf5_path, "w") as h:
        grid = h.create_group("grid")
        for axis, name in enumerate("xyz"):
            grid[name] = np.linspace(lo[axis], hi[axis], CELLS_PER_AXIS + 1, dtype=np.float32)
        subdomains = h.create_group("subdomains")
        half = CELLS_PER_AXIS // 2
        subdomains.create_group("lower")["span_inds"] = np.array([0, CELLS_PER_AXIS, 0, CELLS_PER_AXIS, 0, half], np.int32)
        subdomains.create_group("upper")["span_inds"] = np.array([0, CELLS_PER_AXIS, 0, CELLS_PER_AXIS, half, CELLS_PER_AXIS], np.int32)
    with h5py.File(freq_path, "w") as h:
        h.create_group("frequency")["freqs"] = np.array(FREQUENCIES_HZ, np.float32)
    return hdf5_path, freq_path


def main():
    spec_path, work_dir = sys.argv[1], sys.argv[2]
    os.makedirs(work_dir, exist_ok=True)
    hdf5_path, freq_path = write_inputs(spec_path, work_dir)
    out_path = os.path.join(work_dir, "coefficients.h5")
    _isolated_extension._gencoeffs(spec_path, hdf5_path, freq_path, out_path, 0)

    with h5py.File(out_path, "r") as h:
        print("output:", out_path)
        for name in h:
            eps = h[name]["eps"][()]
            mu = h[name]["mu"][()]
            print("group %-6s eps %s mu %s" % (name, eps.shape, mu.shape))
            diagonal = eps[0][..., [0, 4, 8]].real
            print("  eps diagonal at %.3g Hz: min %.4f max %.4f" % (FREQUENCIES_HZ[0], diagonal.min(), diagonal.max()))
            centre = tuple(n // 2 for n in eps.shape[1:4])
            print("  eps at cell", centre, ":", np.round(eps[0][centre].reshape(3, 3), 4).tolist())
            changed = np.count_nonzero(np.any(eps[0] != np.eye(3, dtype=np.complex64).reshape(9), axis=-1))
            print("  cells differing from vacuum: %d of %d" % (changed, np.prod(eps.shape[1:4])))


if __name__ == "__main__":
    main()
