#include "engine/stencil_kernels.h"

#include <algorithm>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/tolerance.h"
#include "engine/length_tolerance.h"
#include "geometry/geometry.h"
#include "simulation/simulation.h"

namespace quelto {

namespace {

// The largest stencil handed to the pairing (the volume stencil).
constexpr std::size_t MAX_STENCIL_POINTS = 11;
// Precise normals further apart than this no longer describe one flat interface, which the
// closed-form simplex formulas assume.
constexpr double MAX_NORMAL_SPREAD = 0.1;

LevelSetSample position_only(const Vec3& position) { return {position, {}, 0.0, 0}; }

// A point that the simple rule puts outside the structure.
LevelSetSample outside_sample(const Vec3& position) { return {position, {}, 1.0, 0}; }

// Signed distance and unit normal of the structure at the query point; exceeded extrusion axes
// are taken out of the normal (no axis is exceeded where no clipping plane applies).
LevelSetSample level_set_sample(const Geometry& geometry, const Simulation& simulation, const Vec3& position,
                                const Vec3& query, bool use_planar, bool clipped, bool& smooth) {
  double value = 1.0;
  smooth = true;
  const double tol = float_ulp_tolerance_of_length(query);
  const Vec3 n = geometry_normal_world(geometry, query, value, smooth, use_planar, tol);
  return {position, clipped ? drop_exceeded_normal_components(simulation.extrusion_clipping, position, n) : n,
          value, 0};
}

template <std::size_t K>
struct StencilInput {
  const Simulation& simulation;
  std::span<const int32_t, K> structure_indices;
  int32_t reference;
  std::span<const uint16_t, K> codes;
  const Geometry& geometry;
  std::span<const Vec3, K> positions;
  std::span<const Vec3, K> query_positions;
  bool use_planar;
  bool clipped = applies_any_clipping(simulation.extrusion_clipping);
};

template <std::size_t K>
void simple_sample(const StencilInput<K>& in, std::size_t i, std::span<LevelSetSample, K> samples) {
  if (in.codes[i] == in.codes[static_cast<std::size_t>(in.reference)]) {
    bool smooth = true;
    samples[i] = level_set_sample(in.geometry, in.simulation, in.positions[i], in.query_positions[i],
                                  in.use_planar, in.clipped, smooth);
  } else {
    samples[i] = outside_sample(in.positions[i]);
  }
}

// Fills the points 0 .. precise_count - 1 from exact distances and the rest by the simple rule.
// Returns false at the first point whose query is not smooth, whose normal vanishes or strays
// from an earlier normal; the samples after that point then hold positions only.
template <std::size_t K>
bool precise_samples(const StencilInput<K>& in, std::size_t precise_count, std::span<LevelSetSample, K> samples) {
  for (std::size_t i = 0; i < precise_count; ++i) {
    bool smooth = true;
    samples[i] = level_set_sample(in.geometry, in.simulation, in.positions[i], in.query_positions[i],
                                  in.use_planar, in.clipped, smooth);
    const Vec3& n = samples[i].normal;
    bool accepted = smooth && length_at_least(n, GEOMETRY_EPSILON);
    for (std::size_t j = 0; accepted && j < i; ++j) {
      accepted = length_at_most(n - samples[j].normal, MAX_NORMAL_SPREAD);
    }
    if (!accepted) {
      for (std::size_t r = i + 1; r < K; ++r) samples[r] = position_only(in.positions[r]);
      return false;
    }
  }
  for (std::size_t i = precise_count; i < K; ++i) simple_sample(in, i, samples);
  return true;
}

// Whether the points of a medium (not MEDIUM_NONE) name three or more structures: the pairing's
// count of distinct structures, which sends the stencil to the sampled path.
template <std::size_t K>
bool distinct_structures_reach_three(const StencilInput<K>& in) {
  int count = 0;
  int32_t seen[2] = {};
  for (std::size_t i = 0; i < K; ++i) {
    if (in.codes[i] == MEDIUM_NONE) continue;
    const int32_t s = in.structure_indices[i];
    if ((count >= 1 && s == seen[0]) || (count >= 2 && s == seen[1])) continue;
    if (count == 2) return true;
    seen[count++] = s;
  }
  return false;
}

// The one design behind the four kernels; the sampler's class is final, so its operations are
// called directly.
template <std::size_t K, class Sampler>
StencilFraction stencil_fraction(const Sampler& sampler, const StencilInput<K>& in, int32_t subpixel_scheme,
                                 uint32_t axis, std::size_t precise_count, bool with_normal,
                                 std::span<LevelSetSample, K> samples) {
  static_assert(K == Sampler::POINTS && K <= MAX_STENCIL_POINTS);
  int32_t candidate_structures[K] = {};
  uint16_t candidate_media[K] = {};
  bool sampling = false;

  const bool simple = subpixel_scheme == SUBPIXEL_SCHEME_SIMPLE ||
                      (subpixel_scheme == SUBPIXEL_SCHEME_PRECISE && !in.geometry.fast_distance);
  if (simple) {
    for (std::size_t i = 0; i < K; ++i) simple_sample(in, i, samples);
  } else if (subpixel_scheme != SUBPIXEL_SCHEME_PRECISE || distinct_structures_reach_three(in)) {
    pair_stencil_candidates(in.structure_indices.data(), in.codes.data(), K, candidate_structures,
                            candidate_media);
    sampling = true;
    for (std::size_t i = 0; i < K; ++i) samples[i] = position_only(in.positions[i]);
  } else if (!precise_samples(in, precise_count, samples)) {
    // The candidate lists serve the sampled path only.
    pair_stencil_candidates(in.structure_indices.data(), in.codes.data(), K, candidate_structures,
                            candidate_media);
    sampling = true;
  }

  StencilFraction result = sampler.integrate(samples.data(), in.simulation, in.codes.data(), candidate_structures,
                                             candidate_media, axis, sampling);
  if (with_normal) sampler.stencil_normal(samples.data(), in.codes.data(), in.reference, sampling, result);
  return result;
}

bool normal_axis_differs(const Geometry& geometry, uint32_t axis) {
  return static_cast<uint32_t>(geometry.normal_axis) != axis;
}

}  // namespace

int pair_stencil_candidates(const int32_t* structure_indices, const uint16_t* codes, std::size_t count,
                            int32_t* candidate_structures, uint16_t* candidate_media) {
  if (count > MAX_STENCIL_POINTS) fatal_internal_error();
  StructureMediumPair pairs[MAX_STENCIL_POINTS];
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (codes[i] != MEDIUM_NONE) pairs[n++] = {structure_indices[i], codes[i]};
  }
  if (n == 0) {
    std::fill_n(candidate_structures, count, -1);
    std::fill_n(candidate_media, count, MEDIUM_BACKGROUND);
    return 0;
  }
  // Insertion sort: at most 11 pairs, and stable like the pairing order it refines.
  for (std::size_t i = 1; i < n; ++i) {
    const StructureMediumPair p = pairs[i];
    std::size_t j = i;
    for (; j > 0 && p < pairs[j - 1]; --j) pairs[j] = pairs[j - 1];
    pairs[j] = p;
  }
  int distinct = 1;
  for (std::size_t i = 1; i < n; ++i) distinct += pairs[i].structure_index != pairs[i - 1].structure_index;

  const StructureMediumPair& last = pairs[n - 1];
  const std::size_t listed = distinct == 2 ? 0 : n;
  for (std::size_t e = 0; e < count; ++e) {
    const StructureMediumPair& p = e < listed ? pairs[e] : last;
    candidate_structures[e] = p.structure_index;
    candidate_media[e] = p.medium;
  }
  return distinct;
}

double edge_stencil_fraction(const EdgeStencilSampler& sampler, const Simulation& simulation,
                             int32_t subpixel_scheme, std::span<const int32_t, 3> structure_indices,
                             int32_t reference, std::span<const uint16_t, 3> codes, uint32_t axis,
                             const Structure& structure, std::span<const Vec3, 3> positions,
                             std::span<const Vec3, 3> query_positions, std::span<LevelSetSample, 3> samples) {
  const Geometry& geometry = *structure.geometry;
  const StencilInput<3> in{simulation, structure_indices, reference, codes, geometry, positions, query_positions,
                           normal_axis_differs(geometry, axis)};
  return stencil_fraction(sampler, in, subpixel_scheme, axis, 3, false, samples).fraction;
}

double face_stencil_fraction(const FaceStencilSampler& sampler, const Simulation& simulation,
                             int32_t subpixel_scheme, std::span<const int32_t, 9> structure_indices,
                             int32_t reference, std::span<const uint16_t, 9> codes, uint32_t axis,
                             const Structure& structure, std::span<const Vec3, 9> positions,
                             std::span<const Vec3, 9> query_positions, std::span<LevelSetSample, 9> samples) {
  const Geometry& geometry = *structure.geometry;
  // A sheet lying in the face's plane is measured with its in-plane distances.
  const StencilInput<9> in{simulation, structure_indices, reference, codes, geometry, positions, query_positions,
                           !normal_axis_differs(geometry, axis)};
  return stencil_fraction(sampler, in, subpixel_scheme, axis, 9, false, samples).fraction;
}

StencilFraction volume_stencil_fraction(const VolumeStencilSampler& sampler, const Simulation& simulation,
                                        int32_t subpixel_scheme, std::span<const int32_t, 11> structure_indices,
                                        int32_t reference, std::span<const uint16_t, 11> codes, uint32_t axis,
                                        const Structure& structure, std::span<const Vec3, 11> positions,
                                        std::span<const Vec3, 11> query_positions,
                                        std::span<LevelSetSample, 11> samples) {
  const Geometry& geometry = *structure.geometry;
  const StencilInput<11> in{simulation, structure_indices, reference, codes, geometry, positions, query_positions,
                            normal_axis_differs(geometry, axis)};
  // s0 and its axis ends and corners carry the interface; the side midpoints only fill in.
  constexpr std::size_t VOLUME_PRECISE_POINTS = 7;
  return stencil_fraction(sampler, in, subpixel_scheme, axis, VOLUME_PRECISE_POINTS, true, samples);
}

StencilFraction quad_stencil_fraction(const QuadStencilSampler& sampler, const Simulation& simulation,
                                      int32_t subpixel_scheme, std::span<const int32_t, 5> structure_indices,
                                      int32_t reference, std::span<const uint16_t, 5> codes, uint32_t axis,
                                      const Structure& structure, std::span<const Vec3, 5> positions,
                                      std::span<const Vec3, 5> query_positions, std::span<LevelSetSample, 5> samples) {
  const Geometry& geometry = *structure.geometry;
  const StencilInput<5> in{simulation, structure_indices, reference, codes, geometry, positions, query_positions,
                           normal_axis_differs(geometry, axis)};
  return stencil_fraction(sampler, in, subpixel_scheme, axis, 5, true, samples);
}

}  // namespace quelto
