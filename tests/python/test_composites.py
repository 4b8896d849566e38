"""Triangle meshes, clip operations and groups end to end, against exact volumes and against the
primitive shapes they stand for."""
import math

import numpy as np
import pytest

from conftest import IDENTITY, base_spec
from meshes import box_triangles, enclosed_volume, icosphere, mesh_geometry
from test_structures import diagonal, drude_metal, face_grid, medium, metal_eps, structure


def metal_volume(job, geometry, n=40, scheme=0, half=1.0):
    """Volume of `geometry` as the volumetric averaging of a Drude metal recovers it, from each
    of the three components (volumetric averaging is linear in the metal share)."""
    freq = 2e14
    spec = base_spec(medium_list=[drude_metal()], struct_list=[structure(geometry)],
                     simulation_bounds=[[-half] * 3, [half] * 3])
    spec["subpixel_method"]["metal"] = {"type": "VolumetricAveraging", "staircase_normal_component": False}
    job.write(spec, grid=[np.linspace(-half, half, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]},
              freqs=[freq]).run(scheme=scheme)
    eps = diagonal(job.read()["all"]["eps"][0])
    share = (eps - 1.0) / (complex(np.complex64(metal_eps(freq))) - 1.0)
    assert np.allclose(share.imag, 0, atol=1e-5)
    assert share.real.min() >= -1e-6 and share.real.max() <= 1 + 1e-6
    h = 2.0 * half / n
    return [share[..., axis].real.sum() * h ** 3 for axis in range(3)]


@pytest.mark.parametrize("levels,scheme", [(2, 0), (2, 2), (6, 0)])
def test_sphere_mesh_recovers_its_own_volume(job, levels, scheme):
    # Level 2 (320 triangles) holds 3.4 % less than its sphere, so the sphere's volume would
    # fail; level 6 (81920 triangles) takes the distance signs from the ray test.
    triangles = icosphere(levels, 0.62, centre=(0.013, -0.021, 0.007))
    volume = enclosed_volume(triangles)
    for axis, measured in enumerate(metal_volume(job, mesh_geometry(triangles), n=30, scheme=scheme)):
        assert measured == pytest.approx(volume, rel=0.005), "axis %d" % axis


def test_cube_mesh_gives_the_box_planar_fractions(job):
    # The Box face test's box, a quarter of a cell past the node at x = 0, as 12 triangles.
    lo, hi = [-100.0, -100.0, -100.0], [1.0, 100.0, 100.0]
    box = {"type": "Box", "x_cent": -49.5, "y_cent": 0, "z_cent": 0, "x_span": 101, "y_span": 200, "z_span": 200}
    results = []
    for geometry in (box, mesh_geometry(box_triangles(lo, hi))):
        spec = base_spec(medium_list=[medium(4.0)], struct_list=[structure(geometry)],
                         simulation_bounds=[[-16, -16, -16], [16, 16, 16]])
        job.write(spec, grid=face_grid(), subdomains={"all": [0, 8, 0, 8, 0, 8]}).run(scheme=0)
        results.append(job.read()["all"]["eps"][0])
    assert np.any(results[0] != IDENTITY)
    np.testing.assert_allclose(results[1], results[0], rtol=1e-6, atol=1e-7)


def box(lo, hi):
    return {"type": "Box", "x_cent": (lo[0] + hi[0]) / 2, "y_cent": (lo[1] + hi[1]) / 2, "z_cent": (lo[2] + hi[2]) / 2,
            "x_span": hi[0] - lo[0], "y_span": hi[1] - lo[1], "z_span": hi[2] - lo[2]}


def sphere(c, r):
    return {"type": "Sphere", "x_cent": c[0], "y_cent": c[1], "z_cent": c[2], "radius": r}


def clip(operation, a, b):
    return {"type": "ClipOperation", "operation": operation, "operand_a": a, "operand_b": b}


BALL = 4.0 / 3.0 * math.pi * 0.5 ** 3
# Two spheres of radius R = 0.5 whose centres are d = 0.4 apart: their lens holds
# pi (4R + d)(2R - d)^2 / 12.
LENS = math.pi * (4 * 0.5 + 0.4) * (2 * 0.5 - 0.4) ** 2 / 12


@pytest.mark.parametrize("operation,a,b,volume", [
    # Boxes of 0.8 x 0.6 x 0.5 overlapping in 0.3 x 0.6 x 0.3.
    ("union", box([-0.6, -0.3, -0.2], [0.2, 0.3, 0.3]), box([-0.1, -0.3, 0.0], [0.7, 0.3, 0.5]), 2 * 0.24 - 0.054),
    ("intersection", box([-0.6, -0.3, -0.2], [0.2, 0.3, 0.3]), box([-0.1, -0.3, 0.0], [0.7, 0.3, 0.5]), 0.054),
    ("difference", box([-0.6, -0.3, -0.2], [0.2, 0.3, 0.3]), box([-0.1, -0.3, 0.0], [0.7, 0.3, 0.5]), 0.24 - 0.054),
    ("symmetric_difference", box([-0.6, -0.3, -0.2], [0.2, 0.3, 0.3]), box([-0.1, -0.3, 0.0], [0.7, 0.3, 0.5]),
     2 * (0.24 - 0.054)),
    ("union", sphere([-0.2, 0.01, 0.02], 0.5), sphere([0.2, 0.01, 0.02], 0.5), 2 * BALL - LENS),
    ("intersection", sphere([-0.2, 0.01, 0.02], 0.5), sphere([0.2, 0.01, 0.02], 0.5), LENS),
    ("difference", sphere([-0.2, 0.01, 0.02], 0.5), sphere([0.2, 0.01, 0.02], 0.5), BALL - LENS),
    ("symmetric_difference", sphere([-0.2, 0.01, 0.02], 0.5), sphere([0.2, 0.01, 0.02], 0.5), 2 * (BALL - LENS)),
])
def test_clip_operations_recover_exact_volumes(job, operation, a, b, volume):
    for axis, measured in enumerate(metal_volume(job, clip(operation, a, b))):
        assert measured == pytest.approx(volume, rel=0.015), "axis %d" % axis


def test_ring_is_a_cylinder_minus_a_cylinder(job):
    def cylinder(r):
        return {"type": "Cylinder", "axis": "z", "reference_plane": "bottom", "x_cent": 0.011, "y_cent": -0.017,
                "z_cent": 0.02, "radius": r, "height": 0.8}
    annulus = math.pi * (0.7 ** 2 - 0.4 ** 2) * 0.8
    for axis, measured in enumerate(metal_volume(job, clip("difference", cylinder(0.7), cylinder(0.4)))):
        assert measured == pytest.approx(annulus, rel=0.015), "axis %d" % axis


def test_difference_with_a_covering_second_operand_is_empty(job):
    spec = base_spec(medium_list=[medium(3.0)],
                     struct_list=[structure(clip("difference", sphere([0.1, 0, 0], 0.4), box([-0.5] * 3, [0.6] * 3)))])
    n = 16
    job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]}).run(scheme=0)
    assert np.all(job.read()["all"]["eps"][0] == IDENTITY)


def pillar_spheres(count, columns):
    # Centres 0.3 apart, radius 0.09: no stencil of the 0.05 grid meets two spheres.
    return [sphere([-0.75 + 0.3 * (i % columns), -0.75 + 0.3 * (i // columns), 0.013], 0.09) for i in range(count)]


@pytest.mark.parametrize("count,columns", [(20, 5), (21, 6)])
@pytest.mark.parametrize("scheme", [0, 2])
def test_group_matches_separate_structures_of_one_medium(job, count, columns, scheme):
    # 21 members go through the group octree, 20 through the scan.
    n = 40
    members = pillar_spheres(count, columns)
    results = []
    for struct_list in ([structure({"type": "GeometryGroup", "geometries": members})],
                        [structure(m, index=i) for i, m in enumerate(members)]):
        spec = base_spec(medium_list=[medium(6.0)], struct_list=struct_list)
        job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]}).run(scheme)
        results.append(job.read()["all"]["eps"][0])
    assert np.any(results[0] != IDENTITY)
    np.testing.assert_allclose(results[0], results[1], rtol=1e-6, atol=1e-7)
