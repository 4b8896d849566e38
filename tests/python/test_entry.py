"""The Python entry: arguments, errors and the output of a run without structures."""
import re
import subprocess
import sys

import h5py
import numpy as np
import pytest

from conftest import IDENTITY, PYTHON_DIR, assert_complex64_compound, base_spec

from quelto_extras import _isolated_extension as ext


def test_module_identity():
    assert ext.__name__ == "quelto_extras._isolated_extension"
    assert ext.__doc__ == "Subprocess-only feature extension for Quelto extras."
    assert ext._gencoeffs.__doc__ == "Run local subpixel gencoeffs."
    assert [n for n in dir(ext) if not n.startswith("__")] == ["_gencoeffs"]


def test_no_structures_gives_identity_in_every_group(job):
    spec = base_spec(medium_list=[{"type": "Medium", "permittivity": 2.25, "conductivity": 0,
                                   "poles": [[], [], []]}])
    subdomains = {"b_second": [1, 3, 0, 4, 2, 3], "a_first": [0, 4, 0, 2, 0, 4], "c_empty": [2, 2, 0, 4, 0, 4]}
    job.write(spec, subdomains=subdomains, freqs=[1e14, 2e14, 3e14]).run()
    with h5py.File(job.file_out, "r") as h:
        assert list(h.keys()) == ["a_first", "b_second", "c_empty"]
        for name, (x0, x1, y0, y1, z0, z1) in subdomains.items():
            assert set(h[name].keys()) == {"eps", "mu"}
            for dataset in ("eps", "mu"):
                d = h[name][dataset]
                assert d.shape == (3, x1 - x0, y1 - y0, z1 - z0, 9)
                assert_complex64_compound(d)
                assert d.chunks is None and d.compression is None
                assert len(d.attrs) == 0
        assert len(h.attrs) == 0
    for groups in job.read().values():
        for values in groups.values():
            assert np.all(values == IDENTITY)


def test_keyword_and_positional_calls_agree(job):
    job.write()
    ext._gencoeffs(job.json_file, job.hdf5_file, job.frequency_file, job.file_out, 1)
    first = job.read()
    ext._gencoeffs(json_file=job.json_file, hdf5_file=job.hdf5_file, frequency_file=job.frequency_file,
                   file_out=job.file_out, subpixel_scheme=1)
    second = job.read()
    assert first.keys() == second.keys()
    for name in first:
        assert np.array_equal(first[name]["eps"], second[name]["eps"])


@pytest.mark.parametrize("position", range(4))
def test_non_string_path_is_a_type_error(job, position):
    keywords = ["json_file", "hdf5_file", "frequency_file", "file_out"]
    args = list(job.args())
    args[position] = b"spec.json" if position % 2 else 7
    with pytest.raises(TypeError) as err:
        ext._gencoeffs(*args)
    assert str(err.value) == "Argument '%s' must be a string." % keywords[position]


def test_only_first_bad_path_is_reported(job):
    with pytest.raises(TypeError, match="^Argument 'hdf5_file' must be a string.$"):
        ext._gencoeffs("a", 1, 2, 3, 0)


def test_argument_parsing_errors_are_cpythons(job):
    with pytest.raises(OverflowError):
        ext._gencoeffs(*job.args(scheme=2**31))
    with pytest.raises(TypeError):
        ext._gencoeffs(*job.args(scheme=1.5))
    with pytest.raises(TypeError, match="gencoeffs"):
        ext._gencoeffs(job.json_file)
    with pytest.raises(TypeError):
        ext._gencoeffs(*job.args(), extra=1)
    with pytest.raises(UnicodeEncodeError):
        ext._gencoeffs("\udcff", job.hdf5_file, job.frequency_file, job.file_out, 0)


def test_unreadable_specification_is_a_runtime_error(job, capfd):
    job.write("{ not json")
    with pytest.raises(RuntimeError, match="^Error generating permittivity distribution.$"):
        job.run()
    err = capfd.readouterr().err
    assert err.endswith("Error loading simulation specification JSON file.\n")


def test_missing_specification_file_is_a_runtime_error(job, capfd):
    job.write()
    with pytest.raises(RuntimeError, match="^Error generating permittivity distribution.$"):
        ext._gencoeffs(job.json_file + ".missing", job.hdf5_file, job.frequency_file, job.file_out, 0)
    assert "Error loading simulation specification JSON file.\n" in capfd.readouterr().err


@pytest.mark.parametrize("mutate", [
    lambda s: s.pop("run_time"),
    lambda s: s.update(run_time="fast"),
    lambda s: s.update(symmetry=[0, 0]),
    lambda s: s.update(periodic_boundary=[0, False, False]),
    lambda s: s.update(simulation_bounds=[[-1, -1, -1], [1, 1, True]]),
    lambda s: s.update(medium_list=[{"type": "Medium", "permittivity": [1, 2], "conductivity": 0,
                                     "poles": [[], [], []]}]),
    lambda s: s.update(struct_list=[{"type": "Box", "str_index": 0}]),
], ids=["missing key", "wrong kind", "short symmetry", "number for boolean", "boolean for double",
        "short permittivity", "missing mat_index"])
def test_malformed_specification_is_refused_without_touching_output(job, capfd, mutate):
    spec = base_spec()
    mutate(spec)
    job.write(spec)
    with open(job.file_out, "wb") as f:
        f.write(b"keep me")
    with pytest.raises(RuntimeError, match="^Error generating permittivity distribution.$"):
        job.run()
    err = capfd.readouterr().err
    assert err.startswith("Error reading simulation specification: ")
    assert err.endswith("Error loading simulation specification JSON file.\n")
    with open(job.file_out, "rb") as f:
        assert f.read() == b"keep me"


@pytest.mark.parametrize("geometry_type, name, shown_type, shown_name", [
    ("Pyramid", "tip", b"Pyramid", b"tip"),
    # Whole strings, not cut at an embedded NUL.
    ("Poly\u0000Slab", "le\u0000ft", b"Poly\x00Slab", b"le\x00ft"),
], ids=["plain", "embedded NUL"])
def test_rejected_structure_lines_precede_driver_line(job, capfdbinary, geometry_type, name, shown_type, shown_name):
    spec = base_spec(struct_list=[{"type": geometry_type, "name": name, "str_index": 4, "mat_index": 0}],
                     medium_list=[{"type": "PEC"}])
    job.write(spec)
    with pytest.raises(RuntimeError, match="^Error generating permittivity distribution.$"):
        job.run()
    assert capfdbinary.readouterr().err == (
        b"Error: unsupported or malformed geometry type '" + shown_type + b"'.\n"
        b"Error loading structure index 4 (name='" + shown_name + b"', type='" + shown_type + b"'): unsupported "
        b"or malformed geometry; rejecting simulation.\n"
        b"Error loading simulation specification JSON file.\n")
    import os
    assert not os.path.exists(job.file_out)


def test_module_loads_in_a_fresh_interpreter():
    result = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, %r); "
                             "import quelto_extras._isolated_extension" % PYTHON_DIR],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# Mangled names of the C++ standard library's own entities (namespace std and its abbreviations
# Sa, Sb, Ss, Si, So, Sd), with their typeinfo, vtables, guard variables and function-local statics.
STANDARD_LIBRARY_SYMBOL = re.compile(r"^_Z(?:GV|T[IVS])?Z?N?[rVK]*S[tabsiod]")


def test_module_exports_only_its_init_function():
    result = subprocess.run(["nm", "-D", "--defined-only", ext.__file__], capture_output=True, text=True, check=True)
    exported = [line.split()[-1] for line in result.stdout.splitlines() if line.strip()]
    assert "PyInit__isolated_extension" in exported
    ours = [name for name in exported
            if name != "PyInit__isolated_extension"
            and not name.startswith(".gomp_critical_user_")  # OpenMP's named lock, shared by name
            and not STANDARD_LIBRARY_SYMBOL.match(name)]
    assert ours == []
