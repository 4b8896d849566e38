"""Fixtures that write small gencoeffs inputs and run the built module."""
import json
import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

BUILD_DIR = os.environ.get("QUELTO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PYTHON_DIR = os.path.join(BUILD_DIR, "python")
if PYTHON_DIR not in sys.path:
    sys.path.insert(0, PYTHON_DIR)

INTERNAL_ERROR = "An internal error has occured. Please contact Zentrava support."


def base_spec(**overrides):
    """A complete specification without structures."""
    spec = {
        "version": "2.9.0",
        "run_time": 1e-12,
        "shutoff": 1e-5,
        "courant": 0.99,
        "courant_scaling": 1.0,
        "symmetry": [0, 0, 0],
        "subpixel_method": {
            "dielectric": {"type": "PolarizedAveraging"},
            "metal": {"type": "Staircasing"},
            "pec": {"type": "PECConformal", "edge_singularity_correction": False},
            "lossy_metal": {"type": "SurfaceImpedance", "edge_singularity_correction": False},
            "pmc": {"type": "Staircasing"},
        },
        "time_step": 1e-17,
        "total_time_steps": 100,
        "fixed_angle_axis": 0,
        "fixed_angle_dir": [0, 0, 1],
        "fixed_angle_center": [0, 0, 0],
        "periodic_boundary": [False, False, False],
        "simulation_bounds": [[-1, -1, -1], [1, 1, 1]],
        "medium_list": [],
        "struct_list": [],
    }
    spec.update(overrides)
    return spec


class Job:
    """Input files of one run in a temporary directory."""

    def __init__(self, directory):
        self.dir = directory
        self.json_file = str(directory / "spec.json")
        self.hdf5_file = str(directory / "input.h5")
        self.frequency_file = str(directory / "freqs.h5")
        self.file_out = str(directory / "out.h5")

    def write(self, spec=None, grid=None, subdomains=None, freqs=(1e14,)):
        spec = base_spec() if spec is None else spec
        with open(self.json_file, "w") as f:
            f.write(spec if isinstance(spec, str) else json.dumps(spec))
        if grid is None:
            grid = [np.linspace(-1, 1, 5)] * 3
        if subdomains is None:
            subdomains = {"sub0": [0, 4, 0, 4, 0, 4]}
        with h5py.File(self.hdf5_file, "w") as h:
            g = h.create_group("grid")
            for name, values in zip("xyz", grid):
                g["x" if name == "x" else name] = np.asarray(values, dtype=np.float32)
            s = h.create_group("subdomains")
            for name, span in subdomains.items():
                s.create_group(name)["span_inds"] = np.asarray(span, dtype=np.int32)
        with h5py.File(self.frequency_file, "w") as h:
            if freqs is not None:
                h.create_group("frequency")["freqs"] = np.asarray(freqs, dtype=np.float32)
        return self

    def args(self, scheme=0):
        return (self.json_file, self.hdf5_file, self.frequency_file, self.file_out, scheme)

    def run(self, scheme=0):
        from quelto_extras import _isolated_extension
        _isolated_extension._gencoeffs(*self.args(scheme))

    def run_subprocess(self, scheme=0):
        """Runs the job in a process of its own, since fatal errors end the process."""
        code = (
            "import sys; sys.path.insert(0, %r)\n"
            "from quelto_extras import _isolated_extension as m\n"
            "m._gencoeffs(%r, %r, %r, %r, %d)\n"
        ) % (PYTHON_DIR, self.json_file, self.hdf5_file, self.frequency_file, self.file_out, scheme)
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)

    def run_catching(self, scheme=0, timeout=120):
        """Runs the job in a process of its own that reports a RuntimeError on standard output.
        The timeout is far beyond what these small jobs take: an input that blocks the run fails."""
        code = (
            "import sys; sys.path.insert(0, %r)\n"
            "from quelto_extras import _isolated_extension as m\n"
            "try:\n"
            "    m._gencoeffs(%r, %r, %r, %r, %d)\n"
            "except RuntimeError as e:\n"
            "    print('RuntimeError:', e)\n"
        ) % (PYTHON_DIR, self.json_file, self.hdf5_file, self.frequency_file, self.file_out, scheme)
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout)

    def read(self):
        with h5py.File(self.file_out, "r") as h:
            return {name: {"eps": complexify(h[name]["eps"][()]), "mu": complexify(h[name]["mu"][()])}
                    for name in h}


def complexify(data):
    # h5py reads the {"r", "i"} compound as numpy complex.
    assert data.dtype == np.complex64
    return data.astype(np.complex128)


def assert_complex64_compound(dataset):
    """The stored type itself: an 8-byte compound of native floats "r" at 0 and "i" at 4."""
    t = dataset.id.get_type()
    assert isinstance(t, h5py.h5t.TypeCompoundID)
    assert t.get_size() == 8
    assert t.get_nmembers() == 2
    assert [t.get_member_name(i) for i in range(2)] == [b"r", b"i"]
    assert [t.get_member_offset(i) for i in range(2)] == [0, 4]
    for i in range(2):
        member = t.get_member_type(i)
        assert member.get_class() == h5py.h5t.FLOAT and member.get_size() == 4
        assert member.get_order() == h5py.h5t.ORDER_LE


IDENTITY = np.eye(3).reshape(9)


@pytest.fixture
def job(tmp_path):
    return Job(tmp_path)
