#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "geometry/vec.h"

namespace quelto {

// Children listed as (lower bound, index), sorted by bound then index. Insertion sort: at most
// eight entries.
inline void sort_child_order(std::pair<double, int32_t>* order, int count) {
  for (int i = 1; i < count; ++i) {
    const std::pair<double, int32_t> item = order[i];
    int j = i;
    for (; j > 0 && item < order[j - 1]; --j) order[j] = order[j - 1];
    order[j] = item;
  }
}

// Corners of one triangle as indices into the vertex array; the triangle is index[0] / 3.
struct IndexTriple {
  uint32_t index[3] = {0, 0, 0};
};

struct TriangleOctreeNode {
  Vec3 centre;
  double half_size = 0.0;  // places the children's centres only
  double radius = 0.0;     // from centre to the farthest corner of the subtree
  BoundingBox box;         // corners of the subtree, padded
  std::vector<IndexTriple> items;  // a leaf's triangles, or an inner node's 2 or 3 samples
  int32_t children[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t depth = 0;
  uint8_t child_count = 0;
};

// A query ray; inverse_direction is infinite where the direction has a zero component.
struct MeshRay {
  Vec3 origin;
  Vec3 direction;
  Vec3 inverse_direction;
};

// The closest point of triangle (a, b, c) to p.
Vec3 triangle_closest_point(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// Ray parameters (tmin, tmax) at which the ray enters and leaves the box, by slabs; a slab that
// gives no number (the origin on a bound of a slab the ray runs along) is left out.
void ray_box_slabs(const MeshRay& ray, const BoundingBox& box, double& tmin, double& tmax);

struct TriangleOctree {
  // Completes node k (radius, box) and splits it recursively.
  static void subdivide(std::vector<TriangleOctreeNode>& octree, int32_t k, const Vec3* vertices);
  // Distance to the nearest triangle of the subtree when below `best`, else `best`.
  static double nearest_triangle(const Vec3& p, const std::vector<TriangleOctreeNode>& octree,
                                 int32_t k, const Vec3* vertices, IndexTriple& best_item,
                                 double best);
  // Append to `hit_leaves` every leaf of the subtree whose bound the ray may meet.
  static void collect_sphere_hits(const MeshRay& ray, const std::vector<TriangleOctreeNode>& octree,
                                  int32_t k, double tol, std::vector<int32_t>& hit_leaves);
  static void collect_box_hits(const MeshRay& ray, const std::vector<TriangleOctreeNode>& octree,
                               int32_t k, double tol, std::vector<int32_t>& hit_leaves);
};

}  // namespace quelto
