#pragma once

#include "geometry/geometry.h"

namespace quelto {

// The world queries of one shape at the points of one small box, asked of the member that
// answers them there when the shape names one (Geometry::sole_member_within); every answer is
// the shape's own, bit for bit. Points outside the box, and larger tolerances, go to the shape.
struct RegionQueries {
  const Geometry* shape = nullptr;
  const Geometry* member = nullptr;
  MemberBall ball;
  bool identity_frame = false;  // the shape's frame is the world's (a composite's always is)
  BoundingBox box;  // widened against the rounding of points computed inside it
  double max_tol = 0.0;
};

// `box` holds the points to be asked, `max_tol` bounds their tolerances.
RegionQueries region_queries(const Geometry& shape, const BoundingBox& box, double max_tol);
bool region_contains_world(const RegionQueries& region, const Vec3& world_p, bool compute_section, double tol);
Vec3 region_normal_world(const RegionQueries& region, const Vec3& world_p, double& distance, bool& smooth,
                         bool use_planar, double tol);

}  // namespace quelto
