/*
 * Exercises two passes that adjust face records in place inside a ConformalData. The clamp tests
 * build records by hand, set a Courant scaling and check whether an open fraction is kept, raised
 * to a minimum or closed to zero together with its sides. The edge flag tests register faces
 * around one shared grid edge, then check that their records end with the same open share of that
 * edge. Both passes work on shared state, so the records, index entries and flags have to be in
 * place before a pass runs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/constants.h"
#include "engine/conformal_post_passes.h"

namespace quelto {
namespace {

// Builds a PEC face record. A test that needs another metal overwrites metal_medium afterwards.
ConformalFaceRecord record(float open, float sides[4], float permittivity[4]) {
  ConformalFaceRecord r;
  r.open_fraction = open;
  r.metal_medium = MEDIUM_PEC;
  for (int k = 0; k < 4; ++k) {
    r.edge_open_fraction[k] = sides[k];
    r.edge_permittivity[k] = permittivity[k];
  }
  return r;
}

// One row of the clamp table: expected is the open fraction after the pass, and sides_closed says
// whether the side fractions must drop to 0 with it.
struct ClampCase {
  float courant_scaling;
  float open;
  float expected;
  bool sides_closed;
};

TEST(ClampConformalFaceFractions, RaisesOrClosesAgainstTheStableMinimum) {
  const float t1 = 1.0f / 1.9f;           // scaling 1: Q = 1
  const float t05 = 0.25f * 1.0f / 1.9f;  // scaling 0.5: s = 2, Q = 1/4
  // At scaling 1 the minimum is 0.526, so 0.3 is raised and 0.6 is kept, while 0.004 is closed. At
  // scaling 0.5 the minimum falls to 0.132, so 0.3 is kept and the same 0.004 is raised instead.
  // Scalings 2 and -1 give the scaling 1 result. Scaling 0 leaves 0.3 alone, yet 0.0004 still
  // closes.
  const ClampCase cases[] = {
      {1.0f, 0.3f, t1, false},       {1.0f, 0.004f, 0.0f, true}, {1.0f, 0.0004f, 0.0f, true},
      {1.0f, 0.6f, 0.6f, false},     {0.5f, 0.3f, 0.3f, false},  {0.5f, 0.004f, t05, false},
      {2.0f, 0.3f, t1, false},       {0.0f, 0.3f, 0.3f, false},  {-1.0f, 0.3f, t1, false},
      {0.0f, 0.0004f, 0.0f, true},
  };
  for (const ClampCase& c : cases) {
    Simulation sim;
    sim.courant_scaling = c.courant_scaling;
    ConformalData data;
    // Unit sides and permittivities make the largest side ratio 1, so the minimum depends on the
    // scaling alone.
    float sides[4] = {1, 1, 1, 1}, eps[4] = {1, 1, 1, 1};
    data.face_records.push_back(record(c.open, sides, eps));
    clamp_conformal_face_fractions(data, sim);
    const ConformalFaceRecord& r = data.face_records[0];
    EXPECT_FLOAT_EQ(r.open_fraction, c.expected) << "scaling " << c.courant_scaling << " open " << c.open;
    EXPECT_EQ(r.edge_open_fraction[2], c.sides_closed ? 0.0f : 1.0f);
  }
  EXPECT_NEAR(t1, 0.5263158f, 1e-7f);
  EXPECT_NEAR(t05, 0.131579f, 1e-6f);
}

TEST(ClampConformalFaceFractions, SideRatiosSetTheMinimum) {
  Simulation sim;
  sim.courant_scaling = 1.0f;
  ConformalData data;
  // m is the largest side over permittivity: 0.5 / 2 = 0.25 beats 0.2, 0.1 and 0. The minimum is
  // then 0.25 / 1.9, which 0.3 clears and 0.1 does not.
  float sides[4] = {0.5f, 0.2f, 0.1f, 0.0f}, eps[4] = {2, 1, 1, 1};  // m = 0.25, t = 0.1316
  data.face_records.push_back(record(0.3f, sides, eps));
  data.face_records.push_back(record(0.1f, sides, eps));
  clamp_conformal_face_fractions(data, sim);
  EXPECT_FLOAT_EQ(data.face_records[0].open_fraction, 0.3f);
  EXPECT_FLOAT_EQ(data.face_records[1].open_fraction, 0.25f / 1.9f);
}

TEST(ClampConformalFaceFractions, LossyMetalSurfaceTermCountsTowardTheMinimum) {
  Simulation sim;
  sim.courant_scaling = 1.0f;
  auto metal = std::make_shared<UniformMedium>(3, MediumKind::LossyMetal);
  // The surface term is this constant times the length density: 0.5 * 0.1 = 0.05. It makes up part
  // of the minimum, so the open fraction is raised only to 0.526 - 0.05 = 0.476. With it even an
  // opening of 0.0001 is raised rather than closed.
  metal->lossy_metal_constant = 0.5f;
  sim.media.push_back(metal);
  struct Case {
    float open, density, expected_open, expected_density;
    bool sides_closed;
  } cases[] = {
      {0.3f, 0.1f, 1.0f / 1.9f - 0.05f, 0.1f, false},
      {0.0001f, 0.1f, 1.0f / 1.9f - 0.05f, 0.1f, false},
      {0.001f, 0.001f, 0.0f, 0.0f, true},
  };
  for (const Case& c : cases) {
    ConformalData data;
    float sides[4] = {1, 1, 1, 1}, eps[4] = {1, 1, 1, 1};
    ConformalFaceRecord r = record(c.open, sides, eps);
    // Index into sim.media of the lossy metal pushed above, replacing the PEC code set by
    // record().
    r.metal_medium = 0;
    r.interface_length_density = c.density;
    data.face_records.push_back(r);
    clamp_conformal_face_fractions(data, sim);
    EXPECT_NEAR(data.face_records[0].open_fraction, c.expected_open, 1e-6f) << c.open;
    EXPECT_FLOAT_EQ(data.face_records[0].interface_length_density, c.expected_density);
    EXPECT_EQ(data.face_records[0].edge_open_fraction[0], c.sides_closed ? 0.0f : 1.0f);
  }
}

// Faces sharing the x edge of relative cell (1, 1, 1): slot 0 is the z-normal face of the cell
// (side 0), slot 1 the y-normal face of the cell below along z (side 1), slot 2 the z-normal
// face of the cell below along y (side 2), slot 3 the y-normal face of the cell (side 3).
struct EdgeScene {
  ConformalData data;
  EdgeScene() {
    data.face_index.assign(3, 3, 3);
    data.edge_flags.assign(3, 3, 3);
  }
  // Registers a face at one slot of the shared edge. Records are numbered in call order, and
  // side() takes that number.
  void add(int slot, float fraction) {
    const EdgeSlotFace face = edge_slot_face(1, 1, 1, 0, slot);
    ConformalFaceRecord r;
    r.edge_open_fraction[slot] = fraction;
    data.face_index.at(face.cell[0], face.cell[1], face.cell[2])[face.normal] =
        FACE_HAS_RECORD | static_cast<uint32_t>(data.face_records.size());
    // Pushed after the index entry is written, because the entry uses the size before the push as
    // the record's index.
    data.face_records.push_back(r);
    data.edge_flags.at(1, 1, 1)[0][slot] = 1;
    data.has_face_records = true;
  }
  void run() {
    RegionBox box;
    for (int a = 0; a < 3; ++a) box.hi[a] = 3;
    const int64_t span[6] = {0, 3, 0, 3, 0, 3};
    conformal_edge_flag_pass(data, box, span);
  }
  float side(int record, int slot) const { return data.face_records[record].edge_open_fraction[slot]; }
};

TEST(ConformalEdgeFlagPass, FacesSharingAnEdgeAgreeOnItsOpenShare) {
  EXPECT_EQ(edge_slot_face(1, 1, 1, 0, 1).normal, 1);
  EXPECT_EQ(edge_slot_face(1, 1, 1, 0, 1).cell[2], 0);
  EXPECT_EQ(edge_slot_face(1, 1, 1, 0, 2).normal, 2);
  EXPECT_EQ(edge_slot_face(1, 1, 1, 0, 2).cell[1], 0);

  EdgeScene two;
  two.add(0, 0.3f);
  two.add(3, 0.7f);
  two.run();
  // The larger share wins: 0.3 and 0.7 both become 0.7.
  EXPECT_FLOAT_EQ(two.side(0, 0), 0.7f);
  EXPECT_FLOAT_EQ(two.side(1, 3), 0.7f);

  EdgeScene closing;
  closing.add(1, 0.0004f);
  closing.add(2, 0.7f);
  closing.run();
  // A nearly closed side overrides the maximum: 0.0004 closes the edge for both faces, although
  // the other one has 0.7.
  EXPECT_EQ(closing.side(0, 1), 0.0f);
  EXPECT_EQ(closing.side(1, 2), 0.0f);

  EdgeScene four;
  const float values[4] = {0.3f, 0.7f, 0.4f, 0.9f};
  for (int s = 0; s < 4; ++s) four.add(s, values[s]);
  four.run();
  for (int s = 0; s < 4; ++s) EXPECT_FLOAT_EQ(four.side(s, s), 0.9f);

  EdgeScene single;
  single.add(2, 0.4f);
  single.run();
  // With no second face to agree with, the share stays as given.
  EXPECT_FLOAT_EQ(single.side(0, 2), 0.4f);
}

TEST(ConformalEdgeFlagPassDeathTest, FlagWithoutRecordIsAnInternalError) {
  EdgeScene scene;
  scene.add(0, 0.3f);
  scene.add(3, 0.5f);
  // Clears the entry of slot 3, the y-normal face of cell (1, 1, 1), while its edge flag stays
  // set. The pass must end the process with code 1 on this mismatch.
  scene.data.face_index.at(1, 1, 1)[1] = 0;
  EXPECT_EXIT(scene.run(), ::testing::ExitedWithCode(1), "An internal error has occured");
}

}  // namespace
}  // namespace quelto
