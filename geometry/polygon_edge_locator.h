#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/constants.h"
#include "geometry/polygon_section.h"
#include "geometry/vec.h"

namespace quelto {

// Writes the point of segment [a, b] nearest to q and returns its squared distance from q. A
// zero-length segment measures to b. Inline: the nearest searches call it for every segment.
inline double closest_point_on_segment(const Vec2& q, const Vec2& a, const Vec2& b, Vec2& closest) {
  const Vec2 e = b - a;
  const double t = dot(q - a, e) / dot(e, e);
  if (t < 0.0) {
    closest = a;
  } else if (t <= 1.0) {
    closest = (1.0 - t) * a + t * b;
  } else {
    // Beyond b, or not finite (a zero-length segment).
    closest = b;
  }
  const Vec2 d = q - closest;
  return dot(d, d);
}

// The edge from a to b crosses the ray from q towards +x; half-open in y, so a ray through a
// vertex counts the edges on one side of it only.
inline bool ray_crosses_edge(const Vec2& q, const Vec2& a, const Vec2& b) {
  if ((a.y > q.y) == (b.y > q.y)) return false;
  return q.x < b.x + (a.x - b.x) * (q.y - b.y) / (a.y - b.y);
}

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
  // Box of the end points of all segments handed to the node: a tighter cull than the disc
  // for the ray and proximity walks.
  Vec2 box_min;
  Vec2 box_max;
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
  // Calls visit(segment) for every segment of the leaves whose box, widened by `margin`,
  // meets the ray from q towards +x (direction +1) or -x (direction -1), each segment once.
  template <class Visit>
  void segments_on_ray(std::size_t node, const Vec2& q, double direction, double margin,
                       const Visit& visit) const;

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
  // vertices (a cut joining an outer and an inner outline, a vertex on another edge, a
  // zero-length edge), crosses another edge, or has the even-odd inside on its right (a lobe
  // drawn the other way round, a turn wound twice). Beside such an edge its line does not tell
  // inside from outside: the ray casting does.
  bool touches_other_edges(uint32_t edge) const {
    return edge < touching.size() && touching[edge] != 0;
  }
  // Of those, an edge that is a surface all the same: it crosses another edge, or the
  // outline's inside lies on its right. Beside it the parity tells which way is out.
  bool crosses_outline(uint32_t edge) const {
    return edge < touching.size() && (touching[edge] & CROSSING) != 0;
  }
  // Even-odd inside test of q, counting only the edges near a ray from q along x, cast
  // towards the nearer side of the outline's box.
  bool ray_parity_inside(const Vec2& q) const { return contains_moved(q, -1.0, own_vertices(), 0.0); }
  // Inside or within tol of an edge: the answer of a signed distance <= tol, without the
  // nearest search (which far from the outline visits many leaves).
  bool contains(const Vec2& q, double tol) const { return contains_moved(q, tol, own_vertices(), 0.0); }
  // The same for the outline whose vertex i is vertex_at(i), each within `margin` of this
  // locator's vertex i (an offset of the outline the tree was built on). A negative tol
  // skips the proximity test.
  template <class VertexAt>
  bool contains_moved(const Vec2& q, double tol, const VertexAt& vertex_at, double margin) const;

  uint64_t segment_count = 0;
  std::vector<Vec2> vertices;
  std::vector<EdgeSegment> segments;
  EdgeQuadtree nodes;
  // Per edge: TOUCHING and CROSSING bits.
  static constexpr uint8_t TOUCHING = 1;
  static constexpr uint8_t CROSSING = 2;
  std::vector<uint8_t> touching;

 private:
  struct OwnVertices {
    const std::vector<Vec2>* v;
    Vec2 operator()(uint32_t i) const { return (*v)[i]; }
  };
  OwnVertices own_vertices() const { return {&vertices}; }
  void mark_touching_edges();
};

template <class Visit>
void EdgeQuadtree::segments_near(std::size_t index, const Vec2& q, double reach,
                                 const Visit& visit) const {
  const EdgeQuadtreeNode& node = nodes[index];
  if (q.x < node.box_min.x - reach || q.x > node.box_max.x + reach || q.y < node.box_min.y - reach ||
      q.y > node.box_max.y + reach) {
    return;
  }
  // Inner nodes hold only samples of what their children hold.
  if (node.child_count == 0) {
    for (const EdgeSegment& s : node.items) visit(s);
    return;
  }
  for (int i = 0; i < node.child_count; ++i) {
    segments_near(static_cast<std::size_t>(node.children[i]), q, reach, visit);
  }
}

template <class Visit>
void EdgeQuadtree::segments_on_ray(std::size_t index, const Vec2& q, double direction,
                                   double margin, const Visit& visit) const {
  const EdgeQuadtreeNode& node = nodes[index];
  if (q.y < node.box_min.y - margin || q.y > node.box_max.y + margin) return;
  if (direction > 0.0 ? node.box_max.x + margin < q.x : node.box_min.x - margin > q.x) return;
  if (node.child_count == 0) {
    for (const EdgeSegment& s : node.items) visit(s);
    return;
  }
  for (int i = 0; i < node.child_count; ++i) {
    segments_on_ray(static_cast<std::size_t>(node.children[i]), q, direction, margin, visit);
  }
}

template <class VertexAt>
bool PolygonEdgeLocator::contains_moved(const Vec2& q, double tol, const VertexAt& vertex_at,
                                        double margin) const {
  if (segments.empty()) return false;
  bool near = false;
  if (tol >= 0.0) {
    nodes.segments_near(0, q, tol + margin, [&](const EdgeSegment& s) {
      Vec2 c;
      near = near || closest_point_on_segment(q, vertex_at(s.first), vertex_at(s.second), c) <= tol * tol;
    });
  }
  if (near) return true;
  bool inside = false;
  const EdgeQuadtreeNode& root = nodes.nodes[0];
  if (q.x - root.box_min.x >= root.box_max.x - q.x) {
    nodes.segments_on_ray(0, q, 1.0, margin, [&](const EdgeSegment& s) {
      inside ^= ray_crosses_edge(q, vertex_at(s.first), vertex_at(s.second));
    });
  } else {
    // Mirrored in x, the ray towards -x is one towards +x: parity does not see orientation.
    auto mirrored = [](const Vec2& p) { return Vec2{-p.x, p.y}; };
    nodes.segments_on_ray(0, q, -1.0, margin, [&](const EdgeSegment& s) {
      inside ^= ray_crosses_edge(mirrored(q), mirrored(vertex_at(s.first)), mirrored(vertex_at(s.second)));
    });
  }
  return inside;
}

}  // namespace quelto
