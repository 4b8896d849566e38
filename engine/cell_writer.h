#pragma once

#include <cstdint>
#include <vector>

#include "engine/cell_subpixel.h"
#include "engine/cell_tensors.h"
#include "engine/grid.h"
#include "simulation/simulation.h"

namespace quelto {

// Sink of the per-cell pass: evaluates a cell at every frequency of the subdomain and stores the
// results in the per-frequency blocks. Final, so calls through a CellWriter are direct.
class CellWriter final {
 public:
  // blocks: one per frequency, already sized to the subdomain; write_cell stores whole cells.
  CellWriter(const Simulation& simulation, const FrequencyList& frequencies, std::vector<FrequencyBlock>& blocks,
             int64_t x0, int64_t y0, int64_t z0);
  virtual ~CellWriter() {}

  // (i, j, k) are grid indices of a cell inside the subdomain; writes only that cell's entries.
  virtual void write_cell(int64_t i, int64_t j, int64_t k, const CellSubpixelData& data) const;
  [[noreturn]] virtual void unsupported() const;

  // True when the tensors of `data` depend on the record and the frequency alone: every medium it
  // names holds one data set for all cells. Such a cell equal to its neighbour below in z takes
  // that neighbour's tensors through copy_from_below.
  bool is_cell_independent(const CellSubpixelData& data) const;
  // Copies the tensors of cell (i, j, k - 1) into cell (i, j, k) in every block; both lie in the
  // subdomain, and the lower one is written.
  void copy_from_below(int64_t i, int64_t j, int64_t k) const { copy_from_below(i, j, k, k + 1); }
  // The same for the cells k_lo <= k < k_hi, all taking the tensors of cell (i, j, k_lo - 1).
  void copy_from_below(int64_t i, int64_t j, int64_t k_lo, int64_t k_hi) const;

  const Simulation* const simulation;
  const bool compute_mu;
  const FrequencyList* const frequencies;
  std::vector<FrequencyBlock>* const blocks;
  const int64_t x0, y0, z0;

 private:
  // Per medium code: 1 when the medium holds a single data set.
  std::vector<uint8_t> single_data_set_;
};

}  // namespace quelto
