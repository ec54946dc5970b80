// The common effect item (which list its effector joins, in what order,
// and its two properties) and the glow and depth-of-field items.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "mirelglx/render/composition/effect_item_test_support.h"

namespace s3d_effector_items_test {

using namespace MirelGL;
using effect_test::EffectSceneTest;
using Effector = S3DCommonEffectorItemSerializer;

// A null string becomes "(null)", so a failed comparison prints it and a null is never taken for
// an empty string.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : u"(null)"; }

// A bare effect item with an effector of its own order value.
class PlainEffectItem : public S3DCommonEffectorItemSerializer {
 public:
  // The effector is a member of the derived class and is constructed after the base, so the base
  // gets its pointer and the order only in the body, once the effector exists.
  explicit PlainEffectItem(int32_t order, int32_t effectorClass = classAbove)
      : S3DCommonEffectorItemSerializer(u"plain", &kEffectorChain) {
    m_pEffector = &effector;
    effector.SetDrawLayer(order);
    m_nEffectorClass = effectorClass;
  }
  S3DScene::Effector effector;
};

// The base without any effector.
class EmptyEffectItem : public S3DCommonEffectorItemSerializer {
 public:
  // The base is left as its own constructor sets it, with no effector assigned; the tests use this
  // to check that the order property and the frame do nothing then.
  EmptyEffectItem() : S3DCommonEffectorItemSerializer(u"empty", &kEffectorChain) {}
};

// Runs each class name visible and hidden and checks all three lists every time, so an effector
// that joined a second list would be caught as well as one that joined none.
TEST_F(EffectSceneTest, EachClassListsTheEffectorOfAVisibleItemOnlyInItsList) {
  S3DScene::Space local;
  ASSERT_TRUE(scene.AddSpace(&local));
  struct Case {
    const char16_t* className;
    bool visible;
    uint32_t above, below, space;
  };
  const Case cases[] = {
      {u"above", true, 1, 0, 0},        {u"below", true, 0, 1, 0}, {u"local_space", true, 0, 0, 1},
      {u"above", false, 0, 0, 0},       {u"below", false, 0, 0, 0}, {u"local_space", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The item lives for one pass of the loop. Its destruction must empty the lists again, or the
    // next case would count the effector of the previous one.
    PlainEffectItem item(5);
    item.SetString(Effector::kEffectorClassIndex, c.className);
    // Property 6 is the visibility switch; the same index hides and shows the item again further
    // down.
    item.SetBoolean(6, c.visible);
    local.AddItem(&item);
    Frame();
    // A second frame lists it no second time (the space's list lasts).
    Frame();
    EXPECT_EQ(scene.GetSortedEffectors().GetLength(), c.above) << (&c - cases);
    EXPECT_EQ(scene.GetSortedPostEffectors().GetLength(), c.below) << (&c - cases);
    EXPECT_EQ(local.GetEffectorCount(), c.space) << (&c - cases);
    // Only the visible local_space case gets here. It needs the extra check because the space's
    // list lasts from frame to frame, so hiding has to remove the entry.
    if (c.space) {
      // Hidden again, it leaves the space's list at the next frame.
      item.SetBoolean(6, false);
      Frame();
      EXPECT_EQ(local.GetEffectorCount(), 0u);
      item.SetBoolean(6, true);
      Frame();
      EXPECT_EQ(local.GetEffectorCount(), 1u);
    }
  }
  // Each item took its effector out of the space's list as it died.
  EXPECT_EQ(local.GetEffectorCount(), 0u);
  // The scene belongs to the fixture and outlives this local space, so the space is taken out
  // before it goes out of scope.
  scene.RemoveSpace(&local);
}

TEST_F(EffectSceneTest, EqualOrdersKeepTheOrderOfTheEventsAndSmallerOrdersGoFirst) {
  PlainEffectItem first(10), second(10), early(3), late(30);
  // Added as 10, 30, 10, 3 and expected as 3, 10, 10, 30. Adding late between the two equal items
  // means that the order of adding alone does not give the answer, and the tie must still leave
  // first ahead of second.
  for (PlainEffectItem* item : {&first, &late, &second, &early}) scene.GetRootSpace().AddItem(item);
  Frame();
  const auto& list = scene.GetSortedEffectors();
  ASSERT_EQ(list.GetLength(), 4u);
  EXPECT_EQ(list[0], &early.effector);
  EXPECT_EQ(list[1], &first.effector);
  EXPECT_EQ(list[2], &second.effector);
  EXPECT_EQ(list[3], &late.effector);
}

TEST(EffectItem, ClassAndPriorityProperties) {
  PlainEffectItem item(7);
  EXPECT_EQ(item.GetPropertyCount(), 21u);
  EXPECT_EQ(Text(item.GetPropertyKey(19)), u"effector_class");
  EXPECT_EQ(item.GetPropertyFlags(19), 0x101Du);
  EXPECT_EQ(Text(item.GetPropertyKey(20)), u"effector_priority");
  EXPECT_EQ(item.GetPropertyFlags(20), 0x1001u);
  EXPECT_EQ(Text(item.GetString(17)), u"prerender");
  EXPECT_EQ(Text(item.GetString(19)), u"above");
  item.SetString(19, u"local_space");
  // The class is the position in the choice list: local_space is names[2] below, hence 2.
  EXPECT_EQ(item.GetEffectorClass(), 2);
  // A name not in the table keeps the class.
  item.SetString(19, u"sideways");
  EXPECT_EQ(item.GetEffectorClass(), 2);
  // The setter takes a number outside the table, unlike the string property; the name then reads
  // as empty, not as null.
  item.SetEffectorClass(9);
  EXPECT_EQ(Text(item.GetString(19)), u"");
  EXPECT_EQ(item.GetInteger(20), 7);
  item.SetInteger(20, -4);
  // The priority property has no storage of its own here: it reads and writes the effector's draw
  // layer, which is why 7 came back from the constructor's SetDrawLayer.
  EXPECT_EQ(item.effector.GetDrawLayer(), -4);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(item.GetChoiceList(19, names));
  ASSERT_EQ(names.GetLength(), 3u);
  EXPECT_EQ(Text(names[2]->GetString()), u"local_space");
  EXPECT_EQ(Text(item.GetGroupCaption(0)), u"基本設定");
  EXPECT_EQ(Text(item.GetGroupCaption(1)), u"効果設定");
  EXPECT_EQ(item.GetGroupCaption(2), nullptr);
  // Of the 21 properties only 6, 14, 18, 19 and 20 are enabled on a plain item.
  for (uint32_t i = 0; i <= 20; ++i)
    EXPECT_EQ(item.IsPropertyEnabled(i), i == 6 || i == 14 || i >= 18) << i;

  EmptyEffectItem empty;
  // With no effector to hold the value, the priority reads as 0 and a write is dropped.
  EXPECT_EQ(empty.GetInteger(20), 0);
  empty.SetInteger(20, 5);
  EXPECT_EQ(empty.GetInteger(20), 0);
}

// The frame lists hold effector pointers between preparation and drawing, so an item deleted in
// that gap must take its own out before Render walks them.
TEST_F(EffectSceneTest, AnItemDyingAfterThePreparationLeavesTheFrameLists) {
  // A first frame with an effector grows the scene's frame lists, which
  // it keeps.
  {
    PlainEffectItem warm(1);
    scene.GetRootSpace().AddItem(&warm);
    Frame();
    scene.EndRender();
  }
  // Taken after the warm-up frame, so the list storage the scene keeps is part of the baseline.
  const uint32_t before = effect_test::HeapBlocks();
  for (int32_t effectorClass : {Effector::classAbove, Effector::classBelow}) {
    auto* item = new PlainEffectItem(1, effectorClass);
    scene.GetRootSpace().AddItem(item);
    Frame();
    // The sum of both lengths serves either class, since the effector is in exactly one list.
    ASSERT_EQ(scene.GetSortedEffectors().GetLength() + scene.GetSortedPostEffectors().GetLength(), 1u);
    delete item;
    EXPECT_EQ(scene.GetSortedEffectors().GetLength() + scene.GetSortedPostEffectors().GetLength(), 0u);
    // The frame draws on without it.
    scene.Render(nullptr, -1);
    scene.EndRender();
  }
  EXPECT_EQ(effect_test::HeapBlocks(), before);
}

TEST_F(EffectSceneTest, AnItemWithoutEffectorListsNothing) {
  EmptyEffectItem empty;
  scene.GetRootSpace().AddItem(&empty);
  Frame();
  EXPECT_EQ(scene.GetSortedEffectors().GetLength(), 0u);
}

// Besides the defaults, this shows that the source name drives the effector's layer mask:
// "emission" gives 2 and "composed" gives 0, while an unknown name keeps the last choice.
TEST(GlowItem, FreshDefaultsSourcesAndScalars) {
  S3DGlowEffectSerializer glow;
  EXPECT_EQ(glow.GetEffectorClass(), Effector::classBelow);
  EXPECT_EQ(glow.GetInteger(20), 20);
  EXPECT_EQ(glow.GetScalar(25), 1.0);
  EXPECT_EQ(glow.GetGlowEffector().GetDrawLayerMask(), 2u);
  EXPECT_EQ(Text(glow.GetString(21)), u"emission");
  glow.SetString(21, u"composed");
  EXPECT_EQ(glow.GetGlowEffector().GetDrawLayerMask(), 0u);
  glow.SetString(21, u"nothing");
  EXPECT_EQ(Text(glow.GetString(21)), u"composed");
  for (uint32_t index : {22u, 23u, 24u, 25u}) {
    // Writes 23.25 to 26.25. The last goes to effect_alpha, whose default is 1.0, and comes back
    // unclamped. The comparison is in float precision.
    glow.SetScalar(index, 1.25 + index);
    EXPECT_FLOAT_EQ(float(glow.GetScalar(index)), float(1.25 + index)) << index;
  }
  EXPECT_EQ(Text(glow.GetGroupCaption(1)), u"グロー設定");
  EXPECT_EQ(Text(glow.GetPropertyKey(25)), u"effect_alpha");
}

TEST_F(EffectSceneTest, DepthOfFieldFocusFollowsTheItemDepthAndStaysWithoutCamera) {
  S3DDepthOfFieldEffectSerializer dof;
  EXPECT_EQ(dof.GetInteger(20), 22);
  EXPECT_EQ(dof.GetEffectorClass(), Effector::classBelow);
  EXPECT_TRUE(dof.IsPropertyEnabled(0));
  // The x of 30 tells depth from distance: the focus must become 50, the z alone, and not about
  // 58.3, the length of the vector.
  dof.SetVector(0, S3DVector{30, 0, 50});
  scene.GetRootSpace().AddItem(&dof);
  Frame();
  EXPECT_FLOAT_EQ(dof.GetDepthEffector().GetFocusDistance(), 50.0f);
  ASSERT_EQ(scene.GetSortedPostEffectors().GetLength(), 1u);
  // Without a current camera the focus keeps its value.
  scene.EndRender();
  dof.SetVector(0, S3DVector{0, 0, 80});
  // The event is sent by hand because no frame is running after EndRender. The item now lies at
  // 80, yet the focus must stay at 50.
  dof.OnItemRenderEvent(&scene, S3DScene::phasePrerender);
  EXPECT_FLOAT_EQ(dof.GetDepthEffector().GetFocusDistance(), 50.0f);
  for (uint32_t index : {21u, 22u, 23u}) {
    dof.SetScalar(index, 3.5 * index);
    EXPECT_FLOAT_EQ(float(dof.GetScalar(index)), float(3.5 * index)) << index;
  }
}

TEST(EffectItemKeywords, TheManagerMakesEachItemByKeyword) {
  const uint32_t before = effect_test::HeapBlocks();
  {
    S3DCompositionManager manager;
    for (const char16_t* keyword : {u"glow_effector", u"dof_effector", u"shading_effector"}) {
      S3DSceneComposer::ItemSerializer* item = manager.CreateItem(keyword);
      ASSERT_NE(item, nullptr);
      // The keyword read back shows that the manager made the right kind of item, not merely some
      // item.
      EXPECT_EQ(Text(item->GetKeyword()), Text(keyword));
      delete zsl_cast<S3DScene::Item>(item);
    }
  }
  EXPECT_EQ(effect_test::HeapBlocks(), before);
}

}  // namespace
