#pragma once

#include <hdf5.h>

#include <cstdint>
#include <vector>

namespace quelto {

// Whole-dataset readers; the library converts from the file's type. A missing dataset leaves
// `out` unchanged, and the HDF5 library reports the failed open on standard error.
void read_bool_dataset(hid_t loc, const char* name, std::vector<bool>* out);
void read_float_dataset(hid_t loc, const char* name, std::vector<float>* out);
void read_uint_dataset(hid_t loc, const char* name, std::vector<uint32_t>* out);

}  // namespace quelto
