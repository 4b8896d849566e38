#include "common/tolerance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/constants.h"

namespace quelto {

double float_ulp_tolerance(double x) {
  const float f = static_cast<float>(std::fabs(x));
  float next;
  if (f > 0.0f && std::isfinite(f)) {
    next = std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u);
  } else {
    next = std::nextafterf(f, std::numeric_limits<float>::infinity());
  }
  const double twice_ulp = 2.0 * (static_cast<double>(next) - static_cast<double>(f));
  // An infinite input gives inf - inf: the NaN stands, so comparisons against it are false.
  if (std::isnan(twice_ulp)) return twice_ulp;
  return std::max(GEOMETRY_EPSILON, twice_ulp);
}

}  // namespace quelto
