#include "geometry/group_octree.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/constants.h"
#include "geometry/triangle_octree.h"

namespace quelto {

namespace {

BoundingBox united(BoundingBox a, const BoundingBox& b) {
  a.include(b.min);
  a.include(b.max);
  return a;
}

// Signed distance from p to an axis-aligned box: a lower bound of any member inside it.
double box_signed_distance(const Vec3& p, const CentredBox& box) {
  double inner = -BoundingBox::LARGEST;
  double outer2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double q = std::fabs(p[a] - box.centre[a]) - box.half[a];
    inner = std::max(inner, q);
    outer2 += std::max(q, 0.0) * std::max(q, 0.0);
  }
  return std::min(inner, 0.0) + std::sqrt(outer2);
}

// At most box_signed_distance without its square root: the largest per-axis excess q is the
// distance where it is not positive, and the root of a sum holding q^2 is q to within two
// roundings where it is. Anything not a number gives no bound.
double box_distance_floor(const Vec3& p, const CentredBox& box) {
  double q[3];
  for (int a = 0; a < 3; ++a) q[a] = std::fabs(p[a] - box.centre[a]) - box.half[a];
  if (std::isnan(q[0]) || std::isnan(q[1]) || std::isnan(q[2])) return -BoundingBox::LARGEST;
  const double largest = std::max({q[0], q[1], q[2]});
  if (largest <= 0.0) return largest;
  // Below this the square could lose its bits to underflow.
  return largest > 1e-100 ? largest * (1.0 - 0x1p-50) : 0.0;
}

// Relative slack of a transform taken for a rotation times a scaling, and the rounding allowance
// of a distance compared with a box's: far above double rounding, far below any real gap.
constexpr double SIMILARITY_SLACK = 1e-12;
constexpr double ROUNDING_SLACK = 1e-9;

// Points map through the fourth row too: only where it is (0, 0, 0, 1) in both directions is the
// world shape the local one moved by the 3x3 block, so that its distances scale by that block.
bool affine(const Matrix4& m) {
  return at(m, 3, 0) == 0.0 && at(m, 3, 1) == 0.0 && at(m, 3, 2) == 0.0 && at(m, 3, 3) == 1.0;
}

MemberReach member_reach(const Geometry& m) {
  MemberReach r;
  r.box = member_bounds(m);
  r.centred = centred(r.box);
  for (int a = 0; a < 3; ++a) {
    r.size = std::max({r.size, std::fabs(r.box.min[a]), std::fabs(r.box.max[a])});
  }
  if (!m.exact_distance || m.is_2d_material) return r;
  const Matrix4& to_world = m.transform.to_world;
  if (!affine(to_world) || !affine(m.transform.to_local)) return r;
  // The local-to-world columns: orthogonal and of one length, so distances scale by that length.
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
  if (r.bounded && m.ball_radius > 0.0) {
    r.sphere = true;
    r.sphere_centre = {at(to_world, 0, 3), at(to_world, 1, 3), at(to_world, 2, 3)};
    r.sphere_radius = r.scale * m.ball_radius;
  }
  return r;
}

double largest_coordinate_of(const Vec3& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

double rounding_allowance_at(double size, double largest_coordinate) {
  return ROUNDING_SLACK * (1.0 + size + largest_coordinate);
}

double rounding_allowance(double size, const Vec3& p) { return rounding_allowance_at(size, largest_coordinate_of(p)); }

// How far beyond its box a bounded member of this scale can hold a point where `allowance`
// bounds the rounding allowance.
double containment_reach_with(double scale, double tol, double allowance) { return 2.0 * scale * tol + allowance; }
// How far beyond its box a bounded member of this scale and size can hold p: increasing in
// both, so the largest of a group bounds every member's.
double containment_reach(double scale, double size, const Vec3& p, double tol) {
  return containment_reach_with(scale, tol, rounding_allowance(size, p));
}

// False when the member provably holds nothing at p.
bool may_hold(const MemberReach& r, const Vec3& p, double tol) {
  return !r.bounded || box_holds(r.box, p, containment_reach(r.scale, r.size, p, tol));
}

// The grid is made for about this many cells per member, at most this many per axis, and given
// up (the walk serves alone) when its lists would hold more entries per member than this.
constexpr double GRID_CELLS_PER_MEMBER = 8.0;
constexpr int32_t GRID_MAX_CELLS_PER_AXIS = 256;
constexpr double GRID_ENTRIES_PER_MEMBER = 64.0;
// Tolerances up to this share of the root box's largest coordinate (about 80 float steps) are
// served by the grid.
constexpr double GRID_MARGIN = 1e-5;

// Cell of x along one axis, clamped to the grid: never decreasing in x, so a point of a box lies
// in a cell between those of the box's corners.
int32_t grid_cell(double x, double origin, double inverse_cell, int32_t cells) {
  const double t = (x - origin) * inverse_cell;
  if (!(t >= 0.0)) return 0;
  if (t >= static_cast<double>(cells)) return cells - 1;
  return static_cast<int32_t>(t);
}

// Index of the grid cell holding p, unclamped; false when p lies outside the grid. The cells are
// those cell_span gives a box, so a point of a box lies in one of the box's cells.
bool point_cell(const Vec3& p, const Vec3& origin, const Vec3& inverse_cell, const int32_t cells[3],
                std::size_t& cell) {
  cell = 0;
  for (int a = 0; a < 3; ++a) {
    const double t = (p[a] - origin[a]) * inverse_cell[a];
    if (!(t >= 0.0 && t < static_cast<double>(cells[a]))) return false;
    cell = cell * static_cast<std::size_t>(cells[a]) + static_cast<std::size_t>(static_cast<int64_t>(t));
  }
  return true;
}

// The nearest grid aims at about this many cells per member, at most this many in all and per
// axis, and is given up (the walk serves alone) when its lists would hold more than this many
// entries per cell on average or in all: its memory and build time stay bounded.
constexpr double NEAREST_CELLS_PER_MEMBER = 27.0;
constexpr double NEAREST_MAX_CELLS = 1 << 20;
constexpr int32_t NEAREST_MAX_CELLS_PER_AXIS = 256;
constexpr double NEAREST_ENTRIES_PER_CELL = 16.0;
constexpr double NEAREST_MAX_ENTRIES = 1 << 22;

// Per axis, the smallest and largest separation of a coordinate in [lo, hi] from c.
double nearest_offset(double lo, double hi, double c) { return c < lo ? lo - c : (c > hi ? c - hi : 0.0); }
double farthest_offset(double lo, double hi, double c) { return std::max(std::fabs(c - lo), std::fabs(hi - c)); }

// Distances between a point and the points of a box, and between the points of two boxes.
double point_box_gap(const BoundingBox& r, const Vec3& c) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a) s += nearest_offset(r.min[a], r.max[a], c[a]) * nearest_offset(r.min[a], r.max[a], c[a]);
  return std::sqrt(s);
}
double point_box_farthest(const BoundingBox& r, const Vec3& c) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a) s += farthest_offset(r.min[a], r.max[a], c[a]) * farthest_offset(r.min[a], r.max[a], c[a]);
  return std::sqrt(s);
}
double box_gap(const BoundingBox& r, const BoundingBox& b) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double g = std::max({r.min[a] - b.max[a], b.min[a] - r.max[a], 0.0});
    s += g * g;
  }
  return std::sqrt(s);
}
double box_farthest(const BoundingBox& r, const BoundingBox& b) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double g = std::max(std::fabs(r.max[a] - b.min[a]), std::fabs(b.max[a] - r.min[a]));
    s += g * g;
  }
  return std::sqrt(s);
}

// Bounds of a bounded member's answers at the points of the box r, before rounding.
double answer_floor(const MemberReach& m, const BoundingBox& r) {
  if (m.sphere) return point_box_gap(r, m.sphere_centre) - m.sphere_radius;
  const double gap = box_gap(r, m.box);
  if (gap > 0.0) return gap;
  // Inside its box no point lies deeper than the box's half extent.
  return -std::min({m.centred.half.x, m.centred.half.y, m.centred.half.z});
}
// Its surface lies in its box, so no point of r is farther from it than from the box's far side.
double answer_ceiling(const MemberReach& m, const BoundingBox& r) {
  if (m.sphere) return point_box_farthest(r, m.sphere_centre) - m.sphere_radius;
  return box_farthest(r, m.box);
}

SphereBound sphere_bound(const MemberReach& r) {
  SphereBound b;
  if (r.sphere) {
    b.centre = r.sphere_centre;
    b.radius = r.sphere_radius;
    b.scale = r.scale;
  }
  return b;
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
  spheres.reserve(members.size());
  for (const MemberReach& r : reach) spheres.push_back(sphere_bound(r));
  build_node(0);
  node_boxes.reserve(nodes.size());
  for (const GroupOctreeNode& node : nodes) node_boxes.push_back(centred(node.box));
  build_grid();
  build_nearest_grid();
  build_first_asked();
}

void GroupOctree::build_first_asked() {
  // A member sampled by a node is asked there before the search can reach any node below it, and
  // asking it again cannot change the best: its answer no longer lies strictly below it. A node
  // precedes its subtree in `nodes`, and a member lies in one subtree of each node only.
  std::vector<bool> sampled(members.size(), false);
  asked_begin.assign(1, 0);
  for (const GroupOctreeNode& node : nodes) {
    for (uint32_t i : node.member_indices) {
      if (sampled[i]) continue;
      first_asked.push_back(i);
      if (node.child_count != 0) sampled[i] = true;
    }
    asked_begin.push_back(static_cast<uint32_t>(first_asked.size()));
  }
}

void GroupOctree::build_grid() {
  leaf_box.assign(members.size(), BoundingBox{});
  for (const GroupOctreeNode& node : nodes) {
    if (node.child_count != 0) continue;
    for (uint32_t i : node.member_indices) leaf_box[i] = node.box;
  }
  const BoundingBox& root = nodes[0].box;
  double largest_coordinate = 0.0;
  for (int a = 0; a < 3; ++a) {
    largest_coordinate = std::max({largest_coordinate, std::fabs(root.min[a]), std::fabs(root.max[a])});
  }
  for (const MemberReach& r : reach) {
    if (!r.bounded) continue;
    grid.max_scale = std::max(grid.max_scale, r.scale);
    grid.max_size = std::max(grid.max_size, r.size);
  }
  grid.margin = GRID_MARGIN * (1.0 + largest_coordinate) * std::max(1.0, grid.max_scale);
  if (!std::isfinite(grid.margin)) return;
  // Points of the grid lie within the margin of the root box; a hair more covers the rounding of
  // the cell a point is given.
  grid.allowance = rounding_allowance_at(grid.max_size, (largest_coordinate + grid.margin) * (1.0 + 1e-9));
  grid.largest_tol = std::min(grid.margin, (grid.margin - grid.allowance) / std::max(2.0 * grid.max_scale, 1.0));
  if (!(grid.largest_tol > 0.0)) return;

  // The region where the walk may ask a member: its leaf's box, and a bounded member's reach.
  std::vector<BoundingBox> region(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (int a = 0; a < 3; ++a) {
      region[i].min[a] = leaf_box[i].min[a] - grid.margin;
      region[i].max[a] = leaf_box[i].max[a] + grid.margin;
      if (reach[i].bounded) {
        region[i].min[a] = std::max(region[i].min[a], reach[i].box.min[a] - grid.margin);
        region[i].max[a] = std::min(region[i].max[a], reach[i].box.max[a] + grid.margin);
      }
    }
  }

  double extent[3];
  double largest_extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    grid.origin[a] = root.min[a] - grid.margin;
    extent[a] = (root.max[a] + grid.margin) - grid.origin[a];
    largest_extent = std::max(largest_extent, extent[a]);
  }
  if (!std::isfinite(largest_extent) || !(largest_extent > 0.0)) return;
  // Flat groups (a metasurface in one plane) get cells as if they were a little thick.
  double volume = 1.0;
  for (double e : extent) volume *= std::max(e, 1e-3 * largest_extent);
  const double step = std::cbrt(volume / (GRID_CELLS_PER_MEMBER * static_cast<double>(members.size())));
  std::size_t cell_count = 1;
  for (int a = 0; a < 3; ++a) {
    const double wanted = std::ceil(extent[a] / step);
    grid.cells[a] = static_cast<int32_t>(std::clamp(wanted, 1.0, static_cast<double>(GRID_MAX_CELLS_PER_AXIS)));
    grid.inverse_cell[a] = static_cast<double>(grid.cells[a]) / extent[a];
    cell_count *= static_cast<std::size_t>(grid.cells[a]);
  }

  auto cell_range = [&](const BoundingBox& b, int32_t lo[3], int32_t hi[3]) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = grid_cell(b.min[a], grid.origin[a], grid.inverse_cell[a], grid.cells[a]);
      hi[a] = grid_cell(b.max[a], grid.origin[a], grid.inverse_cell[a], grid.cells[a]);
    }
  };
  auto for_each_cell = [&](const BoundingBox& b, auto visit) {
    int32_t lo[3], hi[3];
    cell_range(b, lo, hi);
    for (int32_t x = lo[0]; x <= hi[0]; ++x) {
      for (int32_t y = lo[1]; y <= hi[1]; ++y) {
        for (int32_t z = lo[2]; z <= hi[2]; ++z) {
          visit((static_cast<std::size_t>(x) * grid.cells[1] + y) * grid.cells[2] + z);
        }
      }
    }
  };

  double total = 0.0;
  for (const BoundingBox& b : region) {
    int32_t lo[3], hi[3];
    cell_range(b, lo, hi);
    double cells_of_member = 1.0;
    for (int a = 0; a < 3; ++a) cells_of_member *= std::max(0, hi[a] - lo[a] + 1);
    total += cells_of_member;
  }
  if (total > GRID_ENTRIES_PER_MEMBER * static_cast<double>(members.size())) return;

  std::vector<uint32_t> count(cell_count + 1, 0);
  for (const BoundingBox& b : region) for_each_cell(b, [&](std::size_t cell) { ++count[cell + 1]; });
  for (std::size_t k = 0; k < cell_count; ++k) count[k + 1] += count[k];
  grid.entries.resize(count[cell_count]);
  std::vector<uint32_t> next(count.begin(), count.end() - 1);
  for (uint32_t i = 0; i < members.size(); ++i) {
    for_each_cell(region[i], [&](std::size_t cell) { grid.entries[next[cell]++] = i; });
  }
  grid.first = std::move(count);
}

void GroupOctree::build_nearest_grid() {
  double max_size = 0.0;
  for (const MemberReach& r : reach) {
    if (!r.bounded) return;
    max_size = std::max(max_size, r.size);
  }
  const BoundingBox& root = nodes[0].box;
  double extent[3];
  double largest_extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent[a] = root.max[a] - root.min[a];
    largest_extent = std::max(largest_extent, extent[a]);
  }
  if (!std::isfinite(largest_extent) || !(largest_extent > 0.0)) return;
  double volume = 1.0;
  for (double e : extent) volume *= std::max(e, 1e-3 * largest_extent);
  const double wanted_cells = std::min(NEAREST_CELLS_PER_MEMBER * static_cast<double>(members.size()), NEAREST_MAX_CELLS);
  const double step = std::cbrt(volume / wanted_cells);
  // Stencils reach a little beyond the members' boxes; farther out the walk serves.
  double largest_coordinate = 0.0;
  std::size_t cell_count = 1;
  for (int a = 0; a < 3; ++a) {
    nearest.origin[a] = root.min[a] - 2.0 * step;
    extent[a] = (root.max[a] + 2.0 * step) - nearest.origin[a];
    largest_coordinate = std::max({largest_coordinate, std::fabs(nearest.origin[a]),
                                   std::fabs(nearest.origin[a] + extent[a])});
    const double wanted = std::ceil(extent[a] / step);
    nearest.cells[a] =
        static_cast<int32_t>(std::clamp(wanted, 1.0, static_cast<double>(NEAREST_MAX_CELLS_PER_AXIS)));
    nearest.inverse_cell[a] = static_cast<double>(nearest.cells[a]) / extent[a];
    cell_count *= static_cast<std::size_t>(nearest.cells[a]);
  }
  if (!std::isfinite(largest_coordinate)) return;
  nearest.allowance = rounding_allowance_at(max_size, largest_coordinate);
  const double a = nearest.allowance;
  const double entry_budget = std::min(NEAREST_ENTRIES_PER_CELL * static_cast<double>(cell_count), NEAREST_MAX_ENTRIES);

  std::vector<uint32_t> first(cell_count + 1, 0);
  std::vector<NearestEntry> entries;
  std::vector<int32_t> stack;
  std::size_t cell = 0;
  for (int32_t x = 0; x < nearest.cells[0]; ++x) {
    for (int32_t y = 0; y < nearest.cells[1]; ++y) {
      for (int32_t z = 0; z < nearest.cells[2]; ++z, ++cell) {
        // The cell's points, a little widened against the rounding of the cell a point is given.
        const int32_t index[3] = {x, y, z};
        BoundingBox r;
        for (int k = 0; k < 3; ++k) {
          const double n = static_cast<double>(nearest.cells[k]);
          r.min[k] = nearest.origin[k] + extent[k] * (static_cast<double>(index[k]) / n) - a;
          r.max[k] = nearest.origin[k] + extent[k] * (static_cast<double>(index[k] + 1) / n) + a;
        }
        // The leaves that may hold a member answering below `limit` somewhere in the cell, the
        // nearer children first; `limit` may fall on the way.
        auto visit = [&](const double& limit, auto at_member) {
          stack.assign(1, 0);
          while (!stack.empty()) {
            const GroupOctreeNode& node = nodes[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            const double gap = box_gap(r, node.box);
            if (gap > 0.0 && gap > limit) continue;
            if (node.child_count == 0) {
              for (uint32_t i : node.member_indices) at_member(i);
              continue;
            }
            std::pair<double, int32_t> order[8];
            for (int c = 0; c < node.child_count; ++c) order[c] = {box_gap(r, nodes[node.children[c]].box), node.children[c]};
            sort_child_order(order, node.child_count);
            for (int c = node.child_count - 1; c >= 0; --c) stack.push_back(order[c].second);
          }
        };
        double ceiling = BoundingBox::LARGEST;
        visit(ceiling, [&](uint32_t i) { ceiling = std::min(ceiling, answer_ceiling(reach[i], r)); });
        // A member left out answers at least (floor - a) > ceiling + 3a, and the nearest at
        // most ceiling + a.
        const double limit = ceiling + 4.0 * a;
        const std::size_t begin = entries.size();
        visit(limit, [&](uint32_t i) {
          const double floor = answer_floor(reach[i], r);
          if (floor <= limit) entries.push_back({floor, i, false});
        });
        // Lowest floor first, so that a search can stop at the first that cannot compete.
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin), entries.end(),
                  [](const NearestEntry& x, const NearestEntry& y) {
                    return x.floor < y.floor || (x.floor == y.floor && x.member < y.member);
                  });
        if (entries.size() == begin + 1) {
          // Nearer a sphere's centre than a few float steps its answers escape its bounds.
          const SphereBound& only = spheres[entries.back().member];
          entries.back().sole =
              only.radius < 0.0 || point_box_gap(r, only.centre) > 8.0 * only.scale * GEOMETRY_EPSILON;
        }
        if (static_cast<double>(entries.size()) > entry_budget) return;
        first[cell + 1] = static_cast<uint32_t>(entries.size());
      }
    }
  }
  nearest.first = std::move(first);
  nearest.entries = std::move(entries);
}

bool GroupOctree::nearest_from_grid(const Vec3& p, double& distance, bool& smooth, Vec3& normal,
                                    bool use_planar, double tol) const {
  const NearestGrid& g = nearest;
  if (g.first.empty()) return false;
  std::size_t cell = 0;
  if (!point_cell(p, g.origin, g.inverse_cell, g.cells, cell)) return false;
  const double a = g.allowance;
  const uint32_t begin = g.first[cell];
  const uint32_t end = g.first[cell + 1];
  if (begin == end) return false;
  if (end == begin + 1 && g.entries[begin].sole) {
    // The one member that can lead anywhere in the cell.
    double d = 0.0;
    bool s = true;
    const Vec3 n = geometry_normal_world(*members[g.entries[begin].member], p, d, s, use_planar, tol);
    if (!(d + 2.0 * a < distance)) return false;
    distance = d;
    smooth = s;
    normal = n;
    return true;
  }
  // Mostly the sphere of the lowest floor leads alone, which the others' floors and centres
  // show without a root each.
  if (const SphereBound& lead = spheres[g.entries[begin].member]; lead.radius >= 0.0) {
    const double estimate = length(p - lead.centre) - lead.radius;
    const double bar = estimate + 3.0 * a;  // every other member must answer above it
    bool alone = true;
    for (uint32_t e = begin + 1; alone && e < end; ++e) {
      if (g.entries[e].floor - a > bar) break;  // and so do all after it
      const uint32_t i = g.entries[e].member;
      if (const SphereBound& other = spheres[i]; other.radius >= 0.0) {
        // Its estimate less a above the bar.
        const double beyond = bar + a + other.radius;
        const Vec3 v = p - other.centre;
        alone = beyond < 0.0 || dot(v, v) > beyond * beyond;
      } else {
        alone = box_signed_distance(p, reach[i].centred) - a > bar;
      }
    }
    if (alone) {
      double d = 0.0;
      bool s = true;
      const Vec3 n = geometry_normal_world(*members[g.entries[begin].member], p, d, s, use_planar, tol);
      // Near its centre a sphere's answer need not match its estimate: the walk decides.
      if (!(d >= estimate - a && d <= estimate + a) || !(d + 2.0 * a < distance)) return false;
      distance = d;
      smooth = s;
      normal = n;
      return true;
    }
  }
  // The member of the lowest ceiling, and the two lowest floors, to show it alone in the lead.
  int64_t best = -1;
  double best_floor = 0.0, best_ceiling = BoundingBox::LARGEST;
  double floor1 = BoundingBox::LARGEST, floor2 = BoundingBox::LARGEST;
  int64_t floor1_member = -1;
  // A member asked already: its exact answer.
  int64_t asked = -1;
  double asked_distance = 0.0;
  bool asked_smooth = true;
  Vec3 asked_normal;
  for (uint32_t e = begin; e < end; ++e) {
    const NearestEntry& entry = g.entries[e];
    if (entry.floor - a > best_ceiling + 2.0 * a) {
      // Neither this member nor any after it can compete: their floors bound them all.
      if (entry.floor - a < floor1) {
        floor2 = floor1;
        floor1 = entry.floor - a;
        floor1_member = -1;
      } else if (entry.floor - a < floor2) {
        floor2 = entry.floor - a;
      }
      break;
    }
    const uint32_t i = entry.member;
    double lo, hi;
    if (const SphereBound& sphere = spheres[i]; sphere.radius >= 0.0) {
      const double estimate = length(p - sphere.centre) - sphere.radius;
      lo = estimate - a;
      hi = estimate + a;
    } else {
      lo = box_signed_distance(p, reach[i].centred) - a;
      hi = BoundingBox::LARGEST;
      if (lo <= best_ceiling + 2.0 * a) {
        bool s = true;
        double d = 0.0;
        const Vec3 n = geometry_normal_world(*members[i], p, d, s, use_planar, tol);
        lo = hi = d;
        if (d < best_ceiling) {
          asked = i;
          asked_distance = d;
          asked_smooth = s;
          asked_normal = n;
        }
      }
    }
    if (lo < floor1) {
      floor2 = floor1;
      floor1 = lo;
      floor1_member = i;
    } else if (lo < floor2) {
      floor2 = lo;
    }
    if (hi < best_ceiling) {
      best = i;
      best_ceiling = hi;
      best_floor = lo;
    }
  }
  if (best < 0) return false;
  double d = 0.0;
  bool s = true;
  Vec3 n;
  if (best == asked) {
    d = asked_distance;
    s = asked_smooth;
    n = asked_normal;
  } else {
    n = geometry_normal_world(*members[static_cast<std::size_t>(best)], p, d, s, use_planar, tol);
    // Near a sphere's centre its answer need not match its estimate.
    if (!(d >= best_floor && d <= best_ceiling)) return false;
  }
  // Every other member answers above d + 2a: the walk reaches this one (no box on its way lies
  // farther than d + a) and keeps it, strictly nearer than all the others.
  const double others = floor1_member == best ? floor2 : floor1;
  if (!(others > d + 2.0 * a) || !(d + 2.0 * a < distance)) return false;
  distance = d;
  smooth = s;
  normal = n;
  return true;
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
      if (may_hold(reach[i], p, tol) && geometry_contains_world(*members[i], p, compute_section, tol)) return true;
    }
    return false;
  }
  for (int i = 0; i < node.child_count; ++i) {
    if (contains(p, compute_section, node.children[i], tol)) return true;
  }
  return false;
}

bool GroupOctree::contains_from_root(const Vec3& p, bool compute_section, double tol) const {
  // Every member the walk would ask at p is listed for tolerances up to `largest_tol`; beyond the
  // grid the walk ends at the root's box.
  if (grid.first.empty() || !(tol <= grid.largest_tol)) return contains(p, compute_section, 0, tol);
  std::size_t cell = 0;
  if (!point_cell(p, grid.origin, grid.inverse_cell, grid.cells, cell)) return contains(p, compute_section, 0, tol);
  // The walk asks exactly the members whose leaf box holds p (the boxes of a path nest) and that
  // may hold it; their answers are or-ed, so the order they are asked in does not matter.
  const double allowance = grid.allowance;
  for (uint32_t e = grid.first[cell]; e < grid.first[cell + 1]; ++e) {
    const uint32_t i = grid.entries[e];
    // Most points lie clearly inside or outside a sphere widened by the tolerance, which its
    // world centre and radius tell without asking it.
    const BallSide side = widened_ball_side(spheres[i], p, tol, allowance);
    if (side == BallSide::outside) continue;
    if (side == BallSide::inside) {
      if (box_holds(leaf_box[i], p, tol)) return true;
      continue;
    }
    if (box_holds(leaf_box[i], p, tol) && may_hold(reach[i], p, tol) &&
        geometry_contains_world(*members[i], p, compute_section, tol)) {
      return true;
    }
  }
  return false;
}

Vec3 GroupOctree::nearest_surface(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                                  double tol, int32_t k) const {
  if (k != 0) return nearest_below(p, largest_coordinate_of(p), distance, smooth, use_planar, tol, k);
  Vec3 normal;
  if (nearest_from_grid(p, distance, smooth, normal, use_planar, tol)) return normal;
  Best best;
  best.lo = best.hi = best.distance = distance;
  best.smooth = smooth;
  best.use_planar = use_planar;
  best.tol = tol;
  search_from_root(p, largest_coordinate_of(p), best, 0);
  resolve(best, p);
  distance = best.distance;
  smooth = best.smooth;
  return best.normal;
}

void GroupOctree::resolve(Best& best, const Vec3& p) const {
  if (best.pending < 0) return;
  // Its bounds lay wholly below the best it replaced, so its answer is taken whatever it is.
  best.normal = geometry_normal_world(*members[static_cast<std::size_t>(best.pending)], p, best.distance,
                                      best.smooth = true, best.use_planar, best.tol);
  best.lo = best.hi = best.distance;
  best.pending = -1;
}

// v < the best's distance, asking the pending member only when its bounds leave it open.
bool GroupOctree::less_than_best(double v, Best& best, const Vec3& p) const {
  if (v < best.lo) return true;
  if (v >= best.hi) return false;
  resolve(best, p);
  return v < best.distance;
}

bool GroupOctree::at_least_best(double v, Best& best, const Vec3& p) const {
  if (v >= best.hi) return true;
  if (v < best.lo) return false;
  resolve(best, p);
  return v >= best.distance;
}

// The search of nearest_below from the root with one best shared by the whole walk (a child's
// result is taken exactly when it improved on the best it started from): every comparison has the
// outcome it has there.
void GroupOctree::search_from_root(const Vec3& p, double p_largest, Best& best, int32_t k) const {
  for (uint32_t index = asked_begin[k]; index < asked_begin[k + 1]; ++index) {
    const uint32_t i = first_asked[index];
    // Only whether a member improves on the best matters, so any sound bound may decide it: a
    // sphere's own bounds are the tighter, its box's serve near its centre and for other members.
    const MemberReach& reach_i = reach[i];
    bool sphere_left_open = false;
    if (reach_i.bounded && reach_i.sphere) {
      const double rho = length(p - reach_i.sphere_centre);
      // Nearer its centre than this, the sphere's normal is too short to scale its distance.
      if (rho > 4.0 * reach_i.scale * GEOMETRY_EPSILON) {
        const double estimate = rho - reach_i.sphere_radius;
        const double allowance = rounding_allowance_at(reach_i.size, p_largest);
        const double lo = estimate - allowance;
        const double hi = estimate + allowance;
        if (lo >= best.hi) continue;
        if (hi < best.lo) {
          best.pending = i;
          best.lo = lo;
          best.hi = hi;
          continue;
        }
        sphere_left_open = true;  // its bounds straddle the best: it is asked
      }
    }
    if (reach_i.bounded && !sphere_left_open) {
      const double allowance = rounding_allowance_at(reach_i.size, p_largest);
      if (at_least_best(box_distance_floor(p, reach_i.centred) - allowance, best, p)) continue;
      if (at_least_best(box_signed_distance(p, reach_i.centred) - allowance, best, p)) continue;
    }
    double d = 0.0;
    bool s = true;
    const Vec3 n = geometry_normal_world(*members[i], p, d, s, best.use_planar, best.tol);
    if (less_than_best(d, best, p)) {
      best.distance = best.lo = best.hi = d;
      best.smooth = s;
      best.normal = n;
      best.pending = -1;
    }
  }

  const GroupOctreeNode& node = nodes[k];
  std::pair<double, int32_t> order[8];
  int count = 0;
  for (int i = 0; i < node.child_count; ++i) {
    const CentredBox& box = node_boxes[node.children[i]];
    if (!less_than_best(box_distance_floor(p, box), best, p)) continue;
    const double b = box_signed_distance(p, box);
    if (less_than_best(b, best, p)) order[count++] = {b, node.children[i]};
  }
  sort_child_order(order, count);
  for (int i = 0; i < count; ++i) {
    if (at_least_best(order[i].first, best, p)) break;
    search_from_root(p, p_largest, best, order[i].second);
  }
}

Vec3 GroupOctree::nearest_below(const Vec3& p, double p_largest, double& distance, bool& smooth,
                                bool use_planar, double tol, int32_t k) const {
  const GroupOctreeNode& node = nodes[k];
  Vec3 normal;
  for (uint32_t i : node.member_indices) {
    // A bounded member's distance is at least its box's: asking it could not improve on `distance`.
    // The floor decides most members without the box distance's root.
    const MemberReach& reach_i = reach[i];
    if (reach_i.bounded) {
      const double allowance = rounding_allowance_at(reach_i.size, p_largest);
      if (box_distance_floor(p, reach_i.centred) - allowance >= distance) continue;
      if (box_signed_distance(p, reach_i.centred) - allowance >= distance) continue;
    }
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
    const CentredBox& box = node_boxes[node.children[i]];
    if (!(box_distance_floor(p, box) < distance)) continue;
    const double b = box_signed_distance(p, box);
    if (b < distance) order[count++] = {b, node.children[i]};
  }
  sort_child_order(order, count);
  for (int i = 0; i < count; ++i) {
    if (distance <= order[i].first) break;
    double d = distance;
    bool s = true;
    const Vec3 n = nearest_below(p, p_largest, d, s, use_planar, tol, order[i].second);
    if (d < distance) {
      distance = d;
      smooth = s;
      normal = n;
    }
  }
  return normal;
}

namespace {

// Cells of a grid a box's points fall in, as the searches compute them (monotone in the
// coordinate); false when some point would fall outside the grid.
bool cell_span(const BoundingBox& box, const Vec3& origin, const Vec3& inverse_cell, const int32_t cells[3],
               int64_t lo[3], int64_t hi[3]) {
  for (int a = 0; a < 3; ++a) {
    const double t_lo = (box.min[a] - origin[a]) * inverse_cell[a];
    const double t_hi = (box.max[a] - origin[a]) * inverse_cell[a];
    if (!(t_lo >= 0.0 && t_hi < static_cast<double>(cells[a]))) return false;
    lo[a] = static_cast<int64_t>(t_lo);
    hi[a] = static_cast<int64_t>(t_hi);
  }
  return true;
}

// A region asked through one member is a stencil's few cells; larger ones are not worth the scan.
constexpr int64_t SOLE_MEMBER_MAX_CELLS = 27;
constexpr std::size_t SOLE_MEMBER_MAX_LISTED = 64;

bool few_cells(const int64_t lo[3], const int64_t hi[3]) {
  return (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) <= SOLE_MEMBER_MAX_CELLS;
}

bool boxes_apart(const BoundingBox& a, const BoundingBox& b, double widen) {
  for (int k = 0; k < 3; ++k) {
    if (a.max[k] < b.min[k] - widen || a.min[k] > b.max[k] + widen) return true;
  }
  return false;
}

}  // namespace

void GroupOctree::region_members(const BoundingBox& box, double max_tol, RegionMembers& out) const {
  if (nearest.first.empty() || grid.first.empty() || !(max_tol >= 0.0 && max_tol <= grid.largest_tol)) return;
  out.nearest = nearest_member_within(box);
  // Containment: the walk asks a member only where its leaf's box holds the point, and a bounded
  // member listed in a cell the box meets holds none of its points when its reach stays apart.
  int64_t lo[3], hi[3];
  if (!cell_span(box, grid.origin, grid.inverse_cell, grid.cells, lo, hi) || !few_cells(lo, hi)) return;
  int count = 0;
  for (int64_t x = lo[0]; x <= hi[0]; ++x) {
    for (int64_t y = lo[1]; y <= hi[1]; ++y) {
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const std::size_t cell = static_cast<std::size_t>((x * grid.cells[1] + y) * grid.cells[2] + z);
        for (uint32_t e = grid.first[cell]; e < grid.first[cell + 1]; ++e) {
          const uint32_t i = grid.entries[e];
          if (boxes_apart(box, leaf_box[i], max_tol)) continue;
          // Twice the reach the searches allow a bounded member beyond its box, with the rounding
          // allowance that bounds every point of the grid.
          const MemberReach& r = reach[i];
          if (r.bounded && boxes_apart(box, r.box, 2.0 * containment_reach_with(r.scale, max_tol, grid.allowance))) {
            continue;
          }
          const Geometry* member = members[i].get();
          bool known = false;
          for (int k = 0; k < count && !known; ++k) known = out.contains[k].member == member;
          if (known) continue;
          if (count == RegionMembers::CAPACITY) return;
          RegionMember& listed = out.contains[count++];
          listed.member = member;
          listed.asked_box = leaf_box[i];
          if (spheres[i].radius >= 0.0) {
            listed.ball = {spheres[i], grid.allowance};
          }
        }
      }
    }
  }
  out.contains_count = count;
}

const Geometry* GroupOctree::nearest_member_within(const BoundingBox& box) const {
  // Nearest: of the members the cells met by the box list (the others lose at every point of
  // their cells), one answers below all the others by more than the rounding everywhere in the
  // box. The walk, and every path of the grid search, then ends at it.
  int64_t lo[3], hi[3];
  if (!cell_span(box, nearest.origin, nearest.inverse_cell, nearest.cells, lo, hi) || !few_cells(lo, hi)) return nullptr;
  uint32_t listed[SOLE_MEMBER_MAX_LISTED];
  std::size_t count = 0;
  for (int64_t x = lo[0]; x <= hi[0]; ++x) {
    for (int64_t y = lo[1]; y <= hi[1]; ++y) {
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const std::size_t cell = static_cast<std::size_t>((x * nearest.cells[1] + y) * nearest.cells[2] + z);
        for (uint32_t e = nearest.first[cell]; e < nearest.first[cell + 1]; ++e) {
          const uint32_t i = nearest.entries[e].member;
          if (std::find(listed, listed + count, i) != listed + count) continue;
          if (count == SOLE_MEMBER_MAX_LISTED) return nullptr;
          listed[count++] = i;
        }
      }
    }
  }
  if (count == 0) return nullptr;
  std::size_t lead = 0;
  double ceiling = BoundingBox::LARGEST;
  for (std::size_t k = 0; k < count; ++k) {
    const double c = answer_ceiling(reach[listed[k]], box);
    if (c < ceiling) {
      ceiling = c;
      lead = k;
    }
  }
  const uint32_t sole = listed[lead];
  // Near a sphere's centre its answers escape its bounds.
  if (spheres[sole].radius >= 0.0 && !(point_box_gap(box, spheres[sole].centre) > 8.0 * spheres[sole].scale * GEOMETRY_EPSILON)) {
    return nullptr;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (k != lead && !(answer_floor(reach[listed[k]], box) > ceiling + 4.0 * nearest.allowance)) return nullptr;
  }
  return members[sole].get();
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
