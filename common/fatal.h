#pragma once

namespace quelto {

inline constexpr const char* INTERNAL_ERROR_MESSAGE =
    "An internal error has occured. Please contact Zentrava support.";

// Ends the process: the module runs in a process of its own, and inconsistent input or an
// impossible numeric state leaves nothing worth returning to the caller.
[[noreturn]] void fatal_internal_error();

}  // namespace quelto
