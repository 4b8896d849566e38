/*
 * Builds straight and tapered polygon slabs from a vertex outline and answers containment,
 * distance, edge and bounds queries on them. Both constructors remove duplicate vertices, turn the
 * outline counter-clockwise, dilate it, and only then derive the locators, so those steps must
 * keep their order. A straight slab keeps one section for its whole height and scans it when arcs
 * rule out a locator. A tapered slab keeps a base polygon plus one offset direction per vertex,
 * and derives the section at local height z by moving the vertices by -z * tan_angle.
 */
#include "geometry/polyslab.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"
#include "common/fatal.h"
#include "geometry/tapered_slab_mesh.h"

namespace quelto {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double HALF_PI = 1.5707963267948966;


// Reverses a clockwise section; reversed arcs keep their circles through negated bulges.
void make_counter_clockwise(PolygonSection& section) {
  if (!(twice_signed_area(section) / 2.0 < 0.0)) return;
  std::reverse(section.vertices.begin(), section.vertices.end());
  if (section.arcs.empty()) return;
  // Counting from 2 * n keeps the unsigned index from wrapping: with n = 4, new edge 3 reads old
  // edge (8 - 3 - 2) % 4 = 3, the closing edge.
  const std::size_t n = section.vertices.size();
  std::vector<double> bulges(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    // New edge j is old edge n - j - 2 walked backwards.
    const ArcEdge& old = section.arcs[(2 * n - j - 2) % n];
    bulges[j] = old.is_arc ? -old.bulge : 0.0;
  }
  section.arcs = make_arc_edges(bulges, section.vertices);
}

void move_vertices(PolygonSection& section, const std::vector<Vec2>& directions, double t) {
  for (std::size_t i = 0; i < section.vertices.size(); ++i) {
    section.vertices[i] = section.vertices[i] + t * directions[i];
  }
}

// Expects counter-clockwise order. The arccosine alone cannot tell a corner from its reflex twin,
// so the sign of the cross product decides: directions (0, 1) to the next vertex and (1, 0) to the
// previous one give cross -1, hence 3/2 pi instead of pi/2.
std::vector<double> interior_angles_of(const std::vector<Vec2>& v) {
  const std::size_t n = v.size();
  std::vector<double> angles(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = unit_or_zero(v[(i + 1) % n] - v[i]);
    const Vec2 b = unit_or_zero(v[(i + n - 1) % n] - v[i]);
    // Clamped: rounding may push the cosine of a straight run just past -1.
    const double c = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
    angles[i] = cross(a, b) < -GEOMETRY_EPSILON ? TWO_PI - c : c;
  }
  return angles;
}

}  // namespace

PolySlab::PolySlab(const TransformPair& transform_in, const std::vector<Vec2>& vertices,
                   double height_in, double dilation_in, const std::vector<double>& bulges)
    : Extrusion(transform_in, true, height_in), dilation(dilation_in) {
  section.vertices = vertices;
  const bool any_arc = std::any_of(bulges.begin(), bulges.end(),
                                   [](double b) { return std::fabs(b) >= GEOMETRY_EPSILON; });
  if (any_arc) {
    // The reader refuses other counts; a caller that passes one has lost track of the edges.
    if (bulges.size() != vertices.size()) fatal_internal_error();
    // Bulges are indexed by the caller's vertices, so the arcs are made before duplicates are
    // removed or the order is reversed.
    section.arcs = make_arc_edges(bulges, vertices);
  }
  section.remove_duplicate_vertices();
  make_counter_clockwise(section);

  if (std::fabs(dilation) >= GEOMETRY_EPSILON) {
    // Offsetting an arc edge is not supported.
    if (!section.arcs.empty()) fatal_internal_error();
    const std::vector<Vec2> directions = vertex_offset_directions(section);
    // Copied before the move, because the check below compares each dilated edge with its
    // undilated self.
    const std::vector<Vec2> outline = section.vertices;
    move_vertices(section, directions, dilation);
    inverted_by_dilation = !offset_keeps_edge_directions(section.vertices, outline);
  }

  // The locator and the interior angles describe the final vertices; changing the section after
  // this point would leave both stale.
  has_locator = section.arcs.empty() && !section.vertices.empty();
  if (has_locator) {
    locator = std::make_shared<PolygonEdgeLocator>();
    locator->build(section);
  }
  interior_angles = interior_angles_of(section.vertices);
}

BoundingBox PolySlab::bounds() const {
  // Nothing to paint: an empty box rather than the transform of an inverted one.
  if (section.vertices.empty()) return BoundingBox{};
  BoundingBox local;
  auto include = [&](const Vec2& q) { local.include({q.x, q.y, 0.0}); };
  for (const Vec2& v : section.vertices) include(v);
  for (const ArcEdge& arc : section.arcs) {
    if (!arc.is_arc) continue;
    // An arc reaches its extremes at its ends, already included as vertices, or where it crosses
    // an axis direction. A half circle from (1, 0) over (0, 1) to (-1, 0) gets its y = 1 only
    // here.
    for (double angle : {0.0, HALF_PI, PI, 3.0 * HALF_PI}) {
      if (arc.spans_angle(angle, arc.angle_margin())) include(arc.point_at(angle));
    }
  }
  // Handles a negative height too: -2 gives z from -2 to 0.
  local.min.z = std::min(0.0, height);
  local.max.z = std::max(0.0, height);
  return transform_box(transform.to_world, local);
}

bool PolySlab::contains_section(const Vec2& q, double tol) const {
  if (!has_locator) return section.contains(q, tol);
  return locator->contains(q, tol);
}

Vec2 PolySlab::planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const {
  const Vec2 q{p.x, p.y};
  if (has_locator) return section.signed_distance_located(q, distance, smooth, *locator, tol);
  return section.signed_distance(q, distance, smooth, tol);
}

long PolySlab::corner_vertex(const Vec2& q, double tol) const {
  const std::vector<Vec2>& v = section.vertices;
  const std::size_t n = v.size();
  if (has_locator) {
    double d = 0.0;
    const std::size_t k = locator->nearest_edge(q, d);
    // Every vertex lies on an edge, so when even the nearest edge is farther than tol, no vertex
    // can be within it.
    if (d > tol) return -1;
    if (length(q - v[k]) <= tol) return static_cast<long>(k);
    if (length(q - v[(k + 1) % n]) <= tol) return static_cast<long>((k + 1) % n);
    return -1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (length(q - v[i]) <= tol) return static_cast<long>(i);
  }
  return -1;
}

bool PolySlab::rim_side(const Vec2& a, const Vec2& b, const Vec2& q, double tol,
                        int& edge_axis) const {
  // With tol 0.1, the side (0, 0) to (4, 0) runs along x, so q = (2, 0.05) is accepted and
  // edge_axis becomes 0, while q = (0.05, 0) is too near a corner. Slanted sides, and sides no
  // longer than tol in both directions, are refused. edge_axis is written on success only.
  int along;
  if (std::fabs(b.x - a.x) <= tol && std::fabs(b.y - a.y) > tol) {
    along = 1;
  } else if (std::fabs(b.y - a.y) <= tol && std::fabs(b.x - a.x) > tol) {
    along = 0;
  } else {
    return false;
  }
  const int across = 1 - along;
  if (std::fabs(q[across] - b[across]) > tol) return false;
  const double lo = std::min(a[along], b[along]);
  const double hi = std::max(a[along], b[along]);
  // Strictly inside the side and clear of both corners.
  if (!(lo + tol < q[along] && q[along] < hi - tol)) return false;
  edge_axis = along;
  return true;
}

bool PolySlab::on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const {
  if (!in_axial_range(p, tol)) return false;
  const Vec2 q{p.x, p.y};
  const std::vector<Vec2>& v = section.vertices;
  const std::size_t n = v.size();
  if (n == 0) return false;

  // Away from both caps only a vertical corner edge can match; at a cap only its rim is tried, and
  // rim_side refuses points near the ends of the side it tests.
  if (std::fabs(p.z) > tol && std::fabs(p.z - height) > tol) {
    const long found = corner_vertex(q, tol);
    if (found < 0) return false;
    const std::size_t i = static_cast<std::size_t>(found);
    // A corner between arcs has no single interior angle.
    if (section.is_arc_edge(i) || section.is_arc_edge((i + n - 1) % n)) return false;
    angle = interior_angles[i];
    edge_axis = 2;
    // A vertex on a straight run is no edge. The outputs are already written by then, so they mean
    // something only when the result is true.
    return std::fabs(angle - PI) > ANGLE_EPSILON;
  }

  // Rims of the caps.
  int axis = 0;
  bool found = false;
  if (has_locator) {
    double d = 0.0;
    const std::size_t k = locator->nearest_edge(q, d);
    found = rim_side(v[k], v[(k + 1) % n], q, tol, axis);
  } else {
    for (std::size_t cur = 0; cur < n && !found; ++cur) {
      const std::size_t prev = cur == 0 ? n - 1 : cur - 1;
      if (section.is_arc_edge(prev)) continue;
      found = rim_side(v[prev], v[cur], q, tol, axis);
    }
  }
  if (!found) return false;
  angle = HALF_PI;
  edge_axis = axis;
  return true;
}

TaperedPolySlab::TaperedPolySlab(const TransformPair& transform_in,
                                 const std::vector<Vec2>& vertices, double height_in,
                                 double dilation_in, double sidewall_angle_in)
    : TaperedExtrusion(transform_in, false, height_in, sidewall_angle_in, REFERENCE_PLANE_MIDDLE),
      dilation(dilation_in) {
  base_section.vertices = vertices;
  base_section.remove_duplicate_vertices();
  make_counter_clockwise(base_section);
  const std::vector<Vec2> outline = base_section.vertices;

  offset_directions = vertex_offset_directions(base_section);
  // A uniform offset leaves the directions as they are.
  move_vertices(base_section, offset_directions, dilation);

  // At z = -height / 2 the offset -z * tan_angle is positive: height 2 and tan_angle 0.5 move the
  // bottom out by 0.5 and the top in by 0.5.
  const double rim_offset = height / 2.0 * tan_angle;
  bottom_section = offset_section(base_section, offset_directions, rim_offset);
  top_section = offset_section(base_section, offset_directions, -rim_offset);
  // The cross-section changes linearly with height, so an edge that turns round anywhere in
  // the slab has turned at one of the rims; judged as the mesher judges a tilted slab.
  for (const PolygonSection* rim : {&bottom_section, &top_section}) {
    if (!offset_keeps_edge_directions(rim->vertices, outline)) inverted_within_height = true;
  }
  // Only after the direction check, which pairs rim and outline vertices by index. From here on a
  // rim may have fewer vertices than the base.
  bottom_section.remove_duplicate_vertices();
  top_section.remove_duplicate_vertices();
  slice_section = base_section;

  const std::vector<Vec2>& v = base_section.vertices;
  const std::size_t n = v.size();
  if (n == 0) {
    needs_slice = true;
    convex = true;
    has_locator = false;
    return;
  }
  convex = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 prev = v[(i + n - 1) % n];
    const Vec2 next = v[(i + 1) % n];
    // Strict, so collinear vertices (cross product 0) still count as convex.
    if (cross(v[i] - prev, next - v[i]) < 0.0) convex = false;
  }
  needs_slice = !convex;
  has_locator = true;
  locator = std::make_shared<PolygonEdgeLocator>();
  locator->build(slice_section);
  if (!convex) {
    base_locator = std::make_shared<PolygonEdgeLocator>();
    base_locator->build(base_section);
    for (const Vec2& d : offset_directions) largest_offset_direction = std::max(largest_offset_direction, length(d));
  }
}

BoundingBox TaperedPolySlab::bounds() const {
  BoundingBox box;
  // Each vertex moves linearly with z, so every section in between lies within the hull of the two
  // rims, and their corners suffice.
  for (const Vec2& v : bottom_section.vertices) {
    box.include(transform_point(transform.to_world, {v.x, v.y, z_bottom}));
  }
  for (const Vec2& v : top_section.vertices) {
    box.include(transform_point(transform.to_world, {v.x, v.y, z_top}));
  }
  return box;
}

// Uses only p.z, in the local frame, and overwrites the slice and its locator. Until the first
// call both describe z = 0.
void TaperedPolySlab::prepare_slice(const Vec3& p) {
  slice_section = offset_section(base_section, offset_directions, -p.z * tan_angle);
  if (has_locator) locator->build(slice_section);
}

bool TaperedPolySlab::contains_section(const Vec3& p, bool compute_section, double tol) const {
  const double t = -p.z * tan_angle;
  const Vec2 q{p.x, p.y};
  if (!has_locator) {
    // An empty polygon holds nothing at any height.
    return false;
  }
  // The convex test works from the base polygon and t, so it holds at any height without a
  // prepared slice.
  if (convex) {
    double d = 0.0;
    bool smooth = true;
    base_section.offset_signed_distance(q, d, smooth, *locator, offset_directions, t, tol);
    return d <= tol;
  }
  if (compute_section) {
    const std::vector<Vec2>& base = base_section.vertices;
    auto at_height = [&](uint32_t i) { return base[i] + t * offset_directions[i]; };
    return base_locator->contains_moved(q, tol, at_height, std::fabs(t) * largest_offset_direction);
  }
  // Ignores p.z: the answer holds only for the height last given to prepare_slice. Callers at
  // another height must pass compute_section.
  return locator->contains(q, tol);
}

Vec2 TaperedPolySlab::planar_distance(const Vec3& p, double& distance, bool& smooth,
                                      double tol) const {
  const Vec2 q{p.x, p.y};
  // At or beyond an end the rim's own section answers, so the taper is not continued outside the
  // slab.
  if (p.z <= z_bottom) return bottom_section.signed_distance(q, distance, smooth, tol);
  if (p.z >= z_top) return top_section.signed_distance(q, distance, smooth, tol);
  const double t = -p.z * tan_angle;
  if (convex && has_locator) {
    return base_section.offset_signed_distance(q, distance, smooth, *locator, offset_directions,
                                               t, tol);
  }
  return offset_signed_distance_scan(base_section, offset_directions, t, q, distance, smooth, tol);
}

}  // namespace quelto
