#pragma once

// A small simulation on a unit grid for the per-cell classification tests: media and box
// structures added by hand, painted onto the doubled grid as the compute driver does, with the
// run's four samplers and, when asked for, zero-filled conformal data.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/tolerance.h"
#include "engine/cell_classification.h"
#include "engine/component_media.h"
#include "engine/conformal_data.h"
#include "engine/grid.h"
#include "engine/grid_coordinates.h"
#include "engine/painting.h"
#include "engine/params.h"
#include "engine/stencil_samplers.h"
#include "engine/stencil_tables.h"
#include "geometry/box.h"
#include "geometry/transform.h"
#include "simulation/simulation.h"
#include "tests/engine/test_cell_media.h"

namespace quelto::classify_test {

// Boundaries 0, 1, ..., cells.
inline std::vector<float> unit_axis(int cells) {
  std::vector<float> b;
  for (int n = 0; n <= cells; ++n) b.push_back(static_cast<float>(n));
  return b;
}

// World-aligned box from lo to hi.
inline std::shared_ptr<Box> world_box(const Vec3& lo, const Vec3& hi) {
  return std::make_shared<Box>(translation_pair(0.5 * (lo + hi)), 0.5 * (hi - lo));
}

// Reaches far past the grid on every side.
constexpr double FAR = 100.0;

struct Scene {
  Simulation sim;
  Grid grid;
  GridCoordinates coords;
  VolumeStencilSampler volume;
  QuadStencilSampler quad;
  EdgeStencilSampler edge;
  FaceStencilSampler face;
  GencoeffsParams params;
  StructureIndexMap map;
  ConformalData conformal;

  explicit Scene(int cells = 6, int32_t scheme = SUBPIXEL_SCHEME_PRECISE) {
    grid = make_grid(unit_axis(cells), unit_axis(cells), unit_axis(cells));
    coords = copy_grid_coordinates(grid);
    for (int a = 0; a < 3; ++a) {
      sim.simulation_bounds[a][0] = 0.0;
      sim.simulation_bounds[a][1] = cells;
      sim.simulation_span[a] = cells;
    }
    sim.tolerance = float_ulp_tolerance(double(cells));
    params.subpixel_scheme = scheme;
    params.volume_sampler = &volume;
    params.quad_sampler = &quad;
    params.edge_sampler = &edge;
    params.face_sampler = &face;
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  uint16_t add_medium(std::shared_ptr<Medium> m) {
    sim.media.push_back(std::move(m));
    return static_cast<uint16_t>(sim.media.size() - 1);
  }
  // Isotropic media up to index `last`, permittivity 2 + index.
  void add_media_up_to(uint16_t last) {
    while (sim.media.size() <= last) add_medium(cell_test::isotropic(2.0f + float(sim.media.size())));
  }
  int32_t add_structure(GeometryPtr g, int32_t medium_index) {
    auto s = std::make_shared<Structure>();
    s->geometry = std::move(g);
    s->medium_index = medium_index;
    sim.structures.push_back(std::move(s));
    return static_cast<int32_t>(sim.structures.size() - 1);
  }

  // Paints every structure over `span` (the whole grid by default).
  void paint(std::array<int64_t, 6> span = {-1, 0, 0, 0, 0, 0}) {
    if (span[0] < 0) span = {0, grid.num_cells[0], 0, grid.num_cells[1], 0, grid.num_cells[2]};
    init_structure_index_map(map, span.data());
    const int64_t threads = 1;
    paint_structures(map, sim, grid, coords, &threads);
  }
  // Zero-filled conformal grids over the painted span, as the driver sizes them.
  void size_conformal() {
    sim.has_conformal_metal = true;
    conformal.nx = map.span[1] - map.span[0];
    conformal.ny = map.span[3] - map.span[2];
    conformal.nz = map.span[5] - map.span[4];
    conformal.face_index.assign(conformal.nx, conformal.ny, conformal.nz);
    conformal.edge_flags.assign(conformal.nx, conformal.ny, conformal.nz);
    conformal.edge_codes.assign(conformal.nx + 1, conformal.ny + 1, conformal.nz + 1);
  }
  // Stores a record for the face of normal `normal` of relative cell `cell`.
  void add_face_record(std::array<int64_t, 3> cell, int normal, const ConformalFaceRecord& r) {
    conformal.face_index.at(cell[0], cell[1], cell[2])[static_cast<std::size_t>(normal)] =
        FACE_HAS_RECORD | static_cast<uint32_t>(conformal.face_records.size());
    conformal.face_records.push_back(r);
    conformal.has_face_records = true;
  }

  CellSubpixelData cell(int64_t i, int64_t j, int64_t k) const {
    CellSubpixelData out;
    compute_cell_subpixel_data(out, sim, params, map, coords, conformal, i, j, k);
    return out;
  }
};

}  // namespace quelto::classify_test
