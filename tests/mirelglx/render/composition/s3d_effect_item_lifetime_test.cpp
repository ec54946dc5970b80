// Effect items whose lifetime ends in the middle of a frame: taken out of
// their space and deleted after the preparation, an environment map item
// dying while the scene holds its cube images, many items of one order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelglx/render/composition/effects/s3d_cube_environment_map.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "common/mirelglx/render/composition/effects/s3d_ssgi_item.h"
#include "mirelglx/render/composition/effect_item_test_support.h"
#include "system/s_thread.h"

namespace s3d_effect_item_lifetime_test {

using namespace MirelGL;
using effect_test::EffectSceneTest;
using Effector = S3DCommonEffectorItemSerializer;

class PlainEffectItem : public S3DCommonEffectorItemSerializer {
 public:
  explicit PlainEffectItem(int32_t order, int32_t effectorClass = classAbove)
      : S3DCommonEffectorItemSerializer(u"plain", &kEffectorChain) {
    m_pEffector = &effector;
    effector.SetDrawLayer(order);
    m_nEffectorClass = effectorClass;
  }
  S3DScene::Effector effector;
};

bool Lists(const MSystem::SArray<S3DScene::DrawLayerEffector*>& list, const S3DScene::DrawLayerEffector* e) {
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (list[i] == e) return true;
  return false;
}

// An item taken out of the scene after the preparation and then deleted
// (by whoever took it out) leaves no pointer in the frame's lists, however
// it was taken out.
TEST_F(EffectSceneTest, AnItemTakenOutAfterThePreparationAndDeletedLeavesTheFrameLists) {
  S3DScene::Space local;
  ASSERT_TRUE(scene.AddSpace(&local));
  enum Way { removed, cleared, movedToOtherScene };
  for (int32_t effectorClass : {Effector::classAbove, Effector::classBelow}) {
    for (Way way : {removed, cleared, movedToOtherScene}) {
      auto* item = new PlainEffectItem(1, effectorClass);
      const S3DScene::DrawLayerEffector* effector = &item->effector;
      local.AddItem(item);
      Frame();
      ASSERT_TRUE(Lists(scene.GetSortedEffectors(), effector) || Lists(scene.GetSortedPostEffectors(), effector));
      effect_test::CountingScene other;
      if (way == removed) local.RemoveItem(item);
      if (way == cleared) local.ClearItems();
      if (way == movedToOtherScene) other.GetRootSpace().AddItem(item);
      delete item;
      EXPECT_FALSE(Lists(scene.GetSortedEffectors(), effector)) << effectorClass << way;
      EXPECT_FALSE(Lists(scene.GetSortedPostEffectors(), effector)) << effectorClass << way;
      scene.Render(nullptr, -1);
      scene.EndRender();
    }
  }
  scene.RemoveSpace(&local);
}

// A space's own list is sorted when an effector joins it: an item whose
// order changes while listed takes its place by the new order next frame.
TEST_F(EffectSceneTest, ASpaceListFollowsAnOrderChangedWhileListed) {
  S3DScene::Space local;
  ASSERT_TRUE(scene.AddSpace(&local));
  PlainEffectItem first(1, Effector::classLocalSpace), second(2, Effector::classLocalSpace);
  local.AddItem(&first);
  local.AddItem(&second);
  Frame();
  scene.EndRender();
  ASSERT_EQ(local.GetListedEffector(0), &first.effector);
  first.SetInteger(Effector::kEffectorPriorityIndex, 5);
  Frame();
  scene.EndRender();
  ASSERT_EQ(local.GetEffectorCount(), 2u);
  EXPECT_EQ(local.GetListedEffector(0), &second.effector);
  EXPECT_EQ(local.GetListedEffector(1), &first.effector);
  local.ClearItems();
  scene.RemoveSpace(&local);
}

// An item moved between spaces every frame is listed in the space it is in
// at each frame and in no other, whichever way it moved; taken out of its
// space it is listed nowhere.
TEST_F(EffectSceneTest, AnItemMovedEveryFrameIsListedOnlyWhereItIs) {
  const auto run = [this] {
    S3DScene::Space a, b;
    ASSERT_TRUE(scene.AddSpace(&a));
    ASSERT_TRUE(scene.AddSpace(&b));
    PlainEffectItem item(3, Effector::classLocalSpace);
    a.AddItem(&item);
    for (int frame = 0; frame < 8; ++frame) {
      S3DScene::Space* to = frame % 2 ? &a : &b;
      if (frame % 4 < 2)
        to->AddItem(&item);
      else
        item.ChangeParentSpace(to);  // the owner stays, the parent moves
      Frame();
      scene.EndRender();
      EXPECT_EQ(to->GetEffectorCount(), 1u) << frame;
      EXPECT_EQ((to == &a ? b : a).GetEffectorCount(), 0u) << frame;
    }
    a.RemoveItem(&item);
    b.RemoveItem(&item);
    EXPECT_EQ(a.GetEffectorCount() + b.GetEffectorCount(), 0u);
    scene.RemoveSpace(&a);
    scene.RemoveSpace(&b);
  };
  // The child spaces' walks run on the updating thread: workers would add a
  // counter list to the scene for every new thread that joins, which a heap
  // count would take for a leak.
  scene.SetWorkerLimit(0);
  run();  // the scene's own lists grow once and stay
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = effect_test::HeapBlocks();
  run();
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(effect_test::HeapBlocks(), before);
}

// A thousand items of one order keep the order of their events.
TEST_F(EffectSceneTest, AThousandItemsOfOneOrderKeepTheirEventOrder) {
  std::vector<std::unique_ptr<PlainEffectItem>> items;
  for (int i = 0; i < 1000; ++i) {
    items.push_back(std::make_unique<PlainEffectItem>(7, i % 2 ? Effector::classAbove : Effector::classBelow));
    scene.GetRootSpace().AddItem(items.back().get());
  }
  for (int frame = 0; frame < 2; ++frame) {
    Frame();
    const auto& above = scene.GetSortedEffectors();
    const auto& below = scene.GetSortedPostEffectors();
    ASSERT_EQ(above.GetLength(), 500u);
    ASSERT_EQ(below.GetLength(), 500u);
    for (uint32_t i = 0; i < 500; ++i) {
      EXPECT_EQ(above[i], &items[2 * i + 1]->effector);
      EXPECT_EQ(below[i], &items[2 * i]->effector);
    }
    scene.EndRender();
  }
  scene.GetRootSpace().ClearItems();
}

// The scene holds the item's cube images between frames: an item that
// dies (in its space or taken out first) takes them out of the scene.
TEST_F(EffectSceneTest, AnEnvironmentMapItemDyingTakesItsImagesOutOfTheScene) {
  for (bool takenOutFirst : {false, true}) {
    auto* item = new S3DCubeEnvironmentMapSerializer;
    item->SetInteger(19, 8);
    scene.GetRootSpace().AddItem(item);
    Frame();
    scene.EndRender();
    item->OnUpdateFrame(&scene);
    ASSERT_EQ(scene.GetCubeMapImage(), &item->GetCubeImage());
    if (takenOutFirst) scene.GetRootSpace().RemoveItem(item);
    delete item;
    EXPECT_EQ(scene.GetCubeMapImage(), nullptr) << takenOutFirst;
    EXPECT_FALSE(scene.IsEnabledCubeMap()) << takenOutFirst;
    Frame();
    scene.Render(nullptr, -1);
    scene.EndRender();
  }
  // Of two maps, the dying one that is not in the scene leaves the other's.
  S3DCubeEnvironmentMapSerializer kept;
  kept.SetInteger(19, 8);
  scene.GetRootSpace().AddItem(&kept);
  {
    S3DCubeEnvironmentMapSerializer dying;
    dying.SetInteger(19, 8);
    scene.GetRootSpace().AddItem(&dying);
    dying.OnUpdateFrame(&scene);
    kept.OnUpdateFrame(&scene);
  }
  EXPECT_EQ(scene.GetCubeMapImage(), &kept.GetCubeImage());
  EXPECT_TRUE(scene.IsEnabledCubeMap());
  scene.GetRootSpace().RemoveItem(&kept);
}

// An illumination item in a space's own list that turns inactive leaves it
// at the next frame, as a hidden one does.
TEST_F(EffectSceneTest, AnIlluminationItemTurningInactiveLeavesItsSpacesList) {
  S3DScene::Space local;
  ASSERT_TRUE(scene.AddSpace(&local));
  MirelGL::S3DSSGlobalIlluminationSerializer item;
  item.SetString(MirelGL::S3DCommonEffectorItemSerializer::kEffectorClassIndex, u"local_space");
  item.SetScalar(27, 0.5);
  local.AddItem(&item);
  Frame();
  scene.EndRender();
  ASSERT_EQ(local.GetEffectorCount(), 1u);
  item.SetScalar(27, 0.0);
  item.SetScalar(29, 0.0);
  Frame();
  scene.EndRender();
  EXPECT_EQ(local.GetEffectorCount(), 0u);
  item.SetScalar(29, 0.25);
  Frame();
  scene.EndRender();
  EXPECT_EQ(local.GetEffectorCount(), 1u);
  local.RemoveItem(&item);
  scene.RemoveSpace(&local);
}

}  // namespace
