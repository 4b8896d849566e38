#pragma once

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace quelto {

// Writes the printf-style `format` to `out` with each "%s" or "%d" replaced by the next of
// `args`, byte for byte, then flushes. The arguments are JSON strings, which may hold NUL
// characters where printf's %s would stop; "%%" writes one "%". A conversion other than these
// or a count of arguments that does not match the format is a fault of the caller.
void write_refusal_line(std::FILE* out, std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace quelto
