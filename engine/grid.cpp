/*
 * Takes over three boundary arrays and derives each axis's cell count and midpoints, computed in
 * double and rounded to float.
 */
#include "engine/grid.h"

#include <utility>

namespace quelto {

Grid make_grid(std::vector<float> x, std::vector<float> y, std::vector<float> z) {
  Grid grid;
  grid.boundaries[0] = std::move(x);
  grid.boundaries[1] = std::move(y);
  grid.boundaries[2] = std::move(z);
  for (int a = 0; a < 3; ++a) {
    const std::vector<float>& b = grid.boundaries[a];
    const std::size_t n = b.size() - 1;
    grid.num_cells[a] = static_cast<int64_t>(n);
    std::vector<float>& c = grid.centers[a];
    c.resize(n + 1);
    // Half the last cell's width below b[0]: boundaries 0, 1, 3 give 0 - (1.5 - 0.5) = -1.
    c[0] = static_cast<float>(double(b[0]) - (0.5 * double(b[n]) - 0.5 * double(b[n - 1])));
    for (std::size_t i = 0; i < n; ++i) c[i + 1] = static_cast<float>(0.5 * double(b[i]) + 0.5 * double(b[i + 1]));
  }
  return grid;
}

}  // namespace quelto
