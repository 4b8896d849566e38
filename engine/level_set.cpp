#include "engine/level_set.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"

namespace quelto {

namespace {

bool is_inside(const LevelSetSample& s) { return s.value <= 0.0; }

double clamp_unit(double t) {
  if (t < 0.0) return 0.0;
  if (t > 1.0) return 1.0;
  return t;
}

// Crossing from the inside vertex x toward the outside vertex o of the level set linearised at
// x. The first form yields v_x / |x - o| for a zero denominator, the second -v_x / |x - o|.
inline double crossing_first_form(const LevelSetSample& x, const LevelSetSample& o) {
  return edge_crossing_parameter(x.position, o.position, x.value, dot(x.normal, x.position - o.position));
}

inline double crossing_second_form(const LevelSetSample& x, const LevelSetSample& o) {
  return edge_crossing_parameter(x.position, o.position, -x.value, dot(x.normal, o.position - x.position));
}

double triangle_area(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  return 0.5 * length(cross(p0 - p1, p0 - p2));
}

// Two inside vertices (A, B) of a tetrahedron, with C and D named so that (A, C, D, B) is an
// even permutation of the vertices; indexed by the bit mask of the inside vertices.
struct TwoInsideCase {
  int a, c, d, b;
};

constexpr TwoInsideCase two_inside_case(unsigned mask) {
  switch (mask) {
    case 0b0011: return {0, 2, 3, 1};
    case 0b0101: return {0, 3, 1, 2};
    case 0b1001: return {0, 1, 2, 3};
    case 0b1010: return {1, 2, 0, 3};
    case 0b0110: return {1, 0, 3, 2};
    default: return {2, 0, 1, 3};  // 0b1100
  }
}

}  // namespace

double edge_crossing_along_length(const Vec3& a, const Vec3& b, double v) {
  const double len = length(a - b);
  if (!(len > 0.0)) return v >= 0.0 ? 1.0 : 0.0;
  return clamp_unit(v / len);
}

double triangle_inside_fraction(const LevelSetSample& s0, const LevelSetSample& s1,
                                const LevelSetSample& s2, double& area) {
  area = triangle_area(s0.position, s1.position, s2.position);
  const LevelSetSample* s[3] = {&s0, &s1, &s2};
  const LevelSetSample* in[3];
  const LevelSetSample* out[3];
  int n_in = 0, n_out = 0;
  for (const LevelSetSample* v : s) (is_inside(*v) ? in[n_in++] : out[n_out++]) = v;

  switch (n_in) {
    case 3: return 1.0;
    case 0: return 0.0;
    case 1:  // the inside part is the corner triangle at the inside vertex
      return crossing_second_form(*in[0], *out[0]) * crossing_second_form(*in[0], *out[1]);
    default:  // the outside part is the corner triangle at the outside vertex
      return 1.0 - (1.0 - crossing_first_form(*in[0], *out[0])) * (1.0 - crossing_first_form(*in[1], *out[0]));
  }
}

double tetrahedron_inside_fraction(const LevelSetSample& s0, const LevelSetSample& s1,
                                   const LevelSetSample& s2, const LevelSetSample& s3,
                                   double& volume) {
  volume = signed_tetrahedron_volume(s0.position, s1.position, s2.position, s3.position);
  return tetrahedron_inside_fraction_of_volume(s0, s1, s2, s3, volume);
}

double tetrahedron_inside_fraction_of_volume(const LevelSetSample& s0, const LevelSetSample& s1,
                                             const LevelSetSample& s2, const LevelSetSample& s3, double volume) {
  const LevelSetSample* s[4] = {&s0, &s1, &s2, &s3};
  const LevelSetSample* in[4];
  const LevelSetSample* out[4];
  int n_in = 0, n_out = 0;
  unsigned mask = 0;
  for (unsigned k = 0; k < 4; ++k) {
    if (is_inside(*s[k])) {
      in[n_in++] = s[k];
      mask |= 1u << k;
    } else {
      out[n_out++] = s[k];
    }
  }

  double fraction;
  switch (n_in) {
    case 4: return 1.0;
    case 0: return 0.0;
    case 1:
      fraction = crossing_second_form(*in[0], *out[0]) * crossing_second_form(*in[0], *out[1]) *
                 crossing_second_form(*in[0], *out[2]);
      break;
    case 3:
      fraction = 1.0 - (1.0 - crossing_first_form(*in[0], *out[0])) *
                           (1.0 - crossing_first_form(*in[1], *out[0])) *
                           (1.0 - crossing_first_form(*in[2], *out[0]));
      break;
    default: {
      // The inside part is the wedge between the edge A-B and the four crossing points.
      const TwoInsideCase c = two_inside_case(mask);
      const LevelSetSample& A = *s[c.a];
      const LevelSetSample& B = *s[c.b];
      const LevelSetSample& C = *s[c.c];
      const LevelSetSample& D = *s[c.d];
      const auto crossing_point = [](const LevelSetSample& x, const LevelSetSample& o) {
        return x.position + crossing_second_form(x, o) * (o.position - x.position);
      };
      fraction = wedge_volume(A.position, crossing_point(A, C), crossing_point(A, D), B.position,
                              crossing_point(B, C), crossing_point(B, D)) /
                 volume;
      break;
    }
  }
  // Comparisons leave a NaN (a flat tetrahedron cut in two) for the caller to see.
  return clamp_unit(fraction);
}

double wedge_volume(const Vec3& q0, const Vec3& q1, const Vec3& q2, const Vec3& q3, const Vec3& q4,
                    const Vec3& q5) {
  const double first = signed_tetrahedron_volume(q0, q1, q2, q3);
  if (dot(q1 - q2, cross(q4 - q2, q5 - q2)) > 0.0) {
    return first + signed_tetrahedron_volume(q1, q3, q5, q2) + signed_tetrahedron_volume(q1, q4, q5, q3);
  }
  return first + signed_tetrahedron_volume(q1, q3, q4, q2) + signed_tetrahedron_volume(q2, q4, q5, q3);
}

double triangle_interface_segment(const LevelSetSample& s0, const LevelSetSample& s1,
                                  const LevelSetSample& s2, uint32_t axis, double& area,
                                  double& axis_factor) {
  area = triangle_area(s0.position, s1.position, s2.position);
  if (s0.inside == s1.inside && s1.inside == s2.inside) return 0.0;

  const LevelSetSample* s[3] = {&s0, &s1, &s2};
  // t is the vertex whose flag differs from the two others.
  const int t = s1.inside == s2.inside ? 0 : (s0.inside == s2.inside ? 1 : 2);
  const LevelSetSample& T = *s[t];
  const LevelSetSample& U = *s[(t + 1) % 3];
  const LevelSetSample& W = *s[(t + 2) % 3];

  const Vec3 normal_sum = s0.normal + s1.normal + s2.normal;
  const Vec3 mean_normal = normal_sum / std::max(length(normal_sum), GEOMETRY_EPSILON);

  double n_u, n_w;
  if (T.inside) {
    n_u = crossing_second_form(T, U);
    n_w = crossing_second_form(T, W);
  } else {
    // Measured from each inside vertex with its own value and normal.
    n_u = 1.0 - crossing_first_form(U, T);
    n_w = 1.0 - crossing_first_form(W, T);
  }

  const Vec3 segment = n_u * (U.position - T.position) - n_w * (W.position - T.position);
  const double len = length(segment);
  const Vec3 direction = segment / std::max(len, GEOMETRY_EPSILON);
  axis_factor = std::fabs(cross(direction, mean_normal)[static_cast<int>(axis)]);
  return len;
}

}  // namespace quelto
