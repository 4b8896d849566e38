#include "geometry/triangle_mesh.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include <omp.h>

#include "common/constants.h"
#include "common/load_threads.h"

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
  // The product needs 64 bits: 2147483646 * 16807 is about 3.6e13. The modulus is prime, so a
  // non-zero state never becomes 0.
  s.generator = static_cast<uint32_t>((static_cast<uint64_t>(s.generator) * LCG_MULTIPLIER) %
                                      LCG_MODULUS);
  return s.generator;
}

void seed(RayTestState& s) {
  // The thread's identifier hashed as the runtime hashes thread ids.
  const uint64_t h = std::hash<std::thread::id>{}(std::this_thread::get_id());
  uint32_t state = static_cast<uint32_t>(static_cast<uint32_t>(h) % LCG_MODULUS);
  // Zero would map to itself for ever, so it is replaced by 1.
  s.generator = state == 0 ? 1 : state;
  s.seeded = true;
}

double uniform_component(RayTestState& s) {
  const double r1 = next_output(s);
  const double r2 = next_output(s);
  // Two outputs act as the low and high digit of one number in base LCG_RANGE. Two outputs of 1
  // give u = 0; two of 2147483646 give a quotient so close to 1 that it rounds to 1.0, which the
  // next line pulls back below 1.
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
  // Negative extents count as zero; otherwise two of them would multiply to a positive area for an
  // inverted box.
  const double dx = std::max(0.0, b.max.x - b.min.x);
  const double dy = std::max(0.0, b.max.y - b.min.y);
  const double dz = std::max(0.0, b.max.z - b.min.z);
  return 2.0 * (dx * dy + dy * dz + dz * dx);
}

// Outcome of one ray against the candidates.
enum class RayOutcome { Outside, Inside, Ambiguous };

// Sums the signed crossings ahead of the origin: +1 where the ray leaves through a face, -1 where
// it enters. With outward normals, a point inside a cube sees one exit (sum 1), a point outside
// sees an entry and an exit (sum 0) or nothing.
RayOutcome cast_ray(const MeshSurface& surface, const MeshRay& ray, const RayTestState& s,
                    double tol, bool last_attempt) {
  const Vec3& p = ray.origin;
  int32_t sum = 0;
  for (uint64_t index : s.candidates) {
    const MeshTriangle& t = surface.triangles[index];
    // Near-surface test.
    const double plane = t.degenerate ? length(t.vert0 - p) : dot(t.vert0 - p, t.unit_normal);
    // A point within tol of a face is inside, whatever was summed so far. For a face with a
    // normal, the plane distance never exceeds the true one, so the costlier distance is computed
    // only when the plane is near.
    if (std::fabs(plane) <= tol && triangle_surface_distance(p, t) <= tol) return RayOutcome::Inside;
    // Box test.
    double tmin, tmax;
    ray_box_slabs(ray, t.box, tmin, tmax);
    if (tmin > tmax + signed_float_ulp_tolerance(tmax)) continue;
    // Crossing of the triangle's plane.
    const double l = dot(ray.direction, t.normal);
    // A ray parallel to the plane has no single crossing, and l is the divisor below.
    if (l == 0.0) continue;
    const Vec3 w = p - t.vert0;
    const Vec3 c = cross(w, ray.direction);
    // Barycentric coordinates of the crossing: b1 vanishes along e2, b2 along e0, and b1 + b2
    // reaches 1 along e1. tr is the ray parameter, negative behind the origin.
    const double b1 = dot(t.e2, c) / l;
    const double b2 = dot(t.e0, c) / l;
    const double tr = -dot(w, t.normal) / l;
    if (b1 < -FLT_MIN || b1 > 1.0 + BARYCENTRIC_SLACK || b2 < -FLT_MIN ||
        b1 + b2 > 1.0 + BARYCENTRIC_SLACK || tr < -FLT_MIN) {
      continue;
    }
    // Through an edge or a corner the count is unreliable.
    if (b1 < FLT_MIN || b2 < FLT_MIN || b1 + b2 > 1.0 - BARYCENTRIC_SLACK) {
      // Faces sharing that edge might both count the hit or both miss it, so another random ray is
      // wanted. The last attempt has to answer: it drops the hit and judges by the others.
      if (!last_attempt) return RayOutcome::Ambiguous;
      continue;
    }
    const double facing = dot(ray.direction, t.unit_normal);
    sum += facing > 0.0 ? 1 : (facing < 0.0 ? -1 : 0);
  }
  return sum > 0 ? RayOutcome::Inside : RayOutcome::Outside;
}

const Vec3& corner_of(const MeshTriangle& t, int i) {
  return i == 0 ? t.vert0 : (i == 1 ? t.vert1 : t.vert2);
}

// Edge neighbours and vertex pseudo-normals of MeshSurface, whose corners have the vertex ids `id`
// with their edges `grouped` by edges_by_vertex.
void build_sign_adjacency(MeshSurface& surface, const std::vector<uint32_t>& id, const VertexEdges& grouped) {
  const std::vector<MeshTriangle>& triangles = surface.triangles;
  const std::size_t n = triangles.size();

  // An edge held by exactly two triangles, run opposite ways, joins them.
  surface.edge_neighbours.assign(3 * n, -1);
  for (uint32_t lo = 0; lo + 1 < grouped.start.size(); ++lo) {
    const uint32_t end = grouped.start[lo + 1];
    for (uint32_t i = grouped.start[lo]; i < end;) {
      uint32_t j = i;
      while (j < end && grouped.edges[j].high == grouped.edges[i].high) ++j;
      if (j - i == 2) {
        const uint32_t a = grouped.edges[i].edge;
        const uint32_t b = grouped.edges[i + 1].edge;
        // Opposite ways: the one edge starts where the other ends.
        if (id[a] != id[b]) {
          surface.edge_neighbours[a] = static_cast<int32_t>(b / 3);
          surface.edge_neighbours[b] = static_cast<int32_t>(a / 3);
        }
      }
      i = j;
    }
  }

  // Corners of each vertex, then its fan: across the outgoing edge of one triangle lies the
  // next triangle around the vertex.
  const uint32_t vertex_count = n == 0 ? 0 : *std::max_element(id.begin(), id.end()) + 1;
  std::vector<uint32_t> first(vertex_count + 1, 0);
  for (uint32_t v : id) ++first[v + 1];
  for (uint32_t v = 0; v < vertex_count; ++v) first[v + 1] += first[v];
  std::vector<uint32_t> corners_of(3 * n);
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < 3 * n; ++k) corners_of[fill[id[k]]++] = static_cast<uint32_t>(k);
  }
  surface.corner_normals.assign(3 * n, Vec3{});
  for (uint32_t v = 0; v < vertex_count; ++v) {
    const uint32_t begin = first[v];
    const uint32_t count = first[v + 1] - begin;
    // Walk the fan from the first corner; it must come back after visiting every corner once.
    uint32_t k = corners_of[begin];
    uint32_t steps = 0;
    bool fan = true;
    Vec3 normal;
    do {
      const MeshTriangle& t = triangles[k / 3];
      const int i = static_cast<int>(k % 3);
      const Vec3 out = corner_of(t, (i + 1) % 3) - corner_of(t, i);
      const Vec3 in = corner_of(t, (i + 2) % 3) - corner_of(t, i);
      normal = normal + std::atan2(length(cross(out, in)), dot(out, in)) * t.unit_normal;
      const int32_t next = surface.edge_neighbours[k];
      if (next < 0 || ++steps > count) {
        fan = false;
        break;
      }
      // The neighbour's corner at this vertex.
      uint32_t found = UINT32_MAX;
      for (int c = 0; c < 3; ++c) {
        if (id[3 * static_cast<uint32_t>(next) + c] == v) found = 3 * static_cast<uint32_t>(next) + c;
      }
      if (found == UINT32_MAX) {
        fan = false;
        break;
      }
      k = found;
    } while (k != corners_of[begin]);
    if (!fan || steps != count) continue;
    for (uint32_t c = begin; c < begin + count; ++c) surface.corner_normals[corners_of[c]] = normal;
  }
}

// The per-thread list of triangles near the last point searched reaches this many mean edge
// lengths beyond that point's nearest distance.
constexpr double LOCAL_REACH_EDGES = 1.0;

// At most this many hole edges are closed by patches; a surface with more is not "nearly closed".
constexpr std::size_t MAX_PATCHED_EDGES = 64;
// The columns answer where the patches' bounding spheres, seen from the point, sum to at most
// this in (radius / distance)^2: about twice the share of directions that meet them.
constexpr double PATCH_VIEW_LIMIT = 0x1p-10;

// Fans that close the holes of an open surface (reversing its unmatched edges `open`, between
// the corners' vertex ids `id`), with one bounding sphere per hole; nothing when the holes have
// too many edges.
void hole_patches(const std::vector<MeshTriangle>& triangles, const std::vector<uint32_t>& id,
                  const std::vector<std::pair<uint32_t, uint32_t>>& open, std::vector<MeshTriangle>& patches,
                  std::vector<MeshSurface::PatchSphere>& spheres) {
  if (open.size() > MAX_PATCHED_EDGES) return;
  std::vector<Vec3> at(id.empty() ? 0 : *std::max_element(id.begin(), id.end()) + 1);
  for (std::size_t k = 0; k < id.size(); ++k) at[id[k]] = corner_of(triangles[k / 3], static_cast<int>(k % 3));
  // Every vertex starts as many unmatched edges as end there, so they form loops.
  std::vector<bool> used(open.size(), false);
  for (std::size_t s = 0; s < open.size(); ++s) {
    if (used[s]) continue;
    std::vector<uint32_t> loop{open[s].first};
    used[s] = true;
    uint32_t end = open[s].second;
    while (end != loop.front()) {
      std::size_t next = open.size();
      for (std::size_t e = 0; e < open.size(); ++e) {
        if (!used[e] && open[e].first == end) {
          next = e;
          break;
        }
      }
      if (next == open.size()) {
        patches.clear();
        spheres.clear();
        return;
      }
      used[next] = true;
      loop.push_back(end);
      end = open[next].second;
    }
    MeshSurface::PatchSphere sphere;
    for (uint32_t v : loop) sphere.centre = sphere.centre + at[v] / static_cast<double>(loop.size());
    for (uint32_t v : loop) sphere.radius2 = std::max(sphere.radius2, dot(at[v] - sphere.centre, at[v] - sphere.centre));
    spheres.push_back(sphere);
    for (std::size_t i = 1; i + 1 < loop.size(); ++i) {
      patches.push_back(make_mesh_triangle(at[loop[0]], at[loop[i + 1]], at[loop[i]]));
    }
  }
}

bool patches_out_of_view(const MeshSurface& surface, const Vec3& p) {
  double view = 0.0;
  for (const MeshSurface::PatchSphere& s : surface.patches) {
    const Vec3 d = p - s.centre;
    const double dd = dot(d, d);
    if (!(dd > s.radius2)) return false;
    view += s.radius2 / dd;
  }
  return view <= PATCH_VIEW_LIMIT;
}

}  // namespace

namespace {

// What one thread remembers of its last queries on one surface, so that the next queries
// nearby are answered from a few triangles instead of a walk from the root; every answer is
// the one the walk or the inside test gives, else the memory is not used.
//
// Nearest triangle: around a centre c, every triangle whose padded box comes within `reach` of
// c, by the distance of that box from c (a lower bound of the triangle's own distance, and
// far cheaper). A point p at distance delta from c is at least box_c - delta from each, and at
// least reach - delta from every other triangle. When one listed triangle is nearer than every other
// by a margin far above the rounding of a distance, it is the triangle the walk finds, with
// the same distance (computed by the same steps); with a closer contender the walk answers.
//
// Inside test on a closed surface: the winding number, and with it the answer, is the same at
// every point of a ball that the surface does not enter. A point whose certain answer and
// nearest distance d are both known leaves the ball of radius d around it.
struct NearbyTriangle {
  double box_c;
  uint32_t item;  // into the search tree's items
};

struct FreeBall {
  Vec3 centre;
  double radius = -1.0;
  bool inside = false;
};

constexpr std::size_t FREE_BALLS = 8;
// Relative and absolute (times the coordinates' scale) slack on distances compared across
// different computations: far above their rounding, far below any real gap.
constexpr double NEAR_RELATIVE_SLACK = 0x1p-30;
constexpr double NEAR_ABSOLUTE_SLACK = 0x1p-36;
// A list that answers fewer queries than this is not worth making; walks alone then answer
// the next ones, for up to MAX_BACKOFF queries.
constexpr uint32_t MIN_SERVED = 8;
constexpr uint32_t MAX_BACKOFF = 256;
// A list longer than this is not kept: a point far from the surface, whose walk is short anyway.
constexpr std::size_t MAX_NEARBY = 256;

// The last signed distances asked, by exact point and tolerance: neighbouring cells and the
// field components of one cell share most of their stencil points, and a distance is asked
// again before long. An entry holds the surface's never-reused id, so entries of other surfaces
// never match and nothing is cleared when queries move between meshes.
struct RememberedDistance {
  uint64_t surface_id = 0;  // 0: empty
  double x = 0.0, y = 0.0, z = 0.0, tol = 0.0;
  double distance = 0.0;
  uint32_t triangle = 0;
};

struct SurfaceMemory {
  uint64_t surface_id = 0;
  bool has_list = false;
  Vec3 centre;
  double reach = 0.0;
  std::vector<NearbyTriangle> nearby;
  // Queries the list answered since it was made, and how many walks to make before the next
  // list when the last ones served too few queries to pay for themselves (points that move
  // by more than the reach between queries).
  uint32_t served = 0;
  uint32_t backoff = 0;
  uint32_t pause = 0;
  // The last inside-test answer that came from the columns.
  bool has_answer = false;
  Vec3 answer_point;
  bool answer_inside = false;
  FreeBall balls[FREE_BALLS];
  std::size_t next_ball = 0;
  // Kept across surfaces: its entries name theirs.
  std::vector<RememberedDistance> remembered;

  void attach(uint64_t id) {
    if (surface_id == id) return;
    surface_id = id;
    has_list = false;
    nearby.clear();
    // What the last surface's queries earned says nothing about this one's.
    served = 0;
    backoff = 0;
    pause = 0;
    has_answer = false;
    for (FreeBall& b : balls) b.radius = -1.0;
  }
};

SurfaceMemory& surface_memory(const MeshSurface& surface) {
  thread_local SurfaceMemory memory;
  memory.attach(surface.id);
  return memory;
}

constexpr int REMEMBERED_DISTANCE_BITS = 14;

// The slot of p, or null when the table cannot be had: the queries run inside the engine's
// parallel loops, which no exception may leave, and the table only saves time.
RememberedDistance* remembered_distance_slot(SurfaceMemory& m, const MeshSurface& surface, const Vec3& p) {
  std::vector<RememberedDistance>& slots = m.remembered;
  if (slots.empty()) {
    try {
      slots.resize(std::size_t{1} << REMEMBERED_DISTANCE_BITS);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // Grid coordinates differ in a few high bits only: every bit is mixed into the slot number.
  uint64_t h = std::bit_cast<uint64_t>(p.x) ^ std::rotl(std::bit_cast<uint64_t>(p.y), 21) ^
               std::rotl(std::bit_cast<uint64_t>(p.z), 42) ^ surface.id * 0x9e3779b97f4a7c15ull;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return &slots[h >> (64 - REMEMBERED_DISTANCE_BITS)];
}

double coordinate_scale(const Vec3& p) { return std::max({1.0, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

double item_distance2(const NearestSearchTree::Item& t, const Vec3& p) {
  const Vec3 d = p - triangle_closest_point(p, t.a, t.b, t.c);
  return dot(d, d);
}

// Walks alone answer the next queries, for longer each time lists keep failing to pay.
void back_off(SurfaceMemory& m) {
  m.backoff = std::min(MAX_BACKOFF, std::max(1u, 2 * m.backoff));
  m.pause = m.backoff;
  m.has_list = false;
}

// The triangles of the leaves whose boxes come within `reach` of c; false when there are too
// many to keep.
bool list_nearby(const NearestSearchTree& tree, SurfaceMemory& m, const Vec3& c, double reach) {
  m.nearby.clear();
  m.has_list = false;
  // Room for the longest list once, so that filling it never allocates inside the engine's
  // parallel loops; without the room there is no list.
  if (m.nearby.capacity() < MAX_NEARBY) {
    try {
      m.nearby.reserve(MAX_NEARBY);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const double reach2 = reach * reach;
  int32_t stack[64 * 8];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const NearestSearchTree::Node& node = tree.nodes[stack[--top]];
    if (float_box_distance2(c, node.box_min, node.box_max) > reach2) continue;
    if (node.child_count == 0) {
      for (uint32_t i = node.items_begin; i < node.items_end; ++i) {
        const NearestSearchTree::Item& t = tree.items[i];
        const double box2 = float_box_distance2(c, t.box_min, t.box_max);
        if (box2 > reach2) continue;
        if (m.nearby.size() == MAX_NEARBY) return false;
        m.nearby.push_back({std::sqrt(box2), i});
      }
      continue;
    }
    // The depth is bounded, so is the stack: at most 7 siblings wait per level.
    if (top + node.child_count > static_cast<int>(sizeof stack / sizeof stack[0])) return false;
    for (int32_t k = node.first_child; k < node.first_child + node.child_count; ++k) stack[top++] = k;
  }
  std::sort(m.nearby.begin(), m.nearby.end(),
            [](const NearbyTriangle& a, const NearbyTriangle& b) { return a.box_c < b.box_c; });
  m.centre = c;
  m.reach = reach;
  m.has_list = true;
  return true;
}

enum class ListAnswer { Certain, Contested, Beyond };

// The nearest triangle from the list when it is certain. Contested: the list holds the nearest
// distance but two triangles come too close to each other to tell which one the walk keeps;
// `bound` then lies above the nearest distance by more than the slack. Beyond: the point has
// moved too far from the list's centre; `bound` is then still above the nearest distance when
// a listed triangle was measured, and FAR_DISTANCE otherwise.
ListAnswer nearest_from_list(const NearestSearchTree& tree, const SurfaceMemory& m, const Vec3& p,
                             IndexTriple& best_item, double& best_distance, double& bound) {
  bound = FAR_DISTANCE;
  if (!m.has_list) return ListAnswer::Beyond;
  const double scale = coordinate_scale(p) + m.reach;
  const double slack = NEAR_ABSOLUTE_SLACK * scale;
  const double delta = length(p - m.centre) * (1.0 + NEAR_RELATIVE_SLACK) + slack;
  double best2 = INFINITY, second2 = INFINITY;
  uint32_t best = 0;
  for (const NearbyTriangle& n : m.nearby) {
    // Every remaining triangle lies beyond the best by more than the slack.
    const double stop = std::sqrt(best2) * (1.0 + NEAR_RELATIVE_SLACK) + slack;
    if (n.box_c - delta > stop) break;
    // A triangle whose padded box lies beyond the stop is farther than the nearest distance
    // plus the slack: neither the nearest nor a contender.
    const NearestSearchTree::Item& t = tree.items[n.item];
    if (float_box_distance2(p, t.box_min, t.box_max) > stop * stop) continue;
    const double d2 = item_distance2(t, p);
    if (d2 < best2) {
      second2 = best2;
      best2 = d2;
      best = n.item;
    } else if (d2 < second2) {
      second2 = d2;
    }
  }
  if (!(best2 < INFINITY)) return ListAnswer::Beyond;
  const double d = std::sqrt(best2);
  const double clear = d * (1.0 + NEAR_RELATIVE_SLACK) + slack;
  // Some triangle lies at d: the nearest one is no farther.
  if (clear < FAR_DISTANCE) bound = clear;
  if (!(m.reach * (1.0 - NEAR_RELATIVE_SLACK) - delta > clear)) return ListAnswer::Beyond;
  if (!(std::sqrt(second2) > clear)) return ListAnswer::Contested;
  best_item = tree.items[best].triple;
  best_distance = d;
  return ListAnswer::Certain;
}

double nearest_triangle_remembered(const MeshSurface& surface, SurfaceMemory& m, const Vec3& p, IndexTriple& best) {
  double d = 0.0;
  double bound = 0.0;
  switch (nearest_from_list(surface.search, m, p, best, d, bound)) {
    case ListAnswer::Certain:
      ++m.served;
      return d;
    case ListAnswer::Contested:
      ++m.served;
      // A walk that starts from a bound above the nearest distance visits what the walk from
      // infinity visits, less subtrees that hold nothing below the bound: it keeps the same
      // triangle among equally near ones.
      return TriangleOctree::nearest_triangle(p, surface.search, 0, best, bound);
    case ListAnswer::Beyond:
      break;
  }
  d = TriangleOctree::nearest_triangle(p, surface.search, 0, best, bound);
  if (m.pause > 0) {
    --m.pause;
    return d;
  }
  if (m.has_list && m.served < MIN_SERVED) {
    back_off(m);
    return d;
  }
  if (m.has_list) m.backoff = 0;
  m.served = 0;
  // A list that could not be made serves nothing either; without the pause every later query
  // from as far away would walk the tree twice.
  if (std::isfinite(d) && !list_nearby(surface.search, m, p, d + surface.local_reach)) back_off(m);
  return d;
}

bool closed_columns(const MeshSurface& surface) { return surface.columns[0].usable && surface.patches.empty(); }

}  // namespace

RayTestState& ray_test_state() {
  thread_local RayTestState state;
  return state;
}

namespace {

// The vertex arrays, the local reach and the octree's root (the cube around the vertices' mean),
// with the vertices copied and the edges measured in one pass.
TriangleOctreeNode fill_vertex_arrays(MeshSurface& surface) {
  const std::vector<MeshTriangle>& triangles = surface.triangles;
  const uint64_t n = triangles.size();
  surface.triangle_count = n;
  surface.vertices = std::make_unique<Vec3[]>(3 * n);
  surface.vertex_triples = std::make_unique<IndexTriple[]>(n);
  TriangleOctreeNode root;
  const double count = static_cast<double>(3 * n);
  double edges = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const MeshTriangle& t = triangles[i];
    edges += length(t.e0) + length(t.e1) + length(t.e2);
    surface.vertices[3 * i] = t.vert0;
    surface.vertices[3 * i + 1] = t.vert1;
    surface.vertices[3 * i + 2] = t.vert2;
    const uint32_t first = static_cast<uint32_t>(3 * i);
    surface.vertex_triples[i] = IndexTriple{{first, first + 1, first + 2}};
    // Each coordinate's sum runs over the corners in order, as the mean is defined.
    for (const Vec3* v : {&t.vert0, &t.vert1, &t.vert2}) {
      root.centre.x += v->x / count;
      root.centre.y += v->y / count;
      root.centre.z += v->z / count;
    }
  }
  surface.local_reach = n == 0 ? 0.0 : LOCAL_REACH_EDGES * edges / static_cast<double>(3 * n);
  double half = 0.0;
  for (uint64_t i = 0; i < 3 * n; ++i) {
    for (int a = 0; a < 3; ++a) half = std::max(half, std::fabs(surface.vertices[i][a] - root.centre[a]));
  }
  root.half_size = 1.01 * half;
  root.items.assign(surface.vertex_triples.get(), surface.vertex_triples.get() + n);
  return root;
}

// The octree from its root, its search layout and the tighter node bound for rays.
void build_octree(MeshSurface& surface, TriangleOctreeNode&& root) {
  surface.octree.push_back(std::move(root));
  TriangleOctree::subdivide(surface.octree, 0, surface.vertices.get());
  surface.search = TriangleOctree::search_tree(surface.octree, surface.vertices.get(), surface.triangles.data());
  double spheres = 0.0;
  double boxes = 0.0;
  for (const TriangleOctreeNode& node : surface.octree) {
    spheres += 4.0 * M_PI * node.radius * node.radius;
    boxes += box_area(node.box);
  }
  const double ratio = spheres / std::max(boxes, GEOMETRY_EPSILON);
  surface.ray_bound_kind = ratio <= SPHERE_BOUND_RATIO ? RayBoundKind::Spheres : RayBoundKind::Boxes;
}

// The independent builds of a mesh, run as tasks of one parallel region when more than one
// thread is offered and one after another otherwise; the same structures either way. A task's
// exception stays in its own slot and the first one, in a fixed order, is rethrown once all
// tasks have ended: nothing leaves a thread.
enum BuildSlot { OCTREE_BUILD, CORNER_BUILD, ADJACENCY_BUILD, COLUMN_BUILD, BUILD_SLOTS = COLUMN_BUILD + 3 };

template <class Work>
void start_build(std::exception_ptr& failure, Work work) {
#pragma omp task shared(failure) firstprivate(work)
  {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }
}

// The column indices along z, x and y over `triangles`, a closed surface.
void start_column_builds(MeshSurface& surface, const std::vector<MeshTriangle>& triangles,
                         std::exception_ptr* failures) {
  for (int k = 0; k < 3; ++k) {
    start_build(failures[COLUMN_BUILD + k],
                [&surface, &triangles, k] { surface.columns[k] = build_mesh_columns(triangles, COLUMN_AXES[k], true); });
  }
}

// Corner ids, then closedness: the columns over the surface or over its patched copy, and the
// sign adjacency beside them.
void build_corner_structures(MeshSurface& surface, bool fast_distance, std::exception_ptr* failures) {
  // One numbering of the corners serves the adjacency, the closedness and the holes.
  const std::vector<uint32_t> ids = corner_vertex_ids(surface.triangles);
  const VertexEdges grouped = edges_by_vertex(ids);
  const std::vector<std::pair<uint32_t, uint32_t>> open = unmatched_edges(grouped, ids, MAX_PATCHED_EDGES);
  // The holes are patched before any task starts: an exception may leave this task, never the
  // task group below.
  std::vector<MeshTriangle> patched;
  bool patched_closed = false;
  if (!open.empty()) {
    std::vector<MeshTriangle> patches;
    hole_patches(surface.triangles, ids, open, patches, surface.patches);
    // Most open surfaces have holes too large to patch: no copy of the mesh for them.
    if (!surface.patches.empty()) {
      patched = surface.triangles;
      patched.insert(patched.end(), patches.begin(), patches.end());
      patched_closed = closed_surface(patched);
      if (!patched_closed) surface.patches.clear();
    }
  }
#pragma omp taskgroup
  {
    if (open.empty()) {
      start_column_builds(surface, surface.triangles, failures);
    } else if (patched_closed) {
      start_column_builds(surface, patched, failures);
    }
    if (fast_distance) {
      start_build(failures[ADJACENCY_BUILD], [&surface, &ids, &grouped] { build_sign_adjacency(surface, ids, grouped); });
    }
  }
}

}  // namespace

TriangleMesh::TriangleMesh(const std::vector<MeshTriangle>& triangles, const TransformPair& transform_in)
    : TriangleMesh(std::vector<MeshTriangle>(triangles), transform_in) {}

TriangleMesh::TriangleMesh(std::vector<MeshTriangle>&& triangles_in, const TransformPair& transform_in)
    : Geometry(transform_in, false) {
  surface.triangles = std::move(triangles_in);
  fast_distance = surface.triangles.size() < FAST_MESH_LIMIT;
  static std::atomic<uint64_t> next_id{1};
  surface.id = next_id.fetch_add(1, std::memory_order_relaxed);
  TriangleOctreeNode root = fill_vertex_arrays(surface);

  std::exception_ptr failures[BUILD_SLOTS];
  const bool concurrent = load_thread_count() > 1 && !omp_in_parallel();
  MeshSurface& s = surface;
  const bool fast = fast_distance;
#pragma omp parallel if (concurrent) num_threads(load_thread_count()) shared(s, failures, root, fast)
#pragma omp single
#pragma omp taskgroup
  {
    start_build(failures[CORNER_BUILD], [&s, &failures, fast] { build_corner_structures(s, fast, failures); });
    start_build(failures[OCTREE_BUILD], [&s, &root] { build_octree(s, std::move(root)); });
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

BoundingBox TriangleMesh::bounds() const {
  BoundingBox out;
  for (const MeshTriangle& t : surface.triangles) {
    // Mapping each triangle's box separately gives, under a rotation, a result no looser than
    // mapping one box around the whole mesh.
    const BoundingBox b = transform_box(transform.to_world, t.box);
    out.include(b.min);
    out.include(b.max);
  }
  return out;
}

bool TriangleMesh::contains(const Vec3& p, bool, double tol) const {
  return mesh_contains_point(surface, p, tol);
}

namespace {

// Which side of the surface p lies on (negative inside) when its nearest point, at distance d,
// lies on triangle `index`.
double nearest_side(const MeshSurface& surface, uint32_t index, const Vec3& p, double d, double tol) {
  const MeshTriangle& t = surface.triangles[index];
  ClosestFeature feature;
  const Vec3 q = triangle_closest_point(p, t.vert0, t.vert1, t.vert2, &feature);
  // Inside the face, or on the surface itself, the face's own plane decides. At an edge or a
  // corner the nearest face alone can be wrong (beside an edge sharper than a right angle, or a
  // reflex one); the angle-weighted normal there is right for a closed surface, and where no
  // such normal exists the inside test answers.
  if (feature == ClosestFeature::Face || d == 0.0) return dot(t.vert0 - p, t.unit_normal) > 0.0 ? -1.0 : 1.0;
  Vec3 normal;
  if (feature <= ClosestFeature::Edge2) {
    const int edge = static_cast<int>(feature) - static_cast<int>(ClosestFeature::Edge0);
    const int32_t across = surface.edge_neighbours[3 * index + edge];
    if (across >= 0 && !surface.triangles[across].degenerate) {
      normal = t.unit_normal + surface.triangles[across].unit_normal;
    }
  } else {
    normal = surface.corner_normals[3 * index + static_cast<int>(feature) - static_cast<int>(ClosestFeature::Vertex0)];
  }
  const double side = dot(p - q, normal);
  if (side != 0.0) return side;
  return mesh_contains_point(surface, p, tol) ? -1.0 : 1.0;
}

}  // namespace

Vec3 TriangleMesh::distance_and_normal(const Vec3& p, double& distance, bool&, bool,
                                       double tol) const {
  // No face to measure: far outside, with no direction.
  if (surface.triangle_count == 0) {
    distance = FAR_DISTANCE;
    return {};
  }
  // Asked afresh, the same point gives the same answer: the steps below depend on p and tol alone.
  SurfaceMemory& m = surface_memory(surface);
  RememberedDistance* const slot = remembered_distance_slot(m, surface, p);
  if (slot != nullptr && slot->surface_id == surface.id && slot->x == p.x && slot->y == p.y && slot->z == p.z &&
      slot->tol == tol && std::signbit(slot->x) == std::signbit(p.x) && std::signbit(slot->y) == std::signbit(p.y) &&
      std::signbit(slot->z) == std::signbit(p.z)) {
    // A point near the last list's centre: the list earns it, as if it had answered.
    ++m.served;
    distance = slot->distance;
    return surface.triangles[slot->triangle].unit_normal;
  }
  IndexTriple best;
  const double d = nearest_triangle_remembered(surface, m, p, best);
  distance = d;
  // A point whose certain inside answer is known leaves the ball its distance clears.
  if (closed_columns(surface)) {
    if (m.has_answer && m.answer_point.x == p.x && m.answer_point.y == p.y && m.answer_point.z == p.z && d > 0.0) {
      m.balls[m.next_ball] = {p, d, m.answer_inside};
      m.next_ball = (m.next_ball + 1) % FREE_BALLS;
    }
  }
  const uint32_t index = best.index[0] / 3;
  const MeshTriangle& t = surface.triangles[index];
  // A degenerate face has no side of its own: its sign comes from the ray test.
  if (fast_distance && !t.degenerate) {
    if (nearest_side(surface, index, p, d, tol) < 0.0) distance = -d;
  } else if (mesh_contains_point(surface, p, tol)) {
    distance = -d;
  }
  if (slot != nullptr) *slot = {surface.id, p.x, p.y, p.z, tol, distance, index};
  return t.unit_normal;
}

// Drops p perpendicularly onto the plane at q, a signed distance s away. If q falls within the
// triangle the answer is |s|; otherwise q is measured against one edge.
double triangle_surface_distance(const Vec3& p, const MeshTriangle& t) {
  const Vec3& n = t.unit_normal;
  const double nn = dot(t.normal, n);
  const double s = dot(t.vert0 - p, t.normal) / nn;
  const Vec3 q = p + s * n;
  const Vec3 c = cross(p - t.vert0, n);
  const double b1 = dot(t.e2, c) / nn;
  const double b2 = dot(t.e0, c) / nn;
  if (b1 >= -FLT_MIN && b2 >= -FLT_MIN && b1 + b2 <= 1.0 + BARYCENTRIC_SLACK) return std::fabs(s);
  // Edge e1 stands when only b1 + b2 was too large; a negative b2 selects e0 and takes precedence
  // over a negative b1, which selects e2.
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
  // Clamping keeps the foot point between the edge's ends.
  u = u < 0.0 ? 0.0 : std::min(1.0, u);
  const Vec3 off = a + u * v - q;
  // The offset within the plane and s are perpendicular: 3 and 4 give 5.
  return std::sqrt(dot(off, off) + s * s);
}

bool mesh_contains_point(const MeshSurface& surface, const Vec3& p, double tol) {
  return mesh_contains_point_in_column(surface, nullptr, p, tol);
}

bool mesh_contains_point_in_column(const MeshSurface& surface, const ColumnCrossings* column, const Vec3& p,
                                   double tol) {
  const auto ask = [&](int k) {
    return k == 0 && column != nullptr ? column_contains_along(surface.columns[0], *column, p, tol)
                                       : column_contains(surface.columns[k], p, tol);
  };
  // With no attempt allowed the ray test says outside, whatever the surface.
  if (surface.max_ray_attempts > 0 && closed_columns(surface)) {
    SurfaceMemory& m = surface_memory(surface);
    const double slack = tol + NEAR_ABSOLUTE_SLACK * coordinate_scale(p);
    for (const FreeBall& b : m.balls) {
      const double reach = b.radius * (1.0 - NEAR_RELATIVE_SLACK) - slack;
      if (!(reach > 0.0)) continue;
      const Vec3 v = p - b.centre;
      // Squared, with the rounding of the square far inside the slack.
      if (dot(v, v) * (1.0 + NEAR_RELATIVE_SLACK) < reach * reach) return b.inside;
    }
    m.has_answer = false;
    for (int k = 0; k < 3; ++k) {
      const ColumnAnswer answer = ask(k);
      if (answer != ColumnAnswer::Unsure) {
        m.has_answer = true;
        m.answer_point = p;
        m.answer_inside = answer == ColumnAnswer::Inside;
        return m.answer_inside;
      }
    }
  } else if (surface.max_ray_attempts > 0 && (surface.patches.empty() || patches_out_of_view(surface, p))) {
    for (int k = 0; k < 3; ++k) {
      const ColumnAnswer answer = ask(k);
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
    // No leaf lies along the ray, so there is nothing to cross and no further attempt is made.
    if (s.candidates.empty()) return false;
    const bool last = attempt + 1 == surface.max_ray_attempts;
    const RayOutcome outcome = cast_ray(surface, ray, s, tol, last);
    if (outcome != RayOutcome::Ambiguous) return outcome == RayOutcome::Inside;
  }
  // Reached only when no attempt is allowed, since the last attempt never returns Ambiguous.
  return false;
}

}  // namespace quelto
