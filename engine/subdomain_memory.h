#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "engine/cell_tensors.h"
#include "engine/conformal_data.h"

namespace quelto {

// The large arrays a subdomain's computation holds, by size in bytes (doubles: a span's product
// of extents may exceed 64 bits), for the run driver's up-front memory check and for the line
// that names an allocation that failed.

// The structure index map: one 4-byte entry per point of the doubled grid, 2 n + 4 per axis.
inline double structure_index_map_bytes(const int64_t span[6]) {
  double bytes = 4.0;
  for (int a = 0; a < 3; ++a) bytes *= 2.0 * double(span[2 * a + 1] - span[2 * a]) + 4.0;
  return bytes;
}

// The conformal face entries and edge flags per cell and the edge-singularity codes per node.
inline double conformal_grid_bytes(const int64_t span[6]) {
  double cells = 1.0, nodes = 1.0;
  for (int a = 0; a < 3; ++a) {
    cells *= double(span[2 * a + 1] - span[2 * a]);
    nodes *= double(span[2 * a + 1] - span[2 * a]) + 1.0;
  }
  return cells * double(sizeof(std::array<uint32_t, 3>) + sizeof(std::array<std::array<uint8_t, 4>, 3>)) +
         nodes * double(sizeof(int32_t));
}

// One x-plane of the eps and mu tensors at every frequency.
inline double tensor_plane_bytes(const int64_t span[6], std::size_t frequencies) {
  return double(span[3] - span[2]) * double(span[5] - span[4]) * double(sizeof(CellTensors)) * double(frequencies);
}

// A failed allocation of one of those arrays: `array` names it, `bytes` is its size.
struct ArrayAllocationFailure : std::bad_alloc {
  const char* array;
  double bytes;

  ArrayAllocationFailure(const char* array_name, double array_bytes) : array(array_name), bytes(array_bytes) {}
  const char* what() const noexcept override { return array; }
};

// Runs `allocate`, turning its failure to get memory into an ArrayAllocationFailure.
template <typename Allocate>
void allocate_array(const char* array, double bytes, Allocate&& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    throw ArrayAllocationFailure(array, bytes);
  } catch (const std::length_error&) {
    throw ArrayAllocationFailure(array, bytes);
  }
}

}  // namespace quelto
