#include "engine/cell_evaluation.h"

#include <cmath>
#include <complex>
#include <limits>

#include "common/constants.h"
#include "common/fatal.h"

namespace quelto {
namespace {

using Complex = std::complex<float>;

// Below this a medium's eps_inf, or the real part of its permittivity, counts as metallic: a
// harmonic or arithmetic mean across a negative permittivity is meaningless.
constexpr float METALLIC_EPS_BOUND = 0.9999999f;
// n_c^2 above this (|n_c| > 0.5): the interface normal lies mostly along the component's axis.
constexpr float STAIRCASE_NORMAL_BOUND = 0.25f;
// Both sides of an anisotropic interface count equally: their stencil shares are not measured.
constexpr float INVERSE_MEAN_WEIGHT = 0.5f;
// Scaled diagonal values beyond this are not representable in the float output.
constexpr float LARGEST_FLOAT = std::numeric_limits<float>::max();
// Determinants and closed-face fractions below this count as zero.
constexpr float ZERO_EPSILON = static_cast<float>(GEOMETRY_EPSILON);

void set_identity(Complex m[9]) {
  for (int n = 0; n < 9; ++n) m[n] = (n % 4 == 0) ? Complex(1.0f, 0.0f) : Complex(0.0f, 0.0f);
}

// The medium an ordinary code names; null for a reserved code.
inline const Medium* medium_of(const std::vector<MediumPtr>& media, uint16_t code) {
  return code <= MAX_MEDIUM_INDEX ? media[code].get() : nullptr;
}

// Method of a metal class (metal or lossy metal) once the pair holds such a medium.
SubpixelMethod metal_class_method(int32_t configured, bool staircase_normal) {
  if (configured == VolumetricAveraging) return VolumetricAveraging;
  if (configured == VolumetricAveragingStaircaseNormal) return staircase_normal ? Staircasing : VolumetricAveraging;
  return Staircasing;
}

// Inverse by cofactors, in single precision; false when the determinant is numerically zero.
bool invert_3x3(const Complex m[9], Complex out[9]) {
  const Complex c00 = m[4] * m[8] - m[5] * m[7];
  const Complex c01 = m[5] * m[6] - m[3] * m[8];
  const Complex c02 = m[3] * m[7] - m[4] * m[6];
  const Complex det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (std::abs(det) < ZERO_EPSILON) return false;
  const Complex r = 1.0f / det;
  out[0] = c00 * r;
  out[1] = (m[2] * m[7] - m[1] * m[8]) * r;
  out[2] = (m[1] * m[5] - m[2] * m[4]) * r;
  out[3] = c01 * r;
  out[4] = (m[0] * m[8] - m[2] * m[6]) * r;
  out[5] = (m[2] * m[3] - m[0] * m[5]) * r;
  out[6] = c02 * r;
  out[7] = (m[1] * m[6] - m[0] * m[7]) * r;
  out[8] = (m[0] * m[4] - m[1] * m[3]) * r;
  return true;
}

void invert_3x3_or_die(const Complex m[9], Complex out[9]) {
  if (!invert_3x3(m, out)) fatal_internal_error();
}

void copy_row(const Complex from[9], int row, Complex to[9]) {
  for (int col = 0; col < 3; ++col) to[3 * row + col] = from[3 * row + col];
}

// The averaged value of a component with a second medium, by the selected method.
Complex averaged_value(SubpixelMethod method, const ComponentSubpixel& e, const Medium* b_medium, Complex eps_a,
                       float n2, int c, int i, int j, int k, float freq) {
  const float f = e.fill_fraction;
  const float g = 1.0f - f;
  if (method == Staircasing) return eps_a;
  if (method == PECConformal) return eps_a / g;
  const Complex eps_b = b_medium ? b_medium->permittivity(&freq, c, i, j, k) : Complex(1.0f, 0.0f);
  const Complex mean = g * eps_a + f * eps_b;
  if (method == VolumetricAveraging) return mean;
  if (method == PolarizedAveraging) {
    if (g == 0.0f) return eps_b;
    if (n2 == 0.0f) return mean;
    const Complex harmonic = 1.0f / (g / eps_a + f / eps_b);
    return n2 * harmonic + (1.0f - n2) * mean;
  }
  // ContourPathAveraging, the only method left.
  const Complex path = (1.0f - n2) * mean + n2 * eps_a;
  const float along_edge = n2 * e.contour_fraction;
  return (path / eps_a) / (along_edge / eps_b + (1.0f - along_edge) / eps_a);
}

// Diagonal eps entry (c, c) of E component c from its own record.
Complex diagonal_value(const ComponentSubpixel& e, const Simulation& simulation, int c, int i, int j, int k,
                       float freq) {
  const std::vector<MediumPtr>& media = simulation.media;
  const Medium* a_medium = medium_of(media, e.medium_a);
  Complex v = a_medium ? a_medium->permittivity(&freq, c, i, j, k)
                       : (e.medium_a == MEDIUM_PEC ? METAL_EPSILON : Complex(1.0f, 0.0f));
  if (e.fill_fraction != 0.0f) {
    const float n = e.normal[c];
    const float n2 = n * n;
    const SubpixelMethod method = select_subpixel_method(media, simulation.subpixel_methods,
                                                         n2 > STAIRCASE_NORMAL_BOUND, c, i, j, k, e.medium_a,
                                                         e.medium_b, freq);
    v = averaged_value(method, e, medium_of(media, e.medium_b), v, n2, c, i, j, k, freq);
  }
  // A perfect conductor stays exactly the marker value the solver recognises.
  if (v == METAL_EPSILON) return v;
  const Complex scaled = v * (1.0f - e.singularity_coefficient);
  if (!(std::fabs(scaled.real()) <= LARGEST_FLOAT) || !(std::fabs(scaled.imag()) <= LARGEST_FLOAT)) {
    fatal_internal_error();
  }
  return scaled;
}

bool is_anisotropic_at(const Medium* m, int axis) {
  return m != nullptr && m->kinds[axis] == MediumKind::FullyAnisotropic;
}

// Whole-cell tensor when no E component meets an interface. The tensor is the medium's of Ex;
// when Ex names no medium, each row comes from its own component's medium (vacuum for a
// reserved code), as the diagonal path would treat that row.
void whole_cell_tensor(const ComponentSubpixel* e, const std::vector<MediumPtr>& media, int i, int j, int k,
                       float freq, Complex eps[9]) {
  if (const Medium* x_medium = medium_of(media, e[0].medium_a)) {
    x_medium->permittivity_tensor(eps, i, j, k, freq);
    return;
  }
  for (int c = 1; c < 3; ++c) {
    if (const Medium* m = medium_of(media, e[c].medium_a)) {
      Complex t[9];
      m->permittivity_tensor(t, i, j, k, freq);
      copy_row(t, c, eps);
    }
  }
}

// eps where a fully anisotropic medium meets an electric component; eps starts as the identity.
void tensor_path_eps(const CellSubpixelData& data, const Simulation& simulation, int i, int j, int k, float freq,
                     Complex eps[9]) {
  const std::vector<MediumPtr>& media = simulation.media;
  const ComponentSubpixel* e = data.components;
  bool interface_or_pec = false;
  for (int c = 0; c < 3; ++c) interface_or_pec |= e[c].medium_b != MEDIUM_NONE || e[c].medium_a == MEDIUM_PEC;
  if (!interface_or_pec) {
    whole_cell_tensor(e, media, i, j, k, freq, eps);
    return;
  }

  // The first tensor T, loaded by the first component that is not a perfect conductor.
  Complex t[9];
  set_identity(t);
  Complex t_inverse[9];
  bool t_loaded = false;
  bool t_anisotropic = false;
  uint16_t t_code = MEDIUM_NONE;
  bool row_done[3] = {false, false, false};

  for (int c = 0; c < 3; ++c) {
    const ComponentSubpixel& comp = e[c];
    if (comp.medium_a == MEDIUM_PEC) continue;
    const Medium* a_medium = medium_of(media, comp.medium_a);
    if (!t_loaded) {
      if (a_medium) {
        a_medium->permittivity_tensor(t, i, j, k, freq);
        t_anisotropic = a_medium->all_kinds(MediumKind::FullyAnisotropic);
      }
      t_code = comp.medium_a;
      // T never changes once loaded, so one inversion serves every later component.
      invert_3x3_or_die(t, t_inverse);
      t_loaded = true;
    } else if (t_anisotropic ? comp.medium_a != t_code
                             : (a_medium && a_medium->all_kinds(MediumKind::FullyAnisotropic))) {
      fatal_internal_error();
    }

    // Rows this path takes; a second medium that names none (background, or any other reserved
    // code but PEC) is vacuum.
    if (comp.medium_b == MEDIUM_PEC) fatal_internal_error();
    const Medium* b_medium = medium_of(media, comp.medium_b);
    if (!b_medium && !t_anisotropic) continue;
    row_done[c] = true;
    copy_row(t, c, eps);
    if (comp.medium_b == MEDIUM_NONE) continue;

    // Equal-weight inverse mean of the two sides for the diagonal entry.
    Complex b[9];
    if (b_medium) {
      b_medium->permittivity_tensor(b, i, j, k, freq);
    } else {
      set_identity(b);
    }
    Complex b_inverse[9];
    invert_3x3_or_die(b, b_inverse);
    Complex s[9];
    for (int n = 0; n < 9; ++n) s[n] = INVERSE_MEAN_WEIGHT * t_inverse[n] + INVERSE_MEAN_WEIGHT * b_inverse[n];
    Complex s_inverse[9];
    invert_3x3_or_die(s, s_inverse);
    eps[4 * c] = s_inverse[4 * c];
  }

  for (int c = 0; c < 3; ++c) {
    if (!row_done[c]) eps[4 * c] = diagonal_value(e[c], simulation, c, i, j, k, freq);
  }
}

// mu entry (c, c) from the record of H component c.
Complex permeability_value(const ComponentSubpixel& h, const std::vector<MediumPtr>& media, float freq) {
  if (h.medium_a == MEDIUM_BACKGROUND) return {1.0f, 0.0f};
  if (h.medium_a == MEDIUM_PMC) return METAL_EPSILON;
  const float open_share = h.fill_fraction / (1.0f - h.singularity_coefficient);
  const float w = h.surface_impedance_weight;
  if (w > 0.0f) {
    const Medium* m = medium_of(media, h.medium_a);
    if (m && m->all_kinds(MediumKind::LossyMetal)) {
      // The surface model has one data set: its value at cell (0, 0, 0) holds for every face.
      const Complex p = pole_residue_sum(m->lossy_metal_poles, m->data_index(0, 0, 0), freq);
      return open_share + w * (Complex(m->lossy_metal_constant, 0.0f) + p);
    }
  }
  if (h.fill_fraction < ZERO_EPSILON) return METAL_EPSILON;
  return {open_share, 0.0f};
}

}  // namespace

SubpixelMethod select_subpixel_method(const std::vector<MediumPtr>& media, const SubpixelMethods& methods,
                                      bool staircase_normal, int axis, int i, int j, int k, uint16_t medium_a,
                                      uint16_t medium_b, float freq) {
  if (medium_a == MEDIUM_PEC) return Staircasing;
  if (medium_b == MEDIUM_PEC) return PECConformal;
  const Medium* pair[2] = {medium_of(media, medium_a), medium_of(media, medium_b)};

  // A custom medium that forbids averaging on this axis; the first medium alone decides when it
  // is custom.
  const Medium* custom = nullptr;
  if (pair[0] && pair[0]->all_kinds(MediumKind::Custom)) {
    custom = pair[0];
  } else if (pair[1] && pair[1]->all_kinds(MediumKind::Custom)) {
    custom = pair[1];
  }
  if (custom && !custom->subpixel[axis]) return Staircasing;

  if ((pair[0] && pair[0]->all_kinds(MediumKind::LossyMetal)) ||
      (pair[1] && pair[1]->all_kinds(MediumKind::LossyMetal))) {
    // Surface-impedance metal is described by the conformal faces and never reaches averaging.
    if (methods.lossy_metal == SurfaceImpedance) fatal_internal_error();
    return metal_class_method(methods.lossy_metal, staircase_normal);
  }

  for (const Medium* m : pair) {
    if (!m) continue;
    const std::size_t n = 3 * static_cast<std::size_t>(m->data_index(i, j, k)) + static_cast<std::size_t>(axis);
    if (m->eps_inf[n] < METALLIC_EPS_BOUND) return Staircasing;
  }
  for (const Medium* m : pair) {
    if (!m || m->poles[static_cast<std::size_t>(axis)].empty()) continue;
    if (m->permittivity(&freq, axis, i, j, k).real() < METALLIC_EPS_BOUND) {
      return metal_class_method(methods.metal, staircase_normal);
    }
  }

  if (methods.dielectric == Staircasing) return Staircasing;
  if (methods.dielectric == ContourPathAveraging) return ContourPathAveraging;
  return PolarizedAveraging;
}

CellTensors evaluate_cell_tensors(const CellSubpixelData& data, const Simulation& simulation, int i, int j, int k,
                                  float freq, bool compute_mu) {
  CellTensors out;
  const std::vector<MediumPtr>& media = simulation.media;

  bool tensor_path = false;
  for (int c = 0; c < 3; ++c) {
    const ComponentSubpixel& e = data.components[c];
    tensor_path |= is_anisotropic_at(medium_of(media, e.medium_a), c) ||
                   is_anisotropic_at(medium_of(media, e.medium_b), c);
  }
  if (tensor_path) {
    tensor_path_eps(data, simulation, i, j, k, freq, out.eps);
  } else {
    for (int c = 0; c < 3; ++c) out.eps[4 * c] = diagonal_value(data.components[c], simulation, c, i, j, k, freq);
  }

  if (compute_mu) {
    for (int c = 0; c < 3; ++c) out.mu[4 * c] = permeability_value(data.components[3 + c], media, freq);
  }
  return out;
}

}  // namespace quelto
