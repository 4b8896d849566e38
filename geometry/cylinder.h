#pragma once

#include <cstdint>

#include "geometry/extrusion.h"

namespace quelto {

// Circular cylinder along local z from 0 to height; the local origin is the centre of the
// bottom disc.
class Cylinder final : public Extrusion {
 public:
  Cylinder(const TransformPair& transform, double height, double radius);

  BoundingBox bounds() const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  bool contains_section(const Vec2& q, double tol) const override {
    const double r = radius + tol;
    return r * r >= q.x * q.x + q.y * q.y;
  }

  double radius;
};

// Cone frustum: radius r(z) = radius - z * tan_angle, `radius` being the radius in the
// reference plane, where the local origin lies.
class TaperedCylinder final : public TaperedExtrusion {
 public:
  TaperedCylinder(const TransformPair& transform, double height, double sidewall_angle,
                  int32_t reference_plane, double radius);

  BoundingBox bounds() const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  bool contains_section(const Vec3& p, bool compute_section, double tol) const override;

  double radius_at(double z) const { return radius - z * tan_angle; }

  double radius;
};

}  // namespace quelto
