#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "common/tolerance.h"
#include "engine/painting.h"
#include "geometry/box.h"
#include "geometry/cylinder.h"
#include "geometry/polyslab.h"
#include "geometry/sphere.h"
#include "geometry/triangle_mesh.h"
#include "tests/geometry/mesh_fixtures.h"

namespace quelto {
namespace {

// Axis-aligned box in world coordinates, enough to drive the painting.
class WorldBox : public Geometry {
 public:
  WorldBox(Vec3 lo, Vec3 hi) : Geometry(TransformPair{}, true), lo_(lo), hi_(hi) {}
  BoundingBox bounds() const override {
    BoundingBox b;
    b.min = lo_;
    b.max = hi_;
    return b;
  }
  // Faces are inclusive after being widened by tol: a point exactly tol outside a face still
  // counts as contained. The flag is ignored because the box has no prepared slice to choose.
  bool contains(const Vec3& p, bool, double tol) const override {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo_[a] - tol || p[a] > hi_[a] + tol) return false;
    }
    return true;
  }
  // A placeholder result; no test here asserts on a distance or a normal.
  Vec3 distance_and_normal(const Vec3&, double& d, bool&, bool, double) const override {
    d = 0;
    return {};
  }

 private:
  Vec3 lo_, hi_;
};

// Counts how often prepare_slice is called, and with which local heights.
class SlicedBox : public WorldBox {
 public:
  using WorldBox::WorldBox;
  bool depends_on_slice() const override { return true; }
  // Heights are appended without a lock and are not cleared, so the test that counts them paints
  // once, on the default single thread.
  void prepare_slice(const Vec3& p) override { heights.push_back(p[normal_axis]); }
  std::vector<double> heights;
};

// The constructor derives the coordinates and the simulation box from the same boundaries, so the
// box starts out equal to the whole grid. Tests that need cells beyond the box narrow the bounds
// and the span afterwards, and both must change together because images are shifted by the span.
struct Scene {
  Simulation sim;
  Grid grid;
  GridCoordinates coords;

  explicit Scene(std::vector<float> x, std::vector<float> y, std::vector<float> z) {
    grid = make_grid(x, y, z);
    coords = copy_grid_coordinates(grid);
    for (int a = 0; a < 3; ++a) {
      sim.simulation_bounds[a][0] = grid.boundaries[a].front();
      sim.simulation_bounds[a][1] = grid.boundaries[a].back();
      sim.simulation_span[a] = sim.simulation_bounds[a][1] - sim.simulation_bounds[a][0];
    }
    // This fixed amount widens bounding boxes in the index search. Containment uses another
    // tolerance, taken from the length of the point being tested.
    sim.tolerance = float_ulp_tolerance(4.0);
  }
  // The order of the calls fixes the indices, starting at 0, and decides overlaps: a later
  // structure wins. Ownership is shared, so a test can keep its pointer and inspect the shape
  // after painting.
  void add(std::shared_ptr<Geometry> g) {
    auto s = std::make_shared<Structure>();
    s->geometry = g;
    sim.structures.push_back(s);
  }
  // The span holds a half-open cell range per axis, as lo, hi pairs. The map is new on each call
  // and must be sized before it is painted, so repeated paints of one scene do not mix.
  StructureIndexMap paint(const int64_t span[6], int64_t threads = 1) {
    StructureIndexMap map;
    init_structure_index_map(map, span);
    paint_structures(map, sim, grid, coords, &threads);
    return map;
  }
  // World coordinate of doubled-grid index `idx` on axis a.
  double coordinate(const StructureIndexMap& map, int a, int64_t idx) const {
    // Even indices are boundaries and odd ones centres, but centre k lies below boundary k,
    // between boundaries k - 1 and k. Coordinates therefore do not rise steadily with idx: on the
    // axis 0, 0.2, 0.45, index 4 is 0.45 and index 5 is 0.325.
    const int64_t cell = map.span[2 * a] + idx / 2;
    return idx % 2 ? coords.centers[a][cell] : coords.boundaries[a][cell];
  }
};

// Returns n + 1 boundaries for n cells, with steps repeating 0.2, 0.25, 0.3. From lo = 0 they run
// 0, 0.2, 0.45, 0.75, 0.95, which is where the index numbers expected in the tests come from.
std::vector<float> uneven_axis(float lo, int n) {
  std::vector<float> b{lo};
  for (int i = 0; i < n; ++i) b.push_back(b.back() + 0.2f + 0.05f * float(i % 3));
  return b;
}

TEST(Painting, WithoutStructuresNothingIsPaintedAndTheRegionIsEmpty) {
  Scene scene(uneven_axis(0, 4), uneven_axis(0, 3), uneven_axis(0, 5));
  const int64_t span[6] = {0, 4, 0, 3, 0, 5};
  const StructureIndexMap map = scene.paint(span);
  // The size is two points for each cell index, with two indices more than the span has cells: 2 *
  // (4 + 2) = 12. The first extra index carries the closing boundary; the second stays empty.
  EXPECT_EQ(map.dims[0], 12);
  EXPECT_EQ(map.dims[1], 10);
  EXPECT_EQ(map.dims[2], 14);
  for (uint32_t v : map.entries) ASSERT_EQ(v, 0u);
  EXPECT_TRUE(region_box(map, false).empty());
  EXPECT_TRUE(region_box(map, true).empty());
}

// A fresh map reads "no structure" everywhere without a fill, also where the storage of an
// earlier, painted map may come back: from the heap (small maps) or as a new mapping (large).
TEST(Painting, MapSizedAgainAfterPaintingHoldsNoStructure) {
  // With two extra indices per axis the maps hold 12^3 = 1728 and 68^3 = 314432 entries, one size
  // for each way the storage may come back.
  for (const int n : {4, 32}) {
    Scene scene(uneven_axis(0, n), uneven_axis(0, n), uneven_axis(0, n));
    scene.add(std::make_shared<WorldBox>(Vec3{-1.0, -1.0, -1.0}, Vec3{100.0, 100.0, 100.0}));
    const int64_t span[6] = {0, n, 0, n, 0, n};
    for (int round = 0; round < 2; ++round) {
      StructureIndexMap map = scene.paint(span);
      // Confirms that the map really was painted, since otherwise finding zeros after sizing it
      // again would prove nothing. The second round starts after the first round's map has been
      // destroyed.
      ASSERT_EQ(map.at(2, 2, 2), 0) << n;
      init_structure_index_map(map, span);
      for (uint32_t v : map.entries) ASSERT_EQ(v, 0u) << n << " round " << round;
    }
  }
}

// Every point of the doubled grid holds the last structure containing it: brute force over all
// points against the painting's cell ranges.
TEST(Painting, EveryPointHoldsTheLastContainingStructure) {
  Scene scene(uneven_axis(-1, 9), uneven_axis(-1.2f, 8), uneven_axis(-0.9f, 10));
  scene.add(std::make_shared<WorldBox>(Vec3{-0.5, -0.6, -0.3}, Vec3{0.4, 0.3, 0.9}));
  scene.add(std::make_shared<WorldBox>(Vec3{0.1, -0.2, 0.0}, Vec3{0.9, 1.4, 0.5}));
  // No x coordinate of the grid falls inside: the nearest are the boundary -0.8 and the centre
  // -0.675. Its widened cell range is still visited, so it must leave no mark and must not cover
  // the earlier boxes.
  scene.add(std::make_shared<WorldBox>(Vec3{-0.75, -0.75, -0.5}, Vec3{-0.74, 0.2, 0.2}));  // thinner than a cell
  for (const auto& span : {std::array<int64_t, 6>{0, 9, 0, 8, 0, 10}, std::array<int64_t, 6>{2, 7, 1, 5, 3, 9}}) {
    for (int64_t threads : {1, 4}) {
      const StructureIndexMap map = scene.paint(span.data(), threads);
      int painted = 0;
      for (int64_t i = 0; i < map.dims[0]; ++i) {
        for (int64_t j = 0; j < map.dims[1]; ++j) {
          for (int64_t k = 0; k < map.dims[2]; ++k) {
            int32_t expected = -1;
            // The last cell index on each axis has no coordinates to test. For x cells 0 to 9 the
            // map has 22 points, and i = 20 would ask for boundary 10 when the ten boundaries end
            // at 9.
            const bool paintable = i < map.dims[0] - 2 && j < map.dims[1] - 2 && k < map.dims[2] - 2;
            if (paintable) {
              const Vec3 p{scene.coordinate(map, 0, i), scene.coordinate(map, 1, j), scene.coordinate(map, 2, k)};
              // The tolerance depends on the point's own length, rounded to float. A different
              // rounding here could flip points lying right at a face.
              const double tol = float_ulp_tolerance(static_cast<float>(length(p)));
              for (std::size_t s = 0; s < scene.sim.structures.size(); ++s) {
                // There is no early exit, because a later structure has to overwrite an earlier
                // one.
                if (scene.sim.structures[s]->geometry->contains(p, false, tol)) expected = int32_t(s);
              }
            }
            ASSERT_EQ(map.at(i, j, k), expected) << i << " " << j << " " << k << " threads " << threads;
            painted += expected >= 0;
          }
        }
      }
      // Keeps the comparison from passing on a map where almost nothing was painted.
      EXPECT_GT(painted, 50);
    }
  }
}

// A non-convex tapered slab lying along x is painted plane by plane from prepared slices: every
// point against the same slab's containment computed at the point's own height.
TEST(Painting, NonConvexTaperedSlabPaintedFromPreparedSlicesMatchesItsSectionsAtEveryPoint) {
  Scene scene(uneven_axis(-1, 9), uneven_axis(-1.2f, 10), uneven_axis(-0.9f, 9));
  const std::vector<Vec2> outline = {{-0.8, -0.7}, {0.9, -0.7}, {0.9, -0.1}, {0.1, -0.2}, {0.0, 0.8}, {-0.8, 0.8}};
  const TransformPair frame = compose_transform_pairs(translation_pair({0.05, 0.0, 0.0}), axis_transform_pair(0));
  auto slab = std::make_shared<TaperedPolySlab>(frame, outline, 1.3, 0.0, 0.35);
  // Has to agree with the axis the frame lays the slab along, since slices are prepared per plane
  // of normal_axis. It is set before painting for that reason.
  slab->normal_axis = 0;
  ASSERT_TRUE(slab->depends_on_slice());
  scene.add(slab);
  const int64_t span[6] = {0, 9, 0, 10, 0, 9};
  const StructureIndexMap map = scene.paint(span);
  int painted = 0;
  for (int64_t i = 0; i < map.dims[0] - 2; ++i) {
    for (int64_t j = 0; j < map.dims[1] - 2; ++j) {
      for (int64_t k = 0; k < map.dims[2] - 2; ++k) {
        const Vec3 p{scene.coordinate(map, 0, i), scene.coordinate(map, 1, j), scene.coordinate(map, 2, k)};
        const double tol = float_ulp_tolerance(static_cast<float>(length(p)));
        // The flag asks for the section at the point's own height, which makes the expectation
        // independent of the slices prepared during painting. reference_paint passes false
        // instead, after preparing the slice itself.
        const int32_t expected = geometry_contains_world(*slab, p, true, tol) ? 0 : -1;
        ASSERT_EQ(map.at(i, j, k), expected) << i << " " << j << " " << k;
        painted += expected == 0;
      }
    }
  }
  EXPECT_GT(painted, 200);
}

TEST(Painting, StructureOutsideTheSubdomainWidensOnlyThePaintedBox) {
  Scene scene(uneven_axis(0, 10), uneven_axis(0, 10), uneven_axis(0, 10));
  // Boundaries 0, 0.2, 0.45, 0.75: the box meets cell 1 and the centre point of cell index 2.
  scene.add(std::make_shared<WorldBox>(Vec3{0.3, 0.3, 0.3}, Vec3{0.5, 0.5, 0.5}));
  const int64_t span[6] = {6, 10, 6, 10, 6, 10};
  const StructureIndexMap map = scene.paint(span);
  for (uint32_t v : map.entries) ASSERT_EQ(v, 0u);
  // The painted box uses cell indices of the whole grid and is not cut to the span 6 to 10. Index
  // 2 holds the centre 0.325 and the boundary 0.45, the two coordinates between 0.3 and 0.5.
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(map.painted_lo[a], 1u);  // [2, 3) widened by one cell each way
    EXPECT_EQ(map.painted_hi[a], 4u);
  }
  EXPECT_TRUE(region_box(map, false).empty());

  Scene far(uneven_axis(0, 10), uneven_axis(0, 10), uneven_axis(0, 10));
  far.add(std::make_shared<WorldBox>(Vec3{30, 30, 30}, Vec3{31, 31, 31}));
  const StructureIndexMap untouched = far.paint(span);
  // A low end at the maximum and a high end at 0 describe an empty range, left as it was because
  // the structure lies beyond the grid.
  EXPECT_EQ(untouched.painted_lo[0], UINT64_MAX);
  EXPECT_EQ(untouched.painted_hi[0], 0u);
}

TEST(Painting, RegionBoxCoversBothDistantStructuresAndNodesReachOneFurther) {
  Scene scene(uneven_axis(0, 12), uneven_axis(0, 12), uneven_axis(0, 12));
  scene.add(std::make_shared<WorldBox>(Vec3{0.5, 0.5, 0.5}, Vec3{0.6, 0.6, 0.6}));
  scene.add(std::make_shared<WorldBox>(Vec3{2.0, 2.0, 2.0}, Vec3{2.1, 2.1, 2.1}));
  const int64_t span[6] = {0, 12, 0, 12, 0, 12};
  const StructureIndexMap map = scene.paint(span);
  const RegionBox cells = region_box(map, false);
  for (int a = 0; a < 3; ++a) {
    // Boundaries 2 and 3 are 0.45 and 0.75, and their midpoint 0.6 is the one grid coordinate
    // inside the first box, so cell 2 is the lowest. The second box likewise holds just the centre
    // 2.1, between boundaries 8 and 9.
    EXPECT_EQ(cells.lo[a], 2);
    EXPECT_GE(cells.hi[a], 10);
    EXPECT_LE(cells.hi[a], 12);
  }
  Scene whole(uneven_axis(0, 4), uneven_axis(0, 4), uneven_axis(0, 4));
  whole.add(std::make_shared<WorldBox>(Vec3{-5, -5, -5}, Vec3{5, 5, 5}));
  const int64_t small[6] = {0, 4, 0, 4, 0, 4};
  const StructureIndexMap all = whole.paint(small);
  const RegionBox c = region_box(all, false), n = region_box(all, true);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(c.lo[a], 0);
    EXPECT_EQ(c.hi[a], 4);
    // Four cells have five boundaries, so the node range ends one past the cell range.
    EXPECT_EQ(n.hi[a], 5);
  }
}

// A periodic x axis whose grid reaches one cell beyond the simulation box on each side: a
// structure touching the lower side reappears in the top two cell indices.
TEST(Painting, PeriodicImageFillsTheCellsBeyondTheOppositeSide) {
  std::vector<float> x;
  for (int i = -1; i <= 11; ++i) x.push_back(0.1f * float(i));  // box [0, 1], one extra cell each side
  Scene scene(x, uneven_axis(0, 4), uneven_axis(0, 4));
  // The constructor took -0.1 to 1.1 from the grid, which would make the period 1.2. Bounds and
  // span are reset so that a point wraps by exactly 1.
  scene.sim.simulation_bounds[0][0] = 0.0;
  scene.sim.simulation_bounds[0][1] = 1.0;
  scene.sim.simulation_span[0] = 1.0;
  scene.sim.periodic_boundary[0] = true;
  scene.sim.tolerance = float_ulp_tolerance(4.0);
  scene.add(std::make_shared<WorldBox>(Vec3{0.0, 0.0, 0.0}, Vec3{0.25, 5, 5}));
  const int64_t span[6] = {0, 12, 0, 4, 0, 4};
  const StructureIndexMap map = scene.paint(span);
  // Point at world x = 1.05 (centre of the last cell, index 12 half 1) wraps to 0.05: inside.
  EXPECT_EQ(map.at(2 * 12 + 1, 2, 2), 0);
  // x = 1.0 (boundary of cell 11) wraps to 0.0: inside.
  EXPECT_EQ(map.at(2 * 11, 2, 2), 0);
  // x = 0.95 stays: outside.
  EXPECT_EQ(map.at(2 * 11 - 1, 2, 2), -1);
  // Without periodicity nothing beyond the box is painted.
  scene.sim.periodic_boundary[0] = false;
  const StructureIndexMap plain = scene.paint(span);
  EXPECT_EQ(plain.at(2 * 12 + 1, 2, 2), -1);
}

TEST(Painting, SliceIsPreparedBeforeBothPlanesOfEveryCellIndex) {
  Scene scene(uneven_axis(0, 6), uneven_axis(0, 6), uneven_axis(0, 6));
  auto sliced = std::make_shared<SlicedBox>(Vec3{0.5, 0.5, 0.5}, Vec3{0.9, 0.9, 0.9});
  sliced->normal_axis = 1;
  scene.add(sliced);
  const int64_t span[6] = {0, 6, 0, 6, 0, 6};
  const StructureIndexMap map = scene.paint(span);
  const int64_t lo = map.painted_lo[1], hi = map.painted_hi[1];
  // Two calls per cell index, one for the boundary plane and one for the centre plane, and none
  // repeated per row. Here the painted range is [2, 6), hence eight heights. They equal world
  // coordinates because the shape has a default frame.
  ASSERT_EQ(sliced->heights.size(), std::size_t(2 * (hi - lo)));
  for (int64_t k = lo; k < hi; ++k) {
    EXPECT_DOUBLE_EQ(sliced->heights[std::size_t(2 * (k - lo))], scene.coords.boundaries[1][k]);
    EXPECT_DOUBLE_EQ(sliced->heights[std::size_t(2 * (k - lo) + 1)], scene.coords.centers[1][k]);
  }
}

TEST(Painting, StructureReachingAnAppliedClippingPlaneExtendsToTheGridEnd) {
  Scene scene(uneven_axis(0, 8), uneven_axis(0, 8), uneven_axis(0, 8));
  ExtrusionClipping& clip = scene.sim.extrusion_clipping;
  clip.apply[2][1] = true;
  clip.bounds[2][1] = 1.0;
  clip.tolerance[2][1] = float_ulp_tolerance(1.0);
  // The top face at 1.0 just reaches the clipping plane, which is enough to extend the shape
  // upward, while the grid itself goes on to 1.95.
  scene.add(std::make_shared<WorldBox>(Vec3{0.5, 0.5, 0.5}, Vec3{0.9, 0.9, 1.0}));
  const int64_t span[6] = {0, 8, 0, 8, 0, 8};
  const StructureIndexMap map = scene.paint(span);
  // Far above the plane, the point takes the shape's value on the plane.
  const int64_t top = map.dims[2] - 3;
  // Stops at index 6, the boundary 0.75, which lies inside the box's 0.5 to 0.9. The x and y axes
  // are identical, so the same index serves for both.
  int64_t i = 0;
  while (scene.coordinate(map, 0, i) < 0.7) ++i;
  EXPECT_EQ(map.at(i, i, top), 0);
  EXPECT_GT(scene.coordinate(map, 2, top), 1.5);
}

// Straightforward painting: every point of every image range on its own, mapped with the world
// query, the slice prepared before each plane along the normal axis.
StructureIndexMap reference_paint(Scene& scene, const int64_t span[6]) {
  StructureIndexMap map;
  init_structure_index_map(map, span);
  Simulation& sim = scene.sim;
  const GridCoordinates& g = scene.coords;
  const ExtrusionClipping& clip = sim.extrusion_clipping;
  const auto point_coordinate = [&](int a, int64_t q) {
    return double((q % 2 ? g.centers : g.boundaries)[a][static_cast<std::size_t>(q / 2)]);
  };
  for (std::size_t index = 0; index < sim.structures.size(); ++index) {
    Geometry& shape = *sim.structures[index]->geometry;
    BoundingBox box = shape.cached_bounds();
    int64_t n[3];
    double lo_limit[3], hi_limit[3];
    for (int a = 0; a < 3; ++a) {
      n[a] = int64_t(scene.grid.num_cells[a]);
      lo_limit[a] = g.centers[a][0];
      hi_limit[a] = g.boundaries[a][static_cast<std::size_t>(n[a])];
      // A box that reaches an applied clipping plane is stretched to the end of the grid, because
      // points beyond the plane are later clamped onto it and can be inside the shape. This comes
      // before the widening by the tolerance.
      if (clip.apply[a][0] && clip.bounds[a][0] + clip.tolerance[a][0] >= box.min[a]) box.min[a] = lo_limit[a];
      if (clip.apply[a][1] && box.max[a] >= clip.bounds[a][1] - clip.tolerance[a][1]) box.max[a] = hi_limit[a];
      box.min[a] -= sim.tolerance;
      box.max[a] += sim.tolerance;
    }
    for (int ox = -1; ox <= 1; ++ox) {
      for (int oy = -1; oy <= 1; ++oy) {
        for (int oz = -1; oz <= 1; ++oz) {
          const int o[3] = {ox, oy, oz};
          bool skip = false;
          int64_t lo[3], hi[3];
          for (int a = 0; a < 3; ++a) {
            if (o[a] != 0) {
              // An image is considered on a periodic axis only where the grid reaches that side of
              // the simulation box; otherwise there are no points beyond it to fill.
              skip |= !sim.periodic_boundary[a] || (o[a] == 1 && hi_limit[a] < sim.simulation_bounds[a][1] - sim.tolerance) ||
                      (o[a] == -1 && sim.simulation_bounds[a][0] + sim.tolerance < lo_limit[a]);
            }
            const double bmin = box.min[a] + o[a] * sim.simulation_span[a], bmax = box.max[a] + o[a] * sim.simulation_span[a];
            lo[a] = 0;
            while (lo[a] <= n[a] && double(g.centers[a][lo[a]]) < bmin) ++lo[a];
            // Within one index the centre comes before the boundary, so the index just below the
            // first centre in range may still have its boundary in range and has to be taken back.
            if (lo[a] > 0 && double(g.boundaries[a][lo[a] - 1]) >= bmin) --lo[a];
            hi[a] = 0;
            while (hi[a] <= n[a] && double(g.centers[a][hi[a]]) <= bmax) ++hi[a];
            // An empty range stays empty; any other grows by one cell on each side as far as the
            // grid allows.
            if (lo[a] < hi[a]) {
              if (lo[a] > 0) --lo[a];
              if (hi[a] < n[a]) ++hi[a];
            }
            // An image needs at most two cell indices at its end of the axis. For the box 0 to
            // 0.25 with period 1 on the twelve-cell grid, the upper image gives [11, 13), widened
            // to [10, 13) and cut back to [11, 13).
            if (o[a] == 1 && lo[a] + 2 < hi[a]) lo[a] = hi[a] - 2;
            if (o[a] == -1 && lo[a] + 2 < hi[a]) hi[a] = lo[a] + 2;
            lo[a] = std::max(lo[a], span[2 * a]);
            // One index beyond the span end is kept, since it carries the closing boundary of the
            // last cell.
            hi[a] = std::min(hi[a], span[2 * a + 1] + 1);
            skip |= lo[a] >= hi[a];
          }
          if (skip) continue;
          const int na = shape.normal_axis;
          const int s = (na + 1) % 3, t = (na + 2) % 3;
          for (int64_t qa = 2 * lo[na]; qa < 2 * hi[na]; ++qa) {
            if (shape.depends_on_slice()) {
              Vec3 corner;
              // The slice depends on the height along the normal axis, so any in-plane position
              // will do and the low corner of the range is used.
              corner[na] = point_coordinate(na, qa);
              corner[s] = g.boundaries[s][static_cast<std::size_t>(lo[s])];
              corner[t] = g.boundaries[t][static_cast<std::size_t>(lo[t])];
              // The in-plane axes of the slice point are symmetric in s and t: their order is free.
              clamp_to_clipping_planes(clip, corner);
              wrap_periodic(sim, corner);
              shape.prepare_slice(transform_point(shape.inverse_transform.to_world, corner));
            }
            for (int64_t qs = 2 * lo[s]; qs < 2 * hi[s]; ++qs) {
              for (int64_t qt = 2 * lo[t]; qt < 2 * hi[t]; ++qt) {
                int64_t q[3];
                q[na] = qa;
                q[s] = qs;
                q[t] = qt;
                Vec3 p{point_coordinate(0, q[0]), point_coordinate(1, q[1]), point_coordinate(2, q[2])};
                const Vec3 shift = wrap_periodic(sim, p);
                bool foreign = false;
                // The upper image belongs to points beyond the upper side, which wrap downward:
                // 1.05 becomes 0.05, a negative shift. A positive shift there means the point
                // belongs to the lower image, and the reverse holds for the lower one. Unwrapped
                // points pass.
                for (int a = 0; a < 3; ++a) foreign |= (o[a] == 1 && shift[a] > 0.0) || (o[a] == -1 && shift[a] < 0.0);
                if (foreign) continue;
                clamp_to_clipping_planes(clip, p);
                const double tol = float_ulp_tolerance(static_cast<float>(length(p)));
                if (!geometry_contains_world(shape, p, false, tol)) continue;
                // Offsets are relative to the span's first cell, doubled. Writing over what is
                // there lets the last structure win.
                map.entries[static_cast<std::size_t>(map.point_offset(q[0] - 2 * span[0], q[1] - 2 * span[2],
                                                                      q[2] - 2 * span[4]))] = uint32_t(index) + 1;
              }
            }
          }
        }
      }
    }
  }
  return map;
}

// Paints the whole grid and a part of it, on one thread and on three, and compares each map
// with the point-by-point painting; adds the points the reference painted to `painted`.
void expect_painting_matches_reference(Scene& scene, const int64_t n[3], int trial, int& painted) {
  const int64_t whole[6] = {0, n[0], 0, n[1], 0, n[2]};
  const int64_t part[6] = {1, n[0] - 3, 2, n[1], 0, n[2] - 2};
  for (const int64_t* span : {whole, part}) {
    const StructureIndexMap expected = reference_paint(scene, span);
    for (int64_t threads : {1, 3}) {
      const StructureIndexMap map = scene.paint(span, threads);
      ASSERT_EQ(map.entries.size(), expected.entries.size());
      for (std::size_t q = 0; q < map.entries.size(); ++q) {
        ASSERT_EQ(map.entries[q], expected.entries[q]) << "trial " << trial << " point " << q << " threads " << threads;
      }
    }
    for (uint32_t v : expected.entries) painted += v != 0;
  }
}

// How many painted coordinates lie beyond the simulation box of [-1, 1], on the axes `counts`
// picks: the images of a periodic axis paint there.
template <class Counts>
int painted_beyond_box(Scene& scene, const int64_t n[3], Counts counts) {
  const int64_t whole[6] = {0, n[0], 0, n[1], 0, n[2]};
  const StructureIndexMap map = scene.paint(whole);
  int images = 0;
  for (int64_t i = 0; i < map.dims[0] - 2; ++i) {
    for (int64_t j = 0; j < map.dims[1] - 2; ++j) {
      for (int64_t k = 0; k < map.dims[2] - 2; ++k) {
        if (map.at(i, j, k) < 0) continue;
        const int64_t idx[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) images += counts(a) && std::fabs(scene.coordinate(map, a, idx[a])) > 1.0;
      }
    }
  }
  return images;
}

// A turn about a random axis, a scale and a shift, and now and then a projective bottom row.
TransformPair random_frame(std::mt19937& rng, bool projective) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Vec3 axis{u(rng), u(rng), u(rng)};
  const Vec3 k = axis / length(axis);
  const double angle = 3.0 * u(rng), c = std::cos(angle), sn = std::sin(angle);
  TransformPair turn;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      // The skew part of the axis-angle rotation formula. For r != col, 3 - r - col is the
      // remaining axis, and the sign is negative when col follows r cyclically: entry (0, 1) gets
      // -k[2] and (1, 0) gets +k[2]. The diagonal is handled first, as the index would leave the
      // range there.
      const double cross = r == col ? 0.0 : (((col - r + 3) % 3 == 1) ? -1.0 : 1.0) * k[3 - r - col];
      at(turn.to_world, r, col) = (r == col ? c : 0.0) + (1.0 - c) * k[r] * k[col] + sn * cross;
    }
  }
  for (int r = 0; r < 3; ++r) {
    // The inverse of a rotation is its transpose, so both directions stay consistent without
    // solving anything.
    for (int col = 0; col < 3; ++col) at(turn.to_local, r, col) = at(turn.to_world, col, r);
  }
  TransformPair scale;
  // The scale lies between 0.8 and 1.2, so it cannot reach zero and its reciprocal is well
  // defined.
  const double f = 0.8 + 0.4 * (u(rng) + 1.0) / 2.0;
  for (int r = 0; r < 3; ++r) {
    at(scale.to_world, r, r) = f;
    at(scale.to_local, r, r) = 1.0 / f;
  }
  TransformPair frame = compose_transform_pairs(translation_pair({0.6 * u(rng), 0.6 * u(rng), 0.6 * u(rng)}),
                                                compose_transform_pairs(turn, scale));
  if (projective) {
    TransformPair lean;
    const double e = 0.05 * u(rng);
    at(lean.to_world, 3, 0) = e;
    // Negating the single off-diagonal entry gives the exact inverse. With e at most 0.05 in size,
    // the divisor 1 + e * x stays near 1 over the grid.
    at(lean.to_local, 3, 0) = -e;
    frame = compose_transform_pairs(lean, frame);
  }
  return frame;
}

// Random scenes of mixed shapes (turned, scaled, shifted, projective, slice-dependent), with
// periodic images, applied clipping planes and partial subdomains: the painting equals the
// straightforward one point for point, on one thread and on several.
TEST(Painting, RandomScenesEqualThePointByPointPainting) {
  std::mt19937 rng(20261219);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int painted_total = 0, images = 0;
  for (int trial = 0; trial < 12; ++trial) {
    // One cell beyond a [-1, 1] box on every side, uneven steps, a node at exactly 0 on x.
    std::vector<float> axes[3];
    for (int a = 0; a < 3; ++a) {
      const int n = 9 + int(rng() % 4);
      for (int i = 0; i <= n; ++i) axes[a].push_back(-1.0f + 2.0f * float(i) / float(n));
      for (float& v : axes[a]) {
        if (v != -1.0f && v != 1.0f && v != 0.0f) v += 0.04f * float(u(rng));
      }
      axes[a].insert(axes[a].begin(), -1.25f);
      axes[a].push_back(1.25f);
    }
    axes[0][axes[0].size() / 2] = 0.0f;
    *std::min_element(axes[0].begin(), axes[0].end(), [](float a, float b) {
      return std::fabs(a - 0.5f) < std::fabs(b - 0.5f);
    }) = 0.5f;
    Scene scene(axes[0], axes[1], axes[2]);
    for (int a = 0; a < 3; ++a) {
      scene.sim.simulation_bounds[a][0] = -1.0;
      scene.sim.simulation_bounds[a][1] = 1.0;
      scene.sim.simulation_span[a] = 2.0;
      scene.sim.periodic_boundary[a] = rng() % 2 == 0;
    }
    if (trial % 3 == 1) {
      ExtrusionClipping& clip = scene.sim.extrusion_clipping;
      const int a = int(rng() % 3), side = int(rng() % 2);
      clip.apply[a][side] = true;
      clip.bounds[a][side] = side ? 0.5 : -0.5;
      clip.tolerance[a][side] = float_ulp_tolerance(0.5);
    }
    for (int k = 0; k < 3; ++k) {
      const TransformPair frame = random_frame(rng, trial % 4 < 2 && k == 1);
      switch ((trial + k) % 4) {
        case 0:
          scene.add(std::make_shared<Sphere>(frame, 0.3 + 0.4 * (u(rng) + 1.0) / 2.0));
          break;
        case 1:
          scene.add(std::make_shared<Box>(frame, Vec3{0.5, 0.3, 0.7}));
          break;
        case 2:
          scene.add(std::make_shared<Cylinder>(frame, 1.2, 0.4));
          break;
        default: {
          const std::vector<Vec2> outline = {{-0.6, -0.5}, {0.7, -0.5}, {0.7, -0.1}, {0.1, -0.2}, {0.0, 0.6}, {-0.6, 0.6}};
          const int axis = int(rng() % 3);
          auto slab = std::make_shared<TaperedPolySlab>(
              compose_transform_pairs(translation_pair({0.5 * u(rng), 0.5 * u(rng), 0.5 * u(rng)}), axis_transform_pair(axis)),
              outline, 1.1, 0.0, 0.3);
          slab->normal_axis = axis;
          scene.add(slab);
        }
      }
    }
    // A slab whose face lies 1.8e-7 short of the plane x = 0.5: the points of that plane are
    // inside exactly where their length (of all three coordinates) reaches 1, which doubles the
    // tolerance from 2^-23 to 2^-22.
    const double face = 0.5 - 1.8e-7;
    scene.add(std::make_shared<Box>(translation_pair({(0.45 + face) / 2, 0.0, 0.0}), Vec3{(face - 0.45) / 2, 3.0, 3.0}));
    const int64_t n[3] = {int64_t(axes[0].size()) - 1, int64_t(axes[1].size()) - 1, int64_t(axes[2].size()) - 1};
    expect_painting_matches_reference(scene, n, trial, painted_total);
    if (HasFatalFailure()) return;
    // Painted points beyond the box on a periodic axis: the wrap and the images are exercised.
    images += painted_beyond_box(scene, n, [&](int a) { return scene.sim.periodic_boundary[a]; });
  }
  EXPECT_GT(painted_total, 20000);
  EXPECT_GT(images, 100);
}

// Straight polygon slabs upright (a row of points runs along the slab's axis and takes one
// cross-section query per tolerance), along x or y and turned, with outlines of one leaf, of
// many edges and a ring drawn with a cut; the first two outlines lie on grid nodes to float
// precision, where the tolerance decides, the others reach past the box, where images paint.
// The painting equals the point-by-point one, on one thread and on several.
TEST(Painting, StraightPolygonSlabsEqualThePointByPointPainting) {
  std::mt19937 rng(20270103);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<Vec2>> outlines;
  outlines.push_back({{-0.6, -0.4}, {0.4, -0.4}, {0.6, 0.2}, {0.0, 0.6}, {-0.6, 0.4}});
  // The node at x = 0.2 (0.20000005 in float sums) lies 1.5e-7 beyond the right edge: within
  // the tolerance of points longer than 1 (2^-22), beyond that of shorter ones (2^-23), so
  // along a row that crosses that length the answer changes.
  outlines.push_back({{-0.4, -0.2}, {0.2 - 1e-7, -0.2}, {0.2 - 1e-7, 0.2}, {-0.4, 0.2}});
  std::vector<Vec2> star;
  for (int k = 0; k < 60; ++k) {
    const double a = 2.0 * 3.141592653589793 * k / 60, r = k % 2 ? 0.75 : 0.45;
    star.push_back({r * std::cos(a), r * std::sin(a)});
  }
  outlines.push_back(star);
  std::vector<Vec2> ring;
  for (int k = 0; k < 300; ++k) {
    const double a = 0.3 + 2.0 * 3.141592653589793 * k / 299;
    ring.push_back({0.8 * std::cos(a), 0.8 * std::sin(a)});
  }
  for (int k = 299; k >= 0; --k) {
    const double a = 0.3 + 2.0 * 3.141592653589793 * k / 299;
    ring.push_back({0.35 * std::cos(a), 0.35 * std::sin(a)});
  }
  outlines.push_back(ring);

  int painted_total = 0, images = 0;
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<float> axis;
    for (int i = 0; i <= 10; ++i) axis.push_back(-1.0f + 2.0f * float(i) / 10.0f);
    axis.insert(axis.begin(), -1.2f);
    axis.push_back(1.2f);
    Scene scene(axis, axis, axis);
    for (int a = 0; a < 3; ++a) {
      scene.sim.simulation_bounds[a][0] = -1.0;
      scene.sim.simulation_bounds[a][1] = 1.0;
      scene.sim.simulation_span[a] = 2.0;
      scene.sim.periodic_boundary[a] = trial >= 6 || rng() % 2 == 0;
    }
    TransformPair frame;
    const double drift = trial < 6 ? 0.0 : 0.4;
    // The second outline's slab reaches z = 1, where its rows cross the length 1.
    const double bottom = trial / 3 == 1 ? -0.1 : -0.55 + 0.1 * u(rng);
    const Vec3 shift{drift * u(rng), drift * u(rng), bottom};
    if (trial % 3 == 0) {
      frame = translation_pair(shift);
    } else if (trial % 3 == 1) {
      frame = compose_transform_pairs(translation_pair({shift.z, shift.x, shift.y}), axis_transform_pair(int(rng() % 2)));
    } else {
      frame = random_frame(rng, false);
    }
    // Dilated now and then, off the nodes only.
    const double dilation = trial >= 6 && trial % 2 ? 0.04 : 0.0;
    scene.add(std::make_shared<PolySlab>(frame, outlines[static_cast<std::size_t>(trial / 3)], 1.1, dilation,
                                         std::vector<double>{}));
    const int64_t n[3] = {int64_t(axis.size()) - 1, int64_t(axis.size()) - 1, int64_t(axis.size()) - 1};
    expect_painting_matches_reference(scene, n, trial, painted_total);
    if (HasFatalFailure()) return;
    // Painted points beyond the box on a periodic axis come from the images.
    images += painted_beyond_box(scene, n, [](int) { return true; });
  }
  EXPECT_GT(painted_total, 20000);
  EXPECT_GT(images, 100);
}

// A closed mesh: two overlapping spheres (winding two where they meet) and a box whose faces,
// edges and corners lie on grid nodes, so that rows run through them and their points are left
// to the per-point search. Untouched, shifted past the box (the images paint), turned about z
// (the rows still run along the local z, at turned local x and y) and turned at random. The
// painting equals the point-by-point one, on one thread and on several.
TEST(Painting, ClosedMeshesEqualThePointByPointPainting) {
  std::mt19937 rng(20270104);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<float> axis;
  for (int i = 0; i <= 10; ++i) axis.push_back(-1.0f + 2.0f * float(i) / 10.0f);
  axis.insert(axis.begin(), -1.2f);
  axis.push_back(1.2f);
  const auto node = [&](int i) { return double(axis[static_cast<std::size_t>(i)]); };
  std::vector<MeshTriangle> triangles = testing_mesh::icosphere(2, 0.45, {-0.2, 0.05, 0.1});
  for (const std::vector<MeshTriangle>& part :
       {testing_mesh::icosphere(2, 0.4, {0.2, -0.1, 0.0}),
        testing_mesh::box_mesh({node(3), node(2), node(4)}, {node(6), node(5), node(9)})}) {
    triangles.insert(triangles.end(), part.begin(), part.end());
  }

  int painted_total = 0, images = 0;
  for (int trial = 0; trial < 8; ++trial) {
    Scene scene(axis, axis, axis);
    for (int a = 0; a < 3; ++a) {
      scene.sim.simulation_bounds[a][0] = -1.0;
      scene.sim.simulation_bounds[a][1] = 1.0;
      scene.sim.simulation_span[a] = 2.0;
      scene.sim.periodic_boundary[a] = trial >= 4 || rng() % 2 == 0;
    }
    TransformPair frame;
    const Vec3 shift{0.5 * u(rng), 0.5 * u(rng), 0.5 * u(rng)};
    if (trial % 4 == 1) {
      frame = translation_pair(shift);
    } else if (trial % 4 == 2) {
      const double angle = 3.0 * u(rng), c = std::cos(angle), sn = std::sin(angle);
      TransformPair turn;
      at(turn.to_world, 0, 0) = c;
      at(turn.to_world, 0, 1) = -sn;
      at(turn.to_world, 1, 0) = sn;
      at(turn.to_world, 1, 1) = c;
      at(turn.to_local, 0, 0) = c;
      at(turn.to_local, 0, 1) = sn;
      at(turn.to_local, 1, 0) = -sn;
      at(turn.to_local, 1, 1) = c;
      frame = compose_transform_pairs(translation_pair(shift), turn);
    } else if (trial % 4 == 3) {
      frame = random_frame(rng, trial == 7);
    }
    scene.add(std::make_shared<TriangleMesh>(triangles, frame));
    const int64_t n[3] = {int64_t(axis.size()) - 1, int64_t(axis.size()) - 1, int64_t(axis.size()) - 1};
    expect_painting_matches_reference(scene, n, trial, painted_total);
    if (HasFatalFailure()) return;
    images += painted_beyond_box(scene, n, [](int) { return true; });
  }
  EXPECT_GT(painted_total, 10000);
  EXPECT_GT(images, 50);
}

}  // namespace
}  // namespace quelto
