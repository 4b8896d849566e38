#include "engine/painting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/constants.h"
#include "common/tolerance.h"
#include "engine/memory_warning.h"
#include "engine/stencil_samplers.h"
#include "geometry/box.h"
#include "geometry/cylinder.h"
#include "geometry/polyslab.h"
#include "geometry/sphere.h"
#include "geometry/triangle_mesh.h"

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

// One painting point along one world axis, after the periodic wrap and the clipping clamp (both
// act on each axis alone), with what the per-point work needs of it: its column products with
// the shape's world-to-local matrix, its square for the point's length, and whether an image
// must leave it.
struct AxisPoint {
  double term[4];  // matrix element (row r, this axis) times the coordinate
  double square;
  bool foreign;
};

// The points of cell range [lo, hi) on axis a, two per cell: boundaries then centres.
void fill_axis_points(std::vector<AxisPoint>& out, const Simulation& sim, const GridCoordinates& g,
                      const Matrix4& to_local, int a, Range cells, const int offsets[3], bool wrap) {
  out.resize(static_cast<std::size_t>(2 * cells.extent()));
  for (int64_t d = cells.lo; d < cells.hi; ++d) {
    for (int h = 0; h < 2; ++h) {
      Vec3 p;
      p[a] = double((h ? g.centers : g.boundaries)[a][static_cast<std::size_t>(d)]);
      AxisPoint& e = out[static_cast<std::size_t>(2 * (d - cells.lo) + h)];
      e.foreign = false;
      if (wrap) {
        const double shift = wrap_periodic(sim, p)[a];
        e.foreign = (offsets[a] == 1 && shift > 0.0) || (offsets[a] == -1 && shift < 0.0);
      }
      clamp_to_clipping_planes(sim.extrusion_clipping, p);
      for (int row = 0; row < 4; ++row) e.term[row] = at(to_local, row, a) * p[a];
      e.square = p[a] * p[a];
    }
  }
}

struct PaintJob {
  StructureIndexMap* map;
  const Geometry* shape;
  uint32_t entry;  // of the structure painted
  const Matrix4* to_local;
  const AxisPoint* points[3];  // per world axis, indexed from `first`
  bool affine;                 // w is 1 at every point: no division
  // Local x and y take nothing from world z (their z terms are all zero): along a row every
  // point has the same cross-section coordinates.
  bool section_along_rows;
  // Bounds of the squares over points[2]; NaN where one is not finite.
  double z_square_min, z_square_max;
  int64_t first[3];            // doubled-grid map index of points[a][0]
  int64_t lo[3], hi[3];        // the points to paint per world axis, as indices into points[a]
  bool image;
};

// Paints one row along z: the same arithmetic, in the same order, as mapping each world point with
// transform_point and taking its length, but with every product read from the axis tables. Shape
// is the shape's own final class where it has one, so that contains is called directly. Nothing
// once the run is asked to stop.
template <typename Shape>
void paint_row(const PaintJob& job, const Shape& shape, int64_t i, int64_t j) {
  if (run_stop_requested()) return;
  StructureIndexMap& map = *job.map;
  const Matrix4& m = *job.to_local;
  const AxisPoint& x = job.points[0][i];
  const AxisPoint& y = job.points[1][j];
  if (job.image && (x.foreign || y.foreign)) return;
  const double xy[4] = {x.term[0] + y.term[0], x.term[1] + y.term[1], x.term[2] + y.term[2], x.term[3] + y.term[3]};
  const double square_xy = x.square + y.square;
  uint32_t* row = map.entries.data() + map.point_offset(job.first[0] + i, job.first[1] + j, job.first[2]);
  const double shift[3] = {at(m, 0, 3), at(m, 1, 3), at(m, 2, 3)};
  // The tolerance rises with the squared length, and so does the rounded sum square_xy + z.square
  // with z.square: equal at both ends of the row, it holds along the whole row.
  const double tol_lo = float_ulp_tolerance_of_square(square_xy + job.z_square_min);
  const bool row_tolerance = tol_lo == float_ulp_tolerance_of_square(square_xy + job.z_square_max);
  // Every point of the row that this job paints, with its local coordinates and tolerance;
  // `inside(local, tol)` decides.
  const auto paint_points_of_row = [&](auto&& inside) {
    for (int64_t k = job.lo[2]; k < job.hi[2]; ++k) {
      const AxisPoint& z = job.points[2][k];
      if (job.image && z.foreign) continue;
      const double tol = row_tolerance ? tol_lo : float_ulp_tolerance_of_square(square_xy + z.square);
      Vec3 local{(xy[0] + z.term[0]) + shift[0], (xy[1] + z.term[1]) + shift[1], (xy[2] + z.term[2]) + shift[2]};
      if (!job.affine) {
        const double w = (xy[3] + z.term[3]) + at(m, 3, 3);
        if (!(w == 1.0)) local = local / w;
      }
      if (inside(local, tol)) row[k] = job.entry;
    }
  };
  if (job.affine && job.section_along_rows && job.lo[2] < job.hi[2]) {
    // Local x and y are the same at every point of the row (up to the sign of a zero, which no
    // comparison of the queries sees): what depends on them alone is asked once per row.
    const AxisPoint& z0 = job.points[2][job.lo[2]];
    const Vec2 q{(xy[0] + z0.term[0]) + shift[0], (xy[1] + z0.term[1]) + shift[1]};
    if constexpr (std::is_same_v<Shape, PolySlab>) {
      // One cross-section query for each tolerance the row meets (one, or a few where the
      // points' lengths cross a power of two); only the axial test is left per point.
      double asked_tol = 0.0;
      bool asked = false, in_section = false;
      paint_points_of_row([&](const Vec3& local, double tol) {
        if (!shape.in_axial_range(Vec3{q.x, q.y, local.z}, tol)) return false;
        if (!asked || !(tol == asked_tol)) {
          in_section = shape.contains_section(q, tol);
          asked_tol = tol;
          asked = true;
        }
        return in_section;
      });
      return;
    }
    if constexpr (std::is_same_v<Shape, TriangleMesh>) {
      // The triangles the column along local z crosses are gathered once; each point asks the
      // mesh's own inside test with that column standing in for its search along z (the same
      // answer, the same memory kept).
      ColumnCrossings column;
      gather_column(shape.surface.columns[0], q.x, q.y, column);
      GatheredColumnAnswers answers(shape.surface, column);
      paint_points_of_row([&](const Vec3& local, double tol) {
        const ColumnAnswer answer = answers.at(local, tol);
        if (answer != ColumnAnswer::Unsure) return answer == ColumnAnswer::Inside;
        return mesh_contains_point_in_column(shape.surface, &column, local, tol);
      });
      return;
    }
  }
  paint_points_of_row([&](const Vec3& local, double tol) { return shape.contains(local, false, tol); });
}

// Iteration (i, j) paints row (i, j) along z: every map entry belongs to one iteration.
template <typename Shape>
void paint_points(const PaintJob& job, const Shape& shape, const int64_t* thread_count, bool parallel) {
  if (!parallel) {
    for (int64_t i = job.lo[0]; i < job.hi[0]; ++i) {
      for (int64_t j = job.lo[1]; j < job.hi[1]; ++j) paint_row(job, shape, i, j);
    }
    return;
  }
  omp_set_num_threads(omp_thread_setting(thread_count));
#pragma omp parallel for collapse(2) schedule(dynamic, 1)
  for (int64_t i = job.lo[0]; i < job.hi[0]; ++i) {
    for (int64_t j = job.lo[1]; j < job.hi[1]; ++j) paint_row(job, shape, i, j);
  }
}

void paint_points(const PaintJob& job, const int64_t* thread_count, bool parallel) {
  const Geometry& shape = *job.shape;
  if (const auto* sphere = dynamic_cast<const Sphere*>(&shape)) return paint_points(job, *sphere, thread_count, parallel);
  if (const auto* box = dynamic_cast<const Box*>(&shape)) return paint_points(job, *box, thread_count, parallel);
  if (const auto* cylinder = dynamic_cast<const Cylinder*>(&shape)) {
    return paint_points(job, *cylinder, thread_count, parallel);
  }
  if (const auto* slab = dynamic_cast<const PolySlab*>(&shape)) return paint_points(job, *slab, thread_count, parallel);
  if (const auto* mesh = dynamic_cast<const TriangleMesh*>(&shape)) return paint_points(job, *mesh, thread_count, parallel);
  paint_points(job, shape, thread_count, parallel);
}

// w stays exactly 1 when the bottom row of the matrix is (0, 0, 0, 1) and no coordinate turns its
// zero products into NaN: the sum of signed zeros and 1 is 1.
bool keeps_w_one(const Matrix4& to_local, const std::vector<AxisPoint> axis_points[3]) {
  if (!(at(to_local, 3, 3) == 1.0)) return false;
  for (int a = 0; a < 3; ++a) {
    for (const AxisPoint& p : axis_points[a]) {
      if (!(p.term[3] == 0.0)) return false;
    }
  }
  return true;
}

// The smallest and largest square among `points` (not empty); the largest is NaN where a square is
// not finite, so that no tolerance derived from it compares equal.
void bound_squares(const std::vector<AxisPoint>& points, double& lo, double& hi) {
  lo = hi = points.front().square;
  bool finite = true;
  for (const AxisPoint& p : points) {
    lo = std::min(lo, p.square);
    hi = std::max(hi, p.square);
    finite &= std::isfinite(p.square);
  }
  if (!finite) hi = std::numeric_limits<double>::quiet_NaN();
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
  const bool wrap = has_periodic_axis(sim);
  std::vector<AxisPoint> axis_points[3];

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

        const Matrix4& to_local = shape.inverse_transform.to_world;
        PaintJob job{};
        job.map = &map;
        job.shape = &shape;
        job.entry = StructureIndexMap::entry_of(structure_index);
        job.to_local = &to_local;
        job.image = ox != 0 || oy != 0 || oz != 0;
        for (int a = 0; a < 3; ++a) {
          fill_axis_points(axis_points[a], sim, coords, to_local, a, range[a], offsets, wrap);
          job.points[a] = axis_points[a].data();
          job.first[a] = 2 * (range[a].lo - map.span[2 * a]);
          job.lo[a] = 0;
          job.hi[a] = 2 * range[a].extent();
        }
        job.affine = keeps_w_one(to_local, axis_points);
        job.section_along_rows = std::all_of(axis_points[2].begin(), axis_points[2].end(), [](const AxisPoint& p) {
          return p.term[0] == 0.0 && p.term[1] == 0.0;
        });
        bound_squares(axis_points[2], job.z_square_min, job.z_square_max);
        const int64_t cells = range[0].extent() * range[1].extent() * range[2].extent();
        const bool parallel = cells > SERIAL_PAINT_CELLS && *thread_count > 1;
        if (!shape.depends_on_slice()) {
          // Every write of a structure stores the same index, so without a slice to prepare the
          // order of the points is free: paint in the map's own order, z fastest.
          paint_points(job, thread_count, parallel);
          continue;
        }

        // A slice-dependent shape is painted plane by plane along its axis, the slice prepared
        // for each plane from the point at the range's lower corner.
        const int a = shape.normal_axis;
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const int s = range[b].extent() > range[c].extent() ? b : c;
        const int t = s == b ? c : b;
        for (int64_t k = range[a].lo; k < range[a].hi; ++k) {
          for (int h = 0; h < 2; ++h) {
            Vec3 slice_point;
            slice_point[a] = double((h ? coords.centers : coords.boundaries)[a][static_cast<std::size_t>(k)]);
            slice_point[s] = coords.boundaries[s][static_cast<std::size_t>(range[s].lo)];
            slice_point[t] = coords.boundaries[t][static_cast<std::size_t>(range[t].lo)];
            clamp_to_clipping_planes(clip, slice_point);
            wrap_periodic(sim, slice_point);
            shape.prepare_slice(transform_point(to_local, slice_point));
            job.lo[a] = 2 * (k - range[a].lo) + h;
            job.hi[a] = job.lo[a] + 1;
            paint_points(job, thread_count, parallel);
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
  // Fresh storage, zeroed: entries left over from an earlier use would read as structures.
  map.entries = ZeroedEntries();
  map.entries = ZeroedEntries(static_cast<std::size_t>(map.dims[0] * map.dims[1] * map.dims[2]));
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
