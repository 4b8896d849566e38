#include "spec/h5_readers.h"

namespace quelto {

namespace {

// Opens `name`, reads it whole as `mem_type` into a buffer and hands the buffer to `fill`.
template <typename Element, typename Fill>
void read_dataset(hid_t loc, const char* name, hid_t mem_type, Fill fill) {
  const hid_t dataset = H5Dopen2(loc, name, H5P_DEFAULT);
  hssize_t count = -1;
  if (dataset >= 0) {
    H5Tclose(H5Dget_type(dataset));
    const hid_t space = H5Dget_space(dataset);
    count = H5Sget_simple_extent_npoints(space);
    H5Sclose(space);
  }
  if (count < 0) {
    if (dataset >= 0) H5Dclose(dataset);
    return;
  }
  std::vector<Element> buffer(static_cast<std::size_t>(count));
  if (count > 0) H5Dread(dataset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
  fill(buffer);
  H5Dclose(dataset);
}

}  // namespace

void read_bool_dataset(hid_t loc, const char* name, std::vector<bool>* out) {
  read_dataset<unsigned char>(loc, name, H5T_NATIVE_HBOOL, [out](const std::vector<unsigned char>& b) {
    out->assign(b.size(), false);
    for (std::size_t i = 0; i < b.size(); ++i) (*out)[i] = b[i] != 0;
  });
}

void read_float_dataset(hid_t loc, const char* name, std::vector<float>* out) {
  read_dataset<float>(loc, name, H5T_NATIVE_FLOAT, [out](const std::vector<float>& b) {
    out->insert(out->end(), b.begin(), b.end());
  });
}

void read_uint_dataset(hid_t loc, const char* name, std::vector<uint32_t>* out) {
  read_dataset<uint32_t>(loc, name, H5T_NATIVE_UINT, [out](const std::vector<uint32_t>& b) {
    *out = b;
  });
}

}  // namespace quelto
