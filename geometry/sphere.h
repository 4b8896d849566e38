#pragma once

#include "geometry/geometry.h"

namespace quelto {

// Sphere centred on its local origin. It has no planar form: marked as a 2D material, the
// planar path ends the process through the root's operations.
class Sphere final : public Geometry {
 public:
  Sphere(const TransformPair& transform, double radius);

  BoundingBox bounds() const override;
  bool contains(const Vec3& p, bool compute_section, double tol) const override;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;

  double radius;
};

}  // namespace quelto
