/*
 * Builds the whole line in memory and writes it only once each conversion has found its argument
 * and no argument is left over, so a mismatch ends in fatal_internal_error before any part of the
 * line reaches `out`.
 */
#include "simulation/refusal_line.h"

#include <string>

#include "common/fatal.h"

namespace quelto {

void write_refusal_line(std::FILE* out, std::string_view format, std::initializer_list<std::string_view> args) {
  std::string line;
  const std::string_view* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      line += format[i];
      continue;
    }
    // A lone "%" at the end yields '\0', which no branch below accepts, so it is fatal too.
    const char conversion = i + 1 < format.size() ? format[++i] : '\0';
    if (conversion == '%') {
      line += '%';
    } else if ((conversion == 's' || conversion == 'd') && next != args.end()) {
      line.append(*next++);
    } else {
      fatal_internal_error();
    }
  }
  if (next != args.end()) fatal_internal_error();
  // One write, so the line is not interleaved with another writer's output.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace quelto
