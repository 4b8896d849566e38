#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "geometry/polyslab.h"
#include "geometry/triangle_mesh.h"
#include "geometry/mesh_fixtures.h"
#include "simulation/geometry_reader.h"
#include "tests/simulation/geometry_reader_fixture.h"

namespace quelto {
namespace {

json slab_entry() {
  return json{{"type", "PolySlab"},
              {"axis", "x"},
              {"z_cent", 5.0},
              {"z_size", 2.0},
              {"vertices", json::array({json::array({0, 0}), json::array({1, 0}), json::array({1, 1})})}};
}

json transformed(const json& matrix, const json& inner) {
  return json{{"type", "Transformed"}, {"transform", matrix}, {"geometry", inner}};
}

Vec3 world_of(const Geometry& shape, const Vec3& local) {
  return transform_point(shape.transform.to_world, local);
}

void expect_vec(const Vec3& got, const Vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-12);
  EXPECT_NEAR(got.y, want.y, 1e-12);
  EXPECT_NEAR(got.z, want.z, 1e-12);
}

TEST(ReadGeometryPolySlab, StraightSlabFrameStartsAtTheBottomCap) {
  const GeometryPtr shape = read(slab_entry());
  const auto* slab = dynamic_cast<const PolySlab*>(shape.get());
  ASSERT_NE(slab, nullptr);
  EXPECT_EQ(slab->normal_axis, 0);
  EXPECT_DOUBLE_EQ(slab->height, 2.0);
  // Local z runs along x from 4; local x and y are world y and z.
  expect_vec(world_of(*slab, {0, 0, 0}), {4, 0, 0});
  expect_vec(world_of(*slab, {1, 0.5, 2}), {6, 1, 0.5});
  EXPECT_TRUE(slab->section.arcs.empty());
  EXPECT_DOUBLE_EQ(slab->dilation, 0.0);
}

TEST(ReadGeometryPolySlab, TaperedSlabFrameSitsAtTheCentre) {
  json entry = slab_entry();
  entry["sidewall_angle"] = 0.1;
  entry["dilation"] = 0.25;
  entry["bulges"] = {0.5, 0, 0};  // dropped for tapered slabs
  const GeometryPtr shape = read(entry);
  const auto* slab = dynamic_cast<const TaperedPolySlab*>(shape.get());
  ASSERT_NE(slab, nullptr);
  expect_vec(world_of(*slab, {0, 0, 0}), {5, 0, 0});
  EXPECT_DOUBLE_EQ(slab->sidewall_angle, 0.1);
  EXPECT_DOUBLE_EQ(slab->dilation, 0.25);
  EXPECT_EQ(slab->reference_plane, REFERENCE_PLANE_MIDDLE);
  EXPECT_EQ(slab->normal_axis, 0);

  // A tiny angle is straight.
  entry["sidewall_angle"] = 1e-8;
  entry.erase("dilation");
  EXPECT_NE(dynamic_cast<const PolySlab*>(read(entry).get()), nullptr);
}

TEST(ReadGeometryPolySlab, LengthScaleScalesVerticesSizesAndDilation) {
  json entry = slab_entry();
  entry["dilation"] = 0.1;
  const GeometryPtr shape = read(entry, TransformPair{}, 2.0);
  const auto* slab = dynamic_cast<const PolySlab*>(shape.get());
  ASSERT_NE(slab, nullptr);
  EXPECT_DOUBLE_EQ(slab->height, 4.0);
  EXPECT_DOUBLE_EQ(slab->dilation, 0.2);
  expect_vec(world_of(*slab, {0, 0, 0}), {8, 0, 0});
  // The triangle (0,0), (2,0), (2,2) grown by 0.2.
  const BoundingBox b = slab->bounds();
  EXPECT_NEAR(b.max.y, 2.2, 1e-12);
  EXPECT_NEAR(b.min.y, -0.2 * (1 + std::sqrt(2.0)), 1e-12);
  EXPECT_NEAR(b.min.z, -0.2, 1e-12);
}

TEST(ReadGeometryPolySlab, TaperedSlabUnderATranslationOrATilt) {
  json entry = slab_entry();
  entry["sidewall_angle"] = 0.2;
  entry.erase("axis");
  const json shift = {{1, 0, 0, 3}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const GeometryPtr kept = read(transformed(shift, entry));
  ASSERT_NE(dynamic_cast<const TaperedPolySlab*>(kept.get()), nullptr);
  expect_vec(world_of(*kept, {0, 0, 0}), {3, 0, 5});

  // Tilting the slab axis (local z onto world -y) meshes the same solid in the same frame:
  // its caps at local z = 5 -+ 1 lie at world y = -4 and -6.
  const json rot_x = {{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
  const GeometryPtr tilted = read(transformed(rot_x, entry));
  const auto* mesh = dynamic_cast<const TriangleMesh*>(tilted.get());
  ASSERT_NE(mesh, nullptr);
  // The right triangle's rims are similar to it, scaled about its incircle (radius r) by
  // (r -+ tan 0.2 h/2) / r: a frustum.
  const double r = (2.0 - std::sqrt(2.0)) / 2.0;
  const double t = std::tan(0.2);
  const double bottom = 0.5 * std::pow((r + t) / r, 2);
  const double top = 0.5 * std::pow((r - t) / r, 2);
  EXPECT_NEAR(testing_mesh::enclosed_volume(mesh->surface.triangles),
              2.0 / 3.0 * (bottom + top + std::sqrt(bottom * top)), 1e-12);
  const BoundingBox b = mesh->bounds();
  EXPECT_NEAR(b.min.y, -6.0, 1e-6);
  EXPECT_NEAR(b.max.y, -4.0, 1e-6);
  // The bottom (at y = -4, local z = -1) is the wider rim.
  EXPECT_TRUE(geometry_contains_world(*mesh, {0.98, -4.02, 0.01 - t}, false, 1e-9));
  EXPECT_FALSE(geometry_contains_world(*mesh, {0.98, -5.98, 0.01 - t}, false, 1e-9));
  EXPECT_EQ(mesh->normal_axis, 2);
  // The straight slab under the same tilt is a PolySlab.
  entry.erase("sidewall_angle");
  EXPECT_NE(dynamic_cast<const PolySlab*>(read(transformed(rot_x, entry)).get()), nullptr);
}

TEST(ReadGeometryPolySlab, TiltedTaperedSlabWithoutASoundSurfaceIsUnsupported) {
  const json rot_x = {{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
  const json square = json::array({json::array({0, 0}), json::array({1, 0}), json::array({1, 1}),
                                   json::array({0, 1})});
  struct Case {
    const char* name;
    json change;
  };
  const Case cases[] = {
      {"two vertices", {{"vertices", json::array({json::array({0, 0}), json::array({1, 0})})}}},
      {"zero height", {{"vertices", square}, {"z_size", 0.0}}},
      {"top inside out", {{"vertices", square}, {"sidewall_angle", std::atan(1.5)}}},
  };
  for (const Case& c : cases) {
    json entry = slab_entry();
    entry.erase("axis");  // along z, which the rotation about x tilts
    entry["sidewall_angle"] = 0.2;
    entry.update(c.change);
    testing::internal::CaptureStderr();
    const GeometryPtr shape = read(transformed(rot_x, entry));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: unsupported or malformed geometry type 'PolySlab'.\n")
        << c.name;
    EXPECT_EQ(shape, nullptr) << c.name;
  }
}

TEST(ReadGeometryPolySlab, UprightSlabTurnedInsideOutIsUnsupported) {
  // A square of side 0.5 and height 0.5: a rim offset of 0.25 (tan 1) closes a cap to a point.
  const json square = json::array({json::array({0, 0}), json::array({0.5, 0}), json::array({0.5, 0.5}),
                                   json::array({0, 0.5})});
  struct Case {
    const char* name;
    double tan_angle;
    double dilation;
    bool refused;
  };
  const Case cases[] = {
      {"top inside out", 1.5, 0.0, true},
      {"bottom inside out", -1.5, 0.0, true},
      {"shrunk past its centre, then tapered", 0.01, -0.3, true},
      {"shrunk past its centre, straight", 0.0, -0.3, true},
      {"shrunk short of its centre, straight", 0.0, -0.2, false},
      {"just short of the apex", 0.96, 0.0, false},
      {"closed to a point at the top", 1.0, 0.0, false},
      {"dilated and tapered, still sound", 1.5, 0.2, false},
  };
  for (const Case& c : cases) {
    json entry = slab_entry();
    entry["vertices"] = square;
    entry["z_size"] = 0.5;
    entry["sidewall_angle"] = std::atan(c.tan_angle);
    entry["dilation"] = c.dilation;
    testing::internal::CaptureStderr();
    const GeometryPtr shape = read(entry);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.refused) {
      EXPECT_EQ(err, "Error: unsupported or malformed geometry type 'PolySlab'.\n") << c.name;
      EXPECT_EQ(shape, nullptr) << c.name;
    } else {
      EXPECT_EQ(err, "") << c.name;
      EXPECT_NE(shape, nullptr) << c.name;
    }
  }
}

TEST(ReadGeometryPolySlab, AbsentNullOrEmptyBulgesMeanNone) {
  for (const json& bulges : {json(nullptr), json::array()}) {
    json entry = slab_entry();
    entry["bulges"] = bulges;
    const GeometryPtr shape = read(entry);  // kept alive while the slab is inspected
    const auto* slab = dynamic_cast<const PolySlab*>(shape.get());
    ASSERT_NE(slab, nullptr) << bulges.dump();
    EXPECT_TRUE(slab->has_locator);
  }
  json entry = slab_entry();
  entry["bulges"] = {0, 1, 0};
  const GeometryPtr arc_shape = read(entry);
  const auto* arcs = dynamic_cast<const PolySlab*>(arc_shape.get());
  ASSERT_NE(arcs, nullptr);
  EXPECT_TRUE(arcs->section.arcs[1].is_arc);
  // An empty outline is accepted: a slab holding nothing.
  entry = slab_entry();
  entry["vertices"] = json::array();
  EXPECT_NE(read(entry), nullptr);
}

TEST(ReadGeometryPolySlab, MalformedOutlinesAreRefusedNamingTheKey) {
  auto with = [](const char* key, const json& value) {
    json e = slab_entry();
    e[key] = value;
    return e;
  };
  json no_vertices = slab_entry();
  no_vertices.erase("vertices");
  json no_size = slab_entry();
  no_size.erase("z_size");
  const struct {
    json entry;
    const char* path;
  } cases[] = {
      {no_vertices, "struct_list[0].vertices"},
      {with("vertices", 3), "struct_list[0].vertices"},
      {with("vertices", json{{"a", 1}}), "struct_list[0].vertices"},
      {with("vertices", json::array({json::array({0, 0}), 1})), "struct_list[0].vertices[1]"},
      {with("vertices", json::array({json::array({0, 0}), json::array({1})})), "struct_list[0].vertices[1]"},
      {with("vertices", json::array({json::array({0, 0, 0})})), "struct_list[0].vertices[0]"},
      {with("vertices", json::array({json::array({0, "1"})})), "struct_list[0].vertices[0][1]"},
      {with("vertices", json::array({json::array({true, 1})})), "struct_list[0].vertices[0][0]"},
      {with("bulges", json::array({0, 1})), "struct_list[0].bulges"},
      {with("bulges", json::array({0, 0, 0, 0})), "struct_list[0].bulges"},
      {with("bulges", 1), "struct_list[0].bulges"},
      {with("bulges", json::array({0, nullptr, 1})), "struct_list[0].bulges[1]"},
      {with("sidewall_angle", nullptr), "struct_list[0].sidewall_angle"},
      {with("dilation", "0.1"), "struct_list[0].dilation"},
      {no_size, "struct_list[0].z_size"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const std::string message = spec_error_of(c.entry);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.rfind(std::string("\"") + c.path + "\": expected", 0), 0u)
        << c.entry.dump() << ": " << message;
    EXPECT_EQ(err, "") << c.entry.dump();
  }
}

TEST(ReadGeometryPolySlabDeathTest, ArcsWithDilationEndTheProcessWhileReading) {
  json entry = slab_entry();
  entry["bulges"] = {0, 1, 0};
  entry["dilation"] = 0.1;
  EXPECT_EXIT(read(entry), ::testing::ExitedWithCode(1), "An internal error has occured");
}

}  // namespace
}  // namespace quelto
