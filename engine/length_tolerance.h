#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/constants.h"
#include "common/tolerance.h"
#include "geometry/vec.h"

namespace quelto {

// float_ulp_tolerance(length(v)), mostly without the root: the tolerance depends only on the
// float binade of the length, which the exponent of the squared length gives. The root is taken
// where that binade is not plain: a square just below a power of four (its root may round up to
// the power of two), a zero, subnormal, huge or non-finite square.
inline double float_ulp_tolerance_of_length(const Vec3& v) {
  const double d2 = dot(v, v);
  const uint64_t bits = std::bit_cast<uint64_t>(d2);
  const uint64_t biased = bits >> 52;  // the sign bit included: a NaN of either sign takes the root
  constexpr uint64_t MANTISSA = (uint64_t{1} << 52) - 1;
  // Squares of a mantissa above 2 - 2^-20 in an odd binade lie within 2^-21 of a power of four.
  constexpr uint64_t NEAR_POWER_OF_FOUR = MANTISSA - (uint64_t{1} << 32);
  const int64_t e = static_cast<int64_t>(biased) - 1023;
  const bool odd = (e & 1) != 0;
  const int64_t k = e >> 1;  // floor(e / 2): the binade of the root
  // Roots of binade 127 and above reach the top float binade or overflow: the general path.
  if (biased == 0 || biased >= 2047 || (odd && (bits & MANTISSA) >= NEAR_POWER_OF_FOUR) || k >= 127) {
    return float_ulp_tolerance_of_float(static_cast<float>(std::sqrt(d2)));
  }
  if (k < 0) return GEOMETRY_EPSILON;
  // Twice the float ULP of binade k, 2^(k - 22).
  return std::bit_cast<double>(static_cast<uint64_t>(k - 22 + 1023) << 52);
}

}  // namespace quelto
