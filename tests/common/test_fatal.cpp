/*
 * Checks which cleanups run, and in what order, when a fatal error ends the process. Each
 * EXPECT_EXIT statement runs in a child process, so its registrations do not carry over to other
 * tests, and the exit code and standard error are what gets compared.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "common/fatal.h"

namespace quelto {
namespace {

// Writes to standard error because that is the stream the death test matches; the context must be
// a C string.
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

TEST(FatalCleanupDeathTest, RunsEveryRegisteredCleanupNewestFirst) {
  static char first[] = "first", second[] = "second", third[] = "third";
  EXPECT_EXIT(
      {
        set_fatal_cleanup(&say_cleanup, first);
        set_fatal_cleanup(&say_cleanup, second);
        set_fatal_cleanup(&say_cleanup, third);
        fatal_internal_error();
      },
      testing::ExitedWithCode(1), "^cleanup third\ncleanup second\ncleanup first\nAn internal error");
}

// Registrations are told apart by context pointer alone, since all three share one function.
TEST(FatalCleanupDeathTest, ClearingRemovesOnlyThatContext) {
  static char first[] = "first", second[] = "second", third[] = "third", unknown[] = "unknown";
  EXPECT_EXIT(
      {
        set_fatal_cleanup(&say_cleanup, first);
        set_fatal_cleanup(&say_cleanup, second);
        set_fatal_cleanup(&say_cleanup, third);
        clear_fatal_cleanup(second);
        clear_fatal_cleanup(unknown);  // never registered: changes nothing
        fatal_internal_error();
      },
      testing::ExitedWithCode(1), "^cleanup third\ncleanup first\nAn internal error");
}

TEST(FatalCleanupDeathTest, RegisteringBeyondTheLimitIsAnInternalError) {
  static char names[MAX_FATAL_CLEANUPS + 1][2] = {"0", "1", "2", "3", "4"};
  // The names above are written out for a limit of 4, so a changed limit has to stop the build
  // here.
  static_assert(MAX_FATAL_CLEANUPS == 4);
  EXPECT_EXIT(
      {
        for (auto& name : names) set_fatal_cleanup(&say_cleanup, name);
      },
      testing::ExitedWithCode(1), "^cleanup 3\ncleanup 2\ncleanup 1\ncleanup 0\nAn internal error");
}

// The leading "^" is what proves the point: cleanup output before the message would break the
// match.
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
