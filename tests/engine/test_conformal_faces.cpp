#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/tolerance.h"
#include "engine/conformal_faces.h"
#include "engine/conformal_post_passes.h"
#include "engine/grid.h"
#include "engine/painting.h"
#include "engine/stencil_samplers.h"
#include "geometry/box.h"
#include "geometry/sphere.h"
#include "geometry/transform.h"

namespace quelto {
namespace {

constexpr float RIGHT_ANGLE_F = 1.5707963705062866f;
constexpr float PI_F = 3.1415927410125732f;

// A painted subdomain with its conformal data, sized as the compute driver sizes it.
struct FaceScene {
  Simulation sim;
  Grid grid;
  GridCoordinates coords;
  int64_t span[6] = {};
  StructureIndexMap map;
  ConformalData conformal;
  std::unique_ptr<VolumeStencilSampler> volume_sampler = std::make_unique<VolumeStencilSampler>();
  std::unique_ptr<QuadStencilSampler> quad_sampler = std::make_unique<QuadStencilSampler>();
  std::unique_ptr<EdgeStencilSampler> edge_sampler = std::make_unique<EdgeStencilSampler>();
  std::unique_ptr<FaceStencilSampler> face_sampler = std::make_unique<FaceStencilSampler>();
  GencoeffsParams params;

  FaceScene(const std::vector<float>& axis, const int64_t span_in[6], int32_t scheme = SUBPIXEL_SCHEME_PRECISE) {
    grid = make_grid(axis, axis, axis);
    coords = copy_grid_coordinates(grid);
    std::copy(span_in, span_in + 6, span);
    for (int a = 0; a < 3; ++a) {
      sim.simulation_bounds[a][0] = grid.boundaries[a].front();
      sim.simulation_bounds[a][1] = grid.boundaries[a].back();
      sim.simulation_span[a] = sim.simulation_bounds[a][1] - sim.simulation_bounds[a][0];
    }
    sim.tolerance = float_ulp_tolerance(8.0);
    sim.has_conformal_metal = true;
    sim.subpixel_methods.pec = PECConformal;
    sim.subpixel_methods.lossy_metal = SurfaceImpedance;
    params.subpixel_scheme = scheme;
    params.volume_sampler = volume_sampler.get();
    params.quad_sampler = quad_sampler.get();
    params.edge_sampler = edge_sampler.get();
    params.face_sampler = face_sampler.get();
    init_structure_index_map(map, span);
    size_conformal();
  }

  void size_conformal() {
    const int64_t nx = span[1] - span[0], ny = span[3] - span[2], nz = span[5] - span[4];
    conformal = ConformalData{};
    conformal.nx = nx;
    conformal.ny = ny;
    conformal.nz = nz;
    conformal.face_index.assign(nx, ny, nz);
    conformal.edge_flags.assign(nx, ny, nz);
    conformal.edge_codes.assign(nx + 1, ny + 1, nz + 1);
  }

  int32_t add_medium(MediumPtr m) {
    sim.media.push_back(std::move(m));
    return static_cast<int32_t>(sim.media.size() - 1);
  }
  void add(GeometryPtr g, int32_t medium) {
    auto s = std::make_shared<Structure>();
    s->geometry = std::move(g);
    s->medium_index = medium;
    sim.structures.push_back(std::move(s));
  }
  void paint() {
    init_structure_index_map(map, span);
    const int64_t one = 1;
    paint_structures(map, sim, grid, coords, &one);
  }
  RegionBox whole_span() const {
    RegionBox box;
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = span[2 * a];
      box.hi[a] = span[2 * a + 1];
    }
    return box;
  }
  void run(int64_t threads = 1, std::optional<RegionBox> box = std::nullopt) {
    const RegionBox cells = box ? *box : region_box(map, false);
    conformal_metal_region(sim, map, params, conformal, coords, span, cells, &threads);
  }

  // Node code at absolute node (x, y, z).
  void set_code(int64_t x, int64_t y, int64_t z, int32_t code) {
    conformal.edge_codes.at(x - span[0], y - span[2], z - span[4]) = code;
  }
  uint32_t entry(int64_t x, int64_t y, int64_t z, int a) const {
    return conformal.face_index.at(x - span[0], y - span[2], z - span[4])[static_cast<std::size_t>(a)];
  }
  const ConformalFaceRecord* record(int64_t x, int64_t y, int64_t z, int a) const {
    const uint32_t e = entry(x, y, z, a);
    if (!(e & FACE_HAS_RECORD)) return nullptr;
    return &conformal.face_records.at(e & FACE_RECORD_INDEX_MASK);
  }
  double boundary(int a, int64_t m) const { return grid.boundaries[a][static_cast<std::size_t>(m)]; }
};

std::vector<float> unit_axis(int cells) {
  std::vector<float> b;
  for (int i = 0; i <= cells; ++i) b.push_back(static_cast<float>(i));
  return b;
}

// Axis-aligned box from its corners.
GeometryPtr box_between(const Vec3& lo, const Vec3& hi) {
  return std::make_shared<Box>(translation_pair(0.5 * (lo + hi)), 0.5 * (hi - lo));
}

// A box large enough to act as the half-space n . (p - p0) <= 0 near the grid: its local +x face
// passes through p0 with outward normal n.
GeometryPtr half_space_box(Vec3 n, const Vec3& p0) {
  n = n / length(n);
  const Vec3 helper = std::fabs(n.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  Vec3 t1 = cross(helper, n);
  t1 = t1 / length(t1);
  const Vec3 t2 = cross(n, t1);
  constexpr double HALF = 100.0;
  const Vec3 centre = p0 - HALF * n;
  const Vec3 columns[3] = {n, t1, t2};
  TransformPair pair;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      at(pair.to_world, r, c) = columns[c][r];
      at(pair.to_local, r, c) = columns[r][c];
    }
    at(pair.to_world, r, 3) = centre[r];
    at(pair.to_local, r, 3) = -dot(columns[r], centre);
  }
  return std::make_shared<Box>(pair, Vec3{HALF, HALF, HALF});
}

std::shared_ptr<UniformMedium> lossy_metal() { return std::make_shared<UniformMedium>(3, MediumKind::LossyMetal); }

std::shared_ptr<UniformMedium> dielectric(float eps) {
  auto m = std::make_shared<UniformMedium>(3, MediumKind::Regular);
  m->eps_inf = {eps, eps, eps};
  return m;
}

// Brute force over every slot: a flag is set exactly when the face its slot names lies in the
// span and has a record.
void expect_flags_match_records(const ConformalData& c) {
  int64_t set_flags = 0;
  for (int64_t i = 0; i < c.nx; ++i) {
    for (int64_t j = 0; j < c.ny; ++j) {
      for (int64_t k = 0; k < c.nz; ++k) {
        for (int e = 0; e < 3; ++e) {
          for (int slot = 0; slot < 4; ++slot) {
            const uint8_t flag = c.edge_flags.at(i, j, k)[static_cast<std::size_t>(e)][static_cast<std::size_t>(slot)];
            const EdgeSlotFace face = edge_slot_face(i, j, k, e, slot);
            bool has_record = false;
            if (face.cell[0] >= 0 && face.cell[1] >= 0 && face.cell[2] >= 0) {
              has_record = (c.face_index.at(face.cell[0], face.cell[1], face.cell[2])[static_cast<std::size_t>(
                                face.normal)] &
                            FACE_HAS_RECORD) != 0;
            }
            ASSERT_EQ(flag != 0, has_record) << "cell " << i << " " << j << " " << k << " edge " << e << " slot "
                                             << slot;
            set_flags += flag ? 1 : 0;
          }
        }
      }
    }
  }
  // Every record flags its own two slots at least.
  EXPECT_GE(set_flags, 2 * static_cast<int64_t>(c.face_records.size()));
}

// Face entries never carry both states, and every record index is used by exactly one face.
void expect_consistent_face_index(const ConformalData& c) {
  std::vector<int> uses(c.face_records.size(), 0);
  for (const auto& entries : c.face_index.values) {
    for (const uint32_t e : entries) {
      ASSERT_FALSE((e & FACE_HAS_RECORD) && (e & FACE_CLOSED));
      if (e & FACE_HAS_RECORD) uses.at(e & FACE_RECORD_INDEX_MASK) += 1;
    }
  }
  for (const int u : uses) EXPECT_EQ(u, 1);
  EXPECT_EQ(c.has_face_records, !c.face_records.empty());
}

// ---------------------------------------------------------------------------------------------
// Planar metal surfaces: every face against the analytic cut of its rectangle.

struct PlaneOracle {
  Vec3 n;  // unit outward normal of the metal
  Vec3 p0;

  double phi(const Vec3& p) const { return dot(n, p - p0); }
};

struct FaceRect {
  int a, b, c;
  double fixed, u0, u1, v0, v1;  // coordinate along a; ranges along b and c

  Vec3 point(double u, double v) const {
    Vec3 p;
    p[a] = fixed;
    p[b] = u;
    p[c] = v;
    return p;
  }
  // Corners in the order f1, f2, f3, f4.
  Vec3 corner(int n) const {
    const double u[4] = {u0, u1, u1, u0}, v[4] = {v0, v0, v1, v1};
    return point(u[n], v[n]);
  }
  double area() const { return (u1 - u0) * (v1 - v0); }
};

// Share of the rectangle on the open side (phi >= 0): Sutherland-Hodgman against one half-plane.
double open_area_share(const FaceRect& r, const PlaneOracle& plane) {
  std::vector<Vec3> poly;
  for (int n = 0; n < 4; ++n) {
    const Vec3 p = r.corner(n), q = r.corner((n + 1) % 4);
    const double fp = plane.phi(p), fq = plane.phi(q);
    if (fp >= 0.0) poly.push_back(p);
    if ((fp >= 0.0) != (fq >= 0.0)) poly.push_back(p + (fp / (fp - fq)) * (q - p));
  }
  double twice_area = 0.0;
  for (std::size_t n = 0; n < poly.size(); ++n) {
    const Vec3& p = poly[n];
    const Vec3& q = poly[(n + 1) % poly.size()];
    twice_area += p[r.b] * q[r.c] - q[r.b] * p[r.c];
  }
  return std::fabs(0.5 * twice_area) / r.area();
}

// The trace of the plane across the rectangle: its length and the axis factor |(e x n)_a|.
double trace_length_over_axis_factor(const FaceRect& r, const PlaneOracle& plane) {
  std::vector<Vec3> crossings;
  for (int n = 0; n < 4; ++n) {
    const Vec3 p = r.corner(n), q = r.corner((n + 1) % 4);
    const double fp = plane.phi(p), fq = plane.phi(q);
    if ((fp < 0.0) != (fq < 0.0)) crossings.push_back(p + (fp / (fp - fq)) * (q - p));
  }
  if (crossings.size() != 2) return 0.0;
  const Vec3 s = crossings[1] - crossings[0];
  const Vec3 e = s / length(s);
  return length(s) / std::fabs(cross(e, plane.n)[r.a]);
}

// Open share of side k (corner k to corner k + 1 of the face).
double open_side_share(const FaceRect& r, const PlaneOracle& plane, int k) {
  const double f0 = plane.phi(r.corner(k)), f1 = plane.phi(r.corner((k + 1) % 4));
  if (f0 >= 0.0 && f1 >= 0.0) return 1.0;
  if (f0 < 0.0 && f1 < 0.0) return 0.0;
  return std::max(f0, f1) / std::fabs(f0 - f1);
}

struct PlaneCase {
  const char* name;
  Vec3 n;
  Vec3 p0;
  bool lossy;
};

// An uneven grid: cuts land at different fractions of different cells.
const std::vector<float> UNEVEN = {0.0f, 1.0f, 1.8f, 2.5f, 3.5f, 4.2f, 5.0f, 6.0f};
const int64_t UNEVEN_SPAN[6] = {1, 7, 0, 7, 1, 6};

TEST(ConformalMetalRegion, PlanarMetalMatchesTheAnalyticCutOfEveryFace) {
  const PlaneCase cases[] = {
      {"PEC below x = 2.3", {1, 0, 0}, {2.3, 0, 0}, false},
      {"PEC above y = 3.9", {0, -1, 0}, {0, 3.9, 0}, false},
      {"PEC tilted in 3D", {0.4, -0.5, 0.77}, {2.6, 3.3, 2.9}, false},
      {"lossy tilted about z", {std::cos(std::numbers::pi / 6), std::sin(std::numbers::pi / 6), 0}, {2.9, 3.1, 0}, true},
      {"lossy tilted in 3D", {0.5, 0.3, 0.8}, {2.7, 2.9, 3.3}, true},
  };
  for (const int32_t scheme : {SUBPIXEL_SCHEME_PRECISE, SUBPIXEL_SCHEME_SIMPLE}) {
    for (const PlaneCase& pc : cases) {
      SCOPED_TRACE(std::string(pc.name) + ", scheme " + std::to_string(scheme));
      FaceScene scene(UNEVEN, UNEVEN_SPAN, scheme);
      const int32_t medium = pc.lossy ? scene.add_medium(lossy_metal()) : MEDIUM_PEC;
      scene.add(half_space_box(pc.n, pc.p0), medium);
      scene.paint();
      scene.run();
      const PlaneOracle plane{pc.n / length(pc.n), pc.p0};

      int records = 0, closed = 0;
      for (int64_t x = scene.span[0]; x < scene.span[1]; ++x) {
        for (int64_t y = scene.span[2]; y < scene.span[3]; ++y) {
          for (int64_t z = scene.span[4]; z < scene.span[5]; ++z) {
            const int64_t cell[3] = {x, y, z};
            for (int a = 0; a < 3; ++a) {
              const int b = (a + 1) % 3, c = (a + 2) % 3;
              const FaceRect rect{a,
                                  b,
                                  c,
                                  scene.boundary(a, cell[a]),
                                  scene.boundary(b, cell[b]),
                                  scene.boundary(b, cell[b] + 1),
                                  scene.boundary(c, cell[c]),
                                  scene.boundary(c, cell[c] + 1)};
              const double open = open_area_share(rect, plane);
              const uint32_t e = scene.entry(x, y, z, a);
              SCOPED_TRACE("cell " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
                           " normal " + std::to_string(a));
              if (open == 0.0) {
                ASSERT_EQ(e, FACE_CLOSED);
                ++closed;
                continue;
              }
              if (open == 1.0) {
                ASSERT_EQ(e, 0u);
                continue;
              }
              const ConformalFaceRecord* r = scene.record(x, y, z, a);
              ASSERT_NE(r, nullptr);
              ++records;
              EXPECT_NEAR(r->open_fraction, open, 2e-6);
              EXPECT_EQ(r->metal_medium, pc.lossy ? static_cast<uint16_t>(medium) : MEDIUM_PEC);
              EXPECT_EQ(r->wedge_angle, PI_F);
              const double density =
                  pc.lossy ? trace_length_over_axis_factor(rect, plane) / rect.area() : 0.0;
              EXPECT_NEAR(r->interface_length_density, density, 1e-5 * std::max(1.0, density));
              for (int k = 0; k < 4; ++k) {
                const double side = open_side_share(rect, plane, k);
                EXPECT_NEAR(r->edge_open_fraction[k], side, 2e-6) << "side " << k;
                EXPECT_EQ(r->edge_permittivity[k], 1.0f);
                if (side > 0.0) {
                  EXPECT_EQ(r->edge_medium[k], MEDIUM_BACKGROUND) << "side " << k;
                }
              }
            }
          }
        }
      }
      EXPECT_GT(records, 10);
      EXPECT_GT(closed, 10);
      EXPECT_TRUE(scene.conformal.has_face_records);
      expect_consistent_face_index(scene.conformal);
      expect_flags_match_records(scene.conformal);
    }
  }
}

// With a dielectric above the cut the top point is open: the face fraction is then the share
// inside the dielectric, and each side's open medium is the dielectric with its permittivity
// along the side.
TEST(ConformalMetalRegion, OpenTopStructureGivesTheOpenShareAndTheSideMedium) {
  FaceScene scene(UNEVEN, UNEVEN_SPAN);
  auto glass = std::make_shared<UniformMedium>(3, MediumKind::Regular);
  glass->eps_inf = {2.0f, 3.0f, 0.5f};
  const int32_t glass_index = scene.add_medium(glass);
  scene.add(half_space_box({1, 0, 0}, {2.3, 0, 0}), MEDIUM_PEC);
  scene.add(half_space_box({-1, 0, 0}, {2.3, 0, 0}), glass_index);
  scene.paint();
  scene.run();

  // Cell 2 spans x in [1.8, 2.5]: 2/7 of it lies beyond the cut.
  const double open = (2.5 - 2.3) / (2.5 - 1.8);
  for (const int a : {1, 2}) {
    const ConformalFaceRecord* r = scene.record(2, 3, 3, a);
    ASSERT_NE(r, nullptr) << a;
    EXPECT_NEAR(r->open_fraction, open, 2e-6);
    for (int k = 0; k < 4; ++k) {
      const int e = (a + (k % 2) + 1) % 3;
      if (e != 0) continue;  // the sides along x cross the cut
      EXPECT_NEAR(r->edge_open_fraction[k], open, 2e-6);
      EXPECT_EQ(r->edge_medium[k], glass_index);
      EXPECT_EQ(r->edge_permittivity[k], 2.0f);
    }
  }
  // Sides along y and z lie in the glass at x = 2.5: permittivity of their own axis, at least 1.
  const ConformalFaceRecord* rz = scene.record(2, 3, 3, 2);
  ASSERT_NE(rz, nullptr);
  EXPECT_EQ(rz->edge_open_fraction[1], 1.0f);  // side 1 of a z face: along y at the upper x
  EXPECT_EQ(rz->edge_medium[1], glass_index);
  EXPECT_EQ(rz->edge_permittivity[1], 3.0f);
  EXPECT_EQ(rz->edge_open_fraction[3], 0.0f);  // along y at x = 1.8, inside the metal
  const ConformalFaceRecord* ry = scene.record(2, 3, 3, 1);
  ASSERT_NE(ry, nullptr);
  EXPECT_EQ(ry->edge_open_fraction[2], 1.0f);  // side 2 of a y face: along z at the upper x
  EXPECT_EQ(ry->edge_permittivity[2], 1.0f);   // eps_inf 0.5 along z is raised to 1
  expect_flags_match_records(scene.conformal);
}

// ---------------------------------------------------------------------------------------------
// Which points count as conformal metal.

struct ClassCase {
  const char* name;
  MediumKind kinds[3];
  bool use_pec_code;  // the structure carries MEDIUM_PEC instead of a medium index
  int32_t pec_method;
  int32_t lossy_method;
  bool closed[3];  // faces of normal x, y, z inside the structure
};

TEST(ConformalMetalRegion, FacesInsideMetalCloseOnlyWhereTheMethodTreatsItConformally) {
  using K = MediumKind;
  const ClassCase cases[] = {
      {"PEC, conformal", {K::PEC, K::PEC, K::PEC}, true, PECConformal, SurfaceImpedance, {true, true, true}},
      {"PEC, staircased", {K::PEC, K::PEC, K::PEC}, true, HeuristicPECStaircasing, SurfaceImpedance,
       {false, false, false}},
      {"PEC along x only", {K::PEC, K::Regular, K::Regular}, false, PECConformal, SurfaceImpedance,
       {true, false, false}},
      {"PEC along z only", {K::Regular, K::Regular, K::PEC}, false, PECConformal, SurfaceImpedance,
       {false, false, true}},
      {"lossy, surface impedance", {K::LossyMetal, K::LossyMetal, K::LossyMetal}, false, PECConformal,
       SurfaceImpedance, {true, true, true}},
      {"lossy, averaged", {K::LossyMetal, K::LossyMetal, K::LossyMetal}, false, PECConformal, VolumetricAveraging,
       {false, false, false}},
      {"lossy in two components", {K::LossyMetal, K::LossyMetal, K::Regular}, false, PECConformal,
       SurfaceImpedance, {false, false, false}},
  };
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  for (const ClassCase& cc : cases) {
    SCOPED_TRACE(cc.name);
    FaceScene scene(unit_axis(5), span);
    scene.sim.subpixel_methods.pec = cc.pec_method;
    scene.sim.subpixel_methods.lossy_metal = cc.lossy_method;
    auto medium = std::make_shared<UniformMedium>(3, MediumKind::Regular);
    std::copy(cc.kinds, cc.kinds + 3, medium->kinds);
    const int32_t index = scene.add_medium(medium);
    scene.add(box_between({-10, -10, -10}, {10, 10, 10}), cc.use_pec_code ? MEDIUM_PEC : index);
    scene.paint();
    scene.run();
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(scene.entry(2, 3, 1, a), cc.closed[a] ? FACE_CLOSED : 0u) << "normal " << a;
      EXPECT_EQ(scene.entry(4, 4, 4, a), cc.closed[a] ? FACE_CLOSED : 0u) << "normal " << a;
    }
    EXPECT_FALSE(scene.conformal.has_face_records);
  }
}

TEST(ConformalMetalRegion, AFullyAnisotropicPointLeavesItsFacesUntouched) {
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  FaceScene scene(unit_axis(5), span);
  const int32_t crystal = scene.add_medium(std::make_shared<UniformMedium>(9, MediumKind::FullyAnisotropic));
  scene.add(box_between({-10, -10, -10}, {10, 10, 10}), MEDIUM_PEC);
  // Covers the node (2, 2, 2) only.
  scene.add(box_between({1.9, 1.85, 1.8}, {2.1, 2.15, 2.2}), crystal);
  scene.paint();
  scene.run();
  // The node is a corner of four faces of each normal: f1, f2, f3 or f4.
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    for (const int db : {0, 1}) {
      for (const int dc : {0, 1}) {
        int64_t cell[3] = {2, 2, 2};
        cell[b] -= db;
        cell[c] -= dc;
        EXPECT_EQ(scene.entry(cell[0], cell[1], cell[2], a), 0u) << "normal " << a;
      }
    }
    // One cell further along b the face no longer touches the node and closes.
    int64_t next[3] = {2, 2, 2};
    next[b] += 1;
    EXPECT_EQ(scene.entry(next[0], next[1], next[2], a), FACE_CLOSED) << "normal " << a;
  }
  EXPECT_FALSE(scene.conformal.has_face_records);
}

// ---------------------------------------------------------------------------------------------
// Wedges from the corner codes.

// Edge code bits: present, right angle, axis, E and H coefficient fields.
int32_t code(bool right_angle, int axis, int32_t e_field, int32_t h_field) {
  return 1 | (right_angle ? 2 : 0) | (axis << 2) | (e_field << 4) | (h_field << 14);
}

struct WedgeCase {
  const char* name;
  int64_t node_a[3], node_b[3];
  int32_t code_a, code_b;
  bool wedge;  // the four faces around the grid edge from node_a to node_b get wedge records
};

TEST(ConformalMetalRegion, OpenFacesGetWedgeRecordsOnlyForTwoCornersAlongOneSide) {
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  const WedgeCase cases[] = {
      {"right-angle edge along x", {2, 2, 2}, {3, 2, 2}, code(true, 0, 164, 300), code(true, 0, 100, 200), true},
      {"sheet edge along z", {2, 2, 2}, {2, 2, 3}, code(false, 2, 300, 301), code(false, 2, 300, 301), true},
      {"axis across the side", {2, 2, 2}, {3, 2, 2}, code(true, 1, 164, 164), code(true, 1, 164, 164), false},
      {"unequal axes", {2, 2, 2}, {3, 2, 2}, code(true, 0, 164, 164), code(true, 2, 164, 164), false},
      {"unequal angles", {2, 2, 2}, {3, 2, 2}, code(true, 0, 164, 164), code(false, 0, 300, 300), false},
      {"diagonal corners", {2, 2, 2}, {3, 3, 2}, code(true, 0, 164, 164), code(true, 0, 164, 164), false},
      {"one corner", {2, 2, 2}, {2, 2, 2}, code(true, 0, 164, 164), code(true, 0, 164, 164), false},
  };
  for (const WedgeCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    FaceScene scene(unit_axis(5), span);
    scene.set_code(wc.node_a[0], wc.node_a[1], wc.node_a[2], wc.code_a);
    scene.set_code(wc.node_b[0], wc.node_b[1], wc.node_b[2], wc.code_b);
    scene.run(1, scene.whole_span());
    if (!wc.wedge) {
      EXPECT_FALSE(scene.conformal.has_face_records);
      for (const auto& entries : scene.conformal.face_index.values) {
        for (const uint32_t e : entries) EXPECT_EQ(e, 0u);
      }
      continue;
    }
    int axis = 0;
    while (wc.node_b[axis] == wc.node_a[axis]) ++axis;
    ASSERT_EQ(scene.conformal.face_records.size(), 4u);
    // The faces around the edge: normals b and c of axis, in the cell and the one below.
    const int after = (axis + 1) % 3, before = (axis + 2) % 3;
    for (const int normal : {after, before}) {
      const int across = normal == after ? before : after;
      for (const int below : {0, 1}) {
        int64_t cell[3] = {wc.node_a[0], wc.node_a[1], wc.node_a[2]};
        cell[across] -= below;
        const ConformalFaceRecord* r = scene.record(cell[0], cell[1], cell[2], normal);
        ASSERT_NE(r, nullptr) << "normal " << normal << " below " << below;
        EXPECT_EQ(r->open_fraction, 1.0f);
        EXPECT_EQ(r->wedge_axis, axis);
        EXPECT_EQ(r->wedge_angle, (wc.code_a & 2) ? RIGHT_ANGLE_F : 0.0f);
        // The coefficients come from the first present corner in f1..f4 order: node_a, except on
        // side 2 (f3 to f4) of a face of normal `before`, whose f3 is node_b.
        const int32_t lead = normal == before && below == 1 ? wc.code_b : wc.code_a;
        EXPECT_EQ(r->e_singularity_coefficient, float((lead >> 4) & 0x3FF) / 1024.0f);
        EXPECT_EQ(r->h_singularity_coefficient, float((lead >> 14) & 0x3FF) / 1024.0f);
        EXPECT_EQ(r->interface_length_density, 0.0f);
        EXPECT_EQ(r->metal_medium, MEDIUM_PEC);
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(r->edge_open_fraction[k], 1.0f);
          EXPECT_EQ(r->edge_permittivity[k], 1.0f);
        }
      }
    }
    // All four faces flag the grid edge at node_a.
    const auto& flags = scene.conformal.edge_flags.at(wc.node_a[0], wc.node_a[1], wc.node_a[2]);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(flags[static_cast<std::size_t>(axis)][static_cast<std::size_t>(slot)], 1);
    expect_flags_match_records(scene.conformal);
  }
}

// A mixed face keeps a valid wedge only while at least half of it is open.
TEST(ConformalMetalRegion, AWedgeCountsOnMixedFacesFromHalfOpen) {
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  struct Case {
    double cut;
    float open;
    bool wedge;
  };
  for (const Case c : {Case{2.6, 0.4f, false}, Case{2.5, 0.5f, true}, Case{2.3, 0.7f, true}}) {
    SCOPED_TRACE("metal below x = " + std::to_string(c.cut));
    FaceScene scene(unit_axis(5), span);
    scene.add(half_space_box({1, 0, 0}, {c.cut, 0, 0}), MEDIUM_PEC);
    scene.paint();
    // Corners f1 and f2 of the z face of cell (2, 2, 2): side 0, along x.
    scene.set_code(2, 2, 2, code(false, 0, 300, 301));
    scene.set_code(3, 2, 2, code(false, 0, 300, 301));
    scene.run();
    const ConformalFaceRecord* r = scene.record(2, 2, 2, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->open_fraction, c.open, 1e-6f);
    if (c.wedge) {
      EXPECT_EQ(r->wedge_angle, 0.0f);
      EXPECT_EQ(r->wedge_axis, 0);
      EXPECT_EQ(r->e_singularity_coefficient, 300.0f / 1024.0f);
      EXPECT_EQ(r->h_singularity_coefficient, 301.0f / 1024.0f);
    } else {
      EXPECT_EQ(r->wedge_angle, PI_F);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Trace of several lossy structures.

// Two lossy slabs, x <= 2.5 (painted first) and y <= 2.5, leave only the quarter x, y > 2.5 of
// the z face of cell (2, 2, 2) open. The face centre lies in the later slab and no point of a
// larger structure index is open, so the centre stays the reference point: metal, with two lossy
// structures on the face, so the level set is the nearer of the two surfaces.
// By hand: f0 (2.5, 2.5), f6 (3, 2.5) and f7 (2.5, 3) lie on the surfaces (value 0, inside), f3
// (3, 3) is the one open point; the six triangles without f3 are wholly inside. Of the two with
// f3, (f0, f6, f3) crosses on f0-f6 (length 1/2, along x) under the mean normal +y of three
// normals that the first-listed slab (y <= 2.5, holding f0) wins on ties: axis factor 1. The other,
// (f0, f7, f3), crosses on f0-f7 (length 1/2, along y) with f7 taking the x slab's +x, so the mean
// normal is (1, 2, 0) / sqrt(5) and the axis factor 1 / sqrt(5). Density over the unit face:
// 1/2 + sqrt(5) / 2.
TEST(ConformalMetalRegion, TwoLossyStructuresAtAMetalReferencePointShareTheNearerSurface) {
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  FaceScene scene(unit_axis(5), span);
  const int32_t lossy = scene.add_medium(lossy_metal());
  scene.add(box_between({-10, -10, -10}, {2.5, 10, 10}), lossy);
  scene.add(box_between({-10, -10, -10}, {10, 2.5, 10}), lossy);
  scene.paint();
  scene.run();
  const ConformalFaceRecord* r = scene.record(2, 2, 2, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->metal_medium, static_cast<uint16_t>(lossy));
  EXPECT_NEAR(r->interface_length_density, 0.5 + 0.5 * std::sqrt(5.0), 1e-6);
  // Sides 1 (f2-f3, x = 3) and 2 (f3-f4, y = 3) are half open, the other two lie in the metal.
  const float sides[4] = {0.0f, 0.5f, 0.5f, 0.0f};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r->edge_open_fraction[k], sides[k], 1e-6f) << "side " << k;
}

// ---------------------------------------------------------------------------------------------
// Nearly open faces.

// Metal only at the face centre, a flat box whose top lies eps above the face plane. On the simple
// path only the centre carries a level set, with a normal along the face normal, so each of the
// eight triangles keeps the corner triangle with legs eps / 0.5 and eps / sqrt(0.5): the metal
// share is 2 sqrt(2) eps^2 and every side stays open.
double centre_bump_depth(double metal_share) { return std::sqrt(metal_share / (2.0 * std::sqrt(2.0))); }

TEST(ConformalMetalRegion, ANearlyOpenFaceWithOpenSidesGetsNoRecord) {
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  struct Case {
    double metal_share;
    bool record;
  };
  for (const Case c : {Case{std::ldexp(1.0, -24), false}, Case{std::ldexp(1.0, -22), true}}) {
    SCOPED_TRACE("metal share " + std::to_string(c.metal_share));
    FaceScene scene(unit_axis(5), span, SUBPIXEL_SCHEME_SIMPLE);
    const double eps = centre_bump_depth(c.metal_share);
    scene.add(box_between({2.25, 2.25, 2.0 + eps - 0.6}, {2.75, 2.75, 2.0 + eps}), MEDIUM_PEC);
    scene.paint();
    ASSERT_EQ(scene.map.at(2 * 3 + 1, 2 * 3 + 1, 2 * 2), 0);  // the face centre (2.5, 2.5, 2) is metal
    scene.run();
    EXPECT_EQ(scene.conformal.has_face_records, c.record);
    EXPECT_EQ(scene.entry(2, 2, 2, 2) & FACE_CLOSED, 0u);
    if (c.record) {
      const ConformalFaceRecord* r = scene.record(2, 2, 2, 2);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->open_fraction, static_cast<float>(1.0 - c.metal_share));
      for (int k = 0; k < 4; ++k) EXPECT_EQ(r->edge_open_fraction[k], 1.0f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Side media and permittivities.

struct SideBox {
  Vec3 lo, hi;
  char medium;  // '4' and '2' the dielectrics of permittivity 4 and 2.25, 'P' PEC
};

struct SideCase {
  const char* name;
  std::vector<SideBox> boxes;
  float fraction;
  char medium;  // 'B' background, '4', '2'; ignored for a closed side
  float permittivity;
};

// Side 0 of the z face of cell (2, 2, 2) runs along x from f1 = (2, 2, 2) through f5 = (2.5, 2, 2)
// to f2 = (3, 2, 2). A PEC slab over y >= 2.75 makes the face mixed without touching side 0.
TEST(ConformalMetalRegion, SideRulesPickTheOpenShareAndTheLowestPermittivity) {
  const Vec3 d{0.1, 0.1, 0.1};
  const Vec3 f1{2, 2, 2}, f5{2.5, 2, 2}, f2{3, 2, 2};
  const SideCase cases[] = {
      {"open midpoint outside, corners 4 and 2.25", {{f1 - d, f1 + d, '4'}, {f2 - d, f2 + d, '2'}}, 1.0f, 'B', 1.0f},
      {"midpoint 4, corners 2.25 and outside", {{f5 - d, f5 + d, '4'}, {f1 - d, f1 + d, '2'}}, 1.0f, 'B', 1.0f},
      {"midpoint 4, corners 2.25 and 4", {{f5 - d, f2 + d, '4'}, {f1 - d, f1 + d, '2'}}, 1.0f, '2', 2.25f},
      {"all three in 4", {{f1 - d, f2 + d, '4'}}, 1.0f, '4', 4.0f},
      {"metal midpoint between different media", {{f1 - d, f1 + d, '4'}, {f2 - d, f2 + d, '2'},
                                                 {f5 - d, f5 + d, 'P'}}, 0.0f, 'B', 1.0f},
      {"all three metal", {{f1 - d, f2 + d, 'P'}}, 0.0f, 'B', 1.0f},
      // Metal over x <= 2.2 at f1, the rest in 4: the open share from the edge kernel.
      {"metal corner, one open medium", {{f5 - d, f2 + d, '4'}, {{1.5, 1.75, 1.65}, {2.2, 2.35, 2.25}, 'P'}}, 0.8f,
       '4', 4.0f},
  };
  const int64_t span[6] = {0, 5, 0, 5, 0, 5};
  for (const SideCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    FaceScene scene(unit_axis(5), span);
    const int32_t eps4 = scene.add_medium(dielectric(4.0f));
    const int32_t eps225 = scene.add_medium(dielectric(2.25f));
    scene.add(box_between({-10, 2.75, -10}, {10, 10, 10}), MEDIUM_PEC);
    for (const SideBox& b : sc.boxes) {
      scene.add(box_between(b.lo, b.hi), b.medium == '4' ? eps4 : (b.medium == '2' ? eps225 : MEDIUM_PEC));
    }
    scene.paint();
    scene.run();
    const ConformalFaceRecord* r = scene.record(2, 2, 2, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->edge_open_fraction[0], sc.fraction, 1e-6f);
    EXPECT_EQ(r->edge_open_fraction[2], 0.0f);  // in the slab
    EXPECT_EQ(r->edge_permittivity[2], 1.0f);
    if (sc.fraction > 0.0f) {
      const uint16_t expected = sc.medium == 'B' ? MEDIUM_BACKGROUND
                                                 : static_cast<uint16_t>(sc.medium == '4' ? eps4 : eps225);
      EXPECT_EQ(r->edge_medium[0], expected);
      EXPECT_EQ(r->edge_permittivity[0], sc.permittivity);
    } else {
      EXPECT_EQ(r->edge_permittivity[0], 1.0f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Whole scenes: flags, threads, refusals.

// A PEC sphere, an overlapping lossy sphere and a dielectric block, with a few wedge codes, in
// a sub-span of an uneven grid.
FaceScene curved_scene() {
  std::vector<float> axis = {0.0f};
  for (int i = 1; i <= 12; ++i) axis.push_back(axis.back() + 0.45f + 0.05f * static_cast<float>((i * 7) % 5));
  const int64_t span[6] = {1, 11, 0, 12, 2, 10};
  FaceScene scene(axis, span);
  const int32_t lossy = scene.add_medium(lossy_metal());
  const int32_t glass = scene.add_medium(dielectric(2.25f));
  scene.add(box_between({-1, -1, -1}, {2.2, 9, 3.1}), glass);
  scene.add(std::make_shared<Sphere>(translation_pair({3.1, 2.9, 3.2}), 1.7), MEDIUM_PEC);
  scene.add(std::make_shared<Sphere>(translation_pair({4.6, 4.4, 3.9}), 1.2), lossy);
  scene.paint();
  for (int64_t x = 3; x < 8; ++x) scene.set_code(x, 5, 5, code(true, 0, 164, 164));
  scene.set_code(6, 3, 4, code(false, 2, 300, 300));
  scene.set_code(6, 3, 5, code(false, 2, 300, 300));
  return scene;
}

TEST(ConformalMetalRegion, EdgeFlagsNameExactlyTheFacesWithRecords) {
  FaceScene scene = curved_scene();
  scene.run();
  ASSERT_GT(scene.conformal.face_records.size(), 50u);
  expect_consistent_face_index(scene.conformal);
  expect_flags_match_records(scene.conformal);
  // Some lossy records carry a trace, some PEC records none.
  int lossy = 0;
  for (const ConformalFaceRecord& r : scene.conformal.face_records) {
    if (r.metal_medium != MEDIUM_PEC) lossy += r.interface_length_density > 0.0f ? 1 : 0;
    if (r.metal_medium == MEDIUM_PEC) {
      EXPECT_EQ(r.interface_length_density, 0.0f);
    }
  }
  EXPECT_GT(lossy, 10);
}

bool same_record(const ConformalFaceRecord& l, const ConformalFaceRecord& r) {
  bool same = l.open_fraction == r.open_fraction && l.metal_medium == r.metal_medium && l.wedge_axis == r.wedge_axis &&
              l.wedge_angle == r.wedge_angle && l.e_singularity_coefficient == r.e_singularity_coefficient &&
              l.h_singularity_coefficient == r.h_singularity_coefficient &&
              l.interface_length_density == r.interface_length_density;
  for (int k = 0; k < 4; ++k) {
    same = same && l.edge_open_fraction[k] == r.edge_open_fraction[k] &&
           l.edge_permittivity[k] == r.edge_permittivity[k] && l.edge_medium[k] == r.edge_medium[k];
  }
  return same;
}

TEST(ConformalMetalRegion, FourThreadsGiveTheSameFacesAsOne) {
  FaceScene serial = curved_scene();
  FaceScene parallel = curved_scene();
  serial.run(1);
  parallel.run(4);
  const ConformalData& s = serial.conformal;
  const ConformalData& p = parallel.conformal;
  ASSERT_EQ(s.face_records.size(), p.face_records.size());
  ASSERT_GT(s.face_records.size(), 50u);
  EXPECT_EQ(s.has_face_records, p.has_face_records);
  EXPECT_EQ(s.edge_flags.values, p.edge_flags.values);
  for (std::size_t n = 0; n < s.face_index.values.size(); ++n) {
    for (int a = 0; a < 3; ++a) {
      const uint32_t es = s.face_index.values[n][static_cast<std::size_t>(a)];
      const uint32_t ep = p.face_index.values[n][static_cast<std::size_t>(a)];
      ASSERT_EQ(es & ~FACE_RECORD_INDEX_MASK, ep & ~FACE_RECORD_INDEX_MASK) << n;
      if (es & FACE_HAS_RECORD) {
        EXPECT_TRUE(same_record(s.face_records[es & FACE_RECORD_INDEX_MASK], p.face_records[ep & FACE_RECORD_INDEX_MASK]))
            << "entry " << n << " normal " << a;
      }
    }
  }
  expect_consistent_face_index(p);
}

TEST(ConformalMetalRegion, ARegionOutsideTheBoxWritesNothing) {
  FaceScene scene = curved_scene();
  RegionBox box = scene.whole_span();
  box.hi[0] = box.lo[0];  // empty
  scene.run(1, box);
  EXPECT_FALSE(scene.conformal.has_face_records);
  for (const auto& entries : scene.conformal.face_index.values) {
    for (const uint32_t e : entries) EXPECT_EQ(e, 0u);
  }
}

TEST(ConformalMetalRegionDeathTest, ConformalDataNotSizedForTheSpanIsAnInternalError) {
  FaceScene scene = curved_scene();
  scene.conformal.edge_codes.assign(1, 1, 1);
  EXPECT_EXIT(scene.run(), ::testing::ExitedWithCode(1), "occured");
}

}  // namespace
}  // namespace quelto
