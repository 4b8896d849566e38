/*
 * Evaluates a cell's subpixel record at each frequency and stores the tensors, block q taking
 * frequency q. When is_cell_independent holds and the record equals that of the cell below,
 * copy_from_below can replace the evaluation, provided the lower cell is already written. The
 * simulation, frequencies and blocks are held by pointer and must outlive the writer.
 */
#include "engine/cell_writer.h"

#include "common/constants.h"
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
      z0(z0_in) {
  for (const MediumPtr& m : simulation_in.media) {
    single_data_set_.push_back(dynamic_cast<const UniformMedium*>(m.get()) != nullptr);
  }
}

// Evaluation gets unshifted grid indices; only the storage index is relative to the subdomain
// origin.
void CellWriter::write_cell(int64_t i, int64_t j, int64_t k, const CellSubpixelData& data) const {
  const std::size_t count = frequencies->size();
  for (std::size_t q = 0; q < count; ++q) {
    FrequencyBlock& block = (*blocks)[q];
    block.cells[block.cell_index(i - x0, j - y0, k - z0)] =
        evaluate_cell_tensors(data, *simulation, static_cast<int>(i), static_cast<int>(j), static_cast<int>(k),
                              (*frequencies)[q], compute_mu);
  }
}

bool CellWriter::is_cell_independent(const CellSubpixelData& data) const {
  // Reserved codes have no flag, so the range test must precede the lookup.
  const auto single = [this](uint16_t code) {
    return code > MAX_MEDIUM_INDEX || single_data_set_[static_cast<std::size_t>(code)] != 0;
  };
  for (const ComponentSubpixel& c : data.components) {
    if (!single(c.medium_a) || !single(c.medium_b)) return false;
  }
  return true;
}

// z runs fastest, so cell[-1] is the lower neighbour only while k_lo > z0. With k_lo = 5 and k_hi
// = 8, cells 5 to 7 take cell 4's tensors.
void CellWriter::copy_from_below(int64_t i, int64_t j, int64_t k_lo, int64_t k_hi) const {
  for (FrequencyBlock& block : *blocks) {
    CellTensors* cell = block.cells.data() + block.cell_index(i - x0, j - y0, k_lo - z0);
    const CellTensors source = cell[-1];
    for (int64_t n = 0; n < k_hi - k_lo; ++n) cell[n] = source;
  }
}

void CellWriter::unsupported() const { fatal_internal_error(); }

}  // namespace quelto
