#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "common/tolerance.h"
#include "geometry/box.h"
#include "geometry/triangle_mesh.h"
#include "tests/geometry/mesh_fixtures.h"

namespace quelto {
namespace {

using testing_mesh::box_mesh;
using testing_mesh::icosphere;

constexpr double TOL = 0x1p-22;

TEST(SignedFloatUlpTolerance, UsesTheSignedValue) {
  const struct {
    double x, want;
  } cases[] = {
      {1.0, 0x1p-22},   {-1.0, 0x1p-23},  {0.0, 0x1p-23},  {0.25, 0x1p-23},
      {3.0, 4.76837158203125e-07}, {-3.0, 4.76837158203125e-07}, {1e6, 0.125}, {-1e6, 0.125},
      {1048576.0, 0.25}, {-1048576.0, 0.125},  // 2^20: the step below is half the step above
  };
  for (const auto& c : cases) EXPECT_EQ(signed_float_ulp_tolerance(c.x), c.want) << c.x;
  // The unsigned variant pads -1.0 as much as the signed one pads +1.0.
  EXPECT_EQ(float_ulp_tolerance(-1.0), 0x1p-22);
}

// The edges run round the triangle, each from one corner to the next, so here e0 = (2, 0, 0), e1 =
// (-1, 2, 0) and e2 = (-1, -2, 0).
TEST(MakeMeshTriangle, EdgesNormalAndPaddedBox) {
  const MeshTriangle t = make_mesh_triangle({-1, 0, 0}, {1, 0, 0}, {0, 2, 0});
  EXPECT_EQ(t.e0.x, 2.0);
  EXPECT_EQ(t.e1.x, -1.0);
  EXPECT_EQ(t.e2.y, -2.0);
  EXPECT_EQ(t.normal.z, 4.0);  // twice the area, along +z for this corner order
  EXPECT_EQ(t.unit_normal.z, 1.0);
  EXPECT_FALSE(t.degenerate);
  // Each bound is padded by the signed tolerance at its own coordinate, hence 2^-22 beyond 1 but
  // 2^-23 beyond -1. The flat z extent gets 2^-23 on both sides, so the box keeps some thickness.
  EXPECT_EQ(t.box.max.x, 1.0 + 0x1p-22);
  EXPECT_EQ(t.box.min.x, -1.0 - 0x1p-23);
  EXPECT_EQ(t.box.min.z, -0x1p-23);
  EXPECT_EQ(t.box.max.z, 0x1p-23);
  EXPECT_EQ(t.box.max.y, 2.0 + 0x1p-21);

  // Collinear corners give a zero cross product, which cannot be normalised; the unit normal has
  // to be zero and not NaN.
  const MeshTriangle line = make_mesh_triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
  EXPECT_TRUE(line.degenerate);
  EXPECT_EQ(line.unit_normal.x, 0.0);
  EXPECT_EQ(line.unit_normal.y, 0.0);
  EXPECT_EQ(line.unit_normal.z, 0.0);
}

TEST(TriangleClosestPoint, MatchesDenseBarycentricSampling) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  constexpr int STEPS = 400;
  for (int trial = 0; trial < 40; ++trial) {
    const Vec3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)}, c{u(rng), u(rng), u(rng)};
    const Vec3 p{2 * u(rng), 2 * u(rng), 2 * u(rng)};
    const double got = length(p - triangle_closest_point(p, a, b, c));
    double sampled = INFINITY;
    for (int i = 0; i <= STEPS; ++i) {
      for (int j = 0; i + j <= STEPS; ++j) {
        // Since i + j is at most STEPS, the weights s, t and 1 - s - t are not negative, so all
        // 80601 samples lie on the triangle, its edges and corners included.
        const double s = double(i) / STEPS, t = double(j) / STEPS;
        sampled = std::min(sampled, length(p - ((1 - s - t) * a + s * b + t * c)));
      }
    }
    // The exact minimum is at most the sampled one and within one sample spacing of it.
    const double spacing = std::max({length(b - a), length(c - a)}) / STEPS;
    // The nearest point can be a corner, which the grid hits too; 1e-12 then absorbs the rounding
    // between two equal distances.
    EXPECT_LE(got, sampled + 1e-12) << "trial " << trial;
    EXPECT_GE(got, sampled - spacing) << "trial " << trial;
  }
}

TEST(TriangleMeshCube, HandWorkedQueries) {
  const TriangleMesh cube(box_mesh({0, 0, 0}, {1, 1, 1}), TransformPair{});
  EXPECT_TRUE(cube.contains({0.5, 0.5, 0.5}, false, TOL));
  EXPECT_FALSE(cube.contains({1.5, 0.5, 0.5}, false, TOL));
  EXPECT_FALSE(cube.contains({0.5, -0.5, 0.5}, false, TOL));
  EXPECT_TRUE(cube.contains({0.3, 0.7, 1.0}, false, TOL));  // on a face
  EXPECT_TRUE(cube.contains({1.0, 1.0, 1.0}, false, TOL));  // on a corner
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = cube.distance_and_normal({0.5, 0.5, 0.5}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, -0.5);
  EXPECT_DOUBLE_EQ(length(n), 1.0);
  // The centre is equally far from all six faces, so the normal of any of them will do. A unit
  // vector whose absolute components add up to 1 must lie along an axis.
  EXPECT_DOUBLE_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0);
  EXPECT_TRUE(smooth);
  const BoundingBox b = cube.bounds();
  EXPECT_EQ(b.max.x, 1.0 + 0x1p-22);
  EXPECT_EQ(b.min.y, -0x1p-23);
}

TEST(TriangleMeshCube, ReversedCornerOrderHoldsOnlyItsSurface) {
  // Reversed corners turn the normals inward, so enclosed points no longer count as inside, while
  // points on the surface still do.
  const TriangleMesh inward(box_mesh({0, 0, 0}, {1, 1, 1}, true), TransformPair{});
  EXPECT_FALSE(inward.contains({0.5, 0.5, 0.5}, false, TOL));
  EXPECT_FALSE(inward.contains({0.1, 0.8, 0.3}, false, TOL));
  EXPECT_TRUE(inward.contains({0.0, 0.4, 0.6}, false, TOL));
}

// Against the Box of the same cube at random points, for both signs of the distance (the
// face-plane sign of small meshes and the ray-test sign, forced, of large ones) and both node
// bounds of the ray walk.
TEST(TriangleMeshCube, AgreesWithTheBoxAtRandomPoints) {
  const Vec3 lo{-0.3, 0.2, -1.0}, hi{0.9, 1.7, 0.25};
  const Vec3 centre = (lo + hi) / 2.0;
  TriangleMesh mesh(box_mesh(lo, hi), TransformPair{});
  // The box is given by its half extents (0.6, 0.75, 0.625) about its own origin, so it is asked
  // about q, the point relative to the centre (0.3, 0.95, -0.375), while the mesh is asked about p
  // itself.
  const Box box(translation_pair(centre), (hi - lo) / 2.0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2.0, 2.5);
  for (const auto& [fast, kind] : {std::pair{true, RayBoundKind::Boxes}, std::pair{false, RayBoundKind::Boxes},
                                  std::pair{false, RayBoundKind::Spheres}}) {
    mesh.fast_distance = fast;
    mesh.surface.ray_bound_kind = kind;
    for (int i = 0; i < 300; ++i) {
      const Vec3 p{u(rng), u(rng), u(rng)};
      const Vec3 q = p - centre;
      SCOPED_TRACE(testing::Message() << "fast " << fast << " kind " << int(kind) << " p " << p.x << " " << p.y << " " << p.z);
      EXPECT_EQ(mesh.contains(p, false, TOL), box.contains(q, false, TOL));
      double dm = 0.0, db = 0.0;
      bool sm = true, sb = true;
      mesh.distance_and_normal(p, dm, sm, false, TOL);
      box.distance_and_normal(q, db, sb, false, TOL);
      EXPECT_NEAR(dm, db, 1e-12);
    }
  }
}

TEST(TriangleMeshSphere, InscribedPolyhedronAgainstItsSpheres) {
  constexpr double R = 1.3;
  const auto triangles = icosphere(3, R, {0.1, -0.2, 0.05});
  // Each level splits a face into four: 20 * 4^3 = 1280.
  ASSERT_EQ(triangles.size(), 1280u);
  TriangleMesh mesh(triangles, TransformPair{});
  // Every face lies between the inner sphere through the face centres and the outer one.
  double inner = R;
  for (const MeshTriangle& t : triangles) {
    // The offset of any corner from the centre, projected on the unit normal, is the distance from
    // the centre to the face's plane; the smallest one is the inner radius.
    inner = std::min(inner, std::fabs(dot(t.vert0 - Vec3{0.1, -0.2, 0.05}, t.unit_normal)));
  }
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> u(0.0, 1.6);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    // Both node bounds of the ray walk, in turn.
    mesh.surface.ray_bound_kind = i % 2 ? RayBoundKind::Spheres : RayBoundKind::Boxes;
    // Normally distributed components, once scaled to length 1, give directions spread evenly over
    // the sphere.
    Vec3 dir{g(rng), g(rng), g(rng)};
    dir = dir / length(dir);
    const double r = u(rng);
    const Vec3 p = Vec3{0.1, -0.2, 0.05} + r * dir;
    // Between the two radii the answer depends on the face in that direction, so such points are
    // left unchecked.
    if (r < inner - 1e-9) {
      EXPECT_TRUE(mesh.contains(p, false, TOL)) << r;
      ++checked;
    } else if (r > R + 1e-9) {
      EXPECT_FALSE(mesh.contains(p, false, TOL)) << r;
      ++checked;
    }
  }
  // Guards against a test that passes because nearly every point fell into the unchecked shell.
  EXPECT_GT(checked, 1500);
}

TEST(TriangleMeshSphere, NearestTriangleMatchesTheScanOverAllTriangles) {
  const auto triangles = icosphere(3, 1.0);
  TriangleMesh mesh(triangles, TransformPair{});
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.8, 1.8);
  for (int i = 0; i < 200; ++i) {
    const Vec3 p{u(rng), u(rng), u(rng)};
    double scan = INFINITY;
    for (const MeshTriangle& t : triangles) {
      scan = std::min(scan, length(p - triangle_closest_point(p, t.vert0, t.vert1, t.vert2)));
    }
    IndexTriple best;
    const double d = TriangleOctree::nearest_triangle(p, mesh.surface.search, 0, best, FAR_DISTANCE);
    EXPECT_DOUBLE_EQ(d, scan) << i;
    const MeshTriangle& t = triangles[best.index[0] / 3];
    EXPECT_DOUBLE_EQ(length(p - triangle_closest_point(p, t.vert0, t.vert1, t.vert2)), scan);
    // Both sign rules agree with the inside test away from the surface.
    for (bool fast : {true, false}) {
      mesh.fast_distance = fast;
      double dist = 0.0;
      bool smooth = true;
      mesh.distance_and_normal(p, dist, smooth, false, TOL);
      if (scan > 1e-6) {
        EXPECT_EQ(dist < 0.0, mesh.contains(p, false, TOL)) << i << " fast " << fast;
      }
    }
  }
}

// n triangles spread along x, each centroid in its own place.
std::vector<MeshTriangle> strip(int n) {
  std::vector<MeshTriangle> out;
  for (int i = 0; i < n; ++i) {
    const double x = i;
    out.push_back(make_mesh_triangle({x, 0, 0}, {x + 0.5, 0, 0}, {x, 0.5, 0.1 * i}));
  }
  return out;
}

TEST(TriangleOctreeBuild, LeafCapacitySamplesAndCoincidentCentroids) {
  // Twenty triangles still fit in one leaf; the samples below need at least 21, which makes the
  // root split.
  EXPECT_EQ(TriangleMesh(strip(20), TransformPair{}).surface.octree.size(), 1u);

  const auto samples = [](int n) {
    const TriangleMesh mesh(strip(n), TransformPair{});
    const TriangleOctreeNode& root = mesh.surface.octree[0];
    EXPECT_GE(root.child_count, 1);
    std::vector<uint32_t> triangles;
    for (const IndexTriple& t : root.items) triangles.push_back(t.index[0] / 3);
    return triangles;
  };
  // The items of an inner node are samples taken every n / 2 triangles, rounded down: 21 gives a
  // stride of 10 and reaches 0, 10 and 20, while 22 gives a stride of 11 and stops after 0 and 11.
  EXPECT_EQ(samples(21), (std::vector<uint32_t>{0, 10, 20}));
  EXPECT_EQ(samples(22), (std::vector<uint32_t>{0, 11}));

  // 25 copies of one triangle cannot be split: one leaf, answering like the triangle.
  const std::vector<MeshTriangle> copies(25, make_mesh_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  const TriangleMesh same(copies, TransformPair{});
  ASSERT_EQ(same.surface.octree.size(), 1u);
  // This leaf exceeds the usual capacity, so code that walks leaves must not assume a fixed upper
  // size.
  EXPECT_EQ(same.surface.octree[0].items.size(), 25u);
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = same.distance_and_normal({0.2, 0.2, 0.5}, d, smooth, false, TOL);
  EXPECT_DOUBLE_EQ(d, 0.5);
  EXPECT_EQ(n.z, 1.0);
}

TEST(TriangleOctreeBuild, EveryTriangleReachesExactlyOneLeaf) {
  const auto triangles = icosphere(4, 2.0);
  const TriangleMesh mesh(triangles, TransformPair{});
  std::vector<int> seen(triangles.size(), 0);
  for (const TriangleOctreeNode& node : mesh.surface.octree) {
    // Inner nodes hold only samples of triangles that also sit in leaves below; counting them
    // would make those triangles appear twice.
    if (node.child_count != 0) {
      EXPECT_GE(node.items.size(), 2u);
      EXPECT_LE(node.items.size(), 3u);
      continue;
    }
    EXPECT_LE(node.items.size(), OCTREE_LEAF_ITEMS);
    for (const IndexTriple& t : node.items) {
      ++seen[t.index[0] / 3];
      // The node's sphere and box hold its triangles' corners.
      for (uint32_t v : t.index) {
        const Vec3& p = mesh.surface.vertices[v];
        EXPECT_LE(length(p - node.centre), node.radius + 1e-12);
        // The comparison is strict because the boxes are padded, whereas the sphere check above
        // needs slack for rounding.
        for (int a = 0; a < 3; ++a) EXPECT_TRUE(p[a] > node.box.min[a] && p[a] < node.box.max[a]);
      }
    }
  }
  // A count of 0 means the build lost a triangle, and 2 that it put one into two leaves.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(TriangleMeshFastDistance, ClearedFromFiftyThousandTriangles) {
  const MeshTriangle t = make_mesh_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // Identical centroids keep the octree a single leaf: the build stays cheap.
  EXPECT_TRUE(TriangleMesh(std::vector<MeshTriangle>(49999, t), TransformPair{}).fast_distance);
  // The limit itself already counts as large: from 50000 triangles on, the sign of the distance
  // comes from the ray test by default.
  EXPECT_FALSE(TriangleMesh(std::vector<MeshTriangle>(50000, t), TransformPair{}).fast_distance);
}

TEST(TriangleMeshEmpty, ContainsNothingAndLiesFarAway) {
  const TriangleMesh empty({}, TransformPair{});
  EXPECT_FALSE(empty.contains({0, 0, 0}, false, TOL));
  double d = 0.0;
  bool smooth = true;
  const Vec3 n = empty.distance_and_normal({0, 0, 0}, d, smooth, false, TOL);
  // With no nearest triangle, the distance stays at exactly FAR_DISTANCE and the normal is zero,
  // so callers cannot rely on a unit normal here.
  EXPECT_EQ(d, FAR_DISTANCE);
  EXPECT_EQ(length(n), 0.0);
  const BoundingBox b = empty.bounds();
  // The bounds of an empty mesh are inverted, with the minimum above the maximum.
  EXPECT_GT(b.min.x, b.max.x);
}

TEST(TriangleMeshDegenerate, NearestDegenerateFaceTakesItsSignFromTheRayTest) {
  // A cube with a sliver on its top face, nearest to points just above and below it.
  auto triangles = box_mesh({0, 0, 0}, {1, 1, 1});
  // The three corners are collinear, so this face has a zero normal and its plane cannot tell
  // above from below.
  triangles.push_back(make_mesh_triangle({0.2, 0.5, 1.0}, {0.5, 0.5, 1.0}, {0.8, 0.5, 1.0}));
  const TriangleMesh mesh(triangles, TransformPair{});
  for (const double z : {0.9, 1.1}) {
    double d = 0.0;
    bool smooth = true;
    mesh.distance_and_normal({0.5, 0.5, z}, d, smooth, false, TOL);
    // The expected distance is -0.1 at z = 0.9, inside the cube, and +0.1 at z = 1.1.
    EXPECT_NEAR(d, z - 1.0, 1e-12) << z;
  }
}

// The sign of a fast distance, where the nearest point lies on an edge or a corner shared by
// several faces: convex edges sharper than a right angle, reflex edges (of 270 degrees and
// sharper), and a cavity. The
// winding number of the surface is the oracle; the nearest face's own plane gets every one of
// these solids wrong somewhere.
TEST(TriangleMeshFastDistance, SignAgreesWithTheWindingNumberAtEdgesAndCorners) {
  using testing_mesh::prism_mesh;
  using testing_mesh::winding_number;
  const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  auto hollow_cube = box_mesh({-1, -1, -1}, {1, 1, 1});
  for (const MeshTriangle& t : box_mesh({-0.4, -0.3, -0.5}, {0.5, 0.4, 0.3}, true)) hollow_cube.push_back(t);
  const struct {
    const char* name;
    std::vector<MeshTriangle> mesh;
  } solids[] = {
      {"corner tetrahedron",
       {make_mesh_triangle(o, y, x), make_mesh_triangle(o, x, z), make_mesh_triangle(o, z, y),
        make_mesh_triangle(x, y, z)}},
      {"thin wedge", prism_mesh({{0.0, 0.0}, {1.0, -0.08}, {1.0, 0.08}}, -0.5, 0.5)},
      {"L prism", prism_mesh({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0.0, 0.5, 3)},
      // A reflex edge of 290 degrees: the notch is narrower than a right angle.
      {"notched prism", prism_mesh({{0, 0}, {2, 0}, {2, 2}, {1, 0.6}, {0, 2}}, 0.0, 0.5, 3)},
      {"hollow cube", hollow_cube},
  };
  for (const auto& solid : solids) {
    const TriangleMesh mesh(solid.mesh, TransformPair{});
    ASSERT_TRUE(mesh.fast_distance);
    // A lattice over the solid and its surroundings, and points crowded around every corner.
    std::vector<Vec3> points;
    BoundingBox box;
    for (const MeshTriangle& t : solid.mesh) box.include(t.box.min), box.include(t.box.max);
    constexpr int STEPS = 23;
    for (int i = 0; i <= STEPS; ++i) {
      for (int j = 0; j <= STEPS; ++j) {
        for (int k = 0; k <= STEPS; ++k) {
          const Vec3 f{i / double(STEPS), j / double(STEPS), k / double(STEPS)};
          points.push_back({box.min.x - 0.5 + f.x * (box.max.x - box.min.x + 1.0),
                            box.min.y - 0.5 + f.y * (box.max.y - box.min.y + 1.0),
                            box.min.z - 0.5 + f.z * (box.max.z - box.min.z + 1.0)});
        }
      }
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    for (const MeshTriangle& t : solid.mesh) {
      for (const Vec3& c : {t.vert0, t.vert1, t.vert2}) {
        for (int i = 0; i < 100; ++i) points.push_back(c + Vec3{u(rng), u(rng), u(rng)});
      }
    }
    int checked = 0, wrong = 0;
    for (const Vec3& p : points) {
      double d = 0.0;
      bool smooth = true;
      mesh.distance_and_normal(p, d, smooth, false, TOL);
      if (std::fabs(d) < 1e-9) continue;
      ++checked;
      const bool inside = winding_number(solid.mesh, p) > 0.5;
      if ((d < 0.0) != inside) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << solid.name << " of " << checked;
  }

  // Above the apex of the corner tetrahedron: outside, nearest to the corner (0, 0, 1).
  const TriangleMesh tetra(solids[0].mesh, TransformPair{});
  double d = 0.0;
  bool smooth = true;
  tetra.distance_and_normal({0.1, 0.1, 1.5}, d, smooth, false, TOL);
  EXPECT_NEAR(d, std::sqrt(0.27), 1e-12);
  EXPECT_FALSE(tetra.contains({0.1, 0.1, 1.5}, false, TOL));
}

// A sphere with one small triangle missing: away from the hole the answer is certain and no
// random ray is drawn; close to it, where a ray would cross the hole often, the rays decide.
TEST(MeshContains, SurfaceWithASmallHoleAnswersWithoutRaysAwayFromIt) {
  auto triangles = icosphere(5, 1.0);
  const Vec3 hole = (triangles[0].vert0 + triangles[0].vert1 + triangles[0].vert2) / 3.0;
  triangles.erase(triangles.begin());
  const TriangleMesh mesh(triangles, TransformPair{});
  RayTestState& state = ray_test_state();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  int answered = 0;
  for (int i = 0; i < 400; ++i) {
    const Vec3 p{u(rng), u(rng), u(rng)};
    const double r = length(p);
    if (std::fabs(r - 1.0) < 0.05 || length(p - hole) < 1.0) continue;
    mesh.contains(p, false, TOL);  // the thread's generator is seeded by now
    const uint32_t before = state.generator;
    EXPECT_EQ(mesh.contains(p, false, TOL), r < 0.95) << i;
    EXPECT_EQ(state.generator, before) << i;
    ++answered;
  }
  EXPECT_GT(answered, 100);
  const Vec3 beside_hole = 0.97 * hole;
  const uint32_t before = state.generator;
  mesh.contains(beside_hole, false, TOL);
  EXPECT_NE(state.generator, before);
}

TEST(TriangleMeshTransform, BoundsAndQueriesGoThroughTheFrame) {
  const TransformPair frame = translation_pair({10, 0, 0});
  const TriangleMesh cube(box_mesh({0, 0, 0}, {1, 1, 1}), frame);
  EXPECT_NEAR(cube.bounds().min.x, 10.0, 1e-6);
  EXPECT_NEAR(cube.bounds().max.x, 11.0, 1e-6);
  EXPECT_TRUE(geometry_contains_world(cube, {10.5, 0.5, 0.5}, true, TOL));
  // In the mesh's frame this point is (-9.5, 0.5, 0.5); it would count as inside if the frame were
  // ignored.
  EXPECT_FALSE(geometry_contains_world(cube, {0.5, 0.5, 0.5}, true, TOL));
}

// Each thread draws its own directions and keeps its own scratch lists; the answers agree
// with those of the driving thread.
TEST(MeshContains, SeveralThreadsAgreeWithOneThread) {
  const TriangleMesh mesh(icosphere(3, 1.0), TransformPair{});
  std::vector<Vec3> points;
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  for (int i = 0; i < 400; ++i) points.push_back({u(rng), u(rng), u(rng)});
  std::vector<char> expected;
  // The random rays alone as well: the column shortcut would otherwise answer most points.
  for (const Vec3& p : points) {
    expected.push_back(mesh.contains(p, false, TOL));
    expected.push_back(mesh_contains_point_by_rays(mesh.surface, p, TOL));
  }
  constexpr int THREADS = 4;
  // All four lists exist before any thread starts and each thread appends only to its own, so no
  // lock is needed.
  std::vector<std::vector<char>> got(THREADS);
  std::vector<std::thread> pool;
  for (int t = 0; t < THREADS; ++t) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // shared by reference and outlives the join.
    pool.emplace_back([&, t] {
      for (const Vec3& p : points) {
        got[t].push_back(mesh.contains(p, false, TOL));
        got[t].push_back(mesh_contains_point_by_rays(mesh.surface, p, TOL));
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace quelto

namespace quelto {
namespace {

// Each face of the corner tetrahedron cut into n^2 triangles, corners on the face exactly
// where the subdivision lands.
std::vector<MeshTriangle> subdivided(const std::vector<MeshTriangle>& faces, int n) {
  std::vector<MeshTriangle> out;
  for (const MeshTriangle& f : faces) {
    auto at = [&](int i, int j) {
      return f.vert0 + (static_cast<double>(i) / n) * (f.vert1 - f.vert0) +
             (static_cast<double>(j) / n) * (f.vert2 - f.vert0);
    };
    for (int i = 0; i < n; ++i) {
      for (int j = 0; i + j < n; ++j) {
        out.push_back(make_mesh_triangle(at(i, j), at(i + 1, j), at(i, j + 1)));
        if (i + j + 1 < n) out.push_back(make_mesh_triangle(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)));
      }
    }
  }
  return out;
}

// The 4-face tetrahedron has fast distances, its 50,176-face twin takes every sign from the
// inside test: at grid points around the sharp corner and edges both must put the same points
// inside. The nearest face alone gets the sign wrong beside edges sharper than a right angle.
TEST(TriangleMeshFastDistance, FourFacesAgreeWithTheirFiftyThousandFaceTwinOnTheSide) {
  const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  const std::vector<MeshTriangle> faces = {make_mesh_triangle(o, y, x), make_mesh_triangle(o, x, z),
                                           make_mesh_triangle(o, z, y), make_mesh_triangle(x, y, z)};
  TriangleMesh coarse(faces, TransformPair{});
  TriangleMesh fine(subdivided(faces, 112), TransformPair{});
  ASSERT_EQ(fine.surface.triangle_count, 50176u);
  ASSERT_TRUE(coarse.fast_distance);
  ASSERT_FALSE(fine.fast_distance);
  int compared = 0;
  for (int i = -6; i <= 30; ++i) {
    for (int j = -6; j <= 30; ++j) {
      for (int k = -6; k <= 30; ++k) {
        const Vec3 p{(i + 0.31) / 24.0, (j + 0.17) / 24.0, (k + 0.23) / 24.0};
        double dc = 0.0, df = 0.0;
        bool smooth = true;
        coarse.distance_and_normal(p, dc, smooth, false, TOL);
        fine.distance_and_normal(p, df, smooth, false, TOL);
        ASSERT_NEAR(std::fabs(dc), std::fabs(df), 1e-9) << p.x << " " << p.y << " " << p.z;
        if (std::fabs(dc) < 1e-6) continue;
        ++compared;
        EXPECT_EQ(dc < 0.0, df < 0.0) << p.x << " " << p.y << " " << p.z;
      }
    }
  }
  EXPECT_GT(compared, 40000);
}

// Queries answered from the thread's memory of nearby triangles and clear balls: each must be
// the walk's triangle and distance, and the winding number's side, along stencil-like runs of
// nearby points that cross edges, faces' shared diagonals and corners, on two meshes in turn.
TEST(TriangleMeshMemory, NearbyQueriesGiveTheWalksAnswers) {
  const auto sphere = icosphere(3, 0.7);
  const auto cube = box_mesh({-0.5, -0.4, -0.3}, {0.5, 0.4, 0.3});
  TriangleMesh meshes[2] = {TriangleMesh(sphere, TransformPair{}), TriangleMesh(cube, TransformPair{})};
  const std::vector<MeshTriangle>* lists[2] = {&sphere, &cube};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.8, 0.8), step(-0.03, 0.03);
  for (int run = 0; run < 400; ++run) {
    const int m = run % 2;
    TriangleMesh& mesh = meshes[m];
    Vec3 c{u(rng), u(rng), u(rng)};
    // Half the runs start on a cube edge or corner, where faces tie.
    if (m == 1 && run % 4 == 1) c = {0.5, 0.4, u(rng) * 0.3};
    if (m == 1 && run % 4 == 3) c = {0.5, -0.4, 0.3};
    for (int s = 0; s < 60; ++s) {
      const Vec3 p = s % 10 == 0 ? c : Vec3{c.x + step(rng), c.y + step(rng), c.z + step(rng)};
      const bool inside = mesh.contains(p, false, TOL);
      double d = 0.0;
      bool smooth = true;
      const Vec3 n = mesh.distance_and_normal(p, d, smooth, false, TOL);
      IndexTriple walk;
      const double w = TriangleOctree::nearest_triangle(p, mesh.surface.search, 0, walk, FAR_DISTANCE);
      const Vec3 wn = mesh.surface.triangles[walk.index[0] / 3].unit_normal;
      ASSERT_EQ(std::fabs(d), w) << run << " " << s;
      ASSERT_TRUE(n.x == wn.x && n.y == wn.y && n.z == wn.z) << run << " " << s;
      if (w > 1e-6) {
        ASSERT_EQ(inside, testing_mesh::winding_number(*lists[m], p) > 0.5) << run << " " << s;
      }
    }
  }
}

// A distance asked again, at the same point or the same point with another tolerance or another
// signed zero, or after queries on another mesh, is the answer the first query of that point
// gave.
TEST(TriangleMeshMemory, RepeatedQueriesGiveTheFirstAnswers) {
  struct Answer {
    double d;
    Vec3 n;
  };
  const auto ask = [](const TriangleMesh& mesh, const Vec3& p, double tol) {
    Answer a{0.0, {}};
    bool smooth = true;
    a.n = mesh.distance_and_normal(p, a.d, smooth, false, tol);
    return a;
  };
  const auto same = [](const Answer& a, const Answer& b) {
    return std::signbit(a.d) == std::signbit(b.d) && a.d == b.d && a.n.x == b.n.x && a.n.y == b.n.y &&
           a.n.z == b.n.z;
  };

  // A large mesh takes its signs from the inside test, which counts a point within the
  // tolerance of a face as inside: the tolerance is part of the question.
  const TriangleMesh cube(subdivided(box_mesh({0, 0, 0}, {1, 1, 1}), 65), TransformPair{});
  ASSERT_FALSE(cube.fast_distance);
  const Vec3 above{0.51, 0.52, 1.0 + 1e-4};
  for (int round = 0; round < 3; ++round) {
    EXPECT_LT(ask(cube, above, 1e-3).d, 0.0) << round;
    EXPECT_GT(ask(cube, above, TOL).d, 0.0) << round;
  }

  // Grid points with signed zeros on two meshes, each point asked once on a fresh thread, then
  // many times in a shuffled order here, the meshes interleaved.
  const TriangleMesh meshes[2] = {TriangleMesh(icosphere(3, 0.7), TransformPair{}),
                                  TriangleMesh(box_mesh({-0.5, -0.4, -0.3}, {0.5, 0.4, 0.3}), TransformPair{})};
  std::vector<std::pair<int, Vec3>> keys;
  for (int m = 0; m < 2; ++m) {
    for (int i = -4; i <= 4; ++i) {
      for (int j = -4; j <= 4; ++j) {
        for (const double z : {-0.0, 0.0, 0.3, 0.7, -0.55}) keys.push_back({m, {0.125 * i, j == 0 ? -0.0 : 0.1 * j, z}});
      }
    }
  }
  std::vector<Answer> first(keys.size());
  std::thread([&] {
    for (std::size_t k = 0; k < keys.size(); ++k) first[k] = ask(meshes[keys[k].first], keys[k].second, TOL);
  }).join();
  std::vector<std::size_t> order;
  for (int r = 0; r < 4; ++r) {
    for (std::size_t k = 0; k < keys.size(); ++k) order.push_back(k);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  for (const std::size_t k : order) {
    ASSERT_TRUE(same(ask(meshes[keys[k].first], keys[k].second, TOL), first[k])) << k;
  }
}

}  // namespace
}  // namespace quelto
