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
  hsize_t planes_per_piece() const;

  // Writes planes [x_begin, x_end) of this tensor at every frequency from the blocks, which hold
  // them all or pass them as a ring. False when HDF5 fails (it reports why on standard error).
  bool write_planes(const std::vector<FrequencyBlock>& blocks, hsize_t x_begin, hsize_t x_end);
  // Closes the dataset; false when that fails. Later calls do nothing and return true.
  bool close();

 private:
  bool eps_;
  hsize_t dims_[5];
  hid_t space_ = -1;
  hid_t dataset_ = -1;
  std::vector<std::complex<float>> piece_;
};

}  // namespace quelto
