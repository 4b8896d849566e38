#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quelto {

// face_index entry bits: a record index, or a face closed by conformal metal without a record.
inline constexpr uint32_t FACE_HAS_RECORD = 0x80000000u;
inline constexpr uint32_t FACE_CLOSED = 0x40000000u;
inline constexpr uint32_t FACE_RECORD_INDEX_MASK = 0x3FFFFFFFu;

// A cell face partly covered by conformal metal. Side k runs from corner f(k + 1) through
// midpoint f(k + 5) to corner f(((k + 1) mod 4) + 1) of the face stencil.
struct ConformalFaceRecord {
  float open_fraction = 1.0f;
  uint16_t metal_medium = 0;
  float edge_open_fraction[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float edge_permittivity[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  uint16_t edge_medium[4] = {};
  int32_t wedge_axis = 0;
  float wedge_angle = 0.0f;
  float e_singularity_coefficient = 0.0f;
  float h_singularity_coefficient = 0.0f;
  float interface_length_density = 0.0f;
};

// A grid over the subdomain's cells (or nodes), relative to the span's lower corner; entry
// (i, j, k) at (i size_y + j) size_z + k.
template <typename T>
struct ConformalGrid {
  int64_t size[3] = {0, 0, 0};
  std::vector<T> values;

  void assign(int64_t sx, int64_t sy, int64_t sz) {
    size[0] = sx;
    size[1] = sy;
    size[2] = sz;
    values.assign(static_cast<std::size_t>(sx * sy * sz), T{});
  }
  std::size_t offset(int64_t i, int64_t j, int64_t k) const {
    return static_cast<std::size_t>((i * size[1] + j) * size[2] + k);
  }
  T& at(int64_t i, int64_t j, int64_t k) { return values[offset(i, j, k)]; }
  const T& at(int64_t i, int64_t j, int64_t k) const { return values[offset(i, j, k)]; }
};

// Conformal-metal data of one subdomain; empty unless the simulation has conformal metal.
struct ConformalData {
  int64_t nx = 0, ny = 0, nz = 0;
  bool has_face_records = false;
  std::vector<ConformalFaceRecord> face_records;
  ConformalGrid<std::array<uint32_t, 3>> face_index;          // per face normal axis
  ConformalGrid<std::array<std::array<uint8_t, 4>, 3>> edge_flags;  // [edge axis][slot]
  ConformalGrid<int32_t> edge_codes;                          // EdgeSingularityCode per node
};

}  // namespace quelto
