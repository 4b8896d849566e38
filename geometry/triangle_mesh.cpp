#include "geometry/triangle_mesh.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <thread>

#include "common/constants.h"

namespace quelto {

namespace {

constexpr uint32_t LCG_MODULUS = 2147483647u;  // 2^31 - 1
constexpr uint32_t LCG_MULTIPLIER = 16807u;
constexpr double LCG_RANGE = 2147483646.0;  // outputs run from 1 to 2^31 - 2
// Relative slack of the barycentric tests: a float step at 1.
constexpr double BARYCENTRIC_SLACK = 0x1p-23;
// The sphere bound is used when its total area is at most this many times the boxes'.
constexpr double SPHERE_BOUND_RATIO = 1.1;

uint32_t next_output(RayTestState& s) {
  s.generator = static_cast<uint32_t>((static_cast<uint64_t>(s.generator) * LCG_MULTIPLIER) %
                                      LCG_MODULUS);
  return s.generator;
}

void seed(RayTestState& s) {
  // The thread's identifier hashed as the runtime hashes thread ids.
  const uint64_t h = std::hash<std::thread::id>{}(std::this_thread::get_id());
  uint32_t state = static_cast<uint32_t>(static_cast<uint32_t>(h) % LCG_MODULUS);
  s.generator = state == 0 ? 1 : state;
  s.seeded = true;
}

double uniform_component(RayTestState& s) {
  const double r1 = next_output(s);
  const double r2 = next_output(s);
  double u = ((r1 - 1.0) + (r2 - 1.0) * LCG_RANGE) / (LCG_RANGE * LCG_RANGE);
  if (u >= 1.0) u = 0.9999999999999999;
  return u * (s.direction_high - s.direction_low) + s.direction_low;
}

MeshRay random_ray(RayTestState& s, const Vec3& origin) {
  if (!s.seeded) seed(s);
  Vec3 d;
  d.z = uniform_component(s);
  d.y = uniform_component(s);
  d.x = uniform_component(s);
  d = d / length(d);
  return {origin, d, {1.0 / d.x, 1.0 / d.y, 1.0 / d.z}};
}

double box_area(const BoundingBox& b) {
  const double dx = std::max(0.0, b.max.x - b.min.x);
  const double dy = std::max(0.0, b.max.y - b.min.y);
  const double dz = std::max(0.0, b.max.z - b.min.z);
  return 2.0 * (dx * dy + dy * dz + dz * dx);
}

// Outcome of one ray against the candidates.
enum class RayOutcome { Outside, Inside, Ambiguous };

RayOutcome cast_ray(const MeshSurface& surface, const MeshRay& ray, const RayTestState& s,
                    double tol, bool last_attempt) {
  const Vec3& p = ray.origin;
  int32_t sum = 0;
  for (uint64_t index : s.candidates) {
    const MeshTriangle& t = surface.triangles[index];
    // Near-surface test.
    const double plane = t.degenerate ? length(t.vert0 - p) : dot(t.vert0 - p, t.unit_normal);
    if (std::fabs(plane) <= tol && triangle_surface_distance(p, t) <= tol) return RayOutcome::Inside;
    // Box test.
    double tmin, tmax;
    ray_box_slabs(ray, t.box, tmin, tmax);
    if (tmin > tmax + signed_float_ulp_tolerance(tmax)) continue;
    // Crossing of the triangle's plane.
    const double l = dot(ray.direction, t.normal);
    if (l == 0.0) continue;
    const Vec3 w = p - t.vert0;
    const Vec3 c = cross(w, ray.direction);
    const double b1 = dot(t.e2, c) / l;
    const double b2 = dot(t.e0, c) / l;
    const double tr = -dot(w, t.normal) / l;
    if (b1 < -FLT_MIN || b1 > 1.0 + BARYCENTRIC_SLACK || b2 < -FLT_MIN ||
        b1 + b2 > 1.0 + BARYCENTRIC_SLACK || tr < -FLT_MIN) {
      continue;
    }
    // Through an edge or a corner the count is unreliable.
    if (b1 < FLT_MIN || b2 < FLT_MIN || b1 + b2 > 1.0 - BARYCENTRIC_SLACK) {
      if (!last_attempt) return RayOutcome::Ambiguous;
      continue;
    }
    const double facing = dot(ray.direction, t.unit_normal);
    sum += facing > 0.0 ? 1 : (facing < 0.0 ? -1 : 0);
  }
  return sum > 0 ? RayOutcome::Inside : RayOutcome::Outside;
}

}  // namespace

RayTestState& ray_test_state() {
  thread_local RayTestState state;
  return state;
}

TriangleMesh::TriangleMesh(const std::vector<MeshTriangle>& triangles,
                           const TransformPair& transform_in)
    : Geometry(transform_in, false) {
  const uint64_t n = triangles.size();
  fast_distance = n < FAST_MESH_LIMIT;
  surface.triangles = triangles;
  surface.triangle_count = n;
  surface.vertices = std::make_unique<Vec3[]>(3 * n);
  surface.vertex_triples = std::make_unique<IndexTriple[]>(n);
  for (uint64_t i = 0; i < n; ++i) {
    surface.vertices[3 * i] = triangles[i].vert0;
    surface.vertices[3 * i + 1] = triangles[i].vert1;
    surface.vertices[3 * i + 2] = triangles[i].vert2;
    const uint32_t first = static_cast<uint32_t>(3 * i);
    surface.vertex_triples[i] = IndexTriple{{first, first + 1, first + 2}};
  }

  // Root: the cube around the vertices' mean.
  TriangleOctreeNode root;
  const double count = static_cast<double>(3 * n);
  for (uint64_t i = 0; i < 3 * n; ++i) {
    for (int a = 0; a < 3; ++a) root.centre[a] += surface.vertices[i][a] / count;
  }
  double half = 0.0;
  for (uint64_t i = 0; i < 3 * n; ++i) {
    for (int a = 0; a < 3; ++a) {
      half = std::max(half, std::fabs(surface.vertices[i][a] - root.centre[a]));
    }
  }
  root.half_size = 1.01 * half;
  root.items.assign(surface.vertex_triples.get(), surface.vertex_triples.get() + n);
  surface.octree.push_back(std::move(root));
  TriangleOctree::subdivide(surface.octree, 0, surface.vertices.get());
  surface.search =
      TriangleOctree::search_tree(surface.octree, surface.vertices.get(), surface.triangles.data());

  // The tighter node bound for rays.
  double spheres = 0.0;
  double boxes = 0.0;
  for (const TriangleOctreeNode& node : surface.octree) {
    spheres += 4.0 * M_PI * node.radius * node.radius;
    boxes += box_area(node.box);
  }
  const double ratio = spheres / std::max(boxes, GEOMETRY_EPSILON);
  surface.ray_bound_kind = ratio <= SPHERE_BOUND_RATIO ? RayBoundKind::Spheres : RayBoundKind::Boxes;
  const bool closed = closed_surface(surface.triangles);
  surface.columns[0] = build_mesh_columns(surface.triangles, 2, closed);
  surface.columns[1] = build_mesh_columns(surface.triangles, 0, closed);
}

BoundingBox TriangleMesh::bounds() const {
  BoundingBox out;
  for (const MeshTriangle& t : surface.triangles) {
    const BoundingBox b = transform_box(transform.to_world, t.box);
    out.include(b.min);
    out.include(b.max);
  }
  return out;
}

bool TriangleMesh::contains(const Vec3& p, bool, double tol) const {
  return mesh_contains_point(surface, p, tol);
}

Vec3 TriangleMesh::distance_and_normal(const Vec3& p, double& distance, bool&, bool,
                                       double tol) const {
  // No face to measure: far outside, with no direction.
  if (surface.triangle_count == 0) {
    distance = FAR_DISTANCE;
    return {};
  }
  IndexTriple best;
  const double d = TriangleOctree::nearest_triangle(p, surface.search, 0, best, FAR_DISTANCE);
  distance = d;
  const MeshTriangle& t = surface.triangles[best.index[0] / 3];
  // A degenerate face has no side of its own: its sign comes from the ray test.
  if (fast_distance && !t.degenerate) {
    if (dot(t.vert0 - p, t.unit_normal) > 0.0) distance = -d;
  } else if (mesh_contains_point(surface, p, tol)) {
    distance = -d;
  }
  return t.unit_normal;
}

double triangle_surface_distance(const Vec3& p, const MeshTriangle& t) {
  const Vec3& n = t.unit_normal;
  const double nn = dot(t.normal, n);
  const double s = dot(t.vert0 - p, t.normal) / nn;
  const Vec3 q = p + s * n;
  const Vec3 c = cross(p - t.vert0, n);
  const double b1 = dot(t.e2, c) / nn;
  const double b2 = dot(t.e0, c) / nn;
  if (b1 >= -FLT_MIN && b2 >= -FLT_MIN && b1 + b2 <= 1.0 + BARYCENTRIC_SLACK) return std::fabs(s);
  Vec3 a = t.vert1;
  Vec3 v = t.e1;
  if (b2 < -FLT_MIN) {
    a = t.vert0;
    v = t.e0;
  } else if (b1 < -FLT_MIN) {
    a = t.vert2;
    v = t.e2;
  }
  double u = dot(q - a, v) / dot(v, v);
  u = u < 0.0 ? 0.0 : std::min(1.0, u);
  const Vec3 off = a + u * v - q;
  return std::sqrt(dot(off, off) + s * s);
}

bool mesh_contains_point(const MeshSurface& surface, const Vec3& p, double tol) {
  // With no attempt allowed the ray test says outside, whatever the surface.
  if (surface.max_ray_attempts > 0) {
    for (const MeshColumns& columns : surface.columns) {
      const ColumnAnswer answer = column_contains(columns, p, tol);
      if (answer != ColumnAnswer::Unsure) return answer == ColumnAnswer::Inside;
    }
  }
  return mesh_contains_point_by_rays(surface, p, tol);
}

bool mesh_contains_point_by_rays(const MeshSurface& surface, const Vec3& p, double tol) {
  RayTestState& s = ray_test_state();
  for (uint64_t attempt = 0; attempt < surface.max_ray_attempts; ++attempt) {
    const MeshRay ray = random_ray(s, p);
    s.hit_leaves.clear();
    s.candidates.clear();
    if (surface.ray_bound_kind == RayBoundKind::Boxes) {
      TriangleOctree::collect_box_hits(ray, surface.octree, 0, tol, s.hit_leaves);
    } else {
      TriangleOctree::collect_sphere_hits(ray, surface.octree, 0, tol, s.hit_leaves);
    }
    for (int32_t leaf : s.hit_leaves) {
      for (const IndexTriple& t : surface.octree[leaf].items) s.candidates.push_back(t.index[0] / 3);
    }
    if (s.candidates.empty()) return false;
    const bool last = attempt + 1 == surface.max_ray_attempts;
    const RayOutcome outcome = cast_ray(surface, ray, s, tol, last);
    if (outcome != RayOutcome::Ambiguous) return outcome == RayOutcome::Inside;
  }
  return false;
}

}  // namespace quelto
