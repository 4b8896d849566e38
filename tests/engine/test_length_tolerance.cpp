#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "common/tolerance.h"
#include "engine/length_tolerance.h"

namespace quelto {
namespace {

// The oracle is the form the helper replaces: the tolerance of the rooted length.
void expect_same_tolerance(const Vec3& v) {
  const double want = float_ulp_tolerance(length(v));
  const double got = float_ulp_tolerance_of_length(v);
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << "v = (" << v.x << ", " << v.y << ", " << v.z << ")";
  } else {
    EXPECT_EQ(got, want) << "v = (" << v.x << ", " << v.y << ", " << v.z << ")";
  }
}

TEST(FloatUlpToleranceOfLength, MatchesTheRootedLengthAcrossBinadeEdges) {
  // Lengths stepped across every power of two from 2^-130 to 2^130, in doubles and in the float
  // steps where the rounding to float decides the binade, along an axis and a diagonal.
  for (int p = -130; p <= 130; ++p) {
    const double edge = std::ldexp(1.0, p);
    for (const double step_scale : {0x1p-52, 0x1p-25, 0x1p-23}) {
      for (int s = -40; s <= 40; ++s) {
        const double t = edge * (1.0 + step_scale * s);
        expect_same_tolerance({t, 0.0, 0.0});
        expect_same_tolerance({t / std::sqrt(3.0), -t / std::sqrt(3.0), t / std::sqrt(3.0)});
        expect_same_tolerance({0.0, t * 0.6, t * 0.8});
      }
    }
  }
}

TEST(FloatUlpToleranceOfLength, MatchesTheRootedLengthOnSpecialAndRandomVectors) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  constexpr double MAX = std::numeric_limits<double>::max();
  for (const Vec3& v : {Vec3{}, Vec3{-0.0, 0.0, -0.0}, Vec3{NaN, 1.0, 0.0}, Vec3{0.0, -NaN, 0.0}, Vec3{INF, 0.0, 0.0},
                        Vec3{-INF, NaN, 1.0}, Vec3{MAX, 0.0, 0.0}, Vec3{1e200, 1e200, 1e200},
                        Vec3{std::numeric_limits<double>::denorm_min(), 0.0, 0.0}, Vec3{1e-160, 1e-160, 0.0},
                        Vec3{3.4e38, 0.0, 0.0}, Vec3{1.7e38, 1.7e38, 0.0}}) {
    expect_same_tolerance(v);
  }
  constexpr uint32_t SEED = 2024;
  std::mt19937_64 rng(SEED);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int n = 0; n < 20000; ++n) {
    const double scale = std::pow(10.0, 45.0 * unit(rng));
    expect_same_tolerance({scale * unit(rng), scale * unit(rng), scale * unit(rng)});
  }
  SUCCEED() << "seed " << SEED;
}

}  // namespace
}  // namespace quelto
