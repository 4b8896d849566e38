#pragma once

#include <cstdint>

namespace quelto {

// Takes the x-planes of a subdomain's blocks while compute_subdomain still works on later ones,
// so that writing them overlaps the computation.
class PlaneSink {
 public:
  virtual ~PlaneSink() = default;
  // Planes the blocks need to hold at once: 0 for every plane, otherwise a power of two; the
  // planes then pass through the blocks as a ring.
  virtual int64_t ring_planes() const = 0;
  // Planes [0, planes) of the span, counted from its first x, hold their final tensors in every
  // block and are not touched again. Called from the driving thread, outside the parallel
  // regions, with `planes` increasing up to the span's extent. With a ring, returns once plane
  // `planes` may take the ring place of an earlier one: the sink is done with that one.
  virtual void planes_ready(int64_t planes) = 0;
};

}  // namespace quelto
