#pragma once

#include <cstdint>

#include "engine/conformal_data.h"
#include "engine/grid.h"
#include "engine/grid_coordinates.h"
#include "engine/region.h"
#include "engine/structure_index_map.h"
#include "simulation/simulation.h"

namespace quelto {

// Per grid node: a straight grid-aligned metal edge through the node, packed into one int32;
// 0 means no edge.
//   bit 0      present
//   bit 1      right-angle wedge (else a zero-angle sheet)
//   bits 2-3   world axis of the edge
//   bits 4-13  E coefficient, quantised by EDGE_CODE_SCALE
//   bits 14-23 H coefficient, quantised the same way
using EdgeSingularityCode = int32_t;

inline constexpr int32_t EDGE_CODE_SCALE = 1024;
inline constexpr EdgeSingularityCode EDGE_CODE_PRESENT = 1 << 0;
inline constexpr EdgeSingularityCode EDGE_CODE_RIGHT_ANGLE = 1 << 1;
inline constexpr int EDGE_CODE_AXIS_SHIFT = 2;
inline constexpr int EDGE_CODE_E_SHIFT = 4;
inline constexpr int EDGE_CODE_H_SHIFT = 14;
inline constexpr int32_t EDGE_CODE_AXIS_MASK = 0x3;
inline constexpr int32_t EDGE_CODE_FIELD_MASK = 0x3FF;

// The wedge a coefficient is computed for.
struct WedgeParameters {
  int32_t edge_axis = 0;      // world axis of the edge; the formula does not read it
  float wedge_angle = 0.0f;   // interior metal angle: 0 for a sheet, pi/2 for a right-angle wedge
  float second_angle = 0.0f;  // 0 for one dielectric around the edge; pi/2 or pi for two
  float eps_a = 1.0f;         // real relative permittivity of the first dielectric
  float eps_b = 1.0f;         // real relative permittivity of the second dielectric
};

// Field singularity correction of the wedge: the E variant (which sees the two dielectrics)
// or the H variant (which sees only the angle). 0 where the metal angle leaves no singularity.
float edge_singularity_coefficient(const WedgeParameters& wedge, bool h_variant);

// 10-bit field of a coefficient: truncation of c 1024 + 0.5 in single precision, 0 when that
// falls outside [0, 1024) (or is not a number).
int32_t quantise_edge_coefficient(float coefficient);

// Code of an edge: a right-angle wedge or a sheet along `axis` with the two coefficients.
EdgeSingularityCode pack_edge_singularity_code(bool right_angle, int axis, float e_coefficient,
                                               float h_coefficient);

inline bool edge_code_present(EdgeSingularityCode code) { return (code & EDGE_CODE_PRESENT) != 0; }
inline bool edge_code_right_angle(EdgeSingularityCode code) { return (code & EDGE_CODE_RIGHT_ANGLE) != 0; }
inline int edge_code_axis(EdgeSingularityCode code) {
  return (code >> EDGE_CODE_AXIS_SHIFT) & EDGE_CODE_AXIS_MASK;
}
// The coefficient back from its field, q / 1024 in single precision.
inline float edge_code_coefficient(EdgeSingularityCode code, bool h_variant) {
  const int shift = h_variant ? EDGE_CODE_H_SHIFT : EDGE_CODE_E_SHIFT;
  return static_cast<float>((code >> shift) & EDGE_CODE_FIELD_MASK) / static_cast<float>(EDGE_CODE_SCALE);
}

// Frequency at which the dielectrics around an edge are measured: the midpoint of the first and
// the last entry. An empty list has none and ends the process.
float edge_singularity_centre_frequency(const FrequencyList& frequencies);

// Writes conformal.edge_codes for every node of `nodes` (absolute node indices, a region box
// whose upper ends may reach span hi + 1). Nodes without a single grid-aligned wedge or sheet
// edge keep their entry. Runs on `*thread_count` threads; each node is written by one iteration.
void edge_singularity_region(const Simulation& sim, const StructureIndexMap& map, ConformalData& conformal,
                             float centre_frequency, const GridCoordinates& coords, const int64_t num_cells[3],
                             const RegionBox& nodes, const int64_t* thread_count);

}  // namespace quelto
