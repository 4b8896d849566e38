"""Conformal metal: open shares of cut edges and faces, closed metal, edge-singularity scaling."""
import math

import numpy as np
import pytest

from conftest import base_spec

METAL = -1e8
H = 0.1
N = 10


def grid():
    return [np.linspace(-0.5, 0.5, N + 1)] * 3


def pec_structure(geometry, index=0):
    return dict(geometry, name="pec%d" % index, str_index=index, mat_index=0)


def half_space(x_face):
    """PEC filling x < x_face, far beyond the grid elsewhere."""
    return {"type": "Box", "x_cent": (x_face - 10.0) / 2, "y_cent": 0, "z_cent": 0,
            "x_span": x_face + 10.0, "y_span": 40, "z_span": 40}


def run(job, structures, media=None, edge_correction=False, lossy_correction=False, scheme=0):
    spec = base_spec(medium_list=media or [{"type": "PEC"}], struct_list=structures)
    spec["subpixel_method"]["pec"]["edge_singularity_correction"] = edge_correction
    spec["subpixel_method"]["lossy_metal"]["edge_singularity_correction"] = lossy_correction
    job.write(spec, grid=grid(), subdomains={"all": [0, N, 0, N, 0, N]}).run(scheme)
    out = job.read()["all"]
    return out["eps"][0], out["mu"][0]


def test_pec_half_space_opens_cut_edges_and_faces_by_their_open_share(job):
    g = 0.3  # open share of the cells the face cuts
    i = 4    # cell whose x range the face cuts: x in [-0.1, 0]
    x_face = -0.1 + (1 - g) * H
    eps, mu = run(job, [pec_structure(half_space(x_face))])
    for j, k in [(1, 1), (4, 6), (8, 2)]:
        # Ex along the cut edge: the open share of the edge carries the field.
        assert eps[i, j, k, 0] == pytest.approx(1.0 / g, rel=1e-5)
        # Ey, Ez on the edges at x = -0.1, inside the metal; those of cell i + 1 fully open.
        assert eps[i, j, k, 4] == METAL and eps[i, j, k, 8] == METAL
        assert eps[i + 1, j, k, 4] == 1 and eps[i + 1, j, k, 8] == 1 and eps[i + 1, j, k, 0] == 1
        assert eps[i - 1, j, k, 0] == METAL
        # Faces of normal y and z are open by g, raised to the stable minimum 1 / 1.9
        # (courant scaling 1, the side along the open edge fully open).
        assert mu[i, j, k, 4] == pytest.approx(1 / 1.9, rel=1e-6)
        assert mu[i, j, k, 8] == pytest.approx(1 / 1.9, rel=1e-6)
        # The face of normal x at x = -0.1 is inside the metal: closed.
        assert mu[i, j, k, 0] == METAL
        assert mu[i + 1, j, k, 0] == 1
    assert np.all(eps[..., [1, 2, 3, 5, 6, 7]] == 0)
    assert np.all(mu[..., [1, 2, 3, 5, 6, 7]] == 0)


def test_pec_half_space_face_open_above_the_minimum_keeps_its_share(job):
    g = 0.8
    i = 4
    eps, mu = run(job, [pec_structure(half_space(-0.1 + (1 - g) * H))])
    assert eps[i, 5, 5, 0] == pytest.approx(1 / g, rel=1e-5)
    assert mu[i, 5, 5, 4] == pytest.approx(g, rel=1e-5)


def sphere_pec(job, **kwargs):
    sphere = {"type": "Sphere", "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.27}
    return run(job, [pec_structure(sphere)], **kwargs)


def edge_points(axis):
    """World positions of the E_axis components of every cell: the edge midpoints."""
    nodes = np.linspace(-0.5, 0.5, N + 1)[:N]
    x, y, z = np.meshgrid(nodes, nodes, nodes, indexing="ij")
    p = [x, y, z]
    p[axis] = p[axis] + H / 2
    return p


def test_pec_sphere_closes_inner_edges_and_leaves_far_edges_alone(job):
    eps, mu = sphere_pec(job)
    r = 0.27
    for axis in range(3):
        x, y, z = edge_points(axis)
        centre = np.sqrt(x * x + y * y + z * z)
        # Both ends of the edge inside: metal. Far outside: untouched.
        ends_inside = centre + H / 2 < r - 1e-9
        far = centre > r + H
        values = eps[..., 4 * axis]
        assert np.all(values[ends_inside] == METAL)
        assert np.all(values[far] == 1)
        cut = ~ends_inside & ~far
        assert np.all((values[cut] == METAL) | (values[cut].real >= 1))
    # Mirror symmetry through the centre, a grid node.
    for axis in range(3):
        field = eps[..., 4 * axis]
        face = mu[..., 4 * axis]
        for mirror in range(3):
            if mirror == axis:
                assert np.allclose(field, np.flip(field, axis=mirror), rtol=1e-5)
            else:
                shifted = np.roll(np.flip(field, axis=mirror), 1, axis=mirror)
                sl = [slice(None)] * 3
                sl[mirror] = slice(1, N)
                assert np.allclose(field[tuple(sl)], shifted[tuple(sl)], rtol=1e-5), (axis, mirror)
            # H of axis a sits on the face centre: half a cell up along the two other axes.
            if mirror == axis:
                shifted = np.roll(np.flip(face, axis=mirror), 1, axis=mirror)
                sl = [slice(None)] * 3
                sl[mirror] = slice(1, N)
                assert np.allclose(face[tuple(sl)], shifted[tuple(sl)], rtol=1e-5), ("mu", axis, mirror)
            else:
                assert np.allclose(face, np.flip(face, axis=mirror), rtol=1e-5), ("mu", axis, mirror)


RIGHT_ANGLE_COEFFICIENT = 164 / 1024.0


def test_edge_singularity_scales_the_components_at_a_pec_box_edge(job):
    # A PEC box whose edge along z runs through the node (0, 0): it fills the quadrant x < 0, y < 0.
    box = {"type": "Box", "x_cent": -5, "y_cent": -5, "z_cent": 0, "x_span": 10, "y_span": 10, "z_span": 40}
    plain_eps, plain_mu = run(job, [pec_structure(box)])
    eps, mu = run(job, [pec_structure(box)], edge_correction=True)
    changed = np.argwhere(eps != plain_eps)
    assert len(changed) > 0
    s = RIGHT_ANGLE_COEFFICIENT
    for cell in changed:
        i, j, k, e = cell
        assert e in (0, 4), "only Ex and Ey carry the wedge of an edge along z"
        assert abs(i - 5) <= 1 and abs(j - 5) <= 1, "only next to the edge line x = y = 0"
        assert eps[i, j, k, e] == pytest.approx(plain_eps[i, j, k, e] * (1 - s), rel=1e-6)
    # Along the whole edge: Ex of the open edge leaving the node along +x, Ey along +y.
    for k in range(N):
        assert eps[5, 5, k, 0] == pytest.approx(1 - s, rel=1e-6)
        assert eps[5, 5, k, 4] == pytest.approx(1 - s, rel=1e-6)
    mu_changed = np.argwhere(mu != plain_mu)
    assert len(mu_changed) > 0
    for i, j, k, e in mu_changed:
        assert mu[i, j, k, e] == pytest.approx(plain_mu[i, j, k, e] / (1 - s), rel=1e-6)


def test_lossy_metal_face_adds_its_surface_term(job):
    constant = 2e-3
    lossy = {"type": "LossyMetal", "permittivity": 1, "conductivity": 1e3, "poles": [[[constant, 0, 0, 0]], [], []]}
    g = 0.7
    i = 4
    structure = dict(half_space(-0.1 + (1 - g) * H), name="lossy", str_index=0, mat_index=0)
    eps, mu = run(job, [structure], media=[lossy])
    # A face of normal y crossed by the plane x = const: the trace runs along z over the whole
    # face, so its length per unit area is 1 / H.
    density = 1.0 / H
    assert mu[i, 5, 5, 4] == pytest.approx(g + density * constant, rel=1e-5)
    assert mu[i, 5, 5, 8] == pytest.approx(g + density * constant, rel=1e-5)
    assert eps[i - 1, 5, 5, 0] == METAL
    assert eps[i, 5, 5, 0] == pytest.approx(1 / g, rel=1e-5)


def test_metal_topped_face_takes_its_open_share_in_single_precision(job):
    # Regression: the face of normal y of cell (3, 7, 7) has a metal top point and a face-stencil
    # fraction r = 0.4666...; its open share is 1.0f - float(r) = 0.5333333, where 1 - r rounded
    # from double gives the next float up, 0.53333336.
    sphere = {"type": "Sphere", "x_cent": 0.05, "y_cent": 0.02, "z_cent": 0.01, "radius": 0.63}
    spec = base_spec(medium_list=[{"type": "PEC"}], struct_list=[pec_structure(sphere)])
    cells = 16
    job.write(spec, grid=[np.linspace(-1, 1, cells + 1)] * 3,
              subdomains={"all": [0, cells, 0, cells, 0, cells]}, freqs=(2e14,)).run(0)
    mu = job.read()["all"]["mu"]
    value = np.complex64(mu[0, 3, 7, 7, 4])
    assert value.imag == 0
    assert value.real == np.float32(0.5333333), repr(value.real)
