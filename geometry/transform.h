#pragma once

#include <array>

#include "geometry/vec.h"

namespace quelto {

// 4x4 double matrix stored column by column: element (row r, column c) at 4c + r, so the
// translation is the fourth column.
using Matrix4 = std::array<double, 16>;

Matrix4 identity_matrix();
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
inline double& at(Matrix4& m, int row, int col) { return m[4 * col + row]; }
inline double at(const Matrix4& m, int row, int col) { return m[4 * col + row]; }

// A shape's local-to-parent matrix and its inverse.
struct TransformPair {
  Matrix4 to_world = identity_matrix();
  Matrix4 to_local = identity_matrix();

  void set_translation(double tx, double ty, double tz);
};

TransformPair translation_pair(const Vec3& t);
// Local z onto world `axis`, local x and y onto the two other axes in ascending order.
TransformPair axis_transform_pair(int axis);
// (A, A^-1) then (B, B^-1) gives (A B, B^-1 A^-1): `a` is the outer transform.
TransformPair compose_transform_pairs(const TransformPair& a, const TransformPair& b);
// The pair with its two matrices exchanged.
TransformPair swapped(const TransformPair& t);

Vec3 transform_point(const Matrix4& m, const Vec3& p);
// The upper-left 3x3 block applied to a direction.
Vec3 transform_direction(const Matrix4& m, const Vec3& v);
BoundingBox transform_box(const Matrix4& m, const BoundingBox& box);

}  // namespace quelto
