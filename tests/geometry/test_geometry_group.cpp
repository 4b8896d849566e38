#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "geometry/geometry_group.h"
#include "geometry/group_octree.h"
#include "geometry/sphere.h"
#include "geometry/box.h"
#include "tests/geometry/composite_fixtures.h"

namespace quelto {
namespace {

using testing_composite::SliceCube;
using testing_composite::world_box;
using testing_composite::world_sphere;

constexpr double TOL = 0x1p-22;
constexpr double PI = 3.141592653589793;

std::vector<GeometryPtr> spheres_in_a_row(int n) {
  std::vector<GeometryPtr> out;
  for (int i = 0; i < n; ++i) out.push_back(world_sphere({2.0 * i, 0, 0}, 0.5));
  return out;
}

TEST(GeometryGroupOctree, BuiltAboveTwentyMembers) {
  EXPECT_EQ(GeometryGroup(spheres_in_a_row(20)).octree, nullptr);
  const GeometryGroup group(spheres_in_a_row(21));
  ASSERT_NE(group.octree, nullptr);
  EXPECT_GT(group.octree->nodes[0].child_count, 0);

  // Concentric members all fall into one octant: the root stays a leaf holding all 21.
  std::vector<GeometryPtr> nested;
  for (int i = 0; i < 21; ++i) nested.push_back(world_sphere({0, 0, 0}, 1.0 + i));
  const GeometryGroup onion(nested);
  ASSERT_NE(onion.octree, nullptr);
  EXPECT_EQ(onion.octree->nodes.size(), 1u);
  EXPECT_EQ(onion.octree->nodes[0].member_indices.size(), 21u);
}

TEST(GeometryGroupOctree, RootCellFromTheLargestExtent) {
  // United box 1 x 5 x 3 in any order of the extents.
  for (const Vec3& size : {Vec3{1, 5, 3}, Vec3{5, 3, 1}, Vec3{3, 1, 5}}) {
    std::vector<GeometryPtr> members;
    members.push_back(world_box({0, 0, 0}, size));
    for (int i = 0; i < 20; ++i) members.push_back(world_box({0, 0, 0}, size / 4.0));
    const GeometryGroup group(members);
    EXPECT_DOUBLE_EQ(group.octree->nodes[0].half_size, 2.525);
    EXPECT_DOUBLE_EQ(group.octree->nodes[0].centre.x, size.x / 2.0);
  }
}

// Members scattered in a box, some overlapping, of three kinds of shape.
std::vector<GeometryPtr> scattered_members(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-4.0, 4.0);
  std::uniform_real_distribution<double> r(0.1, 0.6);
  std::vector<GeometryPtr> out;
  for (int i = 0; i < n; ++i) {
    const Vec3 c{u(rng), u(rng), 0.5 * u(rng)};
    if (i % 2 == 0) {
      out.push_back(world_sphere(c, r(rng)));
    } else {
      const Vec3 h{r(rng), r(rng), r(rng)};
      out.push_back(world_box(c - h, c + h));
    }
  }
  return out;
}

// The octree's answers against the scan over all members at random points.
TEST(GeometryGroupOctree, AgreesWithTheScanOverAllMembers) {
  const auto members = scattered_members(300, 17);
  const GeometryGroup group(members);
  ASSERT_NE(group.octree, nullptr);
  EXPECT_GT(group.octree->nodes.size(), 8u);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  for (int i = 0; i < 2000; ++i) {
    const Vec3 p{u(rng), u(rng), 0.5 * u(rng)};
    bool inside = false;
    double best = INFINITY;
    for (const GeometryPtr& m : members) {
      inside = inside || geometry_contains_world(*m, p, true, TOL);
      double d = 0.0;
      bool s = true;
      geometry_normal_world(*m, p, d, s, false, TOL);
      best = std::min(best, d);
    }
    EXPECT_EQ(group.contains(p, true, TOL), inside) << i;
    double d = 0.0;
    bool smooth = true;
    const Vec3 n = group.distance_and_normal(p, d, smooth, false, TOL);
    EXPECT_EQ(d, best) << i;
    EXPECT_NEAR(length(n), 1.0, 1e-12) << i;
  }
}

// A rotation about z by `angle` with a length factor per axis, then a shift.
TransformPair scaled_turn(double angle, const Vec3& scale, const Vec3& shift) {
  TransformPair t;
  const double c = std::cos(angle), s = std::sin(angle);
  const double rot[2][2] = {{c, -s}, {s, c}};
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 2; ++k) {
      at(t.to_world, r, k) = rot[r][k] * scale[k];
      at(t.to_local, k, r) = rot[r][k] / scale[k];
    }
  }
  at(t.to_world, 2, 2) = scale.z;
  at(t.to_local, 2, 2) = 1.0 / scale.z;
  for (int r = 0; r < 3; ++r) at(t.to_world, r, 3) = shift[r];
  const Vec3 back = transform_direction(t.to_local, shift);
  for (int r = 0; r < 3; ++r) at(t.to_local, r, 3) = -back[r];
  return t;
}

// Members whose box bounds their answers are skipped when far; the answers must stay those of
// the octree that asks every member it reaches, bit for bit, also a tolerance away from surfaces.
TEST(GeometryGroupOctree, SkippingFarMembersChangesNoAnswer) {
  std::vector<GeometryPtr> members;
  std::vector<std::pair<Vec3, double>> spheres;  // world centre and radius
  std::vector<bool> bounded;
  for (int i = 0; i < 32; ++i) {
    const Vec3 centre{0.3 * (i % 4), 0.3 * ((i / 4) % 4), 0.3 * (i / 16)};
    const double angle = 0.4 * i;
    switch (i % 4) {
      case 0:  // shifted only
        members.push_back(world_sphere(centre, 0.1));
        spheres.push_back({centre, 0.1});
        bounded.push_back(true);
        break;
      case 1:  // turned by quarter turns (its box touches it on the axes) and doubled
        members.push_back(std::make_shared<Sphere>(scaled_turn(PI / 2.0 * (i / 4), {2, 2, 2}, centre), 0.06));
        spheres.push_back({centre, 0.12});
        bounded.push_back(true);
        break;
      case 2:  // halved: the centre's unscaled depth would undercut the box; a shallower
               // sphere asked first around the same centre gives a best it must still beat
        members.push_back(world_sphere(centre, 0.15));
        spheres.push_back({centre, 0.15});
        bounded.push_back(true);
        members.push_back(std::make_shared<Sphere>(scaled_turn(angle, {0.5, 0.5, 0.5}, centre), 0.2));
        spheres.push_back({centre, 0.1});
        bounded.push_back(false);
        break;
      default:  // a turned box, stretched along one axis: no true distance
        members.push_back(std::make_shared<Box>(scaled_turn(angle, {1.0, 1.7, 1.0}, centre), Vec3{0.08, 0.05, 0.1}));
        bounded.push_back(false);
        break;
    }
  }
  const GroupOctree tree(members);
  GroupOctree every_member(members);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(tree.reach[i].bounded, bounded[i]) << "member " << i;
    every_member.reach[i].bounded = false;
  }

  std::vector<Vec3> points;
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-0.2, 1.1);
  for (int i = 0; i < 1500; ++i) points.push_back({u(rng), u(rng), 0.5 * u(rng)});
  // Points on, and a few tolerances off, every sphere, centres included.
  std::uniform_real_distribution<double> w(-1.0, 1.0);
  for (const auto& [centre, radius] : spheres) {
    points.push_back(centre);
    // Along the axes the surface touches its box: there the tolerance decides.
    std::vector<Vec3> dirs = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 0; k < 8; ++k) {
      const Vec3 dir{w(rng), w(rng), w(rng)};
      dirs.push_back(dir / length(dir));
    }
    for (const Vec3& dir : dirs) {
      for (double off : {-6.0, -2.0, -1.0, 0.0, 1.0, 1.5, 2.0, 3.0, 6.0}) {
        points.push_back(centre + (radius + off * TOL) * dir);
      }
    }
  }
  for (const Vec3& p : points) {
    for (double tol : {TOL, 1e-3}) {
      EXPECT_EQ(tree.contains(p, false, 0, tol), every_member.contains(p, false, 0, tol))
          << "(" << p.x << ", " << p.y << ", " << p.z << ") tol " << tol;
    }
    double d = FAR_DISTANCE, d_ref = FAR_DISTANCE;
    bool s = true, s_ref = true;
    const Vec3 n = tree.nearest_surface(p, d, s, false, TOL, 0);
    const Vec3 n_ref = every_member.nearest_surface(p, d_ref, s_ref, false, TOL, 0);
    EXPECT_EQ(d, d_ref) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    EXPECT_EQ(s, s_ref);
    EXPECT_EQ(n.x, n_ref.x);
    EXPECT_EQ(n.y, n_ref.y);
    EXPECT_EQ(n.z, n_ref.z);
  }
}

// The nearest search as the tree defines it: every member it reaches answers, box distances in
// full, children sorted by (distance, index).
Vec3 reference_nearest(const GroupOctree& tree, const Vec3& p, double& distance, bool& smooth, double tol,
                       int32_t k) {
  const GroupOctreeNode& node = tree.nodes[k];
  Vec3 normal;
  for (uint32_t i : node.member_indices) {
    double d = 0.0;
    bool s = true;
    const Vec3 n = geometry_normal_world(*tree.members[i], p, d, s, false, tol);
    if (d < distance) {
      distance = d;
      smooth = s;
      normal = n;
    }
  }
  std::vector<std::pair<double, int32_t>> order;
  for (int c = 0; c < node.child_count; ++c) {
    const BoundingBox& box = tree.nodes[node.children[c]].box;
    double inner = -BoundingBox::LARGEST, outer2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double q = std::fabs(p[a] - (box.min[a] + box.max[a]) / 2.0) - (box.max[a] - box.min[a]) / 2.0;
      inner = std::max(inner, q);
      outer2 += std::max(q, 0.0) * std::max(q, 0.0);
    }
    const double b = std::min(inner, 0.0) + std::sqrt(outer2);
    if (b < distance) order.push_back({b, node.children[c]});
  }
  std::sort(order.begin(), order.end());
  for (const auto& [b, child] : order) {
    if (distance <= b) break;
    double d = distance;
    bool s = true;
    const Vec3 n = reference_nearest(tree, p, d, s, tol, child);
    if (d < distance) {
      distance = d;
      smooth = s;
      normal = n;
    }
  }
  return normal;
}

// A lattice of equal spheres (exact ties halfway between them), spheres doubled and halved under
// turns, and stretched turned boxes whose distances are not true ones.
std::vector<GeometryPtr> mixed_lattice(std::vector<Vec3>& probes) {
  std::vector<GeometryPtr> members;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 4; ++k) {
        const Vec3 c{0.25 * i, 0.25 * j, 0.25 * k};
        members.push_back(world_sphere(c, 0.06));
        probes.push_back(c + Vec3{0.125, 0.125, 0.125});
        probes.push_back(c + Vec3{0.125, 0.0, 0.0});
        for (double off : {-2.0, -1.0, 0.0, 1.0, 1.5, 2.0, 3.0}) probes.push_back(c + Vec3{0.06 + off * TOL, 0, 0});
      }
    }
  }
  for (int i = 0; i < 40; ++i) {
    const Vec3 c{0.11 + 0.023 * i, 0.6 - 0.013 * i, 0.02 * (i % 7)};
    const double angle = 0.37 * i;
    switch (i % 3) {
      case 0:  // quarter turns keep its box touching it on the axes, where a doubled
               // tolerance reaches out of its leaf's box when it is the leaf's outermost member
        members.push_back(std::make_shared<Sphere>(scaled_turn(PI / 2.0 * (i / 3), {2, 2, 2}, c), 0.03));
        for (const Vec3& dir : {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1},
                                Vec3{0, 0, -1}}) {
          for (double off : {1.2, 1.5, 1.8}) probes.push_back(c + (0.06 + off * TOL) * dir);
        }
        break;
      case 1:
        members.push_back(std::make_shared<Sphere>(scaled_turn(angle, {0.5, 0.5, 0.5}, c), 0.1));
        break;
      default:
        members.push_back(std::make_shared<Box>(scaled_turn(angle, {1.0, 1.6, 1.0}, c), Vec3{0.04, 0.02, 0.05}));
        break;
    }
    for (double off : {-1.0, 0.0, 1.0, 2.5}) probes.push_back(c + Vec3{0.06 + off * TOL, 0, 0});
  }
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-0.2, 1.3);
  for (int i = 0; i < 3000; ++i) probes.push_back({u(rng), u(rng), u(rng)});
  return members;
}

// The group's own searches (a grid for containment, each sampled member asked once by the nearest
// search) give the tree walk's answers bit for bit, tolerances served by the grid or not.
TEST(GeometryGroupOctree, FastSearchesAnswerAsTheTreeWalk) {
  std::vector<Vec3> probes;
  const GeometryGroup group(mixed_lattice(probes));
  const GroupOctree& tree = *group.octree;
  ASSERT_FALSE(tree.grid.first.empty());
  ASSERT_GT(tree.nodes.size(), 9u);
  const double beyond_grid = 10.0 * tree.grid.margin;
  int inside = 0;
  for (const Vec3& p : probes) {
    for (double tol : {TOL, 0.5 * tree.grid.margin, beyond_grid}) {
      const bool walk = tree.contains(p, true, 0, tol);
      EXPECT_EQ(group.contains(p, true, tol), walk) << "(" << p.x << ", " << p.y << ", " << p.z << ") tol " << tol;
      inside += walk;
    }
    double d = 0.0, d_ref = FAR_DISTANCE;
    bool s = true, s_ref = true;
    const Vec3 n = group.distance_and_normal(p, d, s, false, TOL);
    const Vec3 n_ref = reference_nearest(tree, p, d_ref, s_ref, TOL, 0);
    EXPECT_EQ(d, d_ref) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    EXPECT_EQ(s, s_ref);
    EXPECT_EQ(n.x, n_ref.x);
    EXPECT_EQ(n.y, n_ref.y);
    EXPECT_EQ(n.z, n_ref.z);
  }
  EXPECT_GT(inside, 300);
}

TEST(GeometryGroupEdges, OctreeAndScanFindTheSameEdges) {
  auto members = scattered_members(60, 23);
  GeometryGroup with_tree(members);
  ASSERT_NE(with_tree.octree, nullptr);
  GeometryGroup scan(members);
  scan.octree.reset();
  // Points on the edges of the box members (their corners' midpoints along each axis).
  int edges = 0;
  for (size_t i = 1; i < members.size(); i += 2) {
    const BoundingBox b = members[i]->cached_bounds();
    const Vec3 mid = (b.min + b.max) / 2.0;
    for (int axis = 0; axis < 3; ++axis) {
      Vec3 p = b.max;
      p[axis] = mid[axis];
      double a1 = 0, a2 = 0;
      int e1 = -1, e2 = -1;
      const bool t1 = with_tree.on_edge(p, a1, e1, TOL);
      const bool t2 = scan.on_edge(p, a2, e2, TOL);
      EXPECT_EQ(t1, t2) << i << " " << axis;
      if (t1 && t2) {
        EXPECT_EQ(e1, e2);
        EXPECT_EQ(a1, a2);
        ++edges;
      }
    }
  }
  EXPECT_GT(edges, 20);
}

TEST(GeometryGroupEdges, InnerCornerAndMemberEdge) {
  const GeometryGroup l_shape({world_box({0, 0, 0}, {2, 1, 1}), world_box({0, 0, 0}, {1, 2, 1})});
  double angle = 0.0;
  int axis = -1;
  ASSERT_TRUE(l_shape.on_edge({1, 1, 0.5}, angle, axis, TOL));
  EXPECT_DOUBLE_EQ(angle, PI / 2.0);
  EXPECT_EQ(axis, 2);
  ASSERT_TRUE(l_shape.on_edge({0.5, 2, 1}, angle, axis, TOL));
  EXPECT_EQ(axis, 0);
}

TEST(GeometryGroupDistance, FirstMemberThenStrictlySmallerOnes) {
  // Two equal spheres tie at the origin: the first one's normal (towards +x from (-1, 0, 0)).
  const GeometryGroup pair({world_sphere({-1, 0, 0}, 0.5), world_sphere({1, 0, 0}, 0.5)});
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = pair.distance_and_normal({0, 0, 0}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, 0.5);
  EXPECT_DOUBLE_EQ(n.x, 1.0);
  EXPECT_TRUE(pair.contains({1.2, 0, 0}, true, TOL));
  EXPECT_FALSE(pair.contains({0, 0, 0}, true, TOL));
}

TEST(GeometryGroupEmpty, WholeSpaceBoundsNothingInsideLargestDistance) {
  const GeometryGroup empty({});
  const BoundingBox b = empty.bounds();
  EXPECT_EQ(b.min.x, -BoundingBox::LARGEST);
  EXPECT_EQ(b.max.z, BoundingBox::LARGEST);
  EXPECT_FALSE(empty.contains({0, 0, 0}, true, TOL));
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = empty.distance_and_normal({0, 0, 0}, d, smooth, false, TOL);
  EXPECT_EQ(d, BoundingBox::LARGEST);
  EXPECT_EQ(length(n), 0.0);
  EXPECT_FALSE(empty.in_axial_range({0, 0, 0}, TOL));
}

TEST(GeometryGroupSlices, AxisScanOverSliceDependentMembers) {
  const GeometryPtr plain = world_box({0, 0, 0}, {1, 1, 1});
  const GeometryGroup mixed({plain, std::make_shared<SliceCube>(2), std::make_shared<SliceCube>(2),
                             std::make_shared<SliceCube>(0)});
  EXPECT_EQ(mixed.normal_axis, 2);
  EXPECT_TRUE(mixed.forces_compute_section);
  EXPECT_FALSE(mixed.depends_on_slice());

  const auto y_slab = std::make_shared<SliceCube>(1, translation_pair({0, 5, 0}));
  GeometryGroup one({plain, y_slab});
  EXPECT_EQ(one.normal_axis, 1);
  EXPECT_TRUE(one.depends_on_slice());
  one.prepare_slice({0, 5.25, 0});
  EXPECT_DOUBLE_EQ(y_slab->prepared.y, 0.25);

  EXPECT_EQ(GeometryGroup({plain}).normal_axis, 2);
  EXPECT_FALSE(GeometryGroup({plain}).depends_on_slice());
}

// A 2D-material group answers in the world plane normal to its axis, each member's in-plane
// normal carried back through the member's frame.
TEST(GeometryGroupPlanar, MembersAnswerInTheirFramesAndTheNearestWins) {
  // A quarter turn about z: local x goes to world y.
  TransformPair turn;
  at(turn.to_world, 0, 0) = 0.0;
  at(turn.to_world, 1, 0) = 1.0;
  at(turn.to_world, 0, 1) = -1.0;
  at(turn.to_world, 1, 1) = 0.0;
  turn.to_local = turn.to_world;
  at(turn.to_local, 1, 0) = -1.0;
  at(turn.to_local, 0, 1) = 1.0;
  // Member in the turned frame: local half sizes (2, 0.5, 1) cover world |x| <= 0.5, |y| <= 2.
  const auto turned = std::make_shared<Box>(turn, Vec3{2.0, 0.5, 1.0});
  const GeometryPtr far_box = world_box({5, 5, -1}, {6, 6, 1});
  GeometryGroup group({far_box, turned});
  group.is_2d_material = true;
  EXPECT_TRUE(group.in_axial_range({9, 9, 0.5}, TOL));   // the first member's range in z
  EXPECT_FALSE(group.in_axial_range({0, 0, 1.5}, TOL));
  double d = 0.0;
  bool smooth = true;
  const Vec2 n = group.planar_distance({1.5, 0.0, 0.0}, d, smooth, TOL);
  EXPECT_DOUBLE_EQ(d, 1.0);  // beyond the turned box's world x face at 0.5
  EXPECT_NEAR(n.x, 1.0, 1e-15);
  EXPECT_NEAR(n.y, 0.0, 1e-15);
  // Through geometry_normal_world with the planar path allowed.
  const Vec3 w = geometry_normal_world(group, {0.0, 2.5, 0.0}, d, smooth, true, TOL);
  EXPECT_DOUBLE_EQ(d, 0.5);
  EXPECT_NEAR(w.y, 1.0, 1e-15);
  EXPECT_EQ(w.z, 0.0);
}

}  // namespace
}  // namespace quelto

namespace quelto {
namespace {

// Containment as the tree defines it: boxes widened by the tolerance, leaves asking their members
// in order, inner nodes their children and never their samples.
bool reference_contains(const GroupOctree& tree, const Vec3& p, double tol, int32_t k) {
  const GroupOctreeNode& node = tree.nodes[k];
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] >= node.box.min[a] - tol && p[a] <= node.box.max[a] + tol)) return false;
  }
  if (node.child_count == 0) {
    for (uint32_t i : node.member_indices) {
      if (geometry_contains_world(*tree.members[i], p, true, tol)) return true;
    }
    return false;
  }
  for (int c = 0; c < node.child_count; ++c) {
    if (reference_contains(tree, p, tol, node.children[c])) return true;
  }
  return false;
}

TransformPair matrix_pair(const double (&m)[4][4], const double (&inverse)[4][4]) {
  TransformPair t;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      at(t.to_world, r, c) = m[r][c];
      at(t.to_local, r, c) = inverse[r][c];
    }
  }
  return t;
}

// Frames a group can be placed in, as the reader composes them into every member: affine ones
// that keep distances true (a turned and doubled frame) or not (a stretched one), and projective
// ones whose fourth row divides every point.
struct ParentCase {
  const char* name;
  TransformPair pair;
  bool true_distances;  // the members' answers are distances in the world
};

std::vector<ParentCase> parent_cases() {
  const double c = std::cos(0.6), s = std::sin(0.6);
  const double turned[4][4] = {{2 * c, -2 * s, 0, 0.3}, {2 * s, 2 * c, 0, -0.2}, {0, 0, 2, 0.1}, {0, 0, 0, 1}};
  const double turned_inv[4][4] = {{c / 2, s / 2, 0, -(c * 0.3 - s * 0.2) / 2},
                                   {-s / 2, c / 2, 0, -(-s * 0.3 - c * 0.2) / 2},
                                   {0, 0, 0.5, -0.05},
                                   {0, 0, 0, 1}};
  const double stretched[4][4] = {{1, 0, 0, 0}, {0, 1.6, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const double stretched_inv[4][4] = {{1, 0, 0, 0}, {0, 1 / 1.6, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const double halving[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}};
  const double halving_inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.5}};
  // Its 3x3 block is a doubling, which alone would look like a similarity.
  const double doubled_w[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}};
  const double doubled_w_inv[4][4] = {{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 0.5}};
  const double perspective[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.08, 0, 0, 1}};
  const double perspective_inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.08, 0, 0, 1}};
  return {{"identity", TransformPair{}, true},
          {"turned and doubled", matrix_pair(turned, turned_inv), true},
          {"stretched", matrix_pair(stretched, stretched_inv), false},
          {"fourth row (0, 0, 0, 2)", matrix_pair(halving, halving_inv), false},
          {"doubled with w = 2", matrix_pair(doubled_w, doubled_w_inv), false},
          {"perspective", matrix_pair(perspective, perspective_inv), false}};
}

// Spheres and boxes in the parent's frame, and probes in the world: random ones, and images of
// points on and just off every member's surface, where nearest members tie or nearly do.
std::vector<GeometryPtr> members_under(const TransformPair& parent, std::vector<Vec3>& probes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::uniform_real_distribution<double> r(0.05, 0.4);
  std::vector<GeometryPtr> members;
  std::vector<Vec3> local_probes;
  for (int i = 0; i < 90; ++i) {
    // A lattice part gives exact ties between equal spheres, the rest is scattered.
    const Vec3 centre = i < 27 ? Vec3{-2.0 + i % 3, -2.0 + (i / 3) % 3, -2.0 + i / 9} : Vec3{u(rng), u(rng), u(rng)};
    const TransformPair frame = compose_transform_pairs(parent, translation_pair(centre));
    const double size = i < 27 ? 0.25 : r(rng);
    if (i % 3 == 2) {
      const Vec3 half{size, 0.7 * size, 1.2 * size};
      members.push_back(std::make_shared<Box>(frame, half));
      // On an edge along z and one along y, and where its two edges meet a neighbour's face.
      local_probes.push_back(centre + Vec3{half.x, half.y, 0.3 * half.z});
      local_probes.push_back(centre + Vec3{-half.x, 0.2 * half.y, half.z});
    } else {
      members.push_back(std::make_shared<Sphere>(frame, size));
    }
    for (const Vec3& dir : {Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0.6, 0.8, 0}, Vec3{0.48, -0.6, 0.64}}) {
      for (double off : {-1e-3, -TOL, 0.0, TOL, 2.0 * TOL, 0.05}) {
        local_probes.push_back(centre + (size + off) * dir);
      }
    }
    local_probes.push_back(centre + Vec3{0.5, 0.5, 0.5});
    local_probes.push_back(centre);
  }
  for (int i = 0; i < 1500; ++i) local_probes.push_back({1.2 * u(rng), 1.2 * u(rng), 1.2 * u(rng)});
  for (const Vec3& q : local_probes) probes.push_back(transform_point(parent.to_world, q));
  return members;
}

// Every answer of the group equals that of the plain tree walk, in true-distance frames where
// the group's shortcuts serve and in frames where they must not.
TEST(GeometryGroupParents, AnswersAsTheTreeWalkUnderAffineAndProjectiveParents) {
  for (const ParentCase& parent : parent_cases()) {
    SCOPED_TRACE(parent.name);
    std::vector<Vec3> probes;
    const GeometryGroup group(members_under(parent.pair, probes));
    const GroupOctree& tree = *group.octree;
    ASSERT_GT(tree.nodes.size(), 8u);
    // Only true distances let the search start from the members listed near the point.
    EXPECT_EQ(tree.nearest.first.empty(), !parent.true_distances);
    int inside = 0, edges = 0;
    for (const Vec3& p : probes) {
      const testing::Message where = testing::Message() << "(" << p.x << ", " << p.y << ", " << p.z << ")";
      const bool walk_inside = reference_contains(tree, p, TOL, 0);
      EXPECT_EQ(group.contains(p, true, TOL), walk_inside) << where;
      inside += walk_inside;

      double d = 0.0, d_ref = FAR_DISTANCE;
      bool s = true, s_ref = true;
      const Vec3 n = group.distance_and_normal(p, d, s, false, TOL);
      const Vec3 n_ref = reference_nearest(tree, p, d_ref, s_ref, TOL, 0);
      EXPECT_EQ(d, d_ref) << where;
      EXPECT_EQ(s, s_ref) << where;
      EXPECT_TRUE(n.x == n_ref.x && n.y == n_ref.y && n.z == n_ref.z) << where;

      double angle = -1.0, angle_ref = -1.0;
      int axis = -1, axis_ref = -1;
      const bool edge = group.on_edge(p, angle, axis, TOL);
      bool edge_ref = false;
      if (std::fabs(d_ref) <= TOL) {
        EdgeSearchState state{p, TOL, &angle_ref, &axis_ref, -1};
        edge_ref = tree.find_edge(p, state, 0, TOL);
      }
      EXPECT_EQ(edge, edge_ref) << where;
      if (edge && edge_ref) {
        EXPECT_EQ(angle, angle_ref) << where;
        EXPECT_EQ(axis, axis_ref) << where;
        ++edges;
      }
    }
    EXPECT_GT(inside, 200);
    EXPECT_GT(edges, 0);
  }
}

// Under the fourth row (0, 0, 0, 2) a member answers its local distance |2p - c| - r, which its
// halved world box does not bound: at (3.3, 0.05, 0) the sphere of local centre (6, 0, 0) gives
// sqrt(0.6^2 + 0.1^2) - 0.5.
TEST(GeometryGroupParents, HalvingParentAroundTwentyOneSpheres) {
  const double halving[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}};
  const double halving_inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.5}};
  const TransformPair parent = matrix_pair(halving, halving_inv);
  std::vector<GeometryPtr> members;
  for (int i = 0; i < 21; ++i) {
    members.push_back(std::make_shared<Sphere>(compose_transform_pairs(parent, translation_pair({2.0 * i, 0, 0})), 0.5));
  }
  const GeometryGroup group(members);
  ASSERT_NE(group.octree, nullptr);
  const Vec3 p{3.3, 0.05, 0};
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = group.distance_and_normal(p, d, smooth, false, TOL);
  EXPECT_NEAR(d, std::sqrt(0.37) - 0.5, 1e-12);
  EXPECT_NEAR(n.x, 0.6 / std::sqrt(0.37), 1e-12);
  double d_ref = FAR_DISTANCE;
  bool s_ref = true;
  reference_nearest(*group.octree, p, d_ref, s_ref, TOL, 0);
  EXPECT_EQ(d, d_ref);
}

}  // namespace
}  // namespace quelto
