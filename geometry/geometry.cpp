#include "geometry/geometry.h"

#include <algorithm>

#include "common/constants.h"
#include "common/fatal.h"

namespace quelto {

Geometry::Geometry(const TransformPair& transform_in, bool has_edges_in)
    : transform(transform_in), inverse_transform(swapped(transform_in)), has_edges(has_edges_in) {}

bool Geometry::on_edge(const Vec3&, double&, int&, double) const { return false; }

void Geometry::prepare_slice(const Vec3&) {}

bool Geometry::in_axial_range(const Vec3&, double) const { fatal_internal_error(); }

void Geometry::region_members(const BoundingBox&, double, RegionMembers&) const {}

Vec2 Geometry::planar_distance(const Vec3&, double&, bool&, double) const {
  fatal_internal_error();
}

BoundingBox Geometry::cached_bounds() {
  if (!bounds_cached) {
    cached_bounds_value = bounds();
    bounds_cached = true;
  }
  return cached_bounds_value;
}

bool geometry_contains_world(const Geometry& shape, const Vec3& world_p, bool compute_section,
                             double tol) {
  const Vec3 p = transform_point(shape.inverse_transform.to_world, world_p);
  return shape.contains(p, compute_section, tol);
}

Vec3 geometry_normal_world(const Geometry& shape, const Vec3& world_p, double& distance,
                           bool& smooth, bool use_planar, double tol) {
  const Vec3 p = transform_point(shape.inverse_transform.to_world, world_p);
  smooth = true;
  Vec3 n;
  if (use_planar && shape.is_2d_material && shape.in_axial_range(p, tol)) {
    const Vec2 q = shape.planar_distance(p, distance, smooth, tol);
    const int a = shape.section_axis();
    const int lo = a == 0 ? 1 : 0;
    const int hi = a == 2 ? 1 : 2;
    n[a] = 0.0;
    n[lo] = q.x;
    n[hi] = q.y;
  } else {
    n = shape.distance_and_normal(p, distance, smooth, use_planar, tol);
  }
  return local_normal_to_world(shape, n, distance);
}

Vec3 local_normal_to_world(const Geometry& shape, Vec3 n, double& distance) {
  // Shapes with flat faces hand out unit normals already; dividing by 1.0 would change nothing.
  // The root of a square is 1.0 exactly when has_unit_length holds, which needs no root.
  if (!has_unit_length(n)) {
    const double n_len = length(n);
    if (n_len != 1.0) n = n / std::max(n_len, GEOMETRY_EPSILON);
  }
  // The normal goes out through the local-to-world matrix itself, as the distances scale.
  const Vec3 m = transform_direction(shape.transform.to_world, n);
  // A rotation (or none) keeps the unit length, and the root of the rounded square is then
  // mostly 1.0 exactly: the scaling and the division by it would change nothing.
  if (has_unit_length(m)) return m;
  const double len = length(m);
  if (len > GEOMETRY_EPSILON) distance *= len;
  return m / std::max(len, GEOMETRY_EPSILON);
}

}  // namespace quelto
