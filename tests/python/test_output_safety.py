"""A run that fails, whatever the cause, leaves an earlier output exactly as it was."""
import os
import stat
import subprocess
import sys

import h5py
import numpy as np
import pytest

from conftest import INTERNAL_ERROR, PYTHON_DIR, base_spec


def earlier_output(job):
    """A real output of an earlier run at the target path; returns its bytes."""
    job.write(subdomains={"old": [0, 2, 0, 2, 0, 2]})
    job.run()
    with open(job.file_out, "rb") as f:
        return f.read()


def assert_untouched(job, before, listing):
    with open(job.file_out, "rb") as f:
        assert f.read() == before
    # No staged file left behind in the folder.
    assert sorted(os.listdir(job.dir)) == listing


def replace(group, name, data, **kwargs):
    if name in group:
        del group[name]
    group.create_dataset(name, data=data, **kwargs)


def in_input(change):
    return "input", change


def in_freqs(change):
    return "freqs", change


def external_frequencies(h, directory):
    """freqs whose values live in an external raw file that is then removed: the read fails."""
    raw = os.path.join(directory, "freqs.raw")
    del h["frequency/freqs"]
    h["frequency"].create_dataset("freqs", shape=(2,), dtype=np.float32, external=[(raw, 0, 8)])
    return raw


BAD_INPUTS = [
    ("nan frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([1e14, np.nan], np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" holds nan at index 1, expected a finite frequency above zero.'),
    ("infinite frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([np.inf], np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" holds inf at index 0, expected a finite frequency above zero.'),
    ("zero frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([2e14, 1e14, 0.0], np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" holds 0 at index 2, expected a finite frequency above zero.'),
    ("negative frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([-1e14], np.float64))),
     'Dataset "/frequency/freqs" of "{freqs}" holds -1e+14 at index 0, expected a finite frequency above zero.'),
    ("string frequencies", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([b"1e14"]))),
     'Dataset "/frequency/freqs" of "{freqs}" is not numeric.'),
    ("2-D frequencies", in_freqs(lambda h: replace(h["frequency"], "freqs", np.full((2, 2), 1e14, np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" has 2 dimensions, expected one.'),
    ("string grid axis", in_input(lambda h: replace(h["grid"], "x", np.array([b"-1", b"1"]))),
     'Dataset "/grid/x" of "{input}" is not numeric.'),
    ("2-D grid axis", in_input(lambda h: replace(h["grid"], "y", np.linspace(-1, 1, 10, dtype=np.float32).reshape(2, 5))),
     'Dataset "/grid/y" of "{input}" has 2 dimensions, expected one.'),
    ("infinite boundary", in_input(lambda h: replace(h["grid"], "z", np.array([-1, 0, 1, 2, np.inf], np.float32))),
     'Dataset "/grid/z" of "{input}" holds inf at index 4, expected finite boundaries in increasing order.'),
    ("missing grid axis", in_input(lambda h: h["grid"].__delitem__("y")),
     'Dataset "/grid/y" of "{input}" is missing.'),
    ("short span", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([0, 4, 0, 4], np.int32))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" holds 4 values, expected six.'),
    ("reversed span", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([0, 4, 3, 1, 0, 4], np.int32))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" holds the range 3 to 1 on axis y, '
     'expected 0 <= first <= last <= 4.'),
    ("span past the grid", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([0, 4, 0, 4, 2, 5], np.int64))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" holds the range 2 to 5 on axis z, '
     'expected 0 <= first <= last <= 4.'),
    ("string span", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([b"0"] * 6))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" is not of an integer type.'),
    ("missing span", in_input(lambda h: h["subdomains/sub0"].__delitem__("span_inds")),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" is missing.'),
    ("missing subdomains group", in_input(lambda h: h.__delitem__("subdomains")),
     'Group "/subdomains" of "{input}" is missing.'),
    ("missing grid group", in_input(lambda h: h.__delitem__("grid")),
     'Group "grid" of "{input}" is missing.'),
    ("missing frequency group", in_freqs(lambda h: h.__delitem__("frequency")),
     'Group "frequency" of "{freqs}" is missing.'),
]


@pytest.mark.parametrize("where, change, line", [case[1] + (case[2],) for case in BAD_INPUTS],
                         ids=[case[0] for case in BAD_INPUTS])
def test_bad_input_is_refused_with_its_dataset_named_and_the_output_kept(job, where, change, line):
    before = earlier_output(job)
    job.write(subdomains={"sub0": [0, 4, 0, 4, 0, 4]})
    with h5py.File(job.hdf5_file if where == "input" else job.frequency_file, "a") as h:
        change(h)
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert result.returncode == 1
    expected = line.format(input=job.hdf5_file, freqs=job.frequency_file) + "\n" + INTERNAL_ERROR
    assert result.stderr.endswith(expected), result.stderr
    assert_untouched(job, before, listing)


def test_unreadable_frequencies_are_refused_not_taken_for_zeros(job):
    before = earlier_output(job)
    job.write()
    with h5py.File(job.frequency_file, "a") as h:
        raw = external_frequencies(h, str(job.dir))
    # With the raw file present the values are read as stored.
    np.array([1e14, 2e14], np.float32).tofile(raw)
    assert job.run_subprocess().returncode == 0
    with h5py.File(job.file_out, "r") as h:
        assert h["sub0/eps"].shape[0] == 2
    with open(job.file_out, "wb") as f:
        f.write(before)
    os.remove(raw)
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert result.returncode == 1
    assert result.stderr.endswith('Dataset "/frequency/freqs" of "%s" cannot be read.\n%s'
                                  % (job.frequency_file, INTERNAL_ERROR)), result.stderr
    assert_untouched(job, before, listing)


def overflowing_medium_spec():
    # A permittivity beyond float range overflows the tensor of every cell the sphere reaches:
    # the engine ends the run after the output has been opened.
    medium = {"type": "Medium", "permittivity": 1e39, "conductivity": 0, "poles": [[], [], []]}
    sphere = {"type": "Sphere", "name": "s", "str_index": 0, "mat_index": 0,
              "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.5}
    return base_spec(medium_list=[medium], struct_list=[sphere])


def test_engine_failure_after_the_output_is_opened_keeps_the_earlier_output(job):
    before = earlier_output(job)
    # A first subdomain without structures is written before the engine fails on the second.
    job.write(overflowing_medium_spec(), subdomains={"a_empty": [0, 1, 0, 1, 0, 1], "b_sphere": [0, 4, 0, 4, 0, 4]})
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, INTERNAL_ERROR)
    assert_untouched(job, before, listing)


def test_engine_failure_while_planes_are_written_keeps_the_earlier_output(job):
    before = earlier_output(job)
    # The sphere starts two thirds of the way along x: the planes before it fill the ring and
    # are being written when the engine fails on the sphere's first cells.
    spec = overflowing_medium_spec()
    spec["struct_list"][0].update(x_cent=0.7, radius=0.25)
    job.write(spec, grid=[np.linspace(-1, 1, 97)] * 3, subdomains={"all": [0, 96, 0, 96, 0, 96]})
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, INTERNAL_ERROR)
    assert_untouched(job, before, listing)


def test_tensors_beyond_memory_are_refused_before_any_output(job, capfd):
    before = earlier_output(job)
    n = 4096  # 4096^3 cells of 144 bytes: 9.9e12 bytes
    job.write(grid=[np.arange(n + 1, dtype=np.float32)] * 3,
              subdomains={"fits": [0, 2, 0, 2, 0, 2], "huge": [0, n, 0, n, 0, n]})
    listing = sorted(os.listdir(job.dir))
    capfd.readouterr()
    with pytest.raises(RuntimeError, match="Error generating permittivity distribution."):
        job.run()
    err = capfd.readouterr().err
    assert err == ('Subdomain "huge" needs %d bytes for its eps and mu tensors, which cannot be allocated.\n'
                   % (n ** 3 * 144))
    assert_untouched(job, before, listing)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime reserves more address space than the limit allows")
def test_failed_tensor_allocation_is_reported_per_subdomain(job):
    before = earlier_output(job)
    # The tensors pass through a ring of a few planes on their way to the file, but the structure
    # index map of 512 x 512 x 320 cells (2.7 GB) does not fit within a 2 GB address-space limit.
    job.write(grid=[np.arange(513, dtype=np.float32), np.arange(513, dtype=np.float32), np.arange(321, dtype=np.float32)],
              subdomains={"big": [0, 512, 0, 512, 0, 320]})
    listing = sorted(os.listdir(job.dir))
    code = (
        "import resource, sys; sys.path.insert(0, %r)\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "from quelto_extras import _isolated_extension as m\n"
        "try:\n"
        "    m._gencoeffs(*%r)\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
    ) % (PYTHON_DIR, job.args())
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("Error generating permittivity distribution.\n")
    assert result.stderr.endswith('Subdomain "big" needs %d bytes for its eps and mu tensors, which cannot be allocated.\n'
                                  % (512 * 512 * 320 * 144)), result.stderr
    assert_untouched(job, before, listing)


def test_an_output_that_cannot_be_created_is_a_failure(job, capfd):
    job.write()
    job.file_out = str(job.dir / "missing" / "out.h5")
    with pytest.raises(RuntimeError):
        job.run()
    assert capfd.readouterr().err.endswith(
        'Output file "%s": cannot create a new file in its folder; any earlier file there is kept.\n' % job.file_out)


def test_a_completed_run_replaces_the_output_and_keeps_its_mode(job):
    earlier_output(job)
    os.chmod(job.file_out, 0o640)
    job.write(subdomains={"new": [0, 4, 0, 4, 0, 4]})
    listing = sorted(os.listdir(job.dir))
    job.run()
    with h5py.File(job.file_out, "r") as h:
        assert list(h.keys()) == ["new"]
    assert stat.S_IMODE(os.stat(job.file_out).st_mode) == 0o640
    assert sorted(os.listdir(job.dir)) == listing
