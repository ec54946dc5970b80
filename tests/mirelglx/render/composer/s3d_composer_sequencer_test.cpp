// The sequencer base: key search, easing, ordering and the document element.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_sequencer_test {
using namespace MirelGL;
using composer_test::Text;

// One scalar per key and a default; values follow their keys.
class KeyValueSequencer : public S3DSceneComposer::Sequencer {
 public:
  std::vector<double> values;
  double def = 0.0;
  int rebuilds = 0;

  double GetScalar(uint32_t index) override { return index < values.size() ? values[index] : def; }
  void SetScalar(uint32_t index, double v) override {
    if (index < values.size())
      values[index] = v;
    else
      def = v;
  }
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override {
    if (index > values.size()) index = static_cast<uint32_t>(values.size());
    Sequencer::InsertKeyFrame(index, key);
    values.insert(values.begin() + index, 0.0);
  }
  void SwapKeyFrame(uint32_t a, uint32_t b) override {
    Sequencer::SwapKeyFrame(a, b);
    std::swap(values[a], values[b]);
  }
  void UpdateAllFrameValues() override { ++rebuilds; }
  Sequencer* Duplicate() override { return new KeyValueSequencer(*this); }

  void Add(int32_t frame, double value, float in = 1, float out = 1) {
    S3DKeyFrame key{frame, 0, in, out};
    uint32_t i = FindKeyIndex(frame);
    InsertKeyFrame(i, key);
    values[i] = value;
  }
  std::vector<int32_t> Frames() {
    std::vector<int32_t> out;
    S3DKeyFrame key;
    for (uint32_t i = 0; GetKeyFrame(i, key); ++i) out.push_back(key.frame);
    return out;
  }
};

TEST(ComposerSequencerKeys, FindKeyIndexGivesTheOrderPosition) {
  KeyValueSequencer s;
  EXPECT_EQ(s.FindKeyIndex(7), 0u);
  for (int32_t f : {0, 10, 20}) s.Add(f, f);
  const struct {
    int32_t frame;
    uint32_t index;
    int32_t found;
  } cases[] = {{-5, 0, -1}, {0, 0, 0}, {10, 1, 1}, {15, 2, -1}, {20, 2, 2}, {25, 3, -1}, {INT32_MIN, 0, -1}, {INT32_MAX, 3, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(s.FindKeyIndex(c.frame), c.index) << c.frame;
    EXPECT_EQ(s.FindKeyFrame(c.frame), c.found) << c.frame;
  }
  int32_t first = 1, last = 1;
  EXPECT_TRUE(s.GetKeyFrameRange(first, last));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 20);
  KeyValueSequencer empty;
  EXPECT_FALSE(empty.GetKeyFrameRange(first, last));
  EXPECT_EQ(first + last, 0);
}

TEST(ComposerSequencerKeys, ProgressIsEasedByTheKeySpeeds) {
  const struct {
    float speed;
    double frame;
    uint32_t index;
    double progress;
  } cases[] = {
      {1, 5, 0, 0.5},   {0, 5, 0, 0.5}, {0, 2, 0, 0.104}, {1, 2.5, 0, 0.25}, {1, -3, 0, 0.0},
      {1, 10, 1, 0.0},  {1, 12, 1, 0.0}, {0, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    KeyValueSequencer s;
    s.Add(0, 0, c.speed, c.speed);
    s.Add(10, 1, c.speed, c.speed);
    double progress = -1;
    EXPECT_EQ(s.GetKeyFrameProgress(progress, c.frame), c.index) << c.frame;
    EXPECT_NEAR(progress, c.progress, 1e-12) << c.speed << " at " << c.frame;
  }
  KeyValueSequencer empty;
  double progress = -1;
  EXPECT_EQ(empty.GetKeyFrameProgress(progress, 3), 0u);
  EXPECT_EQ(progress, 0.0);
}

TEST(ComposerSequencerKeys, NormalizingMovesEachKeyOnePlaceAPassAndTheValuesWithIt) {
  KeyValueSequencer s;
  for (int32_t f : {0, 1, 2}) s.Add(f, f);
  const int32_t frames[] = {30, 20, 10};
  for (uint32_t i = 0; i < 3; ++i) {
    S3DKeyFrame key{frames[i], 0, 1, 1};
    ASSERT_TRUE(s.SetKeyFrame(i, key));
    s.values[i] = frames[i] / 10.0;
  }
  EXPECT_FALSE(s.SetKeyFrame(3, S3DKeyFrame{}));
  EXPECT_TRUE(s.NormalizeKeyFrameOrder());
  EXPECT_EQ(s.Frames(), (std::vector<int32_t>{20, 10, 30}));
  EXPECT_TRUE(s.NormalizeKeyFrameOrder());
  EXPECT_EQ(s.Frames(), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(s.values, (std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(s.NormalizeKeyFrameOrder());
  s.RemoveKeyFrame(7);
  s.RemoveKeyFrame(0);
  EXPECT_EQ(s.Frames(), (std::vector<int32_t>{20, 30}));
}

TEST(ComposerSequencerElement, ReadsKeysDefaultsAndMethodAndWritesThemBack) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(u"<sequencer interpolation=\"spline\">"
                            u"<default value=\"4.5\"/>"
                            u"<keyframe frame=\"10\" flags=\"corner\" in_speed=\"1\" out_speed=\"0.5\" value=\"2\"/>"
                            u"<keyframe frame=\"10\" value=\"3\"/>"
                            u"<keyframe frame=\"-4\" flags=\"x|corner\" in_speed=\"abc\" value=\"bad\"/>"
                            u"<other/></sequencer>",
                            nullptr),
              0);
    MSystem::SXMLDocument* element = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequencer");
    ASSERT_NE(element, nullptr);
    KeyValueSequencer s;
    EXPECT_EQ(s.ReadElement(*element, typeScalar), 0);
    EXPECT_EQ(s.GetInterpolateMethod(), interpolateSpline);
    EXPECT_EQ(s.rebuilds, 1);
    EXPECT_EQ(s.def, 4.5);
    ASSERT_EQ(s.Frames(), (std::vector<int32_t>{-4, 10, 10}));
    // Keys of frame 10 in document order.
    EXPECT_EQ(s.values, (std::vector<double>{0, 2, 3}));
    S3DKeyFrame key;
    ASSERT_TRUE(s.GetKeyFrame(1, key));
    EXPECT_EQ(key.flags, 1u);
    EXPECT_EQ(key.in_speed, 1.0f);
    EXPECT_EQ(key.out_speed, 0.5f);
    ASSERT_TRUE(s.GetKeyFrame(2, key));
    EXPECT_EQ(key.in_speed + key.out_speed, 0.0f);  // missing speeds ease in and out
    ASSERT_TRUE(s.GetKeyFrame(0, key));
    EXPECT_EQ(key.flags, 1u);

    MSystem::SXMLDocument out;
    out.SetTag(u"sequencer");
    EXPECT_EQ(s.WriteElement(out, typeScalar, 1), 0);  // no table: no "sequence"
    EXPECT_EQ(out.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequence"), nullptr);
    EXPECT_EQ(Text(out.GetAttrString(u"interpolation", u"")), u"spline");
    MSystem::SXMLDocument* k = out.GetChildAt(2);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(Text(k->GetAttrString(u"in_speed", u"")), u"1.");
    EXPECT_EQ(Text(k->GetAttrString(u"out_speed", u"")), u"0.5");
    EXPECT_EQ(Text(k->GetAttrString(u"flags", u"")), u"corner");
    EXPECT_EQ(Text(k->GetAttrString(u"value", u"")), u"2.");

    KeyValueSequencer back;
    EXPECT_EQ(back.ReadElement(out, typeScalar), 0);
    EXPECT_EQ(back.Frames(), s.Frames());
    // Keys of one frame come back in the order they were written.
    EXPECT_EQ(back.values, s.values);
    EXPECT_EQ(back.def, s.def);
    std::unique_ptr<S3DSceneComposer::Sequencer> copy(s.Duplicate());
    EXPECT_EQ(copy->GetKeyFrameCount(), 3u);
    EXPECT_EQ(copy->GetInterpolateMethod(), interpolateSpline);
    EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Quillon4.SceneSequencer");
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

TEST(ComposerSequencerElement, UnknownMethodsKeepTheCurrentOne) {
  MSystem::SXMLDocument e;
  e.SetTag(u"sequencer");
  e.SetAttrString(u"interpolation", u"Linear");
  KeyValueSequencer s;
  s.SetInterpolateMethod(interpolateSelector);
  s.ReadElement(e, typeScalar);
  EXPECT_EQ(s.GetInterpolateMethod(), interpolateSelector);
  // A code without keyword writes no attribute.
  s.SetInterpolateMethod(9);
  MSystem::SXMLDocument out;
  out.SetTag(u"sequencer");
  out.SetAttrString(u"interpolation", u"old");
  s.WriteElement(out, typeScalar, 0);
  EXPECT_EQ(out.GetAttribute(u"interpolation"), nullptr);
}

}  // namespace

namespace s3d_composer_sequencer_test {

// "bezier" in a document of a sequencer with one value per key: the keys'
// values are read and written one per key, not at 3k (where they fell on
// the default value and were lost).
TEST(ComposerSequencerElement, BezierIsThreeValuesPerKeyOnlyWhereTheLayoutHasThem) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(u"<sequencer interpolation=\"bezier\"><default value=\"d\"/>"
                            u"<keyframe frame=\"0\" value=\"1.5\"/><keyframe frame=\"10\" value=\"2.5\"/></sequencer>",
                            nullptr),
              0);
    MSystem::SXMLDocument* e = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequencer");
    const struct {
      int32_t type;
      const char16_t* key1;
    } cases[] = {{typeScalar, u"2.5"}, {typeCommand, u"2.5"}, {typeInteger, u"0"}, {typePose, u"2.5"}};
    for (const auto& c : cases) {
      std::unique_ptr<S3DSceneComposer::Sequencer> s(S3DSceneComposer::Sequencer::CreateSequencer(c.type));
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->ReadElement(*e, c.type), 0);
      MSystem::SString text;
      s->FormatValue(text, c.type, 1);
      EXPECT_EQ(Text(text), std::u16string(c.key1)) << c.type;
      MSystem::SXMLDocument out;
      out.SetTag(u"sequencer");
      s->WriteElement(out, c.type, 0);
      std::unique_ptr<S3DSceneComposer::Sequencer> back(S3DSceneComposer::Sequencer::CreateSequencer(c.type));
      back->ReadElement(out, c.type);
      back->FormatValue(text, c.type, 1);
      EXPECT_EQ(Text(text), std::u16string(c.key1)) << c.type;
    }
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
