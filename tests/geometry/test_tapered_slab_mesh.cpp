#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "geometry/tapered_slab_mesh.h"
#include "mesh_fixtures.h"
#include "tests/geometry/polygon_fixtures.h"

namespace quelto {
namespace {

using testing_mesh::enclosed_volume;

constexpr double PI = 3.141592653589793;

const std::vector<Vec2> CCW_SQUARE = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// Counter-clockwise L with its reflex corner at (1, 1): five convex corners, one reflex.
const std::vector<Vec2> L_OUTLINE = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

using Point = std::array<double, 3>;

Point key(const Vec3& v) { return {v.x, v.y, v.z}; }

// Every triangle edge, cut at the mesh vertices that lie on it (where a neighbouring wall
// was subdivided differently), is walked once more in the opposite direction, by another
// triangle, and by no other. Corners closer than 1e-12 count as one: two walls compute the
// point they share on a side each in its own way, a rounding step apart.
::testing::AssertionResult is_closed(const std::vector<MeshTriangle>& mesh) {
  std::vector<Vec3> points;
  const auto weld = [&](const Vec3& v) {
    for (const Vec3& p : points) {
      if (length(p - v) < 1e-12) return p;
    }
    points.push_back(v);
    return v;
  };
  std::vector<std::array<Vec3, 3>> welded;
  for (const MeshTriangle& t : mesh) welded.push_back({weld(t.vert0), weld(t.vert1), weld(t.vert2)});

  std::map<std::pair<Point, Point>, int> walked;
  for (const auto& corner : welded) {
    for (int e = 0; e < 3; ++e) {
      const Vec3 a = corner[e];
      const Vec3 b = corner[(e + 1) % 3];
      const Vec3 ab = b - a;
      std::vector<std::pair<double, Point>> cuts = {{0.0, key(a)}, {1.0, key(b)}};
      for (const Vec3& q : points) {
        if (length(q - a) < 1e-12 || length(q - b) < 1e-12) continue;
        const double u = dot(q - a, ab) / dot(ab, ab);
        if (!(u > 0.0 && u < 1.0)) continue;
        if (length(q - (a + u * ab)) < 1e-12) cuts.push_back({u, key(q)});
      }
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t k = 0; k + 1 < cuts.size(); ++k) ++walked[{cuts[k].second, cuts[k + 1].second}];
    }
  }
  for (const auto& [edge, count] : walked) {
    const auto back = walked.find({edge.second, edge.first});
    if (count != 1 || back == walked.end() || back->second != 1) {
      return ::testing::AssertionFailure()
             << "edge (" << edge.first[0] << ", " << edge.first[1] << ", " << edge.first[2] << ") -> ("
             << edge.second[0] << ", " << edge.second[1] << ", " << edge.second[2] << ") walked " << count
             << " times, back " << (back == walked.end() ? 0 : back->second) << " times";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<MeshTriangle> mesh_of(const std::vector<Vec2>& outline, double h, double dilation,
                                  double angle) {
  std::vector<MeshTriangle> out;
  EXPECT_EQ(triangulate_polyslab(out, outline, h, dilation, angle), SlabMeshStatus::Meshed);
  return out;
}

Vec3 centroid(const MeshTriangle& t) { return (t.vert0 + t.vert1 + t.vert2) / 3.0; }

// The corners of the triangles whose corners all lie at height z.
std::set<std::pair<double, double>> corners_at(const std::vector<MeshTriangle>& mesh, double z) {
  std::set<std::pair<double, double>> out;
  for (const MeshTriangle& t : mesh) {
    if (t.vert0.z != z || t.vert1.z != z || t.vert2.z != z) continue;
    for (const Vec3& v : {t.vert0, t.vert1, t.vert2}) out.insert({v.x, v.y});
  }
  return out;
}

void expect_unit_square_frustum(const std::vector<MeshTriangle>& mesh) {
  // Bottom rim from -0.1 to 1.1, top rim from 0.1 to 0.9: no wall edge is longer than twice
  // the top's 0.8, so every wall is two triangles and each cap two.
  ASSERT_EQ(mesh.size(), 12u);
  for (std::size_t i = 0; i < 8; ++i) {
    const MeshTriangle& t = mesh[i];
    const double lo = std::min({t.vert0.z, t.vert1.z, t.vert2.z});
    const double hi = std::max({t.vert0.z, t.vert1.z, t.vert2.z});
    EXPECT_EQ(lo, -0.5) << i;
    EXPECT_EQ(hi, 0.5) << i;
  }
  for (std::size_t i = 8; i < 10; ++i) EXPECT_EQ(mesh[i].unit_normal.z, -1.0) << i;
  for (std::size_t i = 10; i < 12; ++i) EXPECT_EQ(mesh[i].unit_normal.z, 1.0) << i;
  const std::set<std::pair<double, double>> bottom = {{-0.1, -0.1}, {1.1, -0.1}, {1.1, 1.1}, {-0.1, 1.1}};
  const std::set<std::pair<double, double>> top = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}};
  const auto near_set = [](const std::set<std::pair<double, double>>& got,
                           const std::set<std::pair<double, double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    auto w = want.begin();
    for (const auto& g : got) {
      EXPECT_NEAR(g.first, w->first, 1e-15);
      EXPECT_NEAR(g.second, w->second, 1e-15);
      ++w;
    }
  };
  near_set(corners_at(mesh, -0.5), bottom);
  near_set(corners_at(mesh, 0.5), top);
  // Convex solid around (0.5, 0.5, 0): outward means away from that centre.
  for (const MeshTriangle& t : mesh) {
    EXPECT_FALSE(t.degenerate);
    EXPECT_GT(dot(t.unit_normal, centroid(t) - Vec3{0.5, 0.5, 0.0}), 0.0);
  }
  EXPECT_TRUE(is_closed(mesh));
  EXPECT_NEAR(enclosed_volume(mesh), (1.44 + 0.64 + std::sqrt(1.44 * 0.64)) / 3.0, 1e-12);
}

TEST(TriangulatePolyslab, UnitSquareTaperedByOneFifthIsTwelveOutwardTriangles) {
  expect_unit_square_frustum(mesh_of(CCW_SQUARE, 1.0, 0.0, std::atan(0.2)));
}

TEST(TriangulatePolyslab, ClockwiseSquareEnclosesTheSameSolid) {
  const std::vector<Vec2> clockwise(CCW_SQUARE.rbegin(), CCW_SQUARE.rend());
  expect_unit_square_frustum(mesh_of(clockwise, 1.0, 0.0, std::atan(0.2)));
}

TEST(TriangulatePolyslab, RepeatedFirstVertexClosesTheOutlineOnce) {
  std::vector<Vec2> closed = L_OUTLINE;
  closed.push_back(L_OUTLINE.front());
  const std::vector<MeshTriangle> once = mesh_of(L_OUTLINE, 1.0, 0.0, 0.2);
  const std::vector<MeshTriangle> twice = mesh_of(closed, 1.0, 0.0, 0.2);
  ASSERT_EQ(twice.size(), once.size());
  for (std::size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ(key(twice[i].vert0), key(once[i].vert0)) << i;
    EXPECT_EQ(key(twice[i].vert1), key(once[i].vert1)) << i;
    EXPECT_EQ(key(twice[i].vert2), key(once[i].vert2)) << i;
  }
}

// A slab of similar outlines is a frustum.
double frustum(double bottom_area, double top_area, double h) {
  return h / 3.0 * (bottom_area + top_area + std::sqrt(bottom_area * top_area));
}

std::vector<Vec2> regular_polygon(int n, double circumradius, double phase) {
  std::vector<Vec2> v;
  for (int k = 0; k < n; ++k) {
    v.push_back({circumradius * std::cos(phase + 2 * PI * k / n), circumradius * std::sin(phase + 2 * PI * k / n)});
  }
  return v;
}

TEST(TriangulatePolyslab, ClosedSurfacesEncloseTheSolidsExactVolume) {
  const double hexagon_inradius = std::sqrt(3.0) / 2.0;
  const auto hexagon_area = [](double inradius) { return 2.0 * std::sqrt(3.0) * inradius * inradius; };
  struct Case {
    std::string name;
    std::vector<Vec2> outline;
    double h, dilation, tan_angle;
    double volume;
  };
  const double th = 0.3 * 0.8 / 2.0;
  const Case cases[] = {
      {"dilated hexagon", regular_polygon(6, 1.0, 0.3), 0.8, 0.1, 0.3,
       frustum(hexagon_area(hexagon_inradius + 0.1 + th), hexagon_area(hexagon_inradius + 0.1 - th), 0.8)},
      // Every edge of an orthogonal outline moves by t = -z tan: A(t) = A0 + P t + 4 t^2
      // (five convex corners add t^2, the reflex one takes one away).
      {"L", L_OUTLINE, 1.0, 0.0, 0.25, 3.0 + 4.0 * 0.0625 / 12.0},
      {"L widening upwards", L_OUTLINE, 1.0, 0.0, -0.25, 3.0 + 4.0 * 0.0625 / 12.0},
      // Walls 15 times taller than wide: cut into strips.
      {"tall rectangle", {{0, 0}, {0.2, 0}, {0.2, 0.3}, {0, 0.3}}, 3.0, 0.0, 0.01,
       0.2 * 0.3 * 3.0 + 4.0 * 1e-4 * 27.0 / 12.0},
      // The outline is the mid-height section. The top closes to a point over the bottom's
      // 2 by 2 square: four triangular walls, no top cap.
      {"pyramid", CCW_SQUARE, 1.0, 0.0, 1.0, 4.0 / 3.0},
      // The top closes to a ridge of length 1 over the bottom's 3 by 2: h w (2 L + l) / 6.
      {"hip roof", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 1.0, 0.0, 1.0, 2.0 * 7.0 / 6.0},
      // Outlines joined to their holes by a cut, which is no wall: the walls of the outline and
      // of the hole move apart alike, so the section's area is linear in the offset, and the
      // mid-height section's area times the height.
      {"frame with a cut",
       {{0, 0}, {3, 0}, {3, 2}, {0, 2}, {0, 0}, {1, 0.5}, {1, 1.5}, {2, 1.5}, {2, 0.5}, {1, 0.5}}, 0.6, 0.1, 0.2,
       (3.2 * 2.2 - 0.8 * 0.8) * 0.6},
      {"ring with a cut", testing_polygon::ring_with_cut(24, 1.0, 0.5), 0.5, 0.05, 0.3,
       24 * std::tan(PI / 24) * (std::pow(std::cos(PI / 24) + 0.05, 2) - std::pow(0.5 * std::cos(PI / 24) - 0.05, 2)) * 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MeshTriangle> mesh = mesh_of(c.outline, c.h, c.dilation, std::atan(c.tan_angle));
    for (const MeshTriangle& t : mesh) EXPECT_FALSE(t.degenerate);
    EXPECT_TRUE(is_closed(mesh));
    EXPECT_NEAR(enclosed_volume(mesh), c.volume, 1e-12 * c.volume);
  }
  // The strips did cut the tall walls: far more than two triangles per wall.
  EXPECT_GT(mesh_of(cases[3].outline, 3.0, 0.0, std::atan(0.01)).size(), 40u);
}

TEST(TriangulatePolyslab, RandomStarOutlinesGiveClosedSurfacesOfThePrismatoidVolume) {
  // Planar trapezoid walls make the section area quadratic in z, so the volume is
  // h / 6 (A_bottom + 4 A_middle + A_top) with the rims' and the dilated outline's shoelace
  // areas. A taper that tangles an outline may be refused; nothing else may happen.
  std::mt19937 rng(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int meshed = 0;
  for (int trial = 0; trial < 100; ++trial) {
    const int n = 5 + static_cast<int>(unit(rng) * 30);
    std::vector<Vec2> outline;
    for (int k = 0; k < n; ++k) {
      const double angle = 2 * PI * (k + 0.8 * unit(rng)) / n;
      const double r = 0.3 + 0.7 * unit(rng);
      outline.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    const double h = 0.2 + 1.8 * unit(rng);
    const double tan_angle = 0.6 * unit(rng) - 0.3;
    const double dilation = 0.1 * unit(rng) - 0.05;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": n " + std::to_string(n) + ", h " + std::to_string(h) +
                 ", tan " + std::to_string(tan_angle) + ", dilation " + std::to_string(dilation));

    std::vector<MeshTriangle> mesh;
    const SlabMeshStatus status = triangulate_polyslab(mesh, outline, h, dilation, std::atan(tan_angle));
    if (status == SlabMeshStatus::TangledOutline) continue;
    ASSERT_EQ(status, SlabMeshStatus::Meshed);
    ++meshed;
    PolygonSection base;
    base.vertices = outline;
    const std::vector<Vec2> d = vertex_offset_directions(base);
    const auto area_at = [&](double t) {
      std::vector<Vec2> offset;
      for (int k = 0; k < n; ++k) offset.push_back(outline[k] + (dilation + t) * d[k]);
      return twice_signed_area(offset) / 2.0;
    };
    const double t = std::tan(std::atan(tan_angle)) * h / 2.0;
    const double volume = h / 6.0 * (area_at(t) + 4.0 * area_at(0.0) + area_at(-t));
    EXPECT_NEAR(enclosed_volume(mesh), volume, 1e-10 * volume);
    if (mesh.size() < 400) {
      EXPECT_TRUE(is_closed(mesh));
    }
  }
  // Most draws are sound slabs: the property was tested, not skipped.
  EXPECT_GT(meshed, 50);
}

TEST(TriangulatePolyslab, WallWhoseTopEdgeCollapsesIsOneTriangle) {
  // The hip roof: its bottom runs from (-0.5, -0.5) to (2.5, 1.5), and the top's short edges
  // close to the ridge ends (0.5, 0.5) and (1.5, 0.5). Walls come edge by edge from the edge
  // ending at vertex 0: 1 triangle, 3 (the long bottom edge is halved), 1, 3; then a bottom
  // of two and no top.
  const std::vector<MeshTriangle> mesh = mesh_of({{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 1.0, 0.0, PI / 4.0);
  ASSERT_EQ(mesh.size(), 10u);
  const auto expect_triangle = [](const MeshTriangle& t, const Vec3& a, const Vec3& b, const Vec3& c) {
    for (const auto& [got, want] : {std::pair{t.vert0, a}, std::pair{t.vert1, b}, std::pair{t.vert2, c}}) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-15);
    }
  };
  // (c0, c1, c3) of the walls over the short edges.
  expect_triangle(mesh[0], {-0.5, 1.5, -0.5}, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
  expect_triangle(mesh[4], {2.5, -0.5, -0.5}, {2.5, 1.5, -0.5}, {1.5, 0.5, 0.5});
  EXPECT_EQ(corners_at(mesh, 0.5).size(), 0u);
}

TEST(TriangulatePolyslab, SlabsWithoutASoundSurfaceAreRefused) {
  // A U whose prongs and gap are 0.2 wide.
  const std::vector<Vec2> u_shape = {{0, 0}, {0.6, 0}, {0.6, 1}, {0.4, 1}, {0.4, 0.4},
                                     {0.2, 0.4}, {0.2, 1}, {0, 1}};
  // A C whose arm tips face each other across a gap 0.2 wide; growing it moves the tips
  // into each other without reversing any edge.
  const std::vector<Vec2> c_shape = {{0, 0},     {1, 0},     {1, 0.4},   {0.8, 0.4},
                                     {0.8, 0.2}, {0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8},
                                     {0.8, 0.6}, {1, 0.6},   {1, 1},     {0, 1}};
  struct Case {
    const char* name;
    std::vector<Vec2> outline;
    double h, dilation, angle;
    SlabMeshStatus status;
  };
  const Case cases[] = {
      {"no vertices", {}, 1.0, 0.0, 0.2, SlabMeshStatus::TooFewVertices},
      {"two vertices", {{0, 0}, {1, 0}}, 1.0, 0.0, 0.2, SlabMeshStatus::TooFewVertices},
      {"one point four times", {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, 1.0, 0.0, 0.2,
       SlabMeshStatus::TooFewVertices},
      {"zero height", CCW_SQUARE, 0.0, 0.0, 0.2, SlabMeshStatus::NoHeight},
      {"negative height", CCW_SQUARE, -1.0, 0.0, 0.2, SlabMeshStatus::NoHeight},
      // Taken past the closing point: a square again, every edge reversed.
      {"top inside out", CCW_SQUARE, 1.0, 0.0, std::atan(1.2), SlabMeshStatus::TangledOutline},
      {"bottom inside out", CCW_SQUARE, 1.0, 0.0, -std::atan(1.2), SlabMeshStatus::TangledOutline},
      {"shrunk inside out", CCW_SQUARE, 1.0, -0.6, 0.01, SlabMeshStatus::TangledOutline},
      // The bottom closes the gap of the U past its floor, whose edge reverses.
      {"prongs grown across the gap", u_shape, 1.0, 0.0, std::atan(0.3), SlabMeshStatus::TangledOutline},
      // Both caps' tips overlap: their edges cross.
      {"tips grown into each other", c_shape, 1.0, 0.15, std::atan(0.02), SlabMeshStatus::TangledOutline},
      // Each wall at its 32 strips: 130,000 vertices need about 8.7 million triangles.
      {"too many vertices", regular_polygon(130000, 1.0, 0.0), 1.0, 0.0, 0.2, SlabMeshStatus::TooManyTriangles},
      {"taper that overflows", CCW_SQUARE, 1e308, 0.0, 1.5, SlabMeshStatus::TangledOutline},
  };
  for (const Case& c : cases) {
    std::vector<MeshTriangle> out = {make_mesh_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
    EXPECT_EQ(triangulate_polyslab(out, c.outline, c.h, c.dilation, c.angle), c.status) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  // The C grown less keeps its gap and is meshed.
  std::vector<MeshTriangle> out;
  EXPECT_EQ(triangulate_polyslab(out, c_shape, 1.0, 0.05, std::atan(0.02)), SlabMeshStatus::Meshed);
  EXPECT_TRUE(is_closed(out));
}

TEST(TriangulatePolyslab, ManySidedAndNearlyFlatSlabsStayLinearInTheirVertexCount) {
  // Walls hundreds or billions of times longer than their rims: at most 33 strips each, so
  // at most 66 triangles per wall and n - 2 per cap. Their walls are planar, so the surface
  // still encloses the solid: A(t) = A0 + P t + n tan(pi / n) t^2 for the regular n-gon whose
  // edges all move out by t.
  struct Case {
    const char* name;
    int n;
    double h, tan_angle;
  };
  const Case cases[] = {{"5000-gon as tall as wide", 5000, 0.7, 0.2}, {"sheet a billionth thick", 4, 1e-9, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Vec2> outline = regular_polygon(c.n, 0.7, 0.1);
    std::vector<MeshTriangle> mesh = mesh_of(outline, c.h, 0.0, std::atan(c.tan_angle));
    EXPECT_LE(mesh.size(), static_cast<std::size_t>(c.n) * (2 * (MAX_WALL_STRIPS + 1) + 2));
    const double apothem = 0.7 * std::cos(PI / c.n);
    const double area = c.n * apothem * apothem * std::tan(PI / c.n);
    const double volume = area * c.h + c.n * std::tan(PI / c.n) * c.tan_angle * c.tan_angle * c.h * c.h * c.h / 12.0;
    // The sum cancels terms of the coordinates' size.
    const double tolerance = 1e-9 * volume + 1e-11;
    EXPECT_NEAR(enclosed_volume(mesh), volume, tolerance);
    // A surface with a gap would enclose a volume that depends on the origin.
    for (MeshTriangle& t : mesh) t = make_mesh_triangle(t.vert0 + Vec3{3, -2, 5}, t.vert1 + Vec3{3, -2, 5}, t.vert2 + Vec3{3, -2, 5});
    EXPECT_NEAR(enclosed_volume(mesh), volume, tolerance);
  }
}

TEST(TriangulatePolyslabDeathTest, EqualCapVerticesThatAreNotNeighboursEndTheProcess) {
  // Two squares touching at (1, 1). The dilation takes back the bottom's taper exactly, so the
  // bottom outline keeps that corner twice.
  const std::vector<Vec2> figure_eight = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}};
  std::vector<MeshTriangle> out;
  EXPECT_EXIT(triangulate_polyslab(out, figure_eight, 1.0, -0.25, std::atan(0.5)),
              ::testing::ExitedWithCode(1), "An internal error has occured. Please contact Zentrava support.");
}

TEST(SnapCloseVertices, CollapsedRunsBecomeExactCopiesAcrossTheWrap) {
  // Vertex 5 is within 2^-23 of vertex 4 and vertex 0 of vertex 5, vertex 1 of vertex 0: the
  // first pass copies 5 into 0 and 0 into 1 before 5 itself moves onto 4; the second pass
  // carries 4 round to 0 and 1.
  std::vector<Vec2> v = {{0, 1 + 6e-8}, {0, 1 + 9e-8}, {1, 2}, {2, 2}, {0, 1}, {0, 1 + 3e-8}};
  snap_close_vertices(v);
  for (std::size_t i : {0u, 1u, 5u}) {
    EXPECT_EQ(v[i].x, 0.0) << i;
    EXPECT_EQ(v[i].y, 1.0) << i;
  }
  EXPECT_EQ(v[2].x, 1.0);
  EXPECT_EQ(v[3].x, 2.0);
  // 2^-23 apart is not close.
  std::vector<Vec2> apart = {{0, 0}, {0x1p-23, 0}, {1, 1}};
  snap_close_vertices(apart);
  EXPECT_EQ(apart[1].x, 0x1p-23);
}

// Sum of triangle areas, and whether every triangle faces along `normal`.
double area_facing(const std::vector<MeshTriangle>& mesh, const Vec3& normal, bool& all_facing) {
  double area = 0.0;
  all_facing = true;
  for (const MeshTriangle& t : mesh) {
    area += length(t.normal) / 2.0;
    if (t.degenerate || length(t.unit_normal - normal) > 1e-12) all_facing = false;
  }
  return area;
}

TEST(MeshWallQuad, RectangleWallIsCutIntoStripsTwiceItsShortEdgeLong) {
  for (const double side : {10.0, 20.0}) {
    std::vector<MeshTriangle> out;
    ASSERT_TRUE(mesh_wall_quad({0, 0, 0}, {1, 0, 0}, {1, 0, side}, {0, 0, side}, out));
    // Quads of length 2 along the sides: 5 for sides of 10, 10 for sides of 20.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(side));
    std::set<double> levels;
    for (const MeshTriangle& t : out) {
      const double lo = std::min({t.vert0.z, t.vert1.z, t.vert2.z});
      const double hi = std::max({t.vert0.z, t.vert1.z, t.vert2.z});
      EXPECT_EQ(hi - lo, 2.0);
      levels.insert(lo);
      levels.insert(hi);
    }
    EXPECT_EQ(levels.size(), static_cast<std::size_t>(side / 2.0 + 1.0));
    bool facing = false;
    EXPECT_NEAR(area_facing(out, {0, -1, 0}, facing), side, 1e-12);
    EXPECT_TRUE(facing);
  }
}

TEST(MeshWallQuad, WallFarLongerThanItsRimsTakesAtMostThirtyTwoStrips) {
  // Strips twice the rim long would be 500; a 32nd of the side each instead, exact in binary.
  std::vector<MeshTriangle> out;
  ASSERT_TRUE(mesh_wall_quad({0, 0, 0}, {1, 0, 0}, {1, 0, 1000}, {0, 0, 1000}, out));
  ASSERT_EQ(out.size(), 64u);
  for (const MeshTriangle& t : out) {
    EXPECT_EQ(std::max({t.vert0.z, t.vert1.z, t.vert2.z}) - std::min({t.vert0.z, t.vert1.z, t.vert2.z}), 31.25);
  }
  bool facing = false;
  EXPECT_NEAR(area_facing(out, {0, -1, 0}, facing), 1000.0, 1e-9);
  EXPECT_TRUE(facing);
}

TEST(MeshWallQuad, EveryCutCoversTheQuadWithItsOrientation) {
  // Planar convex quads in (u, v), counter-clockwise, shortest edge first; which edges are
  // longer than twice the shortest picks the cut.
  struct Case {
    const char* name;
    std::array<Vec2, 4> quad;
    std::size_t triangles;
    Vec2 midpoint;  // of the one long edge, a corner of every triangle when there are three
  };
  const Case cases[] = {
      {"no long edge", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, 2, {}},
      // Strips of 2, 2, 2, 1.5, 1.5: no step near the end test, whatever the rounding.
      {"both sides long", {{{0, 0}, {1, 0}, {1, 9}, {0, 9}}}, 10, {}},
      {"before and opposite long", {{{0, 0}, {1, 0}, {1, 1.5}, {-2, 2}}}, 2, {}},
      {"before long", {{{0, 0}, {1, 0}, {1, 1.5}, {0, 3}}}, 3, {0, 1.5}},
      {"after and opposite long", {{{0, 0}, {1, 0}, {3, 2}, {0, 1.5}}}, 2, {}},
      {"after long", {{{0, 0}, {1, 0}, {1, 3}, {0, 1.5}}}, 3, {1, 1.5}},
      {"opposite long", {{{0, 0}, {1, 0}, {1.5, 1.5}, {-1, 1.5}}}, 3, {0.25, 1.5}},
  };
  // The plane (u, v) -> u e_u + v e_v, turned off the axes; its normal is e_u x e_v.
  const Vec3 e_u = Vec3{2, 1, 2} / 3.0;
  const Vec3 e_v = Vec3{-2, 2, 1} / 3.0;
  const Vec3 normal = cross(e_u, e_v);
  const auto in_plane = [&](const Vec2& p) { return Vec3{1, -2, 0.5} + p.x * e_u + p.y * e_v; };
  for (const Case& c : cases) {
    double area = 0.0;
    for (int i = 0; i < 4; ++i) area += cross(c.quad[i], c.quad[(i + 1) % 4]) / 2.0;
    // Every starting corner: the relabelling from the shortest edge must find the same cut.
    for (int start = 0; start < 4; ++start) {
      Vec3 corner[4];
      for (int i = 0; i < 4; ++i) {
        const Vec2& p = c.quad[(start + i) % 4];
        corner[i] = in_plane(p);
      }
      std::vector<MeshTriangle> out;
      ASSERT_TRUE(mesh_wall_quad(corner[0], corner[1], corner[2], corner[3], out));
      EXPECT_EQ(out.size(), c.triangles) << c.name << " from corner " << start;
      bool facing = false;
      EXPECT_NEAR(area_facing(out, normal, facing), area, 1e-12) << c.name << " from corner " << start;
      EXPECT_TRUE(facing) << c.name << " from corner " << start;
      if (c.triangles != 3) continue;
      for (const MeshTriangle& t : out) {
        const Vec3 m = in_plane(c.midpoint);
        const double nearest = std::min({length(t.vert0 - m), length(t.vert1 - m), length(t.vert2 - m)});
        EXPECT_LT(nearest, 1e-12) << c.name << " from corner " << start;
      }
    }
  }
}

TEST(AppendQuadTriangles, SplitsAlongTheShorterDiagonal) {
  // p1 p3 is the longer diagonal of this kite: the split runs p0 p2.
  std::vector<MeshTriangle> out;
  append_quad_triangles({0, 0, 0}, {1, -2, 0}, {2, 0, 0}, {1, 2, 0}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(key(out[0].vert0), (Point{0, 0, 0}));
  EXPECT_EQ(key(out[0].vert2), (Point{2, 0, 0}));
  EXPECT_EQ(key(out[1].vert0), (Point{2, 0, 0}));
  EXPECT_EQ(key(out[1].vert2), (Point{0, 0, 0}));
  // Turned a quarter, the other diagonal is the shorter one.
  out.clear();
  append_quad_triangles({1, -2, 0}, {2, 0, 0}, {1, 2, 0}, {0, 0, 0}, out);
  EXPECT_EQ(key(out[0].vert0), (Point{2, 0, 0}));
  EXPECT_EQ(key(out[0].vert2), (Point{0, 0, 0}));
  for (const MeshTriangle& t : out) EXPECT_GT(t.normal.z, 0.0);
}

}  // namespace
}  // namespace quelto
