#pragma once

#include <cstdint>

#include "geometry/vec.h"

namespace quelto {

// One stencil point as the simplex formulas see it. The point is inside when value <= 0.
struct LevelSetSample {
  Vec3 position;   // world position
  Vec3 normal;     // unit outward normal of the nearest surface, or zero
  double value = 0.0;  // signed distance to the surface, negative inside
  uint8_t inside = 0;  // read only by triangle_interface_segment
};

// Signed volume det[b - a, c - a, d - a] / 6.
inline double signed_tetrahedron_volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  return dot(b - a, cross(c - a, d - a)) / 6.0;
}

// v / |a - b| clamped to [0, 1]; 1 or 0 (as v >= 0) for coincident points.
double edge_crossing_along_length(const Vec3& a, const Vec3& b, double v);

// v / d (or v / |a - b| when d is exactly 0) clamped to [0, 1]. Inline: the closed-form
// simplices evaluate it for every cut edge.
inline double edge_crossing_parameter(const Vec3& a, const Vec3& b, double v, double d) {
  if (d == 0.0) return edge_crossing_along_length(a, b, v);
  const double t = v / d;
  if (t < 0.0) return 0.0;
  if (t > 1.0) return 1.0;
  return t;
}

// Share of the triangle inside the linearised level set; writes the triangle's area first.
double triangle_inside_fraction(const LevelSetSample& s0, const LevelSetSample& s1,
                                const LevelSetSample& s2, double& area);

// Share of the tetrahedron inside the linearised level set; writes its signed volume first.
double tetrahedron_inside_fraction(const LevelSetSample& s0, const LevelSetSample& s1,
                                   const LevelSetSample& s2, const LevelSetSample& s3,
                                   double& volume);

// The same share for a tetrahedron whose signed volume (as above) the caller already holds.
double tetrahedron_inside_fraction_of_volume(const LevelSetSample& s0, const LevelSetSample& s1,
                                             const LevelSetSample& s2, const LevelSetSample& s3, double volume);

// Signed volume of the wedge with end triangles (q0, q1, q2), (q3, q4, q5) and side edges
// q0-q3, q1-q4, q2-q5.
double wedge_volume(const Vec3& q0, const Vec3& q1, const Vec3& q2, const Vec3& q3, const Vec3& q4,
                    const Vec3& q5);

// Length of the interface segment that the `inside` flags place in the triangle; writes the area
// always and, for a cut triangle, |component `axis` of e x m| (e the segment's direction, m the
// mean normal) to axis_factor.
double triangle_interface_segment(const LevelSetSample& s0, const LevelSetSample& s1,
                                  const LevelSetSample& s2, uint32_t axis, double& area,
                                  double& axis_factor);

}  // namespace quelto
