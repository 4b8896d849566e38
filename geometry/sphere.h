#pragma once

#include "geometry/geometry.h"

namespace quelto {

// Sphere centred on its local origin. It has no planar form: marked as a 2D material, the
// planar path ends the process through the root's operations.
class Sphere final : public Geometry {
 public:
  Sphere(const TransformPair& transform, double radius);

  BoundingBox bounds() const override;
  // Inline, so that callers holding a Sphere (the painting) get the test without a call.
  bool contains(const Vec3& p, bool, double tol) const override {
    const double r = radius + tol;
    return r * r >= dot(p, p);
  }
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;

  double radius;
};

}  // namespace quelto
