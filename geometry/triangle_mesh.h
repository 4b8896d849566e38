#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/mesh_columns.h"
#include "geometry/mesh_triangle.h"
#include "geometry/triangle_octree.h"

namespace quelto {

inline constexpr uint64_t MAX_RAY_ATTEMPTS = 50;
// From this many triangles on, a distance's sign comes from the ray test.
inline constexpr uint64_t FAST_MESH_LIMIT = 50000;

enum class RayBoundKind : int32_t { Boxes = 1, Spheres = 2 };

// The axes of MeshSurface::columns, in the order they are asked.
inline constexpr int COLUMN_AXES[3] = {2, 0, 1};

// What the inside test and the nearest search read.
struct MeshSurface {
  // Tells this surface's entries apart in the per-thread query memory; never reused.
  uint64_t id = 0;
  std::vector<MeshTriangle> triangles;  // input order
  uint64_t max_ray_attempts = MAX_RAY_ATTEMPTS;
  uint64_t triangle_count = 0;
  std::unique_ptr<Vec3[]> vertices;              // corners of triangle i at 3i, 3i+1, 3i+2
  std::unique_ptr<IndexTriple[]> vertex_triples;  // (3i, 3i+1, 3i+2)
  std::vector<TriangleOctreeNode> octree;         // root at 0
  NearestSearchTree search;                       // the octree as the nearest search reads it
  RayBoundKind ray_bound_kind = RayBoundKind::Spheres;
  // The sign at an edge or a corner, for meshes with fast_distance. Per triangle edge i (corner i
  // to corner i + 1): the triangle across it when exactly one other triangle holds that edge, run
  // the other way; -1 otherwise. Per corner: the angle-weighted normal of its vertex when the
  // triangles around the vertex close into a single fan; zero otherwise. Corners are matched by
  // exact value.
  std::vector<int32_t> edge_neighbours;
  std::vector<Vec3> corner_normals;
  // Certain answers along +z, then along +x, then along +y for the points the earlier columns
  // leave open (a column in a face or through an edge), tried before any random ray. Meshes
  // symmetric about the grid's planes put whole rows of points on projected edges of both the z
  // and the x columns; the y column settles them.
  MeshColumns columns[3];
  // A surface with a few holes: the columns are built over it with each hole closed by a fan,
  // and answer only where every hole's patch, seen from the point, covers a tiny share of the
  // directions (a random ray would cross it that rarely). One bounding sphere per patch.
  struct PatchSphere {
    Vec3 centre;
    double radius2 = 0.0;
  };
  std::vector<PatchSphere> patches;
  // Reach of the per-thread list of triangles near the last searched point: a few mean edge
  // lengths, so that the list serves the points of a stencil and of its neighbours.
  double local_reach = 0.0;
};

// Per-thread state of the inside test: the direction generator and scratch lists that keep
// their capacity from call to call.
struct RayTestState {
  uint32_t generator = 1;  // minimal standard LCG: 16807 x state mod (2^31 - 1)
  double direction_low = -1.0;
  double direction_high = 1.0;
  bool seeded = false;
  std::vector<int32_t> hit_leaves;
  std::vector<uint64_t> candidates;
};

// The calling thread's state, created on its first use.
RayTestState& ray_test_state();

// A closed surface of triangles, outward by corner order.
class TriangleMesh final : public Geometry {
 public:
  TriangleMesh(const std::vector<MeshTriangle>& triangles, const TransformPair& transform);
  // The same, taking over the list instead of copying it.
  TriangleMesh(std::vector<MeshTriangle>&& triangles, const TransformPair& transform);

  BoundingBox bounds() const override;
  bool contains(const Vec3& p, bool compute_section, double tol) const override;
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool use_planar,
                           double tol) const override;

  MeshSurface surface;
};

// Inside the closed surface by a random-ray crossing count, or within tol of a triangle met.
bool mesh_contains_point(const MeshSurface& surface, const Vec3& p, double tol);
// The same, with the answer along z read from `column` (gathered through p's local x and y by
// gather_column over surface.columns[0]) where it holds p; null asks the columns afresh.
bool mesh_contains_point_in_column(const MeshSurface& surface, const ColumnCrossings* column, const Vec3& p,
                                   double tol);
// The answers of mesh_contains_point_in_column for the points of a gathered column where the
// column alone settles them (a closed surface, a certain count), with what holds for the whole
// column decided once: a painted row asks at every point. Unsure leaves the point to
// mesh_contains_point_in_column. A certain count is the one the thread's remembered answers
// would give: both are the winding number.
class GatheredColumnAnswers {
 public:
  GatheredColumnAnswers(const MeshSurface& surface, const ColumnCrossings& column)
      : columns_(surface.columns[0]),
        column_(column),
        settles_(surface.max_ray_attempts > 0 && columns_.usable && surface.patches.empty() && column.gathered &&
                 column.kind != ColumnCrossings::Kind::Unsure && std::isfinite(column.x) &&
                 std::isfinite(column.y)) {
    if (settles_) find_gaps();
  }

  ColumnAnswer at(const Vec3& p, double tol) {
    if (!settles_ || !(p.x == column_.x) || !(p.y == column_.y) || !std::isfinite(p.z)) return ColumnAnswer::Unsure;
    // Most rows meet one tolerance only.
    if (!(tol == tol_)) {
      tol_ = tol;
      tol_allows_ = column_tolerance_allows(columns_, tol);
    }
    if (!tol_allows_) return ColumnAnswer::Unsure;
    // A row's points mostly lie in the gap of the point before.
    if (p.z > gaps_[gap_].lo && p.z < gaps_[gap_].hi) return gaps_[gap_].answer;
    for (int g = 0; g < gap_count_; ++g) {
      if (p.z > gaps_[g].lo && p.z < gaps_[g].hi) {
        gap_ = g;
        return gaps_[g].answer;
      }
    }
    return gathered_column_answer(column_, columns_.margin, p.z);
  }

 private:
  // Heights between the crossings' margins, where no crossing comes near enough for an unsure
  // count and every point has the same count: strictly between `lo` and `hi`.
  struct Gap {
    double lo, hi;
    ColumnAnswer answer;
  };

  // Each crossing's margin, widened far beyond the rounding of the per-point test, so that a
  // point outside it passes that test for certain; the gaps are what the margins leave.
  void find_gaps() {
    struct Margin {
      double lo, hi;
      int winding;
    };
    Margin margins[ColumnCrossings::MAX_CROSSINGS];
    const int n = column_.kind == ColumnCrossings::Kind::Crossings ? column_.count : 0;
    for (int k = 0; k < n; ++k) {
      const double z = column_.z[k];
      const double reach = columns_.margin / std::fabs(column_.nz[k]) * (1.0 + 0x1p-20) + 0x1p-40 * (std::fabs(z) + 1.0);
      Margin m{z - reach, z + reach, column_.winding[k]};
      if (!(m.lo <= m.hi)) m = {-INFINITY, INFINITY, m.winding};
      int i = k;
      for (; i > 0 && margins[i - 1].lo > m.lo; --i) margins[i] = margins[i - 1];
      margins[i] = m;
    }
    // Above a gap lie the crossings of every margin that starts above it.
    int above = 0;
    for (int k = 0; k < n; ++k) above += margins[k].winding;
    double lo = -INFINITY;
    gap_count_ = 0;
    for (int k = 0; k <= n; ++k) {
      const double hi = k < n ? margins[k].lo : INFINITY;
      if (lo < hi) gaps_[gap_count_++] = {lo, hi, above > 0 ? ColumnAnswer::Inside : ColumnAnswer::Outside};
      if (k == n) break;
      above -= margins[k].winding;
      lo = std::max(lo, margins[k].hi);
    }
    if (gap_count_ == 0) gaps_[gap_count_++] = {0.0, 0.0, ColumnAnswer::Unsure};
  }

  const MeshColumns& columns_;
  const ColumnCrossings& column_;
  const bool settles_;
  double tol_ = NAN;
  bool tol_allows_ = false;
  Gap gaps_[ColumnCrossings::MAX_CROSSINGS + 1];
  int gap_count_ = 0;
  int gap_ = 0;
};

// The same by random rays alone, without the column shortcut.
bool mesh_contains_point_by_rays(const MeshSurface& surface, const Vec3& p, double tol);

// Distance from p to triangle T for the near-surface test (never within any tolerance for a
// degenerate T).
double triangle_surface_distance(const Vec3& p, const MeshTriangle& t);

}  // namespace quelto
