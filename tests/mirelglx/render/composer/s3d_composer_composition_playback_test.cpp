// Composition playback with synthetic milliseconds: fixed steps and their
// carried remainder, the end of the timeline, pauses, posted frames,
// seeking with the timer, job groups, life-cycle messages and the scene
// settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "system/s_thread.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_composition_playback_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;

// Notes every frame it is applied at (with the mode) and every message.
class FrameRecorder : public TestItem {
 public:
  std::vector<std::pair<double, int32_t>> applied;
  std::vector<std::u16string> messages;
  std::vector<S3DScene*> scenesSeen;
  void ApplyParameters(double time, int32_t mode) override {
    if (mode != 3) applied.emplace_back(time, mode);
    TestItem::ApplyParameters(time, mode);
  }
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override {
    messages.push_back(message);
    if (auto* c = dynamic_cast<Composition*>(GetComposition())) scenesSeen.push_back(c->GetScene());
    TestItem::OnExtendNotify(message, text, argument, object);
  }
  std::vector<double> Frames() const {
    std::vector<double> out;
    for (const auto& [frame, mode] : applied) out.push_back(frame);
    return out;
  }
};

// A composition of the definition with a recorder named "rec" and a
// controller that counts the serializer timer's calls.
struct Player {
  TestComposer composer;
  Info info;
  Composition* c = nullptr;
  FrameRecorder* rec = new FrameRecorder;
  RecordingController* timer = new RecordingController;
  explicit Player(uint32_t fps = 60, uint32_t scale = 1, uint64_t total = 1000) {
    info.SetFrameRate(fps, scale);
    info.SetTotalFrames(total);
    c = new Composition(&composer, &info, nullptr, 0);
    c->AddItemChildOf(c, rec, u"rec");
    c->AddController(timer);
    timer->quiet = true;
  }
  ~Player() { delete c; }
};

TEST(ComposerCompositionPlayback, FixedStepsCarryTheRemainder) {
  const uint32_t before = HeapBlocks();
  {
    struct Case {
      std::vector<uint32_t> ms;
      size_t steps;
      int32_t remainder;
    } cases[] = {
        {{16}, 1, 0}, {{40}, 1, 24}, {{0}, 0, 0}, {{100}, 5, 20}, {{40, 8}, 2, 16}, {{15, 1}, 1, 0},
    };
    for (const Case& k : cases) {
      Player p;
      EXPECT_EQ(p.c->GetMsPerFrame(), 16);
      p.c->PlayComposition();
      for (uint32_t ms : k.ms) p.c->OnTimer(static_cast<S3DScene*>(nullptr), ms);
      EXPECT_EQ(p.rec->applied.size(), k.steps) << k.ms[0];
      EXPECT_EQ(p.timer->timerCalls, static_cast<int>(k.steps)) << k.ms[0];
      EXPECT_EQ(p.c->GetMsRemainder(), k.remainder) << k.ms[0];
      EXPECT_EQ(p.c->GetCurrentPlayingFrame(), static_cast<double>(k.steps));
    }
    // The step length follows the definition's rate; 16 without one.
    Player slow(30, 2);
    EXPECT_EQ(slow.c->GetMsPerFrame(), 66);
    TestComposer composer;
    Composition* bare = new Composition(&composer, nullptr, nullptr, 0);
    EXPECT_EQ(bare->GetMsPerFrame(), 16);
    delete bare;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A stall of a whole 32-bit time is not replayed step by step (268 million
// steps): ten seconds of steps run, the rest is dropped, and the next call
// steps as usual.
TEST(ComposerCompositionPlayback, AVeryLongStallReplaysTenSecondsOfStepsAtMost) {
  const uint32_t before = HeapBlocks();
  {
    Player p(60, 1, 1000000);
    p.c->PlayComposition();
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), std::numeric_limits<uint32_t>::max());
    const size_t most = size_t(Composition::kMaxCatchUpMs / p.c->GetMsPerFrame());
    EXPECT_EQ(p.rec->applied.size(), most);
    EXPECT_EQ(p.timer->timerCalls, static_cast<int>(most));
    EXPECT_EQ(p.c->GetMsRemainder(), 0);
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(p.rec->applied.size(), most + 1);
    // Just below the bound nothing is dropped.
    Player q;
    q.c->PlayComposition();
    q.c->OnTimer(static_cast<S3DScene*>(nullptr), 9000);
    EXPECT_EQ(q.rec->applied.size(), size_t(9000 / 16 - 1));
    EXPECT_EQ(q.c->GetMsRemainder(), 9000 - 16 * (9000 / 16 - 1));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, AnExtremeRateGivesALongStepNotANegativeOne) {
  const uint32_t before = HeapBlocks();
  {
    struct Case {
      uint32_t fps;
      uint32_t scale;
      int32_t msPerFrame;
    } cases[] = {
        {1u, 4294967295u, INT32_MAX},  // 1000 x scale wraps 32 bits
        {1u, 2147484u, INT32_MAX},     // just past the step's range
        {1u, 2147483u, 2147483000},
        {4294967295u, 1u, 0},          // below a millisecond: no fixed step
        {4294967295u, 4294967295u, 1000},
    };
    for (const Case& k : cases) {
      Player p(k.fps, k.scale);
      EXPECT_EQ(p.c->GetMsPerFrame(), k.msPerFrame) << k.fps << " " << k.scale;
      p.c->PlayComposition();
      // Late by ever more: the carried time neither wraps nor goes negative
      // (short steps are late by less, or the catch-up takes long).
      const uint32_t late = k.msPerFrame >= 1000000 ? 4000000000u : 5000u;
      for (int i = 0; i < 4; ++i) p.c->OnTimer(static_cast<S3DScene*>(nullptr), late);
      EXPECT_GE(p.c->GetMsRemainder(), 0) << k.fps << " " << k.scale;
      if (k.msPerFrame > 0) {
        EXPECT_LT(p.c->GetMsRemainder(), int64_t{2} * k.msPerFrame);
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, NoRateFreezesAndTheLastFrameIsAppliedOnce) {
  const uint32_t before = HeapBlocks();
  {
    Player frozen(0, 1);
    EXPECT_EQ(frozen.c->GetMsPerFrame(), 0);
    frozen.c->PlayComposition();
    frozen.c->OnTimer(static_cast<S3DScene*>(nullptr), 1000);
    EXPECT_TRUE(frozen.rec->applied.empty());
    EXPECT_EQ(frozen.c->GetCurrentPlayingFrame(), 0.0);
    EXPECT_EQ(frozen.timer->timerCalls, 1);  // a free step still runs the timers

    Player shortOne(60, 1, 3);
    shortOne.c->PlayComposition();
    for (int i = 0; i < 6; ++i) shortOne.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(shortOne.rec->Frames(), (std::vector<double>{1, 2, 3}));
    EXPECT_FALSE(shortOne.c->IsPlayingComposition());
    EXPECT_FALSE(shortOne.c->IsCompositionFinished());
    EXPECT_EQ(shortOne.c->GetCurrentPlayingFrame(), 3.0);

    // A frame step past the end lands on the end.
    Player stepped(60, 1, 5);
    stepped.c->SetFrameStep(2.5, true);
    stepped.c->PlayComposition();
    for (int i = 0; i < 4; ++i) stepped.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(stepped.rec->Frames(), (std::vector<double>{2.5, 5}));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, PausesNestAndPostedFramesWaitForPlaying) {
  const uint32_t before = HeapBlocks();
  {
    Player p;
    p.c->PlayComposition();
    p.c->PauseComposition();
    p.c->PauseComposition();
    EXPECT_TRUE(p.c->IsPausedComposition());
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_TRUE(p.rec->applied.empty());
    EXPECT_EQ(p.c->RestartComposition(), 1);
    EXPECT_TRUE(p.c->IsPausedComposition());
    EXPECT_EQ(p.c->RestartComposition(), 0);
    EXPECT_FALSE(p.c->IsPausedComposition());
    EXPECT_EQ(p.c->RestartComposition(), -1);
    EXPECT_TRUE(p.c->IsPlayingComposition());
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(p.rec->Frames(), (std::vector<double>{1}));

    // A stopped composition only refreshes; the posted frame waits.
    p.c->StopComposition();
    p.c->PostTimelineFrame(10);
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_EQ(p.rec->applied.size(), 1u);
    EXPECT_TRUE(p.c->IsFramePosted());
    p.c->PlayComposition();
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    ASSERT_EQ(p.rec->applied.size(), 2u);
    EXPECT_EQ(p.rec->applied[1], (std::pair<double, int32_t>{10.0, 2}));
    // Posting while playing ends a pause.
    p.c->PauseComposition();
    p.c->PostTimelineFrame(4);
    EXPECT_FALSE(p.c->IsPausedComposition());
    EXPECT_EQ(p.c->GetPauseCount(), 0);
    // A restart of a stopped composition starts it.
    p.c->StopComposition();
    EXPECT_EQ(p.c->RestartComposition(), -1);
    EXPECT_TRUE(p.c->IsPlayingComposition());
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, ForwardSeeksRunTheTimerAndBackwardOnesDoNot) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    Player p;
    p.c->SetBoundScene(&scene);
    p.c->SetTimerMode(false, true);
    p.c->PlayComposition();
    p.c->OnTimer(&scene, 16);
    EXPECT_EQ(p.c->GetCurrentPlayingFrame(), 1.0);
    EXPECT_EQ(p.timer->timerCalls, 1);  // the seek's timer, not the own one
    p.c->ApplyTreeParameters(0.5, 0);
    EXPECT_EQ(p.timer->timerCalls, 1);
    p.c->PostTimelineFrame(0.0);
    p.c->OnTimer(&scene, 16);
    EXPECT_EQ(p.c->GetCurrentPlayingFrame(), 0.0);
    EXPECT_EQ(p.timer->timerCalls, 1);
    p.c->ApplyTreeParameters(30, 0);
    EXPECT_EQ(p.timer->timerCalls, 2);
    EXPECT_EQ(p.timer->lastTimerMs, 500u);
    // A seek longer than the timers' 32-bit milliseconds gives them the
    // longest time, not the time cut to 32 bits (2^32 + 500 ms was 500).
    p.c->ApplyTreeParameters(30.0 + 60.0 * 4294967.296, 0);
    EXPECT_EQ(p.timer->timerCalls, 3);
    EXPECT_EQ(p.timer->lastTimerMs, UINT32_MAX);
    p.c->ApplyTreeParameters(1e300, 0);
    EXPECT_EQ(p.timer->lastTimerMs, UINT32_MAX);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, TreeParametersGoUnnamedFirstAndADeferredCompositionHolds) {
  const uint32_t before = HeapBlocks();
  {
    std::vector<std::u16string> order;
    struct Noting : FrameRecorder {
      std::vector<std::u16string>* log = nullptr;
      std::u16string tag;
      void ApplyParameters(double time, int32_t mode) override {
        if (mode != 3) log->push_back(tag);
        FrameRecorder::ApplyParameters(time, mode);
      }
    };
    Player p;
    auto* unnamed = new Noting;
    unnamed->log = &order, unnamed->tag = u"unnamed";
    auto* named = new Noting;
    named->log = &order, named->tag = u"named";
    p.c->AddItemChildOf(p.c, named, u"n");
    p.c->AddItemChildOf(p.c, unnamed, nullptr);
    p.c->ApplyTreeParameters(2, 0);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"unnamed", u"named"}));
    EXPECT_EQ(p.c->GetCurrentPlayingFrame(), 2.0);
    // Deferred without a "space_ignore" sequencer: timeline modes apply
    // nothing but still move the frame; a posted jump applies.
    order.clear();
    p.c->SetDeferred(true);
    p.c->ApplyTreeParameters(4, 0);
    p.c->ApplyTreeParameters(5, 1);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(p.c->GetCurrentPlayingFrame(), 5.0);
    p.c->ApplyTreeParameters(6, 2);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"unnamed", u"named"}));
    p.c->ResetParameters();
    EXPECT_EQ(p.c->GetCurrentPlayingFrame(), 0.0);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A timer that counts its steps.
class CountingTimer : public S3DScene::Timer {
 public:
  int steps = 0;
  CountingTimer() { SetOwned(false); }
  bool OnTimer(S3DScene*, S3DScene::Space*, uint32_t) override {
    ++steps;
    return false;
  }
};

TEST(ComposerCompositionPlayback, JobsPostedByTheSpaceTimersAreFinishedOnReturn) {
  auto run = [] {
    S3DScene scene;
    CountingTimer timers[3];
    Player p;
    for (CountingTimer& t : timers) {
      auto* child = new SpaceSerializer;
      p.c->AddItemChildOf(p.c, child, nullptr);
      child->AddTimer(&t);
    }
    // Inside the scene's update section every child space's step is a job.
    scene.BeginUpdate();
    p.c->OnTimer(&scene, 16);
    for (CountingTimer& t : timers) EXPECT_EQ(t.steps, 1);
    EXPECT_EQ(scene.GetPendingJobCount(), 0u);
    scene.EndUpdate();
    for (uint32_t i = 0; i < p.c->GetChildCount(); ++i)
      static_cast<SpaceSerializer*>(p.c->GetChild(i))->ClearTimers();
  };
  // The scene's job records are pooled for the process on first use; the
  // stock pool keeps parked worker threads (engine objects), whose number
  // depends on how the jobs overlapped: let them go around the count.
  run();
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = HeapBlocks();
  run();
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

// Notes the frame the timeline was last applied at, for other threads.
class SharedFrameRecorder : public TestItem {
 public:
  std::atomic<double> frame{-1.0};
  void ApplyParameters(double time, int32_t mode) override {
    frame.store(time);
    TestItem::ApplyParameters(time, mode);
  }
};

// A timer that works a while and counts the steps in which the timeline
// moved on meanwhile: a step of the group still running when the next
// step's parameters are applied.
class OverlapTimer : public S3DScene::Timer {
 public:
  const SharedFrameRecorder* recorder = nullptr;
  std::atomic<int>* steps = nullptr;
  std::atomic<int>* overlapped = nullptr;
  OverlapTimer() { SetOwned(false); }
  bool OnTimer(S3DScene*, S3DScene::Space*, uint32_t) override {
    const double at = recorder->frame.load();
    volatile uint32_t work = 0;
    for (int round = 0; round < 40; ++round) {
      for (uint32_t i = 0; i < 2000; ++i) work = work + i;
      std::this_thread::yield();
    }
    if (recorder->frame.load() != at) ++*overlapped;
    ++*steps;
    return false;
  }
};

TEST(ComposerCompositionPlayback, AFixedStepWaitsForTheJobsOfItsJobsAtEveryDepth) {
  // Six spaces with a chain below each; every space below the first level
  // steps in a job that its parent's job posted.
  struct Case {
    int levels;  // spaces below the composition, counting the first level
    int32_t workers;
  } cases[] = {{2, 0}, {2, 3}, {2, 12}, {3, 0}, {3, 3}, {3, 12}};
  for (const Case& k : cases) {
    std::atomic<int> steps{0}, overlapped{0};
    {
      S3DScene scene;
      scene.SetWorkerLimit(k.workers);
      Player p(60, 1, 100000);
      auto* recorder = new SharedFrameRecorder;
      p.c->AddItemChildOf(p.c, recorder, u"shared");
      std::vector<OverlapTimer> timers(6 * static_cast<size_t>(k.levels));
      std::vector<SpaceSerializer*> spaces;
      size_t next = 0;
      for (int s = 0; s < 6; ++s) {
        SpaceSerializer* parent = p.c;
        for (int level = 0; level < k.levels; ++level) {
          auto* space = new SpaceSerializer;
          p.c->AddItemChildOf(parent, space, nullptr);
          OverlapTimer& t = timers[next++];
          t.recorder = recorder;
          t.steps = &steps;
          t.overlapped = &overlapped;
          space->AddTimer(&t);
          spaces.push_back(space);
          parent = space;
        }
      }
      p.c->PlayComposition();
      scene.BeginUpdate();
      for (int i = 0; i < 4; ++i) p.c->OnTimer(&scene, 100);
      scene.EndUpdate();
      for (SpaceSerializer* s : spaces) s->ClearTimers();
    }
    MSystem::SThread::ReleaseStockThreads();
    // Six steps a call (100 ms at 60 a second, one carried), every space.
    EXPECT_EQ(steps.load(), 4 * 6 * 6 * k.levels) << k.levels << " levels, " << k.workers << " workers";
    EXPECT_EQ(overlapped.load(), 0) << k.levels << " levels, " << k.workers << " workers";
  }
}

TEST(ComposerCompositionPlayback, LifeCycleMessagesAndSceneSettings) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene, other;
    Player p;
    p.c->SetBoundScene(&other);
    p.c->InitializeItems(&scene);
    p.c->PlayComposition();
    p.c->StopComposition();
    p.c->FinishComposition();
    EXPECT_EQ(p.rec->messages,
              (std::vector<std::u16string>{u"InitializeItem", u"StartItem", u"StopItem", u"FinishItem"}));
    EXPECT_EQ(p.rec->scenesSeen, (std::vector<S3DScene*>{&scene, &other, &other, &other}));
    EXPECT_TRUE(p.c->IsCompositionFinished());
    p.c->PlayComposition();
    EXPECT_FALSE(p.c->IsCompositionFinished());

    // The default camera by path becomes the scene's camera; a path that
    // finds no camera clears it.
    auto* camera = new S3DScene::Camera;
    p.c->AddItemChildOf(p.c, nullptr, u"ignored");  // a null object is linked no further
    struct Holder : S3DSceneComposer::ItemCommonSerializer {
      explicit Holder(S3DScene::Item* item) : ItemCommonSerializer(u"holder", &kItemChain) { AttachItem(item); }
    };
    p.c->AddItemChildOf(p.c, new Holder(camera), u"cam");
    p.info.SetDefaultCamera(u"cam");
    p.c->ApplySceneParameters(&scene, {1920, 1080});
    EXPECT_EQ(scene.GetCurrentCamera(), camera);
    S3DScreenProjection projection;
    scene.GetProjection(projection);
    EXPECT_EQ(projection.x, 960.0f);
    p.info.SetDefaultCamera(u"rec");
    p.c->ApplySceneParameters(&scene, {1280, 720});
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
    delete p.c;
    p.c = nullptr;
    delete camera;
  }
  EXPECT_EQ(HeapBlocks(), before);
}


TEST(ComposerCompositionPlayback, ASceneDeletedFirstLeavesNoBindingBehind) {
  const uint32_t before = HeapBlocks();
  {
    Player p;
    Composition* inner = new Composition(&p.composer, &p.info, p.c, 0);
    p.c->AddItemChildOf(p.c, inner, u"inner");
    FrameRecorder* deep = new FrameRecorder;
    inner->AddItemChildOf(inner, deep, u"deep");
    struct Case {
      bool byRendering;
    } cases[] = {{false}, {true}};
    for (const Case& k : cases) {
      auto* scene = new S3DScene;
      if (k.byRendering)
        p.c->PrepareToRenderScene(nullptr, scene, 0);
      else
        p.c->SetBoundScene(scene);
      EXPECT_EQ(p.c->GetScene(), scene);
      EXPECT_EQ(inner->GetScene(), scene);  // through the parent
      EXPECT_EQ(deep->GetCompositionScene(), scene);
      delete scene;
      // The binding went with the scene: nothing reaches freed memory.
      EXPECT_EQ(p.c->GetScene(), nullptr);
      EXPECT_EQ(inner->GetScene(), nullptr);
      EXPECT_EQ(deep->GetCompositionScene(), nullptr);
      p.c->SetTimerMode(false, true);
      p.c->PlayComposition();
      p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
      p.c->ApplyTreeParameters(30.0, 0);  // a forward seek asks for the scene
      p.c->StopComposition();
      p.c->StopComposition();  // a second stop, play and finish change nothing more
      p.c->PlayComposition();
      p.c->FinishComposition();
      p.c->FinishComposition();
      EXPECT_TRUE(p.c->IsCompositionFinished());
      EXPECT_FALSE(p.c->IsPlayingComposition());
    }
    // During InitializeItems the scene given stands in for the binding,
    // which comes back after it.
    S3DScene kept, lent;
    p.c->SetBoundScene(&kept);
    p.c->InitializeItems(&lent);
    EXPECT_EQ(p.c->GetScene(), &kept);
    p.c->SetBoundScene(nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, OtherThreadsPauseRestartPostAndQueueRemovalsWhileTheTimerSteps) {
  const uint32_t before = HeapBlocks();
  {
    constexpr int kPosts = 3000;
    constexpr int kRemovals = 300;
    Player p(60, 1, 1000000);
    std::vector<ItemSerializer*> doomed;
    for (int i = 0; i < kRemovals; ++i) {
      doomed.push_back(new TestItem);
      p.c->AddItemChildOf(p.c, doomed.back(), u"doomed");
    }
    p.c->PlayComposition();
    std::atomic<int> running{3};
    // Frames posted in falling order, so that no step reaches one before
    // it is taken; the last one is kTop - kPosts + 1.
    constexpr int kTop = 100000;
    std::thread poster([&] {
      for (int i = 0; i < kPosts; ++i) p.c->PostTimelineFrame(static_cast<double>(kTop - i));
      --running;
    });
    // Pauses and restarts that cross each other, paired per thread.
    std::thread pauser([&] {
      for (int i = 0; i < kPosts; ++i) {
        p.c->PauseComposition();
        p.c->RestartComposition();
      }
      --running;
    });
    std::thread remover([&] {
      for (ItemSerializer* object : doomed) p.c->PostDelayRemoveItem(p.c, object);
      --running;
    });
    while (running.load() > 0) p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    poster.join();
    pauser.join();
    remover.join();
    // A post while playing zeroes the count, so a restart after it may
    // take it below 0; the pairs still end running.
    EXPECT_LE(p.c->GetPauseCount(), 0);
    EXPECT_TRUE(p.c->IsPlayingComposition());
    EXPECT_FALSE(p.c->IsPausedComposition());
    p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    // Jumps come in the order posted and the last one is never lost.
    double last = kTop + 1.0;
    for (const auto& [frame, mode] : p.rec->applied)
      if (mode == 2) {
        EXPECT_LT(frame, last);
        last = frame;
      }
    EXPECT_EQ(last, static_cast<double>(kTop - kPosts + 1));
    EXPECT_EQ(p.c->GetQueuedRemovalCount(), 0u);
    EXPECT_EQ(p.c->GetReleasedCount(), static_cast<uint32_t>(kRemovals));
    EXPECT_EQ(p.c->GetNamedCount(), 1u);  // the recorder
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, FramesThatAreNoNumberRestartTheTimelineAtZero) {
  const uint32_t before = HeapBlocks();
  {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
      double posted;
      double stepped;  // the frame the jump lands on
      bool stillPlaying;
    } cases[] = {
        {nan, 0.0, true}, {-inf, 0.0, true}, {inf, 1000.0, false}, {-3.0, -3.0, true}, {7.5, 7.5, true},
    };
    for (const Case& k : cases) {
      for (bool freeStep : {false, true}) {
        Player p;
        if (freeStep) p.c->DisableFixedStep();
        p.c->PlayComposition();
        p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
        p.c->PostTimelineFrame(k.posted);
        p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
        EXPECT_EQ(p.c->GetCurrentPlayingFrame(), k.stepped) << k.posted << " " << freeStep;
        EXPECT_EQ(p.c->IsPlayingComposition(), k.stillPlaying) << k.posted;
        // The next step goes on from a number.
        p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
        EXPECT_TRUE(std::isfinite(p.c->GetCurrentPlayingFrame())) << k.posted << " " << freeStep;
      }
    }
    // A frame step that is no number holds the timeline at a number too.
    Player p;
    p.c->SetFrameStep(nan, true);
    p.c->PlayComposition();
    for (int i = 0; i < 3; ++i) p.c->OnTimer(static_cast<S3DScene*>(nullptr), 16);
    EXPECT_TRUE(std::isfinite(p.c->GetCurrentPlayingFrame()));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerCompositionPlayback, CompositionsBelowTheNestingCapStillFindTheTopScene) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    std::vector<Composition*> chain{new Composition(&composer, &info, nullptr, 0)};
    for (int i = 1; i < SceneLimits::kMaxCompositionNesting + 9; ++i) {
      chain.push_back(new Composition(&composer, &info, chain.back(), 0));
      chain[i - 1]->AddItemChildOf(chain[i - 1], chain[i], u"n");
    }
    S3DScene scene;
    // Bound at the top, or the top placed in the scene's tree.
    chain[0]->SetBoundScene(&scene);
    for (Composition* c : chain) EXPECT_EQ(c->GetScene(), &scene);
    chain[0]->SetBoundScene(nullptr);
    scene.GetRootSpace().AddSpace(chain[0]);
    for (Composition* c : chain) EXPECT_EQ(c->GetScene(), &scene);
    // A binding on the way is nearer.
    S3DScene nearer;
    chain[20]->SetBoundScene(&nearer);
    EXPECT_EQ(chain.back()->GetScene(), &nearer);
    EXPECT_EQ(chain[19]->GetScene(), &scene);
    scene.GetRootSpace().RemoveSpace(chain[0]);
    delete chain[0];
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace s3d_composer_composition_playback_test
