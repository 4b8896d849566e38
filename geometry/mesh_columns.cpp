#include "geometry/mesh_columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/constants.h"

namespace quelto {

namespace {

constexpr double MARGIN_SCALE = COLUMN_MARGIN_SCALE;
constexpr int32_t MAX_BINS_PER_AXIS = 2048;
// Bins per axis per square root of the triangle count.
constexpr double BIN_DENSITY = 1.0;
// Entries the lists may hold in all, per triangle (and at least MIN_ENTRY_BUDGET): shadows that
// pile up deeper (long slivers over many bins, coincident copies, fans around one corner) leave
// their most crowded bins to the ray test instead.
constexpr uint64_t ENTRIES_PER_TRIANGLE = 32;
constexpr uint64_t MIN_ENTRY_BUDGET = uint64_t{1} << 20;
// Shadows per task when the build runs on a team: enough to outweigh a task's cost.
constexpr int64_t SHADOWS_PER_TASK = 8192;

bool corner_less(const Vec3& a, const Vec3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

struct Corner {
  Vec3 at;
  uint32_t index;
};

// Numbers the corners by sorting them all; the order that coordinates which are not numbers give
// is this sort's own, so such meshes keep it.
std::vector<uint32_t> corner_ids_by_sort(const std::vector<MeshTriangle>& triangles) {
  // The coordinates sorted with their corners, rather than the corners by looking coordinates
  // up: the sort then reads memory in order.
  const std::size_t corners = 3 * triangles.size();
  std::vector<Corner> sorted;
  sorted.reserve(corners);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const uint32_t k = static_cast<uint32_t>(3 * t);
    sorted.push_back({triangles[t].vert0, k});
    sorted.push_back({triangles[t].vert1, k + 1});
    sorted.push_back({triangles[t].vert2, k + 2});
  }
  std::sort(sorted.begin(), sorted.end(), [](const Corner& a, const Corner& b) { return corner_less(a.at, b.at); });
  std::vector<uint32_t> vertex_id(corners);
  uint32_t next_id = 0;
  for (std::size_t i = 0; i < corners; ++i) {
    if (i > 0 && corner_less(sorted[i - 1].at, sorted[i].at)) ++next_id;
    vertex_id[sorted[i].index] = next_id;
  }
  return vertex_id;
}

// The bits of a coordinate with both zeros as one: equal bits exactly when the values compare
// equal (for numbers).
uint64_t coordinate_bits(double v) {
  const double w = v == 0.0 ? 0.0 : v;
  uint64_t b;
  std::memcpy(&b, &w, sizeof b);
  return b;
}

uint64_t corner_hash(const Vec3& v) {
  uint64_t h = coordinate_bits(v.x) * 0x9E3779B97F4A7C15ull;
  h ^= coordinate_bits(v.y) + 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= coordinate_bits(v.z) + 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

bool same_corner(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

std::vector<uint32_t> corner_vertex_ids(const std::vector<MeshTriangle>& triangles) {
  for (const MeshTriangle& t : triangles) {
    for (const Vec3* v : {&t.vert0, &t.vert1, &t.vert2}) {
      if (std::isnan(v->x) || std::isnan(v->y) || std::isnan(v->z)) return corner_ids_by_sort(triangles);
    }
  }
  // The distinct corners by hashing, then only those sorted: a closed surface has about a
  // sixth as many vertices as corners.
  const std::size_t corners = 3 * triangles.size();
  std::size_t table_size = 16;
  while (table_size < 2 * corners) table_size *= 2;
  const std::size_t mask = table_size - 1;
  std::vector<uint32_t> table(table_size, 0);  // distinct corner + 1; 0 is free
  std::vector<Corner> distinct;
  std::vector<uint32_t> vertex_id(corners);
  for (std::size_t k = 0; k < corners; ++k) {
    const MeshTriangle& t = triangles[k / 3];
    const Vec3& at = k % 3 == 0 ? t.vert0 : (k % 3 == 1 ? t.vert1 : t.vert2);
    std::size_t slot = corner_hash(at) & mask;
    while (table[slot] != 0 && !same_corner(distinct[table[slot] - 1].at, at)) slot = (slot + 1) & mask;
    if (table[slot] == 0) {
      distinct.push_back({at, static_cast<uint32_t>(distinct.size())});
      table[slot] = static_cast<uint32_t>(distinct.size());
    }
    vertex_id[k] = table[slot] - 1;
  }
  table = {};
  std::sort(distinct.begin(), distinct.end(), [](const Corner& a, const Corner& b) { return corner_less(a.at, b.at); });
  std::vector<uint32_t> rank(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) rank[distinct[i].index] = static_cast<uint32_t>(i);
  for (uint32_t& id : vertex_id) id = rank[id];
  return vertex_id;
}

VertexEdges edges_by_vertex(const std::vector<uint32_t>& ids) {
  VertexEdges out;
  const uint32_t vertex_count = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end()) + 1;
  out.start.assign(static_cast<std::size_t>(vertex_count) + 1, 0);
  const auto ends = [&](std::size_t k, uint32_t& lo, uint32_t& hi) {
    const uint32_t u = ids[k];
    const uint32_t v = ids[k - k % 3 + (k % 3 + 1) % 3];
    lo = std::min(u, v);
    hi = std::max(u, v);
    return u != v;  // a collapsed edge is its own reverse
  };
  uint32_t lo, hi;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (ends(k, lo, hi)) ++out.start[lo + 1];
  }
  for (uint32_t v = 0; v < vertex_count; ++v) out.start[v + 1] += out.start[v];
  out.edges.resize(out.start[vertex_count]);
  std::vector<uint32_t> fill(out.start.begin(), out.start.end() - 1);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (ends(k, lo, hi)) out.edges[fill[lo]++] = {hi, static_cast<uint32_t>(k)};
  }
  // Each vertex's edges were placed by edge number: sorting by the other end alone keeps that.
  const auto less = [](const VertexEdges::Edge& a, const VertexEdges::Edge& b) {
    return a.high != b.high ? a.high < b.high : a.edge < b.edge;
  };
  for (uint32_t v = 0; v < vertex_count; ++v) {
    VertexEdges::Edge* first = out.edges.data() + out.start[v];
    VertexEdges::Edge* last = out.edges.data() + out.start[v + 1];
    if (last - first > 16) {
      std::sort(first, last, less);
      continue;
    }
    for (VertexEdges::Edge* i = first + 1; i < last; ++i) {
      const VertexEdges::Edge e = *i;
      VertexEdges::Edge* j = i;
      for (; j > first && less(e, *(j - 1)); --j) *j = *(j - 1);
      *j = e;
    }
  }
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> unmatched_edges(const std::vector<uint32_t>& ids, std::size_t limit) {
  return unmatched_edges(edges_by_vertex(ids), ids, limit);
}

std::vector<std::pair<uint32_t, uint32_t>> unmatched_edges(const VertexEdges& grouped, const std::vector<uint32_t>& ids,
                                                           std::size_t limit) {
  std::vector<std::pair<uint32_t, uint32_t>> open;
  for (uint32_t lo = 0; lo + 1 < grouped.start.size(); ++lo) {
    const uint32_t end = grouped.start[lo + 1];
    for (uint32_t i = grouped.start[lo]; i < end;) {
      const uint32_t hi = grouped.edges[i].high;
      // +1 for each edge that runs from the lower id.
      int balance = 0;
      for (; i < end && grouped.edges[i].high == hi; ++i) balance += ids[grouped.edges[i].edge] == lo ? 1 : -1;
      for (int b = 0; b < std::abs(balance); ++b) open.push_back(balance > 0 ? std::make_pair(lo, hi) : std::make_pair(hi, lo));
      if (open.size() > limit) return open;
    }
  }
  return open;
}

bool closed_surface(const std::vector<MeshTriangle>& triangles) {
  return unmatched_edges(corner_vertex_ids(triangles), 0).empty();
}

namespace {

double inverse_or_zero(double x) { return x > 0.0 ? 1.0 / x : 0.0; }

MeshColumns::Shadow make_shadow(const Vec3& a, const Vec3& b, const Vec3& c, bool degenerate,
                                double margin) {
  MeshColumns::Shadow s{};
  s.ax = a.x;
  s.ay = a.y;
  s.bx = b.x;
  s.by = b.y;
  s.cx = c.x;
  s.cy = c.y;
  const double ab = std::hypot(s.bx - s.ax, s.by - s.ay);
  const double bc = std::hypot(s.cx - s.bx, s.cy - s.by);
  const double ca = std::hypot(s.ax - s.cx, s.ay - s.cy);
  s.inv_ab = inverse_or_zero(ab);
  s.inv_bc = inverse_or_zero(bc);
  s.inv_ca = inverse_or_zero(ca);
  s.area2 = (s.bx - s.ax) * (s.cy - s.ay) - (s.by - s.ay) * (s.cx - s.ax);
  s.z0 = a.z;
  const Vec3 n = cross(b - a, c - a);
  const double len = length(n);
  if (len > 0.0) {
    s.nx = n.x / len;
    s.ny = n.y / len;
    s.nz = n.z / len;
  }
  // Narrower than the margin everywhere (height over the longest edge): any point over it lies
  // within the margin of an edge, so it is only ever a reason to be unsure.
  s.thin = degenerate || len == 0.0 || !(std::fabs(s.area2) > margin * std::max({ab, bc, ca}));
  return s;
}

double segment_distance_2d(double px, double py, double ux, double uy, double vx, double vy) {
  const double dx = vx - ux, dy = vy - uy;
  const double dd = dx * dx + dy * dy;
  double u = dd > 0.0 ? ((px - ux) * dx + (py - uy) * dy) / dd : 0.0;
  u = std::clamp(u, 0.0, 1.0);
  return std::hypot(px - (ux + u * dx), py - (uy + u * dy));
}

// Coordinates turned so that `axis` comes last: a cyclic exchange, a rotation, so every
// triangle keeps its outward side.
Vec3 axis_last(const Vec3& v, int axis) {
  if (axis == 0) return {v.y, v.z, v.x};
  if (axis == 1) return {v.z, v.x, v.y};
  return v;
}

int32_t bin_of(double v, double v0, double inv_step, int32_t bins) {
  const double f = std::floor((v - v0) * inv_step);
  if (!(f > 0.0)) return 0;
  return f >= bins ? bins - 1 : static_cast<int32_t>(f);
}

}  // namespace

namespace {

// Rows of bins are tested against a triangle with their rectangle widened by the margin, and a
// triangle is kept wherever it might come within twice the margin: the slack takes up the
// rounding between this test and the per-point one.
struct BinGrid {
  double x0, y0, step_x, step_y, margin;
  int32_t bins_x, bins_y;
};

// Keeps of [lo, hi] the x at which a (x - px) + b (y - py) >= t for some y in [ya, yb].
bool keep_half_plane(double a, double b, double px, double py, double t, double ya, double yb,
                     double& lo, double& hi) {
  const double r = t - std::max(b * (ya - py), b * (yb - py));
  if (a > 0.0) {
    lo = std::max(lo, px + r / a);
  } else if (a < 0.0) {
    hi = std::min(hi, px + r / a);
  } else if (r > 0.0) {
    return false;
  }
  return lo <= hi;
}

// Keeps of [lo, hi] the x at which the row comes within `reach` of the segment u v.
bool keep_near_segment(double ux, double uy, double vx, double vy, double inv_length, double reach,
                       double ya, double yb, double& lo, double& hi) {
  if (std::max(uy, vy) + reach < ya || std::min(uy, vy) - reach > yb) return false;
  lo = std::max(lo, std::min(ux, vx) - reach);
  hi = std::min(hi, std::max(ux, vx) + reach);
  if (inv_length > 0.0) {
    // Within `reach` of the segment is within `reach` of its line, on either side.
    const double a = -(vy - uy) * inv_length;
    const double b = (vx - ux) * inv_length;
    if (!keep_half_plane(a, b, ux, uy, -reach, ya, yb, lo, hi)) return false;
    if (!keep_half_plane(-a, -b, ux, uy, -reach, ya, yb, lo, hi)) return false;
  }
  return lo <= hi;
}

// The x extent within the row [ya, yb] of the points where the per-point test may stop at the
// triangle (a crossing, a reason to be unsure); false when there is none. A solid shadow counts
// within the margin of its edge lines, a thin one within the margin of its edges.
bool row_reach(const MeshColumns::Shadow& s, double m, double ya, double yb, double& lo,
               double& hi) {
  const double reach = 2.0 * m;
  if (s.thin) {
    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    const double edges[3][5] = {{s.ax, s.ay, s.bx, s.by, s.inv_ab},
                                {s.bx, s.by, s.cx, s.cy, s.inv_bc},
                                {s.cx, s.cy, s.ax, s.ay, s.inv_ca}};
    for (const auto& e : edges) {
      double l = lo, h = hi;
      if (keep_near_segment(e[0], e[1], e[2], e[3], e[4], reach, ya, yb, l, h)) {
        first = std::min(first, l);
        last = std::max(last, h);
      }
    }
    lo = first;
    hi = last;
    return lo <= hi;
  }
  const double side = s.area2 > 0.0 ? 1.0 : -1.0;
  return keep_half_plane(-side * (s.by - s.ay) * s.inv_ab, side * (s.bx - s.ax) * s.inv_ab, s.ax, s.ay,
                         -reach, ya, yb, lo, hi) &&
         keep_half_plane(-side * (s.cy - s.by) * s.inv_bc, side * (s.cx - s.bx) * s.inv_bc, s.bx, s.by,
                         -reach, ya, yb, lo, hi) &&
         keep_half_plane(-side * (s.ay - s.cy) * s.inv_ca, side * (s.ax - s.cx) * s.inv_ca, s.cx, s.cy,
                         -reach, ya, yb, lo, hi);
}

int32_t clamp_bin(double f, int32_t first, int32_t last) {
  if (!(f > first)) return first;
  return f > last ? last : static_cast<int32_t>(f);
}

// The shadow mirrored in the line x = y, for walking a tall triangle column by column. The
// mirror turns the corners' order, so the signed area changes sign and every signed edge-line
// distance stays as it was.
MeshColumns::Shadow mirrored(const MeshColumns::Shadow& s) {
  MeshColumns::Shadow t = s;
  std::swap(t.ax, t.ay);
  std::swap(t.bx, t.by);
  std::swap(t.cx, t.cy);
  t.area2 = -s.area2;
  return t;
}

// Calls visit(along_x, line, first, last) for the runs of bins, within the shadow's widened box,
// that the triangle may matter to: bins first to last of row `line` along x, or of column `line`
// along y. The triangle is walked across its shorter side of bins, so a long sliver along either
// axis costs a few runs rather than one call per bin.
template <class Visit>
void for_each_reached_run(const MeshColumns::Shadow& s, const BinGrid& g, Visit&& visit) {
  const double m = g.margin;
  const int32_t x_first = bin_of(std::min({s.ax, s.bx, s.cx}) - m, g.x0, 1.0 / g.step_x, g.bins_x);
  const int32_t x_last = bin_of(std::max({s.ax, s.bx, s.cx}) + m, g.x0, 1.0 / g.step_x, g.bins_x);
  const int32_t y_first = bin_of(std::min({s.ay, s.by, s.cy}) - m, g.y0, 1.0 / g.step_y, g.bins_y);
  const int32_t y_last = bin_of(std::max({s.ay, s.by, s.cy}) + m, g.y0, 1.0 / g.step_y, g.bins_y);
  const bool along_x = y_last - y_first <= x_last - x_first;
  const MeshColumns::Shadow t = along_x ? s : mirrored(s);
  // Below, "rows" run along the walking direction: x, or y for the mirrored shadow.
  const double row0 = along_x ? g.y0 : g.x0, row_step = along_x ? g.step_y : g.step_x;
  const double run0 = along_x ? g.x0 : g.y0, run_step = along_x ? g.step_x : g.step_y;
  const int32_t row_first = along_x ? y_first : x_first, row_last = along_x ? y_last : x_last;
  const int32_t run_first = along_x ? x_first : y_first, run_last = along_x ? x_last : y_last;
  for (int32_t j = row_first; j <= row_last; ++j) {
    const double ya = row0 + j * row_step - m;
    const double yb = row0 + (j + 1) * row_step + m;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    if (!row_reach(t, m, ya, yb, lo, hi)) continue;
    // Bins whose widened range along the row meets [lo, hi].
    const int32_t first = clamp_bin(std::ceil((lo - m - run0) / run_step - 1.0), run_first, run_last + 1);
    const int32_t last = clamp_bin(std::floor((hi + m - run0) / run_step), run_first - 1, run_last);
    if (first <= last) visit(along_x, j, first, last);
  }
}

// The largest list length such that the lists no longer than it hold at most `budget` entries in
// all; the longer ones are left to the ray test.
uint64_t crowding_limit(const std::vector<uint64_t>& counts, uint64_t budget) {
  std::vector<uint64_t> sorted;
  for (uint64_t n : counts) {
    if (n > 0) sorted.push_back(n);
  }
  std::sort(sorted.begin(), sorted.end());
  uint64_t limit = 0;
  uint64_t held = 0;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    uint64_t group = 0;
    for (; j < sorted.size() && sorted[j] == sorted[i]; ++j) group += sorted[j];
    if (held + group > budget) break;
    held += group;
    limit = sorted[i];
    i = j;
  }
  return limit;
}

}  // namespace

MeshColumns build_mesh_columns(const std::vector<MeshTriangle>& triangles, int axis, bool closed) {
  MeshColumns c;
  // Bin entries name their triangle in 32 bits.
  if (triangles.empty() || !closed || triangles.size() > UINT32_MAX) return c;
  c.axis = axis;
  double scale = GEOMETRY_EPSILON;
  BoundingBox box;
  for (const MeshTriangle& t : triangles) {
    for (const Vec3* v : {&t.vert0, &t.vert1, &t.vert2}) {
      if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return c;
      const Vec3 w = axis_last(*v, axis);
      scale = std::max({scale, std::fabs(w.x), std::fabs(w.y), std::fabs(w.z)});
      box.include(w);
    }
  }
  c.margin = MARGIN_SCALE * scale;
  // Each shadow on its own: spread over the team of the enclosing parallel region, if any.
  c.shadows.resize(triangles.size());
  const int64_t triangle_count = static_cast<int64_t>(triangles.size());
#pragma omp taskloop grainsize(SHADOWS_PER_TASK) shared(c, triangles)
  for (int64_t k = 0; k < triangle_count; ++k) {
    const MeshTriangle& t = triangles[k];
    c.shadows[k] = make_shadow(axis_last(t.vert0, axis), axis_last(t.vert1, axis), axis_last(t.vert2, axis),
                               t.degenerate, c.margin);
  }

  // Bins over the shadow of the whole surface, widened by the margin: about one per triangle.
  const int32_t per_axis = std::clamp(
      static_cast<int32_t>(std::ceil(BIN_DENSITY * std::sqrt(static_cast<double>(triangles.size())))), 1,
      MAX_BINS_PER_AXIS);
  c.bins_x = c.bins_y = per_axis;
  c.x0 = box.min.x - c.margin;
  c.y0 = box.min.y - c.margin;
  const BinGrid grid{c.x0, c.y0, (box.max.x + c.margin - c.x0) / per_axis, (box.max.y + c.margin - c.y0) / per_axis,
                     c.margin, per_axis, per_axis};
  c.inv_step_x = inverse_or_zero(grid.step_x);
  c.inv_step_y = inverse_or_zero(grid.step_y);

  // Counting pass, then placement, so each bin's entries lie together.
  const std::size_t bin_count = static_cast<std::size_t>(per_axis) * static_cast<std::size_t>(per_axis);
  // Each run adds one at its first bin and takes it away after its last, in a table along x
  // and one along y (each with a closing row); running sums then give every bin's count.
  const std::size_t by = static_cast<std::size_t>(per_axis);
  std::vector<int64_t> starts_x((by + 1) * by, 0);
  std::vector<int64_t> starts_y(by * (by + 1), 0);
  for (const MeshColumns::Shadow& s : c.shadows) {
    for_each_reached_run(s, grid, [&](bool along_x, int32_t line, int32_t first, int32_t last) {
      if (along_x) {
        ++starts_x[static_cast<std::size_t>(first) * by + line];
        --starts_x[static_cast<std::size_t>(last + 1) * by + line];
      } else {
        ++starts_y[static_cast<std::size_t>(line) * (by + 1) + first];
        --starts_y[static_cast<std::size_t>(line) * (by + 1) + last + 1];
      }
    });
  }
  std::vector<uint64_t> counts(bin_count, 0);
  for (std::size_t i = 0; i < by; ++i) {
    int64_t along_y = 0;
    for (std::size_t j = 0; j < by; ++j) {
      if (i > 0) starts_x[i * by + j] += starts_x[(i - 1) * by + j];
      along_y += starts_y[i * (by + 1) + j];
      counts[i * by + j] = static_cast<uint64_t>(starts_x[i * by + j] + along_y);
    }
  }
  starts_x = {};
  starts_y = {};
  uint64_t total = 0;
  for (uint64_t n : counts) total += n;
  const uint64_t budget = std::max(MIN_ENTRY_BUDGET, ENTRIES_PER_TRIANGLE * static_cast<uint64_t>(triangles.size()));
  const uint64_t limit = total > budget ? crowding_limit(counts, budget) : UINT64_MAX;
  c.crowded.assign(bin_count, 0);
  c.bin_start.assign(bin_count + 1, 0);
  for (std::size_t b = 0; b < bin_count; ++b) {
    c.crowded[b] = counts[b] > limit;
    c.bin_start[b + 1] = c.bin_start[b] + (c.crowded[b] ? 0 : counts[b]);
  }
  counts = {};
  // Every entry is written once below: they are left uninitialised until then.
  c.bin_items.resize(c.bin_start[bin_count]);

  // Per bin, the next bin at or after it along x (and along y) whose list is kept, so that a run
  // skips the crowded stretches at once; the closing row and column hold the ends.
  std::vector<uint32_t> open_x((by + 1) * by);
  std::vector<uint32_t> open_y(by * (by + 1));
  for (std::size_t j = 0; j < by; ++j) open_x[by * by + j] = static_cast<uint32_t>(by);
  for (std::size_t i = by; i-- > 0;) {
    open_y[i * (by + 1) + by] = static_cast<uint32_t>(by);
    for (std::size_t j = by; j-- > 0;) {
      const bool kept = !c.crowded[i * by + j];
      open_x[i * by + j] = kept ? static_cast<uint32_t>(i) : open_x[(i + 1) * by + j];
      open_y[i * (by + 1) + j] = kept ? static_cast<uint32_t>(j) : open_y[i * (by + 1) + j + 1];
    }
  }
  std::vector<uint64_t> next(c.bin_start.begin(), c.bin_start.end() - 1);
  // Twice the margin, so the float rounding of the box stays inside the widening.
  const double pad = 2.0 * c.margin;
  for (std::size_t k = 0; k < c.shadows.size(); ++k) {
    const MeshColumns::Shadow& s = c.shadows[k];
    const MeshColumns::BinItem item{static_cast<float>(std::min({s.ax, s.bx, s.cx}) - pad),
                                    static_cast<float>(std::max({s.ax, s.bx, s.cx}) + pad),
                                    static_cast<float>(std::min({s.ay, s.by, s.cy}) - pad),
                                    static_cast<float>(std::max({s.ay, s.by, s.cy}) + pad),
                                    static_cast<uint32_t>(k)};
    for_each_reached_run(s, grid, [&](bool along_x, int32_t line, int32_t first, int32_t last) {
      const std::size_t l = static_cast<std::size_t>(line);
      if (along_x) {
        for (std::size_t i = open_x[first * by + l]; i <= static_cast<std::size_t>(last); i = open_x[(i + 1) * by + l]) {
          c.bin_items[next[i * by + l]++] = item;
        }
      } else {
        for (std::size_t j = open_y[l * (by + 1) + first]; j <= static_cast<std::size_t>(last);
             j = open_y[l * (by + 1) + j + 1]) {
          c.bin_items[next[l * by + j]++] = item;
        }
      }
    });
  }
  c.usable = true;
  return c;
}

namespace {

enum class ItemMeets { Nothing, Unsure, Crossing };

// Whether the ray from (x, y) along z meets the triangle of `item` for certain, and where (z);
// the same for every point of the column.
inline ItemMeets item_meets(const MeshColumns& c, const MeshColumns::BinItem& item, double x, double y, double& z) {
  if (!(x >= item.x_lo && x <= item.x_hi && y >= item.y_lo && y <= item.y_hi)) return ItemMeets::Nothing;
  const double m = c.margin;
  const MeshColumns::Shadow& s = c.shadows[item.shadow];
  if (s.thin) {
    const double d = std::min({segment_distance_2d(x, y, s.ax, s.ay, s.bx, s.by),
                               segment_distance_2d(x, y, s.bx, s.by, s.cx, s.cy),
                               segment_distance_2d(x, y, s.cx, s.cy, s.ax, s.ay)});
    return d <= m ? ItemMeets::Unsure : ItemMeets::Nothing;
  }
  // Signed distances to the projected edge lines, positive inside.
  const double side = s.area2 > 0.0 ? 1.0 : -1.0;
  const double d_ab = side * ((s.bx - s.ax) * (y - s.ay) - (s.by - s.ay) * (x - s.ax)) * s.inv_ab;
  const double d_bc = side * ((s.cx - s.bx) * (y - s.by) - (s.cy - s.by) * (x - s.bx)) * s.inv_bc;
  const double d_ca = side * ((s.ax - s.cx) * (y - s.cy) - (s.ay - s.cy) * (x - s.cx)) * s.inv_ca;
  const double d = std::min({d_ab, d_bc, d_ca});
  if (d < -m) return ItemMeets::Nothing;  // the shadow, and so the triangle, stays beyond the margin
  if (d <= m) return ItemMeets::Unsure;
  // The ray crosses the triangle's inside there.
  z = s.z0 - (s.nx * (x - s.ax) + s.ny * (y - s.ay)) / s.nz;
  return ItemMeets::Crossing;
}

// The tolerance and the point allow a certain answer.
inline bool answerable(const MeshColumns& c, const Vec3& p, double tol) {
  return c.usable && column_tolerance_allows(c, tol) && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Beyond the widened shadow no triangle comes within the margin, and the ray meets none.
inline bool beyond_shadow(const MeshColumns& c, double x, double y) {
  const double fx = (x - c.x0) * c.inv_step_x;
  const double fy = (y - c.y0) * c.inv_step_y;
  return fx < 0.0 || fy < 0.0 || fx > c.bins_x || fy > c.bins_y;
}

inline std::size_t bin_at(const MeshColumns& c, double x, double y) {
  return static_cast<std::size_t>(bin_of(x, c.x0, c.inv_step_x, c.bins_x)) * c.bins_y +
         static_cast<std::size_t>(bin_of(y, c.y0, c.inv_step_y, c.bins_y));
}

}  // namespace

ColumnAnswer column_contains(const MeshColumns& c, const Vec3& p_in, double tol) {
  const Vec3 p = axis_last(p_in, c.axis);
  if (!answerable(c, p, tol)) return ColumnAnswer::Unsure;
  if (beyond_shadow(c, p.x, p.y)) return ColumnAnswer::Outside;
  const std::size_t bin = bin_at(c, p.x, p.y);
  // Too many triangles pile up over this bin to be worth their memory.
  if (c.crowded[bin]) return ColumnAnswer::Unsure;
  int winding = 0;
  for (uint64_t k = c.bin_start[bin]; k < c.bin_start[bin + 1]; ++k) {
    const MeshColumns::BinItem& item = c.bin_items[k];
    double z = 0.0;
    const ItemMeets meets = item_meets(c, item, p.x, p.y, z);
    if (meets == ItemMeets::Nothing) continue;
    if (meets == ItemMeets::Unsure) return ColumnAnswer::Unsure;
    // How far the point is from the triangle's plane.
    const MeshColumns::Shadow& s = c.shadows[item.shadow];
    if (std::fabs((z - p.z) * s.nz) <= c.margin) return ColumnAnswer::Unsure;
    if (z > p.z) winding += s.area2 > 0.0 ? 1 : -1;
  }
  return winding > 0 ? ColumnAnswer::Inside : ColumnAnswer::Outside;
}

void gather_column(const MeshColumns& c, double x, double y, ColumnCrossings& out) {
  out.gathered = false;
  out.x = x;
  out.y = y;
  out.count = 0;
  if (c.axis != 2) return;
  out.gathered = true;
  out.kind = ColumnCrossings::Kind::Unsure;
  if (!c.usable) return;
  // Every point of a column that is not finite is unsure; answerable() sees to it per point.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    out.kind = ColumnCrossings::Kind::Unsure;
    return;
  }
  if (beyond_shadow(c, x, y)) {
    out.kind = ColumnCrossings::Kind::Outside;
    return;
  }
  const std::size_t bin = bin_at(c, x, y);
  out.kind = ColumnCrossings::Kind::Unsure;
  if (c.crowded[bin]) return;
  // Whatever the point, the scan stops unsure at a triangle whose shadow edge is near the
  // column; otherwise each crossing leaves the point's answer to its height alone.
  for (uint64_t k = c.bin_start[bin]; k < c.bin_start[bin + 1]; ++k) {
    const MeshColumns::BinItem& item = c.bin_items[k];
    double z = 0.0;
    const ItemMeets meets = item_meets(c, item, x, y, z);
    if (meets == ItemMeets::Nothing) continue;
    if (meets == ItemMeets::Unsure) return;
    if (out.count == ColumnCrossings::MAX_CROSSINGS) {
      out.gathered = false;
      return;
    }
    const MeshColumns::Shadow& s = c.shadows[item.shadow];
    out.z[out.count] = z;
    out.nz[out.count] = s.nz;
    out.winding[out.count] = s.area2 > 0.0 ? 1 : -1;
    ++out.count;
  }
  out.kind = ColumnCrossings::Kind::Crossings;
}

ColumnAnswer column_contains_along(const MeshColumns& c, const ColumnCrossings& column, const Vec3& p, double tol) {
  if (!column.gathered || !(p.x == column.x) || !(p.y == column.y)) return column_contains(c, p, tol);
  return column_contains_gathered(c, column, p.z, tol);
}

}  // namespace quelto
