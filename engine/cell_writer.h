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

  const Simulation* const simulation;
  const bool compute_mu;
  const FrequencyList* const frequencies;
  std::vector<FrequencyBlock>* const blocks;
  const int64_t x0, y0, z0;
};

}  // namespace quelto
