#pragma once

#include <cstdint>
#include <vector>

namespace quelto {

using FrequencyList = std::vector<float>;  // hertz

// Rectilinear grid: per axis the cell boundaries and centres. centers[i + 1] is the midpoint of
// cell i; centers[0] is the periodic image of the last cell's midpoint below boundaries[0].
struct Grid {
  int64_t num_cells[3] = {};
  std::vector<float> boundaries[3];
  std::vector<float> centers[3];
};

// Builds the centres from the boundaries (at least two per axis).
Grid make_grid(std::vector<float> x, std::vector<float> y, std::vector<float> z);

}  // namespace quelto
