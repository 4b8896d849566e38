/*
 * Checks that building a triangle mesh gives the same result whatever the thread count, and checks
 * two building steps against slow but simple references. The comparison helpers work upwards from
 * raw doubles to columns to the whole surface, and carry a label so that a failure names its case
 * and element. Meshes for the thread test are built on short-lived threads and then compared field
 * by field. The vertex id and unmatched edge tests recompute the expected answer by brute force,
 * and the edge test takes its ids from the function the id test covers.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/load_threads.h"
#include "geometry/mesh_columns.h"
#include "geometry/triangle_mesh.h"
#include "tests/geometry/mesh_fixtures.h"

namespace quelto {
namespace {

using testing_mesh::box_mesh;
using testing_mesh::icosphere;

// Compares representation, not value: -0.0 and 0.0 differ here although == calls them equal, and a
// NaN matches a NaN with the same bits. A sum taken in another order, off by one last bit,
// therefore fails.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const Vec3& a, const Vec3& b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }
// Both pointers must lead to at least three floats.
bool same_floats(const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; }
bool same_triple(const IndexTriple& a, const IndexTriple& b) {
  return a.index[0] == b.index[0] && a.index[1] == b.index[1] && a.index[2] == b.index[2];
}

void expect_same_columns(const MeshColumns& a, const MeshColumns& b, const std::string& label) {
  EXPECT_EQ(a.usable, b.usable) << label;
  EXPECT_EQ(a.axis, b.axis) << label;
  EXPECT_TRUE(same_bits(a.margin, b.margin) && same_bits(a.x0, b.x0) && same_bits(a.y0, b.y0) &&
              same_bits(a.inv_step_x, b.inv_step_x) && same_bits(a.inv_step_y, b.inv_step_y))
      << label;
  EXPECT_EQ(a.bins_x, b.bins_x) << label;
  EXPECT_EQ(a.bins_y, b.bins_y) << label;
  EXPECT_EQ(a.bin_start, b.bin_start) << label;
  EXPECT_EQ(a.crowded, b.crowded) << label;
  // The sizes are asserted before the loop because it indexes b with a's count. A failed ASSERT
  // leaves only this helper, so the caller carries on with its next check.
  ASSERT_EQ(a.bin_items.size(), b.bin_items.size()) << label;
  for (std::size_t i = 0; i < a.bin_items.size(); ++i) {
    const MeshColumns::BinItem &p = a.bin_items[i], &q = b.bin_items[i];
    ASSERT_TRUE(p.shadow == q.shadow && p.x_lo == q.x_lo && p.x_hi == q.x_hi && p.y_lo == q.y_lo && p.y_hi == q.y_hi)
        << label << " entry " << i;
  }
  ASSERT_EQ(a.shadows.size(), b.shadows.size()) << label;
  for (std::size_t i = 0; i < a.shadows.size(); ++i) {
    // The fields ahead of thin are compared as one block of bytes, so any padding between them
    // counts too. Moving a field behind thin would drop it from this check, and it would need a
    // comparison of its own, as thin has below.
    ASSERT_EQ(std::memcmp(&a.shadows[i], &b.shadows[i], offsetof(MeshColumns::Shadow, thin)), 0) << label << " shadow " << i;
    ASSERT_EQ(a.shadows[i].thin, b.shadows[i].thin) << label << " shadow " << i;
  }
}

// Every structure the constructor builds, bit for bit.
void expect_same_surface(const TriangleMesh& one, const TriangleMesh& many, const std::string& label) {
  const MeshSurface &a = one.surface, &b = many.surface;
  EXPECT_EQ(one.fast_distance, many.fast_distance) << label;
  EXPECT_EQ(a.ray_bound_kind, b.ray_bound_kind) << label;
  EXPECT_TRUE(same_bits(a.local_reach, b.local_reach)) << label;
  ASSERT_EQ(a.triangle_count, b.triangle_count) << label;
  // Three vertices are stored per triangle, so the order of the triangles is compared along with
  // their coordinates.
  for (uint64_t i = 0; i < 3 * a.triangle_count; ++i) ASSERT_TRUE(same_bits(a.vertices[i], b.vertices[i])) << label;
  ASSERT_EQ(a.octree.size(), b.octree.size()) << label;
  for (std::size_t k = 0; k < a.octree.size(); ++k) {
    const TriangleOctreeNode &p = a.octree[k], &q = b.octree[k];
    ASSERT_TRUE(same_bits(p.centre, q.centre) && same_bits(p.half_size, q.half_size) && same_bits(p.radius, q.radius) &&
                same_bits(p.box.min, q.box.min) && same_bits(p.box.max, q.box.max))
        << label << " node " << k;
    ASSERT_EQ(p.depth, q.depth) << label << " node " << k;
    ASSERT_EQ(p.child_count, q.child_count) << label << " node " << k;
    // The whole array is compared, including slots past child_count, so unused slots must also
    // hold the same values in both builds.
    ASSERT_EQ(std::memcmp(p.children, q.children, sizeof p.children), 0) << label << " node " << k;
    ASSERT_EQ(p.items.size(), q.items.size()) << label << " node " << k;
    for (std::size_t i = 0; i < p.items.size(); ++i) ASSERT_TRUE(same_triple(p.items[i], q.items[i])) << label;
  }
  ASSERT_EQ(a.search.nodes.size(), b.search.nodes.size()) << label;
  for (std::size_t k = 0; k < a.search.nodes.size(); ++k) {
    const NearestSearchTree::Node &p = a.search.nodes[k], &q = b.search.nodes[k];
    ASSERT_TRUE(same_bits(p.centre, q.centre) && same_bits(p.radius, q.radius) && same_floats(p.box_min, q.box_min) &&
                same_floats(p.box_max, q.box_max) && p.first_child == q.first_child &&
                p.child_count == q.child_count && p.items_begin == q.items_begin && p.items_end == q.items_end)
        << label << " search node " << k;
  }
  ASSERT_EQ(a.search.items.size(), b.search.items.size()) << label;
  for (std::size_t i = 0; i < a.search.items.size(); ++i) {
    const NearestSearchTree::Item &p = a.search.items[i], &q = b.search.items[i];
    ASSERT_TRUE(same_bits(p.a, q.a) && same_bits(p.b, q.b) && same_bits(p.c, q.c) && same_floats(p.box_min, q.box_min) &&
                same_floats(p.box_max, q.box_max) && same_triple(p.triple, q.triple))
        << label << " search item " << i;
  }
  EXPECT_EQ(a.edge_neighbours, b.edge_neighbours) << label;
  ASSERT_EQ(a.corner_normals.size(), b.corner_normals.size()) << label;
  for (std::size_t i = 0; i < a.corner_normals.size(); ++i) {
    ASSERT_TRUE(same_bits(a.corner_normals[i], b.corner_normals[i])) << label << " corner " << i;
  }
  ASSERT_EQ(a.patches.size(), b.patches.size()) << label;
  for (std::size_t i = 0; i < a.patches.size(); ++i) {
    EXPECT_TRUE(same_bits(a.patches[i].centre, b.patches[i].centre) && same_bits(a.patches[i].radius2, b.patches[i].radius2))
        << label;
  }
  for (int k = 0; k < 3; ++k) expect_same_columns(a.columns[k], b.columns[k], label + " columns " + std::to_string(k));
}

// Built on a thread of its own, offered `threads`: a thread keeps the count it is first offered
// for every later build.
std::unique_ptr<TriangleMesh> built_on(int threads, const std::vector<MeshTriangle>& triangles) {
  std::unique_ptr<TriangleMesh> mesh;
  // omp_set_num_threads affects only the thread that calls it, so the test's own thread keeps its
  // setting. The join must come before the return: the lambda writes to the local mesh by
  // reference.
  std::thread([&] {
    omp_set_num_threads(threads);
    mesh = std::make_unique<TriangleMesh>(triangles, TransformPair{});
  }).join();
  return mesh;
}

TEST(MeshBuild, ManyThreadsBuildWhatOneThreadBuilds) {
  std::vector<MeshTriangle> holed = icosphere(5, 0.8);
  holed.erase(holed.begin() + 700);
  // The first erase moved later triangles down by one, so this removes the one that began at index
  // 9001. The two holes are far apart in the list.
  holed.erase(holed.begin() + 9000);
  std::vector<MeshTriangle> bowl;
  for (const MeshTriangle& t : icosphere(5, 1.0)) {
    // The sum is three times the z of the triangle's centroid, so triangles are kept or dropped
    // whole, and those centred exactly on z = 0 are dropped.
    if (t.vert0.z + t.vert1.z + t.vert2.z < 0.0) bowl.push_back(t);
  }
  std::vector<MeshTriangle> piled = icosphere(4, 0.4, {-0.5, -0.5, -0.5});
  const std::vector<MeshTriangle> box = box_mesh({0.2, 0.15, 0.2}, {0.6, 0.65, 0.55});
  // The copies coincide exactly, so each bin a box triangle reaches receives it 3000 times.
  for (int copy = 0; copy < 3000; ++copy) piled.insert(piled.end(), box.begin(), box.end());
  struct Case {
    const char* label;
    std::vector<MeshTriangle> triangles;
    bool columns;  // built, closed or patched
    bool patches;
    bool crowded;
  };
  const Case cases[] = {
      {"closed sphere", icosphere(5, 0.8), true, false, false},
      {"closed sphere without fast distances", icosphere(6, 0.8), true, false, false},
      {"sphere with two patched holes", holed, true, true, false},
      {"bowl, its rim too long to patch", bowl, false, false, false},
      {"sphere and piled boxes, crowded bins", piled, true, false, true},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<TriangleMesh> one_built = built_on(1, c.triangles);
    const std::unique_ptr<TriangleMesh> many_built = built_on(MAX_LOAD_THREADS, c.triangles);
    const TriangleMesh& one = *one_built;
    const TriangleMesh& many = *many_built;
    // The cases reach the paths they are named after.
    EXPECT_EQ(one.surface.columns[2].usable, c.columns) << c.label;
    EXPECT_EQ(!one.surface.patches.empty(), c.patches) << c.label;
    const std::vector<uint8_t>& crowded = one.surface.columns[0].crowded;
    // Comparing the two truth values checks both directions: the piled case must have a crowded
    // bin, and the other cases must have none.
    EXPECT_EQ(std::count(crowded.begin(), crowded.end(), 1) > 0, c.crowded) << c.label;
    expect_same_surface(one, many, c.label);
  }
}

// Corners equal exactly when their coordinates compare equal (the two zeros alike), numbered
// densely in the coordinates' lexicographic order: against every pair of corners.
TEST(CornerVertexIds, EqualCoordinatesShareAnIdNumberedInLexicographicOrder) {
  std::mt19937 rng(17);
  const double values[] = {-1.5, -0.0, 0.0, 0.25, 1.0, 1e20, -INFINITY};
  std::uniform_int_distribution<int> pick(0, 6);
  auto corner = [&] { return Vec3{values[pick(rng)], values[pick(rng)], values[pick(rng)]}; };
  std::vector<MeshTriangle> triangles;
  // This gives 1200 corners, but with the two zeros alike only 6 * 6 * 6 = 216 distinct ones are
  // possible, so shared ids are certain to occur.
  for (int t = 0; t < 400; ++t) triangles.push_back(make_mesh_triangle(corner(), corner(), corner()));
  const std::vector<uint32_t> ids = corner_vertex_ids(triangles);
  std::vector<Vec3> at;
  for (const MeshTriangle& t : triangles) at.insert(at.end(), {t.vert0, t.vert1, t.vert2});
  ASSERT_EQ(ids.size(), at.size());
  // Testing with != first makes -0.0 and 0.0 tie and pass the decision on to the next coordinate.
  auto less = [](const Vec3& a, const Vec3& b) {
    return a.x != b.x ? a.x < b.x : (a.y != b.y ? a.y < b.y : a.z < b.z);
  };
  uint32_t largest = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    largest = std::max(largest, ids[i]);
    for (std::size_t j = 0; j < at.size(); ++j) {
      // One assertion covers order and equality, since each pair is visited both ways round: for
      // equal corners less is false both times, so neither id may be smaller.
      ASSERT_EQ(ids[i] < ids[j], less(at[i], at[j])) << i << " " << j;
    }
  }
  // Dense: as many ids as distinct corners.
  std::vector<Vec3> distinct;
  for (const Vec3& v : at) {
    bool seen = false;
    for (const Vec3& d : distinct) seen = seen || (!less(v, d) && !less(d, v));
    if (!seen) distinct.push_back(v);
  }
  // Ids count from 0, so with n distinct corners the largest must be n - 1; a gap in the numbering
  // would push it higher.
  EXPECT_EQ(largest + 1, distinct.size());
}

// The unmatched edges against a count of every vertex pair's edges in both directions.
TEST(UnmatchedEdges, EveryPairsExcessInPairOrder) {
  std::vector<MeshTriangle> mesh = icosphere(3, 1.0);
  mesh.erase(mesh.begin() + 50, mesh.begin() + 58);
  // A doubled face, a reversed copy that cancels another, and a collapsed edge.
  mesh.push_back(mesh[200]);
  mesh.push_back(make_mesh_triangle(mesh[300].vert0, mesh[300].vert2, mesh[300].vert1));
  // Its first edge joins a vertex to itself and is skipped below; the other two run 0 to 1 and 1
  // to 0 and cancel, so it adds nothing to the balance.
  mesh.push_back(make_mesh_triangle(mesh[400].vert0, mesh[400].vert0, mesh[400].vert1));
  const std::vector<uint32_t> ids = corner_vertex_ids(mesh);
  std::map<std::pair<uint32_t, uint32_t>, int> balance;  // lower id first; +1 from the lower
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // v is the next corner of the same triangle, wrapping at the end: k = 4 gives 3 + 2 = 5, and k
    // = 5 gives 3 + 0 = 3.
    const uint32_t u = ids[k], v = ids[k - k % 3 + (k % 3 + 1) % 3];
    if (u != v) balance[{std::min(u, v), std::max(u, v)}] += u < v ? 1 : -1;
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (const auto& [pair, b] : balance) {
    // An excess of -2 on the pair (4, 7) yields the edge (7, 4) twice, and a balance of zero
    // yields nothing. The map's sorted keys give the pair order.
    for (int i = 0; i < std::abs(b); ++i) expected.push_back(b > 0 ? pair : std::make_pair(pair.second, pair.first));
  }
  // Guards the test itself: there must be clearly more edges than the limit of 3 used below.
  ASSERT_GT(expected.size(), 8u);
  EXPECT_EQ(unmatched_edges(ids), expected);
  // The search stops at the first pair past the limit.
  const std::vector<std::pair<uint32_t, uint32_t>> limited = unmatched_edges(ids, 3);
  // At least 4 rather than exactly 4, because one pair can contribute several edges at once.
  ASSERT_GE(limited.size(), 4u);
  using Edges = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(limited, Edges(expected.begin(), expected.begin() + limited.size()));
  EXPECT_TRUE(unmatched_edges(corner_vertex_ids(icosphere(3, 1.0))).empty());
}

}  // namespace
}  // namespace quelto
