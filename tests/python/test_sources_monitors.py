"""Sources, monitors and internal absorbers decide which specifications load, not the tensors."""
import numpy as np
import pytest

from conftest import Job, base_spec

SPHERE = {"type": "Sphere", "name": "ball", "str_index": 0, "mat_index": 0,
          "x_cent": 0.05, "y_cent": 0.0, "z_cent": -0.03, "radius": 0.55}
MEDIUM = {"type": "Medium", "permittivity": 6.0, "conductivity": 0.01, "poles": [[], [], []]}

SOLVER_KEYS = {
    "sources": [
        {"type": "TFSF", "injection_axis": 2, "direction": "-", "angular_spec": {"type": "FixedAngleSpec"}},
        {"type": "UniformCurrentSource"},
    ],
    "source_time_list": [{"freq0": 2e14}, {"freq0": 3e14}],
    "monitor_list": {
        "field": {"name": "f", "type": "FieldMonitor", "colocate": True, "size": [1, 0, 1],
                  "fields": ["Ex", "Hz"], "freqs": [2e14], "apodization": {"start": 1e-14, "width": 2e-15}},
        "surface": {"name": "s", "type": "SurfaceFieldTimeMonitor", "colocate": 1, "size": [1, 1, 1],
                    "fields": ["Ey"], "start": 0, "stop": None, "interval": 5},
        "solver": {"name": "ms", "type": "ModeSolverMonitor", "colocate": False, "size": [0, 1, 1]},
        "far": {"name": "p", "type": "FieldProjectionKSpaceMonitor", "colocate": 0, "size": [1, 1, 0],
                "far_field_approx": True, "freqs": [1e14, 2e14]},
    },
    "internal_absorbers": [{"size": [0, 1, 1], "direction": "+"}],
}


def test_solver_keys_leave_the_tensors_unchanged(tmp_path):
    results = []
    for name, extra in (("plain", {}), ("solver", SOLVER_KEYS)):
        job = Job(tmp_path / name)
        job.dir.mkdir()
        spec = base_spec(medium_list=[MEDIUM], struct_list=[SPHERE], **extra)
        job.write(spec, grid=[np.linspace(-1, 1, 9)] * 3, subdomains={"all": [0, 8, 0, 8, 0, 8]}, freqs=[2e14])
        job.run()
        results.append(job.read()["all"])
    assert np.array_equal(results[0]["eps"], results[1]["eps"])
    assert np.array_equal(results[0]["mu"], results[1]["mu"])


def test_malformed_monitor_is_refused_before_any_output(job, capfd):
    monitors = dict(SOLVER_KEYS["monitor_list"])
    monitors["field"] = dict(monitors["field"], fields="Ex")
    job.write(base_spec(monitor_list=monitors))
    with open(job.file_out, "wb") as f:
        f.write(b"keep me")
    with pytest.raises(RuntimeError, match="^Error generating permittivity distribution.$"):
        job.run()
    assert capfd.readouterr().err == (
        'Error reading simulation specification: "monitor_list.field.fields": expected an array, found string\n'
        "Error loading simulation specification JSON file.\n")
    with open(job.file_out, "rb") as f:
        assert f.read() == b"keep me"
