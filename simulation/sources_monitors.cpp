/*
 * Turns the source, monitor and absorber lists of the parsed document into objects appended to the
 * vectors of `sim`. Sources and absorbers are read directly, while a monitor's type string first
 * selects a table row, and that row decides which further keys are read and which flags are set.
 * read_monitors derives time windows and apodization ends from sim.run_time and sim.time_step, so
 * both must be set before it runs. A refused value throws out of the loop, leaving the entries
 * already appended in place.
 */
#include "simulation/sources_monitors.h"

#include <cstring>
#include <memory>

#include "simulation/simulation.h"

namespace quelto {

namespace {

// Any string other than "+" gives -1, not just "-"; a value that is not a string is refused.
int32_t direction_sign(const JsonRef& entry) { return entry["direction"].as_string() == "+" ? 1 : -1; }

// How a monitor type reads its entry.
enum class FieldsUse : uint8_t {
  // A monitor entry of such a type may lack the key or hold anything under it.
  None,        // "fields" is not read
  FieldRule,   // letter rule, then the planar rule
  PointCloud,  // letter rule with the permittivity letter, no planar rule
  Kept,        // read, no flags from it
};
// NotStored entries still have their common keys read and checked, but never reach sim.monitors.
enum class MonitorKind : uint8_t { Frequency, Time, NotStored };

// One row of rules per type string. The flags are applied by read_monitors in a fixed order,
// because later ones override what the field letters decided.
struct MonitorType {
  const char* name;
  FieldsUse fields;
  MonitorKind kind;
  // When false, "far_field_approx" is ignored and the monitor keeps its default of true.
  bool reads_far_field;
  bool surface;  // colocate cleared, and the simulation has a surface field monitor
  // Sets both field needs without looking at any field names.
  bool e_and_h;
  bool is_flux;
  bool is_aux_field;
  // Sets is_permittivity_monitor as well as needs_permittivity; a "D" field of a point cloud sets
  // only the latter.
  bool permittivity;
  bool is_mode_time;
  uint8_t projection;
};

using F = FieldsUse;
using K = MonitorKind;
// Rows are filled by position and most columns are plain bools, so two swapped values would still
// compile. Keep the column order when adding a type.
constexpr MonitorType MONITOR_TYPES[] = {
    // name                                fields         kind          far    surf   e&h    flux   aux    perm   mode   proj
    {"FieldMonitor",                       F::FieldRule,  K::Frequency, false, false, false, false, false, false, false, ProjectionNone},
    {"FieldTimeMonitor",                   F::FieldRule,  K::Time,      false, false, false, false, false, false, false, ProjectionNone},
    {"SurfaceFieldMonitor",                F::FieldRule,  K::Frequency, false, true,  false, false, false, false, false, ProjectionNone},
    {"SurfaceFieldTimeMonitor",            F::FieldRule,  K::Time,      false, true,  false, false, false, false, false, ProjectionNone},
    {"PointCloudFieldMonitor",             F::PointCloud, K::Frequency, false, false, false, false, false, false, false, ProjectionNone},
    {"AuxFieldTimeMonitor",                F::Kept,       K::Time,      false, false, false, false, true,  false, false, ProjectionNone},
    {"FluxMonitor",                        F::None,       K::Frequency, false, false, false, true,  false, false, false, ProjectionNone},
    {"FluxTimeMonitor",                    F::None,       K::Time,      false, false, false, true,  false, false, false, ProjectionNone},
    {"ModeMonitor",                        F::None,       K::Frequency, false, false, true,  false, false, false, false, ProjectionNone},
    {"MicrowaveModeMonitor",               F::None,       K::Frequency, false, false, true,  false, false, false, false, ProjectionNone},
    {"DiffractionMonitor",                 F::None,       K::Frequency, false, false, true,  false, false, false, false, ProjectionNone},
    {"GaussianOverlapMonitor",             F::None,       K::Frequency, false, false, true,  false, false, false, false, ProjectionNone},
    {"AstigmaticGaussianOverlapMonitor",   F::None,       K::Frequency, false, false, true,  false, false, false, false, ProjectionNone},
    {"ThinLensOverlapMonitor",             F::None,       K::Frequency, false, false, true,  false, false, false, false, ProjectionNone},
    {"ModeTimeMonitor",                    F::None,       K::Time,      false, false, false, false, false, false, true,  ProjectionNone},
    {"DirectivityMonitor",                 F::None,       K::Frequency, true,  false, false, true,  false, false, false, ProjectionAngle},
    {"FieldProjectionAngleMonitor",        F::None,       K::Frequency, true,  false, false, false, false, false, false, ProjectionAngle},
    {"FieldProjectionKSpaceMonitor",       F::None,       K::Frequency, true,  false, false, false, false, false, false, ProjectionKSpace},
    {"FieldProjectionCartesianMonitor",    F::None,       K::Frequency, true,  false, false, false, false, false, false, ProjectionCartesian},
    {"PermittivityMonitor",                F::None,       K::Frequency, false, false, false, false, false, true,  false, ProjectionNone},
    {"MediumMonitor",                      F::None,       K::Frequency, false, false, false, false, false, true,  false, ProjectionNone},
    {"PointCloudPermittivityMonitor",      F::None,       K::Frequency, false, false, false, false, false, true,  false, ProjectionNone},
    {"ModeSolverMonitor",                  F::None,       K::NotStored, false, false, false, false, false, false, false, ProjectionNone},
    {"MicrowaveModeSolverMonitor",         F::None,       K::NotStored, false, false, false, false, false, false, false, ProjectionNone},
};
// Any other type string: a frequency monitor with no flags.
constexpr MonitorType OTHER_MONITOR = {"", F::None, K::Frequency, false, false, false, false, false, false, false, ProjectionNone};

// The match is exact and case-sensitive. The result refers to constants with static storage, so it
// stays valid after the call.
const MonitorType& monitor_type(const std::string& name) {
  for (const MonitorType& t : MONITOR_TYPES) {
    if (name == t.name) return t;
  }
  return OTHER_MONITOR;
}

std::vector<std::string> read_fields(const JsonRef& entry) {
  const JsonRef list = entry["fields"];
  std::vector<std::string> fields(list.array_size());
  for (std::size_t n = 0; n < fields.size(); ++n) fields[n] = list[n].as_string();
  return fields;
}

// Letter rule: "D" and "E" fields need the electric field, "H" the magnetic one.
void apply_letter_rule(Monitor& m, bool permittivity_letter) {
  // Both flags restart from false, so this has to run before the rules that force them to true.
  // With {"Ex", "Hz"} both end up set, with {"Dx"} only the electric one. needs_permittivity is
  // only ever raised here, not cleared.
  m.needs_e_fields = m.needs_h_fields = false;
  for (const std::string& f : m.fields) {
    if (f.empty()) continue;
    m.needs_e_fields |= f[0] == 'D' || f[0] == 'E';
    m.needs_h_fields |= f[0] == 'H';
    if (permittivity_letter && f[0] == 'D') m.needs_permittivity = true;
  }
}

// Planar rule: a monitor flat along exactly one axis records both fields.
void apply_planar_rule(Monitor& m) {
  // The comparison is with exact zero. Size {0, 2, 3} counts one zero and turns both flags on; {0,
  // 0, 3} counts two and {1, 2, 3} none, so those keep the result of the letter rule.
  const int zeros = (m.size[0] == 0.0) + (m.size[1] == 0.0) + (m.size[2] == 0.0);
  if (zeros == 1) m.needs_e_fields = m.needs_h_fields = true;
}

void read_time_fields(const JsonRef& entry, const Simulation& sim, Monitor& m) {
  m.start = entry["start"].as_float();
  const JsonRef stop = entry["stop"];
  if (stop.is_null()) {
    m.stop = sim.run_time;
  } else {
    const float s = stop.as_float();
    // The window cannot outlast the run: with run_time 1e-12, a stop of 5e-12 becomes 1e-12, while
    // 4e-13 is kept. The start is not limited in this way.
    m.stop = s > sim.run_time ? sim.run_time : s;
  }
  m.interval = entry["interval"].as_int();
  // The step count is taken as unsigned before scaling, so a negative interval gives a very large
  // positive time. An interval of 10 with a time step of 2e-17 gives 2e-16.
  m.interval_time = static_cast<float>(static_cast<uint32_t>(m.interval)) * sim.time_step;
}

void read_frequency_fields(const JsonRef& entry, const Simulation& sim, Monitor& m) {
  const JsonRef freqs = entry["freqs"];
  m.freqs.resize(freqs.array_size());
  for (std::size_t n = 0; n < m.freqs.size(); ++n) m.freqs[n] = freqs[n].as_float();
  const JsonRef apodization = entry["apodization"];
  // The default end lies two time steps past the end of the run. It is set before the null check
  // so that it also replaces the 1e20 of the struct when there is no "apodization"; the sum is
  // formed in double and rounded to float once.
  m.apodization_end = static_cast<float>(2.0 * static_cast<double>(sim.time_step) + static_cast<double>(sim.run_time));
  if (apodization.is_null()) return;
  // Each of the three keys is optional by itself; an absent or null one leaves the default in
  // place.
  if (!apodization["start"].is_null()) m.apodization_start = apodization["start"].as_float();
  if (!apodization["end"].is_null()) m.apodization_end = apodization["end"].as_float();
  if (!apodization["width"].is_null()) m.apodization_width = apodization["width"].as_float();
}

}  // namespace

void read_sources(Simulation& sim) {
  const JsonRef doc(sim.document, "");
  const JsonRef sources = doc["sources"];
  const JsonRef times = doc["source_time_list"];
  // Absent or null: no sources; anything else must be an array.
  const std::size_t count = sources.is_null() ? 0 : sources.array_size();
  for (std::size_t i = 0; i < count; ++i) {
    const JsonRef e = sources[i];
    auto s = std::make_shared<Source>();
    s->type = e["type"].as_string();
    // Times are paired with sources by index, so a "source_time_list" shorter than "sources" is
    // refused here. With no sources the list is not looked into at all.
    s->freq0 = times[i]["freq0"].as_float();
    // For other types these keys are not read, so injection_axis stays -1 and direction 0.
    if (s->type == "TFSF") {
      s->injection_axis = e["injection_axis"].as_int();
      s->direction = direction_sign(e);
      const json& angular = e["angular_spec"].value();
      // Works on the raw JSON so that a missing or non-object "angular_spec" means false instead
      // of a refusal. The contains test must come first, because operator[] on a const json has no
      // defined result for an absent key.
      s->fixed_angle = angular.is_object() && angular.contains("type") && angular["type"] == "FixedAngleSpec";
    }
    sim.sources.push_back(s);
  }
}

void read_monitors(Simulation& sim) {
  // The loop only ever raises this flag, so it has to start cleared.
  sim.has_surface_field_monitor = false;
  const JsonRef doc(sim.document, "");
  for (const JsonRef& entry : doc["monitor_list"].list_entries()) {
    auto m = std::make_shared<Monitor>();
    m->name = entry["name"].as_string();
    m->type = entry["type"].as_string();
    // An 8-bit number: integers keep their low 8 bits, so 256 reads as false.
    m->colocate = (static_cast<uint32_t>(entry["colocate"].as_int()) & 0xffu) != 0;
    const JsonRef size = entry["size"];
    for (std::size_t a = 0; a < 3; ++a) m->size[a] = size[a].as_double();

    const MonitorType& type = monitor_type(m->type);
    // The names must be loaded before the letter rule, which scans them.
    if (type.fields != FieldsUse::None) m->fields = read_fields(entry);
    if (type.fields == FieldsUse::FieldRule || type.fields == FieldsUse::PointCloud) {
      apply_letter_rule(*m, type.fields == FieldsUse::PointCloud);
    }
    if (type.fields == FieldsUse::FieldRule) apply_planar_rule(*m);
    // Overrides the value read above, yet "colocate" must still be present and convertible for
    // these types.
    if (type.fields == FieldsUse::PointCloud || type.surface) m->colocate = false;
    if (type.surface) sim.has_surface_field_monitor = true;
    if (type.e_and_h) m->needs_e_fields = m->needs_h_fields = true;
    m->is_flux = type.is_flux;
    m->is_aux_field = type.is_aux_field;
    // Uses |= because a plain assignment would erase the need that a "D" field of a point cloud
    // has just set.
    m->needs_permittivity |= type.permittivity;
    m->is_permittivity_monitor = type.permittivity;
    m->is_mode_time = type.is_mode_time;
    m->projection_kind = type.projection;
    if (type.reads_far_field) m->far_field_approx = entry["far_field_approx"].as_bool();

    switch (type.kind) {
      case MonitorKind::Time:
        read_time_fields(entry, sim, *m);
        break;
      case MonitorKind::Frequency:
        read_frequency_fields(entry, sim, *m);
        break;
      case MonitorKind::NotStored:
        // Continues the enclosing for loop, which skips the push_back below.
        continue;
    }
    sim.monitors.push_back(m);
  }
}

void read_internal_absorbers(Simulation& sim) {
  const JsonRef doc(sim.document, "");
  for (const JsonRef& entry : doc["internal_absorbers"].list_entries()) {
    auto a = std::make_shared<InternalAbsorber>();
    const JsonRef size = entry["size"];
    for (std::size_t k = 0; k < 3; ++k) {
      // There is no early exit, so the last zero wins: size {0, 1, 0} gives axis 2. It also means
      // all three components are checked to be numbers.
      if (size[k].as_double() == 0.0) a->axis = static_cast<int32_t>(k);
    }
    a->direction = direction_sign(entry);
    sim.internal_absorbers.push_back(a);
  }
}

}  // namespace quelto
