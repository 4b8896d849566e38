#pragma once

#include <cstdint>

#include "engine/cell_subpixel.h"
#include "engine/conformal_data.h"
#include "engine/grid_coordinates.h"
#include "engine/params.h"
#include "engine/structure_index_map.h"
#include "simulation/simulation.h"

namespace quelto {

// Describes the six Yee components of the Grid cell (i, j, k) (absolute indices inside the
// subdomain span): which media meet around each one, in what shares, across what normal, with
// what edge-singularity coefficient and surface-impedance weight. The magnetic entries are
// filled only when the simulation has a perfect magnetic conductor or conformal metal; otherwise
// they keep their start values. Ends the process through fatal_internal_error when an edge flag
// names a face without a record.
void compute_cell_subpixel_data(CellSubpixelData& out, const Simulation& sim, const GencoeffsParams& params,
                                const StructureIndexMap& map, const GridCoordinates& coords,
                                const ConformalData& conformal, int64_t i, int64_t j, int64_t k);

}  // namespace quelto
