/*
 * Checks read_geometry on boxes, spheres, cylinders and transformed shapes, then the loader's
 * answer when a geometry is refused. Many tests change a key of a valid entry, read it through the
 * fixture's read, cast the result to the expected class and compare its fields and placed points
 * with hand-worked numbers. Bad input ends in one of three ways, each with its own helper: a
 * printed line and a null shape (read_capturing), a SpecError naming the key path (spec_error_of),
 * or process exit with code 1 (EXPECT_EXIT). The fixture class at the end writes a whole document
 * to a file and loads that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "geometry/box.h"
#include "geometry/cylinder.h"
#include "geometry/sphere.h"
#include "simulation/geometry_reader.h"
#include "tests/simulation/geometry_reader_fixture.h"
#include "simulation/simulation.h"
#include "tests/simulation/spec_fixture.h"

namespace quelto {
namespace {

// The shape and everything the reader wrote to standard error.
struct ReadResult {
  GeometryPtr shape;
  std::string stderr_text;
};

// For entries on which read does not throw: a SpecError would leave before the capture is
// collected. spec_error_of covers the throwing ones.
ReadResult read_capturing(const json& entry, const TransformPair& parent = TransformPair{}) {
  testing::internal::CaptureStderr();
  ReadResult r;
  r.shape = read(entry, parent);
  r.stderr_text = testing::internal::GetCapturedStderr();
  return r;
}

std::string unsupported_line(const std::string& type) {
  return "Error: unsupported or malformed geometry type '" + type + "'.\n";
}

// The message of the SpecError that reading `entry` throws, or "" when none is thrown.
Vec3 world_of(const Geometry& shape, const Vec3& local) {
  return transform_point(shape.transform.to_world, local);
}

void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// Multiplies the two matrices and compares the product with the identity entry by entry. A failure
// prints row and column run together, so 12 means row 1, column 2.
void expect_inverse_pair(const TransformPair& t, double tol = 1e-12) {
  const Matrix4 product = multiply(t.to_world, t.to_local);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(at(product, r, c), r == c ? 1.0 : 0.0, tol) << r << c;
  }
}

json box_entry() {
  return json{{"type", "Box"},     {"x_cent", 1}, {"y_cent", 2},  {"z_cent", 3},
              {"x_span", 2},       {"y_span", 4}, {"z_span", 6}};
}

// With height 4 about z = 3, the solid runs from z = 1 to z = 5 when no other axis is set; the
// origins expected below follow from that.
json cylinder_entry(const char* reference_plane, double angle) {
  return json{{"type", "Cylinder"}, {"reference_plane", reference_plane},
              {"x_cent", 1.0},      {"y_cent", 2.0},
              {"z_cent", 3.0},      {"radius", 0.5},
              {"height", 4.0},      {"sidewall_angle", angle}};
}

json rows(std::initializer_list<std::initializer_list<double>> m) {
  json out = json::array();
  for (const auto& row : m) out.push_back(json(row));
  return out;
}

json transformed(const json& matrix, const json& inner) {
  return json{{"type", "Transformed"}, {"transform", matrix}, {"geometry", inner}};
}

TEST(ReadGeometryBox, HalfSpansAndFrameTranslatedAfterTheParent) {
  const GeometryPtr shape = read(box_entry(), translation_pair({10.0, 0.0, 0.0}));
  const auto* box = dynamic_cast<const Box*>(shape.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->half_size.x, 1.0);
  EXPECT_EQ(box->half_size.y, 2.0);
  EXPECT_EQ(box->half_size.z, 3.0);
  expect_vec(world_of(*box, {0, 0, 0}), {11.0, 2.0, 3.0});
  // inverse_transform holds the pair with its directions exchanged: its to_world takes a world
  // point to local coordinates, here the centre back to the origin.
  expect_vec(transform_point(box->inverse_transform.to_world, {11.0, 2.0, 3.0}), {0, 0, 0});
  EXPECT_EQ(box->normal_axis, 2);
  EXPECT_FALSE(box->is_2d_material);
}

TEST(ReadGeometryAxis, AxisKeySetsTheNormalAxis) {
  // A null axis leaves the key out. Matching is by exact case, so "X" falls back to z like an
  // absent key.
  const struct {
    const char* axis;
    int expected;
  } cases[] = {{nullptr, 2}, {"x", 0}, {"y", 1}, {"z", 2}, {"X", 2}, {"", 2}};
  for (const auto& c : cases) {
    json entry = box_entry();
    if (c.axis) entry["axis"] = c.axis;
    const GeometryPtr shape = read(entry);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->normal_axis, c.expected) << (c.axis ? c.axis : "(absent)");
  }
}

TEST(ReadGeometrySphere, RadiusAndCentre) {
  const json entry = {{"type", "Sphere"}, {"x_cent", -1}, {"y_cent", 0.5}, {"z_cent", 2},
                      {"radius", 1.25}};
  const GeometryPtr shape = read(entry);
  const auto* sphere = dynamic_cast<const Sphere*>(shape.get());
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->radius, 1.25);
  expect_vec(world_of(*sphere, {0, 0, 0}), {-1.0, 0.5, 2.0});
}

TEST(ReadGeometryCylinder, TinyAngleGivesStraightCylinderWithOriginAtTheBottomDisc) {
  // Angles this small in either direction count as zero, giving a Cylinder instead of a
  // TaperedCylinder.
  for (double angle : {0.0, 1e-8, -1e-8}) {
    const GeometryPtr shape = read(cylinder_entry("top", angle));
    const auto* cyl = dynamic_cast<const Cylinder*>(shape.get());
    ASSERT_NE(cyl, nullptr) << angle;
    EXPECT_EQ(cyl->height, 4.0);
    EXPECT_EQ(cyl->radius, 0.5);
    // The bottom disc is at 3 - 4 / 2 = 1 even though the entry says "top": a straight cylinder's
    // origin ignores the reference plane.
    expect_vec(world_of(*cyl, {0, 0, 0}), {1.0, 2.0, 1.0});
    expect_vec(world_of(*cyl, {0, 0, 4}), {1.0, 2.0, 5.0});
  }
  // Absent angle: straight too.
  json entry = cylinder_entry("middle", 0.0);
  entry.erase("sidewall_angle");
  EXPECT_NE(dynamic_cast<const Cylinder*>(read(entry).get()), nullptr);
}

TEST(ReadGeometryCylinder, TaperedOriginAndCodeFollowTheReferencePlane) {
  // The origin sits on the reference plane: 3 + 2 = 5 for top, 3 for middle, 3 - 2 = 1 for bottom.
  // An unknown name, such as the capitalised "Middle", is treated as bottom.
  const struct {
    const char* plane;
    int32_t code;
    Vec3 origin;
  } cases[] = {
      {"top", REFERENCE_PLANE_TOP, {1.0, 2.0, 5.0}},
      {"middle", REFERENCE_PLANE_MIDDLE, {1.0, 2.0, 3.0}},
      {"bottom", REFERENCE_PLANE_BOTTOM, {1.0, 2.0, 1.0}},
      {"Middle", REFERENCE_PLANE_BOTTOM, {1.0, 2.0, 1.0}},
  };
  for (const auto& c : cases) {
    const GeometryPtr shape = read(cylinder_entry(c.plane, 0.1));
    const auto* cone = dynamic_cast<const TaperedCylinder*>(shape.get());
    ASSERT_NE(cone, nullptr) << c.plane;
    EXPECT_EQ(cone->reference_plane, c.code) << c.plane;
    EXPECT_EQ(cone->sidewall_angle, 0.1);
    EXPECT_EQ(cone->radius, 0.5);
    expect_vec(world_of(*cone, {0, 0, 0}), c.origin);
    // Whatever the reference plane, the solid spans the given height about the centre.
    const BoundingBox b = cone->bounds();
    // With origin 5 the solid reaches from local z = -4 to 0, with origin 1 from 0 to 4; both are
    // 1 to 5 in the world.
    EXPECT_NEAR(b.min.z, 1.0, 1e-12) << c.plane;
    EXPECT_NEAR(b.max.z, 5.0, 1e-12) << c.plane;
  }
}

TEST(ReadGeometryCylinder, AxisRotatesTheFrameAndLengthScaleScalesOnlyLengths) {
  json entry = cylinder_entry("middle", 0.1);
  entry["axis"] = "x";
  const GeometryPtr shape = read(entry, TransformPair{}, 2.0);
  const auto* cone = dynamic_cast<const TaperedCylinder*>(shape.get());
  ASSERT_NE(cone, nullptr);
  EXPECT_EQ(cone->normal_axis, 0);
  // Height and radius double, 4 to 8 and 0.5 to 1, while the angle, not being a length, stays 0.1.
  EXPECT_EQ(cone->height, 8.0);
  EXPECT_EQ(cone->radius, 1.0);
  EXPECT_EQ(cone->sidewall_angle, 0.1);
  expect_vec(world_of(*cone, {0, 0, 0}), {2.0, 4.0, 6.0});
  expect_vec(world_of(*cone, {0, 0, 1}), {3.0, 4.0, 6.0});

  // The read below passes no length scale, so the centre is back at x = 1 and the origin at 1 - 4
  // / 2 = -1.
  entry["sidewall_angle"] = 0.0;
  const GeometryPtr straight = read(entry);
  ASSERT_NE(dynamic_cast<const Cylinder*>(straight.get()), nullptr);
  expect_vec(world_of(*straight, {0, 0, 0}), {-1.0, 2.0, 3.0});  // centre minus h/2 along x
}

TEST(ReadGeometryTransformed, ComposesTheMatrixAndItsInverseAfterTheParent) {
  // Rotation by 90 degrees about z, then a translation by (1, 2, 3).
  const json m = rows({{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}});
  json inner = box_entry();
  inner["x_cent"] = 1;
  inner["y_cent"] = 0;
  inner["z_cent"] = 0;
  const GeometryPtr shape = read(transformed(m, inner), translation_pair({0.0, 0.0, 10.0}));
  const auto* box = dynamic_cast<const Box*>(shape.get());
  ASSERT_NE(box, nullptr);
  // The centre (1, 0, 0) turns to (0, 1, 0), moves by (1, 2, 3) to (1, 3, 3), and the parent adds
  // 10 in z.
  expect_vec(world_of(*box, {0, 0, 0}), {1.0, 3.0, 13.0});
  expect_vec(world_of(*box, {1, 0, 0}), {1.0, 4.0, 13.0});
  expect_inverse_pair(box->transform);
  // Local x runs along world y: the box's x half-size becomes its world y extent.
  const BoundingBox b = box->bounds();
  EXPECT_NEAR(b.max.y - b.min.y, 2.0, 1e-12);
  EXPECT_NEAR(b.max.x - b.min.x, 4.0, 1e-12);
}

TEST(ReadGeometryTransformed, InvertsMatricesThatNeedPivoting) {
  // The last matrix has a determinant of 1e-800, which underflows to 0 in a double, so comparing
  // the determinant with zero would reject a matrix that can be inverted.
  const json matrices[] = {
      // Zero diagonal: no elimination without row or column exchanges.
      rows({{0, 0, 2, 0}, {0, 3, 0, 0}, {4, 0, 0, 0}, {0, 0, 0, 1}}),
      rows({{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}),
      // General affine map with shear and scale.
      rows({{1e-3, 2, 0.5, -7}, {3, 0.25, -1, 4}, {-2, 1, 1e3, 0.5}, {0, 0, 0, 1}}),
      // Projective fourth row.
      rows({{2, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5, 0, 0, 2}}),
      // Tiny but well-conditioned: scale 1e-200.
      rows({{1e-200, 0, 0, 0}, {0, 1e-200, 0, 0}, {0, 0, 1e-200, 0}, {0, 0, 0, 1e-200}}),
  };
  for (const json& m : matrices) {
    const GeometryPtr shape = read(transformed(m, box_entry()));
    ASSERT_NE(shape, nullptr) << m.dump();
    // The leaf's translation pair is exact, so the pair inverts exactly when M does.
    SCOPED_TRACE(m.dump());
    expect_inverse_pair(shape->transform, 1e-12);
  }
}

TEST(ReadGeometryTransformed, SingularMatrixIsRefusedWithItsKeyPath) {
  const json matrices[] = {
      rows({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
      rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}),  // flattened along z
      rows({{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}),  // two parallel rows
      // The third row is the sum of the first two (the 1e-17 is lost in rounding); the
      // elimination may leave rounding noise in place of the zero pivot.
      rows({{1, 2, 3, 0}, {4, 5, 6, 0}, {5, 7, 9 + 1e-17, 0}, {0, 0, 0, 1}}),
  };
  for (const json& m : matrices) {
    // spec_error_of returns "" when the entry reads, so a singular matrix that got through would
    // fail both searches.
    const std::string message = spec_error_of(transformed(m, box_entry()));
    EXPECT_NE(message.find("\"struct_list[0].transform\""), std::string::npos)
        << m.dump() << ": " << message;
    EXPECT_NE(message.find("singular"), std::string::npos) << message;
  }
  // Nested: the path names the inner object.
  const json singular = rows({{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  // The outer identity can be inverted, so the error comes from the inner matrix and its path
  // gains ".geometry".
  const std::string nested =
      spec_error_of(transformed(rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}),
                                transformed(singular, box_entry())));
  EXPECT_NE(nested.find("\"struct_list[0].geometry.transform\""), std::string::npos) << nested;
}

TEST(ReadGeometryTransformed, AxisOfTheTransformedEntryOverridesTheInnerShapes) {
  json inner = cylinder_entry("middle", 0.0);
  inner["axis"] = "y";
  const json identity = rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  // The outer entry has no axis key, so the inner y stays; it is not reset to the default of 2.
  EXPECT_EQ(read(transformed(identity, inner))->normal_axis, 1);
  json outer = transformed(identity, inner);
  outer["axis"] = "x";
  EXPECT_EQ(read(outer)->normal_axis, 0);
}

TEST(ReadGeometryUnsupported, WritesOneLineWithTheTypeAndReturnsNull) {
  // Type names match by exact case, so "box" is unknown, and a null type is treated like an absent
  // one.
  const struct {
    json entry;
    const char* shown;
  } cases[] = {
      {json{{"type", "Torus"}}, "Torus"},
      {json{{"type", "box"}}, "box"},
      // Shown as it stands, not read as a format.
      {json{{"type", "50%s wide"}}, "50%s wide"},
      {json::object(), "<missing>"},
      {json{{"type", nullptr}}, "<missing>"},
      // An absent inner geometry is an entry without a type.
      {json{{"type", "Transformed"},
            {"transform", rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})}},
       "<missing>"},
      {transformed(rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}),
                   json{{"type", "Cone"}}),
       "Cone"},
  };
  for (const auto& c : cases) {
    const ReadResult r = read_capturing(c.entry);
    EXPECT_EQ(r.shape, nullptr) << c.entry.dump();
    // The whole text must match, so a Transformed entry with a rejected inner shape adds no line
    // of its own.
    EXPECT_EQ(r.stderr_text, unsupported_line(c.shown)) << c.entry.dump();
  }
}

TEST(ReadGeometryUnsupported, TypeHoldingNulIsShownWhole) {
  // The length 9 counts the NUL between Poly and Slab; without it the string would stop after four
  // characters.
  const std::string type("Poly\0Slab", 9);
  const ReadResult r = read_capturing(json{{"type", type}});
  EXPECT_EQ(r.shape, nullptr);
  EXPECT_EQ(r.stderr_text, unsupported_line(type));
}

TEST(ReadGeometryUnsupported, MessageFormatGivesTheLineOfTheType) {
  char line[128];
  std::snprintf(line, sizeof line, UNSUPPORTED_GEOMETRY_MESSAGE, "Torus");
  EXPECT_EQ(std::string(line), unsupported_line("Torus"));
}

TEST(ReadGeometryUnsupported, SupportedShapesWriteNothing) {
  EXPECT_EQ(read_capturing(box_entry()).stderr_text, "");
  EXPECT_EQ(read_capturing(cylinder_entry("top", 0.2)).stderr_text, "");
}

// A known type with bad contents throws and prints nothing, in contrast to an unknown type, which
// prints and returns null.
TEST(ReadGeometryMalformed, WrongKindsMissingKeysAndShortArraysThrowSpecError) {
  const json identity = rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  json box_missing = box_entry();
  box_missing.erase("y_span");
  json box_string = box_entry();
  box_string["x_cent"] = "1";
  json box_bool = box_entry();
  box_bool["z_span"] = true;  // double reads take no booleans
  json axis_number = box_entry();
  axis_number["axis"] = 0;
  // The plane is required even here, where the zero angle makes the straight cylinder ignore it.
  json cyl_no_plane = cylinder_entry("top", 0.0);
  cyl_no_plane.erase("reference_plane");
  // An absent angle means zero, but an explicit null is refused.
  json cyl_null_angle = cylinder_entry("top", 0.0);
  cyl_null_angle["sidewall_angle"] = nullptr;
  // The path stops at the level that is wrong: the matrix for a missing row, the row for a missing
  // element, the element for a wrong kind.
  json short_rows = identity;
  short_rows.erase(3);
  json short_row = identity;
  short_row[2].erase(3);
  json text_entry = identity;
  text_entry[1][1] = "1";

  const struct {
    json entry;
    const char* path;
  } cases[] = {
      {box_missing, "struct_list[0].y_span"},
      {box_string, "struct_list[0].x_cent"},
      {box_bool, "struct_list[0].z_span"},
      {axis_number, "struct_list[0].axis"},
      {json{{"type", "Sphere"}, {"x_cent", 0}, {"y_cent", 0}, {"z_cent", 0}},
       "struct_list[0].radius"},
      {cyl_no_plane, "struct_list[0].reference_plane"},
      {cyl_null_angle, "struct_list[0].sidewall_angle"},
      {json{{"type", 7}}, "struct_list[0].type"},
      {json::array({1, 2}), "struct_list[0]"},
      {json{{"type", "Transformed"}, {"geometry", box_entry()}}, "struct_list[0].transform"},
      {transformed(short_rows, box_entry()), "struct_list[0].transform"},
      {transformed(short_row, box_entry()), "struct_list[0].transform[2]"},
      {transformed(text_entry, box_entry()), "struct_list[0].transform[1][1]"},
      {transformed(identity, json(3)), "struct_list[0].geometry"},
      {transformed(identity, box_missing), "struct_list[0].geometry.y_span"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const std::string message = spec_error_of(c.entry);
    const std::string err = testing::internal::GetCapturedStderr();
    // The surrounding quotes make the match exact: "struct_list[0].transform" would not be found
    // in a message about transform[2].
    EXPECT_NE(message.find(std::string("\"") + c.path + "\""), std::string::npos)
        << c.entry.dump() << ": " << message;
    EXPECT_EQ(err, "") << c.entry.dump();
  }
}

TEST(ReadGeometryTwoDMaterial, OnlyTheNumberOneMarksATwoDMaterial) {
  // The value decides, not the number's type: 1, 1u and 1.0 count, while true, "1" and null do not
  // and are accepted without an error.
  const struct {
    json flag;
    bool is_2d;
  } cases[] = {{json(1), true}, {json(1u), true}, {json(1.0), true}, {json(true), false},
               {json(0), false}, {json(2), false}, {json("1"), false}, {json(nullptr), false}};
  for (const auto& c : cases) {
    json entry = box_entry();
    entry["2dmaterial"] = c.flag;
    // The two keys disagree, 0 against y = 1, so the resulting axis tells which one was used.
    entry["normal_axis"] = 0;
    entry["axis"] = "y";
    const GeometryPtr shape = read(entry);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->is_2d_material, c.is_2d) << c.flag.dump();
    // A 2D material takes its normal axis from "normal_axis", anything else from "axis".
    EXPECT_EQ(shape->normal_axis, c.is_2d ? 0 : 1) << c.flag.dump();
  }
}

TEST(ReadGeometryTwoDMaterial, ParentKeepingTheAxisIsAccepted) {
  // A rotation about z keeps the z axis.
  const json rot_z = rows({{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  json inner = box_entry();
  inner["2dmaterial"] = 1;
  inner["normal_axis"] = 2;
  const GeometryPtr shape = read(transformed(rot_z, inner));
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(shape->is_2d_material);
  EXPECT_EQ(shape->normal_axis, 2);
}

TEST(ReadGeometryTwoDMaterial, NormalAxisOutOfRangeIsRefused) {
  json entry = box_entry();
  entry["2dmaterial"] = 1;
  // Axes run from 0 to 2. An out-of-range value throws, whereas a missing key ends the process in
  // the next test.
  entry["normal_axis"] = 3;
  EXPECT_NE(spec_error_of(entry).find("\"struct_list[0].normal_axis\""), std::string::npos);
}

TEST(ReadGeometryTwoDMaterialDeathTest, MissingNormalAxisOrTiltedParentIsFatal) {
  json no_axis = box_entry();
  no_axis["2dmaterial"] = 1;
  // EXPECT_EXIT runs the read in a child process, so the exit does not stop the test program. The
  // text must be spelled as the reader prints it, or the match fails.
  EXPECT_EXIT(read(no_axis), ::testing::ExitedWithCode(1), "occured");

  // Rotation about x tilts the z axis onto y.
  const json rot_x = rows({{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}});
  json inner = box_entry();
  inner["2dmaterial"] = 1;
  inner["normal_axis"] = 2;
  // The matrix takes z (0, 0, 1) to (0, -1, 0), so normal axis 2 no longer holds in world
  // coordinates.
  EXPECT_EXIT(read(transformed(rot_x, inner)), ::testing::ExitedWithCode(1), "occured");

  // The checks run for a rejected entry too, after its line.
  const json unsupported = {{"type", "Torus"}, {"2dmaterial", 1}};
  // Elsewhere a Torus just returns null; here the flag without a normal_axis adds the exit. The
  // pattern matches the line printed before it.
  EXPECT_EXIT(read(unsupported), ::testing::ExitedWithCode(1),
              "unsupported or malformed geometry type 'Torus'");
}

// Through the whole reader: a refused geometry becomes the loader's failure return.
class ReadSimulationGeometry : public testing::Test {
 protected:
  // Wraps one geometry entry in a document the loader can parse, adding the keys a structure needs
  // beside its geometry. The argument is copied and left as it was.
  static json spec_with(const json& structure) {
    json method = {{"type", "Staircasing"}};
    json entry = structure;
    entry["name"] = "part";
    // Differs from the entry's position 0, which shows where each number comes from: key paths use
    // the position, the loader's line uses str_index.
    entry["str_index"] = 4;
    entry["mat_index"] = 0;
    return json{{"version", "1"},
                {"run_time", 1e-12},
                {"shutoff", 0},
                {"courant", 0.5},
                {"courant_scaling", 1},
                {"symmetry", {0, 0, 0}},
                {"subpixel_method",
                 {{"dielectric", method}, {"metal", method}, {"pec", method},
                  {"lossy_metal", method}, {"pmc", method}}},
                {"time_step", 1e-15},
                {"total_time_steps", 10},
                {"fixed_angle_axis", 0},
                {"fixed_angle_dir", {0, 0, 0}},
                {"fixed_angle_center", {0, 0, 0}},
                {"periodic_boundary", {false, false, false}},
                {"simulation_bounds", {{-1, -1, -1}, {1, 1, 1}}},
                {"struct_list", json::array({entry})}};
  }

  int load(const json& spec, std::string& err) {
    // CTest runs the tests in parallel processes: each writes a file of its own.
    const std::string path = testing_spec::write_spec_file(spec.dump());
    Simulation sim;
    testing::internal::CaptureStderr();
    const int result = read_simulation_spec(sim, path.c_str(), nullptr);
    err = testing::internal::GetCapturedStderr();
    return result;
  }
};

TEST_F(ReadSimulationGeometry, SingularTransformFailsTheLoad) {
  const json singular = rows({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  std::string err;
  EXPECT_EQ(load(spec_with(transformed(singular, box_entry())), err), -1);
  EXPECT_NE(err.find("\"struct_list[0].transform\""), std::string::npos) << err;
}

TEST_F(ReadSimulationGeometry, UnsupportedTypeWritesBothLines) {
  std::string err;
  EXPECT_EQ(load(spec_with(json{{"type", "Torus"}}), err), -1);
  // The reader prints its line first, then the loader adds one naming the structure by index, name
  // and type.
  EXPECT_EQ(err,
            unsupported_line("Torus") +
                "Error loading structure index 4 (name='part', type='Torus'): unsupported or "
                "malformed geometry; rejecting simulation.\n");
}

}  // namespace
}  // namespace quelto
