#pragma once

#include <cstdint>
#include <vector>

#include "geometry/composite_queries.h"
#include "geometry/geometry.h"

namespace quelto {

struct GroupOctreeNode {
  double half_size = 0.0;  // places the children's centres only
  Vec3 centre;
  int32_t children[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint64_t depth = 0;
  uint8_t child_count = 0;
  std::vector<uint32_t> member_indices;  // a leaf's members, or an inner node's 2 or 3 samples
  BoundingBox box;                       // the subtree's members' bounds, unpadded
};

// A box by its centre and half extents, as the distance bounds use it.
struct CentredBox {
  Vec3 centre;
  Vec3 half;
};

inline CentredBox centred(const BoundingBox& b) {
  CentredBox c;
  for (int a = 0; a < 3; ++a) {
    c.centre[a] = (b.min[a] + b.max[a]) / 2.0;
    c.half[a] = (b.max[a] - b.min[a]) / 2.0;
  }
  return c;
}

// How far a member's answers can reach beyond its box, for the members whose distance is the true
// signed distance (a sphere or a box under a rotation, shift and scaling of at least one). The
// others are always asked.
struct MemberReach {
  bool bounded = false;
  double scale = 1.0;  // the transform's length factor
  double size = 0.0;   // largest coordinate of the box, for the rounding allowance
  BoundingBox box;
  CentredBox centred;
  // A bounded sphere's world centre and radius: its distance is known to within the rounding
  // allowance before it is asked, away from its centre.
  bool sphere = false;
  Vec3 sphere_centre;
  double sphere_radius = 0.0;
};

// Members listed by the cells of a uniform grid over the root box: a cell lists every member that
// the tree walk of `contains` could ask at a point in it, with tolerances up to `margin`.
struct MemberGrid {
  Vec3 origin;
  Vec3 inverse_cell;
  int32_t cells[3] = {0, 0, 0};
  double margin = 0.0;
  double max_scale = 0.0;  // of the bounded members
  double max_size = 0.0;
  double allowance = 0.0;       // bounds the rounding allowance of every point of the grid
  double largest_tol = 0.0;     // the tolerances the grid serves
  std::vector<uint32_t> first;  // per cell, into `entries`, and the end
  std::vector<uint32_t> entries;
};

struct NearestEntry {
  double floor = 0.0;  // no answer of the member in the cell lies below it, before rounding
  uint32_t member = 0;
  bool sole = false;   // the cell's one member, whose answers there keep to its bounds
};

// Members listed by the cells of a uniform grid over and around the root box, for the nearest
// search when every member is bounded: at any point of a cell, a member left out answers farther
// than the nearest listed one by more than twice `allowance`.
struct NearestGrid {
  Vec3 origin;
  Vec3 inverse_cell;
  int32_t cells[3] = {0, 0, 0};
  double allowance = 0.0;  // bounds the rounding of every member's answer at a point of the grid
  std::vector<uint32_t> first;  // per cell, into `entries`, and the end
  std::vector<NearestEntry> entries;  // a cell's by rising floor
};

// Octree over a group's members by the centres of their world boxes.
class GroupOctree {
 public:
  // Builds the whole tree over `members`, which must outlive it.
  explicit GroupOctree(const std::vector<GeometryPtr>& members);

  void build_node(int32_t k);
  bool contains(const Vec3& p, bool compute_section, int32_t k, double tol) const;
  // The walk's answer from the root, through the grid where it holds.
  bool contains_from_root(const Vec3& p, bool compute_section, double tol) const;
  // Nearest member surface below `distance` (the best so far, updated).
  Vec3 nearest_surface(const Vec3& p, double& distance, bool& smooth, bool use_planar, double tol,
                       int32_t k) const;
  bool find_edge(const Vec3& p, EdgeSearchState& state, int32_t k, double tol) const;
  // What the grids tell of the group's answers at the points of `box` with tolerances up to
  // `max_tol` (Geometry::region_members).
  void region_members(const BoundingBox& box, double max_tol, RegionMembers& out) const;

  std::vector<GroupOctreeNode> nodes;
  const std::vector<GeometryPtr>& members;
  std::vector<MemberReach> reach;  // per member
  std::vector<SphereBound> spheres;  // per member
  std::vector<BoundingBox> leaf_box;  // per member, of the leaf that holds it
  std::vector<CentredBox> node_boxes;  // per node, its `box`
  MemberGrid grid;
  NearestGrid nearest;

 private:
  void build_grid();
  void build_nearest_grid();
  // The walk's answer from the root when the nearest listed member is alone in its lead;
  // false where the walk must decide.
  bool nearest_from_grid(const Vec3& p, double& distance, bool& smooth, Vec3& normal, bool use_planar,
                         double tol) const;
  void build_first_asked();
  // The member that answers distance_and_normal for the group everywhere in `box`, if one does.
  const Geometry* nearest_member_within(const BoundingBox& box) const;
  // The search from node k, which may be below the root: every member of a node answers.
  Vec3 nearest_below(const Vec3& p, double p_largest, double& distance, bool& smooth, bool use_planar,
                     double tol, int32_t k) const;

  // The best answer of a nearest search from the root; a sphere's may stand as bounds until a
  // comparison needs its exact value or the search ends.
  struct Best {
    double lo = 0.0, hi = 0.0;  // bounds of `distance`, equal once it is exact
    double distance = 0.0;
    bool smooth = true;
    Vec3 normal;
    int64_t pending = -1;  // the member not asked yet
    bool use_planar = false;
    double tol = 0.0;
  };
  void resolve(Best& best, const Vec3& p) const;
  bool less_than_best(double v, Best& best, const Vec3& p) const;
  bool at_least_best(double v, Best& best, const Vec3& p) const;
  void search_from_root(const Vec3& p, double p_largest, Best& best, int32_t k) const;

  std::vector<uint32_t> first_asked;  // per node, its members less those sampled above it
  std::vector<uint32_t> asked_begin;  // per node, into `first_asked`, and the end
};

}  // namespace quelto
