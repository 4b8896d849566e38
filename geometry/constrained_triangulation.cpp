#include "geometry/constrained_triangulation.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>

#include "common/fatal.h"

namespace quelto {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
// Vertex info: the insertion index. Face info: the parity of constrained edges crossed on the
// way in from the unbounded outside (-1 before the walk reaches the face).
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<int, Kernel>>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Exact predicates, and constraints that cross throw instead of being split at a constructed
// crossing point (the exact-predicates intersection tag would insert one). A constraint that
// runs through an existing vertex is split there; conform_to_edges refuses that itself.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<
    Kernel, DataStructure, CGAL::No_constraint_intersection_requiring_constructions_tag>;

}  // namespace

struct ConstrainedTriangulation::State {
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> vertices;  // by insertion index
};

ConstrainedTriangulation::ConstrainedTriangulation() : state_(std::make_unique<State>()) {}

ConstrainedTriangulation::~ConstrainedTriangulation() = default;

void ConstrainedTriangulation::insert_vertices(const std::vector<Vec2>& points) {
  Cdt& cdt = state_->cdt;
  std::vector<Cdt::Point> p;
  p.reserve(points.size());
  for (const Vec2& q : points) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
      throw TriangulationError("a vertex is not finite");
    }
    p.emplace_back(q.x, q.y);
  }
  // Inserted along a space-filling curve: in outline order each point of a convex run lands
  // outside the hull of the earlier ones, and the flips that follow grow with their number.
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  using SortTraits =
      CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::Pointer_property_map<Cdt::Point>::type>;
  CGAL::spatial_sort(order.begin(), order.end(), SortTraits(CGAL::make_property_map(p)));

  const std::size_t first = state_->vertices.size();
  state_->vertices.resize(first + p.size());
  Cdt::Face_handle hint;
  for (const std::size_t k : order) {
    const std::size_t before = cdt.number_of_vertices();
    const Cdt::Vertex_handle v = cdt.insert(p[k], hint);
    if (cdt.number_of_vertices() == before) throw TriangulationError("two vertices are equal");
    v->info() = static_cast<uint32_t>(first + k);
    state_->vertices[first + k] = v;
    hint = v->face();
  }
}

bool ConstrainedTriangulation::conform_to_edges(const std::vector<TriangulationEdge>& edges) {
  Cdt& cdt = state_->cdt;
  const std::vector<Cdt::Vertex_handle>& v = state_->vertices;
  for (const TriangulationEdge& e : edges) {
    if (e.first >= v.size() || e.second >= v.size() || e.first == e.second) return false;
  }
  try {
    for (const TriangulationEdge& e : edges) cdt.insert_constraint(v[e.first], v[e.second]);
  } catch (const Cdt::Intersection_of_constraints_exception&) {
    return false;
  }
  // The intersection tag never constructs a point; a vertex of our own would break the
  // promise that triangles name inserted points only.
  if (cdt.number_of_vertices() != v.size()) fatal_internal_error();

  // A constraint split at a vertex it runs through is no longer one edge; two equal edges
  // would bound nothing between them.
  for (const TriangulationEdge& e : edges) {
    if (!cdt.is_edge(v[e.first], v[e.second])) return false;
  }
  std::vector<TriangulationEdge> sorted = edges;
  for (TriangulationEdge& e : sorted) e = std::minmax(e.first, e.second);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

std::vector<TriangulationTriangle> ConstrainedTriangulation::interior_triangles() {
  Cdt& cdt = state_->cdt;
  std::vector<TriangulationTriangle> inside;
  if (cdt.dimension() < 2) return inside;

  // Walk out from the unbounded face; crossing a constrained edge flips inside and outside.
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
  std::deque<Cdt::Face_handle> queue{cdt.infinite_face()};
  cdt.infinite_face()->info() = 0;
  while (!queue.empty()) {
    const Cdt::Face_handle f = queue.front();
    queue.pop_front();
    for (int i = 0; i < 3; ++i) {
      const Cdt::Face_handle next = f->neighbor(i);
      if (next->info() != -1) continue;
      next->info() = f->is_constrained(i) ? 1 - f->info() : f->info();
      queue.push_back(next);
    }
  }
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info() != 1) continue;
    // Faces of the library are counter-clockwise.
    inside.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  }
  return inside;
}

}  // namespace quelto
