#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "common/constants.h"
#include "geometry/vec.h"

namespace quelto {
namespace {

// The root-free comparisons must agree with the comparisons of the root on every input; the
// oracle is the written-out form they replace.
void expect_same_as_root(const Vec3& v, double limit) {
  EXPECT_EQ(length_at_most(v, limit), length(v) <= limit)
      << "v = (" << v.x << ", " << v.y << ", " << v.z << "), limit " << limit;
  EXPECT_EQ(length_at_least(v, limit), length(v) >= limit)
      << "v = (" << v.x << ", " << v.y << ", " << v.z << "), limit " << limit;
}

constexpr double LIMITS[] = {0.1, GEOMETRY_EPSILON, 1.0, 3.7, 1e-150, 1e150};

TEST(LengthBounds, AgreeWithTheRootAtAndAroundTheLimit) {
  for (const double limit : LIMITS) {
    SCOPED_TRACE(limit);
    // Vectors whose length is the limit and its nearest neighbours, along an axis (exact square
    // roots) and along a diagonal (rounded ones).
    double t = limit;
    for (int step = 0; step < 40; ++step) t = std::nextafter(t, 0.0);
    for (int step = 0; step < 80; ++step, t = std::nextafter(t, 2.0 * limit)) {
      expect_same_as_root({t, 0.0, 0.0}, limit);
      expect_same_as_root({0.0, -t, 0.0}, limit);
      const double d = t / std::sqrt(3.0);
      expect_same_as_root({d, d, -d}, limit);
    }
    // Squared lengths stepped across the edges of the band where the root is taken.
    for (const double edge : {1.0 - 1e-9, 1.0 + 1e-9, 1.0}) {
      const double e2 = (limit * edge) * (limit * edge);
      double s = e2;
      for (int step = 0; step < 20; ++step) s = std::nextafter(s, 0.0);
      for (int step = 0; step < 40; ++step, s = std::nextafter(s, 2.0 * e2)) {
        expect_same_as_root({std::sqrt(s), 0.0, 0.0}, limit);
        expect_same_as_root({std::sqrt(0.5 * s), std::sqrt(0.5 * s), 0.0}, limit);
      }
    }
  }
}

TEST(LengthBounds, AgreeWithTheRootOnNonFiniteAndZeroVectors) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  const Vec3 cases[] = {{NaN, 0.0, 0.0}, {0.0, 0.0, -NaN}, {INF, 0.0, 0.0}, {-INF, INF, 1.0}, {INF, -INF, NaN},
                        {0.0, 0.0, 0.0}, {-0.0, 0.0, -0.0}, {1e300, 1e300, 0.0}, {1e-300, 0.0, 1e-300},
                        {std::numeric_limits<double>::denorm_min(), 0.0, 0.0}};
  for (const double limit : LIMITS) {
    for (const Vec3& v : cases) expect_same_as_root(v, limit);
  }
}

TEST(LengthBounds, AgreeWithTheRootOnRandomVectorsOfManyMagnitudes) {
  constexpr uint32_t SEED = 12345;
  std::mt19937_64 rng(SEED);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> near_one(1.0 - 4e-9, 1.0 + 4e-9);
  for (const double limit : LIMITS) {
    SCOPED_TRACE(limit);
    for (int n = 0; n < 2000; ++n) {
      Vec3 v{unit(rng), unit(rng), unit(rng)};
      // Half of them are scaled into the band around the limit, the others spread over decades.
      const double scale = n % 2 == 0 ? limit * near_one(rng) / length(v) : limit * std::pow(10.0, unit(rng) * 3.0);
      v = v * scale;
      expect_same_as_root(v, limit);
    }
  }
  SUCCEED() << "seed " << SEED;
}

TEST(HasUnitLength, AgreesWithTheRootAroundOne) {
  // Squared lengths from a few thousand doubles below 1 to as many above, along an axis and split
  // over two axes (where the square itself rounds).
  double d2 = 1.0;
  for (int step = 0; step < 3000; ++step) d2 = std::nextafter(d2, 0.0);
  for (int step = 0; step < 6000; ++step, d2 = std::nextafter(d2, 2.0)) {
    for (const Vec3& v : {Vec3{std::sqrt(d2), 0.0, 0.0}, Vec3{0.0, -std::sqrt(0.5 * d2), std::sqrt(0.5 * d2)}}) {
      EXPECT_EQ(has_unit_length(v), length(v) == 1.0) << "squared length " << dot(v, v);
    }
  }
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  for (const Vec3& v : {Vec3{NaN, 0.0, 0.0}, Vec3{INF, 0.0, 0.0}, Vec3{}, Vec3{1.0, 0.0, 0.0}, Vec3{0.6, 0.8, 0.0}}) {
    EXPECT_EQ(has_unit_length(v), length(v) == 1.0);
  }
}

}  // namespace
}  // namespace quelto
