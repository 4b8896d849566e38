#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/grid_coordinates.h"
#include "geometry/vec.h"

namespace quelto {

// One stencil point relative to a reference cell (i, j, k). On axis a the point sits at
// boundaries[a][n_a + cell[a]] when half[a] is 0 and at centers[a][n_a + cell[a]] when it is 1.
// Read as an offset o from the node (i, j, k) in cells: half = 1 exactly for o = -1/2 or +1/2,
// and cell = o + half / 2.
struct StencilOffset {
  uint32_t half[3];
  int32_t cell[3];
};

inline constexpr std::size_t COMPONENT_STENCIL_POINTS = 11;
inline constexpr std::size_t FACE_STENCIL_POINTS = 9;
inline constexpr std::size_t NODE_EDGE_STENCIL_POINTS = 7;
inline constexpr std::size_t NODE_QUADRANT_POINTS = 4;

namespace stencil_detail {

// Offsets are written in half cells from the node: -1, 0, +1, +2 stand for -1/2, 0, +1/2, +1.
using HalfCellOffset = std::array<int, 3>;

constexpr StencilOffset offset_from_half_cells(const HalfCellOffset& h) {
  StencilOffset o{};
  for (int a = 0; a < 3; ++a) {
    const bool is_centre = h[a] == -1 || h[a] == 1;
    o.half[a] = is_centre ? 1u : 0u;
    o.cell[a] = is_centre ? (h[a] + 1) / 2 : h[a] / 2;
  }
  return o;
}

template <std::size_t N>
constexpr std::array<StencilOffset, N> stencil_table(const std::array<HalfCellOffset, N>& halves) {
  std::array<StencilOffset, N> table{};
  for (std::size_t e = 0; e < N; ++e) table[e] = offset_from_half_cells(halves[e]);
  return table;
}

// Per component Ex, Ey, Ez, Hx, Hy, Hz: s0 the Yee point, s1 and s2 the ends along its axis a,
// s3..s6 the corners and s7..s10 the side midpoints of the transverse square through s0.
inline constexpr std::array<HalfCellOffset, 66> COMPONENT_STENCIL_HALVES = {{
    // Ex
    {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1},
    {1, 0, -1}, {1, 1, 0}, {1, 0, 1}, {1, -1, 0},
    // Ey
    {0, 1, 0}, {0, 0, 0}, {0, 2, 0}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1},
    {-1, 1, 0}, {0, 1, 1}, {1, 1, 0}, {0, 1, -1},
    // Ez
    {0, 0, 1}, {0, 0, 0}, {0, 0, 2}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
    {0, -1, 1}, {1, 0, 1}, {0, 1, 1}, {-1, 0, 1},
    // Hx
    {0, 1, 1}, {-1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 2, 0}, {0, 2, 2}, {0, 0, 2},
    {0, 1, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 1},
    // Hy
    {1, 0, 1}, {1, -1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0},
    {0, 0, 1}, {1, 0, 2}, {2, 0, 1}, {1, 0, 0},
    // Hz
    {1, 1, 0}, {1, 1, -1}, {1, 1, 1}, {0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
    {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0},
}};

// Per lower face of normal x, y, z: f0 the centre, f1..f4 the corners, f5..f8 the edge midpoints.
inline constexpr std::array<HalfCellOffset, 27> FACE_STENCIL_HALVES = {{
    {0, 1, 1}, {0, 0, 0}, {0, 2, 0}, {0, 2, 2}, {0, 0, 2}, {0, 1, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 1},
    {1, 0, 1}, {0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}, {0, 0, 1}, {1, 0, 2}, {2, 0, 1}, {1, 0, 0},
    {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0},
}};

// The node, then the midpoints of its six grid edges.
inline constexpr std::array<HalfCellOffset, 7> NODE_EDGE_STENCIL_HALVES = {{
    {0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1},
}};

// Per axis: the centres of the four faces of that normal meeting at the node, in cyclic order.
inline constexpr std::array<HalfCellOffset, 12> NODE_QUADRANT_STENCIL_HALVES = {{
    {0, -1, -1}, {0, -1, 1}, {0, 1, 1}, {0, 1, -1},
    {-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1},
    {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0},
}};

}  // namespace stencil_detail

// Entry 11 m + s is point s of component m (Ex, Ey, Ez, Hx, Hy, Hz).
inline constexpr std::array<StencilOffset, 66> COMPONENT_STENCILS =
    stencil_detail::stencil_table(stencil_detail::COMPONENT_STENCIL_HALVES);
// Entry 9 a + f is point f of the reference cell's lower face of normal a.
inline constexpr std::array<StencilOffset, 27> FACE_STENCILS =
    stencil_detail::stencil_table(stencil_detail::FACE_STENCIL_HALVES);
inline constexpr std::array<StencilOffset, 7> NODE_EDGE_STENCIL =
    stencil_detail::stencil_table(stencil_detail::NODE_EDGE_STENCIL_HALVES);
// Entry 4 a + q is face centre q around the node in the plane normal to a.
inline constexpr std::array<StencilOffset, 12> NODE_QUADRANT_STENCILS =
    stencil_detail::stencil_table(stencil_detail::NODE_QUADRANT_STENCIL_HALVES);

// The first of the 11 entries of field f (0 electric, 1 magnetic) and axis a.
inline const StencilOffset* component_stencil(int field, int axis) {
  return &COMPONENT_STENCILS[COMPONENT_STENCIL_POINTS * static_cast<std::size_t>(3 * field + axis)];
}

// The first of the 9 entries of the face of normal a.
inline const StencilOffset* face_stencil(int axis) {
  return &FACE_STENCILS[FACE_STENCIL_POINTS * static_cast<std::size_t>(axis)];
}

// Index on axis a of the doubled grid whose first cell index is span_lo, for reference index n_a.
inline int64_t stencil_map_index(const StencilOffset& o, int a, int64_t n_a, int64_t span_lo) {
  return 2 * (n_a + o.cell[a] - span_lo) + o.half[a];
}

// World position of the point for reference cell (i, j, k), widened from the float grid. Inline:
// the measured stencils take eleven per component, and a call costs as much as the reads.
inline Vec3 stencil_point_position(const GridCoordinates& grid, const StencilOffset& o, int64_t i, int64_t j,
                                   int64_t k) {
  const int64_t n[3] = {i, j, k};
  Vec3 p;
  for (int a = 0; a < 3; ++a) {
    const auto m = static_cast<std::size_t>(n[a] + o.cell[a]);
    p[a] = static_cast<double>(o.half[a] ? grid.centers[a][m] : grid.boundaries[a][m]);
  }
  return p;
}

}  // namespace quelto
