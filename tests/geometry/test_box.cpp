#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geometry/box.h"

namespace quelto {
namespace {

constexpr double TOL = 0x1p-22;
constexpr double PI = 3.141592653589793;

Box unit_box(const Vec3& half = {1.0, 2.0, 3.0}) { return Box(TransformPair{}, half); }

TEST(BoxContains, BoundaryWithinTolIsInsideAndOneUlpBeyondIsNot) {
  const Box box = unit_box();
  for (int axis = 0; axis < 3; ++axis) {
    for (double side : {-1.0, 1.0}) {
      Vec3 p;
      p[axis] = side * (box.half_size[axis] + TOL);
      EXPECT_TRUE(box.contains(p, false, TOL)) << "axis " << axis << " side " << side;
      p[axis] = std::nextafter(p[axis], side * INFINITY);
      EXPECT_FALSE(box.contains(p, true, TOL)) << "axis " << axis << " side " << side;
    }
  }
}

TEST(BoxDistanceAndNormal, HandWorkedCases) {
  const Box box = unit_box();
  struct Case {
    Vec3 p;
    double distance;
    Vec3 normal;
  } cases[] = {
      {{0.0, 0.0, 0.0}, -1.0, {0, 0, 0}},  // x face nearest; sign(0) gives no direction
      {{0.5, 0.1, 0.2}, -0.5, {1, 0, 0}},
      {{0.0, -1.5, 0.0}, -0.5, {0, -1, 0}},
      {{0.1, 0.0, -2.75}, -0.25, {0, 0, -1}},
      {{3.0, 0.0, 0.0}, 2.0, {2, 0, 0}},                     // beyond a face
      {{-4.0, 5.0, 0.0}, std::sqrt(9.0 + 9.0), {-3, 3, 0}},  // beyond an edge
      {{2.0, -3.0, 5.0}, std::sqrt(1.0 + 1.0 + 4.0), {1, -1, 2}},  // beyond a corner
  };
  for (const Case& c : cases) {
    double d = 0.0;
    bool smooth = true;
    const Vec3 n = box.distance_and_normal(c.p, d, smooth, false, TOL);
    EXPECT_DOUBLE_EQ(d, c.distance) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_DOUBLE_EQ(n.x, c.normal.x);
    EXPECT_DOUBLE_EQ(n.y, c.normal.y);
    EXPECT_DOUBLE_EQ(n.z, c.normal.z);
  }
}

TEST(BoxDistanceAndNormal, InsideTieGoesToHigherAxisAndClearsSmooth) {
  const Box box = unit_box({1.0, 5.0, 1.0});
  double d = 0.0;
  bool smooth = true;
  Vec3 n = box.distance_and_normal({0.5, 0.0, 0.5}, d, smooth, false, TOL);
  EXPECT_EQ(d, -0.5);
  EXPECT_EQ(n.x, 0.0);
  EXPECT_EQ(n.z, 1.0);
  EXPECT_FALSE(smooth);

  // The other two pairs of axes: y against z goes to z, x against y to y.
  const Box long_x(TransformPair{}, {5.0, 1.0, 1.0});
  n = long_x.distance_and_normal({0.0, 0.5, -0.5}, d, smooth, false, TOL);
  EXPECT_EQ(n.y, 0.0);
  EXPECT_EQ(n.z, -1.0);
  const Box long_z(TransformPair{}, {1.0, 1.0, 5.0});
  n = long_z.distance_and_normal({-0.5, 0.5, 0.0}, d, smooth, false, TOL);
  EXPECT_EQ(n.x, 0.0);
  EXPECT_EQ(n.y, 1.0);

  // Clearly nearer one face: smooth stays set.
  smooth = true;
  n = box.distance_and_normal({0.9, 0.0, 0.5}, d, smooth, false, TOL);
  EXPECT_EQ(n.x, 1.0);
  EXPECT_TRUE(smooth);

  // Outside the smooth flag is never touched, even beyond a corner.
  smooth = true;
  box.distance_and_normal({2.0, 6.0, 2.0}, d, smooth, false, TOL);
  EXPECT_TRUE(smooth);
}

// The foot point p - d * unit(n) lies on the surface, and the sign of d agrees with contains.
TEST(BoxDistanceAndNormal, FootPointLiesOnTheSurface) {
  const Box box = unit_box({0.5, 1.25, 2.0});
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> coord(-4.0, 4.0);
  for (int i = 0; i < 2000; ++i) {
    const Vec3 p{coord(rng), coord(rng), coord(rng)};
    double d = 0.0;
    bool smooth = true;
    const Vec3 n = box.distance_and_normal(p, d, smooth, false, TOL);
    const Vec3 foot = p - d * (n / length(n));
    SCOPED_TRACE(testing::Message() << "seed 20240611 sample " << i << " p " << p.x << " "
                                    << p.y << " " << p.z);
    EXPECT_EQ(d <= 0.0, box.contains(p, false, 0.0));
    EXPECT_TRUE(box.contains(foot, false, 1e-12));
    double to_face = INFINITY;
    for (int a = 0; a < 3; ++a) {
      to_face = std::fmin(to_face, std::fabs(std::fabs(foot[a]) - box.half_size[a]));
    }
    EXPECT_LT(to_face, 1e-12);
  }
}

TEST(BoxPlanarDistance, WorksInThePlaneNormalToTheNormalAxis) {
  Box box = unit_box({1.0, 2.0, 3.0});
  box.normal_axis = 1;  // plane of x (first) and z (second)
  double d = 0.0;
  bool smooth = true;
  // Equal distance to the x and z sides: the larger axis (z) wins.
  Vec2 n = box.planar_distance({0.5, 100.0, 2.5}, d, smooth, TOL);
  EXPECT_EQ(d, -0.5);
  EXPECT_EQ(n.x, 0.0);
  EXPECT_EQ(n.y, 1.0);
  EXPECT_TRUE(smooth);
  n = box.planar_distance({-0.9, 0.0, 0.0}, d, smooth, TOL);
  EXPECT_DOUBLE_EQ(d, -0.1);
  EXPECT_EQ(n.x, -1.0);
  EXPECT_EQ(n.y, 0.0);
  // Outside beyond the corner: Euclidean in the plane; y plays no part.
  n = box.planar_distance({4.0, -7.0, -7.0}, d, smooth, TOL);
  EXPECT_DOUBLE_EQ(d, 5.0);
  EXPECT_EQ(n.x, 3.0);
  EXPECT_EQ(n.y, -4.0);
  EXPECT_TRUE(smooth);
  // At the corner within tol (summed over both sides): not smooth.
  n = box.planar_distance({1.0 - TOL / 4, 0.0, 3.0 - TOL / 4}, d, smooth, TOL);
  EXPECT_FALSE(smooth);
}

TEST(BoxInAxialRange, UsesTheNormalAxisExtentWidenedByTol) {
  Box box = unit_box({1.0, 2.0, 3.0});
  box.normal_axis = 0;
  EXPECT_TRUE(box.in_axial_range({1.0 + TOL, 50.0, 50.0}, TOL));
  EXPECT_FALSE(box.in_axial_range({1.0 + 2 * TOL, 0.0, 0.0}, TOL));
  box.normal_axis = 2;
  EXPECT_TRUE(box.in_axial_range({50.0, 50.0, -3.0}, TOL));
  EXPECT_FALSE(box.in_axial_range({0.0, 0.0, -3.1}, TOL));
}

TEST(BoxOnEdge, TrueOnlyWhereExactlyTwoFacesMeet) {
  const Box box = unit_box({1.0, 2.0, 3.0});
  struct Case {
    Vec3 p;
    bool on_edge;
    int edge_axis;
  } cases[] = {
      {{1.0, 2.0, 0.5}, true, 2},
      {{-1.0, 0.3, 3.0}, true, 1},
      {{0.0, -2.0, -3.0 + TOL / 2}, true, 0},
      {{1.0, 2.0, 3.0}, false, -1},       // corner: three faces near
      {{1.0, 0.0, 0.0}, false, -1},       // face centre
      {{0.0, 0.0, 0.0}, false, -1},       // interior
      {{1.0 + 2 * TOL, 2.0, 0.0}, false, -1},  // outside, next to an edge
  };
  for (const Case& c : cases) {
    double angle = 0.0;
    int axis = -1;
    const bool got = box.on_edge(c.p, angle, axis, TOL);
    EXPECT_EQ(got, c.on_edge) << c.p.x << " " << c.p.y << " " << c.p.z;
    if (got) {
      EXPECT_EQ(angle, PI / 2);
      EXPECT_EQ(axis, c.edge_axis);
    }
  }
}

TEST(BoxBounds, RotatedAndTranslatedBoxHoldsItsSurfaceAndIsTight) {
  // Rotation by 30 degrees about z, then a translation.
  const double c = std::cos(PI / 6);
  const double s = std::sin(PI / 6);
  TransformPair t;
  at(t.to_world, 0, 0) = c;
  at(t.to_world, 0, 1) = -s;
  at(t.to_world, 1, 0) = s;
  at(t.to_world, 1, 1) = c;
  at(t.to_world, 0, 3) = 10.0;
  at(t.to_world, 1, 3) = -5.0;
  at(t.to_world, 2, 3) = 1.0;
  const Box box(t, {1.0, 2.0, 0.5});
  const BoundingBox b = box.bounds();
  EXPECT_NEAR(b.max.x - 10.0, 1.0 * c + 2.0 * s, 1e-12);
  EXPECT_NEAR(b.min.x - 10.0, -(1.0 * c + 2.0 * s), 1e-12);
  EXPECT_NEAR(b.max.y + 5.0, 1.0 * s + 2.0 * c, 1e-12);
  EXPECT_NEAR(b.min.z, 0.5, 1e-12);
  EXPECT_NEAR(b.max.z, 1.5, 1e-12);

  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 500; ++i) {
    Vec3 local{u(rng) * 1.0, u(rng) * 2.0, u(rng) * 0.5};
    const int face_axis = i % 3;
    local[face_axis] = (i % 2 ? 1.0 : -1.0) * box.half_size[face_axis];
    const Vec3 w = transform_point(t.to_world, local);
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(b.min[a], w[a] + 1e-12) << "sample " << i;
      EXPECT_GE(b.max[a], w[a] - 1e-12) << "sample " << i;
    }
  }
}

TEST(BoxConstruction, HasEdgesAndTheDefaultFlags) {
  const Box box = unit_box();
  EXPECT_TRUE(box.has_edges);
  EXPECT_TRUE(box.fast_distance);
  EXPECT_FALSE(box.is_2d_material);
  EXPECT_EQ(box.normal_axis, 2);
  EXPECT_EQ(box.section_axis(), 2);
  EXPECT_FALSE(box.depends_on_slice());
}

}  // namespace
}  // namespace quelto
