#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/level_set.h"
#include "geometry/vec.h"

namespace quelto {

struct Simulation;
struct ExtrusionClipping;

// Share of a stencil held by one medium and, for the volume and quad stencils, the unit mean
// interface normal there (zero where none could be formed; the edge and face samplers leave it
// zero).
struct StencilFraction {
  double fraction = 0.0;
  Vec3 normal;
};

// Whether the point moves and normal changes below can happen at all: some clipping plane
// applies, some axis is periodic.
bool applies_any_clipping(const ExtrusionClipping& clip);
bool has_periodic_axis(const Simulation& simulation);

// A point moved onto every applied clipping plane it lies beyond by more than that plane's
// tolerance: a structure extends through the plane with the cross-section it has there.
Vec3 clamp_to_extrusion_bounds(const ExtrusionClipping& clip, Vec3 p);
// A normal with the components of the axes on which p lies beyond an applied clipping plane
// removed, renormalised; unchanged when no axis is beyond.
Vec3 drop_exceeded_normal_components(const ExtrusionClipping& clip, const Vec3& p, Vec3 normal);

// One step of the minimal-standard generator: state := 16807 state mod (2^31 - 1); returns it.
uint32_t minimal_standard_next(uint32_t& state);
// A uniform number in [0, 1) from two successive generator outputs r1, r2:
// ((r1 - 1) + (r2 - 1) R) / R^2 with R = 2^31 - 2.
double minimal_standard_uniform(uint32_t& state);

// Random points uniform on a simplex of `dimension` barycentric coordinates, drawn once from a
// fixed seed so that every run samples the same points. The first spread_count points are
// reordered to cover the simplex evenly, for the early decision of the volume and quad samplers.
class SimplexPointSet {
 public:
  virtual ~SimplexPointSet() = default;

  // Coordinate k of point p.
  double coordinate(std::size_t p, std::size_t k) const { return samples[p * dimension + k]; }

  const std::size_t dimension;
  uint64_t candidate_count;
  uint32_t generator;
  std::vector<double> samples;  // point p at p * dimension .. p * dimension + dimension - 1
  uint64_t spread_count;

 protected:
  SimplexPointSet(std::size_t dimension, uint64_t candidate_count, uint32_t seed, uint64_t spread_count);
};

inline constexpr uint64_t SIMPLEX_CANDIDATE_COUNT = 30;
inline constexpr uint32_t SIMPLEX_SEED = 1;
inline constexpr uint64_t SIMPLEX_SPREAD_COUNT = 8;

class TetrahedronPointSet final : public SimplexPointSet {
 public:
  explicit TetrahedronPointSet(uint64_t candidate_count = SIMPLEX_CANDIDATE_COUNT, uint32_t seed = SIMPLEX_SEED,
                               uint64_t spread_count = SIMPLEX_SPREAD_COUNT)
      : SimplexPointSet(4, candidate_count, seed, spread_count) {}
};

class TrianglePointSet final : public SimplexPointSet {
 public:
  explicit TrianglePointSet(uint64_t candidate_count = SIMPLEX_CANDIDATE_COUNT, uint32_t seed = SIMPLEX_SEED,
                            uint64_t spread_count = SIMPLEX_SPREAD_COUNT)
      : SimplexPointSet(3, candidate_count, seed, spread_count) {}
};

class SegmentPointSet final : public SimplexPointSet {
 public:
  explicit SegmentPointSet(uint64_t candidate_count = SIMPLEX_CANDIDATE_COUNT, uint32_t seed = SIMPLEX_SEED,
                           uint64_t spread_count = SIMPLEX_SPREAD_COUNT)
      : SimplexPointSet(2, candidate_count, seed, spread_count) {}
};

class FaceTrianglePointSet final : public SimplexPointSet {
 public:
  explicit FaceTrianglePointSet(uint64_t candidate_count = SIMPLEX_CANDIDATE_COUNT, uint32_t seed = SIMPLEX_SEED,
                                uint64_t spread_count = SIMPLEX_SPREAD_COUNT)
      : SimplexPointSet(3, candidate_count, seed, spread_count) {}
};

// Integrates one stencil's samples over its simplices: in closed form from the samples' level-set
// values (sampling false) or by testing the point set's random points against the candidate
// structures (sampling true). Arrays hold one entry per stencil point (K of the concrete
// sampler); candidate_media[K - 1] is the target medium whose share is measured. Every
// operation only reads the sampler.
class StencilSampler {
 public:
  virtual ~StencilSampler() = default;
  virtual StencilFraction integrate(const LevelSetSample* samples, const Simulation& simulation,
                                    const uint16_t* codes, const int32_t* candidate_structures,
                                    const uint16_t* candidate_media, uint32_t axis, bool sampling) const = 0;
  // In closed form, replaces result.normal by the unit mean normal of the samples that share the
  // reference point's code. The base version keeps the result as it is.
  virtual void stencil_normal(const LevelSetSample* samples, const uint16_t* codes, int32_t reference,
                              bool sampling, StencilFraction& result) const;
  // One simplex: copies of its vertex samples and their stencil indices.
  virtual StencilFraction simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                           const Simulation& simulation, const uint16_t* codes,
                                           const int32_t* candidate_structures, const uint16_t* candidate_media,
                                           uint32_t axis, bool sampling) const = 0;
};

// The 11 points of a COMPONENT_STENCILS group, as 16 tetrahedra weighted by volume.
class VolumeStencilSampler final : public StencilSampler {
 public:
  static constexpr std::size_t POINTS = 11;
  StencilFraction integrate(const LevelSetSample* samples, const Simulation& simulation, const uint16_t* codes,
                            const int32_t* candidate_structures, const uint16_t* candidate_media, uint32_t axis,
                            bool sampling) const override;
  void stencil_normal(const LevelSetSample* samples, const uint16_t* codes, int32_t reference, bool sampling,
                      StencilFraction& result) const override;
  StencilFraction simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                   const Simulation& simulation, const uint16_t* codes,
                                   const int32_t* candidate_structures, const uint16_t* candidate_media,
                                   uint32_t axis, bool sampling) const override;

  TetrahedronPointSet point_set;
};

// A 5-point in-plane square (centre q0, outer points q1..q4 in cyclic order), as 4 triangles
// weighted by area.
class QuadStencilSampler final : public StencilSampler {
 public:
  static constexpr std::size_t POINTS = 5;
  StencilFraction integrate(const LevelSetSample* samples, const Simulation& simulation, const uint16_t* codes,
                            const int32_t* candidate_structures, const uint16_t* candidate_media, uint32_t axis,
                            bool sampling) const override;
  void stencil_normal(const LevelSetSample* samples, const uint16_t* codes, int32_t reference, bool sampling,
                      StencilFraction& result) const override;
  StencilFraction simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                   const Simulation& simulation, const uint16_t* codes,
                                   const int32_t* candidate_structures, const uint16_t* candidate_media,
                                   uint32_t axis, bool sampling) const override;

  TrianglePointSet point_set;
};

// A grid edge: middle point e0 and ends e1, e2, as 2 segments weighted by length. Fraction only.
class EdgeStencilSampler final : public StencilSampler {
 public:
  static constexpr std::size_t POINTS = 3;
  StencilFraction integrate(const LevelSetSample* samples, const Simulation& simulation, const uint16_t* codes,
                            const int32_t* candidate_structures, const uint16_t* candidate_media, uint32_t axis,
                            bool sampling) const override;
  StencilFraction simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                   const Simulation& simulation, const uint16_t* codes,
                                   const int32_t* candidate_structures, const uint16_t* candidate_media,
                                   uint32_t axis, bool sampling) const override;

  SegmentPointSet point_set;
};

// The 9 points of a FACE_STENCILS face, as 8 triangles weighted by area. Fraction only.
class FaceStencilSampler final : public StencilSampler {
 public:
  static constexpr std::size_t POINTS = 9;
  StencilFraction integrate(const LevelSetSample* samples, const Simulation& simulation, const uint16_t* codes,
                            const int32_t* candidate_structures, const uint16_t* candidate_media, uint32_t axis,
                            bool sampling) const override;
  StencilFraction simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                   const Simulation& simulation, const uint16_t* codes,
                                   const int32_t* candidate_structures, const uint16_t* candidate_media,
                                   uint32_t axis, bool sampling) const override;

  FaceTrianglePointSet point_set;
};

}  // namespace quelto
