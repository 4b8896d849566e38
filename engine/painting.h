#pragma once

#include <cstdint>

#include "engine/grid.h"
#include "engine/grid_coordinates.h"
#include "engine/region.h"
#include "engine/structure_index_map.h"
#include "simulation/simulation.h"

namespace quelto {

// Sizes the map for the span (2 n + 4 points per axis), no structure at any point, painted box empty.
void init_structure_index_map(StructureIndexMap& map, const int64_t span[6]);

// Paints every structure, in order, with its periodic images: later structures overwrite
// earlier ones. Fills the shapes' bounds caches and prepared slices on the calling thread.
void paint_structures(StructureIndexMap& map, Simulation& sim, const Grid& grid,
                      const GridCoordinates& coords, const int64_t* thread_count);

// The painted box intersected with the span; `node_region` extends the span's upper end by one.
RegionBox region_box(const StructureIndexMap& map, bool node_region);

// A point beyond an applied clipping plane (by more than its tolerance) moves onto the plane.
void clamp_to_clipping_planes(const ExtrusionClipping& clip, Vec3& p);

}  // namespace quelto
