"""The run driver's input files and its fatal paths, each in a process of its own."""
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


@pytest.mark.parametrize("change", [
    lambda h: h.__delitem__("subdomains"),
    lambda h: h.__delitem__("grid"),
    lambda h: h["subdomains/sub0"].__delitem__("span_inds"),
    lambda h: (h["subdomains/sub0"].__delitem__("span_inds"),
               h["subdomains/sub0"].create_dataset("span_inds", data=np.zeros(6, np.float32))),
    lambda h: (h["subdomains/sub0"].__delitem__("span_inds"),
               h["subdomains/sub0"].create_dataset("span_inds", data=np.array([0, 4, 0, 4, 0], np.int32))),
    lambda h: (h["subdomains/sub0"].__delitem__("span_inds"),
               h["subdomains/sub0"].create_dataset("span_inds", data=np.array([0, 5, 0, 4, 0, 4], np.int32))),
    lambda h: (h["subdomains/sub0"].__delitem__("span_inds"),
               h["subdomains/sub0"].create_dataset("span_inds", data=np.array([3, 2, 0, 4, 0, 4], np.int32))),
    lambda h: (h["subdomains/sub0"].__delitem__("span_inds"),
               h["subdomains/sub0"].create_dataset("span_inds", data=np.array([-1, 2, 0, 4, 0, 4], np.int32))),
    lambda h: (h["grid"].__delitem__("y"), h["grid"].create_dataset("y", data=np.array([0.5], np.float32))),
    lambda h: (h["grid"].__delitem__("z"),
               h["grid"].create_dataset("z", data=np.array([0, 1, 1, 2], np.float32))),
    lambda h: h["grid"].__delitem__("x"),
    lambda h: h["subdomains"].__setitem__("dangling", h5py.SoftLink("/nowhere")),
], ids=["no subdomains", "no grid", "no span_inds", "float span_inds", "five span_inds", "span past grid",
        "reversed span", "negative span", "one boundary", "repeated boundary", "missing axis",
        "dangling subdomain link"])
def test_inconsistent_input_is_fatal_before_output(job, change):
    job.write()
    rewrite_input(job, change)
    keep_output(job)
    result = job.run_subprocess()
    assert_internal_error(result)
    assert_output_kept(job)


def test_missing_frequency_group_is_fatal(job):
    job.write(freqs=None)
    keep_output(job)
    result = job.run_subprocess()
    assert_internal_error(result)
    assert_output_kept(job)


def test_missing_frequency_file_is_fatal(job):
    job.write()
    job.frequency_file += ".missing"
    assert_internal_error(job.run_subprocess())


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
