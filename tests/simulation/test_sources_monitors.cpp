/*
 * Feeds JSON documents through the simulation loader and checks the sources, monitors and internal
 * absorbers it builds, or the message it refuses them with. The accepting tests start from
 * minimal_spec(), overwrite the lists under test, load into a fresh Simulation and compare its
 * fields exactly. Small builders supply one valid monitor entry, so that a case differs from it in
 * a key or two. The last test turns to refusals and pairs an edit of the document with the
 * expected text, which names the path of the bad key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulation/simulation.h"
#include "tests/simulation/spec_fixture.h"

namespace quelto {
namespace {

using testing_spec::expect_refusals;
using testing_spec::load_ok;
using testing_spec::minimal_spec;

// The minimal document's run time and time step.
constexpr float RUN_TIME = 1e-12f;
// Both constants must match what minimal_spec() holds. The expected stop, interval_time and
// default apodization_end values are computed from them and compared with EXPECT_EQ, which has no
// tolerance.
constexpr float TIME_STEP = 1e-17f;

json parse(const char* text) { return json::parse(text); }

TEST(SourcesMonitorsAbsorbers, AbsentOrNullListsGiveNothing) {
  // The first pass loads the document as minimal_spec() gives it, the second with all three keys
  // set to null; both must leave the lists empty.
  for (bool as_null : {false, true}) {
    json doc = minimal_spec();
    if (as_null) doc["sources"] = doc["monitor_list"] = doc["internal_absorbers"] = nullptr;
    Simulation sim;
    load_ok(sim, doc);
    EXPECT_TRUE(sim.sources.empty());
    EXPECT_TRUE(sim.monitors.empty());
    EXPECT_TRUE(sim.internal_absorbers.empty());
    EXPECT_FALSE(sim.has_surface_field_monitor);
  }
}

// Source n takes its frequency from entry n of source_time_list. Axis, direction and angular_spec
// matter for the TFSF entries; the PointDipole's numeric direction would be refused in a TFSF
// source but is passed over here.
TEST(Sources, FrequencyByIndexAndTheTfsfKeys) {
  json doc = minimal_spec();
  doc["sources"] = parse(R"([
    {"type": "TFSF", "injection_axis": 2, "direction": "+", "angular_spec": {"type": "FixedAngleSpec"}},
    {"type": "TFSF", "injection_axis": 1.9, "direction": "-", "angular_spec": {"type": "FixedAngle"}},
    {"type": "TFSF", "injection_axis": 0, "direction": "+x", "angular_spec": "FixedAngleSpec"},
    {"type": "TFSF", "injection_axis": 0, "direction": "+"},
    {"type": "PointDipole", "direction": 5}
  ])");
  // A boolean freq0 counts as a number, so true gives 1.0. The sixth entry has no source to go
  // with it and is not read: its string would otherwise be refused.
  doc["source_time_list"] = parse(R"([{"freq0": 1e14}, {"freq0": 2e14}, {"freq0": 3e14}, {"freq0": true},
                                      {"freq0": 5e14}, {"freq0": "unused"}])");
  Simulation sim;
  load_ok(sim, doc);
  // ASSERT rather than EXPECT, because the loop below indexes five elements and must not run on a
  // shorter list.
  ASSERT_EQ(sim.sources.size(), 5u);
  struct Expected {
    float freq0;
    int32_t axis, direction;
    bool fixed_angle;
  };
  // Axis 1.9 is cut to 1. Direction is 1 for exactly "+" and -1 for other strings, so "+x" gives
  // -1. The fixed angle needs an angular_spec object whose type is exactly "FixedAngleSpec"; the
  // near miss "FixedAngle", the bare string and the absent key all give false. The dipole keeps
  // the defaults, axis -1 and direction 0.
  const Expected expected[] = {{1e14f, 2, 1, true}, {2e14f, 1, -1, false}, {3e14f, 0, -1, false},
                               {1.0f, 0, 1, false}, {5e14f, -1, 0, false}};
  for (std::size_t n = 0; n < 5; ++n) {
    const Source& s = *sim.sources[n];
    EXPECT_EQ(s.freq0, expected[n].freq0) << n;
    EXPECT_EQ(s.injection_axis, expected[n].axis) << n;
    EXPECT_EQ(s.direction, expected[n].direction) << n;
    EXPECT_EQ(s.fixed_angle, expected[n].fixed_angle) << n;
  }
  EXPECT_EQ(sim.sources[4]->type, "PointDipole");
}

// One entry of every monitor type with the same keys; the type alone decides what is read.
json monitor_of_type(const std::string& type) {
  // Neither "stop" nor "apodization" is given, so the type table sees their defaults. No size is
  // zero, which keeps the planar rule out of play, and far_field_approx is false so that a kept
  // value differs from the default true.
  json m = parse(R"({"name": "m", "colocate": true, "size": [1, 1, 1], "fields": ["Hx", "Ez"],
                     "far_field_approx": false, "start": 1e-13, "interval": 2, "freqs": [1e14, 2e14]})");
  m["type"] = type;
  return m;
}

// Loads the same entry under each type name and checks which keys were kept and which flags were
// set. The lowercase "fieldmonitor" row shows that names are matched by case and that an unknown
// type is still stored, as a plain frequency monitor.
TEST(Monitors, TypeTable) {
  enum Kind { Frequency, Time, NotStored };
  struct Row {
    const char* type;
    Kind kind;
    // These defaults let the NotStored rows give just a type and a kind. The other rows are filled
    // by position, so a new member placed in the middle would shift their values without a compile
    // error.
    bool fields = false, colocate = false, e = false, h = false, flux = false, aux = false, permittivity = false,
         mode_time = false;
    // 0 stands for no projection; the angle monitor and DirectivityMonitor share 1, k-space has 2
    // and Cartesian 3.
    uint8_t projection = 0;
    // False appears just in the rows with a nonzero projection, the ones where the document's
    // value is read.
    bool far_field_approx = true;
  };
  // fields: "fields" kept; e, h: the field flags (fields are "Hx", "Ez"; the size is not planar).
  const Row rows[] = {
      {"FieldMonitor", Frequency, true, true, true, true, false, false, false, false, 0, true},
      {"FieldTimeMonitor", Time, true, true, true, true, false, false, false, false, 0, true},
      {"SurfaceFieldMonitor", Frequency, true, false, true, true, false, false, false, false, 0, true},
      {"SurfaceFieldTimeMonitor", Time, true, false, true, true, false, false, false, false, 0, true},
      {"PointCloudFieldMonitor", Frequency, true, false, true, true, false, false, false, false, 0, true},
      {"AuxFieldTimeMonitor", Time, true, true, false, false, false, true, false, false, 0, true},
      {"FluxMonitor", Frequency, false, true, false, false, true, false, false, false, 0, true},
      {"FluxTimeMonitor", Time, false, true, false, false, true, false, false, false, 0, true},
      {"ModeMonitor", Frequency, false, true, true, true, false, false, false, false, 0, true},
      {"MicrowaveModeMonitor", Frequency, false, true, true, true, false, false, false, false, 0, true},
      {"DiffractionMonitor", Frequency, false, true, true, true, false, false, false, false, 0, true},
      {"GaussianOverlapMonitor", Frequency, false, true, true, true, false, false, false, false, 0, true},
      {"AstigmaticGaussianOverlapMonitor", Frequency, false, true, true, true, false, false, false, false, 0, true},
      {"ThinLensOverlapMonitor", Frequency, false, true, true, true, false, false, false, false, 0, true},
      {"ModeTimeMonitor", Time, false, true, false, false, false, false, false, true, 0, true},
      {"DirectivityMonitor", Frequency, false, true, false, false, true, false, false, false, 1, false},
      {"FieldProjectionAngleMonitor", Frequency, false, true, false, false, false, false, false, false, 1, false},
      {"FieldProjectionKSpaceMonitor", Frequency, false, true, false, false, false, false, false, false, 2, false},
      {"FieldProjectionCartesianMonitor", Frequency, false, true, false, false, false, false, false, false, 3, false},
      {"PermittivityMonitor", Frequency, false, true, false, false, false, false, true, false, 0, true},
      {"MediumMonitor", Frequency, false, true, false, false, false, false, true, false, 0, true},
      {"PointCloudPermittivityMonitor", Frequency, false, true, false, false, false, false, true, false, 0, true},
      {"ModeSolverMonitor", NotStored},
      {"MicrowaveModeSolverMonitor", NotStored},
      {"fieldmonitor", Frequency, false, true, false, false, false, false, false, false, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    json doc = minimal_spec();
    doc["monitor_list"] = json::array({monitor_of_type(row.type)});
    Simulation sim;
    load_ok(sim, doc);
    // rfind with position 0 can match at the start alone, so this is a prefix test. It is true for
    // SurfaceFieldMonitor and SurfaceFieldTimeMonitor.
    const bool surface = std::string(row.type).rfind("SurfaceField", 0) == 0;
    EXPECT_EQ(sim.has_surface_field_monitor, surface);
    // The mode solver types load without an error but add nothing to the list, so there is no
    // monitor to inspect.
    if (row.kind == NotStored) {
      EXPECT_TRUE(sim.monitors.empty());
      continue;
    }
    ASSERT_EQ(sim.monitors.size(), 1u);
    const Monitor& m = *sim.monitors[0];
    EXPECT_EQ(m.type, row.type);
    // The document always lists "Hx" and "Ez"; types that do not keep the list must end with an
    // empty one, even where their E and H flags are set.
    const std::vector<std::string> kept_fields = row.fields ? std::vector<std::string>{"Hx", "Ez"} : std::vector<std::string>{};
    EXPECT_EQ(m.fields, kept_fields);
    EXPECT_EQ(m.colocate, row.colocate);
    EXPECT_EQ(m.needs_e_fields, row.e);
    EXPECT_EQ(m.needs_h_fields, row.h);
    EXPECT_EQ(m.is_flux, row.flux);
    EXPECT_EQ(m.is_aux_field, row.aux);
    EXPECT_EQ(m.needs_permittivity, row.permittivity);
    // Both permittivity flags agree throughout this table because no field name here starts with
    // "D".
    EXPECT_EQ(m.is_permittivity_monitor, row.permittivity);
    EXPECT_EQ(m.is_mode_time, row.mode_time);
    EXPECT_EQ(m.projection_kind, row.projection);
    EXPECT_EQ(m.far_field_approx, row.far_field_approx);
    // Without a "stop" key a time monitor runs to the end of the simulation, and its interval of 2
    // steps becomes 2e-17. The freqs in the document are ignored, and the apodization end is a
    // huge constant instead of one derived from the run time.
    if (row.kind == Time) {
      EXPECT_EQ(m.start, 1e-13f);
      EXPECT_EQ(m.stop, RUN_TIME);
      EXPECT_EQ(m.interval, 2);
      EXPECT_EQ(m.interval_time, 2.0f * TIME_STEP);
      EXPECT_TRUE(m.freqs.empty());
      EXPECT_EQ(m.apodization_end, 1e20f);
    } else {
      EXPECT_EQ(m.freqs, (std::vector<float>{1e14f, 2e14f}));
      // The default end lies two steps past the run time: 1e-12 + 2 * 1e-17 = 1.00002e-12, summed
      // in double and then rounded to float.
      EXPECT_EQ(m.apodization_end, static_cast<float>(2.0 * double(TIME_STEP) + double(RUN_TIME)));
    }
    EXPECT_EQ(m.apodization_start, 0.0f);
    EXPECT_EQ(m.apodization_width, 1.0f);
  }
}

// Flags of one field monitor entry.
struct FieldCase {
  const char* type;
  const char* fields;
  const char* size;
  bool e, h, permittivity;
};

// A name with "E" or "D" asks for E fields, one with "H" for H fields; lowercase "hx" and the
// empty string ask for nothing. A size with exactly one zero is planar and needs both, whatever
// the names: [1, 0, 1] with "Ex" sets both flags, while [0, 0, 1] has two zeros and sets E alone.
// Negative zero counts as zero, so an empty list with [1, 1, -0.0] also sets both.
TEST(Monitors, LetterAndPlanarRules) {
  const FieldCase cases[] = {
      {"FieldMonitor", R"(["Ex", "Hy"])", "[1, 1, 1]", true, true, false},
      {"FieldMonitor", R"(["Ex"])", "[1, 0, 1]", true, true, false},
      {"FieldMonitor", R"(["Ex"])", "[0, 0, 1]", true, false, false},
      {"FieldMonitor", R"(["Hz"])", "[1, 1, 1]", false, true, false},
      {"FieldMonitor", R"(["Dx", "", "hx"])", "[2, 2, 2]", true, false, false},
      {"FieldMonitor", "[]", "[1, 1, -0.0]", true, true, false},
      {"SurfaceFieldTimeMonitor", R"(["Ey"])", "[3, 0, 1]", true, true, false},
      // The point cloud takes "D" as a permittivity need and never the planar rule.
      {"PointCloudFieldMonitor", R"(["Dx"])", "[1, 0, 1]", true, false, true},
      {"PointCloudFieldMonitor", R"(["Ex", "Hx"])", "[1, 1, 1]", true, true, false},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.fields + " " + c.size);
    json doc = minimal_spec();
    // The base entry also carries start, interval and freqs, so the same edits work for time and
    // frequency types.
    json m = monitor_of_type(c.type);
    m["fields"] = json::parse(c.fields);
    m["size"] = json::parse(c.size);
    doc["monitor_list"] = json::array({m});
    Simulation sim;
    load_ok(sim, doc);
    ASSERT_EQ(sim.monitors.size(), 1u);
    EXPECT_EQ(sim.monitors[0]->needs_e_fields, c.e);
    EXPECT_EQ(sim.monitors[0]->needs_h_fields, c.h);
    EXPECT_EQ(sim.monitors[0]->needs_permittivity, c.permittivity);
  }
}

TEST(Monitors, ColocateIsAnEightBitNumber) {
  // The number is cut toward zero and its low eight bits are tested. 256 leaves 0 and is false,
  // 257 leaves 1, -1 leaves 255, and -256.7 becomes -256, which leaves 0. The string "Infinity" is
  // accepted as a number and gives false, whereas "yes" is refused in the last test.
  const std::pair<json, bool> cases[] = {{true, true}, {false, false}, {256, false}, {257, true}, {1.9, true},
                                         {0.5, false}, {-1, true}, {-256.7, false}, {"Infinity", false}};
  for (const auto& [value, expected] : cases) {
    json doc = minimal_spec();
    // A flux monitor keeps its colocate value; the surface and point cloud field types would
    // report false for every case.
    json m = monitor_of_type("FluxMonitor");
    m["colocate"] = value;
    doc["monitor_list"] = json::array({m});
    Simulation sim;
    load_ok(sim, doc);
    EXPECT_EQ(sim.monitors[0]->colocate, expected) << value;
  }
}

TEST(Monitors, TimeWindowAndApodization) {
  json doc = minimal_spec();
  doc["monitor_list"] = parse(R"([
    {"name": "late", "type": "FluxTimeMonitor", "colocate": 0, "size": [1, 1, 1], "start": 0, "interval": 3,
     "stop": 5e-12},
    {"name": "early", "type": "FluxTimeMonitor", "colocate": 0, "size": [1, 1, 1], "start": 0, "interval": -1,
     "stop": 3e-13},
    {"name": "apodized", "type": "FluxMonitor", "colocate": 0, "size": [1, 1, 1], "freqs": [],
     "apodization": {"start": 1e-13, "end": null, "width": 2}},
    {"name": "ended", "type": "FluxMonitor", "colocate": 0, "size": [1, 1, 1], "freqs": [3],
     "apodization": {"end": 4e-13}}
  ])");
  Simulation sim;
  load_ok(sim, doc);
  ASSERT_EQ(sim.monitors.size(), 4u);
  const Monitor& late = *sim.monitors[0];
  // The requested stop of 5e-12 lies past the run time of 1e-12 and is clamped to it; the 3e-13 of
  // the next monitor is inside and stays.
  EXPECT_EQ(late.stop, RUN_TIME);
  EXPECT_EQ(late.interval_time, 3.0f * TIME_STEP);
  const Monitor& early = *sim.monitors[1];
  EXPECT_EQ(early.stop, 3e-13f);
  // The interval counts as unsigned: -1 is 2^32 - 1 steps.
  EXPECT_EQ(early.interval, -1);
  // 2^32 - 1 has no exact float and rounds up to 2^32, hence 4294967296 in the expected product,
  // while the stored interval stays -1.
  EXPECT_EQ(early.interval_time, 4294967296.0f * TIME_STEP);
  const Monitor& apodized = *sim.monitors[2];
  EXPECT_EQ(apodized.apodization_start, 1e-13f);
  // A null end counts as absent and falls back to two steps past the run time, though start and
  // width are given.
  EXPECT_EQ(apodized.apodization_end, static_cast<float>(2.0 * double(TIME_STEP) + double(RUN_TIME)));
  EXPECT_EQ(apodized.apodization_width, 2.0f);
  const Monitor& ended = *sim.monitors[3];
  // With just an end given, start and width keep their defaults of 0 and 1.
  EXPECT_EQ(ended.apodization_start, 0.0f);
  EXPECT_EQ(ended.apodization_end, 4e-13f);
  EXPECT_EQ(ended.apodization_width, 1.0f);
  EXPECT_EQ(ended.freqs, std::vector<float>{3.0f});
}

TEST(Monitors, ListIterationOverObjectsAndSingleValues) {
  json doc = minimal_spec();
  // An object is walked member by member in key order, and the keys themselves are dropped. Entry
  // "a" is a mode solver and is not stored, which leaves "b" and "c" as monitors 0 and 1.
  doc["monitor_list"] = parse(R"({
    "b": {"name": "second", "type": "FluxMonitor", "colocate": 0, "size": [1, 1, 1], "freqs": []},
    "a": {"name": "first", "type": "ModeSolverMonitor", "colocate": 0, "size": [1, 1, 1]},
    "c": {"name": "third", "type": "SurfaceFieldMonitor", "colocate": 0, "size": [1, 1, 1], "fields": [],
          "freqs": []}
  })");
  doc["internal_absorbers"] = parse(R"({"only": {"size": [0, 2, 0], "direction": "+"}})");
  Simulation sim;
  load_ok(sim, doc);
  ASSERT_EQ(sim.monitors.size(), 2u);
  EXPECT_EQ(sim.monitors[0]->name, "second");
  EXPECT_EQ(sim.monitors[1]->name, "third");
  EXPECT_TRUE(sim.has_surface_field_monitor);
  ASSERT_EQ(sim.internal_absorbers.size(), 1u);
  EXPECT_EQ(sim.internal_absorbers[0]->axis, 2);
}

// The axis is the last of the first three sizes that equals zero, or -1 if none does. [0, 2, 0]
// gives 2, [1, 2, 3] gives -1, and [-0.0, 1, 1, 0] gives 0, since negative zero counts and the
// fourth element is ignored. Direction follows the rule for sources: "+y" is not "+", so it gives
// -1.
TEST(InternalAbsorbers, LastZeroAxisAndDirection) {
  json doc = minimal_spec();
  doc["internal_absorbers"] = parse(R"([
    {"size": [0, 2, 0], "direction": "+"},
    {"size": [1, 2, 3], "direction": "-"},
    {"size": [-0.0, 1, 1, 0], "direction": "+y"}
  ])");
  Simulation sim;
  load_ok(sim, doc);
  ASSERT_EQ(sim.internal_absorbers.size(), 3u);
  EXPECT_EQ(sim.internal_absorbers[0]->axis, 2);
  EXPECT_EQ(sim.internal_absorbers[0]->direction, 1);
  EXPECT_EQ(sim.internal_absorbers[1]->axis, -1);
  EXPECT_EQ(sim.internal_absorbers[1]->direction, -1);
  EXPECT_EQ(sim.internal_absorbers[2]->axis, 0);
  EXPECT_EQ(sim.internal_absorbers[2]->direction, -1);
}

// A valid frequency monitor to break one key at a time.
json flux(const char* change_key = nullptr, json value = nullptr) {
  json m = parse(R"({"name": "f", "type": "FluxMonitor", "colocate": 1, "size": [1, 1, 1], "freqs": [1e14]})");
  // Adds the key or replaces its value. Setting null stands in for leaving a key out, as both are
  // reported as "found null".
  if (change_key) m[change_key] = value;
  return m;
}

// Has no "stop", which is optional; the case that breaks it adds the key.
json time_monitor(const char* change_key, json value) {
  json m = parse(R"({"name": "t", "type": "FieldTimeMonitor", "colocate": 1, "size": [1, 1, 1], "fields": [],
                     "start": 0, "interval": 1})");
  m[change_key] = value;
  return m;
}

TEST(SourcesMonitorsAbsorbers, RefusedEntriesNameTheirKeys) {
  // Returns an edit that parses its texts when it is applied. It captures bare pointers, which
  // stay valid because the callers pass string literals.
  const auto sources = [](const char* list, const char* times) {
    return [list, times](json& d) {
      d["sources"] = parse(list);
      d["source_time_list"] = parse(times);
    };
  };
  // Captures the list by value, so the edit owns its copy after the temporary passed in is gone.
  const auto monitors = [](json list) { return [list](json& d) { d["monitor_list"] = list; }; };
  const auto absorbers = [](const char* list) { return [list](json& d) { d["internal_absorbers"] = parse(list); }; };
  // A source list must be an array, even when empty, while monitors and absorbers may also come as
  // an object or a single value. This shows in the paths: array entries are named by index, object
  // members by key, as in "monitor_list.z.name", and a lone value by the list itself. "More than 1
  // elements" means that index 1 was needed, here by the second source. The last case names
  // "direction" although "size" is written first, because members are visited in key order.
  expect_refusals({
      {sources(R"({"a": {"type": "X"}})", "[]"), "\"sources\": expected an array, found object"},
      {sources("{}", "[]"), "\"sources\": expected an array, found object"},
      {sources("3", "[]"), "\"sources\": expected an array, found number"},
      {sources(R"([{"type": "X"}, {"type": "X"}])", R"([{"freq0": 1}])"),
       "\"source_time_list\": expected an array of more than 1 elements, found 1 elements"},
      {sources(R"([{"type": "X"}])", R"([{"freq": 1}])"), "\"source_time_list[0].freq0\": expected a number, found null"},
      {sources("[7]", R"([{"freq0": 1}])"), "\"sources[0]\": expected an object, found number"},
      {sources(R"([{"name": "s"}])", R"([{"freq0": 1}])"), "\"sources[0].type\": expected a string, found null"},
      {sources(R"([{"type": "TFSF", "direction": "+"}])", R"([{"freq0": 1}])"),
       "\"sources[0].injection_axis\": expected a number, found null"},
      {sources(R"([{"type": "TFSF", "injection_axis": 0, "direction": 1}])", R"([{"freq0": 1}])"),
       "\"sources[0].direction\": expected a string, found number"},
      {monitors(json::array({flux(), 4})), "\"monitor_list[1]\": expected an object, found number"},
      {monitors("FluxMonitor"), "\"monitor_list\": expected an object, found string"},
      {monitors(json::array({flux("name", 3)})), "\"monitor_list[0].name\": expected a string, found number"},
      {monitors(json::array({flux("type", nullptr)})), "\"monitor_list[0].type\": expected a string, found null"},
      {monitors(json::array({flux("colocate", "yes")})), "\"monitor_list[0].colocate\": expected a number, found string"},
      {monitors(json::array({flux("colocate", nullptr)})), "\"monitor_list[0].colocate\": expected a number, found null"},
      {monitors(json::array({flux("size", {1, 1})})),
       "\"monitor_list[0].size\": expected an array of more than 2 elements, found 2 elements"},
      {monitors(json::array({flux("size", {1, true, 1})})), "\"monitor_list[0].size[1]\": expected a number, found boolean"},
      {monitors(json::array({time_monitor("fields", "Ex")})), "\"monitor_list[0].fields\": expected an array, found string"},
      {monitors(json::array({time_monitor("fields", {"Ex", 2})})),
       "\"monitor_list[0].fields[1]\": expected a string, found number"},
      {monitors(json::array({time_monitor("start", nullptr)})), "\"monitor_list[0].start\": expected a number, found null"},
      {monitors(json::array({time_monitor("interval", "1")})),
       "\"monitor_list[0].interval\": expected a number, found string"},
      {monitors(json::array({time_monitor("stop", "end")})), "\"monitor_list[0].stop\": expected a number, found string"},
      {monitors(json::array({flux("freqs", nullptr)})), "\"monitor_list[0].freqs\": expected an array, found null"},
      {monitors(json::array({flux("freqs", {1e14, "2e14"})})),
       "\"monitor_list[0].freqs[1]\": expected a number, found string"},
      {monitors(json::array({flux("apodization", 5)})),
       "\"monitor_list[0].apodization\": expected an object, found number"},
      {monitors(json::array({flux("apodization", {{"width", "wide"}})})),
       "\"monitor_list[0].apodization.width\": expected a number, found string"},
      {monitors({{"z", flux("name", nullptr)}}), "\"monitor_list.z.name\": expected a string, found null"},
      {monitors(json::array({flux("type", "FieldProjectionAngleMonitor")})),
       "\"monitor_list[0].far_field_approx\": expected a boolean, found null"},
      {absorbers(R"([{"size": 0, "direction": "+"}])"),
       "\"internal_absorbers[0].size\": expected an array of more than 0 elements, found number"},
      {absorbers(R"([{"size": [0, 1, 1]}])"), "\"internal_absorbers[0].direction\": expected a string, found null"},
      {absorbers("[[0, 1, 1]]"), "\"internal_absorbers[0]\": expected an object, found array"},
      // An object's members are the entries, so a bare absorber object is a list of its values.
      {absorbers(R"({"size": [0, 1, 1], "direction": "+"})"),
       "\"internal_absorbers.direction\": expected an object, found string"},
  });
}

}  // namespace
}  // namespace quelto
