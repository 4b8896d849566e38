#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "simulation/medium.h"
#include "simulation/read_rules.h"
#include "simulation/sources_monitors.h"

namespace quelto {

enum SubpixelMethod : int32_t {
  Staircasing = 0,
  VolumetricAveraging = 1,
  VolumetricAveragingStaircaseNormal = 2,
  PolarizedAveraging = 3,
  ContourPathAveraging = 4,
  PECConformal = 5,
  HeuristicPECStaircasing = 6,
  SurfaceImpedance = 7,
};

struct SubpixelMethods {
  int32_t dielectric = PolarizedAveraging;
  int32_t metal = Staircasing;
  int32_t pec = PECConformal;
  int32_t pmc = Staircasing;
  int32_t lossy_metal = SurfaceImpedance;
};

// Planes at which structures are clipped, per axis [minimum side, maximum side].
struct ExtrusionClipping {
  double bounds[3][2] = {{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
                         {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
                         {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}};
  bool apply[3][2] = {};
  double tolerance[3][2] = {{NAN, NAN}, {NAN, NAN}, {NAN, NAN}};
};

struct Structure {
  GeometryPtr geometry;
  int32_t medium_index = 0;
};

// The loaded specification: filled once by read_simulation_spec, read-only afterwards.
struct Simulation {
  json document;
  std::string version;
  float run_time = 0.0f;
  float shutoff = 0.0f;
  float courant = 0.0f;
  float courant_scaling = 0.0f;
  SubpixelMethods subpixel_methods;
  bool pec_edge_singularity_correction = false;
  bool lossy_metal_edge_singularity_correction = false;
  float time_step = 0.0f;
  int32_t total_time_steps = 0;
  double fixed_angle_dir[3] = {};
  double fixed_angle_center[3] = {};
  uint8_t fixed_angle_axis = 0;
  bool relax_courant = false;
  int32_t symmetry[3] = {};
  bool has_conformal_metal = false;
  bool has_pmc = false;
  bool has_subpixel_identifiers = false;
  std::optional<int32_t> normalize_index;
  bool periodic_boundary[3] = {};
  double simulation_bounds[3][2] = {};
  double simulation_span[3] = {};
  double tolerance = 0.0;
  bool has_surface_field_monitor = false;
  ExtrusionClipping extrusion_clipping;
  std::vector<MediumPtr> media;
  std::vector<std::shared_ptr<Structure>> structures;
  std::vector<std::shared_ptr<Source>> sources;
  std::vector<std::shared_ptr<Monitor>> monitors;
  std::vector<std::shared_ptr<InternalAbsorber>> internal_absorbers;
};

// printf format of the line written when a structure's geometry is rejected: structure index,
// name, type.
inline constexpr const char* STRUCTURE_REJECTED_MESSAGE =
    "Error loading structure index %d (name='%s', type='%s'): unsupported or malformed geometry; "
    "rejecting simulation.\n";

// Fills `sim` from the JSON file and, when hdf5_path is not null, the custom media of the HDF5
// input. Returns 0 when loaded, -1 when the specification is refused (a line on standard error
// says why).
int read_simulation_spec(Simulation& sim, const char* json_path, const char* hdf5_path);

// Moves p into the simulation box along every periodic axis; returns the shift applied.
Vec3 wrap_periodic(const Simulation& sim, Vec3& p);

struct AxisFlags {
  bool x = false, y = false, z = false;
  bool operator[](int a) const { return a == 0 ? x : (a == 1 ? y : z); }
  bool any() const { return x || y || z; }
};

// Per axis: p lies beyond an applied clipping plane by more than its tolerance.
AxisFlags box_sides_exceeded(const ExtrusionClipping& clip, const Vec3& p);

}  // namespace quelto
