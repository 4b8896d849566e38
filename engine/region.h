#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "engine/run_stop.h"

namespace quelto {

// Half-open box of absolute cell (or node) indices.
struct RegionBox {
  int64_t lo[3] = {0, 0, 0};
  int64_t hi[3] = {0, 0, 0};

  int64_t extent(int a) const { return hi[a] > lo[a] ? hi[a] - lo[a] : 0; }
  bool empty() const { return extent(0) == 0 || extent(1) == 0 || extent(2) == 0; }
};

// Loop order of a region: the outer axis holds the most cells (ties go to z, then y); the
// middle and inner axes follow cyclically.
struct AxisOrder {
  int outer = 2, middle = 0, inner = 1;
};

inline AxisOrder region_axis_order(const RegionBox& box) {
  const int64_t ex = box.extent(0), ey = box.extent(1), ez = box.extent(2);
  AxisOrder order;
  order.outer = ez >= std::max(ex, ey) ? 2 : (ey >= ex ? 1 : 0);
  order.middle = (order.outer + 1) % 3;
  order.inner = (order.outer + 2) % 3;
  return order;
}

inline int omp_thread_setting(const int64_t* thread_count) {
  return static_cast<int>(std::clamp<int64_t>(*thread_count, 1, 1 << 16));
}

// Runs body(x, y, z) over the box: a loop collapsed over the outer and middle axes, dynamically
// scheduled in chunks of one, each iteration walking the inner axis serially. One thread unless
// `parallel` is set. Once the run is asked to stop, the remaining iterations do nothing.
template <typename Body>
void for_each_region_cell(const RegionBox& box, const int64_t* thread_count, bool parallel, Body&& body) {
  if (box.empty()) return;
  const AxisOrder order = region_axis_order(box);
  const int64_t outer_lo = box.lo[order.outer], outer_hi = box.hi[order.outer];
  const int64_t middle_lo = box.lo[order.middle], middle_hi = box.hi[order.middle];
  const int64_t inner_lo = box.lo[order.inner], inner_hi = box.hi[order.inner];
  omp_set_num_threads(omp_thread_setting(thread_count));
#pragma omp parallel for collapse(2) schedule(dynamic, 1) if (parallel)
  for (int64_t u = outer_lo; u < outer_hi; ++u) {
    for (int64_t v = middle_lo; v < middle_hi; ++v) {
      if (run_stop_requested()) continue;
      int64_t index[3];
      index[order.outer] = u;
      index[order.middle] = v;
      for (int64_t w = inner_lo; w < inner_hi; ++w) {
        index[order.inner] = w;
        body(index[0], index[1], index[2]);
      }
    }
  }
}

// Runs body(x, y, z_lo, z_hi) once per row of the box along z, the axis that the structure index
// map and the result blocks store contiguously, so a row reads and writes memory in order: a loop
// collapsed over x and y, dynamically scheduled in chunks of one. One thread unless `parallel`.
// Once the run is asked to stop, the remaining rows do nothing.
template <typename Body>
void for_each_region_z_row(const RegionBox& box, const int64_t* thread_count, bool parallel, Body&& body) {
  if (box.empty()) return;
  omp_set_num_threads(omp_thread_setting(thread_count));
#pragma omp parallel for collapse(2) schedule(dynamic, 1) if (parallel)
  for (int64_t x = box.lo[0]; x < box.hi[0]; ++x) {
    for (int64_t y = box.lo[1]; y < box.hi[1]; ++y) {
      if (!run_stop_requested()) body(x, y, box.lo[2], box.hi[2]);
    }
  }
}

}  // namespace quelto
