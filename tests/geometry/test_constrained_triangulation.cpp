#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/constrained_triangulation.h"

namespace quelto {
namespace {

std::vector<TriangulationEdge> outline_edges(std::size_t n) {
  std::vector<TriangulationEdge> edges;
  for (std::size_t i = 0; i < n; ++i) {
    const auto j = static_cast<uint32_t>(i == 0 ? n - 1 : i - 1);
    edges.push_back(std::minmax(j, static_cast<uint32_t>(i)));
  }
  return edges;
}

double twice_area(const std::vector<Vec2>& p, const TriangulationTriangle& t) {
  return cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]]);
}

// The outline's vertices, its edges constrained: the interior triangles, or nothing when the
// edges are refused.
bool triangulate(const std::vector<Vec2>& outline, std::vector<TriangulationTriangle>& out) {
  ConstrainedTriangulation t;
  t.insert_vertices(outline);
  if (!t.conform_to_edges(outline_edges(outline.size()))) return false;
  out = t.interior_triangles();
  return true;
}

TEST(ConstrainedTriangulation, InteriorTrianglesTileTheOutlineCounterClockwise) {
  struct Case {
    const char* name;
    std::vector<Vec2> outline;
    double area;
  };
  const Case cases[] = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1.0},
      // Non-convex: the reflex corner's triangles outside the L must be erased.
      {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 3.0},
      // A comb whose teeth leave outside pockets inside the convex hull.
      {"comb", {{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 8.0},
      // Clockwise input: the triangles still are counter-clockwise.
      {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 1.0},
  };
  for (const Case& c : cases) {
    std::vector<TriangulationTriangle> triangles;
    ASSERT_TRUE(triangulate(c.outline, triangles)) << c.name;
    // A simple polygon of n vertices without added points has n - 2 triangles.
    EXPECT_EQ(triangles.size(), c.outline.size() - 2) << c.name;
    double area = 0.0;
    for (const TriangulationTriangle& t : triangles) {
      for (uint32_t k : t) ASSERT_LT(k, c.outline.size()) << c.name;
      EXPECT_GT(twice_area(c.outline, t), 0.0) << c.name;
      area += twice_area(c.outline, t) / 2.0;
    }
    EXPECT_NEAR(area, c.area, 1e-12) << c.name;
  }
}

TEST(ConstrainedTriangulation, EdgesThatBoundNoSimplePolygonAreRefused) {
  struct Case {
    const char* name;
    std::vector<Vec2> outline;
  };
  const Case cases[] = {
      {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}},
      // The crossing of two long edges, where no vertex lies.
      {"crossed arms", {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, -2}, {2, -2}, {2, 2}, {0, 2}}},
      // Vertex 3 touches edge 0 -> 1 between its ends.
      {"vertex on an edge", {{0, 0}, {2, 0}, {2, 1}, {1, 0}, {0, 1}}},
      // All on one line: the last edge runs through vertex 1.
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<TriangulationTriangle> triangles;
    EXPECT_FALSE(triangulate(c.outline, triangles)) << c.name;
  }
  // Equal edges (a two-vertex outline walked there and back) bound nothing either.
  ConstrainedTriangulation t;
  t.insert_vertices({{0, 0}, {1, 0}, {0, 1}});
  EXPECT_FALSE(t.conform_to_edges({{0, 1}, {0, 1}}));
}

TEST(ConstrainedTriangulation, AnEqualOrNonFinitePointIsRefusedOnInsertion) {
  ConstrainedTriangulation t;
  EXPECT_THROW(t.insert_vertices({{0, 0}, {1, 0}, {1, 1}, {1, 0}}), TriangulationError);
  ConstrainedTriangulation u;
  EXPECT_THROW(u.insert_vertices({{0, 0}, {NAN, 0}}), TriangulationError);
  // Points closer than any tolerance are still distinct vertices.
  ConstrainedTriangulation v;
  EXPECT_NO_THROW(v.insert_vertices({{0, 0}, {1, 0}, {1, 1e-300}, {0, 1}}));
}

}  // namespace
}  // namespace quelto
