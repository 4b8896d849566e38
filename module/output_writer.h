#pragma once

#include <hdf5.h>

#include <complex>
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

// One output dataset ("eps" or "mu") of a subdomain, open for writing:
// [frequency][x][y][z][entry], complex64.
class TensorDataset {
 public:
  // Creates the dataset in the open `group`; check created() before writing.
  TensorDataset(hid_t group, const Subdomain& subdomain, const char* name);
  ~TensorDataset();
  TensorDataset(const TensorDataset&) = delete;
  TensorDataset& operator=(const TensorDataset&) = delete;

  bool created() const { return dataset_ >= 0 && space_ >= 0; }
  // x-planes of the subdomain, counted from its first x.
  hsize_t planes() const { return dims_[1]; }
  // Planes per written piece: a piece is a few megabytes of whole planes, or of one plane's rows.
  hsize_t planes_per_piece() const { return planes_per_piece(dims_[2], dims_[3]); }
  static hsize_t planes_per_piece(hsize_t ny, hsize_t nz);

  // Writes planes [x_begin, x_end) of this tensor at every frequency from the blocks, which hold
  // them all or pass them as a ring. False when a write fails (write_error() then holds the
  // system's error number, 0 when it gave none) or the piece buffer cannot be allocated
  // (unallocated_bytes() then holds its size).
  bool write_planes(const std::vector<FrequencyBlock>& blocks, hsize_t x_begin, hsize_t x_end);
  // Closes the dataset; false when that fails. Later calls do nothing and return true.
  bool close();

  int write_error() const { return write_error_; }
  double unallocated_bytes() const { return unallocated_bytes_; }

 private:
  bool eps_;
  hsize_t dims_[5];
  hid_t space_ = -1;
  hid_t dataset_ = -1;
  std::vector<std::complex<float>> piece_;
  int write_error_ = 0;
  double unallocated_bytes_ = 0.0;
};

}  // namespace quelto
