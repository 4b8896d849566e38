/*
 * Weighs an estimate against free physical pages and only prints, so the caller carries on.
 */
#include "engine/memory_warning.h"

#include <unistd.h>

#include <cstdio>

namespace quelto {

void warn_if_low_memory(double estimate_bytes) {
  const double available = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  if (1.5 * estimate_bytes > available) {
    std::fputs("Warning: getting close to exhausting RAM, may crash\n", stdout);
    // Buffered text would be lost if the process were killed later.
    std::fflush(stdout);
  }
}

}  // namespace quelto
