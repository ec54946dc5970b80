// References to single instances: kept in step with insertions and
// removals, followed to the item that pushed an instance, corrected and
// deleted.
#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/instancing/s3d_multi_instance_item.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "sub_composition_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace instancing_test {
namespace s3d_item_instance_ref_test {

using Info = S3DItemInstancingSerializer::InstanceInfo;

class InstanceRefTest : public HeapBalancedTest {
 protected:
  static void Fill(InstancingItem& item, uint32_t n, float x0 = 0) {
    for (uint32_t i = 0; i < n; ++i) item.member.InsertInstance(i, At(x0 + float(i), 0, 0), kIdentity, nullptr);
    item.member.ResetIndexMap();
  }
};

TEST_F(InstanceRefTest, AnOwnInstanceFollowsInsertsAndEmptiesWithItsRemoval) {
  InstancingItem item;
  Fill(item, 8);
  S3DItemInstanceRef ref(&item, 5);
  ASSERT_FALSE(ref.IsEmpty());
  EXPECT_EQ(ref.GetInfo().m_kind, Info::kindOwn);
  EXPECT_TRUE(ref.IsInstance());
  EXPECT_EQ(ref.GetInstanceIndex(), 5);
  item.member.InsertInstance(2, At(100, 0, 0), kIdentity, &item);
  EXPECT_EQ(ref.GetInstanceIndex(), 6);
  S4DFloatMatrix m;
  S3DColor c;
  ASSERT_TRUE(ref.GetInstanceMatrix(m, c));
  EXPECT_EQ(m.m[0][3], 5.0f);
  EXPECT_TRUE(ref.CorrectInstance());
  EXPECT_EQ(ref.GetInfo().m_iInstance, 6);
  EXPECT_EQ(ref.GetInfo().m_iPick, -1);

  // The snapshot record follows the same edits without the index object.
  Info info = ref.GetInfo();
  EXPECT_TRUE(info.AdjustForInsert(&item.member, 0));
  EXPECT_EQ(info.m_iInstance, 7);
  EXPECT_FALSE(info.AdjustForInsert(nullptr, 0));
  EXPECT_TRUE(info.AdjustForRemove(&item.member, 7));
  EXPECT_EQ(info.m_iInstance, -1);

  item.member.RemoveInstance(6, &item);
  EXPECT_TRUE(ref.IsEmpty());
  EXPECT_FALSE(ref.GetInstanceMatrix(m, c));
  EXPECT_FALSE(ref.DeleteInstance());
}

TEST_F(InstanceRefTest, APushedInstanceResolvesToThePushingItem) {
  InstancingItem pusher, target;
  Fill(pusher, 3, 10);
  Fill(target, 2);
  const S4DFloatMatrix* m;
  const S3DColor* c;
  const uint32_t n = pusher.member.GetOwnInstances(m, c);
  target.AddInstances(m, c, n, &pusher);
  target.member.ResetIndexMap();
  S3DItemInstanceRef ref(&target, 2 + 1);  // the pusher's instance 1
  ASSERT_FALSE(ref.IsEmpty());
  EXPECT_EQ(ref.GetRefItem(), &pusher);
  EXPECT_EQ(ref.GetInfo().m_kind, Info::kindOwn);
  EXPECT_EQ(ref.GetInstanceIndex(), 1);
  EXPECT_EQ(ref.GetInfo().m_matInstance.m[0][3], 11.0f);
  // A pick outside the map names nothing.
  EXPECT_TRUE(S3DItemInstanceRef(&target, 99).IsEmpty());

  // The same through a collision hit on the target.
  S3DColliderHitObject hit;
  hit.pOwner = static_cast<S3DSceneComposer::ItemSerializer*>(&target);
  hit.nUserValue = 2 + 2;
  S3DItemInstanceRef fromHit(&hit);
  ASSERT_FALSE(fromHit.IsEmpty());
  EXPECT_EQ(fromHit.GetRefItem(), &pusher);
  EXPECT_EQ(fromHit.GetInstanceIndex(), 2);
  EXPECT_EQ(fromHit.GetInfo().m_pHit, &hit);
  EXPECT_TRUE(fromHit.DeleteInstance());  // the pusher's own instance 2 goes
  EXPECT_EQ(pusher.member.GetInstanceCount(), 2u);
  EXPECT_EQ(hit.pOwner, nullptr);
  S3DColliderHitObject nothing;
  EXPECT_TRUE(S3DItemInstanceRef(&nothing).IsEmpty());
}

TEST_F(InstanceRefTest, DeletingAPlainEntrysInstanceRemovesTheController) {
  InstancingItem item;
  Fill(item, 1);
  auto* first = new EntryController;
  first->matrices = {At(5, 0, 0)};
  first->colors = {kIdentity};
  auto* second = new EntryController;
  second->matrices = {At(6, 0, 0), At(7, 0, 0)};
  second->colors = {kIdentity, kIdentity};
  auto* modifier = new ModifierController;
  item.AddController(first);
  item.AddController(second);
  item.AddController(modifier);
  item.member.CollectInstances(&item);
  item.member.ResetIndexMap();
  S3DItemInstanceRef ref(&item, 1 + 1 + 1);  // own, first, then second's instance 1
  ASSERT_FALSE(ref.IsEmpty());
  EXPECT_EQ(ref.GetInfo().m_kind, Info::kindEntry);
  EXPECT_EQ(ref.GetInfo().m_iController, 1);
  EXPECT_EQ(ref.GetInfo().m_iInstance, 1);
  EXPECT_EQ(ref.GetInfo().GetMemberIndex(1), 3);
  EXPECT_FALSE(ref.IsInstance());
  S4DFloatMatrix m;
  S3DColor c;
  ASSERT_TRUE(ref.GetInstanceMatrix(m, c));  // a plain entry: its first instance
  EXPECT_EQ(m.m[0][3], 6.0f);
  EXPECT_TRUE(ref.DeleteInstance());
  EXPECT_TRUE(ref.IsEmpty());
  EXPECT_EQ(item.GetControllerCount(), 2u);
  EXPECT_EQ(item.GetController(0), first);
  EXPECT_EQ(modifier->removed, std::vector<uint32_t>{3});
}

// Controllers ahead of the supplier change after the pick: deleting finds
// the supplier again and never removes the controller now at its old place;
// a supplier that is gone deletes nothing.
TEST_F(InstanceRefTest, DeletingAfterControllersMovedRemovesOnlyTheSupplier) {
  for (bool supplierGone : {false, true}) {
    SCOPED_TRACE(supplierGone ? "supplier gone" : "supplier moved");
    InstancingItem item;
    Fill(item, 1);
    auto* first = new EntryController;
    first->matrices = {At(5, 0, 0)};
    first->colors = {kIdentity};
    auto* second = new EntryController;
    second->matrices = {At(6, 0, 0), At(7, 0, 0)};
    second->colors = {kIdentity, kIdentity};
    auto* modifier = new ModifierController;
    item.AddController(first);
    item.AddController(second);
    item.AddController(modifier);
    item.member.CollectInstances(&item);
    item.member.ResetIndexMap();
    S3DItemInstanceRef ref(&item, 3);  // second's instance 1
    ASSERT_EQ(ref.GetInfo().m_kind, Info::kindEntry);
    ASSERT_EQ(ref.GetInfo().m_iController, 1);
    auto* third = new EntryController;  // made first: it cannot take a removed one's address
    third->matrices = {At(8, 0, 0)};
    third->colors = {kIdentity};
    item.RemoveController(0);                    // controllers: second, modifier
    if (supplierGone) item.RemoveController(0);  // second itself
    item.AddController(third);
    if (supplierGone) {
      EXPECT_FALSE(ref.DeleteInstance());
      ASSERT_EQ(item.GetControllerCount(), 2u);
      EXPECT_EQ(item.GetController(0), modifier);
      EXPECT_EQ(item.GetController(1), third);
      continue;
    }
    EXPECT_TRUE(ref.DeleteInstance());
    ASSERT_EQ(item.GetControllerCount(), 2u);
    ASSERT_EQ(item.GetController(0), modifier);
    EXPECT_EQ(item.GetController(1), third);
    EXPECT_EQ(modifier->removed, std::vector<uint32_t>{2});  // own 1 + second's instance 1
  }
}

// One thread removes and inserts own instances under the member's lock
// while another makes, reads, corrects and drops references to them: an
// index object deleted by a removal is never reached through a reference
// (the sanitizer build reports any such read), and nothing is left behind.
TEST_F(InstanceRefTest, ReferencesMadeAndDroppedWhileAnotherThreadEditsTheList) {
  InstancingItem item;
  Fill(item, 8);
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int k = 0; k < 5000; ++k) {
      S3DItemInstancingSerializer::ScopedLock hold(&item.member);
      item.member.RemoveInstance(0, &item);
      item.member.InsertInstance(7, At(float(k), 0, 0), kIdentity, &item);
      item.member.ResetIndexMap();
    }
    stop = true;
  });
  for (uint32_t n = 0; !stop; ++n) {
    S3DItemInstanceRef ref(&item, n % 9);
    S4DFloatMatrix m;
    S3DColor c;
    if (ref.GetInstanceMatrix(m, c)) {
      EXPECT_EQ(m.m[1][3], 0.0f);
    }
    ref.CorrectInstance();
  }
  editor.join();
  S3DItemInstanceRef last(&item, 7);
  EXPECT_EQ(last.GetInfo().m_kind, Info::kindOwn);
}

TEST_F(InstanceRefTest, WholeItemReferencesAndCorrectionOutsideTheSpace) {
  PlainItem outside;
  EXPECT_TRUE(S3DItemInstanceRef(&outside, 0).IsEmpty());  // in no composition: nothing

  // An item without a member in a composition: the whole item.
  class CompositionItem : public PlainItem {
   public:
    S3DSceneComposer::SpaceSerializer* GetComposition() override { return &space; }
    S3DSceneComposer::SpaceSerializer* GetParentSpace() override { return &space; }
    S3DSceneComposer::SpaceSerializer space;
  } whole;
  S3DItemInstanceRef ref(&whole, 0);
  ASSERT_FALSE(ref.IsEmpty());
  EXPECT_EQ(ref.GetInfo().m_kind, Info::kindItem);
  S4DFloatMatrix m = At(1, 2, 3);
  S3DColor c{0, 0};
  ASSERT_TRUE(ref.GetInstanceMatrix(m, c));
  EXPECT_EQ(m, S4DFloatMatrix());
  EXPECT_EQ(c, kIdentity);
  EXPECT_TRUE(ref.CorrectInstance());

  InstancingItem item;
  Fill(item, 3);
  S3DItemInstanceRef own(&item, 1);
  S3DItemInstanceRef copy(own);
  EXPECT_TRUE(copy.IsEqual(own));
  item.inSpace = false;  // taken out of its space
  EXPECT_FALSE(own.CorrectInstance());
  EXPECT_TRUE(own.IsEmpty());
  EXPECT_EQ(own.GetRefItem(), nullptr);
  EXPECT_FALSE(copy.IsEmpty());
}

// Deleting through a whole-item reference queues the item's removal from
// its parent space; the flush takes it out of the composition.
TEST_F(InstanceRefTest, DeletingAWholeItemQueuesItsRemovalFromItsSpace) {
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
  auto* item = new S3DBulletItemSerializer;
  composition->AddItemChildOf(composition, item, u"shots");
  S3DItemInstanceRef ref(item, 0);
  ASSERT_EQ(ref.GetInfo().m_kind, Info::kindItem);
  EXPECT_TRUE(ref.DeleteInstance());
  EXPECT_TRUE(ref.IsEmpty());
  EXPECT_EQ(composition->GetQueuedRemovalCount(), 1u);
  EXPECT_EQ(composition->FindItemByPath(u"shots"), item) << "only queued";
  composition->FlushRemovalQueues();
  EXPECT_EQ(composition->FindItemByPath(u"shots"), nullptr);
  EXPECT_FALSE(ref.DeleteInstance());

  // Without a parent space nothing is queued and the reference stays.
  class Floating : public PlainItem {
   public:
    S3DSceneComposer::SpaceSerializer* GetComposition() override { return &space; }
    S3DSceneComposer::SpaceSerializer space;
  } floating;
  S3DItemInstanceRef loose(&floating, 0);
  ASSERT_EQ(loose.GetInfo().m_kind, Info::kindItem);
  EXPECT_FALSE(loose.DeleteInstance());
  EXPECT_FALSE(loose.IsEmpty());
  delete composition;
}

// Inside an instance of a sub-composition item, deleting a whole item
// releases that instance through its item; an instance composition is in
// a scene while it is a live instance.
TEST_F(InstanceRefTest, WholeItemsInsideASubCompositionInstanceReleaseTheInstance) {
  subcomp_test::Document doc;
  S3DSubCompositionSerializer* sc = doc.Item();
  ASSERT_NE(sc, nullptr);
  S3DSceneComposer::Composition* instance = sc->CreateInstance();
  ASSERT_NE(instance, nullptr);
  auto* item = new S3DBulletItemSerializer;
  instance->AddItemChildOf(instance, item, u"shots");
  S3DItemInstanceRef ofInstance(instance, 0);
  ASSERT_EQ(ofInstance.GetInfo().m_kind, Info::kindItem);
  EXPECT_TRUE(ofInstance.CorrectInstance()) << "a live instance is in the scene";
  S3DItemInstanceRef ref(item, 0);
  ASSERT_EQ(ref.GetInfo().m_kind, Info::kindItem);
  EXPECT_TRUE(ref.DeleteInstance());
  EXPECT_TRUE(sc->IsValidInstance(instance)) << "released after the frame";
  sc->ProcessPendingReleases();
  EXPECT_FALSE(sc->IsValidInstance(instance));
  EXPECT_FALSE(ofInstance.CorrectInstance()) << "released: no longer in the scene";
  EXPECT_TRUE(ofInstance.IsEmpty());
}

// An item of an instance that has been released keeps its space (the
// instance waits in the pool or the released list) but is in no scene:
// correcting its reference fails (it succeeded) and deleting it queues
// nothing.
TEST_F(InstanceRefTest, ItemsOfAReleasedInstanceAreInNoScene) {
  subcomp_test::Document doc;
  S3DSubCompositionSerializer* sc = doc.Item();
  ASSERT_NE(sc, nullptr);
  S3DSceneComposer::Composition* instance = sc->CreateInstance();
  ASSERT_NE(instance, nullptr);
  auto* item = new S3DBulletItemSerializer;
  instance->AddItemChildOf(instance, item, u"shots");
  S3DItemInstanceRef live(item, 0), released(item, 0);
  ASSERT_EQ(live.GetInfo().m_kind, Info::kindItem);
  EXPECT_TRUE(live.CorrectInstance()) << "in a live instance";
  sc->DelayReleaseInstance(instance);
  sc->ProcessPendingReleases();
  ASSERT_FALSE(sc->IsValidInstance(instance));
  ASSERT_NE(static_cast<S3DSceneComposer::ItemSerializer*>(item)->GetParentSpace(), nullptr);
  EXPECT_FALSE(released.DeleteInstance());
  EXPECT_FALSE(released.CorrectInstance());
  EXPECT_TRUE(released.IsEmpty());
  EXPECT_EQ(instance->GetQueuedRemovalCount(), 0u);
}

// A controller of an item holding references to the item's own instances
// goes with the item, after the item's member: letting the references go
// takes no lock of the member gone (it locked a destroyed one).
TEST_F(InstanceRefTest, AControllerHoldingReferencesToItsOwnItemGoesWithIt) {
  class Holding : public S3DSceneComposer::Controller {
   public:
    Holding() : Controller(u"holding") {}
    S3DItemInstanceRef own;
  };
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
  auto* multi = new S3DMultiInstanceSerializer;
  composition->AddItemChildOf(composition, multi, u"multi");
  {
    S3DItemInstancingSerializer::ScopedLock hold(multi->GetInstancingSerializer());
    multi->GetInstancingSerializer()->InsertInstance(0, At(1, 0, 0), kIdentity, nullptr);
    multi->GetInstancingSerializer()->InsertInstance(1, At(2, 0, 0), kIdentity, nullptr);
  }
  auto* holding = new Holding;
  multi->AddController(holding);
  holding->own = S3DItemInstanceRef(multi, 1);
  ASSERT_EQ(holding->own.GetInfo().m_kind, Info::kindOwn);
  EXPECT_TRUE(holding->own.CorrectInstance());
  delete composition;
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL
