/*
 * Two passes adjust the records in data.face_records in place, without adding or removing any. The
 * first works on one record at a time, weighing its open share against its sides' shares over
 * their permittivities. The second walks cell edges, follows edge_flags through face_index to the
 * records, and evens out their side shares. The first reads the side shares the second rewrites,
 * so their order affects the result; sides zeroed by the first make a later second pass zero the
 * matching sides of neighbouring faces.
 */
#include "engine/conformal_post_passes.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"
#include "common/fatal.h"

namespace quelto {

namespace {

// Below this an open share counts as closed: 2^-11.
constexpr float NEARLY_CLOSED = 0.00048828125f;
// Share of the stable minimum below which a face is closed rather than raised.
constexpr float CLOSE_SHARE = 0.01f;
constexpr float STABILITY_DIVISOR = 1.9f;

// The range checks come before the lookup because metal_medium may hold a code that is no index
// into sim.media.
bool is_lossy_record(const ConformalFaceRecord& r, const Simulation& sim) {
  return r.interface_length_density > 0.0f && r.metal_medium < MEDIUM_BACKGROUND &&
         r.metal_medium < sim.media.size() && sim.media[r.metal_medium]->all_kinds(MediumKind::LossyMetal);
}

void close_sides(ConformalFaceRecord& r) { std::fill(r.edge_open_fraction, r.edge_open_fraction + 4, 0.0f); }

}  // namespace

void clamp_conformal_face_fractions(ConformalData& data, const Simulation& sim) {
  const float inverse_scaling = 1.0f / sim.courant_scaling;
  // s is at least 1, so q never exceeds 1: a courant_scaling of 0.5 gives s = 2 and q = 0.25.
  const float s = inverse_scaling > 1.0f ? inverse_scaling : 1.0f;
  const float q = static_cast<float>(1.0 / double(s) / double(s));
  for (ConformalFaceRecord& r : data.face_records) {
    const bool lossy = is_lossy_record(r, sim);
    float f = r.open_fraction;
    if (f < NEARLY_CLOSED) {
      f = 0.0f;
      if (!lossy) {
        r.open_fraction = 0.0f;
        close_sides(r);
        continue;
      }
    }
    float m = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float ratio = r.edge_open_fraction[k] / r.edge_permittivity[k];
      // 0/0 gives NaN, which is skipped.
      if (!std::isnan(ratio) && ratio > m) m = ratio;
    }
    float t = q * m / STABILITY_DIVISOR;
    t = std::isnan(t) ? 1.0f : std::min(1.0f, t);
    if (!lossy) {
      // With q = 1 and m = 1, t is about 0.526: a share of 0.005 closes, 0.1 rises to 0.526.
      if (CLOSE_SHARE * t > f) {
        f = 0.0f;
        close_sides(r);
      } else if (t > f) {
        f = t;
      }
    } else {
      // The metal's own surface term counts toward the minimum.
      const float g = sim.media[r.metal_medium]->lossy_metal_constant * r.interface_length_density;
      if (CLOSE_SHARE * t > g + f) {
        f = 0.0f;
        r.interface_length_density = 0.0f;
        close_sides(r);
      } else if (t - g > f) {
        // With t = 0.526 and g = 0.3, a share of 0.1 rises to 0.226.
        f = t - g;
      }
    }
    r.open_fraction = f;
  }
}

// For e = 0, slots 0 and 2 are z-normal faces at j and j - 1; slots 3 and 1 are y-normal faces at
// k and k - 1.
EdgeSlotFace edge_slot_face(int64_t i, int64_t j, int64_t k, int e, int slot) {
  const int after = (e + 1) % 3, before = (e + 2) % 3;
  EdgeSlotFace face{{i, j, k}, slot == 0 || slot == 2 ? before : after};
  if (slot == 1) face.cell[before] -= 1;
  if (slot == 2) face.cell[after] -= 1;
  return face;
}

void conformal_edge_flag_pass(ConformalData& data, const RegionBox& region, const int64_t span[6]) {
  for (int64_t x = region.lo[0]; x < region.hi[0]; ++x) {
    for (int64_t y = region.lo[1]; y < region.hi[1]; ++y) {
      for (int64_t z = region.lo[2]; z < region.hi[2]; ++z) {
        const int64_t i = x - span[0], j = y - span[2], k = z - span[4];
        for (int e = 0; e < 3; ++e) {
          const auto& flags = data.edge_flags.at(i, j, k)[static_cast<std::size_t>(e)];
          float* sides[4];
          int count = 0;
          for (int slot = 0; slot < 4; ++slot) {
            if (!flags[static_cast<std::size_t>(slot)]) continue;
            const EdgeSlotFace face = edge_slot_face(i, j, k, e, slot);
            const uint32_t entry =
                data.face_index.at(face.cell[0], face.cell[1], face.cell[2])[static_cast<std::size_t>(face.normal)];
            // A flag is set only together with its face's record.
            if (!(entry & FACE_HAS_RECORD)) fatal_internal_error();
            sides[count++] = &data.face_records[entry & FACE_RECORD_INDEX_MASK].edge_open_fraction[slot];
          }
          if (count < 2) continue;
          float largest = 0.0f;
          bool closed = false;
          for (int n = 0; n < count; ++n) {
            closed |= *sides[n] < NEARLY_CLOSED;
            largest = std::max(largest, *sides[n]);
          }
          // Shares 0.3 and 0.7 both become 0.7; 0 and 0.7 both become 0.
          for (int n = 0; n < count; ++n) *sides[n] = closed ? 0.0f : largest;
        }
      }
    }
  }
}

}  // namespace quelto
