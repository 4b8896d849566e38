#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace quelto
