#include "simulation/h5_readers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelto {

namespace {

// Integer, floating-point and enumeration types convert to numbers (h5py stores booleans as an
// enumeration); every other class has no numeric conversion.
bool is_numeric_class(H5T_class_t type_class) {
  return type_class == H5T_INTEGER || type_class == H5T_FLOAT || type_class == H5T_ENUM;
}

// Opens `name` and reads it whole as `mem_type` into the buffer that `prepare` returns for the
// element count; `commit` then takes the values, `abandon` undoes `prepare` after a failed read.
template <typename Element, typename Prepare, typename Commit, typename Abandon>
DatasetRead read_dataset(hid_t loc, const char* name, hid_t mem_type, Prepare prepare, Commit commit,
                         Abandon abandon) {
  const hid_t dataset = H5Dopen2(loc, name, H5P_DEFAULT);
  if (dataset < 0) return DatasetRead::Missing;
  const hid_t type = H5Dget_type(dataset);
  const bool numeric = type >= 0 && is_numeric_class(H5Tget_class(type));
  if (type >= 0) H5Tclose(type);
  const hid_t space = H5Dget_space(dataset);
  const hssize_t count = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
  if (space >= 0) H5Sclose(space);
  DatasetRead result = DatasetRead::Ok;
  if (!numeric) {
    result = DatasetRead::NotNumeric;
  } else if (count < 0) {
    result = DatasetRead::Failed;
  } else {
    Element* buffer = prepare(static_cast<std::size_t>(count));
    if (count > 0 && H5Dread(dataset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) < 0) {
      abandon();
      result = DatasetRead::Failed;
    } else {
      commit();
    }
  }
  H5Dclose(dataset);
  return result;
}

// Numbers are read straight into the end of `out`, so a large dataset is copied only once.
template <typename T>
DatasetRead read_numbers(hid_t loc, const char* name, hid_t mem_type, std::vector<T>* out, bool append) {
  std::vector<T> previous;
  if (!append) previous.swap(*out);
  const std::size_t old_size = out->size();
  const DatasetRead result = read_dataset<T>(
      loc, name, mem_type,
      [&](std::size_t count) {
        out->reserve(old_size + count);
        advise_huge_pages(out->data(), out->capacity() * sizeof(T));
        out->resize(old_size + count);
        return out->data() + old_size;
      },
      [] {}, [&] { out->resize(old_size); });
  if (!append && result != DatasetRead::Ok) previous.swap(*out);
  return result;
}

}  // namespace

QuietHdf5Errors::QuietHdf5Errors() {
  H5Eget_auto2(H5E_DEFAULT, &saved_report_, &saved_data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

QuietHdf5Errors::~QuietHdf5Errors() { H5Eset_auto2(H5E_DEFAULT, saved_report_, saved_data_); }

InputFileState input_file_state(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return InputFileState::Unreachable;
  return S_ISREG(info.st_mode) ? InputFileState::Regular : InputFileState::NotRegular;
}

int open_regular_file(const char* path, InputFileState* state) {
  *state = input_file_state(path);
  if (*state != InputFileState::Regular) return -1;
  // Non-blocking, so that a FIFO put in the file's place meanwhile cannot hang the open.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *state = InputFileState::NotRegular;
    return -1;
  }
  return fd;
}

H5Id open_input_file(const char* path, InputFileState* state) {
  *state = input_file_state(path);
  if (*state != InputFileState::Regular) return H5Id(-1, H5Fclose);
  const QuietHdf5Errors quiet;
  return H5Id(H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
}

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
  // Only a failure to speed up: the memory works the same without the advice.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

DatasetRead read_bool_dataset(hid_t loc, const char* name, std::vector<bool>* out) {
  std::vector<unsigned char> bytes;
  return read_dataset<unsigned char>(
      loc, name, H5T_NATIVE_HBOOL,
      [&](std::size_t count) {
        bytes.resize(count);
        return bytes.data();
      },
      [&] {
        out->assign(bytes.size(), false);
        for (std::size_t i = 0; i < bytes.size(); ++i) (*out)[i] = bytes[i] != 0;
      },
      [] {});
}

DatasetRead read_float_dataset(hid_t loc, const char* name, std::vector<float>* out) {
  return read_numbers(loc, name, H5T_NATIVE_FLOAT, out, true);
}

DatasetRead read_uint_dataset(hid_t loc, const char* name, std::vector<uint32_t>* out) {
  return read_numbers(loc, name, H5T_NATIVE_UINT, out, false);
}

DatasetRead read_int_dataset(hid_t loc, const char* name, std::vector<int32_t>* out) {
  return read_numbers(loc, name, H5T_NATIVE_INT, out, false);
}

DatasetRead read_double_dataset(hid_t loc, const char* name, std::vector<double>* out) {
  return read_numbers(loc, name, H5T_NATIVE_DOUBLE, out, false);
}

H5I_type_t object_type(hid_t loc, const char* name) {
  const hid_t object = H5Oopen(loc, name, H5P_DEFAULT);
  if (object < 0) return H5I_BADID;
  const H5I_type_t type = H5Iget_type(object);
  H5Oclose(object);
  return type;
}

}  // namespace quelto
