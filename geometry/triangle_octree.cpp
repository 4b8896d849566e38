/*
 * Builds an octree over a mesh's triangles and answers queries on it: the triangle nearest to a
 * point, and the leaves a ray may meet. Subdivision works in place on a node vector whose entries
 * refer to each other by index, starting from a node that already has its centre, half size, depth
 * and items. The finished vector serves the two ray collectors directly, while the nearest search
 * reads a flattened copy, so that copy has to be made after subdivision ends. Inner nodes keep a
 * few sample triangles, but their sphere and box still cover everything beneath them, which is
 * what allows a query to drop a whole subtree.
 */
#include "geometry/triangle_octree.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/mesh_triangle.h"

namespace quelto {

namespace {

// The feature the closest point lies on is written when `feature` is not null.
Vec3 closest_on_edge_ab(const Vec3& a, const Vec3& b, double p1, double d11, ClosestFeature* feature) {
  // Position along ab, 0 at a and 1 at b. If a and b coincide this is 0 / 0, and the negated test
  // below sends the NaN to corner a.
  const double u = p1 / d11;
  if (u >= 1.0) {
    if (feature) *feature = ClosestFeature::Vertex1;
    return b;
  }
  if (!(u > 0.0)) {
    if (feature) *feature = ClosestFeature::Vertex0;
    return a;
  }
  if (feature) *feature = ClosestFeature::Edge0;
  return (1.0 - u) * a + u * b;
}

Vec3 closest_on_edge_ac(const Vec3& a, const Vec3& b, const Vec3& c, double p1, double p2,
                        double d11, double d22, ClosestFeature* feature) {
  const double u = p2 / d22;
  if (u >= 1.0) {
    if (feature) *feature = ClosestFeature::Vertex2;
    return c;
  }
  // Short of a along ac, the closest point can still lie on ab, so that edge decides between its
  // interior and a corner.
  if (!(u > 0.0)) return closest_on_edge_ab(a, b, p1, d11, feature);
  if (feature) *feature = ClosestFeature::Edge2;
  return (1.0 - u) * a + u * c;
}

Vec3 item_centroid(const IndexTriple& t, const Vec3* v) {
  const Vec3& a = v[t.index[0]];
  const Vec3& b = v[t.index[1]];
  const Vec3& c = v[t.index[2]];
  return a / 3.0 + b / 3.0 + c / 3.0;
}

}  // namespace

// Solves for the weights r, s, t of a, b, c at p's projection onto the plane. All positive means
// the projection is the answer; otherwise the signs choose which edge to clamp to.
Vec3 triangle_closest_point(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c,
                            ClosestFeature* feature) {
  const Vec3 e1 = b - a;
  const Vec3 e2 = c - a;
  const Vec3 d = p - a;
  const double d11 = dot(e1, e1);
  const double d22 = dot(e2, e2);
  const double d12 = dot(e1, e2);
  const double p1 = dot(d, e1);
  const double p2 = dot(d, e2);
  const double den = d22 * d11 - d12 * d12;
  const double s = (d22 * p1 - d12 * p2) / den;
  const double t = (d11 * p2 - d12 * p1) / den;
  const double r = 1.0 - s - t;
  if (r <= 0.0) {
    // Beyond edge bc: the weight of b along c -> b.
    const double h = ((p2 - p1) - (d22 - d12)) / (2.0 * d12 - d11 - d22);
    // At or past b the answer is b or a point of ab. h is NaN when b equals c, where the triangle
    // shrinks to ab. Example: a = (0,0,0), b = (1,0,0), c = (0,1,0), p = (1,1,0) gives s = t = 1,
    // r = -1, h = 0.5 and the point (0.5, 0.5, 0) on bc.
    if (h >= 1.0 || std::isnan(h)) return closest_on_edge_ab(a, b, p1, d11, feature);
    if (h > 0.0) {
      if (feature) *feature = ClosestFeature::Edge1;
      return h * b + (1.0 - h) * c;
    }
    return closest_on_edge_ac(a, b, c, p1, p2, d11, d22, feature);
  }
  if (s > 0.0 && t > 0.0) {
    if (feature) *feature = ClosestFeature::Face;
    return r * a + s * b + t * c;
  }
  if (s > 0.0) return closest_on_edge_ab(a, b, p1, d11, feature);
  return closest_on_edge_ac(a, b, c, p1, p2, d11, d22, feature);
}

void TriangleOctree::subdivide(std::vector<TriangleOctreeNode>& octree, int32_t k,
                               const Vec3* vertices) {
  // Extent of the node's corners.
  {
    TriangleOctreeNode& node = octree[k];
    // Measured from the cell's centre to whole triangles, which may stick out of the cell, so the
    // radius is not bounded by the cell's size.
    double r2 = 0.0;
    BoundingBox box;
    for (const IndexTriple& t : node.items) {
      for (uint32_t i : t.index) {
        const Vec3 d = vertices[i] - node.centre;
        r2 = std::max(r2, dot(d, d));
        box.include(vertices[i]);
      }
    }
    node.radius = std::sqrt(r2);
    node.box = padded_box(box);
    // A node at exactly OCTREE_MAX_DEPTH may still split, so leaves can lie one level deeper.
    if (node.items.size() <= OCTREE_LEAF_ITEMS || node.depth > OCTREE_MAX_DEPTH) return;
  }

  // Octant of each centroid; a centroid on a dividing plane goes to the lower side.
  std::vector<IndexTriple> octants[8];
  {
    const TriangleOctreeNode& node = octree[k];
    for (const IndexTriple& t : node.items) {
      const Vec3 c = item_centroid(t, vertices);
      // One bit per axis: a centroid above the centre in x and z only gives 1 + 4 = octant 5.
      const int o = (c.x > node.centre.x) + 2 * (c.y > node.centre.y) + 4 * (c.z > node.centre.z);
      octants[o].push_back(t);
    }
    for (const auto& list : octants) {
      if (list.size() == node.items.size()) return;  // no split separates them
    }
  }

  // The node keeps samples that give a nearest search an early bound.
  const int32_t first_child = static_cast<int32_t>(octree.size());
  {
    TriangleOctreeNode& node = octree[k];
    const size_t n = node.items.size();
    // First, middle and, for odd n, last: n = 9 keeps items 0, 4 and 8. The octants hold copies of
    // all items, so each triangle still reaches a leaf and samples are merely extra entries.
    std::vector<IndexTriple> samples{node.items[0], node.items[n / 2]};
    if (n % 2 == 1) samples.push_back(node.items[n - 1]);
    node.items = std::move(samples);
  }
  for (int o = 0; o < 8; ++o) {
    if (octants[o].empty()) continue;
    const TriangleOctreeNode& parent = octree[k];
    TriangleOctreeNode child;
    const double step = parent.half_size / 2.0;
    child.centre = {parent.centre.x + ((o & 1) ? step : -step),
                    parent.centre.y + ((o & 2) ? step : -step),
                    parent.centre.z + ((o & 4) ? step : -step)};
    child.half_size = step;
    child.items = std::move(octants[o]);
    child.depth = parent.depth + 1;
    const int32_t index = static_cast<int32_t>(octree.size());
    octree.push_back(std::move(child));
    // The push_back may have moved the nodes, so the parent is looked up again by index; `parent`
    // must not be used from here on.
    TriangleOctreeNode& p = octree[k];
    p.children[p.child_count++] = index;
  }
  const int32_t end = static_cast<int32_t>(octree.size());
  // Recursion starts only once all siblings are appended. This keeps them consecutive, as the
  // search layout requires; `end` is fixed beforehand because each call may append more nodes.
  for (int32_t c = first_child; c < end; ++c) subdivide(octree, c, vertices);
}

namespace {

// Nodes per task when the search layout is built on a team.
constexpr int64_t SEARCH_NODES_PER_TASK = 1024;

// Conversion rounds to nearest and may land above x, as it does for 0.1; one step down then
// restores a lower bound. With its counterpart, it keeps a stored box from shrinking.
float float_below(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? std::nextafterf(f, -INFINITY) : f;
}

float float_above(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) < x ? std::nextafterf(f, INFINITY) : f;
}

void store_box(const BoundingBox& b, float* lo, float* hi) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = float_below(b.min[a]);
    hi[a] = float_above(b.max[a]);
  }
}

}  // namespace

NearestSearchTree TriangleOctree::search_tree(const std::vector<TriangleOctreeNode>& octree,
                                              const Vec3* vertices, const MeshTriangle* triangles) {
  NearestSearchTree tree;
  tree.nodes.resize(octree.size());
  uint32_t item_count = 0;
  for (std::size_t k = 0; k < octree.size(); ++k) {
    // Running totals give each node its own item range, so the filling loop can write the nodes in
    // any order.
    tree.nodes[k].items_begin = item_count;
    item_count += static_cast<uint32_t>(octree[k].items.size());
    tree.nodes[k].items_end = item_count;
  }
  tree.items.resize(item_count);
  // Each node fills its own records: spread over the team of the enclosing parallel region, if any.
  const int64_t node_count = static_cast<int64_t>(octree.size());
#pragma omp taskloop grainsize(SEARCH_NODES_PER_TASK) shared(tree, octree)
  // `tree` has to be shared, or each task would fill a private copy. The taskloop waits for its
  // tasks, so the tree is complete on return.
  for (int64_t k = 0; k < node_count; ++k) {
    const TriangleOctreeNode& node = octree[k];
    NearestSearchTree::Node& out = tree.nodes[k];
    out.centre = node.centre;
    out.radius = node.radius;
    store_box(node.box, out.box_min, out.box_max);
    out.child_count = node.child_count;
    // The first index and the count are enough, since siblings are consecutive.
    out.first_child = node.child_count > 0 ? node.children[0] : 0;
    NearestSearchTree::Item* item = tree.items.data() + out.items_begin;
    for (const IndexTriple& t : node.items) {
      item->a = vertices[t.index[0]];
      item->b = vertices[t.index[1]];
      item->c = vertices[t.index[2]];
      // Corners of triangle i are numbered from 3i, so a triple starting at 12 belongs to triangle
      // 4.
      store_box(triangles[t.index[0] / 3].box, item->box_min, item->box_max);
      item->triple = t;
      ++item;
    }
  }
  return tree;
}

// `best` is the distance to beat. best_item changes only for a strictly nearer triangle, so a
// sample met again in a leaf has no effect.
double TriangleOctree::nearest_triangle(const Vec3& p, const NearestSearchTree& tree, int32_t k,
                                        IndexTriple& best_item, double best) {
  // The sphere bounds below fix the visiting order, and with it which of several equally near
  // triangles is kept. The boxes only skip triangles and subtrees that cannot hold anything
  // strictly nearer than the running best: their padding (at least 2^-23) far exceeds the
  // rounding of a distance, so skipping them changes neither the distance nor the triangle found.
  const NearestSearchTree::Node& node = tree.nodes[k];
  double best2 = best * best;
  for (uint32_t i = node.items_begin; i < node.items_end; ++i) {
    const NearestSearchTree::Item& t = tree.items[i];
    if (float_box_distance2(p, t.box_min, t.box_max) > best2) continue;
    const Vec3 d = p - triangle_closest_point(p, t.a, t.b, t.c);
    const double d2 = dot(d, d);
    if (d2 < best2) {
      best2 = d2;
      best_item = t.triple;
    }
  }
  double r = std::sqrt(best2);

  // Children by the lower bound of their distance, nearest first.
  std::pair<double, int32_t> order[8];
  int count = 0;
  const double r2 = r * r;  // the bound a child compares with
  for (int32_t c = node.first_child; c < node.first_child + node.child_count; ++c) {
    const NearestSearchTree::Node& child = tree.nodes[c];
    if (float_box_distance2(p, child.box_min, child.box_max) > r2) continue;
    // Negative when p is inside the child's sphere, which puts such children at the front.
    const double h = length(p - child.centre) - child.radius;
    if (h < r) order[count++] = {h, c};
  }
  sort_child_order(order, count);
  for (int i = 0; i < count; ++i) {
    // The bounds ascend, so no later child can improve on r either.
    if (order[i].first >= r) break;
    const NearestSearchTree::Node& child = tree.nodes[order[i].second];
    // An earlier sibling may have brought the best below this one's box.
    if (i > 0 && float_box_distance2(p, child.box_min, child.box_max) > r * r) continue;
    r = std::min(r, nearest_triangle(p, tree, order[i].second, best_item, r));
  }
  return r;
}

// Appends to hit_leaves without clearing it. Expects a unit ray direction, since projections are
// compared with lengths.
void TriangleOctree::collect_sphere_hits(const MeshRay& ray,
                                         const std::vector<TriangleOctreeNode>& octree, int32_t k,
                                         double tol, std::vector<int32_t>& hit_leaves) {
  const TriangleOctreeNode& node = octree[k];
  const Vec3 c = node.centre - ray.origin;
  const double e = tol + node.radius;
  bool met;
  if (e * e >= dot(c, c)) {
    met = true;
  } else if (dot(c, ray.direction) <= -tol) {
    // The origin is outside the widened sphere and the centre lies at least tol behind it, so the
    // ray only moves away.
    met = false;
  } else {
    // The length of x is the centre's distance from the ray's line. For c = (3,4,0) and direction
    // (1,0,0) it is 4, so e = 4.5 meets and e = 2 misses.
    const Vec3 x = cross(c, ray.direction);
    met = e * e >= dot(x, x);
  }
  if (!met) return;
  if (node.child_count == 0) {
    hit_leaves.push_back(k);
    return;
  }
  for (int i = 0; i < node.child_count; ++i) {
    collect_sphere_hits(ray, octree, node.children[i], tol, hit_leaves);
  }
}

// Selects leaves as the sphere version does, but by the nodes' boxes, grown by tol on each side.
void TriangleOctree::collect_box_hits(const MeshRay& ray,
                                      const std::vector<TriangleOctreeNode>& octree, int32_t k,
                                      double tol, std::vector<int32_t>& hit_leaves) {
  const TriangleOctreeNode& node = octree[k];
  BoundingBox box = node.box;
  if (tol > 0.0) {
    for (int a = 0; a < 3; ++a) {
      box.min[a] -= tol;
      box.max[a] += tol;
    }
  }
  double tmin, tmax;
  ray_box_slabs(ray, box, tmin, tmax);
  const double g = tmax + signed_float_ulp_tolerance(tmax);
  // Dropped when the box ends behind the origin or when the three slabs share no stretch of the
  // ray.
  if (!(g >= 0.0 && tmin <= g)) return;
  if (node.child_count == 0) {
    hit_leaves.push_back(k);
    return;
  }
  for (int i = 0; i < node.child_count; ++i) {
    collect_box_hits(ray, octree, node.children[i], tol, hit_leaves);
  }
}

}  // namespace quelto
