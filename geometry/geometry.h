#pragma once

#include <memory>

#include "geometry/transform.h"
#include "geometry/vec.h"

namespace quelto {

class Geometry;

// A bounded sphere member by its world centre and radius, which decide most queries near it
// without asking it.
struct SphereBound {
  Vec3 centre;
  double radius = -1.0;  // negative for every other member
  double scale = 1.0;    // its frame's length factor
};

enum class BallSide { outside, inside, unknown };

// Whether p lies clearly outside or inside the sphere widened by the tolerance, beyond the
// rounding `allowance` of the test; unknown near its surface and for a member that is no sphere.
// The composite's grid and its region members both decide by it, so the two answer alike.
inline BallSide widened_ball_side(const SphereBound& sphere, const Vec3& p, double tol, double allowance) {
  if (!(sphere.radius >= 0.0)) return BallSide::unknown;
  const Vec3 v = p - sphere.centre;
  const double rho2 = dot(v, v);
  const double widened = sphere.radius + sphere.scale * tol;
  const double outer = widened + allowance;
  if (rho2 > outer * outer) return BallSide::outside;
  const double inner = widened - allowance;
  if (inner > 0.0 && rho2 < inner * inner) return BallSide::inside;
  return BallSide::unknown;
}

// A composite's member that is a ball in a frame of true distances, as the composite knows it:
// its containment is decided from these for points clearly inside or outside.
struct MemberBall {
  SphereBound sphere;      // radius negative where the member is no such ball
  double allowance = 0.0;  // rounding allowance of a test against centre and radius
};

// A member as a composite's containment asks it.
struct RegionMember {
  const Geometry* member = nullptr;
  BoundingBox asked_box;  // the composite asks it only where this box, widened by the tolerance, holds the point
  MemberBall ball;
};

// What a composite tells of its answers at the points of one box (Geometry::region_members).
struct RegionMembers {
  static constexpr int CAPACITY = 4;
  // Answers distance_and_normal there exactly as the composite does; null where none is known.
  const Geometry* nearest = nullptr;
  // contains there is the or of these members' answers where they are asked; -1: not known.
  int contains_count = -1;
  RegionMember contains[CAPACITY];
};

// Abstract shape. Every query takes a point in the shape's local frame; the world-space
// helpers below map world points in and normals out. Shapes never change after loading except
// for the bounds cache and the slice that prepare_slice caches, both filled outside parallel
// regions.
class Geometry {
 public:
  Geometry(const TransformPair& transform, bool has_edges);
  virtual ~Geometry() = default;

  // World box of the shape.
  virtual BoundingBox bounds() const = 0;
  // Local axis normal to the plane of planar_distance.
  virtual int section_axis() const { return normal_axis; }
  // Inside or within tol of the surface. compute_section false uses the prepared slice.
  virtual bool contains(const Vec3& p, bool compute_section, double tol) const = 0;
  // On a sharp edge within tol: its interior angle and the local axis it runs along.
  virtual bool on_edge(const Vec3& p, double& angle, int& edge_axis, double tol) const;
  virtual void prepare_slice(const Vec3& p);
  virtual bool in_axial_range(const Vec3& p, double tol) const;
  // Signed in-plane distance (negative inside) and outward in-plane normal.
  virtual Vec2 planar_distance(const Vec3& p, double& distance, bool& smooth, double tol) const;
  // Signed distance (negative inside) and outward normal, not necessarily unit. May only
  // clear `smooth`.
  virtual Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth,
                                   bool use_planar, double tol) const = 0;
  virtual bool depends_on_slice() const { return false; }
  // How the members of a composite answer for it at the points of the world box `box`, with
  // tolerances up to `max_tol` and distances below FAR_DISTANCE / 2, each point mapped into this
  // shape's frame first: lets a caller with many points in one small region skip the composite's
  // searches. The root tells nothing.
  virtual void region_members(const BoundingBox& box, double max_tol, RegionMembers& out) const;

  // The world box, computed once.
  BoundingBox cached_bounds();

  TransformPair transform;          // (to_world, to_local)
  TransformPair inverse_transform;  // (to_local, to_world)
  int normal_axis = 2;
  bool is_2d_material = false;
  bool has_edges = false;
  bool fast_distance = true;
  // distance_and_normal is the true signed distance to a surface that lies in the local box, and
  // contains reaches at most tol per axis beyond that surface: composites may bound a member's
  // answers by its box before asking it.
  bool exact_distance = false;
  // Above zero: the shape is the ball of this radius about its local origin.
  double ball_radius = 0.0;
  // region_members may tell something: only then is it worth asking.
  bool answers_by_member = false;
  BoundingBox cached_bounds_value;
  bool bounds_cached = false;
};

using GeometryPtr = std::shared_ptr<Geometry>;

bool geometry_contains_world(const Geometry& shape, const Vec3& world_p, bool compute_section,
                             double tol);
// Unit world normal (or zero) with `distance` in world units.
Vec3 geometry_normal_world(const Geometry& shape, const Vec3& world_p, double& distance,
                           bool& smooth, bool use_planar, double tol);
// The last steps of geometry_normal_world: the shape's local normal n (any length) to the unit
// world normal, `distance` scaled with it.
Vec3 local_normal_to_world(const Geometry& shape, Vec3 n, double& distance);

}  // namespace quelto
