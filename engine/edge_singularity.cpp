#include "engine/edge_singularity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/tolerance.h"
#include "engine/painting.h"
#include "engine/stencil_tables.h"

namespace quelto {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double HALF_PI = 0.5 * std::numbers::pi;
// The right-angle wedge's exponent: nu' = (2 / pi) asin(sqrt(x)).
constexpr double TWO_OVER_PI = 0.6366197723675814;
// Largest deviation from 1 of the dominant component of a unit edge direction that still
// counts as grid-aligned: a little over a float ULP of 1.
constexpr double EDGE_ALIGNMENT_TOLERANCE = 5.9604644775390625e-07;  // 1.25 * 2^-21
// Dielectrics below vacuum make the E formula meaningless; the first medium gets a float
// rounding's slack.
constexpr float MIN_FIRST_PERMITTIVITY = 0.9999999f;
constexpr float MIN_SECOND_PERMITTIVITY = 1.0f;
// Two permittivities this close are one dielectric to the formula.
constexpr float SAME_PERMITTIVITY = 1.1920928955078125e-07f;  // 2^-23
constexpr float HALF_PI_F = static_cast<float>(HALF_PI);

// 1 - nu 2^(1 - nu), with 1 - nu in single precision.
float exponent_coefficient(float nu) {
  const float one_minus_nu = 1.0f - nu;
  return static_cast<float>(1.0 - static_cast<double>(nu) * std::pow(2.0, static_cast<double>(one_minus_nu)));
}

// The medium a structure's point lies in, as the edge test sees it.
struct PointMedium {
  int32_t structure = -1;
  uint16_t code = MEDIUM_BACKGROUND;
  bool metal = false;
};

constexpr std::size_t EDGE_POINTS = NODE_EDGE_STENCIL_POINTS;

// Everything one node's test reads; shared read-only by every iteration of the region.
class NodeEdgeTest {
 public:
  NodeEdgeTest(const Simulation& sim, const StructureIndexMap& map, const GridCoordinates& coords,
               const int64_t num_cells[3], float centre_frequency)
      : sim_(sim), map_(map), coords_(coords), frequency_(centre_frequency) {
    for (int a = 0; a < 3; ++a) {
      num_cells_[a] = num_cells[a];
      span_lo_[a] = map.span[2 * a];
    }
  }

  // The node's code, or false when the node is left without one.
  bool code(const int64_t n[3], EdgeSingularityCode& out) const;

 private:
  const Medium* ordinary_medium(uint16_t code) const {
    if (code > MAX_MEDIUM_INDEX || code >= sim_.media.size()) return nullptr;
    return sim_.media[code].get();
  }
  const Geometry& geometry(int32_t structure) const {
    return *sim_.structures[static_cast<std::size_t>(structure)]->geometry;
  }

  PointMedium classify(int32_t structure) const;
  // At the grid's last node an entry half a cell beyond it falls back onto the node itself.
  StencilOffset clamped_offset(StencilOffset o, const int64_t n[3]) const;
  int32_t structure_at(const StencilOffset& o, const int64_t n[3]) const;
  Vec3 position(const StencilOffset& o, const int64_t n[3]) const;
  bool near_metal(const PointMedium& point, const Vec3& p, int32_t metal_structure) const;
  bool grid_edge(const Geometry& shape, Vec3 p, double& angle, int& world_axis) const;
  float permittivity(uint16_t code, int axis, const int64_t n[3]) const;

  const Simulation& sim_;
  const StructureIndexMap& map_;
  const GridCoordinates& coords_;
  float frequency_;
  int64_t num_cells_[3];
  int64_t span_lo_[3];
};

PointMedium NodeEdgeTest::classify(int32_t structure) const {
  PointMedium point;
  point.structure = structure;
  if (structure < 0) return point;
  point.code = static_cast<uint16_t>(sim_.structures[static_cast<std::size_t>(structure)]->medium_index);
  if (point.code == MEDIUM_PEC) {
    point.metal = true;
  } else if (const Medium* m = ordinary_medium(point.code)) {
    if (m->kinds[0] == MediumKind::PEC) {
      point.code = MEDIUM_PEC;
      point.metal = true;
    } else {
      point.metal = m->all_kinds(MediumKind::LossyMetal);
    }
  }
  return point;
}

StencilOffset NodeEdgeTest::clamped_offset(StencilOffset o, const int64_t n[3]) const {
  for (int a = 0; a < 3; ++a) {
    if (n[a] == num_cells_[a] && o.half[a] == 1 && o.cell[a] == 1) {
      o.half[a] = 0;
      o.cell[a] = 0;
    }
  }
  return o;
}

int32_t NodeEdgeTest::structure_at(const StencilOffset& o, const int64_t n[3]) const {
  return map_.at(stencil_map_index(o, 0, n[0], span_lo_[0]), stencil_map_index(o, 1, n[1], span_lo_[1]),
                 stencil_map_index(o, 2, n[2], span_lo_[2]));
}

Vec3 NodeEdgeTest::position(const StencilOffset& o, const int64_t n[3]) const {
  Vec3 p = stencil_point_position(coords_, o, n[0], n[1], n[2]);
  clamp_to_clipping_planes(sim_.extrusion_clipping, p);
  return p;
}

// Signed world distance from p to the shape's surface (negative inside).
double world_distance(const Geometry& shape, const Vec3& p, double tol) {
  double distance = FAR_DISTANCE;
  bool smooth = true;
  geometry_normal_world(shape, p, distance, smooth, false, tol);
  return distance;
}

// A point within tol of the metal counts as metal, unless a structure painted later holds it
// clearly inside.
bool NodeEdgeTest::near_metal(const PointMedium& point, const Vec3& p, int32_t metal_structure) const {
  const double tol = float_ulp_tolerance(length(p));
  if (world_distance(geometry(metal_structure), p, tol) > tol) return false;
  if (point.structure > metal_structure && world_distance(geometry(point.structure), p, tol) < -tol) return false;
  return true;
}

// World axis of the shape's local axis, or -1 when its direction is not a grid axis.
int grid_axis(const Geometry& shape, int local_axis) {
  if (local_axis < 0 || local_axis > 2) return -1;
  Vec3 e;
  e[local_axis] = 1.0;
  Vec3 d = transform_direction(shape.transform.to_world, e);
  d = d / std::max(length(d), GEOMETRY_EPSILON);
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (std::fabs(d[a]) >= std::fabs(d[axis])) axis = a;
  }
  if (std::fabs(std::fabs(d[axis]) - 1.0) >= EDGE_ALIGNMENT_TOLERANCE) return -1;
  return axis;
}

// True when p (wrapped into the box) lies on a grid-aligned edge of the shape.
bool NodeEdgeTest::grid_edge(const Geometry& shape, Vec3 p, double& angle, int& world_axis) const {
  wrap_periodic(sim_, p);
  const double tol = float_ulp_tolerance(length(p));
  int local_axis = -1;
  if (!shape.on_edge(transform_point(shape.inverse_transform.to_world, p), angle, local_axis, tol)) return false;
  world_axis = grid_axis(shape, local_axis);
  if (world_axis < 0) return false;
  if (shape.is_2d_material) angle = 0.0;
  return true;
}

float NodeEdgeTest::permittivity(uint16_t code, int axis, const int64_t n[3]) const {
  const Medium* m = ordinary_medium(code);
  if (m == nullptr) return 1.0f;
  int cell[3];
  for (int a = 0; a < 3; ++a) cell[a] = static_cast<int>(std::min(n[a], num_cells_[a] - 1));
  return m->permittivity(&frequency_, axis, cell[0], cell[1], cell[2]).real();
}

template <std::size_t N>
bool all_codes_equal(const PointMedium (&points)[N]) {
  for (std::size_t p = 1; p < N; ++p) {
    if (points[p].code != points[0].code) return false;
  }
  return true;
}

bool NodeEdgeTest::code(const int64_t n[3], EdgeSingularityCode& out) const {
  // Stencil points: the node and the midpoints of its six grid edges
  StencilOffset offsets[EDGE_POINTS];
  int32_t structures[EDGE_POINTS];
  bool one_structure = true;
  for (std::size_t p = 0; p < EDGE_POINTS; ++p) {
    offsets[p] = clamped_offset(NODE_EDGE_STENCIL[p], n);
    structures[p] = structure_at(offsets[p], n);
    one_structure &= structures[p] == structures[0];
  }
  // Inside one structure (or none) every code is equal: the common case, decided from the map.
  if (one_structure) return false;

  // Medium codes; one metal structure at most, no 2D-material neighbour
  PointMedium points[EDGE_POINTS];
  int32_t metal_structure = -1;
  uint16_t metal_code = 0;
  for (std::size_t p = 0; p < EDGE_POINTS; ++p) {
    points[p] = classify(structures[p]);
    const PointMedium& point = points[p];
    if (point.code != MEDIUM_PEC && point.structure >= 0 && geometry(point.structure).is_2d_material) return false;
    if (!point.metal) continue;
    if (metal_structure < 0) {
      metal_structure = point.structure;
      metal_code = point.code;
    } else if (point.structure != metal_structure) {
      return false;
    }
  }
  if (all_codes_equal(points)) return false;
  if (metal_structure < 0) return false;
  // A metal code other than PEC is always a lossy-metal medium (see classify).
  const bool corrected = metal_code == MEDIUM_PEC ? sim_.pec_edge_singularity_correction
                                                  : sim_.lossy_metal_edge_singularity_correction;
  if (!corrected) return false;

  // Points within tolerance of the metal surface join the metal
  Vec3 positions[EDGE_POINTS];
  for (std::size_t p = 0; p < EDGE_POINTS; ++p) {
    positions[p] = position(offsets[p], n);
    if (points[p].code != metal_code && near_metal(points[p], positions[p], metal_structure)) {
      points[p].code = metal_code;
    }
  }
  if (all_codes_equal(points)) return false;

  // The edge through the node, continuing along its axis and nowhere else
  const Geometry& metal = geometry(metal_structure);
  if (!metal.has_edges) return false;
  double angle0 = 0.0;
  int a = -1;
  if (!grid_edge(metal, positions[0], angle0, a)) return false;
  for (int p = 1; p < static_cast<int>(EDGE_POINTS); ++p) {
    double angle = 0.0;
    int axis = -1;
    const bool on_edge = grid_edge(metal, positions[p], angle, axis);
    if ((p - 1) / 2 == a) {
      if (!on_edge || axis != a || std::fabs(angle - angle0) > ANGLE_EPSILON) return false;
    } else if (on_edge) {
      return false;
    }
  }
  float alpha = static_cast<float>(angle0);
  if (std::fabs(angle0) > ANGLE_EPSILON) {
    // Metal missing on both sides of a transverse axis: a sheet seen edge-on.
    for (int t = 1; t <= 2; ++t) {
      const int b = (a + t) % 3;
      if (points[2 * b + 1].code != metal_code && points[2 * b + 2].code != metal_code) alpha = 0.0f;
    }
  }

  // Quadrants around the edge line: a right-angle wedge fills one, a sheet none
  PointMedium quadrants[NODE_QUADRANT_POINTS];
  int metal_quadrants = 0;
  for (std::size_t q = 0; q < NODE_QUADRANT_POINTS; ++q) {
    const StencilOffset o = clamped_offset(NODE_QUADRANT_STENCILS[NODE_QUADRANT_POINTS * std::size_t(a) + q], n);
    quadrants[q] = classify(structure_at(o, n));
    metal_quadrants += quadrants[q].metal ? 1 : 0;
  }
  if (metal_quadrants > 1) return false;
  if (metal_quadrants == 1 && std::fabs(alpha - HALF_PI_F) >= static_cast<float>(ANGLE_EPSILON)) return false;

  // At most two dielectrics around the edge
  uint16_t media[2] = {0, 0};
  int quadrant_count[2] = {0, 0};
  int medium_count = 0;
  for (const PointMedium& quadrant : quadrants) {
    if (quadrant.metal) continue;
    int m = 0;
    while (m < medium_count && media[m] != quadrant.code) ++m;
    if (m == medium_count) {
      if (medium_count == 2) return false;
      media[medium_count++] = quadrant.code;
    }
    ++quadrant_count[m];
  }
  const float eps1 = permittivity(media[0], a, n);
  if (eps1 < MIN_FIRST_PERMITTIVITY) return false;
  float eps2 = eps1;
  if (medium_count == 2) {
    eps2 = permittivity(media[1], a, n);
    if (eps2 < MIN_SECOND_PERMITTIVITY) return false;
    if (std::fabs(eps1 - eps2) <= SAME_PERMITTIVITY) medium_count = 1;
  }

  // Wedge parameters and the code
  WedgeParameters wedge;
  wedge.edge_axis = a;
  wedge.wedge_angle = alpha;
  if (medium_count == 2) {
    const bool first_is_minor = quadrant_count[0] <= quadrant_count[1];
    wedge.eps_a = first_is_minor ? eps1 : eps2;
    wedge.eps_b = first_is_minor ? eps2 : eps1;
    const bool split_evenly = quadrant_count[0] == 2 && quadrant_count[1] == 2;
    wedge.second_angle = static_cast<float>(std::fabs(alpha) < ANGLE_EPSILON && split_evenly ? PI : HALF_PI);
  }
  const float c_e = edge_singularity_coefficient(wedge, false);
  const float c_h = edge_singularity_coefficient(wedge, true);
  if (std::fabs(alpha) < ANGLE_EPSILON) {
    out = pack_edge_singularity_code(false, a, c_e, c_h);
  } else if (std::fabs(static_cast<double>(alpha) - HALF_PI) < ANGLE_EPSILON) {
    out = pack_edge_singularity_code(true, a, c_e, c_h);
  } else {
    out = 0;
  }
  return true;
}

}  // namespace

float edge_singularity_coefficient(const WedgeParameters& wedge, bool h_variant) {
  const double alpha = wedge.wedge_angle;
  if (alpha - PI >= -ANGLE_EPSILON) return 0.0f;
  const float nu = static_cast<float>(PI / (TWO_PI - alpha));
  const float c = exponent_coefficient(nu);
  if (h_variant || std::fabs(wedge.second_angle) < ANGLE_EPSILON) return c;

  // Two dielectrics: the exponent of the wedge between them
  double nu_two_media = 0.0;
  if (std::fabs(alpha - HALF_PI) < ANGLE_EPSILON) {
    const float sum = wedge.eps_a + wedge.eps_b;
    const double x = 1.0 - (0.5 * static_cast<double>(wedge.eps_b)) / static_cast<double>(sum);
    nu_two_media = TWO_OVER_PI * std::asin(std::sqrt(x));
  } else if (std::fabs(alpha) < ANGLE_EPSILON && std::fabs(wedge.second_angle - HALF_PI) < ANGLE_EPSILON) {
    const float difference = wedge.eps_b - wedge.eps_a;
    const float sum = wedge.eps_a + wedge.eps_b;
    nu_two_media = std::acos(0.5 * static_cast<double>(difference) / static_cast<double>(sum)) / PI;
  } else {
    return c;
  }
  return exponent_coefficient(static_cast<float>(nu_two_media));
}

int32_t quantise_edge_coefficient(float coefficient) {
  const float q = std::trunc(coefficient * static_cast<float>(EDGE_CODE_SCALE) + 0.5f);
  // Compared as a float first: a NaN or huge value must not reach the integer conversion.
  if (!(q >= 0.0f && q < static_cast<float>(EDGE_CODE_SCALE))) return 0;
  return static_cast<int32_t>(q);
}

EdgeSingularityCode pack_edge_singularity_code(bool right_angle, int axis, float e_coefficient,
                                               float h_coefficient) {
  EdgeSingularityCode code = EDGE_CODE_PRESENT;
  if (right_angle) code |= EDGE_CODE_RIGHT_ANGLE;
  code |= (axis & EDGE_CODE_AXIS_MASK) << EDGE_CODE_AXIS_SHIFT;
  code |= quantise_edge_coefficient(e_coefficient) << EDGE_CODE_E_SHIFT;
  code |= quantise_edge_coefficient(h_coefficient) << EDGE_CODE_H_SHIFT;
  return code;
}

float edge_singularity_centre_frequency(const FrequencyList& frequencies) {
  // Without a frequency the permittivities around an edge are undefined; the run driver refuses
  // such a run before it creates the output.
  if (frequencies.empty()) fatal_internal_error();
  return (frequencies.front() + frequencies.back()) * 0.5f;
}

void edge_singularity_region(const Simulation& sim, const StructureIndexMap& map, ConformalData& conformal,
                             float centre_frequency, const GridCoordinates& coords, const int64_t num_cells[3],
                             const RegionBox& nodes, const int64_t* thread_count) {
  if (nodes.empty()) return;
  ConformalGrid<EdgeSingularityCode>& codes = conformal.edge_codes;
  // The box must lie in the span's nodes, which the code grid and the map both cover.
  for (int a = 0; a < 3; ++a) {
    const int64_t span_lo = map.span[2 * a], span_hi = map.span[2 * a + 1];
    if (nodes.lo[a] < span_lo || nodes.hi[a] > span_hi + 1 || nodes.hi[a] > num_cells[a] + 1 ||
        codes.size[a] != span_hi - span_lo + 1) {
      fatal_internal_error();
    }
  }
  const NodeEdgeTest test(sim, map, coords, num_cells, centre_frequency);
  const int64_t x0 = map.span[0], y0 = map.span[2], z0 = map.span[4];
  for_each_region_cell(nodes, thread_count, *thread_count > 1, [&](int64_t i, int64_t j, int64_t k) {
    const int64_t n[3] = {i, j, k};
    EdgeSingularityCode code = 0;
    if (test.code(n, code)) codes.at(i - x0, j - y0, k - z0) = code;
  });
}

}  // namespace quelto
