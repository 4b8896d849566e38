#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "geometry/vec.h"

namespace quelto {

// Two vertex indices of a boundary edge, the smaller first.
using TriangulationEdge = std::pair<uint32_t, uint32_t>;
// Three vertex indices, counter-clockwise in the plane.
using TriangulationTriangle = std::array<uint32_t, 3>;

// A point the triangulation cannot take as a vertex of its own.
class TriangulationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Constrained Delaunay triangulation of one closed outline, in three steps: insert the
// outline's vertices, constrain its boundary edges, keep the triangles inside. Vertex k is
// the k-th point inserted; no step adds a vertex of its own, so every triangle names inserted
// points only. The library behind it stays inside this class's source.
class ConstrainedTriangulation {
 public:
  ConstrainedTriangulation();
  ~ConstrainedTriangulation();
  ConstrainedTriangulation(const ConstrainedTriangulation&) = delete;
  ConstrainedTriangulation& operator=(const ConstrainedTriangulation&) = delete;

  // Appends the points as the next vertices: point k of the list becomes the vertex after
  // those already inserted plus k. Throws TriangulationError for a point equal to another one
  // (the library would merge the two into one vertex) or one that is not finite.
  void insert_vertices(const std::vector<Vec2>& points);

  // Constrains every edge. False when the edges bound no simple polygon: two of them cross,
  // overlap or meet away from a shared end, or one runs through another vertex. Crossings are
  // refused, never split at a new vertex.
  bool conform_to_edges(const std::vector<TriangulationEdge>& edges);

  // The triangles inside the constrained boundary (an odd number of constrained edges away
  // from the unbounded outside), the rest erased.
  std::vector<TriangulationTriangle> interior_triangles();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quelto
