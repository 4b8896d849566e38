#pragma once

// Tiny shapes for the stencil tests: level sets given by closures in the local frame, with call
// counters, so that a test states its surface in one line and can see which queries were made.

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "engine/stencil_tables.h"
#include "geometry/geometry.h"
#include "simulation/simulation.h"

namespace quelto::stencil_test {

class FieldShape : public Geometry {
 public:
  using Value = std::function<double(const Vec3&)>;
  using Normal = std::function<Vec3(const Vec3&)>;
  using Rough = std::function<bool(const Vec3&)>;

  FieldShape(Value value, Normal normal, Rough rough = nullptr, const TransformPair& t = TransformPair{})
      : Geometry(t, false), value_(std::move(value)), normal_(std::move(normal)), rough_(std::move(rough)) {}

  BoundingBox bounds() const override {
    BoundingBox b;
    b.min = {-1e3, -1e3, -1e3};
    b.max = {1e3, 1e3, 1e3};
    return b;
  }
  bool contains(const Vec3& p, bool, double tol) const override {
    ++contains_calls;
    return value_(p) <= tol;
  }
  Vec3 distance_and_normal(const Vec3& p, double& distance, bool& smooth, bool, double) const override {
    ++distance_calls;
    distance = value_(p);
    if (rough_ && rough_(p)) smooth = false;
    return normal_(p);
  }

  mutable int contains_calls = 0;
  mutable int distance_calls = 0;

 private:
  Value value_;
  Normal normal_;
  Rough rough_;
};

// The half-space n . p <= offset (n made unit).
inline std::shared_ptr<FieldShape> half_space(Vec3 n, double offset, FieldShape::Rough rough = nullptr) {
  const double len = length(n);
  n = n / len;
  offset /= len;
  return std::make_shared<FieldShape>([n, offset](const Vec3& p) { return dot(n, p) - offset; },
                                      [n](const Vec3&) { return n; }, std::move(rough));
}

inline std::shared_ptr<FieldShape> ball(const Vec3& centre, double radius) {
  return std::make_shared<FieldShape>([centre, radius](const Vec3& p) { return length(p - centre) - radius; },
                                      [centre](const Vec3& p) { return p - centre; });
}

inline void add_structure(Simulation& sim, GeometryPtr geometry, int32_t medium) {
  auto s = std::make_shared<Structure>();
  s->geometry = std::move(geometry);
  s->medium_index = medium;
  sim.structures.push_back(std::move(s));
}

// Stencil point positions on the unit grid with the node (i, j, k) at (i, j, k): a boundary
// coordinate is the cell index, a centre coordinate lies half a cell below it.
inline Vec3 unit_grid_position(const StencilOffset& o, const Vec3& node = {}) {
  Vec3 p;
  for (int a = 0; a < 3; ++a) p[a] = node[a] + o.cell[a] - 0.5 * o.half[a];
  return p;
}

// Membership of the volume stencil's double pyramid around s0 (axis a, half-width 1/2).
inline bool in_double_pyramid(const Vec3& d, int a) {
  const int b = (a + 1) % 3, c = (a + 2) % 3;
  return std::fabs(d[a]) + std::max(std::fabs(d[b]), std::fabs(d[c])) <= 0.5;
}

}  // namespace quelto::stencil_test
