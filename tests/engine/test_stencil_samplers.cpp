/*
 * Checks stencil sampling from the bottom up: the random generator first, then the point sets
 * drawn from it, then the edge, face, quad and volume samplers that use those sets. The sampler
 * tests build level-set samples on a unit grid, add vertex codes and candidate lists, and compare
 * the resulting fraction with a closed form, a count over the sampler's own points or a
 * brute-force estimate. The last flag of integrate and simplex_fraction selects sampling; without
 * it, integrate works from the signed values. Helpers such as volume_stencil, apply_plane and
 * all_entries supply these inputs, and the order of points and candidates matters throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "common/constants.h"
#include "engine/stencil_samplers.h"
#include "engine/stencil_tables.h"
#include "geometry/geometry_group.h"
#include "geometry/sphere.h"
#include "simulation/simulation.h"
#include "tests/engine/stencil_test_shapes.h"

namespace quelto {
namespace {

using namespace stencil_test;

// ---------------------------------------------------------------------------------------------
// Generator and point sets

TEST(MinimalStandardGenerator, MatchesTheReferenceSequenceFromSeedOne) {
  // The generator updates the state in place and returns it, so successive calls continue one
  // sequence. The first two values are plain powers of the multiplier, 16807 and 16807 * 16807 =
  // 282475249; the third is the first to wrap around the modulus 2^31 - 1.
  uint32_t state = 1;
  EXPECT_EQ(minimal_standard_next(state), 16807u);
  EXPECT_EQ(minimal_standard_next(state), 282475249u);
  EXPECT_EQ(minimal_standard_next(state), 1622650073u);
  EXPECT_EQ(minimal_standard_next(state), 984943658u);
  // The C++ library's minstd_rand0 is the same generator.
  std::minstd_rand0 reference(1);
  uint32_t ours = 1;
  // ASSERT stops at the first mismatch, because each output is the next input and one wrong draw
  // would spoil those after it.
  for (int n = 0; n < 10000; ++n) ASSERT_EQ(minimal_standard_next(ours), reference()) << "draw " << n;
}

TEST(MinimalStandardGenerator, FirstUniformCombinesTwoOutputs) {
  uint32_t state = 1;
  // The first output forms the low digit and the second the high digit of a two-digit number in
  // base R, so the second one decides nearly the whole value.
  const double u = minimal_standard_uniform(state);
  EXPECT_DOUBLE_EQ(u, 0.13153778773876065);
  // By hand: (16806 + 282475248 R) / R^2 = 282475248 / R + 16806 / R^2, R = 2147483646.
  const double R = 2147483646.0;
  EXPECT_NEAR(u, 282475248.0 / R + 16806.0 / (R * R), 1e-16);
  // The state ends on the second output, which shows that a uniform costs exactly two draws. The
  // point set tests count outputs on that basis.
  EXPECT_EQ(state, 282475249u);
}

// The uniform of two successive reference outputs, written out from the formula.
double uniform_of(double r1, double r2) {
  // R is the number of values the generator can return, 1 to 2^31 - 2. Subtracting one from each
  // output gives digits from 0 to R - 1, and dividing by R * R brings the two-digit number down to
  // the unit interval.
  const double R = 2147483646.0;
  return ((r1 - 1.0) + (r2 - 1.0) * R) / (R * R);
}

TEST(SimplexPointSet, FirstDrawnPointsWorkedByHand) {
  // Reference outputs 1..6 of the generator from seed 1.
  const double r[6] = {16807, 282475249, 1622650073, 984943658, 1144108930, 470211272};
  // Outputs are consumed in pairs, so six of them yield three uniforms. Their negative logarithms
  // are exponential variables, and dividing these by their sum gives a point distributed evenly
  // over the simplex.
  const double u[3] = {uniform_of(r[0], r[1]), uniform_of(r[2], r[3]), uniform_of(r[4], r[5])};
  const double e[3] = {-std::log(u[0]), -std::log(u[1]), -std::log(u[2])};

  // A spread count of 0 leaves the points as drawn. With the default reordering, point 0 would be
  // the one nearest the centroid and not the first one drawn.
  const SegmentPointSet segment(30, 1, 0);
  EXPECT_DOUBLE_EQ(segment.coordinate(0, 0), e[0] / (e[0] + e[1]));
  EXPECT_DOUBLE_EQ(segment.coordinate(0, 1), e[1] / (e[0] + e[1]));
  const TrianglePointSet triangle(30, 1, 0);
  // A triangle point takes three uniforms where a segment point takes two, so both sets start from
  // e[0] and e[1] but divide by different sums.
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(triangle.coordinate(0, k), e[k] / (e[0] + e[1] + e[2]));
  // The second segment point continues with outputs 5 to 8.
  uint32_t state = 1;
  // Point 0 of the segment used two uniforms, which is four outputs; skipping them puts the state
  // where point 1 begins.
  for (int n = 0; n < 4; ++n) minimal_standard_next(state);
  const double u2 = minimal_standard_uniform(state), u3 = minimal_standard_uniform(state);
  // The minus signs of the two logarithms cancel in the quotient, so they are left out.
  EXPECT_DOUBLE_EQ(segment.coordinate(1, 0), std::log(u2) / (std::log(u2) + std::log(u3)));
}

// Squared distance in barycentric coordinates. The root is not needed because the results are only
// compared with each other; q must hold at least s.dimension entries.
double distance2(const SimplexPointSet& s, std::size_t p, const std::vector<double>& q) {
  double d = 0.0;
  for (std::size_t k = 0; k < s.dimension; ++k) d += (s.coordinate(p, k) - q[k]) * (s.coordinate(p, k) - q[k]);
  return d;
}

std::vector<double> point_of(const SimplexPointSet& s, std::size_t p) {
  // Coordinates lie point after point in one flat array, so point p occupies the entries from p *
  // dimension up to, but not including, (p + 1) * dimension.
  return {s.samples.begin() + static_cast<long>(p * s.dimension),
          s.samples.begin() + static_cast<long>((p + 1) * s.dimension)};
}

// Every kind: 30 points on the simplex; the first nearest the centroid; each of the first 8 the
// farthest from those before it; the other 22 in drawn order; nothing lost.
template <class Set>
void check_point_set() {
  const Set set;
  // The same count and seed as the default set but no reordering, so this is the raw sequence that
  // the default set has to be a permutation of.
  const Set drawn(30, 1, 0);
  const std::size_t d = set.dimension;
  ASSERT_EQ(set.candidate_count, 30u);
  ASSERT_EQ(set.spread_count, 8u);
  ASSERT_EQ(set.samples.size(), 30 * d);

  for (std::size_t p = 0; p < 30; ++p) {
    double sum = 0.0;
    for (std::size_t k = 0; k < d; ++k) {
      EXPECT_GT(set.coordinate(p, k), 0.0);
      sum += set.coordinate(p, k);
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }

  const std::vector<double> centroid(d, 1.0 / static_cast<double>(d));
  // Ties are allowed here and in the spread check below, since only being no worse than the other
  // points is required.
  for (std::size_t p = 1; p < 30; ++p) EXPECT_LE(distance2(set, 0, centroid), distance2(set, p, centroid));

  for (std::size_t r = 1; r < 8; ++r) {
    // Distance from p to the closest of the picks 0 to r - 1. The start value 1e300 lies far above
    // any squared distance on the simplex, which is at most 2, so the first pick always replaces
    // it.
    const auto nearest_pick = [&](std::size_t p) {
      double m = 1e300;
      for (std::size_t q = 0; q < r; ++q) m = std::min(m, distance2(set, p, point_of(set, q)));
      return m;
    };
    // The comparison covers later picks as well as the unpicked rest: pick r had to beat
    // everything still available when it was chosen.
    for (std::size_t p = r + 1; p < 30; ++p) EXPECT_GE(nearest_pick(r), nearest_pick(p)) << "pick " << r;
  }

  // The set is a reordering of the drawn points; the last 22 are a subsequence of the draw.
  std::vector<std::size_t> drawn_index(30);
  for (std::size_t p = 0; p < 30; ++p) {
    std::size_t found = 30;
    for (std::size_t q = 0; q < 30; ++q) {
      // Exact equality is intended, because reordering moves coordinates without recomputing them.
      if (point_of(drawn, q) == point_of(set, p)) found = q;
    }
    // An ASSERT leaves only this function, so the calls for the other kinds still run.
    ASSERT_LT(found, 30u) << "point " << p << " is not a drawn point";
    drawn_index[p] = found;
  }
  std::vector<std::size_t> sorted = drawn_index;
  // Sorted indices that read 0 to 29 prove that no drawn point was dropped or used twice. The
  // lookup above cannot show this, as two points could have found the same index.
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t q = 0; q < 30; ++q) EXPECT_EQ(sorted[q], q);
  // Starting at p = 9 compares entries 8 and 9 first, so the eight spread points in front are
  // exempt from the rising order.
  for (std::size_t p = 9; p < 30; ++p) EXPECT_LT(drawn_index[p - 1], drawn_index[p]);
}

TEST(SimplexPointSet, EveryKindHoldsThirtyWellSpreadPoints) {
  check_point_set<SegmentPointSet>();
  check_point_set<TrianglePointSet>();
  check_point_set<FaceTrianglePointSet>();
  check_point_set<TetrahedronPointSet>();
}

TEST(SimplexPointSet, NoSpreadOrFullSpreadKeepsTheDrawnOrder) {
  // Spreading all 30 points is expected to give the drawn order, not a full farthest-point
  // ordering. The inequality below makes sure that the default spread does change the order, so
  // the equality is not trivial.
  const TetrahedronPointSet none(30, 1, 0), full(30, 1, 30), spread;
  EXPECT_EQ(none.samples, full.samples);
  EXPECT_NE(none.samples, spread.samples);
}

// The point sets are compared bit for bit between separate constructions. Samplers built
// independently therefore give repeatable fractions, and tests may read coordinates from any
// instance.
TEST(SimplexPointSet, ConstructionIsDeterministicAndQuadAndFaceAgree) {
  EXPECT_EQ(TetrahedronPointSet().samples, TetrahedronPointSet().samples);
  EXPECT_EQ(TrianglePointSet().samples, FaceTrianglePointSet().samples);
  EXPECT_EQ(QuadStencilSampler().point_set.samples, FaceStencilSampler().point_set.samples);
  EXPECT_EQ(VolumeStencilSampler().point_set.samples, TetrahedronPointSet().samples);
  EXPECT_EQ(EdgeStencilSampler().point_set.samples, SegmentPointSet().samples);
  EXPECT_EQ(SegmentPointSet().generator, SegmentPointSet().generator);
}

// ---------------------------------------------------------------------------------------------
// Stencils on the unit grid

constexpr int EX = 0;

std::array<LevelSetSample, 11> volume_stencil(int component, const Vec3& node = {}) {
  std::array<LevelSetSample, 11> s{};
  // The table holds 11 consecutive rows per component, so component 4 starts at row 44. Values and
  // normals stay zero until the caller sets them.
  for (int i = 0; i < 11; ++i) s[i].position = unit_grid_position(COMPONENT_STENCILS[11 * component + i], node);
  return s;
}

// Fills in the signed distance to the plane dot(n, x) = offset, negative on the inside. Normal and
// offset are divided by the same length, so n may have any length except zero: n = (0, 0, 2) with
// offset 1 is the plane z = 0.5, and a point at z = 1 gets the value 0.5.
void apply_plane(std::array<LevelSetSample, 11>& s, const Vec3& n, double offset) {
  for (LevelSetSample& x : s) {
    x.normal = n / length(n);
    x.value = dot(x.normal, x.position) - offset / length(n);
  }
}

// Parallel lists: media[i] is the medium of structures[i]. The last medium also serves as the
// target that a sample point has to match to count as a hit.
struct Candidates {
  std::array<int32_t, 11> structures;
  std::array<uint16_t, 11> media;
};

Candidates all_entries(int32_t structure, uint16_t medium) {
  Candidates c;
  c.structures.fill(structure);
  c.media.fill(medium);
  return c;
}

TEST(VolumeStencilSampler, AllInsideGivesOneAndTheReferenceCodeNormal) {
  const VolumeStencilSampler sampler;
  const Simulation sim;
  auto s = volume_stencil(EX);
  std::array<uint16_t, 11> codes{};
  for (int i = 0; i < 11; ++i) {
    s[i].value = -1.0;
    // Points 0 to 6 carry code 4 and normals along z of lengths 2 to 8; the other four carry code
    // 9 and normals along x. The result shows which group was averaged, and its length shows that
    // it was normalised.
    codes[i] = i < 7 ? 4 : 9;
    s[i].normal = i < 7 ? Vec3{0, 0, 2.0 + i} : Vec3{1, 0, 0};
  }
  const Candidates c = all_entries(0, 4);
  // The closed form returns a zero normal; stencil_normal has to be called afterwards to fill it
  // in from the points that share the reference point's code.
  StencilFraction r = sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, false);
  EXPECT_DOUBLE_EQ(r.fraction, 1.0);
  EXPECT_EQ(length(r.normal), 0.0);
  sampler.stencil_normal(s.data(), codes.data(), 0, false, r);
  EXPECT_DOUBLE_EQ(r.normal.z, 1.0);
  EXPECT_DOUBLE_EQ(r.fraction, 1.0);
  // From a reference point of the other code, the other normals.
  sampler.stencil_normal(s.data(), codes.data(), 8, false, r);
  EXPECT_DOUBLE_EQ(r.normal.x, 1.0);
  // Sampled results keep their normal.
  const StencilFraction kept = r;
  // Reference point 0 would give the z normal again if the flag were ignored, so a surviving x
  // normal proves that the call left the result alone.
  sampler.stencil_normal(s.data(), codes.data(), 0, true, r);
  EXPECT_EQ(r.normal.x, kept.normal.x);
}

// Share of the double pyramid on the side x - x0 <= c of a plane across the axis of Ex.
double pyramid_share_across_axis(double c) {
  // The cross-section at distance t from the middle is a square of side 1 - 2|t|. Integrating its
  // area from the apex at -0.5 and dividing by the total volume 1/3 gives 4 (c + 0.5)^3, e.g.
  // 0.0625 at c = -0.25; the other half follows by symmetry. Valid for c from -0.5 to 0.5.
  return c <= 0.0 ? 4.0 * std::pow(c + 0.5, 3) : 1.0 - 4.0 * std::pow(0.5 - c, 3);
}

TEST(VolumeStencilSampler, PlaneAcrossTheAxisGivesTheExactDoublePyramidShare) {
  const VolumeStencilSampler sampler;
  const Simulation sim;
  const Candidates c = all_entries(0, 4);
  const std::array<uint16_t, 11> codes{};
  for (double offset : {-0.4, -0.25, -0.1, 0.05, 0.3, 0.45}) {
    for (int component : {0, 4}) {  // Ex, and Hy whose axis is y
      const int a = component % 3;
      const Vec3 node{2, -1, 3};
      auto s = volume_stencil(component, node);
      Vec3 n;
      n[a] = 1.0;
      // The offset is measured from s0, so the coordinate of s0 is added to obtain the plane's
      // absolute position. This keeps the expected share independent of the node.
      apply_plane(s, n, s[0].position[a] + offset);
      const StencilFraction r =
          sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, false);
      EXPECT_NEAR(r.fraction, pyramid_share_across_axis(offset), 1e-13) << "component " << component << " offset "
                                                                         << offset;
    }
  }
}

TEST(VolumeStencilSampler, ObliquePlaneMatchesBruteForceShareOfTheStencil) {
  const VolumeStencilSampler sampler;
  const Simulation sim;
  const Candidates c = all_entries(0, 4);
  const std::array<uint16_t, 11> codes{};
  const Vec3 n{0.3, -0.8, 0.52};
  const double offset = 0.12;  // relative to s0
  auto s = volume_stencil(EX);
  apply_plane(s, n, dot(n, s[0].position) + offset);
  const StencilFraction r = sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, false);

  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  int in_stencil = 0, below = 0;
  for (int k = 0; k < 2000000; ++k) {
    const Vec3 d{u(rng), u(rng), u(rng)};
    // Rejection from the unit cube keeps about a third of the draws, the volume of the double
    // pyramid.
    if (!in_double_pyramid(d, 0)) continue;
    ++in_stencil;
    below += dot(n, d) <= offset;
  }
  const double share = static_cast<double>(below) / in_stencil;
  // The tolerance is five standard deviations of the counted share, about 0.003 for this number of
  // draws.
  EXPECT_NEAR(r.fraction, share, 5.0 * std::sqrt(share * (1 - share) / in_stencil));
}

TEST(VolumeStencilSampler, SampledPlaneApproachesTheExactShareWithThePlaneNormal) {
  const VolumeStencilSampler sampler;
  Simulation sim;
  const Vec3 n{0.2, 0.9, -0.4};
  auto s = volume_stencil(EX);
  const double offset = dot(n, s[0].position) + 0.1;
  add_structure(sim, half_space(n, offset), 9);
  apply_plane(s, n, offset);
  std::array<uint16_t, 11> codes{};
  // Codes follow the sign of the level set, so they agree with the structure added above. A
  // tetrahedron with differing codes is then one that the plane really cuts.
  for (int i = 0; i < 11; ++i) codes[i] = s[i].value <= 0.0 ? 9 : MEDIUM_BACKGROUND;
  const Candidates c = all_entries(0, 9);

  const StencilFraction exact =
      sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, false);
  // The inputs are the same as before, but sampling asks the structure in sim about its own
  // points, whereas the closed form reads the values at the stencil points.
  const StencilFraction sampled =
      sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
  // 30 points per cut tetrahedron: a few per cent.
  EXPECT_NEAR(sampled.fraction, exact.fraction, 0.05);
  const Vec3 unit = n / length(n);
  // Each hit on a plane contributes the same normal, so the direction is exact even though the
  // fraction is only approximate.
  EXPECT_NEAR(length(sampled.normal - unit), 0.0, 1e-12);
}

// A tetrahedron of the stencil's size away from every surface, with all four codes given.
std::array<LevelSetSample, 4> tetrahedron_at(const Vec3& origin) {
  std::array<LevelSetSample, 4> v{};
  v[0].position = origin;
  v[1].position = origin + Vec3{0.5, 0, 0};
  v[2].position = origin + Vec3{0, 0.5, 0};
  v[3].position = origin + Vec3{0, 0, 0.5};
  return v;
}

Vec3 point_in(const SimplexPointSet& set, std::size_t p, const std::array<LevelSetSample, 4>& v) {
  Vec3 x;
  // The barycentric coordinates weight the four vertices, so the set must be a tetrahedron set
  // with four coordinates per point.
  for (int k = 0; k < 4; ++k) x = x + set.coordinate(p, static_cast<std::size_t>(k)) * v[k].position;
  return x;
}

TEST(VolumeStencilSampler, SampledSimplexDecidesUniformVerticesWithTheSpreadPoints) {
  const VolumeStencilSampler sampler;
  Simulation sim;
  const Vec3 centre{0.3, 0.2, 0.1};
  add_structure(sim, ball(centre, 3.0), 9);  // holds the whole tetrahedron, normals vary
  const auto v = tetrahedron_at({0, 0, 0});
  const int32_t points[4] = {0, 1, 2, 3};
  std::array<uint16_t, 11> codes;
  codes.fill(9);
  const Candidates c = all_entries(0, 9);

  const StencilFraction r =
      sampler.simplex_fraction(v.data(), points, sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
  EXPECT_EQ(r.fraction, 1.0);
  Vec3 mean8;
  for (std::size_t p = 0; p < 8; ++p) {
    const Vec3 d = point_in(sampler.point_set, p, v) - centre;
    mean8 = mean8 + d / length(d);
  }
  mean8 = mean8 / 8.0;
  EXPECT_NEAR(length(r.normal - mean8), 0.0, 1e-14);
  // One containment test per spread point and no more: the vertices share the target code and all
  // eight points agree, so the remaining 22 are skipped.
  EXPECT_EQ(dynamic_cast<const FieldShape&>(*sim.structures[0]->geometry).contains_calls, 8);
}

TEST(VolumeStencilSampler, OneSpreadPointAgainstTheVerticesCountsAllThirty) {
  const VolumeStencilSampler sampler;
  Simulation sim;
  const auto v = tetrahedron_at({0, 0, 0});
  // A plane that cuts away a corner of the tetrahedron: find one that misses some of the first 8.
  const Vec3 n{1, 1, 1};
  double cut = 0.0;
  int misses8 = 0;
  // The sum x + y + z reaches 0.5 in this tetrahedron. The cut moves down from 0.45 until a spread
  // point falls outside, and the loop variable keeps that value for the structure below.
  for (cut = 0.45; cut > 0.05; cut -= 0.01) {
    misses8 = 0;
    for (std::size_t p = 0; p < 8; ++p) misses8 += dot(n, point_in(sampler.point_set, p, v)) > cut;
    if (misses8 > 0) break;
  }
  ASSERT_GT(misses8, 0);
  add_structure(sim, half_space(n, cut), 9);
  int hits30 = 0;
  for (std::size_t p = 0; p < 30; ++p) hits30 += dot(n, point_in(sampler.point_set, p, v)) <= cut;

  const int32_t points[4] = {0, 1, 2, 3};
  std::array<uint16_t, 11> codes;
  codes.fill(9);
  const Candidates c = all_entries(0, 9);
  const StencilFraction r =
      sampler.simplex_fraction(v.data(), points, sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
  // A single disagreeing spread point widens the count to all 30, so the denominator is 30 and not
  // 8.
  EXPECT_DOUBLE_EQ(r.fraction, hits30 / 30.0);
  // Misses add nothing to the normal but still count in the mean, so its length equals the
  // fraction here.
  EXPECT_NEAR(length(r.normal - (hits30 / 30.0) * (n / length(n))), 0.0, 1e-14);

  // Differing vertex codes count all thirty from the start.
  codes[2] = MEDIUM_BACKGROUND;
  const StencilFraction mixed =
      sampler.simplex_fraction(v.data(), points, sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
  EXPECT_DOUBLE_EQ(mixed.fraction, hits30 / 30.0);
}

TEST(StencilSamplers, BackgroundTopCandidateHitsOnlyTheBackgroundTarget) {
  const QuadStencilSampler sampler;
  Simulation sim;
  add_structure(sim, half_space({1, 0, 0}, -100.0), 3);  // far away: never contains a point
  std::array<LevelSetSample, 3> v{};
  v[1].position = {1, 0, 0};
  v[2].position = {0, 1, 0};
  const int32_t points[3] = {0, 1, 2};
  // Point 1 differs from the other two vertices, which forces sampling instead of a decision by
  // the vertex codes.
  const uint16_t codes[5] = {3, MEDIUM_BACKGROUND, 3, 3, 3};
  // The search starts at the end of the list, where -1 stands for the background. It settles every
  // sample point before structure 0 is reached.
  const int32_t structures[5] = {0, 0, 0, 0, -1};
  const uint16_t background_target[5] = {3, 3, 3, 3, MEDIUM_BACKGROUND};
  const StencilFraction hit =
      sampler.simplex_fraction(v.data(), points, sim, codes, structures, background_target, 0, true);
  EXPECT_EQ(hit.fraction, 1.0);
  // A hit on the background has no surface of its own: no normal.
  EXPECT_EQ(length(hit.normal), 0.0);
  // The last entry is both the medium of the background candidate and the target, so comparing
  // media alone would count a hit. The expected 0 shows that index -1 matches only a background
  // target.
  const uint16_t other_target[5] = {3, 3, 3, 3, 7};
  EXPECT_EQ(sampler.simplex_fraction(v.data(), points, sim, codes, structures, other_target, 0, true).fraction, 0.0);
}

TEST(StencilSamplers, SearchGoesDownTheCandidatesToTheFirstContainingStructure) {
  const EdgeStencilSampler sampler;
  Simulation sim;
  add_structure(sim, half_space({1, 0, 0}, 10.0), 4);    // contains the segment
  add_structure(sim, half_space({1, 0, 0}, 0.25), 9);    // contains its first quarter
  add_structure(sim, half_space({1, 0, 0}, -10.0), 9);   // contains none of it
  std::array<LevelSetSample, 2> v{};
  v[1].position = {1, 0, 0};
  const int32_t points[2] = {0, 1};
  const uint16_t codes[3] = {9, 4, 4};
  const int32_t structures[3] = {0, 1, 2};
  int quarter = 0;
  // With vertices at x = 0 and x = 1, the second barycentric coordinate is x itself.
  for (std::size_t p = 0; p < 30; ++p) quarter += sampler.point_set.coordinate(p, 1) <= 0.25;
  // Both counts must be non-empty; otherwise one of the two outcomes below would go untested.
  ASSERT_GT(quarter, 0);
  ASSERT_LT(quarter, 30);
  // Structure 1 decides its quarter (its medium is the target); structure 0 the rest (a miss).
  const uint16_t quarter_hits[3] = {4, 9, 9};
  // Target 9 comes from the last entry. Structure 2 contains nothing, so the search moves on to
  // structure 1, whose medium 9 makes its quarter hits; the other points fall to structure 0 with
  // medium 4 and miss.
  EXPECT_DOUBLE_EQ(sampler.simplex_fraction(v.data(), points, sim, codes, structures, quarter_hits, 0, true).fraction,
                   quarter / 30.0);
  // Structure 1 now carries another medium: its quarter stops the search as misses.
  const uint16_t rest_hits[3] = {9, 4, 9};
  // Structure 1 still contains the first quarter but now has medium 4. The search ends there as a
  // miss and does not go on to structure 0, whose medium 9 would have matched.
  EXPECT_DOUBLE_EQ(sampler.simplex_fraction(v.data(), points, sim, codes, structures, rest_hits, 0, true).fraction,
                   (30 - quarter) / 30.0);
}

TEST(EdgeStencilSampler, UniformVertexCodesNeedNoContainmentTest) {
  const EdgeStencilSampler sampler;
  Simulation sim;
  auto shape = half_space({1, 0, 0}, 0.5);
  add_structure(sim, shape, 9);
  std::array<LevelSetSample, 2> v{};
  v[1].position = {1, 0, 0};
  const int32_t points[2] = {0, 1};
  const int32_t structures[3] = {0, 0, 0};
  const uint16_t media[3] = {9, 9, 9};
  const uint16_t other[3] = {4, 4, 4};
  // Uniform codes settle an edge directly: 0 if they differ from the target, 1 if they equal it.
  // The tetrahedron case above still tests its spread points when the codes are uniform.
  EXPECT_EQ(sampler.simplex_fraction(v.data(), points, sim, other, structures, media, 0, true).fraction, 0.0);
  const uint16_t same[3] = {9, 9, 9};
  EXPECT_EQ(sampler.simplex_fraction(v.data(), points, sim, same, structures, media, 0, true).fraction, 1.0);
  EXPECT_EQ(shape->contains_calls, 0);
  // Mixed codes sample all 30 points.
  const uint16_t mixed[3] = {9, 4, 4};
  int inside = 0;
  for (std::size_t p = 0; p < 30; ++p) inside += sampler.point_set.coordinate(p, 1) <= 0.5;
  EXPECT_DOUBLE_EQ(sampler.simplex_fraction(v.data(), points, sim, mixed, structures, media, 0, true).fraction,
                   inside / 30.0);
  // The counter was still 0 after the two uniform calls, so these 30 tests all belong to the mixed
  // one.
  EXPECT_EQ(shape->contains_calls, 30);
}

TEST(EdgeStencilSampler, ClosedFormMeasuresFromTheInsideEnd) {
  const EdgeStencilSampler sampler;
  const Simulation sim;
  // e0 at 0, e1 at -1, e2 at +2 on x; interface at x = 0.5, inside below.
  std::array<LevelSetSample, 3> s{};
  const double x[3] = {0.0, -1.0, 2.0};
  // The values are -0.5, -1.5 and 1.5. Segment e0-e1 lies fully inside with length 1; e0-e2 is cut
  // at 0.5 / (0.5 + 1.5) = 1/4 of its length 2, which adds 0.5.
  for (int i = 0; i < 3; ++i) s[i] = {{x[i], 0, 0}, {1, 0, 0}, x[i] - 0.5, 0};
  const uint16_t codes[3] = {0, 0, 0};
  const int32_t structures[3] = {0, 0, 0};
  const StencilFraction r = sampler.integrate(s.data(), sim, codes, structures, codes, 0, false);
  // Inside length 1 + 0.5 of the total 3.
  EXPECT_DOUBLE_EQ(r.fraction, 1.5 / 3.0);
  // Reversed level set: only e2's side inside.
  for (auto& q : s) {
    // The inside end of the cut segment is now e2: 1.5 / (1.5 + 0.5) = 3/4 of length 2 gives 1.5,
    // while e0-e1 contributes nothing. The normal is flipped too, so it still points towards
    // growing values.
    q.value = -q.value;
    q.normal = {-1, 0, 0};
  }
  EXPECT_DOUBLE_EQ(sampler.integrate(s.data(), sim, codes, structures, codes, 0, false).fraction, 1.5 / 3.0);
}

TEST(FaceStencilSampler, LineAcrossTheFaceGivesTheExactAreaShare) {
  const FaceStencilSampler sampler;
  const Simulation sim;
  // Face of normal z at the origin of a unit cell; line x + 2y = 0.9 with inside below.
  std::array<LevelSetSample, 9> s{};
  const Vec3 n = Vec3{1, 2, 0} / std::sqrt(5.0);
  for (int f = 0; f < 9; ++f) {
    // Nine rows per face normal, so 18 is the first row for z.
    s[f].position = unit_grid_position(FACE_STENCILS[18 + f]);
    s[f].normal = n;
    s[f].value = dot(n, s[f].position) - 0.9 / std::sqrt(5.0);
  }
  const uint16_t codes[9] = {};
  const int32_t structures[9] = {};
  // The region x + 2y <= 0.9 in the unit square: a triangle with legs 0.9 and 0.45.
  EXPECT_NEAR(sampler.integrate(s.data(), sim, codes, structures, codes, 2, false).fraction, 0.5 * 0.9 * 0.45,
              1e-14);
}

TEST(QuadStencilSampler, ClosedFormDiamondShare) {
  const QuadStencilSampler sampler;
  const Simulation sim;
  // q0 at the origin, outer points at distance 1/2 on x and y, in cyclic order.
  const Vec3 p[5] = {{0, 0, 0}, {-0.5, 0, 0}, {0, -0.5, 0}, {0.5, 0, 0}, {0, 0.5, 0}};
  std::array<LevelSetSample, 5> s{};
  // Only the point at x = -0.5 has a negative value, -0.25. Against 0.25 at the centre, this puts
  // the cut halfway along that spoke.
  for (int i = 0; i < 5; ++i) s[i] = {p[i], {1, 0, 0}, p[i].x + 0.25, 0};
  const uint16_t codes[5] = {};
  const int32_t structures[5] = {};
  // x <= -0.25 cuts the corner triangle of half the diamond's half-width: 1/8 of its area.
  const StencilFraction r = sampler.integrate(s.data(), sim, codes, structures, codes, 2, false);
  EXPECT_DOUBLE_EQ(r.fraction, 0.125);
  EXPECT_EQ(length(r.normal), 0.0);
}

TEST(StencilSamplers, SamplePointBeyondAnExtrusionBoundIsTestedAtTheBound) {
  const VolumeStencilSampler sampler;
  Simulation sim;
  sim.extrusion_clipping.apply[0][1] = true;
  sim.extrusion_clipping.bounds[0][1] = 0.5;
  sim.extrusion_clipping.tolerance[0][1] = 1e-7;
  // x + z <= 0.5: at the bound x = 0.5 every point with z <= 0 is inside.
  add_structure(sim, half_space({1, 0, 1}, 0.5), 9);
  const auto v = tetrahedron_at({0.7, 0.0, -0.5});  // every point beyond the bound
  const VolumeStencilSampler& ps = sampler;
  int outside_unclamped = 0;
  for (std::size_t p = 0; p < 30; ++p) {
    const Vec3 x = point_in(ps.point_set, p, v);
    // Counts the points that would fail if tested where they are. The assertion below needs at
    // least one, or a result of 1 would not prove that x was moved to the bound.
    outside_unclamped += x.x + x.z > 0.5 + 1e-7;
  }
  ASSERT_GT(outside_unclamped, 0);
  const int32_t points[4] = {0, 1, 2, 3};
  std::array<uint16_t, 11> codes;
  codes.fill(9);
  const Candidates c = all_entries(0, 9);
  const StencilFraction r =
      sampler.simplex_fraction(v.data(), points, sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
  EXPECT_EQ(r.fraction, 1.0);
  // Beyond the bound the normal (1, 0, 1) loses its x part, and what remains is scaled back to
  // unit length.
  EXPECT_NEAR(length(r.normal - Vec3{0, 0, 1}), 0.0, 1e-15);
}

TEST(StencilSamplers, ZeroLengthEdgeAndFaceStencilsReturnTheirNaNUnchecked) {
  const EdgeStencilSampler edge;
  const Simulation sim;
  std::array<LevelSetSample, 3> s{};
  const uint16_t codes[3] = {};
  const int32_t structures[3] = {};
  // All three points coincide, so the fraction is zero length over zero length. The edge sampler
  // hands the NaN to its caller, whereas the volume and quad samplers in the tests below end the
  // process.
  EXPECT_TRUE(std::isnan(edge.integrate(s.data(), sim, codes, structures, codes, 0, false).fraction));
}

using StencilSamplersDeathTest = testing::Test;

TEST_F(StencilSamplersDeathTest, InvertedVolumeStencilIsAnInternalError) {
  const VolumeStencilSampler sampler;
  const Simulation sim;
  auto s = volume_stencil(EX);
  for (auto& x : s) {
    // Mirroring y reverses the orientation of the tetrahedra. Values of -1 at all points mean that
    // no cut is involved, so the geometry alone causes the exit.
    x.position.y = -x.position.y;  // coordinates decreasing along y
    x.value = -1.0;
  }
  const Candidates c = all_entries(0, 0);
  const std::array<uint16_t, 11> codes{};
  // EXPECT_EXIT runs the call in a child process and matches its error output against a regular
  // expression, hence the escaped full stops.
  EXPECT_EXIT(sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, false),
              testing::ExitedWithCode(1), "An internal error has occured\\. Please contact Zentrava support\\.");
}

TEST_F(StencilSamplersDeathTest, NaNSimplexFractionIsAnInternalError) {
  const VolumeStencilSampler sampler;
  const Simulation sim;
  std::array<LevelSetSample, 11> s{};  // every point at the origin: flat tetrahedra
  for (auto& x : s) x.value = 1.0;
  // The sign change is what makes the sampler compute a cut; on tetrahedra without volume that
  // calculation yields the NaN.
  s[0].value = s[1].value = -1.0;  // tetrahedra (s0, m, corner, s1) are cut in two
  const Candidates c = all_entries(0, 0);
  const std::array<uint16_t, 11> codes{};
  EXPECT_EXIT(sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, false),
              testing::ExitedWithCode(1), "occured");
}

TEST_F(StencilSamplersDeathTest, QuadStencilWithoutAreaIsAnInternalError) {
  const QuadStencilSampler sampler;
  const Simulation sim;
  std::array<LevelSetSample, 5> s{};
  for (auto& x : s) x.value = -1.0;
  const uint16_t codes[5] = {};
  const int32_t structures[5] = {};
  EXPECT_EXIT(sampler.integrate(s.data(), sim, codes, structures, codes, 0, false), testing::ExitedWithCode(1),
              "occured");
}

// Sampled stencils over a group of spheres ask it through the one member that answers for it over
// the stencil where it can name one: fractions and normals stay those of asking the group itself.
TEST(StencilSamplers, SampledGroupAnswersAsWithoutItsMembersRegions) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(2.0, 30.0);
  std::uniform_real_distribution<double> r(1.0, 3.5);
  std::vector<GeometryPtr> members;
  std::vector<std::pair<Vec3, double>> balls;
  for (int i = 0; i < 120; ++i) {
    const Vec3 c{u(rng), u(rng), u(rng)};
    balls.push_back({c, r(rng)});
    members.push_back(std::make_shared<Sphere>(translation_pair(c), balls.back().second));
  }
  const auto group = std::make_shared<GeometryGroup>(members);
  // Checks that the group switched this mode on by itself. The loop below sets the flag by hand
  // and would not notice if it had started out off.
  ASSERT_TRUE(group->answers_by_member);
  Simulation sim;
  add_structure(sim, group, 9);
  const Candidates c = all_entries(0, 9);
  const VolumeStencilSampler sampler;
  std::uniform_real_distribution<double> w(-1.0, 1.0);
  int cut = 0;
  for (const auto& [centre, radius] : balls) {
    Vec3 d{w(rng), w(rng), w(rng)};
    // A random direction scaled to the radius gives a point on the sphere's surface. Rounding it
    // to a grid node moves each coordinate by at most 0.5, so the stencil there has a good chance
    // of being cut.
    const Vec3 p = centre + (radius / length(d)) * d;
    auto s = volume_stencil(EX, {std::round(p.x), std::round(p.y), std::round(p.z)});
    std::array<uint16_t, 11> codes{};
    for (int i = 0; i < 11; ++i) {
      // The whole group is asked, not just the current ball, because neighbouring spheres may
      // overlap the same stencil.
      codes[i] = group->contains(s[i].position, true, 1e-6) ? 9 : MEDIUM_BACKGROUND;
    }
    // The remainder is zero for 0 and for 11 inside points, so only stencils with both kinds of
    // points are counted.
    cut += std::count(codes.begin(), codes.end(), 9) % 11 != 0;
    // Both runs use the same group object, codes and point set and differ only in this flag, so
    // the results must be identical and need no tolerance.
    group->answers_by_member = true;
    const StencilFraction by_member =
        sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
    group->answers_by_member = false;
    const StencilFraction by_group =
        sampler.integrate(s.data(), sim, codes.data(), c.structures.data(), c.media.data(), 0, true);
    EXPECT_EQ(by_member.fraction, by_group.fraction);
    EXPECT_TRUE(by_member.normal.x == by_group.normal.x && by_member.normal.y == by_group.normal.y &&
                by_member.normal.z == by_group.normal.z);
  }
  // More than half of the 120 stencils must be cut; otherwise the comparison would mostly cover
  // stencils lying entirely inside or outside.
  EXPECT_GT(cut, 60);
}

}  // namespace
}  // namespace quelto
