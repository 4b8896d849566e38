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
        box.min[a] = std::max(box_a.min[a], box_b.min[a]);
        box.max[a] = std::min(box_a.max[a], box_b.max[a]);
      }
      break;
    case CLIP_DIFFERENCE:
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
  return find_edge_among_children(*this, operands, nullptr, p, angle, edge_axis, tol);
}

void ClipOperation::prepare_slice(const Vec3& p) {
  for (const GeometryPtr& m : {operand_a, operand_b}) {
    if (m->depends_on_slice()) m->prepare_slice(transform_point(m->inverse_transform.to_world, p));
  }
}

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
      if (m > -big) return {m, m_from_b, false};
      return {-big, big_from_b, true};
    }
    default:
      return da < db ? ClipChoice{da, false, false} : ClipChoice{db, true, false};
  }
}

namespace {

// Both operands' answers combined by the operation's rule. `ask(operand, d, s)` returns the
// operand's normal.
template <typename Normal, typename Ask>
Normal combine_operands(const ClipOperation& clip, double& distance, bool& smooth, Ask ask) {
  double da = 0.0, db = 0.0;
  bool sa = true, sb = true;
  const Normal na = ask(*clip.operand_a, da, sa);
  const Normal nb = ask(*clip.operand_b, db, sb);
  const ClipChoice choice = combine_clip_distances(clip.operation, da, db);
  distance = choice.distance;
  smooth = choice.from_b ? sb : sa;
  const Normal n = choice.from_b ? nb : na;
  return choice.negate ? -1.0 * n : n;
}

}  // namespace

Vec3 ClipOperation::distance_and_normal(const Vec3& p, double& distance, bool& smooth,
                                        bool use_planar, double tol) const {
  return combine_operands<Vec3>(*this, distance, smooth, [&](const Geometry& g, double& d, bool& s) {
    return geometry_normal_world(g, p, d, s, use_planar, tol);
  });
}

bool ClipOperation::in_axial_range(const Vec3& p, double tol) const {
  return member_in_axial_range(*operand_a, p, tol);
}

Vec2 ClipOperation::planar_distance(const Vec3& p, double& distance, bool& smooth,
                                    double tol) const {
  return combine_operands<Vec2>(*this, distance, smooth, [&](const Geometry& g, double& d, bool& s) {
    return member_planar_distance(g, p, normal_axis, d, s, tol);
  });
}

}  // namespace quelto
