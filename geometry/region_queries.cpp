#include "geometry/region_queries.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"
#include "geometry/composite_queries.h"

namespace quelto {

namespace {

// Far above the rounding of a convex combination of the box's corners.
constexpr double BOX_SLACK = 1e-12;

bool is_identity(const Matrix4& m) {
  const Matrix4 identity = identity_matrix();
  return std::equal(m.begin(), m.end(), identity.begin());
}

// transform_point through the identity, as it rounds: 1 x + 0 y + 0 z + 0 is x, except that a
// zero comes out +0; products with an infinity or a NaN leave the work to transform_point.
Vec3 into_frame(const RegionQueries& region, const Vec3& world_p) {
  if (region.identity_frame && std::isfinite(world_p.x) && std::isfinite(world_p.y) && std::isfinite(world_p.z)) {
    return {world_p.x + 0.0, world_p.y + 0.0, world_p.z + 0.0};
  }
  return transform_point(region.shape->inverse_transform.to_world, world_p);
}

bool served(const RegionQueries& region, const Vec3& p, double tol) {
  return region.member != nullptr && tol <= region.max_tol && box_holds(region.box, p, 0.0);
}

}  // namespace

RegionQueries region_queries(const Geometry& shape, const BoundingBox& box, double max_tol) {
  RegionQueries region;
  region.shape = &shape;
  double largest = 0.0;
  for (int a = 0; a < 3; ++a) largest = std::max({largest, std::fabs(box.min[a]), std::fabs(box.max[a])});
  const double slack = BOX_SLACK * (1.0 + largest);
  for (int a = 0; a < 3; ++a) {
    region.box.min[a] = box.min[a] - slack;
    region.box.max[a] = box.max[a] + slack;
  }
  region.max_tol = max_tol;
  region.identity_frame = is_identity(shape.inverse_transform.to_world);
  if (std::isfinite(slack)) region.member = shape.sole_member_within(region.box, max_tol, region.ball);
  return region;
}

bool region_contains_world(const RegionQueries& region, const Vec3& world_p, bool compute_section, double tol) {
  const Vec3 p = into_frame(region, world_p);
  if (!served(region, p, tol)) return region.shape->contains(p, compute_section, tol);
  if (const MemberBall& ball = region.ball; ball.radius >= 0.0) {
    // Clearly inside or outside the ball widened by the tolerance, as the composite itself tells.
    const Vec3 v = p - ball.centre;
    const double rho2 = dot(v, v);
    const double widened = ball.radius + ball.scale * tol;
    const double outer = widened + ball.allowance;
    if (rho2 > outer * outer) return false;
    const double inner = widened - ball.allowance;
    if (inner > 0.0 && rho2 < inner * inner) return true;
  }
  return geometry_contains_world(*region.member, p, compute_section, tol);
}

Vec3 region_normal_world(const RegionQueries& region, const Vec3& world_p, double& distance, bool& smooth,
                         bool use_planar, double tol) {
  const Vec3 p = into_frame(region, world_p);
  // The planar path of a 2D material is the shape's own.
  if (served(region, p, tol) && !(use_planar && region.shape->is_2d_material)) {
    double d = 0.0;
    bool s = true;
    const Vec3 n = geometry_normal_world(*region.member, p, d, s, use_planar, tol);
    if (d < FAR_DISTANCE / 2.0) {
      distance = d;
      smooth = s;
      return local_normal_to_world(*region.shape, n, distance);
    }
  }
  return geometry_normal_world(*region.shape, world_p, distance, smooth, use_planar, tol);
}

}  // namespace quelto
