/*
 * Checks Cylinder and TaperedCylinder in their local frame, where the axis is z, against distances
 * and normals worked out by hand or from a closed form. Most distance checks go through query,
 * which collects distance, smooth flag and normal from one call, and then through
 * expect_direction, which ignores the normal's length. Containment is probed just inside and just
 * outside the tolerance. Bounds are compared with known extents, with a scan over the height, and
 * under a rotated and shifted frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "geometry/cylinder.h"

namespace quelto {
namespace {

// A power of two, so sums such as 2.0 + 2 * TOL are exact in double and the limits are hit without
// rounding.
constexpr double TOL = 0x1p-22;

// The flag starts as true, so a false value after a call can only come from the shape clearing it.
struct Query {
  double distance = 0.0;
  bool smooth = true;
  Vec3 normal;
};

// Each call starts from a fresh Query, so a flag cleared by one point can't leak into the next
// check.
template <class Shape>
Query query(const Shape& shape, const Vec3& p) {
  Query q;
  q.normal = shape.distance_and_normal(p, q.distance, q.smooth, false, TOL);
  return q;
}

// Needs a non-zero vector: a zero one gives NaN, which fails each EXPECT_NEAR.
Vec3 unit(const Vec3& v) { return v / length(v); }

// Both sides are scaled to length 1 first, so a case can state its normal as a plain offset such
// as (0, 1, 0.5).
void expect_direction(const Vec3& got, const Vec3& want) {
  const Vec3 g = unit(got);
  const Vec3 w = unit(want);
  EXPECT_NEAR(g.x, w.x, 1e-12);
  EXPECT_NEAR(g.y, w.y, 1e-12);
  EXPECT_NEAR(g.z, w.z, 1e-12);
}

TEST(CylinderContains, AxialAndRadialBoundsWithinTol) {
  const Cylinder cyl(TransformPair{}, 2.0, 1.0);
  EXPECT_TRUE(cyl.contains({0.0, 0.0, -TOL}, true, TOL));
  EXPECT_FALSE(cyl.contains({0.0, 0.0, -2 * TOL}, true, TOL));
  EXPECT_TRUE(cyl.contains({0.0, 0.0, 2.0 + TOL}, false, TOL));
  EXPECT_FALSE(cyl.contains({0.0, 0.0, 2.0 + 2 * TOL}, false, TOL));
  EXPECT_TRUE(cyl.contains({0.0, -1.0 - TOL, 1.0}, true, TOL));
  EXPECT_FALSE(cyl.contains({0.0, -1.0 - 2 * TOL, 1.0}, true, TOL));
  // Each coordinate is below the radius, but the distance from the axis is about 1.06, so the
  // limit must be round and not square.
  EXPECT_FALSE(cyl.contains({0.75, 0.75, 1.0}, true, TOL));
  EXPECT_TRUE(cyl.contains_section({0.7, 0.7}, TOL));
  EXPECT_EQ(cyl.section_axis(), 2);
  EXPECT_FALSE(cyl.has_edges);
}

TEST(CylinderDistanceAndNormal, WallCapAndRimCases) {
  // Caps at z = 0 and z = 2. Beyond the top rim, (0, 4, 3.5) is 3 past the wall and 1.5 past the
  // cap: distance sqrt(9 + 2.25), normal along (0, 3, 1.5).
  const Cylinder cyl(TransformPair{}, 2.0, 1.0);
  struct Case {
    const char* what;
    Vec3 p;
    double distance;
    Vec3 normal;
  } cases[] = {
      {"inside near the wall", {0.0, -0.75, 1.0}, -0.25, {0, -1, 0}},
      {"inside near the top cap", {0.1, 0.0, 1.75}, -0.25, {0, 0, 1}},
      {"inside near the bottom cap", {0.1, 0.2, 0.125}, -0.125, {0, 0, -1}},
      {"straight above the top cap", {0.0, 0.0, 3.0}, 1.0, {0, 0, 1}},
      {"above the top cap within the radius", {0.5, 0.25, 2.5}, 0.5, {0, 0, 1}},
      {"below the bottom cap", {0.25, 0.0, -0.5}, 0.5, {0, 0, -1}},
      {"beside the wall", {3.0, 0.0, 1.5}, 2.0, {1, 0, 0}},
      {"beyond the top rim", {0.0, 4.0, 3.5}, std::sqrt(9.0 + 2.25), {0, 1, 0.5}},
      {"beyond the bottom rim", {-2.0, 0.0, -1.0}, std::sqrt(2.0), {-1, 0, -1}},
  };
  for (const Case& c : cases) {
    const Query q = query(cyl, c.p);
    EXPECT_DOUBLE_EQ(q.distance, c.distance) << c.what;
    expect_direction(q.normal, c.normal);
  }
}

TEST(CylinderDistanceAndNormal, MidPlaneTakesWallWhenNearerElseCapWithZeroNormal) {
  // Both caps are 0.5 away from z = 0.5. At x = 1.75 the wall is 0.25 away and wins; at x = 0.5 it
  // is 1.5 away, so a cap wins, but neither side is preferred and the normal is zero.
  const Cylinder cyl(TransformPair{}, 1.0, 2.0);
  Query q = query(cyl, {1.75, 0.0, 0.5});
  EXPECT_DOUBLE_EQ(q.distance, -0.25);
  expect_direction(q.normal, {1, 0, 0});
  q = query(cyl, {0.5, 0.0, 0.5});
  EXPECT_DOUBLE_EQ(q.distance, -0.5);
  // Compared by component, because expect_direction can't scale a zero normal.
  EXPECT_EQ(q.normal.x, 0.0);
  EXPECT_EQ(q.normal.y, 0.0);
  EXPECT_EQ(q.normal.z, 0.0);
}

TEST(CylinderDistanceAndNormal, SmoothClearedOnTheAxisAndWhereWallAndCapAreEquallyNear) {
  const Cylinder cyl(TransformPair{}, 2.0, 1.0);
  EXPECT_FALSE(query(cyl, {0.0, 0.0, 1.5}).smooth);             // on the axis
  EXPECT_FALSE(query(cyl, {0.5, 0.0, 1.5}).smooth);             // wall and cap both 0.5 away
  // Also halfway between the caps, but the wall at 0.5 beats both of them at 1.0, so nothing is
  // tied.
  EXPECT_TRUE(query(cyl, {0.5, 0.0, 1.0}).smooth);
  EXPECT_TRUE(query(cyl, {2.0, 0.0, 3.5}).smooth);               // rim, 1 vs 1.5
}

// Closed-form distance of a finite cylinder against the wall/cap/rim case analysis, and the
// foot point p - d * unit(n) on the surface.
TEST(CylinderDistanceAndNormal, MatchesClosedFormDistanceOnRandomPoints) {
  const double h = 1.5;
  const double r = 0.75;
  const Cylinder cyl(TransformPair{}, h, r);
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> u(-2.5, 2.5);
  for (int i = 0; i < 3000; ++i) {
    // The shift by h / 2 centres the samples on the cylinder, so both caps are covered equally.
    const Vec3 p{u(rng), u(rng), u(rng) + h / 2};
    const double rho = std::hypot(p.x, p.y);
    const double radial = rho - r;
    // Signed like radial: negative between the caps, positive beyond them.
    const double axial = std::fabs(p.z - h / 2) - h / 2;
    // Inside, the nearer surface is the larger of two negatives: radial -0.25 and axial -0.5 give
    // -0.25. Outside, only the positive excesses count, so radial 0.3 and axial -0.2 give 0.3.
    const double expected =
        (radial <= 0 && axial <= 0)
            ? std::max(radial, axial)
            : std::hypot(std::max(radial, 0.0), std::max(axial, 0.0));
    const Query q = query(cyl, p);
    SCOPED_TRACE(testing::Message() << "seed 4242 sample " << i << " p " << p.x << " " << p.y
                                    << " " << p.z);
    EXPECT_NEAR(q.distance, expected, 1e-12);
    // Inside, the distance is negative, so the subtraction moves the point outward along the
    // normal; outside, it moves it back in.
    const Vec3 foot = p - q.distance * unit(q.normal);
    const double foot_radial = std::hypot(foot.x, foot.y) - r;
    const double foot_axial = std::fabs(foot.z - h / 2) - h / 2;
    // The larger of the two is zero exactly on the surface: negative means the foot is still
    // inside, positive that it lies outside.
    EXPECT_NEAR(std::max(foot_radial, foot_axial), 0.0, 1e-12);
  }
}

TEST(CylinderNegativeHeight, SpansFromHeightToZero) {
  // With a negative height the plane z = 0 becomes the top cap and the body hangs down to z = -2.
  const Cylinder cyl(TransformPair{}, -2.0, 1.0);
  EXPECT_TRUE(cyl.contains({0.0, 0.0, -1.5}, true, TOL));
  EXPECT_TRUE(cyl.contains({0.0, 0.0, TOL}, true, TOL));
  EXPECT_FALSE(cyl.contains({0.0, 0.0, 0.5}, true, TOL));
  const BoundingBox b = cyl.bounds();
  EXPECT_EQ(b.min.z, -2.0);
  EXPECT_EQ(b.max.z, 0.0);
  // Inside: negative distance to the nearer cap, the one at z = 0.
  Query q = query(cyl, {0.5, 0.0, -0.25});
  // The cap at z = 0 is 0.25 away, the wall 0.5 and the cap at z = -2 is 1.75 away.
  EXPECT_DOUBLE_EQ(q.distance, -0.25);
  expect_direction(q.normal, {0, 0, 1});
  q = query(cyl, {0.0, 0.25, -2.5});
  EXPECT_DOUBLE_EQ(q.distance, 0.5);
  expect_direction(q.normal, {0, 0, -1});
}

TEST(CylinderBounds, AxisFrameAndTranslation) {
  // The axis frame applies first and the shift second: local z turns into world x, so height 4
  // spans x from 1 to 5 around the line y = 2, z = 3.
  const TransformPair t =
      compose_transform_pairs(translation_pair({1.0, 2.0, 3.0}), axis_transform_pair(0));
  const Cylinder cyl(t, 4.0, -0.5);  // a negative radius still spans |r|
  const BoundingBox b = cyl.bounds();
  EXPECT_DOUBLE_EQ(b.min.x, 1.0);
  EXPECT_DOUBLE_EQ(b.max.x, 5.0);
  EXPECT_DOUBLE_EQ(b.min.y, 1.5);
  EXPECT_DOUBLE_EQ(b.max.y, 2.5);
  EXPECT_DOUBLE_EQ(b.min.z, 2.5);
  EXPECT_DOUBLE_EQ(b.max.z, 3.5);
}

// tan(angle) = 0.25 throughout, so radii are exact binary fractions.
const double QUARTER_SLOPE = std::atan(0.25);

TEST(TaperedCylinderFrame, CapHeightsAndReferenceRadiusPerReferencePlane) {
  struct Case {
    int32_t code;
    double z_top, z_bottom, z_middle;
  } cases[] = {
      {REFERENCE_PLANE_TOP, 0.0, -2.0, -1.0},
      {REFERENCE_PLANE_MIDDLE, 1.0, -1.0, 0.0},
      {REFERENCE_PLANE_BOTTOM, 2.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    // Only the reference plane changes between cases; height 2 stays, so the caps keep their
    // spacing and move together along z.
    const TaperedCylinder cone(TransformPair{}, 2.0, QUARTER_SLOPE, c.code, 1.0);
    SCOPED_TRACE(testing::Message() << "reference plane " << c.code);
    EXPECT_DOUBLE_EQ(cone.tan_angle, 0.25);
    EXPECT_EQ(cone.z_top, c.z_top);
    EXPECT_EQ(cone.z_bottom, c.z_bottom);
    EXPECT_EQ(cone.z_middle, c.z_middle);
    // The given radius is the radius of the reference plane, local z = 0.
    EXPECT_TRUE(cone.contains({1.0 + TOL, 0.0, 0.0}, true, TOL));
    EXPECT_FALSE(cone.contains({0.0, 1.0 + 2 * TOL, 0.0}, true, TOL));
    // Narrower towards +z: 0.25 less radius per unit of height.
    EXPECT_TRUE(cone.contains({0.0, 1.0 - 0.25 * c.z_top, c.z_top}, true, TOL));
    EXPECT_FALSE(cone.contains({0.0, 1.0 - 0.25 * c.z_top + 3 * TOL, c.z_top}, true, TOL));
    // The radius grows below the reference plane: 1.5 at z = -2 for the top case, 1.25 at z = -1
    // for the middle one.
    EXPECT_TRUE(cone.contains({1.0 - 0.25 * c.z_bottom, 0.0, c.z_bottom}, true, TOL));
    // On the axis the wall can't reject the point, so this checks the height limit alone.
    EXPECT_FALSE(cone.contains({0.0, 0.0, c.z_top + 2 * TOL}, true, TOL));
    EXPECT_FALSE(cone.contains({0.0, 0.0, c.z_bottom - 2 * TOL}, true, TOL));
  }
}

TEST(TaperedCylinderBounds, LateralExtentIsTheLargestRadiusOverTheHeight) {
  for (int32_t code : {REFERENCE_PLANE_TOP, REFERENCE_PLANE_MIDDLE, REFERENCE_PLANE_BOTTOM}) {
    // The sign of the angle decides which end is the wide one, so both ends get their turn.
    for (double angle : {QUARTER_SLOPE, -QUARTER_SLOPE}) {
      const TaperedCylinder cone(TransformPair{}, 2.0, angle, code, 1.0);
      // Brute force over the height.
      double widest = 0.0;
      // The radius is linear in z, so its extreme lies at an end; k = 0 and k = 1000 land on both.
      for (int k = 0; k <= 1000; ++k) {
        const double z = cone.z_bottom + (cone.z_top - cone.z_bottom) * k / 1000.0;
        widest = std::max(widest, std::fabs(cone.radius_at(z)));
      }
      const BoundingBox b = cone.bounds();
      SCOPED_TRACE(testing::Message() << "reference plane " << code << " angle " << angle);
      EXPECT_DOUBLE_EQ(b.max.x, widest);
      EXPECT_DOUBLE_EQ(b.min.y, -widest);
      EXPECT_EQ(b.min.z, cone.z_bottom);
      EXPECT_EQ(b.max.z, cone.z_top);
    }
  }
  // Reference plane at the top with a positive angle: widest at the bottom.
  const TaperedCylinder top(TransformPair{}, 2.0, QUARTER_SLOPE, REFERENCE_PLANE_TOP, 1.0);
  // 1 + 0.25 * 2 = 1.5 at the bottom cap, two units below the reference plane.
  EXPECT_DOUBLE_EQ(top.bounds().max.x, 1.5);
}

TEST(TaperedCylinderContains, NothingBeyondTheApex) {
  // Radius 1 at the bottom, 45 degree walls: the apex is at z = 1, the top cap at z = 3.
  const TaperedCylinder cone(TransformPair{}, 3.0, std::atan(1.0), REFERENCE_PLANE_BOTTOM, 1.0);
  EXPECT_TRUE(cone.contains({0.0, 0.0, 1.0}, true, TOL));
  // The radius formula gives -0.5 here; comparing squares alone would accept this point on the
  // axis, although it lies between the caps.
  EXPECT_FALSE(cone.contains({0.0, 0.0, 1.5}, true, TOL));
  EXPECT_FALSE(cone.contains_section({0.0, 0.0, 2.5}, true, TOL));
}

TEST(TaperedCylinderDistanceAndNormal, SlantedWallCapsAndRim) {
  // Caps at z = -1 and z = 1, with radius 1.25 at the bottom and 0.75 at the top.
  const TaperedCylinder cone(TransformPair{}, 2.0, QUARTER_SLOPE, REFERENCE_PLANE_MIDDLE, 1.0);
  const double cos_angle = 1.0 / std::sqrt(1.0625);
  // Perpendicular distance to the wall line rho = 1 - z / 4 of the (rho, z) half-plane.
  const auto wall_distance = [](double rho, double z) {
    // The horizontal gap times the cosine of the wall angle: at rho = 0.5, z = 0 the gap is -0.5
    // and the distance about -0.485.
    return (rho - (1.0 - 0.25 * z)) / std::sqrt(1.0625);
  };
  struct Case {
    const char* what;
    Vec3 p;
    double distance;
    Vec3 normal;
  } cases[] = {
      {"inside near the wall", {0.5, 0.0, 0.0}, wall_distance(0.5, 0.0), {1, 0, 0.25}},
      {"outside beside the wall", {0.0, -2.0, 0.5}, wall_distance(2.0, 0.5), {0, -1, 0.25}},
      {"inside near the top cap", {0.0, 0.0, 0.875}, -0.125, {0, 0, 1}},
      {"above the top cap", {0.2, 0.0, 1.5}, 0.5, {0, 0, 1}},
      {"below the bottom cap", {0.2, 0.0, -1.5}, 0.5, {0, 0, -1}},
      // Outside the caps the in-plane distance is taken at the point's own height.
      {"beyond the top rim", {3.0, 0.0, 2.0}, std::sqrt(2.5 * 2.5 + 1.0), {1, 0, 0.4}},
  };
  // For the rim case the wall line is extended to z = 2, where the radius is 0.5: 2.5 outward and
  // 1 upward give sqrt(7.25) and the direction (1, 0, 0.4).
  for (const Case& c : cases) {
    const Query q = query(cone, c.p);
    EXPECT_NEAR(q.distance, c.distance, 1e-14) << c.what;
    expect_direction(q.normal, c.normal);
  }
  // The wall normal is the outward normal of the cone surface.
  const Query q = query(cone, {0.0, 0.7, -0.3});
  // At z = -0.3 the wall is about 0.36 away and the nearer cap 0.7, so the wall decides the
  // normal.
  expect_direction(q.normal, {0.0, cos_angle, cos_angle * 0.25});
}

TEST(TaperedCylinderPlanarDistance, RadiusAtThePointsHeight) {
  const TaperedCylinder cone(TransformPair{}, 2.0, QUARTER_SLOPE, REFERENCE_PLANE_BOTTOM, 1.0);
  double d = 0.0;
  bool smooth = true;
  const Vec2 n = cone.planar_distance({0.0, 2.0, 2.0}, d, smooth, TOL);
  // At z = 2 the radius has shrunk to 0.5, so a point 2 from the axis is 1.5 outside. The normal
  // comes back as the in-plane offset, not scaled to length 1.
  EXPECT_DOUBLE_EQ(d, 1.5);
  EXPECT_EQ(n.x, 0.0);
  EXPECT_EQ(n.y, 2.0);
  EXPECT_TRUE(smooth);
  // This close to the axis no radial direction stands out, so the flag, still true from the call
  // before, must be cleared.
  cone.planar_distance({TOL, 0.0, 1.0}, d, smooth, TOL);
  EXPECT_FALSE(smooth);
  // Far outside the wall on purpose: only the height counts here.
  EXPECT_TRUE(cone.in_axial_range({5.0, 5.0, 2.0 + TOL}, TOL));
  EXPECT_FALSE(cone.in_axial_range({0.0, 0.0, -2 * TOL}, TOL));
}

TEST(TaperedCylinderDeathTest, BoundsRefuseAnUnknownReferencePlane) {
  // Built outside the death assertion, so the constructor has to accept code 3; only bounds may
  // end the process.
  const TaperedCylinder cone(TransformPair{}, 2.0, QUARTER_SLOPE, 3, 1.0);
  // The call runs in a child process, so its exit doesn't stop the other tests; the text is
  // searched for in the child's stderr.
  EXPECT_EXIT(cone.bounds(), ::testing::ExitedWithCode(1), "occured");
}

}  // namespace
}  // namespace quelto
