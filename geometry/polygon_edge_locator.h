#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/constants.h"
#include "geometry/polygon_section.h"
#include "geometry/vec.h"

namespace quelto {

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
  // Calls visit(segment) for every segment of the subtree's leaves whose node disc comes
  // within `reach` of q (a superset of the segments within that distance).
  template <class Visit>
  void segments_near(std::size_t node, const Vec2& q, double reach, const Visit& visit) const;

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

  // The edge meets a part of the outline other than its two neighbours at their shared
  // vertices: a cut joining an outer and an inner outline, a vertex on another edge, a
  // zero-length edge. Beside such an edge its line does not tell inside from outside.
  bool touches_other_edges(uint32_t edge) const {
    return edge < touching.size() && touching[edge] != 0;
  }

  uint64_t segment_count = 0;
  std::vector<Vec2> vertices;
  std::vector<EdgeSegment> segments;
  EdgeQuadtree nodes;
  std::vector<uint8_t> touching;  // per edge

 private:
  void mark_touching_edges();
};

template <class Visit>
void EdgeQuadtree::segments_near(std::size_t index, const Vec2& q, double reach,
                                 const Visit& visit) const {
  const EdgeQuadtreeNode& node = nodes[index];
  if (length(q - node.center) - node.radius > reach) return;
  // Inner nodes hold only samples of what their children hold.
  if (node.child_count == 0) {
    for (const EdgeSegment& s : node.items) visit(s);
    return;
  }
  for (int i = 0; i < node.child_count; ++i) {
    segments_near(static_cast<std::size_t>(node.children[i]), q, reach, visit);
  }
}

}  // namespace quelto
