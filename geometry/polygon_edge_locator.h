#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/polygon_section.h"
#include "geometry/vec.h"

namespace quelto {

// Leaf capacity and depth limit shared by the edge quadtree and the other spatial trees.
inline constexpr std::size_t OCTREE_LEAF_ITEMS = 20;
inline constexpr int32_t OCTREE_MAX_DEPTH = 29;

// Writes the point of segment [a, b] nearest to q and returns its squared distance from q. A
// zero-length segment measures to b.
double closest_point_on_segment(const Vec2& q, const Vec2& a, const Vec2& b, Vec2& closest);

struct EdgeSegment {
  uint32_t first = 0;
  uint32_t second = 0;
};

struct EdgeQuadtreeNode {
  Vec2 center;
  double half_size = 0.0;
  double radius = 0.0;  // farthest segment end point from `center`
  // A leaf: all its segments; an inner node: two or three samples that give an early bound.
  std::vector<EdgeSegment> items;
  int32_t children[4] = {0, 0, 0, 0};
  int32_t depth = 0;
  uint8_t child_count = 0;
};

// Quadtree of polygon edges keyed by their midpoints; node 0 is the root.
class EdgeQuadtree {
 public:
  // Best segment of a nearest search so far.
  struct Search {
    double best_squared = 0.0;
    uint32_t segment = 0;
    Vec2 closest;
  };

  // Splits the node (and then its new children, in order) until the stopping rules hold.
  void subdivide(std::size_t node, const std::vector<Vec2>& vertices);
  // Nearest segment under `best` in the node's subtree; returns the new bound.
  double nearest_segment(std::size_t node, const Vec2& q, double best,
                         const std::vector<Vec2>& vertices, Search& search) const;

  std::vector<EdgeQuadtreeNode> nodes;
};

// Nearest straight edge of a polygon in logarithmic time.
class PolygonEdgeLocator final {
 public:
  virtual ~PolygonEdgeLocator() = default;
  // Rebuilds everything from the section's vertices; arcs are ignored.
  virtual void build(const PolygonSection& section);
  // Index of the nearest edge and its distance; 0 and 1e20 without edges.
  virtual uint32_t nearest_edge(const Vec2& q, double& distance) const;
  virtual double segment_distance(const Vec2& q, const Vec2& a, const Vec2& b) const;

  uint64_t segment_count = 0;
  std::vector<Vec2> vertices;
  std::vector<EdgeSegment> segments;
  EdgeQuadtree nodes;
};

}  // namespace quelto
