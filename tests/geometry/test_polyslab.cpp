#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/constants.h"
#include "geometry/polyslab.h"
#include "tests/geometry/polygon_fixtures.h"

namespace quelto {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double TOL = 0x1p-22;

const std::vector<Vec2> CW_SQUARE = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
const std::vector<Vec2> CCW_SQUARE = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// Counter-clockwise L with its reflex corner at vertex 3, (1, 1).
const std::vector<Vec2> L_OUTLINE = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

void expect_vec2(const Vec2& got, const Vec2& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

void expect_box(const BoundingBox& b, const Vec3& lo, const Vec3& hi, double tol = 1e-12) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.min[a], lo[a], tol) << a;
    EXPECT_NEAR(b.max[a], hi[a], tol) << a;
  }
}

TEST(PolySlabConstruction, ClockwiseInputIsReversedWithItsInteriorAngles) {
  const PolySlab slab(TransformPair{}, CW_SQUARE, 1.0, 0.0, {});
  ASSERT_EQ(slab.section.vertices.size(), 4u);
  const Vec2 want[] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    expect_vec2(slab.section.vertices[i], want[i]);
    EXPECT_NEAR(slab.interior_angles[i], PI / 2, 1e-12);
  }
  EXPECT_TRUE(slab.has_locator);
  EXPECT_TRUE(slab.has_edges);

  // A straight-through vertex has the angle pi, a reflex one 3 pi / 2.
  const PolySlab run(TransformPair{}, {{0, 0}, {1, 0}, {2, 0}, {2, 2}}, 1.0, 0.0, {});
  EXPECT_NEAR(run.interior_angles[1], PI, 1e-12);
  const PolySlab l(TransformPair{}, L_OUTLINE, 1.0, 0.0, {});
  EXPECT_NEAR(l.interior_angles[3], 1.5 * PI, 1e-12);
  EXPECT_NEAR(l.interior_angles[2], PI / 2, 1e-12);
}

TEST(PolySlabConstruction, ReversedArcsKeepTheirCircles) {
  // The clockwise square with the edge (0, 1) -> (1, 1) bulging outward (negative on a
  // clockwise outline) becomes the counter-clockwise one with a positive bulge on (1, 1) -> (0, 1).
  const PolySlab slab(TransformPair{}, CW_SQUARE, 1.0, 0.0, {0.0, -1.0, 0.0, 0.0});
  ASSERT_EQ(slab.section.arcs.size(), 4u);
  EXPECT_FALSE(slab.has_locator);
  int arcs = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!slab.section.arcs[i].is_arc) continue;
    ++arcs;
    expect_vec2(slab.section.vertices[i], {1, 1});
    EXPECT_DOUBLE_EQ(slab.section.arcs[i].bulge, 1.0);
    expect_vec2(slab.section.arcs[i].center, {0.5, 1.0});
  }
  EXPECT_EQ(arcs, 1);
  EXPECT_TRUE(slab.contains({0.5, 1.4, 0.5}, true, TOL));
  EXPECT_FALSE(slab.contains({0.5, 1.6, 0.5}, true, TOL));
  expect_box(slab.bounds(), {0, 0, 0}, {1, 1.5, 1});
}

TEST(PolySlabConstruction, BulgesAndLocator) {
  const PolySlab tiny(TransformPair{}, CCW_SQUARE, 1.0, 0.0, {1e-8, 0.0, -1e-8, 0.0});
  EXPECT_TRUE(tiny.section.arcs.empty());
  EXPECT_TRUE(tiny.has_locator);
  const PolySlab one(TransformPair{}, CCW_SQUARE, 1.0, 0.0, {0.0, 1.0, 0.0, 0.0});
  ASSERT_EQ(one.section.arcs.size(), 4u);
  EXPECT_TRUE(one.section.arcs[1].is_arc);
  EXPECT_FALSE(one.section.arcs[0].is_arc || one.section.arcs[2].is_arc || one.section.arcs[3].is_arc);
  EXPECT_FALSE(one.has_locator);
  // The half disc on the right edge widens the box to x = 1.5.
  expect_box(one.bounds(), {0, 0, 0}, {1.5, 1, 1});
}

TEST(PolySlabConstruction, DilationMovesEveryEdge) {
  expect_box(PolySlab(TransformPair{}, CCW_SQUARE, 2.0, 0.5, {}).bounds(), {-0.5, -0.5, 0}, {1.5, 1.5, 2});
  expect_box(PolySlab(TransformPair{}, CW_SQUARE, 2.0, -0.25, {}).bounds(), {0.25, 0.25, 0}, {0.75, 0.75, 2});
  // A negative height spans from it to 0.
  expect_box(PolySlab(TransformPair{}, CCW_SQUARE, -2.0, 0.0, {}).bounds(), {0, 0, -2}, {1, 1, 0});
}

TEST(PolySlabConstructionDeathTest, ArcsWithDilationAreFatal) {
  EXPECT_EXIT(PolySlab(TransformPair{}, CCW_SQUARE, 1.0, 0.1, {0.0, 1.0, 0.0, 0.0}),
              ::testing::ExitedWithCode(1), "An internal error has occured");
}

TEST(PolySlabConstruction, DegenerateOutlinesAnswerWithoutVolume) {
  const PolySlab empty(TransformPair{}, {}, 1.0, 0.0, {});
  EXPECT_FALSE(empty.has_locator);
  EXPECT_FALSE(empty.contains({0, 0, 0.5}, true, TOL));
  const BoundingBox b = empty.bounds();
  EXPECT_GT(b.min.x, b.max.x);
  double d = 0.0, angle = 0.0;
  bool smooth = true;
  int axis = -1;
  empty.distance_and_normal({0, 0, 0.5}, d, smooth, false, TOL);
  EXPECT_FALSE(empty.on_edge({0, 0, 0.5}, angle, axis, TOL));

  const PolySlab point(TransformPair{}, {{1, 2}, {1, 2}, {1, 2}}, 1.0, 0.0, {});
  EXPECT_EQ(point.section.vertices.size(), 1u);
  EXPECT_FALSE(point.contains({1.5, 2, 0.5}, true, TOL));
  EXPECT_TRUE(point.contains({1, 2, 0.5}, true, TOL));
  point.distance_and_normal({3, 2, 0.5}, d, smooth, false, TOL);
  EXPECT_NEAR(d, 2.0, 1e-12);
}

// Containment and distance of the slab against a dense sampling oracle: the L outline's
// analytic membership.
TEST(PolySlabQueries, LShapeContainmentAndDistanceMatchTheOutline) {
  const PolySlab slab(TransformPair{}, L_OUTLINE, 1.0, 0.0, {});
  auto in_l = [](double x, double y) {
    return x >= 0 && y >= 0 && ((x <= 2 && y <= 1) || (x <= 1 && y <= 2));
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.5, 2.5);
  for (int i = 0; i < 3000; ++i) {
    const Vec3 p{u(rng), u(rng), 0.5};
    EXPECT_EQ(slab.contains(p, true, TOL), in_l(p.x, p.y)) << p.x << " " << p.y;
    double d = 0.0;
    bool smooth = true;
    slab.planar_distance(p, d, smooth, TOL);
    EXPECT_EQ(d <= 0.0, in_l(p.x, p.y)) << p.x << " " << p.y;
  }
  // Inside below the arm's top side, and in the reflex corner's region.
  double d = 0.0;
  bool smooth = true;
  Vec2 n = slab.planar_distance({1.2, 0.9, 0.5}, d, smooth, TOL);
  EXPECT_NEAR(d, -0.1, 1e-12);
  EXPECT_GT(n.y, 0.0);
  EXPECT_TRUE(smooth);
  n = slab.planar_distance({0.9, 0.8, 0.5}, d, smooth, TOL);
  EXPECT_NEAR(d, -std::sqrt(0.05), 1e-12);
  EXPECT_FALSE(smooth);  // both sides of the corner are as near
}

TEST(PolySlabOnEdge, VerticalCornersAndCapRims) {
  const PolySlab slab(TransformPair{}, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 1.0, 0.0, {});
  double angle = 0.0;
  int axis = -1;
  EXPECT_TRUE(slab.on_edge({2, 1, 0.5}, angle, axis, TOL));
  EXPECT_NEAR(angle, PI / 2, 1e-12);
  EXPECT_EQ(axis, 2);
  EXPECT_TRUE(slab.on_edge({1, 1 + 0.5 * TOL, 0.5}, angle, axis, TOL));
  EXPECT_NEAR(angle, 1.5 * PI, 1e-12);
  EXPECT_FALSE(slab.on_edge({1, 0, 0.5}, angle, axis, TOL));  // collinear vertex
  EXPECT_FALSE(slab.on_edge({1.5, 0, 0.5}, angle, axis, TOL));  // a side's middle
  EXPECT_FALSE(slab.on_edge({2, 1, 1.5}, angle, axis, TOL));  // above the slab

  // Rims: the middle of a side along x on the bottom cap, along y on the top cap.
  EXPECT_TRUE(slab.on_edge({1.5, 0, 0}, angle, axis, TOL));
  EXPECT_EQ(axis, 0);
  EXPECT_NEAR(angle, PI / 2, 1e-12);
  EXPECT_TRUE(slab.on_edge({2, 0.5, 1.0 + 0.5 * TOL}, angle, axis, TOL));
  EXPECT_EQ(axis, 1);
  // Within tol of a side's end (the corner) the rim test fails.
  EXPECT_FALSE(slab.on_edge({2, 1 - 0.5 * TOL, 1.0}, angle, axis, TOL));
  EXPECT_FALSE(slab.on_edge({1.5, 0.25, 0}, angle, axis, TOL));

  // An oblique side is never a rim; the triangle's corners are vertical edges.
  const PolySlab tri(TransformPair{}, {{0, 0}, {2, 0}, {0, 2}}, 1.0, 0.0, {});
  EXPECT_FALSE(tri.on_edge({1, 1, 0}, angle, axis, TOL));
  EXPECT_TRUE(tri.on_edge({1, 0, 0}, angle, axis, TOL));
  EXPECT_TRUE(tri.on_edge({2, 0, 0.5}, angle, axis, TOL));
  EXPECT_NEAR(angle, PI / 4, 1e-12);
}

TEST(PolySlabOnEdge, ArcCornersAreNoEdgesAndRimsScanWithoutALocator) {
  const PolySlab slab(TransformPair{}, CCW_SQUARE, 1.0, 0.0, {0.0, 1.0, 0.0, 0.0});
  double angle = 0.0;
  int axis = -1;
  EXPECT_FALSE(slab.on_edge({1, 0, 0.5}, angle, axis, TOL));  // the arc starts here
  EXPECT_TRUE(slab.on_edge({0, 1, 0.5}, angle, axis, TOL));
  EXPECT_NEAR(angle, PI / 2, 1e-12);
  EXPECT_TRUE(slab.on_edge({0, 0.5, 0}, angle, axis, TOL));
  EXPECT_EQ(axis, 1);
  EXPECT_TRUE(slab.on_edge({0.5, 1, 1}, angle, axis, TOL));
  EXPECT_EQ(axis, 0);
  EXPECT_FALSE(slab.on_edge({1, 0.5, 1}, angle, axis, TOL));  // the chord of the arc
}

TEST(TaperedPolySlabConstruction, CapSectionsAndConvexity) {
  const std::vector<Vec2> square = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const TaperedPolySlab slab(TransformPair{}, square, 2.0, 0.0, std::atan(0.5));
  expect_vec2(slab.bottom_section.vertices[0], {-1.5, -1.5});
  expect_vec2(slab.bottom_section.vertices[2], {1.5, 1.5});
  expect_vec2(slab.top_section.vertices[0], {-0.5, -0.5});
  expect_vec2(slab.top_section.vertices[2], {0.5, 0.5});
  EXPECT_TRUE(slab.convex);
  EXPECT_FALSE(slab.depends_on_slice());
  EXPECT_FALSE(slab.has_edges);
  expect_box(slab.bounds(), {-1.5, -1.5, -1}, {1.5, 1.5, 1});
  // A convex slab answers at any height without a prepared slice.
  EXPECT_TRUE(slab.contains({1.2, 0, -0.5}, false, TOL));
  EXPECT_FALSE(slab.contains({1.2, 0, 0.5}, false, TOL));
  EXPECT_TRUE(slab.contains({0.7, 0.7, 0.5}, true, TOL));

  // Dilation applies to every cross-section, clockwise input turns.
  const TaperedPolySlab grown(TransformPair{}, {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}, 2.0, 0.25, std::atan(0.5));
  expect_box(grown.bounds(), {-1.75, -1.75, -1}, {1.75, 1.75, 1});

  const TaperedPolySlab l(TransformPair{}, L_OUTLINE, 1.0, 0.0, 0.2);
  EXPECT_FALSE(l.convex);
  EXPECT_TRUE(l.depends_on_slice());
}

TEST(TaperedPolySlabQueries, PreparedSliceAnswersLikeTheComputedSection) {
  const double tan_a = 0.3;
  TaperedPolySlab slab(TransformPair{}, L_OUTLINE, 1.0, 0.0, std::atan(tan_a));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.5, 2.5);
  for (double z : {-0.45, -0.1, 0.0, 0.3, 0.49}) {
    slab.prepare_slice({0, 0, z});
    const double t = -z * tan_a;  // every side moves outward by t
    auto in_l = [t](double x, double y) {
      return x >= -t && y >= -t && ((x <= 2 + t && y <= 1 + t) || (x <= 1 + t && y <= 2 + t));
    };
    for (int i = 0; i < 800; ++i) {
      const Vec3 p{u(rng), u(rng), z};
      const bool want = in_l(p.x, p.y);
      EXPECT_EQ(slab.contains(p, false, TOL), want) << z << " " << p.x << " " << p.y;
      EXPECT_EQ(slab.contains(p, true, TOL), want) << z << " " << p.x << " " << p.y;
      double d = 0.0;
      bool smooth = true;
      slab.planar_distance(p, d, smooth, TOL);
      EXPECT_EQ(d <= 0, want) << z << " " << p.x << " " << p.y;
    }
  }
  // Beyond the caps the cap sections measure.
  double d = 0.0;
  bool smooth = true;
  slab.planar_distance({2.5, 0.5, 0.6}, d, smooth, TOL);
  EXPECT_NEAR(d, 0.5 + 0.15, 1e-12);
  EXPECT_FALSE(slab.contains({0.5, 0.5, 0.6}, true, TOL));
}

// Off the prepared slice a non-convex slab answers from its base locator with widened boxes:
// against the cross-section built at the point's height, for a sharp star at random heights.
TEST(TaperedPolySlabQueries, ContainmentAtAnyHeightMatchesTheBuiltCrossSection) {
  std::vector<Vec2> star;
  for (int k = 0; k < 90; ++k) {
    const double r = k % 2 == 0 ? 1.0 : 0.35;
    star.push_back({r * std::cos(PI * k / 45), r * std::sin(PI * k / 45)});
  }
  const TaperedPolySlab slab(TransformPair{}, star, 1.0, 0.02, 0.15);
  ASSERT_FALSE(slab.convex);
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  int inside = 0;
  for (int i = 0; i < 20000; ++i) {
    const Vec3 p{u(rng), u(rng), 0.4 * u(rng)};  // between the caps
    const PolygonSection at_height = offset_section(slab.base_section, slab.offset_directions, -p.z * slab.tan_angle);
    const bool want = at_height.contains({p.x, p.y}, TOL);
    ASSERT_EQ(slab.contains(p, true, TOL), want) << p.x << " " << p.y << " " << p.z;
    inside += want;
  }
  EXPECT_GT(inside, 2000);
}

TEST(TaperedPolySlabConstruction, DegenerateOutlinesAnswerWithoutVolume) {
  TaperedPolySlab empty(TransformPair{}, {}, 1.0, 0.0, 0.2);
  EXPECT_TRUE(empty.depends_on_slice());
  EXPECT_FALSE(empty.has_locator);
  empty.prepare_slice({0, 0, 0.1});
  EXPECT_FALSE(empty.contains({0, 0, 0.1}, false, TOL));
  EXPECT_FALSE(empty.contains({0, 0, 0.1}, true, TOL));
  double d = 0.0;
  bool smooth = true;
  empty.distance_and_normal({0, 0, 0.1}, d, smooth, false, TOL);
  const BoundingBox b = empty.bounds();
  EXPECT_GT(b.min.x, b.max.x);

  const TaperedPolySlab point(TransformPair{}, {{1, 1}, {1, 1}}, 1.0, 0.0, 0.2);
  EXPECT_FALSE(point.contains({1.5, 1, 0}, true, TOL));
  const TaperedPolySlab flat(TransformPair{}, CCW_SQUARE, 0.0, 0.0, 0.2);
  EXPECT_TRUE(flat.contains({0.5, 0.5, 0}, true, TOL));
  EXPECT_FALSE(flat.contains({0.5, 0.5, 1e-3}, true, TOL));
}

TEST(PolySlabConstruction, ACircleOfTwoVerticesIsOneCircleEitherWay) {
  // Its chords enclose nothing: the orientation comes from the arcs.
  const PolySlab ccw(TransformPair{}, {{0.6, 0.01}, {-0.6, 0.01}}, 1.0, 0.0, {1.0, 1.0});
  const PolySlab cw(TransformPair{}, {{0.6, 0.01}, {-0.6, 0.01}}, 1.0, 0.0, {-1.0, -1.0});
  for (const PolySlab* slab : {&ccw, &cw}) {
    ASSERT_EQ(slab->section.arcs.size(), 2u);
    EXPECT_GT(slab->section.arcs[0].bulge, 0.0);
    EXPECT_GT(slab->section.arcs[1].bulge, 0.0);
  }
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-0.8, 0.8);
  for (int i = 0; i < 200; ++i) {
    const Vec3 p{u(rng), u(rng), 0.5};
    const double r = length(Vec2{p.x, p.y - 0.01});
    if (std::fabs(r - 0.6) < 1e-9) continue;
    double d = 0.0;
    bool smooth = true;
    const Vec2 n = cw.planar_distance(p, d, smooth, TOL);
    EXPECT_NEAR(d, r - 0.6, 1e-12);
    EXPECT_GT(dot(n, Vec2{p.x, p.y - 0.01}), 0.0);  // outward
    EXPECT_EQ(cw.contains(p, true, TOL), r < 0.6);
  }
}

TEST(TaperedPolySlabQueries, ARingWithACutStaysClosedAndSignsAsItContains) {
  const double tan_a = 0.2;
  const TaperedPolySlab slab(TransformPair{}, testing_polygon::ring_with_cut(48, 0.8, 0.4), 1.0, 0.03, std::atan(tan_a));
  ASSERT_FALSE(slab.convex);
  // Both copies of each cut end move alike at every height: no slit opens along the cut.
  for (const PolygonSection* s : {&slab.bottom_section, &slab.top_section, &slab.base_section}) {
    EXPECT_LT(length(s->vertices[0] - s->vertices[48]), 1e-12);
    EXPECT_LT(length(s->vertices[49] - s->vertices[97]), 1e-12);
  }
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Vec2 cut_dir{std::cos(0.3), std::sin(0.3)};
  for (int i = 0; i < 3000; ++i) {
    // Half the points beside the cut, where a slit or a wrong side would show.
    const double along = 0.45 + 0.3 * (0.5 + 0.5 * u(rng));
    const Vec3 p = i % 2 == 0 ? Vec3{u(rng), u(rng), 0.5 * u(rng)}
                              : Vec3{along * cut_dir.x - 0.02 * u(rng) * cut_dir.y,
                                     along * cut_dir.y + 0.02 * u(rng) * cut_dir.x, 0.5 * u(rng)};
    double d = 0.0;
    bool smooth = true;
    slab.planar_distance(p, d, smooth, TOL);
    // The mitred ring at this height: apothems moved by the dilation plus -z tan.
    const double t = 0.03 - p.z * tan_a;
    const double r = length(Vec2{p.x, p.y});
    const double outer = 0.8 * std::cos(PI / 48) + t, inner = 0.4 * std::cos(PI / 48) - t;
    if (std::fabs(r - outer) < 0.02 || std::fabs(r - inner) < 0.02) continue;
    const bool inside = r < outer && r > inner;
    EXPECT_EQ(d < 0.0, inside) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(slab.contains(p, true, TOL), inside) << p.x << " " << p.y << " " << p.z;
  }
}

}  // namespace
}  // namespace quelto
