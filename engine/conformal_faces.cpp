#include "engine/conformal_faces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/tolerance.h"
#include "engine/edge_singularity.h"
#include "engine/level_set.h"
#include "engine/painting.h"
#include "engine/stencil_kernels.h"
#include "engine/stencil_samplers.h"
#include "engine/stencil_tables.h"
#include "geometry/geometry.h"

namespace quelto {

namespace {

constexpr std::size_t POINTS = FACE_STENCIL_POINTS;
constexpr int SIDES = 4;

// Shares below this count as nothing: 2^-23.
constexpr float OPEN_EPSILON = 1.1920928955078125e-07f;
// Shares above this count as fully open: 1 - 2^-23.
constexpr float FULLY_OPEN = 0.99999988079071044921875f;
// A wedge correction is meant for faces that metal leaves at least half open.
constexpr float WEDGE_MIN_OPEN = 0.5f;
// A trace piece running almost along the face normal would blow up when divided by its axis
// factor; such pieces are left out.
constexpr double MIN_AXIS_FACTOR = 0.001;
constexpr float RIGHT_ANGLE = 1.5707963705062866f;     // pi/2 as a float
constexpr float NO_WEDGE_ANGLE = 3.1415927410125732f;  // pi as a float

// Class codes handed to the kernels.
constexpr uint16_t CLASS_METAL = MEDIUM_PEC;
constexpr uint16_t CLASS_OPEN = MEDIUM_BACKGROUND;

// Side k of the face of normal a runs along this axis (b for sides 0 and 2, c for 1 and 3).
int side_edge_axis(int a, int k) { return (a + (k % 2) + 1) % 3; }

// Stencil points of side k: midpoint, first corner, second corner.
std::array<int, 3> side_points(int k) { return {k + 5, k + 1, (k + 1) % 4 + 1}; }

const Medium* ordinary_medium(const Simulation& sim, uint16_t code) {
  return code < MEDIUM_BACKGROUND && code < sim.media.size() ? sim.media[code].get() : nullptr;
}

struct Wedge {
  bool valid = false;
  int32_t axis = 0;
  float angle = NO_WEDGE_ANGLE;
  float e_coefficient = 0.0f;
  float h_coefficient = 0.0f;
};

float corner_angle(EdgeSingularityCode code) { return edge_code_right_angle(code) ? RIGHT_ANGLE : 0.0f; }

// The wedge that the corner codes describe: exactly two present corners at the two ends of one
// side, with equal angles and both along that side. The first corner in f1..f4 order gives the
// coefficients.
Wedge face_wedge(const ConformalGrid<int32_t>& codes, const int64_t rel[3], int a) {
  const StencilOffset* stencil = face_stencil(a);
  EdgeSingularityCode corner[4];
  int present = 0;
  for (int n = 0; n < 4; ++n) {
    const StencilOffset& o = stencil[1 + n];
    corner[n] = codes.at(rel[0] + o.cell[0], rel[1] + o.cell[1], rel[2] + o.cell[2]);
    present += edge_code_present(corner[n]) ? 1 : 0;
  }
  Wedge wedge;
  if (present != 2) return wedge;
  for (int k = 0; k < SIDES; ++k) {
    const int first = k, second = (k + 1) % 4;
    if (!edge_code_present(corner[first]) || !edge_code_present(corner[second])) continue;
    const int axis = side_edge_axis(a, k);
    const float angle = corner_angle(corner[first]);
    if (edge_code_axis(corner[first]) != axis || edge_code_axis(corner[second]) != axis ||
        std::fabs(double(angle) - double(corner_angle(corner[second]))) > ANGLE_EPSILON) {
      return wedge;
    }
    const EdgeSingularityCode lead = corner[std::min(first, second)];
    wedge.valid = true;
    wedge.axis = axis;
    wedge.angle = angle;
    wedge.e_coefficient = edge_code_coefficient(lead, false);
    wedge.h_coefficient = edge_code_coefficient(lead, true);
    return wedge;
  }
  return wedge;  // two diagonal corners
}

// What the map and the media say about the nine points of one face.
struct FacePoints {
  std::array<int32_t, POINTS> structure;
  std::array<uint16_t, POINTS> medium;  // medium codes, PEC-kind components folded into MEDIUM_PEC
  std::array<uint16_t, POINTS> klass;   // CLASS_METAL or CLASS_OPEN
  std::array<bool, POINTS> lossy;       // an ordinary medium whose three kinds are LossyMetal
  int metal_count = 0;

  bool metal(int f) const { return klass[static_cast<std::size_t>(f)] == CLASS_METAL; }
};

struct FacePositions {
  std::array<Vec3, POINTS> grid;   // the stencil points as they are
  std::array<Vec3, POINTS> query;  // clamped onto the clipping planes and wrapped
};

// Everything the faces of one region share.
class FaceRegion {
 public:
  FaceRegion(const Simulation& sim, const StructureIndexMap& map, const GencoeffsParams& params,
             ConformalData& conformal, const GridCoordinates& coords, const int64_t span[6])
      : sim_(sim),
        map_(map),
        params_(params),
        conformal_(conformal),
        coords_(coords),
        span_lo_{span[0], span[2], span[4]},
        cells_{span[1] - span[0], span[3] - span[2], span[5] - span[4]},
        pec_metal_(sim.subpixel_methods.pec == PECConformal),
        lossy_metal_(sim.subpixel_methods.lossy_metal == SurfaceImpedance) {}

  void build_face(int64_t x, int64_t y, int64_t z, int a) const;

 private:
  bool read_points(int64_t x, int64_t y, int64_t z, int a, FacePoints& pts) const;
  uint16_t metal_medium(const FacePoints& pts) const;
  FacePositions positions(int64_t x, int64_t y, int64_t z, int a) const;
  Vec3 surface_query(const Geometry& geometry, const Vec3& q, int a, double& value) const;
  bool contains(const Geometry& geometry, const Vec3& g) const;
  float interface_length_density(const FacePoints& pts, const FacePositions& pos, int a, int32_t reference,
                                 int reference_point, int32_t top, const int32_t* lossy, int lossy_count) const;
  float permittivity(uint16_t code, int e, int64_t x, int64_t y, int64_t z) const;
  void build_side(const FacePoints& pts, const FacePositions& pos, int a, int k, int64_t x, int64_t y, int64_t z,
                  ConformalFaceRecord& record) const;
  void store(const int64_t rel[3], int a, const ConformalFaceRecord& record) const;

  const Simulation& sim_;
  const StructureIndexMap& map_;
  const GencoeffsParams& params_;
  ConformalData& conformal_;
  const GridCoordinates& coords_;
  const int64_t span_lo_[3];
  const int64_t cells_[3];
  const bool pec_metal_;
  const bool lossy_metal_;
};

// Returns false when a point lies in a fully anisotropic medium: such a face is left alone.
bool FaceRegion::read_points(int64_t x, int64_t y, int64_t z, int a, FacePoints& pts) const {
  const StencilOffset* stencil = face_stencil(a);
  const int64_t n[3] = {x, y, z};
  pts.metal_count = 0;
  for (std::size_t f = 0; f < POINTS; ++f) {
    const StencilOffset& o = stencil[f];
    const int32_t s = map_.at(stencil_map_index(o, 0, n[0], span_lo_[0]), stencil_map_index(o, 1, n[1], span_lo_[1]),
                              stencil_map_index(o, 2, n[2], span_lo_[2]));
    uint16_t code = MEDIUM_BACKGROUND;
    const Medium* medium = nullptr;
    if (s >= 0) {
      code = static_cast<uint16_t>(sim_.structures[static_cast<std::size_t>(s)]->medium_index);
      medium = ordinary_medium(sim_, code);
      if (medium && medium->all_kinds(MediumKind::FullyAnisotropic)) return false;
      if (medium && medium->kinds[a] == MediumKind::PEC) code = MEDIUM_PEC;
    }
    pts.structure[f] = s;
    pts.medium[f] = code;
    pts.lossy[f] = medium && medium->all_kinds(MediumKind::LossyMetal);
    const bool metal = (code == MEDIUM_PEC && pec_metal_) || (pts.lossy[f] && lossy_metal_);
    pts.klass[f] = metal ? CLASS_METAL : CLASS_OPEN;
    pts.metal_count += metal ? 1 : 0;
  }
  return true;
}

uint16_t FaceRegion::metal_medium(const FacePoints& pts) const {
  if (lossy_metal_) {
    for (std::size_t f = 0; f < POINTS; ++f) {
      if (pts.lossy[f]) return pts.medium[f];
    }
  }
  return MEDIUM_PEC;
}

FacePositions FaceRegion::positions(int64_t x, int64_t y, int64_t z, int a) const {
  const StencilOffset* stencil = face_stencil(a);
  FacePositions pos;
  for (std::size_t f = 0; f < POINTS; ++f) {
    pos.grid[f] = stencil_point_position(coords_, stencil[f], x, y, z);
    pos.query[f] = pos.grid[f];
    clamp_to_clipping_planes(sim_.extrusion_clipping, pos.query[f]);
    wrap_periodic(sim_, pos.query[f]);
  }
  return pos;
}

// A sheet lying in the face's plane is measured with its in-plane distances.
Vec3 FaceRegion::surface_query(const Geometry& geometry, const Vec3& q, int a, double& value) const {
  value = 1.0;
  bool smooth = true;
  return geometry_normal_world(geometry, q, value, smooth, geometry.normal_axis == a, float_ulp_tolerance(length(q)));
}

bool FaceRegion::contains(const Geometry& geometry, const Vec3& g) const {
  return geometry_contains_world(geometry, g, true, float_ulp_tolerance(length(g)));
}

// Length of the lossy-metal surface's trace across the face per unit of face area; each
// triangle's piece counts with the inverse of its axis factor.
float FaceRegion::interface_length_density(const FacePoints& pts, const FacePositions& pos, int a,
                                           int32_t reference, int reference_point, int32_t top,
                                           const int32_t* lossy, int lossy_count) const {
  std::array<LevelSetSample, POINTS> samples;
  // One level set (the reference structure's) unless several lossy structures meet at a metal
  // reference point: then the nearest of their surfaces.
  const bool single = lossy_count == 1 || !pts.metal(reference_point);
  for (std::size_t f = 0; f < POINTS; ++f) {
    LevelSetSample& s = samples[f];
    s.position = pos.grid[f];
    if (single) {
      const Geometry& geometry = *sim_.structures[static_cast<std::size_t>(reference)]->geometry;
      s.normal = surface_query(geometry, pos.query[f], a, s.value);
      if (pts.structure[f] == reference) {
        s.inside = 1;
      } else if (reference == top) {
        s.inside = 0;  // the top structure would be on the map wherever it contains the point
      } else {
        s.inside = contains(geometry, pos.grid[f]) ? 1 : 0;
      }
    } else {
      for (int l = 0; l < lossy_count; ++l) {
        const Geometry& geometry = *sim_.structures[static_cast<std::size_t>(lossy[l])]->geometry;
        double value = 1.0;
        const Vec3 normal = surface_query(geometry, pos.query[f], a, value);
        if (l == 0 || value < s.value) {
          s.value = value;
          s.normal = normal;
        }
      }
      s.inside = 0;
      if (pts.medium[f] == MEDIUM_PEC) {
        for (int l = 0; l < lossy_count && !s.inside; ++l) {
          s.inside = contains(*sim_.structures[static_cast<std::size_t>(lossy[l])]->geometry, pos.grid[f]) ? 1 : 0;
        }
      } else if (pts.metal(static_cast<int>(f))) {
        s.inside = 1;
      }
    }
    s.normal = drop_exceeded_normal_components(sim_.extrusion_clipping, pos.grid[f], s.normal);
  }

  double area_sum = 0.0, trace = 0.0;
  for (int k = 0; k < SIDES; ++k) {
    const std::array<int, 3> side = side_points(k);
    for (const int corner : {side[1], side[2]}) {
      double area = 0.0, axis_factor = 0.0;
      const double piece = triangle_interface_segment(samples[0], samples[static_cast<std::size_t>(side[0])],
                                                      samples[static_cast<std::size_t>(corner)],
                                                      static_cast<uint32_t>(a), area, axis_factor);
      area_sum += area;
      if (piece > 0.0 && axis_factor > MIN_AXIS_FACTOR) trace += piece / axis_factor;
    }
  }
  return static_cast<float>((1.0 / area_sum) * double(static_cast<float>(trace)));
}

// Real permittivity of an open medium along axis e at the face's cell, at least 1.
float FaceRegion::permittivity(uint16_t code, int e, int64_t x, int64_t y, int64_t z) const {
  const Medium* medium = ordinary_medium(sim_, code);
  if (!medium) return 1.0f;
  const int d = medium->data_index(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
  return std::max(1.0f, medium->eps_inf[3 * static_cast<std::size_t>(d) + static_cast<std::size_t>(e)]);
}

void FaceRegion::build_side(const FacePoints& pts, const FacePositions& pos, int a, int k, int64_t x, int64_t y,
                            int64_t z, ConformalFaceRecord& record) const {
  const std::array<int, 3> side = side_points(k);
  const int e = side_edge_axis(a, k);
  const uint16_t mid_code = pts.medium[static_cast<std::size_t>(side[0])];
  const bool mid_metal = pts.metal(side[0]);
  // Metal-covered side: its medium is never read.
  const auto close = [&] {
    record.edge_open_fraction[k] = 0.0f;
    record.edge_medium[k] = MEDIUM_PEC;
  };
  record.edge_permittivity[k] = 1.0f;

  int open[3];
  int open_count = 0;
  for (int p = 0; p < 3; ++p) {
    if (!pts.metal(side[static_cast<std::size_t>(p)])) open[open_count++] = p;
  }
  bool one_open_medium = true;
  for (int n = 1; n < open_count; ++n) {
    one_open_medium &= pts.medium[static_cast<std::size_t>(side[static_cast<std::size_t>(open[n])])] ==
                       pts.medium[static_cast<std::size_t>(side[static_cast<std::size_t>(open[0])])];
  }

  if (open_count == 0) {
    close();
    return;
  }
  if (open_count >= 2 && !one_open_medium) {
    if (mid_metal) {
      close();
      return;
    }
    // Open media differ along the side: the lowest permittivity among them stands for the side.
    record.edge_open_fraction[k] = 1.0f;
    record.edge_medium[k] = mid_code;
    record.edge_permittivity[k] = permittivity(mid_code, e, x, y, z);
    for (int n = 0; n < open_count; ++n) {
      const uint16_t code = pts.medium[static_cast<std::size_t>(side[static_cast<std::size_t>(open[n])])];
      if (code == mid_code) continue;
      const float eps = permittivity(code, e, x, y, z);
      if (eps < record.edge_permittivity[k]) {
        record.edge_permittivity[k] = eps;
        record.edge_medium[k] = code;
      }
    }
    return;
  }
  if (open_count == 3) {
    record.edge_open_fraction[k] = 1.0f;
    record.edge_medium[k] = mid_code;
    record.edge_permittivity[k] = permittivity(mid_code, e, x, y, z);
    return;
  }

  // Metal and one open medium: the open share along the side.
  const uint16_t open_code = pts.medium[static_cast<std::size_t>(side[static_cast<std::size_t>(open[0])])];
  record.edge_medium[k] = open_code;
  record.edge_permittivity[k] = permittivity(open_code, e, x, y, z);
  std::array<int32_t, 3> structure;
  std::array<uint16_t, 3> klass;
  std::array<Vec3, 3> grid, query;
  int top = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    const auto f = static_cast<std::size_t>(side[p]);
    structure[p] = pts.structure[f];
    klass[p] = pts.klass[f];
    grid[p] = pos.grid[f];
    query[p] = pos.query[f];
    if (structure[p] > structure[static_cast<std::size_t>(top)]) top = static_cast<int>(p);
  }
  const int32_t top_structure = structure[static_cast<std::size_t>(top)];
  if (top_structure < 0) fatal_internal_error();  // every metal point lies in a structure
  std::array<LevelSetSample, 3> scratch;
  const double g = edge_stencil_fraction(*params_.edge_sampler, sim_, params_.subpixel_scheme, structure, top, klass,
                                         static_cast<uint32_t>(e), *sim_.structures[static_cast<std::size_t>(top_structure)],
                                         grid, query, scratch);
  record.edge_open_fraction[k] =
      klass[static_cast<std::size_t>(top)] == CLASS_METAL ? static_cast<float>(1.0 - g) : static_cast<float>(g);
}

void FaceRegion::store(const int64_t rel[3], int a, const ConformalFaceRecord& record) const {
  uint32_t& entry = conformal_.face_index.at(rel[0], rel[1], rel[2])[static_cast<std::size_t>(a)];
#pragma omp critical(conformal_record_lock)
  {
    const std::size_t index = conformal_.face_records.size();
    if (index > FACE_RECORD_INDEX_MASK) fatal_internal_error();
    entry = FACE_HAS_RECORD | static_cast<uint32_t>(index);
    conformal_.has_face_records = true;
    conformal_.face_records.push_back(record);
  }

  // The face's four sides on the cell edges that hold them; each flag byte has this one writer.
  const int b = (a + 1) % 3, c = (a + 2) % 3;
  auto& own = conformal_.edge_flags.at(rel[0], rel[1], rel[2]);
  own[static_cast<std::size_t>(b)][0] = 1;
  own[static_cast<std::size_t>(c)][3] = 1;
  if (rel[c] + 1 < cells_[c]) {
    int64_t next[3] = {rel[0], rel[1], rel[2]};
    next[c] += 1;
    conformal_.edge_flags.at(next[0], next[1], next[2])[static_cast<std::size_t>(b)][2] = 1;
  }
  if (rel[b] + 1 < cells_[b]) {
    int64_t next[3] = {rel[0], rel[1], rel[2]};
    next[b] += 1;
    conformal_.edge_flags.at(next[0], next[1], next[2])[static_cast<std::size_t>(c)][1] = 1;
  }
}

void FaceRegion::build_face(int64_t x, int64_t y, int64_t z, int a) const {
  const int64_t rel[3] = {x - span_lo_[0], y - span_lo_[1], z - span_lo_[2]};
  FacePoints pts;
  if (!read_points(x, y, z, a, pts)) return;
  if (pts.metal_count == static_cast<int>(POINTS)) {
    conformal_.face_index.at(rel[0], rel[1], rel[2])[static_cast<std::size_t>(a)] |= FACE_CLOSED;
    return;
  }
  const Wedge wedge = face_wedge(conformal_.edge_codes, rel, a);
  const bool all_open = pts.metal_count == 0;
  if (all_open && !wedge.valid) return;

  ConformalFaceRecord record;
  record.metal_medium = metal_medium(pts);
  record.wedge_axis = wedge.axis;
  record.wedge_angle = wedge.angle;
  record.e_singularity_coefficient = wedge.e_coefficient;
  record.h_singularity_coefficient = wedge.h_coefficient;
  record.interface_length_density = 0.0f;
  record.open_fraction = 1.0f;
  for (int k = 0; k < SIDES; ++k) {
    record.edge_open_fraction[k] = 1.0f;
    record.edge_permittivity[k] = 1.0f;
    record.edge_medium[k] = pts.medium[static_cast<std::size_t>(side_points(k)[0])];
  }
  if (all_open) {
    // An open face along a metal wedge edge: only the wedge matters.
    store(rel, a, record);
    return;
  }

  const FacePositions pos = positions(x, y, z, a);

  // Top point, reference structure and the lossy structures present.
  int top_point = 0;
  for (int f = 1; f < static_cast<int>(POINTS); ++f) {
    if (pts.structure[static_cast<std::size_t>(f)] > pts.structure[static_cast<std::size_t>(top_point)]) top_point = f;
  }
  const int32_t top = pts.structure[static_cast<std::size_t>(top_point)];
  if (top < 0) fatal_internal_error();  // every metal point lies in a structure
  int32_t reference = pts.structure[0];
  int reference_point = 0;
  for (int f = 1; f < static_cast<int>(POINTS); ++f) {
    const auto i = static_cast<std::size_t>(f);
    if (pts.structure[i] > reference && pts.medium[i] != MEDIUM_PEC) {
      reference = pts.structure[i];
      reference_point = f;
    }
  }
  if (record.metal_medium != MEDIUM_PEC) {
    int32_t lossy[POINTS];
    int lossy_count = 0;
    for (std::size_t f = 0; f < POINTS; ++f) {
      if (!pts.metal(static_cast<int>(f)) || pts.medium[f] == MEDIUM_PEC) continue;
      if (std::find(lossy, lossy + lossy_count, pts.structure[f]) == lossy + lossy_count) {
        lossy[lossy_count++] = pts.structure[f];
      }
    }
    record.interface_length_density =
        interface_length_density(pts, pos, a, reference, reference_point, top, lossy, lossy_count);
  }

  std::array<LevelSetSample, POINTS> scratch;
  const double r = face_stencil_fraction(*params_.face_sampler, sim_, params_.subpixel_scheme, pts.structure,
                                         top_point, pts.klass, static_cast<uint32_t>(a),
                                         *sim_.structures[static_cast<std::size_t>(top)], pos.grid, pos.query, scratch);
  // The metal share is taken from r in float: rounding 1 - r from double can differ by one ulp and
  // flip the wedge test at one half.
  const float r_float = static_cast<float>(r);
  record.open_fraction = pts.metal(top_point) ? 1.0f - r_float : r_float;
  const bool wedge_counts = wedge.valid && record.open_fraction >= WEDGE_MIN_OPEN;

  for (int k = 0; k < SIDES; ++k) build_side(pts, pos, a, k, x, y, z, record);

  if (!wedge_counts) {
    record.wedge_angle = NO_WEDGE_ANGLE;
    const float open = record.open_fraction;
    bool sides_open = true, some_side_open = false;
    for (const float g : record.edge_open_fraction) {
      sides_open &= g > FULLY_OPEN;
      some_side_open |= g >= OPEN_EPSILON;
    }
    const bool keep = record.interface_length_density > 0.0f ||
                      (open >= OPEN_EPSILON && !(open > FULLY_OPEN && sides_open)) ||
                      (open < OPEN_EPSILON && some_side_open);
    if (!keep) {
      if (open < OPEN_EPSILON) {
        conformal_.face_index.at(rel[0], rel[1], rel[2])[static_cast<std::size_t>(a)] |= FACE_CLOSED;
      }
      return;
    }
  }
  store(rel, a, record);
}

bool sized_for_span(const ConformalData& conformal, const int64_t span[6]) {
  for (int a = 0; a < 3; ++a) {
    const int64_t n = span[2 * a + 1] - span[2 * a];
    if (conformal.face_index.size[a] != n || conformal.edge_flags.size[a] != n ||
        conformal.edge_codes.size[a] != n + 1) {
      return false;
    }
  }
  return true;
}

bool inside_span(const RegionBox& cells, const int64_t span[6]) {
  if (cells.empty()) return true;
  for (int a = 0; a < 3; ++a) {
    if (cells.lo[a] < span[2 * a] || cells.hi[a] > span[2 * a + 1]) return false;
  }
  return true;
}

}  // namespace

void conformal_metal_region(const Simulation& sim, const StructureIndexMap& map, const GencoeffsParams& params,
                            ConformalData& conformal, const GridCoordinates& coords, const int64_t span[6],
                            const RegionBox& cells, const int64_t* thread_count) {
  if (!sized_for_span(conformal, span) || !inside_span(cells, span) || !params.face_sampler ||
      !params.edge_sampler) {
    fatal_internal_error();
  }
  const FaceRegion region(sim, map, params, conformal, coords, span);
  for_each_region_cell(cells, thread_count, *thread_count > 1, [&](int64_t x, int64_t y, int64_t z) {
    for (int a = 0; a < 3; ++a) region.build_face(x, y, z, a);
  });
}

}  // namespace quelto
