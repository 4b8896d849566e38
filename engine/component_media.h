#pragma once

#include <cstdint>
#include <span>

#include "engine/cell_subpixel.h"
#include "engine/grid_coordinates.h"
#include "engine/params.h"
#include "simulation/simulation.h"

namespace quelto {

// Completes one field component (field 0 electric, 1 magnetic; axis a) of the Grid cell (i, j, k)
// from the structure index and the medium code at each of its 11 stencil points: sets conformal
// metal points aside (their codes become MEDIUM_NONE in place), then staircases, applies the
// surface-normal heuristic or the anisotropic split, or measures a two-media interface.
// `anisotropic` is set when some code of an electric stencil names a fully anisotropic medium.
// Writes fill_fraction, contour_fraction, normal, medium_a and medium_b of `out`. Ends the process
// through fatal_internal_error for a metal stencil under a method that cannot treat it.
void classify_component_media(ComponentSubpixel& out, const Simulation& sim, const GencoeffsParams& params,
                              const GridCoordinates& coords, int64_t i, int64_t j, int64_t k, int field, int axis,
                              std::span<const int32_t, 11> structure_indices, std::span<uint16_t, 11> codes,
                              bool anisotropic);

// The two-media interface of an electric component along `axis` whose stencil holds exactly the
// media a (at s0) and b besides MEDIUM_NONE points: medium_a = a, medium_b = b, fill_fraction the
// share of b and normal the unit normal pointing out of b's side into a's, measured on the volume
// stencil or, for a 2D sheet lying in a plane that contains the axis, on its in-plane square; with
// ContourPathAveraging also the share of the other side along the component's grid edge.
void measure_two_media_interface(ComponentSubpixel& out, const Simulation& sim, const GencoeffsParams& params,
                                 const GridCoordinates& coords, int64_t i, int64_t j, int64_t k, int axis,
                                 std::span<const int32_t, 11> structure_indices,
                                 std::span<const uint16_t, 11> codes, uint16_t medium_a, uint16_t medium_b);

}  // namespace quelto
