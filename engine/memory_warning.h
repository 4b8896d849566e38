#pragma once

namespace quelto {

// Warns on standard output when 1.5 times `estimate_bytes` exceeds the memory available now.
void warn_if_low_memory(double estimate_bytes);

}  // namespace quelto
