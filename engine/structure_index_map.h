#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelto {

// Storage whose new bytes read as zero. Large requests are anonymous mappings, whose pages the
// system supplies zeroed on first touch: a page no structure is painted on is never written.
// Throws std::bad_alloc.
void* allocate_zeroed_storage(std::size_t bytes);
void release_zeroed_storage(void* storage, std::size_t bytes);

// Allocator whose value-less construction leaves the zeroed storage as it is.
template <typename T>
struct ZeroedAllocator {
  using value_type = T;

  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_zeroed_storage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { release_zeroed_storage(p, n * sizeof(T)); }

  template <typename U>
  void construct(U*) {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <typename U>
  bool operator==(const ZeroedAllocator<U>&) const {
    return true;
  }
};

// Structure indices on the doubled grid of one subdomain. Along axis a, absolute cell index c
// carries two points: half 0 at boundaries[a][c], half 1 at centers[a][c] (the midpoint of cell
// c - 1); the point has index 2 (c - span lo) + h on that axis. A point's entry is one more than
// the index into the simulation's structures of the last structure containing it, 0 where none
// does: a fresh map needs no fill.
struct StructureIndexMap {
  int64_t dims[3] = {};  // 2 n + 4 per axis
  // Hundreds of megabytes on large subdomains.
  std::vector<uint32_t, ZeroedAllocator<uint32_t>> entries;
  // Half-open absolute cell range covering every painted structure image; starts empty.
  uint64_t painted_lo[3] = {UINT64_MAX, UINT64_MAX, UINT64_MAX};
  uint64_t painted_hi[3] = {0, 0, 0};
  int64_t span[6] = {};  // x0, x1, y0, y1, z0, z1

  static uint32_t entry_of(int32_t structure_index) { return static_cast<uint32_t>(structure_index) + 1u; }
  static int32_t index_of(uint32_t entry) { return static_cast<int32_t>(entry) - 1; }

  int64_t point_offset(int64_t i, int64_t j, int64_t k) const { return (i * dims[1] + j) * dims[2] + k; }
  // The structure index at a point, -1 for none.
  int32_t at(int64_t i, int64_t j, int64_t k) const {
    return index_of(entries[static_cast<std::size_t>(point_offset(i, j, k))]);
  }
};

}  // namespace quelto
