#pragma once

#include <memory>
#include <vector>

#include "geometry/extrusion.h"
#include "geometry/polygon_edge_locator.h"
#include "geometry/polygon_section.h"

namespace quelto {

// Polygon (straight or arc edges) extruded along local z from 0 to height; the local origin
// lies in the bottom face.
class PolySlab final : public Extrusion {
 public:
  // One bulge per vertex, or none. Clockwise input is reversed; a non-zero dilation grows
  // the polygon outward (and ends the process when it has arcs).
  PolySlab(const TransformPair& transform, const std::vector<Vec2>& vertices, double height,
           double dilation, const std::vector<double>& bulges);

  BoundingBox bounds() const override;
  bool contains_section(const Vec2& q, double tol) const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  // Vertical corner edges with their interior angle, and axis-aligned rims of the caps.
  bool on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const override;

  PolygonSection section;
  double dilation;
  std::shared_ptr<PolygonEdgeLocator> locator;
  std::vector<double> interior_angles;  // per vertex, arcs taken as chords
  bool has_locator = false;
  // A negative dilation carried an edge past zero length: the outline is inside out there.
  bool inverted_by_dilation = false;

 private:
  // The vertex whose vertical edge p lies on within tol, or -1.
  long corner_vertex(const Vec2& q, double tol) const;
  bool rim_side(const Vec2& a, const Vec2& b, const Vec2& q, double tol, int& edge_axis) const;
};

// Polygon slab whose walls lean by sidewall_angle: the cross-section at local height z is the
// base polygon with every edge moved outward by -z * tan_angle. The local origin is the slab's
// centre, the base polygon lies at z = 0.
class TaperedPolySlab final : public TaperedExtrusion {
 public:
  TaperedPolySlab(const TransformPair& transform, const std::vector<Vec2>& vertices,
                  double height, double dilation, double sidewall_angle);

  BoundingBox bounds() const override;
  bool contains_section(const Vec3& p, bool compute_section, double tol) const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  void prepare_slice(const Vec3& p) override;
  bool depends_on_slice() const override { return needs_slice; }

  double dilation;
  PolygonSection base_section;
  PolygonSection bottom_section;
  PolygonSection top_section;
  std::vector<Vec2> offset_directions;
  bool has_locator = false;
  bool convex = true;
  // A non-convex cross-section is tested against the slice prepared for the painted plane.
  bool needs_slice = true;
  PolygonSection slice_section;
  std::shared_ptr<PolygonEdgeLocator> locator;
  // Non-convex only: a locator on the base polygon that answers containment at any height
  // (every cross-section vertex lies within |t| * largest_offset_direction of its base vertex),
  // so a query off the prepared slice does not scan every edge.
  std::shared_ptr<PolygonEdgeLocator> base_locator;
  double largest_offset_direction = 0.0;
  // The taper (or the dilation) carries an edge past zero length within the height: beyond
  // that point the cross-section is inside out and holds points outside the solid. The reader
  // refuses such a slab.
  bool inverted_within_height = false;
};

}  // namespace quelto
