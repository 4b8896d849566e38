#include "simulation/geometry_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "common/fatal.h"
#include "common/load_threads.h"
#include "geometry/box.h"
#include "geometry/clip_operation.h"
#include "geometry/cylinder.h"
#include "geometry/geometry_group.h"
#include "geometry/polyslab.h"
#include "geometry/sphere.h"
#include "geometry/tapered_slab_mesh.h"
#include "geometry/triangle_mesh.h"
#include "simulation/refusal_line.h"

namespace quelto {

namespace {

// `type` is the entry's "type" value (null when the entry has none).
void write_unsupported(const JsonRef& type_ref) {
  const std::string type = type_ref.is_null() ? "<missing>" : type_ref.as_string();
  write_refusal_line(stderr, UNSUPPORTED_GEOMETRY_MESSAGE, {type});
}

GeometryContext nested(const GeometryContext& ctx) {
  GeometryContext inner = ctx;
  ++inner.depth;
  return inner;
}

[[noreturn]] void refuse_shape(const std::string& path, const char* expected, const json& found) {
  const std::string what = found.is_array() ? "an array of " + std::to_string(found.size()) + " elements"
                                            : std::string(found.type_name());
  throw SpecError("\"" + path + "\": expected " + expected + ", found " + what);
}

int axis_code(const JsonRef& entry) {
  if (!entry.has("axis")) return 2;
  const std::string axis = entry["axis"].as_string();
  if (axis == "x") return 0;
  if (axis == "y") return 1;
  return 2;
}

// The parent's image of axis a has no component along the two other axes.
bool parent_keeps_axis(const TransformPair& parent, int a) {
  const int b = (a + 1) % 3;
  const int c = (a + 2) % 3;
  return std::fabs(at(parent.to_world, b, a)) < GEOMETRY_EPSILON &&
         std::fabs(at(parent.to_world, c, a)) < GEOMETRY_EPSILON;
}

bool is_2d_material_entry(const JsonRef& entry) {
  if (!entry.has("2dmaterial")) return false;
  const json& flag = entry["2dmaterial"].value();
  // Numbers only: the boolean true does not mark a 2D material.
  return flag.is_number() && flag == 1;
}

double read_length(const GeometryContext& ctx, const JsonRef& entry, const char* key) {
  return entry[key].as_double() * ctx.length_scale;
}

Vec3 read_centre(const GeometryContext& ctx, const JsonRef& entry) {
  const double x = read_length(ctx, entry, "x_cent");
  const double y = read_length(ctx, entry, "y_cent");
  const double z = read_length(ctx, entry, "z_cent");
  return {x, y, z};
}

Vec3 axis_unit(int a) {
  Vec3 e;
  e[a] = 1.0;
  return e;
}

GeometryPtr read_box(const GeometryContext& ctx, const JsonRef& entry,
                     const TransformPair& parent) {
  const Vec3 c = read_centre(ctx, entry);
  const double sx = read_length(ctx, entry, "x_span");
  const double sy = read_length(ctx, entry, "y_span");
  const double sz = read_length(ctx, entry, "z_span");
  return std::make_shared<Box>(compose_transform_pairs(parent, translation_pair(c)),
                               Vec3{sx / 2.0, sy / 2.0, sz / 2.0});
}

GeometryPtr read_sphere(const GeometryContext& ctx, const JsonRef& entry,
                        const TransformPair& parent) {
  const Vec3 c = read_centre(ctx, entry);
  const double radius = read_length(ctx, entry, "radius");
  return std::make_shared<Sphere>(compose_transform_pairs(parent, translation_pair(c)), radius);
}

GeometryPtr read_cylinder(const GeometryContext& ctx, const JsonRef& entry,
                          const TransformPair& parent, int axis) {
  const std::string reference = entry["reference_plane"].as_string();
  const Vec3 c = read_centre(ctx, entry);
  const double radius = read_length(ctx, entry, "radius");
  const double h = read_length(ctx, entry, "height");
  const double angle = entry.has("sidewall_angle") ? entry["sidewall_angle"].as_double() : 0.0;
  const Vec3 e = axis_unit(axis);
  const TransformPair along_axis = axis_transform_pair(axis);

  if (std::fabs(angle) <= GEOMETRY_EPSILON) {
    const TransformPair frame = compose_transform_pairs(
        compose_transform_pairs(parent, translation_pair(c - (h / 2.0) * e)), along_axis);
    return std::make_shared<Cylinder>(frame, h, radius);
  }
  // The local origin sits in the plane whose radius is given.
  Vec3 origin = c - (h / 2.0) * e;
  int32_t code = REFERENCE_PLANE_BOTTOM;
  if (reference == "top") {
    origin = c + (h / 2.0) * e;
    code = REFERENCE_PLANE_TOP;
  } else if (reference == "middle") {
    origin = c;
    code = REFERENCE_PLANE_MIDDLE;
  }
  const TransformPair frame = compose_transform_pairs(
      compose_transform_pairs(parent, translation_pair(origin)), along_axis);
  return std::make_shared<TaperedCylinder>(frame, h, angle, code, radius);
}

// "vertices": a list of [x, y] pairs of numbers (lengths).
std::vector<Vec2> read_vertices(const GeometryContext& ctx, const JsonRef& list) {
  if (!list.value().is_array()) {
    throw SpecError("\"" + list.path() + "\": expected a list of [x, y] pairs, found " +
                    list.value().type_name());
  }
  std::vector<Vec2> vertices(list.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const JsonRef pair = list[i];
    if (!pair.value().is_array() || pair.size() != 2) {
      throw SpecError("\"" + pair.path() + "\": expected an [x, y] pair of numbers, found " +
                      pair.value().dump());
    }
    vertices[i] = {pair[0].as_double() * ctx.length_scale, pair[1].as_double() * ctx.length_scale};
  }
  return vertices;
}

// "bulges": absent or null for none; otherwise one number per vertex (an empty list also
// means none).
std::vector<double> read_bulges(const JsonRef& list, std::size_t vertex_count) {
  if (list.is_null()) return {};
  if (!list.value().is_array()) {
    throw SpecError("\"" + list.path() + "\": expected a list of numbers, found " +
                    list.value().type_name());
  }
  std::vector<double> bulges(list.size());
  if (!bulges.empty() && bulges.size() != vertex_count) {
    throw SpecError("\"" + list.path() + "\": expected one bulge per vertex (" +
                    std::to_string(vertex_count) + "), found " + std::to_string(bulges.size()));
  }
  for (std::size_t i = 0; i < bulges.size(); ++i) bulges[i] = list[i].as_double();
  return bulges;
}

// A slab whose dilation or taper carries an edge past zero length, and a tilted one the mesher
// refuses (too few vertices, no height, a taper that tangles a cap), is null, with its line
// written.
GeometryPtr read_polyslab(const GeometryContext& ctx, const JsonRef& entry,
                          const TransformPair& parent, int axis) {
  const double zc = read_length(ctx, entry, "z_cent");
  const double s = read_length(ctx, entry, "z_size");
  const std::vector<Vec2> vertices = read_vertices(ctx, entry["vertices"]);
  const std::vector<double> bulges = read_bulges(entry["bulges"], vertices.size());
  const double angle = entry.has("sidewall_angle") ? entry["sidewall_angle"].as_double() : 0.0;
  const double dilation = entry.has("dilation") ? read_length(ctx, entry, "dilation") : 0.0;
  const Vec3 e = axis_unit(axis);
  const TransformPair along_axis = axis_transform_pair(axis);

  if (std::fabs(angle) <= GEOMETRY_EPSILON) {
    const TransformPair frame = compose_transform_pairs(
        compose_transform_pairs(parent, translation_pair((zc - s / 2.0) * e)), along_axis);
    auto slab = std::make_shared<PolySlab>(frame, vertices, s, dilation, bulges);
    if (slab->inverted_by_dilation) {
      write_unsupported(entry["type"]);
      return nullptr;
    }
    return slab;
  }
  const TransformPair frame =
      compose_transform_pairs(compose_transform_pairs(parent, translation_pair(zc * e)), along_axis);
  if (parent_keeps_axis(parent, axis)) {
    auto slab = std::make_shared<TaperedPolySlab>(frame, vertices, s, dilation, angle);
    if (slab->inverted_within_height) {
      write_unsupported(entry["type"]);
      return nullptr;
    }
    return slab;
  }
  // The tapered slab's queries need its axis on a world axis: a tilted one becomes the closed
  // surface of the same solid, in the same frame.
  std::vector<MeshTriangle> triangles;
  const SlabMeshStatus status = triangulate_polyslab(triangles, vertices, s, dilation, angle);
  if (status == SlabMeshStatus::TooManyTriangles) {
    std::fprintf(stderr, SLAB_MESH_TOO_LARGE_MESSAGE, vertices.size(), MAX_SLAB_MESH_TRIANGLES);
    return nullptr;
  }
  if (status != SlabMeshStatus::Meshed) {
    write_unsupported(entry["type"]);
    return nullptr;
  }
  return std::make_shared<TriangleMesh>(triangles, frame);
}

// A pivot this small next to the largest entry is rounding noise of the elimination: the
// matrix is singular to double precision and its inverse would be noise too.
constexpr double SINGULAR_PIVOT_RATIO = 4.0 * std::numeric_limits<double>::epsilon();

// Gauss-Jordan elimination with full pivoting; false when the matrix is singular to working
// precision (or holds a non-finite entry), in which case `inverse` carries no meaning.
bool invert_matrix(const Matrix4& m, Matrix4& inverse) {
  double a[4][4];
  double x[4][4];
  double largest = 0.0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = at(m, r, c);
      x[r][c] = r == c ? 1.0 : 0.0;
      largest = std::fmax(largest, std::fabs(a[r][c]));
    }
  }
  if (!std::isfinite(largest)) return false;
  const double smallest_pivot = SINGULAR_PIVOT_RATIO * largest;

  // Column swaps of a permute the unknowns: undone on the rows of the result at the end.
  int swapped_column[4];
  for (int k = 0; k < 4; ++k) {
    // Pivot: the largest entry of the remaining block.
    int pr = k;
    int pc = k;
    for (int r = k; r < 4; ++r) {
      for (int c = k; c < 4; ++c) {
        if (std::fabs(a[r][c]) > std::fabs(a[pr][pc])) {
          pr = r;
          pc = c;
        }
      }
    }
    const double pivot = a[pr][pc];
    if (!(std::fabs(pivot) > smallest_pivot)) return false;
    for (int c = 0; c < 4; ++c) {
      std::swap(a[k][c], a[pr][c]);
      std::swap(x[k][c], x[pr][c]);
    }
    for (int r = 0; r < 4; ++r) std::swap(a[r][k], a[r][pc]);
    swapped_column[k] = pc;

    // Unit pivot, then clear its column in every other row.
    const double scale = 1.0 / pivot;
    for (int c = 0; c < 4; ++c) {
      a[k][c] *= scale;
      x[k][c] *= scale;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == k) continue;
      const double f = a[r][k];
      if (f == 0.0) continue;
      for (int c = 0; c < 4; ++c) {
        a[r][c] -= f * a[k][c];
        x[r][c] -= f * x[k][c];
      }
    }
  }
  for (int k = 3; k >= 0; --k) {
    for (int c = 0; c < 4; ++c) std::swap(x[k][c], x[swapped_column[k]][c]);
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(x[r][c])) return false;
      at(inverse, r, c) = x[r][c];
    }
  }
  return true;
}

// Element `triangle` of a mesh's "vectors" as a triangle; false, leaving `out` alone, when it
// is not three vertices of three numbers.
bool mesh_triangle_from(const json& triangle, double length_scale, MeshTriangle& out) {
  if (!triangle.is_array() || triangle.size() != 3) return false;
  Vec3 corners[3];
  for (size_t j = 0; j < 3; ++j) {
    const json& vertex = triangle[j];
    if (!vertex.is_array() || vertex.size() != 3) return false;
    for (int k = 0; k < 3; ++k) {
      if (!vertex[k].is_number()) return false;
      corners[j][k] = vertex[k].get<double>() * length_scale;
    }
  }
  out = make_mesh_triangle(corners[0], corners[1], corners[2]);
  return true;
}

// The refusal of element i of a mesh's "vectors", one mesh_triangle_from turned down.
[[noreturn]] void refuse_mesh_triangle(const JsonRef& vectors, size_t i) {
  const json& triangle = vectors.value()[i];
  const std::string triangle_path = vectors.path() + "[" + std::to_string(i) + "]";
  if (!triangle.is_array() || triangle.size() != 3) {
    refuse_shape(triangle_path, "a triangle of three vertices", triangle);
  }
  for (size_t j = 0; j < 3; ++j) {
    const json& vertex = triangle[j];
    const std::string vertex_path = triangle_path + "[" + std::to_string(j) + "]";
    if (!vertex.is_array() || vertex.size() != 3) refuse_shape(vertex_path, "a vertex of three numbers", vertex);
    for (int k = 0; k < 3; ++k) {
      if (!vertex[k].is_number()) refuse_shape(vertex_path + "[" + std::to_string(k) + "]", "a number", vertex[k]);
    }
  }
  fatal_internal_error();  // the element was a triangle after all
}

// Below this many triangles the threads would cost more than they save.
constexpr int64_t PARALLEL_MESH_MIN_TRIANGLES = 20000;

GeometryPtr read_triangle_mesh(const GeometryContext& ctx, const JsonRef& entry,
                               const TransformPair& parent) {
  const JsonRef vectors = entry["vectors"];
  if (!vectors.value().is_array()) {
    throw SpecError("\"" + vectors.path() + "\": expected a list of triangles, found " +
                    vectors.value().type_name());
  }
  // The raw values are walked directly, on every thread: a key path is built only for a
  // refusal, of the first element in list order that is not a triangle, since CAD meshes
  // bring hundreds of thousands of triangles.
  const json& list = vectors.value();
  const int64_t count = static_cast<int64_t>(list.size());
  std::vector<MeshTriangle> triangles(list.size());
  int64_t first_refused = count;
#pragma omp parallel for schedule(static) reduction(min : first_refused) if (count >= PARALLEL_MESH_MIN_TRIANGLES) \
    num_threads(load_thread_count())
  for (int64_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i);
    if (!mesh_triangle_from(list[at], ctx.length_scale, triangles[at])) first_refused = std::min(first_refused, i);
  }
  if (first_refused < count) refuse_mesh_triangle(vectors, static_cast<size_t>(first_refused));
  return std::make_shared<TriangleMesh>(std::move(triangles), parent);
}

GeometryPtr read_clip_operation(const GeometryContext& ctx, const JsonRef& entry,
                                const TransformPair& parent) {
  // Compared as it stands: a value that is no known string is a union.
  const json& name = entry["operation"].value();
  int32_t operation = CLIP_UNION;
  if (name == "intersection") operation = CLIP_INTERSECTION;
  if (name == "difference") operation = CLIP_DIFFERENCE;
  if (name == "symmetric_difference") operation = CLIP_SYMMETRIC_DIFFERENCE;
  // Both operands are read, so a bad second operand is reported beside a bad first one.
  GeometryPtr a, b;
  read_geometry(&a, nested(ctx), entry["operand_a"], parent);
  read_geometry(&b, nested(ctx), entry["operand_b"], parent);
  if (!a || !b) return nullptr;
  return std::make_shared<ClipOperation>(std::move(a), std::move(b), operation);
}

GeometryPtr read_geometry_group(const GeometryContext& ctx, const JsonRef& entry,
                                const TransformPair& parent) {
  const JsonRef geometries = entry["geometries"];
  const json& value = geometries.value();
  if (!value.is_array() && !value.is_object()) {
    throw SpecError("\"" + geometries.path() + "\": expected a list of geometry objects, found " +
                    value.type_name());
  }
  std::vector<GeometryPtr> members;
  members.reserve(value.size());
  // An object's member values are the members, in key order.
  std::vector<JsonRef> refs;
  if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) refs.push_back(geometries[i]);
  } else {
    for (auto it = value.begin(); it != value.end(); ++it) refs.push_back(geometries[it.key().c_str()]);
  }
  for (const JsonRef& ref : refs) {
    GeometryPtr member;
    read_geometry(&member, nested(ctx), ref, parent);
    if (!member) return nullptr;
    members.push_back(std::move(member));
  }
  return std::make_shared<GeometryGroup>(std::move(members));
}

GeometryPtr read_transformed(const GeometryContext& ctx, const JsonRef& entry,
                             const TransformPair& parent) {
  const JsonRef rows = entry["transform"];
  TransformPair local;
  for (int r = 0; r < 4; ++r) {
    const JsonRef row = rows[r];
    for (int c = 0; c < 4; ++c) at(local.to_world, r, c) = row[c].as_double();
  }
  if (!invert_matrix(local.to_world, local.to_local)) {
    throw SpecError("\"" + rows.path() + "\": expected an invertible matrix, found a singular one");
  }
  GeometryPtr inner;
  read_geometry(&inner, nested(ctx), entry["geometry"], compose_transform_pairs(parent, local));
  return inner;
}

}  // namespace

void read_geometry(GeometryPtr* out, const GeometryContext& ctx, const JsonRef& entry,
                   const TransformPair& parent) {
  if (ctx.depth >= MAX_GEOMETRY_DEPTH) {
    throw SpecError("\"" + entry.path() + "\": expected geometry nested at most " +
                    std::to_string(MAX_GEOMETRY_DEPTH) + " levels deep");
  }
  int axis = axis_code(entry);
  // A null entry (an absent operand or member) has no type; any other non-object is refused
  // by the member lookup.
  const JsonRef type_ref = entry.is_null() ? entry : entry["type"];
  const json& type = type_ref.value();

  GeometryPtr node;
  if (type == "Box") {
    node = read_box(ctx, entry, parent);
  } else if (type == "Sphere") {
    node = read_sphere(ctx, entry, parent);
  } else if (type == "Cylinder") {
    node = read_cylinder(ctx, entry, parent, axis);
  } else if (type == "TriangleMesh") {
    node = read_triangle_mesh(ctx, entry, parent);
  } else if (type == "PolySlab") {
    node = read_polyslab(ctx, entry, parent, axis);
  } else if (type == "ClipOperation") {
    node = read_clip_operation(ctx, entry, parent);
  } else if (type == "GeometryGroup") {
    node = read_geometry_group(ctx, entry, parent);
  } else if (type == "Transformed") {
    node = read_transformed(ctx, entry, parent);
  } else {
    write_unsupported(type_ref);
  }

  // 2D-material checks run for every node, rejected ones included.
  const bool is_2d = is_2d_material_entry(entry);
  if (is_2d) {
    if (!entry.has("normal_axis")) fatal_internal_error();
    axis = entry["normal_axis"].as_int();
    if (axis < 0 || axis > 2) {
      throw SpecError("\"" + entry["normal_axis"].path() + "\": expected 0, 1 or 2");
    }
    if (!parent_keeps_axis(parent, axis)) fatal_internal_error();
  }
  if (node) {
    if (is_2d) {
      node->normal_axis = axis;
      node->is_2d_material = true;
    } else if (entry.has("axis")) {
      node->normal_axis = axis;
    }
  }
  *out = node;
}

}  // namespace quelto
