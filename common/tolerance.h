#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/constants.h"

namespace quelto {

// Twice the float ULP of |x| (with |x| rounded to float), at least 2^-23: the margin of inside
// tests and padded boxes, sized to the float precision of grid coordinates.
double float_ulp_tolerance(double x);

// The same value for a float, read off its bits: the per-point loops call it for every point
// they query. Below 1 the floor holds; a normal float of exponent e (biased) below the largest
// binade has the ULP 2^(e - 150). Everything else (negative, the top binade, inf, NaN) takes the
// general path.
inline double float_ulp_tolerance_of_float(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  if (bits < 0x3f800000u) return GEOMETRY_EPSILON;
  if (bits < 0x7f000000u) {
    const uint64_t exponent = bits >> 23;
    return std::bit_cast<double>((exponent + (1023u - 149u)) << 52);
  }
  return float_ulp_tolerance(f);
}

// float_ulp_tolerance_of_float(float(sqrt(s))) for a squared length s, without the root where
// the exponent of s decides the float's binade: everywhere but within a relative 2^-20 below a
// power of 4, where the root may round up into the next binade. There, and for a negative,
// infinite or NaN s or one beyond 2^200, the root is taken.
inline double float_ulp_tolerance_of_square(double s) {
  const uint64_t bits = std::bit_cast<uint64_t>(s);
  const uint64_t biased = bits >> 52;  // the sign bit included: a negative s is past the top
  // Below 1/2 the root stays below 1 - 2^-2, far from rounding up to 1.
  if (biased < 1022u) return GEOMETRY_EPSILON;
  constexpr uint64_t MANTISSA = (uint64_t{1} << 52) - 1;
  constexpr uint64_t NEAR_NEXT_POWER = MANTISSA & ~((uint64_t{1} << 32) - 1);  // 2 - 2^-20 and above
  // An odd exponent E puts s just below 2^(E + 1), a power of 4, when the mantissa is near its top.
  const bool near_power_of_four = (biased & 1u) == 0 && (bits & MANTISSA) >= NEAR_NEXT_POWER;
  if (near_power_of_four || biased > 1023u + 200u) return float_ulp_tolerance_of_float(static_cast<float>(std::sqrt(s)));
  // The root lies in [2^m, 2^(m + 1)) with m = floor(E / 2); E = -1 takes the floor of 2^-23.
  const int64_t exponent = static_cast<int64_t>(biased) - 1023;
  if (exponent < 0) return GEOMETRY_EPSILON;
  return std::bit_cast<double>(static_cast<uint64_t>(exponent / 2 + 1001) << 52);  // 2^(m - 22)
}

}  // namespace quelto
