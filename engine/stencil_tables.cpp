/*
 * Turns a stencil offset and a reference cell into a world position, each axis independently.
 */
#include "engine/stencil_tables.h"

namespace quelto {

Vec3 stencil_point_position(const GridCoordinates& grid, const StencilOffset& o, int64_t i, int64_t j,
                            int64_t k) {
  const int64_t n[3] = {i, j, k};
  Vec3 p;
  for (int a = 0; a < 3; ++a) {
    // The sum must not be negative, as the cast would wrap it to a huge index.
    const auto m = static_cast<std::size_t>(n[a] + o.cell[a]);
    p[a] = static_cast<double>(o.half[a] ? grid.centers[a][m] : grid.boundaries[a][m]);
  }
  return p;
}

}  // namespace quelto
