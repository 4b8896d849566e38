#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

#include "engine/cell_tensors.h"
#include "module/run_records.h"

namespace quelto {

// HDF5 datatypes of the output, created once per process and never closed.
struct ComplexH5Types {
  hid_t complex64;  // {"r": float at 0, "i": float at 4}

  ComplexH5Types();
};

const ComplexH5Types& complex_h5_types();

// Writes dataset `name` ("eps" or "mu") of subdomain `index` into the open `group`:
// [frequency][x][y][z][entry], complex64, one write per frequency straight from its block.
// False when the dataset could not be created or written (HDF5 reports why on standard error).
bool write_tensor_dataset(hid_t group, const std::vector<Subdomain>& subdomains, const char* name,
                          const std::vector<FrequencyBlock>& blocks, std::size_t index);

}  // namespace quelto
