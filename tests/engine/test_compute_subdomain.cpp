#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/constants.h"
#include "common/tolerance.h"
#include "engine/cell_classification.h"
#include "engine/cell_evaluation.h"
#include "engine/compute_subdomain.h"
#include "engine/painting.h"
#include "engine/stencil_samplers.h"
#include "geometry/box.h"
#include "geometry/sphere.h"
#include "tests/engine/test_cell_media.h"

namespace quelto {
namespace {

// A PEC sphere beside a dielectric box and a lossy-metal slab on a 24^3 grid, with
// edge-singularity correction: every region of the engine runs, the painting ones with more
// than 1000 cells per image.
struct MetalScene {
  Simulation sim;
  Grid grid;
  VolumeStencilSampler volume;
  QuadStencilSampler quad;
  EdgeStencilSampler edge;
  FaceStencilSampler face;
  GencoeffsParams params;

  MetalScene() {
    std::vector<float> axis;
    for (int n = 0; n <= 24; ++n) axis.push_back(-1.2f + 0.1f * float(n));
    grid = make_grid(axis, axis, axis);
    for (int a = 0; a < 3; ++a) {
      sim.simulation_bounds[a][0] = -1.2;
      sim.simulation_bounds[a][1] = 1.2;
      sim.simulation_span[a] = 2.4;
    }
    sim.tolerance = float_ulp_tolerance(1.2);
    sim.courant_scaling = 1.0f;
    sim.pec_edge_singularity_correction = true;
    sim.lossy_metal_edge_singularity_correction = true;
    auto dielectric = std::make_shared<UniformMedium>(3, MediumKind::Regular);
    dielectric->eps_inf = {4.0f, 4.0f, 4.0f};
    auto lossy = std::make_shared<UniformMedium>(3, MediumKind::LossyMetal);
    lossy->lossy_metal_constant = 0.01f;
    sim.media = {dielectric, lossy};
    add(std::make_shared<Box>(translation_pair({-0.43, 0.21, 0.05}), Vec3{0.5, 0.37, 0.6}), 0);
    add(std::make_shared<Sphere>(translation_pair({0.3, -0.2, 0.1}), 0.55), MEDIUM_PEC);
    add(std::make_shared<Box>(translation_pair({0.0, 0.0, -0.9}), Vec3{2.0, 2.0, 0.17}), 1);
    sim.has_conformal_metal = true;
    params.volume_sampler = &volume;
    params.quad_sampler = &quad;
    params.edge_sampler = &edge;
    params.face_sampler = &face;
  }
  void add(std::shared_ptr<Geometry> g, int32_t medium) {
    auto s = std::make_shared<Structure>();
    s->geometry = g;
    s->medium_index = medium;
    sim.structures.push_back(s);
  }
  std::vector<FrequencyBlock> run(int64_t threads, const int64_t span[6]) {
    std::vector<FrequencyBlock> blocks;
    compute_subdomain(params, &threads, grid, sim, span, {1e14f, 3e14f}, blocks);
    return blocks;
  }
};

bool same_bytes(const std::vector<FrequencyBlock>& a, const std::vector<FrequencyBlock>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t f = 0; f < a.size(); ++f) {
    if (a[f].cells.size() != b[f].cells.size()) return false;
    if (std::memcmp(a[f].cells.data(), b[f].cells.data(), a[f].cells.size() * sizeof(CellTensors)) != 0) return false;
  }
  return true;
}

TEST(ComputeSubdomain, SeveralThreadsGiveTheResultOfOne) {
  MetalScene scene;
  const int64_t span[6] = {0, 24, 0, 24, 0, 24};
  const std::vector<FrequencyBlock> one = scene.run(1, span);
  int metal = 0, averaged = 0;
  for (const CellTensors& c : one[0].cells) {
    metal += c.eps[0] == METAL_EPSILON;
    averaged += c.eps[0].real() > 1.0f && c.eps[0].real() < 4.0f;
  }
  EXPECT_GT(metal, 100);
  EXPECT_GT(averaged, 50);
  for (int64_t threads : {2, 4, 7}) EXPECT_TRUE(same_bytes(one, scene.run(threads, span))) << threads << " threads";
}

TEST(ComputeSubdomain, EmptyFrequencyListGivesNoBlocks) {
  MetalScene scene;
  scene.sim.pec_edge_singularity_correction = false;
  scene.sim.lossy_metal_edge_singularity_correction = false;
  const int64_t span[6] = {2, 10, 0, 24, 5, 6};
  int64_t threads = 1;
  std::vector<FrequencyBlock> blocks;
  compute_subdomain(scene.params, &threads, scene.grid, scene.sim, span, {}, blocks);
  EXPECT_TRUE(blocks.empty());
}

// Dielectric, dispersive and per-cell media with a perfect magnetic conductor, no conformal
// metal: the whole pass can be redone one cell at a time from the painted map.
struct DielectricScene : MetalScene {
  DielectricScene() {
    sim.structures.clear();
    sim.has_conformal_metal = false;
    sim.pec_edge_singularity_correction = false;
    sim.lossy_metal_edge_singularity_correction = false;
    sim.has_pmc = true;
    auto dispersive = cell_test::isotropic(2.0f, 3.0f, 2.5f, {0.01f, 0.0f, 0.02f});
    for (auto& axis_poles : dispersive->poles) axis_poles.push_back(cell_test::single_pole(1e14f, 1e16f));
    // Seven data sets: its value changes from each cell to the next along z.
    auto cellwise = std::make_shared<cell_test::CellwiseMedium>(7, MediumKind::Regular);
    for (std::size_t n = 0; n < cellwise->eps_inf.size(); ++n) cellwise->eps_inf[n] = 1.5f + 0.25f * float(n);
    sim.media = {cell_test::isotropic(4.0f), dispersive, cellwise};
    add(std::make_shared<Box>(translation_pair({-0.43, 0.21, 0.05}), Vec3{1.1, 0.9, 1.3}), 0);
    add(std::make_shared<Sphere>(translation_pair({0.3, -0.2, 0.1}), 0.55), 1);
    add(std::make_shared<Box>(translation_pair({-0.1, -0.5, -0.2}), Vec3{0.6, 0.5, 1.5}), 2);
    add(std::make_shared<Box>(translation_pair({0.6, 0.6, -0.6}), Vec3{0.3, 0.5, 0.7}), MEDIUM_PMC);
  }
};

// Runs of equal records along z share one evaluation in the pass, and the cells inside one
// structure take a record prepared for it; a record naming a per-cell medium must still be
// evaluated at its own cell. The oracle classifies and evaluates every cell of the subdomain on
// its own. With and without the magnetic conductor (whose stencils the uniform cells must
// include), on one thread and on several.
TEST(ComputeSubdomain, BlocksEqualEveryCellEvaluatedOnItsOwn) {
  struct Case {
    bool pmc;
    int64_t threads;
  };
  for (const Case c : {Case{true, 1}, Case{false, 1}, Case{true, 3}}) {
    DielectricScene scene;
    if (!c.pmc) {
      scene.sim.has_pmc = false;
      scene.sim.structures.pop_back();
    }
    const std::vector<float> frequencies = {1e14f, 3e14f};
    const int64_t span[6] = {3, 21, 1, 23, 2, 22};
    int64_t threads = c.threads;
    std::vector<FrequencyBlock> blocks;
    compute_subdomain(scene.params, &threads, scene.grid, scene.sim, span, frequencies, blocks);

    StructureIndexMap map;
    init_structure_index_map(map, span);
    const GridCoordinates coords = copy_grid_coordinates(scene.grid);
    paint_structures(map, scene.sim, scene.grid, coords, &threads);
    const ConformalData conformal;
    int mismatches = 0, cellwise_cells = 0, interface_cells = 0, pmc_cells = 0;
    std::size_t cell = 0;
    for (int64_t i = span[0]; i < span[1]; ++i) {
      for (int64_t j = span[2]; j < span[3]; ++j) {
        for (int64_t k = span[4]; k < span[5]; ++k, ++cell) {
          CellSubpixelData data;
          compute_cell_subpixel_data(data, scene.sim, scene.params, map, coords, conformal, i, j, k);
          cellwise_cells += data.components[0].medium_a == 2;
          interface_cells += data.components[0].medium_b != MEDIUM_NONE;
          pmc_cells += data.components[3].medium_a == MEDIUM_PMC;
          for (std::size_t q = 0; q < frequencies.size(); ++q) {
            const CellTensors expected =
                evaluate_cell_tensors(data, scene.sim, int(i), int(j), int(k), frequencies[q], c.pmc);
            if (std::memcmp(&expected, &blocks[q].cells[cell], sizeof(CellTensors)) != 0 && ++mismatches <= 5) {
              ADD_FAILURE() << "cell (" << i << ", " << j << ", " << k << ") frequency " << q << " pmc " << c.pmc
                            << " threads " << c.threads;
            }
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    // The scene reaches the paths that matter.
    EXPECT_GT(cellwise_cells, 200);
    EXPECT_GT(interface_cells, 200);
    EXPECT_EQ(pmc_cells > 100, c.pmc);
  }
}

// Keeps, at each announcement, a copy of the planes just declared final, then scribbles over
// them: a plane announced before the pass is done with it no longer holds the scribble at the
// end, or its copy differs from the finished result. With a ring, a place refilled too early
// spoils the copy of the plane it held.
class RecordingSink final : public PlaneSink {
 public:
  RecordingSink(const std::vector<FrequencyBlock>& blocks, int64_t ring) : blocks_(blocks), ring_(ring) {}
  int64_t ring_planes() const override { return ring_; }
  void planes_ready(int64_t planes) override {
    announced.push_back(planes);
    for (; copied_ < planes; ++copied_) {
      for (const FrequencyBlock& block : blocks_) {
        const std::size_t plane = static_cast<std::size_t>(block.ny * block.nz);
        const CellTensors* first = block.cells.data() + block.cell_index(copied_, 0, 0);
        copies.insert(copies.end(), first, first + plane);
        std::memset(static_cast<void*>(const_cast<CellTensors*>(first)), SCRIBBLE, plane * sizeof(CellTensors));
      }
    }
  }
  std::vector<int64_t> announced;
  std::vector<CellTensors> copies;  // per plane, per block
  static constexpr unsigned char SCRIBBLE = 0xa5;

 private:
  const std::vector<FrequencyBlock>& blocks_;
  const int64_t ring_;
  int64_t copied_ = 0;
};

// The structures end a few cells inside the grid on every axis, so planes before, inside and
// after the region box are announced, and the planes inside it hold cells outside it too.
TEST(ComputeSubdomain, EveryPlaneIsAnnouncedOnceInOrderWhenFinal) {
  for (const int64_t ring : {0, 4}) {
    for (int64_t threads : {1, 3}) {
      DielectricScene scene;
      const int64_t span[6] = {0, 24, 0, 24, 0, 24};
      const std::vector<FrequencyBlock> expected = scene.run(threads, span);
      std::vector<FrequencyBlock> blocks;
      RecordingSink sink(blocks, ring);
      compute_subdomain(scene.params, &threads, scene.grid, scene.sim, span, {1e14f, 3e14f}, blocks, &sink);
      const std::string where = std::to_string(threads) + " threads, ring " + std::to_string(ring);
      ASSERT_EQ(blocks[0].cells.size(), std::size_t(ring > 0 ? ring : 24) * 24 * 24) << where;
      int rewritten = 0;
      for (const FrequencyBlock& block : blocks) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.cells.data());
        for (std::size_t b = 0; b < block.cells.size() * sizeof(CellTensors); ++b) rewritten += bytes[b] != sink.SCRIBBLE;
      }
      EXPECT_EQ(rewritten, 0) << where;

      std::vector<int64_t> one_by_one(24);
      for (int64_t x = 0; x < 24; ++x) one_by_one[static_cast<std::size_t>(x)] = x + 1;
      EXPECT_EQ(sink.announced, one_by_one) << where;
      const std::size_t plane = 24 * 24;
      ASSERT_EQ(sink.copies.size(), 24 * 2 * plane) << where;
      int differing = 0;
      for (std::size_t x = 0; x < 24; ++x) {
        for (std::size_t f = 0; f < 2; ++f) {
          differing += std::memcmp(&sink.copies[(2 * x + f) * plane], &expected[f].cells[x * plane],
                                   plane * sizeof(CellTensors)) != 0;
        }
      }
      EXPECT_EQ(differing, 0) << where;
    }
  }
}

TEST(ComputeSubdomainDeathTest, ARingThatIsNoPowerOfTwoIsRefused) {
  DielectricScene scene;
  const int64_t span[6] = {0, 24, 0, 24, 0, 24};
  int64_t threads = 1;
  std::vector<FrequencyBlock> blocks;
  RecordingSink sink(blocks, 6);
  EXPECT_EXIT(compute_subdomain(scene.params, &threads, scene.grid, scene.sim, span, {1e14f}, blocks, &sink),
              ::testing::ExitedWithCode(1), "An internal error has occured");
}

TEST(ComputeSubdomainDeathTest, EdgeCorrectionWithoutFrequenciesIsRefused) {
  MetalScene scene;
  const int64_t span[6] = {0, 24, 0, 24, 0, 24};
  int64_t threads = 1;
  std::vector<FrequencyBlock> blocks;
  EXPECT_EXIT(compute_subdomain(scene.params, &threads, scene.grid, scene.sim, span, {}, blocks),
              ::testing::ExitedWithCode(1), "An internal error has occured");
}

}  // namespace
}  // namespace quelto
