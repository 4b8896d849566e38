/*
 * Checks how read_geometry turns JSON into triangle meshes, clip operations and groups, and how it
 * turns down bad input. Small builders produce JSON entries that can be put inside one another,
 * and the local read function gathers what came of an entry: a shape, a thrown SpecError or lines
 * on stderr. Malformed values are expected to throw with their key path, while an unsupported
 * geometry type gives a null shape and a printed line. The last tests nest geometries past the
 * depth limit, first through the reader alone and then through the whole loader.
 */
#include <gtest/gtest.h>

#include <string>

#include "geometry/clip_operation.h"
#include "geometry/geometry_group.h"
#include "geometry/sphere.h"
#include "geometry/triangle_mesh.h"
#include "simulation/geometry_reader.h"
#include "tests/simulation/spec_fixture.h"

namespace quelto {
namespace {

// About 2.4e-7. The points probed below lie at least 0.1 from the surfaces, so the tolerance does
// not decide a result.
constexpr double TOL = 0x1p-22;

// A null shape has two causes: with error set the reader threw, and with error empty it rejected a
// type and said so on stderr.
struct ReadResult {
  GeometryPtr shape;
  std::string stderr_text;
  std::string error;  // the SpecError's message, or ""
};

ReadResult read(const json& entry, double length_scale = 1.0) {
  ReadResult r;
  testing::internal::CaptureStderr();
  try {
    read_geometry(&r.shape, GeometryContext{length_scale}, JsonRef(entry, "struct_list[0]"),
                  TransformPair{});
  } catch (const SpecError& e) {
    // Caught here so that control still reaches the end of the stderr capture below.
    r.error = e.what();
  }
  r.stderr_text = testing::internal::GetCapturedStderr();
  return r;
}

// The whole line with its newline, so that expected outputs can be joined and compared exactly.
std::string unsupported_line(const std::string& type) {
  return "Error: unsupported or malformed geometry type '" + type + "'.\n";
}

json sphere(double x, double radius = 0.5) {
  return json{{"type", "Sphere"}, {"x_cent", x}, {"y_cent", 0}, {"z_cent", 0}, {"radius", radius}};
}

// The matrix is written row by row, with the translation in the last column.
json translated(const json& inner, double tx) {
  return json{{"type", "Transformed"},
              {"transform", {{1, 0, 0, tx}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
              {"geometry", inner}};
}

// The unit cube [0, 1]^3 as "vectors".
json cube_vectors() {
  // Corner numbers hold x in bit 0, y in bit 1 and z in bit 2, so corner 6 is (0, 1, 1). Each face
  // lists its corners anticlockwise as seen from outside, which makes the triangle normals point
  // outwards.
  const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  auto corner = [](int i) { return json{i & 1, (i >> 1) & 1, (i >> 2) & 1}; };
  json out = json::array();
  for (const auto& f : faces) {
    // Both triangles share the diagonal from the first to the third corner and keep the face's
    // winding: face {0, 4, 6, 2} gives (0, 4, 6) and (0, 6, 2).
    out.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    out.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return out;
}

TEST(ReadTriangleMesh, TrianglesInOrderScaledAndPlacedByTheParent) {
  const json mesh = {{"type", "TriangleMesh"}, {"vectors", cube_vectors()}};
  const ReadResult r = read(translated(mesh, 10.0), 2.0);
  ASSERT_NE(r.shape, nullptr) << r.error;
  const auto* m = dynamic_cast<const TriangleMesh*>(r.shape.get());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->surface.triangle_count, 12u);
  // Second corner of the second triangle: corner 6 = (0, 1, 1), scaled by 2.
  EXPECT_EQ(m->surface.triangles[1].vert1.x, 0.0);
  EXPECT_EQ(m->surface.triangles[1].vert1.y, 2.0);
  EXPECT_EQ(m->surface.triangles[1].vert1.z, 2.0);
  // The scaled cube spans 0 to 2 and the parent moves it to 10 to 12 in x, so this is its centre.
  // The vertices checked above stay in the mesh's own frame, without the parent's shift.
  EXPECT_TRUE(geometry_contains_world(*m, {11.0, 1.0, 1.0}, true, TOL));
  EXPECT_FALSE(geometry_contains_world(*m, {1.0, 1.0, 1.0}, true, TOL));
  // 10 + 2: the length scale applies to the vertices but not to the matrix's translation, which
  // would otherwise give 22.
  EXPECT_NEAR(r.shape->bounds().max.x, 12.0, 1e-6);
  EXPECT_EQ(r.stderr_text, "");
}

TEST(ReadTriangleMesh, MalformedVectorsAreRefusedWithTheirKeyPath) {
  // Each variant spoils one spot of a good list, at indices that differ from case to case, so a
  // path with a wrong index shows.
  json two_vertices = cube_vectors();
  two_vertices[1].erase(2);
  json four_vertices = cube_vectors();
  four_vertices[3].push_back({0, 0, 0});
  json short_vertex = cube_vectors();
  short_vertex[0][2] = {0, 1};
  json long_vertex = cube_vectors();
  long_vertex[4][0] = {0, 1, 2, 3};
  // Strings and booleans are not converted to numbers, even where the text reads as one.
  json text = cube_vectors();
  text[0][1][0] = "0";
  json flag = cube_vectors();
  flag[2][2][1] = true;
  const struct {
    json vectors;
    const char* path;
  } cases[] = {
      {nullptr, "struct_list[0].vectors"},
      {json(3), "struct_list[0].vectors"},
      {json{{"a", 1}}, "struct_list[0].vectors"},
      {two_vertices, "struct_list[0].vectors[1]"},
      {four_vertices, "struct_list[0].vectors[3]"},
      {short_vertex, "struct_list[0].vectors[0][2]"},
      {long_vertex, "struct_list[0].vectors[4][0]"},
      {text, "struct_list[0].vectors[0][1][0]"},
      {flag, "struct_list[0].vectors[2][2][1]"},
  };
  for (const auto& c : cases) {
    json entry = {{"type", "TriangleMesh"}};
    // A null in the table stands for an entry without the key.
    if (!c.vectors.is_null()) entry["vectors"] = c.vectors;
    const ReadResult r = read(entry);
    // rfind from position 0 matches only at the start, so this is a prefix test. What was found
    // instead is left open here.
    EXPECT_EQ(r.error.rfind(std::string("\"") + c.path + "\": expected", 0), 0u) << r.error;
    EXPECT_EQ(r.stderr_text, "");
  }
  // An empty list is a mesh without triangles.
  EXPECT_NE(read(json{{"type", "TriangleMesh"}, {"vectors", json::array()}}).shape, nullptr);
}

// Large enough for the triangles to be read on several threads.
json strip_vectors(int count) {
  json out = json::array();
  for (int i = 0; i < count; ++i) {
    // Multiples of 0.25 are exact in binary, also after scaling by 2, so the caller can compare
    // with ==. Each triangle has its own x, so one put in the wrong place shows.
    const double x = 0.25 * i;
    out.push_back({{x, 0.0, 0.0}, {x + 0.25, 0.0, 0.5 + (i % 7)}, {x, 1.0, 0.0}});
  }
  return out;
}

TEST(ReadTriangleMesh, LargeMeshKeepsTheOrderAndRefusesItsFirstBadElement) {
  constexpr int COUNT = 30000;
  const json vectors = strip_vectors(COUNT);
  const ReadResult r = read(json{{"type", "TriangleMesh"}, {"vectors", vectors}}, 2.0);
  ASSERT_NE(r.shape, nullptr) << r.error;
  const auto* m = dynamic_cast<const TriangleMesh*>(r.shape.get());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->surface.triangle_count, static_cast<std::size_t>(COUNT));
  for (int i = 0; i < COUNT; ++i) {
    const MeshTriangle& t = m->surface.triangles[i];
    // One coordinate from each vertex, a different axis each time, so swapped vertices or axes
    // show as well.
    ASSERT_EQ(t.vert0.x, 2.0 * vectors[i][0][0].get<double>()) << i;
    ASSERT_EQ(t.vert1.z, 2.0 * vectors[i][1][2].get<double>()) << i;
    ASSERT_EQ(t.vert2.y, 2.0 * vectors[i][2][1].get<double>()) << i;
  }
  // Faults placed so that the first in list order is not the first any one thread meets.
  json bad = vectors;
  bad[COUNT - 2][1][2] = "1";
  bad[17003][1] = {0, 1};
  bad[9001][2][0] = nullptr;
  bad[9500][0] = 4;
  bad[25000].erase(0);
  json entry = {{"type", "TriangleMesh"}, {"vectors", bad}};
  EXPECT_EQ(read(entry).error, "\"struct_list[0].vectors[9001][2][0]\": expected a number, found null");
  // Repairing the earliest fault must bring up the next in list order: 9001, then 9500, then
  // 17003. The faults at 25000 and COUNT - 2 stay in throughout and must never be the one
  // reported.
  bad[9001][2][0] = 0.5;
  // The entry holds its own copy of the list, so each repair has to be assigned again.
  entry["vectors"] = bad;
  EXPECT_EQ(read(entry).error, "\"struct_list[0].vectors[9500][0]\": expected a vertex of three numbers, found number");
  bad[9500][0] = {0, 0, 0};
  entry["vectors"] = bad;
  EXPECT_EQ(read(entry).error, "\"struct_list[0].vectors[17003][1]\": expected a vertex of three numbers, found an array of 2 elements");
}

// Names match by exact case. An unknown name, a value that is not a string and a missing key all
// read as a union rather than being refused.
TEST(ReadClipOperation, OperationCodes) {
  const struct {
    json operation;
    int32_t code;
  } cases[] = {{"union", CLIP_UNION},
               {"intersection", CLIP_INTERSECTION},
               {"difference", CLIP_DIFFERENCE},
               {"symmetric_difference", CLIP_SYMMETRIC_DIFFERENCE},
               {"Intersection", CLIP_UNION},
               {json(2), CLIP_UNION},
               {nullptr, CLIP_UNION}};
  for (const auto& c : cases) {
    json entry = {{"type", "ClipOperation"}, {"operand_a", sphere(0)}, {"operand_b", sphere(0.5)}};
    if (!c.operation.is_null()) entry["operation"] = c.operation;
    const ReadResult r = read(entry);
    const auto* clip = dynamic_cast<const ClipOperation*>(r.shape.get());
    ASSERT_NE(clip, nullptr) << r.error;
    EXPECT_EQ(clip->operation, c.code) << c.operation.dump();
  }
}

TEST(ReadClipOperation, OperandsTakeTheParentAndBadOnesRejectTheOperation) {
  // Under a translation by 3, operand b (a sphere at 1) sits at world x = 4.
  const json clip = {{"type", "ClipOperation"}, {"operation", "difference"},
                     {"operand_a", sphere(0, 2.0)}, {"operand_b", sphere(1)}};
  const ReadResult r = read(translated(clip, 3.0));
  ASSERT_NE(r.shape, nullptr) << r.error;
  // Operand a spans x from 1 to 5 and b from 3.5 to 4.5. The first point lies in a alone, the
  // second at the centre of b and so is cut out, the third in a but above b.
  EXPECT_TRUE(r.shape->contains({2.0, 0, 0}, true, TOL));
  EXPECT_FALSE(r.shape->contains({4.0, 0, 0}, true, TOL));
  EXPECT_TRUE(r.shape->contains({3.0, 1.5, 0}, true, TOL));

  const json both_bad = {{"type", "ClipOperation"}, {"operand_a", {{"type", "Cone"}}},
                         {"operand_b", {{"type", "Torus"}}}};
  ReadResult bad = read(both_bad);
  EXPECT_EQ(bad.shape, nullptr);
  // The second operand is read even though the first was rejected, so both lines appear, a before
  // b.
  EXPECT_EQ(bad.stderr_text, unsupported_line("Cone") + unsupported_line("Torus"));

  bad = read(json{{"type", "ClipOperation"}, {"operand_a", sphere(0)}});
  EXPECT_EQ(bad.shape, nullptr);
  // An absent operand counts as an unsupported type and not as a malformed value, so nothing is
  // thrown.
  EXPECT_EQ(bad.stderr_text, unsupported_line("<missing>"));

  bad = read(json{{"type", "ClipOperation"}, {"operand_a", 4}, {"operand_b", sphere(0)}});
  EXPECT_EQ(bad.error.rfind("\"struct_list[0].operand_a\": expected an object", 0), 0u) << bad.error;
}

json group_of(int n) {
  json members = json::array();
  // Spheres of radius 0.5 with centres 2 apart, so they do not touch.
  for (int i = 0; i < n; ++i) members.push_back(sphere(2.0 * i));
  return json{{"type", "GeometryGroup"}, {"geometries", members}};
}

TEST(ReadGeometryGroup, MembersOctreeAndObjectForm) {
  const ReadResult twenty = read(group_of(20));
  const auto* g20 = dynamic_cast<const GeometryGroup*>(twenty.shape.get());
  ASSERT_NE(g20, nullptr) << twenty.error;
  EXPECT_EQ(g20->members.size(), 20u);
  // An octree is built from 21 members on; 20 still do without.
  EXPECT_EQ(g20->octree, nullptr);
  const ReadResult twenty_one = read(group_of(21));
  const auto* g21 = dynamic_cast<const GeometryGroup*>(twenty_one.shape.get());
  ASSERT_NE(g21, nullptr);
  ASSERT_NE(g21->octree, nullptr);
  // The root box must reach the last sphere: its centre is 2 * 20 = 40, plus the radius 0.5.
  EXPECT_DOUBLE_EQ(g21->octree->nodes[0].box.max.x, 40.5);

  // An object's member values, in key order.
  const json as_object = {{"type", "GeometryGroup"},
                          {"geometries", {{"b", sphere(5)}, {"a", sphere(-5)}}}};
  const ReadResult r = read(as_object);
  const auto* g = dynamic_cast<const GeometryGroup*>(r.shape.get());
  ASSERT_NE(g, nullptr) << r.error;
  ASSERT_EQ(g->members.size(), 2u);
  // The sphere under "a" is written second but comes first: -5 - 0.5 = -5.5.
  EXPECT_DOUBLE_EQ(g->members[0]->cached_bounds().min.x, -5.5);
}

TEST(ReadGeometryGroup, FirstRejectedMemberEndsTheRead) {
  json group = group_of(5);
  group["geometries"][2] = {{"type", "Cone"}};
  group["geometries"][3] = {{"type", "Torus"}};
  const ReadResult r = read(group);
  EXPECT_EQ(r.shape, nullptr);
  // Unlike the operands of a clip operation, the members after a rejected one are not read, so
  // Torus leaves no line.
  EXPECT_EQ(r.stderr_text, unsupported_line("Cone"));

  const struct {
    json geometries;
    const char* prefix;
  } refused[] = {
      {nullptr, "\"struct_list[0].geometries\": expected a list of geometry objects"},
      {json("spheres"), "\"struct_list[0].geometries\": expected a list of geometry objects"},
      {json::array({sphere(0), 7}), "\"struct_list[0].geometries[1]\": expected an object"},
  };
  for (const auto& c : refused) {
    json entry = {{"type", "GeometryGroup"}};
    if (!c.geometries.is_null()) entry["geometries"] = c.geometries;
    const ReadResult bad = read(entry);
    EXPECT_EQ(bad.error.rfind(c.prefix, 0), 0u) << bad.error;
  }
}

// `levels` geometry objects, each inside the one before, cycling through the three kinds that
// hold other geometries, around a sphere.
std::string nested_text(int levels) {
  // Openings are appended to head and closings put in front of tail, so the brackets close in
  // reverse order. The sphere comes on top of `levels`.
  std::string head, tail;
  for (int i = 0; i < levels; ++i) {
    switch (i % 3) {
      case 0:
        head += R"({"type": "Transformed", "transform": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]], "geometry": )";
        tail = "}" + tail;
        break;
      case 1:
        // Without an "operation" key this is a union, and the added sphere of radius 0.1 lies
        // inside the innermost one. With identity transforms around it, the whole tree keeps the
        // shape of a sphere of radius 0.5, which the containment checks rely on.
        head += R"({"type": "ClipOperation", "operand_b": {"type": "Sphere", "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.1}, "operand_a": )";
        tail = "}" + tail;
        break;
      default:
        head += R"({"type": "GeometryGroup", "geometries": [)";
        tail = "]}" + tail;
        break;
    }
  }
  return head + R"({"type": "Sphere", "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.5})" + tail;
}

TEST(ReadGeometryNesting, DeepTreesAreRefusedShallowOnesRead) {
  // Together with the sphere this makes MAX_GEOMETRY_DEPTH objects.
  const json shallow = json::parse(nested_text(MAX_GEOMETRY_DEPTH - 1));
  const ReadResult ok = read(shallow);
  // The key path in the message grows with the depth, so only its start is printed.
  ASSERT_NE(ok.shape, nullptr) << ok.error.substr(0, 200);
  EXPECT_TRUE(ok.shape->contains({0.4, 0, 0}, true, TOL));
  EXPECT_FALSE(ok.shape->contains({0.6, 0, 0}, true, TOL));

  const json deep = json::parse(nested_text(MAX_GEOMETRY_DEPTH + 1));
  const ReadResult refused = read(deep);
  EXPECT_EQ(refused.shape, nullptr);
  EXPECT_NE(refused.error.find("\": expected geometry nested at most 256 levels deep"),
            std::string::npos);
}

// Through the whole loader: a document tens of thousands of levels deep fails the load with
// the reader's line and no crash.
TEST(ReadGeometryNesting, VeryDeepDocumentFailsTheLoad) {
  json doc = testing_spec::minimal_spec();
  doc["struct_list"] = json::array({json{{"name", "deep"}, {"str_index", 0}, {"mat_index", 0}}});
  std::string text = doc.dump();
  // Matches because the dump is compact and puts "str_index" last among the entry's keys. The
  // assertion below catches a change in either.
  const std::string entry_end = "\"str_index\":0}";
  const size_t at = text.find(entry_end);
  ASSERT_NE(at, std::string::npos);
  // Spliced in as text, so the test itself never builds or dumps a json value this deep.
  std::string geometry = nested_text(30000);
  geometry = geometry.substr(1, geometry.size() - 2);  // the outer object's members
  // The insertion point is just before the entry's closing brace, so the geometry's members join
  // the structure's own keys.
  text.insert(at + entry_end.size() - 1, "," + geometry);
  Simulation sim;
  const testing_spec::LoadResult r = testing_spec::load_spec_text(sim, text);
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.stderr_text.find("expected geometry nested at most 256 levels deep"),
            std::string::npos)
      << r.stderr_text.substr(0, 300);
}

}  // namespace
}  // namespace quelto
