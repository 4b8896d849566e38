#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/constants.h"
#include "simulation/simulation.h"
#include "tests/simulation/spec_fixture.h"

namespace quelto {
namespace {

using testing_spec::load_for_death;
using testing_spec::load_ok;
using testing_spec::load_spec;
using testing_spec::load_spec_path;
using testing_spec::load_spec_text;
using testing_spec::LoadResult;
using testing_spec::minimal_spec;
using testing_spec::expect_refusals;
using testing_spec::READ_ERROR;

constexpr const char* FATAL_TEXT = "An internal error has occured\\. Please contact Zentrava support\\.";
constexpr double INF = std::numeric_limits<double>::infinity();

// The tolerance of the minimal document's box, whose largest absolute bound is 3: twice the
// float step above 3, 2 x 2^-22.
constexpr double BOX_TOLERANCE = 0x1p-21;

TEST(SimulationDefaults, DefaultConstructedRecord) {
  const Simulation sim;
  EXPECT_TRUE(sim.document.is_null());
  EXPECT_EQ(sim.version, "");
  EXPECT_EQ(sim.subpixel_methods.dielectric, PolarizedAveraging);
  EXPECT_EQ(sim.subpixel_methods.metal, Staircasing);
  EXPECT_EQ(sim.subpixel_methods.pec, PECConformal);
  EXPECT_EQ(sim.subpixel_methods.pmc, Staircasing);
  EXPECT_EQ(sim.subpixel_methods.lossy_metal, SurfaceImpedance);
  EXPECT_FALSE(sim.pec_edge_singularity_correction || sim.lossy_metal_edge_singularity_correction);
  EXPECT_FALSE(sim.relax_courant || sim.has_subpixel_identifiers);
  EXPECT_FALSE(sim.normalize_index.has_value());
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(sim.extrusion_clipping.bounds[a][0], -INF);
    EXPECT_EQ(sim.extrusion_clipping.bounds[a][1], INF);
    for (int s = 0; s < 2; ++s) {
      EXPECT_FALSE(sim.extrusion_clipping.apply[a][s]);
      EXPECT_TRUE(std::isnan(sim.extrusion_clipping.tolerance[a][s]));
    }
  }
  EXPECT_TRUE(sim.media.empty() && sim.structures.empty() && sim.sources.empty() && sim.monitors.empty() &&
              sim.internal_absorbers.empty());
}

TEST(ReadSimulationSpec, LoadsTheMinimalDocument) {
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, minimal_spec()));
  EXPECT_EQ(sim.document["version"], "2.9.0");
  EXPECT_EQ(sim.version, "2.9.0");
  EXPECT_EQ(sim.run_time, 1e-12f);
  EXPECT_EQ(sim.shutoff, 1e-5f);
  EXPECT_EQ(sim.courant, 0.99f);
  EXPECT_EQ(sim.courant_scaling, 0.5f);
  EXPECT_EQ(sim.symmetry[0], 0);
  EXPECT_EQ(sim.symmetry[1], 1);
  EXPECT_EQ(sim.symmetry[2], -1);
  EXPECT_EQ(sim.time_step, 1e-17f);
  EXPECT_EQ(sim.total_time_steps, 1000);
  EXPECT_EQ(sim.fixed_angle_dir[2], 1.0);
  const double bounds[3][2] = {{-1, 1}, {-2, 2}, {-3, 3}};
  for (int a = 0; a < 3; ++a) {
    EXPECT_FALSE(sim.periodic_boundary[a]);
    EXPECT_EQ(sim.simulation_bounds[a][0], bounds[a][0]);
    EXPECT_EQ(sim.simulation_bounds[a][1], bounds[a][1]);
    EXPECT_EQ(sim.simulation_span[a], 2.0 * (a + 1));
    EXPECT_EQ(sim.extrusion_clipping.bounds[a][0], -INF);
  }
  EXPECT_EQ(sim.tolerance, BOX_TOLERANCE);
  EXPECT_FALSE(sim.normalize_index.has_value());
  EXPECT_FALSE(sim.has_conformal_metal || sim.has_pmc || sim.has_subpixel_identifiers);
  EXPECT_TRUE(sim.media.empty() && sim.structures.empty());
}

TEST(ReadSimulationSpec, ToleranceFollowsTheLargestAbsoluteBound) {
  struct Case {
    json bounds;
    double tolerance;
  } cases[] = {
      {json::parse("[[-0.5, -0.25, 0], [0.5, 0.25, 0.125]]"), 0x1p-23},
      {json::parse("[[-1, 0, 0], [0.5, 0.5, 0.5]]"), 0x1p-22},
      {json::parse("[[0, 0, -10], [1, 1, 1]]"), 1.9073486328125e-06},
      {json::parse(R"([[0, 0, 0], [1, "Infinity", 1]])"), 17592186044416.0},  // 2^44
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    doc["simulation_bounds"] = c.bounds;
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
    EXPECT_EQ(sim.tolerance, c.tolerance) << c.bounds;
  }
}

TEST(ReadSimulationSpec, InfinityReadsAsTheReplacementEverywhere) {
  json doc = minimal_spec();
  doc["run_time"] = "Infinity";
  doc["total_time_steps"] = "Infinity";
  doc["fixed_angle_axis"] = "Infinity";
  doc["symmetry"][1] = "Infinity";
  doc["simulation_bounds"][0][0] = "Infinity";
  doc["simulation_bounds"][1][0] = "Infinity";
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
  EXPECT_EQ(sim.run_time, 1e20f);
  EXPECT_EQ(sim.total_time_steps, 1661992960);  // the low 32 bits of 10^20
  EXPECT_EQ(sim.symmetry[1], 1661992960);
  EXPECT_EQ(sim.fixed_angle_axis, 0);
  EXPECT_EQ(sim.simulation_bounds[0][0], 1e20);
  EXPECT_EQ(sim.simulation_span[0], 0.0);
  EXPECT_TRUE(sim.document["run_time"].is_number_float());
}

TEST(ReadSimulationSpec, FixedAngleAxisKeepsLowEightBitsOfTheTruncatedFloat) {
  struct Case {
    json value;
    int expected;
  } cases[] = {
      {2.9, 2}, {-1, 255}, {-2.9, 254}, {257, 1}, {true, 1},
      {16777217, 0},  // read as float32 first: 2^24
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    doc["fixed_angle_axis"] = c.value;
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
    EXPECT_EQ(sim.fixed_angle_axis, c.expected) << c.value;
  }
}

TEST(ReadSimulationSpec, FixedAngleVectorsAreFloat32Widened) {
  json doc = minimal_spec();
  doc["fixed_angle_dir"] = {0.1, true, -3};
  doc["fixed_angle_center"] = {1e-9, 0, 0};
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
  EXPECT_EQ(sim.fixed_angle_dir[0], static_cast<double>(0.1f));
  EXPECT_EQ(sim.fixed_angle_dir[1], 1.0);
  EXPECT_EQ(sim.fixed_angle_dir[2], -3.0);
  EXPECT_EQ(sim.fixed_angle_center[0], static_cast<double>(1e-9f));
}

TEST(ReadSimulationSpec, OptionalKeys) {
  struct Case {
    const char* key;
    json value;  // null json with erase = true: the key is absent
    bool erase;
    int status;
    bool relax;
    std::optional<int32_t> normalize;
  } cases[] = {
      {"normalize_index", nullptr, true, 0, false, std::nullopt},
      {"normalize_index", nullptr, false, 0, false, std::nullopt},
      {"normalize_index", 3, false, 0, false, 3},
      {"normalize_index", 2.5, false, 0, false, 2},
      {"normalize_index", "3", false, -1, false, std::nullopt},
      {"relax_courant", true, false, 0, true, std::nullopt},
      {"relax_courant", false, false, 0, false, std::nullopt},
      // Present null is not a boolean.
      {"relax_courant", nullptr, false, -1, false, std::nullopt},
      {"relax_courant", 1, false, -1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    if (!c.erase) doc[c.key] = c.value;
    Simulation sim;
    const LoadResult r = load_spec(sim, doc);
    EXPECT_EQ(r.status, c.status) << c.key << " = " << c.value;
    if (c.status != 0) {
      EXPECT_EQ(r.stderr_text.rfind(std::string(READ_ERROR) + "\"" + c.key + "\"", 0), 0u) << r.stderr_text;
      continue;
    }
    EXPECT_EQ(sim.relax_courant, c.relax) << c.key << " = " << c.value;
    EXPECT_EQ(sim.normalize_index, c.normalize) << c.key << " = " << c.value;
  }
}

TEST(ReadSimulationSpec, SubpixelMethodCodesAndCorrections) {
  struct Case {
    const char* member;
    const char* method;
    int32_t code;
    bool pec_correction, lossy_correction;
  } cases[] = {
      {"dielectric", R"({"type": "PolarizedAveraging"})", PolarizedAveraging, false, false},
      {"dielectric", R"({"type": "Staircasing"})", Staircasing, false, false},
      {"dielectric", R"({"type": "ContourPathAveraging"})", ContourPathAveraging, false, false},
      {"metal", R"({"type": "VolumetricAveraging", "staircase_normal_component": false})", VolumetricAveraging, false,
       false},
      {"metal", R"({"type": "VolumetricAveraging", "staircase_normal_component": true})",
       VolumetricAveragingStaircaseNormal, false, false},
      {"metal", R"({"type": "Staircasing", "staircase_normal_component": "unread"})", Staircasing, false, false},
      {"pec", R"({"type": "Staircasing"})", Staircasing, false, false},
      {"pec", R"({"type": "HeuristicPECStaircasing"})", HeuristicPECStaircasing, false, false},
      {"pec", R"({"type": "PECConformal", "edge_singularity_correction": true})", PECConformal, true, false},
      {"lossy_metal", R"({"type": "VolumetricAveraging", "staircase_normal_component": true})",
       VolumetricAveragingStaircaseNormal, false, false},
      {"lossy_metal", R"({"type": "Staircasing"})", Staircasing, false, false},
      {"lossy_metal", R"({"type": "SurfaceImpedance", "edge_singularity_correction": true})", SurfaceImpedance,
       false, true},
      {"pmc", R"({"type": "Staircasing"})", Staircasing, false, false},
      {"pmc", R"({"type": "HeuristicPECStaircasing"})", HeuristicPECStaircasing, false, false},
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    doc["subpixel_method"][c.member] = json::parse(c.method);
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
    const SubpixelMethods& m = sim.subpixel_methods;
    const std::string member = c.member;
    const int32_t code = member == "dielectric" ? m.dielectric
                         : member == "metal"    ? m.metal
                         : member == "pec"      ? m.pec
                         : member == "pmc"      ? m.pmc
                                                : m.lossy_metal;
    EXPECT_EQ(code, c.code) << c.member << " " << c.method;
    EXPECT_EQ(sim.pec_edge_singularity_correction, c.pec_correction) << c.member << " " << c.method;
    EXPECT_EQ(sim.lossy_metal_edge_singularity_correction, c.lossy_correction) << c.member << " " << c.method;
  }
}

TEST(ReadSimulationSpecDeathTest, UnsupportedSubpixelMethodEndsTheProcess) {
  struct Case {
    const char* member;
    const char* method;
  } cases[] = {
      {"dielectric", R"({"type": "VolumetricAveraging"})"},
      {"dielectric", R"({"type": "polarizedaveraging"})"},
      {"metal", R"({"type": "PolarizedAveraging"})"},
      {"pec", R"({"type": "SurfaceImpedance", "edge_singularity_correction": false})"},
      {"lossy_metal", R"({"type": "PECConformal", "edge_singularity_correction": false})"},
      {"pmc", R"({"type": "PECConformal", "edge_singularity_correction": false})"},
      {"pmc", R"({})"},
      {"metal", R"({"type": null})"},
      {"pec", R"({"type": 5})"},
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    doc["subpixel_method"][c.member] = json::parse(c.method);
    EXPECT_EXIT(load_for_death(doc), ::testing::ExitedWithCode(1), FATAL_TEXT) << c.member << " " << c.method;
  }
}

TEST(ReadSimulationSpec, RefusedTopLevelValuesNameTheirKeys) {
  expect_refusals({
      {[](json& d) { d["version"] = 2; }, "\"version\": expected a string, found number"},
      {[](json& d) { d.erase("run_time"); }, "\"run_time\": expected a number, found null"},
      {[](json& d) { d["courant_scaling"] = "0.5"; }, "\"courant_scaling\": expected a number, found string"},
      {[](json& d) { d["symmetry"] = {0, 0}; },
       "\"symmetry\": expected an array of more than 2 elements, found 2 elements"},
      {[](json& d) { d["total_time_steps"] = nullptr; }, "\"total_time_steps\": expected a number, found null"},
      {[](json& d) { d["periodic_boundary"][1] = 0; }, "\"periodic_boundary[1]\": expected a boolean, found number"},
      {[](json& d) { d["simulation_bounds"][1][0] = true; },
       "\"simulation_bounds[1][0]\": expected a number, found boolean"},
      {[](json& d) { d["simulation_bounds"][0][2] = "-Infinity"; },
       "\"simulation_bounds[0][2]\": expected a number, found string"},
      {[](json& d) { d["fixed_angle_center"] = 0; },
       "\"fixed_angle_center\": expected an array of more than 0 elements, found number"},
      {[](json& d) { d["subpixel_method"].erase("pmc"); }, "\"subpixel_method.pmc\": expected an object, found null"},
      {[](json& d) { d["subpixel_method"]["dielectric"] = "PolarizedAveraging"; },
       "\"subpixel_method.dielectric\": expected an object, found string"},
      {[](json& d) { d["subpixel_method"]["metal"] = {{"type", "VolumetricAveraging"}}; },
       "\"subpixel_method.metal.staircase_normal_component\": expected a boolean, found null"},
      {[](json& d) { d["subpixel_method"]["pec"] = {{"type", "PECConformal"}}; },
       "\"subpixel_method.pec.edge_singularity_correction\": expected a boolean, found null"},
      {[](json& d) { d["medium_list"] = json::parse(R"([{"type": "PEC"}, {"type": "Medium", "permittivity": [1, 2]}])"); },
       "\"medium_list[1].conductivity\": expected an array of more than 0 elements, found null"},
      {[](json& d) { d["medium_list"] = {{"type", "PEC"}}; },
       "\"medium_list\": expected an array of more than 0 elements, found object"},
      {[](json& d) { d["struct_list"] = json::parse(R"([{"name": "a", "mat_index": 0}])"); },
       "\"struct_list[0].str_index\": expected a number, found null"},
      {[](json& d) { d["struct_list"] = json::parse(R"([{"name": 5, "str_index": 0, "mat_index": 0}])"); },
       "\"struct_list[0].name\": expected a string, found number"},
      {[](json& d) { d["struct_list"] = json::parse(R"([{"str_index": 0, "mat_index": [0]}])"); },
       "\"struct_list[0].mat_index\": expected a number, found array"},
      {[](json& d) { d = json::array({d}); }, "\"<document>\": expected an object, found array"},
  });
}

TEST(ReadSimulationSpec, FilesThatCannotBeOpenedOrParsed) {
  Simulation missing;
  const std::string path = ::testing::TempDir() + "no_such_dir_for_spec/none.json";
  const LoadResult r = load_spec_path(missing, path);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, std::string(READ_ERROR) + "cannot open \"" + path + "\"\n");

  for (const std::string& text : {std::string(""), std::string("{\"version\": "), std::string("{\"a\": 1,}"),
                                 std::string("{\"a\": NaN}")}) {
    Simulation sim;
    const LoadResult p = load_spec_text(sim, text);
    EXPECT_EQ(p.status, -1) << text;
    EXPECT_EQ(p.stderr_text.rfind(READ_ERROR, 0), 0u) << p.stderr_text;
    EXPECT_EQ(p.stderr_text.find('\n'), p.stderr_text.size() - 1) << p.stderr_text;
  }

  Simulation unnamed;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_simulation_spec(unnamed, nullptr, nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(READ_ERROR, 0), 0u);
}

TEST(ReadSimulationSpec, AnythingAfterTheDocumentIsIgnored) {
  Simulation sim;
  const LoadResult r = load_spec_text(sim, minimal_spec().dump() + "\n} trailing [ text");
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(sim.version, "2.9.0");
}

TEST(ReadSimulationSpec, MediaInListOrder) {
  for (const char* absent : {"absent", "null"}) {
    json doc = minimal_spec();
    if (std::string(absent) == "null") doc["medium_list"] = nullptr;
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
    EXPECT_TRUE(sim.media.empty()) << absent;
  }
  json doc = minimal_spec();
  doc["medium_list"] = json::parse(R"([
    {"type": "Medium", "permittivity": 2.25, "conductivity": 0, "poles": [[], [], []]},
    {"type": "PMC"},
    {"type": "Medium", "permittivity": [1, 2, 3], "conductivity": [0, 0, 0], "poles": [[], [], []]}])");
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
  ASSERT_EQ(sim.media.size(), 3u);
  EXPECT_EQ(sim.media[0]->eps_inf[1], 2.25f);
  EXPECT_EQ(sim.media[1]->kinds[0], MediumKind::PMC);
  EXPECT_EQ(sim.media[2]->eps_inf[2], 3.0f);
}

TEST(ReadSimulationSpec, DerivedFlagsFromMediaAlone) {
  const char* lossy = R"({"type": "LossyMetal", "permittivity": 1, "conductivity": 1,
                          "poles": [[[1e14, 0, 1e14, 0], [2, 0, 0, 0]], [], []]})";
  const char* penetrable = R"({"type": "LossyMetal", "penetrable": true, "permittivity": 1, "conductivity": 1,
                               "poles": [[[2, 0, 0, 0]], [], []]})";
  struct Case {
    const char* medium;
    const char* pec_method;
    const char* lossy_method;
    bool conformal, pmc;
  } cases[] = {
      {R"({"type": "PEC"})", "PECConformal", "SurfaceImpedance", true, false},
      {R"({"type": "PEC"})", "Staircasing", "SurfaceImpedance", false, false},
      {R"({"type": "Anisotropic", "comp_types": ["PEC"]})", "PECConformal", "Staircasing", true, false},
      {lossy, "Staircasing", "SurfaceImpedance", true, false},
      {lossy, "PECConformal", "VolumetricAveraging", false, false},
      {penetrable, "PECConformal", "SurfaceImpedance", false, false},
      {R"({"type": "PMC"})", "PECConformal", "SurfaceImpedance", false, true},
      {R"({"type": "Medium", "permittivity": 4, "conductivity": 0, "poles": [[], [], []]})", "PECConformal",
       "SurfaceImpedance", false, false},
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    doc["medium_list"] = json::array({json::parse(c.medium)});
    doc["struct_list"] = json::array();
    doc["subpixel_method"]["pec"] = {{"type", c.pec_method}, {"edge_singularity_correction", false}};
    doc["subpixel_method"]["lossy_metal"] = {{"type", c.lossy_method},
                                             {"edge_singularity_correction", false},
                                             {"staircase_normal_component", false}};
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
    EXPECT_EQ(sim.has_conformal_metal, c.conformal) << c.medium << " " << c.pec_method << " " << c.lossy_method;
    EXPECT_EQ(sim.has_pmc, c.pmc) << c.medium;
    EXPECT_FALSE(sim.has_subpixel_identifiers);
  }
}

json clipping_spec(const json& apply, const json& bounds) {
  json doc = minimal_spec();
  doc["apply_extrusion_bounds"] = apply;
  doc["extrusion_clipping_bounds"] = bounds;
  return doc;
}

const json NO_FLAGS = json::parse("[[false, false, false], [false, false, false]]");

TEST(ExtrusionClipping, ReadOnlyWhenBothKeysArePresent) {
  // Alone, neither key is read: no validation runs, even on a periodic axis with a flag set.
  json doc = minimal_spec();
  doc["periodic_boundary"] = {true, true, true};
  doc["apply_extrusion_bounds"] = json::parse("[[true, true, true], [true, true, true]]");
  json other = minimal_spec();
  other["extrusion_clipping_bounds"] = "not even an array";
  for (const json& d : {doc, other}) {
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, d));
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(sim.extrusion_clipping.bounds[a][0], -INF);
      EXPECT_EQ(sim.extrusion_clipping.bounds[a][1], INF);
      EXPECT_FALSE(sim.extrusion_clipping.apply[a][0] || sim.extrusion_clipping.apply[a][1]);
      EXPECT_TRUE(std::isnan(sim.extrusion_clipping.tolerance[a][0]));
    }
  }
}

TEST(ExtrusionClipping, StoredWithoutFlagsAndNeverExceeded) {
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(
      load_ok(sim, clipping_spec(NO_FLAGS, json::parse(R"([[-0.5, -1, -2], [0.25, 10, "Infinity"]])"))));
  const ExtrusionClipping& clip = sim.extrusion_clipping;
  const double bounds[3][2] = {{-0.5, 0.25}, {-1, 10}, {-2, 1e20}};
  // float_ulp_tolerance(max(1, |bound|)): 2^-22 for bounds up to 1 in size, 2^-21 at 2, 2^-19 at 10.
  const double tolerances[3][2] = {{0x1p-22, 0x1p-22}, {0x1p-22, 1.9073486328125e-06}, {0x1p-21, 17592186044416.0}};
  for (int a = 0; a < 3; ++a) {
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(clip.bounds[a][s], bounds[a][s]) << a << " " << s;
      EXPECT_EQ(clip.tolerance[a][s], tolerances[a][s]) << a << " " << s;
      EXPECT_FALSE(clip.apply[a][s]);
    }
  }
  for (const Vec3& p : {Vec3{100, 100, 100}, Vec3{-100, -100, -100}}) EXPECT_FALSE(box_sides_exceeded(clip, p).any());
}

TEST(ExtrusionClipping, FlagsAreStoredPerSide) {
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, clipping_spec(json::parse("[[true, false, false], [false, false, true]]"),
                                                     json::parse("[[-0.5, -1, -2], [0.5, 1, 2]]"))));
  const ExtrusionClipping& clip = sim.extrusion_clipping;
  EXPECT_TRUE(clip.apply[0][0]);
  EXPECT_FALSE(clip.apply[0][1] || clip.apply[1][0] || clip.apply[1][1] || clip.apply[2][0]);
  EXPECT_TRUE(clip.apply[2][1]);
  const AxisFlags below = box_sides_exceeded(clip, {-0.75, -5, -5});
  EXPECT_TRUE(below.x);
  EXPECT_FALSE(below.y || below.z);
  const AxisFlags above = box_sides_exceeded(clip, {5, 5, 2.5});
  EXPECT_FALSE(above.x || above.y);
  EXPECT_TRUE(above.z);
}

TEST(ExtrusionClippingDeathTest, ValidationEdgesAreStrict) {
  for (int a = 0; a < 3; ++a) {
    const double box_min = -(a + 1.0), box_max = a + 1.0;
    const double min_edge = box_min - BOX_TOLERANCE, max_edge = box_max + BOX_TOLERANCE;
    auto spec_with = [&](bool lo, bool hi, double lo_bound, double hi_bound) {
      json apply = NO_FLAGS;
      json bounds = json::parse("[[-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]]");
      apply[0][a] = lo;
      apply[1][a] = hi;
      bounds[0][a] = lo_bound;
      bounds[1][a] = hi_bound;
      return clipping_spec(apply, bounds);
    };
    // Exactly one tolerance outside the box is still accepted.
    Simulation edges;
    ASSERT_NO_FATAL_FAILURE(load_ok(edges, spec_with(true, true, min_edge, max_edge))) << "axis " << a;
    EXPECT_EQ(edges.extrusion_clipping.bounds[a][0], min_edge);
    EXPECT_EQ(edges.extrusion_clipping.bounds[a][1], max_edge);
    Simulation close;
    ASSERT_NO_FATAL_FAILURE(load_ok(close, spec_with(true, true, 0.25, std::nextafter(0.25, 1.0))));

    EXPECT_EXIT(load_for_death(spec_with(true, false, std::nextafter(min_edge, -INF), 0.5)),
                ::testing::ExitedWithCode(1), FATAL_TEXT)
        << "axis " << a;
    EXPECT_EXIT(load_for_death(spec_with(false, true, -0.5, std::nextafter(max_edge, INF))),
                ::testing::ExitedWithCode(1), FATAL_TEXT)
        << "axis " << a;
    EXPECT_EXIT(load_for_death(spec_with(true, true, 0.25, 0.25)), ::testing::ExitedWithCode(1), FATAL_TEXT)
        << "axis " << a;
    EXPECT_EXIT(load_for_death(spec_with(true, true, 0.5, -0.5)), ::testing::ExitedWithCode(1), FATAL_TEXT)
        << "axis " << a;
    // Unapplied sides are not validated.
    Simulation unapplied;
    ASSERT_NO_FATAL_FAILURE(load_ok(unapplied, spec_with(false, false, 50, -50)));
  }
}

TEST(ExtrusionClippingDeathTest, PeriodicAxisWithAFlagEndsTheProcess) {
  for (int side = 0; side < 2; ++side) {
    json apply = NO_FLAGS;
    apply[side][1] = true;
    json doc = clipping_spec(apply, json::parse("[[-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]]"));
    doc["periodic_boundary"] = {false, true, false};
    EXPECT_EXIT(load_for_death(doc), ::testing::ExitedWithCode(1), FATAL_TEXT) << "side " << side;
  }
  json doc = clipping_spec(NO_FLAGS, json::parse("[[-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]]"));
  doc["periodic_boundary"] = {true, true, true};
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
}

TEST(BoxSidesExceeded, BeyondTheToleranceOnlyOnAppliedSides) {
  ExtrusionClipping clip;
  clip.apply[1][0] = true;
  clip.bounds[1][0] = -2.0;
  clip.tolerance[1][0] = 0x1p-21;
  clip.apply[2][1] = true;
  clip.bounds[2][1] = 3.0;
  clip.tolerance[2][1] = 0x1p-21;
  clip.bounds[0][0] = 0.0;  // not applied
  clip.tolerance[0][0] = 0x1p-21;
  const double lo_edge = -2.0 - 0x1p-21, hi_edge = 3.0 + 0x1p-21;
  EXPECT_FALSE(box_sides_exceeded(clip, {-10, lo_edge, hi_edge}).any());
  const AxisFlags past_lo = box_sides_exceeded(clip, {0, std::nextafter(lo_edge, -INF), 0});
  EXPECT_TRUE(past_lo.y);
  EXPECT_FALSE(past_lo.x || past_lo.z);
  EXPECT_TRUE(box_sides_exceeded(clip, {0, 0, std::nextafter(hi_edge, INF)}).z);
  EXPECT_FALSE(box_sides_exceeded(clip, {0, 100, -100}).any());
}

// x and z periodic over the minimal document's box: spans 2 and 6.
Simulation periodic_sim() {
  json doc = minimal_spec();
  doc["periodic_boundary"] = {true, false, true};
  Simulation sim;
  EXPECT_EQ(load_spec(sim, doc).status, 0);
  return sim;
}

TEST(WrapPeriodic, MovesFromMaxMinusToleranceAndBelowMinMinusTolerance) {
  const Simulation sim = periodic_sim();
  struct Case {
    Vec3 p, expected, shift;
  } cases[] = {
      {{1.0 - BOX_TOLERANCE, 0, 0}, {-1.0 - BOX_TOLERANCE, 0, 0}, {-2, 0, 0}},
      {{std::nextafter(1.0 - BOX_TOLERANCE, 0.0), 0, 0}, {std::nextafter(1.0 - BOX_TOLERANCE, 0.0), 0, 0}, {}},
      {{-1.0 - BOX_TOLERANCE, 0, 0}, {-1.0 - BOX_TOLERANCE, 0, 0}, {}},
      {{std::nextafter(-1.0 - BOX_TOLERANCE, -INF), 0, 0}, {std::nextafter(-1.0 - BOX_TOLERANCE, -INF) + 2.0, 0, 0},
       {2, 0, 0}},
      // One period at most, and each axis on its own; y is not periodic.
      {{7.5, 9, -3.5}, {5.5, 9, 2.5}, {-2, 0, 6}},
      {{0.25, -9, 3.0}, {0.25, -9, -3.0}, {0, 0, -6}},
  };
  for (const Case& c : cases) {
    Vec3 p = c.p;
    const Vec3 shift = wrap_periodic(sim, p);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(p[a], c.expected[a]) << "axis " << a << " from " << c.p.x << ", " << c.p.y << ", " << c.p.z;
      EXPECT_EQ(shift[a], c.shift[a]) << "axis " << a << " from " << c.p.x << ", " << c.p.y << ", " << c.p.z;
    }
  }
}

// Structures --------------------------------------------------------------------------------

json structure(const char* type, int str_index, const json& mat_index, const char* name) {
  json s = {{"type", type}, {"str_index", str_index}, {"mat_index", mat_index}};
  if (name != nullptr) s["name"] = name;
  return s;
}

std::string rejection_line(int index, const std::string& name, const std::string& type) {
  return "Error loading structure index " + std::to_string(index) + " (name='" + name + "', type='" + type +
         "'): unsupported or malformed geometry; rejecting simulation.\n";
}

std::string unsupported_line(const std::string& type) {
  return "Error: unsupported or malformed geometry type '" + type + "'.\n";
}

TEST(StructureRejection, LineNamesIndexNameAndTypeAndStopsTheLoad) {
  json doc = minimal_spec();
  doc["medium_list"] = json::array({{{"type", "PEC"}}});
  // The second entry would be refused if it were read.
  doc["struct_list"] = json::array({structure("Torus", 7, 0, "ring"), {{"str_index", "bad"}}});
  Simulation sim;
  const LoadResult r = load_spec(sim, doc);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, unsupported_line("Torus") + rejection_line(7, "ring", "Torus"));
  EXPECT_TRUE(sim.structures.empty());
  EXPECT_EQ(sim.media.size(), 1u);
  // No flag is derived after a rejection.
  EXPECT_FALSE(sim.has_conformal_metal);
}

TEST(StructureRejection, MissingNameAndTypeUseTheirFallbacks) {
  json doc = minimal_spec();
  json entry = {{"str_index", 12.7}, {"mat_index", 0}};
  doc["struct_list"] = json::array({entry});
  Simulation sim;
  const LoadResult r = load_spec(sim, doc);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, unsupported_line("<missing>") + rejection_line(12, "", "<unknown>"));
}

TEST(StructureRejection, NamesAndTypesHoldingNulArePrintedWhole) {
  const std::string type("Poly\0Slab", 9);
  const std::string name("left\0right", 10);
  json doc = minimal_spec();
  doc["struct_list"] = json::array({{{"type", type}, {"name", name}, {"str_index", 3}, {"mat_index", 0}}});
  Simulation sim;
  const LoadResult r = load_spec(sim, doc);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, unsupported_line(type) + rejection_line(3, name, type));
}

json box(int str_index, const json& mat_index, const char* name) {
  json s = structure("Box", str_index, mat_index, name);
  for (const char* key : {"x_cent", "y_cent", "z_cent"}) s[key] = 0.0;
  for (const char* key : {"x_span", "y_span", "z_span"}) s[key] = 1.0;
  return s;
}

TEST(StructureRejection, SecondOfThreeRejectedKeepsTheFirst) {
  json doc = minimal_spec();
  doc["medium_list"] = json::parse(R"([{"type": "Medium", "permittivity": 4, "conductivity": 0, "poles": [[], [], []]}])");
  doc["struct_list"] = json::array({box(1, 0, "first"), structure("Torus", 5, 0, "second"), box(9, "x", "third")});
  Simulation sim;
  const LoadResult r = load_spec(sim, doc);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, unsupported_line("Torus") + rejection_line(5, "second", "Torus"));
  ASSERT_EQ(sim.structures.size(), 1u);
  EXPECT_NE(sim.structures[0]->geometry, nullptr);
  EXPECT_EQ(sim.structures[0]->medium_index, 0);
  EXPECT_TRUE(sim.sources.empty() && sim.monitors.empty() && sim.internal_absorbers.empty());
}

TEST(StructureMediumIndex, ReservedCodesForVacuumAndConductors) {
  const char* media = R"([
    {"type": "Medium", "permittivity": 1, "conductivity": 0, "poles": [[], [], []]},
    {"type": "PEC"},
    {"type": "PMC"},
    {"type": "Medium", "permittivity": 1, "conductivity": 0, "poles": [[], [], [[1e14, 0, 1e13, 0]]]},
    {"type": "Medium", "permittivity": [1, 1, 2.25], "conductivity": [0, 0, 0], "poles": [[], [], []]},
    {"type": "Medium", "permittivity": [1, 1, 1], "conductivity": [0, 1e-9, 0], "poles": [[], [], []]},
    {"type": "Anisotropic", "comp_types": ["Medium", "Medium", "Other"], "permittivity": 1, "conductivity": 0,
     "poles": [[], [], []]},
    {"type": "Anisotropic", "comp_types": ["Medium", "PMC"], "permittivity": 3, "conductivity": 0,
     "poles": [[], [], []]},
    {"type": "LossyMetal", "permittivity": 1, "conductivity": 0, "poles": [[[2, 0, 0, 0]], [], []]},
    {"type": "FullyAnisotropic", "permittivity": [1, 0, 0, 0, 1, 0, 0, 0, 1], "conductivity": [0, 0, 0, 0, 0, 0, 0, 0, 0]},
    {"type": "Unknown"},
    {"type": "Medium", "permittivity": 1, "conductivity": 0, "poles": [[], [], []],
     "nonlinear_spec": {"numiters": 2, "freq0_set": 0, "freq0": 0, "n0_set": 0, "n0": 0, "chi3": 0, "n2": 0,
                        "beta": 0, "tau": 0, "sigma": 0, "e_e": 0, "e_h": 0, "c_e": 0, "c_h": 0}}
  ])";
  struct Case {
    json mat_index;
    int32_t expected;
  } cases[] = {
      {0, MEDIUM_BACKGROUND},   // exact vacuum
      {1, MEDIUM_PEC},
      {2, MEDIUM_PMC},
      {3, 3},                   // vacuum values but a pole
      {4, 4},
      {5, 5},
      {6, MEDIUM_BACKGROUND},   // every component vacuum, whatever the type string
      {7, MEDIUM_PMC},
      {8, 8},                   // lossy metal
      {9, 9},                   // fully anisotropic identity
      {10, MEDIUM_BACKGROUND},  // unknown type: vacuum values
      {11, 11},                 // nonlinear iterations
      {"Infinity", 1661992960}, // outside 0..65529: kept as read
      {65530, 65530},
      {65541, 65541},           // kept; as a 16-bit code it names medium 5
      {-1, -1},
      {2.9, MEDIUM_PMC},        // read as int32: 2
  };
  json doc = minimal_spec();
  doc["medium_list"] = json::parse(media);
  doc["struct_list"] = json::array();
  int str_index = 0;
  for (const Case& c : cases) doc["struct_list"].push_back(box(str_index++, c.mat_index, "s"));
  Simulation sim;
  ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
  ASSERT_EQ(sim.structures.size(), std::size(cases));
  for (std::size_t j = 0; j < std::size(cases); ++j) {
    EXPECT_EQ(sim.structures[j]->medium_index, cases[j].expected) << "mat_index " << cases[j].mat_index;
    EXPECT_NE(sim.structures[j]->geometry, nullptr);
  }
  EXPECT_TRUE(sim.has_conformal_metal);
  EXPECT_TRUE(sim.has_pmc);
}

TEST(StructureMediumIndex, IndexNamingNoMediumIsRefused) {
  for (int mat_index : {2, MAX_MEDIUM_INDEX}) {
    json doc = minimal_spec();
    doc["medium_list"] = json::parse(R"([{"type": "PEC"}, {"type": "PMC"}])");
    doc["struct_list"] = json::array({box(0, 0, "a"), box(1, mat_index, "b")});
    Simulation sim;
    const LoadResult r = load_spec(sim, doc);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.stderr_text, std::string(READ_ERROR) + "\"struct_list[1].mat_index\": " + std::to_string(mat_index) +
                                 " names no medium of \"medium_list\"\n");
  }
}

// Indices outside 0..65529 are kept, but the engine reads them as 16-bit codes: one that lands
// on an ordinary code naming no medium would index past the media.
TEST(StructureMediumIndex, KeptIndexWhoseCodeNamesNoMediumIsRefused) {
  json doc = minimal_spec();
  doc["medium_list"] = json::parse(R"([{"type": "PEC"}, {"type": "PMC"}])");
  doc["struct_list"] = json::array({box(0, 70000, "b")});
  Simulation sim;
  const LoadResult r = load_spec(sim, doc);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, std::string(READ_ERROR) +
                               "\"struct_list[0].mat_index\": 70000 names no medium (as the 16-bit code 4464)\n");
}

// Without an HDF5 input there are no custom media for a "Custom" entry to name.
TEST(StructureMediumIndex, CustomMediumWithoutItsDataIsRefused) {
  json doc = minimal_spec();
  doc["medium_list"] = json::parse(R"([{"type": "Custom"}])");
  doc["struct_list"] = json::array({box(3, 0, "c")});
  Simulation sim;
  const LoadResult r = load_spec(sim, doc);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.stderr_text, std::string(READ_ERROR) +
                               "\"struct_list[0].mat_index\": the custom medium of structure 3 is not in the HDF5 input\n");
}

TEST(StructureMediumIndex, DerivedFlagsFromStructureCodes) {
  struct Case {
    int32_t mat_index;
    const char* pec_method;
    bool conformal, pmc;
  } cases[] = {
      // A code given directly is kept and counts like a remapped one.
      {MEDIUM_PEC, "PECConformal", true, false},
      {MEDIUM_PEC, "HeuristicPECStaircasing", false, false},
      {MEDIUM_PMC, "PECConformal", false, true},
      {0, "PECConformal", false, false},
  };
  for (const Case& c : cases) {
    json doc = minimal_spec();
    doc["medium_list"] = json::parse(R"([{"type": "Medium", "permittivity": 2, "conductivity": 0, "poles": [[], [], []]}])");
    doc["subpixel_method"]["pec"] = {{"type", c.pec_method}, {"edge_singularity_correction", false}};
    doc["struct_list"] = json::array({box(0, c.mat_index, "s")});
    Simulation sim;
    ASSERT_NO_FATAL_FAILURE(load_ok(sim, doc));
    EXPECT_EQ(sim.structures[0]->medium_index, c.mat_index);
    EXPECT_EQ(sim.has_conformal_metal, c.conformal) << c.mat_index << " " << c.pec_method;
    EXPECT_EQ(sim.has_pmc, c.pmc) << c.mat_index;
  }
}

}  // namespace
}  // namespace quelto
