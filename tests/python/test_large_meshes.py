"""Meshes and tilted tapered slabs whose shape or size strains the mesh indexes, each run in a
process of its own: under a cap on its address space where memory is the point, and so that a
crash shows as a status rather than taking the test run down."""
import math
import os
import resource
import subprocess
import sys

import numpy as np
import pytest

from conftest import PYTHON_DIR, base_spec
from large_meshes import fan_cylinder, repeated_cube, sliver_cylinder, tilted_tapered_ngon
from test_polyslabs import assert_rejected_while_loading, rejected_slab_lines
from test_structures import diagonal, drude_metal, metal_eps, structure

GIB = 1 << 30
# The sanitizer runtime reserves terabytes of address space for its shadow: under it the runs
# go without the cap, for its checks alone.
UNDER_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
FREQ = 2e14


def run_child(job, address_space=None, scheme=0):
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from quelto_extras import _isolated_extension as m\n"
        "m._gencoeffs(%r, %r, %r, %r, %d)\n"
    ) % (PYTHON_DIR, job.json_file, job.hdf5_file, job.frequency_file, job.file_out, scheme)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    capped = address_space is not None and not UNDER_SANITIZER
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                          preexec_fn=limit if capped else None)


def write_metal(job, geometry, n):
    """A Drude-metal shape under volumetric averaging, whose eps is linear in the metal share."""
    spec = base_spec(medium_list=[drude_metal()], struct_list=[structure(geometry)])
    spec["subpixel_method"]["metal"] = {"type": "VolumetricAveraging", "staircase_normal_component": False}
    job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]}, freqs=[FREQ])


def metal_shares(job):
    eps_m = complex(np.complex64(metal_eps(FREQ)))
    return ((diagonal(job.read()["all"]["eps"][0]) - 1.0) / (eps_m - 1.0)).real


def metal_volumes(job, n):
    """The shape's volume from the metal shares of each component."""
    share = metal_shares(job)
    return [share[..., a].sum() * (2.0 / n) ** 3 for a in range(3)]


def mesh(triangles):
    return {"type": "TriangleMesh", "vectors": triangles.tolist()}


def test_sliver_cylinder_runs_within_one_gib_of_address_space(job):
    # Its 24,000 triangles along the diagonal of the xy plane cover nearly every bin of a column
    # index along z with their boxes.
    n = 24
    write_metal(job, mesh(sliver_cylinder()), n)
    result = run_child(job, address_space=GIB)
    assert result.returncode == 0, result.stderr
    # Thinner than a cell: the shares hold its volume to the grid's error, and no metal lies
    # beyond a cell's diagonal from it.
    for v in metal_volumes(job, n):
        assert v == pytest.approx(math.pi * 0.05 ** 2 * 1.6, rel=0.15)
    h = 2.0 / n
    c = np.linspace(-1 + h / 2, 1 - h / 2, n)
    x, y, z = np.meshgrid(c, c, c, indexing="ij")
    along = (x + y) / math.sqrt(2.0)
    off_axis = np.sqrt((x - y) ** 2 / 2.0 + z ** 2)
    far = (off_axis > 0.05 + math.sqrt(3) * h) | (np.abs(along) > 0.8 + math.sqrt(3) * h)
    assert np.all(metal_shares(job)[far] == 0.0)


@pytest.mark.parametrize("many,plain,cell_tolerance", [
    # Fans of 81,600 slivers meet at the caps' centres; the primitive's circle is within 5e-10
    # of the polygon, but its normals and distances are its own.
    (lambda: mesh(fan_cylinder(0.6, 1.2, (0.0, 0.0, 1.0), 81600)),
     {"type": "Cylinder", "axis": "z", "reference_plane": "middle", "x_cent": 0.0, "y_cent": 0.0, "z_cent": 0.0,
      "radius": 0.6, "height": 1.2}, 0.05),
    # Every point inside is wound 9,420 times.
    (lambda: mesh(repeated_cube(9420)),
     {"type": "Box", "x_cent": -0.025, "y_cent": 0.05, "z_cent": 0.025, "x_span": 0.95, "y_span": 0.9,
      "z_span": 0.65}, 1e-6),
], ids=["fan-capped cylinder of 326,400", "box 9,420 times over"])
def test_meshes_whose_bins_pile_up_load_and_run(job, many, plain, cell_tolerance):
    # Their column indexes' entries would pass 2^32. Each gives the shares of the same solid as a
    # primitive; past 50,000 triangles a mesh takes the simple rule, so both do.
    n = 6
    write_metal(job, plain, n)
    job.run(scheme=1)
    expected = metal_shares(job)
    write_metal(job, many(), n)
    result = run_child(job, scheme=1)
    assert result.returncode == 0, result.stderr
    got = metal_shares(job)
    assert got.sum() == pytest.approx(expected.sum(), rel=0.01)
    np.testing.assert_allclose(got, expected, atol=cell_tolerance)


def test_tilted_tapered_5000_gon_meshes_within_one_gib_of_address_space(job):
    # A regular n-gon whose edges all move out by t has the area A0 + P t + n tan(pi / n) t^2.
    count, radius, height, tan_a = 5000, 0.7, 0.7, math.tan(0.2)
    n = 24
    write_metal(job, tilted_tapered_ngon(count, radius, height, 0.2), n)
    result = run_child(job, address_space=GIB)
    assert result.returncode == 0, result.stderr
    t = math.tan(math.pi / count)
    apothem = radius * math.cos(math.pi / count)
    volume = count * apothem ** 2 * t * height + count * t * tan_a ** 2 * height ** 3 / 12.0
    for v in metal_volumes(job, n):
        assert v == pytest.approx(volume, rel=0.01)


def test_tilted_tapered_slab_beyond_the_triangle_limit_is_refused_saying_so(job):
    count = 130000
    write_metal(job, tilted_tapered_ngon(count), 4)
    assert_rejected_while_loading(job, run_child(job), rejected_slab_lines(
        "Error: a tilted tapered 'PolySlab' of 130000 vertices would need more than 8388608 triangles.\n",
        "Transformed"))


@pytest.mark.skipif(UNDER_SANITIZER, reason="the sanitizer runtime reserves more address space than the limits allow")
def test_a_large_specification_out_of_address_space_is_refused_not_fatal(job):
    # The first exception of the run is a bad_alloc while the parser still holds most of the
    # document: neither the runtime's thread-local block for it nor the release of the half-built
    # document may need memory then.
    write_metal(job, mesh(repeated_cube(9420)), 4)
    outcomes = set()
    # From too little for the parse, in steps finer than what a half-built document holds, to enough.
    for mib in list(range(56, 200, 8)) + [768]:
        result = run_child(job, address_space=mib << 20)
        assert result.returncode in (0, 1), (mib, result.returncode, result.stderr[-400:])
        if result.returncode == 1:
            assert result.stderr.endswith("RuntimeError: Error generating permittivity distribution.\n"), (
                mib, result.stderr[-400:])
        outcomes.add(result.returncode)
    assert outcomes == {0, 1}
