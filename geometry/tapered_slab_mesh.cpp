#include "geometry/tapered_slab_mesh.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"
#include "common/fatal.h"

namespace quelto {

namespace {

std::size_t previous(std::size_t i, std::size_t n) { return i == 0 ? n - 1 : i - 1; }

Vec3 at_height(const Vec2& v, double z) { return {v.x, v.y, z}; }

bool same_point(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }

bool same_point(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool all_finite(const std::vector<Vec2>& outline) {
  return std::all_of(outline.begin(), outline.end(),
                     [](const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); });
}

// A cap's cleaned outline and its triangles as indices into it.
struct Cap {
  PolygonSection outline;
  std::vector<TriangulationTriangle> triangles;
};

Cap cleaned_cap(const std::vector<Vec2>& outline) {
  Cap cap;
  cap.outline.vertices = outline;
  cap.outline.remove_duplicate_vertices();
  return cap;
}

// A simple polygon of m vertices is cut into m - 2 triangles, none of them new vertices.
std::size_t cap_triangle_count(const Cap& cap) {
  const std::size_t m = cap.outline.vertices.size();
  return m < 3 ? 0 : m - 2;
}

// False when the cleaned outline is no simple polygon. Its edges run the ways of the base's
// counter-clockwise edges, so a simple one turns once counter-clockwise too.
bool triangulate_cap(Cap& cap) {
  const std::size_t m = cap.outline.vertices.size();
  // The taper closed this cap to a point or a ridge: the walls meet there and close the
  // surface without it.
  if (m < 3) return true;

  // A cut (two edges walked over each other) is no boundary of the cap: its edges are left
  // out and the two copies of each of its ends become one vertex, so an outer and an inner
  // outline joined by a cut bound the cap with its hole.
  const std::vector<std::size_t> twin = reversed_twin_edges(cap.outline.vertices);
  // Copies of one point joined under their first index (union by the smaller index, paths halved).
  std::vector<std::size_t> first_copy(m);
  for (std::size_t i = 0; i < m; ++i) first_copy[i] = i;
  const auto root = [&](std::size_t i) {
    while (first_copy[i] != i) i = first_copy[i] = first_copy[first_copy[i]];
    return i;
  };
  for (std::size_t e = 0; e < m; ++e) {
    if (twin[e] == m) continue;
    // Edge e runs over its twin backwards: its first end is the twin's second, and the other way round.
    for (const auto& [a, b] : {std::pair{e, (twin[e] + 1) % m}, std::pair{(e + 1) % m, twin[e]}}) {
      const std::size_t ra = root(a);
      const std::size_t rb = root(b);
      first_copy[std::max(ra, rb)] = std::min(ra, rb);
    }
  }
  PolygonSection points;
  std::vector<uint32_t> point_of(m);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t r = root(i);
    if (r == i) {
      point_of[i] = static_cast<uint32_t>(points.vertices.size());
      points.vertices.push_back(cap.outline.vertices[i]);
    } else {
      point_of[i] = point_of[r];  // r < i: numbered already
    }
  }

  ConstrainedTriangulation triangulation;
  insert_vertices_or_exit(triangulation, points);
  std::vector<TriangulationEdge> edges;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t e = previous(i, m);
    if (twin[e] != m) continue;
    edges.push_back(std::minmax(point_of[e], point_of[i]));
  }
  if (!triangulation.conform_to_edges(edges)) return false;
  cap.triangles = triangulation.interior_triangles();
  cap.outline = std::move(points);
  return true;
}

// Triangles of the walls, either appended to `out` or, without it, only counted: the walls
// are counted first, so that a slab needing too many is refused before anything is built.
struct WallSink {
  std::vector<MeshTriangle>* out = nullptr;
  std::size_t count = 0;

  void triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
    ++count;
    if (out != nullptr) out->push_back(make_mesh_triangle(a, b, c));
  }

  // Split along the shorter diagonal; both triangles keep the quad's orientation.
  void quad(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    const Vec3 d13 = p3 - p1;
    const Vec3 d02 = p2 - p0;
    if (dot(d13, d13) > dot(d02, d02)) {
      triangle(p0, p1, p2);
      triangle(p2, p3, p0);
    } else {
      triangle(p1, p2, p3);
      triangle(p3, p0, p1);
    }
  }
};

// Strips across the two long sides A1 A2 and A0 A3, each about twice the short edge A0 A1
// long, until what remains is short enough for one quad. No strip is shorter than the longer
// side over MAX_WALL_STRIPS: a wall as long as many of its rims (a many-sided outline on a
// tall slab, a nearly flat sheet) would otherwise take strips in proportion, and the surface
// would grow with the square of the vertex count. False when a strip makes no progress or the
// sink's count passes `limit`.
bool cut_strips(Vec3 a0, Vec3 a1, const Vec3& a2, const Vec3& a3, WallSink& sink,
                std::size_t limit) {
  const double shortest_strip =
      std::max(length(a2 - a1), length(a3 - a0)) / static_cast<double>(MAX_WALL_STRIPS);
  for (;;) {
    const double s = std::max(length(a2 - a1), length(a3 - a0)) /
                     std::max(2.0 * length(a1 - a0), shortest_strip);
    if (!(s > 1.0)) {
      sink.quad(a0, a1, a2, a3);
      return true;
    }
    // A short edge of no length (or one whose square underflows) never advances.
    if (!std::isfinite(s)) return false;
    const double step = std::max(s, 2.0);
    const Vec3 q1 = a1 + (a2 - a1) / step;
    const Vec3 q0 = a0 + (a3 - a0) / step;
    if (same_point(q0, a0) && same_point(q1, a1)) return false;
    sink.quad(a0, a1, q1, q0);
    a0 = q0;
    a1 = q1;
    if (sink.count > limit) return false;
  }
}

// The one long edge e (from a[e] to a[e + 1]) halved: a triangle from each other edge, in
// order, to its midpoint.
void fan_to_midpoint(const Vec3 (&a)[4], int e, WallSink& sink) {
  const Vec3 m = a[e] + (a[(e + 1) % 4] - a[e]) / 2.0;
  for (int k = 0; k < 4; ++k) {
    if (k != e) sink.triangle(a[k], a[(k + 1) % 4], m);
  }
}

bool cut_wall(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& c3, WallSink& sink,
              std::size_t limit) {
  const Vec3 c[4] = {c0, c1, c2, c3};
  double edge_length[4];
  for (int k = 0; k < 4; ++k) edge_length[k] = length(c[(k + 1) % 4] - c[k]);

  // Shortest edge; ties keep the earlier one in the order bottom, side i, top, side j.
  int k = edge_length[0] <= edge_length[1] ? 0 : 1;
  if (edge_length[2] < edge_length[k]) k = 2;
  if (edge_length[3] < edge_length[k]) k = 3;
  const double s = edge_length[k];

  // Corners relabelled from the shortest edge A0 A1.
  const Vec3 a[4] = {c[k], c[(k + 1) % 4], c[(k + 2) % 4], c[(k + 3) % 4]};
  const bool before_long = edge_length[(k + 3) % 4] > 2.0 * s;    // A3 A0
  const bool after_long = edge_length[(k + 1) % 4] > 2.0 * s;     // A1 A2
  const bool opposite_long = edge_length[(k + 2) % 4] > 2.0 * s;  // A2 A3

  if (before_long && after_long) return cut_strips(a[0], a[1], a[2], a[3], sink, limit);
  if (before_long && opposite_long) {
    sink.triangle(a[0], a[1], a[2]);
    sink.triangle(a[2], a[3], a[0]);
  } else if (after_long && opposite_long) {
    sink.triangle(a[1], a[2], a[3]);
    sink.triangle(a[3], a[0], a[1]);
  } else if (before_long) {
    fan_to_midpoint(a, 3, sink);
  } else if (after_long) {
    fan_to_midpoint(a, 1, sink);
  } else if (opposite_long) {
    fan_to_midpoint(a, 2, sink);
  } else {
    sink.quad(c0, c1, c2, c3);
  }
  return sink.count <= limit;
}

// The wall of every outline edge, from the edge ending at vertex 0 on; the two edges of a cut
// (twin entries other than n) have none: their walls would lie on each other inside the solid.
bool cut_walls(const std::vector<Vec2>& bottom, const std::vector<Vec2>& top, double h,
               const std::vector<std::size_t>& twin, WallSink& sink) {
  const std::size_t n = bottom.size();
  const double z0 = -h / 2.0;
  const double z1 = h / 2.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = previous(i, n);
    if (twin[j] != n) continue;
    const Vec3 c0 = at_height(bottom[j], z0);
    const Vec3 c1 = at_height(bottom[i], z0);
    const Vec3 c2 = at_height(top[i], z1);
    const Vec3 c3 = at_height(top[j], z1);
    const bool bottom_degenerate = same_point(bottom[j], bottom[i]);
    const bool top_degenerate = same_point(top[j], top[i]);
    if (bottom_degenerate && top_degenerate) continue;
    if (bottom_degenerate) {
      sink.triangle(c0, c2, c3);
    } else if (top_degenerate) {
      sink.triangle(c0, c1, c3);
    } else if (!cut_wall(c0, c1, c2, c3, sink, MAX_SLAB_MESH_TRIANGLES)) {
      return false;
    }
  }
  return sink.count <= MAX_SLAB_MESH_TRIANGLES;
}

}  // namespace

void snap_close_vertices(std::vector<Vec2>& outline) {
  const std::size_t n = outline.size();
  if (n < 2) return;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& before = outline[previous(i, n)];
    if (length(outline[i] - before) < GEOMETRY_EPSILON) outline[i] = before;
  }
  // Vertex 0 was compared with the last vertex before that one moved: the run of copies that
  // starts there follows it once more.
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& before = outline[previous(i, n)];
    if (!(length(outline[i] - before) < GEOMETRY_EPSILON)) break;
    outline[i] = before;
  }
}

bool keeps_edge_directions(const std::vector<Vec2>& outline, const std::vector<Vec2>& base) {
  const std::size_t n = base.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = previous(i, n);
    if (dot(outline[i] - outline[j], base[i] - base[j]) < 0.0) return false;
  }
  return true;
}

void append_quad_triangles(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                           std::vector<MeshTriangle>& out) {
  WallSink{&out}.quad(p0, p1, p2, p3);
}

bool mesh_wall_quad(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& c3,
                    std::vector<MeshTriangle>& out) {
  if (out.size() > MAX_SLAB_MESH_TRIANGLES) return false;
  WallSink sink{&out};
  return cut_wall(c0, c1, c2, c3, sink, MAX_SLAB_MESH_TRIANGLES - out.size());
}

void insert_vertices_or_exit(ConstrainedTriangulation& triangulation,
                             const PolygonSection& section) {
  try {
    triangulation.insert_vertices(section.vertices);
  } catch (...) {
    fatal_internal_error();
  }
}

SlabMeshStatus triangulate_polyslab(std::vector<MeshTriangle>& out,
                                    const std::vector<Vec2>& vertices, double z_size,
                                    double dilation, double sidewall_angle) {
  out.clear();
  // Base outline, counter-clockwise.
  PolygonSection base;
  base.vertices = vertices;
  base.remove_duplicate_vertices();
  std::vector<Vec2>& v = base.vertices;
  const std::size_t n = v.size();
  if (n < 3) return SlabMeshStatus::TooFewVertices;
  if (!(z_size > 0.0)) return SlabMeshStatus::NoHeight;
  if (twice_signed_area(v) < 0.0) std::reverse(v.begin(), v.end());

  // Dilated outline, then the bottom and top rims of the taper.
  const std::vector<Vec2> d = vertex_offset_directions(base);
  const double h = z_size;
  const double t = std::tan(sidewall_angle) * h / 2.0;
  std::vector<Vec2> bottom(n);
  std::vector<Vec2> top(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 dilated = v[i] + dilation * d[i];
    bottom[i] = dilated + t * d[i];
    top[i] = dilated - t * d[i];
  }
  if (!all_finite(bottom) || !all_finite(top)) return SlabMeshStatus::TangledOutline;
  snap_close_vertices(bottom);
  snap_close_vertices(top);
  if (!keeps_edge_directions(bottom, v) || !keeps_edge_directions(top, v)) {
    return SlabMeshStatus::TangledOutline;
  }

  // The whole surface is counted, then the caps triangulated, before anything is appended, so
  // that a refused slab costs no memory; the caps come after the walls. A cut joins two copies
  // of each of its ends into one cap vertex, so m - 2 triangles stay an upper bound.
  Cap bottom_cap = cleaned_cap(bottom);
  Cap top_cap = cleaned_cap(top);
  const std::vector<std::size_t> twin = reversed_twin_edges(v);
  WallSink counter;
  if (!cut_walls(bottom, top, h, twin, counter) ||
      counter.count + cap_triangle_count(bottom_cap) + cap_triangle_count(top_cap) > MAX_SLAB_MESH_TRIANGLES) {
    return SlabMeshStatus::TooManyTriangles;
  }
  if (!triangulate_cap(bottom_cap) || !triangulate_cap(top_cap)) return SlabMeshStatus::TangledOutline;
  out.reserve(counter.count + bottom_cap.triangles.size() + top_cap.triangles.size());
  WallSink walls{&out};
  cut_walls(bottom, top, h, twin, walls);  // cuts as counted

  const double z0 = -h / 2.0;
  const double z1 = h / 2.0;
  // Caps: the bottom's corner order reversed so that its normal points to -z.
  const std::vector<Vec2>& b = bottom_cap.outline.vertices;
  for (const TriangulationTriangle& tri : bottom_cap.triangles) {
    out.push_back(make_mesh_triangle(at_height(b[tri[2]], z0), at_height(b[tri[1]], z0),
                                     at_height(b[tri[0]], z0)));
  }
  const std::vector<Vec2>& u = top_cap.outline.vertices;
  for (const TriangulationTriangle& tri : top_cap.triangles) {
    out.push_back(make_mesh_triangle(at_height(u[tri[0]], z1), at_height(u[tri[1]], z1),
                                     at_height(u[tri[2]], z1)));
  }
  return SlabMeshStatus::Meshed;
}

}  // namespace quelto
