// Pose sequencers: pose texts, blend values, the pose stock and its element.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "support/cpu_clock.h"


namespace s3d_composer_pose_sequencer_test {
using namespace MirelGL;
using composer_test::HeapBlocks;
using composer_test::Text;
using PoseSequencer = S3DSceneComposer::PoseSequencer;
using Sequencer = S3DSceneComposer::Sequencer;
using MSystem::SString;

std::u16string Str(const char16_t* s) { return s ? s : u"<null>"; }

// A pose with one joint entry, so copies can be told from empty poses.
S3DModelPose* JointedPose(const char16_t* bone) {
  auto* pose = new S3DModelPose;
  pose->SetJointPoseAs(bone, new JointPose);
  return pose;
}

// The owner's store: poses "A" and "B" (each with one joint entry).
struct Store {
  S3DModelPoseLibrary library;
  S3DModelPose* a = JointedPose(u"arm");
  S3DModelPose* b = JointedPose(u"leg");
  Store() {
    library.AddPoseAs(u"A", a);
    library.AddPoseAs(u"B", b);
  }
  uint32_t A() { return S3DPoseIdOf(a); }
  uint32_t B() { return S3DPoseIdOf(b); }
};

void AddKey(Sequencer& s, int32_t frame, const char16_t* text, float speed = 1.0f) {
  uint32_t i = s.FindKeyIndex(frame);
  s.InsertKeyFrame(i, S3DKeyFrame{frame, 0, speed, speed});
  if (text) s.SetString(i, text);
}

S3DPoseBlendValue Value(uint32_t pose1, uint32_t pose2, double w1, double w2, double f) {
  S3DPoseBlendValue v;
  v.pose1 = pose1, v.pose2 = pose2, v.weight1 = w1, v.weight2 = w2, v.factor = f;
  return v;
}

void ExpectValue(const S3DPoseBlendValue& got, const S3DPoseBlendValue& want, const char* what) {
  EXPECT_EQ(got.pose1, want.pose1) << what;
  EXPECT_EQ(got.pose2, want.pose2) << what;
  EXPECT_NEAR(got.weight1, want.weight1, 1e-12) << what;
  EXPECT_NEAR(got.weight2, want.weight2, 1e-12) << what;
  EXPECT_NEAR(got.factor, want.factor, 1e-12) << what;
}

TEST(ComposerPoseIds, IdsAreStableAndADeletedPoseResolvesToNull) {
  auto* pose = new S3DModelPose;
  const uint32_t id = S3DPoseIdOf(pose);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(S3DPoseIdOf(pose), id);
  EXPECT_EQ(S3DPoseOfId(id), pose);
  delete pose;
  EXPECT_EQ(S3DPoseOfId(id), nullptr);
  auto* next = new S3DModelPose;  // may take the same address
  EXPECT_NE(S3DPoseIdOf(next), id);
  EXPECT_EQ(S3DPoseOfId(id), nullptr);
  delete next;
  EXPECT_EQ(S3DPoseIdOf(nullptr), 0u);
  EXPECT_EQ(S3DPoseOfId(0), nullptr);
  EXPECT_EQ(S3DPoseOfId(0x7FFFFFFF), nullptr);
}

TEST(ComposerPoseSequencer, FramePosesBlendKeysByTheirRules) {
  Store store;
  S3DPoseBlendValue out;
  {
    PoseSequencer empty;
    ExpectValue(empty.GetFramePose(out, 3), Value(0, 0, 0, 0, 0), "no keys");
  }
  // The same pose at both keys: the weight moves, no second pose.
  PoseSequencer same;
  same.SetStockParent(&store.library);
  AddKey(same, 0, u"A");
  AddKey(same, 10, u"A,1.000");
  EXPECT_EQ(Str(same.GetString(1)), u"A,1.000");
  ExpectValue(same.GetFramePose(out, 5), Value(store.A(), 0, 0.5, 0, 0), "same pose at 5");
  // Two poses: the time is taken at its frame.
  PoseSequencer two;
  two.SetStockParent(&store.library);
  AddKey(two, 0, u"A");
  AddKey(two, 10, u"B");
  const struct {
    double t;
    S3DPoseBlendValue want;
    const char* what;
  } cases[] = {
      {2.5, Value(store.A(), store.B(), 0, 0, 0.2), "2.5 is frame 2"},
      {0, Value(store.A(), 0, 0, 0, 0), "at the first key"},
      {-4, Value(store.A(), 0, 0, 0, 0), "before the first key"},
      {10, Value(store.B(), 0, 0, 0, 0), "at the last key"},
      {99, Value(store.B(), 0, 0, 0, 0), "after the last key"},
  };
  for (const auto& c : cases) ExpectValue(two.GetFramePose(out, c.t), c.want, c.what);
  // A key without a pose: both sides as they are, with the progress.
  AddKey(two, 20, u"");
  ExpectValue(two.GetFramePose(out, 15), Value(store.B(), 0, 0, 0, 0.5), "towards an empty key");
}

TEST(ComposerPoseSequencer, TextsNamingStoredPosesAreKeptAndOthersGoToTheStock) {
  const uint32_t before = HeapBlocks();
  {
    Store store;
    PoseSequencer s;
    s.SetStockParent(&store.library);
    AddKey(s, 0, u"A");
    AddKey(s, 10, u"B,0.25");
    S3DPoseBlendValue v;
    ExpectValue(s.GetPose(v, 0), Value(store.A(), 0, 0, 0, 0), "name");
    ExpectValue(s.GetPose(v, 1), Value(store.B(), 0, 0.25, 0, 0), "weighted name");
    EXPECT_EQ(Str(s.GetString(1)), u"B,0.250");
    EXPECT_EQ(s.GetPoseStock().GetPoseCount(), 0u);
    // A pose that no library names is stored by value under a new name.
    std::unique_ptr<S3DModelPose> loose(JointedPose(u"neck"));
    s.SetPose(0, Value(S3DPoseIdOf(loose.get()), 0, 0.5, 0, 0));
    ASSERT_EQ(s.GetPoseStock().GetPoseCount(), 1u);
    S3DModelPose* stock = s.GetPoseStock().GetPoseAt(0);
    const std::u16string name = Str(s.GetString(0));
    ASSERT_EQ(name.size(), 11u);
    EXPECT_EQ(name.substr(0, 2), u"$<");
    EXPECT_EQ(name.back(), u'>');
    EXPECT_EQ(name.find_first_not_of(u"0123456789ABCDEF", 2), 10u);
    EXPECT_EQ(Str(s.GetPoseStock().GetPoseIdentityAt(0)), name);
    EXPECT_NE(stock->GetJointPoseAs(u"neck"), nullptr);  // a copy of the pose's data
    ExpectValue(s.GetPose(v, 0), Value(S3DPoseIdOf(stock), 0, 0, 0, 0), "stored by value");
    // A second value for the same key reuses its stock pose.
    s.SetPose(0, Value(store.A(), store.B(), 1, 1, 0.5));
    EXPECT_EQ(s.GetPoseStock().GetPoseCount(), 1u);
    EXPECT_EQ(Str(s.GetString(0)), name);
    EXPECT_NE(stock->GetJointPoseAs(u"arm"), nullptr);
    EXPECT_NE(stock->GetJointPoseAs(u"leg"), nullptr);  // blended towards B
    // Naming a stored pose again drops the stock pose nothing else uses.
    s.SetString(0, u"B");
    EXPECT_EQ(s.GetPoseStock().GetPoseCount(), 0u);
    ExpectValue(s.GetPose(v, 0), Value(store.B(), 0, 0, 0, 0), "named again");
    // The default takes the first pose and weight of its text.
    s.SetString(S3DSceneComposer::Parameter::kDefaultIndex, u"A,0.75,B,1,1");
    ExpectValue(s.GetPose(v, 7), Value(store.A(), 0, 0.75, 0, 0), "default");
    EXPECT_EQ(s.GetString(S3DSceneComposer::Parameter::kDefaultIndex), nullptr);
    EXPECT_EQ(std::u16string(s.GetTypeName()), u"Quillon4.SceneSequencer");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Stock poses are released only when nothing refers to them any more: not
// while another key names them, holds them as its second pose or under a
// weighted text, or the default holds them.
TEST(ComposerPoseSequencer, StockPosesStayWhileAnyReferenceIsLeft) {
  const uint32_t before = HeapBlocks();
  {
    Store store;
    PoseSequencer s;
    s.SetStockParent(&store.library);
    SString n1, n2, n3, n4;
    S3DModelPose* p1 = s.AddStockPose(n1);
    S3DModelPose* p2 = s.AddStockPose(n2);
    S3DModelPose* p3 = s.AddStockPose(n3);
    S3DModelPose* p4 = s.AddStockPose(n4);
    ASSERT_TRUE(p1 && p2 && p3 && p4);
    AddKey(s, 0, nullptr);
    AddKey(s, 10, nullptr);
    AddKey(s, 20, nullptr);
    AddKey(s, 30, nullptr);
    s.SetPose(0, Value(0, S3DPoseIdOf(p1), 0, 0.5, 0.5));  // second pose only
    SString weighted(n2);
    weighted += u",0.500";
    s.SetString(1, weighted.GetString());  // first pose under a weighted text
    EXPECT_EQ(Text(SString(s.GetString(1))), Text(weighted));
    s.SetPose(S3DSceneComposer::Parameter::kDefaultIndex, Value(0, S3DPoseIdOf(p3), 0, 0, 0));
    s.SetString(2, n4.GetString());
    s.SetString(3, n4.GetString());
    SString unused;
    S3DModelPose* p5 = s.AddStockPose(unused);
    ASSERT_NE(p5, nullptr);
    s.PurgeStock();
    EXPECT_EQ(s.GetPoseStock().GetPoseCount(), 4u);
    for (S3DModelPose* p : {p1, p2, p3, p4}) EXPECT_TRUE(s.IsNamedStockPose(p));
    EXPECT_EQ(s.FindStockPose(unused.GetString()), nullptr);
    // Replacing or removing one of two keys that name a stock pose keeps it.
    s.SetString(2, u"A");
    EXPECT_EQ(s.FindStockPose(n4.GetString()), p4);
    s.RemoveKeyFrame(3);
    EXPECT_EQ(s.FindStockPose(n4.GetString()), nullptr);
    s.RemoveKeyFrame(1);
    EXPECT_EQ(s.FindStockPose(n2.GetString()), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerPoseSequencer, DeletedPosesResolveToNothing) {
  Store store;
  PoseSequencer s;
  s.SetStockParent(&store.library);
  AddKey(s, 0, u"A");
  AddKey(s, 10, u"B");
  const uint32_t idB = store.B();
  store.library.RemovePoseAs(u"B");
  S3DPoseBlendValue v;
  EXPECT_EQ(S3DPoseOfId(s.GetPose(v, 1).pose1), nullptr);
  ExpectValue(s.GetFramePose(v, 5), Value(store.A(), 0, 0, 0, 0.5), "B deleted");
  EXPECT_NE(v.pose2, idB);
  SString text;
  s.FormatPoseReference(text, Value(store.A(), idB, 0.5, 1, 0.25));
  EXPECT_EQ(Text(text), u"A,0.500");
  // A new "B" in the store is found again after a reload notice; the key's
  // text was kept.
  S3DModelPose* b2 = JointedPose(u"leg");
  store.library.AddPoseAs(u"B", b2);
  EXPECT_EQ(s.Notify(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(S3DPoseOfId(s.GetPose(v, 1).pose1), nullptr);
  EXPECT_EQ(s.Notify(nullptr, nullptr, 1), 0u);
  EXPECT_EQ(S3DPoseOfId(s.GetPose(v, 1).pose1), b2);
  EXPECT_EQ(Str(s.GetString(1)), u"B");
}

// A text naming a pose that cannot be found yet (the owner's store is bound
// later) is kept as written, and found once the store is there.
TEST(ComposerPoseSequencer, TextsOfPosesNotFoundYetAreKept) {
  PoseSequencer s;
  AddKey(s, 0, u"walk,0.500");
  AddKey(s, 10, u"walk,0.500,run,1.000,0.250");
  EXPECT_EQ(Str(s.GetString(0)), u"walk,0.500");
  EXPECT_EQ(Str(s.GetString(1)), u"walk,0.500,run,1.000,0.250");
  S3DPoseBlendValue v;
  ExpectValue(s.GetPose(v, 0), Value(0, 0, 0.5, 0, 0), "not found");
  EXPECT_EQ(s.GetPoseStock().GetPoseCount(), 0u);
  S3DModelPoseLibrary store;
  S3DModelPose* walk = JointedPose(u"hip");
  store.AddPoseAs(u"walk", walk);
  s.SetStockParent(&store);
  s.Notify(nullptr, nullptr, 1);
  ExpectValue(s.GetPose(v, 0), Value(S3DPoseIdOf(walk), 0, 0.5, 0, 0), "found after the notice");
}

TEST(ComposerPoseSequencer, PoseStockElementRoundTrips) {
  const uint32_t before = HeapBlocks();
  {
    Store store;
    PoseSequencer s;
    s.SetStockParent(&store.library);
    AddKey(s, 0, u"A");
    AddKey(s, 10, nullptr);
    std::unique_ptr<S3DModelPose> loose(JointedPose(u"neck"));
    s.SetPose(1, Value(S3DPoseIdOf(loose.get()), 0, 0, 0, 0));
    SString dropped;
    s.AddStockPose(dropped);  // unreferenced: not written
    const SString stockName(s.GetString(1));
    MSystem::SXMLDocument out;
    out.SetTag(u"sequencer");
    ASSERT_EQ(s.WriteElement(out, typePose, 0), 0);
    MSystem::SXMLDocument* stock = out.GetChildTag(MSystem::SXMLDocument::tagElement, u"pose_stock");
    ASSERT_NE(stock, nullptr);
    ASSERT_EQ(stock->GetChildCount(), 1u);
    EXPECT_EQ(Text(stock->GetChildAt(0)->GetAttrString(u"id", u"")), Text(stockName));

    PoseSequencer back;
    back.SetStockParent(&store.library);
    ASSERT_EQ(back.ReadElement(out, typePose), 0);
    ASSERT_EQ(back.GetKeyFrameCount(), 2u);
    EXPECT_EQ(Str(back.GetString(0)), u"A");
    EXPECT_EQ(Text(SString(back.GetString(1))), Text(stockName));
    ASSERT_EQ(back.GetPoseStock().GetPoseCount(), 1u);
    S3DModelPose* read = back.GetPoseStock().GetPoseAt(0);
    EXPECT_NE(read->GetJointPoseAs(u"neck"), nullptr);
    S3DPoseBlendValue v;
    EXPECT_EQ(S3DPoseOfId(back.GetPose(v, 1).pose1), read);
    EXPECT_EQ(S3DPoseOfId(back.GetPose(v, 0).pose1), store.a);
    // Written again, the element is the same, its stock not doubled.
    SString first, second;
    out.WriteToString(first);
    ASSERT_EQ(back.WriteElement(out, typePose, 0), 0);
    MSystem::SXMLDocument again;
    again.SetTag(u"sequencer");
    ASSERT_EQ(back.WriteElement(again, typePose, 0), 0);
    again.WriteToString(second);
    EXPECT_EQ(out.GetChildTag(MSystem::SXMLDocument::tagElement, u"pose_stock")->GetChildCount(), 1u);
    SString expected;
    MSystem::SXMLDocument fresh;
    fresh.SetTag(u"sequencer");
    s.WriteElement(fresh, typePose, 0);
    fresh.WriteToString(expected);
    EXPECT_EQ(Text(second), Text(expected));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerPoseSequencer, DuplicatesOwnTheirStock) {
  const uint32_t before = HeapBlocks();
  {
    Store store;
    std::unique_ptr<Sequencer> copy;
    std::unique_ptr<S3DModelPose> loose(JointedPose(u"neck"));
    {
      PoseSequencer s;
      s.SetStockParent(&store.library);
      AddKey(s, 0, u"A,0.5");
      AddKey(s, 10, nullptr);
      s.SetPose(1, Value(S3DPoseIdOf(loose.get()), 0, 0, 0, 0));
      s.SetPose(S3DSceneComposer::Parameter::kDefaultIndex, Value(store.B(), 0, 1, 0, 0));
      copy.reset(s.Duplicate());
    }
    auto* c = zsl_cast<PoseSequencer>(copy.get());
    ASSERT_NE(c, nullptr);
    S3DPoseBlendValue v;
    ExpectValue(c->GetPose(v, 0), Value(store.A(), 0, 0.5, 0, 0), "named key");
    S3DModelPose* own = S3DPoseOfId(c->GetPose(v, 1).pose1);
    ASSERT_NE(own, nullptr);  // the copy's own stock pose outlives the source
    EXPECT_TRUE(c->IsNamedStockPose(own));
    ExpectValue(c->GetPose(v, 5), Value(0, 0, 0, 0, 0), "default of the copy");
    SString name;
    EXPECT_TRUE(c->GetReferenceName(name, store.b));
    EXPECT_EQ(Text(name), u"B");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerPoseSequencer, KeySwapsMoveTextsAndValues) {
  Store store;
  PoseSequencer s;
  s.SetStockParent(&store.library);
  AddKey(s, 0, u"A");
  AddKey(s, 10, u"B");
  S3DKeyFrame k{20, 0, 0, 0};
  s.SetKeyFrame(0, k);  // out of order
  EXPECT_TRUE(s.NormalizeKeyFrameOrder());
  EXPECT_EQ(Str(s.GetString(0)), u"B");
  S3DPoseBlendValue v;
  EXPECT_EQ(s.GetPose(v, 1).pose1, store.A());
  // A value without a first pose empties the key's text.
  s.SetPose(0, Value(0, store.A(), 0, 1, 0));
  EXPECT_EQ(s.GetString(0), nullptr);
  ExpectValue(s.GetPose(v, 0), Value(0, store.A(), 0, 1, 0), "no first pose");
}

}  // namespace

namespace s3d_composer_pose_sequencer_test {

// Reading an element again replaces the stock: keys read before refer to
// the new stock poses by their names, never to the deleted ones.
TEST(ComposerPoseSequencer, ASecondReadKeepsEarlierKeysResolved) {
  const uint32_t before = HeapBlocks();
  {
    PoseSequencer s;
    AddKey(s, 0, nullptr);
    std::unique_ptr<S3DModelPose> loose(JointedPose(u"neck"));
    s.SetPose(0, Value(S3DPoseIdOf(loose.get()), 0, 0, 0, 0));
    MSystem::SXMLDocument out;
    out.SetTag(u"sequencer");
    ASSERT_EQ(s.WriteElement(out, typePose, 0), 0);
    PoseSequencer back;
    ASSERT_EQ(back.ReadElement(out, typePose), 0);
    ASSERT_EQ(back.ReadElement(out, typePose), 0);
    ASSERT_EQ(back.GetKeyFrameCount(), 2u);
    ASSERT_EQ(back.GetPoseStock().GetPoseCount(), 1u);
    S3DPoseBlendValue v;
    for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(S3DPoseOfId(back.GetPose(v, k).pose1), back.GetPoseStock().GetPoseAt(0)) << k;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

namespace s3d_composer_pose_sequencer_test {

double Seconds() { return test_support::ThreadCpuSeconds(); }

// A document of n stock poses and n keys naming them reads in about the
// time its text takes to parse: each key's stock pose is found by name
// (binary search), not by searching the stock for the pose, which made the
// read quadratic (20,000 keys: some 30 times the parse, 50,000 some 75
// times; now 3 to 4). The processor time of the parse of the same document
// is the yardstick, so the machine's speed and the sanitizer cancel out;
// the bound is ten times the linear read.
TEST(ComposerPoseSequencer, ManyStockPosesReadInLinearTime) {
  const int n = 50000;
  std::u16string doc = u"<sequencer><pose_stock>";
  auto name = [](int i) {
    std::u16string s = u"$<";
    for (char c : std::to_string(10000000 + i)) s += static_cast<char16_t>(c);
    return s + u">";
  };
  for (int i = 0; i < n; ++i) doc += u"<pose id=\"" + name(i) + u"\"/>";
  doc += u"</pose_stock>";
  for (int i = 0; i < n; ++i) {
    std::u16string frame;
    for (char c : std::to_string(i)) frame += static_cast<char16_t>(c);
    doc += u"<keyframe frame=\"" + frame + u"\" value=\"" + name(i) + (i % 2 ? u",0.500" : u"") + u"\"/>";
  }
  doc += u"</sequencer>";
  // The read against the parse of the same text, best of three tries (a
  // moment of load on one of them does not decide).
  double parse = 1e300, read = 1e300;
  for (int attempt = 0; attempt < 3 && !(read < 35 * parse); ++attempt) {
    const double t0 = Seconds();
    MSystem::SXMLDocument d;
    ASSERT_EQ(d.ParseText(doc.c_str(), nullptr), 0);
    const double t1 = Seconds();
    PoseSequencer s;
    ASSERT_EQ(s.ReadElement(*d.GetChildTag(MSystem::SXMLDocument::tagElement, u"sequencer"), typePose), 0);
    const double t2 = Seconds();
    ASSERT_EQ(s.GetKeyFrameCount(), uint32_t(n));
    EXPECT_EQ(s.GetPoseStock().GetPoseCount(), uint32_t(n));
    EXPECT_EQ(Str(s.GetString(1)), name(1) + u",0.500");
    S3DPoseBlendValue v;
    EXPECT_EQ(S3DPoseOfId(s.GetPose(v, n - 1).pose1), s.FindStockPose(name(n - 1).c_str()));
    parse = std::min(parse, t1 - t0);
    read = std::min(read, t2 - t1);
  }
  EXPECT_LT(read, 35 * parse);
}

}  // namespace

namespace s3d_composer_pose_sequencer_test {

// Two libraries the store refers to hold a pose of the same name: the bare
// name of the second one's pose finds the first one's, so that pose is kept
// by value and the key still plays it after a write and a read (the bare
// name was written and played the other pose).
TEST(ComposerPoseSequencer, PosesWhoseNameFindsAnotherAreKeptByValue) {
  const uint32_t before = HeapBlocks();
  {
    Store store;
    S3DModelPoseLibrary one, two;
    one.SetLibraryName(u"one");
    two.SetLibraryName(u"two");
    S3DModelPose* near = JointedPose(u"head");
    S3DModelPose* far = JointedPose(u"tail");
    one.AddPoseAs(u"far", near);
    two.AddPoseAs(u"far", far);
    store.library.AddReferenceLibrary(&one);
    store.library.AddReferenceLibrary(&two);
    PoseSequencer s;
    s.SetStockParent(&store.library);
    AddKey(s, 0, nullptr);
    s.SetPose(0, Value(S3DPoseIdOf(far), 0, 0, 0, 0));
    EXPECT_EQ(Str(s.GetString(0)).substr(0, 2), u"$<");
    MSystem::SXMLDocument out;
    out.SetTag(u"sequencer");
    ASSERT_EQ(s.WriteElement(out, typePose, 0), 0);
    PoseSequencer back;
    back.SetStockParent(&store.library);
    ASSERT_EQ(back.ReadElement(out, typePose), 0);
    S3DPoseBlendValue v;
    S3DModelPose* read = S3DPoseOfId(back.GetPose(v, 0).pose1);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read->GetJointPoseAs(u"tail"), nullptr);
    SString name;
    EXPECT_FALSE(s.GetReferenceName(name, far));
    EXPECT_TRUE(s.GetReferenceName(name, near));
    // The first library's pose is found by its bare name and kept as it.
    s.SetPose(0, Value(S3DPoseIdOf(near), 0, 0, 0, 0));
    EXPECT_EQ(Str(s.GetString(0)), u"far");
    // A name with its library finds the pose it names.
    AddKey(s, 10, u"two#far");
    EXPECT_EQ(Str(s.GetString(1)), u"two#far");
    EXPECT_EQ(S3DPoseOfId(s.GetPose(v, 1).pose1), far);
    store.library.DetachAllReferenceLibraries();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
