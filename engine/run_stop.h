#pragma once

#include <atomic>

namespace quelto {

// A run may be asked to stop at any moment, from a signal handler. The engine's loops poll the
// request once per row of cells or points and skip what remains once it is set, which leaves the
// results incomplete; compute_subdomain then throws RunStopped, outside every parallel region,
// and the run driver drops them.
struct RunStopped {};

// Lock-free, so that a signal handler may set it.
extern std::atomic<bool> run_stop_flag;
static_assert(std::atomic<bool>::is_always_lock_free);

inline void request_run_stop() noexcept { run_stop_flag.store(true, std::memory_order_relaxed); }
inline void clear_run_stop() noexcept { run_stop_flag.store(false, std::memory_order_relaxed); }
inline bool run_stop_requested() noexcept { return run_stop_flag.load(std::memory_order_relaxed); }
inline void throw_if_run_stopped() {
  if (run_stop_requested()) throw RunStopped{};
}

}  // namespace quelto
