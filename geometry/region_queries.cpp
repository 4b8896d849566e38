/*
 * Prepares a shape's queries for one small box and routes normal queries to the member that can
 * answer there, falling back to the whole shape otherwise.
 */
#include "geometry/region_queries.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"

namespace quelto {

namespace {

// Far above the rounding of a convex combination of the box's corners.
constexpr double BOX_SLACK = 1e-12;

bool is_identity(const Matrix4& m) {
  const Matrix4 identity = identity_matrix();
  return std::equal(m.begin(), m.end(), identity.begin());
}

}  // namespace

// Keeps a pointer to the shape, which must outlive the result. Slack grows with the coordinates: a
// largest magnitude of 999 widens each side by 1e-9.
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
  // A box with an infinite extent asks for no members.
  if (std::isfinite(slack)) shape.region_members(region.box, max_tol, region.members);
  return region;
}

Vec3 region_normal_world(const RegionQueries& region, const Vec3& world_p, double& distance, bool& smooth,
                         bool use_planar, double tol) {
  const Vec3 p = region_frame_point(region, world_p);
  // The planar path of a 2D material is the shape's own.
  if (region.members.nearest != nullptr && region_serves(region, p, tol) &&
      !(use_planar && region.shape->is_2d_material)) {
    // Held in locals so that a rejected answer leaves the caller's outputs untouched before the
    // fallback.
    double d = 0.0;
    bool s = true;
    const Vec3 n = geometry_normal_world(*region.members.nearest, p, d, s, use_planar, tol);
    // A distance near FAR_DISTANCE is not taken as an answer; the shape is asked instead, with the
    // untransformed point.
    if (d < FAR_DISTANCE / 2.0) {
      distance = d;
      smooth = s;
      return local_normal_to_world(*region.shape, n, distance);
    }
  }
  return geometry_normal_world(*region.shape, world_p, distance, smooth, use_planar, tol);
}

}  // namespace quelto
