#pragma once

#include "geometry/geometry.h"

namespace quelto {

// Axis-aligned box centred on its local origin.
class Box final : public Geometry {
 public:
  Box(const TransformPair& transform, const Vec3& half_size);

  BoundingBox bounds() const override;
  // Inline, so that callers holding a Box (the painting) get the test without a call.
  bool contains(const Vec3& p, bool, double tol) const override {
    for (int i = 0; i < 3; ++i) {
      if (!(-tol - half_size[i] <= p[i] && p[i] <= half_size[i] + tol)) return false;
    }
    return true;
  }
  bool on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const override;
  bool in_axial_range(const Vec3& p, double tol) const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;

  Vec3 half_size;  // half extents along local x, y, z
};

}  // namespace quelto
