#pragma once

#include <cstdint>

#include "engine/conformal_data.h"
#include "engine/region.h"
#include "simulation/simulation.h"

namespace quelto {

// Keeps every conformal face either closed or open by at least the stable minimum that the
// time-step scaling and the open share of its sides allow.
void clamp_conformal_face_fractions(ConformalData& data, const Simulation& sim);

// Gives every grid edge one open share on all faces sharing it: zero when one is nearly closed,
// else the largest.
void conformal_edge_flag_pass(ConformalData& data, const RegionBox& region, const int64_t span[6]);

// The face record of one slot of a cell edge's flags: which face (relative cell and normal axis)
// holds side `slot` on the edge of axis e of relative cell (i, j, k).
struct EdgeSlotFace {
  int64_t cell[3];
  int normal;
};
EdgeSlotFace edge_slot_face(int64_t i, int64_t j, int64_t k, int e, int slot);

}  // namespace quelto
