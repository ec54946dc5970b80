// Vector and VectorX sequencers: linear, windowed spline and Bezier tables,
// the Bezier value layout and its conversions, raw N-double keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/s3d_cubic_spline.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_vector_sequencer_test {
using namespace MirelGL;
using VectorSequencer = S3DSceneComposer::VectorSequencer;
using VectorXSequencer = S3DSceneComposer::VectorXSequencer;

void AddKey(S3DSceneComposer::Sequencer& s, int32_t frame, float speed = 1, uint32_t flags = 0) {
  s.InsertKeyFrame(s.FindKeyIndex(frame), S3DKeyFrame{frame, flags, speed, speed});
}

S3DVector V(double x, double y, double z) { return S3DVector{x, y, z}; }

void ExpectNear(const S3DVector& a, const S3DVector& b, double eps, const char* what = "") {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

S3DVector At(S3DSceneComposer::Sequencer& s, uint32_t index) {
  S3DVector v;
  return s.GetVector(v, index);
}

S3DVector Frame(S3DSceneComposer::Sequencer& s, double t) {
  S3DVector v;
  return s.GetFrameVector(v, t);
}

TEST(ComposerVectorSequencer, LinearKeysBlendEachComponentAndOneKeyGivesTheDefault) {
  VectorSequencer s;
  s.SetVector(S3DSceneComposer::Parameter::kDefaultIndex, V(7, 8, 9));
  AddKey(s, 0);
  s.SetVector(0, V(0, 0, 0));
  ExpectNear(Frame(s, 3), V(7, 8, 9), 0);
  AddKey(s, 10);
  s.SetVector(1, V(10, 20, 30));
  for (double t : {2.5, 5.0, 7.5}) ExpectNear(Frame(s, t), V(t, 2 * t, 3 * t), 1e-12);
  EXPECT_TRUE(s.IsFrameTableValid());
  // The placeholder of an inserted key: the mean of the two keys after it.
  VectorSequencer p;
  for (int32_t f : {0, 10, 20}) AddKey(p, f);
  p.SetVector(1, V(2, 2, 2));
  p.SetVector(2, V(4, 6, 8));
  p.InsertKeyFrame(1, S3DKeyFrame{5, 0, 1, 1});
  ExpectNear(At(p, 1), V(3, 4, 5), 0);
}

TEST(ComposerVectorSequencer, SplineRunsEqualTheWindowedCubicSpline) {
  const int32_t frames[] = {0, 4, 9, 10, 17, 25, 31};
  const S3DVector values[] = {V(0, 1, 2), V(3, -1, 0), V(1, 1, 1), V(2, 5, -2), V(0, 0, 0), V(-3, 2, 4), V(1, 1, 8)};
  VectorSequencer s;
  s.SetInterpolateMethod(interpolateSpline);
  for (uint32_t k = 0; k < 7; ++k) {
    AddKey(s, frames[k]);
    s.SetVector(k, values[k]);
  }
  double xs[7], ys[3][7];
  for (uint32_t k = 0; k < 7; ++k) {
    xs[k] = frames[k];
    ys[0][k] = values[k].x, ys[1][k] = values[k].y, ys[2][k] = values[k].z;
  }
  S3DCubicSpline oracle[3];
  for (int c = 0; c < 3; ++c) oracle[c].BuildLocal(ys[c], xs, 7);
  for (int32_t f = 0; f <= 31; ++f)
    ExpectNear(Frame(s, f), V(oracle[0].Evaluate(f), oracle[1].Evaluate(f), oracle[2].Evaluate(f)), 1e-12);
}

TEST(ComposerVectorSequencer, BezierInsertionSplitsTheSegmentAndRemovalTakesTheGroup) {
  VectorSequencer s;
  AddKey(s, 0);
  AddKey(s, 10);
  s.SetVector(0, V(0, 0, 0));
  s.SetVector(1, V(9, 0, 3));
  s.SetInterpolateMethod(interpolateBezier);  // handles from the positions
  ASSERT_EQ(s.GetValueCount(), 6u);
  const S3DVector p0 = V(0, 0, 0), o0 = V(1, 4, 0), i1 = V(8, 4, 0), p1 = V(9, 0, 3), o1 = V(10, 0, 3);
  const S3DVector set[] = {p0, o0, i1, p1, o1};
  for (uint32_t k = 0; k < 5; ++k) s.SetVector(k, set[k]);
  const S3DVector mid = (p0 + o0 * 3.0 + i1 * 3.0 + p1) * (1.0 / 8.0);
  const S3DVector quarter = Frame(s, 2.5), threeQuarters = Frame(s, 7.5);
  s.InsertKeyFrame(1, S3DKeyFrame{5, 0, 1, 1});
  EXPECT_EQ(s.GetValueCount(), 9u);  // 8 of the segment split and the trailing one
  ExpectNear(At(s, 3), mid, 1e-12);
  ExpectNear(At(s, 6), p1, 0);
  ExpectNear(Frame(s, 5), mid, 1e-12);
  // The curve keeps its shape: the halves at their middles are the old
  // curve at a quarter and three quarters.
  ExpectNear(Frame(s, 2.5), quarter, 1e-12);
  ExpectNear(Frame(s, 7.5), threeQuarters, 1e-12);
  VectorSequencer r;
  AddKey(r, 0);
  AddKey(r, 10);
  r.SetInterpolateMethod(interpolateBezier);
  for (uint32_t k = 0; k < 5; ++k) r.SetVector(k, set[k]);
  r.RemoveKeyFrame(0);
  ASSERT_GE(r.GetValueCount(), 2u);
  ExpectNear(At(r, 0), p1, 0);
  ExpectNear(At(r, 1), o1, 0);
}

TEST(ComposerVectorSequencer, RemovingABezierKeyTakesItsOwnHandles) {
  // Keys 0, 10, 20, 30 with values 3k - 1 .. 3k + 1 told apart by k.
  for (uint32_t removed : {1u, 2u, 3u}) {
    SCOPED_TRACE(removed);
    VectorSequencer s;
    for (int32_t f : {0, 10, 20, 30}) AddKey(s, f);
    s.SetInterpolateMethod(interpolateBezier);
    ASSERT_EQ(s.GetValueCount(), 12u);
    for (uint32_t v = 0; v < 12; ++v) s.SetVector(v, V(v, 0, 0));
    s.RemoveKeyFrame(removed);
    ASSERT_EQ(s.GetValueCount(), 9u);
    // Every remaining key keeps its position and both its handles.
    uint32_t key = 0;
    for (uint32_t old = 0; old < 4; ++old) {
      if (old == removed) continue;
      ExpectNear(At(s, 3 * key), V(3 * old, 0, 0), 0);
      ExpectNear(At(s, 3 * key + 1), V(3 * old + 1, 0, 0), 0);
      if (key > 0) ExpectNear(At(s, 3 * key - 1), V(3 * old - 1, 0, 0), 0);
      ++key;
    }
  }
}

TEST(ComposerVectorSequencer, ChangingTheMethodConvertsTheLayout) {
  VectorSequencer s;
  const S3DVector p[] = {V(0, 0, 0), V(4, 4, 0), V(8, 0, 0), V(12, 4, 0)};
  for (uint32_t k = 0; k < 4; ++k) {
    AddKey(s, 10 * k);
    s.SetVector(k, p[k]);
  }
  s.SetInterpolateMethod(interpolateBezier);
  ASSERT_EQ(s.GetValueCount(), 12u);
  const S3DVector d = p[2] - p[0];
  ExpectNear(At(s, 0), p[0], 0);
  ExpectNear(At(s, 1), p[0] + (p[1] - d * 0.5 - p[0]) * (2.0 / 3.0), 1e-12);
  ExpectNear(At(s, 2), p[1] - d * 0.25, 1e-12);
  ExpectNear(At(s, 3), p[1], 0);
  ExpectNear(At(s, 4), p[1] + d * 0.25, 1e-12);
  ExpectNear(At(s, 6), p[2], 0);
  const S3DVector q = p[2], h = At(s, 5);
  ExpectNear(At(s, 7), q + (q - h), 1e-12);
  ExpectNear(At(s, 8), p[3] + (q + (q - h) * 1.5 - p[3]) * (2.0 / 3.0), 1e-12);
  ExpectNear(At(s, 9), p[3], 0);
  ExpectNear(At(s, 11), p[3], 0);
  // Evaluated after the change from outside: every index read exists (the
  // sanitizer sees a read past the array).
  for (double t = -1; t <= 31; t += 0.5) Frame(s, t);
  ExpectNear(Frame(s, 10), p[1], 1e-12);
  s.SetInterpolateMethod(interpolateLinear);
  ASSERT_EQ(s.GetValueCount(), 4u);
  for (uint32_t k = 0; k < 4; ++k) ExpectNear(At(s, k), p[k], 0);
}

TEST(ComposerVectorSequencer, BezierSwapsMoveWholeGroups) {
  VectorSequencer s;
  for (int32_t f : {0, 10, 20}) AddKey(s, f);
  s.SetInterpolateMethod(interpolateBezier);
  for (uint32_t k = 0; k < s.GetValueCount(); ++k) s.SetVector(k, V(k, 0, 0));
  s.SwapKeyFrame(1, 2);
  // Key 1's group {2, 3, 4} and key 2's {5, 6, 7} trade places.
  const double expected[] = {0, 1, 5, 6, 7, 2, 3, 4, 8};
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(At(s, k).x, expected[k]) << k;
  s.SwapKeyFrame(0, 2);  // key 0 has no in-handle: position and out-handle move
  const double after[] = {3, 4, 5, 6, 7, 2, 0, 1, 8};
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(At(s, k).x, after[k]) << k;
  S3DKeyFrame key;
  ASSERT_TRUE(s.GetKeyFrame(0, key));
  EXPECT_EQ(key.frame, 10);
}

TEST(ComposerVectorSequencer, HugeSpansAreEvaluatedFromTheKeys) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    VectorSequencer s;
    AddKey(s, -2000000000);
    AddKey(s, 2000000000);
    s.SetVector(1, V(10, 20, 30));
    ExpectNear(Frame(s, 0), V(5, 10, 15), 1e-9);
    EXPECT_FALSE(s.IsFrameTableValid());
    EXPECT_EQ(s.GetFrameTableLength(), 0u);
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

TEST(ComposerVectorSequencer, BezierElementsReadAndWriteHandlesPerKey) {
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<sequencer interpolation=\"bezier\">"
                          u"<keyframe frame=\"0\" value=\"0 0 0\" handle0=\"9 9 9\" handle1=\"1 4 0\"/>"
                          u"<keyframe frame=\"10\" value=\"9 0 3\" handle0=\"8 4 0\" handle1=\"10 0 3\"/>"
                          u"</sequencer>",
                          nullptr),
            0);
  VectorSequencer s;
  s.ReadElement(*doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequencer"), typePosition);
  ASSERT_EQ(s.GetInterpolateMethod(), interpolateBezier);
  ASSERT_EQ(s.GetKeyFrameCount(), 2u);
  // Key 0's in-handle is not read (it has none).
  const S3DVector want[] = {V(0, 0, 0), V(1, 4, 0), V(8, 4, 0), V(9, 0, 3), V(10, 0, 3)};
  for (uint32_t k = 0; k < 5; ++k) ExpectNear(At(s, k), want[k], 0);
  MSystem::SXMLDocument out;
  out.SetTag(u"sequencer");
  s.WriteElement(out, typePosition, 0);
  VectorSequencer back;
  back.ReadElement(out, typePosition);
  ASSERT_EQ(back.GetKeyFrameCount(), 2u);
  for (uint32_t k = 0; k < 5; ++k) ExpectNear(At(back, k), want[k], 1e-6);
  for (double t : {0.0, 2.5, 5.0, 9.0}) ExpectNear(Frame(back, t), Frame(s, t), 1e-5);
}

TEST(ComposerVectorXSequencer, RawKeysBlendAtRoundedFrames) {
  VectorXSequencer s(2);
  double out[2] = {-1, -1};
  EXPECT_EQ(s.GetFrameVectorX(out, 8, 0), 0u);  // 8N bytes only
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(s.GetFrameVectorX(out, 16, 0), 16u);  // no keys: the default
  EXPECT_EQ(out[0] + out[1], 0.0);
  AddKey(s, 0);
  AddKey(s, 10);
  const double a[2] = {0, 100}, b[2] = {10, 0};
  EXPECT_EQ(s.SetVectorX(0, a, 16), 16u);
  EXPECT_EQ(s.SetVectorX(1, b, 16), 16u);
  EXPECT_EQ(s.SetVectorX(1, b, 32), 0u);
  const struct {
    double t;
    double x;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-5, 0}, {10, 10}, {50, 10}};
  for (const auto& c : cases) {
    ASSERT_EQ(s.GetFrameVectorX(out, 16, c.t), 16u);
    EXPECT_NEAR(out[0], c.x, 1e-12) << c.t;
    EXPECT_NEAR(out[1], 100 - 10 * c.x, 1e-12) << c.t;
  }
  s.SwapKeyFrame(0, 1);
  ASSERT_EQ(s.GetVectorX(out, 16, 0), 16u);
  EXPECT_EQ(out[0], 10);
  s.RemoveKeyFrame(0);
  ASSERT_EQ(s.GetVectorX(out, 16, 0), 16u);
  EXPECT_EQ(out[1], 100);
  std::unique_ptr<S3DSceneComposer::Sequencer> copy(s.Duplicate());
  EXPECT_EQ(static_cast<VectorXSequencer*>(copy.get())->GetElementCount(), 2u);
}

// The raw doubles a VectorX sequencer takes are reals whichever record
// brings them: a binary record of its size with a NaN (with a payload too)
// or an infinity takes nothing and the value stays; -0, a subnormal and
// every finite value (a document's 1e300 too) are taken; for the default
// value and for a key's. The four-element record of the same bytes passes
// the scene's gate, which also refuses values past the scripts' limit.
TEST(ComposerVectorXSequencer, BinaryRecordsPassTheRuleForReals) {
  const double nan = std::nan(""), inf = HUGE_VAL, limit = SceneLimits::kMaxValueMagnitude;
  uint64_t payloadBits = 0x7FF0000000000123ull;
  double payload;
  std::memcpy(&payload, &payloadBits, 8);
  const struct {
    double value;
    bool taken;
    bool gated;  // passes the gate as a four-element record
  } cases[] = {{nan, false, false},    {-nan, false, false},    {payload, false, false},   {inf, false, false},
               {-inf, false, false},   {limit * 2, true, false}, {1e300, true, false},     {-0.0, true, true},
               {4.9e-324, true, true}, {limit, true, true},      {-limit, true, true},     {3.5, true, true}};
  for (const uint32_t index : {S3DSceneComposer::Parameter::kDefaultIndex, 0u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "index " << index << " value " << c.value);
      VectorXSequencer s(4);
      AddKey(s, 0);
      const double kept[4] = {1, 2, 3, 4};
      ASSERT_EQ(s.SetVectorX(index, kept, 32), 32u);
      const double given[4] = {1, c.value, 3, 4};
      uint32_t consumed = 99;
      EXPECT_EQ(s.WriteProperty(index, {typeBinary, given, 32}, &consumed), S3DWriteVerdict::written);
      EXPECT_EQ(consumed, c.taken ? 32u : 0u);
      double out[4] = {};
      ASSERT_EQ(s.GetVectorX(out, 32, index), 32u);
      EXPECT_EQ(std::memcmp(out, c.taken ? given : kept, 32), 0);
      // The same bytes as a four-element record: refused by the gate itself.
      EXPECT_EQ(s.WriteProperty(index, {typeVector4, given, 32}) == S3DWriteVerdict::written, c.gated);
    }
  }
}

}  // namespace
