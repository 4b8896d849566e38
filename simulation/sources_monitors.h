#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelto {

struct Simulation;

// Sources, monitors and internal absorbers belong to the time-stepping solver: they are read so
// that their keys and value kinds decide which specifications load, and kept unchanged.

struct Source {
  std::string type;
  float freq0 = 0.0f;        // of the "source_time_list" entry with the same index
  int32_t injection_axis = -1;  // "TFSF" only
  int32_t direction = 0;        // "TFSF" only: +1 for "+", else -1
  bool fixed_angle = false;     // "TFSF" with a "FixedAngleSpec" angular spec
};

// What a monitor projects: none, angles (also directivity), k-space or Cartesian points.
enum ProjectionKind : uint8_t {
  ProjectionNone = 0,
  ProjectionAngle = 1,
  ProjectionKSpace = 2,
  ProjectionCartesian = 3,
};

struct Monitor {
  std::string name;
  std::string type;
  std::vector<std::string> fields;
  double size[3] = {};
  bool colocate = false;
  bool needs_e_fields = false;
  bool needs_h_fields = false;
  bool is_flux = false;
  bool is_aux_field = false;
  bool needs_permittivity = false;
  bool is_permittivity_monitor = false;
  bool is_mode_time = false;
  uint8_t projection_kind = ProjectionNone;
  bool far_field_approx = true;
  float apodization_start = 0.0f;
  float apodization_end = 1e20f;
  float apodization_width = 1.0f;
  // Time monitors only.
  float start = 0.0f;
  float stop = 0.0f;
  float interval_time = 0.0f;
  int32_t interval = 0;
  // Frequency monitors only.
  std::vector<float> freqs;
};

struct InternalAbsorber {
  int32_t axis = -1;  // the last axis of zero "size"; -1 when none is zero
  int32_t direction = 0;  // +1 for "+", else -1
};

// Each reads its keys from the simulation's parsed document and appends to its vector; a value
// the reader does not accept is refused with a SpecError naming its key path.
void read_sources(Simulation& sim);
void read_monitors(Simulation& sim);
void read_internal_absorbers(Simulation& sim);

}  // namespace quelto
