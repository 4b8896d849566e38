#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/group_octree.h"

namespace quelto {

// The union of its members, each placed in the world by its own frame; the group's frame is
// the identity. More than 20 members are searched through an octree.
class GeometryGroup final : public Geometry {
 public:
  explicit GeometryGroup(std::vector<GeometryPtr> members);
  ~GeometryGroup() override;
  GeometryGroup(const GeometryGroup&) = delete;  // the octree refers to `members`
  GeometryGroup& operator=(const GeometryGroup&) = delete;

  BoundingBox bounds() const override;
  bool contains(const Vec3& p, bool compute_section, double tol) const override;
  bool on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const override;
  void prepare_slice(const Vec3& p) override;
  bool in_axial_range(const Vec3& p, double tol) const override;
  Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const override;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;
  bool depends_on_slice() const override { return slice_dependent; }
  void region_members(const BoundingBox& box, double max_tol, RegionMembers& out) const override;

  std::vector<GeometryPtr> members;
  bool forces_compute_section = false;
  bool slice_dependent = false;
  uint64_t octree_threshold = 20;
  std::shared_ptr<GroupOctree> octree;
};

}  // namespace quelto
