#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/level_set.h"
#include "geometry/vec.h"

namespace quelto {

// Everything a stencil point's level-set sample is a function of: the shape (by its serial, so a
// later shape at the same address never matches), the run's sampler (by its serial), the planar
// flag, the point as it is and where the shape is asked about it, and the clipping axes the point
// lies beyond (the only way the clipping box enters besides the query point).
struct LevelSetSampleKey {
  uint64_t geometry = 0;
  uint64_t sampler = 0;
  Vec3 position;
  Vec3 query;
  uint8_t flags = 0;  // bit 0 use_planar, bits 1..3 the exceeded clipping axes
};

// A direct-mapped table of level-set samples. Neighbouring stencils (the components of a cell,
// the cells along a row) share most of their points, so most queries repeat; a hit requires the
// whole key to be equal bit for bit, so a hit returns exactly what the query would. One table per
// thread: for_this_thread() never allocates and is never shared.
class LevelSetSampleCache {
 public:
  static constexpr std::size_t SLOTS = 1024;

  // The stored sample of `key` and its smooth flag, or nullptr.
  const LevelSetSample* find(const LevelSetSampleKey& key, bool& smooth) const {
    const Entry& e = entries_[slot(key)];
    if (!same(e.key, key)) return nullptr;
    smooth = e.smooth;
    return &e.sample;
  }

  void store(const LevelSetSampleKey& key, const LevelSetSample& sample, bool smooth) {
    Entry& e = entries_[slot(key)];
    e.key = key;
    e.sample = sample;
    e.smooth = smooth;
  }

  static LevelSetSampleCache& for_this_thread();

 private:
  struct Entry {
    LevelSetSampleKey key;  // geometry 0: empty, no shape carries that serial
    LevelSetSample sample;
    bool smooth = false;
  };

  static uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

  static bool same(const LevelSetSampleKey& a, const LevelSetSampleKey& b) {
    return a.geometry == b.geometry && a.sampler == b.sampler && a.flags == b.flags &&
           bits(a.position.x) == bits(b.position.x) && bits(a.position.y) == bits(b.position.y) &&
           bits(a.position.z) == bits(b.position.z) && bits(a.query.x) == bits(b.query.x) &&
           bits(a.query.y) == bits(b.query.y) && bits(a.query.z) == bits(b.query.z);
  }

  static std::size_t slot(const LevelSetSampleKey& k) {
    // Grid points are floats widened to double: the low mantissa bits are zero, so the odd
    // multipliers and the top bits of the sum do the mixing.
    const uint64_t h = bits(k.position.x) * 0x9e3779b97f4a7c15ull + bits(k.position.y) * 0xc2b2ae3d27d4eb4full +
                       bits(k.position.z) * 0x165667b19e3779f9ull + k.geometry * 0x27d4eb2f165667c5ull;
    return static_cast<std::size_t>(h >> (64 - std::countr_zero(SLOTS)));
  }

  std::array<Entry, SLOTS> entries_{};
};

}  // namespace quelto
