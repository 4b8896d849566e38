#pragma once

#include <sys/resource.h>

#include <algorithm>

#include <omp.h>

namespace quelto {

// At most this many threads read the specification and build its shapes; a few more take
// little more of the gain.
inline constexpr int MAX_LOAD_THREADS = 8;

// The engine sets the calling thread's OpenMP thread count to its own before its loops, which
// lasts beyond the call: the count is the one the thread had when it first loaded, so that
// every call loads alike (one thread where OMP_NUM_THREADS says 1). Under a cap on the address
// space the load stays on the calling thread: every new thread that allocates is given an
// allocator arena reserving 64 MiB of it, and a thread whose thread-local blocks cannot be
// allocated ends the process; both happen before the run's large buffers exist.
inline int load_thread_count() {
  thread_local const int offered = omp_get_max_threads();
  struct rlimit address_space;
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) return 1;
  return std::clamp(offered, 1, MAX_LOAD_THREADS);
}

}  // namespace quelto
