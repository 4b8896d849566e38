#include <gtest/gtest.h>
#include <hdf5.h>
#include <unistd.h>

#include <complex>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "module/output_writer.h"
#include "module/tensor_plane_writer.h"

namespace quelto {
namespace {

using Complex = std::complex<float>;

// Distinct value of every (tensor, frequency, cell, entry), so a swapped axis, a frequency
// written into the wrong slab or the other tensor's entries show as a mismatch.
Complex tagged(bool eps, std::size_t f, std::size_t cell, std::size_t e) {
  return {float(f * 10000 + cell * 10 + e), eps ? 1.0f : -1.0f};
}

struct WrittenFile {
  std::string path;
  hid_t file;
  explicit WrittenFile(std::string name = "writer_" + std::to_string(getpid()) + ".h5") : path(std::move(name)) {
    file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  }
  ~WrittenFile() {
    H5Fclose(file);
    std::remove(path.c_str());
  }
  std::vector<Complex> read(const char* name, std::vector<hsize_t>* dims) const {
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    const hid_t space = H5Dget_space(dataset);
    dims->assign(5, 0);
    H5Sget_simple_extent_dims(space, dims->data(), nullptr);
    std::vector<Complex> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    if (!values.empty()) H5Dread(dataset, complex_h5_types().complex64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Sclose(space);
    H5Dclose(dataset);
    return values;
  }
};

Subdomain subdomain(std::vector<int32_t> span, std::size_t frequencies) {
  Subdomain s{std::string(1, 's'), {}, FrequencyList(frequencies, 1e14f)};
  for (int i = 0; i < 6; ++i) s.span_inds[i] = span[static_cast<std::size_t>(i)];
  return s;
}

std::vector<FrequencyBlock> tagged_blocks(const Subdomain& s) {
  std::vector<FrequencyBlock> blocks(s.freqs.size());
  for (std::size_t f = 0; f < blocks.size(); ++f) {
    FrequencyBlock& b = blocks[f];
    b.nx = s.span_inds[1] - s.span_inds[0];
    b.ny = s.span_inds[3] - s.span_inds[2];
    b.nz = s.span_inds[5] - s.span_inds[4];
    b.cells.assign(static_cast<std::size_t>(b.nx * b.ny * b.nz), CellTensors{});
    for (std::size_t c = 0; c < b.cells.size(); ++c) {
      for (std::size_t e = 0; e < 9; ++e) {
        b.cells[c].eps[e] = tagged(true, f, c, e);
        b.cells[c].mu[e] = tagged(false, f, c, e);
      }
    }
  }
  return blocks;
}

// Dataset `name` of subdomain `index` written whole from its blocks, as one call.
bool write_whole(hid_t group, const std::vector<Subdomain>& subdomains, const char* name,
                 const std::vector<FrequencyBlock>& blocks, std::size_t index) {
  TensorDataset dataset(group, subdomains[index], name);
  bool written = dataset.created() && dataset.write_planes(blocks, 0, dataset.planes());
  return dataset.close() && written;
}

TEST(TensorDataset, ElementOrderIsFrequencyXYZEntryForBothTensors) {
  const std::vector<Subdomain> subdomains = {subdomain({5, 7, 1, 4, 2, 4}, 3)};  // 2 x 3 x 2 cells
  const std::vector<FrequencyBlock> blocks = tagged_blocks(subdomains[0]);
  const WrittenFile out;
  ASSERT_TRUE(write_whole(out.file, subdomains, "eps", blocks, 0));
  ASSERT_TRUE(write_whole(out.file, subdomains, "mu", blocks, 0));
  for (const bool eps : {true, false}) {
    std::vector<hsize_t> dims;
    const std::vector<Complex> values = out.read(eps ? "eps" : "mu", &dims);
    EXPECT_EQ(dims, (std::vector<hsize_t>{3, 2, 3, 2, 9}));
    std::size_t n = 0;
    for (std::size_t f = 0; f < 3; ++f)
      for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t j = 0; j < 3; ++j)
          for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t e = 0; e < 9; ++e, ++n) {
              const std::size_t cell = (i * 3 + j) * 2 + k;
              ASSERT_EQ(values[n], tagged(eps, f, cell, e)) << "f " << f << " cell " << cell << " e " << e;
            }
  }
}

// The tensors go out in pieces of whole x-planes, of z-rows of one plane, or of parts of a
// z-row, whichever fits the piece size; each shape here crosses piece boundaries one way.
TEST(TensorDataset, PiecesCoverEveryCellOnce) {
  const std::vector<int32_t> spans[] = {
      {0, 200, 0, 20, 0, 20},   // many planes per piece, the last piece short
      {0, 3, 0, 300, 0, 300},   // planes larger than a piece: rows of a plane
      {0, 1, 0, 2, 0, 70000},   // rows larger than a piece: parts of a row
  };
  for (const std::vector<int32_t>& span : spans) {
    const std::vector<Subdomain> subdomains = {subdomain(span, 2)};
    const std::vector<FrequencyBlock> blocks = tagged_blocks(subdomains[0]);
    const WrittenFile out;
    ASSERT_TRUE(write_whole(out.file, subdomains, "mu", blocks, 0));
    std::vector<hsize_t> dims;
    const std::vector<Complex> values = out.read("mu", &dims);
    const std::size_t cells = blocks[0].cells.size();
    ASSERT_EQ(values.size(), 2 * cells * 9);
    std::size_t wrong = 0;
    for (std::size_t f = 0; f < 2; ++f)
      for (std::size_t c = 0; c < cells; ++c)
        for (std::size_t e = 0; e < 9; ++e) wrong += values[(f * cells + c) * 9 + e] != tagged(false, f, c, e);
    EXPECT_EQ(wrong, 0u) << "span x " << span[1] << " y " << span[3] << " z " << span[5];
  }
}

TEST(TensorDataset, EmptyDimensionsGiveEmptyDatasets) {
  struct Case {
    std::vector<int32_t> span;
    std::size_t frequencies;
    std::vector<hsize_t> dims;
  };
  const Case cases[] = {{{0, 2, 0, 2, 0, 2}, 0, {0, 2, 2, 2, 9}}, {{3, 3, 0, 2, 0, 1}, 2, {2, 0, 2, 1, 9}}};
  for (const Case& c : cases) {
    const std::vector<Subdomain> subdomains = {subdomain(c.span, c.frequencies)};
    const WrittenFile out;
    ASSERT_TRUE(write_whole(out.file, subdomains, "mu", tagged_blocks(subdomains[0]), 0));
    std::vector<hsize_t> dims;
    EXPECT_TRUE(out.read("mu", &dims).empty());
    EXPECT_EQ(dims, c.dims);
  }
}

TEST(TensorDataset, ReportsADatasetThatCannotBeCreated) {
  const std::vector<Subdomain> subdomains = {subdomain({0, 1, 0, 1, 0, 1}, 1)};
  const WrittenFile out;
  const std::vector<FrequencyBlock> blocks = tagged_blocks(subdomains[0]);
  ASSERT_TRUE(write_whole(out.file, subdomains, "eps", blocks, 0));
  // The name is taken.
  EXPECT_FALSE(write_whole(out.file, subdomains, "eps", blocks, 0));
}

std::size_t wrong_values(const WrittenFile& out, const std::vector<FrequencyBlock>& expected) {
  std::size_t wrong = 0;
  for (const bool eps : {true, false}) {
    std::vector<hsize_t> dims;
    const std::vector<Complex> values = out.read(eps ? "eps" : "mu", &dims);
    std::size_t n = 0;
    for (const FrequencyBlock& block : expected) {
      for (const CellTensors& cell : block.cells) {
        for (std::size_t e = 0; e < 9; ++e, ++n) wrong += n >= values.size() || values[n] != (eps ? cell.eps : cell.mu)[e];
      }
    }
    wrong += values.size() - std::min(values.size(), n);
  }
  return wrong;
}

bool eps_plane_written(const WrittenFile& out, int64_t x, const FrequencyBlock& expected, std::size_t plane) {
  const hid_t dataset = H5Dopen2(out.file, "eps", H5P_DEFAULT);
  const hid_t space = H5Dget_space(dataset);
  hsize_t dims[5];
  H5Sget_simple_extent_dims(space, dims, nullptr);
  const hsize_t start[5] = {0, static_cast<hsize_t>(x), 0, 0, 0}, count[5] = {1, 1, dims[2], dims[3], 9};
  H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
  const hsize_t n = plane * 9;
  const hid_t memory = H5Screate_simple(1, &n, nullptr);
  std::vector<Complex> values(static_cast<std::size_t>(n));
  H5Dread(dataset, complex_h5_types().complex64, memory, space, H5P_DEFAULT, values.data());
  H5Sclose(memory);
  H5Sclose(space);
  H5Dclose(dataset);
  for (std::size_t c = 0; c < plane; ++c) {
    for (std::size_t e = 0; e < 9; ++e) {
      if (values[c * 9 + e] != expected.cells[static_cast<std::size_t>(x) * plane + c].eps[e]) return false;
    }
  }
  return true;
}

// Planes of half a piece, so the thread writes in several batches, passed through the ring the
// writer asks for as a computation would: plane x goes to its ring place, then is announced.
// A place refilled before the thread wrote its earlier plane shows in the file.
TEST(TensorPlaneWriter, WritesEveryPlanePassedThroughItsRing) {
  const Subdomain s = subdomain({0, 12, 0, 128, 0, 256}, 1);
  const std::vector<FrequencyBlock> expected = tagged_blocks(s);
  const std::size_t plane = 128 * 256;
  std::vector<FrequencyBlock> blocks(1);
  const WrittenFile out;
  {
    TensorPlaneWriter writer(out.file, s, blocks);
    ASSERT_TRUE(writer.created());
    const int64_t ring = writer.ring_planes();
    ASSERT_GE(ring, 4);
    ASSERT_LT(ring, 12);
    ASSERT_EQ(ring & (ring - 1), 0);
    FrequencyBlock& block = blocks[0];
    block.nx = 12;
    block.ny = 128;
    block.nz = 256;
    block.plane_mask = ring - 1;
    block.cells.resize(static_cast<std::size_t>(ring) * plane);
    const auto fill = [&](int64_t x) {
      std::copy_n(expected[0].cells.begin() + static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(plane),
                  plane, block.cells.begin() + static_cast<std::ptrdiff_t>(block.cell_index(x, 0, 0)));
    };
    // The first ring's planes are announced at once, faster than the thread can write them.
    for (int64_t x = 0; x < ring; ++x) fill(x);
    for (int64_t x = 0; x < 12; ++x) {
      if (x >= ring) fill(x);
      writer.planes_ready(x + 1);
      // The place plane x + 1 takes was emptied: the plane that held it is in the file.
      if (x + 1 >= ring && x + 1 < 12) {
        EXPECT_TRUE(eps_plane_written(out, x + 1 - ring, expected[0], plane)) << "plane " << x + 1 - ring;
      }
    }
    ASSERT_TRUE(writer.finish());
  }
  EXPECT_EQ(wrong_values(out, expected), 0u);
}

// Blocks that hold every plane are written as they are, announced in uneven steps.
TEST(TensorPlaneWriter, WritesBlocksHoldingEveryPlane) {
  const Subdomain s = subdomain({0, 9, 0, 128, 0, 256}, 2);
  std::vector<FrequencyBlock> blocks = tagged_blocks(s);
  const WrittenFile out;
  TensorPlaneWriter writer(out.file, s, blocks);
  for (const int64_t planes : {1, 2, 5, 6, 9}) writer.planes_ready(planes);
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(wrong_values(out, tagged_blocks(s)), 0u);
}

TEST(TensorPlaneWriter, SmallSubdomainsAndEmptyOnesAreWrittenWhole) {
  const std::vector<int32_t> spans[] = {{5, 7, 1, 4, 2, 4}, {3, 3, 0, 2, 0, 1}, {0, 4, 0, 0, 0, 3}};
  for (const std::vector<int32_t>& span : spans) {
    const Subdomain s = subdomain(span, 2);
    std::vector<FrequencyBlock> blocks = tagged_blocks(s);
    const WrittenFile out;
    TensorPlaneWriter writer(out.file, s, blocks);
    for (int64_t planes = 1; planes <= span[1] - span[0]; ++planes) writer.planes_ready(planes);
    ASSERT_TRUE(writer.finish()) << span[1] - span[0] << " planes";
    EXPECT_EQ(wrong_values(out, tagged_blocks(s)), 0u);
  }
}

TEST(TensorPlaneWriter, PlanesNeverAnnouncedFailTheFinish) {
  const Subdomain s = subdomain({0, 5, 0, 3, 0, 3}, 1);
  std::vector<FrequencyBlock> blocks = tagged_blocks(s);
  const WrittenFile out;
  TensorPlaneWriter writer(out.file, s, blocks);
  writer.planes_ready(3);
  EXPECT_FALSE(writer.finish());
}

TEST(TensorPlaneWriter, ReportsDatasetsThatCannotBeCreated) {
  const Subdomain s = subdomain({0, 1, 0, 1, 0, 1}, 1);
  std::vector<FrequencyBlock> blocks = tagged_blocks(s);
  const WrittenFile out;
  ASSERT_TRUE(write_whole(out.file, {s}, "mu", blocks, 0));
  TensorPlaneWriter writer(out.file, s, blocks);  // "mu" is taken
  EXPECT_FALSE(writer.created());
  writer.planes_ready(1);
  EXPECT_FALSE(writer.finish());
}

// A writer left waiting for planes, by an exception or a fatal exit in the computation, is
// stopped: the process neither hangs nor lets HDF5 shut down under it.
TEST(TensorPlaneWriterDeathTest, StopsWhenTheComputationEnds) {
  const Subdomain s = subdomain({0, 6, 0, 4, 0, 4}, 1);
  {
    std::vector<FrequencyBlock> blocks = tagged_blocks(s);
    const WrittenFile out;
    TensorPlaneWriter writer(out.file, s, blocks);
    writer.planes_ready(2);
  }
  // The child's file outlives it, since the fatal exit skips its destructor.
  const std::string child_file = "writer_fatal_" + std::to_string(getpid()) + ".h5";
  EXPECT_EXIT(
      {
        std::vector<FrequencyBlock> blocks = tagged_blocks(s);
        const WrittenFile out(child_file);
        TensorPlaneWriter writer(out.file, s, blocks);
        writer.planes_ready(4);
        fatal_internal_error();
      },
      testing::ExitedWithCode(1), "^An internal error has occured\\. Please contact Zentrava support\\.$");
  std::remove(child_file.c_str());
}

}  // namespace
}  // namespace quelto
