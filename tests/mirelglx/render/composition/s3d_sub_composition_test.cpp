// The sub-composition item: its time mapping, the life of its main and
// dynamic instances, pooling, the delayed deletion of released instances
// and compositions that contain themselves.
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "kavren/ks_object.h"
#include "vantor/vantor_object.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "sub_composition_test_support.h"
#include "support/temp_dir.h"

namespace s3d_sub_composition_test {

using namespace MirelGL;
using composer_test::HeapBlocks;
using Composition = S3DSceneComposer::Composition;
using subcomp_test::Document;

// Frame mapping: {length, loop, frame in, frame out, end}.
struct FrameCase {
  const char* composition;
  bool loop;
  double in;
  double out;
  bool end;
};

TEST(SubComposition, FramesMapOntoTheTimelineByLoopAndLength) {
  const FrameCase cases[] = {
      {"zero", true, 0.0, 0.0, true},     {"zero", true, 7.0, 0.0, true},   {"zero", false, -3.0, 0.0, true},
      {"sub", false, -5.0, 0.0, false},   {"sub", false, 100.0, 100.0, true}, {"sub", false, 250.0, 100.0, true},
      {"sub", false, 42.5, 42.5, false},  {"sub", true, 250.0, 50.0, false}, {"sub", true, -30.0, 70.0, false},
      {"sub", true, 100.0, 0.0, false},   {"sub", true, 99.0, 99.0, false},
      // Frames that are no number, or infinite, land on the timeline.
      {"sub", false, NAN, 0.0, false},    {"sub", false, HUGE_VAL, 100.0, true}, {"sub", true, NAN, 0.0, false},
      {"sub", true, HUGE_VAL, 0.0, false}, {"sub", true, -HUGE_VAL, 0.0, false},
  };
  const uint32_t before = HeapBlocks();
  {
    Document doc;
    for (const FrameCase& c : cases) {
      SCOPED_TRACE(std::string(c.composition) + " " + std::to_string(c.in) + (c.loop ? " loop" : ""));
      S3DSubCompositionSerializer* item = doc.Item();
      item->SetBoolean(S3DSubCompositionSerializer::kAutoStopIndex, false);
      item->SetBoolean(S3DSubCompositionSerializer::kLoopIndex, c.loop);
      item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex,
                      composer_test::Wide(c.composition).c_str());
      Composition* main = item->GetMainInstance();
      ASSERT_NE(main, nullptr);
      double frame = c.in;
      EXPECT_EQ(item->SetInstanceFrame(main, frame, 0), c.end);
      EXPECT_DOUBLE_EQ(frame, c.out);
      EXPECT_DOUBLE_EQ(main->GetCurrentPlayingFrame(), c.out);
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A lower frame sent as a plain step (mode 0 or 1) is a seek (mode 2); the
// end stops the instance only with "auto_stop".
TEST(SubComposition, LowerFramesAreSeeksAndTheEndStopsWithAutoStop) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  subcomp_test::ModeProbe* probe = doc.Probe(main);
  ASSERT_NE(probe, nullptr);
  double frame = 40.0;
  item->SetInstanceFrame(main, frame, 0);
  EXPECT_EQ(probe->lastMode, 0);
  for (int mode : {0, 1}) {
    frame = 10.0 - 5.0 * mode;  // each below the last
    item->SetInstanceFrame(main, frame, mode);
    EXPECT_EQ(probe->lastMode, 2) << mode;
  }
  frame = 30.0;
  item->SetInstanceFrame(main, frame, 1);
  EXPECT_EQ(probe->lastMode, 1);
  EXPECT_TRUE(main->IsPlayingComposition());
  frame = 500.0;
  EXPECT_TRUE(item->SetInstanceFrame(main, frame, 0));
  EXPECT_FALSE(main->IsPlayingComposition());  // auto_stop is on by default
}

TEST(SubComposition, TheFrameMethodFollowsTheContainingTimeAndTheTimerItsRate) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  item->SetScalar(S3DSubCompositionSerializer::kOffsetIndex, 5.0);
  item->ApplyParameters(20.0, 2);  // a seek: the time minus the offset
  EXPECT_DOUBLE_EQ(main->GetCurrentPlayingFrame(), 15.0);
  item->ApplyParameters(23.0, 0);  // a step: by the time passed
  EXPECT_DOUBLE_EQ(main->GetCurrentPlayingFrame(), 18.0);

  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timer");
  EXPECT_EQ(std::u16string(item->GetString(S3DSubCompositionSerializer::kMethodIndex)), u"timer");
  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"nonsense");  // left as it is
  EXPECT_EQ(std::u16string(item->GetString(S3DSubCompositionSerializer::kMethodIndex)), u"timer");
  item->OnTimer(static_cast<S3DScene*>(nullptr), 500);  // "sub": 60 frames a second
  EXPECT_DOUBLE_EQ(main->GetCurrentPlayingFrame(), 48.0);
}

TEST(SubComposition, ARateDenominatorOfZeroDoesNotAdvance) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"still");  // frame_scale 0
  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timer");
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  Composition* dynamic = item->CreateInstance();
  ASSERT_NE(dynamic, nullptr);
  for (int i = 0; i < 3; ++i) item->OnTimer(static_cast<S3DScene*>(nullptr), 1000);
  EXPECT_DOUBLE_EQ(main->GetCurrentPlayingFrame(), 0.0);
  EXPECT_DOUBLE_EQ(dynamic->GetCurrentPlayingFrame(), 0.0);
  double seconds = -1.0;
  EXPECT_TRUE(item->GetAnimationDuration(seconds));
  EXPECT_DOUBLE_EQ(seconds, 0.0);
}

TEST(SubComposition, HidingWithPoolingKeepsTheMainInstanceForReuse) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
  EXPECT_EQ(item->GetMainInstance(), nullptr);
  EXPECT_EQ(item->GetPoolCount(), 1u);
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, true);
  EXPECT_EQ(item->GetMainInstance(), main);
  EXPECT_EQ(item->GetPoolCount(), 0u);
  EXPECT_TRUE(main->IsPlayingComposition());

  // Without pooling, hiding deletes it (the heap gives the blocks back).
  item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
  MSystem::SSmartReference<S3DScene::Space> watch(main);
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
  EXPECT_EQ(watch.Get(), nullptr);
  EXPECT_EQ(item->GetPoolCount(), 0u);
}

// Dynamic instances end by themselves with "auto_release"; the main
// instance never does.
TEST(SubComposition, AutoReleaseActsOnDynamicInstancesOnly) {
  S3DScene scene;
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  item->SetBoolean(S3DSubCompositionSerializer::kAutoReleaseIndex, true);
  item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timer");
  Composition* main = item->GetMainInstance();
  Composition* dynamic = item->CreateInstance();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_TRUE(item->IsValidInstance(dynamic));
  EXPECT_EQ(item->GetInstanceCount(), 1u);
  EXPECT_EQ(item->GetInstance(0), dynamic);
  EXPECT_EQ(item->GetInstance(1), nullptr);
  MSystem::SSmartReference<S3DScene::Space> watch(dynamic);
  item->OnTimer(&scene, 2000);  // 120 frames: both reach the end of 100
  EXPECT_TRUE(item->IsValidInstance(dynamic));  // a pending release until the next step
  item->OnTimer(&scene, 16);
  EXPECT_FALSE(item->IsValidInstance(dynamic));
  EXPECT_EQ(watch.Get(), nullptr);  // the procedures are not started: deleted at once
  EXPECT_EQ(item->GetMainInstance(), main);
  EXPECT_DOUBLE_EQ(main->GetCurrentPlayingFrame(), 100.0);
}

TEST(SubComposition, AnUnknownCompositionMakesNoInstance) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"missing");
  EXPECT_EQ(item->GetCompositionInfo(), nullptr);
  EXPECT_EQ(item->GetMainInstance(), nullptr);
  EXPECT_EQ(item->CreateInstance(), nullptr);
  EXPECT_EQ(item->GetInstanceCount(), 0u);
  EXPECT_EQ(std::u16string(item->GetString(S3DSubCompositionSerializer::kRefCompositionIndex)), u"missing");
  item->ReleaseInstance(nullptr);  // nothing to release: nothing happens
  EXPECT_EQ(item->GetPoolCount(), 0u);
}

// A release inside a frame leaves the instance alive; its deletion waits
// on the scene's procedure queue behind what was queued before it.
TEST(SubComposition, AReleasedInstanceIsDeletedOnlyAfterTheFrame) {
  S3DScene scene;
  ASSERT_EQ(scene.StartProcedures(), 0);
  {
    {
      Document doc;
      S3DSubCompositionSerializer* item = doc.Item();
      item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
      Composition* dynamic = item->CreateInstance();
      ASSERT_NE(dynamic, nullptr);
      subcomp_test::DeletionLog log;
      doc.WatchDeletion(dynamic, &log);
      std::atomic<bool> go{false};
      scene.PostProcedure(new subcomp_test::Blocker(&go), 0, 0, false);
      item->ReleaseInstance(dynamic);
      EXPECT_EQ(item->GetReleasedCount(), 1u);
      EXPECT_FALSE(item->IsValidInstance(dynamic));
      item->OnTimer(&scene, 16);  // the frame queues the deletion
      EXPECT_EQ(item->GetReleasedCount(), 0u);
      EXPECT_EQ(log.deleted, 0);
      go = true;
      EXPECT_EQ(scene.WaitForProcedures(5000), 0);
      EXPECT_EQ(log.deleted, 1);
    }
  }
  scene.StopProcedures();
}

TEST(SubComposition, DelayedAndPooledReleasesReuseTheInstance) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  Composition* first = item->CreateInstance();
  ASSERT_NE(first, nullptr);
  item->DelayReleaseInstance(first);
  item->DelayReleaseInstance(first);  // listed once
  EXPECT_TRUE(item->IsValidInstance(first));
  item->ProcessPendingReleases();
  EXPECT_FALSE(item->IsValidInstance(first));
  EXPECT_EQ(item->GetPoolCount(), 1u);
  EXPECT_FALSE(first->IsPlayingComposition());
  Composition* second = item->CreateInstance();
  EXPECT_EQ(second, first);  // taken from the pool
  EXPECT_TRUE(second->IsPlayingComposition());
  EXPECT_DOUBLE_EQ(second->GetCurrentPlayingFrame(), 0.0);
}

// A composition that contains itself, directly or through another one,
// gets no instance at the repeated level and the creation ends.
TEST(SubComposition, CompositionsContainingThemselvesStopAtTheRepeatedLevel) {
  const uint32_t before = HeapBlocks();
  {
    Document doc;
    Composition* self = doc.Make(u"self");
    ASSERT_NE(self, nullptr);
    auto* me = dynamic_cast<S3DSubCompositionSerializer*>(self->FindItemByPath(u"me"));
    ASSERT_NE(me, nullptr);
    EXPECT_NE(me->GetCompositionInfo(), nullptr);
    EXPECT_EQ(me->GetMainInstance(), nullptr);
    EXPECT_EQ(me->CreateInstance(), nullptr);

    Composition* a = doc.Make(u"a");
    ASSERT_NE(a, nullptr);
    auto* toB = dynamic_cast<S3DSubCompositionSerializer*>(a->FindItemByPath(u"to_b"));
    ASSERT_NE(toB, nullptr);
    Composition* b = toB->GetMainInstance();
    ASSERT_NE(b, nullptr);  // one level down: b
    auto* toA = dynamic_cast<S3DSubCompositionSerializer*>(b->FindItemByPath(u"to_a"));
    ASSERT_NE(toA, nullptr);
    EXPECT_EQ(toA->GetMainInstance(), nullptr);  // a again: refused
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(SubComposition, NamedEventsSetTheMarksAndReachTheInstances) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  subcomp_test::ModeProbe* probe = doc.Probe(main);
  ASSERT_NE(probe, nullptr);
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);  // pooled now
  item->OnExtendNotify(u"InitializeItem", nullptr, 0, nullptr);
  item->OnExtendNotify(u"StartItem", nullptr, 0, nullptr);
  EXPECT_TRUE(item->IsInitialized());
  EXPECT_TRUE(item->IsStarted());
  // "InitializeItem" reaches the pool, "StartItem" does not.
  EXPECT_EQ(probe->messages, (std::vector<std::u16string>{u"InitializeItem"}));
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, true);
  item->OnExtendNotify(u"StopItem", nullptr, 0, nullptr);
  item->OnExtendNotify(u"FinishItem", nullptr, 0, nullptr);
  EXPECT_FALSE(item->IsInitialized());
  EXPECT_FALSE(item->IsStarted());
  EXPECT_EQ(probe->messages.back(), u"FinishItem");
}

// Prepared in a scene, the item draws in the layers its instances use.
TEST(SubComposition, TheItemDrawsInTheLayersOfItsInstances) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    Document doc;
    S3DSubCompositionSerializer* item = doc.Item();
    item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
    ASSERT_NE(item->GetMainInstance(), nullptr);
    const uint32_t inner = 1u << S3DScene::phaseDynamicItem1;  // the nested item's layer
    item->OnUpdateFrame(&scene);
    EXPECT_NE(item->S3DScene::Item::GetLayerMask() & inner, 0u);
    EXPECT_NE(item->GetMainInstance()->GetEffectiveLayerMask() & inner, 0u);
    // Hidden (and pooled), the main instance draws nothing more.
    item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
    item->OnUpdateFrame(&scene);
    EXPECT_EQ(item->S3DScene::Item::GetLayerMask() & inner, 0u);
    // A dynamic instance adds its layers as well.
    ASSERT_NE(item->CreateInstance(), nullptr);
    item->OnUpdateFrame(&scene);
    EXPECT_NE(item->S3DScene::Item::GetLayerMask() & inner, 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The creation argument reaches the instance in each of its forms; an
// instance taken from the pool gets the new one.
TEST(SubComposition, CreationArgumentsReachTheInstance) {
  using ScriptObject = subcomp_test::EndCountedScriptObject;
  using EngineObject = subcomp_test::EndCountedEngineObject;
  int ended = 0;
  {
    Document doc;
    S3DSubCompositionSerializer* item = doc.Item();
    auto* script = new ScriptObject(&ended);
    Composition* a = item->CreateInstance(script);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetUserObject().Ptr(), script);
    Composition* b = item->CreateInstance(new EngineObject(&ended), nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->GetUserObjectRecord(), nullptr);
    EXPECT_EQ(b->GetUserObjectRecord()->m_kind, 0);
    item->ReleaseInstance(a);  // pooled, its argument kept until replaced
    Composition* c = item->CreateInstance(b->GetUserObjectRecord());
    EXPECT_EQ(c, a);
    EXPECT_EQ(ended, 1);  // the script object went with the replaced record
  }
  EXPECT_EQ(ended, 2);
}

// Every instance is prepared for rendering with the item; a hidden item
// with pooling keeps one pooled instance prepared.
TEST(SubComposition, PreparingToRenderReachesTheInstancesAndKeepsAPooledOneReady) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  subcomp_test::ModeProbe* probe = doc.Probe(main);
  Composition* dynamic = item->CreateInstance();
  ASSERT_NE(dynamic, nullptr);
  subcomp_test::ModeProbe* dynamicProbe = doc.Probe(dynamic);
  item->OnPrepareToRender(0, 0);
  EXPECT_EQ(probe->prepared, 1);
  EXPECT_EQ(dynamicProbe->prepared, 1);
  item->ReleaseInstance(dynamic);
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
  ASSERT_EQ(item->GetPoolCount(), 2u);
  item->OnPrepareToRender(0, 0);  // the last pooled one, the former main
  EXPECT_EQ(probe->prepared, 2);
  EXPECT_EQ(dynamicProbe->prepared, 1);
  EXPECT_EQ(item->GetPoolCount(), 2u);
  EXPECT_EQ(item->GetInstanceCount(), 0u);
}

TEST(SubComposition, PropertiesDescribeThemselves) {
  Document doc;
  S3DSubCompositionSerializer* item = doc.Item();
  EXPECT_EQ(item->FindProperty(u"ref_composition"), 19);
  EXPECT_EQ(item->FindProperty(u"timemap_frame"), 27);
  EXPECT_EQ(std::u16string(item->GetGroupCaption(1)), u"サブコンポジション");
  EXPECT_EQ(item->GetGroupCaption(2), nullptr);
  EXPECT_EQ(std::u16string(item->GetTypeName()), u"Quillon4.SceneSubComposition");
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(item->GetChoiceList(S3DSubCompositionSerializer::kRefCompositionIndex, names));
  EXPECT_GE(names.GetLength(), 4u);
  // Enabled by visibility and method.
  EXPECT_TRUE(item->IsPropertyEnabled(26));
  EXPECT_FALSE(item->IsPropertyEnabled(27));
  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timemap");
  EXPECT_FALSE(item->IsPropertyEnabled(25));
  EXPECT_TRUE(item->IsPropertyEnabled(27));
  item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
  EXPECT_FALSE(item->IsPropertyEnabled(22));
  EXPECT_FALSE(item->IsPropertyEnabled(17));
  // The kind tests and casts answer each interface with its own part.
  auto* root = static_cast<S3DScene::Item*>(item);
  EXPECT_TRUE(root->IsKindOf(&S3DParticleRenderTarget::m_RuntimeClass));
  EXPECT_EQ(root->DynamicCast(&S3DParticleRenderTarget::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(item)));
  EXPECT_EQ(S3DInstancingInterfaceOf<S3DInstancingItemInterface>(root), static_cast<S3DInstancingItemInterface*>(item));
}

}  // namespace
namespace s3d_sub_composition_test {

// The deletion path leaves nothing behind (the scene, whose queue keeps
// its storage, is inside the count).
TEST(SubComposition, ReleasedInstancesLeaveNoBlocksBehind) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    MirelGL::S3DScene scene;
    subcomp_test::Document doc;
    auto* item = doc.Item();
    item->SetBoolean(MirelGL::S3DSubCompositionSerializer::kPoolIndex, false);
    auto* dynamic = item->CreateInstance();
    item->ReleaseInstance(dynamic);
    item->OnTimer(&scene, 16);
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
