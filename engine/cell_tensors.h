#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "engine/tensor_allocator.h"

namespace quelto {

// Stands for a perfect electric conductor in eps, and for a perfect magnetic conductor or a
// closed face in mu.
inline constexpr std::complex<float> METAL_EPSILON{-1e8f, 0.0f};

// One cell at one frequency: 3x3 row-major eps then mu, identity until computed.
struct CellTensors {
  std::complex<float> eps[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::complex<float> mu[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(CellTensors) == 144, "two 3x3 complex float tensors, packed");

// One subdomain at one frequency; cell (x, y, z) of the subdomain at ((x & plane_mask) ny + y) nz
// + z. A block holds every plane (plane_mask all ones), or a power-of-two number of planes through
// which the subdomain's planes pass as a ring (plane_mask that number less one).
// resize() leaves new cells unwritten (TensorAllocator); assign() fills them.
struct FrequencyBlock {
  int64_t nx = 0, ny = 0, nz = 0;
  int64_t plane_mask = -1;
  std::vector<CellTensors, TensorAllocator<CellTensors>> cells;

  std::size_t cell_index(int64_t x, int64_t y, int64_t z) const {
    return static_cast<std::size_t>(((x & plane_mask) * ny + y) * nz + z);
  }
};

}  // namespace quelto
