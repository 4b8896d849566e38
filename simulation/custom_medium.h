#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "simulation/medium.h"

namespace quelto {

// Material data cell by cell over a box-shaped window of the grid. Cell (i', j', k') of the
// window, counted from window_start, has data index (i' ny + j') nz + k'.
class CustomMedium final : public Medium {
 public:
  // A window of nx x ny x nz cells starting at grid cell `start`, with its 3 nx ny nz values of
  // eps_inf and sigma; no side clamped. The values are taken over rather than copied: a window
  // can hold many millions of cells.
  CustomMedium(const int32_t size[3], const int32_t start[3], std::vector<float> eps_inf, std::vector<float> sigma);
  // Cells beyond a clamped side use the window's edge cell; a cell beyond a side that is not
  // clamped ends the process. A 1 x 1 x 1 window answers 0 for every cell.
  int data_index(int i, int j, int k) const override;

  using Modulation = std::vector<std::pair<float, float>>;  // (amplitude, phase) per cell

  int32_t window_size[3];
  int32_t window_start[3];
  float modulation_frequency[3] = {0.0f, 0.0f, 0.0f};
  Modulation eps_modulation[3];
  Modulation sigma_modulation[3];
  bool clamp_sides[6] = {};  // x low, x high, y low, y high, z low, z high
};

struct CustomMediaSet {
  std::vector<MediumPtr> media;            // in "istr_ind" order
  std::vector<int32_t> structure_indices;  // "istr_ind" as the file holds it
};

// The "custom_medium" group of the HDF5 input. No group, or no "istr_ind" in it, means no custom
// media. A malformed group is refused with a SpecError naming the dataset's path in the file.
CustomMediaSet read_custom_media(const char* hdf5_path);

}  // namespace quelto
