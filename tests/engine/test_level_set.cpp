#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <random>
#include <utility>

#include "engine/level_set.h"

namespace quelto {
namespace {

// The level set of the plane n . p = offset (n unit), negative on the side n points away from.
struct Plane {
  Vec3 normal;
  double offset;

  LevelSetSample sample(const Vec3& p) const { return {p, normal, dot(normal, p) - offset, 0}; }
};

Plane make_plane(const Vec3& n, double offset) { return {n / length(n), offset / length(n)}; }

// Share of the simplex {p : value(p) <= 0} for a linear value with distinct vertex values phi:
// the distribution function of a linear function of a uniform point of the simplex,
// F(0) = sum_i max(-phi_i, 0)^n / prod_{j != i} (phi_j - phi_i).
double linear_simplex_share(const double* phi, int vertices) {
  const int n = vertices - 1;
  double share = 0.0;
  for (int i = 0; i < vertices; ++i) {
    if (phi[i] >= 0.0) continue;
    double term = std::pow(-phi[i], n);
    for (int j = 0; j < vertices; ++j) {
      if (j != i) term /= phi[j] - phi[i];
    }
    share += term;
  }
  return share;
}

Vec3 random_point(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  return {u(rng), u(rng), u(rng)};
}

TEST(EdgeCrossingParameter, HandlesZeroDenominatorsAndClamps) {
  const Vec3 o{1, 1, 1};
  const struct {
    Vec3 a, b;
    double v, d, want;
  } cases[] = {
      {o, o, 0.0, 0.0, 1.0},                  // coincident ends, v >= 0
      {o, o, -1.0, 0.0, 0.0},                 // coincident ends, v < 0
      {{0, 0, 0}, {2, 0, 0}, 1.0, 0.0, 0.5},  // zero denominator falls back to the length
      {{0, 0, 0}, {2, 0, 0}, -1.0, 0.0, 0.0},
      {{0, 0, 0}, {2, 0, 0}, 2.0, 0.5, 1.0},  // clamped above
      {{0, 0, 0}, {2, 0, 0}, 1.0, -2.0, 0.0},  // clamped below
      {{0, 0, 0}, {2, 0, 0}, 1.0, 4.0, 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(edge_crossing_parameter(c.a, c.b, c.v, c.d), c.want) << "v " << c.v << " d " << c.d;
  }
}

TEST(TriangleInsideFraction, CornerTrianglesAtEdgeMidpoints) {
  const Vec3 p0{0, 0, 0}, p1{2, 0, 0}, p2{0, 2, 0};
  // x + y = 1 cuts both edges from p0 at their midpoints.
  const Plane below = make_plane({1, 1, 0}, 1.0);
  double area = -1.0;
  EXPECT_DOUBLE_EQ(triangle_inside_fraction(below.sample(p0), below.sample(p1), below.sample(p2), area), 0.25);
  EXPECT_DOUBLE_EQ(area, 2.0);
  const Plane above = make_plane({-1, -1, 0}, -1.0);
  EXPECT_DOUBLE_EQ(triangle_inside_fraction(above.sample(p0), above.sample(p1), above.sample(p2), area), 0.75);
}

TEST(TriangleInsideFraction, ZeroValuesCountAsInsideAndTheAreaIsAlwaysWritten) {
  const LevelSetSample s0{{0, 0, 0}, {}, 0.0, 0}, s1{{1, 0, 0}, {}, 0.0, 0}, s2{{0, 0, 3}, {}, 0.0, 0};
  double area = -1.0;
  EXPECT_EQ(triangle_inside_fraction(s0, s1, s2, area), 1.0);
  EXPECT_DOUBLE_EQ(area, 1.5);
  LevelSetSample o0 = s0, o1 = s1, o2 = s2;
  o0.value = o1.value = o2.value = 0.5;
  area = -1.0;
  EXPECT_EQ(triangle_inside_fraction(o0, o1, o2, area), 0.0);
  EXPECT_DOUBLE_EQ(area, 1.5);
}

TEST(TetrahedronInsideFraction, CornerTetrahedraAtEdgeMidpoints) {
  const Vec3 p[4] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  const Plane below = make_plane({1, 1, 1}, 1.0);
  double volume = 0.0;
  EXPECT_DOUBLE_EQ(tetrahedron_inside_fraction(below.sample(p[0]), below.sample(p[1]), below.sample(p[2]),
                                               below.sample(p[3]), volume),
                   0.125);
  EXPECT_DOUBLE_EQ(volume, 8.0 / 6.0);
  const Plane above = make_plane({-1, -1, -1}, -1.0);
  EXPECT_DOUBLE_EQ(tetrahedron_inside_fraction(above.sample(p[0]), above.sample(p[1]), above.sample(p[2]),
                                               above.sample(p[3]), volume),
                   0.875);
}

TEST(TetrahedronInsideFraction, WritesTheSignedVolumeAlsoWhenUncut) {
  const Vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Plane far_below = make_plane({0, 0, 1}, -5.0);  // every vertex outside
  const Plane far_above = make_plane({0, 0, 1}, 5.0);   // every vertex inside
  double volume = 0.0;
  EXPECT_EQ(tetrahedron_inside_fraction(far_below.sample(p[0]), far_below.sample(p[1]), far_below.sample(p[2]),
                                        far_below.sample(p[3]), volume),
            0.0);
  EXPECT_DOUBLE_EQ(volume, 1.0 / 6.0);
  // Swapping two vertices turns the volume negative.
  EXPECT_EQ(tetrahedron_inside_fraction(far_above.sample(p[1]), far_above.sample(p[0]), far_above.sample(p[2]),
                                        far_above.sample(p[3]), volume),
            1.0);
  EXPECT_DOUBLE_EQ(volume, -1.0 / 6.0);
}

// Random planes through random triangles and tetrahedra with exact distances and normals: the
// closed form must give the exact share, for either vertex orientation and every split.
TEST(SimplexInsideFraction, PlaneCutsMatchTheExactShare) {
  constexpr uint64_t SEED = 20240611;
  std::mt19937_64 rng(SEED);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int tetra_splits[5] = {};
  int triangle_splits[4] = {};
  for (int trial = 0; trial < 2000; ++trial) {
    Vec3 p[4];
    for (Vec3& q : p) q = random_point(rng);
    const Plane plane = make_plane(random_point(rng), 0.0);
    // Offset the plane to a random height between the lowest and highest vertex.
    double lo = 1e9, hi = -1e9;
    for (const Vec3& q : p) {
      lo = std::min(lo, dot(plane.normal, q));
      hi = std::max(hi, dot(plane.normal, q));
    }
    const Plane cut{plane.normal, lo + (hi - lo) * unit(rng)};
    LevelSetSample s[4];
    double phi[4];
    bool distinct = true;
    for (int k = 0; k < 4; ++k) {
      s[k] = cut.sample(p[k]);
      phi[k] = s[k].value;
    }
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < i; ++j) distinct = distinct && std::fabs(phi[i] - phi[j]) > 1e-2;
    }
    if (!distinct) continue;

    double volume = 0.0;
    const double tetra = tetrahedron_inside_fraction(s[0], s[1], s[2], s[3], volume);
    if (std::fabs(volume) < 1e-3) continue;
    int inside = 0;
    for (double v : phi) inside += v <= 0.0;
    ++tetra_splits[inside];
    EXPECT_NEAR(tetra, linear_simplex_share(phi, 4), 1e-9)
        << "seed " << SEED << " trial " << trial << " inside " << inside << " volume " << volume;

    double area = 0.0;
    const double triangle = triangle_inside_fraction(s[0], s[1], s[2], area);
    int tri_inside = 0;
    for (int k = 0; k < 3; ++k) tri_inside += phi[k] <= 0.0;
    ++triangle_splits[tri_inside];
    EXPECT_NEAR(triangle, linear_simplex_share(phi, 3), 1e-9) << "seed " << SEED << " trial " << trial;
  }
  // Both orientations occur with random vertices; every split must have been met.
  for (int k = 1; k <= 3; ++k) EXPECT_GT(tetra_splits[k], 50) << k << " inside";
  for (int k = 1; k <= 2; ++k) EXPECT_GT(triangle_splits[k], 50) << k << " inside";
}

// The same against plain counting of uniform points, an oracle that needs no formula at all.
TEST(SimplexInsideFraction, TwoInsideWedgeMatchesBruteForceSampling) {
  const Vec3 p[4] = {{0, 0, 0}, {1, 0.2, 0}, {0.1, 1, 0.3}, {0.2, 0.1, 1}};
  const Plane cut = make_plane({0.3, -1.0, 0.8}, 0.05);
  LevelSetSample s[4];
  int inside = 0;
  for (int k = 0; k < 4; ++k) {
    s[k] = cut.sample(p[k]);
    inside += s[k].value <= 0.0;
  }
  ASSERT_EQ(inside, 2);

  constexpr int N = 400000;
  std::mt19937_64 rng(7);
  std::exponential_distribution<double> e(1.0);
  int hits = 0;
  for (int n = 0; n < N; ++n) {
    double w[4], sum = 0.0;
    for (double& x : w) sum += (x = e(rng));
    Vec3 x;
    for (int k = 0; k < 4; ++k) x = x + (w[k] / sum) * p[k];
    hits += cut.sample(x).value <= 0.0;
  }
  const double sampled = static_cast<double>(hits) / N;
  const double sigma = std::sqrt(sampled * (1.0 - sampled) / N);
  for (const auto& order : {std::array<int, 4>{0, 1, 2, 3}, std::array<int, 4>{1, 0, 2, 3}}) {
    double volume = 0.0;
    const double f = tetrahedron_inside_fraction(s[order[0]], s[order[1]], s[order[2]], s[order[3]], volume);
    EXPECT_NEAR(f, sampled, 5.0 * sigma) << "volume " << volume;
  }
}

TEST(TetrahedronInsideFraction, FlatTetrahedronCutInTwoIsNaN) {
  const Vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const Plane cut = make_plane({1, 0, 0}, 0.5);
  double volume = 1.0;
  EXPECT_TRUE(std::isnan(
      tetrahedron_inside_fraction(cut.sample(p[0]), cut.sample(p[1]), cut.sample(p[2]), cut.sample(p[3]), volume)));
  EXPECT_EQ(volume, 0.0);
}

TEST(WedgeVolume, PrismsOfKnownVolumeInEitherDecomposition) {
  // Right triangle of area 1/2 swept by height h (and sheared): volume h / 2 for both
  // orientations, which take the two different diagonal splits.
  const double h = 3.0;
  const Vec3 shear{0.4, -0.2, 0.0};
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  const Vec3 up{0, 0, h};
  const double v1 = wedge_volume(a, b, c, a + up + shear, b + up + shear, c + up + shear);
  const double v2 = wedge_volume(a, c, b, a + up + shear, c + up + shear, b + up + shear);
  EXPECT_NEAR(std::fabs(v1), h / 2.0, 1e-14);
  EXPECT_NEAR(v1, -v2, 1e-14);
  // A wedge collapsed onto its first tetrahedron.
  const Vec3 d{0, 0, 1};
  EXPECT_NEAR(wedge_volume(a, b, c, d, b, c), signed_tetrahedron_volume(a, b, c, d), 1e-15);
}

// Volume inside a closed surface of outward triangles, by the divergence theorem.
double enclosed_volume(std::initializer_list<std::array<Vec3, 3>> triangles) {
  double v = 0.0;
  for (const auto& t : triangles) v += dot(t[0], cross(t[1], t[2])) / 6.0;
  return v;
}

TEST(WedgeVolume, NonPlanarSideIsSplitAlongTheDiagonalTheOrientationTestPicks) {
  // A unit right prism whose top corner q5 leaves the plane x + y = 1: only the side
  // q1-q2-q5-q4 is not flat. The orientation test (q1 - q2) . ((q4 - q2) x (q5 - q2)) is -0.3 for
  // y5 = 1.3 (split along q2-q4) and +0.3 for y5 = 0.7 (split along q1-q5).
  const Vec3 q0{0, 0, 0}, q1{1, 0, 0}, q2{0, 1, 0}, q3{0, 0, 1}, q4{1, 0, 1};
  for (double y5 : {1.3, 0.7}) {
    const Vec3 q5{0, y5, 1};
    const auto closed = [&](std::array<Vec3, 3> side_a, std::array<Vec3, 3> side_b) {
      return enclosed_volume({{q0, q2, q1}, {q3, q4, q5}, {q0, q1, q4}, {q0, q4, q3}, {q0, q3, q5}, {q0, q5, q2},
                              side_a, side_b});
    };
    const double along_q2_q4 = closed({q1, q2, q4}, {q2, q5, q4});
    const double along_q1_q5 = closed({q1, q2, q5}, {q1, q5, q4});
    ASSERT_GT(std::fabs(along_q2_q4 - along_q1_q5), 0.01);
    EXPECT_NEAR(wedge_volume(q0, q1, q2, q3, q4, q5), y5 > 1.0 ? along_q2_q4 : along_q1_q5, 1e-14) << "y5 " << y5;
  }
}

LevelSetSample flagged(const Vec3& p, const Vec3& n, double value, uint8_t inside) { return {p, n, value, inside}; }

TEST(TriangleInterfaceSegment, UniformFlagsGiveNoSegmentAndKeepTheAxisFactor) {
  const Vec3 n{1, 0, 0};
  for (uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
    double area = 0.0, factor = 42.0;
    EXPECT_EQ(triangle_interface_segment(flagged({0, 0, 0}, n, -1, flag), flagged({2, 0, 0}, n, 1, flag),
                                         flagged({0, 2, 0}, n, 1, flag), 2, area, factor),
              0.0);
    EXPECT_DOUBLE_EQ(area, 2.0);
    EXPECT_EQ(factor, 42.0);
  }
}

TEST(TriangleInterfaceSegment, MidlineCutFromEitherSide) {
  // Triangle in z = 0, interface x + y = 1 through the midpoints of the edges from p0.
  const Vec3 p0{0, 0, 0}, p1{2, 0, 0}, p2{0, 2, 0};
  const Plane plane = make_plane({1, 1, 0}, 1.0);
  const double half_far_edge = 0.5 * length(p1 - p2);
  for (uint8_t t_inside : {uint8_t{1}, uint8_t{0}}) {
    // With t outside, the others are inside: the level set is the reverse plane.
    const Plane level = t_inside ? plane : Plane{-1.0 * plane.normal, -plane.offset};
    LevelSetSample s[3] = {level.sample(p0), level.sample(p1), level.sample(p2)};
    s[0].inside = t_inside;
    s[1].inside = s[2].inside = !t_inside;
    double area = 0.0, factor = -1.0;
    const double len = triangle_interface_segment(s[0], s[1], s[2], 2, area, factor);
    EXPECT_NEAR(len, half_far_edge, 1e-14) << "t inside " << int{t_inside};
    EXPECT_DOUBLE_EQ(area, 2.0);
    // The segment runs along (1, -1, 0) / sqrt 2 and the normal is in-plane: e x m is along z.
    EXPECT_NEAR(factor, 1.0, 1e-14);
    double factor_x = -1.0;
    triangle_interface_segment(s[0], s[1], s[2], 0, area, factor_x);
    EXPECT_NEAR(factor_x, 0.0, 1e-14);
  }
}

TEST(TriangleInterfaceSegment, AsymmetricCutGivesTheChordFromEitherSide) {
  // x + 2y = 1.2 crosses the edges from p0 at (1.2, 0, 0) and (0, 0.6, 0): a chord of length
  // sqrt(1.8), whether p0 is the one inside vertex or the one outside vertex.
  const Vec3 p0{0, 0, 0}, p1{2, 0, 0}, p2{0, 2, 0};
  const Plane plane = make_plane({1, 2, 0}, 1.2);
  for (uint8_t t_inside : {uint8_t{1}, uint8_t{0}}) {
    const Plane level = t_inside ? plane : Plane{-1.0 * plane.normal, -plane.offset};
    LevelSetSample s[3] = {level.sample(p0), level.sample(p1), level.sample(p2)};
    s[0].inside = t_inside;
    s[1].inside = s[2].inside = !t_inside;
    double area = 0.0, factor = 0.0;
    EXPECT_NEAR(triangle_interface_segment(s[0], s[1], s[2], 2, area, factor), std::sqrt(1.8), 1e-14)
        << "t inside " << int{t_inside};
  }
}

TEST(TriangleInterfaceSegment, VertexOrderOfTheOddFlagDoesNotMatter) {
  // The odd vertex as s1 and as s2: the same segment length.
  const Vec3 p[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  const Plane plane = make_plane({1, 1, 0}, 1.0);
  for (int rotate = 0; rotate < 3; ++rotate) {
    LevelSetSample s[3];
    for (int k = 0; k < 3; ++k) {
      s[(k + rotate) % 3] = plane.sample(p[k]);
      s[(k + rotate) % 3].inside = k == 0;
    }
    double area = 0.0, factor = 0.0;
    EXPECT_NEAR(triangle_interface_segment(s[0], s[1], s[2], 2, area, factor), 0.5 * length(p[1] - p[2]), 1e-14)
        << "rotation " << rotate;
  }
}

TEST(TriangleInterfaceSegment, OpposingNormalsGiveAZeroAxisFactor) {
  LevelSetSample s[3] = {flagged({0, 0, 0}, {1, 0, 0}, -0.5, 1), flagged({2, 0, 0}, {-1, 0, 0}, 0.5, 0),
                         flagged({0, 2, 0}, {0, 0, 0}, 0.5, 0)};
  double area = 0.0, factor = -1.0;
  EXPECT_GT(triangle_interface_segment(s[0], s[1], s[2], 2, area, factor), 0.0);
  EXPECT_EQ(factor, 0.0);
}

}  // namespace
}  // namespace quelto
