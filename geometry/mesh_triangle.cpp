/*
 * Derives edge vectors, a normal and a box from three corners, each side of the box widened by a
 * step sized to its own coordinate.
 */
#include "geometry/mesh_triangle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/constants.h"

namespace quelto {

double signed_float_ulp_tolerance(double x) {
  const float f = static_cast<float>(x);
  float next;
  if (f > 0.0f && std::isfinite(f)) {
    next = std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u);
  } else {
    // Zero and negatives come here too: adding one to a negative's bits would step away from plus
    // infinity.
    next = std::nextafterf(f, std::numeric_limits<float>::infinity());
  }
  // At 1000 the float step is 2^-14, so this gives 2^-13. For NaN the comparison fails and
  // std::max returns its first argument, so the order matters.
  return std::max(GEOMETRY_EPSILON, 2.0 * (static_cast<double>(next) - static_cast<double>(f)));
}

BoundingBox padded_box(const BoundingBox& box) {
  BoundingBox out = box;
  for (int a = 0; a < 3; ++a) {
    out.max[a] = box.max[a] + signed_float_ulp_tolerance(box.max[a]);
    out.min[a] = box.min[a] - signed_float_ulp_tolerance(box.min[a]);
  }
  return out;
}

MeshTriangle make_mesh_triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  MeshTriangle t;
  t.vert0 = a;
  t.vert1 = b;
  t.vert2 = c;
  t.e0 = b - a;
  t.e1 = c - b;
  t.e2 = a - c;
  // (b - a) x (c - a) written as e2 x e0: the same vector, the same rounding everywhere.
  t.normal = {t.e2.y * t.e0.z - t.e2.z * t.e0.y, t.e2.z * t.e0.x - t.e2.x * t.e0.z,
              t.e2.x * t.e0.y - t.e2.y * t.e0.x};
  const double len = length(t.normal);
  if (len == 0.0) {
    // Dividing by a zero length would give NaN, so unit_normal keeps its initial value.
    t.degenerate = true;
  } else {
    t.unit_normal = t.normal / len;
  }
  BoundingBox box;
  box.include(a);
  box.include(b);
  box.include(c);
  t.box = padded_box(box);
  return t;
}

}  // namespace quelto
