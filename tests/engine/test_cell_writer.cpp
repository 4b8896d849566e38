/*
 * Checks that writing one cell's record fills that cell, and no other, in one block per frequency.
 * The fixture sets up two media, two frequencies, identity-filled blocks and a record; each test
 * sets the flags it needs before building a CellWriter, then reads the results back from the
 * fixture's own blocks. Expected values come from evaluating the same record directly or from
 * numbers worked out by hand.
 */
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "common/constants.h"
#include "engine/cell_evaluation.h"
#include "engine/cell_writer.h"
#include "tests/engine/test_cell_media.h"

namespace quelto {
namespace {

using cell_test::CellwiseMedium;
using cell_test::isotropic;
using cell_test::single_pole;
using Complex = std::complex<float>;

bool is_identity(const CellTensors& t) {
  for (int n = 0; n < 9; ++n) {
    // Nine entries hold a 3 x 3 tensor, so n = 0, 4 and 8 are its diagonal.
    const Complex one_or_zero(n % 4 == 0 ? 1.0f : 0.0f, 0.0f);
    if (t.eps[n] != one_or_zero || t.mu[n] != one_or_zero) return false;
  }
  return true;
}

// Exact comparison without a tolerance: both sides must come from the same evaluation. A NaN makes
// the result false even when both hold it.
bool same(const CellTensors& a, const CellTensors& b) {
  for (int n = 0; n < 9; ++n) {
    if (a.eps[n] != b.eps[n] || a.mu[n] != b.mu[n]) return false;
  }
  return true;
}

// A subdomain of 2 x 3 x 4 cells starting at grid cell (2, 3, 4), two frequencies.
class CellWriterTest : public ::testing::Test {
 protected:
  static constexpr int64_t X0 = 2, Y0 = 3, Z0 = 4;

  CellWriterTest() {
    // Dispersive, so each frequency gives its own value.
    auto drude = isotropic(2.0f);
    for (auto& axis_poles : drude->poles) axis_poles.push_back(single_pole(1e14f, 1e16f));
    simulation.media.push_back(drude);
    // Five data sets over the grid: shows whether absolute or relative indices reach the medium.
    auto cellwise = std::make_shared<CellwiseMedium>(5, MediumKind::Regular);
    for (int d = 0; d < 5; ++d) {
      // Data set d holds 1 + d on all three axes: d = 2 fills entries 6 to 8 with 3.
      for (int a = 0; a < 3; ++a) cellwise->eps_inf[static_cast<std::size_t>(3 * d + a)] = 1.0f + d;
    }
    simulation.media.push_back(cellwise);
    frequencies = {1e13f, 1e15f};
    make_blocks();
    // Indices follow the order in which the media were pushed: 0 is the dispersive one, 1 the
    // per-cell one.
    record.components[0].medium_a = 0;
    record.components[1].medium_a = 0;
    record.components[2].medium_a = 1;
    record.components[3].medium_a = MEDIUM_PMC;
  }

  // Replaces the blocks, so nothing from an earlier write survives. Needs the frequencies first,
  // since it makes one block for each.
  void make_blocks() {
    blocks.assign(frequencies.size(), FrequencyBlock{});
    for (FrequencyBlock& b : blocks) {
      b.nx = 2;
      b.ny = 3;
      b.nz = 4;
      b.cells.assign(24, CellTensors{});
    }
  }

  Simulation simulation;
  FrequencyList frequencies;
  // blocks[q] belongs to frequencies[q], so the two must keep the same length.
  std::vector<FrequencyBlock> blocks;
  CellSubpixelData record;
};

TEST_F(CellWriterTest, StoresEachFrequencyAtTheCellsSubdomainOffset) {
  simulation.has_pmc = true;
  const CellWriter writer(simulation, frequencies, blocks, X0, Y0, Z0);
  EXPECT_TRUE(writer.compute_mu);
  writer.write_cell(3, 5, 6, record);
  // z runs fastest and x slowest: absolute (3, 5, 6) minus the origin (2, 3, 4) gives index 22 of
  // 24.
  constexpr std::size_t cell = (1 * 3 + 2) * 4 + 2;  // relative (1, 2, 2)
  for (std::size_t q = 0; q < frequencies.size(); ++q) {
    const CellTensors expected = evaluate_cell_tensors(record, simulation, 3, 5, 6, frequencies[q], true);
    EXPECT_TRUE(same(blocks[q].cells[cell], expected)) << "frequency " << q;
    for (std::size_t n = 0; n < blocks[q].cells.size(); ++n) {
      if (n == cell) continue;
      EXPECT_TRUE(is_identity(blocks[q].cells[n])) << "frequency " << q << " cell " << n;
    }
  }
  // If both frequencies gave equal values, a writer using one of them for both blocks would pass
  // the loop above.
  EXPECT_NE(blocks[0].cells[cell].eps[0], blocks[1].cells[cell].eps[0]);
  EXPECT_EQ(blocks[0].cells[cell].mu[0], METAL_EPSILON);
  // The medium sees the absolute cell: data set (3 + 2 x 5 + 4 x 6) mod 5 = 2, eps 3; the
  // relative cell (1, 2, 2) would give data set 3.
  EXPECT_EQ(blocks[0].cells[cell].eps[8], Complex(3.0f, 0.0f));
}

TEST_F(CellWriterTest, EvaluatesMuOnlyWithConformalMetalOrPmc) {
  struct Case {
    bool conformal, pmc, expected;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  for (const Case& c : cases) {
    simulation.has_conformal_metal = c.conformal;
    simulation.has_pmc = c.pmc;
    // Without fresh blocks, the metal value stored by the second case would still be there in the
    // third and could hide a missing write.
    make_blocks();
    const CellWriter writer(simulation, frequencies, blocks, X0, Y0, Z0);
    EXPECT_EQ(writer.compute_mu, c.expected);
    writer.write_cell(X0, Y0, Z0, record);
    // The record names the PMC in every case, so with both flags off it is the flags, not the
    // record, that keep mu at 1.
    EXPECT_EQ(blocks[1].cells[0].mu[0], c.expected ? METAL_EPSILON : Complex(1.0f, 0.0f))
        << "conformal " << c.conformal << " pmc " << c.pmc;
  }
}

TEST_F(CellWriterTest, EmptyFrequencyListStoresNothing) {
  frequencies.clear();
  blocks.clear();
  const CellWriter writer(simulation, frequencies, blocks, X0, Y0, Z0);
  // There is no block to index here, so the write must not touch one.
  writer.write_cell(3, 5, 6, record);
  EXPECT_TRUE(blocks.empty());
}

TEST_F(CellWriterTest, UnsupportedIsFatal) {
  const CellWriter writer(simulation, frequencies, blocks, X0, Y0, Z0);
  // The call runs in a child process, so its exit does not end the test run; the text is matched
  // as a pattern against stderr.
  EXPECT_EXIT(writer.unsupported(), ::testing::ExitedWithCode(1),
              "An internal error has occured. Please contact Zentrava support.");
}

}  // namespace
}  // namespace quelto
