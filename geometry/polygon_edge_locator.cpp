#include "geometry/polygon_edge_locator.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"

namespace quelto {

namespace {

// The root square is slightly larger than the vertices' extent, so no vertex lies on its rim.
constexpr double ROOT_MARGIN = 1.01;

// Bit 0 means right of the centre and bit 1 above it, which subdivide decodes to place the child.
// A midpoint exactly on a centre line counts as left or below.
int quadrant_of(const EdgeQuadtreeNode& node, const Vec2& m) {
  return (m.x - node.center.x > 0.0 ? 1 : 0) + 2 * (m.y - node.center.y > 0.0 ? 1 : 0);
}

// Keying by midpoint puts a segment in one child only, however long it is, so segments may reach
// outside their quadrant and sibling boxes may overlap.
Vec2 midpoint(const std::vector<Vec2>& vertices, const EdgeSegment& s) {
  return 0.5 * (vertices[s.first] + vertices[s.second]);
}

}  // namespace

void EdgeQuadtree::subdivide(std::size_t index, const std::vector<Vec2>& vertices) {
  {
    EdgeQuadtreeNode& node = nodes[index];
    // Measured before the list is cut to samples, so the bounds hold for the whole subtree. An
    // empty list leaves the box inverted, which the box walks reject.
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
  // For k = 9 this picks 0, 4 and 8; for k = 8 the last position is past the end, leaving two
  // samples.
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
  // Fixed before recursing: the calls below append deeper nodes behind it, and those are split by
  // their own parents' calls.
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

namespace {

// Bands per segment of a tree worth banding, and the entries per segment beyond which long
// segments spanning many bands make the bands cost more memory than they save time.
constexpr std::size_t SEGMENTS_PER_BAND = 4;
constexpr std::size_t MAX_ENTRIES_PER_SEGMENT = 4;

}  // namespace

std::size_t RayBands::band_of(double y) const {
  // Monotone in y: a segment's bands run from its lower end's band to its upper end's.
  const double k = std::floor((y - y0) * inverse_height);
  if (!(k > 0.0)) return 0;
  const double last = static_cast<double>(band_start.size() - 2);
  return static_cast<std::size_t>(std::min(k, last));
}

void RayBands::build(const EdgeQuadtree& tree) {
  band_start.clear();
  entries.clear();
  // A single leaf is cast through directly.
  if (tree.flat_nodes.empty() || tree.flat_nodes[0].child_count == 0) return;
  const FlatNode& root = tree.flat_nodes[0];
  y0 = root.box_min.y;
  y1 = root.box_max.y;
  std::size_t segment_total = 0;
  for (const FlatNode& node : tree.flat_nodes) {
    if (node.child_count == 0) segment_total += node.item_count;
  }
  std::size_t band_count = std::max<std::size_t>(1, segment_total / SEGMENTS_PER_BAND);
  for (; band_count >= 4; band_count /= 2) {
    const double height = (y1 - y0) / static_cast<double>(band_count);
    if (!(height > 0.0) || !std::isfinite(height)) break;
    inverse_height = 1.0 / height;
    band_start.assign(band_count + 1, 0);
    // Counted first, then filled: entries lie band by band, leaves in tree order within one.
    std::size_t total = 0;
    for (const FlatNode& node : tree.flat_nodes) {
      if (node.child_count != 0) continue;
      for (uint32_t i = 0; i < node.item_count; ++i) {
        const FlatSegment& s = tree.flat[node.first_item + i];
        const std::size_t lo = band_of(s.box_min.y), hi = band_of(s.box_max.y);
        total += hi - lo + 1;
        for (std::size_t k = lo; k <= hi; ++k) ++band_start[k + 1];
      }
    }
    if (total > MAX_ENTRIES_PER_SEGMENT * segment_total) continue;
    for (std::size_t k = 0; k < band_count; ++k) band_start[k + 1] += band_start[k];
    std::vector<uint32_t> next(band_start.begin(), band_start.end() - 1);
    entries.resize(total);
    for (const FlatNode& node : tree.flat_nodes) {
      if (node.child_count != 0) continue;
      for (uint32_t i = 0; i < node.item_count; ++i) {
        const FlatSegment& s = tree.flat[node.first_item + i];
        for (std::size_t k = band_of(s.box_min.y), hi = band_of(s.box_max.y); k <= hi; ++k) {
          entries[next[k]++] = {s.a, s.b, node.box_min.x, node.box_max.x};
        }
      }
    }
    return;
  }
  band_start.clear();
  entries.clear();
}

bool RayBands::ray_parity(const Vec2& q, double direction) const {
  // The root's box test of the ray walk.
  if (q.y < y0 || q.y > y1) return false;
  const std::size_t k = band_of(q.y);
  bool odd = false;
  if (direction > 0.0) {
    for (uint32_t i = band_start[k]; i < band_start[k + 1]; ++i) {
      const Entry& e = entries[i];
      if (!(e.leaf_max_x < q.x)) odd ^= ray_crosses_edge(q, e.a, e.b);
    }
  } else {
    // Mirrored in x, the ray towards -x is one towards +x: parity does not see orientation.
    const Vec2 mq{-q.x, q.y};
    for (uint32_t i = band_start[k]; i < band_start[k + 1]; ++i) {
      const Entry& e = entries[i];
      if (!(e.leaf_min_x > q.x)) odd ^= ray_crosses_edge(mq, {-e.a.x, e.a.y}, {-e.b.x, e.b.y});
    }
  }
  return odd;
}

namespace {

// Size of an outline from its root: the largest coordinate magnitude its box reaches.
double nodes_scale(const FlatNode& root) {
  return std::max({std::fabs(root.box_min.x), std::fabs(root.box_max.x), std::fabs(root.box_min.y),
                   std::fabs(root.box_max.y), root.box_max.x - root.box_min.x, root.box_max.y - root.box_min.y});
}

// Cells per segment, the longest side in cells, and the listed entries per segment beyond
// which a grid is not worth its memory (long edges across many cells).
constexpr double CELLS_PER_SEGMENT = 4.0;
constexpr double MAX_GRID_SIDE = 1024.0;
constexpr std::size_t MAX_GRID_ENTRIES_PER_SEGMENT = 16;
// The widening of the listed boxes, relative to the outline's size: above the tolerance of
// nearly any query on it (larger ones walk the tree), well below a cell.
constexpr double GRID_MARGIN = 0x1p-12;

}  // namespace

std::size_t EdgeGrid::column_of(double x) const {
  const double k = std::floor((x - origin.x) * inverse_cell);
  if (!(k > 0.0)) return 0;
  return static_cast<std::size_t>(std::min(k, static_cast<double>(columns - 1)));
}

std::size_t EdgeGrid::row_of(double y) const {
  const double k = std::floor((y - origin.y) * inverse_cell);
  if (!(k > 0.0)) return 0;
  return static_cast<std::size_t>(std::min(k, static_cast<double>(rows - 1)));
}

void EdgeGrid::build(const EdgeQuadtree& tree) {
  cell_start.clear();
  items.clear();
  if (tree.flat_nodes.empty() || tree.flat_nodes[0].child_count == 0) return;
  const FlatNode& root = tree.flat_nodes[0];
  const double scale = nodes_scale(root);
  margin = GRID_MARGIN * scale;
  origin = {root.box_min.x - margin, root.box_min.y - margin};
  const double width = root.box_max.x - root.box_min.x + 2.0 * margin;
  const double height = root.box_max.y - root.box_min.y + 2.0 * margin;
  std::size_t segment_total = 0;
  for (const FlatNode& node : tree.flat_nodes) {
    if (node.child_count == 0) segment_total += node.item_count;
  }
  double cell = std::sqrt(width * height / (CELLS_PER_SEGMENT * static_cast<double>(segment_total)));
  cell = std::max(cell, std::max(width, height) / MAX_GRID_SIDE);
  if (!(cell > 0.0) || !std::isfinite(cell) || !std::isfinite(width) || !std::isfinite(height)) return;
  inverse_cell = 1.0 / cell;
  columns = static_cast<std::size_t>(std::ceil(width * inverse_cell)) + 1;
  rows = static_cast<std::size_t>(std::ceil(height * inverse_cell)) + 1;

  // Counted first, then filled: a cell lists its segments in the tree's leaf order.
  std::vector<uint32_t> start(columns * rows + 1, 0);
  std::size_t total = 0;
  auto for_each_cell = [&](const FlatSegment& g, const auto& visit) {
    const std::size_t c0 = column_of(g.box_min.x - margin), c1 = column_of(g.box_max.x + margin);
    const std::size_t r0 = row_of(g.box_min.y - margin), r1 = row_of(g.box_max.y + margin);
    for (std::size_t r = r0; r <= r1; ++r) {
      for (std::size_t c = c0; c <= c1; ++c) visit(r * columns + c);
    }
  };
  for (const FlatNode& node : tree.flat_nodes) {
    if (node.child_count != 0) continue;
    for (uint32_t i = 0; i < node.item_count; ++i) {
      const FlatSegment& g = tree.flat[node.first_item + i];
      const double spanned = (static_cast<double>(column_of(g.box_max.x + margin) - column_of(g.box_min.x - margin)) + 1.0) *
                             (static_cast<double>(row_of(g.box_max.y + margin) - row_of(g.box_min.y - margin)) + 1.0);
      if (spanned > static_cast<double>(MAX_GRID_ENTRIES_PER_SEGMENT * segment_total)) return;
      for_each_cell(g, [&](std::size_t c) {
        ++start[c + 1];
        ++total;
      });
      if (total > MAX_GRID_ENTRIES_PER_SEGMENT * segment_total) return;
    }
  }
  for (std::size_t c = 0; c + 1 < start.size(); ++c) start[c + 1] += start[c];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  items.resize(total);
  for (const FlatNode& node : tree.flat_nodes) {
    if (node.child_count != 0) continue;
    for (uint32_t i = 0; i < node.item_count; ++i) {
      const uint32_t index = node.first_item + i;
      for_each_cell(tree.flat[index], [&](std::size_t c) { items[next[c]++] = index; });
    }
  }
  cell_start = std::move(start);
}

bool EdgeGrid::cell_of(const Vec2& q, const uint32_t*& first, uint32_t& count) const {
  // Off the grid, or a coordinate that is no number: the tree answers.
  if (!(q.x >= origin.x && q.y >= origin.y)) return false;
  const double kx = std::floor((q.x - origin.x) * inverse_cell);
  const double ky = std::floor((q.y - origin.y) * inverse_cell);
  if (!(kx < static_cast<double>(columns) && ky < static_cast<double>(rows))) return false;
  const std::size_t c = static_cast<std::size_t>(ky) * columns + static_cast<std::size_t>(kx);
  first = items.data() + cell_start[c];
  count = cell_start[c + 1] - cell_start[c];
  return true;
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
  bands.build(nodes);
  grid.build(nodes);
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
  const FlatNode& root = nodes.flat_nodes[0];
  if (root.child_count == 0) {
    // One leaf: the walk's item loop, kept in registers.
    const FlatSegment* items = nodes.flat.data() + root.first_item;
    double best_squared = FAR_DISTANCE * FAR_DISTANCE;
    uint32_t segment = 0;
    for (uint32_t i = 0; i < root.item_count; ++i) {
      // closest_point_on_segment's arithmetic, written as selects: a few edges take few
      // branches, and the divisions of neighbouring edges overlap.
      const FlatSegment& g = items[i];
      const Vec2 from_a = q - g.a;
      const double t = (from_a.x * g.e.x + from_a.y * g.e.y) / g.ee;
      const double s = 1.0 - t;
      const double mx = s * g.a.x + t * g.b.x;
      const double my = s * g.a.y + t * g.b.y;
      const double cx = t < 0.0 ? g.a.x : (t <= 1.0 ? mx : g.b.x);
      const double cy = t < 0.0 ? g.a.y : (t <= 1.0 ? my : g.b.y);
      const double dx = q.x - cx;
      const double dy = q.y - cy;
      const double d2 = dx * dx + dy * dy;
      if (d2 < best_squared) {
        best_squared = d2;
        segment = g.first;
      }
    }
    const bool found = best_squared < FAR_DISTANCE * FAR_DISTANCE;
    distance = found ? std::min(FAR_DISTANCE, std::sqrt(best_squared)) : FAR_DISTANCE;
    return segment;
  }
  EdgeQuadtree::Search search;
  search.best_squared = FAR_DISTANCE * FAR_DISTANCE;
  distance = nodes.nearest_segment(0, q, FAR_DISTANCE, vertices, search);
  return search.segment;
}

bool PolygonEdgeLocator::contains(const Vec2& q, double tol) const {
  if (segments.empty()) return false;
  const FlatNode& root = nodes.flat_nodes[0];
  if (root.child_count == 0 && tol >= 0.0) return contains_in_root_leaf(q, tol);
  // The ray first: a point it finds inside needs no proximity test (either one inside is
  // inside, so the order does not change the answer).
  if (ray_parity_inside(q)) return true;
  if (tol >= 0.0) {
    const uint32_t* listed = nullptr;
    uint32_t count = 0;
    if (grid.in_use() && tol <= grid.margin && grid.cell_of(q, listed, count)) {
      // Every segment within tol of q is listed in its cell; the same box test as the walk.
      for (uint32_t i = 0; i < count; ++i) {
        const FlatSegment& s = nodes.flat[listed[i]];
        if (q.x < s.box_min.x - tol || q.x > s.box_max.x + tol || q.y < s.box_min.y - tol ||
            q.y > s.box_max.y + tol) {
          continue;
        }
        Vec2 c;
        if (closest_point_on_segment(q, s.a, s.b, s.e, s.ee, c) <= tol * tol) return true;
      }
    } else if (nodes.any_segment_near(0, q, tol)) {
      return true;
    }
  }
  return false;
}

// A small outline is one leaf: the proximity test and the ray share one pass over its edges,
// with the culls of the two walks.
bool PolygonEdgeLocator::contains_in_root_leaf(const Vec2& q, double tol) const {
  const FlatNode& root = nodes.flat_nodes[0];
  const FlatSegment* items = nodes.flat.data() + root.first_item;
  if (q.x < root.box_min.x - tol || q.x > root.box_max.x + tol || q.y < root.box_min.y - tol ||
      q.y > root.box_max.y + tol) {
    return false;  // beyond reach, and out of the ray's way too
  }
  const bool towards_plus_x = q.x - root.box_min.x >= root.box_max.x - q.x;
  const bool ray_meets_box = !(q.y < root.box_min.y || q.y > root.box_max.y) &&
                             !(towards_plus_x ? root.box_max.x < q.x : root.box_min.x > q.x);
  const auto pass = [&](const auto& crosses) {
    bool odd = false;
    for (uint32_t i = 0; i < root.item_count; ++i) {
      const FlatSegment& s = items[i];
      if (!(q.x < s.box_min.x - tol || q.x > s.box_max.x + tol || q.y < s.box_min.y - tol ||
            q.y > s.box_max.y + tol)) {
        Vec2 c;
        if (closest_point_on_segment(q, s.a, s.b, s.e, s.ee, c) <= tol * tol) return true;
      }
      odd ^= crosses(s);
    }
    return ray_meets_box && odd;
  };
  if (towards_plus_x) return pass([&](const FlatSegment& s) { return ray_crosses_edge(q, s.a, s.b); });
  // Mirrored in x, the ray towards -x is one towards +x: parity does not see orientation.
  const Vec2 mq{-q.x, q.y};
  return pass([&](const FlatSegment& s) { return ray_crosses_edge(mq, {-s.a.x, s.a.y}, {-s.b.x, s.b.y}); });
}

bool PolygonEdgeLocator::ray_parity_inside(const Vec2& q) const {
  if (segments.empty()) return false;
  // The ray leaves towards the nearer side of the outline's box.
  const FlatNode& root = nodes.flat_nodes[0];
  const double direction = q.x - root.box_min.x >= root.box_max.x - q.x ? 1.0 : -1.0;
  if (bands.in_use()) return bands.ray_parity(q, direction);
  return nodes.ray_parity(0, q, direction);
}

// Reads neither the tree nor the stored vertices, so it works for end points outside the outline
// and before build.
double PolygonEdgeLocator::segment_distance(const Vec2& q, const Vec2& a, const Vec2& b) const {
  Vec2 c;
  return std::sqrt(closest_point_on_segment(q, a, b, c));
}

}  // namespace quelto
