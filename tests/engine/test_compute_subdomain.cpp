#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/constants.h"
#include "common/tolerance.h"
#include "engine/compute_subdomain.h"
#include "engine/stencil_samplers.h"
#include "geometry/box.h"
#include "geometry/sphere.h"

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
