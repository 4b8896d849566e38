#include <gtest/gtest.h>

#include <thread>

#include <omp.h>

#include "common/load_threads.h"

namespace quelto {
namespace {

// The engine leaves the calling thread's OpenMP count at its own setting after a run; a later
// load on that thread still gets the team the thread was first offered, and no more than the cap.
TEST(LoadThreads, KeepTheCountFirstOfferedAfterTheThreadsSettingChanges) {
  for (const int offered : {1, 2, 3, 64}) {
    int first = 0, later = 0;
    std::thread([&] {
      omp_set_num_threads(offered);
      first = load_thread_count();
      omp_set_num_threads(1);
      later = load_thread_count();
    }).join();
    EXPECT_EQ(first, std::min(offered, MAX_LOAD_THREADS)) << offered;
    EXPECT_EQ(later, first) << offered;
  }
}

}  // namespace
}  // namespace quelto
