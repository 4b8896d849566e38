#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "common/constants.h"
#include "engine/stencil_kernels.h"
#include "engine/stencil_tables.h"
#include "simulation/simulation.h"
#include "tests/engine/stencil_test_shapes.h"

namespace quelto {
namespace {

using namespace stencil_test;

constexpr int32_t PRECISE = SUBPIXEL_SCHEME_PRECISE;
constexpr int32_t SIMPLE = SUBPIXEL_SCHEME_SIMPLE;
constexpr int32_t SAMPLED = SUBPIXEL_SCHEME_SAMPLED;

// One stencil's kernel inputs with the points of a table group on the unit grid.
template <std::size_t K>
struct Stencil {
  std::array<int32_t, K> indices{};
  std::array<uint16_t, K> codes{};
  std::array<Vec3, K> positions{};
  std::array<Vec3, K> queries{};
  std::array<LevelSetSample, K> samples{};
  int32_t reference = 0;

  void set_positions(const StencilOffset* table, const Vec3& node = {}) {
    for (std::size_t i = 0; i < K; ++i) positions[i] = queries[i] = unit_grid_position(table[i], node);
  }
  void fill(int32_t index, uint16_t code) {
    indices.fill(index);
    codes.fill(code);
  }
  bool positions_only_from(std::size_t first) const {
    for (std::size_t i = first; i < K; ++i) {
      if (length(samples[i].normal) != 0.0 || samples[i].position.x != positions[i].x) return false;
    }
    return true;
  }
};

using VolumeStencil = Stencil<11>;

StencilFraction run_volume(const Simulation& sim, int32_t scheme, VolumeStencil& s, uint32_t axis = 0,
                           std::size_t structure = 0) {
  static const VolumeStencilSampler sampler;
  return volume_stencil_fraction(sampler, sim, scheme, s.indices, s.reference, s.codes, axis,
                                 *sim.structures[structure], s.positions, s.queries, s.samples);
}

double run_edge(const Simulation& sim, int32_t scheme, Stencil<3>& s, uint32_t axis = 0, std::size_t structure = 0) {
  static const EdgeStencilSampler sampler;
  return edge_stencil_fraction(sampler, sim, scheme, s.indices, s.reference, s.codes, axis,
                               *sim.structures[structure], s.positions, s.queries, s.samples);
}

// Share of the double pyramid on the side x - x0 <= c of a plane across the Ex axis.
double pyramid_share_across_axis(double c) {
  return c <= 0.0 ? 4.0 * std::pow(c + 0.5, 3) : 1.0 - 4.0 * std::pow(0.5 - c, 3);
}

// The edge stencil of Ex at the origin: middle point, then the two ends.
Stencil<3> ex_edge() {
  Stencil<3> s;
  const StencilOffset points[3] = {COMPONENT_STENCILS[0], COMPONENT_STENCILS[1], COMPONENT_STENCILS[2]};
  s.set_positions(points);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Pairing

struct PairingCase {
  const char* what;
  std::array<int32_t, 5> indices;
  std::array<uint16_t, 5> codes;
  int distinct;
  std::array<int32_t, 5> want_structures;
  std::array<uint16_t, 5> want_media;
};

TEST(PairStencilCandidates, ListsFollowTheNumberOfStructures) {
  const uint16_t BG = MEDIUM_BACKGROUND, NONE = MEDIUM_NONE;
  const PairingCase cases[] = {
      {"two structures: only the upper one", {3, 5, 3, 5, 5}, {7, 9, 7, 9, 9}, 2, {5, 5, 5, 5, 5}, {9, 9, 9, 9, 9}},
      {"one structure, two codes", {4, 4, 4, 4, 4}, {9, 7, 9, 9, 7}, 1, {4, 4, 4, 4, 4}, {7, 7, 9, 9, 9}},
      {"background and one structure", {-1, 5, -1, -1, 5}, {BG, 9, BG, BG, 9}, 2, {5, 5, 5, 5, 5}, {9, 9, 9, 9, 9}},
      {"background and two structures", {5, -1, 3, -1, 5}, {9, BG, 7, BG, 9}, 3, {-1, -1, 3, 5, 5}, {BG, BG, 7, 9, 9}},
      {"unpaired points are left out", {5, 8, 3, 2, 5}, {9, NONE, 7, NONE, 9}, 2, {5, 5, 5, 5, 5}, {9, 9, 9, 9, 9}},
      {"short lists are filled with the last pair", {1, 2, 3, 0, 0}, {4, 5, 6, NONE, NONE}, 3, {1, 2, 3, 3, 3}, {4, 5, 6, 6, 6}},
      {"no pair at all", {1, 2, 3, 4, 5}, {NONE, NONE, NONE, NONE, NONE}, 0, {-1, -1, -1, -1, -1}, {BG, BG, BG, BG, BG}},
  };
  for (const PairingCase& c : cases) {
    std::array<int32_t, 5> structures{};
    std::array<uint16_t, 5> media{};
    EXPECT_EQ(pair_stencil_candidates(c.indices.data(), c.codes.data(), 5, structures.data(), media.data()), c.distinct)
        << c.what;
    EXPECT_EQ(structures, c.want_structures) << c.what;
    EXPECT_EQ(media, c.want_media) << c.what;
  }
  // The edge stencil of one structure at codes 7 and 9: (s, 7), (s, 9), (s, 9), target 9.
  const int32_t idx[3] = {2, 2, 2};
  const uint16_t codes[3] = {9, 7, 9};
  int32_t structures[3];
  uint16_t media[3];
  EXPECT_EQ(pair_stencil_candidates(idx, codes, 3, structures, media), 1);
  EXPECT_EQ(media[0], 7);
  EXPECT_EQ(media[1], 9);
  EXPECT_EQ(media[2], 9);
}

// ---------------------------------------------------------------------------------------------
// Closed form against analytic shares

TEST(VolumeStencilFraction, PrecisePlaneGivesTheDoublePyramidShareAndNormal) {
  Simulation sim;
  const Vec3 node{3, 1, -2};
  for (double offset : {-0.3, -0.05, 0.2, 0.4}) {
    sim.structures.clear();
    VolumeStencil s;
    s.set_positions(component_stencil(0, 0), node);
    add_structure(sim, half_space({1, 0, 0}, s.positions[0].x + offset), 9);
    s.fill(0, 9);
    const StencilFraction r = run_volume(sim, PRECISE, s);
    EXPECT_NEAR(r.fraction, pyramid_share_across_axis(offset), 1e-13) << "offset " << offset;
    EXPECT_NEAR(length(r.normal - Vec3{1, 0, 0}), 0.0, 1e-15);
  }
}

TEST(VolumeStencilFraction, PreciseSphereMatchesBruteForceShare) {
  Simulation sim;
  // A radius-20 ball whose surface passes a tenth of a cell beyond s0 = (1/2, 0, 0).
  const Vec3 centre = Vec3{0.5, 0.0, 0.0} - 20.1 * Vec3{0.6, 0.8, 0.0};
  add_structure(sim, ball(centre, 20.0), 9);
  VolumeStencil s;
  s.set_positions(component_stencil(0, 0));
  s.fill(0, 9);
  const StencilFraction r = run_volume(sim, PRECISE, s);

  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  int in_stencil = 0, inside = 0;
  for (int k = 0; k < 1000000; ++k) {
    const Vec3 d{u(rng), u(rng), u(rng)};
    if (!in_double_pyramid(d, 0)) continue;
    ++in_stencil;
    inside += length(s.positions[0] + d - centre) <= 20.0;
  }
  const double share = static_cast<double>(inside) / in_stencil;
  ASSERT_GT(share, 0.2);
  ASSERT_LT(share, 0.8);
  // Linearising a radius-20 surface over a unit stencil errs by about 1 / (8 * 20) of a cell.
  EXPECT_NEAR(r.fraction, share, 0.01);
  EXPECT_NEAR(length(r.normal - Vec3{0.6, 0.8, 0.0}), 0.0, 0.05);
}

TEST(EdgeStencilFraction, PrecisePlaneCrossingTheEdge) {
  Simulation sim;
  add_structure(sim, half_space({1, 0, 0}, 0.3), 9);
  Stencil<3> s = ex_edge();
  s.fill(0, 9);
  EXPECT_DOUBLE_EQ(run_edge(sim, PRECISE, s), 0.3);
}

TEST(FaceStencilFraction, PreciseLineAcrossTheFace) {
  Simulation sim;
  add_structure(sim, half_space({1, 2, 0}, 0.9), 9);
  Stencil<9> s;
  s.set_positions(face_stencil(2));
  s.fill(0, 9);
  const FaceStencilSampler sampler;
  const double r = face_stencil_fraction(sampler, sim, PRECISE, s.indices, 0, s.codes, 2, *sim.structures[0],
                                         s.positions, s.queries, s.samples);
  EXPECT_NEAR(r, 0.5 * 0.9 * 0.45, 1e-14);
}

TEST(QuadStencilFraction, PreciseDiamondShareAndNormal) {
  Simulation sim;
  add_structure(sim, half_space({0, 0, 1}, -0.25), 9);
  // The quad of a sheet of normal y at Ex: s0, s1, s7, s2, s9 (a diamond in the x-z plane).
  Stencil<5> s;
  const StencilOffset points[5] = {COMPONENT_STENCILS[0], COMPONENT_STENCILS[1], COMPONENT_STENCILS[7],
                                   COMPONENT_STENCILS[2], COMPONENT_STENCILS[9]};
  s.set_positions(points);
  s.fill(0, 9);
  const QuadStencilSampler sampler;
  const StencilFraction r = quad_stencil_fraction(sampler, sim, PRECISE, s.indices, 0, s.codes, 0,
                                                  *sim.structures[0], s.positions, s.queries, s.samples);
  EXPECT_DOUBLE_EQ(r.fraction, 0.125);
  EXPECT_NEAR(length(r.normal - Vec3{0, 0, 1}), 0.0, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// Simple path

TEST(VolumeStencilFraction, SimplePathMarksOtherCodesOutsideWithoutAskingTheShape) {
  Simulation sim;
  // The shape lives where the queries point: ten units up x from the positions.
  auto shape = half_space({1, 0, 0}, 10.5);
  add_structure(sim, shape, 9);
  VolumeStencil s;
  s.set_positions(component_stencil(0, 0));
  s.fill(0, 9);
  for (std::size_t i = 0; i < 11; ++i) s.queries[i] = s.positions[i] + Vec3{10, 0, 0};
  s.codes[2] = s.codes[5] = 4;  // s2 and s5 in another medium
  run_volume(sim, SIMPLE, s);
  EXPECT_EQ(shape->distance_calls, 9);
  for (int i : {2, 5}) {
    EXPECT_EQ(s.samples[i].value, 1.0);
    EXPECT_EQ(length(s.samples[i].normal), 0.0);
    EXPECT_EQ(s.samples[i].position.x, s.positions[i].x);
  }
  // Values come from the queries, positions stay as given.
  EXPECT_DOUBLE_EQ(s.samples[0].value, 0.0);
  EXPECT_DOUBLE_EQ(s.samples[1].value, -0.5);
  EXPECT_EQ(s.samples[1].position.x, 0.0);

  // All points in the reference medium: the simple rule is the closed form of the plane.
  s.fill(0, 9);
  EXPECT_NEAR(run_volume(sim, SIMPLE, s).fraction, pyramid_share_across_axis(0.0), 1e-13);
}

TEST(VolumeStencilFraction, PreciseSchemeOnAShapeWithoutFastDistanceIsTheSimpleRule) {
  Simulation sim;
  auto shape = ball({0.9, 0.1, 0.0}, 0.6);
  shape->fast_distance = false;
  add_structure(sim, shape, 9);
  VolumeStencil a, b;
  a.set_positions(component_stencil(0, 0));
  a.fill(0, 9);
  a.codes[4] = a.codes[8] = MEDIUM_BACKGROUND;
  a.indices[4] = a.indices[8] = -1;
  a.indices[6] = 1;  // a third structure would force sampling if pairing were done
  b = a;
  const StencilFraction ra = run_volume(sim, PRECISE, a);
  const StencilFraction rb = run_volume(sim, SIMPLE, b);
  EXPECT_EQ(ra.fraction, rb.fraction);
  EXPECT_EQ(ra.normal.x, rb.normal.x);
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(a.samples[i].value, b.samples[i].value) << i;
    EXPECT_EQ(a.samples[i].normal.y, b.samples[i].normal.y) << i;
  }
  EXPECT_EQ(a.samples[4].value, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Choice of the sampled path

TEST(VolumeStencilFraction, ThreeStructuresTakeTheSampledPathUnderThePreciseScheme) {
  Simulation sim;
  add_structure(sim, half_space({1, 0, 0}, 0.2), 7);
  add_structure(sim, half_space({0, 1, 0}, 0.1), 9);
  VolumeStencil s;
  s.set_positions(component_stencil(0, 0));
  s.fill(1, 9);
  s.indices[1] = 0;
  s.codes[1] = 7;
  s.indices[3] = -1;
  s.codes[3] = MEDIUM_BACKGROUND;
  VolumeStencil sampled = s;
  const StencilFraction precise = run_volume(sim, PRECISE, s, 0, 1);
  const StencilFraction reference = run_volume(sim, SAMPLED, sampled, 0, 1);
  EXPECT_EQ(precise.fraction, reference.fraction);
  EXPECT_EQ(precise.normal.y, reference.normal.y);
  EXPECT_TRUE(s.positions_only_from(0));
  EXPECT_GT(precise.fraction, 0.0);
  EXPECT_LT(precise.fraction, 1.0);
}

TEST(VolumeStencilFraction, NonSmoothPreciseQuerySwitchesToSamplingAfterThatPoint) {
  Simulation sim;
  // Not smooth around s3 = (1/2, -1/2, -1/2) of Ex.
  const auto rough = [](const Vec3& p) { return length(p - Vec3{0.5, -0.5, -0.5}) < 0.1; };
  add_structure(sim, half_space({1, 0, 0}, 0.3, rough), 9);
  VolumeStencil s;
  s.set_positions(component_stencil(0, 0));
  s.fill(0, 9);
  s.codes[1] = MEDIUM_BACKGROUND;
  s.indices[1] = -1;
  VolumeStencil sampled = s;
  const StencilFraction r = run_volume(sim, PRECISE, s);
  EXPECT_EQ(r.fraction, run_volume(sim, SAMPLED, sampled).fraction);
  EXPECT_TRUE(s.positions_only_from(4));
  EXPECT_DOUBLE_EQ(s.samples[3].value, 0.2);  // the failing point keeps its own query
  EXPECT_EQ(s.samples[2].normal.x, 1.0);
}

TEST(VolumeStencilFraction, PreciseNormalsMustStayWithinATenthOfEachOther) {
  for (double spread : {0.05, 0.2}) {
    Simulation sim;
    // The normal turns by `spread` (Euclidean) between x < 0.25 and x >= 0.25: s1 sees the other.
    const double angle = 2.0 * std::asin(spread / 2.0);
    const Vec3 n1{1, 0, 0}, n2{std::cos(angle), std::sin(angle), 0};
    add_structure(sim,
                  std::make_shared<FieldShape>([](const Vec3& p) { return p.x - 0.3; },
                                               [=](const Vec3& p) { return p.x < 0.25 ? n1 : n2; }),
                  9);
    VolumeStencil s;
    s.set_positions(component_stencil(0, 0));
    s.fill(0, 9);
    s.codes[2] = MEDIUM_BACKGROUND;
    s.indices[2] = -1;
    run_volume(sim, PRECISE, s);
    if (spread < 0.1) {
      EXPECT_GT(length(s.samples[10].normal), 0.5) << "spread " << spread << " stays precise";
    } else {
      EXPECT_TRUE(s.positions_only_from(2)) << "spread " << spread << " samples after s1";
    }
  }
}

TEST(VolumeStencilFraction, SideMidpointsFollowTheSimpleRuleEvenWhenNotSmooth) {
  Simulation sim;
  // Not smooth around s8 = (1/2, 1/2, 0) of Ex only.
  const auto rough = [](const Vec3& p) { return length(p - Vec3{0.5, 0.5, 0.0}) < 0.1; };
  add_structure(sim, half_space({1, 0, 0}, 0.6, rough), 9);
  VolumeStencil s;
  s.set_positions(component_stencil(0, 0));
  s.fill(0, 9);
  const StencilFraction r = run_volume(sim, PRECISE, s);
  EXPECT_NEAR(r.fraction, pyramid_share_across_axis(0.1), 1e-13);
  EXPECT_EQ(s.samples[9].normal.x, 1.0);
  EXPECT_DOUBLE_EQ(s.samples[10].value, -0.1);
}

TEST(VolumeStencilFraction, NormalsBeyondAnExtrusionBoundLoseThatAxis) {
  for (bool tilted : {true, false}) {
    Simulation sim;
    sim.extrusion_clipping.apply[0][1] = true;
    sim.extrusion_clipping.bounds[0][1] = -1.0;  // every stencil point lies beyond it on x
    sim.extrusion_clipping.tolerance[0][1] = 1e-7;
    add_structure(sim, half_space(tilted ? Vec3{1, 0, 1} : Vec3{1, 0, 0}, 0.3), 9);
    VolumeStencil s;
    s.set_positions(component_stencil(0, 0));
    s.fill(0, 9);
    s.codes[7] = MEDIUM_BACKGROUND;
    s.indices[7] = -1;
    VolumeStencil sampled = s;
    const StencilFraction r = run_volume(sim, PRECISE, s);
    if (tilted) {
      EXPECT_NEAR(length(s.samples[0].normal - Vec3{0, 0, 1}), 0.0, 1e-15);
      EXPECT_NEAR(length(r.normal - Vec3{0, 0, 1}), 0.0, 1e-15);
      EXPECT_GT(length(s.samples[10].normal), 0.5);  // stayed precise
    } else {
      // A normal along x alone vanishes: the precise path cannot go on.
      EXPECT_EQ(length(s.samples[0].normal), 0.0);
      EXPECT_TRUE(s.positions_only_from(1));
      EXPECT_EQ(r.fraction, run_volume(sim, SAMPLED, sampled).fraction);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sampled path and the candidate lists

// Share of the Ex edge (0 .. 1 on x, middle at 1/2) that the point set puts below x = cut.
double sampled_edge_share_below(double cut) {
  const EdgeStencilSampler sampler;
  int lower = 0, upper = 0;
  for (std::size_t p = 0; p < 30; ++p) {
    // Segment (e0, e1): x = 0.5 b0; segment (e0, e2): x = 0.5 b0 + b1.
    const double b0 = sampler.point_set.coordinate(p, 0), b1 = sampler.point_set.coordinate(p, 1);
    lower += 0.5 * b0 <= cut;
    upper += 0.5 * b0 + b1 <= cut;
  }
  return 0.5 * lower / 30.0 + 0.5 * upper / 30.0;
}

TEST(EdgeStencilFraction, TwoStructuresOfferOnlyTheUpperOneToTheSampler) {
  Simulation sim;
  add_structure(sim, half_space({1, 0, 0}, 5.0), 7);  // covers the whole edge
  add_structure(sim, half_space({1, 0, 0}, 0.3), 9);
  Stencil<3> s = ex_edge();
  // Both segments mixed, so that each is sampled.
  s.indices = {1, 0, 0};
  s.codes = {9, 7, 7};
  const double expected = sampled_edge_share_below(0.3);
  EXPECT_DOUBLE_EQ(run_edge(sim, SAMPLED, s, 0, 1), expected);
  EXPECT_TRUE(s.positions_only_from(0));
  // Background points and the structure: the same share, inside structure 1 only.
  s.indices = {1, -1, -1};
  s.codes = {9, MEDIUM_BACKGROUND, MEDIUM_BACKGROUND};
  EXPECT_DOUBLE_EQ(run_edge(sim, SAMPLED, s, 0, 1), expected);
}

TEST(EdgeStencilFraction, UnpairedPointsStillGetSamples) {
  Simulation sim;
  add_structure(sim, half_space({1, 0, 0}, 0.3), 9);
  Stencil<3> s = ex_edge();
  s.fill(0, 9);
  s.codes[2] = MEDIUM_NONE;
  s.indices[2] = 4;  // would be a second structure if it were paired
  EXPECT_DOUBLE_EQ(run_edge(sim, PRECISE, s), 0.3);
  EXPECT_DOUBLE_EQ(s.samples[2].value, 0.7);
}

// A sheet of normal z whose planar and volume queries report different normals.
class SheetShape : public Geometry {
 public:
  SheetShape() : Geometry(TransformPair{}, false) {
    is_2d_material = true;
    normal_axis = 2;
  }
  BoundingBox bounds() const override { return {}; }
  bool contains(const Vec3&, bool, double) const override { return false; }
  bool in_axial_range(const Vec3&, double) const override { return true; }
  Vec2 planar_distance(const Vec3&, double& distance, bool&, double) const override {
    distance = -0.25;
    return {1.0, 0.0};  // local x
  }
  Vec3 distance_and_normal(const Vec3&, double& distance, bool&, bool, double) const override {
    distance = 0.5;
    return {0, 1, 0};
  }
};

TEST(StencilFractionKernels, FaceKernelAllowsThePlanarPathForSheetsInItsPlane) {
  Simulation sim;
  add_structure(sim, std::make_shared<SheetShape>(), 9);
  Stencil<9> f;
  f.set_positions(face_stencil(2));
  f.fill(0, 9);
  const FaceStencilSampler face;
  face_stencil_fraction(face, sim, SIMPLE, f.indices, 0, f.codes, 2, *sim.structures[0], f.positions, f.queries,
                        f.samples);
  EXPECT_EQ(f.samples[0].normal.x, 1.0);
  EXPECT_EQ(f.samples[0].value, -0.25);

  Stencil<3> e = ex_edge();
  e.fill(0, 9);
  run_edge(sim, SIMPLE, e, 2);  // the sheet's own axis: volume queries
  EXPECT_EQ(e.samples[0].normal.y, 1.0);
  EXPECT_EQ(e.samples[0].value, 0.5);
  run_edge(sim, SIMPLE, e, 0);  // another axis: planar queries
  EXPECT_EQ(e.samples[0].normal.x, 1.0);
}

TEST(VolumeStencilFraction, SampledPlaneAgreesWithThePreciseShare) {
  Simulation sim;
  const Vec3 n{0.3, 0.9, -0.3};
  add_structure(sim, half_space(n, 0.2), 9);
  VolumeStencil s;
  s.set_positions(component_stencil(0, 0));
  for (std::size_t i = 0; i < 11; ++i) {
    const bool inside = dot(n, s.positions[i]) <= 0.2;
    s.indices[i] = inside ? 0 : -1;
    s.codes[i] = inside ? 9 : MEDIUM_BACKGROUND;
  }
  s.reference = 0;
  VolumeStencil precise = s;
  precise.fill(0, 9);  // one structure: the closed form
  const StencilFraction exact = run_volume(sim, PRECISE, precise);
  const StencilFraction sampled = run_volume(sim, SAMPLED, s);
  EXPECT_NEAR(sampled.fraction, exact.fraction, 0.05);
  EXPECT_NEAR(length(sampled.normal - n / length(n)), 0.0, 1e-12);
}

}  // namespace
}  // namespace quelto
