#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "simulation/read_rules.h"

namespace quelto {

enum class MediumKind : uint8_t {
  Regular = 0,
  LossyMetal = 1,
  PEC = 2,
  PMC = 3,
  Custom = 4,
  FullyAnisotropic = 5,
  Invalid = 6,
};

// One Lorentz-Drude term per data index: contributes -(c / (a + i w) + conj(c) / (conj(a) + i w)).
struct Pole {
  std::vector<std::complex<float>> a;
  std::vector<std::complex<float>> c;
};

struct NonlinearSpec {
  float numiters = 0, freq0_set = 0, freq0 = 0, n0_set = 0, n0 = 0, chi3 = 0, n2 = 0, beta = 0,
        tau = 0, sigma = 0, e_e = 0, e_h = 0, c_e = 0, c_h = 0;
};

// A medium's data: one value set per data index (one for a uniform medium, one per cell of the
// window for a custom medium). Component a of data index d sits at 3d + a; a fully anisotropic
// medium holds its 3x3 matrices row-major instead.
class Medium {
 public:
  Medium(int value_count, MediumKind kind);
  virtual int data_index(int i, int j, int k) const = 0;
  virtual ~Medium() = default;

  // Relative permittivity of one component in one cell.
  std::complex<float> permittivity(const float* freq, int axis, int i, int j, int k) const;
  // Full 3x3 relative permittivity, row-major.
  void permittivity_tensor(std::complex<float> out[9], int i, int j, int k, float freq) const;

  bool all_kinds(MediumKind kind) const {
    return kinds[0] == kind && kinds[1] == kind && kinds[2] == kind;
  }

  MediumKind kinds[3];
  uint64_t subpixel_identifier = 0;
  std::vector<float> eps_inf;
  std::vector<float> sigma;
  std::vector<std::vector<Pole>> poles;
  bool subpixel[3] = {true, true, true};
  float lossy_metal_constant = 0.0f;
  std::vector<Pole> lossy_metal_poles;
  NonlinearSpec nonlinear_spec;
};

class UniformMedium final : public Medium {
 public:
  using Medium::Medium;
  int data_index(int, int, int) const override { return 0; }
};

using MediumPtr = std::shared_ptr<Medium>;

// Sum of the pole terms at data index d, in double precision, at `freq` hertz.
std::complex<float> pole_residue_sum(const std::vector<Pole>& poles, int d, float freq);

// Exactly vacuum: on every component no poles, permittivity 1 and conductivity 0 (NaN is not
// equal), and no nonlinear iterations. Structures of such a medium paint as the background.
bool is_vacuum_medium(const Medium& m);

// One "medium_list" entry.
MediumPtr read_medium(const JsonRef& entry);
void read_medium_component(int c, const JsonRef& entry, Medium& m);

}  // namespace quelto
