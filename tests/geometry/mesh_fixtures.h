#pragma once

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "geometry/mesh_triangle.h"

namespace quelto::testing_mesh {

// Axis-aligned box [lo, hi] as 12 outward triangles (or inward ones when `reversed`).
inline std::vector<MeshTriangle> box_mesh(const Vec3& lo, const Vec3& hi, bool reversed = false) {
  auto corner = [&](int i) {
    // Bits 0, 1 and 2 of i choose hi over lo in x, y and z: corner 5 is (hi.x, lo.y, hi.z).
    return Vec3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
  };
  // Each face as four corners in counter-clockwise order seen from outside.
  const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  std::vector<MeshTriangle> out;
  for (const auto& f : faces) {
    const Vec3 a = corner(f[0]), b = corner(f[1]), c = corner(f[2]), d = corner(f[3]);
    if (reversed) {
      // Swapping the last two vertices flips the winding; the face is still split along a-c.
      out.push_back(make_mesh_triangle(a, c, b));
      out.push_back(make_mesh_triangle(a, d, c));
    } else {
      out.push_back(make_mesh_triangle(a, b, c));
      out.push_back(make_mesh_triangle(a, c, d));
    }
  }
  return out;
}

// Icosahedron subdivided `levels` times, vertices projected on the sphere: 20 * 4^levels
// outward triangles.
inline std::vector<MeshTriangle> icosphere(int levels, double radius, const Vec3& centre = {}) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (Vec3& p : v) p = p / length(p);
  for (int l = 0; l < levels; ++l) {
    // Neighbouring triangles share an edge, so each midpoint is stored once per level; 12 vertices
    // and 30 edges give 42 vertices after one level.
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      // Neighbours walk the shared edge in opposite directions; sorting the ends gives both the
      // same key.
      const auto key = std::minmax(a, b);
      const auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const Vec3 m = (v[a] + v[b]) / 2.0;
      v.push_back(m / length(m));
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]),
                c = midpoint(tri[2], tri[0]);
      // Three corner triangles and the middle one, each wound like its parent, so 20 faces become
      // 80.
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f = std::move(next);
  }
  std::vector<MeshTriangle> out;
  for (const auto& tri : f) {
    out.push_back(make_mesh_triangle(centre + radius * v[tri[0]], centre + radius * v[tri[1]],
                                     centre + radius * v[tri[2]]));
  }
  return out;
}

// Latitude-longitude sphere: `lat` bands from pole to pole, 2 lat meridians (among them those in
// the planes x = 0 and y = 0), outward; 4 lat (lat - 1) triangles.
inline std::vector<MeshTriangle> uv_sphere(int lat, double radius) {
  const int lon = 2 * lat;
  auto ring = [&](int i, int j) {
    const double theta = M_PI * i / lat, phi = 2.0 * M_PI * (j % lon) / lon;
    return radius * Vec3{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
  };
  const Vec3 north{0.0, 0.0, radius}, south{0.0, 0.0, -radius};
  std::vector<MeshTriangle> out;
  for (int j = 0; j < lon; ++j) {
    out.push_back(make_mesh_triangle(north, ring(1, j), ring(1, j + 1)));
    out.push_back(make_mesh_triangle(south, ring(lat - 1, j + 1), ring(lat - 1, j)));
  }
  for (int i = 1; i + 1 < lat; ++i) {
    for (int j = 0; j < lon; ++j) {
      out.push_back(make_mesh_triangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)));
      out.push_back(make_mesh_triangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)));
    }
  }
  return out;
}

// Volume enclosed by a closed outward mesh: the divergence theorem over its triangles.
inline double enclosed_volume(const std::vector<MeshTriangle>& mesh) {
  double six_v = 0.0;
  // Six times the signed volume of the tetrahedron from the origin; parts outside the mesh cancel,
  // and inward triangles make the total negative.
  for (const MeshTriangle& t : mesh) six_v += dot(t.vert0, cross(t.vert1, t.vert2));
  return six_v / 6.0;
}

// A prism over a counter-clockwise outline in the xy plane, from z = lo to z = hi, outward;
// the caps are fans from outline vertex `fan` (any vertex of a convex outline, the reflex
// vertex of an L).
inline std::vector<MeshTriangle> prism_mesh(const std::vector<std::array<double, 2>>& outline, double lo,
                                            double hi, std::size_t fan = 0) {
  const std::size_t n = outline.size();
  auto at = [&](std::size_t i, double z) { return Vec3{outline[i % n][0], outline[i % n][1], z}; };
  std::vector<MeshTriangle> out;
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const std::size_t b = (fan + k) % n, c = (fan + k + 1) % n;
    out.push_back(make_mesh_triangle(at(fan, hi), at(b, hi), at(c, hi)));
    out.push_back(make_mesh_triangle(at(fan, lo), at(c, lo), at(b, lo)));
  }
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(make_mesh_triangle(at(i, lo), at(i + 1, lo), at(i + 1, hi)));
    out.push_back(make_mesh_triangle(at(i, lo), at(i + 1, hi), at(i, hi)));
  }
  return out;
}

// Generalised winding number of a closed mesh around p: the solid angles of its triangles over
// 4 pi (1 inside an outward surface, 0 outside).
inline double winding_number(const std::vector<MeshTriangle>& mesh, const Vec3& p) {
  double sum = 0.0;
  for (const MeshTriangle& t : mesh) {
    const Vec3 a = t.vert0 - p, b = t.vert1 - p, c = t.vert2 - p;
    const double la = length(a), lb = length(b), lc = length(c);
    sum += 2.0 * std::atan2(dot(a, cross(b, c)), la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la);
  }
  return sum / (4.0 * M_PI);
}

}  // namespace quelto::testing_mesh
