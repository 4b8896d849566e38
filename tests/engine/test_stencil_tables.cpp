#include <gtest/gtest.h>

#include <array>

#include "engine/stencil_tables.h"

namespace quelto {
namespace {

// The tables are constants of the program image: usable at compile time, so no initialisation
// order can leave them empty.
static_assert(COMPONENT_STENCILS[0].half[0] == 1 && COMPONENT_STENCILS[0].cell[0] == 1);
static_assert(COMPONENT_STENCILS[11 * 3 + 1].half[0] == 1 && COMPONENT_STENCILS[11 * 3 + 1].cell[0] == 0);
static_assert(FACE_STENCILS[26].half[1] == 1 && NODE_QUADRANT_STENCILS[11].cell[1] == 0);

using Halves = std::array<int, 3>;  // offset from the node in half cells

// A grid with a different spacing and origin per axis, so that a wrong axis or a wrong
// half/cell reading moves a point visibly.
constexpr double ORIGIN[3] = {-1.0, 0.5, 2.0};
constexpr double SPACING[3] = {1.0, 2.0, 0.5};
constexpr int CELLS = 6;

GridCoordinates uniform_grid() {
  GridCoordinates g;
  for (int a = 0; a < 3; ++a) {
    for (int m = 0; m <= CELLS; ++m) {
      g.boundaries[a].push_back(static_cast<float>(ORIGIN[a] + m * SPACING[a]));
      // centers[m] is the midpoint of cell m - 1; centers[0] the image of the last one below.
      g.centers[a].push_back(static_cast<float>(ORIGIN[a] + (m - 0.5) * SPACING[a]));
    }
  }
  return g;
}

// Where an offset of h half cells from node (i, j, k) lies on the uniform grid.
Vec3 expected_position(const Halves& h, int i, int j, int k) {
  const int n[3] = {i, j, k};
  Vec3 p;
  for (int a = 0; a < 3; ++a) p[a] = ORIGIN[a] + (n[a] + 0.5 * h[a]) * SPACING[a];
  return p;
}

void expect_at(const StencilOffset& o, const Halves& h, const char* what) {
  const GridCoordinates g = uniform_grid();
  const Vec3 got = stencil_point_position(g, o, 2, 3, 1);
  const Vec3 want = expected_position(h, 2, 3, 1);
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(got[a], want[a]) << what << " axis " << a << " offset (" << h[0] << ", " << h[1] << ", "
                                      << h[2] << ") half cells";
  }
}

// The component stencils derived from their roles: s0 the Yee point, s1 and s2 half a cell
// before and after it along a, then the corners and side midpoints of the transverse square.
Halves component_point(int field, int a, int s) {
  const int b = (a + 1) % 3;
  const int c = (a + 2) % 3;
  Halves h{0, 0, 0};
  if (field == 0) {
    h[a] = 1;
  } else {
    h[b] = 1;
    h[c] = 1;
  }
  constexpr int RING[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  if (s == 1) h[a] -= 1;
  if (s == 2) h[a] += 1;
  if (s >= 3) {
    h[b] += RING[s - 3][0];
    h[c] += RING[s - 3][1];
  }
  return h;
}

TEST(StencilTables, ComponentStencilsFollowTheYeeGeometry) {
  for (int m = 0; m < 6; ++m) {
    for (int s = 0; s < 11; ++s) {
      SCOPED_TRACE(testing::Message() << "component " << m << " point s" << s);
      expect_at(COMPONENT_STENCILS[11 * m + s], component_point(m / 3, m % 3, s), "component");
    }
  }
}

TEST(StencilTables, ComponentStencilsMatchSpotEntriesOfTheTable) {
  const struct {
    int entry;
    Halves h;
  } cases[] = {
      {11 * 0 + 6, {1, -1, 1}},   // Ex s6 (+1/2, -1/2, +1/2)
      {11 * 1 + 3, {-1, 1, -1}},  // Ey s3
      {11 * 1 + 10, {0, 1, -1}},  // Ey s10
      {11 * 2 + 8, {1, 0, 1}},    // Ez s8
      {11 * 3 + 8, {0, 2, 1}},    // Hx s8 (0, +1, +1/2)
      {11 * 4 + 4, {0, 0, 2}},    // Hy s4 (0, 0, +1)
      {11 * 4 + 6, {2, 0, 0}},    // Hy s6 (+1, 0, 0)
      {11 * 5 + 1, {1, 1, -1}},   // Hz s1
  };
  for (const auto& c : cases) expect_at(COMPONENT_STENCILS[c.entry], c.h, "table entry");
}

TEST(StencilTables, FaceStencilsAreTheMagneticComponentPointsOfTheirNormal) {
  constexpr int H_POINTS[9] = {0, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int a = 0; a < 3; ++a) {
    for (int f = 0; f < 9; ++f) {
      const StencilOffset& face = FACE_STENCILS[9 * a + f];
      const StencilOffset& h = COMPONENT_STENCILS[11 * (3 + a) + H_POINTS[f]];
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(face.half[axis], h.half[axis]) << "normal " << a << " f" << f;
        EXPECT_EQ(face.cell[axis], h.cell[axis]) << "normal " << a << " f" << f;
      }
    }
  }
  // The face lies in the plane of its normal's lower boundary; f1 is the cell's lower corner.
  expect_at(FACE_STENCILS[9 * 1 + 3], {2, 0, 2}, "face y f3");
  expect_at(FACE_STENCILS[9 * 2 + 1], {0, 0, 0}, "face z f1");
}

TEST(StencilTables, NodeStencilsSurroundTheNode) {
  const Halves edges[7] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (int e = 0; e < 7; ++e) expect_at(NODE_EDGE_STENCIL[e], edges[e], "node edge");

  constexpr int PQ[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (int a = 0; a < 3; ++a) {
    const int p = a == 0 ? 1 : 0;
    const int q = a == 2 ? 1 : 2;
    for (int e = 0; e < 4; ++e) {
      Halves h{0, 0, 0};
      h[p] = PQ[e][0];
      h[q] = PQ[e][1];
      expect_at(NODE_QUADRANT_STENCILS[4 * a + e], h, "node quadrant");
    }
  }
}

TEST(StencilTables, EveryEntryUsesHalfAndCellZeroOrOne) {
  const auto check = [](const auto& table) {
    for (const StencilOffset& o : table) {
      for (int a = 0; a < 3; ++a) {
        EXPECT_LE(o.half[a], 1u);
        EXPECT_TRUE(o.cell[a] == 0 || o.cell[a] == 1);
      }
    }
  };
  check(COMPONENT_STENCILS);
  check(FACE_STENCILS);
  check(NODE_EDGE_STENCIL);
  check(NODE_QUADRANT_STENCILS);
}

TEST(StencilTables, DoubledGridIndexPutsTheCentreBelowItsBoundary) {
  // Hx s1 lies half a cell below the node on x: the centre point carried by cell index n itself.
  const StencilOffset& hx_s1 = COMPONENT_STENCILS[11 * 3 + 1];
  EXPECT_EQ(stencil_map_index(hx_s1, 0, 5, 3), 2 * (5 - 3) + 1);
  // Ex s2 is the next node along x: the boundary point of cell index n + 1.
  const StencilOffset& ex_s2 = COMPONENT_STENCILS[2];
  EXPECT_EQ(stencil_map_index(ex_s2, 0, 5, 3), 2 * (6 - 3));
  // Ex s0 is the midpoint of cell n: the centre point of cell index n + 1.
  EXPECT_EQ(stencil_map_index(COMPONENT_STENCILS[0], 0, 5, 3), 2 * (6 - 3) + 1);
  EXPECT_EQ(component_stencil(1, 2), &COMPONENT_STENCILS[55]);
  EXPECT_EQ(face_stencil(2), &FACE_STENCILS[18]);
}

}  // namespace
}  // namespace quelto
