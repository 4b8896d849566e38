#include "geometry/geometry_group.h"

#include <utility>

#include "common/constants.h"

namespace quelto {

GeometryGroup::GeometryGroup(std::vector<GeometryPtr> members_in)
    : Geometry(TransformPair{}, false), members(std::move(members_in)) {
  bool axis_fixed = false;
  for (const GeometryPtr& m : members) {
    has_edges = has_edges || m->has_edges;
    // The member boxes are read by queries from parallel regions: fill them here, once.
    m->cached_bounds();
  }
  for (const GeometryPtr& m : members) {
    if (!m->depends_on_slice()) continue;
    if (!axis_fixed) {
      axis_fixed = true;
      slice_dependent = true;
      normal_axis = m->normal_axis;
    } else if (m->normal_axis != normal_axis) {
      // Slices along two axes cannot be prepared at once: every query takes its own section.
      forces_compute_section = true;
      slice_dependent = false;
      break;
    }
  }
  if (members.size() > octree_threshold) octree = std::make_shared<GroupOctree>(members);
  answers_by_member = octree && !octree->nearest.first.empty() && !octree->grid.first.empty();
}

// The octree goes first because it refers to `members`.
GeometryGroup::~GeometryGroup() {
  octree.reset();
  for (GeometryPtr& m : members) m.reset();
}

BoundingBox GeometryGroup::bounds() const {
  BoundingBox u;
  for (const GeometryPtr& m : members) {
    const BoundingBox b = m->cached_bounds();
    u.include(b.min);
    u.include(b.max);
  }
  return transform_box(transform.to_world, u);
}

bool GeometryGroup::contains(const Vec3& p, bool compute_section, double tol) const {
  // With mixed slice axes, the caller's wish to use a prepared slice is overridden here.
  const bool c = compute_section || forces_compute_section;
  if (octree) return octree->contains_from_root(p, c, tol);
  for (const GeometryPtr& m : members) {
    if (geometry_contains_world(*m, p, c, tol)) return true;
  }
  return false;
}

bool GeometryGroup::on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const {
  return find_edge_among_children(*this, members, octree.get(), p, angle, edge_axis, tol);
}

void GeometryGroup::prepare_slice(const Vec3& p) {
  for (const GeometryPtr& m : members) {
    if (m->depends_on_slice()) m->prepare_slice(transform_point(m->inverse_transform.to_world, p));
  }
}

bool GeometryGroup::in_axial_range(const Vec3& p, double tol) const {
  // No member, no extent.
  return !members.empty() && member_in_axial_range(*members.front(), p, tol);
}

namespace {

// The first member's answer, then any strictly nearer one: signed distances, so the most
// negative wins as for a union. `ask(member, d, s)` returns the member's normal.
template <typename Normal, typename Ask>
Normal nearest_member(const std::vector<GeometryPtr>& members, double& distance, bool& smooth,
                      Ask ask) {
  distance = BoundingBox::LARGEST;
  smooth = true;
  Normal normal{};
  bool first = true;
  for (const GeometryPtr& m : members) {
    double d = 0.0;
    bool s = true;
    const Normal n = ask(*m, d, s);
    // `first` accepts the opening answer whatever its distance. After that a tie keeps the earlier
    // member: distances 0.3, -0.2, -0.2 return the second one's normal.
    if (first || d < distance) {
      distance = d;
      smooth = s;
      normal = n;
      first = false;
    }
  }
  return normal;
}

}  // namespace

Vec2 GeometryGroup::planar_distance(const Vec3& p, double& distance, bool& smooth,
                                    double tol) const {
  return nearest_member<Vec2>(members, distance, smooth, [&](const Geometry& m, double& d, bool& s) {
    return member_planar_distance(m, p, normal_axis, d, s, tol);
  });
}

void GeometryGroup::region_members(const BoundingBox& box, double max_tol, RegionMembers& out) const {
  // Its own planar answers and sections forced on the members are not the members'.
  if (!octree || is_2d_material || forces_compute_section) return;
  octree->region_members(box, max_tol, out);
}

Vec3 GeometryGroup::distance_and_normal(const Vec3& p, double& distance, bool& smooth,
                                        bool use_planar, double tol) const {
  if (octree) {
    smooth = true;
    // The search only replaces the distance it is given by a strictly smaller one, so it must be
    // seeded before the call. If no member is nearer than FAR_DISTANCE, the seed and `smooth` come
    // back unchanged.
    distance = FAR_DISTANCE;
    return octree->nearest_surface(p, distance, smooth, use_planar, tol, 0);
  }
  return nearest_member<Vec3>(members, distance, smooth, [&](const Geometry& m, double& d, bool& s) {
    return geometry_normal_world(m, p, d, s, use_planar, tol);
  });
}

}  // namespace quelto
