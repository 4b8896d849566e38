#pragma once

#include <cstdint>
#include <vector>

#include "engine/tensor_allocator.h"

namespace quelto {

// Structure indices on the doubled grid of one subdomain. Along axis a, absolute cell index c
// carries two points: half 0 at boundaries[a][c], half 1 at centers[a][c] (the midpoint of cell
// c - 1); the point has index 2 (c - span lo) + h on that axis. Entries hold the index into the
// simulation's structures of the last structure containing the point, or -1.
struct StructureIndexMap {
  int64_t dims[3] = {};  // 2 n + 4 per axis
  // Hundreds of megabytes on large subdomains: mapped storage advised for huge pages.
  std::vector<int32_t, TensorAllocator<int32_t>> points;
  // Half-open absolute cell range covering every painted structure image; starts empty.
  uint64_t painted_lo[3] = {UINT64_MAX, UINT64_MAX, UINT64_MAX};
  uint64_t painted_hi[3] = {0, 0, 0};
  int64_t span[6] = {};  // x0, x1, y0, y1, z0, z1

  int64_t point_offset(int64_t i, int64_t j, int64_t k) const { return (i * dims[1] + j) * dims[2] + k; }
  int32_t at(int64_t i, int64_t j, int64_t k) const { return points[static_cast<std::size_t>(point_offset(i, j, k))]; }
};

}  // namespace quelto
