// Matrix and rotation sequencers: nearest-frame and blended lookups, the
// key blend of an invalid table, and spherical interpolation against Eigen.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_matrix_sequencer_test {
using namespace MirelGL;
using MatrixSequencer = S3DSceneComposer::MatrixSequencer;
using RotationSequencer = S3DSceneComposer::RotationSequencer;

// Builds short key tables for matrix and rotation sequencers and compares the matrix answered at a
// given time with one worked out by hand or by Eigen. Keys are inserted at the index found for
// their frame, then given values, and UpdateAllFrameValues fills the frame table. Changing a key
// makes that table invalid, and a lookup then blends the keys directly without rebuilding it, so
// both paths are exercised. The lookup rule differs by kind: a valid matrix table answers the
// nearest frame, while a valid rotation table also blends between neighbouring entries.
void AddKey(S3DSceneComposer::Sequencer& s, int32_t frame) {
  s.InsertKeyFrame(s.FindKeyIndex(frame), S3DKeyFrame{frame, 0, 1, 1});
}

// With uniform scales a blend of two matrices comes down to one number, which keeps the expected
// values easy to check.
S3DMatrix Scaled(double k) { return S3DMatrix(k, k, k); }

// An eps of 0 asks for exact equality.
void ExpectMatrix(const S3DMatrix& m, const S3DMatrix& want, double eps) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], want.m[r][c], eps) << r << "," << c;
}

S3DMatrix FrameOf(S3DSceneComposer::Sequencer& s, double t) {
  S3DMatrix m;
  return s.GetFrameMatrix(m, t);
}

TEST(ComposerMatrixSequencer, TheTableAnswersTheNearestFrameAndAnInvalidOneBlendsTheKeys) {
  MatrixSequencer s;
  AddKey(s, 0);
  ExpectMatrix(FrameOf(s, 4), Scaled(1), 0);  // one key: the key itself
  s.SetMatrix(0, Scaled(3));
  ExpectMatrix(FrameOf(s, 4), Scaled(3), 0);
  s.SetMatrix(0, Scaled(1));
  AddKey(s, 10);
  s.SetMatrix(1, Scaled(2));
  s.UpdateAllFrameValues();
  ASSERT_TRUE(s.IsFrameTableValid());
  // The scale runs from 1 at frame 0 to 2 at frame 10, so frame 5 holds 1.5. Halves round to the
  // even frame: 4.5 takes frame 4 and gives 1.4, while 5.5 takes frame 6 and gives 1.6. Times
  // outside the keys hold the first or last one.
  const struct {
    double t;
    double k;
  } cases[] = {{5, 1.5}, {5.4, 1.5}, {5.5, 1.6}, {4.5, 1.4}, {-7, 1}, {40, 2}};
  for (const auto& c : cases) ExpectMatrix(FrameOf(s, c.t), Scaled(c.k), 1e-12);
  // Key 1 is now 4, so the blend half way is 1 + 3 * 0.5 = 2.5, where the old table would still
  // say 1.5.
  s.SetMatrix(1, Scaled(4));  // invalid now, and not rebuilt by the lookup
  EXPECT_FALSE(s.IsFrameTableValid());
  ExpectMatrix(FrameOf(s, 5), Scaled(2.5), 1e-12);
  EXPECT_FALSE(s.IsFrameTableValid());
}

// The keys are 4000000000 frames apart, more than an int32_t can hold, so the span must be
// computed in a wider type. No table is made, and lookups still work from the keys: frame 0 lies
// half way between scales 1 and 3 and gives 2.
TEST(ComposerMatrixSequencer, HugeSpansMakeNoTable) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    MatrixSequencer s;
    AddKey(s, -2000000000);
    AddKey(s, 2000000000);
    s.SetMatrix(1, Scaled(3));
    s.UpdateAllFrameValues();
    EXPECT_FALSE(s.IsFrameTableValid());
    EXPECT_EQ(s.GetFrameTableLength(), 0u);
    ExpectMatrix(FrameOf(s, 0), Scaled(2), 1e-9);
    RotationSequencer r;
    AddKey(r, -2000000000);
    AddKey(r, 2000000000);
    r.UpdateAllFrameValues();
    EXPECT_FALSE(r.IsFrameTableValid());
    ExpectMatrix(FrameOf(r, 0), Scaled(1), 1e-12);
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

TEST(ComposerRotationSequencer, AHalfTurnIsAQuarterTurnHalfWay) {
  RotationSequencer s;
  AddKey(s, 0);
  AddKey(s, 10);
  // The quaternion has q0 as its scalar part, so this is a half turn about z.
  s.SetKeyQuaternion(1, S3DQuaternion(0, 0, 0, 1));
  s.UpdateAllFrameValues();
  ASSERT_TRUE(s.IsFrameTableValid());
  ExpectMatrix(FrameOf(s, 5), S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-12);
  // The invalid table slerps the keys at the rounded frame.
  s.SetKeyQuaternion(0, S3DQuaternion(1, 0, 0, 0));
  // Time 4.6 is rounded to frame 5 before the slerp, giving exactly 90 degrees; unrounded it would
  // be 82.8.
  ExpectMatrix(FrameOf(s, 4.6), S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-12);
  // The protocol speaks matrices: the key's quaternion from SetMatrix.
  S3DMatrix m;
  s.GetMatrix(m, 1);
  ExpectMatrix(m, S3DMatrix(-1, 0, 0, 0, -1, 0, 0, 0, 1), 1e-12);
  // This sets the default value and not a key. Index 9 is past the two keys, so reading it answers
  // that default.
  s.SetMatrix(S3DSceneComposer::Parameter::kDefaultIndex, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  s.GetMatrix(m, 9);
  ExpectMatrix(m, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-12);
}

TEST(ComposerRotationSequencer, SlerpMatchesEigenAndKeepsQAgainstMinusQ) {
  // The last pair has a negative dot product, about -0.38 before normalizing, so one quaternion
  // must be negated to take the shorter arc. The other pairs need no such flip.
  const S3DQuaternion qs[][2] = {
      {S3DQuaternion(1, 0, 0, 0), S3DQuaternion(0, 0, 0, 1)},
      {S3DQuaternion(0.5, 0.5, 0.5, 0.5), S3DQuaternion(0.2, -0.4, 0.8, 0.4).Normalize()},
      {S3DQuaternion(0.9, 0.1, 0.3, 0.3).Normalize(), S3DQuaternion(-0.7, 0.1, 0.7, 0.1).Normalize()},
  };
  for (const auto& pair : qs) {
    // Eigen's constructor takes w, x, y, z, which matches q0 to q3.
    const Eigen::Quaterniond ea(pair[0].q0, pair[0].q1, pair[0].q2, pair[0].q3);
    const Eigen::Quaterniond eb(pair[1].q0, pair[1].q1, pair[1].q2, pair[1].q3);
    for (double t : {0.0, 0.25, 0.5, 0.9}) {
      S3DQuaternion q;
      q.Slerp(pair[0], pair[1], t);
      Eigen::Quaterniond e = ea.slerp(t, eb).normalized();
      // The two may differ in sign (one flips a, the other b): the same rotation.
      double sign = q.q0 * e.w() + q.q1 * e.x() + q.q2 * e.y() + q.q3 * e.z() < 0 ? -1 : 1;
      EXPECT_NEAR(q.q0, sign * e.w(), 1e-12);
      EXPECT_NEAR(q.q1, sign * e.x(), 1e-12);
      EXPECT_NEAR(q.q2, sign * e.y(), 1e-12);
      EXPECT_NEAR(q.q3, sign * e.z(), 1e-12);
    }
  }
  // Keys q and -q: the table holds q throughout.
  RotationSequencer s;
  AddKey(s, 0);
  AddKey(s, 4);
  const S3DQuaternion q = S3DQuaternion(0.5, 0.5, 0.5, 0.5);
  s.SetKeyQuaternion(0, q);
  // q and -q are the same rotation, yet blending their components directly would pass through zero
  // half way. The turn must stay still at every time, including 2.5 between two entries.
  s.SetKeyQuaternion(1, q * -1.0);
  s.UpdateAllFrameValues();
  S3DMatrix want;
  q.GetMatrix(want);
  for (double t : {0.0, 1.0, 2.5}) ExpectMatrix(FrameOf(s, t), want, 1e-12);
}

// A turn of angle degrees about z.
S3DQuaternion TurnZ(double degrees) {
  // A quaternion holds half the angle, so degrees are multiplied by pi / 360: a turn of 170 uses
  // the cosine and sine of 85 degrees.
  const double half = degrees * M_PI / 360.0;
  return S3DQuaternion(std::cos(half), 0, 0, std::sin(half));
}

TEST(ComposerRotationSequencer, BetweenTableEntriesOfOppositeSignTheBlendTakesTheShorterArc) {
  // Keys 0, +170 and -170 degrees about z: the second segment goes on the
  // short way through 180, so the entries on either side of frame 10 are
  // of opposite sign; every time answers a turn near its neighbours.
  RotationSequencer s;
  for (int32_t frame : {0, 10, 20}) AddKey(s, frame);
  s.SetKeyQuaternion(0, TurnZ(0));
  s.SetKeyQuaternion(1, TurnZ(170));
  s.SetKeyQuaternion(2, TurnZ(-170));
  s.UpdateAllFrameValues();
  ASSERT_TRUE(s.IsFrameTableValid());
  // The second segment covers 170 to 190 degrees in 10 frames, or 2 per frame, so 10.5 gives 171.
  // The first covers 17 per frame, so 9.5 lies between 153 and 170 and gives 161.5. A blend
  // ignoring the sign would swing far off around frame 10.
  const struct {
    double time;
    double degrees;
  } cases[] = {{10, 170}, {11, 172}, {10.5, 171}, {10.25, 170.5}, {9.5, 161.5}, {14.5, 179}, {15, 180}};
  for (const auto& c : cases) {
    const S3DMatrix m = FrameOf(s, c.time);
    // The first column of a turn about z is its cosine and sine, which atan2 turns back into
    // degrees.
    const double degrees = std::atan2(m.m[1][0], m.m[0][0]) * 180.0 / M_PI;
    double off = std::fabs(degrees - c.degrees);
    // A half turn may come back as -180 or 180; the difference of 360 is folded to 0.
    off = std::min(off, 360.0 - off);
    EXPECT_LT(off, 0.01) << "time " << c.time << " gives " << degrees;
  }
}

// Each entry is nine matrix numbers ended by a slash. With first_frame 3 the two entries are
// frames 3 and 4, and the table is valid straight after reading, with no update call.
TEST(ComposerRotationSequencer, SequenceEntriesAreMatricesStoredAsQuaternions) {
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<sequencer><sequence duration=\"2\" first_frame=\"3\">"
                          u"1 0 0 0 1 0 0 0 1 / 0 -1 0 1 0 0 0 0 1 / </sequence></sequencer>",
                          nullptr),
            0);
  RotationSequencer s;
  s.ReadElement(*doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequencer"), typeRotation);
  ASSERT_TRUE(s.IsFrameTableValid());
  ExpectMatrix(FrameOf(s, 3), Scaled(1), 1e-12);
  ExpectMatrix(FrameOf(s, 4), S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-12);
  MSystem::SXMLDocument out;
  out.SetTag(u"sequencer");
  s.WriteElement(out, typeRotation, 1);
  MSystem::SXMLDocument* seq = out.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequence");
  ASSERT_NE(seq, nullptr);
  RotationSequencer back;
  back.ReadElement(out, typeRotation);
  // What was written is read into a second sequencer and compared at both entries and between
  // them, with a wider tolerance than the direct lookups above.
  for (double t : {3.0, 3.5, 4.0}) ExpectMatrix(FrameOf(back, t), FrameOf(s, t), 1e-6);
}

}  // namespace
