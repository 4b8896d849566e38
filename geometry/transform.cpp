/*
 * Builds, combines and applies pairs of 4x4 matrices, one for each direction of a mapping. No
 * matrix is inverted numerically: the builders write both directions at once, so a composed pair
 * stays inverse as long as its inputs are. Points get the translation and the homogeneous divide,
 * directions neither.
 */
#include "geometry/transform.h"

namespace quelto {

Matrix4 identity_matrix() {
  Matrix4 m{};
  m[0] = m[5] = m[10] = m[15] = 1.0;
  return m;
}

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += at(a, row, k) * at(b, k, col);
      at(r, row, col) = s;
    }
  }
  return r;
}

void TransformPair::set_translation(double tx, double ty, double tz) {
  to_world = identity_matrix();
  to_local = identity_matrix();
  at(to_world, 0, 3) = tx;
  at(to_world, 1, 3) = ty;
  at(to_world, 2, 3) = tz;
  at(to_local, 0, 3) = -tx;
  at(to_local, 1, 3) = -ty;
  at(to_local, 2, 3) = -tz;
}

TransformPair translation_pair(const Vec3& t) {
  TransformPair p;
  p.set_translation(t.x, t.y, t.z);
  return p;
}

TransformPair axis_transform_pair(int axis) {
  // World axis receiving local x, y, z.
  int image[3] = {0, 1, 2};
  if (axis == 0) {
    image[0] = 1; image[1] = 2; image[2] = 0;
  } else if (axis == 1) {
    // Exchanging y and z alone is an odd permutation, so this pair mirrors (determinant -1), while
    // the cyclic one for axis 0 is a rotation.
    image[0] = 0; image[1] = 2; image[2] = 1;
  }
  TransformPair p;
  p.to_world = Matrix4{};
  p.to_local = Matrix4{};
  for (int local = 0; local < 3; ++local) {
    at(p.to_world, image[local], local) = 1.0;
    // A permutation matrix has its transpose as inverse, hence the exchanged indices.
    at(p.to_local, local, image[local]) = 1.0;
  }
  at(p.to_world, 3, 3) = 1.0;
  at(p.to_local, 3, 3) = 1.0;
  return p;
}

TransformPair compose_transform_pairs(const TransformPair& a, const TransformPair& b) {
  TransformPair r;
  r.to_world = multiply(a.to_world, b.to_world);
  r.to_local = multiply(b.to_local, a.to_local);
  return r;
}

TransformPair swapped(const TransformPair& t) {
  TransformPair r;
  r.to_world = t.to_local;
  r.to_local = t.to_world;
  return r;
}

Vec3 transform_point(const Matrix4& m, const Vec3& p) {
  Vec3 r;
  for (int row = 0; row < 3; ++row) {
    r[row] = at(m, row, 0) * p.x + at(m, row, 1) * p.y + at(m, row, 2) * p.z + at(m, row, 3);
  }
  const double w = at(m, 3, 0) * p.x + at(m, 3, 1) * p.y + at(m, 3, 2) * p.z + at(m, 3, 3);
  // Affine matrices skip the division when w is exactly 1; the negated test lets a NaN w through
  // to the result.
  if (!(w == 1.0)) r = r / w;
  return r;
}

Vec3 transform_direction(const Matrix4& m, const Vec3& v) {
  Vec3 r;
  for (int row = 0; row < 3; ++row) {
    r[row] = at(m, row, 0) * v.x + at(m, row, 1) * v.y + at(m, row, 2) * v.z;
  }
  return r;
}

// A rotation can make any corner the extreme one, so all eight are mapped; the result encloses the
// turned box.
BoundingBox transform_box(const Matrix4& m, const BoundingBox& box) {
  BoundingBox r;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 c{(corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                 (corner & 4) ? box.max.z : box.min.z};
    r.include(transform_point(m, c));
  }
  return r;
}

}  // namespace quelto
