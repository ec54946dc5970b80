// Sequencer documents that lie: every kind under every method, keys out of
// order and on the same frame, huge and non-finite times and speeds, read,
// written and read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "support/cpu_clock.h"


namespace s3d_composer_hostile_sequencer_test {
using namespace MirelGL;
using composer_test::HeapBlocks;
using composer_test::Text;
using Sequencer = S3DSceneComposer::Sequencer;
using MSystem::SString;
using MSystem::SXMLDocument;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value text of each type code (12 has no sequencer).
const char16_t* ValueText(int32_t type, int k) {
  static const char16_t* const matrices[] = {u"1 0 0 0 1 0 0 0 1", u"2 0 0 0 2 0 0 0 2", u"0 -1 0 1 0 0 0 0 1"};
  static const char16_t* const vectors[] = {u"0 0 0", u"10 20 30", u"-4 5 6"};
  static const char16_t* const scalars[] = {u"0.", u"10.", u"-2.5"};
  static const char16_t* const integers[] = {u"1", u"-7", u"2147483647"};
  static const char16_t* const texts[] = {u"go", u"\U0001F600,x", u"stop"};
  static const char16_t* const x2[] = {u"1. 2.", u"3. 4.", u"5. 6."};
  static const char16_t* const x4[] = {u"1. 2. 3. 4.", u"5. 6. 7. 8.", u"0. 0. 0. 0."};
  static const char16_t* const x16[] = {u"1. 2. 3. 4. 5. 6. 7. 8. 9. 10. 11. 12. 13. 14. 15. 16.",
                                        u"0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0.",
                                        u"-1. -1. -1. -1. -1. -1. -1. -1. -1. -1. -1. -1. -1. -1. -1. -1."};
  switch (type) {
    case 0:
    case 4:
      return matrices[k % 3];
    case 1:
    case 2:
    case 3:
    case 5:
      return vectors[k % 3];
    case 6:
      return scalars[k % 3];
    case 7:
      return integers[k % 3];
    case 8:
      return k % 2 ? u"true" : u"false";
    case 9:
    case 10:
    case 11:
      return texts[k % 3];
    case 13:
      return x16[k % 3];
    case 14:
      return x4[k % 3];
    case 15:
      return x2[k % 3];
  }
  return u"";
}

std::u16string Written(Sequencer& s, int32_t type, uint32_t flags) {
  SXMLDocument out;
  out.SetTag(u"sequencer");
  s.WriteElement(out, type, flags);
  SString text;
  out.WriteToString(text);
  return Text(text);
}

// Every getter at a time; the result need not mean anything, it must only
// come back.
void Evaluate(Sequencer& s, double t) {
  S3DMatrix m;
  S3DVector v;
  S3DPoseBlendValue p;
  double raw[16];
  s.GetFrameMatrix(m, t);
  s.GetFrameVector(v, t);
  s.GetFrameScalar(t);
  s.GetFrameInteger(t);
  s.GetFrameBoolean(t);
  s.GetFrameCommand(t, 0);
  s.GetFrameCommand(t, 2);
  s.GetFramePose(p, t);
  for (uint32_t size : {16u, 32u, 128u}) s.GetFrameVectorX(raw, size, t);
}

// Keys in a lying order: descending, repeated frames, both ends of 32 bits,
// speeds that are not numbers.
std::u16string Document(int32_t type, const char16_t* method, bool withSequence) {
  std::u16string d = u"<sequencer interpolation=\"";
  d += method;
  d += u"\"><default value=\"";
  d += ValueText(type, 2);
  d += u"\"/>";
  const struct {
    const char16_t* frame;
    const char16_t* speed;
  } keys[] = {{u"30", u"1"}, {u"20", u"nan"}, {u"20", u"1e39"}, {u"10", u"-3"}, {u"-2147483648", u"0"},
              {u"2147483647", u"inf"}, {u"99999999999", u"0"}};
  int k = 0;
  for (const auto& key : keys) {
    d += u"<keyframe frame=\"";
    d += key.frame;
    d += u"\" flags=\"corner|bogus\" in_speed=\"";
    d += key.speed;
    d += u"\" out_speed=\"";
    d += key.speed;
    d += u"\" value=\"";
    d += ValueText(type, k);
    d += u"\" handle0=\"";
    d += ValueText(type, k + 1);
    d += u"\" handle1=\"";
    d += ValueText(type, k + 2);
    d += u"\"/>";
    ++k;
  }
  if (withSequence) {
    d += u"<sequence duration=\"2147483648\" first_frame=\"-5\">";
    for (int i = 0; i < 4; ++i) {
      d += ValueText(type, i);
      d += u" / ";
    }
    d += u"x / / </sequence>";
  }
  d += u"</sequencer>";
  return d;
}

TEST(ComposerHostileSequencer, EveryKindUnderEveryMethodReadsEvaluatesAndRoundTrips) {
  const uint32_t before = HeapBlocks();
  const char16_t* const methods[] = {u"signal", u"selector", u"linear", u"spline", u"bezier", u"unknown"};
  const double times[] = {kNaN, -kInf, -1e300, -2147483649.5, -0.5, 0, 10, 15.5, 20, 25.25, 1e12, 1e300, kInf};
  for (int32_t type = 0; type < 16; ++type) {
    if (type == 12) continue;
    for (const char16_t* method : methods) {
      for (bool withSequence : {false, true}) {
        const std::string name(method, method + std::char_traits<char16_t>::length(method));
        SCOPED_TRACE(::testing::Message() << "type " << type << " method " << name << " sequence " << withSequence);
        SXMLDocument doc;
        const std::u16string text = Document(type, method, withSequence);
        ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
        SXMLDocument* e = doc.GetChildTag(SXMLDocument::tagElement, u"sequencer");
        ASSERT_NE(e, nullptr);
        std::unique_ptr<Sequencer> s(Sequencer::CreateSequencer(type));
        ASSERT_NE(s, nullptr);
        s->ReadElement(*e, type);
        EXPECT_EQ(s->GetKeyFrameCount(), 7u);
        for (double t : times) Evaluate(*s, t);
        // Written, read into a new one and written again: the same text.
        const std::u16string first = Written(*s, type, 1);
        SXMLDocument again;
        ASSERT_EQ(again.ParseText(first.c_str(), nullptr), 0);
        std::unique_ptr<Sequencer> back(Sequencer::CreateSequencer(type));
        back->ReadElement(*again.GetChildTag(SXMLDocument::tagElement, u"sequencer"), type);
        EXPECT_EQ(Written(*back, type, 1), first);
        for (double t : times) Evaluate(*back, t);
        // A second read into the same sequencer adds the keys again.
        s->ReadElement(*e, type);
        EXPECT_EQ(s->GetKeyFrameCount(), 14u);
        for (double t : times) Evaluate(*s, t);
        std::unique_ptr<Sequencer> copy(s->Duplicate());
        EXPECT_EQ(Written(*copy, type, 1), Written(*s, type, 1));
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

SXMLDocument* Element(SXMLDocument& doc, const char16_t* text) {
  EXPECT_EQ(doc.ParseText(text, nullptr), 0);
  return doc.GetChildTag(SXMLDocument::tagElement, u"sequencer");
}

TEST(ComposerHostileSequencer, KeysOfOneFrameKeepTheirDocumentOrder) {
  SXMLDocument doc;
  SXMLDocument* e = Element(doc,
      u"<sequencer><keyframe frame=\"5\" value=\"1\"/><keyframe frame=\"9\" value=\"9\"/>"
      u"<keyframe frame=\"5\" value=\"2\"/><keyframe frame=\"5\" value=\"3\"/>"
      u"<keyframe frame=\"5\" value=\"4\"/></sequencer>");
  ASSERT_NE(e, nullptr);
  S3DSceneComposer::IntegerSequencer s;
  s.ReadElement(*e, typeInteger);
  ASSERT_EQ(s.GetKeyFrameCount(), 5u);
  const int32_t want[] = {1, 2, 3, 4, 9};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(s.GetInteger(i), want[i]) << i;
  // Written and read again: still in that order.
  S3DSceneComposer::IntegerSequencer back;
  SXMLDocument again;
  back.ReadElement(*Element(again, Written(s, typeInteger, 0).c_str()), typeInteger);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(back.GetInteger(i), want[i]) << i;
}

TEST(ComposerHostileSequencer, SpeedsAFloatCannotHoldReadAsZero) {
  const char16_t* const speeds[] = {u"1e39", u"-1e39", u"inf", u"-inf", u"nan", u"1e999"};
  for (const char16_t* speed : speeds) {
    std::u16string text = u"<sequencer interpolation=\"linear\"><keyframe frame=\"0\" value=\"0\" in_speed=\"";
    text += speed;
    text += u"\" out_speed=\"";
    text += speed;
    text += u"\"/><keyframe frame=\"10\" value=\"10\" in_speed=\"";
    text += speed;
    text += u"\"/></sequencer>";
    SXMLDocument doc;
    S3DSceneComposer::ScalarSequencer s;
    s.ReadElement(*Element(doc, text.c_str()), typeScalar);
    S3DKeyFrame key;
    ASSERT_TRUE(s.GetKeyFrame(0, key));
    EXPECT_EQ(key.in_speed, 0.0f);
    EXPECT_EQ(key.out_speed, 0.0f);
    // Speeds 0: the eased value 3.52 at frame 4, as for keys without speeds.
    EXPECT_NEAR(s.GetFrameScalar(4), 3.52, 1e-12);
  }
}

TEST(ComposerHostileSequencer, TimesBeyondEveryFrameGiveTheEndKeys) {
  S3DSceneComposer::ScalarSequencer scalar;
  S3DSceneComposer::VectorSequencer vector;
  S3DSceneComposer::RotationSequencer rotation;
  for (int32_t frame : {0, 10}) {
    const S3DKeyFrame key{frame, 0, 1.0f, 1.0f};
    const uint32_t i = frame ? 1 : 0;
    scalar.InsertKeyFrame(i, key);
    scalar.SetScalar(i, frame ? 4.0 : 2.0);
    vector.InsertKeyFrame(i, key);
    vector.SetVector(i, frame ? S3DVector{4, 5, 6} : S3DVector{1, 2, 3});
    rotation.InsertKeyFrame(i, key);
    S3DQuaternion q(1, 0, 0, 0);
    if (frame) q = S3DQuaternion(0, 0, 0, 1);  // a half turn about Z
    rotation.SetKeyQuaternion(i, q);
  }
  scalar.UpdateAllFrameValues();
  vector.UpdateAllFrameValues();
  rotation.UpdateAllFrameValues();
  ASSERT_TRUE(scalar.IsFrameTableValid() && vector.IsFrameTableValid() && rotation.IsFrameTableValid());
  const struct {
    double time;
    bool last;
  } cases[] = {{kInf, true}, {1e300, true}, {9.3e18, true}, {-kInf, false}, {-1e300, false}, {-9.3e18, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(scalar.GetFrameScalar(c.time), c.last ? 4.0 : 2.0);
    S3DVector v;
    vector.GetFrameVector(v, c.time);
    EXPECT_EQ(v.x, c.last ? 4.0 : 1.0);
    EXPECT_EQ(v.z, c.last ? 6.0 : 3.0);
    S3DMatrix m;
    rotation.GetFrameMatrix(m, c.time);
    EXPECT_NEAR(m.m[0][0], c.last ? -1.0 : 1.0, 1e-12);
    EXPECT_NEAR(m.m[2][2], 1.0, 1e-12);
  }
}

TEST(ComposerHostileSequencer, NaNTimesAreFrameZeroForEveryKeySearch) {
  // Keys before frame 0 only: frame 0 lies after the last key.
  S3DSceneComposer::IntegerSequencer integer;
  S3DSceneComposer::CommandSequencer command;
  S3DSceneComposer::MatrixSequencer matrix;
  for (int32_t frame : {-10, -5}) {
    const uint32_t i = frame == -5 ? 1 : 0;
    integer.InsertKeyFrame(i, S3DKeyFrame{frame, 0, 0, 0});
    integer.SetInteger(i, i + 1);
    command.InsertKeyFrame(i, S3DKeyFrame{frame, 0, 0, 0});
    command.SetString(i, i ? u"second" : u"first");
    matrix.InsertKeyFrame(i, S3DKeyFrame{frame, 0, 0, 0});
    matrix.SetMatrix(i, S3DMatrix(i + 1.0, i + 1.0, i + 1.0));
  }
  command.ChangeInterpolation(interpolateSelector);
  EXPECT_EQ(integer.GetFrameInteger(kNaN), 2);
  EXPECT_EQ(std::u16string(command.GetFrameCommand(kNaN, 0)), u"second");
  S3DMatrix m;
  matrix.GetFrameMatrix(m, kNaN);  // no table: blended from the keys
  EXPECT_EQ(m.m[1][1], 2.0);
}

TEST(ComposerHostileSequencer, MissingRotationEntriesAreNoRotation) {
  SXMLDocument doc;
  S3DSceneComposer::RotationSequencer s;
  s.ReadElement(*Element(doc,
                    u"<sequencer><sequence duration=\"3\" first_frame=\"0\">"
                    u"0 -1 0 1 0 0 0 0 1 / x / </sequence></sequencer>"),
                typeRotation);
  ASSERT_TRUE(s.IsFrameTableValid());
  ASSERT_EQ(s.GetFrameTableLength(), 3u);
  S3DMatrix m;
  for (double t : {1.0, 2.0}) {
    s.GetFrameMatrix(m, t);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 1.0 : 0.0, 1e-12) << t;
  }
  S3DSceneComposer::RotationSequencer range;
  ASSERT_EQ(range.SetFrameSequenceRange(0, 2), 0);
  range.GetFrameMatrix(m, 0.5);
  EXPECT_NEAR(m.m[0][0], 1.0, 1e-12);
}

}  // namespace

namespace s3d_composer_hostile_sequencer_test {

// Names outside the basic plane, a pose deleted while keys and a stock copy
// hold it, and a second read of the same element into the same sequencer.
TEST(ComposerHostileSequencer, PoseNamesOutsideTheBasicPlaneAndDeletedPoses) {
  const uint32_t before = HeapBlocks();
  {
    S3DModelPoseLibrary store;
    auto* smile = new S3DModelPose;
    smile->SetJointPoseAs(u"\U0001F600bone", new JointPose);
    store.AddPoseAs(u"\U0001F600", smile);
    store.AddPoseAs(u"\u8868\u60C5", new S3DModelPose);
    S3DSceneComposer::PoseSequencer s;
    s.SetStockParent(&store);
    const struct {
      int32_t frame;
      const char16_t* text;
    } keys[] = {{0, u"\U0001F600"},
                {10, u"\U0001F600,0.500,\u8868\u60C5,1.000,0.250"},
                {20, u"missing\U0001F601"},
                {30, u""}};
    for (const auto& k : keys) {
      const uint32_t i = s.FindKeyIndex(k.frame);
      s.InsertKeyFrame(i, S3DKeyFrame{k.frame, 0, 0, 0});
      s.SetString(i, k.text);
    }
    S3DPoseBlendValue v;
    s.GetFramePose(v, 0);
    EXPECT_EQ(S3DPoseOfId(v.pose1), smile);
    EXPECT_EQ(std::u16string(s.GetString(2)), u"missing\U0001F601");  // kept for a later store
    const std::u16string first = Written(s, typePose, 0);
    SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(first.c_str(), nullptr), 0);
    SXMLDocument* e = doc.GetChildTag(SXMLDocument::tagElement, u"sequencer");
    S3DSceneComposer::PoseSequencer back;
    back.SetStockParent(&store);
    back.ReadElement(*e, typePose);
    EXPECT_EQ(Written(back, typePose, 0), first);
    back.ReadElement(*e, typePose);  // a second read adds the keys again
    EXPECT_EQ(back.GetKeyFrameCount(), 8u);
    // The store's pose dies while both sequencers refer to it by id.
    store.RemovePoseAs(u"\U0001F600");
    for (S3DSceneComposer::PoseSequencer* q : {&s, &back}) {
      for (double t : {0.0, 5.0, 10.0, 25.0, kNaN, kInf}) {
        q->GetFramePose(v, t);
        EXPECT_TRUE(v.pose1 == 0 || S3DPoseOfId(v.pose1) != nullptr) << t;
        EXPECT_TRUE(v.pose2 == 0 || S3DPoseOfId(v.pose2) != nullptr) << t;
      }
      q->PurgeStock();
      q->Notify(nullptr, nullptr, 1);
      Written(*q, typePose, 1);
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_composer_hostile_sequencer_test {

// Keys put out of order by SetKeyFrame, methods changed back and forth with
// every key count, keys removed at both ends: every value read stays within
// the values held (ASan) and every heap block comes back.
TEST(ComposerHostileSequencer, ScrambledKeysAndMethodChangesOnEveryKeyCount) {
  const uint32_t before = HeapBlocks();
  const int32_t methods[] = {interpolateBezier, interpolateSpline, interpolateBezier, interpolateLinear,
                             interpolateSignal, interpolateBezier, 7, -1, interpolateSpline};
  for (int32_t type : {0, 1, 4, 6, 7, 8, 9, 11, 13, 15}) {
    for (uint32_t n = 0; n <= 8; ++n) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " keys " << n);
      std::unique_ptr<Sequencer> s(Sequencer::CreateSequencer(type));
      ASSERT_NE(s, nullptr);
      for (uint32_t k = 0; k < n; ++k) {
        const int32_t frame = static_cast<int32_t>(k * 7 % 5) * 3;  // repeats
        const uint32_t i = s->FindKeyIndex(frame);
        s->InsertKeyFrame(i, S3DKeyFrame{frame, k % 3 == 0 ? keyframeCorner : 0u, 1.0f, 0.5f});
        s->ParseValue(type, i, ValueText(type, static_cast<int>(k)));
      }
      // Descending frames, so one ordering pass leaves most out of place.
      for (uint32_t k = 0; k < n; ++k) s->SetKeyFrame(k, S3DKeyFrame{static_cast<int32_t>(100 - 10 * k), 0, 0, 0});
      for (int32_t method : methods) {
        s->SetInterpolateMethod(method);
        s->UpdateAllFrameValues();
        for (double t : {kNaN, -1.0, 0.0, 35.5, 60.0, 100.0, 1e9}) Evaluate(*s, t);
        std::unique_ptr<Sequencer> copy(s->Duplicate());
        Evaluate(*copy, 50.0);
      }
      s->RemoveKeyFrame(0);
      s->RemoveKeyFrame(s->GetKeyFrameCount() ? s->GetKeyFrameCount() - 1 : 0);
      s->RemoveKeyFrame(1000);
      s->UpdateAllFrameValues();
      for (double t : {0.0, 50.0}) Evaluate(*s, t);
      Written(*s, type, 1);
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_composer_hostile_sequencer_test {

// A store pose whose name holds the field separator: its name read back
// finds another pose ("a") or none, so the key keeps it by value instead.
TEST(ComposerHostileSequencer, PoseNamesWithTheSeparatorAreNoReferences) {
  const uint32_t before = HeapBlocks();
  {
    S3DModelPoseLibrary store;
    auto* comma = new S3DModelPose;
    comma->SetJointPoseAs(u"comma", new JointPose);
    auto* a = new S3DModelPose;
    a->SetJointPoseAs(u"a", new JointPose);
    store.AddPoseAs(u"a,0.500", comma);
    store.AddPoseAs(u"a", a);
    S3DSceneComposer::PoseSequencer s;
    s.SetStockParent(&store);
    s.InsertKeyFrame(0, S3DKeyFrame{0, 0, 0, 0});
    S3DPoseBlendValue v;
    v.pose1 = S3DPoseIdOf(comma);
    s.SetPose(0, v);
    const std::u16string text = s.GetString(0) ? s.GetString(0) : u"";
    // The text must find the same joints again, wherever it points.
    S3DPoseBlendValue parsed;
    s.ParsePoseReference(parsed, text.c_str());
    S3DModelPose* found = S3DPoseOfId(parsed.pose1);
    ASSERT_NE(found, nullptr) << std::string(text.begin(), text.end());
    EXPECT_NE(found, a);
    EXPECT_NE(found->GetJointPoseAs(u"comma"), nullptr);
    EXPECT_EQ(parsed.weight1, 0.0);
    // The property form of the value names no pose it does not find again.
    SString formatted;
    s.FormatPoseReference(formatted, v);
    s.ParsePoseReference(parsed, formatted.GetString());
    EXPECT_TRUE(formatted.IsEmpty() || S3DPoseOfId(parsed.pose1) == comma);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_composer_hostile_sequencer_test {

// One thread deletes and makes again the store's pose that keys refer to
// by id while another reads the sequencer's frames: a reader sees the pose
// or null, never a dead one (ASan), as the values hold weak ids only.
TEST(ComposerHostileSequencer, StorePosesDyingWhileAnotherThreadReadsFrames) {
  const uint32_t before = HeapBlocks();
  {
    S3DModelPoseLibrary store;
    store.AddPoseAs(u"A", new S3DModelPose);
    store.AddPoseAs(u"B", new S3DModelPose);
    S3DSceneComposer::PoseSequencer s;
    s.SetStockParent(&store);
    for (int32_t frame : {0, 10, 20}) {
      const uint32_t i = s.FindKeyIndex(frame);
      s.InsertKeyFrame(i, S3DKeyFrame{frame, 0, 0, 0});
      s.SetString(i, frame == 10 ? u"B,0.500" : u"A");
    }
    const uint32_t a = S3DPoseIdOf(store.GetPoseAs(u"A", false));
    std::atomic<bool> done{false};
    std::atomic<uint32_t> reads{0}, wrong{0};
    std::thread reader([&] {
      S3DPoseBlendValue v;
      while (!done.load()) {
        // Frame 2.5 blends A towards B (B's id, or 0 once it died); A lives.
        s.GetFramePose(v, 2.5);
        if (v.pose1 != a) ++wrong;
        s.GetFramePose(v, 12.5);
        if (v.pose2 != a) ++wrong;
        ++reads;
      }
    });
    // The store changes until the reader has read a while.
    for (int k = 0; k < 300 || reads.load() < 100; ++k) {
      store.RemovePoseAs(u"B");
      store.AddPoseAs(u"B", new S3DModelPose);
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
    // B's key keeps its old id, now dead: it reads as no pose.
    S3DPoseBlendValue v;
    s.GetFramePose(v, 10);
    EXPECT_EQ(v.pose1, 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_composer_hostile_sequencer_test {

// Many keys on one frame, then many in descending order: a document of
// 20,000 keys reads in well under a second of processor time in both
// builds.
TEST(ComposerHostileSequencer, ManyKeysOnOneFrameOrDescendingReadQuickly) {
  for (bool descending : {false, true}) {
    std::u16string text = u"<sequencer>";
    for (int k = 0; k < 20000; ++k) {
      text += u"<keyframe frame=\"";
      const std::string frame = std::to_string(descending ? 20000 - k : 7);
      text.append(frame.begin(), frame.end());
      text += u"\" value=\"1\"/>";
    }
    text += u"</sequencer>";
    SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
    S3DSceneComposer::IntegerSequencer s;
    const double start = test_support::ThreadCpuSeconds();
    s.ReadElement(*doc.GetChildTag(SXMLDocument::tagElement, u"sequencer"), typeInteger);
    const double seconds = test_support::ThreadCpuSeconds() - start;
    EXPECT_EQ(s.GetKeyFrameCount(), 20000u);
    EXPECT_LT(seconds, 1.0) << descending;
  }
}

}  // namespace
