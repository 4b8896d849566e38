#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <algorithm>

#include "common/constants.h"
#include "geometry/polygon_edge_locator.h"
#include "geometry/polygon_section.h"
#include "tests/geometry/polygon_fixtures.h"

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

// The same outline with every arc replaced by `per_arc` chords.
std::vector<Vec2> chord_outline(const PolygonSection& s, int per_arc) {
  std::vector<Vec2> out;
  for (std::size_t i = 0; i < s.vertices.size(); ++i) {
    out.push_back(s.vertices[i]);
    if (!s.is_arc_edge(i)) continue;
    const ArcEdge& arc = s.arcs[i];
    const double theta = 4.0 * std::atan(arc.bulge);  // signed: the direction of travel
    for (int j = 1; j < per_arc; ++j) out.push_back(arc.point_at(arc.start_angle + theta * j / per_arc));
  }
  return out;
}

double chord_area(const std::vector<Vec2>& v) { return 0.5 * twice_signed_area(v); }

// Parity of the winding number by angle summation: an oracle that shares nothing with ray casting.
bool odd_winding(const std::vector<Vec2>& v, const Vec2& q) {
  double turn = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Vec2 a = v[i] - q;
    const Vec2 b = v[(i + 1) % v.size()] - q;
    turn += std::atan2(cross(a, b), dot(a, b));
  }
  return static_cast<long>(std::lround(turn / (2 * PI))) % 2 != 0;
}

PolygonSection with_bulges(std::vector<Vec2> vertices, std::vector<double> bulges) {
  PolygonSection s{std::move(vertices), {}};
  s.arcs = make_arc_edges(bulges, s.vertices);
  return s;
}

struct ArcCase {
  const char* name;
  PolygonSection section;
};

std::vector<ArcCase> arc_cases() {
  const std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const std::vector<Vec2> pentagon{{0.55, -0.4}, {0.5, 0.1001}, {-0.3, 0.5}, {-0.6, -0.1}, {-0.1, -0.6}};
  return {
      {"half circle out", with_bulges(square, {0, 1, 0, 0})},
      {"half circle in", with_bulges(square, {0, -1, 0, 0})},
      {"bulge 2e-7", with_bulges({{-0.4, -0.4}, {0.4, -0.4}, {0.4, 0.4}, {-0.4, 0.4}}, {0, 2e-7, 0, 0})},
      {"bulge 1e-3", with_bulges(pentagon, {1e-3, 0, 0, 0, 0})},
      {"bulge -1e-3", with_bulges(pentagon, {-1e-3, 0, 0, 0, 0})},
      {"two-vertex circle", with_bulges({{0.6, 0.01}, {-0.6, 0.01}}, {1, 1})},
      {"two-vertex circle clockwise", with_bulges({{0.6, 0.01}, {-0.6, 0.01}}, {-1, -1})},
      // More than half circles, spans through angle 0, and arcs over the circle's top and bottom.
      {"three-quarter lobes", with_bulges({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {2.414213562373095, 0, -0.4, 0})},
      {"lens", with_bulges({{-0.7, 0.2}, {0.7, 0.2}}, {0.3, 0.45})},
  };
}

TEST(ArcOutlines, AreaAgreesWithTheDenseChordOutline) {
  for (const ArcCase& c : arc_cases()) {
    const double want = chord_area(chord_outline(c.section, 400));
    EXPECT_NEAR(0.5 * twice_signed_area(c.section), want, 1e-4 * std::fabs(want) + 1e-12) << c.name;
  }
  // The chords alone give no orientation to a circle of two vertices; the arcs do.
  const PolygonSection cw = with_bulges({{0.6, 0.01}, {-0.6, 0.01}}, {-1, -1});
  EXPECT_NEAR(twice_signed_area(cw), -2 * PI * 0.36, 1e-12);
  EXPECT_EQ(twice_signed_area(cw.vertices), 0.0);
}

TEST(ArcOutlines, ContainmentAndSignAgreeWithTheDenseChordOutline) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.7, 1.7);
  for (const ArcCase& c : arc_cases()) {
    const std::vector<Vec2> chords = chord_outline(c.section, 2000);
    std::vector<Vec2> queries;
    for (int i = 0; i < 1500; ++i) queries.push_back({u(rng), u(rng)});
    // Rows through every vertex, on its height, a float ULP or two off it and at its float.
    for (const Vec2& v : c.section.vertices) {
      for (double y : {v.y, v.y + 5e-8, v.y - 5e-8, double(float(v.y)), v.y + 1e-4, v.y - 1e-4}) {
        for (int i = 0; i <= 60; ++i) queries.push_back({-1.7 + 3.4 * i / 60.0, y});
      }
    }
    for (const Vec2& q : queries) {
      const double from_chords = testing_polygon::scan_distance(chords, q);
      // Beyond the chords' sagitta and the tolerance.
      if (from_chords < 1e-5) continue;
      const bool inside = odd_winding(chords, q);
      ASSERT_EQ(c.section.contains(q, TOL), inside) << c.name << " q " << q.x << " " << q.y;
      double d = 0.0;
      bool smooth = true;
      c.section.signed_distance(q, d, smooth, TOL);
      ASSERT_EQ(d < 0.0, inside) << c.name << " q " << q.x << " " << q.y;
      ASSERT_NEAR(std::fabs(d), from_chords, 1e-5) << c.name << " q " << q.x << " " << q.y;
    }
  }
}

TEST(ArcOutlines, AnArcEndOnTheRayIsCountedOnce) {
  // The half circle's first end lies at the bottom of its circle: a ray just above it, snapped
  // onto it, still crosses the arc once, beside the end, and not a second time at the end.
  const PolygonSection s = with_bulges({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 1, 0, 0});
  EXPECT_FALSE(s.contains({-1, 5e-8}, TOL));
  EXPECT_FALSE(s.contains({-1, -5e-8}, TOL));
  EXPECT_TRUE(s.contains({0.5, 5e-8}, TOL));
  EXPECT_TRUE(s.contains({1.05, 0.01}, TOL));
  EXPECT_FALSE(s.contains({1.05, -0.01}, TOL));
  double d = 0.0;
  bool smooth = true;
  s.signed_distance({-1, 5e-8}, d, smooth, TOL);
  EXPECT_NEAR(d, 1.0, 1e-12);
}

TEST(PolygonSignedDistance, SignAtAVertexComesFromTheEdgeThatSeparatesThere) {
  double d = 0.0;
  bool smooth = true;
  // Nearly level with a corner: edge 0's rounded distance ties edge 3's, and edge 0's line
  // would put q inside.
  const PolygonSection sq = unit_square();
  Vec2 n = sq.signed_distance({-1, 1e-9}, d, smooth, TOL);
  EXPECT_DOUBLE_EQ(d, 1.0);
  expect_vec2(n, {-1, 0});
  PolygonEdgeLocator loc;
  loc.build(sq);
  double located = 0.0;
  sq.signed_distance_located({-1, 1e-9}, located, smooth, loc, TOL);
  EXPECT_DOUBLE_EQ(located, 1.0);

  // The centre of a half disc cut out of the square lies outside, half a unit from the arc and
  // from both corners; the straight edges' lines would both put it inside.
  const PolygonSection cut = with_bulges({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, -1, 0, 0});
  smooth = true;
  cut.signed_distance({1.0, 0.5}, d, smooth, TOL);
  EXPECT_NEAR(d, 0.5, 1e-12);
  EXPECT_FALSE(smooth);
}

TEST(PolygonSignedDistance, ScanAndLocatedQueryAgreeOnTheSignEverywhere) {
  // Grid points with exact coordinates put many queries on bisectors and vertex regions, where
  // edges tie; random star-shaped outlines with reflex vertices.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int poly = 0; poly < 30; ++poly) {
    PolygonSection s;
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * PI * (k + 0.8 * u(rng)) / n;
      const double r = 0.2 + 0.8 * u(rng);
      // Vertices on a grid of 1/16 make exact ties common.
      s.vertices.push_back({std::round(16 * r * std::cos(a)) / 16, std::round(16 * r * std::sin(a)) / 16});
    }
    s.remove_duplicate_vertices();
    if (s.vertices.size() < 3 || twice_signed_area(s.vertices) <= 0.0) continue;
    PolygonEdgeLocator loc;
    loc.build(s);
    for (int i = -24; i <= 24; ++i) {
      for (int j = -24; j <= 24; ++j) {
        const Vec2 q{i / 16.0, j / 16.0};
        double scan = 0.0, located = 0.0;
        bool s1 = true, s2 = true;
        s.signed_distance(q, scan, s1, TOL);
        s.signed_distance_located(q, located, s2, loc, TOL);
        ASSERT_NEAR(std::fabs(scan), std::fabs(located), 1e-12);
        if (std::fabs(scan) <= TOL) continue;
        ASSERT_EQ(scan < 0.0, located < 0.0) << "polygon " << poly << " q " << q.x << " " << q.y;
        ASSERT_EQ(scan < 0.0, odd_winding(s.vertices, q)) << "polygon " << poly << " q " << q.x << " " << q.y;
      }
    }
  }
}

TEST(VertexOffsetDirections, ACutStaysClosed) {
  struct Case {
    const char* name;
    std::vector<Vec2> outline;
    double area_grown_by_tenth;  // the mitred outer outline minus the mitred hole
  };
  const double apothem_out = 0.8 * std::cos(PI / 40), apothem_in = 0.4 * std::cos(PI / 40);
  const double sides = 40 * std::tan(PI / 40);
  const std::vector<Case> cases = {
      {"ring", testing_polygon::ring_with_cut(40, 0.8, 0.4),
       sides * (std::pow(apothem_out + 0.1, 2) - std::pow(apothem_in - 0.1, 2))},
      {"frame", {{0, 0}, {3, 0}, {3, 2}, {0, 2}, {0, 0}, {1, 0.5}, {1, 1.5}, {2, 1.5}, {2, 0.5}, {1, 0.5}},
       3.2 * 2.2 - 0.8 * 0.8},
  };
  for (const Case& c : cases) {
    const PolygonSection s{c.outline, {}};
    const std::vector<Vec2> d = vertex_offset_directions(s);
    const PolygonSection grown = offset_section(s, d, 0.1);
    // Copies of one point move alike, so the cut's two edges still lie on each other.
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      for (std::size_t j = i + 1; j < s.vertices.size(); ++j) {
        if (length(s.vertices[i] - s.vertices[j]) < 1e-12) {
          EXPECT_LT(length(grown.vertices[i] - grown.vertices[j]), 1e-12) << c.name << " " << i << " " << j;
        }
      }
    }
    EXPECT_NEAR(0.5 * twice_signed_area(grown.vertices), c.area_grown_by_tenth, 1e-9) << c.name;
    // Every wall moved outward by the offset: a point 0.1 beyond a wall's middle is on the outline.
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      const Vec2 a = s.vertices[i], b = s.vertices[(i + 1) % s.vertices.size()];
      const Vec2 e = b - a;
      if (length(e) < 1e-12) continue;
      const Vec2 out = 0.5 * (a + b) + 0.1 * Vec2{e.y, -e.x} * (1.0 / length(e));
      if (s.contains(out, TOL)) continue;  // a side of the cut: no wall
      EXPECT_LT(testing_polygon::scan_distance(grown.vertices, out), 1e-9) << c.name << " edge " << i;
    }
  }

  // A spike (an edge walked back over) stays a spike; two squares that share a corner are no cut,
  // and their shared corner keeps the miters of its own edges.
  const PolygonSection spike{{{0, 0}, {1, 0}, {2, 0.5}, {1, 0}, {1, 1}, {0, 1}}, {}};
  const PolygonSection grown_spike = offset_section(spike, vertex_offset_directions(spike), 0.05);
  EXPECT_LT(length(grown_spike.vertices[1] - grown_spike.vertices[3]), 1e-12);
  const PolygonSection eight{{{0, 0}, {0.5, 0}, {0.5, 0.5}, {1, 0.5}, {1, 1}, {0.5, 1}, {0.5, 0.5}, {0, 0.5}}, {}};
  const std::vector<Vec2> e = vertex_offset_directions(eight);
  expect_vec2(e[2], {1, -1});
  expect_vec2(e[6], {-1, 1});
}

}  // namespace
}  // namespace quelto
