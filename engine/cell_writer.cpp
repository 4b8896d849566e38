#include "engine/cell_writer.h"

#include "common/fatal.h"
#include "engine/cell_evaluation.h"

namespace quelto {

CellWriter::CellWriter(const Simulation& simulation_in, const FrequencyList& frequencies_in,
                       std::vector<FrequencyBlock>& blocks_in, int64_t x0_in, int64_t y0_in, int64_t z0_in)
    : simulation(&simulation_in),
      compute_mu(simulation_in.has_conformal_metal || simulation_in.has_pmc),
      frequencies(&frequencies_in),
      blocks(&blocks_in),
      x0(x0_in),
      y0(y0_in),
      z0(z0_in) {}

void CellWriter::write_cell(int64_t i, int64_t j, int64_t k, const CellSubpixelData& data) const {
  const std::size_t count = frequencies->size();
  for (std::size_t q = 0; q < count; ++q) {
    FrequencyBlock& block = (*blocks)[q];
    const int64_t cell = ((i - x0) * block.ny + (j - y0)) * block.nz + (k - z0);
    block.cells[static_cast<std::size_t>(cell)] =
        evaluate_cell_tensors(data, *simulation, static_cast<int>(i), static_cast<int>(j), static_cast<int>(k),
                              (*frequencies)[q], compute_mu);
  }
}

void CellWriter::unsupported() const { fatal_internal_error(); }

}  // namespace quelto
