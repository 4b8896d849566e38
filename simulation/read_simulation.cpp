#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/tolerance.h"
#include "simulation/custom_medium.h"
#include "simulation/geometry_reader.h"
#include "simulation/h5_readers.h"
#include "simulation/refusal_line.h"
#include "simulation/simulation.h"

namespace quelto {

namespace {

void read_subpixel_methods(const JsonRef& doc, Simulation& sim) {
  const JsonRef methods = doc["subpixel_method"];
  auto type_of = [](const JsonRef& member) -> std::string {
    const json& type = member["type"].value();
    if (!type.is_string()) fatal_internal_error();
    return type.get<std::string>();
  };
  auto volumetric = [](const JsonRef& member) {
    return member["staircase_normal_component"].as_bool() ? VolumetricAveragingStaircaseNormal
                                                          : VolumetricAveraging;
  };
  SubpixelMethods& m = sim.subpixel_methods;

  const JsonRef dielectric = methods["dielectric"];
  const std::string d = type_of(dielectric);
  if (d == "PolarizedAveraging") m.dielectric = PolarizedAveraging;
  else if (d == "Staircasing") m.dielectric = Staircasing;
  else if (d == "ContourPathAveraging") m.dielectric = ContourPathAveraging;
  else fatal_internal_error();

  const JsonRef metal = methods["metal"];
  const std::string mt = type_of(metal);
  if (mt == "VolumetricAveraging") m.metal = volumetric(metal);
  else if (mt == "Staircasing") m.metal = Staircasing;
  else fatal_internal_error();

  const JsonRef pec = methods["pec"];
  const std::string p = type_of(pec);
  if (p == "Staircasing") m.pec = Staircasing;
  else if (p == "HeuristicPECStaircasing") m.pec = HeuristicPECStaircasing;
  else if (p == "PECConformal") {
    m.pec = PECConformal;
    if (pec["edge_singularity_correction"].as_bool()) sim.pec_edge_singularity_correction = true;
  } else fatal_internal_error();

  const JsonRef lossy = methods["lossy_metal"];
  const std::string l = type_of(lossy);
  if (l == "VolumetricAveraging") m.lossy_metal = volumetric(lossy);
  else if (l == "Staircasing") m.lossy_metal = Staircasing;
  else if (l == "SurfaceImpedance") {
    m.lossy_metal = SurfaceImpedance;
    if (lossy["edge_singularity_correction"].as_bool()) sim.lossy_metal_edge_singularity_correction = true;
  } else fatal_internal_error();

  const JsonRef pmc = methods["pmc"];
  const std::string pm = type_of(pmc);
  if (pm == "Staircasing") m.pmc = Staircasing;
  else if (pm == "HeuristicPECStaircasing") m.pmc = HeuristicPECStaircasing;
  else fatal_internal_error();
}

void read_extrusion_clipping(const JsonRef& doc, Simulation& sim) {
  if (!doc.has("apply_extrusion_bounds") || !doc.has("extrusion_clipping_bounds")) return;
  ExtrusionClipping clip;
  const JsonRef apply = doc["apply_extrusion_bounds"];
  const JsonRef bounds = doc["extrusion_clipping_bounds"];
  for (std::size_t i = 0; i < 3; ++i) {
    clip.apply[i][0] = apply[0][i].as_bool();
    clip.apply[i][1] = apply[1][i].as_bool();
    clip.bounds[i][0] = bounds[0][i].as_double();
    clip.bounds[i][1] = bounds[1][i].as_double();
  }
  for (int i = 0; i < 3; ++i) {
    for (int s = 0; s < 2; ++s) clip.tolerance[i][s] = float_ulp_tolerance(std::max(1.0, std::fabs(clip.bounds[i][s])));
  }
  // Clipping a periodic axis has no meaning; a plane must lie inside the box.
  for (int i = 0; i < 3; ++i) {
    if (sim.periodic_boundary[i] && (clip.apply[i][0] || clip.apply[i][1])) fatal_internal_error();
  }
  for (int i = 0; i < 3; ++i) {
    const bool lo = clip.apply[i][0];
    const bool hi = clip.apply[i][1];
    if (lo && sim.simulation_bounds[i][0] - sim.tolerance > clip.bounds[i][0]) fatal_internal_error();
    if (hi && clip.bounds[i][1] > sim.simulation_bounds[i][1] + sim.tolerance) fatal_internal_error();
    if (lo && hi && !(clip.bounds[i][0] < clip.bounds[i][1])) fatal_internal_error();
  }
  sim.extrusion_clipping = clip;
}

struct CustomSearch {
  std::vector<int32_t> structure_indices;  // "istr_ind", strictly ascending
  std::size_t json_media = 0;
};

int32_t remap_medium_index(const Simulation& sim, int32_t index, int32_t structure_index,
                           CustomSearch& custom, const JsonRef& entry) {
  if (index < 0 || index > MAX_MEDIUM_INDEX) {
    // Kept as it stands, but the engine reads it as a 16-bit code: one that lands on an
    // ordinary index must name a medium.
    const uint16_t code = static_cast<uint16_t>(index);
    if (code <= MAX_MEDIUM_INDEX && code >= sim.media.size()) {
      throw SpecError("\"" + entry["mat_index"].path() + "\": " + std::to_string(index) +
                      " names no medium (as the 16-bit code " + std::to_string(code) + ")");
    }
    return index;
  }
  if (static_cast<std::size_t>(index) >= sim.media.size()) {
    throw SpecError("\"" + entry["mat_index"].path() + "\": " + std::to_string(index) +
                    " names no medium of \"medium_list\"");
  }
  const Medium& m = *sim.media[static_cast<std::size_t>(index)];
  if (m.kinds[0] != m.kinds[1] || m.kinds[0] != m.kinds[2]) return index;
  switch (m.kinds[0]) {
    case MediumKind::Regular:
      return is_vacuum_medium(m) ? MEDIUM_BACKGROUND : index;
    case MediumKind::PEC:
      return MEDIUM_PEC;
    case MediumKind::PMC:
      return MEDIUM_PMC;
    case MediumKind::Custom: {
      // Only the structure's own entry will do: the next larger one holds another structure's
      // data. The whole list is searched, so the structures may come in any order.
      const auto& list = custom.structure_indices;
      const auto it = std::lower_bound(list.begin(), list.end(), structure_index);
      const std::size_t remapped = custom.json_media + static_cast<std::size_t>(it - list.begin());
      if (it == list.end() || *it != structure_index || remapped >= sim.media.size()) {
        throw SpecError("\"" + entry["mat_index"].path() + "\": the custom medium of structure " +
                        std::to_string(structure_index) + " is not in the HDF5 input");
      }
      return static_cast<int32_t>(remapped);
    }
    default:
      return index;
  }
}

void check_medium_kinds(const Simulation& sim) {
  for (const MediumPtr& m : sim.media) {
    for (MediumKind k : m->kinds) {
      if (k == MediumKind::Invalid) fatal_internal_error();
    }
    for (MediumKind special : {MediumKind::FullyAnisotropic, MediumKind::Custom}) {
      if (m->kinds[0] == special && (m->kinds[1] != special || m->kinds[2] != special)) fatal_internal_error();
    }
  }
}

void derive_flags(Simulation& sim) {
  bool pec_structure = false, pmc_structure = false;
  for (const auto& s : sim.structures) {
    pec_structure |= s->medium_index == MEDIUM_PEC;
    pmc_structure |= s->medium_index == MEDIUM_PMC;
  }
  bool pec_medium = false, pmc_medium = false, lossy_medium = false;
  for (const MediumPtr& m : sim.media) {
    for (MediumKind k : m->kinds) {
      pec_medium |= k == MediumKind::PEC;
      pmc_medium |= k == MediumKind::PMC;
      lossy_medium |= k == MediumKind::LossyMetal;
    }
    if (m->subpixel_identifier != 0) sim.has_subpixel_identifiers = true;
  }
  sim.has_conformal_metal =
      (sim.subpixel_methods.pec == PECConformal && (pec_structure || pec_medium)) ||
      (sim.subpixel_methods.lossy_metal == SurfaceImpedance && lossy_medium);
  sim.has_pmc = pmc_structure || pmc_medium;
}

// Returns false when a structure's geometry is rejected (its lines are written).
bool read_structures(const JsonRef& doc, Simulation& sim, CustomSearch& custom) {
  const JsonRef list = doc["struct_list"];
  const std::size_t count = list.size();
  for (std::size_t j = 0; j < count; ++j) {
    const JsonRef entry = list[j];
    const std::string name = json_string_or(entry, "name", "");
    const int32_t structure_index = entry["str_index"].as_int();
    const int32_t mat_index = entry["mat_index"].as_int();
    GeometryPtr geometry;
    read_geometry(&geometry, GeometryContext{1.0}, entry, TransformPair{});
    if (!geometry) {
      const std::string type = json_string_or(entry, "type", "<unknown>");
      write_refusal_line(stderr, STRUCTURE_REJECTED_MESSAGE, {std::to_string(structure_index), name, type});
      return false;
    }
    auto structure = std::make_shared<Structure>();
    structure->geometry = geometry;
    structure->medium_index = remap_medium_index(sim, mat_index, structure_index, custom, entry);
    sim.structures.push_back(structure);
  }
  return true;
}

// The whole file; closes fd. A read that fails ends the text where it failed, as a stream
// would, and the parser then refuses what it got.
std::string read_whole_file(int fd) {
  // Closed however the read ends, a failed allocation included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::string text;
  struct stat info {};
  std::size_t size = 1 << 16;
  if (fstat(fd, &info) == 0 && info.st_size > 0) size = static_cast<std::size_t>(info.st_size) + 1;
  std::size_t used = 0;
  text.resize(size);
  for (;;) {
    if (used == text.size()) text.resize(2 * text.size());
    const ssize_t got = read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  return text;
}

int load(Simulation& sim, const char* json_path, const char* hdf5_path) {
  // 1. Parse.
  if (json_path == nullptr) throw SpecError("no specification file named");
  InputFileState state;
  const int fd = open_regular_file(json_path, &state);
  if (fd < 0) {
    if (state == InputFileState::NotRegular) {
      throw SpecError(std::string("\"") + json_path + "\" is not a regular file");
    }
    throw SpecError(std::string("cannot open \"") + json_path + "\"");
  }
  {
    // Parsed from memory: the parser reads a stream one character at a time through the
    // stream's buffer, several times slower than over a contiguous text.
    const std::string text = read_whole_file(fd);
    parse_document(text, sim.document);
  }
  const JsonRef doc(sim.document, "");

  // 2. Scalars and subpixel methods.
  sim.version = doc["version"].as_string();
  sim.run_time = doc["run_time"].as_float();
  sim.shutoff = doc["shutoff"].as_float();
  sim.courant = doc["courant"].as_float();
  sim.courant_scaling = doc["courant_scaling"].as_float();
  const int32_t sym[3] = {doc["symmetry"][0].as_int(), doc["symmetry"][1].as_int(), doc["symmetry"][2].as_int()};
  std::copy(sym, sym + 3, sim.symmetry);
  read_subpixel_methods(doc, sim);

  // 3. Optional and time-stepping keys.
  if (doc.has("normalize_index") && !doc["normalize_index"].is_null()) {
    sim.normalize_index = doc["normalize_index"].as_int();
  }
  sim.time_step = doc["time_step"].as_float();
  sim.total_time_steps = doc["total_time_steps"].as_int();
  // Read as float32 first, then the low 8 bits of its truncation.
  sim.fixed_angle_axis =
      static_cast<uint8_t>(truncated_low_32_bits(static_cast<double>(doc["fixed_angle_axis"].as_float())) & 0xffu);
  if (doc.has("relax_courant")) sim.relax_courant = doc["relax_courant"].as_bool();

  // 4-5. Box and periodicity.
  for (std::size_t i = 0; i < 3; ++i) {
    sim.fixed_angle_dir[i] = doc["fixed_angle_dir"][i].as_float();
    sim.fixed_angle_center[i] = doc["fixed_angle_center"][i].as_float();
    sim.periodic_boundary[i] = doc["periodic_boundary"][i].as_bool();
    sim.simulation_bounds[i][0] = doc["simulation_bounds"][0][i].as_double();
    sim.simulation_bounds[i][1] = doc["simulation_bounds"][1][i].as_double();
    sim.simulation_span[i] = sim.simulation_bounds[i][1] - sim.simulation_bounds[i][0];
  }
  double largest = 0.0;
  for (const auto& axis : sim.simulation_bounds) {
    for (double b : axis) largest = std::max(largest, std::fabs(b));
  }
  sim.tolerance = float_ulp_tolerance(largest);

  // 6. Clipping planes.
  read_extrusion_clipping(doc, sim);

  // 7. Media.
  const JsonRef medium_list = doc["medium_list"];
  const std::size_t json_media = medium_list.size();
  sim.media.assign(json_media, nullptr);
  for (std::size_t j = 0; j < json_media; ++j) sim.media[j] = read_medium(medium_list[j]);

  // 8. Custom media follow the JSON media.
  CustomSearch custom;
  custom.json_media = json_media;
  if (hdf5_path != nullptr) {
    CustomMediaSet set = read_custom_media(hdf5_path);
    sim.media.insert(sim.media.end(), set.media.begin(), set.media.end());
    custom.structure_indices = std::move(set.structure_indices);
  }

  // 9-11.
  check_medium_kinds(sim);
  if (!read_structures(doc, sim, custom)) return -1;
  derive_flags(sim);
  read_sources(sim);
  read_monitors(sim);
  read_internal_absorbers(sim);
  return 0;
}

}  // namespace

int read_simulation_spec(Simulation& sim, const char* json_path, const char* hdf5_path) {
  try {
    return load(sim, json_path, hdf5_path);
  } catch (const SpecError& e) {
    std::fprintf(stderr, "Error reading simulation specification: %s\n", e.what());
  } catch (const json::exception& e) {
    std::fprintf(stderr, "Error reading simulation specification: %s\n", e.what());
  }
  std::fflush(stderr);
  return -1;
}

Vec3 wrap_periodic(const Simulation& sim, Vec3& p) {
  Vec3 shift;
  for (int a = 0; a < 3; ++a) {
    if (!sim.periodic_boundary[a]) continue;
    if (p[a] >= sim.simulation_bounds[a][1] - sim.tolerance) {
      p[a] -= sim.simulation_span[a];
      shift[a] = -sim.simulation_span[a];
    } else if (p[a] < sim.simulation_bounds[a][0] - sim.tolerance) {
      p[a] += sim.simulation_span[a];
      shift[a] = sim.simulation_span[a];
    }
  }
  return shift;
}

AxisFlags box_sides_exceeded(const ExtrusionClipping& clip, const Vec3& p) {
  bool flags[3];
  for (int a = 0; a < 3; ++a) {
    flags[a] = (clip.apply[a][0] && clip.bounds[a][0] - clip.tolerance[a][0] > p[a]) ||
               (clip.apply[a][1] && p[a] > clip.bounds[a][1] + clip.tolerance[a][1]);
  }
  return {flags[0], flags[1], flags[2]};
}

}  // namespace quelto
