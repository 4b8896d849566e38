#include "module/output_writer.h"

#include <complex>
#include <cstring>

namespace quelto {

ComplexH5Types::ComplexH5Types() {
  complex64 = H5Tcreate(H5T_COMPOUND, 8);
  H5Tinsert(complex64, "r", 0, H5T_NATIVE_FLOAT);
  H5Tinsert(complex64, "i", 4, H5T_NATIVE_FLOAT);
}

bool write_tensor_dataset(hid_t group, const std::vector<Subdomain>& subdomains, const char* name,
                          const std::vector<FrequencyBlock>& blocks, std::size_t index) {
  const Subdomain& s = subdomains[index];
  const hsize_t dims[5] = {static_cast<hsize_t>(s.freqs.size()),
                           static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[1] - s.span_inds[0])),
                           static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[3] - s.span_inds[2])),
                           static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[5] - s.span_inds[4])), 9};
  const bool eps = std::strcmp(name, "eps") == 0;
  const hsize_t per_block = dims[1] * dims[2] * dims[3];
  const hid_t space = H5Screate_simple(5, dims, nullptr);
  const hid_t dataset = H5Dcreate2(group, name, complex_h5_types().complex64, space, H5P_DEFAULT,
                                   H5P_DEFAULT, H5P_DEFAULT);
  bool written = space >= 0 && dataset >= 0;
  if (written && per_block > 0) {
    // Each block is written from its own storage: a cell holds eps[9] then mu[9], so the
    // tensor asked for is every other run of nine entries. No packed copy of the output exists.
    static_assert(sizeof(CellTensors) == 18 * sizeof(std::complex<float>));
    const hsize_t memory_dims[2] = {per_block, 18};
    const hid_t memory = H5Screate_simple(2, memory_dims, nullptr);
    const hsize_t memory_start[2] = {0, eps ? 0u : 9u}, memory_count[2] = {per_block, 9};
    H5Sselect_hyperslab(memory, H5S_SELECT_SET, memory_start, nullptr, memory_count, nullptr);
    const hsize_t file_count[5] = {1, dims[1], dims[2], dims[3], 9};
    for (hsize_t f = 0; f < dims[0]; ++f) {
      const hsize_t file_start[5] = {f, 0, 0, 0, 0};
      H5Sselect_hyperslab(space, H5S_SELECT_SET, file_start, nullptr, file_count, nullptr);
      written = written && H5Dwrite(dataset, complex_h5_types().complex64, memory, space, H5P_DEFAULT,
                                    blocks[static_cast<std::size_t>(f)].cells.data()) >= 0;
    }
    H5Sclose(memory);
  }
  H5Sclose(space);
  if (dataset >= 0) written = H5Dclose(dataset) >= 0 && written;
  return written;
}

}  // namespace quelto

namespace quelto {

const ComplexH5Types& complex_h5_types() {
  static const ComplexH5Types types;
  return types;
}

}  // namespace quelto
