/*
 * Keeps cleanup callbacks in a fixed array under a mutex and runs them before ending the process
 * with status 1. Registration appends and removal closes the gap, so array order stays
 * registration order. The exit walks a copy of it backwards, newest first.
 */
#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quelto {

namespace {

struct RegisteredCleanup {
  FatalCleanup cleanup = nullptr;
  void* context = nullptr;
};

// Engine threads may end the process too: the registry is locked, and only the first fatal
// exit runs the cleanups.
std::mutex registry_mutex;
RegisteredCleanup registry[MAX_FATAL_CLEANUPS];
int registered = 0;
std::atomic<bool> exiting{false};

}  // namespace

void set_fatal_cleanup(FatalCleanup cleanup, void* context) {
  {
    const std::lock_guard<std::mutex> lock(registry_mutex);
    if (registered < MAX_FATAL_CLEANUPS) {
      registry[registered++] = {cleanup, context};
      return;
    }
  }
  // Reached only after the inner block releases the lock: fatal_internal_error takes the same
  // non-recursive mutex.
  fatal_internal_error();
}

void clear_fatal_cleanup(void* context) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  for (int i = registered; i-- > 0;) {
    if (registry[i].context != context) continue;
    for (int j = i + 1; j < registered; ++j) registry[j - 1] = registry[j];
    --registered;
    return;
  }
}

void fatal_internal_error() {
  if (!exiting.exchange(true)) {
    RegisteredCleanup pending[MAX_FATAL_CLEANUPS];
    int count = 0;
    {
      // Copying under the lock lets the cleanups run without it, so one may call
      // clear_fatal_cleanup without deadlock.
      const std::lock_guard<std::mutex> lock(registry_mutex);
      count = registered;
      for (int i = 0; i < count; ++i) pending[i] = registry[i];
      registered = 0;
    }
    for (int i = count; i-- > 0;) pending[i].cleanup(pending[i].context);
  }
  std::fputs(INTERNAL_ERROR_MESSAGE, stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace quelto
