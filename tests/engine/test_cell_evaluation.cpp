/*
 * Checks the permittivity and permeability tensors that evaluate_cell_tensors computes for one
 * cell from hand-written component records, against closed-form values or a double-precision
 * matrix inverse. The fixture fills a simulation with media addressed by enum index; a test builds
 * a record, may pick averaging methods, and reads the row-major 3x3 results, whose diagonal sits
 * at entries 0, 4 and 8. Records 0 to 2 feed eps and records 3 to 5 feed mu. The derived
 * TensorPath fixture covers cells that name a fully anisotropic medium, where a diagonal entry can
 * come from an inverse mean instead of the fill-weighted formulas. Inconsistent records and
 * non-finite results must end the process with exit code 1, which the death tests observe.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "common/constants.h"
#include "engine/cell_evaluation.h"
#include "tests/engine/test_cell_media.h"

namespace quelto {
namespace {

using cell_test::CellwiseMedium;
using cell_test::fully_anisotropic;
using cell_test::isotropic;
using cell_test::single_pole;
using Complex = std::complex<float>;
using ComplexD = std::complex<double>;
using Matrix = std::array<ComplexD, 9>;

constexpr float FREQ = 1e14f;
// EXPECT_EXIT matches this pattern against the standard error of the dying process, so its
// spelling must agree letter for letter with the message printed there.
constexpr const char* FATAL = "An internal error has occured";

// Independent oracle for the tensor path: Gauss-Jordan with partial pivoting in double.
Matrix inverse(const Matrix& m) {
  // Holds m on the left and the identity on the right; reducing the left half to the identity
  // turns the right half into the inverse. The matrix must be invertible, as a zero pivot is not
  // checked for.
  ComplexD a[3][6];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      a[r][c] = m[static_cast<std::size_t>(3 * r + c)];
      a[r][c + 3] = r == c ? 1.0 : 0.0;
    }
  }
  for (int col = 0; col < 3; ++col) {
    // Taking the largest remaining entry of the column as pivot avoids dividing by a zero or tiny
    // diagonal element when a better row exists below.
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    }
    for (int c = 0; c < 6; ++c) std::swap(a[col][c], a[pivot][c]);
    // Copied before the loop because a[col][col] itself becomes 1 when c reaches col; dividing by
    // the live element would leave the later columns unscaled.
    const ComplexD p = a[col][col];
    for (int c = 0; c < 6; ++c) a[col][c] /= p;
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      // Also a copy: the entry it comes from is cleared at c == col, while the columns after it,
      // the right half included, still need the factor.
      const ComplexD factor = a[r][col];
      for (int c = 0; c < 6; ++c) a[r][c] -= factor * a[col][c];
    }
  }
  Matrix out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(3 * r + c)] = a[r][c + 3];
  }
  return out;
}

// Diagonal of (0.5 A^-1 + 0.5 B^-1)^-1.
Matrix inverse_mean(const Matrix& a, const Matrix& b) {
  // Both weights are one half whatever the fill fraction. The full matrix is returned, but the
  // tests compare only its diagonal, since off-diagonal entries follow a different rule.
  const Matrix ia = inverse(a), ib = inverse(b);
  Matrix s;
  for (std::size_t n = 0; n < 9; ++n) s[n] = 0.5 * ia[n] + 0.5 * ib[n];
  return inverse(s);
}

// Widens the medium's single-precision tensor to double, so the oracle starts from the same
// rounded inputs as the code under test. The frequency is fixed at FREQ, so results compared with
// it must be evaluated there too.
Matrix tensor_of(const Medium& m, int i = 0, int j = 0, int k = 0) {
  Complex t[9];
  m.permittivity_tensor(t, i, j, k, FREQ);
  Matrix out;
  for (std::size_t n = 0; n < 9; ++n) out[n] = ComplexD(t[n]);
  return out;
}

Matrix identity_matrix3() { return {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}; }

// The tolerance is relative for magnitudes above 1 and absolute below: with rel 1e-6, a want of 40
// allows 4e-5 and a want of 0.1 allows 1e-6. Both parts share it, so a small imaginary part beside
// a large real one is held less tightly.
void expect_near(Complex got, ComplexD want, double rel, const std::string& what) {
  const double tol = rel * std::max(1.0, std::abs(want));
  EXPECT_NEAR(got.real(), want.real(), tol) << what;
  EXPECT_NEAR(got.imag(), want.imag(), tol) << what;
}

// Owns the media and the simulation that the tests evaluate. GoogleTest constructs a new fixture
// for each test, so a test may change the subpixel methods without restoring them.
class CellEvaluation : public ::testing::Test {
 protected:
  // Each value is an index into simulation.media, so the order here must match the order of the
  // push_back calls in the constructor; a medium inserted in one place only would shift the codes
  // after it.
  enum : uint16_t {
    EPS2,
    EPS4,
    AXES,  // (2, 3, 4) with a conductivity on z
    LOW_EPS,
    DRUDE,
    LOSSY,
    CUSTOM_X_STAIR,
    FA_A,
    FA_B,
    FA_NEG_A,  // exactly -A: its inverse cancels A's in the inverse mean
    FA_ZERO,   // singular
    LOSSY_CELLWISE,
  };

  // The lossy-metal surface model: constant 2 plus one pole whose sum is 0.5 + 0.25i at 1 Hz
  // (a = -2w and c = 0.625w give -2ca / (a^2 + w^2) = 0.5 and 2cw / (a^2 + w^2) = 0.25).
  static constexpr float SURFACE_FREQ = 1.0f;
  // The sign reaches only a. A negative sign gives a = +2w, which flips the real part of the sum
  // to -0.5 and leaves the imaginary part at 0.25, because that part depends on a squared.
  static Pole surface_pole(float sign) {
    const float w = static_cast<float>(TWO_PI * SURFACE_FREQ);
    return single_pole(sign * -2.0f * w, 0.625f * w);
  }

  // Appends the media in enum order. Some are changed through their shared pointer before being
  // stored, to add poles, kinds or flags that the helpers do not take.
  CellEvaluation() {
    auto& media = simulation.media;
    media.push_back(isotropic(2.0f));
    media.push_back(isotropic(4.0f));
    media.push_back(isotropic(2.0f, 3.0f, 4.0f, {0.0f, 0.0f, 0.5f}));
    media.push_back(isotropic(0.5f));
    auto drude = isotropic(2.0f);
    for (auto& axis_poles : drude->poles) axis_poles.push_back(single_pole(1e14f, 1e16f));
    media.push_back(drude);
    auto lossy = isotropic(1.0f);
    lossy->kinds[0] = lossy->kinds[1] = lossy->kinds[2] = MediumKind::LossyMetal;
    lossy->lossy_metal_constant = 2.0f;
    lossy->lossy_metal_poles.push_back(surface_pole(1.0f));
    media.push_back(lossy);
    auto custom = std::make_shared<UniformMedium>(3, MediumKind::Custom);
    custom->eps_inf = {3.0f, 3.0f, 3.0f};
    // Switches subpixel averaging off for x alone, so that one medium shows both the staircased
    // and the averaged result.
    custom->subpixel[0] = false;
    media.push_back(custom);
    // Deliberately asymmetric, for instance 1.0 at entry 1 against 0.2 at entry 3, so a swap of
    // rows and columns shows up in the off-diagonal comparisons.
    const std::array<float, 9> a_eps = {4.0f, 1.0f, 0.5f, 0.2f, 3.0f, 0.3f, 0.1f, 0.4f, 5.0f};
    const std::array<float, 9> a_sigma = {0.01f, 0.003f, 0.0f, 0.0f, 0.02f, 0.0f, 0.001f, 0.0f, 0.005f};
    media.push_back(fully_anisotropic(a_eps, a_sigma));
    media.push_back(fully_anisotropic({2.0f, 0.5f, 0.0f, 0.5f, 2.5f, 0.1f, 0.0f, 0.1f, 1.5f},
                                      {0.0f, 0.0f, 0.0f, 0.0f, 0.004f, 0.0f, 0.0f, 0.0f, 0.0f}));
    // Permittivity and conductivity are both negated; with only one of them flipped, the complex
    // inverses would not cancel and the mean would stay invertible.
    std::array<float, 9> neg_eps, neg_sigma;
    for (std::size_t n = 0; n < 9; ++n) {
      neg_eps[n] = -a_eps[n];
      neg_sigma[n] = -a_sigma[n];
    }
    media.push_back(fully_anisotropic(neg_eps, neg_sigma));
    media.push_back(fully_anisotropic({}, {}));
    // Data set 0 carries the surface pole, data set 1 its mirror (real part -0.5).
    auto lossy_cellwise = std::make_shared<CellwiseMedium>(2, MediumKind::LossyMetal);
    lossy_cellwise->lossy_metal_constant = 2.0f;
    Pole p = surface_pole(1.0f);
    // The a and c lists are indexed by data set and have to grow together. The value appended to c
    // equals the first one, since the sign does not enter it.
    p.a.push_back(surface_pole(-1.0f).a[0]);
    p.c.push_back(surface_pole(-1.0f).c[0]);
    lossy_cellwise->lossy_metal_poles.push_back(p);
    media.push_back(lossy_cellwise);
  }

  // Reference value straight from the medium at cell (0, 0, 0). The code subscripts media
  // directly, so it must be one of the enum's indexes and not a reserved code such as MEDIUM_PEC.
  Complex permittivity(uint16_t code, int axis, float freq = FREQ) const {
    return simulation.media[code]->permittivity(&freq, axis, 0, 0, 0);
  }

  // One E component c with the given record; the others stay background.
  static CellSubpixelData single(int c, uint16_t a, uint16_t b = MEDIUM_NONE, float fill = 0.0f,
                                 float normal = 0.0f) {
    CellSubpixelData d;
    ComponentSubpixel& e = d.components[c];
    e.medium_a = a;
    e.medium_b = b;
    e.fill_fraction = fill;
    e.normal[c] = normal;
    // Another axis's entry must not matter.
    e.normal[(c + 1) % 3] = 0.8f;
    return d;
  }

  // Evaluates at cell (0, 0, 0). A test that needs another cell has to call evaluate_cell_tensors
  // itself.
  CellTensors eval(const CellSubpixelData& d, float freq = FREQ, bool compute_mu = true) const {
    return evaluate_cell_tensors(d, simulation, 0, 0, 0, freq, compute_mu);
  }

  // Builds the single-component record, evaluates it and picks that component's diagonal entry: 4
  // * c gives 0, 4 and 8 for x, y and z.
  Complex diagonal(int c, uint16_t a, uint16_t b = MEDIUM_NONE, float fill = 0.0f, float normal = 0.0f,
                   float freq = FREQ) const {
    return eval(single(c, a, b, fill, normal), freq).eps[4 * c];
  }

  Simulation simulation;
};

// ---- Diagonal path --------------------------------------------------------------------------

TEST_F(CellEvaluation, UniformMediumGivesItsPermittivityPerAxisAndIdentityMu) {
  CellSubpixelData d;
  for (int c = 0; c < 3; ++c) d.components[c].medium_a = AXES;
  const CellTensors t = eval(d);
  EXPECT_EQ(t.eps[0], Complex(2.0f, 0.0f));
  EXPECT_EQ(t.eps[4], Complex(3.0f, 0.0f));
  // 0.5 S/um at 1e14 Hz: 0.5 / (2 pi 1e14 EPSILON_0), about 89.876.
  EXPECT_EQ(t.eps[8].real(), 4.0f);
  // Near 90 neighbouring floats lie about 7.6e-6 apart, so 1e-4 leaves room for a few roundings
  // while still fixing the conductivity term.
  EXPECT_NEAR(t.eps[8].imag(), 0.5 / (TWO_PI * 1e14 * EPSILON_0), 1e-4);
  for (int n : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(t.eps[n], Complex(0.0f, 0.0f)) << n;
  for (int n = 0; n < 9; ++n) EXPECT_EQ(t.mu[n], Complex(n % 4 == 0 ? 1.0f : 0.0f, 0.0f)) << n;
}

TEST_F(CellEvaluation, ReservedFirstMediumIsVacuumAndPecIsTheUnscaledMarker) {
  for (uint16_t code : {MEDIUM_BACKGROUND, MEDIUM_PMC, MEDIUM_NONE}) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(diagonal(c, code), Complex(1.0f, 0.0f)) << code;
  }
  for (int c = 0; c < 3; ++c) {
    // The second medium, fill, normal and singularity coefficient are set so that using any of
    // them would show; scaling by 1 - 0.5, for example, would give -5e7 instead of -1e8.
    CellSubpixelData d = single(c, MEDIUM_PEC, EPS4, 0.3f, 0.6f);
    d.components[c].singularity_coefficient = 0.5f;
    const Complex v = eval(d).eps[4 * c];
    EXPECT_EQ(v.real(), -1e8f);
    EXPECT_EQ(v.imag(), 0.0f);
  }
}

// Sets no method, so it relies on the simulation's default dielectric method being the polarized
// mean. The normal enters squared, which is why 1 and -1 expect the same value; the last case
// works out to 0.96 + 1.92 = 2.88.
TEST_F(CellEvaluation, PolarizedAveragingMeans) {
  // eps_a = 2, eps_b = 4: M = 2 + 2f, H = 1 / ((1 - f) / 2 + f / 4).
  struct Case {
    float fill, normal;
    double expected;
  } cases[] = {
      {1.0f, 0.6f, 4.0},                                   // fill 1: eps_b
      {0.25f, 0.0f, 2.5},                                  // normal 0: M
      {0.5f, 1.0f, 8.0 / 3.0},                             // normal 1: H
      {0.5f, -1.0f, 8.0 / 3.0},
      {0.5f, 0.6f, 0.36 * 8.0 / 3.0 + 0.64 * 3.0},         // n^2 H + (1 - n^2) M
  };
  for (const Case& k : cases) {
    for (int c = 0; c < 3; ++c) {
      const Complex v = diagonal(c, EPS2, EPS4, k.fill, k.normal);
      EXPECT_NEAR(v.real(), k.expected, 1e-6) << "fill " << k.fill << " normal " << k.normal << " axis " << c;
      EXPECT_EQ(v.imag(), 0.0f);
    }
  }
  // Complex first medium: the same formula in double.
  const ComplexD ea(permittivity(AXES, 2)), eb = 4.0;
  // The double 0.3 and the float 0.3f passed below differ by about 1e-8, far inside the relative
  // tolerance of 1e-6.
  const double f = 0.3, n2 = 0.36;
  const ComplexD mean = (1 - f) * ea + f * eb;
  const ComplexD harmonic = 1.0 / ((1 - f) / ea + f / eb);
  expect_near(diagonal(2, AXES, EPS4, 0.3f, 0.6f), n2 * harmonic + (1 - n2) * mean, 1e-6, "complex eps_a");
}

// The contour fraction acts only through n^2 cf, so the first case ignores its 0.7. In the last
// case n^2 cf = 0.09 and V = 2.64, giving 1.32 / 0.4775, about 2.764.
TEST_F(CellEvaluation, ContourPathAveraging) {
  simulation.subpixel_methods.dielectric = ContourPathAveraging;
  // eps_a = 2, eps_b = 4: v = (V / 2) / (n^2 cf / 4 + (1 - n^2 cf) / 2), V = (1 - n^2) M + 2 n^2.
  struct Case {
    float fill, normal, contour;
    double expected;
  } cases[] = {
      {0.25f, 0.0f, 0.7f, 2.5},                                        // normal 0: M
      {0.5f, 1.0f, 0.5f, 8.0 / 3.0},                                   // normal 1, cf = f: H
      {0.5f, -1.0f, 0.5f, 8.0 / 3.0},
      {0.5f, 1.0f, 0.25f, 1.0 / (0.0625 + 0.375)},                     // 16 / 7
      {0.5f, 0.6f, 0.25f, (2.64 / 2.0) / (0.09 / 4.0 + 0.91 / 2.0)},  // V = 0.64 * 3 + 0.36 * 2
  };
  for (const Case& k : cases) {
    CellSubpixelData d = single(1, EPS2, EPS4, k.fill, k.normal);
    // Set by hand because single() has no argument for it.
    d.components[1].contour_fraction = k.contour;
    const Complex v = eval(d).eps[4];
    EXPECT_NEAR(v.real(), k.expected, 1e-6) << "fill " << k.fill << " normal " << k.normal << " cf " << k.contour;
    EXPECT_EQ(v.imag(), 0.0f);
  }
}

// The fill is the metal's share, so the open share is 1 - 0.75 = 0.25 and the value grows
// fourfold. These numbers are powers of two or exact sums of them, which allows an exact
// comparison; the normal of 0.3 must have no effect.
TEST_F(CellEvaluation, PecConformalDividesByTheOpenShare) {
  const Complex ea = permittivity(AXES, 2);
  // Makes sure there is an imaginary part, as otherwise the check that it is scaled too would hold
  // trivially.
  ASSERT_NE(ea.imag(), 0.0f);
  const Complex v = diagonal(2, AXES, MEDIUM_PEC, 0.75f, 0.3f);
  EXPECT_EQ(v, Complex(4.0f * ea.real(), 4.0f * ea.imag()));
}

TEST_F(CellEvaluation, StaircaseNormalMetalMethodUsesTheOwnAxisNormal) {
  simulation.subpixel_methods.metal = VolumetricAveragingStaircaseNormal;
  constexpr float metal_freq = 1e13f;  // the Drude medium's real part is about -141 here
  const Complex ea = permittivity(DRUDE, 0, metal_freq);
  // The metal method is meant to be chosen because of this negative real part, so the assertion
  // confirms the premise before the results are compared.
  ASSERT_LT(ea.real(), 0.0f);
  // A normal component of 0.6 keeps the first medium's value unchanged, while 0.4 on the next line
  // gives the volume mean with vacuum, 0.5 ea + 0.5. The switch lies between the two.
  EXPECT_EQ(diagonal(0, DRUDE, MEDIUM_BACKGROUND, 0.5f, 0.6f, metal_freq), ea);
  expect_near(diagonal(0, DRUDE, MEDIUM_BACKGROUND, 0.5f, 0.4f, metal_freq), 0.5 * ComplexD(ea) + 0.5, 1e-6,
              "volumetric");
}

TEST_F(CellEvaluation, LowEpsInfStaircasesWhateverTheMethods) {
  simulation.subpixel_methods.metal = VolumetricAveraging;
  for (int32_t dielectric : {PolarizedAveraging, ContourPathAveraging}) {
    simulation.subpixel_methods.dielectric = dielectric;
    // The low value is tried as first and as second medium. Either way the first medium's own
    // permittivity must come back, 0.5 here and 2 below, with no trace of the other.
    EXPECT_EQ(diagonal(0, LOW_EPS, EPS4, 0.5f, 0.6f), Complex(0.5f, 0.0f));
    EXPECT_EQ(diagonal(0, EPS2, LOW_EPS, 0.5f, 0.6f), Complex(2.0f, 0.0f));
  }
}

TEST_F(CellEvaluation, CustomMediumWithoutSubpixelOnTheAxisStaircases) {
  // The flag is read per axis: x keeps the plain 3, while y, with normal 0, takes the volume mean
  // (3 + 4) / 2 = 3.5.
  EXPECT_EQ(diagonal(0, CUSTOM_X_STAIR, EPS4, 0.5f, 0.0f), Complex(3.0f, 0.0f));
  EXPECT_EQ(diagonal(1, CUSTOM_X_STAIR, EPS4, 0.5f, 0.0f), Complex(3.5f, 0.0f));
}

TEST_F(CellEvaluation, SingularityCoefficientScalesEveryValueButThePecMarker) {
  // The expected factor is 1 minus the coefficient, so 0.25 turns 2 into 1.5 and vacuum into 0.75.
  // The record is taken by value, so the coefficient is set on a copy.
  auto with_singularity = [&](CellSubpixelData d, int c, float s) {
    d.components[c].singularity_coefficient = s;
    return eval(d).eps[4 * c];
  };
  EXPECT_EQ(with_singularity(single(0, EPS2), 0, 0.25f), Complex(1.5f, 0.0f));
  EXPECT_EQ(with_singularity(single(1, MEDIUM_BACKGROUND), 1, 0.25f), Complex(0.75f, 0.0f));
  const Complex ea = permittivity(AXES, 2);
  const Complex scaled = with_singularity(single(2, AXES), 2, 0.25f);
  EXPECT_FLOAT_EQ(scaled.real(), 0.75f * ea.real());
  EXPECT_FLOAT_EQ(scaled.imag(), 0.75f * ea.imag());
  // After averaging: M = 3 with normal 0, then halved.
  EXPECT_EQ(with_singularity(single(0, EPS2, EPS4, 0.5f, 0.0f), 0, 0.5f), Complex(1.5f, 0.0f));
}

TEST_F(CellEvaluation, ZeroFillSelectsNoMethod) {
  // Method selection would end the process for this pair under SurfaceImpedance.
  simulation.subpixel_methods.lossy_metal = SurfaceImpedance;
  // The lossy metal is tried on both sides, and each time the first medium's own permittivity is
  // expected, even with a normal component of 1.
  EXPECT_EQ(diagonal(0, LOSSY, EPS2, 0.0f, 1.0f), permittivity(LOSSY, 0));
  EXPECT_EQ(diagonal(0, EPS2, LOSSY, 0.0f, 1.0f), Complex(2.0f, 0.0f));
}

// EXPECT_EXIT evaluates its statement in a child process, so the test continues after each exit
// and can go on to the next case.
TEST_F(CellEvaluation, DiagonalFatalPaths) {
  simulation.subpixel_methods.lossy_metal = SurfaceImpedance;
  EXPECT_EXIT(diagonal(0, LOSSY, EPS2, 0.5f), ::testing::ExitedWithCode(1), FATAL);
  // A closed PEC-conformal component has no finite value.
  EXPECT_EXIT(diagonal(1, EPS2, MEDIUM_PEC, 1.0f), ::testing::ExitedWithCode(1), FATAL);
  CellSubpixelData overflow = single(0, EPS4);  // 4 (1 + 1e38) exceeds the largest float
  overflow.components[0].singularity_coefficient = -1e38f;
  EXPECT_EXIT(eval(overflow), ::testing::ExitedWithCode(1), FATAL);
  CellSubpixelData not_a_number = single(0, EPS2);
  not_a_number.components[0].singularity_coefficient = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EXIT(eval(not_a_number), ::testing::ExitedWithCode(1), FATAL);
  // Only the imaginary part overflows: conductivity at a very low frequency.
  CellSubpixelData imaginary = single(2, AXES);
  // At 1e-10 Hz the conductivity term is 1e24 times its value at 1e14 Hz, about 9e25. The factor 1
  // + 1e13 lifts it to about 9e38, past the float limit of 3.4e38, while the real part reaches
  // only 4e13.
  imaginary.components[2].singularity_coefficient = -1e13f;
  EXPECT_EXIT(eval(imaginary, 1e-10f), ::testing::ExitedWithCode(1), FATAL);
}

// ---- Tensor path ----------------------------------------------------------------------------

class TensorPath : public CellEvaluation {
 protected:
  // Takes a (medium_a, medium_b) pair for each of Ex, Ey and Ez. Fill, normal and singularity keep
  // their defaults, so a test that depends on them sets them afterwards.
  static CellSubpixelData cell(std::array<std::pair<uint16_t, uint16_t>, 3> codes) {
    CellSubpixelData d;
    for (int c = 0; c < 3; ++c) {
      d.components[c].medium_a = codes[static_cast<std::size_t>(c)].first;
      d.components[c].medium_b = codes[static_cast<std::size_t>(c)].second;
    }
    return d;
  }
  Matrix tensor(uint16_t code) const { return tensor_of(*simulation.media[code]); }
};

TEST_F(TensorPath, TwoAnisotropicMediaTakeTheInverseMeanOnTheDiagonal) {
  CellSubpixelData d = cell({{{FA_A, FA_B}, {FA_A, FA_B}, {FA_A, FA_B}}});
  // None of these is used on this path.
  const float fills[3] = {0.3f, 0.9f, 0.0f};
  for (int c = 0; c < 3; ++c) {
    d.components[c].fill_fraction = fills[c];
    d.components[c].normal[c] = 0.7f;
    d.components[c].contour_fraction = 0.2f;
    d.components[c].singularity_coefficient = 0.5f;
  }
  const CellTensors t = eval(d);
  const Matrix a = tensor(FA_A);
  const Matrix s = inverse_mean(a, tensor(FA_B));
  // Kept in single precision because the off-diagonal entries must equal the first medium's
  // exactly, not just within a tolerance.
  Complex a_float[9];
  simulation.media[FA_A]->permittivity_tensor(a_float, 0, 0, 0, FREQ);
  for (int n = 0; n < 9; ++n) {
    if (n % 4 == 0) {
      expect_near(t.eps[n], s[static_cast<std::size_t>(n)], 1e-5, "diagonal " + std::to_string(n));
      // Guards against a vacuous pass: it proves that averaging moved the diagonal visibly away
      // from the first medium's own entries.
      EXPECT_GT(std::abs(t.eps[n] - a_float[n]), 1e-2) << "diagonal " << n << " should differ from A's";
    } else {
      EXPECT_EQ(t.eps[n], a_float[n]) << "off-diagonal " << n;
    }
  }
}

TEST_F(TensorPath, WholeCellInOneAnisotropicMediumIsItsTensor) {
  CellSubpixelData d = cell({{{FA_A, MEDIUM_NONE}, {FA_A, MEDIUM_NONE}, {FA_A, MEDIUM_NONE}}});
  // Scaling would halve the diagonal and break the exact comparison below.
  for (auto& e : d.components) e.singularity_coefficient = 0.5f;  // not scaled
  const CellTensors t = eval(d);
  Complex a[9];
  simulation.media[FA_A]->permittivity_tensor(a, 0, 0, 0, FREQ);
  for (int n = 0; n < 9; ++n) EXPECT_EQ(t.eps[n], a[n]) << n;
}

TEST_F(TensorPath, WholeCellTakesExsMediumAndRowsOfOwnMediaWhenExNamesNone) {
  // Ex's medium decides the whole tensor.
  CellTensors t = eval(cell({{{EPS2, MEDIUM_NONE}, {FA_A, MEDIUM_NONE}, {FA_A, MEDIUM_NONE}}}));
  for (int n = 0; n < 9; ++n) EXPECT_EQ(t.eps[n], Complex(n % 4 == 0 ? 2.0f : 0.0f, 0.0f)) << n;
  // Ex in vacuum: its row stays the identity's, the others come from their own media.
  t = eval(cell({{{MEDIUM_BACKGROUND, MEDIUM_NONE}, {FA_A, MEDIUM_NONE}, {EPS4, MEDIUM_NONE}}}));
  Complex a[9];
  simulation.media[FA_A]->permittivity_tensor(a, 0, 0, 0, FREQ);
  // Row by row: the identity's row for Ex in vacuum, the anisotropic medium's second row for Ey,
  // and the isotropic 4 on the diagonal for Ez.
  const Complex expected[9] = {1.0f, 0.0f, 0.0f, a[3], a[4], a[5], 0.0f, 0.0f, 4.0f};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(t.eps[n], expected[n]) << n;
}

TEST_F(TensorPath, IsotropicFirstMediumMeetingAnotherTakesTheInverseMeanToo) {
  CellSubpixelData d = cell({{{EPS2, FA_B}, {EPS2, EPS4}, {EPS2, MEDIUM_NONE}}});
  // Ey's own method would give the polarized value 0.9 H + 0.1 M, about 3.65, with this record.
  d.components[1].fill_fraction = 0.9f;
  d.components[1].normal[1] = 0.948683f;
  // Ez has one medium and T is not anisotropic: diagonal path with its singularity scaling.
  d.components[2].singularity_coefficient = 0.5f;
  const CellTensors t = eval(d);
  const Matrix x = tensor(EPS2);
  expect_near(t.eps[0], inverse_mean(x, tensor(FA_B))[0], 1e-5, "Ex");
  EXPECT_NEAR(t.eps[4].real(), 8.0 / 3.0, 1e-6);  // 2 x 2 x 4 / (2 + 4)
  EXPECT_EQ(t.eps[4].imag(), 0.0f);
  // 2 (1 - 0.5) = 1: the singularity factor applies here, unlike in the components that take the
  // inverse mean.
  EXPECT_EQ(t.eps[8], Complex(1.0f, 0.0f));
  for (int n : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(t.eps[n], Complex(0.0f, 0.0f)) << n;

  // A vacuum second medium beside an isotropic T is averaged by the component's own method:
  // the polarized mean with normal 0, (2 + 1) / 2.
  d = cell({{{EPS2, FA_B}, {EPS2, MEDIUM_NONE}, {EPS2, MEDIUM_BACKGROUND}}});
  d.components[2].fill_fraction = 0.5f;
  const CellTensors u = eval(d);
  EXPECT_EQ(u.eps[4], Complex(2.0f, 0.0f));
  // The value tells the two rules apart, since the inverse mean of 2 and 1 would be 4 / 3 and not
  // 1.5.
  EXPECT_EQ(u.eps[8], Complex(1.5f, 0.0f));
}

TEST_F(TensorPath, PecComponentAndVacuumSecondMedia) {
  // Ex is PEC (left to the diagonal rule); Ey meets vacuum, Ez a PMC code that names no medium:
  // both take the inverse mean of A with the identity.
  CellSubpixelData d = cell({{{MEDIUM_PEC, MEDIUM_NONE}, {FA_A, MEDIUM_BACKGROUND}, {FA_A, MEDIUM_PMC}}});
  d.components[0].singularity_coefficient = 0.5f;
  const CellTensors t = eval(d);
  EXPECT_EQ(t.eps[0], METAL_EPSILON);
  // The metal row carries no coupling to the other components, although the tensor used for the
  // remaining rows has nonzero entries in these places.
  EXPECT_EQ(t.eps[1], Complex(0.0f, 0.0f));
  EXPECT_EQ(t.eps[2], Complex(0.0f, 0.0f));
  Complex a[9];
  simulation.media[FA_A]->permittivity_tensor(a, 0, 0, 0, FREQ);
  const Matrix s = inverse_mean(tensor(FA_A), identity_matrix3());
  expect_near(t.eps[4], s[4], 1e-5, "Ey");
  expect_near(t.eps[8], s[8], 1e-5, "Ez");
  for (int n : {3, 5, 6, 7}) EXPECT_EQ(t.eps[n], a[n]) << n;

  // With an anisotropic T, a component without second medium copies T's row.
  d = cell({{{FA_A, FA_B}, {FA_A, MEDIUM_NONE}, {FA_A, MEDIUM_NONE}}});
  const CellTensors u = eval(d);
  // Entries 3 to 8 are the second and third rows, diagonal included, so this also shows that the
  // averaging of Ex does not spill into its neighbours.
  for (int n = 3; n < 9; ++n) EXPECT_EQ(u.eps[n], a[n]) << n;
}

TEST_F(TensorPath, InconsistentRecordsAreFatal) {
  // Builds the record in the parent and evaluates it inside the death test, so the expected exit
  // comes from the evaluation and not from the setup.
  const auto expect_fatal = [&](std::array<std::pair<uint16_t, uint16_t>, 3> codes, const char* what) {
    const CellSubpixelData d = cell(codes);
    EXPECT_EXIT(eval(d), ::testing::ExitedWithCode(1), FATAL) << what;
  };
  constexpr uint16_t NONE = MEDIUM_NONE;
  expect_fatal({{{FA_A, MEDIUM_PEC}, {FA_A, NONE}, {FA_A, NONE}}}, "PEC second medium");
  expect_fatal({{{EPS2, FA_A}, {FA_A, NONE}, {EPS2, NONE}}}, "anisotropic after isotropic T");
  expect_fatal({{{MEDIUM_BACKGROUND, FA_A}, {FA_A, NONE}, {FA_A, NONE}}}, "anisotropic after vacuum T");
  // Ey names a first medium other than the anisotropic one that Ex has already supplied, and one
  // cell cannot mix the two.
  expect_fatal({{{FA_A, FA_B}, {FA_B, FA_A}, {FA_A, NONE}}}, "other first medium after anisotropic T");
  expect_fatal({{{FA_ZERO, FA_A}, {FA_ZERO, NONE}, {FA_ZERO, NONE}}}, "singular T");
  expect_fatal({{{FA_A, FA_ZERO}, {FA_A, NONE}, {FA_A, NONE}}}, "singular B");
  // Both media are invertible by themselves here; it is the sum of their halved inverses that
  // vanishes, so this covers the singular case the two rows above cannot reach.
  expect_fatal({{{FA_A, FA_NEG_A}, {FA_A, NONE}, {FA_A, NONE}}}, "singular inverse mean");
}

// ---- mu -------------------------------------------------------------------------------------

TEST_F(CellEvaluation, MuPerFaceCase) {
  // An open face expects fill / (1 - singularity), so 0.6 and 0.2 give 0.75. Without a surface
  // weight, a fill below 2^-23 counts as closed: 1e-8 yields the metal marker, while exactly 2^-23
  // is still returned as the value.
  struct Case {
    uint16_t code;
    float fill, singularity, weight;
    Complex expected;
  } cases[] = {
      {MEDIUM_BACKGROUND, 0.0f, 0.0f, 0.0f, {1.0f, 0.0f}},
      {MEDIUM_BACKGROUND, 0.3f, 0.5f, 0.5f, {1.0f, 0.0f}},
      {MEDIUM_PMC, 0.6f, 0.2f, 0.5f, METAL_EPSILON},
      {EPS2, 1e-8f, 0.0f, 0.0f, METAL_EPSILON},
      {MEDIUM_PEC, 0.0f, 0.2f, 0.0f, METAL_EPSILON},
      {EPS2, 0x1p-23f, 0.0f, 0.0f, {0x1p-23f, 0.0f}},  // at the bound: still open
      {EPS2, 0.6f, 0.2f, 0.0f, {0.75f, 0.0f}},
      {EPS2, 0.6f, 0.2f, 0.5f, {0.75f, 0.0f}},   // a weight without lossy metal is ignored
      {LOSSY, 0.6f, 0.2f, 0.0f, {0.75f, 0.0f}},  // a lossy metal without weight is an open face
      {LOSSY, 0.0f, 0.2f, 0.0f, METAL_EPSILON},
  };
  for (const Case& k : cases) {
    CellSubpixelData d;
    // Magnetic records follow the three electric ones, so index 4 is Hy, whose result lands in
    // mu[4]; the entries at 0 and 8 must stay 1.
    ComponentSubpixel& h = d.components[4];
    h.medium_a = k.code;
    h.fill_fraction = k.fill;
    h.singularity_coefficient = k.singularity;
    h.surface_impedance_weight = k.weight;
    const CellTensors t = eval(d, SURFACE_FREQ);
    EXPECT_FLOAT_EQ(t.mu[4].real(), k.expected.real()) << "code " << k.code << " fill " << k.fill;
    EXPECT_EQ(t.mu[4].imag(), k.expected.imag()) << "code " << k.code << " fill " << k.fill;
    EXPECT_EQ(t.mu[0], Complex(1.0f, 0.0f));
    EXPECT_EQ(t.mu[8], Complex(1.0f, 0.0f));
  }
}

TEST_F(CellEvaluation, MuSurfaceImpedanceAddsTheWeightedSurfaceModel) {
  CellSubpixelData d;
  for (int c = 0; c < 3; ++c) {
    // Offset 3 skips the electric records, which stay at their defaults.
    ComponentSubpixel& h = d.components[3 + c];
    h.medium_a = LOSSY;
    h.surface_impedance_weight = 0.5f;
    h.fill_fraction = 0.6f;
    h.singularity_coefficient = 0.2f;
  }
  // A closed face with a weight is not treated as closed: w (L + P) = 0.5 (2.5 + 0.25i).
  d.components[5].fill_fraction = 0.0f;
  const CellTensors t = eval(d, SURFACE_FREQ);
  expect_near(t.mu[0], {2.0, 0.125}, 1e-6, "Hx");  // 0.75 + 0.5 (2.5 + 0.25i)
  expect_near(t.mu[4], {2.0, 0.125}, 1e-6, "Hy");
  expect_near(t.mu[8], {1.25, 0.125}, 1e-6, "Hz");
  for (int n : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(t.mu[n], Complex(0.0f, 0.0f)) << n;
}

TEST_F(CellEvaluation, MuSurfaceModelIsEvaluatedAtTheDataSetOfCellZero) {
  CellSubpixelData d;
  ComponentSubpixel& h = d.components[3];
  h.medium_a = LOSSY_CELLWISE;
  h.surface_impedance_weight = 0.5f;
  h.fill_fraction = 0.6f;
  h.singularity_coefficient = 0.2f;
  // Cell (1, 0, 0) has data set 1, whose pole would give a real part of -0.5 instead of 0.5.
  ASSERT_EQ(simulation.media[LOSSY_CELLWISE]->data_index(1, 0, 0), 1);
  // Called directly because eval() is tied to cell (0, 0, 0). Reading data set 1 would give 0.75 +
  // 0.5 (1.5 + 0.25i) = 1.5 + 0.125i, clearly apart from the expected 2 + 0.125i.
  const CellTensors t = evaluate_cell_tensors(d, simulation, 1, 0, 0, SURFACE_FREQ, true);
  expect_near(t.mu[0], {2.0, 0.125}, 1e-6, "Hx");
}

TEST_F(CellEvaluation, MuStaysIdentityWhenNotComputed) {
  CellSubpixelData d;
  for (int c = 0; c < 3; ++c) {
    // A PMC record gives the metal marker once mu is computed, so an identity result can only come
    // from the flag; the second evaluation confirms this with the same record.
    d.components[3 + c].medium_a = MEDIUM_PMC;
    d.components[3 + c].fill_fraction = 0.0f;
  }
  const CellTensors off = eval(d, FREQ, false);
  for (int n = 0; n < 9; ++n) EXPECT_EQ(off.mu[n], Complex(n % 4 == 0 ? 1.0f : 0.0f, 0.0f)) << n;
  const CellTensors on = eval(d, FREQ, true);
  for (int n : {0, 4, 8}) EXPECT_EQ(on.mu[n], METAL_EPSILON) << n;
}

}  // namespace
}  // namespace quelto
