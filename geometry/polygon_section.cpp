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
double snapped_y(double y, double qy) {
  return std::fabs(y - qy) <= float_ulp_tolerance_of_float(static_cast<float>(std::fabs(y))) ? qy : y;
}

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

// Unit direction of travel along an arc at the given angle.
Vec2 arc_tangent(const ArcEdge& arc, double angle) {
  const Vec2 radial{std::cos(angle), std::sin(angle)};
  return arc.bulge > 0.0 ? Vec2{-radial.y, radial.x} : Vec2{radial.y, -radial.x};
}

// Crossings of the ray from q towards +x with an arc from a to b (ya and yb the snapped ends),
// counted like a chain of straight edges: the arc is cut where its circle turns in y, and each
// piece between those points, monotone in y, crosses the ray's line when its ends lie on
// different sides of it (half-open: an end on the line counts as below). The crossing of such a
// piece is where the circle meets the line on the piece's half of the circle. No angular window
// is involved, so an arc of any flatness and a row at any height get their crossings.
int arc_ray_crossings(const ArcEdge& arc, const Vec2& q, double ya, double yb) {
  const Vec2 c = arc.center;
  const double r = arc.radius;
  const double lo = arc.bulge > 0.0 ? arc.start_angle : arc.end_angle;
  const double span = wrap_angle((arc.bulge > 0.0 ? arc.end_angle : arc.start_angle) - lo);
  // Angles of the piece ends in travel order, with their heights: the circle's top and bottom
  // where they lie strictly inside the span.
  double angles[4];
  double heights[4];
  int count = 0;
  angles[count] = arc.start_angle;
  heights[count++] = ya;
  double turns[2];
  int turn_count = 0;
  for (double extreme : {0.5 * PI, 1.5 * PI}) {
    const double offset = wrap_angle(extreme - lo);
    if (offset > 0.0 && offset < span) turns[turn_count++] = offset;
  }
  if (turn_count == 2 && turns[0] > turns[1]) std::swap(turns[0], turns[1]);
  for (int i = 0; i < turn_count; ++i) {
    // In travel order: counter-clockwise from lo for a positive bulge, clockwise back from the
    // other end of the span for a negative one.
    const double offset = arc.bulge > 0.0 ? turns[i] : turns[turn_count - 1 - i];
    const double angle = wrap_angle(lo + offset);
    angles[count] = angle;
    heights[count++] = std::sin(angle) > 0.0 ? c.y + r : c.y - r;
  }
  angles[count] = arc.end_angle;
  heights[count++] = yb;

  const double dy = std::fabs(q.y - c.y);
  const double h = dy < r ? std::sqrt((r - dy) * (r + dy)) : 0.0;
  int crossings = 0;
  for (int i = 0; i + 1 < count; ++i) {
    if ((heights[i] > q.y) == (heights[i + 1] > q.y)) continue;
    // A piece lies on one half of the circle, left or right of the centre: the side of its
    // angular middle.
    const double sweep = wrap_angle(arc.bulge > 0.0 ? angles[i + 1] - angles[i] : angles[i] - angles[i + 1]);
    const double middle = angles[i] + (arc.bulge > 0.0 ? 0.5 : -0.5) * sweep;
    const double x = std::cos(middle) >= 0.0 ? c.x + h : c.x - h;
    if (q.x < x) ++crossings;
  }
  return crossings;
}

// True when q lies within tol of the arc.
bool near_arc(const ArcEdge& arc, const Vec2& q, double tol) {
  if (!(std::fabs(length(q - arc.center) - arc.radius) <= tol)) return false;
  const Vec2 d = arc.point_at(arc.nearest_angle(q.x, q.y)) - q;
  return dot(d, d) <= tol * tol;
}

// Even-odd ray casting from q towards +x. With a proximity test (tol >= 0) a point within tol
// of an edge is inside and ends the test; without one (tol < 0) only the parity counts, which
// is what decides the sign of a distance away from the outline.
template <class VertexAt>
bool polygon_contains(std::size_t n, const VertexAt& vertex_at, const std::vector<ArcEdge>& arcs,
                      const Vec2& q, double tol) {
  const bool proximity = tol >= 0.0;
  bool inside = false;
  for (std::size_t cur = 0; cur < n; ++cur) {
    const std::size_t prev = cur == 0 ? n - 1 : cur - 1;
    const Vec2 a = vertex_at(prev);
    const Vec2 b = vertex_at(cur);
    const double ya = snapped_y(a.y, q.y);
    const double yb = snapped_y(b.y, q.y);
    if (prev < arcs.size() && arcs[prev].is_arc) {
      if (proximity && near_arc(arcs[prev], q, tol)) return true;
      if (arc_ray_crossings(arcs[prev], q, ya, yb) % 2 != 0) inside = !inside;
      continue;
    }
    if (proximity) {
      Vec2 closest;
      if (closest_point_on_segment(q, a, b, closest) <= tol * tol) return true;
    }
    if (ya == q.y && yb == q.y) {
      // A horizontal edge on the ray's line holds q or adds nothing.
      if (proximity && (q.x < a.x) != (q.x < b.x)) return true;
      continue;
    }
    if ((ya > q.y) != (yb > q.y)) {
      const double x = b.x + (a.x - b.x) * (q.y - yb) / (ya - yb);
      if (proximity && q.x == x) return true;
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

// Which end of an edge its nearest point to q is clamped to.
enum class NearestEnd { none, first, second };

// Unit direction of travel along edge k at its first (at_second false) or second vertex.
template <class VertexAt>
Vec2 edge_tangent(std::size_t n, const VertexAt& vertex_at, const std::vector<ArcEdge>& arcs,
                  std::size_t k, bool at_second) {
  if (k < arcs.size() && arcs[k].is_arc) {
    return arc_tangent(arcs[k], at_second ? arcs[k].end_angle : arcs[k].start_angle);
  }
  return unit_or_zero(vertex_at((k + 1) % n) - vertex_at(k));
}

// Signed distance and outward normal of q measured on edge k alone.
template <class VertexAt>
double edge_signed_distance(std::size_t n, const VertexAt& vertex_at, const std::vector<ArcEdge>& arcs,
                            std::size_t k, const Vec2& q, Vec2& normal) {
  if (k < arcs.size() && arcs[k].is_arc) {
    const ArcEdge& arc = arcs[k];
    const Vec2 p = arc.point_at(arc.nearest_angle(q.x, q.y));
    normal = arc.bulge > 0.0 ? p - arc.center : arc.center - p;
    const double d = length(q - p);
    return dot(q - p, normal) < 0.0 ? -d : d;
  }
  const Vec2 a = vertex_at(k);
  const Vec2 b = vertex_at((k + 1) % n);
  const Vec2 e = b - a;
  Vec2 c;
  const double d = std::sqrt(closest_point_on_segment(q, a, b, c));
  normal = {e.y, -e.x};
  return dot(q - c, normal) < 0.0 ? -d : d;
}

// The end of edge k at which its nearest point to q lies, by the located query's tests for a
// straight edge.
template <class VertexAt>
NearestEnd nearest_end(std::size_t n, const VertexAt& vertex_at, const std::vector<ArcEdge>& arcs,
                       std::size_t k, const Vec2& q) {
  if (k < arcs.size() && arcs[k].is_arc) {
    const ArcEdge& arc = arcs[k];
    const double a = wrap_angle(std::atan2(q.y - arc.center.y, q.x - arc.center.x));
    if (arc.spans_angle(a, arc.angle_margin())) return NearestEnd::none;
    return arc.nearest_angle(q.x, q.y) == arc.start_angle ? NearestEnd::first : NearestEnd::second;
  }
  const Vec2 a = vertex_at(k);
  const Vec2 b = vertex_at((k + 1) % n);
  const Vec2 u = unit_or_zero(b - a);
  if (dot(q - a, u) < 0.0) return NearestEnd::first;
  if (dot(q - b, u) > 0.0) return NearestEnd::second;
  return NearestEnd::none;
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
    // The circle itself is no nearer than the best edge so far.
    if (k < arcs.size() && arcs[k].is_arc &&
        std::fabs(best) <= std::fabs(length(q - arcs[k].center) - arcs[k].radius)) {
      continue;
    }
    Vec2 n_k;
    const double signed_d = edge_signed_distance(n, vertex_at, arcs, k, q, n_k);
    if (std::fabs(signed_d) < std::fabs(best)) {
      best = signed_d;
      best_edge = k;
      normal = n_k;
      distance = best;
    }
  }
  if (n == 0) return normal;
  corner_test(n, best_edge, best, tol, smooth,
              [&](std::size_t j) { return edge_distance(n, vertex_at, arcs, j, q); });

  // Nearest at a vertex, the sign comes from the edge whose line separates inside from outside
  // there, chosen as the located query chooses it: the outgoing edge when q lies on its side of
  // the bisector of the two directions. Where that edge agrees with the nearest one, the tie
  // keeps the nearest edge's normal; where it does not, its normal comes with its sign.
  const NearestEnd best_end = nearest_end(n, vertex_at, arcs, best_edge, q);
  if (best_end != NearestEnd::none) {
    const bool at_first = best_end == NearestEnd::first;
    const std::size_t other = at_first ? (best_edge + n - 1) % n : (best_edge + 1) % n;
    const Vec2 v = vertex_at(at_first ? best_edge : (best_edge + 1) % n);
    const Vec2 own = edge_tangent(n, vertex_at, arcs, best_edge, !at_first);
    const Vec2 next = edge_tangent(n, vertex_at, arcs, other, at_first);
    const bool switch_edge = at_first ? dot(q - v, own) < dot(q - v, -1.0 * next)
                                      : dot(q - v, next) > -dot(q - v, own);
    if (switch_edge && other != best_edge) {
      Vec2 n_other;
      const double d_other = edge_signed_distance(n, vertex_at, arcs, other, q, n_other);
      if ((d_other < 0.0) != (best < 0.0)) {
        normal = n_other;
        best = -best;
      }
    }
  }

  // Away from the outline the even-odd parity decides, as it does for containment: beside a
  // cut, where the outline crosses itself or where it winds twice, no edge's side does.
  if (std::fabs(best) > tol) {
    const bool inside = polygon_contains(n, vertex_at, arcs, q, -1.0);
    if (inside != (best < 0.0)) {
      best = -best;
      normal = -1.0 * normal;
      smooth = false;
    }
  }
  distance = best;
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
  // q left of the edge lies inside, unless the edge's side does not tell inside from outside
  // (it touches or crosses another part of the outline, or the outline winds twice beside it):
  // there the ray casting decides, and the edge's normal is no surface normal. Where the
  // parity puts q on the other side, the normal turns with it, so it points out of the parity's
  // inside.
  const bool left = cross(a - q, b - q) > 0.0;
  bool inside = left;
  Vec2 normal{b.y - a.y, -(b.x - a.x)};
  if (locator.touches_other_edges(static_cast<uint32_t>(k))) {
    if (located_vertices) {
      inside = locator.ray_parity_inside(q);
    } else {
      inside = false;
      for (std::size_t i = 0; i < n; ++i) inside ^= ray_crosses_edge(q, vertex_at(i), vertex_at((i + 1) % n));
    }
    smooth = false;
    if (locator.crosses_outline(static_cast<uint32_t>(k)) && inside != left) normal = -1.0 * normal;
  }
  distance = inside ? -d : d;
  return normal;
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
  if (spans_angle(a, angle_margin())) return a;
  return angle_between(a, start_angle) <= angle_between(a, end_angle) ? start_angle : end_angle;
}

bool ArcEdge::spans_angle(double a, double margin) const {
  const double lo = bulge > 0.0 ? start_angle : end_angle;
  const double hi = bulge > 0.0 ? end_angle : start_angle;
  if (hi >= lo) return lo - margin <= a && a <= hi + margin;
  return a >= lo - margin || a <= hi + margin;
}

double ArcEdge::angle_margin() const {
  // Past an end by no more than 2^-23 along the circle: on a flat arc of a huge circle a fixed
  // angle would reach far beyond the arc.
  return radius > GEOMETRY_EPSILON / ANGLE_EPSILON ? GEOMETRY_EPSILON / radius : ANGLE_EPSILON;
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

namespace {

bool coincident(const Vec2& a, const Vec2& b) { return length(a - b) < GEOMETRY_EPSILON; }

// For every edge, the first edge without a twin that repeated steps from it reach (itself when
// it has none), or n where the steps only ever meet twins: a chain of cuts followed to the wall
// beyond it. Each edge is walked once.
template <class Step>
std::vector<std::size_t> beyond_cuts(const std::vector<std::size_t>& twin, const Step& step) {
  const std::size_t n = twin.size();
  std::vector<std::size_t> beyond(n, n + 1);  // n + 1: not yet known
  std::vector<uint8_t> on_path(n, 0);
  std::vector<std::size_t> path;
  for (std::size_t e = 0; e < n; ++e) {
    std::size_t x = e;
    std::size_t found = n;
    path.clear();
    while (true) {
      if (twin[x] == n) {
        found = x;
        break;
      }
      if (beyond[x] != n + 1) {
        found = beyond[x];
        break;
      }
      if (on_path[x] != 0) break;  // a ring of cuts only
      on_path[x] = 1;
      path.push_back(x);
      x = step(x);
    }
    for (std::size_t p : path) {
      beyond[p] = found;
      on_path[p] = 0;
    }
    if (beyond[e] == n + 1) beyond[e] = found;
  }
  return beyond;
}

}  // namespace

std::vector<std::size_t> reversed_twin_edges(const std::vector<Vec2>& v) {
  const std::size_t n = v.size();
  std::vector<std::size_t> twin(n, n);
  if (n < 3) return twin;
  const auto pair_up = [&](std::size_t i, std::size_t j) {
    // Edge i starts where edge j - 1 ends, and the reverse; a twin also needs the other ends.
    for (const auto& [e, other] : {std::pair{i, j}, std::pair{j, i}}) {
      const std::size_t back = (other + n - 1) % n;  // arrives where e leaves
      if (e != back && coincident(v[(e + 1) % n], v[back])) {
        twin[e] = back;
        twin[back] = e;
      }
    }
  };
  // Coincident vertices through columns twice their distance wide, sorted by height: a vertex
  // meets its copies in its own column or the next one.
  struct Entry {
    double column;
    double y;
    std::size_t index;
  };
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) entries[i] = {std::floor(v[i].x / (2.0 * GEOMETRY_EPSILON)), v[i].y, i};
  const auto before = [](const Entry& a, const Entry& b) { return a.column < b.column || (a.column == b.column && a.y < b.y); };
  std::sort(entries.begin(), entries.end(), before);
  for (std::size_t s = 0; s < n; ++s) {
    const Entry& a = entries[s];
    for (const double column : {a.column, a.column + 1.0}) {
      auto it = std::lower_bound(entries.begin(), entries.end(), Entry{column, a.y - GEOMETRY_EPSILON, 0}, before);
      for (; it != entries.end() && it->column == column && it->y <= a.y + GEOMETRY_EPSILON; ++it) {
        const std::size_t r = static_cast<std::size_t>(it - entries.begin());
        // Each pair once: later entries of the own column, all of the next.
        if (column == a.column && r <= s) continue;
        if (coincident(v[a.index], v[it->index])) pair_up(a.index, it->index);
      }
    }
  }
  return twin;
}

std::vector<Vec2> vertex_offset_directions(const PolygonSection& section) {
  const std::vector<Vec2>& v = section.vertices;
  const std::size_t n = v.size();
  std::vector<Vec2> directions(n);
  // A cut is no wall: a vertex at its end takes its miter from the walls on either side of
  // the cut (the wall arriving where the cut's twin starts, the wall leaving where it ends), so
  // both copies of the vertex move alike and the cut's two edges stay on each other. A vertex
  // among cuts only keeps its own edges.
  const std::vector<std::size_t> twin = reversed_twin_edges(v);
  const std::vector<std::size_t> wall_in = beyond_cuts(twin, [&](std::size_t e) { return (twin[e] + n - 1) % n; });
  const std::vector<std::size_t> wall_out = beyond_cuts(twin, [&](std::size_t e) { return (twin[e] + 1) % n; });
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t incoming = wall_in[(i + n - 1) % n];
    std::size_t outgoing = wall_out[i];
    if (incoming == n || outgoing == n) {
      incoming = (i + n - 1) % n;
      outgoing = i;
    }
    const Vec2 w = unit_or_zero(v[(incoming + 1) % n] - v[incoming]);
    const Vec2 u = unit_or_zero(v[(outgoing + 1) % n] - v[outgoing]);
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

double twice_signed_area(const PolygonSection& section) {
  double s = twice_signed_area(section.vertices);
  for (const ArcEdge& arc : section.arcs) {
    if (!arc.is_arc) continue;
    // The circular segment between chord and arc lies right of the chord for a positive
    // bulge: it adds to a counter-clockwise area. Twice its area is r^2 (theta - sin theta),
    // theta the included angle; a series where the difference would cancel.
    const double theta = 4.0 * std::atan(std::fabs(arc.bulge));
    const double excess = theta < 1e-3 ? theta * theta * theta / 6.0 * (1.0 - theta * theta / 20.0)
                                       : theta - std::sin(theta);
    s += (arc.bulge > 0.0 ? 1.0 : -1.0) * arc.radius * arc.radius * excess;
  }
  return s;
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
