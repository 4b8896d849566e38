#pragma once

#include <exception>

namespace quelto {

// The C++ runtime comes in with this module, so its thread-local block is allocated on a
// thread's first use of it, and a block that cannot be allocated ends the process: the first
// exception a thread throws would, a bad_alloc once memory has run out among them. Asked at a
// thread's start, the block is taken while memory is still free.
inline void reserve_thread_local_blocks() {
  // Kept, since the library declares the call free of effects.
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}

}  // namespace quelto
