#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/tolerance.h"

namespace quelto {
namespace {

TEST(FloatUlpTolerance, MatchesTwiceTheFloatStep) {
  struct Case {
    double x, expected;
  } cases[] = {
      {0.0, 0x1p-23}, {0.5, 0x1p-23}, {-0.25, 0x1p-23}, {1.0, 0x1p-22}, {-1.0, 0x1p-22},
      {3.0, 4.76837158203125e-07}, {10.0, 1.9073486328125e-06}, {100.0, 1.52587890625e-05},
      {1e6, 0.125}, {1e20, 17592186044416.0},
  };
  for (const Case& c : cases) EXPECT_EQ(float_ulp_tolerance(c.x), c.expected) << "x = " << c.x;
}

TEST(FloatUlpTolerance, InfiniteInputGivesNaN) {
  EXPECT_TRUE(std::isnan(float_ulp_tolerance(std::numeric_limits<double>::infinity())));
}

// The bit-read float version against the float step taken with nextafter, over a sweep of bit
// patterns that meets every binade (subnormals, the floor's edge at 1, the top binade, inf, NaN).
TEST(FloatUlpTolerance, FloatVersionEqualsTheGeneralOneForEveryBinade) {
  const auto reference = [](float f) {
    const float a = std::fabs(f);
    const double step = 2.0 * (double(std::nextafterf(a, std::numeric_limits<float>::infinity())) - double(a));
    return std::isnan(step) ? step : std::max(0x1p-23, step);
  };
  const auto check = [&](uint32_t bits) {
    const float f = std::bit_cast<float>(bits);
    const double fast = float_ulp_tolerance_of_float(f), slow = reference(f);
    if (std::isnan(slow)) {
      ASSERT_TRUE(std::isnan(fast)) << std::hex << bits;
    } else {
      ASSERT_EQ(fast, slow) << std::hex << bits;
      ASSERT_EQ(fast, float_ulp_tolerance(double(f))) << std::hex << bits;
    }
  };
  for (uint32_t bits = 0; bits < 0xff800000u; bits += 40009u) check(bits);
  for (uint32_t exponent = 0; exponent <= 0x1ffu; ++exponent) {
    for (uint32_t mantissa : {0u, 1u, 0x400000u, 0x7ffffeu, 0x7fffffu}) check(exponent << 23 | mantissa);
  }
  EXPECT_EQ(float_ulp_tolerance_of_float(std::numeric_limits<float>::max()), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace quelto
