// The sub-composition instance item: creation while "create" is on, the
// recreate limit, releases on stop, on the instance's end and by force,
// placement in the sub-composition item's space, and an instance the pool
// hands to someone else after its release.
#include "common/mirelglx/render/composition/subcomposition/s3d_subcomp_instance.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelgl/mgl_object.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "sub_composition_test_support.h"

namespace s3d_subcomp_instance_test {

using namespace MirelGL;
using composer_test::HeapBlocks;
using Composition = S3DSceneComposer::Composition;
using subcomp_test::Document;

// The "host" composition: "sc" (hidden, so without main instance) and "si"
// naming it.
struct Host {
  Document doc;
  Composition* host = doc.Make(u"host");
  S3DSubCompositionSerializer* sc =
      host ? dynamic_cast<S3DSubCompositionSerializer*>(host->FindItemByPath(u"sc")) : nullptr;
  S3DSubCompInstanceSerializer* si =
      host ? dynamic_cast<S3DSubCompInstanceSerializer*>(host->FindItemByPath(u"si")) : nullptr;

  // "create" is on by default, so the composition's first frame update
  // (its parameters reset) made an instance and counted it: handed back
  // and the count cleared by a frame with "create" off, for a clean start.
  Host() {
    if (!si) return;
    si->ReleaseCurrent();
    si->SetBoolean(S3DSubCompInstanceSerializer::kCreateIndex, false);
    si->OnUpdateFrame(0.0, 0);
    si->SetBoolean(S3DSubCompInstanceSerializer::kCreateIndex, true);
  }

  // The instance runs to its end (and stops: "auto_stop").
  void End(Composition* instance) {
    double frame = 1000.0;
    sc->SetInstanceFrame(instance, frame, 0);
  }
  // Frames first .. last with "create" on from on to off, the instance
  // ending at endAt after its start (0: never); the creations counted.
  int Run(int first, int last, int on, int off, int endAt) {
    int made = 0;
    Composition* previous = nullptr;
    int startedAt = 0;
    for (int f = first; f <= last; ++f) {
      si->SetBoolean(S3DSubCompInstanceSerializer::kCreateIndex, f >= on && f <= off);
      si->OnUpdateFrame(static_cast<double>(f), 0);
      Composition* now = si->GetInstance();
      if (now && now != previous) {
        ++made;
        startedAt = f;
      }
      previous = now;
      if (now && endAt && f - startedAt + 1 >= endAt) End(now);
      si->OnTimer(static_cast<S3DScene*>(nullptr), 16);
      if (!si->GetInstance()) previous = nullptr;
    }
    return made;
  }
};

// Both items are made by class name too, with their settings.
TEST(SubCompInstance, BothItemsAreMadeByClassName) {
  struct Row {
    const char16_t* name;
    const char16_t* keyword;
    uint32_t flags;
  };
  const Row rows[] = {{u"MirelGL::S3DSubCompositionSerializer", u"sub_composition", 0x0F},
                      {u"MirelGL::S3DSubCompInstanceSerializer", u"subcomp_instance", 0x05}};
  const uint32_t before = HeapBlocks();
  for (const Row& row : rows) {
    ZSLObject* made = MGLObject::CreateObjectByName(row.name);
    ASSERT_NE(made, nullptr);
    auto* item = dynamic_cast<S3DSceneComposer::ItemBasicSerializer*>(made);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(made->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
    EXPECT_EQ(std::u16string(item->GetKeyword()), row.keyword);
    EXPECT_EQ(item->S3DScene::Item::GetItemFlags(), row.flags);
    EXPECT_EQ(item->S3DScene::Item::GetDrawLayer(), S3DScene::phaseDynamicItem1);
    delete item;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(SubCompInstance, OneInstancePerCreateIntervalUntilARewind) {
  const uint32_t before = HeapBlocks();
  {
    Host h;
    ASSERT_NE(h.sc, nullptr);
    ASSERT_NE(h.si, nullptr);
    EXPECT_EQ(h.si->GetSubComposition(), h.sc);
    EXPECT_EQ(h.sc->GetMainInstance(), nullptr);
    // Keyed on over 10 .. 50; the instance ends 20 frames in (at 30).
    EXPECT_EQ(h.Run(0, 60, 10, 50, 21), 1);
    EXPECT_EQ(h.si->GetInstance(), nullptr);
    // A rewind allows a new one.
    h.si->SetBoolean(S3DSubCompInstanceSerializer::kCreateIndex, true);
    h.si->OnUpdateFrame(20.0, 3);
    EXPECT_NE(h.si->GetInstance(), nullptr);
    EXPECT_EQ(h.si->GetCreationCount(), 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(SubCompInstance, TheRecreateLimitAllowsThatManyMoreAfterEachEnd) {
  const int limits[] = {0, 1, 2, 5};
  for (int limit : limits) {
    SCOPED_TRACE(limit);
    Host h;
    ASSERT_NE(h.si, nullptr);
    h.si->SetInteger(S3DSubCompInstanceSerializer::kLimitIndex, limit);
    EXPECT_EQ(h.si->GetInteger(S3DSubCompInstanceSerializer::kLimitIndex), limit);
    EXPECT_EQ(h.Run(10, 50, 10, 50, 3), limit + 1);
  }
  Host h;
  h.si->SetInteger(S3DSubCompInstanceSerializer::kLimitIndex, -1);  // none at all
  EXPECT_EQ(h.Run(10, 20, 10, 20, 0), 0);
}

TEST(SubCompInstance, TurningCreateOffReleasesOnlyWithForceRelease) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    Host h;
    ASSERT_NE(h.si, nullptr);
    h.si->SetBoolean(S3DSubCompInstanceSerializer::kForceReleaseIndex, force);
    h.si->OnUpdateFrame(1.0, 0);
    Composition* instance = h.si->GetInstance();
    ASSERT_NE(instance, nullptr);
    h.si->SetBoolean(S3DSubCompInstanceSerializer::kCreateIndex, false);
    h.si->OnUpdateFrame(2.0, 0);
    EXPECT_EQ(h.sc->IsValidInstance(instance), !force);
    EXPECT_EQ(instance->IsPlayingComposition(), !force);
  }
}

TEST(SubCompInstance, APathNamingNoItemMakesNothing) {
  Host h;
  ASSERT_NE(h.si, nullptr);
  h.si->SetString(S3DSubCompInstanceSerializer::kPathIndex, u"nowhere");
  EXPECT_EQ(h.si->GetSubComposition(), nullptr);
  h.si->OnUpdateFrame(1.0, 0);
  EXPECT_EQ(h.si->GetInstance(), nullptr);
  EXPECT_EQ(h.sc->GetInstanceCount(), 0u);
  EXPECT_EQ(h.si->Recreate(), nullptr);
  // Named again, it finds the item.
  h.si->SetString(S3DSubCompInstanceSerializer::kPathIndex, u"sc");
  EXPECT_EQ(h.si->GetSubComposition(), h.sc);
  MSystem::SObjectArray<MSystem::SString> paths;
  EXPECT_TRUE(h.si->GetChoiceList(S3DSubCompInstanceSerializer::kPathIndex, paths));
  ASSERT_EQ(paths.GetLength(), 1u);
  EXPECT_EQ(composer_test::Text(*paths.GetAt(0)), u"sc");
}

TEST(SubCompInstance, StopAndFinishReleaseAtOnce) {
  for (const char16_t* message : {u"StopItem", u"FinishItem"}) {
    Host h;
    ASSERT_NE(h.si, nullptr);
    h.si->OnUpdateFrame(1.0, 0);
    Composition* instance = h.si->GetInstance();
    ASSERT_NE(instance, nullptr);
    h.si->OnExtendNotify(message, nullptr, 0, nullptr);
    EXPECT_EQ(h.si->GetInstance(), nullptr);
    EXPECT_FALSE(h.sc->IsValidInstance(instance));
    EXPECT_EQ(h.sc->GetPoolCount(), 1u);
  }
}

TEST(SubCompInstance, TheInstanceStandsAtTheItemInTheSubCompositionsSpace) {
  Host h;
  ASSERT_NE(h.si, nullptr);
  h.sc->S3DScene::Item::SetLocalPosition(S3DVector{2.0, 0.0, 0.0});
  h.si->S3DScene::Item::SetLocalPosition(S3DVector{5.0, 1.0, 0.0});
  h.si->OnUpdateFrame(1.0, 0);
  Composition* instance = h.si->GetInstance();
  ASSERT_NE(instance, nullptr);
  S3DVector p;
  instance->GetLocalPosition(p);
  EXPECT_DOUBLE_EQ(p.x, 3.0);
  EXPECT_DOUBLE_EQ(p.y, 1.0);
  // Followed every frame with "track_pos".
  h.si->S3DScene::Item::SetLocalPosition(S3DVector{7.0, 1.0, 0.0});
  h.si->OnUpdateFrame(2.0, 0);
  instance->GetLocalPosition(p);
  EXPECT_DOUBLE_EQ(p.x, 5.0);
  h.si->SetBoolean(S3DSubCompInstanceSerializer::kTrackIndex, false);
  h.si->S3DScene::Item::SetLocalPosition(S3DVector{9.0, 1.0, 0.0});
  h.si->OnUpdateFrame(3.0, 0);
  instance->GetLocalPosition(p);
  EXPECT_DOUBLE_EQ(p.x, 5.0);
  S3DColor color{0xFFFFFF, 0};
  h.si->GetItemColor(color);
  EXPECT_EQ(instance->GetLocalTransform().color, color.rgbMul);
}

// A script releases the item's instance and, through the pool, gets the
// same instance back for itself: the item must not take it for its own
// (it would place it, and release it on the next stop).
TEST(SubCompInstance, AnInstanceReleasedByOthersIsNoLongerTheItemsEvenWhenReused) {
  Host h;
  ASSERT_NE(h.si, nullptr);
  h.si->OnUpdateFrame(1.0, 0);
  Composition* instance = h.si->GetInstance();
  ASSERT_NE(instance, nullptr);
  h.sc->ReleaseInstance(instance);
  Composition* scripts = h.sc->CreateInstance();
  ASSERT_EQ(scripts, instance);  // the pooled one
  EXPECT_EQ(h.si->GetInstance(), nullptr);
  h.si->OnExtendNotify(u"StopItem", nullptr, 0, nullptr);
  EXPECT_TRUE(h.sc->IsValidInstance(scripts));
  EXPECT_TRUE(scripts->IsPlayingComposition());
}

TEST(SubCompInstance, DyingBeforeOrAfterTheSubCompositionItemLeavesNothing) {
  const uint32_t before = HeapBlocks();
  {
    Host h;
    ASSERT_NE(h.si, nullptr);
    h.si->OnUpdateFrame(1.0, 0);
    ASSERT_NE(h.si->GetInstance(), nullptr);
    h.host->RemoveChild(h.host, h.si);  // the instance goes back to the pool
    EXPECT_EQ(h.sc->GetInstanceCount(), 0u);
    EXPECT_EQ(h.sc->GetPoolCount(), 1u);
  }
  {
    Host h;
    ASSERT_NE(h.si, nullptr);
    h.si->OnUpdateFrame(1.0, 0);
    h.host->RemoveChild(h.host, h.sc);
    EXPECT_EQ(h.si->GetSubComposition(), nullptr);
    EXPECT_EQ(h.si->GetInstance(), nullptr);
    h.si->OnExtendNotify(u"StopItem", nullptr, 0, nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
