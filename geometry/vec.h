#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/constants.h"

namespace quelto {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;

  double& operator[](int a) { return a == 0 ? x : (a == 1 ? y : z); }
  double operator[](int a) const { return a == 0 ? x : (a == 1 ? y : z); }
};

struct Vec2 {
  double x = 0.0, y = 0.0;

  double& operator[](int a) { return a == 0 ? x : y; }
  double operator[](int a) const { return a == 0 ? x : y; }
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {s * a.x, s * a.y, s * a.z}; }
inline Vec3 operator/(const Vec3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// length(a) <= limit and length(a) >= limit, exactly as written with the root, for a positive
// normal `limit` far from the overflow range. The squared length decides alone outside a band of
// relative width 1e-9 around limit^2, far wider than the rounding of the square, the product and
// the root; inside the band, and for NaN, the root is taken.
inline bool length_at_most(const Vec3& a, double limit) {
  const double d2 = dot(a, a);
  const double below = limit * (1.0 - 1e-9);
  const double above = limit * (1.0 + 1e-9);
  if (d2 <= below * below) return true;
  if (d2 >= above * above) return false;
  return std::sqrt(d2) <= limit;
}

// length(a) == 1.0 without the root: the correctly rounded root of a double is 1.0 for 1.0 and
// for the double above it only.
inline bool has_unit_length(const Vec3& a) {
  const double d2 = dot(a, a);
  return d2 == 1.0 || d2 == 1.0 + 0x1p-52;
}

inline bool length_at_least(const Vec3& a, double limit) {
  const double d2 = dot(a, a);
  const double below = limit * (1.0 - 1e-9);
  const double above = limit * (1.0 + 1e-9);
  if (d2 >= above * above) return true;
  if (d2 <= below * below) return false;
  return std::sqrt(d2) >= limit;
}

inline Vec2 operator+(const Vec2& a, const Vec2& b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(double s, const Vec2& a) { return {s * a.x, s * a.y}; }
inline Vec2 operator*(const Vec2& a, double s) { return {s * a.x, s * a.y}; }
inline double dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
inline double cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }
inline double length(const Vec2& a) { return std::sqrt(dot(a, a)); }
// Unit vector, or a short one unchanged in direction: lengths are floored at 2^-23.
inline Vec2 unit_or_zero(const Vec2& v) { return v * (1.0 / std::max(length(v), GEOMETRY_EPSILON)); }

// Axis-aligned box; the default is the empty box, which any point widens.
struct BoundingBox {
  static constexpr double LARGEST = std::numeric_limits<double>::max();
  Vec3 min{LARGEST, LARGEST, LARGEST};
  Vec3 max{-LARGEST, -LARGEST, -LARGEST};

  void include(const Vec3& p) {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < min[a]) min[a] = p[a];
      if (p[a] > max[a]) max[a] = p[a];
    }
  }
};

}  // namespace quelto
