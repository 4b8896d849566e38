#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace quelto {

// Solid with straight walls along local z, from z = 0 to z = height; its cross-section lies in
// the local (x, y) plane. Subclasses give the cross-section: its containment test and its
// in-plane distance.
class Extrusion : public Geometry {
 public:
  Extrusion(const TransformPair& transform, bool has_edges, double height);

  int section_axis() const final { return 2; }
  bool contains(const Vec3& p, bool compute_section, double tol) const override;
  bool in_axial_range(const Vec3& p, double tol) const final;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth,
                       double tol) const override = 0;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;
  virtual bool contains_section(const Vec2& q, double tol) const = 0;

  double height;
};

// Inline, so that callers holding a final extrusion (the painting) get the test without a call.
inline bool Extrusion::in_axial_range(const Vec3& p, double tol) const {
  if (height > 0.0) return -tol <= p.z && p.z <= height + tol;
  return height - tol <= p.z && p.z <= tol;
}

inline bool Extrusion::contains(const Vec3& p, bool, double tol) const {
  return Extrusion::in_axial_range(p, tol) && contains_section({p.x, p.y}, tol);
}

// Which cross-section of a tapered extrusion its size describes; the local origin lies in it.
enum ReferencePlane : int32_t {
  REFERENCE_PLANE_TOP = 0,
  REFERENCE_PLANE_MIDDLE = 1,
  REFERENCE_PLANE_BOTTOM = 2,
};

// Solid with walls slanted by sidewall_angle (positive narrows it towards +z) between caps at
// local z_bottom and z_top. The cross-section depends on the height, so contains_section takes
// the whole point.
class TaperedExtrusion : public Geometry {
 public:
  TaperedExtrusion(const TransformPair& transform, bool has_edges, double height,
                   double sidewall_angle, int32_t reference_plane);

  int section_axis() const final { return 2; }
  bool contains(const Vec3& p, bool compute_section, double tol) const override;
  bool in_axial_range(const Vec3& p, double tol) const final;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth,
                       double tol) const override = 0;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;
  virtual bool contains_section(const Vec3& p, bool compute_section, double tol) const = 0;

  double height;
  double sidewall_angle;  // radians
  double tan_angle;
  int32_t reference_plane;  // a ReferencePlane code
  double z_top;
  double z_bottom;
  double z_middle;
  // cos(sidewall_angle), turning in-plane distances into distances to the slanted wall.
  double cos_angle;
};

}  // namespace quelto
