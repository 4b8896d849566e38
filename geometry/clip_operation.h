#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace quelto {

enum ClipOperationType : int32_t {
  CLIP_UNION = 0,
  CLIP_INTERSECTION = 1,
  CLIP_DIFFERENCE = 2,
  CLIP_SYMMETRIC_DIFFERENCE = 3,
};

// Constructive combination of two shapes, each placed in the world by its own frame; the
// operation's frame is the identity.
class ClipOperation final : public Geometry {
 public:
  ClipOperation(GeometryPtr operand_a, GeometryPtr operand_b, int32_t operation);
  ~ClipOperation() override;

  BoundingBox bounds() const override;
  bool contains(const Vec3& p, bool compute_section, double tol) const override;
  bool on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const override;
  void prepare_slice(const Vec3& p) override;
  bool in_axial_range(const Vec3& p, double tol) const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;
  bool depends_on_slice() const override { return slice_dependent; }

  GeometryPtr operand_a;
  GeometryPtr operand_b;
  BoundingBox box_a;  // operand bounds at construction
  BoundingBox box_b;
  bool forces_compute_section = false;
  bool slice_dependent = false;
  int32_t operation = CLIP_UNION;
};

// Which operand's answer a combined distance takes, and whether its normal turns inward.
struct ClipChoice {
  double distance;
  bool from_b;
  bool negate;
};
ClipChoice combine_clip_distances(int32_t operation, double da, double db);

}  // namespace quelto
