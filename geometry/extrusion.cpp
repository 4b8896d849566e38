/*
 * Turns the in-plane distance of a cross-section, supplied by the derived shape, into the distance
 * to a solid with two caps, straight or slanted. Both versions measure an axial and a lateral
 * distance, negative inside, and then decide whether a cap, the wall or the rim between them is
 * nearest. The returned normals are not all of unit length. The smooth flag is cleared where cap
 * and wall are about equally near.
 */
#include "geometry/extrusion.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"

namespace quelto {

namespace {

double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }


}  // namespace

Extrusion::Extrusion(const TransformPair& transform_in, bool has_edges_in, double height_in)
    : Geometry(transform_in, has_edges_in), height(height_in) {}

Vec3 Extrusion::distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool,
                                    double tol) const {
  // Axial position within the slab. A negative height describes the slab from height to 0:
  // measured from its lower cap the formulas are those of the positive one.
  const double z_low = std::min(0.0, height);
  // For height -4 and p.z = -1, z_low is -4, so z = 3, ax = |3 - 2| - 2 = -1 and s = 1: one unit
  // below the upper cap at 0.
  const double h = std::fabs(height);
  const double z = p.z - z_low;
  const double ax = std::fabs(z - h / 2.0) - h / 2.0;
  const double s = sign(z - h / 2.0);
  // Zero height would divide by zero; t = 0 also keeps points within the outline of a flat sheet
  // on the cap branch.
  const double t = h == 0.0 ? 0.0 : z / h;

  double lat = 0.0;
  const Vec2 u = unit_or_zero(planar_distance({p.x, p.y, 0.0}, lat, smooth, tol));
  if (std::fabs(std::fabs(ax) - std::fabs(lat)) <= tol) smooth = false;

  if (lat <= tol) {
    // The wall wins only strictly between the caps and when it is nearer: at mid-height of a
    // height 10, lat = -1 beats ax = -5.
    if (0.0 < t && t < 1.0 && std::fabs(ax) > std::fabs(lat)) {
      distance = lat;
      return {u.x, u.y, 0.0};
    }
    distance = ax;
    return {0.0, 0.0, s};
  }
  if (t > 1.0 || t < 0.0) {
    distance = std::sqrt(lat * lat + ax * ax);
    // The offset to the rim divided by lat, which exceeds tol here: lat = 3 and ax = 4 give
    // distance 5 and an axial component of 4/3.
    return {u.x, u.y, s * ax / lat};
  }
  distance = lat;
  return {u.x, u.y, 0.0};
}

TaperedExtrusion::TaperedExtrusion(const TransformPair& transform_in, bool has_edges_in,
                                   double height_in, double sidewall_angle_in,
                                   int32_t reference_plane_in)
    : Geometry(transform_in, has_edges_in),
      height(height_in),
      sidewall_angle(sidewall_angle_in),
      tan_angle(std::tan(sidewall_angle_in)),
      reference_plane(reference_plane_in),
      cos_angle(std::cos(sidewall_angle_in)) {
  // Local z = 0 lies in the reference plane, so a height of 2 spans -2 to 0 for the top and -1 to
  // 1 for the middle.
  if (reference_plane == REFERENCE_PLANE_TOP) {
    z_top = 0.0;
    z_bottom = -height;
    z_middle = -height / 2.0;
  } else if (reference_plane == REFERENCE_PLANE_MIDDLE) {
    z_top = height / 2.0;
    z_bottom = -height / 2.0;
    z_middle = 0.0;
  } else {
    // The bottom plane, as the reader does for every code other than top and middle.
    z_top = height;
    z_bottom = 0.0;
    z_middle = height / 2.0;
  }
}

bool TaperedExtrusion::in_axial_range(const Vec3& p, double tol) const {
  return z_bottom - tol <= p.z && p.z <= z_top + tol;
}

bool TaperedExtrusion::contains(const Vec3& p, bool compute_section, double tol) const {
  // The qualified name calls this class's range test directly, without virtual dispatch.
  return TaperedExtrusion::in_axial_range(p, tol) && contains_section(p, compute_section, tol);
}

Vec3 TaperedExtrusion::distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool,
                                           double tol) const {
  // Nearer cap; ties go to the top.
  const double a = p.z - z_top;
  // Each cap distance is positive beyond its own cap. Between 0 and 4, p.z = 1 gives a = -3 and b
  // = -1, so the bottom is nearer.
  const double b = z_bottom - p.z;
  const double ax = std::fabs(a) <= std::fabs(b) ? a : b;
  const double s = sign(p.z - z_middle);

  double lat = 0.0;
  // The full point is passed, unlike in Extrusion, because the section changes with height.
  const Vec2 u = unit_or_zero(planar_distance(p, lat, smooth, tol));
  const bool between_caps = z_bottom < p.z && p.z < z_top;
  // Between the caps the in-plane distance becomes the distance to the slanted wall.
  if (between_caps) lat *= cos_angle;
  if (std::fabs(std::fabs(lat) - std::fabs(ax)) <= tol) smooth = false;

  if (lat <= tol) {
    if (between_caps && std::fabs(ax) > std::fabs(lat)) {
      distance = lat;
      // A wall that recedes by tan_angle per unit of z has this outward normal, of length 1 /
      // cos_angle.
      return {u.x, u.y, tan_angle};
    }
    distance = ax;
    return {0.0, 0.0, s};
  }
  if (p.z > z_top || p.z < z_bottom) {
    distance = std::sqrt(lat * lat + ax * ax);
    return {u.x, u.y, s * ax / lat};
  }
  distance = lat;
  return {u.x, u.y, tan_angle};
}

}  // namespace quelto
