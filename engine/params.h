#pragma once

#include <cstdint>

namespace quelto {

class VolumeStencilSampler;
class QuadStencilSampler;
class EdgeStencilSampler;
class FaceStencilSampler;

// The validated subpixel scheme and the run's stencil samplers (owned by the run driver).
struct GencoeffsParams {
  int32_t subpixel_scheme = 0;
  const VolumeStencilSampler* volume_sampler = nullptr;
  const QuadStencilSampler* quad_sampler = nullptr;
  const EdgeStencilSampler* edge_sampler = nullptr;
  const FaceStencilSampler* face_sampler = nullptr;
};

}  // namespace quelto
