#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace quelto {

void fatal_internal_error() {
  std::fputs(INTERNAL_ERROR_MESSAGE, stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace quelto
