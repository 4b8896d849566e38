"""The bundled example's output, pinned byte for byte.

The digests were taken from the build before the output path was reworked (tensors packed into a
separate buffer, identity fill before painting, file truncated in place); the mu digests were
re-pinned when the open share of metal-topped conformal faces moved to single precision, which
moves 62 mu entries of the example by one ulp and nothing else. The example has two
subdomains, two frequencies and mu differing from the identity, so a misplaced frequency slab,
subdomain or tensor shows. Re-pin only for an intended change of values.
"""
import hashlib
import importlib.util
import os

import h5py

EXAMPLE_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "examples")

PINNED_SHA256 = {
    "lower/eps": "23838a8bfdf05e5eb0a3cf103727aef084276cc15baca25153bf98a06a789285",
    "lower/mu": "5f950da6abc20f7b20f6c567d41217dfe879b4ba359edef7038124657e64bc62",
    "upper/eps": "f1f677fb887680423afe95a943da02aed5eb6db55d122905d63ac7983a06ba63",
    "upper/mu": "acc8bc2e53feb291b9077e8cc23982e3325269c6f0c933e82b093d9d9438a6c5",
}


def test_bundled_example_datasets_are_unchanged(tmp_path):
    spec = importlib.util.spec_from_file_location("run_example", os.path.join(EXAMPLE_DIR, "run_example.py"))
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    spec_path = os.path.join(EXAMPLE_DIR, "example_spec.json")
    hdf5_path, freq_path = example.write_inputs(spec_path, str(tmp_path))
    out = str(tmp_path / "coefficients.h5")
    example._isolated_extension._gencoeffs(spec_path, hdf5_path, freq_path, out, 0)
    with h5py.File(out, "r") as h:
        digests = {g + "/" + t: hashlib.sha256(h[g][t][()].tobytes()).hexdigest() for g in h for t in ("eps", "mu")}
        assert all(h[g][t].id.get_create_plist().get_layout() == h5py.h5d.CONTIGUOUS for g in h for t in ("eps", "mu"))
    assert digests == PINNED_SHA256
