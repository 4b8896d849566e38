#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/constants.h"
#include "geometry/polygon_section.h"
#include "geometry/vec.h"

namespace quelto {

// closest_point_on_segment with the edge vector e = b - a and its square length ee given (the
// locator keeps both per segment); the same point and distance to the bit.
inline double closest_point_on_segment(const Vec2& q, const Vec2& a, const Vec2& b, const Vec2& e,
                                       double ee, Vec2& closest) {
  const double along = dot(q - a, e);
  // Before a or beyond b the quotient's sign and size are plain from its numerator when the
  // square length is a positive finite number: the division, the slowest step, is skipped.
  if (ee > 0.0 && ee <= std::numeric_limits<double>::max() && (along < 0.0 || along >= ee)) {
    closest = along < 0.0 ? a : b;
    const Vec2 d = q - closest;
    return dot(d, d);
  }
  const double t = along / ee;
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

// Writes the point of segment [a, b] nearest to q and returns its squared distance from q. A
// zero-length segment measures to b. Inline: the nearest searches call it for every segment.
inline double closest_point_on_segment(const Vec2& q, const Vec2& a, const Vec2& b, Vec2& closest) {
  const Vec2 e = b - a;
  return closest_point_on_segment(q, a, b, e, dot(e, e), closest);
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

// A segment as the searches read it: its ends, its edge vector and square length, its box.
struct FlatSegment {
  Vec2 a, b, e;
  double ee = 0.0;
  Vec2 box_min, box_max;
  uint32_t first = 0;  // the edge's index
};

// A node's search data in one place: what `nodes` holds, with its items as a range of `flat`.
struct FlatNode {
  Vec2 center;
  double radius = 0.0;
  Vec2 box_min, box_max;
  uint32_t first_item = 0, item_count = 0;
  int32_t children[4] = {0, 0, 0, 0};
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
  // Fills flat_nodes and flat from the finished tree, node by node, items in order.
  void flatten(const std::vector<Vec2>& vertices);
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

  // Segments within tol of q exist; the walk stops at the first.
  bool any_segment_near(std::size_t node, const Vec2& q, double tol) const;
  // Parity of the segments crossing the ray from q towards +x (direction +1) or -x (-1).
  bool ray_parity(std::size_t node, const Vec2& q, double direction) const;

  std::vector<EdgeQuadtreeNode> nodes;
  // The same tree laid out for the searches: contiguous segments, no index lookups.
  std::vector<FlatNode> flat_nodes;
  std::vector<FlatSegment> flat;
};

// The segments of a tree's leaves sorted into horizontal bands, so that a ray meets only the
// segments of its own band. Each entry keeps the x extent of its leaf's box: the ray walk
// skips a whole leaf that lies behind q, and the bands skip the same segments.
class RayBands {
 public:
  // Leaves the bands empty (not in use) when they would hold too many entries.
  void build(const EdgeQuadtree& tree);
  bool in_use() const { return !band_start.empty(); }
  // The tree's ray_parity from the root, the same answer.
  bool ray_parity(const Vec2& q, double direction) const;

 private:
  struct Entry {
    Vec2 a, b;
    double leaf_min_x, leaf_max_x;
  };
  std::size_t band_of(double y) const;

  double y0 = 0.0, y1 = 0.0, inverse_height = 0.0;
  std::vector<uint32_t> band_start;  // band k holds entries [band_start[k], band_start[k + 1])
  std::vector<Entry> entries;
};

// A uniform grid of cells over a tree's segments: each cell lists the leaf segments whose box,
// widened by `margin`, meets it. A point's cell then holds every segment within `margin` of
// the point, which serves the proximity test of the inside test.
class EdgeGrid {
 public:
  // Leaves the grid empty (not in use) for a single leaf or when it would hold too much.
  void build(const EdgeQuadtree& tree);
  bool in_use() const { return !cell_start.empty(); }
  // The listed segments (indices into the tree's `flat`) of q's cell; false off the grid.
  bool cell_of(const Vec2& q, const uint32_t*& first, uint32_t& count) const;

  double margin = 0.0;

 private:
  std::size_t column_of(double x) const;
  std::size_t row_of(double y) const;

  Vec2 origin;
  double inverse_cell = 0.0;
  std::size_t columns = 0, rows = 0;
  std::vector<uint32_t> cell_start;  // cell c lists items [cell_start[c], cell_start[c + 1])
  std::vector<uint32_t> items;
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
  bool ray_parity_inside(const Vec2& q) const;
  // Inside or within tol of an edge: the answer of a signed distance <= tol, without the
  // nearest search (which far from the outline visits many leaves). The same answer as
  // contains_moved with the locator's own vertices.
  bool contains(const Vec2& q, double tol) const;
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
  RayBands bands;
  EdgeGrid grid;

 private:
  void mark_touching_edges();
  bool contains_in_root_leaf(const Vec2& q, double tol) const;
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
