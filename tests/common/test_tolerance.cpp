#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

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

// The tolerance from the squared length against the one from the rounded root: around
// every power of 4 (where the root's float may round up into the next binade), inside the odd
// binades, over a log-uniform spread and at the special values.
TEST(FloatUlpToleranceOfSquare, EqualsTheOneFromTheRoundedRoot) {
  const auto reference = [](double s) { return float_ulp_tolerance(static_cast<float>(std::sqrt(s))); };
  int checked = 0;
  const auto check = [&](double s) {
    const double fast = float_ulp_tolerance_of_square(s), slow = reference(s);
    ++checked;
    if (std::isnan(slow)) {
      EXPECT_TRUE(std::isnan(fast)) << "s = " << s;
    } else {
      EXPECT_EQ(fast, slow) << std::hexfloat << "s = " << s;
    }
  };
  for (int m = -140; m <= 130; ++m) {
    const double power = std::ldexp(1.0, 2 * m);
    for (int e = 18; e <= 53; ++e) {
      check(power * (1.0 - std::ldexp(1.0, -e)));
      check(power * (1.0 + std::ldexp(1.0, -e)));
    }
    check(power);
    check(std::nextafter(power, 0.0));
    check(2.0 * power);
    check(3.0 * power);
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-80.0, 80.0);
  for (int n = 0; n < 20000; ++n) check(std::exp2(exponent(rng)));
  for (double s : {0.0, -0.0, 4.9e-324, 0.49999999, 0.5, 0.9999999, 1.0, -1.0, 1e300,
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    check(s);
  }
  EXPECT_GT(checked, 30000);
}

}  // namespace
}  // namespace quelto
