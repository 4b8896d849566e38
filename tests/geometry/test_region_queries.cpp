#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/tolerance.h"
#include "geometry/box.h"
#include "geometry/geometry_group.h"
#include "geometry/region_queries.h"
#include "geometry/sphere.h"
#include "tests/geometry/composite_fixtures.h"

namespace quelto {
namespace {

using testing_composite::world_box;
using testing_composite::world_sphere;

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Overlapping spheres of several sizes, some turned and doubled, and boxes among them.
std::vector<GeometryPtr> crowded_members(std::vector<Vec3>& surface_points) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> r(0.03, 0.09);
  std::vector<GeometryPtr> members;
  for (int i = 0; i < 160; ++i) {
    const Vec3 c{u(rng), u(rng), u(rng)};
    const double radius = r(rng);
    if (i % 8 == 7) {
      members.push_back(world_box(c - Vec3{radius, radius, 0.5 * radius}, c + Vec3{radius, radius, 0.5 * radius}));
    } else if (i % 8 == 6) {
      TransformPair doubled = translation_pair(c);
      for (int a = 0; a < 3; ++a) {
        at(doubled.to_world, a, a) = 2.0;
        at(doubled.to_local, a, a) = 0.5;
        at(doubled.to_local, a, 3) = -0.5 * c[a];
      }
      members.push_back(std::make_shared<Sphere>(doubled, 0.5 * radius));
      // Its doubled tolerance reaches out of its box on the axes, and out of its leaf's box when
      // it is the leaf's outermost member: there the group does not ask it.
      for (int a = 0; a < 3; ++a) {
        for (double side : {-1.0, 1.0}) {
          Vec3 q = c;
          q[a] += side * radius;
          q[a] += side * 1.5 * float_ulp_tolerance(length(q));
          surface_points.push_back(q);
        }
      }
    } else {
      members.push_back(world_sphere(c, radius));
    }
    for (int k = 0; k < 4; ++k) {
      Vec3 d{u(rng), u(rng), u(rng)};
      surface_points.push_back(c + (radius / length(d)) * d);
    }
    // Planes through zero, where points of either sign of zero meet.
    surface_points.push_back({0.0, c.y, c.z + radius});
  }
  return members;
}

void expect_same_answers(const RegionQueries& region, const Geometry& group, const Vec3& q) {
  const double tol = float_ulp_tolerance(length(q));
  const testing::Message where = testing::Message() << "(" << q.x << ", " << q.y << ", " << q.z << ")";
  EXPECT_EQ(region_contains_world(region, q, true, tol), geometry_contains_world(group, q, true, tol)) << where;
  double d = 0.0, d_ref = 0.0;
  bool s = true, s_ref = true;
  const Vec3 n = region_normal_world(region, q, d, s, false, tol);
  const Vec3 n_ref = geometry_normal_world(group, q, d_ref, s_ref, false, tol);
  EXPECT_TRUE(same_bits(d, d_ref)) << where << " " << d << " " << d_ref;
  EXPECT_EQ(s, s_ref) << where;
  EXPECT_TRUE(same_bits(n.x, n_ref.x) && same_bits(n.y, n_ref.y) && same_bits(n.z, n_ref.z)) << where;
}

// Stencil-sized boxes around surface points: where the group tells which members answer for it
// over a box, every answer through them is the group's own, bit for bit, and it tells for most
// boxes.
TEST(RegionQueries, MemberAnswersAreTheGroupsBitForBit) {
  std::vector<Vec3> surface_points;
  const GeometryGroup group(crowded_members(surface_points));
  ASSERT_TRUE(group.answers_by_member);
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> w(0.0, 1.0);
  int regions = 0, served = 0, contains_told = 0;
  for (const Vec3& c : surface_points) {
    for (double half : {0.004, 0.012, 0.03}) {
      BoundingBox box;
      box.min = c - Vec3{half, half, half};
      box.max = c + Vec3{half, half, half};
      Vec3 farthest;
      for (int a = 0; a < 3; ++a) farthest[a] = std::max(std::fabs(box.min[a]), std::fabs(box.max[a]));
      const RegionQueries region = region_queries(group, box, float_ulp_tolerance(length(farthest)));
      ++regions;
      served += region.members.nearest != nullptr;
      contains_told += region.members.contains_count >= 0;
      std::vector<Vec3> points = {box.min, box.max, c, {-0.0, c.y, c.z}, {0.0, c.y, c.z}};
      for (int k = 0; k < 12; ++k) {
        points.push_back({box.min.x + w(rng) * 2.0 * half, box.min.y + w(rng) * 2.0 * half,
                          box.min.z + w(rng) * 2.0 * half});
      }
      for (const Vec3& q : points) expect_same_answers(region, group, q);
    }
  }
  EXPECT_GT(served, regions / 2);
  EXPECT_LT(served, regions);  // crowded spots are left to the group
  EXPECT_GT(contains_told, served);
}

// Groups whose searches are not the grids' (a projective frame, a 2D material, a shape of
// its own) tell nothing, and their region answers are theirs.
TEST(RegionQueries, NoMemberWhereTheGroupCannotName) {
  std::vector<Vec3> surface_points;
  std::vector<GeometryPtr> members = crowded_members(surface_points);
  TransformPair halving;
  at(halving.to_world, 3, 3) = 2.0;
  at(halving.to_local, 3, 3) = 0.5;
  std::vector<GeometryPtr> halved;
  for (int i = 0; i < 40; ++i) {
    halved.push_back(std::make_shared<Sphere>(compose_transform_pairs(halving, translation_pair(0.1 * i * Vec3{1, 1, 0})), 0.1));
  }
  const GeometryGroup projective(halved);
  EXPECT_FALSE(projective.answers_by_member);

  GeometryGroup planar(members);
  planar.is_2d_material = true;
  const GeometryPtr sphere = world_sphere({0, 0, 0}, 0.5);
  const std::vector<const Geometry*> shapes = {&projective, &planar, sphere.get()};
  for (const Geometry* shape : shapes) {
    for (const Vec3& c : {surface_points[0], surface_points[3], Vec3{0.1, 0.05, 0.5}}) {
      BoundingBox box;
      box.min = c - Vec3{0.004, 0.004, 0.004};
      box.max = c + Vec3{0.004, 0.004, 0.004};
      const RegionQueries region = region_queries(*shape, box, 1e-6);
      EXPECT_EQ(region.members.nearest, nullptr);
      EXPECT_EQ(region.members.contains_count, -1);
      expect_same_answers(region, *shape, c);
    }
  }
}

}  // namespace
}  // namespace quelto
