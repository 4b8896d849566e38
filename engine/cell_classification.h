#pragma once

#include <cstdint>
#include <vector>

#include "engine/cell_subpixel.h"
#include "engine/conformal_data.h"
#include "engine/grid_coordinates.h"
#include "engine/params.h"
#include "engine/structure_index_map.h"
#include "simulation/simulation.h"

namespace quelto {

// What the per-cell pass looks up for every component, prepared once per subdomain: where each
// stencil point lies in the map relative to the cell, and the codes each structure index gives.
struct CellClassificationTables {
  // The stencil codes of one structure index (-1 included) for E along each axis and for H.
  struct StructureCodes {
    uint16_t electric[3];
    // medium_a of a uniform E stencil: surface-impedance metal counts as a perfect conductor.
    uint16_t electric_uniform[3];
    uint16_t magnetic;
    bool anisotropic[3];
  };
  // Entry [3 f + a][s]: offset in the map's points of stencil point s from the cell's own point
  // (2 (i - x0), 2 (j - y0), 2 (k - z0)).
  int64_t point_offsets[6][11];
  // Entry index + 1 for structure index `index`.
  std::vector<StructureCodes> structure_codes;

  const StructureCodes& codes_of(int32_t index) const {
    return structure_codes[static_cast<std::size_t>(index + 1)];
  }
};

// Fills the tables for the map's dimensions and the simulation's structures and media.
void prepare_cell_classification(CellClassificationTables& tables, const Simulation& sim,
                                 const StructureIndexMap& map);

// Describes the six Yee components of the Grid cell (i, j, k) (absolute indices inside the
// subdomain span): which media meet around each one, in what shares, across what normal, with
// what edge-singularity coefficient and surface-impedance weight. The magnetic entries are
// filled only when the simulation has a perfect magnetic conductor or conformal metal; otherwise
// they keep their start values. Ends the process through fatal_internal_error when an edge flag
// names a face without a record.
void compute_cell_subpixel_data(CellSubpixelData& out, const Simulation& sim, const GencoeffsParams& params,
                                const StructureIndexMap& map, const GridCoordinates& coords,
                                const ConformalData& conformal, int64_t i, int64_t j, int64_t k);

// The same with tables prepared for this simulation and map: the form the per-cell pass calls.
void compute_cell_subpixel_data(CellSubpixelData& out, const Simulation& sim, const GencoeffsParams& params,
                                const StructureIndexMap& map, const GridCoordinates& coords,
                                const ConformalData& conformal, const CellClassificationTables& tables, int64_t i,
                                int64_t j, int64_t k);

}  // namespace quelto
