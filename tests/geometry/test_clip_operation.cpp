#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "geometry/clip_operation.h"
#include "tests/geometry/composite_fixtures.h"

namespace quelto {
namespace {

using testing_composite::SliceCube;
using testing_composite::world_box;
using testing_composite::world_sphere;

constexpr double TOL = 0x1p-22;
constexpr double PI = 3.141592653589793;

// Volume of `shape` by counting the centres of a lattice of cubes of edge h over `region`;
// exact for boxes whose faces lie on lattice planes.
double lattice_volume(const Geometry& shape, const Vec3& lo, const Vec3& hi, double h) {
  long count = 0;
  const int nx = static_cast<int>(std::lround((hi.x - lo.x) / h));
  const int ny = static_cast<int>(std::lround((hi.y - lo.y) / h));
  const int nz = static_cast<int>(std::lround((hi.z - lo.z) / h));
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nz; ++k) {
        const Vec3 p{lo.x + (i + 0.5) * h, lo.y + (j + 0.5) * h, lo.z + (k + 0.5) * h};
        count += geometry_contains_world(shape, p, true, TOL);
      }
    }
  }
  return count * h * h * h;
}

TEST(ClipOperationVolume, BoxesAgainstExactVolumes) {
  // Overlap [1, 2] x [1, 2] x [0, 2]: volume 2 of two boxes of volume 8.
  const GeometryPtr a = world_box({0, 0, 0}, {2, 2, 2});
  const GeometryPtr b = world_box({1, 1, 0}, {3, 3, 2});
  const struct {
    int32_t op;
    double volume;
  } cases[] = {{CLIP_UNION, 14.0}, {CLIP_INTERSECTION, 2.0}, {CLIP_DIFFERENCE, 6.0},
               {CLIP_SYMMETRIC_DIFFERENCE, 12.0}};
  for (const auto& c : cases) {
    const ClipOperation clip(a, b, c.op);
    EXPECT_NEAR(lattice_volume(clip, {-0.5, -0.5, -0.5}, {3.5, 3.5, 2.5}, 0.1), c.volume, 1e-9)
        << "operation " << c.op;
  }
}

TEST(ClipOperationVolume, SpheresAgainstTheLens) {
  // Unit spheres whose centres are 1 apart: the lens holds pi (4R + d)(2R - d)^2 / 12.
  const GeometryPtr a = world_sphere({0, 0, 0}, 1.0);
  const GeometryPtr b = world_sphere({1, 0, 0}, 1.0);
  const double ball = 4.0 / 3.0 * PI;
  const double lens = PI * 5.0 / 12.0;
  const struct {
    int32_t op;
    double volume;
  } cases[] = {{CLIP_UNION, 2 * ball - lens}, {CLIP_INTERSECTION, lens},
               {CLIP_DIFFERENCE, ball - lens}, {CLIP_SYMMETRIC_DIFFERENCE, 2 * ball - 2 * lens}};
  for (const auto& c : cases) {
    const ClipOperation clip(a, b, c.op);
    EXPECT_NEAR(lattice_volume(clip, {-1.2, -1.2, -1.2}, {2.2, 1.2, 1.2}, 0.04), c.volume,
                0.01 * c.volume)
        << "operation " << c.op;
  }
}

TEST(ClipOperationBounds, ByOperationAndDisjointIntersection) {
  const GeometryPtr a = world_box({0, 0, 0}, {1, 1, 1});
  const GeometryPtr b = world_box({2, 0, 0}, {3, 1, 1});
  const ClipOperation meet(a, b, CLIP_INTERSECTION);
  const BoundingBox m = meet.bounds();
  EXPECT_DOUBLE_EQ(m.min.x, 1.0);
  EXPECT_DOUBLE_EQ(m.max.x, 2.0);
  EXPECT_DOUBLE_EQ(m.min.y, 0.0);
  EXPECT_DOUBLE_EQ(m.max.z, 1.0);
  for (const Vec3& p : {Vec3{1.5, 0.5, 0.5}, Vec3{0.5, 0.5, 0.5}, Vec3{2.5, 0.5, 0.5}}) {
    EXPECT_FALSE(meet.contains(p, false, TOL));
  }
  EXPECT_DOUBLE_EQ(ClipOperation(a, b, CLIP_UNION).bounds().max.x, 3.0);
  EXPECT_DOUBLE_EQ(ClipOperation(a, b, CLIP_SYMMETRIC_DIFFERENCE).bounds().max.x, 3.0);
  EXPECT_DOUBLE_EQ(ClipOperation(a, b, CLIP_DIFFERENCE).bounds().max.x, 1.0);
}

TEST(ClipOperationDistance, DifferenceCoveredByItsSecondOperand) {
  const GeometryPtr a = world_box({0, 0, 0}, {1, 1, 1});
  const GeometryPtr b = world_box({-1, -1, -1}, {2, 2, 2});
  const ClipOperation clip(a, b, CLIP_DIFFERENCE);
  EXPECT_EQ(lattice_volume(clip, {-1.5, -1.5, -1.5}, {2.5, 2.5, 2.5}, 0.1), 0.0);
  // At (0.5, 0.5, 0.8): da = -0.2, db = -1.2, so -db = 1.2 wins with b's normal turned inward.
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = clip.distance_and_normal({0.5, 0.5, 0.8}, d, smooth, false, TOL);
  EXPECT_NEAR(d, 1.2, 1e-12);
  EXPECT_EQ(n.z, -1.0);
}

TEST(ClipOperationDistance, TableOfCombinations) {
  // a: sphere of radius 1 at the origin; b: sphere of radius 1 at x = 1.5. At p = (-0.5, 0, 0)
  // da = -0.5 (normal -x), db = 1.0 (normal -x).
  const GeometryPtr a = world_sphere({0, 0, 0}, 1.0);
  const GeometryPtr b = world_sphere({1.5, 0, 0}, 1.0);
  const Vec3 p{-0.5, 0, 0};
  const struct {
    int32_t op;
    double distance;
    double normal_x;
  } cases[] = {{CLIP_UNION, -0.5, -1.0},
               {CLIP_INTERSECTION, 1.0, -1.0},
               {CLIP_DIFFERENCE, -0.5, -1.0},  // max(-0.5, -1.0): a's
               {CLIP_SYMMETRIC_DIFFERENCE, -0.5, -1.0}};
  for (const auto& c : cases) {
    double d = 0.0;
    bool smooth = true;
    const Vec3 n = ClipOperation(a, b, c.op).distance_and_normal(p, d, smooth, false, TOL);
    EXPECT_DOUBLE_EQ(d, c.distance) << c.op;
    EXPECT_DOUBLE_EQ(n.x, c.normal_x) << c.op;
  }
  // At (1.2, 0, 0): da = 0.2 (+x), db = -0.7 (-x). Difference: -db = 0.7 from b, turned.
  double d = 0.0;
  bool smooth = true;
  Vec3 n = ClipOperation(a, b, CLIP_DIFFERENCE).distance_and_normal({1.2, 0, 0}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, 0.7);
  EXPECT_DOUBLE_EQ(n.x, 1.0);
  // Symmetric difference: m = -0.7 (b), M = 0.2 (a); -M = -0.2 wins, a's normal turned.
  n = ClipOperation(a, b, CLIP_SYMMETRIC_DIFFERENCE).distance_and_normal({1.2, 0, 0}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, -0.2);
  EXPECT_DOUBLE_EQ(n.x, -1.0);
}

TEST(ClipOperationDistance, SymmetricDifferenceTieTakesTheSecondOperand) {
  // Equal spheres at x = -1 and x = 1: every point of the plane x = 0 has da = db, and the
  // two normals differ in x.
  const GeometryPtr a = world_sphere({-1, 0, 0}, 1.5);
  const GeometryPtr b = world_sphere({1, 0, 0}, 1.5);
  const ClipOperation clip(a, b, CLIP_SYMMETRIC_DIFFERENCE);
  double d = 0.0;
  bool smooth = true;
  // Outside both: d = m = sqrt(1 + 4) - 1.5 from b, as it stands.
  Vec3 n = clip.distance_and_normal({0, 2, 0}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, std::sqrt(5.0) - 1.5);
  EXPECT_LT(n.x, 0.0);
  // Inside both: -M wins, b's normal turned inward (towards +x).
  n = clip.distance_and_normal({0, 0.5, 0}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, 1.5 - std::sqrt(1.25));
  EXPECT_GT(n.x, 0.0);
  // The flag follows the same operand: at b's centre (not smooth) against a smooth a.
  const ClipOperation centred(world_sphere({1, 0, 0}, 1.0), world_sphere({0, 0, 0}, 0.0),
                              CLIP_SYMMETRIC_DIFFERENCE);
  smooth = true;
  centred.distance_and_normal({0, 0, 0}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, 0.0);
  EXPECT_FALSE(smooth);
}

TEST(ClipOperationEdges, InnerCornerOfAnLShapedUnion) {
  const GeometryPtr a = world_box({0, 0, 0}, {2, 1, 1});
  const GeometryPtr b = world_box({0, 0, 0}, {1, 2, 1});
  ClipOperation l_shape(a, b, CLIP_UNION);
  EXPECT_TRUE(l_shape.has_edges);
  double angle = 0.0;
  int axis = -1;
  ASSERT_TRUE(l_shape.on_edge({1, 1, 0.5}, angle, axis, TOL));
  EXPECT_DOUBLE_EQ(angle, PI / 2.0);
  EXPECT_EQ(axis, 2);

  // A box's own edge along world y, reported by the box.
  axis = -1;
  ASSERT_TRUE(l_shape.on_edge({2, 0.5, 0}, angle, axis, TOL));
  EXPECT_DOUBLE_EQ(angle, PI / 2.0);
  EXPECT_EQ(axis, 1);
  a->is_2d_material = true;
  ASSERT_TRUE(l_shape.on_edge({2, 0.5, 0}, angle, axis, TOL));
  EXPECT_EQ(angle, 0.0);

  // Off the surface, and on a face away from any edge.
  EXPECT_FALSE(l_shape.on_edge({0.5, 0.5, 0.5}, angle, axis, TOL));
  EXPECT_FALSE(l_shape.on_edge({1.5, 0.5, 1.0}, angle, axis, TOL));
}

TEST(ClipOperationSlices, AxisAndSectionFlagsFollowTheOperands) {
  const GeometryPtr plain = world_box({0, 0, 0}, {1, 1, 1});
  const auto z_slab = std::make_shared<SliceCube>(2, translation_pair({0, 0, 3}));
  const auto x_slab = std::make_shared<SliceCube>(0);

  const ClipOperation b_only(plain, x_slab, CLIP_UNION);
  EXPECT_EQ(b_only.normal_axis, 0);
  EXPECT_TRUE(b_only.depends_on_slice());

  ClipOperation both_same(z_slab, std::make_shared<SliceCube>(2), CLIP_UNION);
  EXPECT_TRUE(both_same.depends_on_slice());
  EXPECT_FALSE(both_same.forces_compute_section);
  // The slice point reaches each operand in its own frame.
  both_same.prepare_slice({0, 0, 3.25});
  EXPECT_DOUBLE_EQ(z_slab->prepared.z, 0.25);

  const ClipOperation crossed(z_slab, x_slab, CLIP_UNION);
  EXPECT_EQ(crossed.normal_axis, 2);
  EXPECT_FALSE(crossed.depends_on_slice());
  EXPECT_TRUE(crossed.forces_compute_section);
  EXPECT_TRUE(crossed.contains({0, 0, 0}, false, TOL));
  EXPECT_TRUE(x_slab->last_compute_section);
}

TEST(ClipOperationContains, AsksTheSecondOperandOnlyWhenNeeded) {
  const auto probe = std::make_shared<SliceCube>(2);
  const GeometryPtr a = world_box({-1, -1, -1}, {1, 1, 1});
  // Inside a and b: the union is decided without b, the difference asks it.
  probe->last_compute_section = false;
  EXPECT_TRUE(ClipOperation(a, probe, CLIP_UNION).contains({0.2, 0, 0}, true, TOL));
  EXPECT_FALSE(probe->last_compute_section);
  EXPECT_FALSE(ClipOperation(a, probe, CLIP_DIFFERENCE).contains({0.2, 0, 0}, true, TOL));
  EXPECT_TRUE(probe->last_compute_section);
  // Outside b's box: b is not asked.
  probe->last_compute_section = false;
  EXPECT_TRUE(ClipOperation(a, probe, CLIP_DIFFERENCE).contains({0.9, 0, 0}, true, TOL));
  EXPECT_FALSE(probe->last_compute_section);
}

}  // namespace
}  // namespace quelto
