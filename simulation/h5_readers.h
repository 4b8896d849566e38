#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelto {

// What became of a whole-dataset read. Only Ok changes the output.
enum class DatasetRead {
  Ok,
  Missing,     // the open failed; the HDF5 library reports it on standard error
  NotNumeric,  // strings, compounds, references...: no number to convert to
  Failed,      // the library could not convert or read the values
};

// Whole-dataset readers; the library converts from the file's numeric type. On anything but Ok
// `out` is left as it was: a failed read never hands on a buffer of zeros as data.
// read_float_dataset appends to `out` (callers pass it empty); the others replace its contents.
// The kind of the object a link names: H5I_GROUP, H5I_DATASET, or H5I_BADID when it cannot be
// opened. Opening it works unchanged on HDF5 1.10 to 1.14, where H5Oget_info_by_name changed its
// signature and info record.
H5I_type_t object_type(hid_t loc, const char* name);

DatasetRead read_bool_dataset(hid_t loc, const char* name, std::vector<bool>* out);
DatasetRead read_float_dataset(hid_t loc, const char* name, std::vector<float>* out);
DatasetRead read_uint_dataset(hid_t loc, const char* name, std::vector<uint32_t>* out);
DatasetRead read_int_dataset(hid_t loc, const char* name, std::vector<int32_t>* out);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages.
// Per-cell data of a large window is read in strides across the grid: with 4 KiB pages nearly
// every access would miss the TLB. Small ranges are left alone.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace quelto
