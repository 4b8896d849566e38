#pragma once

#include <bit>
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

}  // namespace quelto
