#include "engine/compute_subdomain.h"

#include "engine/memory_warning.h"

namespace quelto {

void compute_subdomain(const GencoeffsParams& /*params*/, const int64_t* /*thread_count*/, const Grid& /*grid*/,
                       Simulation& /*simulation*/, const int64_t span[6], const FrequencyList& frequencies,
                       std::vector<FrequencyBlock>& blocks) {
  const int64_t nx = span[1] - span[0], ny = span[3] - span[2], nz = span[5] - span[4];
  blocks.resize(frequencies.size());
  for (FrequencyBlock& block : blocks) {
    block.nx = nx;
    block.ny = ny;
    block.nz = nz;
    warn_if_low_memory(static_cast<double>(nx) * static_cast<double>(ny) * static_cast<double>(nz) * 144.0);
    block.cells.assign(static_cast<std::size_t>(nx * ny * nz), CellTensors{});
  }
}

}  // namespace quelto
