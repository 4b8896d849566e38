#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/constants.h"
#include "engine/cell_evaluation.h"
#include "tests/engine/test_cell_media.h"

namespace quelto {
namespace {

using cell_test::CellwiseMedium;
using cell_test::isotropic;
using cell_test::single_pole;

// Drude-like term: -2 c a / (a^2 + w^2) on the real part, about -143 at 1e13 Hz and -5e-6 at
// 1e17 Hz, so eps_inf 2 reads as metal at the first frequency and as dielectric at the second.
constexpr float DRUDE_A = 1e14f;
constexpr float DRUDE_C = 1e16f;
constexpr float METAL_FREQ = 1e13f;
constexpr float DIELECTRIC_FREQ = 1e17f;

class MethodSelection : public ::testing::Test {
 protected:
  enum : uint16_t {
    EPS2,
    EPS4,
    LOW_EPS,        // eps_inf 0.5
    LOW_EPS_Y,      // eps_inf (2, 0.5, 2)
    AT_BOUND,       // eps_inf exactly the metallic bound
    BELOW_BOUND,    // the float just below it
    DRUDE,          // eps_inf 2 with a pole on every axis
    DRUDE_Y,        // the pole on axis y only
    LOSSY,          // lossy metal
    CUSTOM_X_STAIR,  // custom, no averaging along x
    CUSTOM_OPEN,    // custom, averaging everywhere
    CELLWISE,       // eps_inf 2 in data set 0, 0.5 in data set 1
  };

  MethodSelection() {
    media.push_back(isotropic(2.0f));
    media.push_back(isotropic(4.0f));
    media.push_back(isotropic(0.5f));
    media.push_back(isotropic(2.0f, 0.5f, 2.0f));
    media.push_back(isotropic(0.9999999f));
    media.push_back(isotropic(std::nextafter(0.9999999f, 0.0f)));
    auto drude = isotropic(2.0f);
    for (auto& axis_poles : drude->poles) axis_poles.push_back(single_pole(DRUDE_A, DRUDE_C));
    media.push_back(drude);
    auto drude_y = isotropic(2.0f);
    drude_y->poles[1].push_back(single_pole(DRUDE_A, DRUDE_C));
    media.push_back(drude_y);
    auto lossy = isotropic(1.0f);
    lossy->kinds[0] = lossy->kinds[1] = lossy->kinds[2] = MediumKind::LossyMetal;
    media.push_back(lossy);
    auto custom_x = std::make_shared<UniformMedium>(3, MediumKind::Custom);
    custom_x->subpixel[0] = false;
    media.push_back(custom_x);
    media.push_back(std::make_shared<UniformMedium>(3, MediumKind::Custom));
    auto cellwise = std::make_shared<CellwiseMedium>(2, MediumKind::Regular);
    cellwise->eps_inf = {2.0f, 2.0f, 2.0f, 0.5f, 0.5f, 0.5f};
    media.push_back(cellwise);
    // Every averaging method on, so a Staircasing result comes from the rule under test.
    methods.dielectric = PolarizedAveraging;
    methods.metal = VolumetricAveraging;
    methods.lossy_metal = VolumetricAveraging;
  }

  SubpixelMethod select(uint16_t a, uint16_t b, int axis = 0, bool staircase_normal = false,
                        float freq = DIELECTRIC_FREQ, int i = 0) const {
    return select_subpixel_method(media, methods, staircase_normal, axis, i, 0, 0, a, b, freq);
  }

  std::vector<MediumPtr> media;
  SubpixelMethods methods;
};

TEST_F(MethodSelection, PerfectConductorDecidesBeforeEveryMediumRule) {
  methods.lossy_metal = SurfaceImpedance;  // fatal if a lossy-metal rule were reached
  methods.pec = Staircasing;               // not consulted
  EXPECT_EQ(select(MEDIUM_PEC, LOSSY), Staircasing);
  EXPECT_EQ(select(MEDIUM_PEC, MEDIUM_PEC), Staircasing);
  EXPECT_EQ(select(LOSSY, MEDIUM_PEC), PECConformal);
  EXPECT_EQ(select(CUSTOM_X_STAIR, MEDIUM_PEC), PECConformal);
  EXPECT_EQ(select(MEDIUM_BACKGROUND, MEDIUM_PEC), PECConformal);
}

TEST_F(MethodSelection, CustomSubpixelFlagOfTheFirstCustomMediumDecides) {
  struct Case {
    uint16_t a, b;
    int axis;
    SubpixelMethod expected;
  } cases[] = {
      {CUSTOM_X_STAIR, EPS4, 0, Staircasing},
      {CUSTOM_X_STAIR, EPS4, 1, PolarizedAveraging},
      {EPS4, CUSTOM_X_STAIR, 0, Staircasing},
      {MEDIUM_BACKGROUND, CUSTOM_X_STAIR, 0, Staircasing},
      {CUSTOM_X_STAIR, CUSTOM_OPEN, 0, Staircasing},
      // A custom first medium that allows averaging hides the second one's flag.
      {CUSTOM_OPEN, CUSTOM_X_STAIR, 0, PolarizedAveraging},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select(c.a, c.b, c.axis), c.expected) << "a " << c.a << " b " << c.b << " axis " << c.axis;
  }
  // The flag is checked before the lossy-metal rule, which would end the process here.
  methods.lossy_metal = SurfaceImpedance;
  EXPECT_EQ(select(CUSTOM_X_STAIR, LOSSY, 0), Staircasing);
}

TEST_F(MethodSelection, LossyMetalFollowsTheLossyMetalEntry) {
  struct Case {
    int32_t configured;
    bool staircase_normal;
    SubpixelMethod expected;
  } cases[] = {
      {VolumetricAveraging, false, VolumetricAveraging},
      {VolumetricAveraging, true, VolumetricAveraging},
      {VolumetricAveragingStaircaseNormal, true, Staircasing},
      {VolumetricAveragingStaircaseNormal, false, VolumetricAveraging},
      {Staircasing, false, Staircasing},
      {PolarizedAveraging, false, Staircasing},
      {ContourPathAveraging, false, Staircasing},
      {PECConformal, false, Staircasing},
      {HeuristicPECStaircasing, false, Staircasing},
  };
  for (const Case& c : cases) {
    methods.lossy_metal = c.configured;
    // The partner's low eps_inf would give Staircasing if the lossy rule did not come first.
    for (auto [a, b] : {std::pair<uint16_t, uint16_t>{LOSSY, LOW_EPS}, {LOW_EPS, LOSSY}, {MEDIUM_BACKGROUND, LOSSY}}) {
      EXPECT_EQ(select(a, b, 2, c.staircase_normal), c.expected)
          << "configured " << c.configured << " normal " << c.staircase_normal << " a " << a << " b " << b;
    }
  }
}

TEST_F(MethodSelection, SurfaceImpedanceLossyMetalInAPairIsFatal) {
  methods.lossy_metal = SurfaceImpedance;
  EXPECT_EXIT(select(LOSSY, EPS2), ::testing::ExitedWithCode(1), "An internal error has occured");
  EXPECT_EXIT(select(EPS2, LOSSY), ::testing::ExitedWithCode(1), "An internal error has occured");
}

TEST_F(MethodSelection, LowEpsInfOfEitherMediumStaircases) {
  struct Case {
    uint16_t a, b;
    int axis, i;
    SubpixelMethod expected;
  } cases[] = {
      {LOW_EPS, EPS4, 0, 0, Staircasing},
      {EPS2, LOW_EPS, 0, 0, Staircasing},
      {LOW_EPS, MEDIUM_NONE, 0, 0, Staircasing},
      {LOW_EPS_Y, EPS4, 1, 0, Staircasing},
      {LOW_EPS_Y, EPS4, 0, 0, PolarizedAveraging},
      {AT_BOUND, EPS4, 0, 0, PolarizedAveraging},
      {BELOW_BOUND, EPS4, 0, 0, Staircasing},
      // The data set of the cell decides: cell 0 holds 2, cell 1 holds 0.5.
      {CELLWISE, EPS4, 0, 0, PolarizedAveraging},
      {CELLWISE, EPS4, 0, 1, Staircasing},
      // Low eps_inf comes before the dispersive-metal rule, whose VolumetricAveraging it hides.
      {DRUDE, LOW_EPS, 0, 0, Staircasing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select(c.a, c.b, c.axis, false, METAL_FREQ, c.i), c.expected)
        << "a " << c.a << " b " << c.b << " axis " << c.axis << " i " << c.i;
  }
}

TEST_F(MethodSelection, DispersiveMetalFollowsTheMetalEntry) {
  struct Case {
    int32_t configured;
    bool staircase_normal;
    SubpixelMethod expected;
  } cases[] = {
      {VolumetricAveraging, false, VolumetricAveraging},
      {VolumetricAveragingStaircaseNormal, true, Staircasing},
      {VolumetricAveragingStaircaseNormal, false, VolumetricAveraging},
      {Staircasing, false, Staircasing},
      {PolarizedAveraging, false, Staircasing},
      {ContourPathAveraging, false, Staircasing},
      {SurfaceImpedance, false, Staircasing},
  };
  for (const Case& c : cases) {
    methods.metal = c.configured;
    methods.dielectric = ContourPathAveraging;
    EXPECT_EQ(select(DRUDE, EPS2, 0, c.staircase_normal, METAL_FREQ), c.expected) << "configured " << c.configured;
    EXPECT_EQ(select(EPS2, DRUDE, 0, c.staircase_normal, METAL_FREQ), c.expected) << "configured " << c.configured;
    // At a frequency where the same medium is above the bound, the dielectric entry decides.
    EXPECT_EQ(select(DRUDE, EPS2, 0, c.staircase_normal, DIELECTRIC_FREQ), ContourPathAveraging);
    // Only the component's own poles count.
    EXPECT_EQ(select(DRUDE_Y, EPS2, 0, c.staircase_normal, METAL_FREQ), ContourPathAveraging);
    EXPECT_EQ(select(DRUDE_Y, EPS2, 1, c.staircase_normal, METAL_FREQ), c.expected);
  }
}

TEST_F(MethodSelection, DielectricEntryKeepsOnlyStaircasingAndContourPath) {
  struct Case {
    int32_t configured;
    SubpixelMethod expected;
  } cases[] = {
      {Staircasing, Staircasing},
      {ContourPathAveraging, ContourPathAveraging},
      {PolarizedAveraging, PolarizedAveraging},
      {VolumetricAveraging, PolarizedAveraging},
      {VolumetricAveragingStaircaseNormal, PolarizedAveraging},
      {PECConformal, PolarizedAveraging},
      {HeuristicPECStaircasing, PolarizedAveraging},
      {SurfaceImpedance, PolarizedAveraging},
  };
  for (const Case& c : cases) {
    methods.dielectric = c.configured;
    // Reserved codes other than PEC name no medium and fall through to this rule.
    for (auto [a, b] : {std::pair<uint16_t, uint16_t>{EPS2, EPS4}, {MEDIUM_BACKGROUND, MEDIUM_NONE},
                        {EPS2, MEDIUM_PMC}, {MEDIUM_NONE, EPS4}}) {
      EXPECT_EQ(select(a, b, 1, true), c.expected) << "configured " << c.configured << " a " << a << " b " << b;
    }
  }
}

}  // namespace
}  // namespace quelto
