#pragma once

#include <vector>

#include "engine/grid.h"

namespace quelto {

// A region's own copy of the grid coordinates: boundaries[a][m] and centers[a][m] as in Grid.
struct GridCoordinates {
  std::vector<float> boundaries[3];
  std::vector<float> centers[3];
};

inline GridCoordinates copy_grid_coordinates(const Grid& grid) {
  GridCoordinates c;
  for (int a = 0; a < 3; ++a) {
    c.boundaries[a] = grid.boundaries[a];
    c.centers[a] = grid.centers[a];
  }
  return c;
}

}  // namespace quelto
