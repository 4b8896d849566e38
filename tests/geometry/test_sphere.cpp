/*
 * Checks a sphere centred on its local origin: point containment, signed distance with its radial
 * normal, world bounds, and the calls that end the process. The distance query returns the normal
 * and writes the distance and smoothness through references, so those tests set both variables
 * beforehand and read them after the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/fatal.h"
#include "geometry/sphere.h"

namespace quelto {
namespace {

constexpr double TOL = 0x1p-22;

TEST(SphereContains, SurfaceWithinTolIsInside) {
  const Sphere sphere(TransformPair{}, 2.0);
  // TOL is a power of two, so 2.0 + TOL is exact and this point sits right on the limit, which
  // counts as inside.
  EXPECT_TRUE(sphere.contains({0.0, 0.0, 2.0 + TOL}, true, TOL));
  EXPECT_TRUE(sphere.contains({0.0, -2.0 - TOL, 0.0}, false, TOL));
  EXPECT_FALSE(sphere.contains({0.0, 0.0, 2.0 + 2 * TOL}, true, TOL));
  const double diag = (2.0 + TOL) / std::sqrt(3.0);
  // The square root and division round, so the tolerance gets 0.1% of slack. Below, each 1.2 is
  // under the radius, but the length is about 2.078.
  EXPECT_TRUE(sphere.contains({diag, diag, diag}, true, TOL * 1.001));
  EXPECT_FALSE(sphere.contains({1.2, 1.2, 1.2}, true, TOL));
}

TEST(SphereDistanceAndNormal, RadialDistanceAndUnnormalisedRadialNormal) {
  const Sphere sphere(TransformPair{}, 1.5);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int i = 0; i < 200; ++i) {
    const Vec3 p{u(rng), u(rng), u(rng)};
    double d = 0.0;
    bool smooth = true;
    const Vec3 n = sphere.distance_and_normal(p, d, smooth, false, TOL);
    SCOPED_TRACE(testing::Message() << "seed 11 sample " << i);
    EXPECT_DOUBLE_EQ(d, length(p) - 1.5);
    // The normal is p itself, unscaled; the foot point check must therefore divide by its length.
    EXPECT_EQ(n.x, p.x);
    EXPECT_EQ(n.y, p.y);
    EXPECT_EQ(n.z, p.z);
    EXPECT_TRUE(smooth);
    // The foot point lies on the sphere.
    EXPECT_NEAR(length(p - d * (n / length(n))), 1.5, 1e-12);
  }
}

TEST(SphereDistanceAndNormal, CentreHasNoNormalAndIsNotSmooth) {
  const Sphere sphere(TransformPair{}, 1.5);
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = sphere.distance_and_normal({0.0, 0.0, 0.0}, d, smooth, false, TOL);
  EXPECT_EQ(d, -1.5);
  EXPECT_EQ(length(n), 0.0);
  EXPECT_FALSE(smooth);
  // Reset so that a false left by the previous call cannot pass for this one's answer. The cutoff
  // is inclusive: TOL from the centre is not smooth, 2 * TOL is.
  smooth = true;
  sphere.distance_and_normal({TOL, 0.0, 0.0}, d, smooth, false, TOL);
  EXPECT_FALSE(smooth);
  smooth = true;
  sphere.distance_and_normal({2 * TOL, 0.0, 0.0}, d, smooth, false, TOL);
  EXPECT_TRUE(smooth);
}

TEST(SphereBounds, CubeThroughTheFrame) {
  TransformPair t;
  // The half-width in x becomes 0.5 * 2 = 1 around the centre 1, giving 0 to 2.
  at(t.to_world, 0, 0) = 2.0;  // stretched along x
  at(t.to_world, 0, 3) = 1.0;
  at(t.to_world, 2, 3) = -4.0;
  const Sphere sphere(t, 0.5);
  const BoundingBox b = sphere.bounds();
  EXPECT_DOUBLE_EQ(b.min.x, 0.0);
  EXPECT_DOUBLE_EQ(b.max.x, 2.0);
  EXPECT_DOUBLE_EQ(b.min.y, -0.5);
  EXPECT_DOUBLE_EQ(b.max.y, 0.5);
  EXPECT_DOUBLE_EQ(b.min.z, -4.5);
  EXPECT_DOUBLE_EQ(b.max.z, -3.5);
  EXPECT_FALSE(sphere.has_edges);
}

TEST(SphereDeathTest, HasNoPlanarForm) {
  const Sphere sphere(TransformPair{}, 1.0);
  EXPECT_EXIT(sphere.in_axial_range({0, 0, 0}, TOL), ::testing::ExitedWithCode(1),
              "An internal error has occured\\. Please contact Zentrava support\\.");
  EXPECT_EXIT(
      {
        double d = 0.0;
        bool smooth = true;
        sphere.planar_distance({0, 0, 0}, d, smooth, TOL);
      },
      ::testing::ExitedWithCode(1), "occured");
}

}  // namespace
}  // namespace quelto
