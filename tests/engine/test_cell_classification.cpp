#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "common/constants.h"
#include "engine/cell_classification.h"
#include "tests/engine/classification_scene.h"

namespace quelto {
namespace {

using namespace classify_test;

// Every stencil below belongs to cell (2, 2, 2) of a 6-cell unit grid; its Ex point is
// (2.5, 2, 2), its Ey point (2, 2.5, 2), its Hx point (2, 2.5, 2.5).
constexpr int64_t I = 2, J = 2, K = 2;

// Share of the Ex volume stencil (the double pyramid |dx| + max(|dy|, |dz|) <= 1/2 around s0)
// on the side dx <= c of a plane across the axis: the two apex caps are pyramids of volume
// 4 (1/2 - |c|)^3 / 3 out of the total 1/3.
double share_below_across(double c) { return c <= 0.0 ? 4.0 * std::pow(c + 0.5, 3) : 1.0 - 4.0 * std::pow(0.5 - c, 3); }

// Share of the same stencil on the side dy >= c (c >= 0) of a plane along the axis: the
// section at dy = t has area (1/2 - |t|)(1 + 2|t|) = 1/2 - 2 t^2, which integrates from c to 1/2
// to 1/6 - c/2 + 2c^3/3 out of 1/3.
double share_above_along(double c) { return 0.5 - 1.5 * c + 2.0 * c * c * c; }

void expect_normal(const ComponentSubpixel& c, const Vec3& n, const char* what) {
  EXPECT_NEAR(c.normal[0], n.x, 1e-6) << what;
  EXPECT_NEAR(c.normal[1], n.y, 1e-6) << what;
  EXPECT_NEAR(c.normal[2], n.z, 1e-6) << what;
}

void expect_start_values(const ComponentSubpixel& c, const char* what) {
  EXPECT_EQ(c.medium_a, MEDIUM_BACKGROUND) << what;
  EXPECT_EQ(c.medium_b, MEDIUM_NONE) << what;
  EXPECT_EQ(c.fill_fraction, 0.0f) << what;
  EXPECT_EQ(c.contour_fraction, 0.0f) << what;
  EXPECT_EQ(c.surface_impedance_weight, 0.0f) << what;
  EXPECT_EQ(c.singularity_coefficient, 0.0f) << what;
  for (const float n : c.normal) EXPECT_EQ(n, 0.0f) << what;
}

// ---------------------------------------------------------------------------------------------
// Grid-aligned box faces against the analytic shares

struct AcrossCase {
  const char* what;
  double c;       // face at x = 2.5 + c
  bool box_below;  // the box fills x <= face, otherwise x >= face
  bool a_is_box;
  double fill;
  double normal_x;
};

TEST(CellClassification, BoxFaceAcrossTheExAxisGivesTheStencilShareOfMediumB) {
  // fill is always the share of the side s0 does not lie on, and the normal points out of it.
  const double above_02 = 1.0 - share_below_across(0.2), below_m03 = share_below_across(-0.3);
  const AcrossCase cases[] = {
      {"box below, s0 inside", 0.2, true, true, above_02, -1.0},
      {"box above, s0 outside", 0.2, false, false, above_02, -1.0},
      {"box below, s0 outside", -0.3, true, false, below_m03, 1.0},
      {"box above, s0 inside", -0.3, false, true, below_m03, 1.0},
  };
  for (const AcrossCase& t : cases) {
    Scene s;
    const uint16_t m = s.add_medium(cell_test::isotropic(4.0f));
    const double face = 2.5 + t.c;
    s.add_structure(t.box_below ? world_box({-FAR, -FAR, -FAR}, {face, FAR, FAR})
                                : world_box({face, -FAR, -FAR}, {FAR, FAR, FAR}),
                    m);
    s.paint();
    const CellSubpixelData d = s.cell(I, J, K);
    const ComponentSubpixel& ex = d.component(0, 0);
    EXPECT_EQ(ex.medium_a, t.a_is_box ? m : MEDIUM_BACKGROUND) << t.what;
    EXPECT_EQ(ex.medium_b, t.a_is_box ? MEDIUM_BACKGROUND : m) << t.what;
    EXPECT_NEAR(ex.fill_fraction, t.fill, 1e-6) << t.what;
    expect_normal(ex, {t.normal_x, 0.0, 0.0}, t.what);
    EXPECT_EQ(ex.contour_fraction, 0.0f) << t.what;  // dielectric method is not contour-path
  }
}

TEST(CellClassification, BoxFaceAlongTheExAxisInAnOffsetSpan) {
  // The face y = 2.2 leaves s0 outside: medium_b is the box, whose outward normal is -y. The
  // map of a span starting at cell 1 must address the same points.
  const std::array<int64_t, 6> spans[] = {{0, 6, 0, 6, 0, 6}, {1, 5, 1, 4, 2, 6}};
  for (const auto& span : spans) {
    Scene s;
    const uint16_t m = s.add_medium(cell_test::isotropic(4.0f));
    s.add_structure(world_box({-FAR, 2.2, -FAR}, {FAR, FAR, FAR}), m);
    s.paint(span);
    const CellSubpixelData d = s.cell(I, J, K);
    const ComponentSubpixel& ex = d.component(0, 0);
    EXPECT_EQ(ex.medium_a, MEDIUM_BACKGROUND);
    EXPECT_EQ(ex.medium_b, m);
    EXPECT_NEAR(ex.fill_fraction, share_above_along(0.2), 1e-6) << span[0];
    expect_normal(ex, {0.0, -1.0, 0.0}, "along");
    // Ez's stencil (z from 2 to 3 at y within 2 +- 1/2) sees the same face; Ey's own point
    // (y = 2.5) lies inside the box and only its lower end outside.
    EXPECT_EQ(d.component(0, 2).medium_a, MEDIUM_BACKGROUND);
    EXPECT_EQ(d.component(0, 2).medium_b, m);
    EXPECT_EQ(d.component(0, 1).medium_a, m);
    EXPECT_EQ(d.component(0, 1).medium_b, MEDIUM_BACKGROUND);
  }
}

TEST(CellClassification, StencilInOneStructureTakesItsMediumWithoutMeasurement) {
  Scene s;
  const uint16_t m = s.add_medium(cell_test::isotropic(4.0f));
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {2.7, FAR, FAR}), m);
  s.paint();
  const CellSubpixelData d = s.cell(I, J, K);
  // Ey and Ez of cell (2, 2, 2) have x in [1.5, 2.5]: inside.
  for (int a = 1; a < 3; ++a) {
    EXPECT_EQ(d.component(0, a).medium_a, m);
    EXPECT_EQ(d.component(0, a).medium_b, MEDIUM_NONE);
    EXPECT_EQ(d.component(0, a).fill_fraction, 0.0f);
  }
  // Cell (4, 2, 2) lies outside every structure.
  const CellSubpixelData far = s.cell(4, J, K);
  for (int a = 0; a < 3; ++a) expect_start_values(far.component(0, a), "outside");
}

// ---------------------------------------------------------------------------------------------
// Cells whose stencils hold one structure

// The row scan against the stencils read point by point from the map: a cell it reports holds
// that one entry at every stencil point of the components its record fills and has exactly the
// record the cell-by-cell classification gives; a cell whose whole 4^3 block of doubled-grid
// points (all the stencils reach) holds one entry is reported. Scanned in chunks of several
// lengths, over a span offset from the grid's origin, with and without a magnetic conductor.
TEST(CellClassification, UniformCellsFoundInARowAreTheCellsOfOneStructure) {
  for (const bool pmc : {false, true}) {
    Scene s(14);
    s.sim.has_pmc = pmc;
    s.sim.subpixel_methods.lossy_metal = SurfaceImpedance;
    const uint16_t dielectric = s.add_medium(cell_test::isotropic(4.0f));
    const uint16_t metal = s.add_medium(std::make_shared<UniformMedium>(3, MediumKind::LossyMetal));
    s.add_structure(world_box({1.2, 0.7, -FAR}, {7.6, 8.3, 6.4}), dielectric);
    s.add_structure(world_box({4.1, 2.2, 2.6}, {FAR, 5.9, 8.8}), metal);
    s.add_structure(world_box({-FAR, 6.6, 3.1}, {3.4, FAR, FAR}), pmc ? MEDIUM_PMC : MEDIUM_PEC);
    // Cubes that hold one point each, at every combination of boundary and centre planes, in
    // the open beyond the boxes: unlike a box they reach a stencil point between two that agree.
    for (const double x : {9.0, 11.5}) {
      for (const double y : {8.0, 10.5}) {
        for (const double z : {10.0, 12.5}) {
          s.add_structure(world_box({x - 0.1, y - 0.1, z - 0.1}, {x + 0.1, y + 0.1, z + 0.1}), metal);
        }
      }
    }
    const std::array<int64_t, 6> span = {1, 13, 2, 14, 1, 14};
    s.paint(span);
    CellClassificationTables tables;
    prepare_cell_classification(tables, s.sim, s.map);
    ASSERT_EQ(tables.uniform_records.size(), s.sim.structures.size() + 1);

    const int fields = pmc ? 2 : 1;
    int reported = 0, mixed = 0;
    for (const int64_t chunk : {int64_t{1}, int64_t{4}, UNIFORM_SCAN_CELLS}) {
      for (int64_t i = span[0]; i < span[1]; ++i) {
        for (int64_t j = span[2]; j < span[3]; ++j) {
          for (int64_t lo = span[4]; lo < span[5]; lo += chunk) {
            const int64_t hi = std::min(span[5], lo + chunk);
            std::array<uint32_t, UNIFORM_SCAN_CELLS> found;
            find_uniform_cells(tables, s.map, i, j, lo, hi, found.data());
            for (int64_t k = lo; k < hi; ++k) {
              const int64_t base[3] = {2 * (i - span[0]), 2 * (j - span[2]), 2 * (k - span[4])};
              const int32_t own = s.map.at(base[0], base[1], base[2]);
              bool stencils_one = true, block_one = true;
              for (int f = 0; f < fields; ++f) {
                for (int a = 0; a < 3; ++a) {
                  const StencilOffset* stencil = component_stencil(f, a);
                  for (std::size_t p = 0; p < COMPONENT_STENCIL_POINTS; ++p) {
                    int64_t q[3];
                    for (int b = 0; b < 3; ++b) q[b] = base[b] + 2 * stencil[p].cell[b] + stencil[p].half[b];
                    stencils_one &= s.map.at(q[0], q[1], q[2]) == own;
                  }
                }
              }
              for (int dx = 0; dx < 4; ++dx) {
                for (int dy = 0; dy < 4; ++dy) {
                  for (int dz = 0; dz < 4; ++dz) block_one &= s.map.at(base[0] + dx, base[1] + dy, base[2] + dz) == own;
                }
              }
              const uint32_t e = found[static_cast<std::size_t>(k - lo)];
              if (e == NOT_UNIFORM) {
                EXPECT_FALSE(block_one) << "cell " << i << " " << j << " " << k << " pmc " << pmc;
                ++mixed;
                continue;
              }
              ++reported;
              ASSERT_TRUE(stencils_one) << "cell " << i << " " << j << " " << k << " pmc " << pmc;
              ASSERT_EQ(StructureIndexMap::index_of(e), own);
              EXPECT_TRUE(tables.uniform_records[e].same_bits(s.cell(i, j, k)))
                  << "cell " << i << " " << j << " " << k << " pmc " << pmc;
            }
          }
        }
      }
    }
    // Both kinds of cell occur in every chunking.
    EXPECT_GT(reported, 3 * 150) << pmc;
    EXPECT_GT(mixed, 3 * 150) << pmc;
  }
}

TEST(CellClassification, ConformalMetalLeavesNoUniformRecords) {
  Scene s;
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {2.7, FAR, FAR}), MEDIUM_PEC);
  s.paint();
  s.size_conformal();
  CellClassificationTables tables;
  prepare_cell_classification(tables, s.sim, s.map);
  EXPECT_TRUE(tables.uniform_records.empty());
}

// ---------------------------------------------------------------------------------------------
// Medium codes of the two fields

TEST(CellClassification, MagneticEntriesKeepStartValuesWithoutPmcOrConformalMetal) {
  Scene s;
  const uint16_t m = s.add_medium(cell_test::isotropic(4.0f));
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {2.7, FAR, FAR}), m);
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {2.3, FAR, FAR}), MEDIUM_PMC);
  s.paint();
  const CellSubpixelData d = s.cell(I, J, K);
  for (int a = 0; a < 3; ++a) expect_start_values(d.component(1, a), "H without pmc");
  EXPECT_EQ(d.component(0, 0).medium_a, m);
}

TEST(CellClassification, PmcIsBackgroundToTheElectricFieldAndMetalToTheMagnetic) {
  Scene s;
  s.sim.has_pmc = true;
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), MEDIUM_PMC);
  s.paint();
  const CellSubpixelData d = s.cell(I, J, K);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(d.component(0, a).medium_a, MEDIUM_BACKGROUND);
    EXPECT_EQ(d.component(1, a).medium_a, MEDIUM_PMC);
    EXPECT_EQ(d.component(1, a).medium_b, MEDIUM_NONE);
  }
}

TEST(CellClassification, MagneticStencilSeesOnlyPmc) {
  // A dielectric and a PEC structure half across the Hx stencil are both background to H.
  Scene s;
  s.sim.has_pmc = true;
  const uint16_t m = s.add_medium(cell_test::isotropic(4.0f));
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, 2.6, FAR}), m);
  s.add_structure(world_box({-FAR, 2.6, -FAR}, {FAR, FAR, FAR}), MEDIUM_PEC);
  s.paint();
  const CellSubpixelData d = s.cell(I, J, K);
  for (int a = 0; a < 3; ++a) expect_start_values(d.component(1, a), "H around dielectric and PEC");
}

TEST(CellClassification, MediumWithPecAlongOneAxisIsPecForThatComponentOnly) {
  Scene s;
  auto medium = cell_test::isotropic(4.0f);
  medium->kinds[1] = MediumKind::PEC;
  const uint16_t m = s.add_medium(medium);
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), m);
  s.paint();
  const CellSubpixelData d = s.cell(I, J, K);
  EXPECT_EQ(d.component(0, 0).medium_a, m);
  EXPECT_EQ(d.component(0, 1).medium_a, MEDIUM_PEC);
  EXPECT_EQ(d.component(0, 2).medium_a, m);
}

TEST(CellClassification, LossyMetalInsideIsPecOnlyUnderSurfaceImpedance) {
  for (const int32_t method : {SurfaceImpedance, Staircasing, VolumetricAveraging}) {
    Scene s;
    s.sim.subpixel_methods.lossy_metal = method;
    const uint16_t metal = s.add_medium(std::make_shared<UniformMedium>(3, MediumKind::LossyMetal));
    s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), metal);
    s.paint();
    const CellSubpixelData d = s.cell(I, J, K);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(d.component(0, a).medium_a, method == SurfaceImpedance ? MEDIUM_PEC : metal) << method;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Subpixel identifiers

TEST(CellClassification, MediaSharingAnIdentifierCountAsTheTopStructuresMedium) {
  // Structure 2 below the face x = 2.7 holds s0, structure 5 above it holds s2. Structures 0, 1,
  // 3 and 4 lie outside the grid.
  struct Case {
    const char* what;
    bool identifiers_on;
    uint64_t id_low, id_high;
    bool swap_media;
    uint16_t want_a, want_b;
  };
  const uint16_t m3 = 3, m4 = 4;
  const Case cases[] = {
      {"shared identifier: the structure-5 medium everywhere", true, 77, 77, false, m4, MEDIUM_NONE},
      {"shared identifier, media swapped", true, 77, 77, true, m3, MEDIUM_NONE},
      {"different identifiers", true, 77, 78, false, m3, m4},
      {"identifier zero", true, 0, 0, false, m3, m4},
      {"simulation without identifiers", false, 77, 77, false, m3, m4},
  };
  for (const Case& t : cases) {
    Scene s;
    s.sim.has_subpixel_identifiers = t.identifiers_on;
    s.add_media_up_to(4);
    s.sim.media[m3]->subpixel_identifier = t.id_low;
    s.sim.media[m4]->subpixel_identifier = t.id_high;
    const auto outside = [] { return world_box({50.0, 50.0, 50.0}, {51.0, 51.0, 51.0}); };
    s.add_structure(outside(), 0);
    s.add_structure(outside(), 0);
    s.add_structure(world_box({-FAR, -FAR, -FAR}, {2.7, FAR, FAR}), t.swap_media ? m4 : m3);
    s.add_structure(outside(), 0);
    s.add_structure(outside(), 0);
    s.add_structure(world_box({2.7, -FAR, -FAR}, {FAR, FAR, FAR}), t.swap_media ? m3 : m4);
    s.paint();
    const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
    if (t.want_b == MEDIUM_NONE) {
      EXPECT_EQ(ex.medium_a, t.swap_media ? m3 : m4) << t.what;
      EXPECT_EQ(ex.fill_fraction, 0.0f) << t.what;
    } else {
      EXPECT_EQ(ex.medium_a, t.swap_media ? m4 : m3) << t.what;
      EXPECT_NEAR(ex.fill_fraction, 1.0 - share_below_across(0.2), 1e-6) << t.what;
    }
    EXPECT_EQ(ex.medium_b, t.want_b) << t.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Conformal metal

// The face holding side `slot` of the Ex edge of relative cell q (b = y, c = z): slot 0 the
// z-face of q, slot 1 the y-face of the cell below along z, slot 2 the z-face of the cell below
// along y, slot 3 the y-face of q.
struct SlotFace {
  std::array<int64_t, 3> cell;
  int normal;
};
SlotFace ex_slot_face(std::array<int64_t, 3> q, int slot) {
  switch (slot) {
    case 0: return {q, 2};
    case 1: return {{q[0], q[1], q[2] - 1}, 1};
    case 2: return {{q[0], q[1] - 1, q[2]}, 2};
    default: return {q, 1};
  }
}

struct Side {
  int slot;
  float open;
  uint16_t medium;
  float wedge_angle = 3.1415927410125732f;
  int32_t wedge_axis = 1;
  float e_coefficient = 0.0f;
};

// A conformal scene of background only, with the given sides on the Ex edge of cell (2, 2, 2).
void flag_ex_sides(Scene& s, const std::vector<Side>& sides) {
  const std::array<int64_t, 3> q = {I, J, K};
  for (const Side& side : sides) {
    ConformalFaceRecord r;
    r.metal_medium = MEDIUM_PEC;
    r.edge_open_fraction[side.slot] = side.open;
    r.edge_medium[side.slot] = side.medium;
    r.wedge_angle = side.wedge_angle;
    r.wedge_axis = side.wedge_axis;
    r.e_singularity_coefficient = side.e_coefficient;
    const SlotFace f = ex_slot_face(q, side.slot);
    s.add_face_record(f.cell, f.normal, r);
    s.conformal.edge_flags.at(I, J, K)[0][static_cast<std::size_t>(side.slot)] = 1;
  }
}

TEST(CellClassification, ConformalEdgeTakesTheFirstSideThatIsNotFullyOpen) {
  struct Case {
    const char* what;
    std::vector<Side> sides;
    uint16_t a, b;
    float fill;
  };
  const float fully_open = 0.99999988f;      // 1 - 2^-23: still counts
  const float above_fully_open = 0.99999994f;  // 1 - 2^-24: open
  const Case cases[] = {
      {"slot 0 partly open", {{0, 0.25f, 7}}, 7, MEDIUM_PEC, 0.75f},
      {"slot 0 nearly closed", {{0, 0.0004f, 7}}, MEDIUM_PEC, MEDIUM_NONE, 0.0f},
      {"slot 0 at the closing limit 2^-11", {{0, 0.00048828125f, 7}}, 7, MEDIUM_PEC, 1.0f - 0.00048828125f},
      {"slot 0 open, slot 1 decides", {{0, 1.0f, 7}, {1, 0.5f, 3}}, 3, MEDIUM_PEC, 0.5f},
      {"slot 0 decides before slot 1", {{0, 0.25f, 7}, {1, 0.5f, 3}}, 7, MEDIUM_PEC, 0.75f},
      {"slot 3 after open slots 1 and 2", {{1, 1.0f, 7}, {2, 1.0f, 7}, {3, 0.1f, 5}}, 5, MEDIUM_PEC, 0.9f},
      {"open side at 1 - 2^-23", {{2, fully_open, 6}}, 6, MEDIUM_PEC, 1.0f - fully_open},
      {"open side above 1 - 2^-23", {{2, above_fully_open, 6}}, MEDIUM_BACKGROUND, MEDIUM_NONE, 0.0f},
      {"no flagged side", {}, MEDIUM_BACKGROUND, MEDIUM_NONE, 0.0f},
  };
  for (const Case& t : cases) {
    Scene s;
    s.paint();
    s.size_conformal();
    flag_ex_sides(s, t.sides);
    const CellSubpixelData d = s.cell(I, J, K);
    const ComponentSubpixel& ex = d.component(0, 0);
    EXPECT_EQ(ex.medium_a, t.a) << t.what;
    EXPECT_EQ(ex.medium_b, t.b) << t.what;
    EXPECT_FLOAT_EQ(ex.fill_fraction, t.fill) << t.what;
    // Ey and Hx meet no record (Hy and Hz read the records of the cell's own y- and z-faces).
    EXPECT_EQ(d.component(0, 1).medium_a, MEDIUM_BACKGROUND) << t.what;
    expect_start_values(d.component(1, 0), t.what);
  }
}

TEST(CellClassification, ConformalEdgeCoefficientOfTheSmallestWedgeAcrossTheAxis) {
  const float right = 1.5707963705062866f;
  struct Case {
    const char* what;
    std::vector<Side> sides;
    float coefficient;
  };
  const Case cases[] = {
      {"right angle then sheet", {{0, 1.0f, 7, right, 2, 0.3f}, {3, 1.0f, 7, 0.0f, 1, 0.7f}}, 0.7f},
      {"sheet then right angle", {{0, 1.0f, 7, 0.0f, 1, 0.7f}, {3, 1.0f, 7, right, 2, 0.3f}}, 0.7f},
      {"right angle alone", {{1, 1.0f, 7, right, 2, 0.3f}}, 0.3f},
      {"wedge along the component's axis", {{0, 1.0f, 7, 0.0f, 0, 0.7f}}, 0.0f},
      {"angle neither 0 nor pi/2", {{0, 1.0f, 7, 2.0f, 1, 0.5f}}, 0.0f},
      {"no wedge", {{0, 0.5f, 7}}, 0.0f},
  };
  for (const Case& t : cases) {
    Scene s;
    s.paint();
    s.size_conformal();
    flag_ex_sides(s, t.sides);
    const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
    EXPECT_EQ(ex.singularity_coefficient, t.coefficient) << t.what;
  }
  // Fully open sides leave the medium to the rest of the classification, which keeps the
  // coefficient: here the uniform background.
  Scene s;
  s.paint();
  s.size_conformal();
  flag_ex_sides(s, {{0, 1.0f, 7, 0.0f, 1, 0.7f}});
  const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
  EXPECT_EQ(ex.medium_a, MEDIUM_BACKGROUND);
  EXPECT_EQ(ex.singularity_coefficient, 0.7f);
}

TEST(CellClassification, ConformalEdgeIsIgnoredInAFullyAnisotropicStencil) {
  Scene s;
  const uint16_t m = s.add_medium(cell_test::fully_anisotropic({2, 0, 0, 0, 3, 0, 0, 0, 4}));
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), m);
  s.paint();
  s.size_conformal();
  flag_ex_sides(s, {{0, 0.25f, 7, 0.0f, 1, 0.7f}});
  const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
  EXPECT_EQ(ex.medium_a, m);
  EXPECT_EQ(ex.medium_b, MEDIUM_NONE);
  EXPECT_EQ(ex.singularity_coefficient, 0.0f);
}

TEST(CellClassification, ConformalMagneticFaceFromItsRecordOrClosed) {
  Scene s;
  s.paint();
  s.size_conformal();
  // Hx: the x-face of the cell is closed. Hy: a lossy-metal record with a right-angle wedge.
  // Hz: a record without a wedge.
  s.conformal.face_index.at(I, J, K)[0] = FACE_CLOSED;
  ConformalFaceRecord wedge;
  wedge.open_fraction = 0.4f;
  wedge.metal_medium = 5;
  wedge.interface_length_density = 2.5f;
  wedge.wedge_angle = 1.5707963705062866f;
  wedge.h_singularity_coefficient = 0.25f;
  wedge.e_singularity_coefficient = 0.125f;
  s.add_face_record({I, J, K}, 1, wedge);
  ConformalFaceRecord plain = wedge;
  plain.wedge_angle = 3.1415927410125732f;
  plain.metal_medium = MEDIUM_PEC;
  plain.interface_length_density = 0.0f;
  s.add_face_record({I, J, K}, 2, plain);

  const CellSubpixelData d = s.cell(I, J, K);
  const ComponentSubpixel& hx = d.component(1, 0);
  EXPECT_EQ(hx.medium_a, MEDIUM_PMC);
  EXPECT_EQ(hx.medium_b, MEDIUM_NONE);
  EXPECT_EQ(hx.fill_fraction, 0.0f);
  const ComponentSubpixel& hy = d.component(1, 1);
  EXPECT_EQ(hy.medium_a, 5);
  EXPECT_EQ(hy.fill_fraction, 0.4f);
  EXPECT_EQ(hy.surface_impedance_weight, 2.5f);
  EXPECT_EQ(hy.singularity_coefficient, 0.25f);
  const ComponentSubpixel& hz = d.component(1, 2);
  EXPECT_EQ(hz.medium_a, MEDIUM_PEC);
  EXPECT_EQ(hz.fill_fraction, 0.4f);
  EXPECT_EQ(hz.singularity_coefficient, 0.0f);
  // A record is read only through the flags of the edges: Ey and Ez are unflagged here.
  EXPECT_EQ(d.component(0, 1).medium_a, MEDIUM_BACKGROUND);
}

TEST(CellClassificationDeathTest, FlaggedEdgeSlotWithoutRecordEndsTheProcess) {
  Scene s;
  s.paint();
  s.size_conformal();
  s.conformal.edge_flags.at(I, J, K)[0][2] = 1;
  EXPECT_EXIT(s.cell(I, J, K), ::testing::ExitedWithCode(1), "An internal error has occured");
  // A closed face is not a record either.
  s.conformal.face_index.at(I, J - 1, K)[2] = FACE_CLOSED;
  EXPECT_EXIT(s.cell(I, J, K), ::testing::ExitedWithCode(1), "An internal error has occured");
}

}  // namespace
}  // namespace quelto
