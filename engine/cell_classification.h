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

// Marks a cell whose stencil points do not all hold one map entry.
inline constexpr uint32_t NOT_UNIFORM = UINT32_MAX;
// Cells of a row looked at by one find_uniform_cells call at most.
inline constexpr int64_t UNIFORM_SCAN_CELLS = 64;

// What the per-cell pass looks up for every component, prepared once per subdomain: where each
// stencil point lies in the map relative to the cell, and the codes each map entry gives.
struct CellClassificationTables {
  // The stencil codes of one map entry (no structure included) for E along each axis and for H.
  struct StructureCodes {
    uint16_t electric[3];
    // medium_a of a uniform E stencil: surface-impedance metal counts as a perfect conductor.
    uint16_t electric_uniform[3];
    uint16_t magnetic;
    bool anisotropic[3];
  };
  // Entry [3 f + a][s]: offset in the map's entries of stencil point s from the cell's own point
  // (2 (i - x0), 2 (j - y0), 2 (k - z0)).
  int64_t point_offsets[6][11];
  // Indexed by map entry.
  std::vector<StructureCodes> structure_codes;

  // Without conformal metal a cell whose every stencil point (of the components its record
  // fills) holds map entry e has the record uniform_records[e]; empty otherwise.
  std::vector<CellSubpixelData> uniform_records;
  // The map rows along z those stencil points lie on, as offsets of their z = 0 points from the
  // cell row's own, and the range of z offsets read from each, inclusive.
  int64_t stencil_rows[16];
  int stencil_row_count = 0;
  int64_t stencil_z_lo = 0, stencil_z_hi = 0;

  const StructureCodes& codes_of(uint32_t entry) const { return structure_codes[entry]; }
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

// For the cells k_lo <= k < k_hi (at most UNIFORM_SCAN_CELLS of them) of the row (i, j) along z:
// out[k - k_lo] is the map entry every stencil point of the cell holds, or NOT_UNIFORM. Reads a
// block of points around the stencils, so a cell may be reported NOT_UNIFORM though its own
// points agree; a cell reported uniform has exactly the record tables.uniform_records[entry].
// Only for tables with uniform records.
void find_uniform_cells(const CellClassificationTables& tables, const StructureIndexMap& map, int64_t i, int64_t j,
                        int64_t k_lo, int64_t k_hi, uint32_t* out);

}  // namespace quelto
