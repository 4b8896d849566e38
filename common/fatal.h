#pragma once

namespace quelto {

inline constexpr const char* INTERNAL_ERROR_MESSAGE =
    "An internal error has occured. Please contact Zentrava support.";

// Ends the process: the module runs in a process of its own, and inconsistent input or an
// impossible numeric state leaves nothing worth returning to the caller. Runs the registered
// cleanup first, once.
[[noreturn]] void fatal_internal_error();

// The one cleanup a fatal exit runs, so a half-written file of the run does not outlive it.
// Registering replaces the previous cleanup; clear_fatal_cleanup(context) removes it only if it
// is still the one registered with that context.
using FatalCleanup = void (*)(void* context);
void set_fatal_cleanup(FatalCleanup cleanup, void* context);
void clear_fatal_cleanup(void* context);

}  // namespace quelto
