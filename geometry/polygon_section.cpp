#include "geometry/polygon_section.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/constants.h"
#include "common/tolerance.h"
#include "geometry/polygon_edge_locator.h"

namespace quelto {

namespace {

constexpr double PI = 3.141592653589793;


double wrap_angle(double a) {
  if (a < 0.0) return a + TWO_PI;
  if (a >= TWO_PI) return a - TWO_PI;
  return a;
}

// Angular distance in [0, pi].
double angle_between(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), TWO_PI);
  return d > PI ? TWO_PI - d : d;
}

// A vertex this close to the ray's line in y lies on it: the half-open crossing rule then
// decides, instead of rounding noise.
double snapped_y(double y, double qy) { return std::fabs(y - qy) <= float_ulp_tolerance(y) ? qy : y; }

// Vertex i of the polygon described by `vertex_at`; the generic queries below serve both a
// stored section and an offset polygon computed on the fly.
struct StoredVertices {
  const std::vector<Vec2>& v;
  Vec2 operator()(std::size_t i) const { return v[i]; }
};

struct OffsetVertices {
  const std::vector<Vec2>& v;
  const std::vector<Vec2>& directions;
  double t;
  Vec2 operator()(std::size_t i) const { return v[i] + t * directions[i]; }
};

// Parity contribution of one end point of an arc that lies on the ray's line: 1 when the arc
// leaves it towards larger y (the rule of the straight edges). `sense` is +1 for the first
// vertex of a counter-clockwise arc, and flips with the arc's direction and for the second end.
int end_on_line_flag(double angle, double sense) {
  const double rise = sense * std::cos(angle);
  if (rise > ANGLE_EPSILON) return 1;
  if (std::fabs(rise) <= ANGLE_EPSILON) return std::sin(angle) < 0.0 ? 1 : 0;
  return 0;
}

// Contribution of one crossing of the ray's line with the circle at angle a: 1 well inside the
// arc's span, else 0. Crossings at an end are counted once per end by the caller.
int arc_crossing(const ArcEdge& arc, double a) {
  if (angle_between(a, arc.start_angle) <= ANGLE_EPSILON) return 0;
  if (angle_between(a, arc.end_angle) <= ANGLE_EPSILON) return 0;
  const double lo = arc.bulge > 0.0 ? arc.start_angle : arc.end_angle;
  const double hi = arc.bulge > 0.0 ? arc.end_angle : arc.start_angle;
  const double offset = wrap_angle(a - lo);
  const double span = wrap_angle(hi - lo);
  return offset > ANGLE_EPSILON && offset < span - ANGLE_EPSILON ? 1 : 0;
}

// One arc edge from a to b of the ray-casting test: true when q lies on it within tol; else
// flips `inside` by the parity of its crossings right of q. ya and yb are the snapped ends.
//
// An end on the ray's line is counted once, by its flag, whatever the circle does there: where
// the line touches the circle at that end (a half circle on a chord across the ray) the circle
// gives no crossing or two that both fall on the end, and either would lose the crossing the
// flag stands for.
bool arc_edge_contains(const ArcEdge& arc, const Vec2& q, const Vec2& a, const Vec2& b,
                       double ya, double yb, double tol, bool& inside) {
  const Vec2 c = arc.center;
  if (std::fabs(length(q - c) - arc.radius) <= tol) {
    const Vec2 d = arc.point_at(arc.nearest_angle(q.x, q.y)) - q;
    if (dot(d, d) <= tol * tol) return true;
  }
  const double s = arc.bulge > 0.0 ? 1.0 : -1.0;
  int crossings = 0;
  if (ya == q.y && q.x <= a.x) crossings += end_on_line_flag(arc.start_angle, s);
  if (yb == q.y && q.x <= b.x) crossings += end_on_line_flag(arc.end_angle, -s);
  const double dy = q.y - c.y;
  const double disc = arc.radius * arc.radius - dy * dy;
  if (disc > 0.0) {
    const double h = std::sqrt(disc);
    if (q.x <= c.x + h) {
      crossings += arc_crossing(arc, wrap_angle(std::atan2(dy, h)));
      if (q.x <= c.x - h) crossings += arc_crossing(arc, PI - std::atan2(dy, h));
    }
  }
  if (crossings % 2 != 0) inside = !inside;
  return false;
}

template <class VertexAt>
bool polygon_contains(std::size_t n, const VertexAt& vertex_at, const std::vector<ArcEdge>& arcs,
                      const Vec2& q, double tol) {
  bool inside = false;
  for (std::size_t cur = 0; cur < n; ++cur) {
    const std::size_t prev = cur == 0 ? n - 1 : cur - 1;
    const Vec2 a = vertex_at(prev);
    const Vec2 b = vertex_at(cur);
    const double ya = snapped_y(a.y, q.y);
    const double yb = snapped_y(b.y, q.y);
    if (prev < arcs.size() && arcs[prev].is_arc) {
      if (arc_edge_contains(arcs[prev], q, a, b, ya, yb, tol, inside)) return true;
      continue;
    }
    Vec2 closest;
    if (closest_point_on_segment(q, a, b, closest) <= tol * tol) return true;
    if (ya == q.y && yb == q.y) {
      // A horizontal edge on the ray's line holds q or adds nothing.
      if ((q.x < a.x) != (q.x < b.x)) return true;
      continue;
    }
    if ((ya > q.y) != (yb > q.y)) {
      const double x = b.x + (a.x - b.x) * (q.y - yb) / (ya - yb);
      if (q.x == x) return true;
      if (q.x < x) inside = !inside;
    }
  }
  return inside;
}

// Unsigned distance from q to edge k (its nearest arc point for an arc edge).
template <class VertexAt>
double edge_distance(std::size_t n, const VertexAt& vertex_at, const std::vector<ArcEdge>& arcs,
                     std::size_t k, const Vec2& q) {
  if (k < arcs.size() && arcs[k].is_arc) {
    return length(q - arcs[k].point_at(arcs[k].nearest_angle(q.x, q.y)));
  }
  Vec2 c;
  return std::sqrt(closest_point_on_segment(q, vertex_at(k), vertex_at((k + 1) % n), c));
}

// Two edges equally near make q a corner (or a medial) point: its normal is not smooth.
template <class EdgeDistance>
void corner_test(std::size_t n, std::size_t k, double best, double tol, bool& smooth,
                 const EdgeDistance& edge_distance_of) {
  for (std::size_t j : {(k + 1) % n, (k + n - 1) % n}) {
    if (std::fabs(std::fabs(best) - edge_distance_of(j)) <= tol) {
      smooth = false;
      return;
    }
  }
}

template <class VertexAt>
Vec2 polygon_signed_distance(std::size_t n, const VertexAt& vertex_at,
                             const std::vector<ArcEdge>& arcs, const Vec2& q, double& distance,
                             bool& smooth, double tol) {
  double best = FAR_DISTANCE;
  std::size_t best_edge = 0;
  Vec2 normal;
  distance = FAR_DISTANCE;
  for (std::size_t k = 0; k < n; ++k) {
    double d = 0.0;
    Vec2 n_k;
    Vec2 from;
    if (k < arcs.size() && arcs[k].is_arc) {
      const ArcEdge& arc = arcs[k];
      // The circle itself is no nearer than the best edge so far.
      if (std::fabs(best) <= std::fabs(length(q - arc.center) - arc.radius)) continue;
      const Vec2 p = arc.point_at(arc.nearest_angle(q.x, q.y));
      d = length(q - p);
      n_k = arc.bulge > 0.0 ? p - arc.center : arc.center - p;
      from = q - p;
    } else {
      const Vec2 a = vertex_at(k);
      const Vec2 b = vertex_at((k + 1) % n);
      const Vec2 e = b - a;
      Vec2 c;
      d = std::sqrt(closest_point_on_segment(q, a, b, c));
      n_k = {e.y, -e.x};
      from = q - c;
    }
    if (d < std::fabs(best)) {
      best = dot(from, n_k) < 0.0 ? -d : d;
      best_edge = k;
      normal = n_k;
      distance = best;
    }
  }
  if (n == 0) return normal;
  corner_test(n, best_edge, best, tol, smooth,
              [&](std::size_t j) { return edge_distance(n, vertex_at, arcs, j, q); });
  return normal;
}

// Located distance to the polygon given by `vertex_at`, whose edge k the caller found.
// `located_vertices`: the locator holds these very vertices, so its tree can cast rays.
template <class VertexAt>
Vec2 located_distance(std::size_t n, const VertexAt& vertex_at, std::size_t k, const Vec2& q,
                      double& distance, bool& smooth, const PolygonEdgeLocator& locator,
                      double tol, bool located_vertices) {
  const Vec2 a = vertex_at(k);
  const Vec2 b = vertex_at((k + 1) % n);
  const double d = locator.segment_distance(q, a, b);
  corner_test(n, k, d, tol, smooth, [&](std::size_t j) {
    return locator.segment_distance(q, vertex_at(j), vertex_at((j + 1) % n));
  });
  // q left of the edge lies inside, unless the edge touches another part of the outline:
  // there the ray casting decides, and the edge's normal is no surface normal.
  bool inside = cross(a - q, b - q) > 0.0;
  if (locator.touches_other_edges(static_cast<uint32_t>(k))) {
    if (located_vertices) {
      inside = locator.ray_parity_inside(q);
    } else {
      inside = false;
      for (std::size_t i = 0; i < n; ++i) inside ^= ray_crosses_edge(q, vertex_at(i), vertex_at((i + 1) % n));
    }
    smooth = false;
  }
  distance = inside ? -d : d;
  return {b.y - a.y, -(b.x - a.x)};
}

// The located query on the polygon `vertex_at` gives: the edge comes from `base`, whose
// locator is given. Without vertices: far away, zero normal.
template <class VertexAt>
Vec2 locate_and_measure(const PolygonSection& base, const VertexAt& vertex_at, const Vec2& q,
                        double& distance, bool& smooth, const PolygonEdgeLocator& locator,
                        double tol, bool located_vertices) {
  const std::size_t n = base.vertices.size();
  if (n == 0) {
    distance = FAR_DISTANCE;
    return {};
  }
  double unused = 0.0;
  const std::size_t k = base.nearest_edge(q, locator, unused);
  return located_distance(n, vertex_at, k, q, distance, smooth, locator, tol, located_vertices);
}

}  // namespace

double ArcEdge::nearest_angle(double x, double y) const {
  const double dx = x - center.x;
  const double dy = y - center.y;
  // At the centre every arc point is as near: take the middle of the arc.
  if (dx * dx + dy * dy == 0.0) return wrap_angle(start_angle + 2.0 * std::atan(bulge));
  const double a = wrap_angle(std::atan2(dy, dx));
  if (spans_angle(a, ANGLE_EPSILON)) return a;
  return angle_between(a, start_angle) <= angle_between(a, end_angle) ? start_angle : end_angle;
}

bool ArcEdge::spans_angle(double a, double margin) const {
  const double lo = bulge > 0.0 ? start_angle : end_angle;
  const double hi = bulge > 0.0 ? end_angle : start_angle;
  if (hi >= lo) return lo - margin <= a && a <= hi + margin;
  return a >= lo - margin || a <= hi + margin;
}

Vec2 ArcEdge::point_at(double angle) const {
  return center + radius * Vec2{std::cos(angle), std::sin(angle)};
}

std::vector<ArcEdge> make_arc_edges(const std::vector<double>& bulges,
                                    const std::vector<Vec2>& vertices) {
  const std::size_t n = bulges.size();
  std::vector<ArcEdge> arcs(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double B = bulges[i];
    if (!(std::fabs(B) >= GEOMETRY_EPSILON)) continue;
    const Vec2 a = vertices[i];
    const Vec2 b = vertices[(i + 1) % n];
    const Vec2 e = b - a;
    const double L = length(e);
    ArcEdge& arc = arcs[i];
    arc.radius = std::fabs(L * 0.25 * (B + 1.0 / B));
    const double k = 0.25 * (1.0 / B - B);
    arc.center = 0.5 * (a + b) + k * Vec2{-e.y, e.x};
    arc.start_angle = wrap_angle(std::atan2(a.y - arc.center.y, a.x - arc.center.x));
    arc.end_angle = wrap_angle(std::atan2(b.y - arc.center.y, b.x - arc.center.x));
    arc.bulge = B;
    arc.is_arc = true;
  }
  return arcs;
}

std::vector<Vec2> vertex_offset_directions(const PolygonSection& section) {
  const std::vector<Vec2>& v = section.vertices;
  const std::size_t n = v.size();
  std::vector<Vec2> directions(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = v[(i + n - 1) % n];
    const Vec2 s = v[(i + 1) % n];
    const Vec2 w = unit_or_zero(v[i] - p);
    const Vec2 u = unit_or_zero(s - v[i]);
    const Vec2 n_in{w.y, -w.x};
    const double c = cross(w, u);
    const double k = (1.0 - dot(u, w)) / c;
    // The miter vector: one unit along both edge normals. Parallel or degenerate edges have
    // none and take the incoming normal.
    if (std::fabs(c) > GEOMETRY_EPSILON && std::fabs(k) <= std::numeric_limits<double>::max()) {
      directions[i] = n_in + k * w;
    } else {
      directions[i] = n_in;
    }
  }
  return directions;
}

void PolygonSection::remove_duplicate_vertices() {
  const std::size_t n = vertices.size();
  if (n < 2) return;
  const bool with_arcs = !arcs.empty();
  std::size_t kept = 1;
  for (std::size_t i = 1; i < n; ++i) {
    if (length(vertices[i] - vertices[kept - 1]) < GEOMETRY_EPSILON) {
      // The kept vertex now starts the edge that left the dropped one.
      if (with_arcs && i < arcs.size()) arcs[kept - 1] = arcs[i];
      continue;
    }
    vertices[kept] = vertices[i];
    if (with_arcs && i < arcs.size()) arcs[kept] = arcs[i];
    ++kept;
  }
  vertices.resize(kept);
  if (with_arcs) arcs.resize(kept);
  if (kept >= 2 && length(vertices[kept - 1] - vertices[0]) < GEOMETRY_EPSILON) {
    vertices.pop_back();
    if (with_arcs) arcs.pop_back();
  }
}

bool PolygonSection::contains(const Vec2& q, double tol) const {
  return polygon_contains(vertices.size(), StoredVertices{vertices}, arcs, q, tol);
}

Vec2 PolygonSection::signed_distance(const Vec2& q, double& distance, bool& smooth,
                                     double tol) const {
  return polygon_signed_distance(vertices.size(), StoredVertices{vertices}, arcs, q, distance,
                                 smooth, tol);
}

uint32_t PolygonSection::nearest_edge(const Vec2& q, const PolygonEdgeLocator& locator,
                                      double& distance) const {
  const uint32_t k = locator.nearest_edge(q, distance);
  const std::size_t n = vertices.size();
  if (n == 0) return k;
  const Vec2 a = vertices[k];
  const Vec2 b = vertices[(k + 1) % n];
  const Vec2 u = unit_or_zero(b - a);
  const double before = dot(q - a, u);
  if (before < 0.0) {
    const Vec2 d = unit_or_zero(vertices[(k + n - 1) % n] - a);
    if (before < dot(q - a, d)) return static_cast<uint32_t>((k + n - 1) % n);
  }
  const double beyond = dot(q - b, u);
  if (beyond > 0.0) {
    const Vec2 d2 = unit_or_zero(vertices[(k + 2) % n] - b);
    if (dot(q - b, d2) > -beyond) return static_cast<uint32_t>((k + 1) % n);
  }
  return k;
}

Vec2 PolygonSection::signed_distance_located(const Vec2& q, double& distance, bool& smooth,
                                             const PolygonEdgeLocator& locator,
                                             double tol) const {
  return locate_and_measure(*this, StoredVertices{vertices}, q, distance, smooth, locator, tol,
                            true);
}

Vec2 PolygonSection::offset_signed_distance(const Vec2& q, double& distance, bool& smooth,
                                            const PolygonEdgeLocator& locator,
                                            const std::vector<Vec2>& offset_directions, double t,
                                            double tol) const {
  const Vec2 normal = locate_and_measure(*this, OffsetVertices{vertices, offset_directions, t},
                                         q, distance, smooth, locator, tol, t == 0.0);
  return unit_or_zero(normal);
}

PolygonSection offset_section(const PolygonSection& base, const std::vector<Vec2>& directions,
                              double t) {
  PolygonSection out;
  out.vertices.resize(base.vertices.size());
  for (std::size_t i = 0; i < base.vertices.size(); ++i) {
    out.vertices[i] = base.vertices[i] + t * directions[i];
  }
  return out;
}

bool offset_contains(const PolygonSection& base, const std::vector<Vec2>& directions, double t,
                     const Vec2& q, double tol) {
  static const std::vector<ArcEdge> no_arcs;
  return polygon_contains(base.vertices.size(), OffsetVertices{base.vertices, directions, t},
                          no_arcs, q, tol);
}

Vec2 offset_signed_distance_scan(const PolygonSection& base, const std::vector<Vec2>& directions,
                                 double t, const Vec2& q, double& distance, bool& smooth,
                                 double tol) {
  static const std::vector<ArcEdge> no_arcs;
  return polygon_signed_distance(base.vertices.size(),
                                 OffsetVertices{base.vertices, directions, t}, no_arcs, q,
                                 distance, smooth, tol);
}

double twice_signed_area(const std::vector<Vec2>& v) {
  double s = 0.0;
  for (std::size_t cur = 0; cur < v.size(); ++cur) {
    const Vec2& prev = v[cur == 0 ? v.size() - 1 : cur - 1];
    s += prev.x * v[cur].y - prev.y * v[cur].x;
  }
  return s;
}

}  // namespace quelto
