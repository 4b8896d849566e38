#pragma once

#include <cstddef>
#include <cstdint>

namespace quelto {

// The entries of a map, zero until written. Large arrays are anonymous mappings, whose pages the
// system supplies zeroed on first touch: a page no structure is painted on is never written.
// Construction throws std::bad_alloc.
class ZeroedEntries {
 public:
  ZeroedEntries() = default;
  explicit ZeroedEntries(std::size_t count);
  ~ZeroedEntries();
  ZeroedEntries(ZeroedEntries&& other) noexcept;
  ZeroedEntries& operator=(ZeroedEntries&& other) noexcept;
  ZeroedEntries(const ZeroedEntries&) = delete;
  ZeroedEntries& operator=(const ZeroedEntries&) = delete;

  std::size_t size() const { return size_; }
  uint32_t* data() { return data_; }
  const uint32_t* data() const { return data_; }
  uint32_t& operator[](std::size_t n) { return data_[n]; }
  uint32_t operator[](std::size_t n) const { return data_[n]; }
  const uint32_t* begin() const { return data_; }
  const uint32_t* end() const { return data_ + size_; }

 private:
  uint32_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Structure indices on the doubled grid of one subdomain. Along axis a, absolute cell index c
// carries two points: half 0 at boundaries[a][c], half 1 at centers[a][c] (the midpoint of cell
// c - 1); the point has index 2 (c - span lo) + h on that axis. A point's entry is one more than
// the index into the simulation's structures of the last structure containing it, 0 where none
// does: a fresh map needs no fill.
struct StructureIndexMap {
  int64_t dims[3] = {};  // 2 n + 4 per axis
  // Hundreds of megabytes on large subdomains.
  ZeroedEntries entries;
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
