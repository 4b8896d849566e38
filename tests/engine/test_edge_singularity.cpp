#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>
#include <vector>

#include "common/constants.h"
#include "common/tolerance.h"
#include "engine/edge_singularity.h"
#include "engine/painting.h"
#include "geometry/box.h"
#include "geometry/cylinder.h"
#include "geometry/sphere.h"
#include "geometry/transform.h"
#include "tests/engine/test_cell_media.h"

namespace quelto {
namespace {

using cell_test::isotropic;

constexpr long double PI_L = std::numbers::pi_v<long double>;

// Independent closed forms of the correction coefficient, in long double.
long double one_medium_coefficient(long double alpha) {
  const long double nu = PI_L / (2.0L * PI_L - alpha);
  return 1.0L - nu * std::pow(2.0L, 1.0L - nu);
}
long double right_angle_two_media(long double eps_a, long double eps_b) {
  const long double nu = (2.0L / PI_L) * std::asin(std::sqrt(1.0L - 0.5L * eps_b / (eps_a + eps_b)));
  return 1.0L - nu * std::pow(2.0L, 1.0L - nu);
}
long double sheet_two_media(long double eps_a, long double eps_b) {
  const long double nu = std::acos(0.5L * (eps_b - eps_a) / (eps_a + eps_b)) / PI_L;
  return 1.0L - nu * std::pow(2.0L, 1.0L - nu);
}

// 10-bit field by the rounding rule, worked in long double.
int32_t field_of(long double c) { return static_cast<int32_t>(std::floor(c * 1024.0L + 0.5L)); }

EdgeSingularityCode expected_code(bool right_angle, int axis, int32_t e_field, int32_t h_field) {
  return 1 | (right_angle ? 2 : 0) | (axis << 2) | (e_field << 4) | (h_field << 14);
}

constexpr int32_t RIGHT_ANGLE_FIELD = 164;
constexpr int32_t SHEET_FIELD = 300;
// Right-angle wedge along x, vacuum around it.
constexpr EdgeSingularityCode X_WEDGE_CODE = 2689603;
// Sheet along z, vacuum around it.
constexpr EdgeSingularityCode Z_SHEET_CODE = 4920009;

WedgeParameters wedge(float angle, float second = 0.0f, float eps_a = 1.0f, float eps_b = 1.0f) {
  WedgeParameters w;
  w.wedge_angle = angle;
  w.second_angle = second;
  w.eps_a = eps_a;
  w.eps_b = eps_b;
  return w;
}

const float HALF_PI_F = static_cast<float>(std::numbers::pi / 2.0);
const float PI_F = static_cast<float>(std::numbers::pi);

TEST(EdgeSingularityCoefficient, ReferenceTableAgainstTheClosedForms) {
  struct Case {
    WedgeParameters w;
    bool h_variant;
    float table_value;
    int32_t table_field;
    long double closed_form;
  };
  const Case cases[] = {
      {wedge(HALF_PI_F), true, 0.160052627f, 164, one_medium_coefficient(PI_L / 2.0L)},
      {wedge(HALF_PI_F), false, 0.160052627f, 164, one_medium_coefficient(PI_L / 2.0L)},
      {wedge(0.0f), true, 0.292893231f, 300, one_medium_coefficient(0.0L)},
      {wedge(0.0f), false, 0.292893231f, 300, one_medium_coefficient(0.0L)},
      {wedge(HALF_PI_F, HALF_PI_F, 4.0f, 1.0f), false, 0.0835278407f, 86, right_angle_two_media(4.0L, 1.0L)},
      {wedge(HALF_PI_F, HALF_PI_F, 1.0f, 4.0f), false, 0.236915946f, 243, right_angle_two_media(1.0L, 4.0L)},
      {wedge(0.0f, HALF_PI_F, 4.0f, 1.0f), false, 0.210624307f, 216, sheet_two_media(4.0L, 1.0L)},
      {wedge(0.0f, HALF_PI_F, 1.0f, 4.0f), false, 0.390420586f, 400, sheet_two_media(1.0L, 4.0L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.w.wedge_angle << " second " << c.w.second_angle << " eps "
                                    << c.w.eps_a << "/" << c.w.eps_b << " h " << c.h_variant);
    const float got = edge_singularity_coefficient(c.w, c.h_variant);
    // The float inputs (pi/2 rounded) and the float steps keep the result within a few ULPs.
    EXPECT_NEAR(got, static_cast<double>(c.closed_form), 1e-6);
    EXPECT_NEAR(got, c.table_value, 2e-7);
    EXPECT_EQ(field_of(c.closed_form), c.table_field);
    EXPECT_EQ(quantise_edge_coefficient(got), c.table_field);
  }
}

TEST(EdgeSingularityCoefficient, TwoMediaOnlyChangeTheEVariantOfRecognisedWedges) {
  // The H variant never sees the dielectrics.
  EXPECT_EQ(edge_singularity_coefficient(wedge(HALF_PI_F, HALF_PI_F, 4.0f, 1.0f), true),
            edge_singularity_coefficient(wedge(HALF_PI_F), true));
  // A sheet between two media split evenly (second angle pi) keeps the one-medium value.
  EXPECT_EQ(edge_singularity_coefficient(wedge(0.0f, PI_F, 1.0f, 4.0f), false),
            edge_singularity_coefficient(wedge(0.0f), false));
  // A wedge angle with no two-media formula keeps the one-medium value.
  const float quarter = static_cast<float>(std::numbers::pi / 4.0);
  EXPECT_NEAR(edge_singularity_coefficient(wedge(quarter, HALF_PI_F, 4.0f, 1.0f), false),
              static_cast<double>(one_medium_coefficient(static_cast<long double>(quarter))), 1e-6);
  // Equal media give the one-medium value through the two-media formula as well.
  EXPECT_NEAR(edge_singularity_coefficient(wedge(HALF_PI_F, HALF_PI_F, 2.0f, 2.0f), false),
              edge_singularity_coefficient(wedge(HALF_PI_F), false), 1e-6);
}

TEST(EdgeSingularityCoefficient, NoSingularityFromAFlatOrReflexSurface) {
  for (bool h : {false, true}) {
    EXPECT_EQ(edge_singularity_coefficient(wedge(PI_F), h), 0.0f);
    EXPECT_EQ(edge_singularity_coefficient(wedge(PI_F, HALF_PI_F, 4.0f, 1.0f), h), 0.0f);
    EXPECT_EQ(edge_singularity_coefficient(wedge(4.0f), h), 0.0f);
    // Within 2^-20 below pi still counts as flat; further below does not.
    EXPECT_EQ(edge_singularity_coefficient(wedge(static_cast<float>(std::numbers::pi - 5e-7)), h), 0.0f);
    EXPECT_GT(edge_singularity_coefficient(wedge(static_cast<float>(std::numbers::pi - 1e-3)), h), 0.0f);
  }
}

TEST(EdgeSingularityCode, QuantisationAndPacking) {
  EXPECT_EQ(quantise_edge_coefficient(0.0f), 0);
  EXPECT_EQ(quantise_edge_coefficient(0.9995f), 1023);
  // Out of range or not a number: the field stays 0.
  EXPECT_EQ(quantise_edge_coefficient(1.0f), 0);
  EXPECT_EQ(quantise_edge_coefficient(-0.01f), 0);
  EXPECT_EQ(quantise_edge_coefficient(NAN), 0);
  EXPECT_EQ(quantise_edge_coefficient(1e30f), 0);
  // Truncation toward zero: slightly negative values round to the field 0.
  EXPECT_EQ(quantise_edge_coefficient(-0.0004f), 0);

  const float c_wedge = edge_singularity_coefficient(wedge(HALF_PI_F), false);
  const float c_sheet = edge_singularity_coefficient(wedge(0.0f), false);
  EXPECT_EQ(pack_edge_singularity_code(true, 0, c_wedge, c_wedge), X_WEDGE_CODE);
  EXPECT_EQ(pack_edge_singularity_code(false, 2, c_sheet, c_sheet), Z_SHEET_CODE);
  EXPECT_EQ(X_WEDGE_CODE, expected_code(true, 0, RIGHT_ANGLE_FIELD, RIGHT_ANGLE_FIELD));
  EXPECT_EQ(Z_SHEET_CODE, expected_code(false, 2, SHEET_FIELD, SHEET_FIELD));

  const EdgeSingularityCode code = pack_edge_singularity_code(true, 1, 86.0f / 1024.0f, 300.0f / 1024.0f);
  EXPECT_TRUE(edge_code_present(code));
  EXPECT_TRUE(edge_code_right_angle(code));
  EXPECT_EQ(edge_code_axis(code), 1);
  EXPECT_EQ(edge_code_coefficient(code, false), 86.0f / 1024.0f);
  EXPECT_EQ(edge_code_coefficient(code, true), 300.0f / 1024.0f);
  EXPECT_EQ(code >> 24, 0);
}

TEST(EdgeSingularityCentreFrequency, MidpointOfFirstAndLastAndZeroForNone) {
  EXPECT_EQ(edge_singularity_centre_frequency({1e14f, 5e14f, 2e14f}), 1.5e14f);
  EXPECT_EQ(edge_singularity_centre_frequency({3e14f}), 3e14f);
  EXPECT_EXIT(edge_singularity_centre_frequency({}), ::testing::ExitedWithCode(1), "An internal error has occured");
}

// ---------------------------------------------------------------------------------------------
// Region tests: a grid of unit cells from -4 to 4 (node index = coordinate + 4 at the default).

std::vector<float> unit_axis(int lo, int hi, float origin) {
  std::vector<float> b;
  for (int v = lo; v <= hi; ++v) b.push_back(origin + static_cast<float>(v));
  return b;
}

// Box from world corners lo to hi, described in the local frame `frame` (a pure axis permutation).
GeometryPtr world_box(const Vec3& lo, const Vec3& hi, const TransformPair& frame = TransformPair{}) {
  const Vec3 centre = 0.5 * (lo + hi);
  const Vec3 world_half = 0.5 * (hi - lo);
  Vec3 local_half = transform_direction(frame.to_local, world_half);
  for (int a = 0; a < 3; ++a) local_half[a] = std::fabs(local_half[a]);
  return std::make_shared<Box>(compose_transform_pairs(translation_pair(centre), frame), local_half);
}

struct EdgeScene {
  Simulation sim;
  Grid grid;
  GridCoordinates coords;
  int lo;

  // Unit cells from origin + lo to origin + hi on every axis (origin exact in float).
  explicit EdgeScene(int lo_in = -4, int hi_in = 4, float origin = 0.0f) : lo(lo_in) {
    const std::vector<float> axis = unit_axis(lo_in, hi_in, origin);
    grid = make_grid(axis, axis, axis);
    coords = copy_grid_coordinates(grid);
    for (int a = 0; a < 3; ++a) {
      sim.simulation_bounds[a][0] = axis.front();
      sim.simulation_bounds[a][1] = axis.back();
      sim.simulation_span[a] = double(axis.back()) - double(axis.front());
    }
    sim.tolerance = float_ulp_tolerance(double(axis.back()));
    sim.has_conformal_metal = true;
    sim.pec_edge_singularity_correction = true;
  }
  int32_t add_medium(MediumPtr m) {
    sim.media.push_back(std::move(m));
    return static_cast<int32_t>(sim.media.size() - 1);
  }
  void add(GeometryPtr g, int32_t medium_index) {
    auto s = std::make_shared<Structure>();
    s->geometry = std::move(g);
    s->medium_index = medium_index;
    sim.structures.push_back(s);
  }
  int64_t node(int coordinate) const { return coordinate - lo; }

  // Paints, then runs the region over the region box of nodes of `span` (whole grid by default);
  // every entry starts at `fill`.
  ConformalData run(int64_t threads = 1, float frequency = 2e14f, int32_t fill = 0,
                    const int64_t* span_in = nullptr) {
    int64_t span[6] = {0, grid.num_cells[0], 0, grid.num_cells[1], 0, grid.num_cells[2]};
    if (span_in != nullptr) std::copy(span_in, span_in + 6, span);
    StructureIndexMap map;
    init_structure_index_map(map, span);
    int64_t paint_threads = 1;
    paint_structures(map, sim, grid, coords, &paint_threads);
    ConformalData conformal;
    conformal.nx = span[1] - span[0];
    conformal.ny = span[3] - span[2];
    conformal.nz = span[5] - span[4];
    conformal.edge_codes.assign(conformal.nx + 1, conformal.ny + 1, conformal.nz + 1);
    std::fill(conformal.edge_codes.values.begin(), conformal.edge_codes.values.end(), fill);
    edge_singularity_region(sim, map, conformal, frequency, coords, grid.num_cells, region_box(map, true), &threads);
    return conformal;
  }
};

// Every entry that differs from `fill`, by relative node index.
std::map<std::tuple<int64_t, int64_t, int64_t>, int32_t> written(const ConformalData& c, int32_t fill = 0) {
  std::map<std::tuple<int64_t, int64_t, int64_t>, int32_t> out;
  const auto& g = c.edge_codes;
  for (int64_t i = 0; i < g.size[0]; ++i) {
    for (int64_t j = 0; j < g.size[1]; ++j) {
      for (int64_t k = 0; k < g.size[2]; ++k) {
        if (g.at(i, j, k) != fill) out[{i, j, k}] = g.at(i, j, k);
      }
    }
  }
  return out;
}

constexpr double FAR = 10.0;

// PEC filling y <= 0, z <= 0: a right-angle edge along x through the nodes (i, 4, 4).
GeometryPtr x_wedge_box(double x_lo = -FAR, double x_hi = FAR) {
  return world_box({x_lo, -FAR, -FAR}, {x_hi, 0.0, 0.0});
}

TEST(EdgeSingularityRegion, PecBoxEdgeGivesTheWedgeCodeAlongTheWholeEdgeAndNowhereElse) {
  EdgeScene scene;
  scene.add(x_wedge_box(), MEDIUM_PEC);
  const ConformalData c = scene.run();
  const auto codes = written(c);
  ASSERT_EQ(codes.size(), 9u);
  for (int64_t i = 0; i <= 8; ++i) EXPECT_EQ(c.edge_codes.at(i, 4, 4), X_WEDGE_CODE) << "node x " << i;
}

TEST(EdgeSingularityRegion, EdgeAlongEachWorldAxisInEveryLocalFrame) {
  const TransformPair frames[] = {TransformPair{}, axis_transform_pair(0), axis_transform_pair(1),
                                  axis_transform_pair(2)};
  for (int a = 0; a < 3; ++a) {
    for (const TransformPair& frame : frames) {
      SCOPED_TRACE(testing::Message() << "edge axis " << a);
      EdgeScene scene;
      Vec3 lo{-FAR, -FAR, -FAR}, hi{0.0, 0.0, 0.0};
      hi[a] = FAR;
      scene.add(world_box(lo, hi, frame), MEDIUM_PEC);
      const ConformalData c = scene.run();
      const auto codes = written(c);
      EXPECT_EQ(codes.size(), 9u);
      int64_t n[3] = {4, 4, 4};
      for (int64_t m = 0; m <= 8; ++m) {
        n[a] = m;
        EXPECT_EQ(c.edge_codes.at(n[0], n[1], n[2]), X_WEDGE_CODE + (a << 2));
      }
    }
  }
}

TEST(EdgeSingularityRegion, TiltedEdgeIsRefusedEvenWhereTheToleranceReachesItsMidpoints) {
  // Around 1e6 the point tolerance is 0.25: an edge tilted by 0.01 rad about y passes within it
  // of every stencil point, so only its direction tells it from a grid edge.
  constexpr float ORIGIN = 1e6f;
  for (double tilt : {0.0, 0.01}) {
    SCOPED_TRACE(testing::Message() << "tilt " << tilt);
    TransformPair rotation;
    const double c = std::cos(tilt), s = std::sin(tilt);
    at(rotation.to_world, 0, 0) = c;
    at(rotation.to_world, 0, 2) = s;
    at(rotation.to_world, 2, 0) = -s;
    at(rotation.to_world, 2, 2) = c;
    rotation.to_local = rotation.to_world;
    at(rotation.to_local, 0, 2) = -s;
    at(rotation.to_local, 2, 0) = s;
    // Local edge (t, 5, 5) through the node at the origin.
    const Vec3 node{ORIGIN, ORIGIN, ORIGIN};
    const Vec3 centre = node - transform_direction(rotation.to_world, {0.0, 5.0, 5.0});
    EdgeScene scene(-4, 4, ORIGIN);
    scene.add(std::make_shared<Box>(compose_transform_pairs(translation_pair(centre), rotation), Vec3{FAR, 5.0, 5.0}),
              MEDIUM_PEC);
    const ConformalData codes = scene.run();
    if (tilt == 0.0) {
      EXPECT_EQ(written(codes).size(), 9u);
      EXPECT_EQ(codes.edge_codes.at(3, 4, 4), X_WEDGE_CODE);
    } else {
      EXPECT_TRUE(written(codes).empty());
    }
  }
}

TEST(EdgeSingularityRegion, CorrectionFlagsMustMatchTheMetal) {
  struct Case {
    const char* name;
    int metal;  // 0 the PEC code, 1 a medium of PEC kind, 2 a lossy metal
    bool pec, lossy;
    bool coded;
  };
  const Case cases[] = {
      {"PEC code, pec correction", 0, true, false, true},
      {"PEC code, correction off", 0, false, false, false},
      {"PEC code, only the lossy correction", 0, false, true, false},
      {"PEC-kind medium, pec correction", 1, true, false, true},
      {"lossy metal, lossy correction", 2, false, true, true},
      {"lossy metal, only the pec correction", 2, true, false, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EdgeScene scene;
    scene.sim.pec_edge_singularity_correction = t.pec;
    scene.sim.lossy_metal_edge_singularity_correction = t.lossy;
    int32_t medium = MEDIUM_PEC;
    if (t.metal == 1) medium = scene.add_medium(std::make_shared<UniformMedium>(3, MediumKind::PEC));
    if (t.metal == 2) medium = scene.add_medium(std::make_shared<UniformMedium>(3, MediumKind::LossyMetal));
    scene.add(x_wedge_box(), medium);
    const ConformalData c = scene.run();
    if (t.coded) {
      EXPECT_EQ(written(c).size(), 9u);
      EXPECT_EQ(c.edge_codes.at(2, 4, 4), X_WEDGE_CODE);
    } else {
      EXPECT_TRUE(written(c).empty());
    }
  }
}

TEST(EdgeSingularityRegion, ZeroThicknessSheetEdgeGivesTheSheetCode) {
  // PEC in the plane y = 0 for x <= 0: a sheet edge along z through the nodes (4, 4, k). Either
  // as a 2D material or as a box of zero thickness, whose metal misses both y midpoints.
  for (bool as_2d : {true, false}) {
    SCOPED_TRACE(as_2d ? "2D material" : "zero-thickness box");
    EdgeScene scene;
    GeometryPtr sheet = world_box({-FAR, 0.0, -FAR}, {0.0, 0.0, FAR});
    sheet->is_2d_material = as_2d;
    sheet->normal_axis = 1;
    scene.add(sheet, MEDIUM_PEC);
    const ConformalData c = scene.run();
    EXPECT_EQ(written(c).size(), 9u);
    for (int64_t k = 0; k <= 8; ++k) EXPECT_EQ(c.edge_codes.at(4, 4, k), Z_SHEET_CODE) << "node z " << k;
  }
}

TEST(EdgeSingularityRegion, MetalQuadrantsDecideBetweenWedgeSheetAndNothing) {
  // A second PEC structure along the face centres of the (+y, +z) quadrant of the x edge,
  // clear of the node's own stencil points.
  const GeometryPtr strip_pp = world_box({-FAR, 0.3, 0.3}, {FAR, 0.7, 0.7});
  {
    SCOPED_TRACE("right-angle wedge with a second metal quadrant");
    EdgeScene scene;
    scene.add(x_wedge_box(), MEDIUM_PEC);
    scene.add(strip_pp, MEDIUM_PEC);
    const ConformalData c = scene.run();
    for (int64_t i = 0; i <= 8; ++i) EXPECT_EQ(c.edge_codes.at(i, 4, 4), 0);
  }
  {
    SCOPED_TRACE("sheet with one metal quadrant");
    EdgeScene scene;
    scene.add(world_box({-FAR, 0.0, -FAR}, {0.0, 0.0, FAR}), MEDIUM_PEC);
    scene.add(world_box({-0.7, -0.7, -FAR}, {-0.3, -0.3, FAR}), MEDIUM_PEC);
    const ConformalData c = scene.run();
    for (int64_t k = 0; k <= 8; ++k) EXPECT_EQ(c.edge_codes.at(4, 4, k), 0);
  }
  {
    SCOPED_TRACE("the same strip by a dielectric: the wedge stays");
    EdgeScene scene;
    scene.add(x_wedge_box(), MEDIUM_PEC);
    scene.add(strip_pp, scene.add_medium(isotropic(1.0f)));
    const ConformalData c = scene.run();
    for (int64_t i = 0; i <= 8; ++i) EXPECT_EQ(c.edge_codes.at(i, 4, 4), X_WEDGE_CODE);
  }
}

TEST(EdgeSingularityRegion, DielectricQuadrantsSetTheECoefficient) {
  // Quadrants of the x edge in stencil order: q0 (-y, -z) is the metal, q1 (-y, +z),
  // q2 (+y, +z), q3 (+y, -z). Each entry is the permittivity of a box filling that quadrant
  // (0: none); equal nonzero `group` values share one medium.
  struct Case {
    const char* name;
    float eps[3];
    int group[3];
    bool is_2d[3];
    int32_t e_field;  // -1: no code
  };
  const int32_t f_86 = field_of(right_angle_two_media(4.0L, 1.0L));
  const int32_t f_243 = field_of(right_angle_two_media(1.0L, 4.0L));
  const Case cases[] = {
      {"vacuum all round", {0, 0, 0}, {0, 0, 0}, {}, RIGHT_ANGLE_FIELD},
      {"1, 1, 4: eps_a is the single quadrant's", {0, 0, 4}, {0, 0, 1}, {}, f_86},
      {"4, 4, 1: eps_a is vacuum", {4, 4, 0}, {1, 1, 0}, {}, f_243},
      {"4, 1, 1 with the 4 first", {4, 0, 0}, {1, 0, 0}, {}, f_86},
      {"three dielectrics", {2, 3, 0}, {1, 2, 0}, {}, -1},
      {"two media of equal permittivity count as one", {4, 4, 4}, {1, 2, 2}, {}, RIGHT_ANGLE_FIELD},
      {"0.99999995 accepted as the first medium", {0.99999995f, 0, 0}, {1, 0, 0}, {}, RIGHT_ANGLE_FIELD},
      {"0.99999995 refused as the second medium", {0, 0, 0.99999995f}, {0, 0, 1}, {}, -1},
      {"2D-material dielectric next to the node", {0, 4, 0}, {0, 1, 0}, {false, true, false}, -1},
  };
  const Vec3 quadrant_lo[3] = {{-FAR, -FAR, 0.0}, {-FAR, 0.0, 0.0}, {-FAR, 0.0, -FAR}};
  const Vec3 quadrant_hi[3] = {{FAR, 0.0, FAR}, {FAR, FAR, FAR}, {FAR, FAR, 0.0}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EdgeScene scene;
    std::map<int, int32_t> media;
    for (int q = 0; q < 3; ++q) {
      if (t.eps[q] == 0.0f) continue;
      if (!media.count(t.group[q])) media[t.group[q]] = scene.add_medium(isotropic(t.eps[q]));
      GeometryPtr g = world_box(quadrant_lo[q], quadrant_hi[q]);
      g->is_2d_material = t.is_2d[q];
      scene.add(g, media[t.group[q]]);
    }
    // Painted last, the metal holds its own faces.
    scene.add(x_wedge_box(), MEDIUM_PEC);
    const ConformalData c = scene.run();
    for (int64_t i = 0; i <= 8; ++i) {
      const int32_t expected = t.e_field < 0 ? 0 : expected_code(true, 0, t.e_field, RIGHT_ANGLE_FIELD);
      EXPECT_EQ(c.edge_codes.at(i, 4, 4), expected) << "node x " << i;
    }
  }
}

TEST(EdgeSingularityRegion, EvenSplitAroundARightAngleEdgeTakesTheFirstQuadrantsMediumAsEpsA) {
  // Dielectric strips painted over the metal's quadrant centre q0 and over q3, clear of the
  // node's stencil points: no metal quadrant, media A, vacuum, vacuum, A.
  EdgeScene scene;
  scene.add(x_wedge_box(), MEDIUM_PEC);
  const int32_t a = scene.add_medium(isotropic(4.0f));
  scene.add(world_box({-FAR, -0.7, -0.7}, {FAR, -0.3, -0.3}), a);
  scene.add(world_box({-FAR, 0.3, -0.7}, {FAR, 0.7, -0.3}), a);
  const ConformalData c = scene.run();
  const int32_t e_field = field_of(right_angle_two_media(4.0L, 1.0L));
  for (int64_t i = 0; i <= 8; ++i) {
    EXPECT_EQ(c.edge_codes.at(i, 4, 4), expected_code(true, 0, e_field, RIGHT_ANGLE_FIELD)) << "node x " << i;
  }
}

TEST(EdgeSingularityRegion, SheetBetweenTwoDielectrics) {
  // Sheet edge along z; quadrants in stencil order q0 (-x, -y), q1 (-x, +y), q2 (+x, +y),
  // q3 (+x, -y). Dielectric of permittivity 4 painted before the sheet.
  struct Case {
    const char* name;
    Vec3 lo, hi;
    int32_t e_field;
  };
  const Case cases[] = {
      // 1, 1, 4, 4: an even split keeps the one-medium value.
      {"half space x >= 0", {0.0, -FAR, -FAR}, {FAR, FAR, FAR}, SHEET_FIELD},
      {"q2 only", {0.0, 0.0, -FAR}, {FAR, FAR, FAR}, field_of(sheet_two_media(4.0L, 1.0L))},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EdgeScene scene;
    scene.add(world_box(t.lo, t.hi), scene.add_medium(isotropic(4.0f)));
    scene.add(world_box({-FAR, 0.0, -FAR}, {0.0, 0.0, FAR}), MEDIUM_PEC);
    const ConformalData c = scene.run();
    for (int64_t k = 0; k <= 8; ++k) {
      EXPECT_EQ(c.edge_codes.at(4, 4, k), expected_code(false, 2, t.e_field, SHEET_FIELD)) << "node z " << k;
    }
  }
}

TEST(EdgeSingularityRegion, PointsOnTheMetalSurfaceJoinItUnlessALaterStructureHoldsThemInside) {
  // A later dielectric over the metal's top (z >= 0 on the -y side, painted over the shared
  // face) leaves the wedge; overlapping the metal by 0.1 it hides the -y midpoint and the node,
  // the transverse y axis then has no metal and the edge reads as a sheet with a metal quadrant.
  const int32_t f_243 = field_of(right_angle_two_media(1.0L, 4.0L));
  for (double overlap : {0.0, 0.1}) {
    SCOPED_TRACE(testing::Message() << "overlap " << overlap);
    EdgeScene scene;
    scene.add(x_wedge_box(), MEDIUM_PEC);
    scene.add(world_box({-FAR, -FAR, -overlap}, {FAR, FAR, FAR}), scene.add_medium(isotropic(4.0f)));
    const ConformalData c = scene.run();
    const int32_t expected = overlap == 0.0 ? expected_code(true, 0, f_243, RIGHT_ANGLE_FIELD) : 0;
    for (int64_t i = 0; i <= 8; ++i) EXPECT_EQ(c.edge_codes.at(i, 4, 4), expected) << "node x " << i;
  }
}

TEST(EdgeSingularityRegion, EdgesThatDoNotRunStraightThroughTheNodeGiveNoCode) {
  {
    SCOPED_TRACE("edge ending at a corner");
    EdgeScene scene;
    scene.add(world_box({-FAR, -FAR, -FAR}, {0.0, 0.0, 0.0}), MEDIUM_PEC);
    const ConformalData c = scene.run();
    // The box's three edges meet at the node (4, 4, 4), which gets nothing.
    EXPECT_EQ(written(c).size(), 12u);
    for (int64_t m = 0; m < 4; ++m) {
      EXPECT_EQ(c.edge_codes.at(m, 4, 4), X_WEDGE_CODE);
      EXPECT_EQ(c.edge_codes.at(4, m, 4), X_WEDGE_CODE + (1 << 2));
      EXPECT_EQ(c.edge_codes.at(4, 4, m), X_WEDGE_CODE + (2 << 2));
    }
    EXPECT_EQ(c.edge_codes.at(4, 4, 4), 0);
  }
  {
    SCOPED_TRACE("second edge at a transverse midpoint: a plate half a cell thick");
    EdgeScene scene;
    scene.add(world_box({-FAR, -FAR, -0.5}, {FAR, 0.0, 0.0}), MEDIUM_PEC);
    EXPECT_TRUE(written(scene.run()).empty());
  }
  {
    SCOPED_TRACE("a second metal structure among the stencil points");
    EdgeScene scene;
    scene.add(x_wedge_box(), MEDIUM_PEC);
    scene.add(world_box({-FAR, 0.2, -FAR}, {FAR, FAR, FAR}), MEDIUM_PEC);
    for (int64_t i = 0; i <= 8; ++i) EXPECT_EQ(scene.run().edge_codes.at(i, 4, 4), 0);
  }
}

// Two half-planes meeting along the z axis: y = 0 for x <= 0 and x = 0 for y <= 0, reported as
// an edge of interior angle 1 rad. Metal lies at a midpoint of both transverse axes and in no
// quadrant, so the node reaches the last step with an angle that is neither 0 nor pi/2.
class LShapedSheets final : public Geometry {
 public:
  LShapedSheets() : Geometry(TransformPair{}, true) {}
  BoundingBox bounds() const override {
    BoundingBox b;
    b.min = {-FAR, -FAR, -FAR};
    b.max = {0.0, 0.0, FAR};
    return b;
  }
  bool contains(const Vec3& p, bool, double tol) const override {
    double d = 0.0;
    bool smooth = true;
    distance_and_normal(p, d, smooth, false, tol);
    return d <= tol;
  }
  bool on_edge(const Vec3& p, double& angle, int& axis, double tol) const override {
    if (std::fabs(p.x) > tol || std::fabs(p.y) > tol) return false;
    angle = 1.0;
    axis = 2;
    return true;
  }
  Vec3 distance_and_normal(const Vec3& p, double& d, bool&, bool, double) const override {
    const Vec3 to_first{std::max(p.x, 0.0), p.y, 0.0};   // from the half-plane y = 0, x <= 0
    const Vec3 to_second{p.x, std::max(p.y, 0.0), 0.0};  // from the half-plane x = 0, y <= 0
    const Vec3 n = length(to_first) <= length(to_second) ? to_first : to_second;
    d = length(n);
    return d > 0.0 ? n : Vec3{0.0, 0.0, 1.0};
  }
};

TEST(EdgeSingularityRegion, OnlyNodesWithAnEdgeAreWrittenAndAnUnknownAngleWritesZero) {
  constexpr int32_t FILL = -7;
  EdgeScene scene;
  scene.add(std::make_shared<LShapedSheets>(), MEDIUM_PEC);
  // A real sheet elsewhere gets its code; every other entry keeps the fill.
  scene.add(world_box({2.0, 2.0, -FAR}, {FAR, 2.0, FAR}), MEDIUM_PEC);
  const ConformalData c = scene.run(1, 2e14f, FILL);
  EXPECT_EQ(written(c, FILL).size(), 18u);
  for (int64_t k = 0; k <= 8; ++k) {
    EXPECT_EQ(c.edge_codes.at(4, 4, k), 0) << "node z " << k;
    EXPECT_EQ(c.edge_codes.at(6, 6, k), Z_SHEET_CODE) << "node z " << k;
  }
}

TEST(EdgeSingularityRegion, LastNodeOfTheGridTakesItsOwnCoordinateBeyondIt) {
  // The metal ends at x = 4.2, between the node x = 4 and its +x midpoint x = 4.5. On a grid
  // ending at x = 4 that midpoint falls back onto the node, so the edge continues there.
  {
    EdgeScene scene(-4, 4);
    scene.add(x_wedge_box(-FAR, 4.2), MEDIUM_PEC);
    const ConformalData c = scene.run();
    EXPECT_EQ(written(c).size(), 9u);
    EXPECT_EQ(c.edge_codes.at(scene.node(4), 4, 4), X_WEDGE_CODE);
  }
  {
    EdgeScene scene(-4, 5);
    scene.add(x_wedge_box(-FAR, 4.2), MEDIUM_PEC);
    const ConformalData c = scene.run();
    EXPECT_EQ(c.edge_codes.at(scene.node(3), 4, 4), X_WEDGE_CODE);
    EXPECT_EQ(c.edge_codes.at(scene.node(4), 4, 4), 0);
  }
}

TEST(EdgeSingularityRegion, StructureCutByAnAppliedClippingPlaneKeepsItsEdgeBeyondIt) {
  // The metal ends at x = 2.2 beyond the plane x = 2: painted to the grid's end, and the nodes
  // beyond the plane are tested at the plane, where the edge runs on.
  EdgeScene scene;
  scene.sim.extrusion_clipping.bounds[0][1] = 2.0;
  scene.sim.extrusion_clipping.apply[0][1] = true;
  scene.sim.extrusion_clipping.tolerance[0][1] = 1e-6;
  scene.add(x_wedge_box(-FAR, 2.2), MEDIUM_PEC);
  const ConformalData c = scene.run();
  EXPECT_EQ(written(c).size(), 9u);
  for (int x : {3, 4}) EXPECT_EQ(c.edge_codes.at(scene.node(x), 4, 4), X_WEDGE_CODE) << "x " << x;
}

TEST(EdgeSingularityRegion, PermittivitiesAreTakenAtTheCentreFrequency) {
  // eps(w) = 4 - 2 c a / (a^2 + w^2) for one real pole: about 2 far below a, about 4 far above.
  auto dispersive = isotropic(4.0f);
  const float a = 1e13f;
  for (int axis = 0; axis < 3; ++axis) dispersive->poles[axis] = {cell_test::single_pole({a, 0.0f}, {a, 0.0f})};
  for (float frequency : {1e9f, 1e17f}) {
    SCOPED_TRACE(testing::Message() << "frequency " << frequency);
    EdgeScene scene;
    const int32_t medium = scene.add_medium(dispersive);
    scene.add(world_box({-FAR, -FAR, 0.0}, {FAR, FAR, FAR}), medium);
    scene.add(x_wedge_box(), MEDIUM_PEC);
    const ConformalData c = scene.run(1, frequency);
    const double w = 2.0 * std::numbers::pi * frequency;
    const long double eps = 4.0L - 2.0L * a * a / (double(a) * a + w * w);
    const int32_t e_field = field_of(right_angle_two_media(1.0L, eps));
    EXPECT_EQ(c.edge_codes.at(2, 4, 4), expected_code(true, 0, e_field, RIGHT_ANGLE_FIELD));
  }
}

TEST(EdgeSingularityRegion, EntriesAreRelativeToTheSpanAndMatchTheWholeGrid) {
  EdgeScene scene;
  scene.add(x_wedge_box(), MEDIUM_PEC);
  scene.add(world_box({-FAR, 1.0, -FAR}, {-1.0, 1.0, FAR}), MEDIUM_PEC);
  const ConformalData whole = scene.run();
  const int64_t span[6] = {2, 6, 3, 8, 1, 5};
  const ConformalData part = scene.run(1, 2e14f, 0, span);
  ASSERT_EQ(part.edge_codes.size[0], 5);
  // Nodes on the span's upper faces read their +1/2 points from the unpainted margin of the
  // map, so the comparison stops below them.
  int coded = 0;
  for (int64_t i = 0; i < 4; ++i) {
    for (int64_t j = 0; j < 5; ++j) {
      for (int64_t k = 0; k < 4; ++k) {
        const int32_t expected = whole.edge_codes.at(i + span[0], j + span[2], k + span[4]);
        EXPECT_EQ(part.edge_codes.at(i, j, k), expected) << i << " " << j << " " << k;
        coded += expected != 0;
      }
    }
  }
  EXPECT_GT(coded, 5);
}

TEST(EdgeSingularityRegion, FourThreadsWriteWhatOneThreadWrites) {
  EdgeScene scene(-6, 6);
  scene.sim.lossy_metal_edge_singularity_correction = true;
  const int32_t glass = scene.add_medium(isotropic(2.25f));
  const int32_t lossy = scene.add_medium(std::make_shared<UniformMedium>(3, MediumKind::LossyMetal));
  scene.add(std::make_shared<Sphere>(translation_pair({1.0, 1.0, 1.0}), 3.3), glass);
  scene.add(world_box({-5.0, -5.0, -5.0}, {0.0, 0.0, 3.0}), MEDIUM_PEC);
  scene.add(world_box({1.0, -4.0, -FAR}, {4.0, -4.0, FAR}), MEDIUM_PEC);
  scene.add(world_box({-3.0, 2.0, -2.0}, {3.0, 4.0, 0.0}), lossy);
  scene.add(std::make_shared<Cylinder>(compose_transform_pairs(translation_pair({3.0, 3.0, 3.0}), axis_transform_pair(0)),
                                       2.0, 1.5),
            MEDIUM_PEC);
  const ConformalData one = scene.run(1);
  const ConformalData four = scene.run(4);
  EXPECT_EQ(one.edge_codes.values, four.edge_codes.values);
  EXPECT_GT(written(one).size(), 20u);
}

TEST(EdgeSingularityRegionDeathTest, NodeBoxOutsideTheSpanEndsTheProcess) {
  EdgeScene scene;
  scene.add(x_wedge_box(), MEDIUM_PEC);
  const int64_t span[6] = {0, 8, 0, 8, 0, 8};
  StructureIndexMap map;
  init_structure_index_map(map, span);
  ConformalData conformal;
  conformal.edge_codes.assign(9, 9, 9);
  RegionBox nodes;
  for (int a = 0; a < 3; ++a) nodes.hi[a] = 10;
  const int64_t threads = 1;
  EXPECT_EXIT(edge_singularity_region(scene.sim, map, conformal, 1e14f, scene.coords, scene.grid.num_cells, nodes,
                                      &threads),
              ::testing::ExitedWithCode(1), "internal error");
}

}  // namespace
}  // namespace quelto
