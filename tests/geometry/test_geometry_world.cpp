#include <gtest/gtest.h>

#include <cmath>

#include "geometry/box.h"
#include "geometry/cylinder.h"
#include "geometry/sphere.h"

namespace quelto {
namespace {

constexpr double TOL = 0x1p-22;

// Uniform scale s about the origin, then a translation.
TransformPair scaled_frame(double s, const Vec3& t) {
  TransformPair pair;
  for (int a = 0; a < 3; ++a) {
    at(pair.to_world, a, a) = s;
    at(pair.to_world, a, 3) = t[a];
    at(pair.to_local, a, a) = 1.0 / s;
    at(pair.to_local, a, 3) = -t[a] / s;
  }
  return pair;
}

void expect_vec_near(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

struct WorldQuery {
  Vec3 normal;
  double distance = 0.0;
  bool smooth = false;  // geometry_normal_world must set it itself
};

WorldQuery world_query(const Geometry& shape, const Vec3& world_p, bool use_planar) {
  WorldQuery q;
  q.normal = geometry_normal_world(shape, world_p, q.distance, q.smooth, use_planar, TOL);
  return q;
}

TEST(GeometryNormalWorld, ScaledFrameGivesUnitNormalAndWorldDistance) {
  // A unit box scaled by 2 is the world box [3, 7] x [-2, 2] x [-2, 2].
  const Box box(scaled_frame(2.0, {5.0, 0.0, 0.0}), {1.0, 1.0, 1.0});
  WorldQuery q = world_query(box, {8.0, 0.5, -0.5}, false);
  EXPECT_DOUBLE_EQ(q.distance, 1.0);  // local 0.5
  expect_vec_near(q.normal, {1.0, 0.0, 0.0});
  EXPECT_TRUE(q.smooth);
  q = world_query(box, {5.0, 1.5, 0.0}, false);
  EXPECT_DOUBLE_EQ(q.distance, -0.5);
  expect_vec_near(q.normal, {0.0, 1.0, 0.0});

  const Sphere sphere(scaled_frame(2.0, {0.0, 0.0, 1.0}), 1.0);
  q = world_query(sphere, {3.0, 4.0, 1.0}, false);
  EXPECT_DOUBLE_EQ(q.distance, 3.0);  // world radius 2
  expect_vec_near(q.normal, {0.6, 0.8, 0.0});
  EXPECT_DOUBLE_EQ(length(q.normal), 1.0);
}

TEST(GeometryNormalWorld, ZeroNormalStaysZeroAndLeavesDistanceUnscaled) {
  const Sphere sphere(scaled_frame(2.0, {1.0, 1.0, 1.0}), 1.5);
  const WorldQuery q = world_query(sphere, {1.0, 1.0, 1.0}, false);
  EXPECT_EQ(length(q.normal), 0.0);
  EXPECT_EQ(q.distance, -1.5);
  EXPECT_FALSE(q.smooth);
}

TEST(GeometryNormalWorld, AxisFrameMapsTheNormalIntoTheWorld) {
  // Cylinder along world y (a reflection frame), from y = 1 to y = 3, radius 1.
  const TransformPair t =
      compose_transform_pairs(translation_pair({0.0, 1.0, 0.0}), axis_transform_pair(1));
  const Cylinder cyl(t, 2.0, 1.0);
  WorldQuery q = world_query(cyl, {0.25, 3.5, 0.0}, false);
  EXPECT_DOUBLE_EQ(q.distance, 0.5);
  expect_vec_near(q.normal, {0.0, 1.0, 0.0});
  q = world_query(cyl, {0.0, 2.0, -1.5}, false);
  EXPECT_DOUBLE_EQ(q.distance, 0.5);
  expect_vec_near(q.normal, {0.0, 0.0, -1.0});
  EXPECT_TRUE(geometry_contains_world(cyl, {0.0, 2.9, 0.9}, true, TOL));
  EXPECT_FALSE(geometry_contains_world(cyl, {0.0, 3.1, 0.0}, true, TOL));
  EXPECT_FALSE(geometry_contains_world(cyl, {0.0, 2.0, 1.1}, true, TOL));
}

TEST(GeometryContainsWorld, MapsThePointThroughTheInverse) {
  const Box box(scaled_frame(2.0, {5.0, 0.0, 0.0}), {1.0, 1.0, 1.0});
  EXPECT_TRUE(geometry_contains_world(box, {3.0, 0.0, 0.0}, true, TOL));
  EXPECT_TRUE(geometry_contains_world(box, {6.9, 1.9, -1.9}, false, TOL));
  EXPECT_FALSE(geometry_contains_world(box, {2.9, 0.0, 0.0}, true, TOL));
  EXPECT_FALSE(geometry_contains_world(box, {1.0, 0.0, 0.0}, true, TOL));  // local x = -2
}

TEST(GeometryNormalWorld, TwoDMaterialTakesThePlanarPathOnlyWhenAllowedAndInRange) {
  // A thin sheet normal to z.
  Box sheet(TransformPair{}, {1.0, 1.0, 0.0625});
  sheet.is_2d_material = true;
  sheet.normal_axis = 2;

  // Planar: the nearest side of the square, not the nearby sheet face.
  WorldQuery q = world_query(sheet, {0.5, 0.0, 0.03125}, true);
  EXPECT_DOUBLE_EQ(q.distance, -0.5);
  expect_vec_near(q.normal, {1.0, 0.0, 0.0});
  // Planar path not allowed: the full solid answers.
  q = world_query(sheet, {0.5, 0.0, 0.03125}, false);
  EXPECT_DOUBLE_EQ(q.distance, -0.03125);
  expect_vec_near(q.normal, {0.0, 0.0, 1.0});
  // Allowed but outside the sheet's axial range: the full solid again.
  q = world_query(sheet, {0.5, 0.0, 0.5625}, true);
  EXPECT_DOUBLE_EQ(q.distance, 0.5);
  expect_vec_near(q.normal, {0.0, 0.0, 1.0});
  // A shape that is not a 2D material ignores the permission.
  sheet.is_2d_material = false;
  q = world_query(sheet, {0.5, 0.0, 0.03125}, true);
  EXPECT_DOUBLE_EQ(q.distance, -0.03125);
}

TEST(GeometryNormalWorld, PlanarNormalOfAnExtrusionLeavesItsSectionAxisOut) {
  // A disc sheet normal to world x: local z is world x, local (x, y) is world (y, z).
  Cylinder disc(axis_transform_pair(0), 0.125, 1.0);
  disc.is_2d_material = true;
  disc.normal_axis = 0;
  const WorldQuery q = world_query(disc, {0.0625, 0.0, 3.0}, true);
  EXPECT_DOUBLE_EQ(q.distance, 2.0);
  expect_vec_near(q.normal, {0.0, 0.0, 1.0});

  const TaperedCylinder cone(axis_transform_pair(2), 1.0, 0.5, REFERENCE_PLANE_MIDDLE, 1.0);
  TaperedCylinder sheet = cone;
  sheet.is_2d_material = true;
  // At the mid-plane the planar distance is the in-plane one, without the wall's cosine.
  const WorldQuery planar = world_query(sheet, {0.0, -3.0, 0.0}, true);
  EXPECT_DOUBLE_EQ(planar.distance, 2.0);
  expect_vec_near(planar.normal, {0.0, -1.0, 0.0});
  const WorldQuery solid = world_query(cone, {0.0, -3.0, 0.0}, true);
  EXPECT_DOUBLE_EQ(solid.distance, 2.0 * std::cos(0.5));
}

TEST(GeometryNormalWorldDeathTest, SphereMarkedAsTwoDMaterialHasNoPlanarPath) {
  Sphere sphere(TransformPair{}, 1.0);
  sphere.is_2d_material = true;
  EXPECT_EXIT(world_query(sphere, {0.5, 0.0, 0.0}, true), ::testing::ExitedWithCode(1),
              "occured");
}

}  // namespace
}  // namespace quelto
