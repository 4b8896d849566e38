"""The bundled example's output, pinned byte for byte.

The digests were taken from the build before the output path was reworked (tensors packed into a
separate buffer, identity fill before painting, file truncated in place). The example has two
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
    "lower/mu": "cc2195f016b4f277ff082d698d4ff9eebc89e9c11be6c64dc572736bcbc3e99b",
    "upper/eps": "f1f677fb887680423afe95a943da02aed5eb6db55d122905d63ac7983a06ba63",
    "upper/mu": "454c4e692c7686e83e11afc59de86b1ea3fa41ea83fdc60857cd14d412472373",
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
