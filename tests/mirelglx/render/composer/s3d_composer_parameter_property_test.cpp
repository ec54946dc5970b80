// Parameter properties: descriptor chains, raw values by type, pose texts,
// property elements, sequencer application, snapshots and value records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_typed_value.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_parameter_property_test {
using namespace MirelGL;
using composer_test::HeapBlocks;
using composer_test::Text;
using MSystem::SString;
using MSystem::SXMLDocument;
using Sequencer = S3DSceneComposer::Sequencer;

// A base class's 17 properties and a derived class's 2 (one of them hides
// the base's "position").
const PROPERTY_DESCRIPTOR kBaseEntries[17] = {
    {u"position", typePosition, 0, u"位置", u"アイテムの位置", 0, 0},
    {u"rotation", typeRotation, 0, u"回転", nullptr, 0, 0},
    {u"zoom", typeZoom, 0, u"拡大率", nullptr, 0, 0},
    {u"color", typeColor, 0, u"色", nullptr, 0, 0},
    {u"alpha", typeScalar, attrUIScalarSlider, u"透明度", nullptr, 0, 1},
    {u"count", typeInteger, attrFlagSetInteger, u"数", nullptr, 0, 0},
    {u"visible", typeBoolean, attrCategory1, u"表示", nullptr, 0, 0},
    {u"mode", typeSelector, attrStringEnumeration, u"モード", nullptr, 0, 0},
    {u"command", typeCommand, attrEditorCommand, u"コマンド", nullptr, 0, 0},
    {u"pose", typePose, 0, u"ポーズ", nullptr, 0, 0},
    {u"matrix", typeMatrix, 0, u"行列", nullptr, 0, 0},
    {u"direction", typeDirection, 0, u"方向", nullptr, 0, 0},
    {u"state", typeInteger, attrReadOnlyParam, u"状態", nullptr, 0, 0},
    {u"blob", typeBinary, 0, u"データ", nullptr, 0, 0},
    {u"m4", typeMatrix4, 0, u"4x4 行列", nullptr, 0, 0},
    {u"v4", typeVector4, attrAppExtension8, u"4 要素", nullptr, 0, 0},
    {u"v2", typeVector2, 0, u"2 要素", nullptr, 0, 0},
};
// The first member links to the next list towards the base; null ends the chain here. The count 17
// is written beside the array size, so an added property has to change both.
const PROPERTY_DESCRIPTOR_LIST kBaseList = {nullptr, 17, kBaseEntries};
const PROPERTY_DESCRIPTOR kDerivedEntries[2] = {
    {u"speed", typeScalar, 0, u"速度", nullptr, 0, 0},
    {u"position", typeScalar, 0, u"位置 (派生)", nullptr, 0, 0},
};
// Linking to kBaseList puts the base's 17 entries first, so "speed" gets index 17 and this
// "position" index 18. The bare index numbers used throughout the tests depend on this layout.
const PROPERTY_DESCRIPTOR_LIST kDerivedList = {&kBaseList, 2, kDerivedEntries};

// A property holder over a descriptor chain that keeps one value of each
// kind per index, its sequencers, and a small pose-name table.
class Holder : public S3DSceneComposer::ParameterProperty {
 public:
  // Each storage vector is sized to the whole chain, 19 for the default list, whatever the
  // property types are. Any valid index can therefore be used with any accessor; one past the
  // chain throws from at() in the value accessors.
  explicit Holder(const PROPERTY_DESCRIPTOR_LIST* list = &kDerivedList) : m_list(list) {
    const uint32_t n = S3DPropertyListCount(list);
    matrices.resize(n), vectors.resize(n), scalars.resize(n), integers.resize(n), booleans.resize(n);
    texts.resize(n), poses.resize(n), raws.resize(n), sequencers.resize(n);
  }
  std::vector<S3DMatrix> matrices;
  std::vector<S3DVector> vectors;
  std::vector<double> scalars;
  std::vector<int32_t> integers;
  std::vector<bool> booleans;
  std::vector<std::u16string> texts;
  std::vector<S3DPoseBlendValue> poses;
  std::vector<std::vector<uint8_t>> raws;
  // The holder owns these. A null entry means that the property has no sequencer, which is what
  // GetParameter then reports.
  std::vector<std::unique_ptr<Sequencer>> sequencers;
  // An id of 0 must not be used in this table, because FindPose returns 0 for a name that it does
  // not find.
  std::map<std::u16string, uint32_t> poseNames;
  std::vector<uint32_t> disabled;
  uint32_t reportedSize = 0;  // told to a null buffer instead of the real size

  // --- values (raw forms of codes 12-15 as bytes)
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t i) override { return out = matrices.at(i); }
  S3DVector& GetVector(S3DVector& out, uint32_t i) override { return out = vectors.at(i); }
  double GetScalar(uint32_t i) override { return scalars.at(i); }
  int32_t GetInteger(uint32_t i) override { return integers.at(i); }
  bool GetBoolean(uint32_t i) override { return booleans.at(i); }
  const char16_t* GetString(uint32_t i) override { return texts.at(i).c_str(); }
  S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t i) override { return out = poses.at(i); }
  void SetMatrix(uint32_t i, const S3DMatrix& v) override { matrices.at(i) = v; }
  void SetVector(uint32_t i, const S3DVector& v) override { vectors.at(i) = v; }
  void SetScalar(uint32_t i, double v) override { scalars.at(i) = v; }
  void SetInteger(uint32_t i, int32_t v) override { integers.at(i) = v; }
  void SetBoolean(uint32_t i, bool v) override { booleans.at(i) = v; }
  void SetString(uint32_t i, const char16_t* v) override { texts.at(i) = v ? v : u""; }
  void SetPose(uint32_t i, const S3DPoseBlendValue& v) override { poses.at(i) = v; }
  // Codes below typeBinary go to the base class, which builds the bytes from the typed getters.
  // The others are copied from raws, cut to the smaller of buffer and value: 8 stored bytes asked
  // for with a 64-byte buffer give 8.
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t i) override {
    if (GetPropertyType(i) < typeBinary) return ParameterProperty::GetVectorX(buffer, size, i);
    const std::vector<uint8_t>& r = raws.at(i);
    // A null buffer asks for the size. A nonzero reportedSize changes this answer but not the copy
    // below, which lets a test make the promised size and the delivered bytes disagree.
    if (!buffer) return reportedSize ? reportedSize : static_cast<uint32_t>(r.size());
    uint32_t n = size < r.size() ? size : static_cast<uint32_t>(r.size());
    // An empty vector may return a null data pointer, so the copy is skipped when there is nothing
    // to move.
    if (n) std::memcpy(buffer, r.data(), n);
    return n;
  }
  // A raw write replaces the old bytes completely, including their length, and reports the full
  // size as consumed. No length is checked against the property's type here.
  uint32_t SetVectorX(uint32_t i, const void* buffer, uint32_t size) override {
    if (GetPropertyType(i) < typeBinary) return ParameterProperty::SetVectorX(i, buffer, size);
    const auto* b = static_cast<const uint8_t*>(buffer);
    raws.at(i).assign(b, b + size);
    return size;
  }

  // --- properties
  const char16_t* GetName() override { return m_name.GetString(); }
  void SetName(const char16_t* name) override { m_name.SetString(name); }
  uint32_t GetPropertyCount() override { return S3DPropertyListCount(m_list); }
  const char16_t* GetPropertyKey(uint32_t i) override { return Field(i, &PROPERTY_DESCRIPTOR::key); }
  const char16_t* GetPropertyLabel(uint32_t i) override { return Field(i, &PROPERTY_DESCRIPTOR::label); }
  const char16_t* GetPropertyDescription(uint32_t i) override { return Field(i, &PROPERTY_DESCRIPTOR::description); }
  int32_t FindProperty(const char16_t* key) override { return S3DPropertyListFind(m_list, key); }
  int32_t GetPropertyType(uint32_t i) override {
    const PROPERTY_DESCRIPTOR* d = S3DPropertyListDescriptor(m_list, i);
    return d ? d->type : typeInvalid;
  }
  uint32_t GetPropertyFlags(uint32_t i) override {
    const PROPERTY_DESCRIPTOR* d = S3DPropertyListDescriptor(m_list, i);
    return d ? d->flags : 0;
  }
  // A range exists just for properties with the slider attribute. On false, lo and hi keep what
  // the caller had in them.
  bool GetPropertyRange(uint32_t i, double& lo, double& hi) override {
    const PROPERTY_DESCRIPTOR* d = S3DPropertyListDescriptor(m_list, i);
    if (!d || !(d->flags & attrUIScalarSlider)) return false;
    lo = d->minimum, hi = d->maximum;
    return true;
  }
  bool IsPropertyEnabled(uint32_t i) override {
    for (uint32_t d : disabled)
      if (d == i) return false;
    return true;
  }
  Sequencer* GetParameter(uint32_t i) override { return i < sequencers.size() ? sequencers[i].get() : nullptr; }
  // The sequencer is made on the first request from the property's type code and then kept, so
  // later calls return the same object. The returned pointer is borrowed and ends with
  // ResetParameter, with a successful SetParameter on that index, or with the holder.
  Sequencer* GetOrCreateParameter(uint32_t i) override {
    if (i >= sequencers.size()) return nullptr;
    if (!sequencers[i]) sequencers[i].reset(Sequencer::CreateSequencer(GetPropertyType(i)));
    return sequencers[i].get();
  }
  void ResetParameter(uint32_t i) override {
    if (i < sequencers.size()) sequencers[i].reset();
  }
  // Ownership passes to the holder whatever the result. A sequencer of the wrong type or for an
  // index past the end is deleted here, so the caller must not use the pointer after false.
  bool SetParameter(uint32_t i, Sequencer* s) override {
    if (i >= sequencers.size() || !Sequencer::IsSequencerOfType(GetPropertyType(i), s)) {
      delete s;
      return false;
    }
    sequencers[i].reset(s);
    return true;
  }
  uint32_t FindPose(const char16_t* name) override {
    auto it = poseNames.find(name);
    return it == poseNames.end() ? 0 : it->second;
  }
  // The map is keyed by name, so an id is found by walking it; if two names shared an id, the one
  // that sorts first would win. On false the output string is left as it was.
  bool GetPoseName(SString& out, uint32_t pose) override {
    for (const auto& [name, id] : poseNames)
      if (id == pose) return out.SetString(name.c_str()), true;
    return false;
  }

 private:
  // The pointer to member selects which text column to read, so key, label and description share
  // one bounds check. An index past the chain gives null, the same answer as an empty description.
  const char16_t* Field(uint32_t i, const char16_t* PROPERTY_DESCRIPTOR::*field) {
    const PROPERTY_DESCRIPTOR* d = S3DPropertyListDescriptor(m_list, i);
    return d ? d->*field : nullptr;
  }
  const PROPERTY_DESCRIPTOR_LIST* m_list;
  SString m_name;
};

int32_t Index(Holder& h, const char16_t* key) { return h.FindProperty(key); }

// The counts and indexes follow from 17 base entries followed by 2 derived ones. A lookup by key
// has to search the derived list first, otherwise "position" would resolve to 0 instead of 18.
TEST(ComposerPropertyChain, BaseListsHoldTheLowestIndexesAndDerivedKeysHideBaseOnes) {
  Holder h;
  EXPECT_EQ(h.GetPropertyCount(), 19u);
  EXPECT_EQ(Index(h, u"speed"), 17);
  EXPECT_EQ(Index(h, u"position"), 18);  // the derived key, not base index 0
  EXPECT_EQ(Index(h, u"rotation"), 1);
  EXPECT_EQ(Index(h, u"Rotation"), -1);  // exact comparison
  EXPECT_EQ(Index(h, nullptr), -1);
  EXPECT_EQ(std::u16string(h.GetPropertyLabel(18)), u"位置 (派生)");
  EXPECT_EQ(std::u16string(h.GetPropertyDescription(0)), u"アイテムの位置");
  EXPECT_EQ(h.GetPropertyDescription(1), nullptr);
  // Index 19 is the first one past the 19 properties. Type, key and flags each have a neutral
  // answer for it: typeInvalid, null and 0.
  EXPECT_EQ(h.GetPropertyType(19), typeInvalid);
  EXPECT_EQ(h.GetPropertyKey(19), nullptr);
  EXPECT_EQ(h.GetPropertyFlags(19), 0u);
  EXPECT_EQ(h.GetPropertyFlags(15), static_cast<uint32_t>(attrAppExtension8));
  EXPECT_EQ((h.GetPropertyFlags(6) & attrCategoryMask) >> attrCategoryShift, 1u);
  // Both start at -1, a value outside the 0 to 1 range of "alpha", so finding 1.0 in hi shows that
  // the call wrote it. Index 0 has no slider attribute and is refused.
  double lo = -1, hi = -1;
  EXPECT_TRUE(h.GetPropertyRange(4, lo, hi));
  EXPECT_EQ(hi, 1.0);
  EXPECT_FALSE(h.GetPropertyRange(0, lo, hi));
  EXPECT_EQ(h.GetGroupCaption(1), nullptr);
  EXPECT_EQ(h.GetAssets(), nullptr);
  EXPECT_EQ(std::u16string(h.GetTypeName()), u"Quillon4.SceneProperty");
  // A list that links back to itself is walked a bounded number of times.
  static PROPERTY_DESCRIPTOR_LIST loop = {nullptr, 2, kDerivedEntries};
  // The link is set after the definition and makes the chain endless. With 2 entries per visit,
  // the walk must stop after kMaxPropertyListDepth lists, which makes twice that number the first
  // invalid index.
  loop.next = &loop;
  EXPECT_EQ(S3DPropertyListCount(&loop), 2 * kMaxPropertyListDepth);
  EXPECT_EQ(S3DPropertyListFind(&loop, u"nothing"), -1);
  EXPECT_EQ(S3DPropertyListDescriptor(&loop, 2 * kMaxPropertyListDepth), nullptr);
  // Counts that pass INT32_MAX make no list (cut at INT32_MAX, index 5 read
  // entry 5 of a 2-entry list).
  static const PROPERTY_DESCRIPTOR_LIST huge2 = {nullptr, 0xF0000000u, nullptr};
  static const PROPERTY_DESCRIPTOR_LIST huge1 = {&huge2, 0xF0000000u, kDerivedEntries};
  // The two counts add up to 0x1E0000000, which would wrap to 0xE0000000 in 32 bits. The whole
  // chain is treated as empty, so even "speed", which is really the first entry of huge1, must not
  // be found.
  EXPECT_EQ(S3DPropertyListCount(&huge1), 0u);
  EXPECT_EQ(S3DPropertyListDescriptor(&huge1, 5), nullptr);
  EXPECT_EQ(S3DPropertyListFind(&huge1, u"speed"), -1);
}

// The calls name ParameterProperty explicitly to bypass the override in Holder, so the byte forms
// tested are those the base class builds from the typed getters and setters.
TEST(ComposerPropertyRaw, ValuesCrossInTheByteFormOfTheirType) {
  Holder h;
  h.scalars[4] = 0.5;
  h.texts[7] = u"abc";
  h.integers[5] = -9;
  h.booleans[6] = true;
  // The longest value written here is the 72-byte rotation. The row that passes 128 for index 14
  // names more than this buffer holds and relies on the base class writing nothing for a raw type.
  uint8_t buffer[80];
  const struct {
    uint32_t index;
    uint32_t size;
    uint32_t result;
  } reads[] = {
      {4, 4, 0},    // a scalar into 4 bytes: nothing
      {4, 8, 8},    {5, 4, 4},  {6, 1, 1},  {0, 24, 24}, {0, 23, 0},  {1, 72, 72}, {9, 32, 32},
      {7, 4, 4},    // two units, the second overwritten by the terminator
      {7, 8, 8},    // three units and the terminator
      {7, 80, 8},   {7, 1, 0},  {7, 2, 2},  {14, 128, 0}, {13, 0, 0}, {19, 8, 0},
  };
  for (const auto& c : reads) {
    // The 0xEE fill makes an unwanted write visible: when the expected result is 0, the first byte
    // must still hold the fill.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(h.ParameterProperty::GetVectorX(buffer, c.size, c.index), c.result) << c.index << "/" << c.size;
    if (c.result == 0) {
      EXPECT_EQ(buffer[0], 0xEE) << c.index << "/" << c.size;
    }
  }
  char16_t units[4];
  // Sizes are in bytes, so 4 means two units. One is kept for the terminator, which leaves "a" out
  // of "abc".
  ASSERT_EQ(h.ParameterProperty::GetVectorX(units, 4, 7), 4u);
  EXPECT_EQ(units[0], u'a');
  EXPECT_EQ(units[1], 0);
  ASSERT_EQ(h.ParameterProperty::GetVectorX(buffer, 8, 4), 8u);
  double d;
  std::memcpy(&d, buffer, 8);
  EXPECT_EQ(d, 0.5);
  // For a typed form a null buffer is no size query and gives 0, unlike the raw forms that Holder
  // answers itself.
  EXPECT_EQ(h.ParameterProperty::GetVectorX(nullptr, 8, 4), 0u);

  // Writes: a text needs its terminator inside the buffer.
  const char16_t noEnd[2] = {u'x', u'y'};
  // Neither of the two units is a terminator, so the text is refused whole and the old "abc"
  // stays, rather than being cut at the end of the buffer.
  EXPECT_EQ(h.ParameterProperty::SetVectorX(7, noEnd, 4), 0u);
  EXPECT_EQ(h.texts[7], u"abc");
  const char16_t text[4] = {u'h', u'i', 0, u'z'};
  // The result counts what was consumed: two units and the terminator make 6 bytes. The "z" behind
  // the terminator is not part of the value.
  EXPECT_EQ(h.ParameterProperty::SetVectorX(7, text, 8), 6u);
  EXPECT_EQ(h.texts[7], u"hi");
  uint8_t odd[7] = {0, u'q', 0, 0, 0};  // unaligned units: "q"
  // Starting at odd + 1 puts the units on an odd address. The bytes there read as "q" and a
  // terminator, 4 of the 6 bytes given.
  EXPECT_EQ(h.ParameterProperty::SetVectorX(7, odd + 1, 6), 4u);
  EXPECT_EQ(h.texts[7], u"q");
  const double two = 2.0;
  // Half a double is refused and 0.5 stays. Numbers have to arrive in their full size, and a short
  // buffer is not padded.
  EXPECT_EQ(h.ParameterProperty::SetVectorX(4, &two, 4), 0u);
  EXPECT_EQ(h.scalars[4], 0.5);
  EXPECT_EQ(h.ParameterProperty::SetVectorX(4, &two, 8), 8u);
  EXPECT_EQ(h.scalars[4], 2.0);
  const S3DPoseBlendValue pose{7, 8, 0.5, 0.25, 0.125};
  // The 32 bytes are two 4-byte pose ids followed by three 8-byte reals.
  EXPECT_EQ(h.ParameterProperty::SetVectorX(9, &pose, 32), 32u);
  EXPECT_EQ(h.poses[9].pose2, 8u);
  EXPECT_EQ(h.ParameterProperty::SetVectorX(13, &two, 8), 0u);  // raw forms are the subclass's
}

// A binary record written to a property of a typed form becomes that
// value: a real in it that is no number or infinite takes nothing and the
// value stays, for the position, rotation, scalar and pose weights; every
// finite record (a document's 1e60 too) is taken whole.
TEST(ComposerPropertyRaw, BinaryRecordsOfTypedPropertiesPassTheRuleForReals) {
  const double nan = std::nan(""), inf = HUGE_VAL, big = 1e60;
  // The offsets pick different places in the records: the second real of the position, the ninth
  // of the rotation (8 x 8 = 64), the scalar itself, and the second of the three reals in the
  // pose, behind its 8 bytes of ids.
  const struct {
    uint32_t index;  // position, rotation, alpha, pose
    uint32_t size;
    uint32_t at;  // the byte offset of the real changed
  } targets[] = {{0, 24, 8}, {1, 72, 64}, {4, 8, 0}, {9, 32, 16}};
  for (const auto& t : targets) {
    // The last two values are finite and must be taken; the first four must be refused. Covering
    // both signs shows that the sign does not matter for infinity or for nan.
    for (const double bad : {nan, -nan, inf, -inf, big, 0.25}) {
      SCOPED_TRACE(testing::Message() << "index " << t.index << " value " << bad);
      Holder h;
      uint8_t before[72] = {}, given[72] = {}, after[72] = {};
      // The current value is read first and then changed in a single real. A refusal can thus be
      // blamed on that real alone, and the same bytes serve as the expected value when nothing is
      // taken.
      ASSERT_EQ(h.ParameterProperty::GetVectorX(before, t.size, t.index), t.size);
      std::memcpy(given, before, t.size);
      std::memcpy(given + t.at, &bad, 8);
      uint32_t consumed = 99;
      // The verdict is "written" even for a refused real, because the record is binary and its
      // bytes are left to the property to judge. Just the consumed count tells the outcome: the
      // full size when taken, 0 when not.
      EXPECT_EQ(h.WriteProperty(t.index, {typeBinary, given, t.size}, &consumed), S3DWriteVerdict::written);
      const bool taken = std::isfinite(bad);
      EXPECT_EQ(consumed, taken ? t.size : 0u);
      ASSERT_EQ(h.ParameterProperty::GetVectorX(after, t.size, t.index), t.size);
      EXPECT_EQ(std::memcmp(after, taken ? given : before, t.size), 0);
    }
  }
}

TEST(ComposerPropertyPose, PoseTextsParseAndFormat) {
  Holder h;
  // The ids differ from 0, the id that an unknown or absent pose gets in the results below.
  h.poseNames = {{u"walk", 11}, {u"run", 12}};
  S3DPoseBlendValue v;
  const struct {
    const char16_t* text;
    S3DPoseBlendValue want;
  } parses[] = {
      {u"walk", {11, 0, 0, 0, 0}},
      {u"walk,0.5,run,0.25,0.75", {11, 12, 0.5, 0.25, 0.75}},
      {u"walk,0.5", {11, 0, 0.5, 0, 0}},
      {u"walk,0.5,run", {11, 12, 0.5, 0, 0}},
      {u"nobody,2", {0, 0, 2, 0, 0}},
      {u"walk,x,run,1,1", {11, 12, 0, 1, 1}},
      {u"", {0, 0, 0, 0, 0}},
      {nullptr, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : parses) {
    // Starting from nines shows that parts missing from the text are reset to 0. "walk,0.5" must
    // give no second pose and no further weights, and a null text must clear the whole value.
    v = S3DPoseBlendValue{9, 9, 9, 9, 9};
    // A bad part does not stop the parse. In "walk,x,run,1,1" the unreadable weight becomes 0 and
    // the rest is still read, and "nobody,2" gives pose 0 but keeps the weight 2.
    h.ParsePose(v, c.text);
    EXPECT_EQ(v.pose1, c.want.pose1) << (c.text ? "" : "null");
    EXPECT_EQ(v.pose2, c.want.pose2);
    EXPECT_NEAR(v.weight1, c.want.weight1, 1e-12);
    EXPECT_NEAR(v.weight2, c.want.weight2, 1e-12);
    EXPECT_NEAR(v.factor, c.want.factor, 1e-12);
  }
  const struct {
    S3DPoseBlendValue value;
    const char16_t* text;
  } formats[] = {
      {{11, 0, 0.5, 0, 0}, u"walk,0.500"},
      {{11, 0, 0.0, 0, 0}, u"walk"},
      {{11, 12, 0.5, 0.25, 0.75}, u"walk,0.500,run,0.250,0.750"},
      {{11, 99, 0.0, 0.25, 0.75}, u"walk"},  // an unnamed second pose is left out
      {{99, 12, 0.5, 0.25, 0.75}, u""},
      {{0, 0, 1, 0, 0}, u""},
  };
  SString out;
  for (const auto& c : formats) {
    // Weights are written with three decimals. A first weight of 0 is dropped when no second pose
    // follows, and without a name for the first pose the text is empty, even if the second one has
    // a name.
    h.FormatPose(out, c.value);
    EXPECT_EQ(Text(out), std::u16string(c.text));
  }
}

TEST(ComposerPropertyElements, ValuesAreWrittenAndReadExceptNoSerializeAndDisabledOnes) {
  // The block count is compared after the inner scope has closed, when the holders and documents
  // are destroyed. Anything still counted then was leaked by writing or reading.
  const uint32_t before = HeapBlocks();
  {
    Holder h;
    h.scalars[4] = 0.25;
    h.texts[8] = u"go";    // attrEditorCommand
    h.integers[12] = 5;    // attrReadOnlyParam
    h.integers[5] = 3;
    h.disabled = {11};
    SXMLDocument out;
    out.SetTag(u"item");
    EXPECT_EQ(h.WritePropertyValues(out), 0);
    std::vector<std::u16string> tags;
    for (uint32_t i = 0; i < out.GetChildCount(); ++i) tags.push_back(Text(out.GetChildAt(i)->GetTagName()));
    // Properties that still have their default value are written too, and so are both properties
    // with the key "position", the base's and the derived one.
    EXPECT_EQ(tags.size(), 16u);  // 19 less the command, the read-only and the disabled one
    for (const char16_t* skipped : {u"command", u"state", u"direction"})
      EXPECT_EQ(out.GetChildTag(SXMLDocument::tagElement, skipped), nullptr);
    EXPECT_EQ(Text(out.GetChildTag(SXMLDocument::tagElement, u"alpha")->GetAttrString(u"value", u"")), u"0.25");

    Holder back;
    SXMLDocument in;
    ASSERT_EQ(in.ParseText(u"<item><count value=\"7\"/><state value=\"9\"/><command value=\"x\"/>"
                           u"<direction value=\"1 2 3\"/><unknown value=\"1\"/><alpha/>"
                           u"<position value=\"2.5\"/><visible value=\"TRUE\"/></item>",
                           nullptr),
              0);
    // The result is 0 although the document holds an unknown element, an element without a value
    // and an unreadable boolean. Such entries are passed over and do not stop the ones behind
    // them.
    EXPECT_EQ(back.ReadPropertyValues(*in.GetChildTag(SXMLDocument::tagElement, u"item")), 0);
    EXPECT_EQ(back.integers[5], 7);
    EXPECT_EQ(back.integers[12], 0);       // read-only: not read
    EXPECT_EQ(back.texts[8], u"");         // editor command: not read
    EXPECT_EQ(back.vectors[11].x, 1.0);    // enabled in this holder
    EXPECT_EQ(back.scalars[18], 2.5);      // the derived "position"
    EXPECT_FALSE(back.booleans[6]);        // "TRUE" is no boolean
    // The count is disabled and set to 0 before the same document is read again. The 7 that the
    // first pass took from it must not come back.
    back.disabled = {5};
    back.integers[5] = 0;
    back.ReadPropertyValues(*in.GetChildTag(SXMLDocument::tagElement, u"item"));
    EXPECT_EQ(back.integers[5], 0);        // disabled: not read
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerPropertyApply, SequencersSetTheirPropertiesByType) {
  Holder h;
  auto* scalar = new S3DSceneComposer::ScalarSequencer;
  scalar->InsertKeyFrame(0, S3DKeyFrame{0, 0, 1, 1});
  scalar->InsertKeyFrame(1, S3DKeyFrame{10, 0, 1, 1});
  scalar->SetScalar(0, 0.0);
  scalar->SetScalar(1, 10.0);
  // The frame values are brought up to date after the keys and their scalars are set, before a
  // value between the keys is asked for.
  scalar->UpdateAllFrameValues();
  // From here the holder owns the sequencer. The raw pointer stays usable below because the entry
  // is not replaced or reset before the holder ends.
  ASSERT_TRUE(h.SetParameter(4, scalar));
  // The curve runs from 0 at frame 0 to 10 at frame 10, so frame 4.5 gives 4.5.
  h.ApplyParameterValue(typeScalar, 4, scalar, 0, 4.5);
  EXPECT_NEAR(h.scalars[4], 4.5, 1e-12);
  // This sequencer stays with the test's own pointer. ApplyParameterValue takes it as an argument
  // and does not need it to be stored in the holder.
  auto command = std::make_unique<S3DSceneComposer::CommandSequencer>();
  command->SetInterpolateMethod(interpolateSignal);
  command->InsertKeyFrame(0, S3DKeyFrame{5, 0, 0, 0});
  command->SetString(0, u"fire");
  h.ApplyParameterValue(typeCommand, 8, command.get(), 2, 5.0);
  EXPECT_EQ(h.texts[8], u"fire");
  // With signal interpolation the text holds at its key, frame 5, and not after it. Applying frame
  // 6 therefore overwrites "fire" with an empty text rather than leaving the property alone.
  h.ApplyParameterValue(typeCommand, 8, command.get(), 2, 6.0);
  EXPECT_EQ(h.texts[8], u"");
  // Raw forms only when the sequencer gives the whole form.
  S3DSceneComposer::VectorXSequencer four(4), two(2);
  const double v4[4] = {1, 2, 3, 4};
  four.InsertKeyFrame(0, S3DKeyFrame{0, 0, 0, 0});
  four.SetVectorX(0, v4, sizeof v4);
  four.UpdateAllFrameValues();
  h.ApplyParameterValue(typeVector4, 15, &four, 0, 0.0);
  // Four reals of 8 bytes each make the 32-byte form, so this value is stored.
  ASSERT_EQ(h.raws[15].size(), 32u);
  double got[4];
  std::memcpy(got, h.raws[15].data(), 32);
  EXPECT_EQ(got[3], 4.0);
  two.InsertKeyFrame(0, S3DKeyFrame{0, 0, 0, 0});
  // Two reals are half of what typeVector4 needs. The stored bytes must stay as they were, which
  // the 4.0 in the last place confirms.
  h.ApplyParameterValue(typeVector4, 15, &two, 0, 0.0);  // 16 bytes for a 32-byte form
  std::memcpy(got, h.raws[15].data(), 32);
  EXPECT_EQ(got[3], 4.0);
  h.ApplyParameterValue(typeBinary, 13, &four, 0, 0.0);
  EXPECT_TRUE(h.raws[13].empty());
  h.ApplyParameterValue(typeScalar, 4, nullptr, 0, 0.0);  // nothing to apply
  EXPECT_NEAR(h.scalars[4], 4.5, 1e-12);
}

TEST(ComposerPropertySnapshot, SnapshotsRestoreTheValueAndASequencerCopy) {
  const uint32_t before = HeapBlocks();
  {
    Holder h;
    h.scalars[17] = 1.5;
    Sequencer* s = h.GetOrCreateParameter(17);
    ASSERT_NE(s, nullptr);
    s->InsertKeyFrame(0, S3DKeyFrame{3, 0, 0, 0});
    S3DPropertySnapshot snap;
    h.GetPropertySnapshot(snap, 17);
    EXPECT_EQ(Text(snap.value), u"1.5");
    ASSERT_NE(snap.sequencer, nullptr);
    EXPECT_NE(snap.sequencer, s);
    EXPECT_TRUE(snap.ownsSequencer);
    // Taking a second snapshot into the same object has to release the copy from the first. The
    // block count at the end of the test would show it otherwise.
    h.GetPropertySnapshot(snap, 17);  // the previous copy is deleted
    h.scalars[17] = 0;
    h.ResetParameter(17);
    // Restoring moves the copied sequencer into the holder. The snapshot must then drop its
    // pointer and its ownership flag, or the same object would be deleted twice.
    h.SetPropertySnapshot(17, snap);
    EXPECT_EQ(h.scalars[17], 1.5);
    ASSERT_NE(h.GetParameter(17), nullptr);
    EXPECT_EQ(h.GetParameter(17)->GetKeyFrameCount(), 1u);
    EXPECT_EQ(snap.sequencer, nullptr);
    EXPECT_FALSE(snap.ownsSequencer);
    // Index 4 never got a sequencer, so its snapshot carries the value alone and no sequencer is
    // created on the way.
    S3DPropertySnapshot plain;
    h.GetPropertySnapshot(plain, 4);
    EXPECT_EQ(plain.sequencer, nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerPropertyRecord, RecordsHoldTheRawFormOfTheProperty) {
  const uint32_t before = HeapBlocks();
  {
    Holder h;
    // 100 units and the terminator are 101 x 2 = 202 bytes.
    h.texts[7].assign(100, u'k');  // 202 bytes: a heap block
    h.scalars[4] = 0.75;
    h.raws[14].assign(128, 3);
    h.raws[13].assign(300, 1);
    // One record is reused for the whole table, so each call must replace the previous content,
    // going from heap to inline storage and back, without leaking a block.
    S3DSceneComposer::TypedValue r;
    const struct {
      uint32_t index;
      int32_t type;
      uint32_t length;
      bool inlineBytes;
    } cases[] = {
        {7, typeSelector, 202, false}, {4, typeScalar, 8, true},  {0, typePosition, 24, true},
        {10, typeMatrix, 72, true},    {9, typePose, 32, true},   {6, typeBoolean, 1, true},
        {14, typeMatrix4, 128, true},  {13, typeBinary, 300, false}, {16, typeVector2, 0, false},
        {19, typeInvalid, 0, false},
    };
    for (const auto& c : cases) {
      h.GetPropertyValueRecord(r, c.index);
      EXPECT_EQ(r.GetType(), c.type) << c.index;
      EXPECT_EQ(r.GetLength(), c.length) << c.index;
      // The inline flag is checked just for records with content. The unfilled vector at index 16
      // and the invalid index 19 must have length 0 and a null data pointer.
      if (c.length) {
        EXPECT_EQ(r.IsInline(), c.inlineBytes) << c.index;
      } else {
        EXPECT_EQ(r.GetData(), nullptr) << c.index;
      }
    }
    h.GetPropertyValueRecord(r, 4);
    EXPECT_EQ(r.AsDouble(), 0.75);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_composer_parameter_property_test {

// A holder that reports a huge raw size gets no record of that size: the
// size is checked against the cap before anything is allocated.
TEST(ComposerPropertyRecord, HugeReportedSizesAllocateNothing) {
  Holder h;
  h.raws[13].assign(8, 1);
  h.reportedSize = 0xFFFFFFF0u;
  // The record starts with a valid scalar, so finding an empty typeBinary record afterwards shows
  // that the old value was dropped even though the new one was refused.
  S3DSceneComposer::TypedValue r(1.0, typeScalar);
  {
    composer_test::LargestRequest largest;
    h.GetPropertyValueRecord(r, 13);
    EXPECT_LE(largest.Get(), size_t{SceneLimits::kMaxRawValueBytes});
  }
  EXPECT_EQ(r.GetType(), typeBinary);
  EXPECT_EQ(r.GetLength(), 0u);
  // A size within the cap that the holder then does not fill keeps what
  // it wrote.
  h.reportedSize = 64;
  // The 64 reported bytes are acceptable, but Holder copies just the 8 it has. The length must
  // follow the bytes delivered, not the size announced.
  h.GetPropertyValueRecord(r, 13);
  EXPECT_EQ(r.GetLength(), 8u);
  composer_test::ValueHolder lying;
  lying.rawReport = 0xFFFFFFF0u;
  MSystem::SArray<S3DMatrix> matrices;
  {
    composer_test::LargestRequest largest;
    // The matrix-array reader has to refuse the same impossible size by itself, with no large
    // request and with the output array left empty.
    EXPECT_FALSE(lying.GetMatrixArray(matrices, 0));
    EXPECT_LE(largest.Get(), size_t{SceneLimits::kMaxRawValueBytes});
  }
  EXPECT_EQ(matrices.GetLength(), 0u);
}

}  // namespace
