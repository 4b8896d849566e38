#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "common/constants.h"
#include "engine/component_media.h"
#include "tests/engine/classification_scene.h"
#include "tests/engine/stencil_test_shapes.h"

namespace quelto {
namespace {

using namespace classify_test;

// Cell (2, 2, 2) of a 6-cell unit grid: Ex at (2.5, 2, 2), Ez at (2, 2, 2.5).
constexpr int64_t I = 2, J = 2, K = 2;
constexpr uint16_t BG = MEDIUM_BACKGROUND, PEC = MEDIUM_PEC, PMC = MEDIUM_PMC, NONE = MEDIUM_NONE;
// Media of the rule scene: 0..9 isotropic except these.
constexpr uint16_t LOSSY = 6, ANISO = 8;

struct Stencil {
  std::array<int32_t, 11> idx;
  std::array<uint16_t, 11> codes;
};

struct Point {
  int s;
  uint16_t code;
  int32_t idx;
};

// Every point at (base_code, base_idx) except the listed ones.
Stencil stencil(uint16_t base_code, int32_t base_idx, const std::vector<Point>& points = {}) {
  Stencil st;
  st.idx.fill(base_idx);
  st.codes.fill(base_code);
  for (const Point& p : points) {
    st.codes[static_cast<std::size_t>(p.s)] = p.code;
    st.idx[static_cast<std::size_t>(p.s)] = p.idx;
  }
  return st;
}

ComponentSubpixel classify(const Scene& s, int field, int axis, Stencil& st, bool anisotropic) {
  ComponentSubpixel c;
  classify_component_media(c, s.sim, s.params, s.coords, I, J, K, field, axis, st.idx, st.codes, anisotropic);
  return c;
}

void add_rule_media(Scene& s) {
  s.add_media_up_to(9);
  s.sim.media[LOSSY] = std::make_shared<UniformMedium>(3, MediumKind::LossyMetal);
  s.sim.media[ANISO] = cell_test::fully_anisotropic({2, 0, 0, 0, 3, 0, 0, 0, 4});
}

void expect_normal(const ComponentSubpixel& c, const Vec3& n, const std::string& what) {
  EXPECT_NEAR(c.normal[0], n.x, 1e-6) << what;
  EXPECT_NEAR(c.normal[1], n.y, 1e-6) << what;
  EXPECT_NEAR(c.normal[2], n.z, 1e-6) << what;
}

// ---------------------------------------------------------------------------------------------
// Rules that decide without measuring

struct Methods {
  int32_t pec = PECConformal;
  int32_t lossy_metal = SurfaceImpedance;
  int32_t pmc = Staircasing;
  bool all_staircasing = false;  // dielectric, metal and lossy_metal
};

struct RuleCase {
  const char* what;
  Methods methods;
  int field;
  bool anisotropic;
  Stencil st;
  uint16_t a, b;
  float fill;
};

TEST(ClassifyComponentMedia, RulesThatStaircaseOrSplitWithoutGeometry) {
  Methods conformal, staircase, heuristic, stair_all, lossy_stair;
  staircase.pec = Staircasing;
  heuristic.pec = HeuristicPECStaircasing;
  stair_all.all_staircasing = true;
  lossy_stair = stair_all;
  lossy_stair.pec = Staircasing;
  lossy_stair.lossy_metal = Staircasing;
  const RuleCase cases[] = {
      {"three media", conformal, 0, false, stencil(4, 0, {{5, 9, 1}, {9, 7, 2}}), 4, NONE, 0.0f},
      {"two media, everything staircased", stair_all, 0, false,
       stencil(4, 0, {{5, 9, 1}, {6, 9, 1}, {8, 9, 1}}), 4, NONE, 0.0f},
      {"conformal PEC at s0", conformal, 0, false, stencil(4, 0, {{0, PEC, 1}}), PEC, NONE, 0.0f},
      {"conformal PEC around s0 leaves one medium", conformal, 0, false, stencil(PEC, 1, {{0, 4, 0}}), 4, NONE,
       0.0f},
      {"staircased PEC at a corner", staircase, 0, false, stencil(4, 0, {{3, PEC, 1}}), 4, NONE, 0.0f},
      {"staircased PEC at a side midpoint", staircase, 0, false, stencil(4, 0, {{8, PEC, 1}}), PEC, NONE, 0.0f},
      {"staircased PEC at s0 only", staircase, 0, false, stencil(4, 0, {{0, PEC, 1}}), 4, NONE, 0.0f},
      {"staircased PEC at s0 and s7", staircase, 0, false, stencil(4, 0, {{0, PEC, 1}, {7, PEC, 1}}), PEC, NONE,
       0.0f},
      {"heuristic with three media keeps s0", heuristic, 0, false, stencil(PEC, 1, {{1, 4, 0}, {2, 9, 2}}), PEC,
       NONE, 0.0f},
      {"anisotropic end after", conformal, 0, true, stencil(4, 0, {{2, ANISO, 1}}), 4, ANISO, 0.5f},
      {"anisotropic end before", conformal, 0, true, stencil(BG, -1, {{1, ANISO, 1}}), ANISO, BG, 0.5f},
      {"anisotropic s0 only takes the end before", conformal, 0, true, stencil(BG, -1, {{0, ANISO, 1}}), BG, NONE,
       0.0f},
      {"anisotropic elsewhere keeps s0", conformal, 0, true, stencil(4, 0, {{5, ANISO, 1}}), 4, NONE, 0.0f},
      {"anisotropic with PEC at a side midpoint is staircased", conformal, 0, true,
       stencil(4, 0, {{5, ANISO, 1}, {8, PEC, 2}}), PEC, NONE, 0.0f},
      {"anisotropic with PEC at a corner under the heuristic", heuristic, 0, true,
       stencil(4, 0, {{5, ANISO, 1}, {3, PEC, 2}}), 4, NONE, 0.0f},
      {"surface-impedance metal leaves the stencil", staircase, 0, false,
       stencil(LOSSY, 1, {{0, 4, 0}, {1, 4, 0}, {2, 4, 0}}), 4, NONE, 0.0f},
      {"surface-impedance metal at s0", conformal, 0, false, stencil(4, 0, {{0, LOSSY, 1}}), PEC, NONE, 0.0f},
      {"surface-impedance metal at s0 without conformal PEC", staircase, 0, false, stencil(4, 0, {{0, LOSSY, 1}}),
       PEC, NONE, 0.0f},
      {"staircased lossy metal is an ordinary medium", lossy_stair, 0, false, stencil(4, 0, {{8, LOSSY, 1}}), 4,
       NONE, 0.0f},
      {"H: PMC at a side midpoint", conformal, 1, false, stencil(BG, -1, {{9, PMC, 0}}), PMC, NONE, 0.0f},
      {"H: PMC at a corner only", conformal, 1, false, stencil(BG, -1, {{4, PMC, 0}}), BG, NONE, 0.0f},
      {"H: PMC at s0 and a corner", conformal, 1, false, stencil(BG, -1, {{0, PMC, 0}, {4, PMC, 0}}), BG, NONE,
       0.0f},
      {"H: PMC at s0 and a side midpoint", conformal, 1, false, stencil(BG, -1, {{0, PMC, 0}, {7, PMC, 0}}), PMC,
       NONE, 0.0f},
  };
  Scene s;
  add_rule_media(s);
  for (const RuleCase& t : cases) {
    SubpixelMethods& m = s.sim.subpixel_methods;
    m = SubpixelMethods{};
    m.pec = t.methods.pec;
    m.lossy_metal = t.methods.lossy_metal;
    m.pmc = t.methods.pmc;
    if (t.methods.all_staircasing) m.dielectric = m.metal = m.lossy_metal = Staircasing;
    Stencil st = t.st;
    const ComponentSubpixel c = classify(s, t.field, 0, st, t.anisotropic);
    EXPECT_EQ(c.medium_a, t.a) << t.what;
    EXPECT_EQ(c.medium_b, t.b) << t.what;
    EXPECT_EQ(c.fill_fraction, t.fill) << t.what;
    EXPECT_EQ(c.contour_fraction, 0.0f) << t.what;
    expect_normal(c, {}, t.what);
  }
}

TEST(ClassifyComponentMedia, ConformalMetalCodesAreSetAsideInPlace) {
  Scene s;
  add_rule_media(s);
  Stencil st = stencil(4, 0, {{3, PEC, 1}, {9, LOSSY, 2}});
  classify(s, 0, 0, st, false);
  EXPECT_EQ(st.codes[3], NONE);
  EXPECT_EQ(st.codes[9], NONE);
  EXPECT_EQ(st.codes[0], 4);
  // Without surface impedance the lossy metal stays (and, everything staircased, is not
  // measured); an anisotropic stencil keeps every point.
  s.sim.subpixel_methods.dielectric = s.sim.subpixel_methods.metal = Staircasing;
  s.sim.subpixel_methods.lossy_metal = Staircasing;
  st = stencil(4, 0, {{3, PEC, 1}, {9, LOSSY, 2}});
  classify(s, 0, 0, st, false);
  EXPECT_EQ(st.codes[3], NONE);
  EXPECT_EQ(st.codes[9], LOSSY);
  st = stencil(4, 0, {{3, PEC, 1}, {5, ANISO, 2}});
  classify(s, 0, 0, st, true);
  EXPECT_EQ(st.codes[3], PEC);
}

TEST(ClassifyComponentMediaDeathTest, MetalUnderAMethodThatCannotTreatItEndsTheProcess) {
  Scene s;
  add_rule_media(s);
  s.sim.subpixel_methods.pec = VolumetricAveraging;
  Stencil pec = stencil(4, 0, {{5, PEC, 1}});
  EXPECT_EXIT(classify(s, 0, 0, pec, false), ::testing::ExitedWithCode(1), "An internal error has occured");
  s.sim.subpixel_methods.pmc = PECConformal;
  Stencil pmc = stencil(BG, -1, {{5, PMC, 0}});
  EXPECT_EXIT(classify(s, 1, 0, pmc, false), ::testing::ExitedWithCode(1), "An internal error has occured");
}

// ---------------------------------------------------------------------------------------------
// Measured interfaces

TEST(ClassifyComponentMedia, TwoMediaAreMeasuredWithTheComponentPointsMediumFirst) {
  // Structure 0 (medium 4) fills the grid; structure 1 (medium 9) the half x >= 2.7.
  Scene s;
  s.add_media_up_to(9);
  s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), 4);
  s.add_structure(world_box({2.7, -FAR, -FAR}, {FAR, FAR, FAR}), 9);
  std::vector<Point> nines, fours;
  for (int p = 5; p <= 10; ++p) nines.push_back({p, 9, 1});
  for (int p = 1; p <= 10; ++p) fours.push_back({p, 4, 0});
  struct Case {
    const char* what;
    Stencil st;
    uint16_t a, b;
  } cases[] = {
      {"4 at s0..s4, 9 at s5..s10", stencil(4, 0, nines), 4, 9},
      {"9 at s0, 4 elsewhere", stencil(9, 1, fours), 9, 4},
  };
  for (Case& t : cases) {
    const ComponentSubpixel c = classify(s, 0, 0, t.st, false);
    EXPECT_EQ(c.medium_a, t.a) << t.what;
    EXPECT_EQ(c.medium_b, t.b) << t.what;
    EXPECT_GE(c.fill_fraction, 0.0f) << t.what;
    EXPECT_LE(c.fill_fraction, 1.0f) << t.what;
    EXPECT_NEAR(std::hypot(c.normal[0], c.normal[1], c.normal[2]), 1.0, 1e-6) << t.what;
  }
}

TEST(ClassifyComponentMedia, TopStructureOnEitherSideGivesTheSameShareAndNormal) {
  // Ez at (2, 2, 2.5) against the face z = 2.7 between media 4 (below) and 9 (above): medium_b
  // fills the apex cap 4 (0.3)^3 of the stencil whichever structure was painted last, and the
  // normal points out of medium 9 (-z).
  for (const bool nine_on_top : {true, false}) {
    Scene s;
    s.add_media_up_to(9);
    if (nine_on_top) {
      s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), 4);
      s.add_structure(world_box({-FAR, -FAR, 2.7}, {FAR, FAR, FAR}), 9);
    } else {
      s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), 9);
      s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, 2.7}), 4);
    }
    s.paint();
    const ComponentSubpixel ez = s.cell(I, J, K).component(0, 2);
    const std::string what = nine_on_top ? "medium B's structure on top" : "medium A's structure on top";
    EXPECT_EQ(ez.medium_a, 4) << what;
    EXPECT_EQ(ez.medium_b, 9) << what;
    EXPECT_NEAR(ez.fill_fraction, 4.0 * 0.3 * 0.3 * 0.3, 1e-6) << what;
    expect_normal(ez, {0.0, 0.0, -1.0}, what);
  }
}

TEST(ClassifyComponentMedia, VanishingMeasuredNormalBecomesTheXAxisSignedByTheTopSide) {
  // A level set without normals under the simple rule: the measured normal is zero.
  for (const bool top_is_b : {true, false}) {
    Scene s(6, SUBPIXEL_SCHEME_SIMPLE);
    s.add_media_up_to(9);
    const double sign = top_is_b ? -1.0 : 1.0;  // inside z >= 2.7, or z <= 2.7
    s.add_structure(std::make_shared<stencil_test::FieldShape>(
                        [sign](const Vec3& p) { return sign * (p.z - 2.7); }, [](const Vec3&) { return Vec3{}; }),
                    9);
    s.paint();
    const ComponentSubpixel ez = s.cell(I, J, K).component(0, 2);
    const std::string what = top_is_b ? "top side B" : "top side A";
    EXPECT_EQ(ez.medium_a, top_is_b ? BG : 9) << what;
    EXPECT_EQ(ez.medium_b, top_is_b ? 9 : BG) << what;
    EXPECT_GT(ez.fill_fraction, 0.0f) << what;
    EXPECT_LT(ez.fill_fraction, 1.0f) << what;
    expect_normal(ez, {top_is_b ? 1.0 : -1.0, 0.0, 0.0}, what);
  }
}

// ---------------------------------------------------------------------------------------------
// 2D sheets: the in-plane square

struct SheetCase {
  const char* what;
  bool is_2d;
  int normal_axis;
  int face_axis;  // the box fills the half above (or below) 2.2 along this axis
  bool below;
  uint16_t a, b;
  double fill;
  Vec3 normal;
};

TEST(MeasureTwoMediaInterface, SheetInAPlaneContainingTheAxisUsesItsSquare) {
  // Ex at (2.5, 2, 2) against a face 0.2 from s0. The volume stencil sees the share
  // 1/2 - 3c/2 + 2c^3 = 0.216 (the double pyramid's sections have area 1/2 - 2t^2); the in-plane
  // square |d1| + |d2| <= 1/2 holds the corner triangle 0.3^2 = 0.09 of its area 1/2, 0.18.
  // For a sheet of normal z the square is s0, s1, s8, s2, s10 (the x-y plane), of normal y
  // s0, s1, s7, s2, s9 (the x-z plane).
  const double volume = 0.216, square = 0.18;
  const uint16_t m = 0;
  const SheetCase cases[] = {
      {"solid box", false, 2, 1, false, BG, m, volume, {0, -1, 0}},
      {"sheet of normal x along the axis: volume path", true, 0, 1, false, BG, m, volume, {0, -1, 0}},
      {"sheet of normal z, face across y", true, 2, 1, false, BG, m, square, {0, -1, 0}},
      {"sheet of normal z on medium A's side", true, 2, 1, true, m, BG, square, {0, -1, 0}},
      {"sheet of normal z, face across z: one medium in its plane", true, 2, 2, false, BG, NONE, 0.0, {}},
      {"sheet of normal y, face across z", true, 1, 2, false, BG, m, square, {0, 0, -1}},
      {"sheet of normal y, face across y: one medium in its plane", true, 1, 1, false, BG, NONE, 0.0, {}},
  };
  for (const SheetCase& t : cases) {
    Scene s;
    s.add_medium(cell_test::isotropic(4.0f));
    Vec3 lo{-FAR, -FAR, -FAR}, hi{FAR, FAR, FAR};
    (t.below ? hi : lo)[t.face_axis] = 2.2;
    auto box = world_box(lo, hi);
    box->is_2d_material = t.is_2d;
    box->normal_axis = t.normal_axis;
    s.add_structure(box, m);
    s.paint();
    const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
    EXPECT_EQ(ex.medium_a, t.a) << t.what;
    EXPECT_EQ(ex.medium_b, t.b) << t.what;
    EXPECT_NEAR(ex.fill_fraction, t.fill, 1e-6) << t.what;
    expect_normal(ex, t.normal, t.what);
  }
}

// ---------------------------------------------------------------------------------------------
// Contour fraction

TEST(MeasureTwoMediaInterface, ContourFractionIsTheOtherSidesShareOfTheEdge) {
  // The Ex edge runs from x = 2 to 3 through s0 at 2.5.
  struct Case {
    const char* what;
    Vec3 lo, hi;
    double contour;
  };
  const Case cases[] = {
      {"box x >= 2.7, s0 outside", {2.7, -FAR, -FAR}, {FAR, FAR, FAR}, 0.3},
      {"box x <= 2.7, s0 inside", {-FAR, -FAR, -FAR}, {2.7, FAR, FAR}, 0.3},
      {"box x <= 2.2, s0 outside", {-FAR, -FAR, -FAR}, {2.2, FAR, FAR}, 0.2},
      {"face along the edge: both ends on s0's side", {-FAR, 2.2, -FAR}, {FAR, FAR, FAR}, 0.0},
  };
  for (const Case& t : cases) {
    Scene s;
    s.sim.subpixel_methods.dielectric = ContourPathAveraging;
    const uint16_t m = s.add_medium(cell_test::isotropic(4.0f));
    s.add_structure(world_box(t.lo, t.hi), m);
    s.paint();
    const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
    EXPECT_NE(ex.medium_b, NONE) << t.what;
    EXPECT_NEAR(ex.contour_fraction, t.contour, 1e-6) << t.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Surface-normal heuristic

TEST(ClassifyComponentMedia, HeuristicKeepsPecUnlessTheNearestFaceLooksAlongTheAxis) {
  // A PEC block x >= x_face, y >= y_face in a medium-4 filling; Ex's point (2.5, 2, 2) lies in
  // the block, its end s1 at x = 2 in medium 4. The nearer of the two faces decides.
  struct Case {
    const char* what;
    double x_face, y_face;
    bool clip_y;  // a clipping plane y <= 1.9 that s0 lies beyond
    uint16_t a;
  };
  const Case cases[] = {
      {"nearest face x = 2.3: normal along the axis", 2.3, 1.6, false, 4},
      {"nearest face y = 1.8: normal across the axis", 2.1, 1.8, false, PEC},
      {"normal across the axis removed by the clipping plane counts as x", 2.1, 1.8, true, 4},
  };
  for (const Case& t : cases) {
    Scene s;
    s.sim.subpixel_methods.pec = HeuristicPECStaircasing;
    s.add_media_up_to(4);
    if (t.clip_y) {
      s.sim.extrusion_clipping.apply[1][1] = true;
      s.sim.extrusion_clipping.bounds[1][1] = 1.9;
      s.sim.extrusion_clipping.tolerance[1][1] = 1e-6;
    }
    s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, FAR}), 4);
    s.add_structure(world_box({t.x_face, t.y_face, -FAR}, {FAR, FAR, FAR}), MEDIUM_PEC);
    s.paint();
    const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
    EXPECT_EQ(ex.medium_a, t.a) << t.what;
    EXPECT_EQ(ex.medium_b, NONE) << t.what;
    EXPECT_EQ(ex.fill_fraction, 0.0f) << t.what;
  }
}

TEST(ClassifyComponentMedia, HeuristicAsksTheShapesOfEveryStencilPoint) {
  // A medium-4 slab z <= z_slab and, painted over it, a PEC block x >= 2.3: Ex's point
  // (2.5, 2, 2) and every other point lie in the block except s1 (2, 2, 2) in the slab. The
  // block's face lies 0.2 from s0 along the axis; the slab's top, known only through s1's
  // structure, decides when it is nearer.
  struct Case {
    const char* what;
    double z_slab;
    uint16_t a;
  };
  const Case cases[] = {
      {"slab top 0.1 away: normal across the axis", 2.1, PEC},
      {"slab top 0.4 away: the block's face along the axis", 2.4, 4},
  };
  for (const Case& t : cases) {
    Scene s;
    s.sim.subpixel_methods.pec = HeuristicPECStaircasing;
    s.add_media_up_to(4);
    s.add_structure(world_box({-FAR, -FAR, -FAR}, {FAR, FAR, t.z_slab}), 4);
    s.add_structure(world_box({2.3, -FAR, -FAR}, {FAR, FAR, FAR}), MEDIUM_PEC);
    s.paint();
    const ComponentSubpixel ex = s.cell(I, J, K).component(0, 0);
    EXPECT_EQ(ex.medium_a, t.a) << t.what;
    EXPECT_EQ(ex.medium_b, NONE) << t.what;
  }
}

TEST(ClassifyComponentMedia, MagneticStencilUsesThePmcRule) {
  // Hx of cell (2, 2, 2) sits at (2, 2.5, 2.5) with ends at x = 1.5 and 2.5, in a PMC block
  // x <= x_face, y >= y_face; the end s2 at x = 2.5 lies outside. Staircased, the side midpoint
  // s7 (2, 2.5, 2) inside the block makes the component PMC; the heuristic lets the open end
  // supply the medium when the nearest face looks along x.
  struct Case {
    const char* what;
    int32_t pmc;
    double x_face, y_face;
    uint16_t a;
  };
  const Case cases[] = {
      {"staircased", Staircasing, 2.2, -FAR, PMC},
      {"heuristic, nearest face x = 2.2", HeuristicPECStaircasing, 2.2, -FAR, BG},
      {"heuristic, nearest face y = 2.4", HeuristicPECStaircasing, 2.3, 2.4, PMC},
  };
  for (const Case& t : cases) {
    Scene s;
    s.sim.has_pmc = true;
    s.sim.subpixel_methods.pmc = t.pmc;
    s.add_structure(world_box({-FAR, t.y_face, -FAR}, {t.x_face, FAR, FAR}), MEDIUM_PMC);
    s.paint();
    const ComponentSubpixel hx = s.cell(I, J, K).component(1, 0);
    EXPECT_EQ(hx.medium_a, t.a) << t.what;
    EXPECT_EQ(hx.medium_b, NONE) << t.what;
    EXPECT_EQ(hx.fill_fraction, 0.0f) << t.what;
  }
}

}  // namespace
}  // namespace quelto
