"""Averaged permittivity of dielectric and metal structures against independent oracles."""
import math

import h5py
import numpy as np
import pytest

from conftest import IDENTITY, base_spec

EPS_BOX = 4.0


def medium(permittivity, poles=None):
    return {"type": "Medium", "permittivity": permittivity, "conductivity": 0,
            "poles": [poles or [], poles or [], poles or []]}


def structure(geometry, mat_index=0, index=0):
    return dict(geometry, name="s%d" % index, str_index=index, mat_index=mat_index)


def diagonal(eps):
    return eps[..., [0, 4, 8]]


def face_grid():
    """Cells 4 um wide, so a cut 1 um from a node leaves the stencil side points exactly 1 um
    from the face: the closed-form fractions are then exact."""
    return [np.arange(-16.0, 16.1, 4.0)] * 3


def test_box_face_gives_harmonic_normal_and_arithmetic_tangential_means(job):
    # Box filling x < 1 (a quarter of a cell past the node at x = 0).
    box = {"type": "Box", "x_cent": -49.5, "y_cent": 0, "z_cent": 0, "x_span": 101, "y_span": 200, "z_span": 200}
    spec = base_spec(medium_list=[medium(EPS_BOX)], struct_list=[structure(box)],
                     simulation_bounds=[[-16, -16, -16], [16, 16, 16]])
    job.write(spec, grid=face_grid(), subdomains={"all": [0, 8, 0, 8, 0, 8]}).run(scheme=0)
    eps = job.read()["all"]["eps"][0]
    u = 0.25
    # Double pyramid of the stencil: share beyond a plane across the component at offset u,
    # and beyond a plane normal to it at offset t from the component point.
    across = 0.5 - 1.5 * u + 2 * u ** 3
    t = 0.25
    along = (1 - 2 * t) ** 3 / 2
    node = 4  # x = 0
    for j, k in [(2, 3), (4, 4), (5, 6)]:
        cell = eps[node, j, k]
        # Ex at x = 2 lies outside the box; the box holds the share `along` of its stencil.
        harmonic = 1.0 / ((1 - along) / 1.0 + along / EPS_BOX)
        assert cell[0] == pytest.approx(harmonic, rel=2e-6)
        # Ey and Ez at x = 0 lie inside; the background holds the share `across`.
        arithmetic = (1 - across) * EPS_BOX + across * 1.0
        assert cell[4] == pytest.approx(arithmetic, rel=2e-6)
        assert cell[8] == pytest.approx(arithmetic, rel=2e-6)
        assert np.all(cell[[1, 2, 3, 5, 6, 7]] == 0)
    # Far from the face: the box medium, or vacuum.
    assert np.allclose(diagonal(eps[1, 4, 4]), EPS_BOX)
    assert np.all(eps[7, 4, 4] == IDENTITY)


def drude_metal():
    """A pole with real a and c: eps = 1 - 2ca / (a^2 + w^2) + 2icw / (a^2 + w^2)."""
    return medium(1.0, poles=[[1e14, 0, 5e16, 0]])


def metal_eps(freq):
    a, c = 1e14, 5e16
    w = 2 * math.pi * freq
    return complex(1 - 2 * c * a / (a * a + w * w), 2 * c * w / (a * a + w * w))


@pytest.mark.parametrize("scheme", [0, 1, 2])
def test_metal_sphere_fill_fractions_sum_to_its_volume(job, scheme):
    freq = 2e14
    eps_m = metal_eps(freq)
    assert eps_m.real < 0
    radius, n = 0.62, 40
    spec = base_spec(medium_list=[drude_metal()],
                     struct_list=[structure({"type": "Sphere", "x_cent": 0.013, "y_cent": -0.021, "z_cent": 0.007,
                                             "radius": radius})])
    spec["subpixel_method"]["metal"] = {"type": "VolumetricAveraging", "staircase_normal_component": False}
    grid = [np.linspace(-1, 1, n + 1)] * 3
    job.write(spec, grid=grid, subdomains={"all": [0, n, 0, n, 0, n]}, freqs=[freq]).run(scheme=scheme)
    eps = diagonal(job.read()["all"]["eps"][0])
    # Volumetric averaging is linear in the metal share: recover it from each component.
    share = (eps - 1.0) / (complex(np.complex64(eps_m)) - 1.0)
    assert np.allclose(share.imag, 0, atol=1e-5)
    h = 2.0 / n
    volume = 4.0 / 3.0 * math.pi * radius ** 3
    for axis in range(3):
        measured = share[..., axis].real.sum() * h ** 3
        assert measured == pytest.approx(volume, rel=0.01), "axis %d" % axis
        assert share[..., axis].real.min() >= -1e-6 and share[..., axis].real.max() <= 1 + 1e-6


def test_sphere_on_a_node_gives_a_mirror_symmetric_field(job):
    # The closed form from exact distances; the simple rule's wedge splits depend on the
    # orientation of each tetrahedron, so its results mirror only approximately.
    scheme = 0
    n = 24
    spec = base_spec(medium_list=[medium(2.25)],
                     struct_list=[structure({"type": "Sphere", "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.55})])
    job.write(spec, grid=[np.linspace(-1.2, 1.2, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]}).run(scheme)
    eps = diagonal(job.read()["all"]["eps"][0])
    assert np.any(eps != 1)
    c = n // 2  # the node at the origin
    for axis in range(3):
        field = eps[..., axis]
        for mirror in range(3):
            flipped = np.flip(field, axis=mirror)
            if mirror == axis:
                # Half a cell above its node: cell i mirrors onto cell n - 1 - i.
                assert np.allclose(field, flipped, rtol=2e-6), (axis, mirror)
            else:
                # On a node: cell i mirrors onto cell n - i, which the flip puts at i - 1.
                expected = np.roll(flipped, 1, axis=mirror)
                sl = [slice(None)] * 3
                sl[mirror] = slice(1, n)
                assert np.allclose(field[tuple(sl)], expected[tuple(sl)], rtol=2e-6), (axis, mirror)
    # The three axes are alike: Ex under the x <-> y swap is Ey.
    assert np.allclose(eps[..., 0], np.transpose(eps[..., 1], (1, 0, 2)), rtol=2e-6)


@pytest.mark.parametrize("scheme", [0, 2])
def test_two_runs_give_byte_identical_datasets(job, scheme):
    n = 16
    spec = base_spec(medium_list=[medium(3.0), drude_metal()],
                     struct_list=[structure({"type": "Sphere", "x_cent": 0.1, "y_cent": 0, "z_cent": -0.05, "radius": 0.5}),
                                  structure({"type": "Box", "x_cent": -0.3, "y_cent": 0.2, "z_cent": 0.1,
                                             "x_span": 0.5, "y_span": 0.7, "z_span": 0.3}, mat_index=1, index=1)])
    job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]},
              freqs=[1e14, 2e14]).run(scheme)
    with h5py.File(job.file_out, "r") as h:
        first = h["all/eps"][()].tobytes() + h["all/mu"][()].tobytes()
    job.run(scheme)
    with h5py.File(job.file_out, "r") as h:
        assert h["all/eps"][()].tobytes() + h["all/mu"][()].tobytes() == first


def test_subdomains_agree_with_the_whole_grid(job):
    n = 12
    spec = base_spec(medium_list=[medium(5.0)],
                     struct_list=[structure({"type": "Cylinder", "axis": "y", "reference_plane": "bottom",
                                             "x_cent": 0.1, "y_cent": 0, "z_cent": 0.05, "radius": 0.4, "height": 1.0})])
    job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3,
              subdomains={"all": [0, n, 0, n, 0, n], "part": [3, 9, 2, 7, 5, 12]}).run(0)
    out = job.read()
    whole, part = out["all"]["eps"][0], out["part"]["eps"][0]
    assert np.array_equal(part, whole[3:9, 2:7, 5:12])
    assert np.any(whole != IDENTITY)


def test_cells_the_structure_cannot_reach_are_identity_on_every_side_and_frequency(job):
    # A small sphere inside an offset subdomain: untouched cells lie before, after and beside
    # the cells the sphere reaches on every axis, and the sphere's cells differ from them.
    n, radius = 12, 0.45
    spec = base_spec(medium_list=[medium(6.0)],
                     struct_list=[structure({"type": "Sphere", "x_cent": 0.1, "y_cent": -0.1, "z_cent": 0.0,
                                             "radius": radius})])
    span = [2, 12, 1, 11, 3, 12]
    job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"part": span}, freqs=[1e14, 3e14]).run(0)
    out = job.read()["part"]
    width = 2.0 / n
    centres = [-1 + width * (np.arange(span[2 * a], span[2 * a + 1]) + 0.5) for a in range(3)]
    x, y, z = np.meshgrid(*centres, indexing="ij")
    distance = np.sqrt((x - 0.1) ** 2 + (y + 0.1) ** 2 + z ** 2)
    far = distance > radius + 2 * width
    assert far.sum() > 0.3 * far.size
    for tensor in ("eps", "mu"):
        assert np.all(out[tensor][:, far] == IDENTITY)
    inside = distance < radius - 1.5 * width
    assert inside.any()
    assert np.all(diagonal(out["eps"][:, inside]) == 6.0)
