/*
 * Answers range, distance and edge queries on a box in its local frame. Per axis, |p| - half_size
 * is negative between the two faces and positive beyond them, so one formula serves both sides and
 * the coordinate's sign then orients the normal. Distances are negative inside. Normals are unit
 * vectors or zero inside, but raw offsets outside, which local_normal_to_world normalizes. The
 * distance queries only ever clear smooth, so the caller sets it to true first.
 */
#include "geometry/box.h"

#include <cmath>

namespace quelto {

namespace {

double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// Interior angle of every box edge.
constexpr double RIGHT_ANGLE = 1.5707963267948966;

}  // namespace

Box::Box(const TransformPair& transform_in, const Vec3& half_size_in)
    : Geometry(transform_in, true), half_size(half_size_in) {
  // A negative or NaN half size fails its comparison and makes this false.
  exact_distance = half_size.x >= 0.0 && half_size.y >= 0.0 && half_size.z >= 0.0;
}

BoundingBox Box::bounds() const {
  BoundingBox local;
  local.min = -half_size;
  local.max = half_size;
  return transform_box(transform.to_world, local);
}

bool Box::in_axial_range(const Vec3& p, double tol) const {
  const int a = normal_axis;
  return -tol - half_size[a] <= p[a] && p[a] <= half_size[a] + tol;
}

Vec3 Box::distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool,
                              double tol) const {
  const Vec3 d{std::fabs(p.x) - half_size.x, std::fabs(p.y) - half_size.y,
               std::fabs(p.z) - half_size.z};
  Vec3 n;
  if (d.x <= 0.0 && d.y <= 0.0 && d.z <= 0.0) {
    // Nearest face; ties go to the higher axis.
    int k = 2;
    if (std::fabs(d.y) < std::fabs(d[k])) k = 1;
    if (std::fabs(d.x) < std::fabs(d[k])) k = 0;
    distance = d[k];
    n[k] = sign(p[k]);
    for (int m = 0; m < 3; ++m) {
      if (m != k && std::fabs(std::fabs(d[k]) - std::fabs(d[m])) <= tol) smooth = false;
    }
    return n;
  }
  // Offset from the nearest box point.
  for (int i = 0; i < 3; ++i) {
    // With half sizes (1, 1, 1) and p = (4, -5, 0), d is (3, 4, -1), n is (3, -4, 0) and the
    // distance is 5.
    if (d[i] > 0.0) n[i] = sign(p[i]) * d[i];
  }
  distance = length(n);
  return n;
}

Vec2 Box::planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const {
  const int i = normal_axis == 0 ? 1 : 0;
  const int j = normal_axis == 2 ? 1 : 2;
  const double di = std::fabs(p[i]) - half_size[i];
  const double dj = std::fabs(p[j]) - half_size[j];
  Vec2 n;
  if (di <= 0.0 && dj <= 0.0) {
    if (std::fabs(dj) <= std::fabs(di)) {
      distance = dj;
      n.y = sign(p[j]);
    } else {
      distance = di;
      n.x = sign(p[i]);
    }
    // Clears smooth only near a corner of the rectangle; equally near sides deeper inside leave it
    // alone.
    if (std::fabs(di) + std::fabs(dj) <= tol) smooth = false;
    return n;
  }
  if (di > 0.0) n.x = sign(p[i]) * di;
  if (dj > 0.0) n.y = sign(p[j]) * dj;
  distance = length(n);
  return n;
}

bool Box::on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const {
  if (!contains(p, false, tol)) return false;
  angle = RIGHT_ANGLE;
  int near_count = 0;
  int far_axis = 0;
  for (int i = 0; i < 3; ++i) {
    const bool near =
        std::fabs(p[i] - half_size[i]) <= tol || std::fabs(p[i] + half_size[i]) <= tol;
    if (near) {
      ++near_count;
    } else {
      far_axis = i;
    }
  }
  // One near axis means a face and three a corner. By now angle is already written, even when the
  // answer is false.
  if (near_count != 2) return false;
  edge_axis = far_axis;
  return true;
}

}  // namespace quelto
