/*
 * Checks how 4x4 matrices and forward/inverse pairs act on points and boxes. Pairs are tested
 * through the points they map, in both directions, rather than by their matrix entries.
 */
#include <gtest/gtest.h>

#include "geometry/transform.h"

namespace quelto {
namespace {

// Compares within four units in the last place, so rounding in a round trip passes.
void expect_vec(const Vec3& got, const Vec3& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
  EXPECT_DOUBLE_EQ(got.z, want.z);
}

TEST(AxisTransformPair, MapsLocalZOntoTheAxisAndLocalXyInAscendingOrder) {
  const TransformPair y = axis_transform_pair(1);
  expect_vec(transform_point(y.to_world, {1, 0, 0}), {1, 0, 0});
  expect_vec(transform_point(y.to_world, {0, 1, 0}), {0, 0, 1});
  expect_vec(transform_point(y.to_world, {0, 0, 1}), {0, 1, 0});
  expect_vec(transform_point(y.to_local, transform_point(y.to_world, {0.3, -2, 5})), {0.3, -2, 5});
  const TransformPair x = axis_transform_pair(0);
  expect_vec(transform_point(x.to_world, {0, 0, 1}), {1, 0, 0});
  expect_vec(transform_point(x.to_world, {1, 0, 0}), {0, 1, 0});
  expect_vec(transform_point(x.to_world, {0, 1, 0}), {0, 0, 1});
  // An index that names no axis leaves the point unchanged.
  const TransformPair other = axis_transform_pair(7);
  expect_vec(transform_point(other.to_world, {1, 2, 3}), {1, 2, 3});
}

TEST(ComposeTransformPairs, AppliesInnerFirstAndInvertsInReverse) {
  // The axis pair acts first: (0, 0, 2) goes to (2, 0, 0), then the shift gives (3, 0, 0).
  // Swapped, the result would be (2, 1, 0).
  const TransformPair t = compose_transform_pairs(translation_pair({1, 0, 0}), axis_transform_pair(0));
  expect_vec(transform_point(t.to_world, {0, 0, 2}), {3, 0, 0});
  expect_vec(transform_point(t.to_local, {3, 0, 0}), {0, 0, 2});
}

TEST(TransformBox, HoldsEveryCornerImage) {
  Matrix4 m = identity_matrix();
  // The new x is -(x + y + z), so the unit box's max corner gives the smallest x, -3, and its min
  // corner the largest, 0.
  at(m, 0, 0) = -1;
  at(m, 0, 1) = -1;
  at(m, 0, 2) = -1;
  BoundingBox unit;
  unit.min = {0, 0, 0};
  unit.max = {1, 1, 1};
  const BoundingBox b = transform_box(m, unit);
  EXPECT_DOUBLE_EQ(b.min.x, -3);
  EXPECT_DOUBLE_EQ(b.max.x, 0);
  EXPECT_DOUBLE_EQ(b.min.y, 0);
  EXPECT_DOUBLE_EQ(b.max.z, 1);
}

TEST(TransformPoint, DividesByTheHomogeneousCoordinateOnlyWhenNotOne) {
  Matrix4 m = identity_matrix();
  expect_vec(transform_point(m, {2, 4, 6}), {2, 4, 6});
  // The homogeneous coordinate becomes 2, which halves the point.
  at(m, 3, 3) = 2;
  expect_vec(transform_point(m, {2, 4, 6}), {1, 2, 3});
}

}  // namespace
}  // namespace quelto
