#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelto {

// An HDF5 identifier closed when it goes out of scope, so that no refusal leaves one open: an
// identifier still open when the process ends makes the library print its own report after ours.
class H5Id {
 public:
  H5Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~H5Id() {
    if (id_ >= 0) close_(id_);
  }
  H5Id(H5Id&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  H5Id(const H5Id&) = delete;
  H5Id& operator=(const H5Id&) = delete;
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// Turns the library's automatic error reports off on this thread while it lives, then restores
// whatever the caller had set. For reads whose every failure is reported by a line of our own:
// the library's report would bury that line, and a report printed from inside a failing file
// open leaves the half-opened file behind, which the library then cannot close at exit.
class QuietHdf5Errors {
 public:
  QuietHdf5Errors();
  ~QuietHdf5Errors();
  QuietHdf5Errors(const QuietHdf5Errors&) = delete;
  QuietHdf5Errors& operator=(const QuietHdf5Errors&) = delete;
  // Runs `call` with the caller's reports on, for a failure the library is to report itself.
  template <typename Call>
  auto reported(Call call) const {
    H5Eset_auto2(H5E_DEFAULT, saved_report_, saved_data_);
    struct Requiet {
      ~Requiet() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }
    } requiet;
    return call();
  }

 private:
  H5E_auto2_t saved_report_ = nullptr;
  void* saved_data_ = nullptr;
};

enum class InputFileState {
  Regular,
  Unreachable,  // no such file, or its folder cannot be searched
  NotRegular,   // a folder, FIFO, socket or device
};

// Looks at the path without opening it: a FIFO would block the open, and opening a device can
// act on the device.
InputFileState input_file_state(const char* path);

// Opens a regular file read-only; the file behind the path is checked again once open, in case
// the path changed in between. Returns the descriptor, or -1 with `state` saying why not (a
// Regular state then means the open itself failed).
int open_regular_file(const char* path, InputFileState* state);

// An HDF5 input file opened read-only, with the library's reports off; not valid when `state` is
// not Regular or the library cannot open the file.
H5Id open_input_file(const char* path, InputFileState* state);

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
DatasetRead read_double_dataset(hid_t loc, const char* name, std::vector<double>* out);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages.
// Per-cell data of a large window is read in strides across the grid: with 4 KiB pages nearly
// every access would miss the TLB. Small ranges are left alone.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace quelto
