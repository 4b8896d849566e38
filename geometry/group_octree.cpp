#include "geometry/group_octree.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/box.h"
#include "geometry/sphere.h"
#include "geometry/triangle_octree.h"

namespace quelto {

namespace {

BoundingBox united(BoundingBox a, const BoundingBox& b) {
  a.include(b.min);
  a.include(b.max);
  return a;
}

// Signed distance from p to an axis-aligned box: a lower bound of any member inside it.
double box_signed_distance(const Vec3& p, const BoundingBox& box) {
  double inner = -BoundingBox::LARGEST;
  double outer2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double centre = (box.min[a] + box.max[a]) / 2.0;
    const double half = (box.max[a] - box.min[a]) / 2.0;
    const double q = std::fabs(p[a] - centre) - half;
    inner = std::max(inner, q);
    outer2 += std::max(q, 0.0) * std::max(q, 0.0);
  }
  return std::min(inner, 0.0) + std::sqrt(outer2);
}

// Relative slack of a transform taken for a rotation times a scaling, and the rounding allowance
// of a distance compared with a box's: far above double rounding, far below any real gap.
constexpr double SIMILARITY_SLACK = 1e-12;
constexpr double ROUNDING_SLACK = 1e-9;

MemberReach member_reach(const Geometry& m) {
  MemberReach r;
  r.box = member_bounds(m);
  for (int a = 0; a < 3; ++a) {
    r.size = std::max({r.size, std::fabs(r.box.min[a]), std::fabs(r.box.max[a])});
  }
  const bool exact_distance = dynamic_cast<const Sphere*>(&m) != nullptr || dynamic_cast<const Box*>(&m) != nullptr;
  if (!exact_distance || m.is_2d_material) return r;
  // The local-to-world columns: orthogonal and of one length, so distances scale by that length.
  const Matrix4& to_world = m.transform.to_world;
  Vec3 col[3];
  for (int c = 0; c < 3; ++c) col[c] = {at(to_world, 0, c), at(to_world, 1, c), at(to_world, 2, c)};
  const double s2 = dot(col[0], col[0]);
  for (int c = 0; c < 3; ++c) {
    if (std::fabs(dot(col[c], col[c]) - s2) > SIMILARITY_SLACK * s2) return r;
    if (std::fabs(dot(col[c], col[(c + 1) % 3])) > SIMILARITY_SLACK * s2) return r;
  }
  r.scale = std::sqrt(s2);
  // A sphere's centre has no normal, so its depth there is not scaled: a shrinking transform
  // would report it below the box's bound.
  r.bounded = std::isfinite(r.scale) && r.scale >= 1.0 - SIMILARITY_SLACK;
  return r;
}

double rounding_allowance(const MemberReach& r, const Vec3& p) {
  return ROUNDING_SLACK * (1.0 + r.size + std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
}

}  // namespace

GroupOctree::GroupOctree(const std::vector<GeometryPtr>& members_in) : members(members_in) {
  GroupOctreeNode root;
  BoundingBox u;
  for (uint32_t i = 0; i < members.size(); ++i) {
    root.member_indices.push_back(i);
    u = united(u, members[i]->cached_bounds());
  }
  double largest = 0.0;
  for (int a = 0; a < 3; ++a) {
    root.centre[a] = (u.min[a] + u.max[a]) / 2.0;
    largest = std::max(largest, u.max[a] - u.min[a]);
  }
  root.half_size = 0.5 * 1.01 * largest;
  nodes.push_back(std::move(root));
  reach.reserve(members.size());
  for (const GeometryPtr& m : members) reach.push_back(member_reach(*m));
  build_node(0);
}

void GroupOctree::build_node(int32_t k) {
  {
    GroupOctreeNode& node = nodes[k];
    BoundingBox box;
    for (uint32_t i : node.member_indices) box = united(box, members[i]->cached_bounds());
    node.box = box;
    if (node.member_indices.size() <= OCTREE_LEAF_ITEMS ||
        node.depth > static_cast<uint64_t>(OCTREE_MAX_DEPTH)) {
      return;
    }
  }

  // Octant of each member's box centre (x is the high bit here).
  std::vector<uint32_t> octants[8];
  {
    const GroupOctreeNode& node = nodes[k];
    for (uint32_t i : node.member_indices) {
      const BoundingBox& b = members[i]->cached_bounds_value;
      const Vec3 c{(b.min.x + b.max.x) / 2.0, (b.min.y + b.max.y) / 2.0, (b.min.z + b.max.z) / 2.0};
      const int o = 4 * (c.x > node.centre.x) + 2 * (c.y > node.centre.y) + (c.z > node.centre.z);
      octants[o].push_back(i);
    }
    for (const auto& list : octants) {
      if (list.size() == node.member_indices.size()) return;  // no split separates them
    }
  }

  const int32_t first_child = static_cast<int32_t>(nodes.size());
  {
    GroupOctreeNode& node = nodes[k];
    const size_t n = node.member_indices.size();
    std::vector<uint32_t> samples{node.member_indices[0], node.member_indices[n / 2]};
    if (n % 2 == 1) samples.push_back(node.member_indices[n - 1]);
    node.member_indices = std::move(samples);
  }
  for (int o = 0; o < 8; ++o) {
    if (octants[o].empty()) continue;
    const GroupOctreeNode& parent = nodes[k];
    GroupOctreeNode child;
    const double step = parent.half_size / 2.0;
    child.half_size = step;
    child.centre = {parent.centre.x + ((o & 4) ? step : -step),
                    parent.centre.y + ((o & 2) ? step : -step),
                    parent.centre.z + ((o & 1) ? step : -step)};
    child.depth = parent.depth + 1;
    child.member_indices = std::move(octants[o]);
    const int32_t index = static_cast<int32_t>(nodes.size());
    nodes.push_back(std::move(child));
    GroupOctreeNode& p = nodes[k];
    p.children[p.child_count++] = index;
  }
  const int32_t end = static_cast<int32_t>(nodes.size());
  for (int32_t c = first_child; c < end; ++c) build_node(c);
}

bool GroupOctree::contains(const Vec3& p, bool compute_section, int32_t k, double tol) const {
  const GroupOctreeNode& node = nodes[k];
  if (!box_holds(node.box, p, tol)) return false;
  if (node.child_count == 0) {
    for (uint32_t i : node.member_indices) {
      // A bounded member holds nothing this far beyond its box, even with its tolerance.
      const MemberReach& r = reach[i];
      if (r.bounded && !box_holds(r.box, p, 2.0 * r.scale * tol + rounding_allowance(r, p))) continue;
      if (geometry_contains_world(*members[i], p, compute_section, tol)) return true;
    }
    return false;
  }
  for (int i = 0; i < node.child_count; ++i) {
    if (contains(p, compute_section, node.children[i], tol)) return true;
  }
  return false;
}

Vec3 GroupOctree::nearest_surface(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                                  double tol, int32_t k) const {
  const GroupOctreeNode& node = nodes[k];
  Vec3 normal;
  for (uint32_t i : node.member_indices) {
    // A bounded member's distance is at least its box's: asking it could not improve on `distance`.
    const MemberReach& reach_i = reach[i];
    if (reach_i.bounded && box_signed_distance(p, reach_i.box) - rounding_allowance(reach_i, p) >= distance) continue;
    double d = 0.0;
    bool s = true;
    const Vec3 n = geometry_normal_world(*members[i], p, d, s, use_planar, tol);
    if (d < distance) {
      distance = d;
      smooth = s;
      normal = n;
    }
  }

  // Children by the distance to their boxes, nearest first.
  std::pair<double, int32_t> order[8];
  int count = 0;
  for (int i = 0; i < node.child_count; ++i) {
    const double b = box_signed_distance(p, nodes[node.children[i]].box);
    if (b < distance) order[count++] = {b, node.children[i]};
  }
  sort_child_order(order, count);
  for (int i = 0; i < count; ++i) {
    if (distance <= order[i].first) break;
    double d = distance;
    bool s = true;
    const Vec3 n = nearest_surface(p, d, s, use_planar, tol, order[i].second);
    if (d < distance) {
      distance = d;
      smooth = s;
      normal = n;
    }
  }
  return normal;
}

bool GroupOctree::find_edge(const Vec3& p, EdgeSearchState& state, int32_t k, double tol) const {
  const GroupOctreeNode& node = nodes[k];
  if (!box_holds(node.box, p, tol)) return false;
  if (node.child_count == 0) {
    for (uint32_t i : node.member_indices) {
      if (edge_member_test(*members[i], state) == EdgeDecision::Edge) return true;
    }
    return false;
  }
  for (int i = 0; i < node.child_count; ++i) {
    if (find_edge(p, state, node.children[i], tol)) return true;
  }
  return false;
}

}  // namespace quelto
