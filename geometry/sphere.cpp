#include "geometry/sphere.h"

namespace quelto {

Sphere::Sphere(const TransformPair& transform_in, double radius_in)
    : Geometry(transform_in, false), radius(radius_in) {
  // A negative radius leaves no ball whose surface its distance measures.
  if (radius >= 0.0) {
    exact_distance = true;
    ball_radius = radius;
  }
}

BoundingBox Sphere::bounds() const {
  BoundingBox local;
  local.min = {-radius, -radius, -radius};
  local.max = {radius, radius, radius};
  return transform_box(transform.to_world, local);
}

Vec3 Sphere::distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool,
                                 double tol) const {
  const double rho = length(p);
  distance = rho - radius;
  // The centre has no direction of its own.
  if (rho <= tol) smooth = false;
  // The outward direction is p itself, not normalised: its length is rho.
  return p;
}

}  // namespace quelto
