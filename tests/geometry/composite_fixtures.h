/*
 * Operands for tests of composite shapes: boxes and spheres placed by a pure translation, and a
 * probe cube that records how it is called. The probe tests points in its own frame but reports
 * its bounds in world coordinates. Its records last until the next call overwrites them.
 */
#pragma once

#include <memory>

#include "geometry/box.h"
#include "geometry/geometry.h"
#include "geometry/sphere.h"

namespace quelto::testing_composite {

// Box [lo, hi] in the world.
inline GeometryPtr world_box(const Vec3& lo, const Vec3& hi) {
  // Box takes half sizes: corners (0, 0, 0) and (2, 1, 1) give centre and half size (1, 0.5, 0.5).
  return std::make_shared<Box>(translation_pair((lo + hi) / 2.0), (hi - lo) / 2.0);
}

inline GeometryPtr world_sphere(const Vec3& centre, double radius) {
  return std::make_shared<Sphere>(translation_pair(centre), radius);
}

// A shape that depends on the slice: the unit cube of its frame, remembering the last
// prepared point.
class SliceCube final : public Geometry {
 public:
  explicit SliceCube(int axis, const TransformPair& frame = TransformPair{})
      : Geometry(frame, false) {
    normal_axis = axis;
  }
  BoundingBox bounds() const override {
    BoundingBox b;
    b.include({-0.5, -0.5, -0.5});
    b.include({0.5, 0.5, 0.5});
    return transform_box(transform.to_world, b);
  }
  bool contains(const Vec3& p, bool compute_section, double tol) const override {
    // Recorded before the test, so a rejected point also shows that the probe was asked.
    last_compute_section = compute_section;
    return std::fabs(p.x) <= 0.5 + tol && std::fabs(p.y) <= 0.5 + tol && std::fabs(p.z) <= 0.5 + tol;
  }
  void prepare_slice(const Vec3& p) override { prepared = p; }
  Vec3 distance_and_normal(const Vec3&, double& distance, bool&, bool, double) const override {
    distance = 1.0;
    return {1, 0, 0};
  }
  bool depends_on_slice() const override { return true; }

  Vec3 prepared{-99, -99, -99};
  mutable bool last_compute_section = false;
};

}  // namespace quelto::testing_composite
