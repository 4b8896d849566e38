#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/constants.h"
#include "geometry/polygon_edge_locator.h"
#include "geometry/polygon_section.h"
#include "tests/geometry/polygon_fixtures.h"

namespace quelto {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double TOL = 0x1p-22;

int winding_number(const std::vector<Vec2>& v, const Vec2& q) {
  int w = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Vec2 a = v[i], b = v[(i + 1) % v.size()];
    const double side = cross(b - a, q - a);
    if (a.y <= q.y) {
      if (b.y > q.y && side > 0) ++w;
    } else if (b.y <= q.y && side < 0) {
      --w;
    }
  }
  return w;
}

// Counter-clockwise star-shaped polygon about c: random radii at sorted angles, optionally
// with vertices repeated (zero-length edges) and midpoints inserted (collinear vertices).
std::vector<Vec2> random_polygon(std::mt19937& rng, int n, double radius_spread, bool repeats,
                                 bool collinear) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const Vec2 c{u(rng) - 0.5, u(rng) - 0.5};
  const double scale = std::pow(10.0, 4.0 * u(rng) - 2.0);  // 0.01 to 100
  std::vector<double> angles(static_cast<std::size_t>(n));
  for (double& a : angles) a = 2 * PI * u(rng);
  std::sort(angles.begin(), angles.end());
  std::vector<Vec2> v;
  for (double a : angles) {
    const double r = scale * (1.0 - radius_spread * u(rng));
    v.push_back(c + r * Vec2{std::cos(a), std::sin(a)});
    if (repeats && u(rng) < 0.15) v.push_back(v.back());
    if (collinear && u(rng) < 0.15 && v.size() >= 2) {
      const Vec2 m = 0.5 * (v[v.size() - 2] + v.back());
      v.insert(v.end() - 1, m);
    }
  }
  return v;
}

TEST(ClosestPointOnSegment, ClampsAndMeasuresAZeroLengthSegmentToItsEnd) {
  Vec2 c;
  EXPECT_DOUBLE_EQ(closest_point_on_segment({0.5, 2}, {0, 0}, {1, 0}, c), 4.0);
  EXPECT_DOUBLE_EQ(c.x, 0.5);
  EXPECT_DOUBLE_EQ(closest_point_on_segment({-3, 4}, {0, 0}, {1, 0}, c), 25.0);
  EXPECT_DOUBLE_EQ(c.x, 0.0);
  EXPECT_DOUBLE_EQ(closest_point_on_segment({4, 4}, {0, 0}, {1, 0}, c), 25.0);
  EXPECT_DOUBLE_EQ(c.x, 1.0);
  EXPECT_DOUBLE_EQ(closest_point_on_segment({4, 4}, {1, 1}, {1, 1}, c), 18.0);
  EXPECT_DOUBLE_EQ(c.y, 1.0);
  PolygonEdgeLocator loc;
  EXPECT_DOUBLE_EQ(loc.segment_distance({4, 5}, {1, 1}, {1, 1}), 5.0);
}

TEST(PolygonEdgeLocator, TriangleIsOneLeafAndCornerPointsTakeTheOutgoingEdgeBeyondIt) {
  const PolygonSection tri{{{0, 0}, {2, 0}, {0, 2}}, {}};
  PolygonEdgeLocator loc;
  loc.build(tri);
  ASSERT_EQ(loc.nodes.nodes.size(), 1u);
  EXPECT_EQ(loc.nodes.nodes[0].items.size(), 3u);
  EXPECT_EQ(loc.segment_count, 3u);
  // In the region of vertex 1 (2, 0), on the outgoing edge's side of the bisector: edge 1,
  // whose line puts the point outside (edge 0's line would put it inside).
  double d = 0.0;
  EXPECT_EQ(tri.nearest_edge({2.5, 0.05}, loc, d), 1u);
  EXPECT_NEAR(d, std::sqrt(0.25 + 0.0025), 1e-12);
  double signed_d = 0.0;
  bool smooth = true;
  tri.signed_distance_located({2.5, 0.05}, signed_d, smooth, loc, TOL);
  EXPECT_NEAR(signed_d, std::sqrt(0.25 + 0.0025), 1e-12);
  // On the incoming edge's side: edge 0.
  EXPECT_EQ(tri.nearest_edge({2.3, -0.3}, loc, d), 0u);
  EXPECT_NEAR(d, 0.3 * std::sqrt(2.0), 1e-12);
  // Before vertex 0 on the incoming side of its bisector: edge 2.
  EXPECT_EQ(tri.nearest_edge({-0.3, 0.1}, loc, d), 2u);
}

TEST(PolygonEdgeLocator, EmptyPolygonAndCoincidentEdgesStayLeaves) {
  PolygonEdgeLocator loc;
  loc.build(PolygonSection{});
  double d = 0.0;
  EXPECT_EQ(loc.nearest_edge({1, 2}, d), 0u);
  EXPECT_EQ(d, 1e20);

  // Forty edges stacked on each other: their midpoints share one quadrant.
  PolygonSection stacked;
  for (int i = 0; i < 20; ++i) {
    stacked.vertices.push_back({0, 0});
    stacked.vertices.push_back({1, 1});
  }
  loc.build(stacked);
  EXPECT_EQ(loc.nodes.nodes.size(), 1u);
  EXPECT_EQ(loc.nodes.nodes[0].items.size(), 40u);
  EXPECT_NEAR(loc.nodes.nodes[0].radius, std::sqrt(0.5), 1e-12);
}

TEST(PolygonEdgeLocator, SplitNodesKeepSamplesAndChildrenHoldEverySegment) {
  PolygonSection circle;
  for (int k = 0; k < 100; ++k) circle.vertices.push_back({std::cos(2 * PI * k / 100), std::sin(2 * PI * k / 100)});
  PolygonEdgeLocator loc;
  loc.build(circle);
  const EdgeQuadtreeNode& root = loc.nodes.nodes[0];
  EXPECT_EQ(root.child_count, 4);
  EXPECT_EQ(root.items.size(), 2u);  // positions 0 and 50 of 100 (2 * 50 is not below 100)
  std::size_t leaf_items = 0;
  for (const EdgeQuadtreeNode& node : loc.nodes.nodes) {
    if (node.child_count == 0) {
      EXPECT_LE(node.items.size(), OCTREE_LEAF_ITEMS);
      leaf_items += node.items.size();
    } else {
      EXPECT_GE(node.items.size(), 2u);
      EXPECT_LE(node.items.size(), 3u);
    }
  }
  EXPECT_EQ(leaf_items, 100u);
}

// A ring drawn as users draw it: the outer circle counter-clockwise, a cut to the inner circle,
// the inner circle clockwise and the cut back, both cuts on the same line.
std::vector<Vec2> keyhole_ring(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double a0 = 2 * PI * u(rng);
  const double outer = 1.0, inner = 0.2 + 0.6 * u(rng);
  std::vector<Vec2> v;
  for (int k = 0; k < n; ++k) {
    const double a = a0 + 2 * PI * k / (n - 1);
    v.push_back(outer * Vec2{std::cos(a), std::sin(a)});
  }
  for (int k = 0; k < n; ++k) {
    const double a = a0 + 2 * PI * (n - 1 - k) / (n - 1);
    v.push_back(inner * Vec2{std::cos(a), std::sin(a)});
  }
  return v;
}

// The locator's nearest edge and distance against a scan over all edges, and the located
// signed distance's sign against the winding number, for random polygons and points.
TEST(PolygonEdgeLocatorProperty, MatchesTheScanOverAllEdges) {
  const unsigned seed = 20261219;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Kind {
    const char* name;
    double spread;
    bool repeats;
    bool collinear;
  } kinds[] = {{"convex", 0.0, false, false},
               {"star", 0.7, false, false},
               {"star with collinear vertices", 0.6, false, true},
               {"star with zero-length edges", 0.6, true, true}};
  for (const Kind& kind : kinds) {
    for (int poly = 0; poly < 12; ++poly) {
      const int n = 3 + static_cast<int>(rng() % 300);
      PolygonSection s{random_polygon(rng, n, kind.spread, kind.repeats, kind.collinear), {}};
      PolygonEdgeLocator loc;
      loc.build(s);
      double extent = 0.0;
      for (const Vec2& v : s.vertices) extent = std::max({extent, std::fabs(v.x), std::fabs(v.y)});
      for (int i = 0; i < 300; ++i) {
        const Vec2 q = (1.5 * extent) * Vec2{u(rng), u(rng)};
        double d = 0.0;
        const uint32_t k = loc.nearest_edge(q, d);
        const double want = testing_polygon::scan_distance(s.vertices, q);
        ASSERT_EQ(d, want) << kind.name << " seed " << seed << " polygon " << poly << " q " << q.x << " " << q.y;
        Vec2 c;
        ASSERT_EQ(std::sqrt(closest_point_on_segment(q, s.vertices[k], s.vertices[(k + 1) % s.vertices.size()], c)), want);

        double signed_d = 0.0;
        bool smooth = true;
        s.signed_distance_located(q, signed_d, smooth, loc, TOL);
        EXPECT_NEAR(std::fabs(signed_d), want, 1e-12 * extent);
        if (want > 1e-9 * extent) {
          const bool inside = winding_number(s.vertices, q) != 0;
          ASSERT_EQ(signed_d < 0, inside) << kind.name << " seed " << seed << " polygon " << poly << " q " << q.x
                                          << " " << q.y;
          // The scan agrees with the locator where the nearest point is unique.
          double scan_d = 0.0;
          bool scan_smooth = true;
          s.signed_distance(q, scan_d, scan_smooth, TOL);
          if (scan_smooth) {
            EXPECT_NEAR(scan_d, signed_d, 1e-12 * extent);
          }
        }
      }
    }
  }
}

TEST(PolygonEdgeLocatorProperty, KeyholeRingsAreSignedByTheirTwoOutlines) {
  const unsigned seed = 1219;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  for (int ring = 0; ring < 8; ++ring) {
    const PolygonSection s{keyhole_ring(rng, 50 + static_cast<int>(rng() % 1000)), {}};
    PolygonEdgeLocator loc;
    loc.build(s);
    for (int i = 0; i < 2000; ++i) {
      const Vec2 q{u(rng), u(rng)};
      double d = 0.0;
      bool smooth = true;
      s.signed_distance_located(q, d, smooth, loc, TOL);
      const double want = testing_polygon::scan_distance(s.vertices, q);
      ASSERT_NEAR(std::fabs(d), want, 1e-14);
      if (want < 1e-9) continue;
      ASSERT_EQ(d < 0, winding_number(s.vertices, q) != 0)
          << "seed " << seed << " ring " << ring << " q " << q.x << " " << q.y;
    }
  }
}

// Inside or within tol by a plain loop over every edge, with the locator's own rules: the
// ray towards the nearer side of the vertices' box, crossings half-open in y.
bool brute_force_contains(const std::vector<Vec2>& v, const Vec2& q, double tol, bool proximity) {
  double lo = v[0].x, hi = v[0].x;
  for (const Vec2& p : v) {
    lo = std::min(lo, p.x);
    hi = std::max(hi, p.x);
  }
  bool odd = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Vec2 a = v[i], b = v[(i + 1) % v.size()];
    Vec2 c;
    if (proximity && closest_point_on_segment(q, a, b, c) <= tol * tol) return true;
    if (q.x - lo >= hi - q.x) {
      odd ^= ray_crosses_edge(q, a, b);
    } else {
      odd ^= ray_crosses_edge({-q.x, q.y}, {-a.x, a.y}, {-b.x, b.y});
    }
  }
  return odd;
}

// Comb of `teeth` tall teeth: every tooth edge spans nearly the whole height, too many band
// entries for the ray bands, so the ray walks the tree.
std::vector<Vec2> comb(int teeth) {
  std::vector<Vec2> v{{0.0, 0.0}, {1.0, 0.0}};
  for (int k = teeth - 1; k >= 0; --k) {
    const double x = (k + 0.5) / teeth;
    v.push_back({x + 0.2 / teeth, 1.0});
    v.push_back({x - 0.2 / teeth, 0.05});
  }
  return v;
}

// The locator's inside test (one leaf; a proximity grid or the tree, then ray bands or the
// tree) against the plain loop, at random points, points near the outline and points level with a vertex, where
// a ray runs through it and the half-open rule and the band edges meet.
TEST(PolygonEdgeLocatorProperty, InsideTestMatchesAPlainLoopOverAllEdges) {
  const unsigned seed = 20270103;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Outline {
    const char* name;
    std::vector<Vec2> vertices;
  };
  std::vector<Outline> outlines = {{"hexagon", random_polygon(rng, 6, 0.0, false, false)},
                                   {"star of 15", random_polygon(rng, 15, 0.7, false, false)},
                                   {"star of 400", random_polygon(rng, 400, 0.7, false, true)},
                                   {"repeated vertices", random_polygon(rng, 300, 0.5, true, true)},
                                   {"keyhole ring", keyhole_ring(rng, 700)},
                                   {"comb", comb(60)}};
  for (const Outline& o : outlines) {
    PolygonEdgeLocator loc;
    loc.build(PolygonSection{o.vertices, {}});
    const std::vector<Vec2>& v = o.vertices;
    double extent = 0.0;
    for (const Vec2& p : v) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y)});
    for (int i = 0; i < 6000; ++i) {
      // Now and then a tolerance beyond what the proximity grid serves: the tree answers.
      const double tol = (i % 4 == 3 ? 1e-2 : TOL) * extent;
      const Vec2& a = v[rng() % v.size()];
      const Vec2& b = v[rng() % v.size()];
      Vec2 q;
      switch (i % 3) {
        case 0: q = (1.3 * extent) * Vec2{u(rng), u(rng)}; break;
        case 1: q = a + (0.5 + 0.5 * u(rng)) * (b - a) + (4.0 * tol) * Vec2{u(rng), u(rng)}; break;
        default: q = {(1.3 * extent) * u(rng), a.y}; break;
      }
      ASSERT_EQ(loc.contains(q, tol), brute_force_contains(v, q, tol, true))
          << o.name << " seed " << seed << " q " << q.x << " " << q.y;
      ASSERT_EQ(loc.ray_parity_inside(q), brute_force_contains(v, q, tol, false))
          << o.name << " seed " << seed << " q " << q.x << " " << q.y;
    }
  }
}

// The proximity grid lists, in a point's cell, every segment within its margin of the point.
TEST(PolygonEdgeLocatorProperty, GridCellListsEverySegmentWithinItsMargin) {
  const unsigned seed = 103;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const std::vector<Vec2>& v : {random_polygon(rng, 500, 0.05, false, true), keyhole_ring(rng, 400)}) {
    PolygonEdgeLocator loc;
    loc.build(PolygonSection{v, {}});
    ASSERT_TRUE(loc.grid.in_use());
    const double margin = loc.grid.margin;
    for (int i = 0; i < 5000; ++i) {
      const Vec2& a = v[rng() % v.size()];
      const Vec2& b = v[(rng() % v.size())];
      const Vec2 q = a + (0.5 + 0.5 * u(rng)) * (b - a) + margin * Vec2{u(rng), u(rng)};
      const uint32_t* listed = nullptr;
      uint32_t count = 0;
      ASSERT_TRUE(loc.grid.cell_of(q, listed, count));
      std::vector<uint32_t> edges;
      for (uint32_t k = 0; k < count; ++k) edges.push_back(loc.nodes.flat[listed[k]].first);
      for (uint32_t e = 0; e < v.size(); ++e) {
        Vec2 c;
        if (std::sqrt(closest_point_on_segment(q, v[e], v[(e + 1) % v.size()], c)) > margin) continue;
        ASSERT_NE(std::find(edges.begin(), edges.end(), e), edges.end())
            << "seed " << seed << " edge " << e << " q " << q.x << " " << q.y;
      }
    }
  }
}

TEST(OffsetSignedDistance, OffsetSquareAndTheOffsetPolygonAgree) {
  const PolygonSection sq{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}};
  const std::vector<Vec2> dirs = vertex_offset_directions(sq);
  PolygonEdgeLocator loc;
  loc.build(sq);
  double d = 0.0;
  bool smooth = true;
  // The square grown by 0.25: side 1.5 about the same centre.
  Vec2 n = sq.offset_signed_distance({1.5, 0.5}, d, smooth, loc, dirs, 0.25, TOL);
  EXPECT_NEAR(d, 0.25, 1e-12);
  EXPECT_NEAR(n.x, 1.0, 1e-12);
  EXPECT_NEAR(n.y, 0.0, 1e-12);
  n = sq.offset_signed_distance({0.5, 0.7}, d, smooth, loc, dirs, -0.25, TOL);
  EXPECT_NEAR(d, -0.05, 1e-12);
  EXPECT_NEAR(n.y, 1.0, 1e-12);

  // Against the built offset polygon for random points and offsets.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 2.0);
  for (int i = 0; i < 500; ++i) {
    // Shrinking by half the side or more would turn the square inside out.
    const double t = 0.2 * u(rng);
    const Vec2 q{u(rng), u(rng)};
    const PolygonSection off = offset_section(sq, dirs, t);
    double want = 0.0;
    bool s1 = true, s2 = true;
    off.signed_distance(q, want, s1, TOL);
    sq.offset_signed_distance(q, d, s2, loc, dirs, t, TOL);
    EXPECT_NEAR(d, want, 1e-12);
    EXPECT_EQ(offset_contains(sq, dirs, t, q, TOL), off.contains(q, TOL));
    double scan = 0.0;
    offset_signed_distance_scan(sq, dirs, t, q, scan, s2, TOL);
    EXPECT_EQ(scan, want);
  }
}

std::vector<Vec2> pentagram() {
  std::vector<Vec2> v;
  for (int k = 0; k < 5; ++k) v.push_back(0.8 * Vec2{std::cos(PI / 2 + 4 * PI * k / 5), std::sin(PI / 2 + 4 * PI * k / 5)});
  return v;
}

// Twice round the origin on a shrinking spiral, then back out: the inner loop is wound twice.
std::vector<Vec2> double_loop() {
  std::vector<Vec2> v;
  for (int k = 0; k <= 120; ++k) {
    const double a = 4 * PI * k / 120;
    v.push_back((1.0 - 0.5 * k / 120) * Vec2{std::cos(a), std::sin(a)});
  }
  return v;
}

TEST(PolygonEdgeLocator, EdgesWhoseSideIsNoSignAreMarked) {
  struct Case {
    const char* name;
    std::vector<Vec2> outline;
    int touching;  // edges whose sign comes from the ray casting
    int crossing;  // of those, the ones that are surfaces all the same
  };
  std::mt19937 rng(2);
  const std::vector<Case> cases = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 0},
      {"pentagram", pentagram(), 5, 5},
      // Its two crossing edges, and the right lobe's side: that lobe is drawn clockwise.
      {"bow-tie", {{-0.6, -0.45}, {0.6, 0.45}, {0.6, -0.45}, {-0.6, 0.45}}, 3, 3},
      // The cut's two edges and the four edges that meet them: no surfaces.
      {"ring with a cut", keyhole_ring(rng, 60), 6, 0},
  };
  for (const Case& c : cases) {
    PolygonEdgeLocator loc;
    loc.build(PolygonSection{c.outline, {}});
    int touching = 0, crossing = 0;
    for (uint32_t i = 0; i < c.outline.size(); ++i) {
      touching += loc.touches_other_edges(i);
      crossing += loc.crosses_outline(i);
    }
    EXPECT_EQ(touching, c.touching) << c.name;
    EXPECT_EQ(crossing, c.crossing) << c.name;
  }
  // The double loop: the inner turn's edges have the twice-wound inside on their right.
  PolygonEdgeLocator loc;
  const std::vector<Vec2> loop = double_loop();
  loc.build(PolygonSection{loop, {}});
  EXPECT_TRUE(loc.crosses_outline(90));
  EXPECT_FALSE(loc.crosses_outline(30));
}

TEST(PolygonEdgeLocatorProperty, OutlinesThatCrossThemselvesAreSignedEvenOdd) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.1, 1.1);
  const std::vector<std::vector<Vec2>> outlines = {
      pentagram(), {{-0.6, -0.45}, {0.6, 0.45}, {0.6, -0.45}, {-0.6, 0.45}}, double_loop(), keyhole_ring(rng, 80)};
  int normals_checked = 0;
  for (std::size_t o = 0; o < outlines.size(); ++o) {
    const PolygonSection s{outlines[o], {}};
    PolygonEdgeLocator loc;
    loc.build(s);
    for (int i = 0; i < 3000; ++i) {
      const Vec2 q{u(rng), u(rng)};
      const double want = testing_polygon::scan_distance(s.vertices, q);
      if (want < 1e-9) continue;
      const bool inside = winding_number(s.vertices, q) % 2 != 0;
      double located = 0.0, scan = 0.0;
      bool s1 = true, s2 = true;
      const Vec2 n = s.signed_distance_located(q, located, s1, loc, TOL);
      s.signed_distance(q, scan, s2, TOL);
      ASSERT_EQ(located < 0.0, inside) << "outline " << o << " q " << q.x << " " << q.y;
      ASSERT_EQ(scan < 0.0, inside) << "outline " << o << " q " << q.x << " " << q.y;
      ASSERT_EQ(loc.contains(q, TOL), inside) << "outline " << o << " q " << q.x << " " << q.y;
      ASSERT_NEAR(std::fabs(located), want, 1e-14);
      // Where the outline crosses itself the normal still points out: from the nearest point
      // off the vertices, clear of other edges, a small step along it leaves the even-odd inside and a step
      // against it enters. (A cut has no outside to point to.)
      if (o == 3) continue;
      const Vec2 unit = (1.0 / length(n)) * n;
      const Vec2 p = q - located * unit;
      if (testing_polygon::scan_distance(s.vertices, p) > 1e-9 || testing_polygon::scan_distance(s.vertices, p + 1e-4 * unit) < 0.9e-4 || testing_polygon::scan_distance(s.vertices, p - 1e-4 * unit) < 0.9e-4 ||
          std::any_of(s.vertices.begin(), s.vertices.end(), [&](const Vec2& v) { return length(v - p) < 1e-3; })) {
        continue;
      }
      ASSERT_EQ(winding_number(s.vertices, p + 1e-5 * unit) % 2, 0) << "outline " << o << " q " << q.x << " " << q.y;
      ASSERT_NE(winding_number(s.vertices, p - 1e-5 * unit) % 2, 0) << "outline " << o << " q " << q.x << " " << q.y;
      ++normals_checked;
    }
  }
  EXPECT_GT(normals_checked, 3000);
}

}  // namespace
}  // namespace quelto
