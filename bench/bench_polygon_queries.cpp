// Times the per-point polygon queries the per-cell pass makes (the located signed distance, the
// locator's nearest edge alone and the inside test) on the benchmark's hexagon and 2000-vertex ring, at points scattered in
// small clusters about the outline as stencils and their sampling place them. Reports
// nanoseconds per query and a checksum of the answers (equal checksums: equal answers).
// Usage: quelto_bench_polygon_queries [points]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/polygon_edge_locator.h"
#include "geometry/polygon_section.h"

namespace {

using quelto::PolygonEdgeLocator;
using quelto::PolygonSection;
using quelto::Vec2;

std::vector<Vec2> circle(double radius, int count, double start, bool reverse) {
  std::vector<Vec2> out;
  for (int i = 0; i < count; ++i) {
    const int k = reverse ? count - 1 - i : i;
    const double a = start + 2.0 * M_PI * k / (count - 1);
    out.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return out;
}

PolygonSection outline(bool ring) {
  PolygonSection s;
  if (ring) {
    s.vertices = circle(0.8, 1000, 0.37, false);
    const std::vector<Vec2> inner = circle(0.4, 1000, 0.37, true);
    s.vertices.insert(s.vertices.end(), inner.begin(), inner.end());
  } else {
    for (int k = 0; k < 6; ++k) s.vertices.push_back({0.7 * std::cos(M_PI / 3 * k + 0.1), 0.7 * std::sin(M_PI / 3 * k + 0.1)});
  }
  s.remove_duplicate_vertices();
  return s;
}

// Clusters of 16 points within a cell of side 2/64 of a random outline point.
std::vector<Vec2> query_points(const PolygonSection& s, std::size_t count) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vec2> out;
  const double cell = 2.0 / 64.0;
  while (out.size() < count) {
    const std::size_t k = static_cast<std::size_t>(unit(rng) * double(s.vertices.size())) % s.vertices.size();
    const Vec2 a = s.vertices[k];
    const Vec2 b = s.vertices[(k + 1) % s.vertices.size()];
    const double t = unit(rng);
    const Vec2 centre = (1.0 - t) * a + t * b + cell * Vec2{unit(rng) - 0.5, unit(rng) - 0.5};
    for (int i = 0; i < 16; ++i) out.push_back(centre + cell * Vec2{unit(rng) - 0.5, unit(rng) - 0.5});
  }
  return out;
}

void run(const char* name, bool ring, std::size_t count) {
  const PolygonSection s = outline(ring);
  PolygonEdgeLocator locator;
  locator.build(s);
  const std::vector<Vec2> points = query_points(s, count);
  const double tol = 1e-7;
  double checksum = 0.0;
  auto start = std::chrono::steady_clock::now();
  for (const Vec2& q : points) {
    double d = 0.0;
    bool smooth = true;
    const Vec2 n = s.signed_distance_located(q, d, smooth, locator, tol);
    checksum += d + n.x + (smooth ? 1.0 : 0.0);
  }
  const double distance_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  for (const Vec2& q : points) {
    double d = 0.0;
    checksum += locator.nearest_edge(q, d) + d;
  }
  const double nearest_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  std::size_t inside = 0;
  for (const Vec2& q : points) inside += locator.contains(q, tol) ? 1 : 0;
  const double contains_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double per_point = 1.0 / double(points.size());
  std::printf("%-8s vertices=%5zu signed distance=%7.1f ns  nearest edge=%7.1f ns  inside=%7.1f ns  checksum=%.17g inside=%zu\n",
              name, s.vertices.size(), distance_ns * per_point, nearest_ns * per_point, contains_ns * per_point, checksum,
              inside);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400000;
  run("hexagon", false, count);
  run("ring", true, count);
  return 0;
}
