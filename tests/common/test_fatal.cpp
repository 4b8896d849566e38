#include <gtest/gtest.h>

#include <cstdio>

#include "common/fatal.h"

namespace quelto {
namespace {

void say_cleanup(void* context) { std::fprintf(stderr, "cleanup %s\n", static_cast<const char*>(context)); }

TEST(FatalCleanupDeathTest, RunsTheRegisteredCleanupBeforeTheMessage) {
  static char name[] = "A";
  EXPECT_EXIT(
      {
        set_fatal_cleanup(&say_cleanup, name);
        fatal_internal_error();
      },
      testing::ExitedWithCode(1), "^cleanup A\nAn internal error has occured\\. Please contact Zentrava support\\.$");
}

TEST(FatalCleanupDeathTest, ClearingWithAnotherContextKeepsTheCleanup) {
  static char first[] = "first", second[] = "second";
  EXPECT_EXIT(
      {
        set_fatal_cleanup(&say_cleanup, first);
        set_fatal_cleanup(&say_cleanup, second);  // replaces the first
        clear_fatal_cleanup(first);               // no longer registered: changes nothing
        fatal_internal_error();
      },
      testing::ExitedWithCode(1), "^cleanup second\nAn internal error");
}

TEST(FatalCleanupDeathTest, ClearedCleanupDoesNotRun) {
  static char name[] = "A";
  EXPECT_EXIT(
      {
        set_fatal_cleanup(&say_cleanup, name);
        clear_fatal_cleanup(name);
        fatal_internal_error();
      },
      testing::ExitedWithCode(1), "^An internal error has occured");
}

}  // namespace
}  // namespace quelto
