// The multi-instance item: its target by path, the push of its instances
// into an instancing item or a particle render target, billboard
// orientations and sizes, its rows and its binary property.
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"
#include "common/mirelglx/render/composition/instancing/s3d_physics_instancing.h"
#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "platform/clock.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace instancing_test {

// A particle render target that records what it is handed.
class ParticleTarget : public S3DSceneComposer::ItemSerializer, public S3DParticleRenderTarget {
  ZSL_DECLARE_CLASS(ParticleTarget, S3DSceneComposer::ItemSerializer)
 public:
  ParticleTarget() : ItemSerializer(u"particle_target", nullptr) {}
  bool GetAnimationDuration(double& s) override {
    s = 0;
    return false;
  }
  int32_t GetFrameCount() override { return 0; }
  void GetInverseTransform(S3DMatrix& m, S3DVector& p) override {
    m = S3DMatrix();
    p = S3DVector{0, 0, 0};
  }
  void AddBillboards(uint32_t n, const float* positions, const int32_t*, const S3DColor*, const float* sizes,
                     const float* orientations, const float*) override {
    billboards += n;
    this->sizes.assign(sizes, sizes + n);
    this->orientations.assign(orientations, orientations + 4 * n);
    this->positions.assign(positions, positions + 4 * n);
  }
  bool IsInstanceTarget() override { return instanceTarget; }
  void AddInstances(uint32_t n, const float*, const Trail* t, const int32_t*, const S3DColor*, const float*) override {
    trails.assign(t, t + n);
  }
  bool instanceTarget = false;
  uint32_t billboards = 0;
  std::vector<float> sizes, orientations, positions;
  std::vector<Trail> trails;
};
S3D_IMPLEMENT_INSTANCING_MIXIN(ParticleTarget, "test::ParticleTarget", nullptr, S3DParticleRenderTarget)

namespace s3d_multi_instance_item_test {

using Multi = S3DMultiInstanceSerializer;

class MultiInstanceTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    multi = new Multi;
    instancing = new InstancingItem;
    particles = new ParticleTarget;
    composition->AddItemChildOf(composition, multi, u"multi");
    composition->AddItemChildOf(composition, instancing, u"models");
    composition->AddItemChildOf(composition, particles, u"sparks");
  }
  void TearDown() override {
    delete composition;
    HeapBalancedTest::TearDown();
  }
  void Own(std::initializer_list<S4DFloatMatrix> list) {
    S3DItemInstancingSerializer::ScopedLock hold(multi->GetInstancingSerializer());
    uint32_t i = 0;
    for (const S4DFloatMatrix& m : list) multi->GetInstancingSerializer()->InsertInstance(i++, m, Alpha(128), nullptr);
  }
  uint32_t PushedInto(InstancingItem& item) {
    const S4DFloatMatrix* m = nullptr;
    const S3DColor* c = nullptr;
    return item.member.GetGeneratedInstances(m, c);
  }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  Multi* multi = nullptr;
  InstancingItem* instancing = nullptr;
  ParticleTarget* particles = nullptr;
};

TEST_F(MultiInstanceTest, TheTargetIsResolvedByPathOnlyWhenTheTextChanges) {
  EXPECT_EQ(multi->Notify(nullptr, 0x2) & 0x2, 0u) << "an empty path is no failure";
  Own({At(1, 0, 0)});
  EXPECT_FALSE(multi->PushToTarget());

  multi->SetString(Multi::propTarget, u"models");
  EXPECT_EQ(multi->GetTarget(), static_cast<S3DSceneComposer::ItemSerializer*>(instancing));
  multi->SetTarget(particles, u"models");
  multi->SetString(Multi::propTarget, u"models");  // the same text: not resolved again
  EXPECT_EQ(multi->GetTarget(), static_cast<S3DSceneComposer::ItemSerializer*>(particles));
  EXPECT_EQ(multi->Notify(nullptr, 0x2) & 0x2, 0u);
  EXPECT_EQ(multi->GetTarget(), static_cast<S3DSceneComposer::ItemSerializer*>(instancing));

  multi->SetString(Multi::propTarget, u"nothing_here");
  EXPECT_EQ(multi->GetTarget(), nullptr);
  EXPECT_EQ(multi->Notify(nullptr, 0x2) & 0x2, 0x2u);
  multi->SetTarget(multi, u"multi");  // itself: nothing drawn
  EXPECT_FALSE(multi->PushToTarget());
  PlainItem* plain = new PlainItem;
  composition->AddItemChildOf(composition, plain, u"plain");
  multi->SetString(Multi::propTarget, u"plain");  // of neither kind
  EXPECT_EQ(multi->GetTarget(), static_cast<S3DSceneComposer::ItemSerializer*>(plain));
  EXPECT_FALSE(multi->PushToTarget());
}

TEST_F(MultiInstanceTest, InstancesArePushedIntoAnInstancingItemWithTheirColours) {
  Own({At(1, 2, 3), At(4, 5, 6, 2, 2, 2)});
  multi->SetString(Multi::propTarget, u"models");
  ASSERT_TRUE(multi->PushToTarget());
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  ASSERT_EQ(instancing->member.GetGeneratedInstances(m, c), 2u);
  EXPECT_EQ(m[0], At(1, 2, 3));
  EXPECT_EQ(m[1], At(4, 5, 6, 2, 2, 2));
  EXPECT_EQ(c[1].rgbMul >> 24, 128u);

  // A second multi-instance item can push into this one.
  S3DItemInstancingSerializer::ScopedLock hold(multi->GetInstancingSerializer());
  multi->AddInstances(m, c, 2, instancing);
  EXPECT_EQ(PushedInto(*instancing), 2u);
}

// The instances a removed item pushed name nothing, whether the item was
// deleted at once or released after the frame: by pick and by a hit.
TEST_F(MultiInstanceTest, InstancesOfARemovedPusherNameNoItemOnBothRemovalPaths) {
  struct Case {
    const char* name;
    bool delayed;
  };
  for (const Case& k : {Case{"removed at once", false}, Case{"removed after the frame", true}}) {
    SCOPED_TRACE(k.name);
    auto* pusher = new Multi;
    composition->AddItemChildOf(composition, pusher, u"pusher");
    {
      S3DItemInstancingSerializer::ScopedLock hold(pusher->GetInstancingSerializer());
      pusher->GetInstancingSerializer()->InsertInstance(0, At(7, 0, 0), Alpha(255), nullptr);
    }
    pusher->SetString(Multi::propTarget, u"models");
    {
      S3DItemInstancingSerializer::ScopedLock hold(&instancing->member);
      instancing->member.ClearGeneratedInstances();
    }
    ASSERT_TRUE(pusher->PushToTarget());
    instancing->member.ResetIndexMap();
    S3DColliderHitObject hit;
    hit.pOwner = static_cast<S3DSceneComposer::ItemSerializer*>(instancing);
    hit.nUserValue = 0;
    EXPECT_EQ(S3DItemInstanceRef(instancing, 0).GetRefItem(), static_cast<S3DSceneComposer::ItemSerializer*>(pusher));
    // A reference made before the removal, corrected after it.
    S3DItemInstanceRef before(instancing, 0);
    ASSERT_FALSE(before.IsEmpty());

    if (k.delayed) {
      composition->PostDelayRemoveItem(composition, pusher);
      composition->FlushRemovalQueues();
    } else {
      ASSERT_EQ(composition->RemoveChild(composition, pusher), 0);
    }
    // The target's list still holds the pushed instance until its next frame.
    EXPECT_EQ(PushedInto(*instancing), 1u);
    const S3DItemInstanceRef byPick(instancing, 0);
    EXPECT_TRUE(byPick.IsEmpty());
    EXPECT_EQ(byPick.GetRefItem(), nullptr);
    const S3DItemInstanceRef byHit(&hit);
    EXPECT_TRUE(byHit.IsEmpty());
    EXPECT_EQ(byHit.GetRefItem(), nullptr);
    EXPECT_FALSE(before.CorrectInstance());
    EXPECT_TRUE(before.IsEmpty());
    EXPECT_EQ(before.GetRefItem(), nullptr);
    S4DFloatMatrix m;
    S3DColor c;
    EXPECT_FALSE(before.GetInstanceMatrix(m, c));
  }
}

// Items pushing in turn (two views a frame) share their source slots, and
// every pushed instance still names its own item.
TEST_F(MultiInstanceTest, ItemsPushingInTurnShareTheirSourceSlots) {
  InstancingItem a, b;
  const S4DFloatMatrix m[] = {At(1, 0, 0)};
  S3DItemInstancingSerializer::ScopedLock hold(&instancing->member);
  for (int frame = 0; frame < 3; ++frame) {
    instancing->member.ClearGeneratedInstances();
    for (int view = 0; view < 500; ++view) {
      instancing->member.AddGeneratedInstances(m, nullptr, 1, &a);
      instancing->member.AddGeneratedInstances(m, nullptr, 1, &b);
    }
    EXPECT_EQ(instancing->member.GetSourceSlotCount(), 2u);
  }
  instancing->member.ResetIndexMap();
  for (uint32_t pick : {0u, 1u, 998u, 999u}) {
    int32_t index = -1;
    EXPECT_EQ(instancing->member.GetInstanceSource(index, pick),
              static_cast<S3DSceneComposer::ItemSerializer*>(pick % 2 ? &b : &a))
        << pick;
  }
}

TEST_F(MultiInstanceTest, BillboardsGetTheirTurnAndSizeFromTheInstanceAxes) {
  // z up (dx = dz = 0): the x turn alone; (2, 1, 1) unturned: size 2, angle 0.
  const S4DFloatMatrix up(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
  Own({up, At(7, 8, 9, 2, 1, 1)});
  multi->SetString(Multi::propTarget, u"sparks");
  ASSERT_TRUE(multi->PushToTarget());
  ASSERT_EQ(particles->billboards, 2u);
  const std::vector<float> upOrientation = {0, 1, 0, 0};
  EXPECT_EQ(std::vector<float>(particles->orientations.begin(), particles->orientations.begin() + 4), upOrientation);
  EXPECT_FLOAT_EQ(particles->sizes[0], 1.0f);
  EXPECT_FLOAT_EQ(particles->orientations[7], 0.0f);
  EXPECT_FLOAT_EQ(particles->sizes[1], 2.0f);
  EXPECT_FLOAT_EQ(particles->positions[4], 7.0f);
  EXPECT_FLOAT_EQ(particles->positions[6], 9.0f);

  // An instance target gets one trail point per instance.
  particles->instanceTarget = true;
  ASSERT_TRUE(multi->PushToTarget());
  ASSERT_EQ(particles->trails.size(), 2u);
  EXPECT_EQ(particles->trails[1].firstPoint, 1u);
  EXPECT_EQ(particles->trails[1].pointCount, 1u);
  EXPECT_EQ(particles->trails[1].serial, 1u);
}

TEST_F(MultiInstanceTest, RowsAndTheBinaryProperty) {
  for (uint32_t i = 0; i <= 22; ++i) {
    const bool disabled = (i >= 7 && i <= 11) || (i >= 15 && i <= 17);
    EXPECT_EQ(multi->IsPropertyEnabled(i), !disabled) << i;
  }
  EXPECT_STREQ(multi->GetClassName(), "MirelGL::S3DMultiInstanceSerializer");
  EXPECT_EQ(std::u16string(multi->GetGroupCaption(1)), u"複数描画");
  EXPECT_EQ(S3DInstancingInterfaceOf<S3DInstancingItemInterface>(static_cast<S3DSceneComposer::ItemSerializer*>(multi)),
            static_cast<S3DInstancingItemInterface*>(multi));

  S3DItemInstancingSerializer source;
  source.InsertInstance(0, At(1, 2, 3), kIdentity, nullptr);
  std::vector<uint8_t> bytes(source.GetBinaryProperty(nullptr, 0));
  ASSERT_EQ(source.GetBinaryProperty(bytes.data(), uint32_t(bytes.size())), bytes.size());
  std::vector<uint8_t> wrongFormat = bytes;
  wrongFormat[1] = 0x02;  // format 0x200
  EXPECT_EQ(multi->SetVectorX(Multi::propInstancing, wrongFormat.data(), uint32_t(wrongFormat.size())), 0u);
  EXPECT_EQ(multi->SetVectorX(Multi::propInstancing, bytes.data(), uint32_t(bytes.size()) - 1), 0u);
  EXPECT_EQ(multi->GetInstancingSerializer()->GetInstanceCount(), 0u);
  EXPECT_EQ(multi->SetVectorX(Multi::propInstancing, bytes.data(), uint32_t(bytes.size())), bytes.size());
  EXPECT_EQ(multi->GetInstancingSerializer()->GetInstanceCount(), 1u);
  EXPECT_EQ(multi->GetVectorX(nullptr, 0, Multi::propInstancing), bytes.size());
  // The stored form is the instance text: another item reads it back.
  Multi copy;
  copy.SetString(Multi::propInstancing, multi->GetString(Multi::propInstancing));
  S4DFloatMatrix m;
  S3DColor c;
  ASSERT_TRUE(copy.GetInstancingSerializer()->GetInstance(0, m, c));
  EXPECT_EQ(m, At(1, 2, 3));

  // The base rotation row reads back the quaternion's matrix unnormalised.
  const S3DMatrix quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  multi->SetMatrix(Multi::propInstanceRotate, quarter);
  S3DMatrix back;
  multi->GetMatrix(back, Multi::propInstanceRotate);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.m[i][j], quarter.m[i][j], 1e-12);
}

// Frame preparation gathers the controllers' instances; the reset tells
// the potential-instancing controllers of the source list, own ones first.
TEST_F(MultiInstanceTest, FramePreparationAndTheResetBuildTheSourceList) {
  auto* entry = new EntryController;
  entry->matrices = {At(7, 0, 0), At(8, 0, 0)};
  entry->colors = {kIdentity, kIdentity};
  auto* modifier = new ModifierController;
  class Watcher : public ModifierController {
   public:
    void OnInstancesUpdated(const S4DFloatMatrix* m, const S3DColor*, uint32_t n) override { updated.assign(m, m + n); }
    std::vector<S4DFloatMatrix> updated;
  };
  auto* watcher = new Watcher;
  multi->AddController(entry);
  multi->AddController(modifier);
  multi->AddController(watcher);
  Own({At(1, 0, 0)});
  static_cast<S3DScene::Item*>(multi)->OnUpdateFrame(static_cast<S3DScene*>(nullptr));  // the frame preparation
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  // With suppliers the list is in generated mode: the own instance first.
  EXPECT_EQ(multi->GetInstancingSerializer()->GetGeneratedInstances(m, c), 3u);
  EXPECT_TRUE(multi->GetInstancingSerializer()->IsGeneratedMode());
  multi->OnUpdateFrame(0.0, intptr_t(3));
  ASSERT_EQ(watcher->updated.size(), 3u);
  EXPECT_EQ(watcher->updated[0], At(1, 0, 0));
  EXPECT_EQ(watcher->updated[2], At(8, 0, 0));
  EXPECT_EQ(multi->GetSourceCount(), 3u);

  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(multi->GetChoiceList(Multi::propTarget, choices));
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < choices.GetLength(); ++i) names.push_back(choices[i]->GetString());
  // Every instancing item (this one too, which would draw nothing), then the
  // render targets.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"models", u"multi", u"sparks"}));
}

TEST(MultiInstanceKeywords, ManagersCreateTheItemAndThePhysicsControllerByKeyword) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    S3DCompositionManager manager;
    S3DSceneComposer::ItemSerializer* item = manager.CreateItem(u"multi_instance");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->GetClassName(), "MirelGL::S3DMultiInstanceSerializer");
    Multi* multi = Multi::FromObject(item);
    ASSERT_NE(multi, nullptr);
    EXPECT_TRUE(multi->S3DScene::Item::GetItemFlags() & S3DScene::Item::itemUpdateFrame);
    EXPECT_TRUE(multi->GetLayerMask() & (1u << Multi::kPushLayer));
    S3DSceneComposer::Controller* physics = manager.CreateController(u"physics_instance");
    ASSERT_NE(physics, nullptr);
    EXPECT_STREQ(physics->GetClassName(), "MirelGL::S3DOPhysicsInstancingController");
    EXPECT_NE(S3DInstancingInterfaceOf<S3DInstancingEntryEditInterface>(physics), nullptr);
    EXPECT_EQ(physics->GetControllerFlags() & 0x22u, 0x22u);
    delete physics;
    delete item;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

// Two items pushing into each other on two threads: neither holds its own
// lock while it waits for the other's.
TEST_F(MultiInstanceTest, ItemsPushingIntoEachOtherOnTwoThreadsDoNotWaitForEachOther) {
  auto* other = new Multi;
  composition->AddItemChildOf(composition, other, u"other");
  Own({At(1, 0, 0), At(2, 0, 0)});
  {
    S3DItemInstancingSerializer::ScopedLock hold(other->GetInstancingSerializer());
    other->GetInstancingSerializer()->InsertInstance(0, At(3, 0, 0), kIdentity, nullptr);
  }
  multi->SetString(Multi::propTarget, u"other");
  other->SetString(Multi::propTarget, u"multi");
  auto pushes = [](Multi* item) {
    for (int i = 0; i < 2000; ++i) {
      item->PushToTarget();
      S3DItemInstancingSerializer::ScopedLock hold(item->GetInstancingSerializer());
      item->GetInstancingSerializer()->ClearGeneratedInstances();
    }
  };
  std::thread a(pushes, multi), b(pushes, other);
  a.join();
  b.join();
  EXPECT_EQ(multi->GetTarget(), static_cast<S3DSceneComposer::ItemSerializer*>(other));
}

// A script thread adds and removes the item's instance suppliers while the
// scene's frame update and the composer's reset gather the instances on
// this thread: the gather walks the list under the item's lock, so no
// supplier is deleted while it is asked. The script runs a fixed number of
// rounds, the frames go on until it is done.
TEST_F(MultiInstanceTest, SuppliersAddedAndRemovedOnAScriptThreadWhileTheFrameGathersThem) {
  constexpr int kRounds = 20000;
  std::atomic<bool> go{false}, done{false};
  std::thread script([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) {
      auto* entry = new EntryController;
      entry->matrices = {At(float(r), 0, 0)};
      entry->colors = {kIdentity};
      multi->AddController(entry);
      multi->RemoveController(0);
    }
    done = true;
  });
  go = true;
  int odd = 0;
  for (int r = 0; !done.load(); ++r) {
    if (r & 1)
      static_cast<S3DScene::Item*>(multi)->OnUpdateFrame(nullptr);
    else
      static_cast<S3DSceneComposer::ItemSerializer*>(multi)->OnUpdateFrame(0.0, 3);
    S3DItemInstancingSerializer::ScopedLock hold(multi->GetInstancingSerializer());
    const S4DFloatMatrix* m = nullptr;
    const S3DColor* c = nullptr;
    odd += multi->GetInstancingSerializer()->GetGeneratedInstances(m, c) > 1;
  }
  script.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(multi->GetControllerCount(), 0u);
}

// A target that, on its first push, reads what it was handed only after a
// while (or once a second push has ended).
class SlowTarget : public InstancingItem {
 public:
  void AddInstances(const S4DFloatMatrix* m, const S3DColor* c, uint32_t n,
                    S3DSceneComposer::ItemSerializer* source) override {
    if (calls.fetch_add(1) == 0) {
      entered = true;
      for (int i = 0; i < 100 && !secondDone; ++i) platform::Sleep(1);
      firstX = m[0].m[0][3];
      firstCount = n;
    }
    InstancingItem::AddInstances(m, c, n, source);
  }
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false}, secondDone{false};
  float firstX = 0;
  uint32_t firstCount = 0;
};

// One item pushed from two threads (two views): the second push waits while
// the target reads the first one's arrays (it resized them under the
// target, which read freed memory).
TEST_F(MultiInstanceTest, ASecondPushWaitsWhileTheTargetReadsTheFirst) {
  auto* slow = new SlowTarget;
  composition->AddItemChildOf(composition, slow, u"slow");
  multi->SetString(Multi::propTarget, u"slow");
  Own({At(1, 0, 0)});
  std::thread first([&] { multi->PushToTarget(); });
  while (!slow->entered) std::this_thread::yield();
  {
    S3DItemInstancingSerializer::ScopedLock hold(multi->GetInstancingSerializer());
    for (uint32_t i = 0; i < 1000; ++i)
      multi->GetInstancingSerializer()->InsertInstance(0, At(7, 0, 0), kIdentity, nullptr);
  }
  std::thread second([&] {
    multi->PushToTarget();
    slow->secondDone = true;
  });
  first.join();
  second.join();
  EXPECT_EQ(slow->firstX, 1.0f);
  EXPECT_EQ(slow->firstCount, 1u);
  EXPECT_EQ(PushedInto(*slow), 1002u);
}

// Script instances are looked up among the item's own controllers first,
// then in a multi-instance target; the model query goes to the target.
TEST_F(MultiInstanceTest, ScriptInstancesAndTheModelFallThroughToTheTarget) {
  auto* other = new Multi;
  composition->AddItemChildOf(composition, other, u"other");
  auto named = [](const char16_t* name) {
    auto* script = new S3DSceneScriptInstance;
    script->SetString(script->GetPrototypeRow(), name);
    return script;
  };
  S3DSceneScriptInstance* foo = named(u"Foo");
  S3DSceneScriptInstance* bar = named(u"Bar");
  S3DSceneScriptInstance* unnamed = named(nullptr);
  multi->AddController(foo);
  other->AddController(bar);
  other->AddController(unnamed);
  EXPECT_EQ(multi->FindScriptInstance(u"Bar"), nullptr) << "no target yet";
  multi->SetString(Multi::propTarget, u"other");
  EXPECT_EQ(multi->FindScriptInstance(u"Foo"), foo);
  EXPECT_EQ(multi->FindScriptInstance(u"Bar"), bar);
  EXPECT_EQ(multi->FindScriptInstance(nullptr), unnamed);
  EXPECT_EQ(multi->FindScriptInstance(u"Baz"), nullptr);
  EXPECT_EQ(multi->GetScriptKSObject(u"Foo"), nullptr) << "no Kavren object is bound";
  other->SetString(Multi::propTarget, u"multi");  // a ring ends
  EXPECT_EQ(multi->FindScriptInstance(u"Baz"), nullptr);
  EXPECT_EQ(multi->GetModelObject(), nullptr);
}

// Every item serializer finds its own script instances by class name, the
// same look-up the multi-instance item starts with; a plain item as the
// target answers from its controllers.
TEST_F(MultiInstanceTest, EveryItemSerializerFindsItsScriptInstancesByClassName) {
  auto* plain = new S3DSceneComposer::ItemBasicSerializer(u"plain", nullptr);
  composition->AddItemChildOf(composition, plain, u"plain");
  auto* foo = new S3DSceneScriptInstance;
  foo->SetString(foo->GetPrototypeRow(), u"Foo");
  auto* unnamed = new S3DSceneScriptInstance;
  plain->AddController(new S3DSceneComposer::Controller(u"other"));
  plain->AddController(foo);
  plain->AddController(unnamed);
  const struct {
    const char16_t* name;
    S3DSceneScriptInstance* found;
  } cases[] = {{u"Foo", foo}, {nullptr, unnamed}, {u"", unnamed}, {u"foo", nullptr}, {u"Foo ", nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(plain->FindScriptInstance(0, c.name), c.found);
    // No script object is bound: no context made and no object.
    EXPECT_EQ(plain->GetScriptObject(c.name), nullptr);
    if (!c.found) {
      EXPECT_EQ(plain->GetScriptContext(c.name), nullptr);
    }
  }
  EXPECT_EQ(plain->GetScriptContext(u"Foo"), foo->GetKavrenContext());
  multi->SetString(Multi::propTarget, u"plain");
  EXPECT_EQ(multi->FindScriptInstance(u"Foo"), foo);
  EXPECT_EQ(multi->FindScriptInstance(u"Bar"), nullptr);
}

// Deleting an instance of an item drawn on a static layer marks its scene's
// static collision for rebuilding; a dynamic layer leaves it.
TEST(MultiInstanceScene, DeletingAnInstanceOnAStaticLayerRebuildsTheStaticCollision) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (const int32_t layer : {int32_t(S3DScene::phaseStaticItem1), 20}) {
    S3DScene scene;
    scene.SetWorkerLimit(0);
    auto* multi = new S3DMultiInstanceSerializer;
    multi->S3DScene::Item::SetDrawLayer(layer);
    scene.GetRootSpace().AddItem(multi);
    {
      S3DItemInstancingSerializer::ScopedLock hold(multi->GetInstancingSerializer());
      multi->GetInstancingSerializer()->InsertInstance(0, At(1, 0, 0), kIdentity, nullptr);
      multi->GetInstancingSerializer()->ResetIndexMap();
    }
    scene.StepPhysics();  // builds the static collision
    ASSERT_FALSE(scene.IsStaticCollisionDirty());
    S3DItemInstanceRef ref(multi, 0);
    ASSERT_EQ(ref.GetInfo().m_kind, S3DItemInstancingSerializer::InstanceInfo::kindOwn);
    EXPECT_TRUE(ref.DeleteInstance());
    EXPECT_EQ(multi->GetInstancingSerializer()->GetInstanceCount(), 0u);
    EXPECT_EQ(scene.IsStaticCollisionDirty(), layer < 11) << layer;
    delete multi;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL
