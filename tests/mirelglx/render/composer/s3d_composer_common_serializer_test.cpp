// Common, item-common and item-basic serializers: the common properties
// over the item's transform record, the item class, the unbound serializer
// and the item-basic object's two roots.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "platform/clock.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_common_serializer_test {
using namespace MirelGL;
using namespace composer_test;
using LocalTransform = S3DScene::LocalTransform;

TEST(ComposerCommonSerializer, TransparencyIsStoredInTwoHundredFiftySixthsAndHeld) {
  struct Case {
    double value;
    int32_t stored;
    double readBack;
    bool refused = false;  // not finite: the row keeps its value, nothing changes
  };
  const Case cases[] = {
      {0.5, 128, 0.5},           {2.0, 256, 1.0},       {-1.0, 0, 0.0},  {1.0 / 512, 0, 0.0},  // 0.5 ties to even
      {3.0 / 512, 2, 2.0 / 256}, {NAN, 0, 0.0, true},   {1.0, 256, 1.0}, {INFINITY, 0, 0.0, true},
  };
  for (const Case& k : cases) {
    TestItem item;
    item.SetScalar(3, k.value);
    EXPECT_EQ(item.GetLocalTransform().transparency, k.stored) << k.value;
    EXPECT_EQ(item.GetScalar(3), k.readBack) << k.value;
    EXPECT_EQ((item.GetChangeBits() & S3DSceneComposer::CommonSerializer::changeTransparency) != 0, !k.refused)
        << k.value;
  }
}

TEST(ComposerCommonSerializer, ColoursArePackedClampedAndMarkTheirOwnChangeBit) {
  TestItem item;
  item.SetVector(4, S3DVector{300.0, -5.0, 127.5});
  EXPECT_EQ(item.GetLocalTransform().color, 0x00FF0080u);
  EXPECT_EQ(item.GetChangeBits(), S3DSceneComposer::CommonSerializer::changeColorMul);
  S3DVector v;
  item.GetVector(v, 4);
  EXPECT_EQ(v.x, 255.0);
  EXPECT_EQ(v.y, 0.0);
  EXPECT_EQ(v.z, 128.0);
  item.SetChangeBits(0);
  item.SetVector(5, S3DVector{1.0, 2.0, 3.0});
  EXPECT_EQ(item.GetLocalTransform().colorAdd, 0x00010203u);
  EXPECT_EQ(item.GetChangeBits(), S3DSceneComposer::CommonSerializer::changeColorAdd);
}

TEST(ComposerCommonSerializer, ZoomScalesTheRotationsColumns) {
  TestItem item;
  item.SetMatrix(1, S3DMatrix());
  item.SetVector(2, S3DVector{2.0, 1.0, 1.0});
  const S3DMatrix& m = item.GetLocalTransform().matrix;
  EXPECT_EQ(m.m[0][0], 2.0);
  EXPECT_EQ(m.m[1][0], 0.0);
  EXPECT_EQ(m.m[2][0], 0.0);
  // A quarter turn about z: the zoom follows the columns, not the rows.
  item.SetMatrix(1, S3DMatrix(0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0));
  item.SetVector(2, S3DVector{2.0, 3.0, 4.0});
  const S3DMatrix expected(0.0, -3.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 4.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(item.GetLocalTransform().matrix.m[i][j], expected.m[i][j]) << i << j;
  S3DMatrix rotation;
  EXPECT_EQ(item.GetMatrix(rotation, 1).m[0][1], -1.0);  // rotation kept apart
  EXPECT_TRUE(item.GetChangeBits() & S3DSceneComposer::CommonSerializer::changeMatrix);
  S3DVector zoom;
  EXPECT_EQ(item.GetVector(zoom, 2).z, 4.0);
}

TEST(ComposerCommonSerializer, ScaleFromAMatrixWithAZeroColumnKeepsThatRotationColumn) {
  TestItem item;
  item.SetMatrix(1, S3DMatrix(0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0));
  const S3DMatrix m(0.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 2.0);
  item.SetScaleFromMatrix(m);
  S3DVector zoom;
  item.GetVector(zoom, 2);
  EXPECT_EQ(zoom.x, 0.0);
  EXPECT_EQ(zoom.y, 3.0);
  EXPECT_EQ(zoom.z, 2.0);
  S3DMatrix r;
  item.GetMatrix(r, 1);
  // Column 0 as it was; columns 1 and 2 divided by their lengths.
  EXPECT_EQ(r.m[1][0], 1.0);
  EXPECT_EQ(r.m[0][1], 0.0);
  EXPECT_EQ(r.m[1][1], 1.0);
  EXPECT_EQ(r.m[2][2], 1.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(item.GetLocalTransform().matrix.m[i][j], m.m[i][j]);
}

TEST(ComposerCommonSerializer, BooleansLiveInTheFlagAndSwitchWords) {
  struct Case {
    uint32_t index;
    bool inSwitches;
    uint32_t bit;
  };
  const Case cases[] = {{7, true, 0x1},     {8, true, 0x2},     {9, true, 0x10000}, {10, true, 0x20000},
                        {11, false, 0x2},   {12, false, 0x10},  {13, false, 0x20},  {14, false, 0x40},
                        {15, false, 0x200}, {16, false, 0x400}, {6, false, 0x1}};
  for (const Case& k : cases) {
    TestItem item;
    item.S3DScene::Item::SetItemFlags(0);
    item.SetBoolean(k.index, true);
    const uint32_t word = k.inSwitches ? item.GetLocalTransform().shadingOverride : item.S3DScene::Item::GetItemFlags();
    EXPECT_EQ(word, k.bit) << k.index;
    EXPECT_TRUE(item.GetBoolean(k.index)) << k.index;
    item.SetBoolean(k.index, false);
    EXPECT_FALSE(item.GetBoolean(k.index)) << k.index;
  }
}

TEST(ComposerCommonSerializer, ItemClassIsOneOfTheTwentyTwoLayerNames) {
  TestItem item;
  item.SetString(17, u"scape");
  EXPECT_EQ(item.GetDrawLayer(), 7);
  EXPECT_EQ(std::u16string(item.GetString(17)), u"scape");
  item.SetString(17, u"Scape");  // exact names only
  EXPECT_EQ(item.GetDrawLayer(), 7);
  item.SetString(17, u"end_frame");
  EXPECT_EQ(item.GetDrawLayer(), 21);
  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(item.GetChoiceList(17, choices));
  ASSERT_EQ(choices.GetLength(), 22u);
  EXPECT_EQ(Text(*choices[8]), u"field");
  EXPECT_FALSE(item.GetChoiceList(18, choices));
  item.SetInteger(18, 3);
  EXPECT_EQ(item.GetInteger(18), 3);
  EXPECT_EQ(item.GetRenderOption(), 3);
}

// Never bound, or bound to an item that died before the serializer: both
// answer as unbound.
TEST(ComposerCommonSerializer, AnUnboundItemSerializerAnswersNeutralValuesAndIgnoresSets) {
  const uint32_t before = HeapBlocks();
  for (bool itemDied : {false, true}) {
    SCOPED_TRACE(itemDied ? "item died" : "never bound");
    S3DSceneComposer::ItemCommonSerializer s(u"unbound", &S3DSceneComposer::ItemCommonSerializer::kItemChain);
    if (itemDied) {
      auto* item = new S3DScene::Item;
      s.AttachItem(item);
      ASSERT_EQ(s.GetItem(), item);
      delete item;
      EXPECT_EQ(s.GetItem(), nullptr);
    }
    S3DMatrix m(2.0, 2.0, 2.0);
    S3DVector p{1.0, 1.0, 1.0};
    s.GetGlobalTransform(m, p);
    EXPECT_EQ(m.m[0][0], 1.0);
    EXPECT_EQ(m.m[0][1], 0.0);
    EXPECT_EQ(p.x, 0.0);
    m = S3DMatrix(2.0, 2.0, 2.0);
    s.GetParentTransform(m, p);
    EXPECT_EQ(m.m[1][1], 1.0);
    S3DColor color{0, 5};
    s.GetItemColor(color);
    EXPECT_EQ(color.rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(color.rgbAdd, 0u);
    // Sets of every kind change nothing and reach no item.
    s.SetScalar(3, 0.5);
    s.SetVector(0, S3DVector{1.0, 2.0, 3.0});
    s.SetVector(4, S3DVector{1.0, 2.0, 3.0});
    s.SetBoolean(6, true);
    s.SetBoolean(7, true);
    s.SetBoolean(11, true);
    s.SetString(17, u"scape");
    s.SetInteger(18, 4);
    s.SetName(u"n");
    s.SetScaleFromMatrix(S3DMatrix(2.0, 2.0, 2.0));
    EXPECT_EQ(s.GetScalar(3), 0.0);
    S3DVector v{9.0, 9.0, 9.0};
    EXPECT_EQ(s.GetVector(v, 0).x, 0.0);
    EXPECT_FALSE(s.GetBoolean(6));
    EXPECT_FALSE(s.GetBoolean(7));
    EXPECT_FALSE(s.GetBoolean(11));
    EXPECT_EQ(s.GetString(17), nullptr);
    EXPECT_EQ(s.GetInteger(18), 0);
    EXPECT_EQ(s.GetItemFlags(), 0u);
    EXPECT_FALSE(s.IsItemVisible());
    EXPECT_EQ(s.GetItemTransform(), nullptr);
    EXPECT_EQ(s.GetParentSpace(), nullptr);
    EXPECT_EQ(s.GetComposition(), nullptr);
    s.OnTimer(nullptr, 16);
    s.OnUpdateFrame(1.0, 0);
    s.ApplyParameters(1.0, 3);
    MSystem::SXMLDocument element;
    EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCommonSerializer, TheItemBasicSerializerIsItsItemsListenerWithBothRoots) {
  TestItem item;
  EXPECT_EQ(item.GetEventListener(), item.GetListenerInterface());
  EXPECT_EQ(item.GetItem(), static_cast<S3DScene::Item*>(&item));
  {
    // A serializer of another item that dies first leaves that item
    // without a listener.
    S3DScene::Item other;
    {
      S3DSceneComposer::ItemCommonSerializer s(u"x", &S3DSceneComposer::ItemCommonSerializer::kItemChain);
      s.AttachItem(&other);
      EXPECT_EQ(other.GetEventListener(), s.GetListenerInterface());
    }
    EXPECT_EQ(other.GetEventListener(), nullptr);
  }
  ZSLObject* asItem = static_cast<S3DScene::Item*>(&item);
  ZSLObject* asSerializer = static_cast<ItemSerializer*>(&item);
  for (ZSLObject* root : {asItem, asSerializer}) {
    EXPECT_TRUE(root->IsKindOf(&S3DScene::Item::m_RuntimeClass));
    EXPECT_TRUE(root->IsKindOf(&S3DSceneComposer::ItemSerializer::m_RuntimeClass));
    EXPECT_TRUE(root->IsKindOf(&S3DSceneComposer::ItemBasicSerializer::m_RuntimeClass));
    EXPECT_FALSE(root->IsKindOf(&S3DScene::Space::m_RuntimeClass));
    EXPECT_EQ(zsl_cast<S3DScene::Item>(root), static_cast<S3DScene::Item*>(&item));
    EXPECT_EQ(zsl_cast<ItemSerializer>(root), static_cast<ItemSerializer*>(&item));
  }
  item.SetName(u"box");
  EXPECT_EQ(std::u16string(item.S3DScene::Item::GetName()), u"box");
  EXPECT_EQ(std::u16string(item.GetTypeName()), u"Quillon4.SceneCommon");
  // Item events arrive through the item part.
  auto* c = new RecordingController(Controller::ctrlRenderEvent);
  item.AddController(c);
  item.OnTimer(static_cast<S3DScene*>(nullptr), 16);
  item.S3DScene::Item::OnRenderEvent(nullptr, 9);
  item.NotifyEvent0(1);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"attach", "timer", "render", "event0"}));
}

// A controller whose item event stays inside its call for a while.
class SlowController : public RecordingController {
 public:
  std::atomic<bool>* entered = nullptr;
  bool finished = false;
  void OnItemEvent0(intptr_t) override {
    entered->store(true);
    platform::Sleep(30);
    finished = true;  // read after its death if the owner was deleted meanwhile
  }
};

// One thread is inside a controller's call (under the scene lock or not)
// when another deletes the item or space the controller belongs to: the
// deletion waits for the walk, which never runs into deleted controllers.
TEST(ComposerCommonSerializer, AnObjectDeletedDuringAControllerCallWaitsForTheWalk) {
  const uint32_t before = HeapBlocks();
  enum Kind { kItemInSpace, kSpaceInSpace, kLooseItem };
  for (Kind kind : {kItemInSpace, kSpaceInSpace, kLooseItem}) {
    SCOPED_TRACE(kind);
    const bool space = kind == kSpaceInSpace;
    S3DScene::Space parent;
    ItemSerializer* object = nullptr;
    if (space) {
      auto* s = new SpaceSerializer;
      parent.AddSpace(s);
      object = s;
    } else {
      auto* item = new TestItem;
      if (kind == kItemInSpace) parent.AddItem(item);
      object = item;
    }
    auto* slow = new SlowController;
    std::atomic<bool> entered{false};
    slow->entered = &entered;
    object->AddController(slow);
    std::thread walker([&] {
      if (kind != kLooseItem) S3DScene::LockGlobal(-1);
      object->OnItemEvent0(1);  // as the scene's walk reaches the object
      if (kind != kLooseItem) S3DScene::UnlockGlobal();
    });
    while (!entered.load()) std::this_thread::yield();
    if (space)
      delete static_cast<SpaceSerializer*>(object);
    else
      delete static_cast<TestItem*>(object);
    walker.join();
    EXPECT_EQ(parent.GetItemCount() + parent.GetSpaceCount(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCommonSerializer, ControllersRequestsReachTheItemAfterStepsAndUpdates) {
  struct Case {
    uint32_t flags;
    uint32_t layerMask;
    bool flagBit2;
  };
  const Case cases[] = {
      {0, 0, false},
      {Controller::ctrlRenderEvent, 0x40000, false},
      {Controller::ctrlRenderCollision, 0, false},  // not in the mask 0xD
      {Controller::ctrlRenderModel, 0x40000, false},
      {Controller::ctrlItemFlagAfterUpdate, 0, true},
  };
  for (const Case& k : cases) {
    TestItem item;
    item.S3DScene::Item::SetItemFlags(0);
    auto* c = new RecordingController(k.flags);
    c->SetRenderRequestForTest(0x40000);
    item.AddController(c);
    item.OnUpdateFrame(1.0, 0);
    EXPECT_EQ(item.GetLayerMask(), k.layerMask) << k.flags;
    EXPECT_EQ((item.S3DScene::Item::GetItemFlags() & 0x4) != 0, k.flagBit2) << k.flags;
    item.SetLayerMask(0);
    item.OnTimer(static_cast<void*>(nullptr), 16);
    EXPECT_EQ(item.GetLayerMask(), k.layerMask) << k.flags;
  }
}

TEST(ComposerCommonSerializer, ApplyingParametersClearsTheChangeBitsFirst) {
  TestItem item;
  item.SetVector(0, S3DVector{1.0, 0.0, 0.0});
  ASSERT_EQ(item.GetChangeBits(), S3DSceneComposer::CommonSerializer::changePosition);
  // A transparency sequencer without keys: applied in mode 3 from its default.
  item.GetOrCreateParameter(3)->SetScalar(S3DSceneComposer::Parameter::kDefaultIndex, 0.25);
  item.ApplyParameters(0.0, 3);
  EXPECT_EQ(item.GetChangeBits(), S3DSceneComposer::CommonSerializer::changeTransparency);
  EXPECT_EQ(item.GetLocalTransform().transparency, 64);
}

}  // namespace
