#include "simulation/refusal_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quelto {
namespace {

std::string written(std::string_view format, std::initializer_list<std::string_view> args) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  write_refusal_line(file, format, args);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(RefusalLine, ArgumentsReplaceConversionsByteForByte) {
  using namespace std::literals;
  const struct {
    const char* format;
    std::initializer_list<std::string_view> args;
    std::string expected;
  } cases[] = {
      {"index %d (name='%s')\n", {"-12", "a\0b"sv}, "index -12 (name='a\0b')\n"s},
      {"'%s' '%s'", {"", "\0"sv}, "'' '\0'"s},
      // An argument is never read as a format; a doubled percent sign in the format is one.
      {"%s at 100%%", {"50%s %d"}, "50%s %d at 100%"},
      {"no conversion", {}, "no conversion"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.format, c.args), c.expected) << c.format;
}

TEST(RefusalLineDeathTest, ArgumentCountMustMatchTheFormat) {
  EXPECT_EXIT(written("%s and %s", {"one"}), testing::ExitedWithCode(1), "occured");
  EXPECT_EXIT(written("%s", {"one", "two"}), testing::ExitedWithCode(1), "occured");
  EXPECT_EXIT(written("%f", {"1.5"}), testing::ExitedWithCode(1), "occured");
}

}  // namespace
}  // namespace quelto
