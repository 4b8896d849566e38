#include "module/output_writer.h"

#include <complex>
#include <cstring>

namespace quelto {

ComplexH5Types::ComplexH5Types() {
  complex64 = H5Tcreate(H5T_COMPOUND, 8);
  H5Tinsert(complex64, "r", 0, H5T_NATIVE_FLOAT);
  H5Tinsert(complex64, "i", 4, H5T_NATIVE_FLOAT);
}

void write_tensor_dataset(hid_t group, const std::vector<Subdomain>& subdomains, const char* name,
                          const std::vector<FrequencyBlock>& blocks, std::size_t index) {
  const Subdomain& s = subdomains[index];
  const hsize_t dims[5] = {static_cast<hsize_t>(s.freqs.size()),
                           static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[1] - s.span_inds[0])),
                           static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[3] - s.span_inds[2])),
                           static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[5] - s.span_inds[4])), 9};
  const bool eps = std::strcmp(name, "eps") == 0;
  const std::size_t per_block = static_cast<std::size_t>(dims[1] * dims[2] * dims[3]);
  std::vector<std::complex<float>> buffer(static_cast<std::size_t>(dims[0]) * per_block * 9);
  std::complex<float>* outp = buffer.data();
  for (std::size_t f = 0; f < dims[0]; ++f) {
    const FrequencyBlock& block = blocks[f];
    // The block's cells already run x, y, z with z innermost: one pass in storage order.
    for (const CellTensors& cell : block.cells) {
      const std::complex<float>* tensor = eps ? cell.eps : cell.mu;
      std::memcpy(outp, tensor, 9 * sizeof(std::complex<float>));
      outp += 9;
    }
  }
  const hid_t space = H5Screate_simple(5, dims, nullptr);
  const hid_t dataset = H5Dcreate2(group, name, complex_h5_types().complex64, space, H5P_DEFAULT,
                                   H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(dataset, complex_h5_types().complex64, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
  H5Sclose(space);
  H5Dclose(dataset);
}

}  // namespace quelto

namespace quelto {

const ComplexH5Types& complex_h5_types() {
  static const ComplexH5Types types;
  return types;
}

}  // namespace quelto
