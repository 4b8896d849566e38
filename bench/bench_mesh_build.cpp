// Times the construction of a TriangleMesh (surface arrays, octree, search tree, corner ids,
// adjacency, column indices) from a closed latitude-longitude sphere of about the requested
// number of triangles, the same mesh as the Python scenes mesh20k and mesh200k, and reports the
// fastest of a few builds and the resident memory one build added.
// Usage: quelto_bench_mesh_build [--repeat R] [triangles ...]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/triangle_mesh.h"

namespace {

using quelto::MeshTriangle;
using quelto::Vec3;

// Rings of lon points between the poles, lat - 1 of them, each ring joined to the next and
// closed around (lon = 2 lat); outward corner order.
std::vector<MeshTriangle> uv_sphere(long triangles, double radius) {
  const int lat = std::max(3, static_cast<int>(std::lround(std::sqrt(triangles / 4.0))));
  const int lon = 2 * lat;
  auto ring = [&](int i, int j) {
    const double theta = M_PI * i / lat, phi = 2.0 * M_PI * (j % lon) / lon;
    return radius * Vec3{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
  };
  const Vec3 north{0.0, 0.0, radius}, south{0.0, 0.0, -radius};
  std::vector<MeshTriangle> out;
  auto add = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    // Outward: the normal points away from the centre.
    if (dot(cross(b - a, c - a), a + b + c) < 0.0) {
      out.push_back(quelto::make_mesh_triangle(a, c, b));
    } else {
      out.push_back(quelto::make_mesh_triangle(a, b, c));
    }
  };
  for (int j = 0; j < lon; ++j) add(north, ring(1, j), ring(1, j + 1));
  for (int j = 0; j < lon; ++j) add(south, ring(lat - 1, j + 1), ring(lat - 1, j));
  for (int i = 1; i + 1 < lat; ++i) {
    for (int j = 0; j < lon; ++j) {
      add(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      add(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  return out;
}

// Current resident set in MiB, from /proc.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // atof skips the blanks after the six-character label and stops at the unit; the value is in
    // KiB, hence the division.
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atol(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {20000, 200000};
  for (long n : sizes) {
    const std::vector<MeshTriangle> triangles = uv_sphere(n, 0.7);
    double fastest = INFINITY;
    double added = 0.0;
    for (int r = 0; r < repeat; ++r) {
      const double before = resident_mib();
      const auto start = std::chrono::steady_clock::now();
      const quelto::TriangleMesh mesh(triangles, quelto::TransformPair{});
      fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (r == 0) {
        added = resident_mib() - before;
        std::printf("triangles=%8zu octree_nodes=%7zu ray_bound=%s columns=%s", triangles.size(),
                    mesh.surface.octree.size(),
                    mesh.surface.ray_bound_kind == quelto::RayBoundKind::Spheres ? "spheres" : "boxes",
                    mesh.surface.columns[0].usable ? "yes" : "no");
      }
    }
    std::printf(" build_seconds=%.4f (fastest of %d) added_resident=%.1f MiB\n", fastest, repeat, added);
  }
  return 0;
}
