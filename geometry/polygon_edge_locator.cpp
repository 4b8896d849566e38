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

void EdgeQuadtree::flatten(const std::vector<Vec2>& vertices) {
  flat_nodes.resize(nodes.size());
  flat.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const EdgeQuadtreeNode& node = nodes[i];
    FlatNode& f = flat_nodes[i];
    f.center = node.center;
    f.radius = node.radius;
    f.box_min = node.box_min;
    f.box_max = node.box_max;
    f.first_item = static_cast<uint32_t>(flat.size());
    f.item_count = static_cast<uint32_t>(node.items.size());
    std::copy(std::begin(node.children), std::end(node.children), std::begin(f.children));
    f.child_count = node.child_count;
    for (const EdgeSegment& s : node.items) {
      FlatSegment g;
      g.a = vertices[s.first];
      g.b = vertices[s.second];
      g.e = g.b - g.a;
      g.ee = dot(g.e, g.e);
      g.box_min = {std::min(g.a.x, g.b.x), std::min(g.a.y, g.b.y)};
      g.box_max = {std::max(g.a.x, g.b.x), std::max(g.a.y, g.b.y)};
      g.first = s.first;
      flat.push_back(g);
    }
  }
}

double EdgeQuadtree::nearest_segment(std::size_t index, const Vec2& q, double best,
                                     const std::vector<Vec2>& vertices, Search& search) const {
  const FlatNode& node = flat_nodes[index];
  const FlatSegment* items = flat.data() + node.first_item;
  bool improved = false;
  for (uint32_t i = 0; i < node.item_count; ++i) {
    const FlatSegment& s = items[i];
    Vec2 c;
    const double d2 = closest_point_on_segment(q, s.a, s.b, s.e, s.ee, c);
    if (d2 < search.best_squared) {
      search.best_squared = d2;
      search.segment = s.first;
      search.closest = c;
      improved = true;
    }
  }
  // The root of the smallest square found is the smallest of their roots.
  if (improved) best = std::min(best, std::sqrt(search.best_squared));

  // Children whose disc may hold a nearer segment, nearest lower bound first.
  struct Candidate {
    double bound;
    int32_t child;
  };
  Candidate candidates[4];
  int count = 0;
  for (int i = 0; i < node.child_count; ++i) {
    const FlatNode& child = flat_nodes[static_cast<std::size_t>(node.children[i])];
    // The disc bound, or the distance to the child's box where that is larger: both are
    // lower bounds of every segment distance below the child.
    const double dx = std::max({child.box_min.x - q.x, 0.0, q.x - child.box_max.x});
    const double dy = std::max({child.box_min.y - q.y, 0.0, q.y - child.box_max.y});
    const double box_bound = std::sqrt(dx * dx + dy * dy);
    // The bound is the larger of the two: a box already as far as the best rules it out.
    if (!(box_bound < best)) continue;
    const double w = std::max(length(q - child.center) - child.radius, box_bound);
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

bool EdgeQuadtree::any_segment_near(std::size_t index, const Vec2& q, double tol) const {
  const FlatNode& node = flat_nodes[index];
  if (q.x < node.box_min.x - tol || q.x > node.box_max.x + tol || q.y < node.box_min.y - tol ||
      q.y > node.box_max.y + tol) {
    return false;
  }
  // Inner nodes hold only samples of what their children hold.
  if (node.child_count == 0) {
    const FlatSegment* items = flat.data() + node.first_item;
    for (uint32_t i = 0; i < node.item_count; ++i) {
      const FlatSegment& s = items[i];
      // The box test of the nodes, on the segment's own box.
      if (q.x < s.box_min.x - tol || q.x > s.box_max.x + tol || q.y < s.box_min.y - tol ||
          q.y > s.box_max.y + tol) {
        continue;
      }
      Vec2 c;
      if (closest_point_on_segment(q, s.a, s.b, s.e, s.ee, c) <= tol * tol) return true;
    }
    return false;
  }
  for (int i = 0; i < node.child_count; ++i) {
    if (any_segment_near(static_cast<std::size_t>(node.children[i]), q, tol)) return true;
  }
  return false;
}

bool EdgeQuadtree::ray_parity(std::size_t index, const Vec2& q, double direction) const {
  const FlatNode& node = flat_nodes[index];
  if (q.y < node.box_min.y || q.y > node.box_max.y) return false;
  if (direction > 0.0 ? node.box_max.x < q.x : node.box_min.x > q.x) return false;
  bool odd = false;
  if (node.child_count == 0) {
    const FlatSegment* items = flat.data() + node.first_item;
    if (direction > 0.0) {
      for (uint32_t i = 0; i < node.item_count; ++i) odd ^= ray_crosses_edge(q, items[i].a, items[i].b);
    } else {
      // Mirrored in x, the ray towards -x is one towards +x: parity does not see orientation.
      const Vec2 mq{-q.x, q.y};
      for (uint32_t i = 0; i < node.item_count; ++i) {
        odd ^= ray_crosses_edge(mq, {-items[i].a.x, items[i].a.y}, {-items[i].b.x, items[i].b.y});
      }
    }
    return odd;
  }
  for (int i = 0; i < node.child_count; ++i) {
    odd ^= ray_parity(static_cast<std::size_t>(node.children[i]), q, direction);
  }
  return odd;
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
  nodes.flatten(vertices);
  mark_touching_edges();
}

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
      touching[s.first] = 1;
      touching[i] = 1;
      touching[before] = 1;
    });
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

bool PolygonEdgeLocator::contains(const Vec2& q, double tol) const {
  if (segments.empty()) return false;
  if (tol >= 0.0 && nodes.any_segment_near(0, q, tol)) return true;
  return ray_parity_inside(q);
}

bool PolygonEdgeLocator::ray_parity_inside(const Vec2& q) const {
  if (segments.empty()) return false;
  // The ray leaves towards the nearer side of the outline's box.
  const FlatNode& root = nodes.flat_nodes[0];
  return nodes.ray_parity(0, q, q.x - root.box_min.x >= root.box_max.x - q.x ? 1.0 : -1.0);
}

double PolygonEdgeLocator::segment_distance(const Vec2& q, const Vec2& a, const Vec2& b) const {
  Vec2 c;
  return std::sqrt(closest_point_on_segment(q, a, b, c));
}

}  // namespace quelto
