#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "geometry/mesh_triangle.h"

namespace quelto {

// A closed surface's triangles binned by their shadow along one axis, for an inside test along
// the ray through a point in that axis's direction. On a closed, consistently oriented surface
// the signed crossing count of every ray from a point is its winding number, so one certain
// count along the axis gives the answer the random-ray test gives; whatever is not certain is
// left to that test. Coordinates below are turned so that the axis comes last (called z).
struct MeshColumns {
  struct Shadow {
    double ax, ay, bx, by, cx, cy;  // corners projected along z
    double inv_ab, inv_bc, inv_ca;  // 1 / projected edge length
    double area2;                   // twice the signed projected area
    double z0;                      // z of the first corner
    double nx, ny, nz;              // unit normal
    bool thin;                      // projection narrower than the margin: never a certain crossing
  };
  bool usable = false;  // built, and the surface is closed
  int axis = 2;         // the rays' direction; below, x and y are the two axes after it
  double margin = 0.0;  // the largest tolerance a certain answer allows for
  double x0 = 0.0, y0 = 0.0, inv_step_x = 0.0, inv_step_y = 0.0;
  int32_t bins_x = 0, bins_y = 0;
  std::vector<uint64_t> bin_start;  // bins_x * bins_y + 1 entries into bin_items
  std::vector<uint8_t> crowded;     // per bin: its list was dropped, every answer there is Unsure
  // A triangle listed in a bin: its shadow's box widened beyond the margin, then its index.
  struct BinItem {
    float x_lo, x_hi, y_lo, y_hi;
    uint32_t shadow;
  };
  // Leaves new entries uninitialised: the build writes each one once.
  template <class T>
  struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitialisedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  std::vector<BinItem, UninitialisedAllocator<BinItem>> bin_items;  // per bin, its triangles
  std::vector<Shadow> shadows;      // one per triangle, input order
};

enum class ColumnAnswer { Outside, Inside, Unsure };

// Vertex identities of the corners (3 t + i), equal exactly when the coordinates are, numbered
// in the coordinates' lexicographic order.
std::vector<uint32_t> corner_vertex_ids(const std::vector<MeshTriangle>& triangles);

// The edges 3 t + i (corner i to corner i + 1 of triangle t) between two different vertex ids,
// grouped by their lower id: those of id v at start[v] to start[v + 1], by higher id, then by
// edge number.
struct VertexEdges {
  struct Edge {
    uint32_t high;
    uint32_t edge;
  };
  std::vector<uint32_t> start;  // vertex count + 1 entries
  std::vector<Edge> edges;
};
VertexEdges edges_by_vertex(const std::vector<uint32_t>& ids);

// The directed edges (from, to vertex ids) that their reverses do not cancel, one per excess
// run, by vertex pair; the search stops once more than `limit` are found.
std::vector<std::pair<uint32_t, uint32_t>> unmatched_edges(const std::vector<uint32_t>& ids,
                                                           std::size_t limit = SIZE_MAX);
// The same from the ids' edges grouped by edges_by_vertex.
std::vector<std::pair<uint32_t, uint32_t>> unmatched_edges(const VertexEdges& grouped, const std::vector<uint32_t>& ids,
                                                           std::size_t limit = SIZE_MAX);

// Every directed edge met by its reverse as often as by itself (corners matched by exact value):
// the surface bounds a volume and the crossing count along any ray is the winding number.
bool closed_surface(const std::vector<MeshTriangle>& triangles);

// Bins the triangles along `axis` when `closed` (from closed_surface); unusable otherwise.
MeshColumns build_mesh_columns(const std::vector<MeshTriangle>& triangles, int axis, bool closed);

// The inside status of p along the columns' axis when no triangle lies within the margin of p or grazes the
// ray; Unsure otherwise, and whenever tol exceeds what the columns were built for.
ColumnAnswer column_contains(const MeshColumns& columns, const Vec3& p, double tol);

// What a column of the columns' axis (x and y fixed, in the turned coordinates) holds, gathered
// once so that every point along it is answered from its crossings alone.
struct ColumnCrossings {
  static constexpr int MAX_CROSSINGS = 32;
  enum class Kind { Unsure, Outside, Crossings };
  bool gathered = false;  // false: ask column_contains per point
  Kind kind = Kind::Unsure;
  double x = 0.0, y = 0.0;
  int count = 0;
  double z[MAX_CROSSINGS];
  double nz[MAX_CROSSINGS];
  int winding[MAX_CROSSINGS];  // +1 or -1
};

// Gathers the column through (x, y) of columns along z; not gathered for another axis or when
// more triangles cross it than the record holds.
void gather_column(const MeshColumns& columns, double x, double y, ColumnCrossings& out);

// Margin of the columns relative to the mesh's largest coordinate: far above the float-step
// tolerances of the inside test (about 2^-22 of a point's length) and the rounding of the shadow
// tests, yet small enough that few grid points fall inside it.
inline constexpr double COLUMN_MARGIN_SCALE = 1e-5;
// Rounding allowance of the per-point test's own near-surface distance.
inline constexpr double COLUMN_ROUNDING_SCALE = 1e-9;

// The tolerance lets the columns give a certain answer.
inline bool column_tolerance_allows(const MeshColumns& c, double tol) {
  return 2.0 * tol + COLUMN_ROUNDING_SCALE * c.margin / COLUMN_MARGIN_SCALE <= c.margin;
}

// The answer of a gathered column that holds crossings or lies beyond the shadow, for its point at
// the finite height z.
inline ColumnAnswer gathered_column_answer(const ColumnCrossings& column, double margin, double z) {
  if (column.kind == ColumnCrossings::Kind::Outside) return ColumnAnswer::Outside;
  if (column.kind == ColumnCrossings::Kind::Unsure) return ColumnAnswer::Unsure;
  int winding = 0;
  for (int k = 0; k < column.count; ++k) {
    const double zk = column.z[k];
    if (std::fabs((zk - z) * column.nz[k]) <= margin) return ColumnAnswer::Unsure;
    if (zk > z) winding += column.winding[k];
  }
  return winding > 0 ? ColumnAnswer::Inside : ColumnAnswer::Outside;
}

// column_contains for the point at height z of a gathered column (whose x and y it has).
inline ColumnAnswer column_contains_gathered(const MeshColumns& c, const ColumnCrossings& column, double z,
                                             double tol) {
  // The column's own x and y are finite wherever it holds crossings or lies beyond the shadow.
  if (!(c.usable && column_tolerance_allows(c, tol) && std::isfinite(z) && std::isfinite(column.x) &&
        std::isfinite(column.y))) {
    return ColumnAnswer::Unsure;
  }
  return gathered_column_answer(column, c.margin, z);
}

// column_contains(columns, p, tol), read from a column gathered through p's x and y.
ColumnAnswer column_contains_along(const MeshColumns& columns, const ColumnCrossings& column, const Vec3& p,
                                   double tol);

}  // namespace quelto
