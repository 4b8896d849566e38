#include "engine/component_media.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/tolerance.h"
#include "engine/level_set.h"
#include "engine/painting.h"
#include "engine/stencil_kernels.h"
#include "engine/stencil_samplers.h"
#include "engine/stencil_tables.h"
#include "geometry/geometry.h"

namespace quelto {

namespace {

constexpr std::size_t POINTS = COMPONENT_STENCIL_POINTS;
constexpr int ELECTRIC = 0;

bool is_ordinary(uint16_t code) { return code <= MAX_MEDIUM_INDEX; }

bool is_lossy_code(const Simulation& sim, uint16_t code) {
  return is_ordinary(code) && sim.media[code]->all_kinds(MediumKind::LossyMetal);
}

bool is_anisotropic_code(const Simulation& sim, uint16_t code) {
  return is_ordinary(code) && sim.media[code]->all_kinds(MediumKind::FullyAnisotropic);
}

// Where the shapes are asked about a grid point: on the clipping planes it lies beyond, then
// inside the periodic box.
Vec3 query_position(const Simulation& sim, Vec3 p) {
  clamp_to_clipping_planes(sim.extrusion_clipping, p);
  wrap_periodic(sim, p);
  return p;
}

// Room for K values that are all written before any is read. Vec3 and LevelSetSample zero
// themselves on construction, and that zeroing (rep stos, several times per stencil) showed in the
// profile; a union member starts its life only at the first trivial assignment.
template <class T, std::size_t K>
union StencilStorage {
  StencilStorage() {}
  T items[K];

  std::span<T, K> span() { return std::span<T, K>(items); }
};

const Structure& structure_at(const Simulation& sim, int32_t index) {
  // Every measured stencil holds a structure on one of its two sides.
  if (index < 0) fatal_internal_error();
  return *sim.structures[static_cast<std::size_t>(index)];
}

// A 2D material lying in a plane that contains the component's axis.
bool is_in_plane_sheet(const Simulation& sim, int32_t index, int axis) {
  const Geometry& g = *sim.structures[static_cast<std::size_t>(index)]->geometry;
  return g.is_2d_material && g.normal_axis != axis;
}

// The media other than MEDIUM_NONE, each once, in stencil order: their number (counted up to 3,
// which is all the rules need) and the second of them.
struct DistinctMedia {
  int count = 0;
  uint16_t second = MEDIUM_NONE;
};

DistinctMedia count_distinct_media(std::span<const uint16_t, POINTS> codes) {
  DistinctMedia d;
  uint16_t first = MEDIUM_NONE;
  for (const uint16_t c : codes) {
    if (c == MEDIUM_NONE || (d.count >= 1 && c == first) || (d.count >= 2 && c == d.second)) continue;
    if (d.count == 0) first = c;
    if (d.count == 1) d.second = c;
    if (++d.count == 3) break;
  }
  return d;
}

// A metal point on the sides of the transverse square makes the component metal; otherwise it
// takes the non-metal medium.
uint16_t metal_staircase(std::span<const uint16_t, POINTS> codes, uint16_t a, uint16_t b, uint16_t metal) {
  for (std::size_t s = 7; s <= 10; ++s) {
    if (codes[s] == metal) return metal;
  }
  return a == metal ? b : a;
}

void anisotropic_split(ComponentSubpixel& out, const Simulation& sim, std::span<const uint16_t, POINTS> codes,
                       uint16_t a) {
  if (is_anisotropic_code(sim, codes[1]) || is_anisotropic_code(sim, codes[2])) {
    out.medium_a = codes[1];
    out.medium_b = codes[2];
    out.fill_fraction = 0.5f;
  } else {
    out.medium_a = is_anisotropic_code(sim, a) ? codes[1] : a;
  }
}

// Axis of the largest normal component; ties go to the later axis, a vanishing normal to x.
int dominant_axis(const Vec3& n) {
  if (length(n) <= GEOMETRY_EPSILON) return 0;
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax > ay && ax > az) return 0;
  if (ax > ay) return 2;
  return ay > az ? 1 : 2;
}

// A metal component point keeps the metal unless the nearest metal surface faces along the
// component's axis: then a non-metal end of the component supplies the medium.
uint16_t surface_normal_heuristic(const Simulation& sim, const GridCoordinates& coords, int64_t i, int64_t j,
                                  int64_t k, int field, int axis, std::span<const int32_t, POINTS> idx,
                                  std::span<const uint16_t, POINTS> codes, uint16_t a, uint16_t metal) {
  if (a != metal) return a;
  const Vec3 p_world = stencil_point_position(coords, component_stencil(field, axis)[0], i, j, k);
  const Vec3 p = query_position(sim, p_world);
  const double tol = float_ulp_tolerance(length(p));

  // Nearest surface among the shapes at the stencil's points; the first of equal distances wins.
  double best = FAR_DISTANCE;
  std::size_t chosen = 0;
  Vec3 normal;
  bool found = false;
  for (std::size_t s = 0; s < POINTS; ++s) {
    if (idx[s] < 0) continue;
    const Geometry& g = *sim.structures[static_cast<std::size_t>(idx[s])]->geometry;
    double d = 0.0;
    bool smooth = true;
    const Vec3 n = geometry_normal_world(g, p, d, smooth, g.normal_axis != axis, tol);
    if (std::fabs(d) < best) {
      best = std::fabs(d);
      chosen = s;
      normal = n;
      found = true;
    }
  }
  if (!found) {
    const Geometry& g = *structure_at(sim, idx[chosen]).geometry;
    double d = 0.0;
    bool smooth = true;
    normal = geometry_normal_world(g, p, d, smooth, g.normal_axis != axis, tol);
  }

  const AxisFlags exceeded = box_sides_exceeded(sim.extrusion_clipping, p_world);
  for (int b = 0; b < 3; ++b) {
    if (exceeded[b]) normal[b] = 0.0;
  }
  normal = normal / std::max(length(normal), GEOMETRY_EPSILON);

  if (dominant_axis(normal) != axis) return a;
  return std::min({codes[0], codes[1], codes[2]});
}

// The measured fraction belongs to the top structure's side; the record keeps the share of
// medium_b and the normal out of b's side.
void store_interface(ComponentSubpixel& out, const StencilFraction& r, bool top_is_b) {
  Vec3 v = r.normal;
  const double len = length(v);
  // A unit normal mostly has a length of exactly 1.0, and dividing by it changes nothing.
  if (len != 1.0) v = len > GEOMETRY_EPSILON ? v / len : Vec3{1.0, 0.0, 0.0};
  if (!top_is_b) v = -v;
  out.fill_fraction = static_cast<float>(top_is_b ? r.fraction : 1.0 - r.fraction);
  out.normal[0] = static_cast<float>(v.x);
  out.normal[1] = static_cast<float>(v.y);
  out.normal[2] = static_cast<float>(v.z);
}

}  // namespace

void measure_two_media_interface(ComponentSubpixel& out, const Simulation& sim, const GencoeffsParams& params,
                                 const GridCoordinates& coords, int64_t i, int64_t j, int64_t k, int axis,
                                 std::span<const int32_t, 11> idx, std::span<const uint16_t, 11> codes,
                                 uint16_t medium_a, uint16_t medium_b) {
  out.medium_a = medium_a;
  out.medium_b = medium_b;
  const uint32_t kernel_axis = static_cast<uint32_t>(axis);

  // Positions as they are, and where the shapes are asked about them.
  const StencilOffset* stencil = component_stencil(ELECTRIC, axis);
  StencilStorage<Vec3, POINTS> position_storage;
  StencilStorage<Vec3, POINTS> query_storage;
  Vec3* const positions = position_storage.items;
  Vec3* const queries = query_storage.items;
  const bool moves = applies_any_clipping(sim.extrusion_clipping) || has_periodic_axis(sim);
  for (std::size_t s = 0; s < POINTS; ++s) {
    const Vec3 p = stencil_point_position(coords, stencil[s], i, j, k);
    position_storage.items[s] = p;
    query_storage.items[s] = moves ? query_position(sim, p) : p;
  }

  // Top structures of the two sides and the reference point.
  int32_t amax = idx[0], omax = -1;
  std::size_t reference = 0;
  for (std::size_t s = 0; s < POINTS; ++s) {
    if (codes[s] == medium_a) amax = std::max(amax, idx[s]);
    if (codes[s] == medium_b) omax = std::max(omax, idx[s]);
    if (codes[s] != MEDIUM_NONE && idx[s] > idx[reference]) reference = s;
  }

  int sheet_axis = -1;
  if (omax >= 0 && is_in_plane_sheet(sim, omax, axis)) {
    sheet_axis = sim.structures[static_cast<std::size_t>(omax)]->geometry->normal_axis;
  } else if (amax >= 0 && is_in_plane_sheet(sim, amax, axis)) {
    sheet_axis = sim.structures[static_cast<std::size_t>(amax)]->geometry->normal_axis;
  }

  if (sheet_axis < 0) {
    StencilStorage<LevelSetSample, POINTS> samples;
    const StencilFraction r = volume_stencil_fraction(
        *params.volume_sampler, sim, params.subpixel_scheme, idx, static_cast<int32_t>(reference), codes,
        kernel_axis, structure_at(sim, std::max(amax, omax)), position_storage.span(), query_storage.span(),
        samples.span());
    store_interface(out, r, amax < omax);
  } else {
    // The sheet's in-plane square: the component point, then once around it through the end
    // before, a side midpoint on the in-plane transverse axis, the end after and the opposite one.
    const int d = (axis + 1) % 3 != sheet_axis ? 1 : 0;
    const std::size_t quad[5] = {0, 1, static_cast<std::size_t>(7 + d), 2, static_cast<std::size_t>(9 + d)};
    std::array<int32_t, 5> q_idx;
    std::array<uint16_t, 5> q_codes;
    std::array<Vec3, 5> q_positions;
    std::array<Vec3, 5> q_queries;
    for (std::size_t q = 0; q < 5; ++q) {
      q_idx[q] = idx[quad[q]];
      q_codes[q] = codes[quad[q]];
      q_positions[q] = positions[quad[q]];
      q_queries[q] = queries[quad[q]];
    }
    uint16_t other = MEDIUM_NONE;
    bool has_other = false;
    int32_t amax5 = q_idx[0], omax5 = -1;
    std::size_t q_reference = 0;
    for (std::size_t q = 0; q < 5; ++q) {
      if (q > 0 && q_codes[q] != medium_a) {
        other = q_codes[q];
        has_other = true;
      }
      if (q_codes[q] == medium_a) {
        amax5 = std::max(amax5, q_idx[q]);
      } else {
        omax5 = std::max(omax5, q_idx[q]);
      }
      if (q_idx[q] > q_idx[q_reference]) q_reference = q;
    }
    // Within the sheet's plane the component sees one medium only.
    if (!has_other || other == MEDIUM_NONE) {
      out.medium_b = MEDIUM_NONE;
      out.fill_fraction = 0.0f;
      return;
    }
    std::array<LevelSetSample, 5> samples;
    const StencilFraction r = quad_stencil_fraction(
        *params.quad_sampler, sim, params.subpixel_scheme, q_idx, static_cast<int32_t>(q_reference), q_codes,
        kernel_axis, structure_at(sim, std::max(amax5, omax5)), q_positions, q_queries, samples);
    store_interface(out, r, amax5 < omax5);
  }

  if (sim.subpixel_methods.dielectric != ContourPathAveraging) return;

  // Share of the other side along the component's grid edge s1 - s0 - s2.
  uint16_t other = MEDIUM_NONE;
  bool has_other = false;
  int32_t amax3 = idx[0], omax3 = -1;
  std::size_t e_reference = 0;
  for (std::size_t s = 0; s < 3; ++s) {
    if (s > 0) {
      if (codes[s] != medium_a) {
        other = codes[s];
        has_other = true;
        omax3 = std::max(omax3, idx[s]);
      } else {
        amax3 = std::max(amax3, idx[s]);
      }
    }
    if (idx[s] > idx[e_reference]) e_reference = s;
  }
  if (!has_other || other == MEDIUM_NONE) {
    out.contour_fraction = 0.0f;
    return;
  }
  std::array<LevelSetSample, 3> samples;
  const double g = edge_stencil_fraction(*params.edge_sampler, sim, params.subpixel_scheme, idx.first<3>(),
                                         static_cast<int32_t>(e_reference), codes.first<3>(), kernel_axis,
                                         structure_at(sim, std::max(amax3, omax3)),
                                         std::span<const Vec3, 3>(positions, 3),
                                         std::span<const Vec3, 3>(queries, 3), samples);
  out.contour_fraction = static_cast<float>(amax3 < omax3 ? g : 1.0 - g);
}

void classify_component_media(ComponentSubpixel& out, const Simulation& sim, const GencoeffsParams& params,
                              const GridCoordinates& coords, int64_t i, int64_t j, int64_t k, int field, int axis,
                              std::span<const int32_t, 11> idx, std::span<uint16_t, 11> codes, bool anisotropic) {
  const SubpixelMethods& methods = sim.subpixel_methods;
  const bool electric = field == ELECTRIC;
  const uint16_t field_metal = electric ? MEDIUM_PEC : MEDIUM_PMC;

  // Metal points: conformal metal leaves the stencil, its faces and edges being described by the
  // conformal data.
  bool has_pec = false, has_lossy = false;
  for (std::size_t s = 0; s < POINTS; ++s) {
    has_pec |= codes[s] == MEDIUM_PEC;
    if (!has_lossy && (s == 0 || codes[s] != codes[s - 1])) has_lossy = is_lossy_code(sim, codes[s]);
  }
  const bool surface_impedance = methods.lossy_metal == SurfaceImpedance;
  bool metal = has_pec;
  if (anisotropic) {
    // Anisotropic stencils keep every point.
  } else if (methods.pec == PECConformal && (has_pec || (surface_impedance && has_lossy))) {
    for (uint16_t& c : codes) {
      if (c == MEDIUM_PEC || (surface_impedance && is_lossy_code(sim, c))) c = MEDIUM_NONE;
    }
    metal = false;
  } else if (surface_impedance && has_lossy) {
    for (uint16_t& c : codes) {
      if (is_lossy_code(sim, c)) c = MEDIUM_NONE;
    }
  }

  // The component's own point lies in conformal metal.
  if (!anisotropic && codes[0] == MEDIUM_NONE) {
    out.medium_a = MEDIUM_PEC;
    return;
  }

  const uint16_t a = codes[0];
  const DistinctMedia media = count_distinct_media(codes);
  if (media.count <= 1) {
    out.medium_a = a;
    return;
  }
  const uint16_t b = media.second;

  if (!electric) {
    if (methods.pmc == Staircasing) {
      out.medium_a = metal_staircase(codes, a, b, field_metal);
    } else if (methods.pmc == HeuristicPECStaircasing) {
      out.medium_a = surface_normal_heuristic(sim, coords, i, j, k, field, axis, idx, codes, a, field_metal);
    } else {
      fatal_internal_error();
    }
    return;
  }

  if (metal) {
    if (methods.pec == Staircasing || (methods.pec == HeuristicPECStaircasing && anisotropic) ||
        methods.pec == PECConformal) {
      out.medium_a = metal_staircase(codes, a, b, field_metal);
    } else if (methods.pec == HeuristicPECStaircasing) {
      out.medium_a = media.count == 2
                         ? surface_normal_heuristic(sim, coords, i, j, k, field, axis, idx, codes, a, field_metal)
                         : a;
    } else {
      fatal_internal_error();
    }
    return;
  }
  if (anisotropic) {
    anisotropic_split(out, sim, codes, a);
    return;
  }
  const bool all_staircased =
      methods.dielectric == Staircasing && methods.metal == Staircasing && methods.lossy_metal == Staircasing;
  if (media.count == 2 && !all_staircased) {
    measure_two_media_interface(out, sim, params, coords, i, j, k, axis, idx, codes, a, b);
    return;
  }
  out.medium_a = a;
}

}  // namespace quelto
