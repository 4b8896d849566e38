#pragma once

#include <cstdint>

#include "engine/conformal_data.h"
#include "engine/grid_coordinates.h"
#include "engine/params.h"
#include "engine/region.h"
#include "engine/structure_index_map.h"
#include "simulation/simulation.h"

namespace quelto {

// Builds the face records, face_index and edge_flags for every cell of `cells` (absolute cell
// indices inside the span). `conformal` must be sized for the span with zero-filled grids.
//
// Each cell handles its lower faces of normal x, y, z. A face that conformal metal (PEC under
// PECConformal, lossy metal under SurfaceImpedance) covers completely is marked FACE_CLOSED; a
// face it covers partly, or an open face along which a metal wedge edge runs, gets a
// ConformalFaceRecord (open shares of the face and of its four sides, the open media of the
// sides, the wedge, and for lossy metal the surface trace length per face area) and flags its
// four sides in edge_flags. Faces that touch a fully anisotropic medium are left as they are.
// Runs on *thread_count threads (one when it is at most 1); records are appended in the order
// the threads reach the lock, so only their content per face is fixed.
void conformal_metal_region(const Simulation& sim, const StructureIndexMap& map, const GencoeffsParams& params,
                            ConformalData& conformal, const GridCoordinates& coords, const int64_t span[6],
                            const RegionBox& cells, const int64_t* thread_count);

}  // namespace quelto
