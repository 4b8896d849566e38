"""Polygon slabs end to end: volumes against closed-form areas, equality with boxes, degenerate
outlines and refused input."""
import math
import os

import h5py
import numpy as np
import pytest

from conftest import IDENTITY, INTERNAL_ERROR, base_spec
from test_structures import diagonal, drude_metal, medium, metal_eps, structure

LOAD_FAILURE = "Error loading simulation specification JSON file.\n"


def polyslab(vertices, z_cent=0.0, z_size=1.0, axis=None, **extra):
    g = {"type": "PolySlab", "z_cent": z_cent, "z_size": z_size, "vertices": [list(v) for v in vertices]}
    if axis is not None:
        g["axis"] = axis
    g.update(extra)
    return g


def shoelace(vertices):
    s = 0.0
    for (x0, y0), (x1, y1) in zip(vertices, vertices[1:] + vertices[:1]):
        s += x0 * y1 - x1 * y0
    return abs(s) / 2.0


def metal_volume(job, geometry, n=40, scheme=0, axis_sum=True):
    """Volume of a Drude-metal shape from the volumetric-averaging shares of all three
    components (the averaging is linear in the metal share)."""
    freq = 2e14
    eps_m = complex(np.complex64(metal_eps(freq)))
    spec = base_spec(medium_list=[drude_metal()], struct_list=[structure(geometry)])
    spec["subpixel_method"]["metal"] = {"type": "VolumetricAveraging", "staircase_normal_component": False}
    grid = [np.linspace(-1, 1, n + 1)] * 3
    job.write(spec, grid=grid, subdomains={"all": [0, n, 0, n, 0, n]}, freqs=[freq]).run(scheme=scheme)
    eps = diagonal(job.read()["all"]["eps"][0])
    share = (eps - 1.0) / (eps_m - 1.0)
    assert np.allclose(share.imag, 0, atol=1e-5)
    assert share.real.min() >= -1e-6 and share.real.max() <= 1 + 1e-6
    h = 2.0 / n
    return [share[..., a].real.sum() * h ** 3 for a in range(3)]


HEXAGON = [(0.03 + 0.71 * math.cos(math.pi / 3 * k + 0.2), -0.02 + 0.71 * math.sin(math.pi / 3 * k + 0.2))
           for k in range(6)]
# Turned off the grid axes: faces parallel to the grid and off its nodes carry a share error of
# their own (a box shows it too), so the edges are oblique here.
L_SHAPE = [(0.02 + math.cos(0.3) * x - math.sin(0.3) * y, -0.03 + math.sin(0.3) * x + math.cos(0.3) * y)
           for x, y in [(-0.63, -0.58), (0.61, -0.58), (0.61, -0.07), (-0.09, -0.07), (-0.09, 0.66), (-0.63, 0.66)]]
ROTATED_RECTANGLE = [(0.1 + 1.1 * math.cos(0.5) * sx - 0.5 * math.sin(0.5) * sy,
                      -0.05 + 1.1 * math.sin(0.5) * sx + 0.5 * math.cos(0.5) * sy)
                     for sx, sy in [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]]


@pytest.mark.parametrize("name,vertices,axis", [
    ("hexagon", HEXAGON, None), ("L-shape", L_SHAPE, "x"), ("rotated rectangle", ROTATED_RECTANGLE, "y")])
@pytest.mark.parametrize("scheme", [0, 2])
def test_straight_slab_volume_is_the_shoelace_area_times_the_height(job, name, vertices, axis, scheme):
    # Caps on grid nodes: cut caps carry a share error of their own (a box shows it too).
    height = 1.1
    volume = shoelace(vertices) * height
    for axis_volume in metal_volume(job, polyslab(vertices, z_cent=0.05, z_size=height, axis=axis), scheme=scheme):
        assert axis_volume == pytest.approx(volume, rel=0.004), name


def keyhole_ring(n, outer, inner, cut_angle):
    """A ring as users draw it: the outer circle, a cut in, the inner circle backwards, the cut out."""
    def circle(r, ks):
        return [(r * math.cos(cut_angle + 2 * math.pi * k / (n - 1)), r * math.sin(cut_angle + 2 * math.pi * k / (n - 1)))
                for k in ks]
    return circle(outer, range(n)) + circle(inner, reversed(range(n)))


@pytest.mark.parametrize("scheme", [0, 2])
def test_ring_with_a_cut_has_the_area_of_its_two_outlines(job, scheme):
    # The cut's two edges lie on one line inside the metal: on neither side may they count as
    # surface. A seam of wrong cells along them costs more than the tolerance.
    # Off the grid's centre: circles symmetric about a node carry a share error of their own
    # (a cylinder shows it too).
    ring = [(x + 0.013, y) for x, y in keyhole_ring(1000, 0.8, 0.4, 0.37)]
    volume = shoelace(ring) * 1.0
    for v in metal_volume(job, polyslab(ring, z_size=1.0), scheme=scheme):
        assert v == pytest.approx(volume, rel=0.001)


def test_half_circle_bulge_adds_half_a_disc(job):
    # Square of side 1 whose right edge bulges outward into a half disc of radius 0.5.
    square = [(-0.6, -0.5), (0.4, -0.5), (0.4, 0.5), (-0.6, 0.5)]
    g = polyslab(square, z_size=1.0, bulges=[0, 1, 0, 0])
    volume = (1.0 + math.pi * 0.25 / 2) * 1.0
    for v in metal_volume(job, g):
        assert v == pytest.approx(volume, rel=0.01)
    # An inward bulge takes the half disc away.
    g = polyslab(square, z_size=1.0, bulges=[0, -1, 0, 0])
    for v in metal_volume(job, g):
        assert v == pytest.approx(1.0 - math.pi * 0.25 / 2, rel=0.01)


@pytest.mark.parametrize("dilation", [0.2, -0.15])
def test_dilated_square_is_the_grown_square(job, dilation):
    side = 0.9
    square = [(-side / 2, -side / 2), (side / 2, -side / 2), (side / 2, side / 2), (-side / 2, side / 2)]
    grown = (side + 2 * dilation) ** 2 * 0.8
    for v in metal_volume(job, polyslab(square, z_size=0.8, dilation=dilation)):
        assert v == pytest.approx(grown, rel=0.01)


def run_dielectric(job, structures, n=16, media=None, scheme=0, spec_changes=None):
    spec = base_spec(medium_list=media or [medium(3.5)], struct_list=structures)
    for k, v in (spec_changes or {}).items():
        spec["subpixel_method"][k] = v
    job.write(spec, grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"all": [0, n, 0, n, 0, n]}).run(scheme)
    out = job.read()["all"]
    return out["eps"][0], out["mu"][0]


def test_clockwise_and_counter_clockwise_outlines_give_identical_tensors(job):
    ccw = HEXAGON
    cw = list(reversed(HEXAGON))
    first = run_dielectric(job, [structure(polyslab(ccw, z_cent=0.05, z_size=0.9))])[0]
    second = run_dielectric(job, [structure(polyslab(cw, z_cent=0.05, z_size=0.9))])[0]
    assert np.any(first != IDENTITY)
    assert np.array_equal(first, second)
    # Bulged edges follow the reversal: the same outline with the bulge on the reversed edge.
    square = [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]
    a = run_dielectric(job, [structure(polyslab(square, bulges=[0, 0.5, 0, 0]))])[0]
    reversed_square = list(reversed(square))
    b = run_dielectric(job, [structure(polyslab(reversed_square, bulges=[0, -0.5, 0, 0]))])[0]
    assert np.allclose(a, b, rtol=1e-6, atol=1e-7)


def frustum_volume(bottom_area, top_area, height):
    return height / 3.0 * (bottom_area + top_area + math.sqrt(bottom_area * top_area))


@pytest.mark.parametrize("axis", [None, "x"])
def test_tapered_square_slab_is_a_frustum(job, axis):
    # The outline is the mid-plane section: side 1.0 there, 1 + 2 (h/2) tan at the bottom.
    side, height, tan_a = 1.0, 1.2, 0.3
    g = polyslab([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)], z_cent=0.0, z_size=height,
                 axis=axis, sidewall_angle=math.atan(tan_a))
    bottom = (side + height * tan_a) ** 2
    top = (side - height * tan_a) ** 2
    for v in metal_volume(job, g):
        assert v == pytest.approx(frustum_volume(bottom, top, height), rel=0.01)


@pytest.mark.parametrize("scheme", [0, 1])
def test_tapered_l_shape_painted_slice_by_slice_has_the_swept_volume(job, scheme):
    # Every edge of an orthogonal outline moves by t = -z tan: A(t) = A0 + P t + 4 t^2 (five
    # convex corners add t^2 each, the reflex one takes one away), so the volume over
    # z in [-h/2, h/2] is A0 h + 4 tan^2 h^3 / 12.
    height, tan_a = 1.0, 0.25
    g = polyslab(L_SHAPE, z_cent=0.0, z_size=height, axis="y", sidewall_angle=math.atan(tan_a))
    volume = shoelace(L_SHAPE) * height + 4 * tan_a ** 2 * height ** 3 / 12
    for v in metal_volume(job, g, scheme=scheme):
        assert v == pytest.approx(volume, rel=0.01)


def box(xlo, xhi, ylo, yhi, zlo, zhi):
    return {"type": "Box", "x_cent": (xlo + xhi) / 2, "y_cent": (ylo + yhi) / 2, "z_cent": (zlo + zhi) / 2,
            "x_span": xhi - xlo, "y_span": yhi - ylo, "z_span": zhi - zlo}


def box_and_slab(xlo, xhi, ylo, yhi, zlo, zhi, start=0):
    corners = [(xlo, ylo), (xhi, ylo), (xhi, yhi), (xlo, yhi)]
    corners = corners[start:] + corners[:start]
    return box(xlo, xhi, ylo, yhi, zlo, zhi), polyslab(corners, z_cent=(zlo + zhi) / 2, z_size=zhi - zlo)


# Not the simple rule: beyond a vertical edge the slab's normal is that of the nearest side,
# the box's points at the edge, and the simple rule reads those normals.
@pytest.mark.parametrize("scheme", [0, 2])
def test_grid_aligned_rectangle_slab_gives_the_tensors_of_the_equal_box(job, scheme):
    # Faces a quarter cell past a node, so every kind of stencil cut appears.
    b, slab = box_and_slab(-0.5625, 0.3125, -0.4375, 0.6875, -0.3125, 0.4375, start=2)
    from_box = run_dielectric(job, [structure(b)], scheme=scheme)[0]
    from_slab = run_dielectric(job, [structure(slab)], scheme=scheme)[0]
    assert np.any(np.abs(from_box - IDENTITY) > 0.1)
    assert np.allclose(from_slab, from_box, rtol=2e-6, atol=1e-7)


def test_pec_slab_corners_get_the_edge_correction_of_the_equal_box(job):
    # Edges through grid nodes, where the correction applies.
    b, slab = box_and_slab(-0.375, 0.25, -0.5, 0.375, -0.25, 0.5, start=1)
    changes = {"pec": {"type": "PECConformal", "edge_singularity_correction": True}}
    box_eps, box_mu = run_dielectric(job, [structure(b)], media=[{"type": "PEC"}], spec_changes=changes)
    slab_eps, slab_mu = run_dielectric(job, [structure(slab)], media=[{"type": "PEC"}], spec_changes=changes)
    plain_eps, _ = run_dielectric(job, [structure(b)], media=[{"type": "PEC"}],
                                  spec_changes={"pec": {"type": "PECConformal", "edge_singularity_correction": False}})
    # The correction changes something, and the slab's corners and rims match the box's.
    assert not np.array_equal(box_eps, plain_eps)
    assert np.allclose(slab_eps, box_eps, rtol=1e-6)
    assert np.allclose(slab_mu, box_mu, rtol=1e-6)


@pytest.mark.parametrize("geometry", [
    polyslab([], z_size=1.0),
    polyslab([(0.1, 0.2)] * 4, z_size=1.0),
    polyslab([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5)], z_cent=0.03, z_size=0.0),
    polyslab([], z_size=1.0, sidewall_angle=0.2),
    polyslab([(0.1, 0.2)] * 3, z_size=1.0, sidewall_angle=0.2, axis="x"),
    polyslab([(0.3, 0.2), (0.3, 0.2 + 1e-9), (0.3, 0.2)], z_size=1.0, bulges=[1, 1, 1]),
], ids=["empty", "one point", "zero height", "tapered empty", "tapered one point", "arcs on one point"])
def test_degenerate_outlines_paint_nothing(job, geometry):
    eps, _ = run_dielectric(job, [structure(geometry)], n=8)
    assert np.all(eps == IDENTITY)


def test_arcs_with_dilation_end_the_process_while_loading(job):
    g = polyslab([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)], bulges=[0, 1, 0, 0], dilation=0.1)
    job.write(base_spec(medium_list=[medium(2.0)], struct_list=[structure(g)]))
    result = job.run_subprocess()
    assert result.returncode == 1
    assert result.stderr == INTERNAL_ERROR
    # Nothing was written: the output file is created only after the specification loads.
    assert not os.path.exists(job.file_out)


@pytest.mark.parametrize("change,path", [
    ({"vertices": [[0, 0], [1, 0], [1]]}, "struct_list[0].vertices[2]"),
    ({"vertices": [[0, 0], [1, 0], "1 1"]}, "struct_list[0].vertices[2]"),
    ({"vertices": [[0, 0], [1, "0"], [1, 1]]}, "struct_list[0].vertices[1][1]"),
    ({"vertices": {"a": [0, 0]}}, "struct_list[0].vertices"),
    ({"bulges": [0, 1]}, "struct_list[0].bulges"),
    ({"bulges": [0, 0, "1"]}, "struct_list[0].bulges[2]"),
])
def test_malformed_outline_fails_the_load_naming_the_key(job, change, path):
    g = polyslab([(0, 0), (1, 0), (1, 1)])
    g.update(change)
    job.write(base_spec(medium_list=[medium(2.0)], struct_list=[structure(g)]))
    result = job.run_subprocess()
    assert result.returncode == 1
    assert "RuntimeError: Error generating permittivity distribution." in result.stderr
    lines = result.stderr.splitlines(keepends=True)
    assert lines[0].startswith('Error reading simulation specification: "%s": expected' % path), lines[0]
    assert lines[1] == LOAD_FAILURE


def rotation(ax, ay):
    """4 x 4 rotation about x by ax after one about y by ay: tilts the z axis off every grid axis."""
    cx, sx, cy, sy = math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay)
    rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    m = np.eye(4)
    m[:3, :3] = rx @ ry
    return m.tolist()


def tilted(geometry, ax=0.5, ay=0.3):
    return {"type": "Transformed", "transform": rotation(ax, ay), "geometry": geometry}


SMALL_L = [(0.7 * x, 0.7 * y) for x, y in L_SHAPE]


@pytest.mark.parametrize("name,vertices,tan_a,volume", [
    # Rims similar to the hexagon about its centre: a frustum.
    ("hexagon", HEXAGON, 0.2, frustum_volume((1 + 0.2 * 0.4 / (0.71 * math.cos(math.pi / 6))) ** 2 * shoelace(HEXAGON),
                                             (1 - 0.2 * 0.4 / (0.71 * math.cos(math.pi / 6))) ** 2 * shoelace(HEXAGON), 0.8)),
    # Orthogonal outline: A(t) = A0 + P t + 4 t^2, so A0 h + 4 tan^2 h^3 / 12.
    ("L-shape", SMALL_L, 0.3, shoelace(SMALL_L) * 0.8 + 4 * 0.3 ** 2 * 0.8 ** 3 / 12),
    # The cut is no wall, and the walls of both circles move alike: the area is linear in z.
    ("ring with a cut", [(0.7 * x, 0.7 * y) for x, y in keyhole_ring(21, 0.8, 0.4, 0.37)], 0.1,
     20 * math.tan(math.pi / 20) * 0.49 * (0.64 - 0.16) * math.cos(math.pi / 20) ** 2 * 0.8),
])
@pytest.mark.parametrize("scheme", [0, 2])
def test_tilted_tapered_slab_has_the_volume_of_the_upright_one(job, name, vertices, tan_a, volume, scheme):
    # Upright it is a tapered slab; tilted off the grid axes it is meshed. Its walls are planar,
    # so the mesh is the same solid: both give its volume to the grid's share error (about
    # 1e-4 here).
    # Upright caps on grid nodes: a cut cap carries a share error of its own.
    slab = polyslab(vertices, z_cent=0.0, z_size=0.8, sidewall_angle=math.atan(tan_a))
    upright = metal_volume(job, slab, scheme=scheme)
    leaning = metal_volume(job, tilted(slab), scheme=scheme)
    for u, v in zip(upright, leaning):
        assert u == pytest.approx(volume, rel=1e-3), name
        assert v == pytest.approx(volume, rel=1e-3), name


def rejected_slab_lines(first_line, structure_type):
    """What standard error starts with when the load refuses structure 0, a slab."""
    return (first_line + "Error loading structure index 0 (name='s0', type='%s'): unsupported or malformed "
            "geometry; rejecting simulation.\n" % structure_type + LOAD_FAILURE)


def assert_rejected_while_loading(job, result, stderr_start):
    assert result.returncode == 1
    assert result.stderr.startswith(stderr_start), result.stderr
    assert "RuntimeError: Error generating permittivity distribution." in result.stderr
    assert not os.path.exists(job.file_out)


UNSUPPORTED_SLAB = "Error: unsupported or malformed geometry type 'PolySlab'.\n"
REJECTED_TILTED_SLAB = rejected_slab_lines(UNSUPPORTED_SLAB, "Transformed")

SQUARE = [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]


@pytest.mark.parametrize("slab", [
    polyslab([(0, 0), (0.5, 0)], sidewall_angle=0.1),
    polyslab(SQUARE, z_size=0.0, sidewall_angle=0.1),
    polyslab(SQUARE, z_size=1.0, sidewall_angle=math.atan(1.5)),
    # Arms of a C grown into each other across its gap.
    polyslab([(0, 0), (1, 0), (1, 0.4), (0.8, 0.4), (0.8, 0.2), (0.2, 0.2), (0.2, 0.8), (0.8, 0.8),
              (0.8, 0.6), (1, 0.6), (1, 1), (0, 1)], z_size=1.0, dilation=0.15, sidewall_angle=math.atan(0.02)),
], ids=["two vertices", "zero height", "top inside out", "arms crossing"])
def test_tilted_tapered_slab_without_a_sound_surface_is_rejected(job, slab):
    job.write(base_spec(medium_list=[medium(2.0)], struct_list=[structure(tilted(slab))]))
    assert_rejected_while_loading(job, job.run_subprocess(), REJECTED_TILTED_SLAB)


SMALL_SQUARE = [(-0.25, -0.25), (0.25, -0.25), (0.25, 0.25), (-0.25, 0.25)]


@pytest.mark.parametrize("slab", [
    # Side 0.5, height 0.5, tan 1.5: each top edge moves in by 0.375 and comes out reversed,
    # an inverted square that would paint points beside the slab's tip.
    polyslab(SMALL_SQUARE, z_size=0.5, sidewall_angle=math.atan(1.5)),
    # Shrunk by 0.3 on every side, past its centre: an inverted square of side 0.1.
    polyslab(SMALL_SQUARE, z_size=0.5, dilation=-0.3),
], ids=["tapered past its apex", "shrunk past its centre"])
def test_slab_turned_inside_out_is_rejected_while_loading(job, slab):
    job.write(base_spec(medium_list=[medium(2.0)], struct_list=[structure(slab)]))
    assert_rejected_while_loading(job, job.run_subprocess(), rejected_slab_lines(UNSUPPORTED_SLAB, "PolySlab"))


@pytest.mark.parametrize("scheme", [0, 1])
def test_tapered_slab_just_short_of_its_apex_is_its_frustum(job, scheme):
    # The top closes to a square of side 0.02; a convex slab is painted without slices.
    side, height, tan_a = 0.5, 0.5, 0.96
    g = polyslab(SMALL_SQUARE, z_size=height, sidewall_angle=math.atan(tan_a))
    volume = frustum_volume((side + height * tan_a) ** 2, (side - height * tan_a) ** 2, height)
    for v in metal_volume(job, g, n=64, scheme=scheme):
        assert v == pytest.approx(volume, rel=0.01)


def test_tilted_tapered_slab_with_a_cap_corner_twice_ends_the_process(job):
    # Two squares touching at a corner; the dilation takes back the bottom's taper, so the
    # bottom cap holds that corner twice.
    eight = [(0, 0), (0.5, 0), (0.5, 0.5), (1, 0.5), (1, 1), (0.5, 1), (0.5, 0.5), (0, 0.5)]
    slab = polyslab(eight, z_size=0.5, dilation=-0.0625, sidewall_angle=math.atan(0.25))
    job.write(base_spec(medium_list=[medium(2.0)], struct_list=[structure(tilted(slab))]))
    result = job.run_subprocess()
    assert result.returncode == 1
    assert result.stderr == INTERNAL_ERROR
    assert not os.path.exists(job.file_out)


def regular(count, radius, start=0.0, center=(0.0, 0.0), reverse=False):
    ks = range(count - 1, -1, -1) if reverse else range(count)
    return [(center[0] + radius * math.cos(start + 2 * math.pi * k / count),
             center[1] + radius * math.sin(start + 2 * math.pi * k / count)) for k in ks]


def with_cut(outer, inner):
    """An outer outline, a cut in to the inner one (drawn the other way round) and the same cut out."""
    return outer + outer[:1] + inner + inner[:1]


def line_crossing(p, q, r, s):
    """Crossing point of the lines p-q and r-s."""
    d = (q[0] - p[0]) * (s[1] - r[1]) - (q[1] - p[1]) * (s[0] - r[0])
    t = ((r[0] - p[0]) * (s[1] - r[1]) - (r[1] - p[1]) * (s[0] - r[0])) / d
    return (p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]))


def segment_area(chord, bulge):
    """Area between a chord of this length and its arc."""
    theta = 4 * math.atan(abs(bulge))
    r = chord / 4 * (abs(bulge) + 1 / abs(bulge))
    return r * r / 2 * (theta - math.sin(theta))


def mitred_regular_area(count, radius, t):
    """Area of a regular polygon with every edge moved outward by t."""
    apothem = radius * math.cos(math.pi / count)
    return count * (apothem + t) ** 2 * math.tan(math.pi / count)


# Grid nodes at -1 + 0.05 k: 0.3 and 0.1 are nodes, so the rows lie at float32 roundings of them.
PENTAGRAM_TIPS = regular(5, 0.8, math.pi / 2 + 0.05, center=(0.02, -0.03))
PENTAGRAM = [PENTAGRAM_TIPS[(2 * k) % 5] for k in range(5)]
PENTAGRAM_CORE = [line_crossing(PENTAGRAM[k], PENTAGRAM[(k + 1) % 5], PENTAGRAM[(k + 2) % 5], PENTAGRAM[(k + 3) % 5])
                  for k in range(5)]
# The rays of the rows inside cross the arc next to its end.
FLAT_PENTAGON = [(0.55, -0.4), (0.5, 0.1 + 1e-4), (-0.3, 0.5), (-0.6, -0.1), (-0.1, -0.6)]
# A half circle from the bottom of its circle, at y = 0.3: the row at float32(0.3) lies just above
# that end and crosses the arc once.
SLANTED_D = [(-0.6, -0.5), (0.1, 0.3), (0.1, 0.9), (-0.6, 0.9)]
D_SIDE = [(-0.6, -0.5), (0.1, -0.5), (0.1, 0.3), (-0.6, 0.3)]
FRAME = with_cut([(-0.7, -0.62), (0.68, -0.62), (0.68, 0.71), (-0.7, 0.71)],
                 [(-0.33, -0.3), (-0.33, 0.35), (0.31, 0.35), (0.31, -0.3)])
def ring(count):
    return with_cut(regular(count, 0.8, 0.37, center=(0.013, 0.0)),
                    regular(count, 0.4, 0.37, center=(0.013, 0.0), reverse=True))


def pentagram_even_odd_area():
    # The pentagram's shoelace sum counts its core twice; even-odd counts it not at all.
    core = sorted(PENTAGRAM_CORE, key=lambda p: math.atan2(p[1] + 0.03, p[0] - 0.02))
    return shoelace(PENTAGRAM) - 2 * shoelace(core)


# name, geometry, exact volume (heights 1, caps on grid nodes), cells per axis: sharp corners
# (the pentagram's tips, the bow-tie's waist, an arc cut in) carry a share error of their own
# under the simple rule, over 1% at 40 cells whether drawn with arcs, chords or touching lobes.
OUTLINE_CASES = [
    ("bulge 2e-7", polyslab([(-0.4, -0.4), (0.4, -0.4), (0.4, 0.4), (-0.4, 0.4)], bulges=[0, 2e-7, 0, 0]),
     0.64 + segment_area(0.8, 2e-7), 40),
    ("bulge 1e-3 by a row", polyslab(FLAT_PENTAGON, bulges=[1e-3, 0, 0, 0, 0]),
     shoelace(FLAT_PENTAGON) + segment_area(math.dist(*FLAT_PENTAGON[:2]), 1e-3), 40),
    ("half disc from a row", polyslab(SLANTED_D, bulges=[0, 1, 0, 0]), shoelace(SLANTED_D) + math.pi * 0.09 / 2, 40),
    ("arc cut in ending on a row", polyslab(D_SIDE, bulges=[0, -0.6, 0, 0]), 0.7 * 0.8 - segment_area(0.8, 0.6), 80),
    ("two-vertex circle", polyslab([(0.62, 0.01), (-0.58, 0.01)], bulges=[1, 1]), math.pi * 0.36, 40),
    ("two-vertex circle clockwise", polyslab([(0.62, 0.01), (-0.58, 0.01)], bulges=[-1, -1]), math.pi * 0.36, 40),
    ("dilated ring with a cut", polyslab(ring(400), dilation=0.05),
     mitred_regular_area(400, 0.8, 0.05) - mitred_regular_area(400, 0.4, -0.05), 40),
    # The area is linear in the offset here, so the mid-plane's area times the height.
    # A tapered outline that is not convex is measured by scans over all its edges: fewer edges.
    ("tapered ring with a cut", polyslab(ring(120), sidewall_angle=math.atan(0.1)),
     mitred_regular_area(120, 0.8, 0.0) - mitred_regular_area(120, 0.4, 0.0), 40),
    ("dilated frame with a cut", polyslab(FRAME, dilation=0.04),
     (1.38 + 0.08) * (1.33 + 0.08) - (0.64 - 0.08) * (0.65 - 0.08), 40),
    ("tapered frame with a cut", polyslab(FRAME, dilation=0.04, sidewall_angle=math.atan(0.15)),
     (1.38 + 0.08) * (1.33 + 0.08) - (0.64 - 0.08) * (0.65 - 0.08), 40),
    ("pentagram", polyslab(PENTAGRAM), pentagram_even_odd_area(), 80),
    ("bow-tie", polyslab([(-0.6, -0.45), (0.6, 0.45), (0.6, -0.45), (-0.6, 0.45)]), 2 * 0.6 * 0.45, 80),
]


@pytest.mark.parametrize("name,geometry,volume,n", OUTLINE_CASES, ids=[c[0] for c in OUTLINE_CASES])
def test_every_outline_gets_its_area_under_every_scheme(job, name, geometry, volume, n):
    # Even-odd areas for the outlines that cross themselves; a cut is no wall, before or after
    # an offset.
    volumes = {scheme: metal_volume(job, geometry, n=n, scheme=scheme) for scheme in (0, 1, 2)}
    for scheme, per_axis in volumes.items():
        for v in per_axis:
            assert v == pytest.approx(volume, rel=0.01), (name, scheme, volumes)
