#include "module/output_writer.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

namespace quelto {

namespace {

// Cells per written piece: 4.5 MiB of one tensor.
constexpr hsize_t PIECE_CELLS = 65536;

}  // namespace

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
    // The tensor asked for is packed piece by piece into a small buffer and each piece goes
    // to a contiguous run of the file. Writing straight from the cells with a strided memory
    // selection makes HDF5 read every run of the file back through its sieve buffer before
    // writing it, which doubles the I/O; the buffer is a few megabytes, never a copy of the
    // output.
    static_assert(sizeof(CellTensors) == 18 * sizeof(std::complex<float>));
    const hsize_t ny = dims[2], nz = dims[3];
    // Pieces are boxes of whole x-planes, of whole z-rows of one plane, or of part of a z-row.
    hsize_t px = 1, py = 1, pz = nz;
    if (ny * nz <= PIECE_CELLS) {
      py = ny;
      px = std::max<hsize_t>(1, PIECE_CELLS / (ny * nz));
    } else if (nz <= PIECE_CELLS) {
      py = PIECE_CELLS / nz;
    } else {
      pz = PIECE_CELLS;
    }
    std::vector<std::complex<float>> piece(static_cast<std::size_t>(std::min(per_block, px * py * pz) * 9));
    for (hsize_t f = 0; f < dims[0] && written; ++f) {
      const CellTensors* cells = blocks[static_cast<std::size_t>(f)].cells.data();
      for (hsize_t x = 0; x < dims[1] && written; x += px) {
        const hsize_t cx = std::min(px, dims[1] - x);
        for (hsize_t y = 0; y < ny && written; y += py) {
          const hsize_t cy = std::min(py, ny - y);
          for (hsize_t z = 0; z < nz && written; z += pz) {
            const hsize_t cz = std::min(pz, nz - z);
            std::complex<float>* out = piece.data();
            for (hsize_t i = x; i < x + cx; ++i) {
              for (hsize_t j = y; j < y + cy; ++j) {
                const CellTensors* row = cells + (i * ny + j) * nz + z;
                for (hsize_t k = 0; k < cz; ++k, out += 9) std::memcpy(out, eps ? row[k].eps : row[k].mu, 9 * sizeof(*out));
              }
            }
            const hsize_t count = cx * cy * cz * 9;
            const hid_t memory = H5Screate_simple(1, &count, nullptr);
            const hsize_t file_start[5] = {f, x, y, z, 0}, file_count[5] = {1, cx, cy, cz, 9};
            H5Sselect_hyperslab(space, H5S_SELECT_SET, file_start, nullptr, file_count, nullptr);
            written = memory >= 0 && H5Dwrite(dataset, complex_h5_types().complex64, memory, space, H5P_DEFAULT,
                                              piece.data()) >= 0;
            if (memory >= 0) H5Sclose(memory);
          }
        }
      }
    }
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
