#pragma once

#include <hdf5.h>

namespace quelto {

// HDF5 prints its error stack for every failed call unless told otherwise. Where a failure is
// reported by one line of ours saying why, the library's report would bury that line, so the
// printing is off while this lives. The setting belongs to the calling thread.
class QuietHdf5Errors {
 public:
  QuietHdf5Errors() {
    H5Eget_auto2(H5E_DEFAULT, &print_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietHdf5Errors() { H5Eset_auto2(H5E_DEFAULT, print_, data_); }
  QuietHdf5Errors(const QuietHdf5Errors&) = delete;
  QuietHdf5Errors& operator=(const QuietHdf5Errors&) = delete;

 private:
  H5E_auto2_t print_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace quelto
