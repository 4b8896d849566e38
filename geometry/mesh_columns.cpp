#include "geometry/mesh_columns.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/constants.h"

namespace quelto {

namespace {

// Margin relative to the mesh's largest coordinate: far above the float-step tolerances of the
// inside test (about 2^-22 of a point's length) and the rounding of the shadow tests, yet small
// enough that few grid points fall inside it.
constexpr double MARGIN_SCALE = 1e-5;
// Rounding allowance of the per-point test's own near-surface distance.
constexpr double ROUNDING_SCALE = 1e-9;
constexpr int32_t MAX_BINS_PER_AXIS = 2048;
// Bins per axis per square root of the triangle count.
constexpr double BIN_DENSITY = 1.0;

bool corner_less(const Vec3& a, const Vec3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

}  // namespace

bool closed_surface(const std::vector<MeshTriangle>& triangles) {
  struct Corner {
    Vec3 at;
    uint32_t index;  // 3 t + corner number
  };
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

  // Each edge by its two ids, lower first, with +1 when it runs from the lower one.
  std::vector<std::pair<uint64_t, int>> edges;
  edges.reserve(corners);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (int i = 0; i < 3; ++i) {
      const uint64_t u = vertex_id[3 * t + i];
      const uint64_t v = vertex_id[3 * t + (i + 1) % 3];
      if (u == v) continue;  // a collapsed edge is its own reverse
      edges.push_back(u < v ? std::make_pair(u << 32 | v, 1) : std::make_pair(v << 32 | u, -1));
    }
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    int balance = 0;
    std::size_t j = i;
    for (; j < edges.size() && edges[j].first == edges[i].first; ++j) balance += edges[j].second;
    if (balance != 0) return false;
    i = j;
  }
  return true;
}

namespace {

double inverse_or_zero(double x) { return x > 0.0 ? 1.0 / x : 0.0; }

MeshColumns::Shadow make_shadow(const MeshTriangle& t, double margin) {
  MeshColumns::Shadow s{};
  s.ax = t.vert0.x;
  s.ay = t.vert0.y;
  s.bx = t.vert1.x;
  s.by = t.vert1.y;
  s.cx = t.vert2.x;
  s.cy = t.vert2.y;
  const double ab = std::hypot(s.bx - s.ax, s.by - s.ay);
  const double bc = std::hypot(s.cx - s.bx, s.cy - s.by);
  const double ca = std::hypot(s.ax - s.cx, s.ay - s.cy);
  s.inv_ab = inverse_or_zero(ab);
  s.inv_bc = inverse_or_zero(bc);
  s.inv_ca = inverse_or_zero(ca);
  s.area2 = (s.bx - s.ax) * (s.cy - s.ay) - (s.by - s.ay) * (s.cx - s.ax);
  s.z0 = t.vert0.z;
  const Vec3 n = cross(t.vert1 - t.vert0, t.vert2 - t.vert0);
  const double len = length(n);
  if (len > 0.0) {
    s.nx = n.x / len;
    s.ny = n.y / len;
    s.nz = n.z / len;
  }
  // Narrower than the margin everywhere (height over the longest edge): any point over it lies
  // within the margin of an edge, so it is only ever a reason to be unsure.
  s.thin = t.degenerate || len == 0.0 || !(std::fabs(s.area2) > margin * std::max({ab, bc, ca}));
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

MeshColumns build_mesh_columns(const std::vector<MeshTriangle>& triangles_in, int axis, bool closed) {
  MeshColumns c;
  if (triangles_in.empty() || !closed) return c;
  std::vector<MeshTriangle> turned;
  if (axis != 2) {
    turned.reserve(triangles_in.size());
    for (const MeshTriangle& t : triangles_in) {
      turned.push_back(make_mesh_triangle(axis_last(t.vert0, axis), axis_last(t.vert1, axis), axis_last(t.vert2, axis)));
    }
  }
  const std::vector<MeshTriangle>& triangles = axis == 2 ? triangles_in : turned;
  c.axis = axis;
  double scale = GEOMETRY_EPSILON;
  BoundingBox box;
  for (const MeshTriangle& t : triangles) {
    for (const Vec3* v : {&t.vert0, &t.vert1, &t.vert2}) {
      if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return c;
      scale = std::max({scale, std::fabs(v->x), std::fabs(v->y), std::fabs(v->z)});
      box.include(*v);
    }
  }
  c.margin = MARGIN_SCALE * scale;

  // Bins over the shadow of the whole surface, widened by the margin: about one per triangle.
  const int32_t per_axis = std::clamp(
      static_cast<int32_t>(std::ceil(BIN_DENSITY * std::sqrt(static_cast<double>(triangles.size())))), 1,
      MAX_BINS_PER_AXIS);
  c.bins_x = c.bins_y = per_axis;
  c.x0 = box.min.x - c.margin;
  c.y0 = box.min.y - c.margin;
  c.inv_step_x = inverse_or_zero((box.max.x + c.margin - c.x0) / per_axis);
  c.inv_step_y = inverse_or_zero((box.max.y + c.margin - c.y0) / per_axis);

  // Counting pass, then placement, so each bin's entries lie together.
  const std::size_t bin_count = static_cast<std::size_t>(per_axis) * static_cast<std::size_t>(per_axis);
  std::vector<int32_t> ranges;  // per triangle: x lo, x hi, y lo, y hi
  ranges.reserve(4 * triangles.size());
  std::vector<uint32_t> counts(bin_count + 1, 0);
  for (const MeshTriangle& t : triangles) {
    const double lo_x = std::min({t.vert0.x, t.vert1.x, t.vert2.x}) - c.margin;
    const double hi_x = std::max({t.vert0.x, t.vert1.x, t.vert2.x}) + c.margin;
    const double lo_y = std::min({t.vert0.y, t.vert1.y, t.vert2.y}) - c.margin;
    const double hi_y = std::max({t.vert0.y, t.vert1.y, t.vert2.y}) + c.margin;
    const int32_t r[4] = {bin_of(lo_x, c.x0, c.inv_step_x, per_axis), bin_of(hi_x, c.x0, c.inv_step_x, per_axis),
                          bin_of(lo_y, c.y0, c.inv_step_y, per_axis), bin_of(hi_y, c.y0, c.inv_step_y, per_axis)};
    ranges.insert(ranges.end(), r, r + 4);
    for (int32_t i = r[0]; i <= r[1]; ++i) {
      for (int32_t j = r[2]; j <= r[3]; ++j) ++counts[static_cast<std::size_t>(i) * per_axis + j + 1];
    }
  }
  for (std::size_t b = 0; b < bin_count; ++b) counts[b + 1] += counts[b];
  c.bin_start = counts;
  c.bin_items.resize(counts[bin_count]);
  c.shadows.reserve(triangles.size());
  for (std::size_t k = 0; k < triangles.size(); ++k) {
    const MeshTriangle& t = triangles[k];
    c.shadows.push_back(make_shadow(t, c.margin));
    // Twice the margin, so the float rounding of the box stays inside the widening.
    const double pad = 2.0 * c.margin;
    const MeshColumns::BinItem item{
        static_cast<float>(std::min({t.vert0.x, t.vert1.x, t.vert2.x}) - pad),
        static_cast<float>(std::max({t.vert0.x, t.vert1.x, t.vert2.x}) + pad),
        static_cast<float>(std::min({t.vert0.y, t.vert1.y, t.vert2.y}) - pad),
        static_cast<float>(std::max({t.vert0.y, t.vert1.y, t.vert2.y}) + pad), static_cast<uint32_t>(k)};
    const int32_t* r = &ranges[4 * k];
    for (int32_t i = r[0]; i <= r[1]; ++i) {
      for (int32_t j = r[2]; j <= r[3]; ++j) c.bin_items[counts[static_cast<std::size_t>(i) * per_axis + j]++] = item;
    }
  }
  c.usable = true;
  return c;
}

ColumnAnswer column_contains(const MeshColumns& c, const Vec3& p_in, double tol) {
  const Vec3 p = axis_last(p_in, c.axis);
  if (!c.usable || !(2.0 * tol + ROUNDING_SCALE * c.margin / MARGIN_SCALE <= c.margin) ||
      !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    return ColumnAnswer::Unsure;
  }
  const double m = c.margin;
  const double fx = (p.x - c.x0) * c.inv_step_x;
  const double fy = (p.y - c.y0) * c.inv_step_y;
  // Beyond the widened shadow no triangle comes within the margin, and the ray meets none.
  if (fx < 0.0 || fy < 0.0 || fx > c.bins_x || fy > c.bins_y) return ColumnAnswer::Outside;
  const std::size_t bin = static_cast<std::size_t>(bin_of(p.x, c.x0, c.inv_step_x, c.bins_x)) * c.bins_y +
                          static_cast<std::size_t>(bin_of(p.y, c.y0, c.inv_step_y, c.bins_y));
  int winding = 0;
  for (uint32_t k = c.bin_start[bin]; k < c.bin_start[bin + 1]; ++k) {
    const MeshColumns::BinItem& item = c.bin_items[k];
    if (!(p.x >= item.x_lo && p.x <= item.x_hi && p.y >= item.y_lo && p.y <= item.y_hi)) continue;
    const MeshColumns::Shadow& s = c.shadows[item.shadow];
    if (s.thin) {
      const double d = std::min({segment_distance_2d(p.x, p.y, s.ax, s.ay, s.bx, s.by),
                                 segment_distance_2d(p.x, p.y, s.bx, s.by, s.cx, s.cy),
                                 segment_distance_2d(p.x, p.y, s.cx, s.cy, s.ax, s.ay)});
      if (d <= m) return ColumnAnswer::Unsure;
      continue;
    }
    // Signed distances to the projected edge lines, positive inside.
    const double side = s.area2 > 0.0 ? 1.0 : -1.0;
    const double d_ab = side * ((s.bx - s.ax) * (p.y - s.ay) - (s.by - s.ay) * (p.x - s.ax)) * s.inv_ab;
    const double d_bc = side * ((s.cx - s.bx) * (p.y - s.by) - (s.cy - s.by) * (p.x - s.bx)) * s.inv_bc;
    const double d_ca = side * ((s.ax - s.cx) * (p.y - s.cy) - (s.ay - s.cy) * (p.x - s.cx)) * s.inv_ca;
    const double d = std::min({d_ab, d_bc, d_ca});
    if (d < -m) continue;  // the shadow, and so the triangle, stays beyond the margin
    if (d <= m) return ColumnAnswer::Unsure;
    // The ray crosses the triangle's inside: where, and how far the point is from its plane.
    const double z = s.z0 - (s.nx * (p.x - s.ax) + s.ny * (p.y - s.ay)) / s.nz;
    if (std::fabs((z - p.z) * s.nz) <= m) return ColumnAnswer::Unsure;
    if (z > p.z) winding += s.area2 > 0.0 ? 1 : -1;
  }
  return winding > 0 ? ColumnAnswer::Inside : ColumnAnswer::Outside;
}

}  // namespace quelto
