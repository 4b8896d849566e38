// Times the construction of a TriangleMesh (surface arrays, octree, ray bound choice) from a
// latitude-longitude sphere of about the requested number of triangles, and reports the
// resident memory it added. Usage: quelto_bench_mesh_build [triangles ...]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/triangle_mesh.h"

namespace {

using quelto::MeshTriangle;
using quelto::Vec3;

std::vector<MeshTriangle> uv_sphere(long triangles, double radius) {
  // Each band has lon quads of two triangles, less lon at each pole, so the mesh holds 4 lat (lat
  // - 1) triangles: a request for 20000 gives lat = 71 and 19880 triangles. The floor of 3 yields
  // 24.
  const int lat = std::max(3, static_cast<int>(std::lround(std::sqrt(triangles / 4.0))));
  const int lon = 2 * lat;
  auto point = [&](int i, int j) {
    const double theta = M_PI * i / lat, phi = 2.0 * M_PI * j / lon;
    return Vec3{radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                radius * std::cos(theta)};
  };
  std::vector<MeshTriangle> out;
  for (int i = 0; i < lat; ++i) {
    for (int j = 0; j < lon; ++j) {
      const Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      // In the last band b and c both lie on the south pole, so this triangle would have no area.
      // Both windings run counterclockwise seen from outside, which keeps the normals outward.
      if (i != lat - 1) out.push_back(quelto::make_mesh_triangle(a, b, c));
      // In the first band a and d coincide at the north pole.
      if (i != 0) out.push_back(quelto::make_mesh_triangle(a, c, d));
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
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {20000, 200000};
  for (long n : sizes) {
    const std::vector<MeshTriangle> triangles = uv_sphere(n, 0.7);
    // Read once the sphere exists, so the input triangles stay out of the difference.
    const double before = resident_mib();
    const auto start = std::chrono::steady_clock::now();
    const quelto::TriangleMesh mesh(triangles, quelto::TransformPair{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken after the clock has stopped, so parsing /proc is not timed, and while mesh is still
    // alive.
    const double added = resident_mib() - before;
    std::printf("triangles=%8zu octree_nodes=%7zu ray_bound=%s build_seconds=%.3f added_resident=%.1f MiB\n",
                triangles.size(), mesh.surface.octree.size(),
                mesh.surface.ray_bound_kind == quelto::RayBoundKind::Spheres ? "spheres" : "boxes",
                seconds, added);
  }
  return 0;
}
