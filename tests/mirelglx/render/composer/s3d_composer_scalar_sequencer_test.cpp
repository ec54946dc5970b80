// Scalar, integer and boolean sequencers: eased and spline tables, the
// capped table of huge spans, the "sequence" element and step values.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_scalar_sequencer_test {
using namespace MirelGL;
using composer_test::Text;
using ScalarSequencer = S3DSceneComposer::ScalarSequencer;

// Checks the scalar, integer and boolean sequencers against values worked out by hand or by GSL.
// AddKeys turns plain rows into key frames with values, and the sequencer is then read at chosen
// times. For scalars such a read builds a table with one entry per frame, so its validity and
// length are checked beside the values, and changing a key's value drops it until the next read.
// Tables also arrive without being built from keys, through a "sequence" element found by Parse or
// through the frame sequence setters.
struct Key {
  int32_t frame;
  double value;
  float speed;
  uint32_t flags;
};

// V is deduced from the setter, so one helper serves all three sequencers: a row's 3 becomes the
// integer 3, and its 1 becomes true. The index is looked up before the insertion and used again
// for the value, because the new key then stands at that index.
template <class S, class V>
void AddKeys(S& s, const std::vector<Key>& keys, void (S::*set)(uint32_t, V)) {
  for (const Key& k : keys) {
    // The row's one speed fills both speed fields, so a key eases alike on either side.
    S3DKeyFrame key{k.frame, k.flags, k.speed, k.speed};
    uint32_t i = s.FindKeyIndex(k.frame);
    s.InsertKeyFrame(i, key);
    (s.*set)(i, static_cast<V>(k.value));
  }
}

void AddScalars(ScalarSequencer& s, const std::vector<Key>& keys) { AddKeys(s, keys, &ScalarSequencer::SetScalar); }

// Speeds of 1 leave time unchanged, so frame 4.5 gives 4.5. Speeds of 0 at both keys ease as 3t^2
// - 2t^3: at frame 4, t = 0.4 gives 0.48 - 0.128 = 0.352, hence 3.52. Times outside the keys hold
// the nearest end value. For the natural spline through 0, 10, 0 the second derivative is -0.3 at
// the middle key and 0 at the ends, so frame 5 is 5 + 0.3 * 100 / 16 = 6.875.
TEST(ComposerScalarSequencer, EasedLinearAndSplineValues) {
  const struct {
    int32_t method;
    std::vector<Key> keys;
    double time;
    double value;
  } cases[] = {
      {interpolateLinear, {{0, 0, 1, 0}, {10, 10, 1, 0}}, 4.5, 4.5},
      {interpolateLinear, {{0, 0, 0, 0}, {10, 10, 0, 0}}, 4, 3.52},
      {interpolateLinear, {{0, 0, 1, 0}, {10, 10, 1, 0}}, -3, 0},
      {interpolateLinear, {{0, 0, 1, 0}, {10, 10, 1, 0}}, 99, 10},
      {interpolateSpline, {{0, 0, 1, 0}, {10, 10, 1, 0}, {20, 0, 1, 0}}, 10, 10},
      {interpolateSpline, {{0, 0, 1, 0}, {10, 10, 1, 0}, {20, 0, 1, 0}}, 5, 6.875},
      {interpolateSpline, {{0, 0, 1, 0}, {10, 10, 1, 0}, {20, 0, 1, 0}}, 5.5, -1},
      // A corner key ends a run: 0..10 is a straight line, 10..30 a new run.
      {interpolateSpline, {{0, 0, 1, 0}, {10, 10, 1, 1}, {20, 0, 1, 0}, {30, 10, 1, 0}}, 5, 5},
      // Repeated frames end a run too (the later key of frame 10 goes first:
      // the run 0..10 is the line from 0 to 4).
      {interpolateSpline, {{0, 0, 1, 0}, {10, 10, 1, 0}, {10, 4, 1, 0}, {20, 0, 1, 0}}, 5, 2},
  };
  for (const auto& c : cases) {
    ScalarSequencer s;
    s.SetInterpolateMethod(c.method);
    AddScalars(s, c.keys);
    // A negative value is a marker, not an expected result: the row is checked against its
    // neighbouring frames instead. This works only while the real expectations in the rows stay at
    // 0 or above.
    if (c.value < 0) {
      // Between frames the table's two entries are blended.
      double lo = s.GetFrameScalar(5), hi = s.GetFrameScalar(6);
      EXPECT_NEAR(s.GetFrameScalar(5.5), 0.5 * (lo + hi), 1e-12);
      continue;
    }
    EXPECT_NEAR(s.GetFrameScalar(c.time), c.value, 1e-12) << c.method << " at " << c.time;
    EXPECT_TRUE(s.IsFrameTableValid());
  }
}

TEST(ComposerScalarSequencer, OneKeyGivesTheDefaultAndEditsInvalidateTheTable) {
  ScalarSequencer s;
  s.SetScalar(S3DSceneComposer::Parameter::kDefaultIndex, 0.0);
  AddScalars(s, {{3, 5, 1, 0}});
  // One key spans no interval, so even its own frame 3 reads the default 0 and not the key's 5,
  // and no table is made.
  for (double t : {-10.0, 3.0, 7.5}) EXPECT_EQ(s.GetFrameScalar(t), 0.0);
  EXPECT_FALSE(s.IsFrameTableValid());
  AddScalars(s, {{13, 15, 1, 0}});
  EXPECT_DOUBLE_EQ(s.GetFrameScalar(8), 10.0);
  EXPECT_TRUE(s.IsFrameTableValid());
  // Both end frames have an entry: 13 - 3 + 1 = 11.
  EXPECT_EQ(s.GetFrameTableLength(), 11u);
  EXPECT_EQ(s.GetFirstFrame(), 3);
  s.SetScalar(S3DSceneComposer::Parameter::kDefaultIndex, 2.0);  // the default leaves the table
  EXPECT_TRUE(s.IsFrameTableValid());
  s.SetScalar(1, 25.0);
  EXPECT_FALSE(s.IsFrameTableValid());
  // The read rebuilds the table from the edited key: 5 + (25 - 5) * 5 / 10 = 15.
  EXPECT_DOUBLE_EQ(s.GetFrameScalar(8), 15.0);
  s.RemoveKeyFrame(0);
  // One key is left again, so the value falls back to the default, by now 2.
  EXPECT_EQ(s.GetFrameScalar(8), 2.0);
  std::unique_ptr<S3DSceneComposer::Sequencer> copy(s.Duplicate());
  EXPECT_EQ(copy->GetScalar(0), 25.0);
  // Index 7 is past the copy's only key and yields the default, which shows that Duplicate carries
  // it over too.
  EXPECT_EQ(copy->GetScalar(7), 2.0);
}

TEST(ComposerScalarSequencer, SplineRunsEqualGslsNaturalCubicSpline) {
  // Uneven knots, speeds 1 (no easing): every frame of the table is the
  // natural spline through the keys.
  const std::vector<Key> keys = {{0, 1.5, 1, 0}, {3, -2, 1, 0}, {11, 4, 1, 0}, {12, 4.5, 1, 0}, {30, -1, 1, 0}, {41, 0, 1, 0}};
  ScalarSequencer s;
  s.SetInterpolateMethod(interpolateSpline);
  AddScalars(s, keys);
  std::vector<double> xs, ys;
  for (const Key& k : keys) xs.push_back(k.frame), ys.push_back(k.value);
  gsl_interp_accel* accel = gsl_interp_accel_alloc();
  // GSL wants the allocated size to equal the count given to gsl_spline_init, and the knots to
  // increase strictly, so the keys here must not repeat a frame.
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, xs.size());
  ASSERT_EQ(gsl_spline_init(spline, xs.data(), ys.data(), xs.size()), GSL_SUCCESS);
  // The loop stays within the first and last key, because GSL treats evaluation outside the knots
  // as an error.
  for (int32_t f = 0; f <= 41; ++f)
    EXPECT_NEAR(s.GetFrameScalar(f), gsl_spline_eval(spline, f, accel), 1e-12) << f;
  gsl_spline_free(spline);
  gsl_interp_accel_free(accel);
}

TEST(ComposerScalarSequencer, HugeSpansMakeNoTableAndAreEvaluatedFromTheKeys) {
  const uint32_t before = composer_test::HeapBlocks();
  for (int32_t method : {interpolateLinear, interpolateSpline}) {
    ScalarSequencer s;
    s.SetInterpolateMethod(method);
    // The span of 4000000000 frames does not fit a signed 32-bit integer, so a length computed in
    // that type would overflow. Two keys make a line under either method, which is why both share
    // the expected values.
    AddScalars(s, {{-2000000000, 0, 1, 0}, {2000000000, 10, 1, 0}});
    EXPECT_NEAR(s.GetFrameScalar(0), 5.0, 1e-9) << method;
    // The time lies 999999999.5 frames after the first key, a hair under a quarter of the span, so
    // the result is 2.5 less 10 * 0.5 / 4e9.
    EXPECT_NEAR(s.GetFrameScalar(-1000000000.5), 2.5 - 10.0 * 0.5 / 4e9, 1e-9) << method;
    EXPECT_EQ(s.GetFrameScalar(-3e9), 0.0);
    EXPECT_EQ(s.GetFrameScalar(3e9), 10.0);
    EXPECT_FALSE(s.IsFrameTableValid());
    EXPECT_EQ(s.GetFrameTableLength(), 0u);
  }
  {
    // A table just over the cap is refused as well; one at it is made.
    ScalarSequencer s;
    // Keys at 0 and at the cap need one entry more than the cap, since both ends count; moving the
    // last key one frame back below gives exactly the cap.
    AddScalars(s, {{0, 0, 1, 0}, {static_cast<int32_t>(SceneLimits::kMaxFrameTableEntries), 1, 1, 0}});
    EXPECT_NEAR(s.GetFrameScalar(SceneLimits::kMaxFrameTableEntries / 2.0), 0.5, 1e-12);
    EXPECT_FALSE(s.IsFrameTableValid());
    s.RemoveKeyFrame(1);
    AddScalars(s, {{static_cast<int32_t>(SceneLimits::kMaxFrameTableEntries) - 1, 1, 1, 0}});
    // The value is of no interest here; the read is what makes the table.
    s.GetFrameScalar(0);
    EXPECT_TRUE(s.IsFrameTableValid());
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

// The caller supplies the document and keeps it alive while it uses the returned element. The
// result is null when there is no "sequencer" element.
MSystem::SXMLDocument* Parse(MSystem::SXMLDocument& doc, const char16_t* text) {
  EXPECT_EQ(doc.ParseText(text, nullptr), 0);
  return doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequencer");
}

TEST(ComposerScalarSequencer, SequenceElementsReadWriteAndReadBackEqual) {
  MSystem::SXMLDocument doc;
  MSystem::SXMLDocument* e = Parse(doc,
      u"<sequencer interpolation=\"linear\"><default value=\"1.5\"/>"
      u"<keyframe frame=\"2\" value=\"0\"/><keyframe frame=\"6\" value=\"4\"/>"
      u"<sequence duration=\"5\" first_frame=\"2\">0. / 0.25 /\n 2.5 / 3.75 / 4. / </sequence></sequencer>");
  ASSERT_NE(e, nullptr);
  ScalarSequencer s;
  s.ReadElement(*e, typeScalar);
  ASSERT_TRUE(s.IsFrameTableValid());
  EXPECT_EQ(s.GetFrameTableLength(), 5u);
  // Interpolating the keys 0 at frame 2 and 4 at frame 6 would give 1 at frame 3, so 0.25 can only
  // come from the stored entries.
  EXPECT_EQ(s.GetFrameScalar(3), 0.25);  // as stored, not rebuilt
  EXPECT_EQ(s.GetFrameScalar(4.5), (2.5 + 3.75) / 2);
  MSystem::SXMLDocument out;
  out.SetTag(u"sequencer");
  s.WriteElement(out, typeScalar, 1);
  MSystem::SXMLDocument* seq = out.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequence");
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(Text(seq->GetContentsText()), u"0. / 0.25 / 2.5 / 3.75 / 4. / ");
  EXPECT_EQ(Text(seq->GetAttrString(u"duration", u"")), u"5");
  EXPECT_EQ(Text(seq->GetAttrString(u"first_frame", u"")), u"2");
  ScalarSequencer back;
  back.ReadElement(out, typeScalar);
  ASSERT_TRUE(back.IsFrameTableValid());
  // The times run from before the first frame 2 to beyond the last frame 6, in half steps, so held
  // ends and blended entries are both compared.
  for (double t = 0; t < 8; t += 0.5) EXPECT_EQ(back.GetFrameScalar(t), s.GetFrameScalar(t)) << t;
  EXPECT_EQ(back.GetScalar(S3DSceneComposer::Parameter::kDefaultIndex), 1.5);
  EXPECT_EQ(back.GetKeyFrameCount(), 2u);
}

// The length is the smaller of the duration and the number of pieces between slashes. "1 / 2 / "
// has three pieces, the last one empty, so a duration of 2147483648 shrinks to 3. A duration of
// zero or below makes no table.
TEST(ComposerScalarSequencer, DocumentDurationsAreCappedByTheEntriesPresent) {
  const uint32_t before = composer_test::HeapBlocks();
  const struct {
    const char16_t* text;
    bool valid;
    uint32_t length;
  } cases[] = {
      {u"<sequencer><sequence duration=\"2147483648\" first_frame=\"0\">1 / 2 / </sequence></sequencer>", true, 3},
      {u"<sequencer><sequence duration=\"0\">1 / </sequence></sequencer>", false, 0},
      {u"<sequencer><sequence duration=\"-5\">1 / </sequence></sequencer>", false, 0},
      {u"<sequencer><sequence duration=\"4\">1 / x / 3</sequence></sequencer>", true, 3},
  };
  for (const auto& c : cases) {
    MSystem::SXMLDocument doc;
    MSystem::SXMLDocument* e = Parse(doc, c.text);
    ASSERT_NE(e, nullptr);
    ScalarSequencer s;
    s.ReadElement(*e, typeScalar);
    EXPECT_EQ(s.IsFrameTableValid(), c.valid);
    EXPECT_EQ(s.GetFrameTableLength(), c.length);
  }
  // The entries of the last case: 1, an unreadable one kept 0, 3.
  MSystem::SXMLDocument doc;
  ScalarSequencer s;
  s.ReadElement(*Parse(doc, cases[3].text), typeScalar);
  EXPECT_EQ(s.GetFrameScalar(0), 1.0);
  EXPECT_EQ(s.GetFrameScalar(1), 0.0);
  EXPECT_EQ(s.GetFrameScalar(2), 3.0);
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

// The setters return 0 on success and 1 on refusal. An entry can be set only after a range exists
// and only inside it: start 10 with length 3 covers frames 10 to 12, so 9 and 13 are refused.
TEST(ComposerScalarSequencer, FrameSequenceSettersFillTheTable) {
  ScalarSequencer s;
  EXPECT_EQ(s.SetFrameSequenceScalar(0, 1.0), 1);
  EXPECT_EQ(s.SetFrameSequenceRange(10, SceneLimits::kMaxFrameTableEntries + 1), 1);
  ASSERT_EQ(s.SetFrameSequenceRange(10, 3), 0);
  EXPECT_EQ(s.SetFrameSequenceScalar(9, 1.0), 1);
  EXPECT_EQ(s.SetFrameSequenceScalar(13, 1.0), 1);
  EXPECT_EQ(s.SetFrameSequenceScalar(12, 6.0), 0);
  // Frame 11 was never set and counts as 0, so halfway to the 6 at frame 12 is 3.
  EXPECT_EQ(s.GetFrameScalar(11.5), 3.0);
  // A scalar sequencer refuses an integer entry even for a frame inside its range.
  EXPECT_EQ(s.SetFrameSequenceInteger(10, 1), 1);
}

TEST(ComposerStepSequencers, IntegersAndBooleansStepAtTheKeys) {
  S3DSceneComposer::IntegerSequencer n;
  S3DSceneComposer::BooleanSequencer b;
  n.SetInteger(S3DSceneComposer::Parameter::kDefaultIndex, -1);
  b.SetBoolean(S3DSceneComposer::Parameter::kDefaultIndex, true);
  EXPECT_EQ(n.GetFrameInteger(5), -1);
  EXPECT_TRUE(b.GetFrameBoolean(5));
  AddKeys(n, {{0, 3, 0, 0}, {10, 7, 0, 0}}, &S3DSceneComposer::IntegerSequencer::SetInteger);
  AddKeys(b, {{0, 0, 0, 0}, {10, 1, 0, 0}}, &S3DSceneComposer::BooleanSequencer::SetBoolean);
  const struct {
    double t;
    int32_t n;
    bool b;
  } cases[] = {{-4, 3, false}, {0, 3, false}, {9.99, 3, false}, {10, 7, true}, {10.5, 7, true}, {1e12, 7, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(n.GetFrameInteger(c.t), c.n) << c.t;
    EXPECT_EQ(b.GetFrameBoolean(c.t), c.b) << c.t;
  }
  // The swap puts 7 at index 0, so removing that index leaves the 3.
  n.SwapKeyFrame(0, 1);
  EXPECT_EQ(n.GetInteger(0), 7);
  n.RemoveKeyFrame(0);
  EXPECT_EQ(n.GetInteger(0), 3);
  std::unique_ptr<S3DSceneComposer::Sequencer> copy(b.Duplicate());
  EXPECT_TRUE(copy->GetFrameBoolean(20));
  EXPECT_TRUE(copy->GetBoolean(S3DSceneComposer::Parameter::kDefaultIndex));
}

}  // namespace
