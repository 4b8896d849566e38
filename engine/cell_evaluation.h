#pragma once

#include <cstdint>
#include <vector>

#include "engine/cell_subpixel.h"
#include "engine/cell_tensors.h"
#include "simulation/medium.h"
#include "simulation/simulation.h"

namespace quelto {

// The averaging method for the pair (medium_a, medium_b) at E component `axis` of cell (i, j, k):
// always Staircasing, VolumetricAveraging, PolarizedAveraging, ContourPathAveraging or
// PECConformal. `staircase_normal` says the interface normal lies mostly along the axis.
SubpixelMethod select_subpixel_method(const std::vector<MediumPtr>& media, const SubpixelMethods& methods,
                                      bool staircase_normal, int axis, int i, int j, int k, uint16_t medium_a,
                                      uint16_t medium_b, float freq);

// eps and mu of cell (i, j, k) at `freq` hertz from the cell's subpixel description; mu stays the
// identity unless `compute_mu`. Allocates nothing; ends the process on an inconsistent record.
CellTensors evaluate_cell_tensors(const CellSubpixelData& data, const Simulation& simulation, int i, int j, int k,
                                  float freq, bool compute_mu);

}  // namespace quelto
