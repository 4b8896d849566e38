#include "geometry/polygon_edge_locator.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"

namespace quelto {

namespace {

// The root square is slightly larger than the vertices' extent, so no vertex lies on its rim.
constexpr double ROOT_MARGIN = 1.01;

int quadrant_of(const EdgeQuadtreeNode& node, const Vec2& m) {
  return (m.x - node.center.x > 0.0 ? 1 : 0) + 2 * (m.y - node.center.y > 0.0 ? 1 : 0);
}

Vec2 midpoint(const std::vector<Vec2>& vertices, const EdgeSegment& s) {
  return 0.5 * (vertices[s.first] + vertices[s.second]);
}

}  // namespace

void EdgeQuadtree::subdivide(std::size_t index, const std::vector<Vec2>& vertices) {
  {
    EdgeQuadtreeNode& node = nodes[index];
    double radius = 0.0;
    Vec2 lo{BoundingBox::LARGEST, BoundingBox::LARGEST};
    Vec2 hi{-BoundingBox::LARGEST, -BoundingBox::LARGEST};
    for (const EdgeSegment& s : node.items) {
      for (uint32_t v : {s.first, s.second}) {
        radius = std::max(radius, length(vertices[v] - node.center));
        lo = {std::min(lo.x, vertices[v].x), std::min(lo.y, vertices[v].y)};
        hi = {std::max(hi.x, vertices[v].x), std::max(hi.y, vertices[v].y)};
      }
    }
    node.radius = radius;
    node.box_min = lo;
    node.box_max = hi;
    if (node.items.size() <= OCTREE_LEAF_ITEMS || node.depth > OCTREE_MAX_DEPTH) return;
  }

  std::vector<EdgeSegment> quadrants[4];
  {
    const EdgeQuadtreeNode& node = nodes[index];
    for (const EdgeSegment& s : node.items) {
      quadrants[quadrant_of(node, midpoint(vertices, s))].push_back(s);
    }
    // Splitting would hand every segment to one child again.
    for (const auto& list : quadrants) {
      if (list.size() == node.items.size()) return;
    }
  }

  EdgeQuadtreeNode& node = nodes[index];
  const std::size_t k = node.items.size();
  std::vector<EdgeSegment> samples;
  for (std::size_t pos : {std::size_t{0}, k / 2, 2 * (k / 2)}) {
    if (pos < k) samples.push_back(node.items[pos]);
  }
  node.items = std::move(samples);

  const Vec2 parent_center = node.center;
  const double quarter = node.half_size / 2.0;
  const int32_t child_depth = node.depth + 1;
  const std::size_t first_child = nodes.size();
  for (int q = 0; q < 4; ++q) {
    if (quadrants[q].empty()) continue;
    EdgeQuadtreeNode child;
    child.center = parent_center + Vec2{(q & 1) ? quarter : -quarter, (q & 2) ? quarter : -quarter};
    child.half_size = quarter;
    child.depth = child_depth;
    child.items = std::move(quadrants[q]);
    // `node` may dangle once the vector grows: index it afresh.
    EdgeQuadtreeNode& parent = nodes[index];
    parent.children[parent.child_count++] = static_cast<int32_t>(nodes.size());
    nodes.push_back(std::move(child));
  }
  const std::size_t end = nodes.size();
  for (std::size_t c = first_child; c < end; ++c) subdivide(c, vertices);
}

double EdgeQuadtree::nearest_segment(std::size_t index, const Vec2& q, double best,
                                     const std::vector<Vec2>& vertices, Search& search) const {
  const EdgeQuadtreeNode& node = nodes[index];
  for (const EdgeSegment& s : node.items) {
    Vec2 c;
    const double d2 = closest_point_on_segment(q, vertices[s.first], vertices[s.second], c);
    if (d2 < search.best_squared) {
      search.best_squared = d2;
      search.segment = s.first;
      search.closest = c;
      best = std::min(best, std::sqrt(d2));
    }
  }

  // Children whose disc may hold a nearer segment, nearest lower bound first.
  struct Candidate {
    double bound;
    int32_t child;
  };
  Candidate candidates[4];
  int count = 0;
  for (int i = 0; i < node.child_count; ++i) {
    const EdgeQuadtreeNode& child = nodes[static_cast<std::size_t>(node.children[i])];
    // The disc bound, or the distance to the child's box where that is larger: both are
    // lower bounds of every segment distance below the child.
    const double dx = std::max({child.box_min.x - q.x, 0.0, q.x - child.box_max.x});
    const double dy = std::max({child.box_min.y - q.y, 0.0, q.y - child.box_max.y});
    const double w = std::max(length(q - child.center) - child.radius, std::sqrt(dx * dx + dy * dy));
    if (w < best) candidates[count++] = {w, node.children[i]};
  }
  // Insertion sort of at most four; children come in index order, so ties stay in it.
  for (int i = 1; i < count; ++i) {
    const Candidate c = candidates[i];
    int j = i;
    for (; j > 0 && c.bound < candidates[j - 1].bound; --j) candidates[j] = candidates[j - 1];
    candidates[j] = c;
  }
  for (int i = 0; i < count; ++i) {
    if (!(candidates[i].bound < best)) break;
    best = std::min(best, nearest_segment(static_cast<std::size_t>(candidates[i].child), q, best,
                                          vertices, search));
  }
  return best;
}

void PolygonEdgeLocator::build(const PolygonSection& section) {
  vertices = section.vertices;
  const std::size_t n = vertices.size();
  segment_count = n;
  segments.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    segments[i] = {static_cast<uint32_t>(i), static_cast<uint32_t>((i + 1) % n)};
  }

  EdgeQuadtreeNode root;
  if (n > 0) {
    for (const Vec2& v : vertices) root.center = root.center + v * (1.0 / double(n));
    double extent = 0.0;
    for (const Vec2& v : vertices) {
      extent = std::max({extent, std::fabs(v.x - root.center.x), std::fabs(v.y - root.center.y)});
    }
    root.half_size = ROOT_MARGIN * extent;
    root.items = segments;
  }
  nodes.nodes.clear();
  nodes.nodes.push_back(std::move(root));
  nodes.subdivide(0, vertices);
  mark_touching_edges();
}

namespace {

// Orientation of c about the line a -> b: +1 left, -1 right, 0 on it.
int orientation(const Vec2& a, const Vec2& b, const Vec2& c) {
  const double o = cross(b - a, c - a);
  return (o > 0.0) - (o < 0.0);
}

// The interiors of [a, b] and [c, d] cross (each one's ends strictly on both sides of the other).
bool segments_cross(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  return orientation(a, b, c) * orientation(a, b, d) < 0 && orientation(c, d, a) * orientation(c, d, b) < 0;
}

}  // namespace

void PolygonEdgeLocator::mark_touching_edges() {
  const std::size_t n = vertices.size();
  touching.assign(n, 0);
  if (n < 3) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t before = (i + n - 1) % n;
    nodes.segments_near(0, vertices[i], GEOMETRY_EPSILON, [&](const EdgeSegment& s) {
      if (s.first == i || s.first == before) return;  // the vertex's own edges
      Vec2 c;
      const double d2 = closest_point_on_segment(vertices[i], vertices[s.first], vertices[s.second], c);
      if (!(d2 <= GEOMETRY_EPSILON * GEOMETRY_EPSILON)) return;
      touching[s.first] |= TOUCHING;
      touching[i] |= TOUCHING;
      touching[before] |= TOUCHING;
    });
  }
  // Edges that cross another edge: beside them the outline covers the plane twice or not at all.
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = vertices[i];
    const Vec2 b = vertices[(i + 1) % n];
    const Vec2 m = 0.5 * (a + b);
    nodes.segments_near(0, m, 0.5 * length(b - a), [&](const EdgeSegment& s) {
      if (s.first <= i || s.first == (i + 1) % n || s.second == i) return;  // each pair once, not the neighbours
      if (!segments_cross(a, b, vertices[s.first], vertices[s.second])) return;
      touching[i] |= TOUCHING | CROSSING;
      touching[s.first] |= TOUCHING | CROSSING;
    });
  }
  // An edge whose right side has odd parity (the outline winds around it twice, or it bounds a
  // lobe drawn the other way round) has the inside on its right: its side gives the wrong sign.
  // The parity there is that of its midpoint counted without the edge itself, to which the
  // edge adds one crossing on the side the ray from a point beside it passes.
  for (std::size_t i = 0; i < n; ++i) {
    if (touching[i] != 0) continue;
    const Vec2 a = vertices[i];
    const Vec2 b = vertices[(i + 1) % n];
    const Vec2 m = 0.5 * (a + b);
    bool parity = false;
    nodes.segments_on_ray(0, m, 1.0, 0.0, [&](const EdgeSegment& s) {
      if (s.first != i) parity ^= ray_crosses_edge(m, vertices[s.first], vertices[s.second]);
    });
    // The ray from a point just right of an upward edge misses it; a horizontal edge's ray
    // counts as passing just above it, so its right side is below for an edge towards +x.
    const bool right_crosses = a.y == b.y ? b.x > a.x : b.y < a.y;
    if (parity != right_crosses) touching[i] |= TOUCHING | CROSSING;
  }
}

uint32_t PolygonEdgeLocator::nearest_edge(const Vec2& q, double& distance) const {
  if (segments.empty()) {
    distance = FAR_DISTANCE;
    return 0;
  }
  EdgeQuadtree::Search search;
  search.best_squared = FAR_DISTANCE * FAR_DISTANCE;
  distance = nodes.nearest_segment(0, q, FAR_DISTANCE, vertices, search);
  return search.segment;
}

double PolygonEdgeLocator::segment_distance(const Vec2& q, const Vec2& a, const Vec2& b) const {
  Vec2 c;
  return std::sqrt(closest_point_on_segment(q, a, b, c));
}

}  // namespace quelto
