/*
 * Edge search and planar queries for shapes built from members that each have their own frame. The
 * edge search first requires the point to lie on the surface of the whole shape, then hands one
 * EdgeSearchState from member to member until one reports an edge. That state remembers the first
 * axis-aligned face met, so it belongs to a single point and query. The planar helpers take the
 * world point into the member's frame and bring the answer back in world terms.
 */
#include "geometry/composite_queries.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"
#include "common/tolerance.h"
#include "geometry/group_octree.h"

namespace quelto {

namespace {

constexpr double HALF_PI = 1.5707963267948966;
// A unit direction counts as axis-aligned when its largest component is this close to 1.
constexpr double AXIS_ALIGNED_SLACK = 5.0 * GEOMETRY_EPSILON;

// Ties go to the higher axis: (1, 1, 0) gives 1 and (1, 0, 1) gives 2.
int largest_axis(const Vec3& v) {
  const double x = std::fabs(v.x), y = std::fabs(v.y), z = std::fabs(v.z);
  if (x > y) return x > z ? 0 : 2;
  return y > z ? 1 : 2;
}

bool axis_aligned(const Vec3& unit, int j) {
  return std::fabs(std::fabs(unit[j]) - 1.0) <= AXIS_ALIGNED_SLACK;
}

}  // namespace

BoundingBox member_bounds(const Geometry& member) {
  return member.bounds_cached ? member.cached_bounds_value : member.bounds();
}

EdgeDecision edge_member_test(const Geometry& member, EdgeSearchState& st) {
  const double tol = st.tol;
  if (!box_holds(member_bounds(member), st.p, tol)) return EdgeDecision::Skip;
  const Vec3 q = transform_point(member.inverse_transform.to_world, st.p);
  double dm = 100.0;
  bool sm = true;
  Vec3 n = member.distance_and_normal(q, dm, sm, false, tol);
  // The floor on the divisor keeps a zero normal at zero instead of dividing by zero.
  n = n / std::max(length(n), GEOMETRY_EPSILON);
  const Vec3 w = transform_direction(member.transform.to_world, n);
  const double wl = length(w);
  // The stretch of the unit normal converts the local distance to world units: under a uniform
  // scale of 2, a local 0.5 becomes 1.
  if (wl > GEOMETRY_EPSILON) dm *= wl;
  if (std::fabs(dm) > tol) return EdgeDecision::Skip;

  // The member's own edge, when it runs along a world axis.
  if (member.has_edges) {
    int k = 0;
    // The tolerance here follows the magnitude of the world point, not st.tol. The call may write
    // the angle even when it returns false, so the outputs count only once Edge is returned.
    if (member.on_edge(q, *st.angle, k, float_ulp_tolerance(length(st.p)))) {
      Vec3 e;
      // The double remainder wraps any index into 0 to 2, so -1 becomes 2.
      e[((k % 3) + 3) % 3] = 1.0;
      e = transform_direction(member.transform.to_world, e);
      e = e / std::max(length(e), GEOMETRY_EPSILON);
      const int j = largest_axis(e);
      *st.edge_axis = j;
      // A tilted edge is not reported; the member's face normal still gets its turn below.
      if (axis_aligned(e, j)) {
        if (member.is_2d_material) *st.angle = 0.0;
        return EdgeDecision::Edge;
      }
    }
  }

  // Two members whose axis-aligned normals differ meet at a right-angled edge.
  Vec3 u = w / std::max(wl, GEOMETRY_EPSILON);
  u = u / std::max(length(u), GEOMETRY_EPSILON);
  const int j = largest_axis(u);
  if (!axis_aligned(u, j)) return EdgeDecision::Skip;
  if (st.first_axis == -1) st.first_axis = j;
  // The three axis numbers add up to 3, so faces normal to axes 0 and 1 meet along 3 - 0 - 1 = 2.
  if (st.first_axis != j) {
    *st.angle = HALF_PI;
    *st.edge_axis = 3 - st.first_axis - j;
    return EdgeDecision::Edge;
  }
  return EdgeDecision::Skip;
}

bool find_edge_among_children(const Geometry& shape, std::span<const GeometryPtr> members,
                              const GroupOctree* octree, const Vec3& p, double& angle,
                              int& edge_axis, double tol) {
  double d = 100.0;
  bool s = true;
  shape.distance_and_normal(p, d, s, false, tol);
  // A member's edge buried inside the combined shape, or cut away from it, is ruled out here
  // before members are asked.
  if (std::fabs(d) > tol) return false;
  EdgeSearchState state{p, tol, &angle, &edge_axis, -1};
  if (octree) return octree->find_edge(p, state, 0, tol);
  for (const GeometryPtr& m : members) {
    if (edge_member_test(*m, state) == EdgeDecision::Edge) return true;
  }
  return false;
}

bool member_in_axial_range(const Geometry& member, const Vec3& world_p, double tol) {
  return member.in_axial_range(transform_point(member.inverse_transform.to_world, world_p), tol);
}

Vec2 member_planar_distance(const Geometry& member, const Vec3& world_p, int axis,
                            double& distance, bool& smooth, double tol) {
  const Vec3 q = transform_point(member.inverse_transform.to_world, world_p);
  const Vec2 n2 = member.planar_distance(q, distance, smooth, tol);
  // The member's in-plane normal back into the world, scaled as geometry_normal_world does.
  const int a = member.section_axis();
  const int lo = a == 0 ? 1 : 0;
  const int hi = a == 2 ? 1 : 2;
  Vec3 n;
  n[lo] = n2.x;
  n[hi] = n2.y;
  n = n / std::max(length(n), GEOMETRY_EPSILON);
  Vec3 m = transform_direction(member.transform.to_world, n);
  const double len = length(m);
  if (len > GEOMETRY_EPSILON) distance *= len;
  m = m / std::max(len, GEOMETRY_EPSILON);
  // The component along the axis is dropped, so a member tilted against that plane yields a 2D
  // normal shorter than 1.
  const int wlo = axis == 0 ? 1 : 0;
  const int whi = axis == 2 ? 1 : 2;
  return {m[wlo], m[whi]};
}

}  // namespace quelto
