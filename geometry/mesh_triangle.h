#pragma once

#include "geometry/vec.h"

namespace quelto {

// Twice the float step from x (with its sign, rounded to float) to the next float towards plus
// infinity, at least 2^-23: the padding of the mesh's boxes.
double signed_float_ulp_tolerance(double x);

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
