#pragma once

namespace quelto {

// Twice the float ULP of |x| (with |x| rounded to float), at least 2^-23: the margin of inside
// tests and padded boxes, sized to the float precision of grid coordinates.
double float_ulp_tolerance(double x);

}  // namespace quelto
