#pragma once

#include <cstdint>
#include <string>

#include "engine/grid.h"

namespace quelto {

struct Subdomain {
  std::string name;      // also the name of its output group
  int32_t span_inds[6];  // x0, x1, y0, y1, z0, z1: half-open cell ranges
  FrequencyList freqs;
};

// "gencoeffs", json_file, hdf5_file, frequency_file, file_out, subpixel_scheme as decimal text.
using GencoeffsArgv = const char* const*;

}  // namespace quelto
