/*
 * Reads a whole HDF5 dataset into a vector, whatever numeric type the file stores it in. The
 * shared template opens the dataset, checks its class, sizes a buffer, reads and closes, while the
 * public readers choose the memory type and how the buffer reaches `out`. `fill` runs only after a
 * successful read, so any result other than Ok leaves `out` as it was.
 */
#include "spec/h5_readers.h"

namespace quelto {

namespace {

// Integer, floating-point and enumeration types convert to numbers (h5py stores booleans as an
// enumeration); every other class has no numeric conversion.
bool is_numeric_class(H5T_class_t type_class) {
  return type_class == H5T_INTEGER || type_class == H5T_FLOAT || type_class == H5T_ENUM;
}

// Opens `name`, reads it whole as `mem_type` into a buffer and hands the buffer to `fill`.
template <typename Element, typename Fill>
DatasetRead read_dataset(hid_t loc, const char* name, hid_t mem_type, Fill fill) {
  const hid_t dataset = H5Dopen2(loc, name, H5P_DEFAULT);
  if (dataset < 0) return DatasetRead::Missing;
  const hid_t type = H5Dget_type(dataset);
  const bool numeric = type >= 0 && is_numeric_class(H5Tget_class(type));
  if (type >= 0) H5Tclose(type);
  const hid_t space = H5Dget_space(dataset);
  // Counts elements over all dimensions, so a 3 by 4 dataset arrives as 12 values in row-major
  // order.
  const hssize_t count = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
  if (space >= 0) H5Sclose(space);
  DatasetRead result = DatasetRead::Ok;
  if (!numeric) {
    result = DatasetRead::NotNumeric;
  } else if (count < 0) {
    result = DatasetRead::Failed;
  } else {
    std::vector<Element> buffer(static_cast<std::size_t>(count));
    // An empty dataset skips the read and still counts as Ok, with `fill` given an empty buffer.
    if (count > 0 && H5Dread(dataset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) < 0) {
      result = DatasetRead::Failed;
    } else {
      fill(buffer);
    }
  }
  // All outcomes after a successful open meet here, so the handle is closed exactly once.
  H5Dclose(dataset);
  return result;
}

}  // namespace

DatasetRead read_bool_dataset(hid_t loc, const char* name, std::vector<bool>* out) {
  // std::vector<bool> packs its bits and has no plain array for H5Dread to write to, hence the
  // byte buffer.
  return read_dataset<unsigned char>(loc, name, H5T_NATIVE_HBOOL, [out](const std::vector<unsigned char>& b) {
    out->assign(b.size(), false);
    for (std::size_t i = 0; i < b.size(); ++i) (*out)[i] = b[i] != 0;
  });
}

DatasetRead read_float_dataset(hid_t loc, const char* name, std::vector<float>* out) {
  return read_dataset<float>(loc, name, H5T_NATIVE_FLOAT, [out](const std::vector<float>& b) {
    // Appends, unlike the other readers, which replace: 2 values read into a vector of 3 leave 5.
    out->insert(out->end(), b.begin(), b.end());
  });
}

DatasetRead read_uint_dataset(hid_t loc, const char* name, std::vector<uint32_t>* out) {
  return read_dataset<uint32_t>(loc, name, H5T_NATIVE_UINT, [out](const std::vector<uint32_t>& b) { *out = b; });
}

DatasetRead read_int_dataset(hid_t loc, const char* name, std::vector<int32_t>* out) {
  return read_dataset<int32_t>(loc, name, H5T_NATIVE_INT, [out](const std::vector<int32_t>& b) { *out = b; });
}

}  // namespace quelto
