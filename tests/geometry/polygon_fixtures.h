#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/constants.h"
#include "geometry/polygon_edge_locator.h"
#include "geometry/vec.h"

namespace quelto::testing_polygon {

// A ring as users draw it: the outer circle, a cut in, the inner circle backwards, the cut out.
inline std::vector<Vec2> ring_with_cut(int count, double outer, double inner) {
  constexpr double PI = 3.141592653589793;
  std::vector<Vec2> v;
  for (int k = 0; k <= count; ++k) v.push_back(outer * Vec2{std::cos(2 * PI * k / count + 0.3), std::sin(2 * PI * k / count + 0.3)});
  for (int k = count; k >= 0; --k) v.push_back(inner * Vec2{std::cos(2 * PI * k / count + 0.3), std::sin(2 * PI * k / count + 0.3)});
  return v;
}

// Nearest distance from q to the outline, by a scan over every edge.
inline double scan_distance(const std::vector<Vec2>& v, const Vec2& q) {
  double best = FAR_DISTANCE;
  for (std::size_t i = 0; i < v.size(); ++i) {
    Vec2 c;
    best = std::min(best, std::sqrt(closest_point_on_segment(q, v[i], v[(i + 1) % v.size()], c)));
  }
  return best;
}

}  // namespace quelto::testing_polygon
