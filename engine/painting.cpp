#include "engine/painting.h"

#include <algorithm>
#include <cstdio>

#include "common/constants.h"
#include "common/tolerance.h"
#include "engine/memory_warning.h"

namespace quelto {

namespace {

// Cell ranges at or below this size are painted on one thread: a region start costs more.
constexpr int64_t SERIAL_PAINT_CELLS = 1000;

struct Range {
  int64_t lo = 0, hi = 0;
  bool empty() const { return lo >= hi; }
  int64_t extent() const { return hi > lo ? hi - lo : 0; }
};

// Cells touched by [box_min, box_max] along one axis, before widening.
Range cell_range(const std::vector<float>& centers, const std::vector<float>& boundaries, double box_min,
                 double box_max) {
  const auto first_not_below = std::lower_bound(centers.begin(), centers.end(), box_min,
                                                [](float c, double v) { return double(c) < v; });
  Range r;
  r.lo = first_not_below - centers.begin();
  if (r.lo > 0 && double(boundaries[static_cast<std::size_t>(r.lo - 1)]) >= box_min) r.lo -= 1;
  const auto first_above = std::upper_bound(centers.begin(), centers.end(), box_max,
                                            [](double v, float c) { return v < double(c); });
  r.hi = first_above - centers.begin();
  return r;
}

struct PlaneJob {
  StructureIndexMap* map;
  const Geometry* shape;
  int32_t structure_index;
  const GridCoordinates* coords;
  const Simulation* sim;
  int offsets[3];
  int a, s, t;  // normal axis and the two in-plane axes
  int64_t plane_cell;
  double plane_coordinate;
  int half;
  Range range_s, range_t;
  bool wrap, image;
};

// One region per plane: iteration (D, B) paints the 2 x 2 points of cell (D, B) of the plane.
void paint_structure_slice(const PlaneJob& job, const int64_t* thread_count, bool parallel) {
  StructureIndexMap& map = *job.map;
  const GridCoordinates& g = *job.coords;
  const Simulation& sim = *job.sim;
  const int64_t span_lo[3] = {map.span[0], map.span[2], map.span[4]};
  const int64_t index_a = 2 * (job.plane_cell - span_lo[job.a]) + job.half;
  omp_set_num_threads(omp_thread_setting(thread_count));
#pragma omp parallel for collapse(2) schedule(dynamic, 1) if (parallel)
  for (int64_t d = job.range_s.lo; d < job.range_s.hi; ++d) {
    for (int64_t b = job.range_t.lo; b < job.range_t.hi; ++b) {
      for (int hs = 0; hs < 2; ++hs) {
        for (int ht = 0; ht < 2; ++ht) {
          Vec3 p;
          p[job.a] = job.plane_coordinate;
          p[job.s] = double((hs ? g.centers : g.boundaries)[job.s][static_cast<std::size_t>(d)]);
          p[job.t] = double((ht ? g.centers : g.boundaries)[job.t][static_cast<std::size_t>(b)]);
          if (job.wrap) {
            const Vec3 shift = wrap_periodic(sim, p);
            if (job.image) {
              // An image paints only the points that wrap back onto the original shape.
              bool foreign = false;
              for (int ax = 0; ax < 3; ++ax) {
                foreign |= (job.offsets[ax] == 1 && shift[ax] > 0.0) || (job.offsets[ax] == -1 && shift[ax] < 0.0);
              }
              if (foreign) continue;
            }
          }
          clamp_to_clipping_planes(sim.extrusion_clipping, p);
          const double tol = float_ulp_tolerance(static_cast<float>(length(p)));
          if (!geometry_contains_world(*job.shape, p, false, tol)) continue;
          int64_t idx[3];
          idx[job.a] = index_a;
          idx[job.s] = 2 * (d - span_lo[job.s]) + hs;
          idx[job.t] = 2 * (b - span_lo[job.t]) + ht;
          map.points[static_cast<std::size_t>(map.point_offset(idx[0], idx[1], idx[2]))] = job.structure_index;
        }
      }
    }
  }
}

bool has_custom_medium(const Simulation& sim, const Structure& structure) {
  const uint16_t code = static_cast<uint16_t>(structure.medium_index);
  if (code > MAX_MEDIUM_INDEX || code >= sim.media.size()) return false;
  return sim.media[code]->all_kinds(MediumKind::Custom);
}

void paint_structure(StructureIndexMap& map, Simulation& sim, const Grid& grid, const GridCoordinates& coords,
                     int32_t structure_index, const int64_t* thread_count) {
  const Structure& structure = *sim.structures[static_cast<std::size_t>(structure_index)];
  Geometry& shape = *structure.geometry;
  const ExtrusionClipping& clip = sim.extrusion_clipping;
  double grid_lo[3], grid_hi[3];
  for (int a = 0; a < 3; ++a) {
    grid_lo[a] = coords.centers[a][0];
    grid_hi[a] = coords.boundaries[a][static_cast<std::size_t>(grid.num_cells[a])];
  }

  // Bounds, extended to the grid's end where they reach an applied clipping plane, plus margin.
  BoundingBox box = shape.cached_bounds();
  for (int a = 0; a < 3; ++a) {
    if (clip.apply[a][0] && clip.bounds[a][0] + clip.tolerance[a][0] >= box.min[a]) box.min[a] = grid_lo[a];
    if (clip.apply[a][1] && box.max[a] >= clip.bounds[a][1] - clip.tolerance[a][1]) box.max[a] = grid_hi[a];
    box.min[a] -= sim.tolerance;
    box.max[a] += sim.tolerance;
  }
  const bool custom = has_custom_medium(sim, structure);
  const bool wrap = sim.periodic_boundary[0] || sim.periodic_boundary[1] || sim.periodic_boundary[2];

  for (int ox = -1; ox <= 1; ++ox) {
    for (int oy = -1; oy <= 1; ++oy) {
      for (int oz = -1; oz <= 1; ++oz) {
        const int offsets[3] = {ox, oy, oz};
        // Images only where the grid reaches beyond the simulation box on that side.
        bool ruled_out = false;
        for (int a = 0; a < 3; ++a) {
          const int o = offsets[a];
          if (o == 0) continue;
          ruled_out |= custom || !sim.periodic_boundary[a] ||
                       (o == 1 && grid_hi[a] < sim.simulation_bounds[a][1] - sim.tolerance) ||
                       (o == -1 && sim.simulation_bounds[a][0] + sim.tolerance < grid_lo[a]);
        }
        if (ruled_out) continue;

        Range range[3];
        bool all_nonempty = true;
        for (int a = 0; a < 3; ++a) {
          const double shift = offsets[a] * sim.simulation_span[a];
          Range r = cell_range(coords.centers[a], coords.boundaries[a], box.min[a] + shift, box.max[a] + shift);
          if (r.lo < r.hi) {
            if (r.lo > 0) r.lo -= 1;
            if (r.hi < grid.num_cells[a]) r.hi += 1;
          }
          // An image keeps at most the two cell indices nearest the side it wraps over.
          if (offsets[a] == 1 && r.lo + 2 < r.hi) r.lo = r.hi - 2;
          if (offsets[a] == -1 && r.lo + 2 < r.hi) r.hi = r.lo + 2;
          range[a] = r;
          all_nonempty &= r.lo < r.hi;
        }
        if (all_nonempty) {
          for (int a = 0; a < 3; ++a) {
            map.painted_lo[a] = std::min(map.painted_lo[a], static_cast<uint64_t>(range[a].lo));
            map.painted_hi[a] = std::max(map.painted_hi[a], static_cast<uint64_t>(range[a].hi));
          }
        }
        bool empty = false;
        for (int a = 0; a < 3; ++a) {
          range[a].lo = std::max(range[a].lo, map.span[2 * a]);
          range[a].hi = std::min(range[a].hi, map.span[2 * a + 1] + 1);
          empty |= range[a].empty();
        }
        if (empty) continue;

        PlaneJob job{};
        job.map = &map;
        job.shape = &shape;
        job.structure_index = structure_index;
        job.coords = &coords;
        job.sim = &sim;
        std::copy(offsets, offsets + 3, job.offsets);
        job.a = shape.normal_axis;
        const int b = (job.a + 1) % 3, c = (job.a + 2) % 3;
        job.s = range[b].extent() > range[c].extent() ? b : c;
        job.t = job.s == b ? c : b;
        job.range_s = range[job.s];
        job.range_t = range[job.t];
        job.wrap = wrap;
        job.image = ox != 0 || oy != 0 || oz != 0;
        const int64_t cells = range[0].extent() * range[1].extent() * range[2].extent();
        const bool parallel = cells > SERIAL_PAINT_CELLS && *thread_count > 1;

        for (int64_t k = range[job.a].lo; k < range[job.a].hi; ++k) {
          for (int h = 0; h < 2; ++h) {
            job.plane_cell = k;
            job.half = h;
            job.plane_coordinate = double((h ? coords.centers : coords.boundaries)[job.a][static_cast<std::size_t>(k)]);
            if (shape.depends_on_slice()) {
              Vec3 slice_point;
              slice_point[job.a] = job.plane_coordinate;
              slice_point[job.s] = coords.boundaries[job.s][static_cast<std::size_t>(job.range_s.lo)];
              slice_point[job.t] = coords.boundaries[job.t][static_cast<std::size_t>(job.range_t.lo)];
              clamp_to_clipping_planes(clip, slice_point);
              wrap_periodic(sim, slice_point);
              shape.prepare_slice(transform_point(shape.inverse_transform.to_world, slice_point));
            }
            paint_structure_slice(job, thread_count, parallel);
          }
        }
      }
    }
  }
}

}  // namespace

void init_structure_index_map(StructureIndexMap& map, const int64_t span[6]) {
  for (int a = 0; a < 3; ++a) {
    map.dims[a] = 2 * (span[2 * a + 1] - span[2 * a]) + 4;
    map.painted_lo[a] = UINT64_MAX;
    map.painted_hi[a] = 0;
  }
  std::copy(span, span + 6, map.span);
  const double count = double(map.dims[0]) * double(map.dims[1]) * double(map.dims[2]);
  warn_if_low_memory(count * 4.0);
  map.points.assign(static_cast<std::size_t>(map.dims[0] * map.dims[1] * map.dims[2]), -1);
}

void paint_structures(StructureIndexMap& map, Simulation& sim, const Grid& grid, const GridCoordinates& coords,
                      const int64_t* thread_count) {
  for (std::size_t i = 0; i < sim.structures.size(); ++i) {
    paint_structure(map, sim, grid, coords, static_cast<int32_t>(i), thread_count);
  }
}

RegionBox region_box(const StructureIndexMap& map, bool node_region) {
  RegionBox box;
  for (int a = 0; a < 3; ++a) {
    const int64_t span_hi = map.span[2 * a + 1] + (node_region ? 1 : 0);
    // An empty painted box (lo = 2^64 - 1) gives an empty region.
    box.lo[a] = map.painted_lo[a] > static_cast<uint64_t>(INT64_MAX)
                    ? INT64_MAX
                    : std::max(static_cast<int64_t>(map.painted_lo[a]), map.span[2 * a]);
    box.hi[a] = std::min(static_cast<int64_t>(map.painted_hi[a]), span_hi);
  }
  return box;
}

void clamp_to_clipping_planes(const ExtrusionClipping& clip, Vec3& p) {
  for (int a = 0; a < 3; ++a) {
    if (clip.apply[a][0] && p[a] < clip.bounds[a][0] - clip.tolerance[a][0]) p[a] = clip.bounds[a][0];
    if (clip.apply[a][1] && p[a] > clip.bounds[a][1] + clip.tolerance[a][1]) p[a] = clip.bounds[a][1];
  }
}

}  // namespace quelto
