#pragma once

#include <cmath>

#include "geometry/geometry.h"

namespace quelto {

// The world queries of one shape at the points of one small box, asked of the members that
// answer them there when the shape tells (Geometry::region_members); every answer is the shape's
// own, bit for bit. Points outside the box, and larger tolerances, go to the shape.
struct RegionQueries {
  const Geometry* shape = nullptr;
  RegionMembers members;
  bool identity_frame = false;  // the shape's frame is the world's (a composite's always is)
  BoundingBox box;  // widened against the rounding of points computed inside it
  double max_tol = 0.0;
};

// The shape told something worth asking its members for.
inline bool region_told(const RegionQueries& region) {
  return region.members.nearest != nullptr || region.members.contains_count >= 0;
}

// `box` holds the points to be asked, `max_tol` bounds their tolerances.
RegionQueries region_queries(const Geometry& shape, const BoundingBox& box, double max_tol);
Vec3 region_normal_world(const RegionQueries& region, const Vec3& world_p, double& distance, bool& smooth,
                         bool use_planar, double tol);

// transform_point into the shape's frame. Through the identity 1 x + 0 y + 0 z + 0 rounds to x,
// except that a zero comes out +0; products with an infinity or a NaN leave the work to
// transform_point.
inline Vec3 region_frame_point(const RegionQueries& region, const Vec3& world_p) {
  if (region.identity_frame && std::isfinite(world_p.x) && std::isfinite(world_p.y) && std::isfinite(world_p.z)) {
    return {world_p.x + 0.0, world_p.y + 0.0, world_p.z + 0.0};
  }
  return transform_point(region.shape->inverse_transform.to_world, world_p);
}

// p (in the shape's frame) lies in the region with a tolerance it serves.
inline bool region_serves(const RegionQueries& region, const Vec3& p, double tol) {
  if (!(tol <= region.max_tol)) return false;
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] >= region.box.min[a] && p[a] <= region.box.max[a])) return false;
  }
  return true;
}

// Inline: stencil samplers ask it for every random point.
inline bool region_contains_world(const RegionQueries& region, const Vec3& world_p, bool compute_section,
                                  double tol) {
  const Vec3 p = region_frame_point(region, world_p);
  if (region.members.contains_count < 0 || !region_serves(region, p, tol)) {
    return region.shape->contains(p, compute_section, tol);
  }
  for (int k = 0; k < region.members.contains_count; ++k) {
    const RegionMember& listed = region.members.contains[k];
    const BoundingBox& asked = listed.asked_box;
    if (!(p.x >= asked.min.x - tol && p.x <= asked.max.x + tol && p.y >= asked.min.y - tol &&
          p.y <= asked.max.y + tol && p.z >= asked.min.z - tol && p.z <= asked.max.z + tol)) {
      continue;
    }
    const BallSide side = widened_ball_side(listed.ball.sphere, p, tol, listed.ball.allowance);
    if (side == BallSide::outside) continue;
    if (side == BallSide::inside) return true;
    if (geometry_contains_world(*listed.member, p, compute_section, tol)) return true;
  }
  return false;
}

}  // namespace quelto
