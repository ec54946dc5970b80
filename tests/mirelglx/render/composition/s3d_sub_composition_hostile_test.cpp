// The sub-composition item under hostile use: cycles through several
// levels and through instance items, compositions that jump on every
// frame, frames and rates out of range, stale and repeated releases,
// instances replaced or released from inside their own events or from
// another thread, and particles with hostile values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_subcomp_instance.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelgl/mgl_object.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "sub_composition_test_support.h"
#include "system/s_thread.h"
#include "kavren/ks_object.h"
#include "vantor/vantor_object.h"

namespace s3d_sub_composition_hostile_test {

using namespace MirelGL;
using composer_test::HeapBlocks;
using Composition = S3DSceneComposer::Composition;
using subcomp_test::Document;

constexpr const char* kHostile =
    "<scene><compositions>"
    "<composition id=\"main\" total_frames=\"1000\"><space><children>"
    "<sub_composition id=\"sc\"><ref_composition value=\"sub\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"sub\" total_frames=\"100\" frames_per_sec=\"60\" frame_scale=\"1\"><space/></composition>"
    "<composition id=\"nest\" total_frames=\"100\"><space><children>"
    "<sub_composition id=\"inner\"><ref_composition value=\"sub\"/></sub_composition>"
    "</children></space></composition>"
    // Three levels round: p -> q -> r -> p.
    "<composition id=\"p\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_q\"><ref_composition value=\"q\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"q\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_r\"><ref_composition value=\"r\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"r\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_p\"><ref_composition value=\"p\"/></sub_composition>"
    "</children></space></composition>"
    // Round through an instance item: x shows y, whose instance item asks
    // y's hidden item for dynamic instances of x.
    "<composition id=\"x\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_y\"><ref_composition value=\"y\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"y\" total_frames=\"10\"><space><children>"
    "<sub_composition id=\"to_x\"><ref_composition value=\"x\"/><comp_visible value=\"false\"/></sub_composition>"
    "<subcomp_instance id=\"si\"><sub_comp value=\"to_x\"/></subcomp_instance>"
    "</children></space></composition>"
    // Rates out of range.
    "<composition id=\"fast\" total_frames=\"18446744073709551615\" frames_per_sec=\"4294967295\" "
    "frame_scale=\"1\"><space/></composition>"
    "<composition id=\"minus\" total_frames=\"100\" frames_per_sec=\"60\" frame_scale=\"-1\"><space/></composition>"
    "</compositions></scene>";

using Producer = subcomp_test::ViewProducer;

S3DSubCompositionSerializer* ItemOf(Composition* c, const char16_t* path) {
  return c ? dynamic_cast<S3DSubCompositionSerializer*>(c->FindItemByPath(path)) : nullptr;
}

// A composition that contains itself three levels down, or through an
// instance item inside one of its instances, gets no instance at the
// repeated level; nothing is left behind.
TEST(SubCompositionHostile, CyclesThroughSeveralLevelsAndInstanceItemsEnd) {
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    Composition* p = doc.Make(u"p");
    ASSERT_NE(p, nullptr);
    Composition* q = ItemOf(p, u"to_q")->GetMainInstance();
    ASSERT_NE(q, nullptr);
    Composition* r = ItemOf(q, u"to_r")->GetMainInstance();
    ASSERT_NE(r, nullptr);
    S3DSubCompositionSerializer* toP = ItemOf(r, u"to_p");
    ASSERT_NE(toP, nullptr);
    EXPECT_EQ(toP->GetMainInstance(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(toP->CreateInstance(), nullptr);
    toP->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
    toP->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, true);
    EXPECT_EQ(toP->GetMainInstance(), nullptr);
    // A dynamic instance of q made by p's item holds the same chain.
    Composition* q2 = ItemOf(p, u"to_q")->CreateInstance();
    ASSERT_NE(q2, nullptr);
    Composition* r2 = ItemOf(q2, u"to_r")->GetMainInstance();
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(ItemOf(r2, u"to_p")->CreateInstance(), nullptr);

    Composition* x = doc.Make(u"x");
    ASSERT_NE(x, nullptr);
    Composition* y = ItemOf(x, u"to_y")->GetMainInstance();
    ASSERT_NE(y, nullptr);
    auto* si = dynamic_cast<S3DSubCompInstanceSerializer*>(y->FindItemByPath(u"si"));
    ASSERT_NE(si, nullptr);
    for (int f = 0; f < 5; ++f) si->OnUpdateFrame(static_cast<double>(f), f ? 0 : 3);
    EXPECT_EQ(si->GetInstance(), nullptr);
    EXPECT_EQ(ItemOf(y, u"to_x")->GetInstanceCount(), 0u);
    // Reloading the chain's items gives the same answer.
    for (S3DSubCompositionSerializer* item : {ItemOf(r, u"to_p"), ItemOf(y, u"to_x")})
      item->Notify(nullptr, 0x4);
    EXPECT_EQ(ItemOf(r, u"to_p")->GetMainInstance(), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A chain of distinct compositions, each showing the next, deeper than any
// scene needs: made and deleted without running out of stack.
TEST(SubCompositionHostile, ADeepChainOfDistinctCompositions) {
  const int depth = 3000;
  std::string text = "<scene><compositions>";
  for (int i = 0; i < depth; ++i) {
    text += "<composition id=\"c" + std::to_string(i) + "\" total_frames=\"10\"><space><children>";
    text += "<sub_composition id=\"s\"><ref_composition value=\"c" + std::to_string(i + 1) +
            "\"/></sub_composition></children></space></composition>";
  }
  text += "</compositions></scene>";
  const uint32_t before = HeapBlocks();
  {
    Document doc(text.c_str());
    Composition* top = doc.Make(u"c0");
    ASSERT_NE(top, nullptr);
    int levels = 0;
    for (Composition* c = top; c; ++levels) {
      S3DSubCompositionSerializer* item = ItemOf(c, u"s");
      c = item ? item->GetMainInstance() : nullptr;
    }
    // As deep as the composer's walks reach, no deeper.
    EXPECT_EQ(levels, SceneLimits::kMaxCompositionNesting + 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A composition that asks for a jump in every frame it is set to does not
// hold the item's frame setter, nor its timer step, for ever.
TEST(SubCompositionHostile, AJumpRequestInEveryFrameEnds) {
  Document doc(kHostile);
  S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
  ASSERT_NE(item, nullptr);
  item->SetBoolean(S3DSubCompositionSerializer::kLoopIndex, true);
  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timer");
  Composition* main = item->GetMainInstance();
  ASSERT_NE(main, nullptr);
  subcomp_test::EventHook* hook = doc.Hook(main);
  ASSERT_NE(hook, nullptr);
  int jumps = 0;
  hook->onFrame = [&] {
    ++jumps;
    main->PostTimelineFrame(static_cast<double>(jumps % 90));
  };
  double frame = 10.0;
  item->SetInstanceFrame(main, frame, 0);
  EXPECT_LT(jumps, 1000);
  EXPECT_GE(frame, 0.0);
  EXPECT_LT(frame, 100.0);
  for (int i = 0; i < 5; ++i) item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  for (int i = 0; i < 5; ++i) item->ApplyParameters(static_cast<double>(i), 0);
  EXPECT_LT(jumps, 20000);
}

// Times, frames and rates that are no number, infinite, huge, negative or
// cut to 32 bits leave every frame on the timeline.
TEST(SubCompositionHostile, HostileTimesAndRatesLeaveFramesOnTheTimeline) {
  struct Case {
    const char16_t* composition;
    const char16_t* method;
    bool loop;
  };
  const Case cases[] = {{u"sub", u"frame", false}, {u"sub", u"frame", true},  {u"sub", u"timer", false},
                        {u"sub", u"timer", true},  {u"fast", u"timer", false}, {u"fast", u"timer", true},
                        {u"minus", u"timer", false}, {u"minus", u"timer", true}, {u"sub", u"timemap", true}};
  const double times[] = {NAN, HUGE_VAL, -HUGE_VAL, 1e300, -1e300, -5.0, 4294967296.5, 1e-300};
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(&c - cases));
      item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, c.composition);
      item->SetString(S3DSubCompositionSerializer::kMethodIndex, c.method);
      item->SetBoolean(S3DSubCompositionSerializer::kLoopIndex, c.loop);
      item->SetBoolean(S3DSubCompositionSerializer::kAutoStopIndex, false);
      Composition* main = item->GetMainInstance();
      ASSERT_NE(main, nullptr);
      Composition* dynamic = item->CreateInstance();
      ASSERT_NE(dynamic, nullptr);
      const double length = static_cast<double>(item->GetCompositionInfo()->GetTotalFrames());
      for (double t : times) {
        item->SetScalar(S3DSubCompositionSerializer::kOffsetIndex, t);
        item->SetScalar(S3DSubCompositionSerializer::kFrameIndex, t);
        item->ApplyParameters(t, 2);
        item->ApplyParameters(t, 0);
        item->OnTimer(static_cast<S3DScene*>(nullptr), 100000);
        item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
        for (Composition* instance : {main, dynamic}) {
          const double f = instance->GetCurrentPlayingFrame();
          EXPECT_TRUE(f >= 0.0 && f <= length) << f << " at " << t;
        }
      }
      double seconds = -1.0;
      EXPECT_TRUE(item->GetAnimationDuration(seconds));
      EXPECT_TRUE(std::isfinite(seconds));
      item->ReleaseInstance(dynamic);
    }
    item->ProcessPendingReleases();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Releases asked twice, of instances that are not the item's dynamic ones,
// or by a caller whose instance was released and handed to another one
// from the pool, touch nobody else's instance.
TEST(SubCompositionHostile, StaleAndRepeatedReleasesTouchNoOtherInstance) {
  Document doc(kHostile);
  S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
  ASSERT_NE(item, nullptr);
  Composition* first = item->CreateInstance();
  ASSERT_NE(first, nullptr);
  item->ReleaseInstance(first);
  item->ReleaseInstance(first);  // twice: once in the pool
  EXPECT_EQ(item->GetPoolCount(), 1u);
  item->DelayReleaseInstance(first);  // the old owner, late
  Composition* reused = item->CreateInstance();
  ASSERT_EQ(reused, first);  // the new owner's, from the pool
  item->DelayReleaseInstance(item->GetMainInstance());  // never released this way
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_TRUE(item->IsValidInstance(reused));
  EXPECT_NE(item->GetMainInstance(), nullptr);
  EXPECT_EQ(item->GetInstanceCount(), 1u);
  // A delayed release followed by a direct one releases once.
  item->DelayReleaseInstance(reused);
  item->ReleaseInstance(reused);
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_EQ(item->GetPoolCount(), 1u);
  EXPECT_EQ(item->GetInstanceCount(), 0u);
}

// An instance taken from the pool gets the new creation argument, or none:
// it never keeps the one of the caller that released it.
TEST(SubCompositionHostile, APooledInstanceKeepsNoFormerArgument) {
  using ScriptObject = subcomp_test::EndCountedScriptObject;
  int ended = 0;
  {
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    Composition* a = item->CreateInstance(new ScriptObject(&ended));
    ASSERT_NE(a, nullptr);
    item->ReleaseInstance(a);
    Composition* b = item->CreateInstance();
    ASSERT_EQ(b, a);
    EXPECT_EQ(b->GetUserObject().Ptr(), nullptr);
    EXPECT_EQ(ended, 1);  // the former argument went with the reuse
    // The main instance taken from the pool has none either.
    item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
    item->ReleaseInstance(b);
    item->ReleaseInstance(item->CreateInstance(new ScriptObject(&ended)));
    item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, true);
    ASSERT_NE(item->GetMainInstance(), nullptr);
    EXPECT_EQ(item->GetMainInstance()->GetUserObject().Ptr(), nullptr);
  }
  EXPECT_EQ(ended, 2);
}

// Both items written with hostile values read back to the same values and
// write the same text again; reals that are not finite read back finite.
// (Only enabled properties are written: the offset with the "frame"
// method, the frame with "timemap".)
TEST(SubCompositionHostile, HostileValuesSurviveWriteReadWrite) {
  const double reals[] = {0.0, -2.5, 1e300, -1e300, 4294967296.5, NAN, HUGE_VAL, -HUGE_VAL};
  const char16_t* names[] = {u"sub", u"\U0001F600<&\"'>", u"", u"missing\u3000x"};
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    for (double v : reals) {
      for (const char16_t* name : names) {
        const bool timemap = name[0] == u's';
        SCOPED_TRACE(v);
        auto write = [](S3DSceneComposer::ItemSerializer* item) {
          MSystem::SXMLDocument element;
          EXPECT_EQ(item->WriteElement(0, element, 0), 0);
          return composer_test::XmlText(element);
        };
        auto* a = dynamic_cast<S3DSubCompositionSerializer*>(
            MGLObject::CreateObjectByName(u"MirelGL::S3DSubCompositionSerializer"));
        auto* b = dynamic_cast<S3DSubCompositionSerializer*>(
            MGLObject::CreateObjectByName(u"MirelGL::S3DSubCompositionSerializer"));
        auto* c = dynamic_cast<S3DSubCompInstanceSerializer*>(
            MGLObject::CreateObjectByName(u"MirelGL::S3DSubCompInstanceSerializer"));
        auto* d = dynamic_cast<S3DSubCompInstanceSerializer*>(
            MGLObject::CreateObjectByName(u"MirelGL::S3DSubCompInstanceSerializer"));
        ASSERT_TRUE(a && b && c && d);
        a->SetScalar(S3DSubCompositionSerializer::kOffsetIndex, v);
        a->SetScalar(S3DSubCompositionSerializer::kFrameIndex, -v);
        a->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, name);
        a->SetString(S3DSubCompositionSerializer::kMethodIndex, timemap ? u"timemap" : u"frame");
        a->SetBoolean(S3DSubCompositionSerializer::kLoopIndex, true);
        c->SetString(S3DSubCompInstanceSerializer::kPathIndex, name);
        c->SetInteger(S3DSubCompInstanceSerializer::kLimitIndex, v > 0 ? INT32_MAX : INT32_MIN);
        for (auto [from, to] : {std::pair<S3DSceneComposer::ItemSerializer*, S3DSceneComposer::ItemSerializer*>{a, b},
                                {c, d}}) {
          MSystem::SXMLDocument element;
          ASSERT_EQ(from->WriteElement(0, element, 0), 0);
          const std::u16string first = composer_test::XmlText(element);
          to->ReadElement(doc.Composer(), doc.Main(), doc.Main(), element);
          if (std::isfinite(v)) {
            EXPECT_EQ(write(to), first);
          }
        }
        EXPECT_TRUE(std::isfinite(b->GetScalar(S3DSubCompositionSerializer::kOffsetIndex)));
        EXPECT_TRUE(std::isfinite(b->GetScalar(S3DSubCompositionSerializer::kFrameIndex)));
        EXPECT_EQ(std::u16string(b->GetString(S3DSubCompositionSerializer::kRefCompositionIndex)), name);
        EXPECT_EQ(std::u16string(d->GetString(S3DSubCompInstanceSerializer::kPathIndex)), name);
        EXPECT_EQ(d->GetInteger(S3DSubCompInstanceSerializer::kLimitIndex), v > 0 ? INT32_MAX : INT32_MIN);
        EXPECT_EQ(std::u16string(b->GetString(S3DSubCompositionSerializer::kMethodIndex)),
                  timemap ? u"timemap" : u"frame");
        EXPECT_TRUE(b->GetBoolean(S3DSubCompositionSerializer::kLoopIndex) || timemap);
        if (std::isfinite(v)) {
          if (timemap) {
            EXPECT_EQ(b->GetScalar(S3DSubCompositionSerializer::kFrameIndex), -v);
          } else {
            EXPECT_EQ(b->GetScalar(S3DSubCompositionSerializer::kOffsetIndex), v);
          }
        }
        for (S3DSceneComposer::ItemSerializer* item : {static_cast<S3DSceneComposer::ItemSerializer*>(a), 
             static_cast<S3DSceneComposer::ItemSerializer*>(b), static_cast<S3DSceneComposer::ItemSerializer*>(c),
             static_cast<S3DSceneComposer::ItemSerializer*>(d)})
          delete item;
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An engine object whose reference passes to the instance is released
// when no instance is made (no composition, or one containing itself).
TEST(SubCompositionHostile, AnEngineArgumentIsReleasedWhenNoInstanceIsMade) {
  using EngineObject = subcomp_test::EndCountedEngineObject;
  int ended = 0;
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"missing");
    EXPECT_EQ(item->CreateInstance(new EngineObject(&ended), nullptr), nullptr);
    EXPECT_EQ(ended, 1);
    Composition* p = doc.Make(u"p");
    ASSERT_NE(p, nullptr);
    S3DSubCompositionSerializer* toP =
        ItemOf(ItemOf(ItemOf(p, u"to_q")->GetMainInstance(), u"to_r")->GetMainInstance(), u"to_p");
    ASSERT_NE(toP, nullptr);
    EXPECT_EQ(toP->CreateInstance(new EngineObject(&ended), nullptr), nullptr);
    EXPECT_EQ(ended, 2);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An instance whose own event replaces the item's composition, hides the
// item (without pool) or releases it lives until the event has ended; it
// is deleted after the frame, with nothing left behind.
TEST(SubCompositionHostile, AnInstanceChangedFromItsOwnEventLivesUntilTheEventEnds) {
  enum Action { replace, hide, reload };
  const uint32_t before = HeapBlocks();
  for (Action action : {replace, hide, reload}) {
    SCOPED_TRACE(action);
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
    Composition* main = item->GetMainInstance();
    ASSERT_NE(main, nullptr);
    subcomp_test::DeletionLog log;
    doc.WatchDeletion(main, &log);
    subcomp_test::EventHook* hook = doc.Hook(main);
    ASSERT_NE(hook, nullptr);
    int deletedInside = -1;
    hook->onPrepare = [&log, &deletedInside, item, action] {
      if (deletedInside >= 0) return;
      if (action == replace) item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
      if (action == hide) item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, false);
      if (action == reload) item->Notify(nullptr, 0x4);
      deletedInside = log.deleted;
    };
    item->OnPrepareToRender(0, 0);
    EXPECT_EQ(deletedInside, 0);
    item->OnTimer(static_cast<S3DScene*>(nullptr), 16);  // after the frame
    EXPECT_EQ(log.deleted, 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// One thread draws the instances while another replaces the composition,
// makes and releases instances and toggles visibility: nothing is used
// after its deletion and nothing is left behind.
TEST(SubCompositionHostile, ReplacingOnOneThreadWhileAnotherDraws) {
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
    std::atomic<bool> done{false};
    std::thread drawer([&] {
      while (!done.load()) {
        item->OnItemRenderEvent(nullptr, S3DScene::phaseDynamicItem1);
        item->OnItemEvent0(1);
        item->OnExtendNotify(u"Probe", nullptr, 0, nullptr);
      }
    });
    for (int i = 0; i < 60; ++i) {
      item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, i % 2 ? u"nest" : u"sub");
      Composition* d = item->CreateInstance();
      item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, i % 3 != 0);
      item->ReleaseInstance(d);
      item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    }
    done = true;
    drawer.join();
    item->ProcessPendingReleases();
    EXPECT_EQ(item->GetReleasedCount(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Two threads releasing one instance release it once; the holder of it is
// told once.
TEST(SubCompositionHostile, TwoThreadsReleasingOneInstance) {
  Document doc(kHostile);
  S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
  ASSERT_NE(item, nullptr);
  for (int round = 0; round < 20; ++round) {
    Composition* d = item->CreateInstance();
    ASSERT_NE(d, nullptr);
    std::thread other([&] { item->ReleaseInstance(d); });
    item->ReleaseInstance(d);
    other.join();
    ASSERT_EQ(item->GetInstanceCount(), 0u);
    ASSERT_EQ(item->GetPoolCount(), 1u);
  }
}

// Every named event twice, out of order, and with no name: the marks end
// as the last event set them and nothing is left behind.
TEST(SubCompositionHostile, NamedEventsTwiceAndOutOfOrder) {
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
    item->CreateInstance();
    const char16_t* events[] = {u"FinishItem", u"StopItem",   u"InitializeItem", u"InitializeItem", u"StartItem",
                                u"StartItem",  nullptr,       u"StopItem",       u"StopItem",       u"FinishItem",
                                u"FinishItem", u"StartItem"};
    for (const char16_t* e : events) {
      item->OnExtendNotify(e, nullptr, 0, nullptr);
      item->CreateInstance();
      item->ReleaseInstance(item->GetInstance(0));
    }
    EXPECT_TRUE(item->IsStarted());
    EXPECT_FALSE(item->IsInitialized());
    item->ProcessPendingReleases();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The document loaded a second time under a playing item, with main,
// dynamic and pooled instances and an instance item holding one: the item
// keeps working, a reload notice moves it to the new definition, and
// nothing is left behind.
TEST(SubCompositionHostile, ASecondLoadUnderAPlayingItem) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timer");
    Composition* kept = item->CreateInstance();
    item->ReleaseInstance(item->CreateInstance());
    ASSERT_EQ(item->GetPoolCount(), 1u);
    EXPECT_EQ(doc.Reload(), 0);
    for (int i = 0; i < 3; ++i) {
      item->OnTimer(&scene, 16);
      item->OnUpdateFrame(&scene);
      item->ApplyParameters(static_cast<double>(i), 0);
      item->ReleaseInstance(item->CreateInstance());
    }
    item->ReleaseInstance(kept);
    item->Notify(nullptr, 0x4);
    S3DSceneComposer::CompositionInfo* now = doc.Composer()->FindComposition(u"sub", true);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(item->GetCompositionInfo(), now);
    ASSERT_NE(item->GetMainInstance(), nullptr);
    EXPECT_EQ(item->GetMainInstance()->GetDefinition(), now);
    Composition* fresh = item->CreateInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetDefinition(), now);
    item->OnTimer(&scene, 16);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An instance that releases itself from its own timer step, frame update
// or event: every other instance still gets its step, update and event.
TEST(SubCompositionHostile, AnInstanceReleasingItselfLeavesTheOthersTheirTurn) {
  Document doc(kHostile);
  S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
  ASSERT_NE(item, nullptr);
  item->SetString(S3DSubCompositionSerializer::kMethodIndex, u"timer");
  Composition* first = item->CreateInstance();
  Composition* second = item->CreateInstance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  subcomp_test::EventHook* hook = doc.Hook(first);
  subcomp_test::ModeProbe* probe = doc.Probe(second);
  ASSERT_NE(hook, nullptr);
  ASSERT_NE(probe, nullptr);
  hook->onTimer = [&] { item->ReleaseInstance(first); };
  item->OnTimer(static_cast<S3DScene*>(nullptr), 500);
  EXPECT_FALSE(item->IsValidInstance(first));
  EXPECT_DOUBLE_EQ(second->GetCurrentPlayingFrame(), 30.0);
  // The same through an event.
  Composition* third = item->CreateInstance();  // the first again, from the pool
  ASSERT_EQ(third, first);
  hook->onTimer = nullptr;
  hook->onPrepare = [&] { item->ReleaseInstance(third); };
  const int prepared = probe->prepared;
  item->OnPrepareToRender(0, 0);
  EXPECT_EQ(probe->prepared, prepared + 1);
  // Each step releasing itself and making another: the pass still ends.
  Composition* again = item->CreateInstance();
  ASSERT_NE(again, nullptr);
  hook->onPrepare = nullptr;
  int steps = 0;
  hook->onTimer = [&] {
    ++steps;
    item->ReleaseInstance(again);
    again = item->CreateInstance();
  };
  item->OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(item->GetInstanceCount(), 2u);
}

// Toggling "comp_visible" every frame reuses one pooled instance.
TEST(SubCompositionHostile, VisibilityToggledEveryFrameReusesOneInstance) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    Composition* main = item->GetMainInstance();
    for (int i = 0; i < 200; ++i) {
      item->SetBoolean(S3DSubCompositionSerializer::kVisibleIndex, i % 2 == 1);
      item->OnPrepareToRender(0, 0);
      item->OnUpdateFrame(&scene);
      item->OnTimer(&scene, 16);
      ASSERT_LE(item->GetPoolCount(), 1u);
    }
    EXPECT_EQ(item->GetMainInstance(), main);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Particles with hostile values: no trail points, frames below zero,
// positions and orientations that are no number, more than the cap.
TEST(SubCompositionHostile, HostileParticlesMakeBoundedRequests) {
  Document doc(kHostile);
  S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
  ASSERT_NE(item, nullptr);
  const uint32_t n = 100000;
  std::vector<float> points(4 * size_t{n}, NAN);
  std::vector<int32_t> frames(n, INT32_MIN);
  std::vector<float> orientations(4 * size_t{n}, NAN);
  std::vector<float> sizes(n, HUGE_VALF);
  item->AddBillboards(n, points.data(), frames.data(), nullptr, sizes.data(), orientations.data(), sizes.data());
  EXPECT_EQ(item->GetRequestCount(), SceneLimits::kMaxInstancingInstances);
  S4DFloatMatrix m;
  S3DColor color;
  uint32_t frame = 1;
  ASSERT_TRUE(item->GetRequest(0, m, color, frame));
  EXPECT_EQ(frame, 0u);
  // Hidden: the frame drops them all.
  item->S3DScene::Item::SetItemFlags(item->S3DScene::Item::GetItemFlags() | S3DScene::Item::itemExcluded);
  item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  EXPECT_EQ(item->GetRequestCount(), 0u);
  EXPECT_EQ(item->GetInstancingCount(), 0u);
}

// Requests whose frames lie far past the timeline, from particles and
// from a huge time-map frame, place instances without hanging.
TEST(SubCompositionHostile, RequestFramesFarPastTheTimeline) {
  Document doc(kHostile);
  S3DScene scene;
  S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
  ASSERT_NE(item, nullptr);
  item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
  std::vector<float> points(8, 0.0f);
  const int32_t frames[] = {INT32_MAX, 5};
  item->AddBillboards(2, points.data(), frames, nullptr, nullptr, nullptr, nullptr);
  item->SetScalar(S3DSubCompositionSerializer::kFrameIndex, 1e300);
  S4DFloatMatrix m;
  item->AddInstances(&m, nullptr, 1, nullptr);
  for (int i = 0; i < 3; ++i) {
    item->OnUpdateFrame(&scene);
    item->OnTimer(&scene, 16);
    item->AddBillboards(2, points.data(), frames, nullptr, nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(item->GetInstancingCount(), 2u);
}

// A composition replaced while a released instance is on its way to the
// pool (from the instance's own "StopItem"): the pool never hands out an
// instance of the former composition.
TEST(SubCompositionHostile, ThePoolHoldsOnlyInstancesOfTheCurrentComposition) {
  const uint32_t before = HeapBlocks();
  {
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->OnExtendNotify(u"StartItem", nullptr, 0, nullptr);
    Composition* d = item->CreateInstance();
    ASSERT_NE(d, nullptr);
    subcomp_test::EventHook* hook = doc.Hook(d);
    ASSERT_NE(hook, nullptr);
    bool replaced = false;
    hook->onNotify = [&](const std::u16string& message) {
      if (message != u"StopItem" || replaced) return;
      replaced = true;
      item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
    };
    item->ReleaseInstance(d);
    ASSERT_TRUE(replaced);
    for (uint32_t i = 0; i < 3; ++i) {
      Composition* next = item->CreateInstance();
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->GetDefinition(), item->GetCompositionInfo());
    }
    item->ProcessPendingReleases();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Views attached and detached on one thread while another makes and
// drops instances (each attached to and detached from every view).
TEST(SubCompositionHostile, ViewsChangedWhileInstancesComeAndGo) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
    item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
    Producer producers[32];
    for (Producer& p : producers) item->AttachSecondaryView(&scene, {0, 0}, &p);
    std::atomic<bool> done{false};
    std::thread viewer([&] {
      // Each attach replaces (deletes) a binding; one in eight is dropped
      // and added again.
      for (uint32_t i = 0; !done.load(); ++i) {
        item->AttachSecondaryView(&scene, {i, i}, &producers[i % 32]);
        if (i % 8 == 0) item->DetachSecondaryView(&scene, &producers[(i + 16) % 32]);
      }
    });
    for (int i = 0; i < 100; ++i) {
      Composition* d = item->CreateInstance();
      item->ReleaseInstance(d);
      item->ProcessPendingReleases();
    }
    done = true;
    viewer.join();
    for (Producer& p : producers) item->DetachSecondaryView(&scene, &p);
    EXPECT_EQ(item->GetViewBindingCount(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The item (and its whole document) deleted while its released instances
// wait on the scene's procedure queue: they are deleted later, by the
// queue, and nothing is left behind.
TEST(SubCompositionHostile, TheItemDeletedWhileItsReleasesWaitOnTheQueue) {
  {
    S3DScene warm;  // what the first start of a queue keeps for the process
    ASSERT_EQ(warm.StartProcedures(), 0);
    warm.StopProcedures();
  }
  // The queue's workers are stock threads, kept for the process (a busy
  // machine may start another during the test): given back before each count.
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    ASSERT_EQ(scene.StartProcedures(), 0);
    subcomp_test::DeletionLog log;
    std::atomic<bool> go{false};
    {
      Document doc(kHostile);
      S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
      ASSERT_NE(item, nullptr);
      item->SetBoolean(S3DSubCompositionSerializer::kPoolIndex, false);
      for (int i = 0; i < 3; ++i) {
        Composition* d = item->CreateInstance();
        ASSERT_NE(d, nullptr);
        doc.WatchDeletion(d, &log);
        item->DelayReleaseInstance(d);
      }
      scene.PostProcedure(new subcomp_test::Blocker(&go), 0, 0, false);
      item->OnTimer(&scene, 16);
      EXPECT_EQ(log.deleted, 0);
    }
    go = true;
    EXPECT_EQ(scene.WaitForProcedures(5000), 0);
    EXPECT_EQ(log.deleted, 3);
    scene.StopProcedures();
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

// Views attached twice, to a producer that then goes away, detached twice:
// instances made and dropped afterwards reach no deleted producer.
TEST(SubCompositionHostile, SecondaryViewsAttachedTwiceAndToADyingProducer) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    Document doc(kHostile);
    S3DSubCompositionSerializer* item = ItemOf(doc.Main(), u"sc");
    ASSERT_NE(item, nullptr);
    item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"nest");
    auto* dying = new Producer;
    Producer staying;
    item->AttachSecondaryView(&scene, {0xFFFFFFFFu, 0x80000000u}, dying);
    item->AttachSecondaryView(&scene, {1, 2}, dying);
    item->AttachSecondaryView(&scene, {3, 4}, &staying);
    EXPECT_EQ(item->GetViewBindingCount(), 2u);
    delete dying;
    Composition* d = item->CreateInstance();
    ASSERT_NE(d, nullptr);
    item->ReleaseInstance(d);
    item->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"sub");
    EXPECT_EQ(item->DetachSecondaryView(&scene, &staying), 0);
    EXPECT_EQ(item->DetachSecondaryView(&scene, &staying), -1);
    item->ProcessPendingReleases();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The instance item with hostile settings: paths that name itself, no
// sub-composition item, text outside the BMP, or nothing; extreme recreate
// limits; the path set twice and the document reloaded while it holds an
// instance.
TEST(SubCompositionHostile, TheInstanceItemWithHostileSettings) {
  constexpr const char* kItems =
      "<scene><compositions>"
      "<composition id=\"sub\" total_frames=\"100\"><space/></composition>"
      "<composition id=\"host\" total_frames=\"100\"><space><children>"
      "<sub_composition id=\"sc\"><ref_composition value=\"sub\"/><comp_visible value=\"false\"/>"
      "</sub_composition>"
      "<subcomp_instance id=\"si\"><sub_comp value=\"sc\"/></subcomp_instance>"
      "</children></space></composition>"
      "</compositions></scene>";
  const uint32_t before = HeapBlocks();
  {
    Document doc(kItems);
    Composition* host = doc.Make(u"host");
    ASSERT_NE(host, nullptr);
    auto* si = dynamic_cast<S3DSubCompInstanceSerializer*>(host->FindItemByPath(u"si"));
    auto* sc = ItemOf(host, u"sc");
    ASSERT_NE(si, nullptr);
    ASSERT_NE(sc, nullptr);
    for (const char16_t* path : {u"si", u"\U0001F600", u"", u"sc/../sc", u"missing"}) {
      si->SetString(S3DSubCompInstanceSerializer::kPathIndex, path);
      si->OnUpdateFrame(1.0, 3);
      EXPECT_EQ(si->GetInstance(), nullptr);
      EXPECT_EQ(si->GetSubComposition(), nullptr);
    }
    EXPECT_EQ(sc->GetInstanceCount(), 0u);
    si->SetString(S3DSubCompInstanceSerializer::kPathIndex, u"sc");
    si->SetString(S3DSubCompInstanceSerializer::kPathIndex, u"sc");
    for (int32_t limit : {INT32_MIN, -1, INT32_MAX}) {
      si->SetInteger(S3DSubCompInstanceSerializer::kLimitIndex, limit);
      si->OnUpdateFrame(0.0, 3);
      for (int f = 1; f < 4; ++f) {
        if (Composition* c = si->GetInstance()) {
          double end = 1000.0;
          sc->SetInstanceFrame(c, end, 0);
        }
        si->OnTimer(static_cast<S3DScene*>(nullptr), 16);
        si->OnUpdateFrame(static_cast<double>(f), 0);
      }
      EXPECT_LE(sc->GetInstanceCount(), 1u) << limit;
      if (limit < 0) {
        EXPECT_EQ(si->GetInstance(), nullptr) << limit;
      }
    }
    ASSERT_NE(si->GetInstance(), nullptr);
    // Replaced on another thread while it places its instance.
    std::atomic<bool> done{false};
    std::thread other([&] {
      for (int i = 0; i < 40; ++i) {
        sc->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, i % 2 ? u"sub" : u"missing");
        sc->ProcessPendingReleases();
      }
      done = true;
    });
    for (int f = 0; !done.load(); ++f) {
      si->OnUpdateFrame(static_cast<double>(f % 50), f % 50 ? 0 : 3);
      si->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    }
    other.join();
    sc->SetString(S3DSubCompositionSerializer::kRefCompositionIndex, u"sub");
    si->OnUpdateFrame(0.0, 3);
    sc->ProcessPendingReleases();
    ASSERT_NE(si->GetInstance(), nullptr);
    // Reloaded under it: the instance it held is gone, a new one follows.
    sc->Notify(nullptr, 0x4);
    EXPECT_EQ(si->GetInstance(), nullptr);
    si->Notify(nullptr, 0x2);
    si->OnUpdateFrame(0.0, 3);
    EXPECT_NE(si->GetInstance(), nullptr);
    EXPECT_EQ(sc->GetInstanceCount(), 1u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
