#pragma once

#include <cstddef>
#include <vector>

#include "geometry/constrained_triangulation.h"
#include "geometry/mesh_triangle.h"
#include "geometry/polygon_section.h"
#include "geometry/vec.h"

namespace quelto {

// A slab the mesher refuses gets no surface at all; the reader turns every refusal into its
// unsupported-geometry line.
enum class SlabMeshStatus {
  Meshed,
  TooFewVertices,    // the outline has fewer than three distinct vertices
  NoHeight,          // z_size is not positive: there is no solid between the caps
  TangledOutline,    // a cap outline crosses or touches itself, an edge of it was carried
                     // past zero length (inside out), or its coordinates overflow
  TooManyTriangles,  // the surface would pass MAX_SLAB_MESH_TRIANGLES
};

// A wall is cut into at most about this many strips, however much longer its sides are than
// its rims, so that the surface stays linear in the outline's vertex count.
inline constexpr std::size_t MAX_WALL_STRIPS = 32;

// A slab whose surface would need more triangles (about 2 GiB of them) is refused rather than
// left to exhaust the memory: with MAX_WALL_STRIPS that takes over a hundred thousand vertices.
inline constexpr std::size_t MAX_SLAB_MESH_TRIANGLES = std::size_t{1} << 23;

// printf format of the line written for a slab refused as TooManyTriangles, in place of the
// unsupported-geometry line: the outline's vertex count, then MAX_SLAB_MESH_TRIANGLES.
inline constexpr const char* SLAB_MESH_TOO_LARGE_MESSAGE =
    "Error: a tilted tapered 'PolySlab' of %zu vertices would need more than %zu triangles.\n";

// The closed surface of a tapered polygon slab in its local frame: the outline (either
// orientation, no arcs) grown by `dilation`, its walls leaning by `sidewall_angle` (positive
// narrows towards +z), the caps at z = -z_size/2 and +z_size/2. `out` is filled from empty
// with outward triangles: the walls edge by edge, then the bottom cap, then the top cap. On a
// refusal `out` is left empty. Two equal vertices of a cap that are not neighbours end the
// process.
SlabMeshStatus triangulate_polyslab(std::vector<MeshTriangle>& out,
                                    const std::vector<Vec2>& vertices, double z_size,
                                    double dilation, double sidewall_angle);

// One wall quad c0 c1 c2 c3 (bottom edge c0 c1, top edge c2 c3), cut so that no triangle is
// much longer than twice its shortest edge; the triangles keep the quad's orientation. False
// when the subdivision makes no progress or would pass MAX_SLAB_MESH_TRIANGLES in `out`.
bool mesh_wall_quad(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& c3,
                    std::vector<MeshTriangle>& out);

// The two triangles of the quad p0 p1 p2 p3 (corners in order around it), split along its
// shorter diagonal.
void append_quad_triangles(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                           std::vector<MeshTriangle>& out);

// Inserts the section's vertices in order; a vertex the triangulation refuses ends the process.
void insert_vertices_or_exit(ConstrainedTriangulation& triangulation,
                             const PolygonSection& section);

// Makes every vertex closer than 2^-23 to its predecessor an exact copy of it, so an edge the
// taper collapsed has exactly equal ends. Outlines of fewer than two vertices stay as they are.
void snap_close_vertices(std::vector<Vec2>& outline);

// Every edge of an offset outline (vertex i moved from base vertex i, snapped as above) runs
// the way its base edge runs, or has closed to a point. An edge carried through zero length
// turns the outline inside out there, also where it stays simple (a square shrunk past its
// centre).
bool keeps_edge_directions(const std::vector<Vec2>& outline, const std::vector<Vec2>& base);

// The same judgement of an offset outline not yet snapped, which stays as it is.
inline bool offset_keeps_edge_directions(std::vector<Vec2> outline, const std::vector<Vec2>& base) {
  snap_close_vertices(outline);
  return keeps_edge_directions(outline, base);
}

}  // namespace quelto
