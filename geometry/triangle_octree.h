#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "geometry/mesh_triangle.h"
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

// Where on a triangle its closest point lies: inside the face, on edge i (from corner i to corner
// i + 1 mod 3) or at corner i.
enum class ClosestFeature : uint8_t { Face, Edge0, Edge1, Edge2, Vertex0, Vertex1, Vertex2 };

// The closest point of triangle (a, b, c) to p, and the feature it lies on when `feature` is given.
Vec3 triangle_closest_point(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c,
                            ClosestFeature* feature = nullptr);

// Squared distance from p to the nearest point of a box stored in floats; 0 inside it.
inline double float_box_distance2(const Vec3& p, const float* lo, const float* hi) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double below = static_cast<double>(lo[a]) - p[a];
    const double above = p[a] - static_cast<double>(hi[a]);
    const double d = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
    s += d * d;
  }
  return s;
}

// Ray parameters (tmin, tmax) at which the ray enters and leaves the box, by slabs; a slab that
// gives no number (the origin on a bound of a slab the ray runs along) is left out.
// Inline: the inside test calls it for every candidate triangle.
inline void ray_box_slabs(const MeshRay& ray, const BoundingBox& box, double& tmin, double& tmax) {
  tmin = std::numeric_limits<double>::quiet_NaN();
  tmax = tmin;
  for (int a = 0; a < 3; ++a) {
    const double inv = ray.inverse_direction[a];
    const bool forward = !std::signbit(inv);
    const double t_in = ((forward ? box.min[a] : box.max[a]) - ray.origin[a]) * inv;
    const double t_out = ((forward ? box.max[a] : box.min[a]) - ray.origin[a]) * inv;
    // A running NaN takes the next value; a NaN value is skipped.
    if (std::isnan(tmin) || t_in > tmin) tmin = std::isnan(t_in) ? tmin : t_in;
    if (std::isnan(tmax) || t_out < tmax) tmax = std::isnan(t_out) ? tmax : t_out;
  }
}

// The octree laid out for the nearest search: per node only what the walk reads, and each
// node's triangles (a leaf's, or an inner node's samples) stored in a row with their corners, so
// a walk touches a few contiguous records instead of scattered ones.
struct NearestSearchTree {
  struct Node {
    Vec3 centre;
    double radius = 0.0;
    float box_min[3], box_max[3];  // the node's padded box, rounded outward
    int32_t first_child = 0;       // children are consecutive in the octree
    int32_t child_count = 0;
    uint32_t items_begin = 0, items_end = 0;
  };
  struct Item {
    Vec3 a, b, c;
    float box_min[3], box_max[3];  // the triangle's padded box, rounded outward
    IndexTriple triple;
  };
  std::vector<Node> nodes;  // octree order
  std::vector<Item> items;
};

struct TriangleOctree {
  // Completes node k (radius, box) and splits it recursively.
  static void subdivide(std::vector<TriangleOctreeNode>& octree, int32_t k, const Vec3* vertices);
  // The search layout of a finished octree; `triangles` by triangle index.
  static NearestSearchTree search_tree(const std::vector<TriangleOctreeNode>& octree,
                                       const Vec3* vertices, const MeshTriangle* triangles);
  // Distance to the nearest triangle of the subtree when below `best`, else `best`.
  static double nearest_triangle(const Vec3& p, const NearestSearchTree& tree, int32_t k,
                                 IndexTriple& best_item, double best);
  // Append to `hit_leaves` every leaf of the subtree whose bound the ray may meet.
  static void collect_sphere_hits(const MeshRay& ray, const std::vector<TriangleOctreeNode>& octree,
                                  int32_t k, double tol, std::vector<int32_t>& hit_leaves);
  static void collect_box_hits(const MeshRay& ray, const std::vector<TriangleOctreeNode>& octree,
                               int32_t k, double tol, std::vector<int32_t>& hit_leaves);
};

}  // namespace quelto
