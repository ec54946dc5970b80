// The bone space item: its property table and values, the material
// reference with its write-through, the physics gating and transform, the
// document form, and the six edit commands against a recording edit host
// (and without one).
#include "common/mirelglx/render/mesh/s3d_bone_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_edit_host.h"
#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_bone_space_test {

using Bone = S3DBoneSerializer;
using Material = S3DBonePhysMaterialSerializer;
using Composition = S3DSceneComposer::Composition;
using EditHost = S3DSceneComposer::EditHost;

// Six significant digits with trailing zeros dropped, so 1.0 becomes "1" and 0.25 stays "0.25". A
// negative zero prints as "-0", which the mirror test's expected strings rely on. Each char widens
// to one char16_t, enough for the ASCII that %g writes.
std::u16string Num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

// Records every call as one line; ShowMessage answers `answer`.
class RecordingHost : public EditHost {
 public:
  std::vector<std::u16string> calls;
  // The pose tests show both outcomes: 2 lets an existing pose be overwritten, 1 refuses. A test
  // that wants the refusal sets this before it runs the command.
  int32_t answer = 2;
  // A null item and an item without a name both give "?", so a faulty call shows up in the record
  // instead of crashing the host.
  std::u16string Name(S3DSceneComposer::ItemSerializer* item) {
    const char16_t* n = item ? item->GetName() : nullptr;
    return n ? n : u"?";
  }
  int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t kind) override {
    calls.push_back(u"message " + std::u16string(caption) + u" " + Num(kind) + u" " + text);
    return answer;
  }
  void BeginEdit(Composition*, S3DSceneComposer::ItemSerializer* item, const char16_t* caption) override {
    calls.push_back(u"begin " + Name(item) + u" " + caption);
  }
  // The nine elements are recorded row by row and then written into the item. Each property setter
  // of this host passes its value on in this way, so a test can check the call text and the item's
  // resulting state after one command.
  void SetMatrixProperty(Composition*, S3DSceneComposer::ItemSerializer* item, uint32_t index,
                         const S3DMatrix& m) override {
    std::u16string s = u"matrix " + Name(item) + u" " + Num(index);
    for (const auto& row : m.m)
      for (double v : row) s += u" " + Num(v);
    calls.push_back(s);
    item->SetMatrix(index, m);
  }
  void SetVectorProperty(Composition*, S3DSceneComposer::ItemSerializer* item, uint32_t index,
                         const S3DVector& v) override {
    calls.push_back(u"vector " + Name(item) + u" " + Num(index) + u" " + Num(v.x) + u" " + Num(v.y) + u" " + Num(v.z));
    item->SetVector(index, v);
  }
  void SetScalarProperty(Composition*, S3DSceneComposer::ItemSerializer* item, uint32_t index, double v) override {
    calls.push_back(u"scalar " + Name(item) + u" " + Num(index) + u" " + Num(v));
    item->SetScalar(index, v);
  }
  void SetIntegerProperty(Composition*, S3DSceneComposer::ItemSerializer* item, uint32_t index, int32_t v) override {
    calls.push_back(u"integer " + Name(item) + u" " + Num(index) + u" " + Num(v));
    item->SetInteger(index, v);
  }
  void NotifyResourceModified(S3DSceneComposer::ResourceContainer* entry) override {
    calls.push_back(entry ? u"modified" : u"modified null");
  }
  void NotifyResourceUpdated(S3DSceneComposer::ResourceContainer* entry) override {
    calls.push_back(entry ? u"updated" : u"updated null");
  }
};

// The turn by a about z.
S3DMatrix Turn(double a) {
  // Four elements are assigned; the z row and column keep what the default-constructed matrix
  // holds. The positive sine sits in m[1][0], so an opposite turn shows as swapped signs of
  // m[0][1] and m[1][0].
  S3DMatrix r;
  r.m[0][0] = std::cos(a), r.m[0][1] = -std::sin(a), r.m[1][0] = std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}

// A composition with bones root > (arm > hand) and the host not yet set.
class BoneSpaceTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new Composition(&composer, &info, nullptr, 0);
    root = AddBone(composition, u"root");
    arm = AddBone(root, u"arm");
    hand = AddBone(arm, u"hand");
  }
  void TearDown() override {
    // Bones and materials added to the composition are not deleted by the fixture or the tests.
    // Bones that never enter a composition are deleted by the test that made them.
    delete composition;
    HeapBalancedTest::TearDown();
  }
  Bone* AddBone(S3DSceneComposer::SpaceSerializer* owner, const char16_t* name) {
    Bone* b = new Bone;
    composition->AddItemChildOf(owner, b, name);
    return b;
  }
  // The composition itself is the owner, so the material's path is its bare name. That is why a
  // reference text such as "wood" finds it and why the choice list shows "wood".
  Material* AddMaterial(const char16_t* name) {
    Material* m = new Material;
    composition->AddItemChildOf(composition, m, name);
    return m;
  }
  // Without this call the composition has no edit host, and the commands take their direct path or
  // do nothing. A test decides by calling it, and may go back by setting a null host.
  void UseHost() { composition->SetEditHost(&host); }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  Bone* root = nullptr;
  Bone* arm = nullptr;
  Bone* hand = nullptr;
  RecordingHost host;
};

TEST_F(BoneSpaceTest, DefaultsAndThePropertyTable) {
  EXPECT_STREQ(root->GetClassName(), "MirelGL::S3DBoneSerializer");
  EXPECT_EQ(std::u16string(root->GetKeyword()), u"bone_space");
  // Properties are addressed by index throughout these tests, 0 to 60. Inserting one in the middle
  // shifts the later numbers, and the table below would then fail on key, type or flags.
  ASSERT_EQ(root->GetPropertyCount(), 61u);
  const struct {
    uint32_t n;
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{30, u"bone_handle", typePosition, 0x2001},          {34, u"bend_dir", typeDirection, 0x2001},
              {35, u"bend_max_angle", typeScalar, 0x2040},         {37, u"org_matrix4", typeMatrix4, 0x2001},
              {38, u"enable_physics", typeBoolean, 0x2011},        {40, u"pose_weight", typeScalar, 0x2040},
              {41, u"phys_material_ref", typeSelector, 0x2015},    {42, u"attenuation", typeScalar, 0x3041},
              {50, u"collision_radius", typeScalar, 0x3001},       {51, u"frictional_resistance", typeScalar, 0x3041},
              {52, u"phys_ex_flags1", typeInteger, 0x3021},        {53, u"param_ref_pose_lib", typeSelector, 0x4005},
              {54, u"param_cmd_pose_id", typeSelector, 0x4005},    {55, u"cmd_reset_matrix", typeBoolean, 0x4101},
              {56, u"cmd_reverse_bone", typeBoolean, 0x4111},      {57, u"cmd_apply_ref_phys_params", typeBoolean, 0x4111},
              {58, u"cmd_copy_phys_params", typeBoolean, 0x4111},  {59, u"cmd_register_pose", typeBoolean, 0x4101},
              {60, u"cmd_restore_pose", typeBoolean, 0x4101}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    EXPECT_EQ(root->FindProperty(r.key), static_cast<int32_t>(r.n));
    EXPECT_EQ(root->GetPropertyType(r.n), r.type);
    EXPECT_EQ(root->GetPropertyFlags(r.n), r.flags);
  }
  double lo = 0, hi = 0;
  ASSERT_TRUE(root->GetPropertyRange(35, lo, hi));
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 180.0);
  ASSERT_TRUE(root->GetPropertyRange(46, lo, hi));  // max_stretch
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 2.0);
  EXPECT_EQ(std::u16string(root->GetPropertyLabel(49)), u"制限角");
  EXPECT_EQ(std::u16string(root->GetPropertyDescription(52)),
            u"当たり判定の対象から除外するクラスのビットマスク\n０の時には全てに当たり判定有効");
  const char16_t* captions[] = {u"基本設定", u"レイヤード描画", u"ボーン", u"物理演算", u"編集コマンドパラメータ"};
  for (uint32_t g = 0; g < 5; ++g) EXPECT_EQ(std::u16string(root->GetGroupCaption(g)), captions[g]);
  EXPECT_EQ(root->GetGroupCaption(5), nullptr);
  // Defaults.
  S3DVector v;
  root->GetVector(v, 30);
  EXPECT_EQ(v.z, 1.0);
  root->GetVector(v, 34);
  EXPECT_EQ(v.x, 1.0);
  EXPECT_EQ(root->GetScalar(35), 180.0);
  EXPECT_EQ(root->GetScalar(36), 1.0);
  EXPECT_EQ(root->GetScalar(40), 1.0);
  EXPECT_EQ(root->GetScalar(42), 0.995);
  EXPECT_EQ(root->GetScalar(49), 120.0);
  EXPECT_EQ(root->GetInteger(52), 0);
  for (uint32_t n : {31u, 32u, 33u, 38u, 39u}) EXPECT_FALSE(root->GetBoolean(n)) << n;
  EXPECT_EQ(std::u16string(root->GetString(41)), u"");
  // Enabled: 2-29 off, 42-52 with physics only.
  for (uint32_t n = 0; n < 61; ++n) {
    // True for 0 and 1, for 30 to 41 and for 53 to 60. Index 42 fails all three terms while
    // physics is off, and 53 passes the last one: the edit command parameters don't depend on
    // physics.
    const bool expected = n < 2 || (n >= 30 && n < 42) || n > 52;
    EXPECT_EQ(root->IsPropertyEnabled(n), expected) << n;
  }
  root->SetBoolean(38, true);
  for (uint32_t n = 42; n <= 52; ++n) EXPECT_TRUE(root->IsPropertyEnabled(n)) << n;
}

TEST_F(BoneSpaceTest, PlainValuesAndTheRawMatrix) {
  root->SetVector(30, S3DVector{1, 2, 3});
  root->SetVector(34, S3DVector{0, -1, 0});
  root->SetScalar(35, 45);
  root->SetScalar(36, 0.25);
  root->SetScalar(40, 0.5);
  for (uint32_t n : {31u, 32u, 33u, 39u}) root->SetBoolean(n, true);
  S3DVector v;
  EXPECT_EQ(root->GetVector(v, 30).y, 2.0);
  EXPECT_EQ(root->GetVector(v, 34).y, -1.0);
  EXPECT_EQ(root->GetScalar(35), 45.0);
  EXPECT_EQ(root->GetScalar(36), 0.25);
  EXPECT_EQ(root->GetScalar(40), 0.5);
  for (uint32_t n : {31u, 32u, 33u, 39u}) EXPECT_TRUE(root->GetBoolean(n)) << n;
  // Property 37: 128 bytes exactly; a null buffer asks the size.
  double m[16];
  for (int i = 0; i < 16; ++i) m[i] = i * 0.5;
  EXPECT_EQ(root->GetVectorX(nullptr, 0, 37), 128u);
  // One byte short is refused whole: the result is 0 and no part of the matrix is written, so
  // element 1 is still 0.0 where m[1] would have made it 0.5.
  EXPECT_EQ(root->SetVectorX(37, m, 127), 0u);
  EXPECT_EQ(root->GetOrgMatrix()[1], 0.0);
  EXPECT_EQ(root->SetVectorX(37, m, 128), 128u);
  double back[17] = {};
  // A seventeenth element serves as a guard. It must still hold 99 after the 128-byte read, which
  // proves that nothing is written past the sixteen doubles.
  back[16] = 99;
  // A buffer that is too large is refused just like one that is too small. back[3] stays 0.0 where
  // a copy would have left 1.5.
  EXPECT_EQ(root->GetVectorX(back, 129, 37), 0u);
  EXPECT_EQ(back[3], 0.0);
  EXPECT_EQ(root->GetVectorX(back, 128, 37), 128u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], m[i]) << i;
  EXPECT_EQ(back[16], 99.0);
  // The mask word as the material's.
  root->SetInteger(52, 0x12345);
  // The stored word carries bit 16 beside a non-zero mask, and reading gives the low 16 bits:
  // 0x12345 is kept whole and reads as 0x2345, and elsewhere 7 is stored as 0x10007. Zero is
  // stored as plain zero without the bit.
  EXPECT_EQ(root->GetPhysics().ex_flags1, 0x12345u);
  EXPECT_EQ(root->GetInteger(52), 0x2345);
  root->SetInteger(52, 0);
  EXPECT_EQ(root->GetPhysics().ex_flags1, 0u);
  // Command properties store nothing and read as the base does.
  root->SetBoolean(55, true);
  EXPECT_FALSE(root->GetBoolean(55));
}

TEST_F(BoneSpaceTest, TheMaterialReferenceCopiesOnANewTextAndEditsWriteThrough) {
  Material* wood = AddMaterial(u"wood");
  // The material's property n matches the bone's property n + 23: 19 is the bone's 42, 24 its 47,
  // and 29 its 52. The tests use this pairing without naming it.
  wood->SetScalar(19, 0.5);  // attenuation
  wood->SetInteger(29, 7);
  // Setting a text that differs from the present one resolves the material and copies its values
  // into the bone at once, so the two writes above must come first to be seen below.
  arm->SetString(41, u"wood");
  ASSERT_EQ(arm->GetResolvedMaterial(), wood);
  EXPECT_EQ(arm->GetScalar(42), 0.5);
  EXPECT_EQ(arm->GetPhysics().ex_flags1, 0x10007u);
  // The same text again copies nothing, though the material changed.
  wood->SetScalar(20, 0.125);
  arm->SetString(41, u"wood");
  // The bone still holds 0.9 while wood holds 0.125. If setting the same text copied again, it
  // would overwrite values edited in the bone since the first copy.
  EXPECT_EQ(arm->GetScalar(43), 0.9);
  // Bone edits reach the material.
  arm->SetScalar(44, 0.3);
  arm->SetInteger(52, 3);
  EXPECT_EQ(wood->GetScalar(21), 0.3);
  EXPECT_EQ(wood->GetParameters().ex_flags1, 0x10003u);
  // A preset copies its values, and then edits stay in the bone.
  arm->SetString(41, u"[@preset:布（厚手）]");
  EXPECT_EQ(arm->GetResolvedMaterial(), nullptr);
  EXPECT_EQ(arm->GetScalar(42), 0.997);
  EXPECT_EQ(arm->GetScalar(47), 0.13);
  EXPECT_EQ(arm->GetPhysics().ex_flags1, 0u);
  arm->SetScalar(47, 0.6);
  // wood still has its own 0.1 although the bone now holds 0.6, so changing the reference cut the
  // link to the former material.
  EXPECT_EQ(wood->GetScalar(24), 0.1);
  // A text naming nothing clears the reference and keeps the values.
  arm->SetString(41, u"nowhere");
  EXPECT_EQ(arm->GetScalar(47), 0.6);
  // Choices: empty, the seven presets, then the materials' paths.
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(arm->GetChoiceList(41, choices));
  // Nine is one empty entry, seven presets and the single material of this composition.
  ASSERT_EQ(choices.GetLength(), 9u);
  EXPECT_EQ(std::u16string(choices[0]->GetString()), u"");
  EXPECT_EQ(std::u16string(choices[1]->GetString()), u"[@preset:板金]");
  EXPECT_EQ(std::u16string(choices[8]->GetString()), u"wood");
}

TEST_F(BoneSpaceTest, AStructuralNoticeResolvesTheReferenceAgain) {
  // The text is kept although it resolves to nothing, which allows a later notice to find the
  // material once it exists.
  arm->SetString(41, u"steel");  // nothing of that name yet
  EXPECT_EQ(arm->GetResolvedMaterial(), nullptr);
  Material* steel = AddMaterial(u"steel");
  steel->SetScalar(19, 0.25);
  // Notice code 1 leaves the reference unresolved and code 2 resolves it. Both are sent with the
  // material already present, so the code alone makes the difference.
  arm->Notify(nullptr, 1);
  EXPECT_EQ(arm->GetResolvedMaterial(), nullptr);
  arm->Notify(nullptr, 2);
  EXPECT_EQ(arm->GetResolvedMaterial(), steel);
  // steel holds 0.25 here. Copying on a notice would overwrite the bone's own values whenever the
  // structure changes, so the notice restores the link and nothing else.
  EXPECT_EQ(arm->GetScalar(42), 0.995);  // resolved, not copied
  // The material dies: the bone no longer writes into it.
  ASSERT_EQ(composition->RemoveChild(composition, steel), 0);
  // Edits of a bone write through this pointer. If it survived the removal, the next SetScalar
  // would write into freed memory.
  EXPECT_EQ(arm->GetResolvedMaterial(), nullptr);
  arm->SetScalar(42, 0.75);
  EXPECT_EQ(arm->GetScalar(42), 0.75);
}

TEST_F(BoneSpaceTest, PhysicsStepsOnlyWhenOnTimedAndBelowThePoseWeight) {
  const struct {
    bool on;
    uint32_t ms;
    double weight;
    bool steps;
  } cases[] = {{false, 16, 0.5, false}, {true, 0, 0.5, false}, {true, 16, 0.9999, false}, {true, 16, 0.99989, true}};
  for (const auto& k : cases) {
    // Physics goes off first so that setting it on is a real change, which starts from an invalid
    // spring. Setting it on while it is already on keeps the state, as the end of this test shows.
    arm->SetBoolean(38, false);
    arm->SetBoolean(38, k.on);
    arm->SetScalar(40, k.weight);
    ASSERT_FALSE(arm->GetSpring().IsValid());
    arm->OnTimer(static_cast<S3DScene*>(nullptr), k.ms);
    EXPECT_EQ(arm->GetSpring().IsValid(), k.steps) << k.ms << " " << k.weight;
  }
  // Frame notification 3 starts the next step from rest.
  ASSERT_TRUE(arm->GetSpring().IsValid());
  arm->OnUpdateFrame(0.0, 2);
  EXPECT_TRUE(arm->GetSpring().IsValid());
  arm->OnUpdateFrame(0.0, 3);
  EXPECT_FALSE(arm->GetSpring().IsValid());
  // Switching physics on again while on keeps the state.
  arm->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  arm->SetBoolean(38, true);
  EXPECT_TRUE(arm->GetSpring().IsValid());
}

// A scene that notes the spaces whose timers it is told of.
class NotedScene : public S3DScene {
 public:
  std::vector<S3DScene::Space*> noted;
  // Spaces are noted in the order in which the scene hears of them, so the test can require that
  // the bone that stepped comes first.
  void OnTimersNotified(S3DScene::Space* space) override { noted.push_back(space); }
};

// The timer's context is the scene: the tail is tested against its
// collision (here a sphere around the tip) and the scene hears of the step.
TEST_F(BoneSpaceTest, TheTimerStepCollidesWithTheSceneAndNotifiesIt) {
  NotedScene scene;
  // The sphere's centre lies exactly on the resting tip: the bone is at the origin and its handle
  // defaults to (0, 0, 1). The first step therefore collides without any motion.
  ASSERT_EQ(scene.GetStaticCollision().AddSolidSphere(S3DFloatVector{0.0f, 0.0f, 1.0f}, 0.3f, 0), 0);
  root->SetBoolean(38, true);
  // The weight must be below the stepping limit. With the default of 1 the timer would take no
  // step and the spring would stay invalid.
  root->SetScalar(40, 0.0);
  root->SetScalar(50, 0.1);  // collision_radius
  root->OnTimer(&scene, 16);
  EXPECT_EQ(root->GetSpring().GetContactCount(), S3DBoneSpringState::kContactSteps);
  ASSERT_FALSE(scene.noted.empty());
  EXPECT_EQ(scene.noted[0], static_cast<S3DScene::Space*>(root));
  // Excluded by its mask (user class 0 is the set's default class), no hit.
  scene.noted.clear();
  root->SetInteger(52, 1);
  // Off and on again restarts the spring. Without this the contact count of the first step would
  // merely run down by one, from 4 to 3, and the 0 expected below would say nothing about the
  // mask.
  root->SetBoolean(38, false);
  root->SetBoolean(38, true);
  root->OnTimer(&scene, 16);
  EXPECT_EQ(root->GetSpring().GetContactCount(), 0);
  // Without physics the bone adds no notice of its own.
  scene.noted.clear();
  root->SetBoolean(38, false);
  root->OnTimer(&scene, 16);
  EXPECT_TRUE(scene.noted.empty());
}

// The local matrix: rotation x zoom at pose weight >= 0.99999, else the
// physics rotation x zoom.
TEST_F(BoneSpaceTest, TheLocalMatrixFollowsThePoseWeight) {
  // Three different factors show which side the zoom is on: the checks multiply element [i][j] by
  // zoom[j], so column 0 is doubled and column 2 halved. Equal factors could not tell rows from
  // columns.
  arm->SetVector(2, S3DVector{2.0, 1.0, 0.5});
  arm->SetMatrix(1, Turn(0.4));
  arm->SetBoolean(38, true);
  arm->SetScalar(40, 0.5);
  // With the handle along y, a parent moving in x swings the tail about z, which shows in
  // q.m[0][1]. A handle along z would swing about y and leave that element zero.
  arm->SetVector(30, S3DVector{0.0, 1.0, 0.0});
  // Swing the tail: the parent moves between two steps.
  arm->StepPhysics(1.0 / 60.0, nullptr);
  root->SetVector(0, S3DVector{0.3, 0.0, 0.0});
  // The arm's step works from its parent's transform, so the moved root is brought up to date
  // before the second step.
  root->UpdateItemTransform();
  arm->StepPhysics(1.0 / 60.0, nullptr);
  S3DMatrix q;
  arm->GetSpring().GetRotation().GetMatrix(q);
  ASSERT_GT(std::fabs(q.m[0][1]), 1e-6);  // it did swing
  const double zoom[3] = {2.0, 1.0, 0.5};
  S3DMatrix local;
  arm->GetLocalMatrix(local);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(local.m[i][j], q.m[i][j] * zoom[j]) << i << j;
  // This limit for using the pose rotation is not the same as the one for stepping, which is
  // 0.9999. A change to either constant has to keep the two apart.
  arm->SetScalar(40, 0.99999);
  arm->UpdateItemTransform();
  arm->GetLocalMatrix(local);
  const S3DMatrix r = Turn(0.4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(local.m[i][j], r.m[i][j] * zoom[j]) << i << j;
}

TEST_F(BoneSpaceTest, PhysicsValuesAreSavedWhilePhysicsIsOff) {
  root->SetScalar(42, 0.5);
  root->SetScalar(49, 33.0);
  root->SetInteger(52, 9);
  root->SetVector(30, S3DVector{0, 0, 2});
  ASSERT_FALSE(root->IsPropertyEnabled(42));
  MSystem::SXMLDocument element;
  ASSERT_EQ(root->WriteElement(0, element, 0), 0);
  // Writing must switch these properties on for its own duration, or the values would be left out
  // of the element, and then restore the disabled state that the editor sees.
  EXPECT_FALSE(root->IsPropertyEnabled(42));  // only while the element is written
  const std::u16string text = composer_test::XmlText(element);
  EXPECT_NE(text.find(u"<attenuation value=\"0.5\"/>"), std::u16string::npos);
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  MSystem::SXMLDocument* top = nullptr;
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) top = doc.GetChildAt(i);
  ASSERT_NE(top, nullptr);
  Bone* second = new Bone;
  ASSERT_EQ(second->ReadElement(&composer, nullptr, nullptr, *top), 0);
  EXPECT_EQ(second->GetScalar(42), 0.5);
  EXPECT_EQ(second->GetScalar(49), 33.0);
  // The document carries the mask 9, and reading it goes through the same rule as SetInteger,
  // which adds bit 16 again.
  EXPECT_EQ(second->GetPhysics().ex_flags1, 0x10009u);
  EXPECT_EQ(second->GetHandle().z, 2.0);
  EXPECT_FALSE(second->IsPhysicsEnabled());
  // This bone was never added to a composition, so the test has to delete it.
  delete static_cast<S3DScene::Space*>(second);
}

TEST_F(BoneSpaceTest, ResetGoesThroughTheHostOrDirectly) {
  hand->SetMatrix(1, Turn(1.0));
  hand->SetVector(2, S3DVector{3, 3, 3});
  // The command covers the bone and its descendants: it is run on arm, and the values checked
  // below are those of hand.
  arm->SetBoolean(Bone::cmdResetMatrix, true);  // no host: direct
  S3DMatrix m;
  EXPECT_EQ(hand->GetMatrix(m, 1).m[0][1], 0.0);
  S3DVector z;
  EXPECT_EQ(hand->GetVector(z, 2).x, 1.0);
  UseHost();
  // Writing the property runs the command whatever the value is, so false resets just as true
  // does. All values are already reset here, yet each one is still sent to the host.
  arm->SetBoolean(Bone::cmdResetMatrix, false);
  const std::vector<std::u16string> expected = {
      u"begin arm ボーン行列リセット",    u"matrix arm 1 1 0 0 0 1 0 0 0 1", u"vector arm 2 1 1 1",
      u"matrix hand 1 1 0 0 0 1 0 0 0 1", u"vector hand 2 1 1 1"};
  EXPECT_EQ(host.calls, expected);
}

TEST_F(BoneSpaceTest, MirrorThroughTheHostWritesEachChange) {
  UseHost();
  arm->SetMatrix(1, Turn(std::atan2(1.0, 0.0)));  // a quarter turn
  arm->SetVector(0, S3DVector{1, 2, 3});
  arm->SetVector(30, S3DVector{0.5, 1, 0});
  auto* item = new composer_test::TestItem;
  // A plain item below a bone is mirrored too, but it has just a matrix and a position to change,
  // not a handle or a bend direction.
  composition->AddItemChildOf(hand, item, u"thing");
  item->SetVector(0, S3DVector{-4, 0, 0});
  host.calls.clear();
  arm->SetBoolean(Bone::cmdReverseBone, true);
  // This guards the indexing below, and the exact count is checked at the end: one begin, four
  // writes for each of the two bones and two for the plain item make 11.
  ASSERT_GE(host.calls.size(), 11u);
  EXPECT_EQ(host.calls[0], u"begin arm ボーン左右反転");
  // Only the 13 characters of the prefix are compared, because the cosine of the computed quarter
  // turn is not exactly zero and prints as a tiny number. The values are checked with a tolerance
  // further down.
  EXPECT_EQ(host.calls[1].substr(0, 13), u"matrix arm 1 ");
  EXPECT_EQ(host.calls[2], u"vector arm 0 -1 2 3");
  EXPECT_EQ(host.calls[3], u"vector arm 30 -0.5 1 0");
  EXPECT_EQ(host.calls[4], u"vector arm 34 -1 0 0");
  // Mirroring in x negates the elements with exactly one index 0, that is [0][1], [0][2], [1][0]
  // and [2][0], and leaves [0][0] alone since it is negated twice. On an identity matrix this
  // shows as four negative zeros.
  EXPECT_EQ(host.calls[5], u"matrix hand 1 1 -0 -0 -0 1 0 -0 0 1");
  EXPECT_EQ(host.calls[6], u"vector hand 0 -0 0 0");
  EXPECT_EQ(host.calls[7], u"vector hand 30 -0 0 1");
  EXPECT_EQ(host.calls[8], u"vector hand 34 -1 0 0");
  EXPECT_EQ(host.calls[10], u"vector thing 0 4 0 0");
  EXPECT_EQ(host.calls.size(), 11u);
  // M R M of a quarter turn about z is the opposite turn.
  S3DMatrix m;
  arm->GetMatrix(m, 1);
  EXPECT_NEAR(m.m[0][1], 1.0, 1e-15);
  EXPECT_NEAR(m.m[1][0], -1.0, 1e-15);
}

// A small grid patch of a mesh-editor item: point (c, l) at (c + 0.5 l, l, c).
S3DMeshEditor::Patch* AddGrid(S3DMeshEditorSerializer& item, uint32_t columns, uint32_t lines) {
  S3DMeshEditor& editor = *item.GetEditor();
  S3DMeshEditor::Patch* patch = editor.CreatePatch();
  patch->SetSize(columns, lines);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t c = 0; c < columns; ++c) {
      // The shift of 0.5 per line makes x differ between lines, so a reversed line order cannot be
      // mistaken for an unchanged one. Point (2, 3) lies at (3.5, 3, 2).
      const float xyz[3] = {float(c) + 0.5f * float(l), float(l), float(c)};
      patch->SetPosition(patch->IndexOf(c, l), xyz);
    }
  editor.AddPatch(patch);
  return patch;
}

// Flattens the points to x, y, z triples in index order, so the coordinate k of point i is element
// 3 * i + k, as the mirror test reads them.
std::vector<float> Positions(const S3DMeshEditor::Patch& p) {
  std::vector<float> out;
  for (uint32_t i = 0; i < p.GetPointCount(); ++i) out.insert(out.end(), p.GetPosition(i), p.GetPosition(i) + 3);
  return out;
}

TEST_F(BoneSpaceTest, MirroringTwiceRestoresBonesItemsAndMeshPoints) {
  arm->SetMatrix(1, Turn(0.3));
  arm->SetVector(0, S3DVector{1, 2, 3});
  arm->SetVector(30, S3DVector{0.5, 1, 0.25});
  arm->SetVector(34, S3DVector{0.2, 0.7, -0.1});
  hand->SetMatrix(1, Turn(-1.1));
  hand->SetVector(0, S3DVector{-0.5, 0, 4});
  auto* mesh = new S3DMeshEditorSerializer;
  composition->AddItemChildOf(hand, mesh, u"skin");
  mesh->SetMatrix(1, Turn(0.7));
  mesh->SetVector(0, S3DVector{2, 0, 0});
  S3DMeshEditor::Patch* grid = AddGrid(*mesh, 3, 4);
  S3DMeshEditor::Patch* strip = AddGrid(*mesh, 2, 1);  // one line: no swap
  const std::vector<float> gridBefore = Positions(*grid), stripBefore = Positions(*strip);
  S3DMatrix before[3];
  S3DVector handles[2];
  arm->GetMatrix(before[0], 1), hand->GetMatrix(before[1], 1), mesh->GetMatrix(before[2], 1);
  handles[0] = arm->GetHandle(), handles[1] = hand->GetHandle();

  arm->SetBoolean(Bone::cmdReverseBone, true);
  // Once: points mirrored in x and the line order reversed.
  const std::vector<float> once = Positions(*grid);
  for (uint32_t l = 0; l < 4; ++l)
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t now = grid->IndexOf(c, l), was = grid->IndexOf(c, 3 - l);
      EXPECT_EQ(once[3 * now], -gridBefore[3 * was]) << c << l;
      EXPECT_EQ(once[3 * now + 1], gridBefore[3 * was + 1]) << c << l;
    }
  // Every point of both patches is selected after the command: 3 * 4 from the grid and 2 * 1 from
  // the strip.
  EXPECT_EQ(mesh->GetEditorObject().m_selPoints.GetLength(), 14u);
  S3DVector p;
  EXPECT_EQ(mesh->GetVector(p, 0).x, -2.0);

  arm->SetBoolean(Bone::cmdReverseBone, true);
  // Exact equality is right here, because negation loses no bits in floating point and the swap is
  // its own inverse. A mirror computed through a general matrix product could need a tolerance.
  EXPECT_EQ(Positions(*grid), gridBefore);
  EXPECT_EQ(Positions(*strip), stripBefore);
  S3DMatrix after[3];
  arm->GetMatrix(after[0], 1), hand->GetMatrix(after[1], 1), mesh->GetMatrix(after[2], 1);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(after[k].m[i][j], before[k].m[i][j]) << k << i << j;
  EXPECT_EQ(arm->GetHandle().x, handles[0].x);
  EXPECT_EQ(hand->GetHandle().z, handles[1].z);
  EXPECT_EQ(arm->GetBendDirection().x, 0.2);
  EXPECT_EQ(hand->GetVector(p, 0).x, -0.5);
  EXPECT_EQ(mesh->GetVector(p, 0).x, 2.0);
}

TEST_F(BoneSpaceTest, ApplyingTheMaterialVisitsChildrenOfBonesWithoutOne) {
  Material* rubber = AddMaterial(u"rubber");
  // The reference is set before the material's values change, so hand holds a copy of the earlier
  // ones. Changing a material does not reach its bones by itself; the command below brings the
  // values over.
  hand->SetString(41, u"rubber");
  rubber->SetScalar(19, 0.25);
  rubber->SetScalar(28, 0.5);
  rubber->SetInteger(29, 6);
  UseHost();
  arm->SetBoolean(Bone::cmdApplyMaterial, true);  // arm has none: only hand
  // One begin, ten scalars for properties 42 to 51 and one integer for 52. All of them are sent,
  // also those that are unchanged, such as the 0.9 of property 43.
  ASSERT_EQ(host.calls.size(), 12u);
  EXPECT_EQ(host.calls[0], u"begin arm ボーン物理演算パラメータ反映");
  EXPECT_EQ(host.calls[1], u"scalar hand 42 0.25");
  EXPECT_EQ(host.calls[2], u"scalar hand 43 0.9");
  EXPECT_EQ(host.calls[10], u"scalar hand 51 0.5");
  // The host receives the mask as the property reads it, 6, without the bit 16 of the stored word.
  EXPECT_EQ(host.calls[11], u"integer hand 52 6");
  EXPECT_EQ(hand->GetScalar(42), 0.25);
  // Without a host the values (ex_flags2 too) are copied directly.
  composition->SetEditHost(nullptr);
  // ex_flags2 is set on the parameters directly, and none of the twelve host calls above carried
  // it. The direct path copies it along with the rest.
  rubber->GetParameters().ex_flags2 = 0x55;
  rubber->SetScalar(25, 0.125);
  arm->SetBoolean(Bone::cmdApplyMaterial, true);
  EXPECT_EQ(hand->GetScalar(48), 0.125);
  EXPECT_EQ(hand->GetPhysics().ex_flags2, 0x55u);
  // arm has no material and keeps its default of 0.5, so the value found for hand is not spread to
  // the bones above it.
  EXPECT_EQ(arm->GetScalar(48), 0.5);
}

TEST_F(BoneSpaceTest, CopyingPhysicsReachesEveryDescendantDirectly) {
  Material* felt = AddMaterial(u"felt");
  root->SetString(41, u"felt");
  root->SetScalar(45, 0.75);
  root->GetPhysics().ex_flags2 = 0x77;
  UseHost();
  root->SetBoolean(Bone::cmdCopyPhysics, true);
  // The begin is the one call the host gets. The values are written straight into the descendants,
  // so no call per property follows, unlike when a material is applied.
  const std::vector<std::u16string> expected = {u"begin root 子ボーンへ物理マテリアル複製"};
  EXPECT_EQ(host.calls, expected);
  for (Bone* b : {arm, hand}) {
    EXPECT_EQ(b->GetScalar(45), 0.75);
    EXPECT_EQ(b->GetPhysics().ex_flags2, 0x77u);
    EXPECT_EQ(std::u16string(b->GetString(41)), u"felt");
    // The copied text is also resolved, so later edits of these bones write through to felt as
    // those of root do.
    EXPECT_EQ(b->GetResolvedMaterial(), felt);
  }
}

class BonePoseTest : public BoneSpaceTest {
 protected:
  void SetUp() override {
    BoneSpaceTest::SetUp();
    library = new S3DModelPoseLibrary;
    library->SetLibraryName(u"poses");
    ASSERT_EQ(composer.GetAssets().AddResource(u"poses", library, u"pose_lib", nullptr, nullptr, nullptr), 0);
    arm->SetMatrix(1, Turn(0.5));
    arm->SetVector(2, S3DVector{1, 2, 1});
    arm->SetScalar(40, 0.75);
    // The weight is neither 0 nor 1, so a captured or restored 0.75 cannot be confused with a
    // default.
    arm->SetString(53, u"poses");
    arm->SetString(54, u"wave");
  }
  void TearDown() override {
    // The store lives as long as the fixture: its library goes first.
    composer.GetAssets().Clear();
    BoneSpaceTest::TearDown();
  }
  S3DModelPoseLibrary* library = nullptr;
};

TEST_F(BonePoseTest, RegisteringCapturesNamedBonesAndSkipsLimpPhysicsOnes) {
  // Registering needs the host, unlike resetting or mirroring: without one it creates no pose at
  // all.
  arm->SetBoolean(Bone::cmdRegisterPose, true);  // no host: nothing
  EXPECT_EQ(library->GetPoseCount(), 0u);
  UseHost();
  hand->SetBoolean(38, true);
  // With physics on and a weight of 0 the pose has no part in the bone's rotation, so the bone is
  // left out. The count below is therefore 1 and not 2.
  hand->SetScalar(40, 0.0);
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  // A new pose is stored without a question. The library's resource entry is reported as modified
  // and then as updated, and both calls must carry a non-null entry.
  const std::vector<std::u16string> expected = {u"modified", u"updated"};
  EXPECT_EQ(host.calls, expected);
  S3DModelPose* pose = library->GetPoseAs(u"wave", true);
  ASSERT_NE(pose, nullptr);
  ASSERT_EQ(pose->GetJointPoseCount(), 1u);
  JointPose* joint = pose->GetJointPoseAs(u"arm");
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->offset.z, 1.0);
  EXPECT_EQ(joint->scale.y, 2.0);
  EXPECT_EQ(joint->phys_blend, 0.75);
  // A quaternion holds half the angle: the turn of 0.5 about z gives cos(0.25) and sin(0.25).
  EXPECT_NEAR(joint->rotation.q0, std::cos(0.25), 1e-12);
  EXPECT_NEAR(joint->rotation.q3, std::sin(0.25), 1e-12);
  // A physics bone with some weight is captured.
  hand->SetScalar(40, 0.5);
  arm->SetBoolean(Bone::cmdRegisterPose, true);  // answered 2: overwritten
  // The pointer fetched before the overwrite already shows the second joint, so the existing pose
  // is filled again in place and not replaced by a new object.
  EXPECT_EQ(pose->GetJointPoseCount(), 2u);
  EXPECT_EQ(host.calls[2], u"message 確認 2 保存先のポーズ「wave」は既に存在しています。\n上書きしますか？");
}

TEST_F(BonePoseTest, ARefusalLeavesThePoseUntouched) {
  UseHost();
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  S3DModelPose* pose = library->GetPoseAs(u"wave", true);
  ASSERT_NE(pose, nullptr);
  ASSERT_EQ(pose->GetJointPoseCount(), 2u);
  arm->SetScalar(40, 0.25);
  // Renaming a bone and changing a weight make any write noticeable: an overwritten pose would
  // have a joint called "renamed" and a blend of 0.25.
  hand->SetName(u"renamed");
  host.calls.clear();
  host.answer = 1;
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  const std::vector<std::u16string> expected = {
      u"message 確認 2 保存先のポーズ「wave」は既に存在しています。\n上書きしますか？"};
  // The question stands alone: after a refusal neither the modified nor the updated notice may
  // follow, as nothing was changed.
  EXPECT_EQ(host.calls, expected);
  EXPECT_EQ(library->GetPoseCount(), 1u);
  EXPECT_EQ(pose->GetJointPoseCount(), 2u);
  EXPECT_EQ(pose->GetJointPoseAs(u"arm")->phys_blend, 0.75);
}

TEST_F(BonePoseTest, RegisterAndRestoreReportWhatIsMissing) {
  UseHost();
  const struct {
    const char16_t* library;
    const char16_t* pose;
    uint32_t command;
    const char16_t* message;
  } cases[] = {
      {u"other", u"wave", Bone::cmdRegisterPose, u"message エラー 0 保存先のポーズライブラリ「other」がありません。"},
      {u"", u"wave", Bone::cmdRegisterPose, u"message エラー 0 保存先のポーズライブラリ「」がありません。"},
      {u"poses", u"", Bone::cmdRegisterPose, u"message エラー 0 保存先のポーズ名が指定されていません"},
      {u"poses", u"none", Bone::cmdRestorePose, u"message エラー 0 展開元のポーズ「none」が見つかりません。"},
      {u"poses", u"", Bone::cmdRestorePose, u"message エラー 0 展開元のポーズ「」が見つかりません。"},
  };
  for (const auto& k : cases) {
    host.calls.clear();
    arm->SetString(53, k.library);
    arm->SetString(54, k.pose);
    arm->SetBoolean(k.command, true);
    // Exactly one call means that the check comes before any begin, so a failing command leaves no
    // empty edit step behind with the host.
    ASSERT_EQ(host.calls.size(), 1u) << k.command;
    EXPECT_EQ(host.calls[0], k.message);
  }
  EXPECT_EQ(library->GetPoseCount(), 0u);
}

TEST_F(BonePoseTest, RestoringSetsRotationScaleAndWeightThroughTheHost) {
  UseHost();
  arm->SetBoolean(Bone::cmdRegisterPose, true);
  // The arm is moved away from the registered values first. Otherwise the restored matrix, scale
  // and weight would match even if the command did nothing.
  arm->SetMatrix(1, S3DMatrix());
  arm->SetVector(2, S3DVector{1, 1, 1});
  arm->SetScalar(40, 1.0);
  host.calls.clear();
  arm->SetString(54, u"poses#wave");  // qualified by the library's name
  arm->SetBoolean(Bone::cmdRestorePose, true);
  // One begin, then matrix, scale and weight for arm and for hand. The joint's offset is captured
  // but not written back, so no call for a position or a handle appears.
  ASSERT_EQ(host.calls.size(), 7u);
  EXPECT_EQ(host.calls[0], u"begin arm ポーズ展開");
  EXPECT_EQ(host.calls[1].substr(0, 13), u"matrix arm 1 ");
  EXPECT_EQ(host.calls[2], u"vector arm 2 1 2 1");
  EXPECT_EQ(host.calls[3], u"scalar arm 40 0.75");
  EXPECT_EQ(host.calls[4].substr(0, 14), u"matrix hand 1 ");
  S3DMatrix m;
  arm->GetMatrix(m, 1);
  const S3DMatrix r = Turn(0.5);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], r.m[i][j], 1e-12);
  // The choice lists: the library resources and the qualified pose names.
  MSystem::SObjectArray<MSystem::SString> libraries, poses;
  ASSERT_TRUE(arm->GetChoiceList(53, libraries));
  ASSERT_TRUE(arm->GetChoiceList(54, poses));
  ASSERT_EQ(libraries.GetLength(), 1u);
  EXPECT_EQ(std::u16string(libraries[0]->GetString()), u"poses");
  ASSERT_EQ(poses.GetLength(), 1u);
  EXPECT_EQ(std::u16string(poses[0]->GetString()), u"poses#wave");
}

// A bone outside any composition: the direct commands change it, register
// and restore stop silently, the material reference resolves nothing (a
// preset still copies), and hostile texts and buffers are harmless.
class LoneBoneTest : public HeapBalancedTest {};

TEST_F(LoneBoneTest, CommandsWorkDirectlyOrStopSilently) {
  Bone* bone = new Bone;
  bone->SetMatrix(1, Turn(0.2));
  bone->SetVector(2, S3DVector{2, 2, 2});
  bone->SetVector(0, S3DVector{1, 0, 0});
  bone->SetString(53, nullptr);
  bone->SetString(54, u"x");
  // The loop relies on the six command indices being consecutive, 55 to 60, with the reset ahead
  // of the mirror. The reset leaves the position alone, so the mirror then turns its x from 1 to
  // -1.
  for (uint32_t command = Bone::cmdResetMatrix; command <= Bone::cmdRestorePose; ++command)
    bone->SetBoolean(command, true);
  S3DMatrix m;
  S3DVector v;
  EXPECT_EQ(bone->GetMatrix(m, 1).m[0][1], 0.0);
  EXPECT_EQ(bone->GetVector(v, 2).x, 1.0);
  EXPECT_EQ(bone->GetVector(v, 0).x, -1.0);  // mirrored
  EXPECT_EQ(std::u16string(bone->GetString(53)), u"");
  bone->SetString(41, nullptr);
  bone->SetString(41, u"[@preset:フィルム]");
  EXPECT_EQ(bone->GetScalar(47), 0.03);
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(bone->GetChoiceList(41, choices));
  // The empty entry and the seven presets; without a composition there are no materials to add.
  EXPECT_EQ(choices.GetLength(), 8u);
  EXPECT_TRUE(bone->GetChoiceList(53, choices));
  EXPECT_TRUE(bone->GetChoiceList(54, choices));
  // Still eight: both calls succeed but have nothing to offer here, and they do not clear the
  // array that is passed in.
  EXPECT_EQ(choices.GetLength(), 8u);
  // A null buffer asks for the size in the setter too, whatever length is given, and writes
  // nothing.
  EXPECT_EQ(bone->SetVectorX(37, nullptr, 5), 128u);
  EXPECT_EQ(bone->GetVectorX(nullptr, 128, 37), 128u);
  bone->SetScalar(40, std::nan(""));
  bone->SetBoolean(38, true);
  bone->OnTimer(static_cast<S3DScene*>(nullptr), 16);  // a NaN weight is no weight below the limit
  EXPECT_FALSE(bone->GetSpring().IsValid());
  bone->UpdateItemTransform();
  delete static_cast<S3DScene::Space*>(bone);
}

TEST_F(BoneSpaceTest, TheKeywordMakesABone) {
  S3DCompositionManager manager;
  S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"bone_space");
  ASSERT_NE(creator, nullptr);
  S3DSceneComposer::Parameter* made = creator->Create();
  // The creator returns the general parameter type, so the bone is reached through the item type
  // and FromObject, and a creator that made some other item would stop the test at the check
  // below.
  Bone* bone = Bone::FromObject(dynamic_cast<S3DSceneComposer::ItemSerializer*>(made));
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone->GetScalar(40), 1.0);
  delete static_cast<S3DScene::Space*>(bone);
}

}  // namespace
}  // namespace MirelGL
