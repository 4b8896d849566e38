#include "engine/cell_classification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "common/constants.h"
#include "common/fatal.h"
#include "engine/component_media.h"
#include "engine/conformal_post_passes.h"
#include "engine/stencil_tables.h"

namespace quelto {

namespace {

constexpr std::size_t POINTS = COMPONENT_STENCIL_POINTS;

// pi as the float the conformal records use for "no wedge".
constexpr float NO_WEDGE_ANGLE = 3.1415927410125732f;
constexpr double HALF_PI = 1.5707963267948966;
// An edge side open by more than this is fully open and leaves the medium to another side.
constexpr float FULLY_OPEN = 0.99999988f;  // 1 - 2^-23
// An edge side open by less than this is closed by the metal.
constexpr float NEARLY_CLOSED = 0.00048828125f;  // 2^-11

bool is_ordinary(uint16_t code) { return code <= MAX_MEDIUM_INDEX; }

uint16_t structure_code(const Simulation& sim, int32_t idx) {
  return static_cast<uint16_t>(sim.structures[static_cast<std::size_t>(idx)]->medium_index);
}

// The wedge coefficients apply to zero-angle sheets and right-angle wedges only.
bool is_singular_wedge(float angle) {
  return std::fabs(angle) < static_cast<float>(ANGLE_EPSILON) ||
         std::fabs(static_cast<double>(angle) - HALF_PI) < ANGLE_EPSILON;
}

// Medium code of a stencil point for an electric component along `axis`. PMC is transparent
// to the electric field; a medium that is PEC along the axis acts as PEC.
struct ElectricCode {
  uint16_t code;
  bool anisotropic;
};

ElectricCode electric_code(const Simulation& sim, int32_t idx, int axis) {
  if (idx < 0) return {MEDIUM_BACKGROUND, false};
  const uint16_t m = structure_code(sim, idx);
  if (m == MEDIUM_PMC) return {MEDIUM_BACKGROUND, false};
  if (!is_ordinary(m)) return {m, false};
  const Medium& medium = *sim.media[m];
  if (medium.kinds[axis] == MediumKind::PEC) return {MEDIUM_PEC, false};
  return {m, medium.all_kinds(MediumKind::FullyAnisotropic)};
}

// Only PMC exists for the magnetic field; every other point is background to it.
uint16_t magnetic_code(const Simulation& sim, int32_t idx) {
  return idx >= 0 && structure_code(sim, idx) == MEDIUM_PMC ? MEDIUM_PMC : MEDIUM_BACKGROUND;
}

// Records fill the magnetic components only where a magnetic conductor or conformal metal exists.
int record_fields(const Simulation& sim) { return sim.has_pmc || sim.has_conformal_metal ? 2 : 1; }

// A component whose whole stencil holds one map entry, seen without conformal metal.
void set_uniform_component(ComponentSubpixel& c, const CellClassificationTables::StructureCodes& codes, int field,
                           int axis) {
  c.fill_fraction = 0.0f;
  c.medium_a = field == 0 ? codes.electric_uniform[axis] : codes.magnetic;
}

const ConformalFaceRecord& face_record(const ConformalData& conformal, uint32_t entry) {
  return conformal.face_records[entry & FACE_RECORD_INDEX_MASK];
}

// The component's grid edge from the records of the faces whose sides lie on it. Returns true
// when a side set the medium, which completes the component.
bool conformal_electric_edge(ComponentSubpixel& out, const ConformalData& conformal, int64_t ri, int64_t rj,
                             int64_t rk, int axis) {
  const auto& flags = conformal.edge_flags.at(ri, rj, rk)[static_cast<std::size_t>(axis)];
  float angle = NO_WEDGE_ANGLE;
  float coefficient = 0.0f;
  bool medium_set = false;
  for (int slot = 0; slot < 4; ++slot) {
    if (!flags[static_cast<std::size_t>(slot)]) continue;
    const EdgeSlotFace face = edge_slot_face(ri, rj, rk, axis, slot);
    bool inside = true;
    for (int b = 0; b < 3; ++b) inside &= face.cell[b] >= 0 && face.cell[b] < conformal.face_index.size[b];
    // A flag is set only together with its face's record.
    if (!inside) fatal_internal_error();
    const uint32_t entry =
        conformal.face_index.at(face.cell[0], face.cell[1], face.cell[2])[static_cast<std::size_t>(face.normal)];
    if (!(entry & FACE_HAS_RECORD)) fatal_internal_error();
    const ConformalFaceRecord& r = face_record(conformal, entry);

    // A wedge running along the component's own axis does not load its field.
    if (r.wedge_axis != axis && r.wedge_angle < angle) {
      angle = r.wedge_angle;
      coefficient = r.e_singularity_coefficient;
    }
    const float g = r.edge_open_fraction[slot];
    if (!medium_set && g <= FULLY_OPEN) {
      if (g < NEARLY_CLOSED) {
        out.medium_a = MEDIUM_PEC;
        out.medium_b = MEDIUM_NONE;
        out.fill_fraction = 0.0f;
      } else {
        out.medium_a = r.edge_medium[slot];
        out.medium_b = MEDIUM_PEC;
        out.fill_fraction = 1.0f - g;
      }
      medium_set = true;
    }
  }
  out.singularity_coefficient = is_singular_wedge(angle) ? coefficient : 0.0f;
  return medium_set;
}

// The component's cell face: closed, or described by its record. Returns true when the face
// completes the component.
bool conformal_magnetic_face(ComponentSubpixel& out, const ConformalData& conformal, int64_t ri, int64_t rj,
                             int64_t rk, int axis) {
  const uint32_t entry = conformal.face_index.at(ri, rj, rk)[static_cast<std::size_t>(axis)];
  if (entry & FACE_CLOSED) {
    out.medium_a = MEDIUM_PMC;
    out.fill_fraction = 0.0f;
    return true;
  }
  if (!(entry & FACE_HAS_RECORD)) return false;
  const ConformalFaceRecord& r = face_record(conformal, entry);
  out.surface_impedance_weight = r.interface_length_density;
  out.medium_a = r.metal_medium;
  out.fill_fraction = r.open_fraction;
  out.singularity_coefficient = is_singular_wedge(r.wedge_angle) ? r.h_singularity_coefficient : 0.0f;
  return true;
}

// Media sharing a non-zero subpixel identifier count as one: the one at the point of the highest
// structure index among them, the earliest such point on a tie.
void merge_subpixel_identifiers(const Simulation& sim, std::span<const int32_t, POINTS> idx,
                                std::span<uint16_t, POINTS> codes) {
  struct Entry {
    uint64_t identifier;
    uint16_t code;
    int32_t structure_index;
  };
  std::array<Entry, POINTS> table;
  std::size_t size = 0;
  for (std::size_t s = 0; s < POINTS; ++s) {
    if (!is_ordinary(codes[s])) continue;
    const uint64_t id = sim.media[codes[s]]->subpixel_identifier;
    if (id == 0) continue;
    std::size_t e = 0;
    while (e < size && table[e].identifier != id) ++e;
    if (e == size) {
      table[size++] = {id, codes[s], idx[s]};
    } else if (idx[s] > table[e].structure_index) {
      table[e].code = codes[s];
      table[e].structure_index = idx[s];
    }
  }
  if (size == 0) return;
  for (uint16_t& c : codes) {
    if (!is_ordinary(c)) continue;
    const uint64_t id = sim.media[c]->subpixel_identifier;
    if (id == 0) continue;
    std::size_t e = 0;
    while (table[e].identifier != id) ++e;
    c = table[e].code;
  }
}

}  // namespace

void prepare_cell_classification(CellClassificationTables& tables, const Simulation& sim,
                                 const StructureIndexMap& map) {
  const int fields = record_fields(sim);
  tables.stencil_row_count = 0;
  tables.stencil_z_lo = INT64_MAX;
  tables.stencil_z_hi = INT64_MIN;
  for (int m = 0; m < 6; ++m) {
    const StencilOffset* stencil = component_stencil(m / 3, m % 3);
    for (std::size_t s = 0; s < POINTS; ++s) {
      const StencilOffset& o = stencil[s];
      const int64_t d[3] = {2 * o.cell[0] + o.half[0], 2 * o.cell[1] + o.half[1], 2 * o.cell[2] + o.half[2]};
      tables.point_offsets[m][s] = map.point_offset(d[0], d[1], d[2]);
      if (m / 3 >= fields) continue;
      const int64_t row = map.point_offset(d[0], d[1], 0);
      int r = 0;
      while (r < tables.stencil_row_count && tables.stencil_rows[r] != row) ++r;
      // The doubled offsets lie in 0..3 on each axis: 16 rows at most.
      if (r == tables.stencil_row_count) tables.stencil_rows[tables.stencil_row_count++] = row;
      tables.stencil_z_lo = std::min(tables.stencil_z_lo, d[2]);
      tables.stencil_z_hi = std::max(tables.stencil_z_hi, d[2]);
    }
  }
  tables.structure_codes.resize(sim.structures.size() + 1);
  for (int32_t idx = -1; idx < static_cast<int32_t>(sim.structures.size()); ++idx) {
    CellClassificationTables::StructureCodes& c = tables.structure_codes[StructureIndexMap::entry_of(idx)];
    // The reader admits only listed media; every structure is looked up here, painted or not.
    if (idx >= 0 && is_ordinary(structure_code(sim, idx)) && structure_code(sim, idx) >= sim.media.size()) {
      fatal_internal_error();
    }
    for (int axis = 0; axis < 3; ++axis) {
      const ElectricCode e = electric_code(sim, idx, axis);
      c.electric[axis] = e.code;
      c.anisotropic[axis] = e.anisotropic;
      uint16_t uniform = e.code;
      // Surface-impedance metal is a perfect conductor inside; its surface lives in the faces.
      if (is_ordinary(uniform) && sim.subpixel_methods.lossy_metal == SurfaceImpedance &&
          sim.media[uniform]->all_kinds(MediumKind::LossyMetal)) {
        uniform = MEDIUM_PEC;
      }
      c.electric_uniform[axis] = uniform;
    }
    c.magnetic = magnetic_code(sim, idx);
  }
  tables.uniform_records.clear();
  // Conformal metal decides its components from the faces before the stencil.
  if (sim.has_conformal_metal) return;
  tables.uniform_records.resize(tables.structure_codes.size());
  for (std::size_t e = 0; e < tables.structure_codes.size(); ++e) {
    for (int field = 0; field < fields; ++field) {
      for (int axis = 0; axis < 3; ++axis) {
        set_uniform_component(tables.uniform_records[e].component(field, axis), tables.structure_codes[e], field,
                              axis);
      }
    }
  }
}

void find_uniform_cells(const CellClassificationTables& tables, const StructureIndexMap& map, int64_t i, int64_t j,
                        int64_t k_lo, int64_t k_hi, uint32_t* out) {
  // Points [first, last] along z hold the cells' stencils; per z, the entry all stencil rows
  // share there or NOT_UNIFORM.
  const int64_t first = 2 * (k_lo - map.span[4]) + tables.stencil_z_lo;
  const int64_t count = 2 * (k_hi - 1 - k_lo) + (tables.stencil_z_hi - tables.stencil_z_lo) + 1;
  constexpr int64_t MAX_COLUMN = 2 * (UNIFORM_SCAN_CELLS - 1) + 4;
  uint32_t column[MAX_COLUMN];
  const uint32_t* row =
      map.entries.data() + map.point_offset(2 * (i - map.span[0]), 2 * (j - map.span[2]), 0) + first;
  const int64_t* rows = tables.stencil_rows;
  const int row_count = tables.stencil_row_count;
  // Eight points at a time across all rows, in integer operations that run as vector ones: the
  // bits in which any row differs from the first.
  constexpr int64_t LANES = 8;
  int64_t t = 0;
  for (; t + LANES <= count; t += LANES) {
    const uint32_t* r0 = row + rows[0] + t;
    uint32_t differ[LANES] = {};
    for (int r = 1; r < row_count; ++r) {
      const uint32_t* other = row + rows[r] + t;
      for (int64_t l = 0; l < LANES; ++l) differ[l] |= other[l] ^ r0[l];
    }
    for (int64_t l = 0; l < LANES; ++l) column[t + l] = r0[l] | (0u - static_cast<uint32_t>(differ[l] != 0));
  }
  for (; t < count; ++t) {
    const uint32_t v = row[rows[0] + t];
    uint32_t differ = 0;
    for (int r = 1; r < row_count; ++r) differ |= row[rows[r] + t] ^ v;
    column[t] = differ != 0 ? NOT_UNIFORM : v;
  }
  const int64_t span_z = tables.stencil_z_hi - tables.stencil_z_lo;
  for (int64_t c = 0; c < k_hi - k_lo; ++c) {
    const uint32_t* z = column + 2 * c;
    bool same = true;
    for (int64_t d = 1; d <= span_z; ++d) same &= z[d] == z[0];
    out[c] = same ? z[0] : NOT_UNIFORM;
  }
}

void compute_cell_subpixel_data(CellSubpixelData& out, const Simulation& sim, const GencoeffsParams& params,
                                const StructureIndexMap& map, const GridCoordinates& coords,
                                const ConformalData& conformal, int64_t i, int64_t j, int64_t k) {
  // Built per call here; the per-cell pass prepares them once per subdomain.
  CellClassificationTables tables;
  prepare_cell_classification(tables, sim, map);
  compute_cell_subpixel_data(out, sim, params, map, coords, conformal, tables, i, j, k);
}

void compute_cell_subpixel_data(CellSubpixelData& out, const Simulation& sim, const GencoeffsParams& params,
                                const StructureIndexMap& map, const GridCoordinates& coords,
                                const ConformalData& conformal, const CellClassificationTables& tables, int64_t i,
                                int64_t j, int64_t k) {
  out = CellSubpixelData{};
  const int fields = record_fields(sim);
  const int64_t rel[3] = {i - map.span[0], j - map.span[2], k - map.span[4]};
  const uint32_t* cell_point = map.entries.data() + map.point_offset(2 * rel[0], 2 * rel[1], 2 * rel[2]);

  for (int field = 0; field < fields; ++field) {
    const bool electric = field == 0;
    for (int axis = 0; axis < 3; ++axis) {
      ComponentSubpixel& c = out.component(field, axis);
      const int64_t* offsets = tables.point_offsets[3 * field + axis];

      // Map entries at the 11 stencil points.
      std::array<uint32_t, POINTS> entries;
      bool uniform = true;
      for (std::size_t s = 0; s < POINTS; ++s) {
        entries[s] = cell_point[offsets[s]];
        uniform &= entries[s] == entries[0];
      }

      // Medium codes; a uniform stencil needs its one code only.
      std::array<uint16_t, POINTS> codes;
      bool anisotropic = false;
      if (uniform) {
        const CellClassificationTables::StructureCodes& t = tables.codes_of(entries[0]);
        codes[0] = electric ? t.electric[axis] : t.magnetic;
        anisotropic = electric && t.anisotropic[axis];
      } else {
        for (std::size_t s = 0; s < POINTS; ++s) {
          const CellClassificationTables::StructureCodes& t = tables.codes_of(entries[s]);
          codes[s] = electric ? t.electric[axis] : t.magnetic;
          anisotropic |= electric && t.anisotropic[axis];
        }
      }

      // Conformal metal results come first.
      if (sim.has_conformal_metal) {
        if (electric && !anisotropic) {
          if (conformal_electric_edge(c, conformal, rel[0], rel[1], rel[2], axis)) continue;
        } else if (!electric) {
          if (conformal_magnetic_face(c, conformal, rel[0], rel[1], rel[2], axis)) continue;
        }
      }

      if (uniform) {
        set_uniform_component(c, tables.codes_of(entries[0]), field, axis);
        continue;
      }

      std::array<int32_t, POINTS> idx;
      for (std::size_t s = 0; s < POINTS; ++s) idx[s] = StructureIndexMap::index_of(entries[s]);
      if (sim.has_subpixel_identifiers) {
        bool all_equal = true;
        for (std::size_t s = 1; s < POINTS; ++s) all_equal &= codes[s] == codes[0];
        if (!all_equal) merge_subpixel_identifiers(sim, idx, codes);
      }

      classify_component_media(c, sim, params, coords, i, j, k, field, axis, idx, codes, anisotropic);
    }
  }
}

}  // namespace quelto
