#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/constants.h"
#include "geometry/vec.h"

namespace quelto {

// Twice the float step from x (with its sign, rounded to float) to the next float towards plus
// infinity, at least 2^-23: the padding of the mesh's boxes.
// Inline: the inside test calls it for every candidate triangle.
inline double signed_float_ulp_tolerance(double x) {
  const float f = static_cast<float>(x);
  float next;
  // Towards plus infinity a positive float's bit pattern grows by one and a negative one's
  // shrinks by one; zeros and non-finite values take the library's step.
  if (f != 0.0f && std::isfinite(f)) {
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    next = std::bit_cast<float>(f > 0.0f ? bits + 1u : bits - 1u);
  } else {
    next = std::nextafterf(f, std::numeric_limits<float>::infinity());
  }
  return std::max(GEOMETRY_EPSILON, 2.0 * (static_cast<double>(next) - static_cast<double>(f)));
}

// Each maximum moved up and each minimum moved down by its own signed float step, so a box
// computed in double still holds points rounded through float.
BoundingBox padded_box(const BoundingBox& box);

// One triangle of a closed surface; the outward side is the one (vert1 - vert0) x
// (vert2 - vert0) points to.
struct MeshTriangle {
  Vec3 vert0, vert1, vert2;
  Vec3 e0;           // vert1 - vert0
  Vec3 e1;           // vert2 - vert1
  Vec3 e2;           // vert0 - vert2
  Vec3 normal;       // twice the area long
  Vec3 unit_normal;  // zero for a degenerate triangle
  BoundingBox box;   // corners' box, padded
  bool degenerate = false;
};

MeshTriangle make_mesh_triangle(const Vec3& a, const Vec3& b, const Vec3& c);

}  // namespace quelto
