#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/vec.h"

namespace quelto {

class PolygonEdgeLocator;

// One edge of a polygon section: a circular arc, or a straight edge (is_arc false, every other
// field zero). A positive bulge runs counter-clockwise about the centre from the edge's first
// vertex to its second, a negative one clockwise; bulge = tan(included angle / 4).
struct ArcEdge {
  double radius = 0.0;
  Vec2 center;
  double start_angle = 0.0;  // of the first vertex, in [0, 2pi)
  double end_angle = 0.0;    // of the second vertex, in [0, 2pi)
  double bulge = 0.0;
  bool is_arc = false;

  // Angle in [0, 2pi) of the arc point nearest to (x, y).
  double nearest_angle(double x, double y) const;
  // The angle lies on the arc's counter-clockwise span widened by `margin` at each end.
  bool spans_angle(double angle, double margin) const;
  // The angular widening of the span at each end that still counts as on the arc.
  double angle_margin() const;
  Vec2 point_at(double angle) const;
};

// Entry i describes the edge from vertex i to vertex i + 1 (cyclic over the bulges); it is an
// arc when |bulges[i]| >= 2^-23. Needs at least as many vertices as bulges.
std::vector<ArcEdge> make_arc_edges(const std::vector<double>& bulges,
                                    const std::vector<Vec2>& vertices);

// Closed polygon in the local (x, y) plane, counter-clockwise wherever it is queried, so the
// right-hand normal of every edge points outward. Edge i runs from vertex i to vertex i + 1.
struct PolygonSection {
  std::vector<Vec2> vertices;
  std::vector<ArcEdge> arcs;  // empty, or one entry per edge

  bool is_arc_edge(std::size_t edge) const { return edge < arcs.size() && arcs[edge].is_arc; }

  // Drops vertices within 2^-23 of the previous kept one (and a last one that closes onto the
  // first); a kept vertex takes over the arc of the edge leaving the vertex it absorbs.
  void remove_duplicate_vertices();

  // Inside or within tol of the boundary; ray casting towards +x.
  bool contains(const Vec2& q, double tol) const;
  // Signed distance (negative inside) by a scan over every edge; the result is the nearest
  // edge's outward normal, not normalised.
  Vec2 signed_distance(const Vec2& q, double& distance, bool& smooth, double tol) const;
  // The same through the section's edge locator; straight edges only.
  Vec2 signed_distance_located(const Vec2& q, double& distance, bool& smooth,
                               const PolygonEdgeLocator& locator, double tol) const;
  // The same on this polygon with vertex i moved by t * offset_directions[i]: the edge comes
  // from this polygon's locator. The normal is unit.
  Vec2 offset_signed_distance(const Vec2& q, double& distance, bool& smooth,
                              const PolygonEdgeLocator& locator,
                              const std::vector<Vec2>& offset_directions, double t,
                              double tol) const;
  // The locator's nearest edge, replaced by its neighbour where q lies in a vertex region on
  // that neighbour's side, so the edge found decides the sign of the distance.
  uint32_t nearest_edge(const Vec2& q, const PolygonEdgeLocator& locator,
                        double& distance) const;
};

// Twice the signed area (shoelace over the chords): negative for clockwise order.
double twice_signed_area(const std::vector<Vec2>& vertices);
// The same with the circular segments of the arc edges: the true area of the outline.
double twice_signed_area(const PolygonSection& section);

// For every edge, the edge that runs back over it (its ends within 2^-23 of this edge's ends
// swapped), or the vertex count where there is none: the two sides of a cut that joins an outer
// and an inner outline, or of a spike.
std::vector<std::size_t> reversed_twin_edges(const std::vector<Vec2>& vertices);

// One direction per vertex that moves both adjacent straight edges outward by one unit (arcs
// are taken as chords); a cut is no wall: the vertices at its ends take the miters of the walls
// on either side of it, so offsets keep its two edges on each other.
std::vector<Vec2> vertex_offset_directions(const PolygonSection& section);

// The straight-edged polygon whose vertex i is base vertex i + t * directions[i].
PolygonSection offset_section(const PolygonSection& base, const std::vector<Vec2>& directions,
                              double t);

// The same queries on that offset polygon without building it (no allocation per query).
bool offset_contains(const PolygonSection& base, const std::vector<Vec2>& directions, double t,
                     const Vec2& q, double tol);
Vec2 offset_signed_distance_scan(const PolygonSection& base, const std::vector<Vec2>& directions,
                                 double t, const Vec2& q, double& distance, bool& smooth,
                                 double tol);

}  // namespace quelto
