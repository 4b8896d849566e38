/*
 * Checks how JSON medium entries become Medium objects and how those give a complex permittivity
 * at a frequency. Helpers parse an entry, read it under a fixed path and capture the refusal
 * message if there is one. Expected values are computed in double precision straight from the pole
 * and conductivity formulas, then compared with the single-precision results of pole_residue_sum,
 * permittivity and permittivity_tensor. Other tests cover construction defaults, the medium types,
 * lossy metals, nonlinear settings and the exact test for vacuum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>

#include "common/constants.h"
#include "simulation/medium.h"

namespace quelto {
namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// A named constant rather than a literal because permittivity() takes the frequency by address.
constexpr float FREQ = 1e14f;
// Starts from the float, which holds 1e14 as 100000000376832, so the expected values use the same
// rounded frequency as the code under test.
const double OMEGA = 2.0 * std::numbers::pi * static_cast<double>(FREQ);

// The path given here is the prefix that the refusal messages carry, as in "medium_list[0].poles".
MediumPtr medium_from(const json& entry) { return read_medium(JsonRef(entry, "medium_list[0]")); }

MediumPtr medium_from(const char* text) {
  const json entry = json::parse(text);
  return medium_from(entry);
}

// Parsing stays outside the try block, so a typing mistake in a test's JSON is not reported as a
// refusal. Exceptions other than SpecError also pass through and fail the test.
std::string refusal_of(const char* text) {
  const json entry = json::parse(text);
  try {
    medium_from(entry);
  } catch (const SpecError& e) {
    return e.what();
  }
  return "not refused";
}

// The contribution of one pole straight from its definition, -(c / (a + iw) + conj(c) / (conj(a) + iw)).
cd pole_term(cd a, cd c, double w) {
  const cd iw(0.0, w);
  return -(c / (a + iw) + std::conj(c) / (std::conj(a) + iw));
}

// Both parts are held to a margin scaled by the magnitude of the whole number, so a part that is
// small through cancellation is not judged by its own size. For an expected 3+4i and a relative
// margin of 1e-6, each part may differ by 5e-6. An expected value of zero leaves no margin at all.
void expect_complex_near(cf actual, cd expected, double relative, const std::string& what) {
  const double scale = std::abs(expected);
  EXPECT_NEAR(actual.real(), expected.real(), relative * scale) << what;
  EXPECT_NEAR(actual.imag(), expected.imag(), relative * scale) << what;
}

TEST(MediumConstruction, InitialValuesOfEveryKind) {
  const UniformMedium m(3, MediumKind::PMC);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(m.kinds[a], MediumKind::PMC);
    EXPECT_EQ(m.eps_inf[a], 1.0f);
    EXPECT_EQ(m.sigma[a], 0.0f);
    EXPECT_TRUE(m.poles[a].empty());
    EXPECT_TRUE(m.subpixel[a]);
  }
  EXPECT_EQ(m.poles.size(), 3u);
  EXPECT_EQ(m.subpixel_identifier, 0u);
  EXPECT_TRUE(m.lossy_metal_poles.empty());
  EXPECT_EQ(m.nonlinear_spec.numiters, 0.0f);
  // A uniform medium has one set of values, so any cell maps to data set 0.
  EXPECT_EQ(m.data_index(5, 6, 7), 0);
  const UniformMedium full(9, MediumKind::FullyAnisotropic);
  EXPECT_EQ(full.eps_inf.size(), 9u);
}

TEST(MediumConstructionDeathTest, InvalidKindOrAnisotropicCountEndsTheProcess) {
  EXPECT_EXIT(UniformMedium(3, MediumKind::Invalid), ::testing::ExitedWithCode(1),
              "An internal error has occured\\. Please contact Zentrava support\\.");
  // This kind needs the nine entries of a full tensor, so a count of three is rejected just like
  // the Invalid kind. The constructor exits the process with code 1, which is why the check runs
  // as a death test.
  EXPECT_EXIT(UniformMedium(3, MediumKind::FullyAnisotropic), ::testing::ExitedWithCode(1), "occured");
}

TEST(ReadMedium, SingleValuesApplyToEveryComponent) {
  const MediumPtr m = medium_from(R"({"type": "Medium", "permittivity": 2.25, "conductivity": 0, "poles": [[], [], []]})");
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(m->kinds[a], MediumKind::Regular);
    EXPECT_EQ(m->eps_inf[a], 2.25f);
    EXPECT_EQ(m->sigma[a], 0.0f);
    EXPECT_TRUE(m->poles[a].empty());
    EXPECT_EQ(m->permittivity(&FREQ, a, 3, 4, 5), cf(2.25f, 0.0f));
  }
  cf tensor[9];
  m->permittivity_tensor(tensor, 0, 0, 0, FREQ);
  // The tensor is stored as nine entries, row after row, so the indices divisible by 4 (0, 4 and
  // 8) are the diagonal. The others must be exactly zero.
  for (int n = 0; n < 9; ++n) EXPECT_EQ(tensor[n], n % 4 == 0 ? cf(2.25f, 0.0f) : cf(0.0f, 0.0f)) << n;
}

TEST(ReadMedium, PerComponentValuesAndConductivityTerm) {
  const MediumPtr m = medium_from(
      R"({"type": "Medium", "permittivity": [1, 2, 4], "conductivity": [0, 0, 0.5], "poles": [[], [], []]})");
  EXPECT_EQ(m->permittivity(&FREQ, 0, 0, 0, 0), cf(1.0f, 0.0f));
  EXPECT_EQ(m->permittivity(&FREQ, 1, 0, 0, 0), cf(2.0f, 0.0f));
  // 0.5 / (2 pi 1e14 x 8.854187812800384e-18) = 89.8755...
  const cf z = m->permittivity(&FREQ, 2, 0, 0, 0);
  EXPECT_EQ(z.real(), 4.0f);
  EXPECT_NEAR(z.imag(), 89.8755, 1e-3);
  cf tensor[9];
  m->permittivity_tensor(tensor, 0, 0, 0, FREQ);
  EXPECT_EQ(tensor[8].real(), 4.0f);
  EXPECT_NEAR(tensor[8].imag(), 89.8755, 1e-3);
  EXPECT_EQ(tensor[4], cf(2.0f, 0.0f));
}

TEST(ReadMedium, RealPoleMatchesTheHandWorkedContribution) {
  const double a = 3e14, c = 5e14;
  const MediumPtr m = medium_from(
      R"({"type": "Medium", "permittivity": 2, "conductivity": 0, "poles": [[], [[3e14, 0, 5e14, 0]], []]})");
  ASSERT_EQ(m->poles[1].size(), 1u);
  const double denominator = a * a + OMEGA * OMEGA;
  // With real a and c the two conjugate terms are equal and add up to -2c / (a + iw) = -2c(a - iw)
  // / (a^2 + w^2). Here a^2 + w^2 is about 4.848e29, which gives about -0.619 + 1.296i, and about
  // 1.381 + 1.296i once the permittivity of 2 is added.
  const cd expected(-2.0 * c * a / denominator, 2.0 * c * OMEGA / denominator);
  expect_complex_near(pole_residue_sum(m->poles[1], 0, FREQ), expected, 1e-6, "pole_residue_sum");
  expect_complex_near(m->permittivity(&FREQ, 1, 0, 0, 0), cd(2.0, 0.0) + expected, 1e-6, "permittivity");
  cf tensor[9];
  m->permittivity_tensor(tensor, 0, 0, 0, FREQ);
  // Single precision throughout, hence the wider margin.
  expect_complex_near(tensor[4], cd(2.0, 0.0) + expected, 1e-5, "permittivity_tensor");
  // The pole belongs to y alone, so xx and zz keep the plain permittivity without any rounding.
  EXPECT_EQ(tensor[0], cf(2.0f, 0.0f));
  EXPECT_EQ(tensor[8], cf(2.0f, 0.0f));
  EXPECT_EQ(m->permittivity(&FREQ, 0, 0, 0, 0), cf(2.0f, 0.0f));
}

TEST(ReadMedium, PoleEntryIsAReAImCReCImAndSumsInOrder) {
  const MediumPtr m = medium_from(R"({"type": "Medium", "permittivity": 1, "conductivity": 0,
      "poles": [[[2e14, 1e14, 4e14, -3e14], [6e14, -2e14, 1e15, 5e14]], [], []]})");
  ASSERT_EQ(m->poles[0].size(), 2u);
  EXPECT_EQ(m->poles[0][0].a[0], cf(2e14f, 1e14f));
  EXPECT_EQ(m->poles[0][0].c[0], cf(4e14f, -3e14f));
  EXPECT_EQ(m->poles[0][1].a[0], cf(6e14f, -2e14f));
  EXPECT_EQ(m->poles[0][1].c[0], cf(1e15f, 5e14f));
  // The float literals repeat the rounding that the stored poles went through, so only the
  // arithmetic is compared. The imaginary parts are nonzero, so a missing conjugate or a swapped a
  // and c would change the sum.
  const cd expected = pole_term(cd(2e14f, 1e14f), cd(4e14f, -3e14f), OMEGA) +
                      pole_term(cd(6e14f, -2e14f), cd(1e15f, 5e14f), OMEGA);
  expect_complex_near(pole_residue_sum(m->poles[0], 0, FREQ), expected, 1e-6, "pole_residue_sum");
  expect_complex_near(m->permittivity(&FREQ, 0, 0, 0, 0), cd(1.0, 0.0) + expected, 1e-6, "permittivity");
  cf tensor[9];
  m->permittivity_tensor(tensor, 0, 0, 0, FREQ);
  expect_complex_near(tensor[0], cd(1.0, 0.0) + expected, 1e-5, "permittivity_tensor");
}

TEST(PoleResidueSum, NoPolesGiveExactlyZero) {
  EXPECT_EQ(pole_residue_sum({}, 0, FREQ), cf(0.0f, 0.0f));
  // With no poles there is nothing to index, so data index 7 and a frequency of 0 make no
  // difference.
  EXPECT_EQ(pole_residue_sum({}, 7, 0.0f), cf(0.0f, 0.0f));
}

// Two data sets; the cell's x index picks one.
class TwoCellMedium final : public Medium {
 public:
  // Six entries are two data sets of three components, with component a of data set d at index 3d
  // + a. The cell index i is used directly as the data set, so it must be 0 or 1.
  TwoCellMedium() : Medium(6, MediumKind::Regular) {}
  int data_index(int i, int, int) const override { return i; }
};

TEST(MediumQueries, DataIndexSelectsValuesAndPoleEntries) {
  TwoCellMedium m;
  m.eps_inf = {1, 2, 3, 4, 5, 6};
  m.sigma = {0, 0, 0, 0, 0, 0.25};
  // Poles are listed per component, while the a and c arrays inside one pole hold a value per data
  // set. This single z pole therefore has different parameters in cells 0 and 1.
  Pole pole;
  pole.a = {cf(1e14f, 0.0f), cf(3e14f, 2e14f)};
  pole.c = {cf(2e14f, 0.0f), cf(5e14f, -1e14f)};
  m.poles[2].push_back(pole);
  const cd term = pole_term(cd(3e14f, 2e14f), cd(5e14f, -1e14f), OMEGA);
  const double conduction = 0.25 / (OMEGA * EPSILON_0);
  // Cell 1, z reads index 3 x 1 + 2 = 5: permittivity 6 and conductivity 0.25, which adds about
  // 44.94i, plus the second entry of the pole. Cell 1, x reads index 3 and gets 4, while cell 0, z
  // reads index 2 and gets 3 with the first pole entry.
  expect_complex_near(m.permittivity(&FREQ, 2, 1, 0, 0), cd(6.0, conduction) + term, 1e-6, "cell 1, z");
  EXPECT_EQ(m.permittivity(&FREQ, 0, 1, 0, 0), cf(4.0f, 0.0f));
  expect_complex_near(m.permittivity(&FREQ, 2, 0, 0, 0), cd(3.0, 0.0) + pole_term(1e14, 2e14, OMEGA), 1e-6,
                      "cell 0, z");
  cf tensor[9];
  m.permittivity_tensor(tensor, 1, 0, 0, FREQ);
  EXPECT_EQ(tensor[0], cf(4.0f, 0.0f));
  EXPECT_EQ(tensor[4], cf(5.0f, 0.0f));
  expect_complex_near(tensor[8], cd(6.0, conduction) + term, 1e-5, "tensor cell 1, zz");
}

TEST(ReadMedium, LossyMetalPolesFeedTheSurfaceModel) {
  const char* entry = R"({"type": "LossyMetal", "permittivity": 1, "conductivity": 0.2,
      "poles": [[[1e14, 0, 2e14, 0], [3e14, 1e13, 4e14, -1e13], [7.5, 0, 0, 0]], [[9, 9, 9, 9]], []]})";
  const MediumPtr m = medium_from(entry);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(m->kinds[a], MediumKind::LossyMetal);
    EXPECT_TRUE(m->poles[a].empty());
    EXPECT_EQ(m->sigma[a], 0.2f);
  }
  // Only the first component's list feeds the surface model. Its entry [7.5, 0, 0, 0] is not kept
  // as a pole: its first number becomes the constant, leaving two poles. The [9, 9, 9, 9] of the
  // second component appears in neither place.
  EXPECT_EQ(m->lossy_metal_constant, 7.5f);
  ASSERT_EQ(m->lossy_metal_poles.size(), 2u);
  EXPECT_EQ(m->lossy_metal_poles[0].a[0], cf(1e14f, 0.0f));
  EXPECT_EQ(m->lossy_metal_poles[0].c[0], cf(2e14f, 0.0f));
  EXPECT_EQ(m->lossy_metal_poles[1].a[0], cf(3e14f, 1e13f));
  EXPECT_EQ(m->lossy_metal_poles[1].c[0], cf(4e14f, -1e13f));

  json penetrable = json::parse(entry);
  penetrable["penetrable"] = true;
  const MediumPtr p = medium_from(penetrable);
  // The flag changes the kind to Regular, yet the surface-model poles are still read and kept.
  for (int a = 0; a < 3; ++a) EXPECT_EQ(p->kinds[a], MediumKind::Regular);
  EXPECT_EQ(p->lossy_metal_poles.size(), 2u);
  // Only eps_inf and the conductivity term: the surface-model poles stay out.
  const cf eps = p->permittivity(&FREQ, 0, 0, 0, 0);
  EXPECT_EQ(eps.real(), 1.0f);
  EXPECT_NEAR(eps.imag(), 0.2 / (OMEGA * EPSILON_0), 1e-6 * eps.imag());

  // A null flag acts like an absent one, but the number 1 is refused: it is not converted to a
  // boolean.
  penetrable["penetrable"] = nullptr;
  EXPECT_EQ(medium_from(penetrable)->kinds[0], MediumKind::LossyMetal);
  penetrable["penetrable"] = 1;
  EXPECT_THROW(medium_from(penetrable), SpecError);
}

// An unknown type, a type that is not a string, a different letter case and a missing type all
// give a Regular medium with default values. The permittivity of 5 in those entries is ignored, so
// they too count as vacuum.
TEST(ReadMedium, TypesWithoutValues) {
  struct Case {
    const char* entry;
    MediumKind kind;
  } cases[] = {
      {R"({"type": "PEC"})", MediumKind::PEC},
      {R"({"type": "PMC"})", MediumKind::PMC},
      {R"({"type": "Custom"})", MediumKind::Custom},
      {R"({"type": "Dielectric", "permittivity": 5, "conductivity": 1})", MediumKind::Regular},
      {R"({"type": 4, "permittivity": 5})", MediumKind::Regular},
      {R"({"type": "medium", "permittivity": 5})", MediumKind::Regular},
      {R"({})", MediumKind::Regular},
  };
  for (const Case& c : cases) {
    const MediumPtr m = medium_from(c.entry);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(m->kinds[a], c.kind) << c.entry;
      EXPECT_EQ(m->eps_inf[a], 1.0f) << c.entry;
      EXPECT_EQ(m->sigma[a], 0.0f) << c.entry;
      EXPECT_TRUE(m->poles[a].empty()) << c.entry;
    }
    EXPECT_TRUE(is_vacuum_medium(*m)) << c.entry;
  }
}

TEST(ReadMedium, AnisotropicComponents) {
  const char* values = R"("permittivity": [2, 3, 4], "conductivity": [0.1, 0.2, 0.3], "poles": [[], [[1, 0, 1, 0]], []])";
  // A component type of "Other" keeps the defaults of 1 and 0 for that component, and the loop
  // goes on to the next one. A conductor ends the loop: for Medium, PEC, Medium the result is
  // permittivity 2, 1, 1, because z is never read.
  struct Case {
    const char* comp_types;
    MediumKind kind;
    float eps[3], sigma[3];
    // Only y has a pole in the shared values, so this count shows whether the loop got as far as
    // reading y.
    std::size_t y_poles;
  } cases[] = {
      {R"(["Medium", "Medium", "Other"])", MediumKind::Regular, {2, 3, 1}, {0.1f, 0.2f, 0}, 1},
      {R"(["Other", "Medium", "Medium"])", MediumKind::Regular, {1, 3, 4}, {0, 0.2f, 0.3f}, 1},
      // One conductor component makes the whole medium that conductor, after any components read.
      {R"(["Medium", "PEC", "Medium"])", MediumKind::PEC, {2, 1, 1}, {0.1f, 0, 0}, 0},
      {R"(["Medium", "Medium", "PMC"])", MediumKind::PMC, {2, 3, 1}, {0.1f, 0.2f, 0}, 1},
      // The loop ends at the conductor, so the list needs no more strings.
      {R"(["PMC"])", MediumKind::PMC, {1, 1, 1}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"type": "Anisotropic", "comp_types": )") + c.comp_types + ", " + values + "}";
    const MediumPtr m = medium_from(text.c_str());
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(m->kinds[a], c.kind) << c.comp_types;
      EXPECT_EQ(m->eps_inf[a], c.eps[a]) << c.comp_types << " component " << a;
      EXPECT_EQ(m->sigma[a], c.sigma[a]) << c.comp_types << " component " << a;
    }
    EXPECT_EQ(m->poles[1].size(), c.y_poles) << c.comp_types;
    EXPECT_TRUE(m->poles[0].empty() && m->poles[2].empty()) << c.comp_types;
  }
}

TEST(ReadMedium, FullyAnisotropicTensorUsesEveryEntry) {
  const MediumPtr m = medium_from(R"({"type": "FullyAnisotropic",
      "permittivity": [2, 0.1, 0.2, 0.3, 3, 0.4, 0.5, 0.6, 4],
      "conductivity": [0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09]})");
  for (int a = 0; a < 3; ++a) EXPECT_EQ(m->kinds[a], MediumKind::FullyAnisotropic);
  ASSERT_EQ(m->eps_inf.size(), 9u);
  const float eps[9] = {2, 0.1f, 0.2f, 0.3f, 3, 0.4f, 0.5f, 0.6f, 4};
  const float sigma[9] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f};
  cf tensor[9];
  m->permittivity_tensor(tensor, 2, 3, 4, FREQ);
  for (int n = 0; n < 9; ++n) {
    EXPECT_EQ(tensor[n].real(), eps[n]) << n;
    // Conductivity adds sigma / (w x EPSILON_0) to the imaginary part of its own entry, off the
    // diagonal as well. For example 0.01 gives about 1.80 and 0.09 about 16.18.
    const double expected = sigma[n] / (OMEGA * EPSILON_0);
    EXPECT_NEAR(tensor[n].imag(), expected, 1e-6 * expected) << n;
  }
  // Eight conductivities are one short of the nine required.
  EXPECT_NE(refusal_of(R"({"type": "FullyAnisotropic", "permittivity": [1, 0, 0, 0, 1, 0, 0, 0, 1],
      "conductivity": [0, 0, 0, 0, 0, 0, 0, 0]})"),
            "not refused");
}

TEST(ReadMedium, NonlinearSpecReadsItsFourteenKeysInOrder) {
  json entry = json::parse(R"({"type": "Medium", "permittivity": 1, "conductivity": 0, "poles": [[], [], []]})");
  const char* keys[14] = {"numiters", "freq0_set", "freq0", "n0_set", "n0", "chi3", "n2",
                          "beta",     "tau",       "sigma", "e_e",    "e_h", "c_e", "c_h"};
  // Distinct values from 1 to 14 make any two swapped keys visible. The first assignment also
  // creates the nested object.
  for (int n = 0; n < 14; ++n) entry["nonlinear_spec"][keys[n]] = n + 1;
  const MediumPtr m = medium_from(entry);
  const NonlinearSpec& s = m->nonlinear_spec;
  const float read[14] = {s.numiters, s.freq0_set, s.freq0, s.n0_set, s.n0,  s.chi3, s.n2,
                          s.beta,     s.tau,       s.sigma, s.e_e,    s.e_h, s.c_e,  s.c_h};
  for (int n = 0; n < 14; ++n) EXPECT_EQ(read[n], static_cast<float>(n + 1)) << keys[n];
  // Permittivity 1, conductivity 0 and no poles would be vacuum, so here the nonlinear settings
  // alone decide.
  EXPECT_FALSE(is_vacuum_medium(*m));

  // Once the object is present, leaving out a key is refused. A null in place of the whole object
  // is accepted and keeps the defaults.
  entry["nonlinear_spec"].erase("c_h");
  EXPECT_THROW(medium_from(entry), SpecError);
  entry["nonlinear_spec"] = nullptr;
  EXPECT_EQ(medium_from(entry)->nonlinear_spec.numiters, 0.0f);
}

// An array of several values is read per component, so [1, 2] fails for want of a third element,
// while the one-element [2] is taken as a single value and fails for not being a number. A missing
// key reads as null. The penetrable flag is checked even for PEC, which takes no permittivity.
TEST(ReadMedium, RefusedEntriesNameTheKey) {
  struct Case {
    const char* entry;
    const char* message;
  } cases[] = {
      {R"({"type": "Medium", "permittivity": [1, 2], "conductivity": [0, 0, 0], "poles": [[], [], []]})",
       "\"medium_list[0].permittivity\": expected an array of more than 2 elements, found 2 elements"},
      {R"({"type": "Medium", "permittivity": 1, "conductivity": 0})",
       "\"medium_list[0].poles\": expected an array of more than 0 elements, found null"},
      {R"({"type": "Medium", "permittivity": 1, "conductivity": 0, "poles": [[[1, 2, 3]], [], []]})",
       "\"medium_list[0].poles[0][0]\": expected an array of more than 3 elements, found 3 elements"},
      {R"({"type": "Medium", "permittivity": "2", "conductivity": 0, "poles": [[], [], []]})",
       "\"medium_list[0].permittivity\": expected a number, found string"},
      {R"({"type": "Medium", "permittivity": [2], "conductivity": [0], "poles": [[], [], []]})",
       "\"medium_list[0].permittivity\": expected a number, found array"},
      {R"({"type": "Medium", "conductivity": 0, "poles": [[], [], []]})",
       "\"medium_list[0].permittivity\": expected an array of more than 0 elements, found null"},
      {R"({"type": "PEC", "penetrable": "yes"})", "\"medium_list[0].penetrable\": expected a boolean, found string"},
      {R"(["Medium"])", "\"medium_list[0]\": expected an object, found array"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.entry), c.message) << c.entry;
}

TEST(IsVacuumMedium, ExactValuesOnly) {
  UniformMedium m(3, MediumKind::Regular);
  EXPECT_TRUE(is_vacuum_medium(m));
  m.sigma[2] = -0.0f;  // equal to 0 as a float comparison
  EXPECT_TRUE(is_vacuum_medium(m));
  // NaN compares unequal to everything, 1 included, so it can't pass as vacuum.
  m.eps_inf[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(is_vacuum_medium(m));
  // The next float above 1, about 1.00000012, is already too far: there is no tolerance.
  m.eps_inf[1] = std::nextafter(1.0f, 2.0f);
  EXPECT_FALSE(is_vacuum_medium(m));
  m.eps_inf[1] = 1.0f;
  m.sigma[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(is_vacuum_medium(m));
  m.sigma[0] = 0.0f;
  // A pole with c = 0 adds nothing to the permittivity, but its mere presence rules out vacuum.
  // The permittivity and conductivity were reset first, so the pole is the only cause.
  m.poles[2].push_back(Pole{{cf(1, 0)}, {cf(0, 0)}});
  EXPECT_FALSE(is_vacuum_medium(m));
}

}  // namespace
}  // namespace quelto
