/*
 * Builds media from JSON entries and evaluates their complex permittivity at a frequency.
 * read_medium starts from vacuum values, lets the entry's type choose the kinds and, for types
 * with per-axis data, has read_medium_component fill eps_inf, sigma and the poles. The
 * permittivity queries combine these as eps_inf + i*sigma/(w*EPSILON_0) plus the pole terms. The
 * arrays hold three values per data index, one per axis, or a single row-major 3x3 tensor for a
 * fully anisotropic medium.
 */
#include "simulation/medium.h"

#include "common/constants.h"
#include "common/fatal.h"

namespace quelto {

// Starts with no poles on any axis. A fully anisotropic medium needs nine values because
// permittivity_tensor reads indices 0 to 8 without checking the size.
Medium::Medium(int value_count, MediumKind kind)
    : kinds{kind, kind, kind},
      eps_inf(static_cast<std::size_t>(value_count), 1.0f),
      sigma(static_cast<std::size_t>(value_count), 0.0f),
      poles(3) {
  if (kind == MediumKind::Invalid || (kind == MediumKind::FullyAnisotropic && value_count != 9)) {
    fatal_internal_error();
  }
}

// Sums -c/(a + iw) - conj(c)/(conj(a) + iw) over the poles, with w = 2*pi*freq; an empty list
// gives 0. For a = -1, c = 1 and freq = 0 both terms are +1, so the result is 2. The sum runs in
// double and is rounded to float once, at the end.
std::complex<float> pole_residue_sum(const std::vector<Pole>& poles, int d, float freq) {
  const double w = static_cast<double>(freq) * TWO_PI;
  std::complex<double> s = 0.0;
  for (const Pole& pole : poles) {
    const std::complex<double> a = pole.a[static_cast<std::size_t>(d)];
    const std::complex<double> c = pole.c[static_cast<std::size_t>(d)];
    s -= c / std::complex<double>(a.real(), w + a.imag());
    s -= std::conj(c) / std::complex<double>(a.real(), w - a.imag());
  }
  return std::complex<float>(s);
}

std::complex<float> Medium::permittivity(const float* freq, int axis, int i, int j, int k) const {
  const float w = static_cast<float>(static_cast<double>(*freq) * TWO_PI);
  const int d = data_index(i, j, k);
  // Values are interleaved by axis: data index 2 with axis 1 reads element 3*2 + 1 = 7.
  const std::size_t n = 3 * static_cast<std::size_t>(d) + static_cast<std::size_t>(axis);
  const float re = eps_inf[n];
  // Divides by the angular frequency, so freq must not be zero.
  const float im = static_cast<float>(static_cast<double>(sigma[n]) / (static_cast<double>(w) * EPSILON_0));
  const std::complex<float> p = pole_residue_sum(poles[static_cast<std::size_t>(axis)], d, *freq);
  return {re + p.real(), im + p.imag()};
}

void Medium::permittivity_tensor(std::complex<float> out[9], int i, int j, int k, float freq) const {
  const float w = static_cast<float>(static_cast<double>(freq) * TWO_PI);
  float e[9] = {};
  float s[9] = {};
  const int d = data_index(i, j, k);
  // The full tensor is stored once for the whole medium, so d plays no part in this branch.
  if (kinds[0] == MediumKind::FullyAnisotropic) {
    for (int n = 0; n < 9; ++n) {
      e[n] = eps_inf[static_cast<std::size_t>(n)];
      s[n] = sigma[static_cast<std::size_t>(n)];
    }
  } else {
    for (int a = 0; a < 3; ++a) {
      const std::size_t n = 3 * static_cast<std::size_t>(d) + static_cast<std::size_t>(a);
      // 4*a steps along the diagonal of the row-major matrix (0, 4, 8); the other entries stay
      // zero.
      e[4 * a] = eps_inf[n];
      s[4 * a] = sigma[n];
    }
  }
  const double q = static_cast<double>(w) * EPSILON_0;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) {
      out[3 * r + col] = {e[3 * r + col], static_cast<float>(static_cast<double>(s[3 * r + col]) / q)};
    }
    // Single precision throughout here, unlike pole_residue_sum.
    for (const Pole& pole : poles[static_cast<std::size_t>(r)]) {
      const std::complex<float> a = pole.a[static_cast<std::size_t>(d)];
      const std::complex<float> c = pole.c[static_cast<std::size_t>(d)];
      // Poles contribute to the diagonal only. This has to follow the column loop, which assigns
      // out[4*r] and would overwrite them.
      out[4 * r] -= c / std::complex<float>(a.real(), w + a.imag());
      out[4 * r] -= std::conj(c) / std::complex<float>(a.real(), w - a.imag());
    }
  }
}

// Compares values and does not look at kinds. A NaN fails the equality tests and so counts as not
// vacuum.
bool is_vacuum_medium(const Medium& m) {
  for (std::size_t a = 0; a < 3; ++a) {
    if (!m.poles[a].empty() || !(m.eps_inf[a] == 1.0f) || !(m.sigma[a] == 0.0f)) return false;
  }
  return m.nonlinear_spec.numiters == 0.0f;
}

namespace {

// An entry is laid out as [a_re, a_im, c_re, c_im]. The pole gets one value of a and c, so it can
// be evaluated at data index 0 only.
Pole read_pole(const JsonRef& entry) {
  // Read in the order c_im, c_re, a_im, a_re.
  const float c_im = entry[3].as_float();
  const float c_re = entry[2].as_float();
  const float a_im = entry[1].as_float();
  const float a_re = entry[0].as_float();
  Pole p;
  p.a.assign(1, {a_re, a_im});
  p.c.assign(1, {c_re, c_im});
  return p;
}

void read_nonlinear_spec(const JsonRef& spec, NonlinearSpec& n) {
  n.numiters = spec["numiters"].as_float();
  n.freq0_set = spec["freq0_set"].as_float();
  n.freq0 = spec["freq0"].as_float();
  n.n0_set = spec["n0_set"].as_float();
  n.n0 = spec["n0"].as_float();
  n.chi3 = spec["chi3"].as_float();
  n.n2 = spec["n2"].as_float();
  n.beta = spec["beta"].as_float();
  n.tau = spec["tau"].as_float();
  n.sigma = spec["sigma"].as_float();
  n.e_e = spec["e_e"].as_float();
  n.e_h = spec["e_h"].as_float();
  n.c_e = spec["c_e"].as_float();
  n.c_h = spec["c_h"].as_float();
}

}  // namespace

void read_medium_component(int c, const JsonRef& entry, Medium& m) {
  const std::size_t ci = static_cast<std::size_t>(c);
  const JsonRef permittivity = entry["permittivity"];
  // Size 1 means one value shared by the three axes. This test also decides how conductivity is
  // read, so both keys must have the same form; poles are listed per axis either way.
  if (permittivity.size() == 1) {
    m.eps_inf[ci] = permittivity.as_float();
    m.sigma[ci] = entry["conductivity"].as_float();
  } else {
    m.eps_inf[ci] = permittivity[ci].as_float();
    m.sigma[ci] = entry["conductivity"][ci].as_float();
  }
  const JsonRef pole_list = entry["poles"][ci];
  const std::size_t count = pole_list.size();
  // Also keeps count - 1 below from wrapping around on an empty list.
  if (count == 0) return;
  if (entry["type"].value() == "LossyMetal") {
    // read_medium calls this once per axis, and without this return the surface poles would be
    // appended three times.
    if (c != 0) return;
    // The last entry holds the constant term of the surface model, the others its poles.
    m.lossy_metal_constant = pole_list[count - 1][0].as_float();
    // With four entries, 0 to 2 are poles and 3 is the constant; a lone entry gives a constant and
    // no poles.
    for (std::size_t p = 0; p + 1 < count; ++p) m.lossy_metal_poles.push_back(read_pole(pole_list[p]));
    return;
  }
  for (std::size_t p = 0; p < count; ++p) m.poles[ci].push_back(read_pole(pole_list[p]));
}

MediumPtr read_medium(const JsonRef& entry) {
  auto m = std::make_shared<UniformMedium>(3, MediumKind::Regular);
  const bool penetrable =
      entry.has("penetrable") && !entry["penetrable"].is_null() && entry["penetrable"].as_bool();
  const json& type = entry["type"].value();
  auto set_kinds = [&](MediumKind kind) { m->kinds[0] = m->kinds[1] = m->kinds[2] = kind; };
  if (type == "Medium" || type == "LossyMetal") {
    for (int c = 0; c < 3; ++c) read_medium_component(c, entry, *m);
    // A penetrable lossy metal stays Regular, though its surface constant and poles have been read
    // all the same.
    if (type == "LossyMetal" && !penetrable) set_kinds(MediumKind::LossyMetal);
  } else if (type == "PEC") {
    set_kinds(MediumKind::PEC);
  } else if (type == "PMC") {
    set_kinds(MediumKind::PMC);
  } else if (type == "Custom") {
    set_kinds(MediumKind::Custom);
  } else if (type == "Anisotropic") {
    const JsonRef comp_types = entry["comp_types"];
    // The first PEC or PMC component turns all three axes into that kind and ends the loop:
    // Medium, PEC, Medium becomes PEC throughout.
    for (std::size_t i = 0; i < 3; ++i) {
      const json& comp = comp_types[i].value();
      if (comp == "PEC") {
        set_kinds(MediumKind::PEC);
        break;
      }
      if (comp == "PMC") {
        set_kinds(MediumKind::PMC);
        break;
      }
      if (comp == "Medium") {
        m->kinds[i] = MediumKind::Regular;
        read_medium_component(static_cast<int>(i), entry, *m);
      }
    }
  } else if (type == "FullyAnisotropic") {
    set_kinds(MediumKind::FullyAnisotropic);
    // The medium was built with three values, and set_kinds bypasses the constructor's size check,
    // so both arrays must grow to nine here.
    m->eps_inf.assign(9, 0.0f);
    m->sigma.assign(9, 0.0f);
    for (std::size_t n = 0; n < 9; ++n) {
      m->eps_inf[n] = entry["permittivity"][n].as_float();
      m->sigma[n] = entry["conductivity"][n].as_float();
    }
  }
  if (!entry["nonlinear_spec"].is_null()) read_nonlinear_spec(entry["nonlinear_spec"], m->nonlinear_spec);
  return m;
}

}  // namespace quelto

