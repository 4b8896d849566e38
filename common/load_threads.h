#pragma once

#include <algorithm>

#include <omp.h>

namespace quelto {

// At most this many threads read the specification and build its shapes. Every thread that
// allocates is given an allocator arena that reserves 64 MiB of address space, and while loading
// that happens before the run's large buffers exist: under a cap on the address space, a team of
// all the machine's threads would leave too little for them. A few threads already take most
// of the gain.
inline constexpr int MAX_LOAD_THREADS = 4;

// The engine sets the calling thread's OpenMP thread count to its own before its loops, which
// lasts beyond the call: the count is the one the thread had when it first loaded, so that
// every call loads alike (one thread where OMP_NUM_THREADS says 1).
inline int load_thread_count() {
  thread_local const int offered = omp_get_max_threads();
  return std::clamp(offered, 1, MAX_LOAD_THREADS);
}

}  // namespace quelto
