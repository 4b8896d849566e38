"""The run driver's input files and its fatal paths, each in a process of its own."""
import os
import stat

import h5py
import numpy as np
import pytest

from conftest import IDENTITY, INTERNAL_ERROR, base_spec


def assert_internal_error(result):
    assert result.returncode == 1
    assert result.stderr.endswith(INTERNAL_ERROR)


def keep_output(job):
    with open(job.file_out, "wb") as f:
        f.write(b"previous results")


def assert_output_kept(job):
    with open(job.file_out, "rb") as f:
        assert f.read() == b"previous results"


@pytest.mark.parametrize("scheme", ["3", "-1"])
def test_scheme_outside_range_is_fatal_before_output(job, scheme):
    job.write()
    keep_output(job)
    result = job.run_subprocess(int(scheme))
    assert result.stderr == INTERNAL_ERROR
    assert result.returncode == 1
    assert_output_kept(job)


def rewrite_input(job, change):
    with h5py.File(job.hdf5_file, "a") as h:
        change(h)


def replace_dataset(path, data):
    def change(h):
        del h[path]
        h[path] = data
    return change


SPAN = "Dataset \"/subdomains/sub0/span_inds\" of \"{h5}\""
INCONSISTENT = {
    "no subdomains": (lambda h: h.__delitem__("subdomains"), 'Group "/subdomains" of "{h5}" is missing.'),
    "no grid": (lambda h: h.__delitem__("grid"), 'Group "grid" of "{h5}" is missing.'),
    "no span_inds": (lambda h: h["subdomains/sub0"].__delitem__("span_inds"), SPAN + " is missing."),
    "float span_inds": (replace_dataset("subdomains/sub0/span_inds", np.zeros(6, np.float32)),
                        SPAN + " is not of an integer type."),
    "five span_inds": (replace_dataset("subdomains/sub0/span_inds", np.array([0, 4, 0, 4, 0], np.int32)),
                       SPAN + " holds 5 values, expected six."),
    "span past grid": (replace_dataset("subdomains/sub0/span_inds", np.array([0, 5, 0, 4, 0, 4], np.int32)),
                       SPAN + " holds the range 0 to 5 on axis x, expected 0 <= first <= last <= 4."),
    "reversed span": (replace_dataset("subdomains/sub0/span_inds", np.array([0, 4, 3, 2, 0, 4], np.int32)),
                      SPAN + " holds the range 3 to 2 on axis y, expected 0 <= first <= last <= 4."),
    "negative span": (replace_dataset("subdomains/sub0/span_inds", np.array([0, 4, 0, 4, -1, 2], np.int32)),
                      SPAN + " holds the range -1 to 2 on axis z, expected 0 <= first <= last <= 4."),
    "one boundary": (replace_dataset("grid/y", np.array([0.5], np.float32)),
                     'Dataset "/grid/y" of "{h5}" holds 1 boundaries, expected at least two.'),
    "repeated boundary": (replace_dataset("grid/z", np.array([0, 1, 1, 2], np.float32)),
                          'Dataset "/grid/z" of "{h5}" holds 1 at index 2, expected finite boundaries in '
                          'increasing order.'),
    "missing axis": (lambda h: h["grid"].__delitem__("x"), 'Dataset "/grid/x" of "{h5}" is missing.'),
    "dangling axis link": (replace_dataset("grid/y", h5py.SoftLink("/nowhere")),
                           'Dataset "/grid/y" of "{h5}" is a link to nothing that can be opened.'),
    "dangling subdomain link": (lambda h: h["subdomains"].__setitem__("dangling", h5py.SoftLink("/nowhere")),
                                'Member "/subdomains/dangling" of "{h5}" cannot be opened.'),
}


@pytest.mark.parametrize("change,line", INCONSISTENT.values(), ids=INCONSISTENT.keys())
def test_inconsistent_input_is_fatal_before_output(job, change, line):
    job.write()
    rewrite_input(job, change)
    keep_output(job)
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, line.format(h5=job.hdf5_file) + "\n" + INTERNAL_ERROR)
    assert_output_kept(job)


def test_missing_frequency_group_is_fatal(job):
    job.write(freqs=None)
    keep_output(job)
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (
        1, 'Group "frequency" of "%s" is missing.\n' % job.frequency_file + INTERNAL_ERROR)
    assert_output_kept(job)


def test_missing_frequency_file_is_fatal(job):
    job.write()
    job.frequency_file += ".missing"
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (
        1, 'Input file "%s" cannot be opened.\n' % job.frequency_file + INTERNAL_ERROR)


def test_missing_freqs_dataset_gives_empty_first_dimension(job):
    job.write()
    with h5py.File(job.frequency_file, "a") as h:
        del h["frequency/freqs"]
    result = job.run_subprocess()
    assert result.returncode == 0, result.stderr
    with h5py.File(job.file_out, "r") as h:
        assert h["sub0/eps"].shape == (0, 4, 4, 4, 9)
        assert h["sub0/mu"].shape == (0, 4, 4, 4, 9)


def test_subdomain_members_other_than_groups_are_ignored_and_integer_types_converted(job):
    job.write(subdomains={})
    with h5py.File(job.hdf5_file, "a") as h:
        h["subdomains"]["stray"] = np.arange(6)
        h["subdomains"]["named_type"] = np.dtype(np.int32)
        h["subdomains"].create_group("wide")["span_inds"] = np.array([0, 2, 1, 3, 0, 1, 99, 99], np.int64)
        h["subdomains"].create_group("unsigned")["span_inds"] = np.array([1, 2, 0, 1, 0, 4], np.uint16)
        # A link to a group is a group member, read under the link's own name.
        h["subdomains"]["alias"] = h5py.SoftLink("/subdomains/wide")
    result = job.run_subprocess()
    assert result.returncode == 0, result.stderr
    with h5py.File(job.file_out, "r") as h:
        assert list(h.keys()) == ["alias", "unsigned", "wide"]
        assert h["wide/eps"].shape == (1, 2, 2, 1, 9)
        assert h["alias/eps"].shape == (1, 2, 2, 1, 9)
        assert h["unsigned/mu"].shape == (1, 1, 1, 4, 9)


def test_empty_subdomains_group_writes_an_empty_file(job):
    job.write(subdomains={})
    result = job.run_subprocess()
    assert result.returncode == 0, result.stderr
    with h5py.File(job.file_out, "r") as h:
        assert len(h.keys()) == 0


def test_single_cell_axes(job):
    job.write(grid=[np.array([0, 1]), np.array([-2, 0.5]), np.array([3, 4, 6])],
              subdomains={"s": [0, 1, 0, 1, 0, 2]}, freqs=[1e9, 2e9])
    job.run()
    values = job.read()["s"]["eps"]
    assert values.shape == (2, 1, 1, 2, 9)
    assert np.all(values == IDENTITY)


def test_unsupported_subpixel_method_is_fatal(job):
    spec = base_spec()
    spec["subpixel_method"]["dielectric"]["type"] = "polarizedaveraging"
    job.write(spec)
    assert_internal_error(job.run_subprocess())


def make_fifo(path):
    os.mkfifo(path)


def make_null_device(path):
    # The device numbers of /dev/null: reading it gives nothing, and nothing else can happen.
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("device nodes need privileges")


KINDS = {"fifo": make_fifo, "device": make_null_device, "folder": os.mkdir}
RUNTIME_ERROR = "RuntimeError: Error generating permittivity distribution.\n"


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("argument", ["json_file", "hdf5_file", "frequency_file"])
def test_input_that_is_not_a_regular_file_is_refused_at_once(job, argument, kind):
    job.write()
    path = getattr(job, argument)
    os.remove(path)
    KINDS[kind](path)
    keep_output(job)
    result = job.run_catching(timeout=60)
    if argument == "json_file":
        expected = (0, RUNTIME_ERROR, 'Error reading simulation specification: "%s" is not a regular file\n'
                    'Error loading simulation specification JSON file.\n' % path)
    else:
        expected = (1, "", 'Input file "%s" is not a regular file.\n' % path + INTERNAL_ERROR)
    assert (result.returncode, result.stdout, result.stderr) == expected
    assert_output_kept(job)


def test_symlink_to_a_regular_input_is_read(job):
    job.write()
    for argument in ("json_file", "hdf5_file", "frequency_file"):
        path = getattr(job, argument)
        os.rename(path, path + ".target")
        os.symlink(os.path.basename(path) + ".target", path)
    result = job.run_catching(timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert job.read()["sub0"]["eps"].shape == (1, 4, 4, 4, 9)


def damage_root_header(path):
    """Makes the root group's object header claim to run past the end of the file. A failed open
    of such a file used to leave the library unable to close itself at exit."""
    data = bytearray(open(path, "rb").read())
    assert data[:8] == b"\x89HDF\r\n\x1a\n" and data[8] == 0  # superblock version 0
    header = int.from_bytes(data[64:72], "little")  # the root entry's object header address
    data[header + 10] = 0xD9  # the third byte of the header's size
    open(path, "wb").write(bytes(data))


FREQS = 'Dataset "/frequency/freqs" of "{f}"'
FREQUENCY_FAULTS = {
    "dangling link": (replace_dataset("frequency/freqs", h5py.SoftLink("/nowhere")),
                      FREQS + " is a link to nothing that can be opened."),
    "link to a missing file": (replace_dataset("frequency/freqs", h5py.ExternalLink("missing.h5", "/freqs")),
                               FREQS + " is a link to nothing that can be opened."),
    "group": (lambda h: (h["frequency"].__delitem__("freqs"), h["frequency"].create_group("freqs")),
              FREQS + " is not a dataset."),
    "strings": (replace_dataset("frequency/freqs", np.array([b"1e14"])), FREQS + " is not numeric."),
    "two dimensions": (replace_dataset("frequency/freqs", np.full((1, 2), 1e14, np.float32)),
                       FREQS + " has 2 dimensions, expected one."),
    "zero frequency": (replace_dataset("frequency/freqs", np.array([1e14, 0], np.float32)),
                       FREQS + " holds 0 at index 1, expected a finite frequency above zero."),
}


@pytest.mark.parametrize("change,line", FREQUENCY_FAULTS.values(), ids=FREQUENCY_FAULTS.keys())
def test_frequencies_that_cannot_be_read_are_refused(job, change, line):
    job.write()
    with h5py.File(job.frequency_file, "a") as h:
        change(h)
    keep_output(job)
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, line.format(f=job.frequency_file) + "\n" + INTERNAL_ERROR)
    assert_output_kept(job)


@pytest.mark.parametrize("argument", ["hdf5_file", "frequency_file"])
def test_damaged_input_file_leaves_the_internal_error_last(job, argument):
    job.write()
    path = getattr(job, argument)
    damage_root_header(path)
    keep_output(job)
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, 'Input file "%s" cannot be opened.\n' % path + INTERNAL_ERROR)
    assert_output_kept(job)


@pytest.mark.parametrize("freqs", [(), (1e14,)])
def test_span_whose_sizes_cannot_be_counted_is_refused(job, freqs):
    """2^63 cells: their tensors, and the doubled grid even without frequencies, overflow 64 bits."""
    n = 2 ** 21
    axis = np.arange(n + 1, dtype=np.float32)
    job.write(grid=[axis] * 3, subdomains={"sub0": [0, n, 0, n, 0, n]}, freqs=freqs)
    keep_output(job)
    result = job.run_subprocess()
    line = (SPAN.format(h5=job.hdf5_file) + " spans 2097152 x 2097152 x 2097152 cells at %d %s, more than can be "
            "addressed." % (len(freqs), "frequency" if len(freqs) == 1 else "frequencies"))
    assert (result.returncode, result.stderr) == (1, line + "\n" + INTERNAL_ERROR)
    assert_output_kept(job)
