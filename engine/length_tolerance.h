#pragma once

#include "common/tolerance.h"
#include "geometry/vec.h"

namespace quelto {

// float_ulp_tolerance(length(v)), mostly without the root: the tolerance depends only on the
// float binade of the length, which the exponent of the squared length gives.
inline double float_ulp_tolerance_of_length(const Vec3& v) { return float_ulp_tolerance_of_square(dot(v, v)); }

}  // namespace quelto
