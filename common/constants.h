#pragma once

#include <cstddef>
#include <cstdint>

namespace quelto {

// Absolute zero for lengths and normal lengths; also the floor of every normalisation.
inline constexpr double GEOMETRY_EPSILON = 1.1920928955078125e-07;  // 2^-23
// Tolerance of angle tests (arc angles, interior angles compared with pi or pi/2).
inline constexpr double ANGLE_EPSILON = 9.5367431640625e-07;  // 2^-20
// Start value of every nearest search.
inline constexpr double FAR_DISTANCE = 1e20;
// Vacuum permittivity in farad per micrometre: lengths are micrometres throughout.
inline constexpr double EPSILON_0 = 8.854187812800384e-18;
inline constexpr double TWO_PI = 6.283185307179586;

// Leaf capacity and depth limit of every spatial tree (edge quadtree, triangle and group
// octrees); an inner node keeps two or three sample items.
inline constexpr std::size_t OCTREE_LEAF_ITEMS = 20;
inline constexpr int32_t OCTREE_MAX_DEPTH = 29;

// 16-bit medium codes of the per-cell data; codes up to MAX_MEDIUM_INDEX index the media.
inline constexpr int32_t MAX_MEDIUM_INDEX = 65529;
inline constexpr uint16_t MEDIUM_BACKGROUND = 65530;
inline constexpr uint16_t MEDIUM_PEC = 65532;
inline constexpr uint16_t MEDIUM_PMC = 65533;
inline constexpr uint16_t MEDIUM_NONE = 65535;

inline constexpr int SUBPIXEL_SCHEME_PRECISE = 0;
inline constexpr int SUBPIXEL_SCHEME_SIMPLE = 1;
inline constexpr int SUBPIXEL_SCHEME_SAMPLED = 2;

}  // namespace quelto
