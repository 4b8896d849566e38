/*
 * Answers each query on a combined shape by putting it to the operands and merging what they say.
 * Containment rejects points with the operand boxes stored at construction before it asks the
 * operands themselves. The distance queries evaluate both operands, and combine_clip_distances
 * picks the one whose distance, normal and smooth flag become the result. Operands that slice
 * along the same axis share a prepared slice; with different axes, containment makes them compute
 * their sections per query.
 */
#include "geometry/clip_operation.h"

#include <algorithm>
#include <utility>

#include "geometry/composite_queries.h"

namespace quelto {

ClipOperation::ClipOperation(GeometryPtr a, GeometryPtr b, int32_t operation_in)
    : Geometry(TransformPair{}, false),
      operand_a(std::move(a)),
      operand_b(std::move(b)),
      operation(operation_in) {
  // The operation slices along operand_a's axis unless operand_b alone depends on a slice. Both
  // operands must be non-null, as they are read right here.
  normal_axis = operand_a->normal_axis;
  slice_dependent = operand_a->depends_on_slice();
  if (operand_b->depends_on_slice()) {
    if (operand_a->depends_on_slice()) {
      if (operand_a->normal_axis != operand_b->normal_axis) {
        // Slices along two axes cannot be prepared at once: every query takes its own section.
        forces_compute_section = true;
        slice_dependent = false;
      }
    } else {
      normal_axis = operand_b->normal_axis;
      slice_dependent = true;
    }
  }
  has_edges = operand_a->has_edges || operand_b->has_edges;
  // These are copies: an operand whose bounds change later would still be rejected by its old box.
  box_a = operand_a->cached_bounds();
  box_b = operand_b->cached_bounds();
}

ClipOperation::~ClipOperation() {
  operand_b.reset();
  operand_a.reset();
}

BoundingBox ClipOperation::bounds() const {
  BoundingBox box;
  switch (operation) {
    case CLIP_INTERSECTION:
      for (int a = 0; a < 3; ++a) {
        // Disjoint operands leave an inverted box: extents 0 to 1 and 2 to 3 give min 2 and max 1.
        box.min[a] = std::max(box_a.min[a], box_b.min[a]);
        box.max[a] = std::min(box_a.max[a], box_b.max[a]);
      }
      break;
    case CLIP_DIFFERENCE:
      // Removing material cannot extend operand_a, so its box still encloses the result.
      box = box_a;
      break;
    default:
      box = box_b;
      box.include(box_a.min);
      box.include(box_a.max);
      break;
  }
  return transform_box(transform.to_world, box);
}

bool ClipOperation::contains(const Vec3& p, bool compute_section, double tol) const {
  const bool c = compute_section || forces_compute_section;
  auto in_a = [&] { return box_holds(box_a, p, tol) && geometry_contains_world(*operand_a, p, c, tol); };
  auto in_b = [&] { return box_holds(box_b, p, tol) && geometry_contains_world(*operand_b, p, c, tol); };
  switch (operation) {
    case CLIP_INTERSECTION:
      // Both box tests come before either operand, so a miss in operand_b's box also saves the
      // work in operand_a.
      return box_holds(box_a, p, tol) && box_holds(box_b, p, tol) &&
             geometry_contains_world(*operand_a, p, c, tol) &&
             geometry_contains_world(*operand_b, p, c, tol);
    case CLIP_DIFFERENCE:
      return in_a() && !in_b();
    case CLIP_SYMMETRIC_DIFFERENCE: {
      const bool a = in_a();
      return a != in_b();
    }
    default:
      return in_a() || in_b();
  }
}

bool ClipOperation::on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const {
  const GeometryPtr operands[2] = {operand_a, operand_b};
  // The null octree makes the search go through the two operands in order.
  return find_edge_among_children(*this, operands, nullptr, p, angle, edge_axis, tol);
}

void ClipOperation::prepare_slice(const Vec3& p) {
  for (const GeometryPtr& m : {operand_a, operand_b}) {
    // The point arrives in world coordinates, and each operand prepares its slice in its own local
    // frame.
    if (m->depends_on_slice()) m->prepare_slice(transform_point(m->inverse_transform.to_world, p));
  }
}

// Distances are negative inside, so intersection is the larger, union the smaller, and difference
// the larger of da and -db. For a difference with da = -3 and db = -1 the result is 1 with
// operand_b's normal reversed: the point lies in the removed part, one unit from its wall.
ClipChoice combine_clip_distances(int32_t operation, double da, double db) {
  switch (operation) {
    case CLIP_INTERSECTION:
      return da > db ? ClipChoice{da, false, false} : ClipChoice{db, true, false};
    case CLIP_DIFFERENCE:
      return da > -db ? ClipChoice{da, false, false} : ClipChoice{-db, true, true};
    case CLIP_SYMMETRIC_DIFFERENCE: {
      // Equal distances: both roles are operand_b's.
      const bool m_from_b = !(da < db);
      const bool big_from_b = da <= db;
      const double m = m_from_b ? db : da;
      const double big = big_from_b ? db : da;
      // The larger of min(da, db) and -max(da, db). With -2 and 5 it is -2, inside one operand
      // only; with -3 and -1 it is 1, since a point in both operands is outside the result.
      if (m > -big) return {m, m_from_b, false};
      return {-big, big_from_b, true};
    }
    default:
      return da < db ? ClipChoice{da, false, false} : ClipChoice{db, true, false};
  }
}

Vec3 ClipOperation::distance_and_normal(const Vec3& p, double& distance, bool& smooth,
                                        bool use_planar, double tol) const {
  double da = 0.0, db = 0.0;
  bool sa = true, sb = true;
  const Vec3 na = geometry_normal_world(*operand_a, p, da, sa, use_planar, tol);
  const Vec3 nb = geometry_normal_world(*operand_b, p, db, sb, use_planar, tol);
  const ClipChoice choice = combine_clip_distances(operation, da, db);
  distance = choice.distance;
  // The caller's flag is overwritten, not just cleared, with that of the chosen operand.
  smooth = choice.from_b ? sb : sa;
  const Vec3 n = choice.from_b ? nb : na;
  return choice.negate ? -n : n;
}

bool ClipOperation::in_axial_range(const Vec3& p, double tol) const {
  return member_in_axial_range(*operand_a, p, tol);
}

Vec2 ClipOperation::planar_distance(const Vec3& p, double& distance, bool& smooth,
                                    double tol) const {
  double da = 0.0, db = 0.0;
  bool sa = true, sb = true;
  // Both answers are carried into the plane normal to normal_axis, so their distances share world
  // units and their normals share axes before one is chosen.
  const Vec2 na = member_planar_distance(*operand_a, p, normal_axis, da, sa, tol);
  const Vec2 nb = member_planar_distance(*operand_b, p, normal_axis, db, sb, tol);
  const ClipChoice choice = combine_clip_distances(operation, da, db);
  distance = choice.distance;
  smooth = choice.from_b ? sb : sa;
  const Vec2 n = choice.from_b ? nb : na;
  return choice.negate ? Vec2{-n.x, -n.y} : n;
}

}  // namespace quelto
