#include "engine/stencil_samplers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/tolerance.h"
#include "engine/length_tolerance.h"
#include "geometry/geometry.h"
#include "geometry/region_queries.h"
#include "simulation/simulation.h"

namespace quelto {

// ---------------------------------------------------------------------------------------------
// Extrusion clipping helpers

bool applies_any_clipping(const ExtrusionClipping& clip) {
  // Index 0 of the second subscript is an axis's lower plane and index 1 its upper one; a single
  // applied plane is enough to make the clamping and normal correction necessary.
  for (int a = 0; a < 3; ++a) {
    if (clip.apply[a][0] || clip.apply[a][1]) return true;
  }
  return false;
}

bool has_periodic_axis(const Simulation& simulation) {
  return simulation.periodic_boundary[0] || simulation.periodic_boundary[1] || simulation.periodic_boundary[2];
}

// Points beyond a plane by no more than the tolerance keep their coordinate. With an upper bound
// of 1.0 and a tolerance of 0.1, 1.05 stays 1.05 while 1.2 becomes 1.0. Planes that are not
// applied leave their side open.
Vec3 clamp_to_extrusion_bounds(const ExtrusionClipping& clip, Vec3 p) {
  for (int a = 0; a < 3; ++a) {
    if (clip.apply[a][0] && p[a] < clip.bounds[a][0] - clip.tolerance[a][0]) p[a] = clip.bounds[a][0];
    if (clip.apply[a][1] && p[a] > clip.bounds[a][1] + clip.tolerance[a][1]) p[a] = clip.bounds[a][1];
  }
  return p;
}

// `p` has to be the position before clamping, since a point already moved onto the plane no longer
// counts as beyond it. With z exceeded, (0.6, 0, 0.8) loses its z part and is rescaled to (1, 0,
// 0).
Vec3 drop_exceeded_normal_components(const ExtrusionClipping& clip, const Vec3& p, Vec3 normal) {
  const AxisFlags exceeded = box_sides_exceeded(clip, p);
  if (!exceeded.any()) return normal;
  for (int a = 0; a < 3; ++a) {
    if (exceeded[a]) normal[a] = 0.0;
  }
  // A normal that pointed only along exceeded axes is zero here; the lower limit on the divisor
  // keeps it zero instead of dividing by zero. precise_samples then rejects such a point and the
  // stencil is sampled.
  return normal / std::max(length(normal), GEOMETRY_EPSILON);
}

// ---------------------------------------------------------------------------------------------
// Point sets

namespace {

constexpr uint64_t MINSTD_MULTIPLIER = 16807;
constexpr uint64_t MINSTD_MODULUS = 2147483647;  // 2^31 - 1
constexpr double MINSTD_RANGE = 2147483646.0;    // 2^31 - 2: outputs run from 1 to this + 1
// Uniforms are kept off 0 and 1 before the logarithm, at the float resolution.
constexpr double UNIFORM_FLOOR = 1.1920928955078125e-07;  // 2^-23
constexpr double UNIFORM_CEILING = 1.0 - UNIFORM_FLOOR;

}  // namespace

// The multiplier is 64 bits wide, so the product with a 32-bit state stays below 2^47 and cannot
// overflow before the modulus. State 0 reproduces itself forever, so a usable state runs from 1 to
// 2^31 - 2; 1 is followed by 16807, then 282475249.
uint32_t minimal_standard_next(uint32_t& state) {
  state = static_cast<uint32_t>((MINSTD_MULTIPLIER * state) % MINSTD_MODULUS);
  return state;
}

// Joins two draws as the low and high digit of a number in base MINSTD_RANGE, each digit running
// from 0 to MINSTD_RANGE - 1, which gives finer steps than one draw could. The draws are separate
// statements because their order decides which becomes the low digit; every call advances the
// state twice.
double minimal_standard_uniform(uint32_t& state) {
  const double r1 = minimal_standard_next(state);
  const double r2 = minimal_standard_next(state);
  const double u = ((r1 - 1.0) + (r2 - 1.0) * MINSTD_RANGE) / (MINSTD_RANGE * MINSTD_RANGE);
  // The largest digit pair gives 1 - 1 / MINSTD_RANGE^2, which a double rounds to 1.0, so the
  // result is moved to the next value below to keep the range half-open.
  return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
}

// `dimension` counts the vertices of the simplex, not the axes of space: each point is a row of
// that many barycentric coordinates, with coordinate k of point p at samples[p * d + k]. The same
// seed and sizes reproduce the same set in the same order.
SimplexPointSet::SimplexPointSet(std::size_t dimension_in, uint64_t candidate_count_in, uint32_t seed,
                                 uint64_t spread_count_in)
    : dimension(dimension_in),
      candidate_count(candidate_count_in),
      generator(seed),
      samples(candidate_count_in * dimension_in),
      spread_count(spread_count_in) {
  const std::size_t d = dimension;
  const std::size_t n = candidate_count;

  // Normalised exponential variates are uniform on the simplex.
  for (double& u : samples) u = minimal_standard_uniform(generator);
  for (std::size_t p = 0; p < n; ++p) {
    double sum = 0.0;
    for (std::size_t k = 0; k < d; ++k) {
      double& e = samples[p * d + k];
      // The clamp bounds each variate between about 1.2e-7 and 15.9, so the logarithm stays finite
      // and the sum is strictly positive for the division below.
      e = -std::log(std::clamp(e, UNIFORM_FLOOR, UNIFORM_CEILING));
      sum += e;
    }
    // Variates 1, 2 and 1 become the coordinates 0.25, 0.5 and 0.25: non-negative with sum 1, so
    // the point falls inside the simplex.
    for (std::size_t k = 0; k < d; ++k) samples[p * d + k] /= sum;
  }

  // Without a proper subset to put first, the points keep the order in which they were drawn.
  // sampled_simplex_fraction tests the same two limits before it decides early, so it relies on
  // the spread order only where it was made.
  if (spread_count == 0 || spread_count >= candidate_count) return;

  // Farthest-point order: start nearest the centroid, then repeatedly take the candidate farthest
  // from every pick so far; the earliest candidate wins ties.
  const auto distance2 = [&](std::size_t p, const double* q) {
    // Squared distances suffice because they are only compared with each other. They are measured
    // in barycentric coordinates, so one order serves simplices of every shape.
    double s = 0.0;
    for (std::size_t k = 0; k < d; ++k) {
      const double diff = samples[p * d + k] - q[k];
      s += diff * diff;
    }
    return s;
  };
  const std::vector<double> centroid(d, 1.0 / static_cast<double>(d));
  // Holds each unpicked candidate's squared distance to its closest pick; the maximum as a start
  // lets the first pick replace it.
  std::vector<double> nearest(n, std::numeric_limits<double>::max());
  std::vector<char> picked(n, 0);
  std::vector<std::size_t> order;
  order.reserve(n);
  // Only the new pick can shorten a candidate's distance, so one pass over the candidates updates
  // `nearest` without going back to earlier picks.
  const auto pick = [&](std::size_t p) {
    picked[p] = 1;
    order.push_back(p);
    for (std::size_t q = 0; q < n; ++q) {
      if (!picked[q]) nearest[q] = std::min(nearest[q], distance2(q, &samples[p * d]));
    }
  };

  std::size_t first = 0;
  double first_distance = distance2(0, centroid.data());
  // The strict comparison keeps the earliest candidate when two are equally near the centroid.
  for (std::size_t p = 1; p < n; ++p) {
    const double dist = distance2(p, centroid.data());
    if (dist < first_distance) {
      first_distance = dist;
      first = p;
    }
  }
  pick(first);
  // spread_count is below the number of candidates here, so an unpicked one is left in every
  // round.
  while (order.size() < spread_count) {
    std::size_t next = 0;
    // Starting below zero lets a candidate that coincides with a pick, at distance 0, still be
    // taken; starting at 0 would leave `next` at 0 and could pick that point twice.
    double farthest = -1.0;
    for (std::size_t p = 0; p < n; ++p) {
      if (!picked[p] && nearest[p] > farthest) {
        farthest = nearest[p];
        next = p;
      }
    }
    pick(next);
  }
  // The remaining candidates follow in drawing order, which makes `order` a full permutation: a
  // walk over all points still meets each one exactly once.
  for (std::size_t p = 0; p < n; ++p) {
    if (!picked[p]) order.push_back(p);
  }

  // The rows go through a second buffer because writing them in place would overwrite rows that
  // are still to be copied.
  std::vector<double> reordered(samples.size());
  for (std::size_t r = 0; r < n; ++r) {
    std::copy_n(&samples[order[r] * d], d, &reordered[r * d]);
  }
  samples = std::move(reordered);
}

// ---------------------------------------------------------------------------------------------
// Shared integration steps

namespace {

// A NaN would pass through the clamp unchanged, so the accumulator tests for finite values first.
double clamp_unit(double f) { return std::clamp(f, 0.0, 1.0); }

// The candidates of the largest stencil, the volume stencil's points.
constexpr std::size_t MAX_REGION_CANDIDATES = 11;

// A zero vector stays zero, and one shorter than GEOMETRY_EPSILON comes out shorter than unit
// length.
Vec3 unit_or_zero(const Vec3& v) { return v / std::max(length(v), GEOMETRY_EPSILON); }

// The area does not depend on the order of the vertices, so the triangle tables need no consistent
// winding.
double triangle_area(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  return 0.5 * length(cross(p0 - p1, p0 - p2));
}

// Whether the random point x of a simplex holds the target medium candidate_media[k - 1]: the
// candidates are searched from the top, the first containing structure decides; a negative
// structure index stands for the background. On a hit, *normal (when asked for) receives the
// containing structure's unit normal, with the components of exceeded extrusion axes removed.
// `clipped` and `periodic` say whether any clipping plane applies and any axis is periodic:
// without them the point is asked about as it is. `regions`, when given, holds each candidate's
// queries over the simplex, at the index the search below asks it.
bool classify_sample_point(const Vec3& x, const Simulation& simulation, const int32_t* candidate_structures,
                           const uint16_t* candidate_media, std::size_t k, uint32_t axis, bool clipped,
                           bool periodic, const RegionQueries* regions, Vec3* normal) {
  Vec3 q = clipped ? clamp_to_extrusion_bounds(simulation.extrusion_clipping, x) : x;
  if (periodic) wrap_periodic(simulation, q);
  const double tol = float_ulp_tolerance_of_length(q);
  const uint16_t target = candidate_media[k - 1];

  const Geometry* containing = nullptr;
  const RegionQueries* containing_region = nullptr;
  bool hit = false;
  for (std::size_t e = k; e-- > 0;) {
    const int32_t s = candidate_structures[e];
    if (e + 1 < k && s == candidate_structures[e + 1]) continue;
    if (s < 0) {
      hit = target == MEDIUM_BACKGROUND;
      break;
    }
    const Geometry& g = *simulation.structures[static_cast<std::size_t>(s)]->geometry;
    const RegionQueries* region = regions != nullptr && region_told(regions[e]) ? &regions[e] : nullptr;
    const bool inside =
        region != nullptr ? region_contains_world(*region, q, true, tol) : geometry_contains_world(g, q, true, tol);
    if (inside) {
      hit = candidate_media[e] == target;
      containing = &g;
      containing_region = region;
      break;
    }
  }

  if (hit && normal != nullptr) {
    // A hit on the background lies in no candidate structure and has no surface of its own to
    // report: it adds to the fraction but not to the normal.
    *normal = Vec3{};
    if (containing != nullptr) {
      double distance = 0.0;
      bool smooth = true;
      const bool use_planar = static_cast<uint32_t>(containing->normal_axis) != axis;
      const Vec3 n = containing_region != nullptr
                         ? region_normal_world(*containing_region, q, distance, smooth, use_planar, tol)
                         : geometry_normal_world(*containing, q, distance, smooth, use_planar, tol);
      *normal = clipped ? drop_exceeded_normal_components(simulation.extrusion_clipping, x, n) : n;
    }
  }
  return hit;
}

// Unclipped and unwrapped, a simplex's random points lie in the box of its vertices, and so in
// that of its stencil's points, where a composite structure may hand its queries to the one
// member that answers them there. Each candidate's queries over the box of the `count` points,
// at the index classify_sample_point asks it; none where no candidate may or the points are not
// asked as they are. The regions are some kilobytes with non-trivial initialisers, and most
// stencils have no composite candidate: they are built only once one is known to be wanted.
class CandidateRegions {
 public:
  CandidateRegions(bool sampling, const LevelSetSample* points, std::size_t count, const Simulation& simulation,
                   const int32_t* candidate_structures, std::size_t k) {
    if (sampling) fill(points, count, simulation, candidate_structures, k);
  }
  CandidateRegions(const CandidateRegions&) = delete;
  CandidateRegions& operator=(const CandidateRegions&) = delete;

  // What sampled_simplex_fraction takes: null when there is nothing to use.
  const RegionQueries* data() const { return regions_ ? regions_->data() : nullptr; }

 private:
  void fill(const LevelSetSample* points, std::size_t count, const Simulation& simulation,
            const int32_t* candidate_structures, std::size_t k) {
    if (k > MAX_REGION_CANDIDATES || applies_any_clipping(simulation.extrusion_clipping) ||
        has_periodic_axis(simulation)) {
      return;
    }
    bool any = false;
    for (std::size_t e = 0; e < k && !any; ++e) {
      const int32_t s = candidate_structures[e];
      any = s >= 0 && simulation.structures[static_cast<std::size_t>(s)]->geometry->answers_by_member;
    }
    if (!any) return;
    auto& regions = regions_.emplace();
    BoundingBox box;
    for (std::size_t v = 0; v < count; ++v) box.include(points[v].position);
    Vec3 farthest;
    for (int a = 0; a < 3; ++a) farthest[a] = std::max(std::fabs(box.min[a]), std::fabs(box.max[a]));
    const double max_tol = float_ulp_tolerance_of_length(farthest);
    for (std::size_t e = 0; e < k; ++e) {
      const int32_t s = candidate_structures[e];
      if (s < 0 || (e + 1 < k && s == candidate_structures[e + 1])) continue;
      const Geometry& g = *simulation.structures[static_cast<std::size_t>(s)]->geometry;
      if (g.answers_by_member) regions[e] = region_queries(g, box, max_tol);
    }
  }

  std::optional<std::array<RegionQueries, MAX_REGION_CANDIDATES>> regions_;
};

// Share of the simplex's random points that hold the target medium. With `early_decision`
// (volume and quad) a simplex whose vertices share one code is decided by the spread points
// alone unless one of them contradicts that code; the mean hit normal comes with it. Otherwise a
// simplex whose vertices share one code needs no sampling at all.
StencilFraction sampled_simplex_fraction(const SimplexPointSet& points, const LevelSetSample* vertices,
                                         const int32_t* vertex_points, const Simulation& simulation,
                                         const uint16_t* codes, const int32_t* candidate_structures,
                                         const uint16_t* candidate_media, std::size_t k, uint32_t axis,
                                         bool early_decision, const RegionQueries* regions) {
  const std::size_t d = points.dimension;
  const uint16_t target = candidate_media[k - 1];
  const uint16_t first_code = codes[vertex_points[0]];
  bool uniform = true;
  for (std::size_t v = 1; v < d; ++v) uniform = uniform && codes[vertex_points[v]] == first_code;

  if (!early_decision && uniform) return {first_code == target ? 1.0 : 0.0, {}};

  const std::size_t count = points.candidate_count;
  const std::size_t spread = points.spread_count;
  const bool expected = uniform && first_code == target;
  bool deciding_early = early_decision && uniform && spread > 0 && spread < count;
  std::size_t limit = deciding_early ? spread : count;

  const bool clipped = applies_any_clipping(simulation.extrusion_clipping);
  const bool periodic = has_periodic_axis(simulation);
  std::size_t hits = 0;
  Vec3 normal_sum;
  for (std::size_t p = 0; p < limit; ++p) {
    Vec3 x;
    for (std::size_t v = 0; v < d; ++v) x = x + points.coordinate(p, v) * vertices[v].position;
    Vec3 n;
    const bool hit = classify_sample_point(x, simulation, candidate_structures, candidate_media, k, axis, clipped,
                                           periodic, regions, early_decision ? &n : nullptr);
    if (hit) {
      ++hits;
      normal_sum = normal_sum + n;
    }
    if (deciding_early && hit != expected) {
      deciding_early = false;
      limit = count;
    }
  }
  const double divisor = static_cast<double>(limit);
  return {static_cast<double>(hits) / divisor, normal_sum / divisor};
}

// Catches NaN as well as infinity, for example the 0 / 0 of a point set without candidates, before
// it can spread into the weighted mean.
void check_simplex_fraction(const StencilFraction& f) {
  if (!std::isfinite(f.fraction)) fatal_internal_error();
}

// Unit mean normal of the samples sharing the reference point's code.
void reference_code_normal(const LevelSetSample* samples, std::size_t k, const uint16_t* codes,
                           int32_t reference, bool sampling, StencilFraction& result) {
  // In the sampled path `result` already carries the mean normal of the hits, and the samples may
  // hold positions only, so there is nothing to average.
  if (sampling) return;
  const uint16_t code = codes[reference];
  Vec3 sum;
  for (std::size_t i = 0; i < k; ++i) {
    // Points of another code may carry normals too after the precise path; they are left out so
    // that the normal describes the reference point's side alone.
    if (codes[i] == code) sum = sum + samples[i].normal;
  }
  result.normal = unit_or_zero(sum);
}

// Tetrahedron (s0, m, corner, apex) of the volume stencil and the sign that makes its volume
// positive on an increasing grid: reversed for apex s1 and for the corner preceding m.
struct VolumeTetrahedron {
  // Indices into the stencil's samples and codes; the first is always the centre s0.
  int32_t points[4];
  double sign;
};

// The two factors cancel when both apply: side 7 with the preceding corner 3 and apex 1 has sign
// +1, with the following corner 4 and apex 1 it has -1.
constexpr VolumeTetrahedron make_volume_tetrahedron(int32_t side, int32_t corner, int32_t apex, bool preceding) {
  return {{0, side, corner, apex}, (apex == 1 ? -1.0 : 1.0) * (preceding ? -1.0 : 1.0)};
}

// Side midpoints s7..s10 with the corners following and preceding them on the transverse ring.
constexpr int32_t RING_SIDES[4] = {7, 8, 9, 10};
// Midpoint 7 lies between corners 3 and 4, and midpoint 10 between 6 and 3, which closes the ring.
// Both tables are read with the same side index and must change together.
constexpr int32_t FOLLOWING_CORNER[4] = {4, 5, 6, 3};
constexpr int32_t PRECEDING_CORNER[4] = {3, 4, 5, 6};

// Four sides, two apexes and two corners give 4 * 2 * 2 = 16 entries, exactly the array's size.
constexpr std::array<VolumeTetrahedron, 16> make_volume_tetrahedra() {
  std::array<VolumeTetrahedron, 16> t{};
  std::size_t n = 0;
  for (int side = 0; side < 4; ++side) {
    for (int32_t apex : {1, 2}) {
      t[n++] = make_volume_tetrahedron(RING_SIDES[side], FOLLOWING_CORNER[side], apex, false);
      t[n++] = make_volume_tetrahedron(RING_SIDES[side], PRECEDING_CORNER[side], apex, true);
    }
  }
  return t;
}

// Together the 16 fill the double pyramid over the transverse square with apexes s1 and s2.
constexpr std::array<VolumeTetrahedron, 16> VOLUME_TETRAHEDRA = make_volume_tetrahedra();

// A fan around the centre q0 whose last triangle returns to point 1. It covers the square once
// only if q1..q4 follow each other around the outline.
constexpr int32_t QUAD_TRIANGLES[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
constexpr int32_t EDGE_SEGMENTS[2][2] = {{0, 1}, {0, 2}};
// Points 5 to 8 sit between the neighbouring corners 1-2, 2-3, 3-4 and 4-1; each is joined with
// the centre to the corner on either side, so the eight triangles tile the face.
constexpr int32_t FACE_TRIANGLES[8][3] = {{0, 5, 1}, {0, 5, 2}, {0, 6, 2}, {0, 6, 3},
                                          {0, 7, 3}, {0, 7, 4}, {0, 8, 4}, {0, 8, 1}};

// Weighted mean of clamped simplex fractions and normals (volume and quad stencils).
struct FractionAccumulator {
  double weighted_fraction = 0.0;
  Vec3 weighted_normal;
  double weight = 0.0;

  // Fractions 1 and 0.25 with weights 2 and 6 give (2 + 1.5) / 8 = 0.4375. The normal is weighted
  // in the same way, but gets its unit length only in result().
  void add(const StencilFraction& f, double w) {
    check_simplex_fraction(f);
    weighted_fraction += clamp_unit(f.fraction) * w;
    weighted_normal = weighted_normal + w * f.normal;
    weight += w;
  }

  // A closed-form simplex: its normal is zero, which adds nothing to a sum of non-negative
  // finite weights (a weight that is not ends the run in fraction_result).
  void add_fraction(double f, double w) {
    if (!std::isfinite(f)) fatal_internal_error();
    weighted_fraction += clamp_unit(f) * w;
    weight += w;
  }

  StencilFraction result() const {
    // If all simplices have zero size this is 0 / 0, and the check below ends the run.
    const double fraction = weighted_fraction / weight;
    if (!std::isfinite(fraction)) fatal_internal_error();
    return {fraction, unit_or_zero(weighted_normal)};
  }

  // After add_fraction only: the zero normal that result() would form from zero sums.
  StencilFraction fraction_result() const {
    const double fraction = weighted_fraction / weight;
    if (!std::isfinite(fraction)) fatal_internal_error();
    return {fraction, {}};
  }
};

}  // namespace

// Leaves the result as integrate made it, for stencils that report a fraction only: the edge and
// face kernels do not ask for a normal.
void StencilSampler::stencil_normal(const LevelSetSample*, const uint16_t*, int32_t, bool, StencilFraction&) const {}

// ---------------------------------------------------------------------------------------------
// Volume

StencilFraction VolumeStencilSampler::integrate(const LevelSetSample* samples, const Simulation& simulation,
                                                const uint16_t* codes, const int32_t* candidate_structures,
                                                const uint16_t* candidate_media, uint32_t axis,
                                                bool sampling) const {
  const CandidateRegions regions(sampling, samples, POINTS, simulation, candidate_structures, POINTS);
  const RegionQueries* region_data = regions.data();
  FractionAccumulator sum;
  for (const VolumeTetrahedron& t : VOLUME_TETRAHEDRA) {
    const LevelSetSample& a = samples[t.points[0]];
    const LevelSetSample& b = samples[t.points[1]];
    const LevelSetSample& c = samples[t.points[2]];
    const LevelSetSample& d = samples[t.points[3]];
    const double signed_volume = signed_tetrahedron_volume(a.position, b.position, c.position, d.position);
    const double volume = t.sign * signed_volume;
    // Only a grid whose coordinates do not increase turns a tetrahedron inside out.
    if (volume < 0.0) fatal_internal_error();
    if (sampling) {
      const LevelSetSample v[4] = {a, b, c, d};
      sum.add(sampled_simplex_fraction(point_set, v, t.points, simulation, codes, candidate_structures,
                                       candidate_media, POINTS, axis, true, region_data),
              volume);
    } else {
      // A tetrahedron on one side of the level set needs no crossings.
      const int inside = (a.value <= 0.0) + (b.value <= 0.0) + (c.value <= 0.0) + (d.value <= 0.0);
      const double f = inside == 4   ? 1.0
                       : inside == 0 ? 0.0
                                     : tetrahedron_inside_fraction_of_volume(a, b, c, d, signed_volume);
      sum.add_fraction(f, volume);
    }
  }
  return sampling ? sum.result() : sum.fraction_result();
}

void VolumeStencilSampler::stencil_normal(const LevelSetSample* samples, const uint16_t* codes, int32_t reference,
                                          bool sampling, StencilFraction& result) const {
  reference_code_normal(samples, POINTS, codes, reference, sampling, result);
}

StencilFraction VolumeStencilSampler::simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                                       const Simulation& simulation, const uint16_t* codes,
                                                       const int32_t* candidate_structures,
                                                       const uint16_t* candidate_media, uint32_t axis,
                                                       bool sampling) const {
  if (sampling) {
    const CandidateRegions regions(true, vertices, point_set.dimension, simulation, candidate_structures, POINTS);
    return sampled_simplex_fraction(point_set, vertices, vertex_points, simulation, codes, candidate_structures,
                                    candidate_media, POINTS, axis, true, regions.data());
  }
  double volume = 0.0;
  return {tetrahedron_inside_fraction(vertices[0], vertices[1], vertices[2], vertices[3], volume), {}};
}

// ---------------------------------------------------------------------------------------------
// Quad

StencilFraction QuadStencilSampler::integrate(const LevelSetSample* samples, const Simulation& simulation,
                                              const uint16_t* codes, const int32_t* candidate_structures,
                                              const uint16_t* candidate_media, uint32_t axis, bool sampling) const {
  const CandidateRegions regions(sampling, samples, POINTS, simulation, candidate_structures, POINTS);
  const RegionQueries* region_data = regions.data();
  FractionAccumulator sum;
  for (const auto& t : QUAD_TRIANGLES) {
    const LevelSetSample v[3] = {samples[t[0]], samples[t[1]], samples[t[2]]};
    const double area = triangle_area(v[0].position, v[1].position, v[2].position);
    sum.add(sampling ? sampled_simplex_fraction(point_set, v, t, simulation, codes, candidate_structures,
                                                candidate_media, POINTS, axis, true, region_data)
                     : QuadStencilSampler::simplex_fraction(v, t, simulation, codes, candidate_structures,
                                                            candidate_media, axis, sampling),
            area);
  }
  return sum.result();
}

void QuadStencilSampler::stencil_normal(const LevelSetSample* samples, const uint16_t* codes, int32_t reference,
                                        bool sampling, StencilFraction& result) const {
  reference_code_normal(samples, POINTS, codes, reference, sampling, result);
}

StencilFraction QuadStencilSampler::simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                                     const Simulation& simulation, const uint16_t* codes,
                                                     const int32_t* candidate_structures,
                                                     const uint16_t* candidate_media, uint32_t axis,
                                                     bool sampling) const {
  if (sampling) {
    const CandidateRegions regions(true, vertices, point_set.dimension, simulation, candidate_structures, POINTS);
    return sampled_simplex_fraction(point_set, vertices, vertex_points, simulation, codes, candidate_structures,
                                    candidate_media, POINTS, axis, true, regions.data());
  }
  double area = 0.0;
  return {triangle_inside_fraction(vertices[0], vertices[1], vertices[2], area), {}};
}

// ---------------------------------------------------------------------------------------------
// Edge

StencilFraction EdgeStencilSampler::integrate(const LevelSetSample* samples, const Simulation& simulation,
                                              const uint16_t* codes, const int32_t* candidate_structures,
                                              const uint16_t* candidate_media, uint32_t axis, bool sampling) const {
  const CandidateRegions regions(sampling, samples, POINTS, simulation, candidate_structures, POINTS);
  const RegionQueries* region_data = regions.data();
  double weighted = 0.0;
  double total = 0.0;
  for (const auto& s : EDGE_SEGMENTS) {
    const LevelSetSample v[2] = {samples[s[0]], samples[s[1]]};
    const double len = length(v[0].position - v[1].position);
    const StencilFraction f =
        sampling ? sampled_simplex_fraction(point_set, v, s, simulation, codes, candidate_structures, candidate_media,
                                            POINTS, axis, false, region_data)
                 : EdgeStencilSampler::simplex_fraction(v, s, simulation, codes, candidate_structures,
                                                        candidate_media, axis, sampling);
    check_simplex_fraction(f);
    weighted += f.fraction * len;
    total += len;
  }
  return {weighted / total, {}};
}

StencilFraction EdgeStencilSampler::simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                                     const Simulation& simulation, const uint16_t* codes,
                                                     const int32_t* candidate_structures,
                                                     const uint16_t* candidate_media, uint32_t axis,
                                                     bool sampling) const {
  if (sampling) {
    const CandidateRegions regions(true, vertices, point_set.dimension, simulation, candidate_structures, POINTS);
    return sampled_simplex_fraction(point_set, vertices, vertex_points, simulation, codes, candidate_structures,
                                    candidate_media, POINTS, axis, false, regions.data());
  }
  // The length share on the inside, measured from the inside end.
  const LevelSetSample& a = vertices[0];
  const LevelSetSample& b = vertices[1];
  const bool a_inside = a.value <= 0.0;
  const bool b_inside = b.value <= 0.0;
  double f;
  if (a_inside && b_inside) {
    f = 1.0;
  } else if (!a_inside && !b_inside) {
    f = 0.0;
  } else if (a_inside) {
    f = edge_crossing_parameter(a.position, b.position, -a.value, dot(a.normal, b.position - a.position));
  } else {
    f = edge_crossing_parameter(a.position, b.position, -b.value, dot(b.normal, a.position - b.position));
  }
  return {f, {}};
}

// ---------------------------------------------------------------------------------------------
// Face

StencilFraction FaceStencilSampler::integrate(const LevelSetSample* samples, const Simulation& simulation,
                                              const uint16_t* codes, const int32_t* candidate_structures,
                                              const uint16_t* candidate_media, uint32_t axis, bool sampling) const {
  const CandidateRegions regions(sampling, samples, POINTS, simulation, candidate_structures, POINTS);
  const RegionQueries* region_data = regions.data();
  double weighted = 0.0;
  double total = 0.0;
  for (const auto& t : FACE_TRIANGLES) {
    const LevelSetSample v[3] = {samples[t[0]], samples[t[1]], samples[t[2]]};
    const double area = triangle_area(v[0].position, v[1].position, v[2].position);
    const StencilFraction f =
        sampling ? sampled_simplex_fraction(point_set, v, t, simulation, codes, candidate_structures, candidate_media,
                                            POINTS, axis, false, region_data)
                 : FaceStencilSampler::simplex_fraction(v, t, simulation, codes, candidate_structures,
                                                        candidate_media, axis, sampling);
    check_simplex_fraction(f);
    weighted += f.fraction * area;
    total += area;
  }
  return {weighted / total, {}};
}

StencilFraction FaceStencilSampler::simplex_fraction(const LevelSetSample* vertices, const int32_t* vertex_points,
                                                     const Simulation& simulation, const uint16_t* codes,
                                                     const int32_t* candidate_structures,
                                                     const uint16_t* candidate_media, uint32_t axis,
                                                     bool sampling) const {
  if (sampling) {
    const CandidateRegions regions(true, vertices, point_set.dimension, simulation, candidate_structures, POINTS);
    return sampled_simplex_fraction(point_set, vertices, vertex_points, simulation, codes, candidate_structures,
                                    candidate_media, POINTS, axis, false, regions.data());
  }
  double area = 0.0;
  return {triangle_inside_fraction(vertices[0], vertices[1], vertices[2], area), {}};
}

}  // namespace quelto
