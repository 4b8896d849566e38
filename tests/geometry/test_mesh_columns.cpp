#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/tolerance.h"
#include "geometry/mesh_columns.h"
#include "geometry/triangle_mesh.h"
#include "tests/geometry/mesh_fixtures.h"

namespace quelto {
namespace {

using testing_mesh::box_mesh;
using testing_mesh::icosphere;
using testing_mesh::uv_sphere;
using testing_mesh::winding_number;

double tolerance_at(const Vec3& p) { return float_ulp_tolerance(static_cast<float>(length(p))); }

std::vector<MeshTriangle> joined(std::vector<MeshTriangle> a, const std::vector<MeshTriangle>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Counts {
  int sure = 0;
  int total = 0;
};

// Every certain column answer must be the random-ray answer; the ray test is the oracle.
Counts expect_columns_agree_with_rays(const std::vector<MeshTriangle>& triangles,
                                      const std::vector<Vec3>& points, const std::string& label) {
  const TriangleMesh mesh(triangles, TransformPair{});
  Counts counts;
  for (const MeshColumns& columns : mesh.surface.columns) EXPECT_TRUE(columns.usable) << label;
  for (const Vec3& p : points) {
    const double tol = tolerance_at(p);
    const bool rays = mesh_contains_point_by_rays(mesh.surface, p, tol);
    ++counts.total;
    bool sure = false;
    for (const MeshColumns& columns : mesh.surface.columns) {
      const ColumnAnswer column = column_contains(columns, p, tol);
      if (column == ColumnAnswer::Unsure) continue;
      sure = true;
      EXPECT_EQ(column == ColumnAnswer::Inside, rays)
          << label << " axis " << columns.axis << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
    }
    counts.sure += sure;
    EXPECT_EQ(mesh_contains_point(mesh.surface, p, tol), rays)
        << label << " combined test at (" << p.x << ", " << p.y << ", " << p.z << ")";
  }
  return counts;
}

std::vector<Vec3> random_points(uint32_t seed, int count, double lo, double hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<Vec3> out;
  for (int i = 0; i < count; ++i) out.push_back({u(rng), u(rng), u(rng)});
  return out;
}

// A lattice through the faces, edges and corners of [0, 1]^3 and through the sphere's poles.
std::vector<Vec3> aligned_points(double step, double lo, double hi) {
  std::vector<Vec3> out;
  for (double x = lo; x <= hi; x += step) {
    for (double y = lo; y <= hi; y += step) {
      for (double z = lo; z <= hi; z += step) out.push_back({x, y, z});
    }
  }
  return out;
}

TEST(MeshColumns, CertainAnswersAgreeWithTheRayTestInGeneralPosition) {
  struct Case {
    const char* label;
    std::vector<MeshTriangle> triangles;
  };
  const Case cases[] = {
      {"icosphere", icosphere(3, 0.8, {0.03, -0.02, 0.01})},
      {"overlapping spheres (winding two)", joined(icosphere(2, 0.6, {-0.2, 0.0, 0.0}),
                                                    icosphere(2, 0.6, {0.25, 0.1, 0.0}))},
      {"inside-out sphere (winding minus one)", [] {
         std::vector<MeshTriangle> out;
         for (const MeshTriangle& t : icosphere(2, 0.7)) out.push_back(make_mesh_triangle(t.vert0, t.vert2, t.vert1));
         return out;
       }()},
      {"rotated box", [] {
         std::vector<MeshTriangle> out;
         const double c = std::cos(0.3), s = std::sin(0.3);
         for (const MeshTriangle& t : box_mesh({-0.5, -0.4, -0.3}, {0.5, 0.4, 0.3})) {
           auto r = [&](const Vec3& v) { return Vec3{c * v.x - s * v.z, v.y, s * v.x + c * v.z}; };
           out.push_back(make_mesh_triangle(r(t.vert0), r(t.vert1), r(t.vert2)));
         }
         return out;
       }()},
  };
  for (const Case& c : cases) {
    const Counts counts = expect_columns_agree_with_rays(c.triangles, random_points(8, 3000, -1.0, 1.0), c.label);
    // Points in general position are nearly all decided by the column.
    EXPECT_GT(counts.sure, counts.total * 95 / 100) << c.label;
  }
}

TEST(MeshColumns, GridAlignedFacesEdgesAndCornersAgreeWithTheRayTest) {
  // Points on the cube's faces, edges and corners and on lines grazing them.
  expect_columns_agree_with_rays(box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}), aligned_points(0.125, -0.25, 1.25),
                                 "unit cube");
  // Faces split along diagonals that lattice lines cross exactly.
  expect_columns_agree_with_rays(box_mesh({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}), aligned_points(0.1, -0.7, 0.7),
                                 "centred cube");
  // Just off the faces, within the tolerance: inside by the near-surface rule on either side.
  std::vector<Vec3> near_faces;
  for (const Vec3& p : aligned_points(0.125, -0.25, 1.25)) {
    for (double off : {-3e-8, 3e-8}) near_faces.push_back({p.x + off, p.y - off, p.z + off});
  }
  expect_columns_agree_with_rays(box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}), near_faces, "near the cube's faces");
  // Poles and vertices of the icosphere on the lattice's axes.
  expect_columns_agree_with_rays(icosphere(2, 0.5), aligned_points(0.0625, -0.625, 0.625), "icosphere on axes");
}

TEST(MeshColumns, StrictlyInsideAndOutsideTheAlignedCubeAreCertain) {
  const std::vector<MeshTriangle> cube = box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
  const MeshColumns along_z = build_mesh_columns(cube, 2, true);
  const MeshColumns along_x = build_mesh_columns(cube, 0, true);
  const struct {
    Vec3 p;
    ColumnAnswer z, x;
  } table[] = {
      {{0.3, 0.7, 0.2}, ColumnAnswer::Inside, ColumnAnswer::Inside},
      {{0.3, 0.7, 1.2}, ColumnAnswer::Outside, ColumnAnswer::Outside},
      {{0.3, 0.7, -0.2}, ColumnAnswer::Outside, ColumnAnswer::Outside},
      {{1.5, 0.4, 0.7}, ColumnAnswer::Outside, ColumnAnswer::Outside},
      {{0.5, 0.5, 1.0}, ColumnAnswer::Unsure, ColumnAnswer::Unsure},   // on the top face
      {{0.6, 0.4, 1.0 + 3e-8}, ColumnAnswer::Unsure, ColumnAnswer::Unsure},  // within the tolerance above it
      // The z column runs along the top and bottom faces' diagonal; the x column crosses the
      // side faces inside.
      {{0.3, 0.3, 0.4}, ColumnAnswer::Unsure, ColumnAnswer::Inside},
      {{1.0, 0.5, 0.5}, ColumnAnswer::Unsure, ColumnAnswer::Unsure},   // in a side face
      {{0.2, 0.6, 0.6}, ColumnAnswer::Inside, ColumnAnswer::Unsure},   // the x column on a diagonal
  };
  for (const auto& row : table) {
    const double tol = tolerance_at(row.p);
    EXPECT_EQ(column_contains(along_z, row.p, tol), row.z) << "z (" << row.p.x << ", " << row.p.y << ", " << row.p.z << ")";
    EXPECT_EQ(column_contains(along_x, row.p, tol), row.x) << "x (" << row.p.x << ", " << row.p.y << ", " << row.p.z << ")";
  }
  // A tolerance the columns cannot vouch for leaves every point to the rays.
  EXPECT_EQ(column_contains(along_z, {0.3, 0.7, 0.2}, 0.01), ColumnAnswer::Unsure);
  // Unusable columns decide nothing.
  EXPECT_EQ(column_contains(build_mesh_columns(cube, 2, false), {0.3, 0.7, 0.2}, 1e-7), ColumnAnswer::Unsure);
}

TEST(MeshColumns, OnlyClosedConsistentSurfacesCount) {
  std::vector<MeshTriangle> cube = box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
  EXPECT_TRUE(closed_surface(cube));
  std::vector<MeshTriangle> open = cube;
  open.pop_back();
  EXPECT_FALSE(closed_surface(open));
  std::vector<MeshTriangle> flipped = cube;
  flipped[0] = make_mesh_triangle(cube[0].vert0, cube[0].vert2, cube[0].vert1);
  EXPECT_FALSE(closed_surface(flipped));
  // The x = 0 face refined into a fan around its centre still closes; splitting one of its
  // edges only on this side (a T-junction) does not.
  const std::vector<MeshTriangle> others(cube.begin() + 2, cube.end());
  const Vec3 a{0, 0, 0}, b{0, 0, 1}, c{0, 1, 1}, d{0, 1, 0}, m{0, 0.5, 0.5}, e{0, 0, 0.5};
  auto with_fan = [&](const std::vector<std::array<Vec3, 3>>& fan) {
    std::vector<MeshTriangle> out = others;
    for (const auto& tri : fan) out.push_back(make_mesh_triangle(tri[0], tri[1], tri[2]));
    return out;
  };
  EXPECT_TRUE(closed_surface(with_fan({{a, b, m}, {b, c, m}, {c, d, m}, {d, a, m}})));
  EXPECT_FALSE(closed_surface(with_fan({{a, e, m}, {e, b, m}, {b, c, m}, {c, d, m}, {d, a, m}})));
  EXPECT_FALSE(build_mesh_columns({}, 2, true).usable);
}

// A closed outward cylinder along the unit vector `axis`, each cap a fan around its centre.
std::vector<MeshTriangle> fan_cylinder(double radius, double len, Vec3 axis, int segments) {
  axis = axis / length(axis);
  const Vec3 helper = std::fabs(axis.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  const Vec3 u = cross(axis, helper) / length(cross(axis, helper));
  const Vec3 v = cross(axis, u);
  const Vec3 bottom = -0.5 * len * axis, top = 0.5 * len * axis;
  std::vector<MeshTriangle> out;
  for (int i = 0; i < segments; ++i) {
    // The last segment closes on the first one's corner exactly.
    const double p0 = 2 * M_PI * i / segments, p1 = 2 * M_PI * ((i + 1) % segments) / segments;
    const Vec3 r0 = radius * (std::cos(p0) * u + std::sin(p0) * v);
    const Vec3 r1 = radius * (std::cos(p1) * u + std::sin(p1) * v);
    out.push_back(make_mesh_triangle(bottom + r0, bottom + r1, top + r1));
    out.push_back(make_mesh_triangle(bottom + r0, top + r1, top + r0));
    out.push_back(make_mesh_triangle(bottom, bottom + r1, bottom + r0));
    out.push_back(make_mesh_triangle(top, top + r0, top + r1));
  }
  return out;
}

std::size_t entry_budget(std::size_t triangles) { return std::max<std::size_t>(std::size_t{1} << 20, 32 * triangles); }

TEST(MeshColumns, SliversAcrossTheWholeShadowCostEntriesOnlyWhereTheyPass) {
  // 24,000 triangles along the diagonal of the xy plane: their boxes cover nearly every bin
  // of the z columns.
  const std::vector<MeshTriangle> sliver = fan_cylinder(0.05, 1.6, {1, 1, 0}, 6000);
  const TriangleMesh mesh(sliver, TransformPair{});
  for (const MeshColumns& columns : mesh.surface.columns) {
    EXPECT_LE(columns.bin_items.size(), entry_budget(sliver.size())) << "axis " << columns.axis;
  }
  // Around the axis and across the ends, inside and out.
  std::vector<Vec3> points = random_points(4, 300, -0.7, 0.7);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> along(-0.9, 0.9), across(-0.08, 0.08);
  for (int i = 0; i < 700; ++i) {
    const double t = along(rng) / std::sqrt(2.0), w = across(rng);
    points.push_back({t + w / std::sqrt(2.0), t - w / std::sqrt(2.0), across(rng)});
  }
  expect_columns_agree_with_rays(sliver, points, "sliver cylinder");
}

TEST(MeshColumns, CrowdedBinsAreLeftToTheRaysWithinTheBudget) {
  // A box 3,000 times over piles its copies' shadows into the same bins; a sphere clear of it
  // along both axes keeps its bins.
  std::vector<MeshTriangle> triangles = icosphere(3, 0.4, {-0.5, -0.5, -0.5});
  const std::vector<MeshTriangle> box = box_mesh({0.2, 0.15, 0.2}, {0.6, 0.65, 0.55});
  for (int copy = 0; copy < 3000; ++copy) triangles.insert(triangles.end(), box.begin(), box.end());
  const TriangleMesh mesh(triangles, TransformPair{});
  for (const MeshColumns& columns : mesh.surface.columns) {
    const std::size_t crowded = std::count(columns.crowded.begin(), columns.crowded.end(), 1);
    EXPECT_GT(crowded, 0u) << "axis " << columns.axis;
    EXPECT_LT(crowded, columns.crowded.size() / 4) << "axis " << columns.axis;
    EXPECT_LE(columns.bin_items.size(), entry_budget(triangles.size())) << "axis " << columns.axis;
  }
  const std::vector<Vec3> in_sphere_box = random_points(6, 400, -0.35, 0.35);
  std::vector<Vec3> points = random_points(5, 300, -1.0, 1.0);
  for (const Vec3& p : in_sphere_box) points.push_back(p + Vec3{-0.5, -0.5, -0.5});
  const Counts counts = expect_columns_agree_with_rays(triangles, points, "sphere and piled boxes");
  // The sphere's points are still decided by the columns.
  EXPECT_GT(counts.sure, 400);
}

TEST(MeshColumns, OpenSurfaceFallsBackToTheRays) {
  std::vector<MeshTriangle> open = box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
  open.pop_back();
  ASSERT_FALSE(closed_surface(open));
  const MeshColumns columns[2] = {build_mesh_columns(open, 2, false), build_mesh_columns(open, 0, false)};
  for (const Vec3& p : random_points(3, 50, -0.2, 1.2)) {
    for (const MeshColumns& c : columns) EXPECT_EQ(column_contains(c, p, tolerance_at(p)), ColumnAnswer::Unsure);
  }
}

TEST(MeshColumns, HoleTooLargeToPatchLeavesTheMeshToTheRays) {
  // A sphere without its upper half: its rim has far more edges than are ever patched.
  std::vector<MeshTriangle> bowl;
  for (const MeshTriangle& t : icosphere(4, 1.0)) {
    if (t.vert0.z + t.vert1.z + t.vert2.z < 0.0) bowl.push_back(t);
  }
  ASSERT_GT(unmatched_edges(corner_vertex_ids(bowl)).size(), 64u);
  const TriangleMesh mesh(bowl, TransformPair{});
  EXPECT_TRUE(mesh.surface.patches.empty());
  for (const MeshColumns& columns : mesh.surface.columns) EXPECT_FALSE(columns.usable) << "axis " << columns.axis;

  // Rays kept heading down, away from the open rim, see the bowl as the sphere it was.
  RayTestState& state = ray_test_state();
  struct Restore {
    RayTestState& s;
    double low, high;
    ~Restore() {
      s.direction_low = low;
      s.direction_high = high;
    }
  } restore{state, state.direction_low, state.direction_high};
  state.direction_low = -1.0;
  state.direction_high = -0.05;
  int inside = 0, outside = 0;
  for (const Vec3& p : random_points(12, 2000, -1.3, 1.3)) {
    const double r = length(p);
    if (p.z > -0.1 || (r > 0.95 && r < 1.05)) continue;  // near the rim or the faceted surface
    const bool expected = r < 1.0;
    (expected ? inside : outside)++;
    EXPECT_EQ(mesh.contains(p, false, tolerance_at(p)), expected) << p.x << ", " << p.y << ", " << p.z;
  }
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 100);
}

// A column gathered once answers every point of it as the per-point search does: at heights
// on a lattice, at random, and at and just around each crossing, where the margin decides.
// Columns through corners and edges of the lattice-aligned cube, through crowded bins, past 32
// crossings (17 stacked boxes) and over an open surface take the per-point search instead.
TEST(MeshColumns, GatheredColumnAnswersEveryHeightAsThePointSearchDoes) {
  std::vector<MeshTriangle> stacked;
  for (int k = 0; k < 17; ++k) {
    stacked = joined(stacked, box_mesh({-0.3, -0.3, -0.9 + 0.1 * k}, {0.3, 0.3, -0.85 + 0.1 * k}));
  }
  std::vector<MeshTriangle> piled = icosphere(2, 0.4, {-0.5, -0.5, -0.5});
  const std::vector<MeshTriangle> box = box_mesh({0.2, 0.15, 0.2}, {0.6, 0.65, 0.55});
  for (int copy = 0; copy < 3000; ++copy) piled.insert(piled.end(), box.begin(), box.end());
  std::vector<MeshTriangle> open = box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
  open.pop_back();
  struct Case {
    const char* label;
    std::vector<MeshTriangle> triangles;
    bool closed;
  };
  const Case cases[] = {
      {"overlapping spheres", joined(icosphere(2, 0.6, {-0.2, 0.0, 0.0}), icosphere(2, 0.6, {0.25, 0.1, 0.0})), true},
      {"unit cube", box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}), true},
      {"stacked boxes", stacked, true},
      {"piled boxes", piled, true},
      {"open box", open, false},
  };
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    const MeshColumns columns = build_mesh_columns(c.triangles, 2, c.closed);
    // A painted row asks the mesh's own columns, with what holds for the whole column decided once.
    const TriangleMesh mesh(c.triangles, TransformPair{});
    std::vector<std::pair<double, double>> sections;
    for (double x = -1.0; x <= 1.0; x += 0.125) {
      for (double y = -1.0; y <= 1.0; y += 0.125) sections.push_back({x, y});
    }
    for (int k = 0; k < 300; ++k) sections.push_back({u(rng), u(rng)});
    int crossing_columns = 0, per_point_columns = 0, asked = 0;
    for (const auto& [x, y] : sections) {
      ColumnCrossings column;
      gather_column(columns, x, y, column);
      per_point_columns += !column.gathered;
      crossing_columns += column.gathered && column.kind == ColumnCrossings::Kind::Crossings && column.count >= 2;
      std::vector<double> heights;
      for (double z = -1.0; z <= 1.0; z += 0.0625) heights.push_back(z);
      for (int k = 0; k < 20; ++k) heights.push_back(u(rng));
      for (int k = 0; column.gathered && k < column.count; ++k) {
        for (double f : {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0}) heights.push_back(column.z[k] + f * columns.margin);
        // Where the margin along the crossing's normal ends, and a float step either side.
        const double edge = columns.margin / std::fabs(column.nz[k]);
        for (double f : {-1.0 - 0x1p-19, -1.0, -1.0 + 0x1p-21, 1.0 - 0x1p-21, 1.0, 1.0 + 0x1p-19}) {
          const double z = column.z[k] + f * edge;
          heights.insert(heights.end(), {std::nextafter(z, -2.0), z, std::nextafter(z, 2.0)});
        }
      }
      ColumnCrossings own;
      gather_column(mesh.surface.columns[0], x, y, own);
      GatheredColumnAnswers answers(mesh.surface, own);
      for (double z : heights) {
        const Vec3 p{x, y, z};
        for (double tol : {tolerance_at(p), 0.0, columns.margin}) {
          ++asked;
          const ColumnAnswer along = column_contains_along(columns, column, p, tol);
          ASSERT_EQ(along, column_contains(columns, p, tol))
              << c.label << " at (" << x << ", " << y << ", " << z << ") tol " << tol;
          const ColumnAnswer row = answers.at(p, tol);
          if (row != ColumnAnswer::Unsure || (c.closed && own.gathered && own.kind != ColumnCrossings::Kind::Unsure)) {
            ASSERT_EQ(row, along) << c.label << " row at (" << x << ", " << y << ", " << z << ") tol " << tol;
          }
        }
      }
    }
    EXPECT_GT(asked, 10000) << c.label;
    if (std::string(c.label) == "stacked boxes") {
      EXPECT_GT(per_point_columns, 20);
    } else if (c.closed) {
      EXPECT_GT(crossing_columns, 20) << c.label;
    }
  }
  // Columns along another axis are never gathered: their rows do not run along z.
  const MeshColumns along_x = build_mesh_columns(box_mesh({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}), 0, true);
  ColumnCrossings column;
  gather_column(along_x, 0.5, 0.5, column);
  EXPECT_FALSE(column.gathered);
}

// A sphere whose meridians lie in the planes x = 0 and y = 0: at y = 0 every column along z
// and along x runs through a projected meridian edge, and the column along y settles the point.
TEST(MeshColumns, AlongYSettlesThePointsOnASymmetryPlane) {
  const std::vector<MeshTriangle> sphere = uv_sphere(24, 0.7);
  ASSERT_GT(testing_mesh::enclosed_volume(sphere), 0.0);
  const TriangleMesh mesh(sphere, TransformPair{});
  ASSERT_EQ(mesh.surface.columns[2].axis, 1);
  int points = 0, left_by_z_and_x = 0, settled_along_y = 0;
  for (int i = -9; i <= 9; ++i) {
    for (int k = -9; k <= 9; ++k) {
      const Vec3 p{0.1 * i, 0.0, 0.1 * k + 0.013};
      // The plane x = 0 holds meridians too; beyond the sphere's shadow every column is certain.
      if (i == 0 || p.x * p.x + p.z * p.z > 0.6 * 0.6) continue;
      const double tol = tolerance_at(p);
      const bool inside = winding_number(sphere, p) > 0.5;
      ++points;
      const bool open_z = column_contains(mesh.surface.columns[0], p, tol) == ColumnAnswer::Unsure;
      const bool open_x = column_contains(mesh.surface.columns[1], p, tol) == ColumnAnswer::Unsure;
      const ColumnAnswer along_y = column_contains(mesh.surface.columns[2], p, tol);
      if (along_y != ColumnAnswer::Unsure) {
        EXPECT_EQ(along_y == ColumnAnswer::Inside, inside) << "at (" << p.x << ", " << p.y << ", " << p.z << ")";
      }
      if (open_z && open_x) {
        ++left_by_z_and_x;
        settled_along_y += along_y != ColumnAnswer::Unsure;
      }
      EXPECT_EQ(mesh_contains_point(mesh.surface, p, tol), inside) << "at (" << p.x << ", " << p.y << ", " << p.z << ")";
    }
  }
  EXPECT_GT(left_by_z_and_x, points * 9 / 10);
  EXPECT_GT(settled_along_y, left_by_z_and_x * 95 / 100);
}

}  // namespace
}  // namespace quelto
