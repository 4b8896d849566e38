#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/constants.h"
#include "geometry/polygon_edge_locator.h"
#include "geometry/polygon_section.h"

namespace quelto {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double TOL = 0x1p-22;

PolygonSection unit_square() { return {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}}; }

void expect_vec2(const Vec2& got, const Vec2& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

TEST(ArcEdges, BulgeOneOnAChordIsAHalfCircle) {
  const std::vector<ArcEdge> arcs = make_arc_edges({1.0, 0.0}, {{0, 0}, {2, 0}});
  ASSERT_EQ(arcs.size(), 2u);
  const ArcEdge& a = arcs[0];
  EXPECT_TRUE(a.is_arc);
  EXPECT_DOUBLE_EQ(a.radius, 1.0);
  expect_vec2(a.center, {1, 0});
  EXPECT_DOUBLE_EQ(a.start_angle, PI);
  EXPECT_DOUBLE_EQ(a.end_angle, 0.0);
  EXPECT_DOUBLE_EQ(a.bulge, 1.0);
  EXPECT_FALSE(arcs[1].is_arc);
  EXPECT_EQ(arcs[1].radius, 0.0);

  // A quarter circle (bulge tan(pi/8)) from (1, 0) to (0, 1) about the origin, and a bulge
  // below 2^-23 stays straight.
  const std::vector<ArcEdge> quarter = make_arc_edges({std::tan(PI / 8), 0x1p-24, 0.0},
                                                      {{1, 0}, {0, 1}, {-1, -1}});
  EXPECT_NEAR(quarter[0].radius, 1.0, 1e-12);
  expect_vec2(quarter[0].center, {0, 0});
  EXPECT_NEAR(quarter[0].end_angle, PI / 2, 1e-12);
  EXPECT_FALSE(quarter[1].is_arc);
}

TEST(ArcEdges, NearestAngleOnTheSpanAtItsEndsAndAtTheCentre) {
  // Counter-clockwise upper half circle from angle 0 to pi, and its clockwise mirror (lower).
  const ArcEdge upper = make_arc_edges({1.0, 0.0}, {{2, 0}, {0, 0}})[0];
  const ArcEdge lower = make_arc_edges({-1.0, 0.0}, {{2, 0}, {0, 0}})[0];
  EXPECT_NEAR(upper.nearest_angle(1.0, 5.0), PI / 2, 1e-12);
  EXPECT_NEAR(upper.nearest_angle(1.5, -3.0), 0.0, 1e-12);    // below: the nearer end
  EXPECT_NEAR(upper.nearest_angle(0.5, -3.0), PI, 1e-12);
  EXPECT_NEAR(upper.nearest_angle(1.0, 0.0), PI / 2, 1e-12);  // the centre: mid-arc
  EXPECT_NEAR(lower.nearest_angle(1.0, -5.0), 3 * PI / 2, 1e-12);
  EXPECT_NEAR(lower.nearest_angle(1.0, 0.0), 3 * PI / 2, 1e-12);
  EXPECT_NEAR(lower.nearest_angle(1.5, 3.0), 0.0, 1e-12);
}

TEST(RemoveDuplicateVertices, DropsRepeatsAndTheClosingVertexCarryingArcs) {
  PolygonSection s{{{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}};
  s.remove_duplicate_vertices();
  ASSERT_EQ(s.vertices.size(), 3u);
  expect_vec2(s.vertices[0], {0, 0});
  expect_vec2(s.vertices[1], {1, 0});
  expect_vec2(s.vertices[2], {1, 1});
  EXPECT_TRUE(s.arcs.empty());

  // With arcs: the first vertex takes over the arc of its duplicate (the edge to (1, 0)).
  PolygonSection a{{{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}};
  a.arcs = make_arc_edges({0.0, 0.5, 0.0, -0.25, 0.0}, a.vertices);
  a.remove_duplicate_vertices();
  ASSERT_EQ(a.vertices.size(), 3u);
  ASSERT_EQ(a.arcs.size(), 3u);
  EXPECT_TRUE(a.arcs[0].is_arc);
  EXPECT_DOUBLE_EQ(a.arcs[0].bulge, 0.5);
  EXPECT_FALSE(a.arcs[1].is_arc);
  // The arc of the edge (1, 1) -> (0, 0) stays with its vertex.
  EXPECT_DOUBLE_EQ(a.arcs[2].bulge, -0.25);

  // A point repeated, and one vertex: nothing to remove below two.
  PolygonSection same{{{2, 3}, {2, 3}, {2, 3 + 1e-9}}, {}};
  same.remove_duplicate_vertices();
  EXPECT_EQ(same.vertices.size(), 1u);
  PolygonSection empty;
  empty.remove_duplicate_vertices();
  EXPECT_TRUE(empty.vertices.empty());
}

TEST(VertexOffsetDirections, SquareMiterAndParallelEdges) {
  const std::vector<Vec2> d = vertex_offset_directions(unit_square());
  ASSERT_EQ(d.size(), 4u);
  expect_vec2(d[0], {-1, -1});
  expect_vec2(d[1], {1, -1});
  expect_vec2(d[2], {1, 1});
  expect_vec2(d[3], {-1, 1});

  // A straight-through vertex (parallel edges) takes the incoming normal; a 45-degree corner
  // moves both edges by one: its direction has unit projections on both normals.
  const PolygonSection s{{{0, 0}, {1, 0}, {2, 0}, {0, 2}}, {}};
  const std::vector<Vec2> e = vertex_offset_directions(s);
  expect_vec2(e[1], {0, -1});
  const Vec2 n_out{std::sqrt(0.5), std::sqrt(0.5)};
  EXPECT_NEAR(dot(e[2], {0, -1}), 1.0, 1e-12);
  EXPECT_NEAR(dot(e[2], n_out), 1.0, 1e-12);
  // Moving by t moves every edge by t: the offset square of side 1 + 2t.
  const PolygonSection grown = offset_section(unit_square(), d, 0.25);
  expect_vec2(grown.vertices[0], {-0.25, -0.25});
  expect_vec2(grown.vertices[2], {1.25, 1.25});
}

TEST(PolygonContains, BoundaryWithinTolAndRayThroughVertices) {
  const PolygonSection sq = unit_square();
  EXPECT_TRUE(sq.contains({1 + TOL, 0.5}, TOL));
  EXPECT_TRUE(sq.contains({0.5, 1.0}, TOL));
  EXPECT_FALSE(sq.contains({1 + 2 * TOL, 0.5}, TOL));
  EXPECT_TRUE(sq.contains({0.5, 0.5}, TOL));
  EXPECT_FALSE(sq.contains({-0.5, 0.5}, TOL));
  // On the line of the horizontal edges but beyond them.
  EXPECT_FALSE(sq.contains({-0.5, 1.0}, TOL));
  EXPECT_FALSE(sq.contains({1.5, 0.0}, TOL));
  EXPECT_FALSE(PolygonSection{}.contains({0, 0}, TOL));

  // A diamond: rays through its left and right vertices and through its top vertex's line.
  const PolygonSection diamond{{{0, -1}, {1, 0}, {0, 1}, {-1, 0}}, {}};
  EXPECT_TRUE(diamond.contains({-0.5, 0.0}, TOL));
  EXPECT_TRUE(diamond.contains({0.5, 0.0}, TOL));
  EXPECT_FALSE(diamond.contains({-1.5, 0.0}, TOL));
  EXPECT_FALSE(diamond.contains({-1.5, 1.0}, TOL));
  EXPECT_FALSE(diamond.contains({1.5, 0.0}, TOL));
  // A vertex a float ULP off the ray's line snaps onto it.
  const PolygonSection nudged{{{0, -1}, {1, 1e-17}, {0, 1}, {-1, -1e-17}}, {}};
  EXPECT_TRUE(nudged.contains({-0.5, 0.0}, TOL));
  EXPECT_FALSE(nudged.contains({-1.5, 0.0}, TOL));
}

TEST(PolygonContains, ArcEdgesBulgeOutOrIn) {
  // Unit square whose right edge is a half circle of radius 0.5 about (1, 0.5).
  for (double sign : {1.0, -1.0}) {
    PolygonSection s = unit_square();
    s.arcs = make_arc_edges({0.0, sign, 0.0, 0.0}, s.vertices);
    const bool out = sign > 0;
    EXPECT_EQ(s.contains({1.3, 0.5}, TOL), out) << sign;
    EXPECT_EQ(s.contains({1.3, 0.2}, TOL), out) << sign;
    EXPECT_EQ(s.contains({0.8, 0.5}, TOL), out) << sign;
    EXPECT_FALSE(s.contains({1.6, 0.5}, TOL)) << sign;
    EXPECT_TRUE(s.contains({0.3, 0.5}, TOL)) << sign;
    EXPECT_TRUE(s.contains({1.0 + sign * 0.5, 0.5}, TOL)) << sign;  // on the arc
    // Rays through the arc's end points, from inside and from outside: the half circle
    // touches those rays' lines there, and the end still counts as one crossing.
    EXPECT_TRUE(s.contains({0.5, 0.0}, TOL)) << sign;
    EXPECT_TRUE(s.contains({0.5, 1.0}, TOL)) << sign;
    EXPECT_FALSE(s.contains({-0.5, 1.0}, TOL)) << sign;
    EXPECT_FALSE(s.contains({-0.5, 0.0}, TOL)) << sign;
    // Within a float ULP of those lines the ends snap onto them.
    for (double y : {1e-13, -1e-13, 1.0 - 1e-13, 1.0 + 1e-13}) {
      EXPECT_FALSE(s.contains({-0.5, y}, TOL)) << sign << " " << y;
    }
    EXPECT_EQ(s.contains({0.5, 0.5 + 0.5 * std::sqrt(0.5)}, TOL), true) << sign;
  }
}

TEST(PolygonContains, ArcPolygonAgreesWithItsDenseChordApproximation) {
  // A disc-like outline of four quarter arcs against a 4000-gon of the same circle.
  const double r = 0.7;
  PolygonSection disc{{{r, 0}, {0, r}, {-r, 0}, {0, -r}}, {}};
  disc.arcs = make_arc_edges(std::vector<double>(4, std::tan(PI / 8)), disc.vertices);
  PolygonSection chords;
  for (int k = 0; k < 4000; ++k) {
    chords.vertices.push_back({r * std::cos(2 * PI * k / 4000), r * std::sin(2 * PI * k / 4000)});
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const Vec2 q{u(rng), u(rng)};
    if (std::fabs(length(q) - r) < 1e-3) continue;
    EXPECT_EQ(disc.contains(q, TOL), length(q) < r) << q.x << " " << q.y;
    EXPECT_EQ(chords.contains(q, TOL), length(q) < r) << q.x << " " << q.y;
  }
  // Rays along the circle's horizontal diameter and through the arc ends at the top and bottom.
  EXPECT_TRUE(disc.contains({0.0, 0.0}, TOL));
  EXPECT_TRUE(disc.contains({-0.69, 0.0}, TOL));
  EXPECT_FALSE(disc.contains({-0.71, 0.0}, TOL));
  EXPECT_FALSE(disc.contains({-0.5, r}, TOL));
  EXPECT_FALSE(disc.contains({-0.5, -r}, TOL));
}

TEST(PolygonSignedDistance, UnitSquareCentreTiesKeepTheFirstEdge) {
  const PolygonSection sq = unit_square();
  double d = 0.0;
  bool smooth = true;
  Vec2 n = sq.signed_distance({0.5, 0.5}, d, smooth, TOL);
  EXPECT_DOUBLE_EQ(d, -0.5);
  expect_vec2(n, {0, -1});
  EXPECT_FALSE(smooth);

  smooth = true;
  n = sq.signed_distance({0.5, 0.1}, d, smooth, TOL);
  EXPECT_NEAR(d, -0.1, 1e-15);
  expect_vec2(n, {0, -1});
  EXPECT_TRUE(smooth);

  smooth = true;
  n = sq.signed_distance({1.5, 0.25}, d, smooth, TOL);
  EXPECT_DOUBLE_EQ(d, 0.5);
  expect_vec2(n, {1, 0});
  EXPECT_TRUE(smooth);

  // No vertices: far away, zero normal.
  smooth = true;
  n = PolygonSection{}.signed_distance({0, 0}, d, smooth, TOL);
  EXPECT_EQ(d, FAR_DISTANCE);
  expect_vec2(n, {0, 0});
}

TEST(PolygonSignedDistance, ArcEdgeDistancesAreRadial) {
  PolygonSection s = unit_square();
  s.arcs = make_arc_edges({0.0, 1.0, 0.0, 0.0}, s.vertices);
  double d = 0.0;
  bool smooth = true;
  // Beyond the bulge: the distance to the circle of radius 0.5 about (1, 0.5).
  Vec2 n = s.signed_distance({1.0 + 0.8 * std::cos(0.3), 0.5 + 0.8 * std::sin(0.3)}, d, smooth, TOL);
  EXPECT_NEAR(d, 0.3, 1e-12);
  EXPECT_NEAR(n.y / n.x, std::tan(0.3), 1e-12);
  EXPECT_GT(n.x, 0);
  // Inside the bulge near the arc.
  n = s.signed_distance({1.4, 0.5}, d, smooth, TOL);
  EXPECT_NEAR(d, -0.1, 1e-12);
  EXPECT_GT(n.x, 0);
  // An inward arc: its normal points away from the centre's side, outward of the polygon.
  PolygonSection in = unit_square();
  in.arcs = make_arc_edges({0.0, -1.0, 0.0, 0.0}, in.vertices);
  n = in.signed_distance({0.6, 0.5}, d, smooth, TOL);
  EXPECT_NEAR(d, 0.1, 1e-12);
  EXPECT_GT(n.x, 0);
  n = in.signed_distance({0.4, 0.5}, d, smooth, TOL);
  EXPECT_NEAR(d, -0.1, 1e-12);
}

}  // namespace
}  // namespace quelto
