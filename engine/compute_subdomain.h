#pragma once

#include <cstdint>
#include <vector>

#include "engine/cell_tensors.h"
#include "engine/grid.h"
#include "engine/params.h"
#include "engine/plane_sink.h"
#include "simulation/simulation.h"

namespace quelto {

// Fills `blocks` with one block per frequency holding the tensors of every cell of the span
// [x0, x1) x [y0, y1) x [z0, z1), which must lie inside the grid. The x-planes are finished in
// order; a `sink` is told of each as soon as it is final. Throws RunStopped when the run is asked
// to stop (engine/run_stop.h); the blocks are then incomplete.
void compute_subdomain(const GencoeffsParams& params, const int64_t* thread_count, const Grid& grid,
                       Simulation& simulation, const int64_t span[6], const FrequencyList& frequencies,
                       std::vector<FrequencyBlock>& blocks, PlaneSink* sink = nullptr);

}  // namespace quelto
