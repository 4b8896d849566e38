#pragma once

#include <span>

#include "geometry/geometry.h"

namespace quelto {

class GroupOctree;

// One edge query over the members of a composite.
struct EdgeSearchState {
  Vec3 p;
  double tol = 0.0;
  double* angle = nullptr;
  int* edge_axis = nullptr;
  int first_axis = -1;  // axis of the first member normal that is axis-aligned
};

// What one member says about an edge at the state's point.
enum class EdgeDecision { Skip, Edge };

// The member's world bounds without filling a cache (composites fill their members' caches at
// construction, so queries from parallel regions only read them).
BoundingBox member_bounds(const Geometry& member);
// Inclusive; a comparison with a value that is not a number fails.
inline bool box_holds(const BoundingBox& box, const Vec3& p, double tol) {
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] >= box.min[a] - tol && p[a] <= box.max[a] + tol)) return false;
  }
  return true;
}

EdgeDecision edge_member_test(const Geometry& member, EdgeSearchState& state);

// Edge test shared by both composites; `octree` may be null.
bool find_edge_among_children(const Geometry& shape, std::span<const GeometryPtr> members,
                              const GroupOctree* octree, const Vec3& p, double& angle,
                              int& edge_axis, double tol);

// A member's planar answer at a world point, carried into the plane normal to world axis
// `axis`: the 2D normal on the two other world axes in ascending order, the distance in world
// units.
Vec2 member_planar_distance(const Geometry& member, const Vec3& world_p, int axis,
                            double& distance, bool& smooth, double tol);
bool member_in_axial_range(const Geometry& member, const Vec3& world_p, double tol);

}  // namespace quelto
