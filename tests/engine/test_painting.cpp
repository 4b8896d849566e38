#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "common/tolerance.h"
#include "engine/painting.h"
#include "geometry/polyslab.h"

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
  bool contains(const Vec3& p, bool, double tol) const override {
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo_[a] - tol || p[a] > hi_[a] + tol) return false;
    }
    return true;
  }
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
  void prepare_slice(const Vec3& p) override { heights.push_back(p[normal_axis]); }
  std::vector<double> heights;
};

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
    sim.tolerance = float_ulp_tolerance(4.0);
  }
  void add(std::shared_ptr<Geometry> g) {
    auto s = std::make_shared<Structure>();
    s->geometry = g;
    sim.structures.push_back(s);
  }
  StructureIndexMap paint(const int64_t span[6], int64_t threads = 1) {
    StructureIndexMap map;
    init_structure_index_map(map, span);
    paint_structures(map, sim, grid, coords, &threads);
    return map;
  }
  // World coordinate of doubled-grid index `idx` on axis a.
  double coordinate(const StructureIndexMap& map, int a, int64_t idx) const {
    const int64_t cell = map.span[2 * a] + idx / 2;
    return idx % 2 ? coords.centers[a][cell] : coords.boundaries[a][cell];
  }
};

std::vector<float> uneven_axis(float lo, int n) {
  std::vector<float> b{lo};
  for (int i = 0; i < n; ++i) b.push_back(b.back() + 0.2f + 0.05f * float(i % 3));
  return b;
}

TEST(Painting, WithoutStructuresNothingIsPaintedAndTheRegionIsEmpty) {
  Scene scene(uneven_axis(0, 4), uneven_axis(0, 3), uneven_axis(0, 5));
  const int64_t span[6] = {0, 4, 0, 3, 0, 5};
  const StructureIndexMap map = scene.paint(span);
  EXPECT_EQ(map.dims[0], 12);
  EXPECT_EQ(map.dims[1], 10);
  EXPECT_EQ(map.dims[2], 14);
  for (int32_t v : map.points) ASSERT_EQ(v, -1);
  EXPECT_TRUE(region_box(map, false).empty());
  EXPECT_TRUE(region_box(map, true).empty());
}

// Every point of the doubled grid holds the last structure containing it: brute force over all
// points against the painting's cell ranges.
TEST(Painting, EveryPointHoldsTheLastContainingStructure) {
  Scene scene(uneven_axis(-1, 9), uneven_axis(-1.2f, 8), uneven_axis(-0.9f, 10));
  scene.add(std::make_shared<WorldBox>(Vec3{-0.5, -0.6, -0.3}, Vec3{0.4, 0.3, 0.9}));
  scene.add(std::make_shared<WorldBox>(Vec3{0.1, -0.2, 0.0}, Vec3{0.9, 1.4, 0.5}));
  scene.add(std::make_shared<WorldBox>(Vec3{-0.75, -0.75, -0.5}, Vec3{-0.74, 0.2, 0.2}));  // thinner than a cell
  for (const auto& span : {std::array<int64_t, 6>{0, 9, 0, 8, 0, 10}, std::array<int64_t, 6>{2, 7, 1, 5, 3, 9}}) {
    for (int64_t threads : {1, 4}) {
      const StructureIndexMap map = scene.paint(span.data(), threads);
      int painted = 0;
      for (int64_t i = 0; i < map.dims[0]; ++i) {
        for (int64_t j = 0; j < map.dims[1]; ++j) {
          for (int64_t k = 0; k < map.dims[2]; ++k) {
            int32_t expected = -1;
            const bool paintable = i < map.dims[0] - 2 && j < map.dims[1] - 2 && k < map.dims[2] - 2;
            if (paintable) {
              const Vec3 p{scene.coordinate(map, 0, i), scene.coordinate(map, 1, j), scene.coordinate(map, 2, k)};
              const double tol = float_ulp_tolerance(static_cast<float>(length(p)));
              for (std::size_t s = 0; s < scene.sim.structures.size(); ++s) {
                if (scene.sim.structures[s]->geometry->contains(p, false, tol)) expected = int32_t(s);
              }
            }
            ASSERT_EQ(map.at(i, j, k), expected) << i << " " << j << " " << k << " threads " << threads;
            painted += expected >= 0;
          }
        }
      }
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
  for (int32_t v : map.points) ASSERT_EQ(v, -1);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(map.painted_lo[a], 1u);  // [2, 3) widened by one cell each way
    EXPECT_EQ(map.painted_hi[a], 4u);
  }
  EXPECT_TRUE(region_box(map, false).empty());

  Scene far(uneven_axis(0, 10), uneven_axis(0, 10), uneven_axis(0, 10));
  far.add(std::make_shared<WorldBox>(Vec3{30, 30, 30}, Vec3{31, 31, 31}));
  const StructureIndexMap untouched = far.paint(span);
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
    EXPECT_EQ(n.hi[a], 5);
  }
}

// A periodic x axis whose grid reaches one cell beyond the simulation box on each side: a
// structure touching the lower side reappears in the top two cell indices.
TEST(Painting, PeriodicImageFillsTheCellsBeyondTheOppositeSide) {
  std::vector<float> x;
  for (int i = -1; i <= 11; ++i) x.push_back(0.1f * float(i));  // box [0, 1], one extra cell each side
  Scene scene(x, uneven_axis(0, 4), uneven_axis(0, 4));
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
  scene.add(std::make_shared<WorldBox>(Vec3{0.5, 0.5, 0.5}, Vec3{0.9, 0.9, 1.0}));
  const int64_t span[6] = {0, 8, 0, 8, 0, 8};
  const StructureIndexMap map = scene.paint(span);
  // Far above the plane, the point takes the shape's value on the plane.
  const int64_t top = map.dims[2] - 3;
  int64_t i = 0;
  while (scene.coordinate(map, 0, i) < 0.7) ++i;
  EXPECT_EQ(map.at(i, i, top), 0);
  EXPECT_GT(scene.coordinate(map, 2, top), 1.5);
}

}  // namespace
}  // namespace quelto
