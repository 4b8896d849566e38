#include "engine/compute_subdomain.h"

#include "common/fatal.h"
#include "engine/cell_classification.h"
#include "engine/cell_writer.h"
#include "engine/conformal_data.h"
#include "engine/conformal_faces.h"
#include "engine/conformal_post_passes.h"
#include "engine/edge_singularity.h"
#include "engine/grid_coordinates.h"
#include "engine/memory_warning.h"
#include "engine/painting.h"
#include "engine/region.h"
#include "engine/run_stop.h"
#include "engine/structure_index_map.h"
#include "engine/subdomain_memory.h"

namespace quelto {

namespace {

double product(int64_t a, int64_t b, int64_t c) { return double(a) * double(b) * double(c); }

// Blocks of every plane, or of `ring` planes (a power of two) through which the planes pass.
void allocate_blocks(const int64_t span[6], const FrequencyList& frequencies, int64_t ring,
                     std::vector<FrequencyBlock>& blocks) {
  const int64_t nx = span[1] - span[0], ny = span[3] - span[2], nz = span[5] - span[4];
  if (ring < 0 || (ring & (ring - 1)) != 0) fatal_internal_error();
  const bool as_ring = ring > 0 && ring < nx;
  const int64_t held = as_ring ? ring : nx;
  allocate_array("tensor planes", double(held) * tensor_plane_bytes(span, frequencies.size()), [&] {
    blocks.resize(frequencies.size());
    for (FrequencyBlock& block : blocks) {
      block.nx = nx;
      block.ny = ny;
      block.nz = nz;
      block.plane_mask = as_ring ? ring - 1 : -1;
      warn_if_low_memory(product(held, ny, nz) * double(sizeof(CellTensors)));
      // Left unwritten: the per-cell pass writes the region box, fill_identity_outside the rest.
      block.cells.resize(static_cast<std::size_t>(held * ny * nz));
    }
  });
}

// Cells of plane x (an absolute index) outside the region box keep the identity tensors.
void fill_identity_outside(const int64_t span[6], const RegionBox& box, int64_t x,
                           std::vector<FrequencyBlock>& blocks) {
  const CellTensors identity{};
  const bool x_inside = !box.empty() && x >= box.lo[0] && x < box.hi[0];
  for (FrequencyBlock& block : blocks) {
    CellTensors* cell = block.cells.data() + block.cell_index(x - span[0], 0, 0);
    for (int64_t y = span[2]; y < span[3]; ++y) {
      const bool row_crosses = x_inside && y >= box.lo[1] && y < box.hi[1];
      for (int64_t z = span[4]; z < span[5]; ++z, ++cell) {
        if (!row_crosses || z < box.lo[2] || z >= box.hi[2]) *cell = identity;
      }
    }
  }
}

// Sizes the conformal grids for the span, each after its memory estimate.
void allocate_conformal_data(const int64_t span[6], ConformalData& data) {
  data.nx = span[1] - span[0];
  data.ny = span[3] - span[2];
  data.nz = span[5] - span[4];
  const double cells = product(data.nx, data.ny, data.nz);
  allocate_array("conformal grids", conformal_grid_bytes(span), [&] {
    warn_if_low_memory(cells * 12.0);
    data.face_index.assign(data.nx, data.ny, data.nz);
    warn_if_low_memory(cells * 12.0);
    data.edge_flags.assign(data.nx, data.ny, data.nz);
    warn_if_low_memory(product(data.nx + 1, data.ny + 1, data.nz + 1) * 4.0);
    data.edge_codes.assign(data.nx + 1, data.ny + 1, data.nz + 1);
  });
}

void conformal_metal_pass(const GencoeffsParams& params, const int64_t* thread_count, const Grid& grid,
                          const Simulation& sim, const int64_t span[6], const FrequencyList& frequencies,
                          const StructureIndexMap& map, ConformalData& conformal) {
  allocate_conformal_data(span, conformal);
  if (sim.pec_edge_singularity_correction || sim.lossy_metal_edge_singularity_correction) {
    const float centre_frequency = edge_singularity_centre_frequency(frequencies);
    const GridCoordinates coords = copy_grid_coordinates(grid);
    edge_singularity_region(sim, map, conformal, centre_frequency, coords, grid.num_cells, region_box(map, true),
                            thread_count);
    throw_if_run_stopped();
  }
  const GridCoordinates coords = copy_grid_coordinates(grid);
  const RegionBox cells = region_box(map, false);
  conformal_metal_region(sim, map, params, conformal, coords, span, cells, thread_count);
  throw_if_run_stopped();
  clamp_conformal_face_fractions(conformal, sim);
  if (conformal.has_face_records) conformal_edge_flag_pass(conformal, cells, span);
}

// What the per-cell pass prepares once per subdomain.
struct CellPassTables {
  CellClassificationTables tables;
  // Per prepared uniform record: 1 when a cell may copy it from the cell below.
  std::vector<uint8_t> uniform_independent;

  CellPassTables(const Simulation& sim, const StructureIndexMap& map, const CellWriter& writer) {
    prepare_cell_classification(tables, sim, map);
    for (const CellSubpixelData& record : tables.uniform_records) {
      uniform_independent.push_back(writer.is_cell_independent(record));
    }
  }
};

void compute_cells_region(const GencoeffsParams& params, const Simulation& sim, const StructureIndexMap& map,
                          const CellWriter& writer, const ConformalData& conformal, const GridCoordinates& coords,
                          const CellPassTables& pass, const RegionBox& cells, const int64_t* thread_count) {
  const CellClassificationTables& tables = pass.tables;
  const std::vector<uint8_t>& uniform_independent = pass.uniform_independent;
  const bool find_uniform = !tables.uniform_records.empty();
  // Cells are independent of each other, so the order is free: rows along z keep the map reads
  // and the block writes in order, and let a run of equal records along the row be evaluated once.
  // Most cells lie inside one structure or none: found a chunk of the row at a time from the map
  // rows alone, they take a record prepared for their map entry.
  for_each_region_z_row(cells, thread_count, *thread_count > 1, [&](int64_t x, int64_t y, int64_t z_lo,
                                                                    int64_t z_hi) {
    CellSubpixelData computed[2];
    int next = 0;
    // The record of the cell below when its tensors may be copied, and its map entry when it is
    // a uniform record.
    const CellSubpixelData* below = nullptr;
    uint32_t below_entry = NOT_UNIFORM;
    uint32_t uniform[UNIFORM_SCAN_CELLS];
    for (int64_t chunk = z_lo; chunk < z_hi; chunk += UNIFORM_SCAN_CELLS) {
      const int64_t chunk_end = std::min(z_hi, chunk + UNIFORM_SCAN_CELLS);
      if (find_uniform) {
        find_uniform_cells(tables, map, x, y, chunk, chunk_end, uniform);
      } else {
        std::fill(uniform, uniform + (chunk_end - chunk), NOT_UNIFORM);
      }
      for (int64_t z = chunk; z < chunk_end;) {
        const uint32_t entry = uniform[z - chunk];
        if (entry != NOT_UNIFORM) {
          if (entry == below_entry) {
            int64_t run_end = z + 1;
            while (run_end < chunk_end && uniform[run_end - chunk] == entry) ++run_end;
            writer.copy_from_below(x, y, z, run_end);
            z = run_end;
            continue;
          }
          const CellSubpixelData& record = tables.uniform_records[entry];
          writer.write_cell(x, y, z, record);
          below = uniform_independent[entry] ? &record : nullptr;
          below_entry = below ? entry : NOT_UNIFORM;
          ++z;
          continue;
        }
        CellSubpixelData& data = computed[next];
        compute_cell_subpixel_data(data, sim, params, map, coords, conformal, tables, x, y, z);
        if (below && data.same_bits(*below)) {
          writer.copy_from_below(x, y, z);
          ++z;
          continue;
        }
        writer.write_cell(x, y, z, data);
        below_entry = NOT_UNIFORM;
        below = nullptr;
        if (writer.is_cell_independent(data)) {
          below = &data;
          next ^= 1;
        }
        ++z;
      }
    }
  });
}

}  // namespace

void compute_subdomain(const GencoeffsParams& params, const int64_t* thread_count, const Grid& grid,
                       Simulation& simulation, const int64_t span[6], const FrequencyList& frequencies,
                       std::vector<FrequencyBlock>& blocks, PlaneSink* sink) {
  allocate_blocks(span, frequencies, sink != nullptr ? sink->ring_planes() : 0, blocks);

  // Planes are finished in order of x, each told to the sink at once, so that it can write them
  // while later planes are computed.
  int64_t x = span[0];
  RegionBox cells;
  const auto finish_plane = [&]() {
    throw_if_run_stopped();
    fill_identity_outside(span, cells, x, blocks);
    ++x;
    if (sink != nullptr) sink->planes_ready(x - span[0]);
  };
  {
    StructureIndexMap map;
    allocate_array("structure index map", structure_index_map_bytes(span), [&] { init_structure_index_map(map, span); });
    {
      const GridCoordinates coords = copy_grid_coordinates(grid);
      paint_structures(map, simulation, grid, coords, thread_count);
    }
    throw_if_run_stopped();

    ConformalData conformal;
    if (simulation.has_conformal_metal) {
      conformal_metal_pass(params, thread_count, grid, simulation, span, frequencies, map, conformal);
    }

    const CellWriter writer(simulation, frequencies, blocks, span[0], span[2], span[4]);
    const GridCoordinates coords = copy_grid_coordinates(grid);
    cells = region_box(map, false);
    if (!cells.empty()) {
      const CellPassTables pass(simulation, map, writer);
      while (x < cells.lo[0]) finish_plane();
      for (; x < cells.hi[0];) {
        RegionBox plane = cells;
        plane.lo[0] = x;
        plane.hi[0] = x + 1;
        compute_cells_region(params, simulation, map, writer, conformal, coords, pass, plane, thread_count);
        finish_plane();
      }
    }
  }
  // After the map and the conformal grids are freed, so the planes beyond the box never add to them.
  while (x < span[1]) finish_plane();
}

}  // namespace quelto
