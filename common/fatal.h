#pragma once

namespace quelto {

inline constexpr const char* INTERNAL_ERROR_MESSAGE =
    "An internal error has occured. Please contact Zentrava support.";

// Ends the process: the module runs in a process of its own, and inconsistent input or an
// impossible numeric state leaves nothing worth returning to the caller. Runs the registered
// cleanups first, once, newest first.
[[noreturn]] void fatal_internal_error();

// Cleanups a fatal exit runs, so that a half-written file of the run does not outlive it and a
// thread writing it is stopped before the process ends. Registering adds a cleanup (up to
// MAX_FATAL_CLEANUPS at once, beyond which it is an internal error); clear_fatal_cleanup(context)
// removes the one registered with that context, if any. Both run on the driving thread only.
inline constexpr int MAX_FATAL_CLEANUPS = 4;
using FatalCleanup = void (*)(void* context);
void set_fatal_cleanup(FatalCleanup cleanup, void* context);
void clear_fatal_cleanup(void* context);

}  // namespace quelto
