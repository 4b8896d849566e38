#pragma once

#include <cstdint>
#include <cstring>

#include "common/constants.h"

namespace quelto {

// What meets one Yee field component of a cell: the media, their shares and the interface.
struct ComponentSubpixel {
  // E: share of medium_b in the stencil; H: open share of the component's cell face.
  float fill_fraction = 0.0f;
  // E only: share of the other media along the component's grid edge.
  float contour_fraction = 0.0f;
  // Unit normal (x, y, z) of a two-media interface; zero otherwise.
  float normal[3] = {0.0f, 0.0f, 0.0f};
  uint16_t medium_a = MEDIUM_BACKGROUND;
  // MEDIUM_NONE when the component sees one medium only.
  uint16_t medium_b = MEDIUM_NONE;
  // H only: interface length density of the face's surface-impedance metal.
  float surface_impedance_weight = 0.0f;
  // Edge-singularity coefficient of a metal wedge at the component.
  float singularity_coefficient = 0.0f;
};

// One cell's description, Ex, Ey, Ez, Hx, Hy, Hz: field f (0 electric, 1 magnetic) and axis a
// sit at entry 3 f + a. Lives on the computing thread's stack for one cell.
struct CellSubpixelData {
  ComponentSubpixel components[6];

  ComponentSubpixel& component(int field, int axis) { return components[3 * field + axis]; }
  const ComponentSubpixel& component(int field, int axis) const { return components[3 * field + axis]; }

  // Bit for bit, so records that evaluate alike compare equal (a NaN included).
  bool same_bits(const CellSubpixelData& other) const {
    return std::memcmp(components, other.components, sizeof(components)) == 0;
  }
};
static_assert(sizeof(ComponentSubpixel) == 32, "no padding: same_bits compares every byte");

}  // namespace quelto
