#pragma once

// Small media for the cell evaluation tests, built directly instead of through the reader.

#include <array>
#include <complex>
#include <memory>

#include "simulation/medium.h"

namespace quelto::cell_test {

// Per-axis permittivity with optional conductivity, one data set.
inline std::shared_ptr<UniformMedium> isotropic(float eps_x, float eps_y, float eps_z,
                                                std::array<float, 3> sigma = {0.0f, 0.0f, 0.0f}) {
  auto m = std::make_shared<UniformMedium>(3, MediumKind::Regular);
  m->eps_inf = {eps_x, eps_y, eps_z};
  m->sigma = {sigma[0], sigma[1], sigma[2]};
  return m;
}

inline std::shared_ptr<UniformMedium> isotropic(float eps) { return isotropic(eps, eps, eps); }

inline std::shared_ptr<UniformMedium> fully_anisotropic(std::array<float, 9> eps, std::array<float, 9> sigma = {}) {
  auto m = std::make_shared<UniformMedium>(9, MediumKind::FullyAnisotropic);
  for (int n = 0; n < 9; ++n) {
    m->eps_inf[static_cast<std::size_t>(n)] = eps[static_cast<std::size_t>(n)];
    m->sigma[static_cast<std::size_t>(n)] = sigma[static_cast<std::size_t>(n)];
  }
  return m;
}

// A pole with one value of a and c.
inline Pole single_pole(std::complex<float> a, std::complex<float> c) {
  Pole p;
  p.a = {a};
  p.c = {c};
  return p;
}

// A medium whose data set depends on the cell: data index (i + 2 j + 4 k) mod count.
class CellwiseMedium final : public Medium {
 public:
  CellwiseMedium(int count, MediumKind kind) : Medium(3 * count, kind), count_(count) {}
  int data_index(int i, int j, int k) const override { return (i + 2 * j + 4 * k) % count_; }

 private:
  int count_;
};

}  // namespace quelto::cell_test
