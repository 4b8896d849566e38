#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/level_set.h"
#include "engine/stencil_samplers.h"
#include "geometry/vec.h"

namespace quelto {

struct Simulation;
struct Structure;

// A stencil point's structure and medium; pairs sort by structure index (signed), then medium.
struct StructureMediumPair {
  int32_t structure_index;
  uint16_t medium;

  friend bool operator<(const StructureMediumPair& l, const StructureMediumPair& r) {
    return l.structure_index != r.structure_index ? l.structure_index < r.structure_index : l.medium < r.medium;
  }
};

// Pairs the points whose code is not MEDIUM_NONE, sorts the pairs and writes the sampler's
// candidate lists of `count` entries (at most 11); returns the number of distinct structure
// indices among the pairs. With exactly two structures only the upper one is offered, in every
// entry; otherwise the sorted pairs come first and the last pair fills the rest. The last entry
// is always the target medium's. Without any pair the lists hold no structure and the
// background medium.
int pair_stencil_candidates(const int32_t* structure_indices, const uint16_t* codes, std::size_t count,
                            int32_t* candidate_structures, uint16_t* candidate_media);

// The four stencil fraction kernels: the share of the stencil inside `structure` (closed form,
// from the structure's signed distances at the points: precise and simple paths) or held by the
// target medium of the candidate lists (sampled path), as `subpixel_scheme` and the stencil
// decide. `reference` indexes the stencil's reference point; `axis` is compared with the
// shape's normal_axis to allow the planar path of 2D materials. `positions` are the points
// as they are; `query_positions` the same points clamped into the extrusion clipping box and
// wrapped. `samples` is storage that the kernel fills completely.

// A grid edge: its middle point and its two ends.
double edge_stencil_fraction(const EdgeStencilSampler& sampler, const Simulation& simulation,
                             int32_t subpixel_scheme, std::span<const int32_t, 3> structure_indices,
                             int32_t reference, std::span<const uint16_t, 3> codes, uint32_t axis,
                             const Structure& structure, std::span<const Vec3, 3> positions,
                             std::span<const Vec3, 3> query_positions, std::span<LevelSetSample, 3> samples);

// One FACE_STENCILS face; `axis` is the face's normal axis, and the planar path is allowed for a
// shape whose normal_axis equals it.
double face_stencil_fraction(const FaceStencilSampler& sampler, const Simulation& simulation,
                             int32_t subpixel_scheme, std::span<const int32_t, 9> structure_indices,
                             int32_t reference, std::span<const uint16_t, 9> codes, uint32_t axis,
                             const Structure& structure, std::span<const Vec3, 9> positions,
                             std::span<const Vec3, 9> query_positions, std::span<LevelSetSample, 9> samples);

// One COMPONENT_STENCILS group: s0..s6 evaluated precisely, s7..s10 always by the simple rule.
StencilFraction volume_stencil_fraction(const VolumeStencilSampler& sampler, const Simulation& simulation,
                                        int32_t subpixel_scheme, std::span<const int32_t, 11> structure_indices,
                                        int32_t reference, std::span<const uint16_t, 11> codes, uint32_t axis,
                                        const Structure& structure, std::span<const Vec3, 11> positions,
                                        std::span<const Vec3, 11> query_positions,
                                        std::span<LevelSetSample, 11> samples);

// The in-plane square of a 2D material: centre q0, outer points q1..q4 in cyclic order.
StencilFraction quad_stencil_fraction(const QuadStencilSampler& sampler, const Simulation& simulation,
                                      int32_t subpixel_scheme, std::span<const int32_t, 5> structure_indices,
                                      int32_t reference, std::span<const uint16_t, 5> codes, uint32_t axis,
                                      const Structure& structure, std::span<const Vec3, 5> positions,
                                      std::span<const Vec3, 5> query_positions, std::span<LevelSetSample, 5> samples);

}  // namespace quelto
