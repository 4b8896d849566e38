#include "geometry/cylinder.h"

#include <algorithm>
#include <cmath>

#include "common/fatal.h"

namespace quelto {

namespace {

// The local box of a disc of radius r swept between heights z0 and z1, in the world.
BoundingBox swept_disc_bounds(const Matrix4& to_world, double r, double z0, double z1) {
  const double rr = std::fabs(r);
  BoundingBox local;
  local.min = {-rr, -rr, std::min(z0, z1)};
  local.max = {rr, rr, std::max(z0, z1)};
  return transform_box(to_world, local);
}

// In-plane distance to a circle of radius r centred on the axis.
Vec2 circle_distance(const Vec3& p, double r, double& distance, bool& smooth, double tol) {
  const double rho = std::sqrt(p.x * p.x + p.y * p.y);
  distance = rho - r;
  // On the axis every direction is as near as any other.
  if (rho <= tol) smooth = false;
  return {p.x, p.y};
}

}  // namespace

Cylinder::Cylinder(const TransformPair& transform_in, double height_in, double radius_in)
    : Extrusion(transform_in, false, height_in), radius(radius_in) {}

BoundingBox Cylinder::bounds() const {
  return swept_disc_bounds(transform.to_world, radius, 0.0, height);
}

Vec2 Cylinder::planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const {
  return circle_distance(p, radius, distance, smooth, tol);
}

TaperedCylinder::TaperedCylinder(const TransformPair& transform_in, double height_in,
                                 double sidewall_angle_in, int32_t reference_plane_in,
                                 double radius_in)
    : TaperedExtrusion(transform_in, false, height_in, sidewall_angle_in, reference_plane_in),
      radius(radius_in) {}

BoundingBox TaperedCylinder::bounds() const {
  // Largest radius over the height: at whichever cap the walls open towards.
  double widest = radius;
  switch (reference_plane) {
    case REFERENCE_PLANE_TOP:
      if (tan_angle > 0.0) widest = radius + tan_angle * height;
      break;
    case REFERENCE_PLANE_MIDDLE:
      widest = radius + std::fabs(tan_angle) * height / 2.0;
      break;
    case REFERENCE_PLANE_BOTTOM:
      if (tan_angle < 0.0) widest = radius - tan_angle * height;
      break;
    default:
      fatal_internal_error();
  }
  return swept_disc_bounds(transform.to_world, widest, z_bottom, z_top);
}

bool TaperedCylinder::contains_section(const Vec3& p, bool, double tol) const {
  const double c = radius_at(p.z) + tol;
  // Beyond the apex there is no section at all (also for a NaN radius).
  if (!(c >= 0.0)) return false;
  return c * c >= p.x * p.x + p.y * p.y;
}

Vec2 TaperedCylinder::planar_distance(const Vec3& p, double& distance, bool& smooth,
                                      double tol) const {
  return circle_distance(p, radius_at(p.z), distance, smooth, tol);
}

}  // namespace quelto
