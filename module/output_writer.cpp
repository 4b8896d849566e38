#include "module/output_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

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

TensorDataset::TensorDataset(hid_t group, const Subdomain& s, const char* name)
    : eps_(std::strcmp(name, "eps") == 0),
      dims_{static_cast<hsize_t>(s.freqs.size()),
            static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[1] - s.span_inds[0])),
            static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[3] - s.span_inds[2])),
            static_cast<hsize_t>(static_cast<int64_t>(s.span_inds[5] - s.span_inds[4])), 9} {
  space_ = H5Screate_simple(5, dims_, nullptr);
  if (space_ < 0) return;
  dataset_ = H5Dcreate2(group, name, complex_h5_types().complex64, space_, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}

TensorDataset::~TensorDataset() {
  close();
  if (space_ >= 0) H5Sclose(space_);
}

hsize_t TensorDataset::planes_per_piece(hsize_t ny, hsize_t nz) {
  const hsize_t plane = ny * nz;
  return plane > 0 && plane <= PIECE_CELLS ? PIECE_CELLS / plane : 1;
}

bool TensorDataset::write_planes(const std::vector<FrequencyBlock>& blocks, hsize_t x_begin, hsize_t x_end) {
  if (!created()) return false;
  const hsize_t ny = dims_[2], nz = dims_[3];
  if (x_begin >= x_end || ny * nz == 0) return true;
  // The tensor is packed piece by piece into a small buffer and each piece goes to a contiguous
  // run of the file. Writing straight from the cells with a strided memory selection makes HDF5
  // read every run of the file back through its sieve buffer before writing it, which doubles
  // the I/O; the buffer is a few megabytes, never a copy of the output.
  static_assert(sizeof(CellTensors) == 18 * sizeof(std::complex<float>));
  // Pieces are boxes of whole x-planes, of whole z-rows of one plane, or of part of a z-row.
  hsize_t px = 1, py = 1, pz = nz;
  if (ny * nz <= PIECE_CELLS) {
    py = ny;
    px = planes_per_piece();
  } else if (nz <= PIECE_CELLS) {
    py = PIECE_CELLS / nz;
  } else {
    pz = PIECE_CELLS;
  }
  const hsize_t piece_cells = std::min(px, x_end - x_begin) * py * pz;
  if (piece_.size() < piece_cells * 9) {
    try {
      piece_.resize(static_cast<std::size_t>(piece_cells * 9));
    } catch (const std::bad_alloc&) {
      unallocated_bytes_ = double(piece_cells) * 9.0 * double(sizeof(std::complex<float>));
      return false;
    }
  }
  for (hsize_t f = 0; f < dims_[0]; ++f) {
    const FrequencyBlock& block = blocks[static_cast<std::size_t>(f)];
    for (hsize_t x = x_begin; x < x_end; x += px) {
      const hsize_t cx = std::min(px, x_end - x);
      for (hsize_t y = 0; y < ny; y += py) {
        const hsize_t cy = std::min(py, ny - y);
        for (hsize_t z = 0; z < nz; z += pz) {
          const hsize_t cz = std::min(pz, nz - z);
          std::complex<float>* out = piece_.data();
          for (hsize_t i = x; i < x + cx; ++i) {
            for (hsize_t j = y; j < y + cy; ++j) {
              const CellTensors* row = block.cells.data() + block.cell_index(static_cast<int64_t>(i),
                                                                             static_cast<int64_t>(j),
                                                                             static_cast<int64_t>(z));
              for (hsize_t k = 0; k < cz; ++k, out += 9) {
                std::memcpy(out, eps_ ? row[k].eps : row[k].mu, 9 * sizeof(*out));
              }
            }
          }
          const hsize_t count = cx * cy * cz * 9;
          errno = 0;
          const hid_t memory = H5Screate_simple(1, &count, nullptr);
          const hsize_t file_start[5] = {f, x, y, z, 0}, file_count[5] = {1, cx, cy, cz, 9};
          const bool written =
              memory >= 0 && H5Sselect_hyperslab(space_, H5S_SELECT_SET, file_start, nullptr, file_count, nullptr) >= 0 &&
              H5Dwrite(dataset_, complex_h5_types().complex64, memory, space_, H5P_DEFAULT, piece_.data()) >= 0;
          if (!written) write_error_ = errno;
          if (memory >= 0) H5Sclose(memory);
          if (!written) return false;
        }
      }
    }
  }
  return true;
}

bool TensorDataset::close() {
  if (dataset_ < 0) return true;
  const bool closed = H5Dclose(dataset_) >= 0;
  dataset_ = -1;
  return closed;
}

}  // namespace quelto

namespace quelto {

const ComplexH5Types& complex_h5_types() {
  static const ComplexH5Types types;
  return types;
}

}  // namespace quelto
