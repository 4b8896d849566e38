#include <gtest/gtest.h>

#include <sys/resource.h>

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

// Under any cap on the address space the load stays on the calling thread: new threads would
// reserve it before the run's buffers exist.
TEST(LoadThreads, OneUnderACapOnTheAddressSpace) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (saved.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the process runs under a cap already";
  int capped = 0, uncapped = 0;
  std::thread([&] {
    omp_set_num_threads(3);
    struct rlimit huge = saved;
    huge.rlim_cur = rlim_t{1} << 62;  // far above anything mapped, so nothing else notices
    ASSERT_EQ(setrlimit(RLIMIT_AS, &huge), 0);
    capped = load_thread_count();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    uncapped = load_thread_count();
  }).join();
  EXPECT_EQ(capped, 1);
  EXPECT_EQ(uncapped, 3);
}

}  // namespace
}  // namespace quelto
