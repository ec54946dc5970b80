// The scene's update section, jobs and frame step: the order of a timer
// step, physics once per frame, jobs against the serial order, counters,
// workers that cannot join the lock, delayed removal and heap counts.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "system/s_thread.h"
#include "tests/mirelglx/render/scene_test_support.h"

namespace s3d_scene_jobs_test {

using namespace MirelGL;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

// What ran, in order, and on which thread; filled from workers too.
class Log {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(what);
    m_threads.push_back(platform::CurrentThreadId32());
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  std::vector<uint32_t> Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_entries;
  std::vector<uint32_t> m_threads;
};

class RecordingTimer : public S3DScene::Timer {
 public:
  RecordingTimer(Log* log, std::string name) : m_log(log), m_name(std::move(name)) { SetOwned(false); }
  bool OnTimer(S3DScene* scene, Space*, uint32_t elapsedMs) override {
    m_log->Add(m_name);
    if (m_reenter) scene->OnTimer(elapsedMs);
    return false;
  }
  bool m_reenter = false;

 private:
  Log* m_log;
  std::string m_name;
};

class RecordingItem : public Item {
 public:
  RecordingItem(Log* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  void OnTimer(S3DScene*, uint32_t) override { m_log->Add(m_name); }

 private:
  Log* m_log;
  std::string m_name;
};

class RecordingEffector : public S3DScene::LayeredEffector {
 public:
  RecordingEffector(Log* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  void OnTimer(S3DScene*, uint32_t) override { m_log->Add(m_name); }

 private:
  Log* m_log;
  std::string m_name;
};

// A space that records its per-frame hook and its own step, and works a
// little (a value only its own thread writes) so that jobs overlap.
class WorkingSpace : public Space {
 public:
  WorkingSpace(Log* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override {
    uint64_t h = m_value ^ elapsedMs;
    for (int k = 0; k < 2000; ++k) h = h * 6364136223846793005ull + 1442695040888963407ull + k;
    m_value = h;
    m_log->Add(m_name);
    Space::OnTimer(scene, elapsedMs);
  }
  void OnUpdateFrame(S3DScene*) override { m_log->Add("prepare " + m_name); }
  uint64_t m_value = 1;

 private:
  Log* m_log;
  std::string m_name;
};

// A scene whose workers can never join the lock (as when the sharable
// lock's table is full).
class NoShareScene : public S3DScene {
 public:
  int32_t LockShared() override {
    __atomic_add_fetch(&m_nRefused, 1, __ATOMIC_ACQ_REL);
    return 1;
  }
  int32_t Refused() const { return __atomic_load_n(&m_nRefused, __ATOMIC_ACQUIRE); }

 private:
  int32_t m_nRefused = 0;
};

TEST(SceneFrameStep, TimersThenChildrenThenItemsThenEffectorsInOrder) {
  // Timers and effectors outlive the tree that lists them.
  Log log;
  RecordingTimer rootTimer(&log, "root timer");
  RecordingTimer childTimer(&log, "child timer");
  RecordingEffector effector(&log, "effector"), post(&log, "post effector");
  RecordingEffector layered16(&log, "layered 16"), layered17(&log, "layered 17");
  S3DScene scene;
  scene.SetWorkerLimit(0);
  Space child;
  RecordingItem timed(&log, "item"), untimed(&log, "untimed item");
  timed.SetItemFlags(Item::itemRender | Item::itemTimer);
  scene.GetRootSpace().AddTimer(&rootTimer);
  child.AddTimer(&childTimer);
  scene.AddSpace(&child);
  scene.GetRootSpace().AddItem(&untimed);
  scene.GetRootSpace().AddItem(&timed);
  scene.AddPostEffector(&post);
  scene.AddEffector(&effector);
  ASSERT_TRUE(scene.SetLayeredEffector(17, &layered17));
  ASSERT_TRUE(scene.SetLayeredEffector(16, &layered16));

  scene.OnTimer(16);
  const std::vector<std::string> expected = {"root timer", "child timer", "item",      "effector",
                                             "post effector", "layered 16", "layered 17"};
  EXPECT_EQ(log.Entries(), expected);
  EXPECT_EQ(scene.GetUpdateNesting(), 0);
  EXPECT_EQ(scene.GetLockCount(), 0);
  EXPECT_GE(scene.GetUpdateTime(), 0.0);
}

TEST(SceneFrameStep, AStepFromInsideAStepDoesNothing) {
  Log log;
  RecordingTimer timer(&log, "timer");
  S3DScene scene;
  scene.SetWorkerLimit(0);
  timer.m_reenter = true;
  scene.GetRootSpace().AddTimer(&timer);
  scene.OnTimer(10);
  EXPECT_EQ(log.Entries().size(), 1u);
  EXPECT_NEAR(scene.GetPendingPhysicsTime(), 0.010f, 1e-6f);  // added once
  scene.OnTimer(10);  // the guard was cleared
  EXPECT_EQ(log.Entries().size(), 2u);
}

TEST(SceneFrameStep, PhysicsStepsOncePerFrameAndSmallTimesAccumulate) {
  S3DScene scene;
  scene.SetWorkerLimit(0);
  S3DScene::PhysicsStatistics stats;
  struct Step {
    const char* what;  // "timer" (OnTimer 5 ms) or "prepare" (StepPhysics)
    int32_t steps;     // statistics after it
  } const frames[] = {
      {"timer", 0},    // nothing pending at its start
      {"timer", 1},    // the first frame's 5 ms
      {"prepare", 2},  // the frame is prepared: physics steps there...
      {"timer", 2},    // ...and not again at the next timer step
      {"timer", 3},
  };
  for (const Step& frame : frames) {
    if (std::string(frame.what) == "timer")
      scene.OnTimer(5);
    else
      scene.StepPhysics();
    scene.GetPhysicsStatistics(stats);
    EXPECT_EQ(stats.steps, frame.steps) << frame.what;
  }
  EXPECT_NEAR(scene.GetPendingPhysicsTime(), 0.005f, 1e-6f);
  EXPECT_TRUE(scene.IsPhysicsStepped() == false);

  // 0.4 ms at a time: nothing steps until the pending time passes 1 ms.
  scene.StepPhysics();
  scene.ResetPhysicsStatistics();
  for (int k = 1; k <= 3; ++k) {
    scene.AddPhysicsTime(0.0004f);
    scene.StepPhysics();
    scene.GetPhysicsStatistics(stats);
    EXPECT_EQ(stats.steps, k == 3 ? 1 : 0) << k;
    EXPECT_NEAR(scene.GetPendingPhysicsTime(), k == 3 ? 0.0f : 0.0004f * k, 1e-7f) << k;
  }
  EXPECT_TRUE(scene.IsPhysicsStepped());
  EXPECT_FALSE(scene.IsStaticCollisionDirty());
  EXPECT_EQ(scene.GetLockCount(), 0);  // StepPhysics left the lock it took

  // Paused physics gathers no time.
  scene.PausePhysics(true);
  scene.OnTimer(50);
  EXPECT_EQ(scene.GetPendingPhysicsTime(), 0.0f);
}

TEST(SceneJobs, WorkerLimitZeroRunsEverythingInOrderOnTheCaller) {
  Log log;
  S3DScene scene;
  scene.SetWorkerLimit(0);
  WorkingSpace a(&log, "a"), b(&log, "b"), c(&log, "c"), inner(&log, "inner");
  scene.AddSpace(&a);
  scene.AddSpace(&b);
  scene.AddSpace(&c);
  b.AddSpace(&inner);
  scene.OnTimer(1);
  const std::vector<std::string> expected = {"a", "b", "inner", "c"};
  EXPECT_EQ(log.Entries(), expected);
  for (uint32_t thread : log.Threads()) EXPECT_EQ(thread, platform::CurrentThreadId32());
  EXPECT_EQ(scene.GetRunningWorkers(), 0);
}

using scene_test::HeapBlocksWithoutStockThreads;

// An item that works a while in its per-frame hook, so that sibling
// preparations overlap on the workers.
class BusyItem : public Item {
 public:
  BusyItem() { SetItemFlags(itemRender | itemUpdateFrame); }
  void OnUpdateFrame(S3DScene*) override {
    uint64_t h = m_value;
    for (int k = 0; k < 3000; ++k) h = h * 6364136223846793005ull + 1442695040888963407ull + k;
    m_value = h;
  }
  uint64_t m_value = 1;
};

TEST(SceneJobs, ThePreparedFirstCameraLightsAndPrivateSpacesAreTheSerialOnesWithWorkers) {
  // Eight siblings, each with a camera, a point light and a private-render
  // space of one draw layer, and a child with another light: the serial
  // walk meets the child's light, then the sibling's, sibling by sibling.
  constexpr int kSiblings = 8;
  constexpr int kFrames = 40;
  const uint32_t before = HeapBlocksWithoutStockThreads();
  {
    S3DScene scene;
    std::vector<Space*> spaces;
    std::vector<Item*> items;
    std::vector<S3DScene::Camera*> cameras;
    std::vector<Item*> lightOrder;
    auto light = [&](Space* space, double x) {
      auto* l = new S3DScene::Light;
      S3DLightEntry entry;
      entry.typeLight = lightTypePoint;
      entry.fpBrightness = 1.0f;
      entry.fpAttenuationPower = 1.0f;
      entry.vecPosition = {float(x), 0, 0, 1};
      l->SetLightEntry(entry);
      space->AddItem(l);
      items.push_back(l);
      return l;
    };
    for (int k = 0; k < kSiblings; ++k) {
      auto* sibling = new Space;
      auto* child = new Space;
      spaces.push_back(sibling);
      spaces.push_back(child);
      sibling->EnableLayer(S3DScene::phaseLayeredSpace);
      scene.AddSpace(sibling);
      sibling->AddSpace(child);
      for (Space* s : {child, sibling}) {
        auto* busy = new BusyItem;
        s->AddItem(busy);
        items.push_back(busy);
      }
      lightOrder.push_back(light(child, 3.0 + 7.1 * k));
      cameras.push_back(new S3DScene::Camera);
      sibling->AddItem(cameras.back());
      items.push_back(cameras.back());
      lightOrder.push_back(light(sibling, 1.0 + 0.37 * k));
    }
    double serialTotal = 0.0;
    for (const int32_t workers : {0, 1, 3, 7}) {
      scene.SetWorkerLimit(workers);
      int firstCameraWrong = 0, lightsOutOfOrder = 0, privateOutOfOrder = 0, totalDiffers = 0;
      for (int frame = 0; frame < kFrames; ++frame) {
        ASSERT_EQ(scene.PrepareToRender(nullptr, 0), 0);
        if (scene.GetFirstCamera() != cameras[0]) ++firstCameraWrong;
        bool inOrder = scene.GetLightCount() == lightOrder.size();
        for (uint32_t i = 0; inOrder && i < scene.GetLightCount(); ++i)
          inOrder = scene.GetLight(i) == lightOrder[i];
        if (!inOrder) ++lightsOutOfOrder;
        const MSystem::SArray<Space*>& privates = scene.GetPrivateRenderSpaces();
        bool privateInOrder = privates.GetLength() == kSiblings;
        for (uint32_t i = 0; privateInOrder && i < privates.GetLength(); ++i)
          privateInOrder = privates.GetData()[i] == spaces[2 * i];
        if (!privateInOrder) ++privateOutOfOrder;
        if (workers == 0 && frame == 0) serialTotal = scene.GetLightTotal();
        if (scene.GetLightTotal() != serialTotal) ++totalDiffers;  // the same sums in the same order
        scene.EndRender();
      }
      EXPECT_EQ(firstCameraWrong, 0) << workers << " workers";
      EXPECT_EQ(lightsOutOfOrder, 0) << workers << " workers";
      EXPECT_EQ(privateOutOfOrder, 0) << workers << " workers";
      EXPECT_EQ(totalDiffers, 0) << workers << " workers";
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
    for (auto it = spaces.rbegin(); it != spaces.rend(); ++it) delete *it;
  }
  EXPECT_EQ(HeapBlocksWithoutStockThreads(), before);  // no note left behind
}

// An item whose per-frame hook deletes the items it is given (a script
// tearing down part of the tree while the frame is prepared).
class DeletingItem : public Item {
 public:
  std::vector<Item*> doomed;
  DeletingItem() { SetItemFlags(itemRender | itemUpdateFrame); }
  void OnUpdateFrame(S3DScene*) override {
    for (Item* item : doomed) delete item;
    doomed.clear();
  }
};

TEST(SceneJobs, LightsAndCamerasDeletedLaterInTheSamePreparationAreNotListed) {
  // The first sibling holds a camera, a light and, after them, an item
  // whose hook deletes both once the walk met them (one space's items are
  // met on one thread in order). The second sibling's camera is then the
  // first camera and its light the one light left.
  for (const int32_t workers : {0, 3}) {
    const uint32_t before = HeapBlocksWithoutStockThreads();
    {
      S3DScene scene;
      scene.SetWorkerLimit(workers);
      Space first, second;
      for (Space* s : {&first, &second}) scene.AddSpace(s);
      auto* camera = new S3DScene::Camera;
      auto* light = new S3DScene::Light;
      DeletingItem deleter;
      deleter.doomed = {camera, light};
      first.AddItem(camera);
      first.AddItem(light);
      first.AddItem(&deleter);
      S3DScene::Camera kept;
      S3DScene::Light keptLight;
      second.AddItem(&kept);
      second.AddItem(&keptLight);
      ASSERT_EQ(scene.PrepareToRender(nullptr, 0), 0);
      EXPECT_EQ(scene.GetFirstCamera(), &kept) << workers;
      ASSERT_EQ(scene.GetLightCount(), 2u) << workers;
      EXPECT_EQ(scene.GetLight(0), nullptr) << workers;  // listed in its place, gone
      EXPECT_EQ(scene.GetLight(1), &keptLight) << workers;
      EXPECT_EQ(scene.GetLightEntries().GetLength(), 2u);
      scene.EndRender();
      ASSERT_EQ(scene.PrepareToRender(nullptr, 0), 0);
      EXPECT_EQ(scene.GetLightCount(), 1u);
      scene.EndRender();
      for (Space* s : {&first, &second}) {
        s->ClearItems();
        scene.RemoveSpace(s);
      }
    }
    EXPECT_EQ(HeapBlocksWithoutStockThreads(), before) << workers;
  }
}

TEST(SceneJobs, FourWorkersOverSixtyFourSiblingsGiveTheSerialResults) {
  const uint32_t before = HeapBlocksWithoutStockThreads();
  std::vector<uint64_t> results[2];
  for (int32_t limit : {0, 4}) {
    Log log;
    S3DScene scene;
    scene.SetWorkerLimit(limit);
    std::vector<WorkingSpace*> spaces;
    for (int k = 0; k < 64; ++k) {
      spaces.push_back(new WorkingSpace(&log, "s" + std::to_string(k)));
      scene.AddSpace(spaces.back());
      if (k % 8 == 0) {  // some with children of their own
        spaces.push_back(new WorkingSpace(&log, "c" + std::to_string(k)));
        spaces[spaces.size() - 2]->AddSpace(spaces.back());
      }
    }
    for (uint32_t frame = 1; frame <= 3; ++frame) {
      scene.OnTimer(frame);
      // EndUpdate came back only after every worker went idle.
      EXPECT_EQ(scene.GetRunningWorkers(), 0);
      EXPECT_EQ(scene.GetPendingJobCount(), 0u);
    }
    EXPECT_EQ(log.Entries().size(), spaces.size() * 3);
    for (WorkingSpace* space : spaces) results[limit ? 1 : 0].push_back(space->m_value);
    for (size_t k = spaces.size(); k-- > 0;) delete spaces[k];
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(HeapBlocksWithoutStockThreads(), before);  // records and counters went with the scene
}

TEST(SceneJobs, AWaitedCounterRunsItsOwnJobsFirstInPostingOrder) {
  Log log;
  NoShareScene scene;  // workers start but never take a job
  scene.SetWorkerLimit(4);
  WorkingSpace p1(&log, "1"), p2(&log, "2"), p3(&log, "3"), timed(&log, "timed");
  for (Space* space : {static_cast<Space*>(&p1), static_cast<Space*>(&p2), static_cast<Space*>(&p3)})
    space->SetFlags(0x8, 0);  // per-frame hook: PrepareSpace reports it
  scene.BeginUpdate();
  S3DScene::JobCounter* counter = scene.AcquireJobCounter();
  ASSERT_NE(counter, nullptr);
  scene.PostSpacePrepare(&p1, true, counter);
  scene.PostSpaceTimer(&timed, 5);
  scene.PostSpacePrepare(&p2, true, counter);
  scene.PostSpacePrepare(&p3, true, counter);
  EXPECT_EQ(counter->GetCount(), 3);
  EXPECT_EQ(scene.GetPendingJobCount(), 4u);
  // A fifth post finds the stack full and runs at once.
  scene.PostSpaceTimer(&timed, 6);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"timed"});
  platform::Sleep(20);  // give the workers time to (fail to) take jobs
  EXPECT_EQ(scene.GetPendingJobCount(), 4u);

  scene.WaitJobCounter(counter);
  const std::vector<std::string> waited = {"timed", "prepare 1", "prepare 2", "prepare 3"};
  EXPECT_EQ(log.Entries(), waited);
  EXPECT_EQ(scene.GetPendingJobCount(), 1u);  // the timer job is not the counter's
  scene.EndUpdate();
  EXPECT_EQ(log.Entries().size(), 5u);
  EXPECT_EQ(log.Entries().back(), "timed");
  // Every job ran on the updating thread: the workers could not join.
  for (uint32_t thread : log.Threads()) EXPECT_EQ(thread, platform::CurrentThreadId32());
  EXPECT_GT(scene.Refused(), 0);
  EXPECT_EQ(scene.GetRunningWorkers(), 0);
}

TEST(SceneJobs, JobsOutsideAnUpdateSectionRunAtOnce) {
  Log log;
  S3DScene scene;
  scene.SetWorkerLimit(4);
  WorkingSpace space(&log, "s");
  space.SetFlags(0x8, 0);
  scene.PostSpaceTimer(&space, 1);
  scene.PostSpacePrepare(&space, true, nullptr);
  const std::vector<std::string> expected = {"s", "prepare s"};
  EXPECT_EQ(log.Entries(), expected);
  EXPECT_EQ(scene.GetPendingJobCount(), 0u);
  EXPECT_EQ(scene.GetRunningWorkers(), 0);
}

TEST(SceneJobs, AThreadCounterCountsEveryJobTheThreadPosts) {
  Log log;
  NoShareScene scene;
  scene.SetWorkerLimit(3);
  WorkingSpace a(&log, "a"), b(&log, "b");
  scene.BeginUpdate();
  S3DScene::JobCounter* outer = scene.PushThreadJobCounter();
  S3DScene::JobCounter* inner = scene.PushThreadJobCounter();
  ASSERT_TRUE(outer && inner);
  scene.PostSpaceTimer(&a, 1);
  scene.PostSpaceTimer(&b, 1);
  EXPECT_EQ(outer->GetCount(), 2);
  EXPECT_EQ(inner->GetCount(), 2);
  scene.PopThreadJobCounter(inner);  // runs them
  EXPECT_EQ(outer->GetCount(), 0);
  EXPECT_EQ(log.Entries().size(), 2u);
  scene.PostSpaceTimer(&a, 1);  // counted by the outer counter alone now
  EXPECT_EQ(outer->GetCount(), 1);
  scene.PopThreadJobCounter(outer);
  EXPECT_EQ(log.Entries().size(), 3u);
  scene.EndUpdate();
}

// An object whose deletion is recorded.
class Doomed : public ZSLObject {
 public:
  explicit Doomed(Log* log) : m_log(log) {}
  ~Doomed() override { m_log->Add("deleted"); }

 private:
  Log* m_log;
};

TEST(SceneDelayedRemoval, RunsBehindEarlierProceduresOrAtOnceWhenStopped) {
  Log log;
  {
    S3DScene scene;
    scene.SetWorkerLimit(0);
    Space space;
    space.AddPendingRemoval(new Doomed(&log));
    scene.PrepareSpace(&space, true);  // procedures not started: at once
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"deleted"});
    EXPECT_EQ(space.GetPendingRemovalCount(), 0u);
  }
  Log queued;
  {
    S3DScene scene;
    scene.SetWorkerLimit(0);
    ASSERT_EQ(scene.StartProcedures(), 0);
    Space space;
    static Log* s_log;
    s_log = &queued;
    scene.PostFunction(
        [](intptr_t) -> int32_t {
          platform::Sleep(30);
          s_log->Add("earlier");
          return 0;
        },
        0, 0, false);
    space.AddPendingRemoval(new Doomed(&queued));
    space.AddPendingRemoval(new Doomed(&queued));
    scene.PrepareSpace(&space, true);
    EXPECT_EQ(space.GetPendingRemovalCount(), 0u);
    scene.WaitForProcedures(5000);
    const std::vector<std::string> expected = {"earlier", "deleted", "deleted"};
    EXPECT_EQ(queued.Entries(), expected);
  }
  // A space that dies with removals pending deletes them.
  Log dying;
  {
    Space space;
    space.AddPendingRemoval(new Doomed(&dying));
  }
  EXPECT_EQ(dying.Entries().size(), 1u);
}

TEST(SceneDelayedRemoval, TheProcedureTakesTheListAndDeletesOnRun) {
  Log log;
  const uint32_t before = scene_test::HeapBlocks();
  MSystem::SArray<ZSLObject*> pending;
  pending.Add(new Doomed(&log));
  pending.Add(nullptr);
  pending.Add(new Doomed(&log));
  {
    S3DScene::SpaceDelayRemoveProc procedure(pending);
    EXPECT_EQ(pending.GetLength(), 0u);
    EXPECT_EQ(procedure.GetCount(), 3u);
    EXPECT_TRUE(procedure.IsKindOf(&MSystem::SProcedure::m_RuntimeClass));
    EXPECT_NE(MSystem::SProcedure::FromObject(&procedure), nullptr);
    EXPECT_EQ(procedure.Run(), 0);
    EXPECT_EQ(log.Entries().size(), 2u);
  }
  MSystem::SArray<ZSLObject*> empty;
  { S3DScene::SpaceDelayRemoveProc nothing(empty); }
  {
    // Never run: its destructor deletes what it holds.
    pending.Add(new Doomed(&log));
    S3DScene::SpaceDelayRemoveProc unrun(pending);
  }
  EXPECT_EQ(log.Entries().size(), 3u);
  pending.FreeStorage();
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

TEST(SceneMasks, EffectiveMasksFollowVisibilityExclusionAndHiddenLayers) {
  S3DScene scene;
  scene.SetWorkerLimit(0);
  Space shown, hidden, excluded;
  Item a, b, c, d;
  a.SetDrawLayer(9);
  b.SetDrawLayer(12);
  b.SetLayerMask(1u << 16);
  c.SetDrawLayer(11);
  d.SetDrawLayer(8);
  d.SetItemFlags(Item::itemRender | Item::itemExcluded);  // never merged
  shown.AddItem(&a);
  shown.AddItem(&d);
  hidden.AddItem(&b);
  hidden.SetFlags(Space::spaceHidden, 0);
  excluded.AddItem(&c);
  excluded.SetFlags(Space::spaceExcluded, 0);
  scene.AddSpace(&shown);
  scene.AddSpace(&hidden);
  scene.AddSpace(&excluded);
  shown.EnableLayer(15);
  scene.GetRootSpace().HideLayer(9);

  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0)
      scene.UpdateSpaceMasks(&scene.GetRootSpace(), true);
    else
      scene.PrepareSpace(&scene.GetRootSpace(), true);
    EXPECT_EQ(shown.GetEffectiveLayerMask(), (1u << 9) | (1u << 15)) << pass;
    EXPECT_EQ(hidden.GetEffectiveLayerMask(), 0u) << pass;
    EXPECT_EQ(shown.GetEffectiveFlags(), 1u) << pass;
    EXPECT_EQ(hidden.GetEffectiveFlags(), uint32_t{Space::spaceHidden}) << pass;
    // The root hides layer 9 of what is below it.
    EXPECT_EQ(scene.GetRootSpace().GetEffectiveLayerMask(), 1u << 15) << pass;
  }
  // Phase 15 put the space on the private-render list.
  ASSERT_EQ(scene.GetPrivateRenderSpaces().GetLength(), 1u);
  EXPECT_EQ(scene.GetPrivateRenderSpaces()[0], &shown);
}

TEST(SceneMasks, PrivateRenderSpacesSortByDescendingDrawLayer) {
  S3DScene scene;
  scene.SetWorkerLimit(0);
  Space s[4];
  const int32_t layers[4] = {3, 7, 3, 9};
  for (int k = 0; k < 4; ++k) {
    s[k].SetDrawLayer(layers[k]);
    s[k].EnableLayer(15);
    scene.PrepareSpace(&s[k], true);
  }
  const Space* expected[4] = {&s[3], &s[1], &s[0], &s[2]};
  ASSERT_EQ(scene.GetPrivateRenderSpaces().GetLength(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(scene.GetPrivateRenderSpaces()[k], expected[k]) << k;
}

// Records the scene lock level its collision pass runs under.
class CollisionItem : public Item {
 public:
  void RenderCollision(S3DScene* scene, S3DCollision*) override { levels.push_back(scene->GetLockCount()); }
  std::vector<int32_t> levels;
};

TEST(SceneFrameStep, ThePhysicsStepWalksTheTreeUnderTheSceneLock) {
  S3DScene scene;
  scene.SetWorkerLimit(0);
  Space space;
  CollisionItem dynamic, fixed;
  dynamic.SetDrawLayer(12);
  fixed.SetDrawLayer(9);
  for (CollisionItem* item : {&dynamic, &fixed}) {
    item->SetItemFlags(Item::itemRender | Item::itemCollision);
    space.AddItem(item);
  }
  scene.AddSpace(&space);
  scene.StepPhysics();  // as the frame preparation calls it, outside any section
  scene.OnTimer(5);     // the next timer step skips it...
  scene.OnTimer(5);     // ...this one runs it before its section
  EXPECT_EQ(fixed.levels, std::vector<int32_t>{1});  // the static set is built once
  ASSERT_EQ(dynamic.levels.size(), 2u);
  for (int32_t level : dynamic.levels) EXPECT_EQ(level, 1);
  EXPECT_EQ(scene.GetLockCount(), 0);
  EXPECT_EQ(scene.GetRootSpace().GetEffectiveLayerMask(), (1u << 12) | (1u << 9));
  EXPECT_EQ(scene.GetStaticCollision().GetSceneClassesMask(), 0x700u);
  EXPECT_EQ(scene.GetDynamicCollision().GetSceneClassesMask(), 0x1FF800u);
  EXPECT_EQ(scene.GetCurrentCollisionMask(), 0x1FF800u);
  // A scene with nothing in the dynamic layers makes no dynamic pass.
  dynamic.SetItemFlags(0);
  dynamic.levels.clear();
  scene.StepPhysics();
  EXPECT_TRUE(dynamic.levels.empty());
}

// Records the phase events it gets and the thread they came on.
class PhaseSpace : public Space {
 public:
  explicit PhaseSpace(Log* log) : m_log(log) {}
  void PrepareToRender(S3DScene* scene, int32_t layer) override {
    m_log->Add("phase " + std::to_string(layer));
    Space::PrepareToRender(scene, layer);
  }

 private:
  Log* m_log;
};

TEST(SceneJobs, PhaseEventsReachEveryChildWhoseMaskHasThePhase) {
  Log log;
  S3DScene scene;
  scene.SetWorkerLimit(3);
  std::vector<PhaseSpace*> children;
  for (int k = 0; k < 6; ++k) {
    children.push_back(new PhaseSpace(&log));
    children.back()->EnableLayer(k % 2 ? 5 : 4);
    scene.AddSpace(children.back());
  }
  scene.UpdateSpaceMasks(&scene.GetRootSpace(), true);
  scene.BeginUpdate();
  scene.GetRootSpace().PrepareToRender(&scene, 5);
  scene.EndUpdate();
  EXPECT_EQ(log.Entries(), std::vector<std::string>(3, "phase 5"));
  EXPECT_EQ(scene.GetRunningWorkers(), 0);
  for (PhaseSpace* child : children) delete child;
}

// Takes the scene lock inside its step, as items and scripts do.
class LockingSpace : public Space {
 public:
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override {
    const int32_t taken = scene->Lock(-1, -1);
    levels[index] = taken == 0 ? scene->GetLockCount() : -1;
    scene->Unlock();
    Space::OnTimer(scene, elapsedMs);
  }
  int32_t* levels = nullptr;
  int index = 0;
};

TEST(SceneJobs, JobsSeeTheSceneLockedAndMayTakeItAgain) {
  S3DScene scene;
  scene.SetWorkerLimit(4);
  int32_t levels[32] = {};
  std::vector<LockingSpace*> spaces;
  for (int k = 0; k < 32; ++k) {
    spaces.push_back(new LockingSpace);
    spaces.back()->levels = levels;
    spaces.back()->index = k;
    scene.AddSpace(spaces.back());
  }
  for (int frame = 0; frame < 3; ++frame) {
    scene.OnTimer(1);
    for (int k = 0; k < 32; ++k) EXPECT_GE(levels[k], 2) << k;  // the section's level and its own
  }
  EXPECT_EQ(scene.GetLockCount(), 0);
  for (LockingSpace* space : spaces) delete space;
}

// Timers that take themselves or a neighbour off the list from inside their
// own step: no timer is skipped, none is stepped after it went, and an owned
// one that deleted itself is not touched again.
class SelfRemovingTimer : public S3DScene::Timer {
 public:
  SelfRemovingTimer(Log* log, std::string name, bool owned) : m_log(log), m_name(std::move(name)) { SetOwned(owned); }
  bool OnTimer(S3DScene* , Space* space, uint32_t) override {
    m_log->Add(m_name);
    const bool finish = m_finish, clear = m_clear;
    S3DScene::Timer* other = m_removeOther;
    if (m_removeSelf) space->RemoveTimer(this);  // may delete this
    if (other) space->RemoveTimer(other);
    if (clear) space->ClearTimers();
    return finish;
  }
  bool m_removeSelf = false, m_finish = false, m_clear = false;
  S3DScene::Timer* m_removeOther = nullptr;

 private:
  Log* m_log;
  std::string m_name;
};

TEST(SceneFrameStep, TimersMayRemoveThemselvesOrOthersFromInsideTheirStep) {
  struct Case {
    const char* what;
    bool owned, removeSelf, finish, removeNext, clear;
    std::vector<std::string> first, second;
    uint32_t left;
  } const cases[] = {
      {"removes itself", false, true, false, false, false, {"a", "b", "c"}, {"a", "c"}, 2},
      {"removes itself and says finished", false, true, true, false, false, {"a", "b", "c"}, {"a", "c"}, 2},
      {"owned, deletes itself", true, true, false, false, false, {"a", "b", "c"}, {"a", "c"}, 2},
      {"owned, deletes itself, finished", true, true, true, false, false, {"a", "b", "c"}, {"a", "c"}, 2},
      {"removes the next one", false, false, false, true, false, {"a", "b"}, {"a", "b"}, 2},
      {"clears the list", false, false, false, false, true, {"a", "b"}, {}, 0},
  };
  for (const Case& c : cases) {
    const uint32_t before = scene_test::HeapBlocks();
    {
      Log log;
      SelfRemovingTimer a(&log, "a", false), cTimer(&log, "c", false);  // outlive the space
      auto* b = new SelfRemovingTimer(&log, "b", c.owned);
      auto* held = c.owned ? nullptr : b;
      {
        Space space;
        b->m_removeSelf = c.removeSelf;
        b->m_finish = c.finish;
        b->m_clear = c.clear;
        if (c.removeNext) b->m_removeOther = &cTimer;
        space.AddTimer(&a);
        space.AddTimer(b);
        space.AddTimer(&cTimer);
        space.OnTimer(nullptr, 1);
        EXPECT_EQ(log.Entries(), c.first) << c.what;
        const size_t firstCount = log.Entries().size();
        space.OnTimer(nullptr, 1);
        std::vector<std::string> second = log.Entries();
        second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(firstCount));
        EXPECT_EQ(second, c.second) << c.what;
        EXPECT_EQ(space.GetTimerCount(), c.left) << c.what;
      }
      delete held;
    }
    EXPECT_EQ(scene_test::HeapBlocks(), before) << c.what;
  }
}

// An update section closed that was never opened changes nothing: a later
// section still queues its jobs for the workers.
TEST(SceneJobs, AnEndWithoutABeginIsRefusedAndChangesNothing) {
  NoShareScene scene;  // workers start but never take a job
  scene.SetWorkerLimit(2);
  Log log;
  WorkingSpace a(&log, "a");
  EXPECT_NE(scene.EndUpdate(), 0);
  EXPECT_NE(scene.EndUpdate(), 0);
  EXPECT_EQ(scene.GetUpdateNesting(), 0);
  EXPECT_EQ(scene.GetLockCount(), 0);
  scene.BeginUpdate();
  EXPECT_EQ(scene.GetUpdateNesting(), 1);
  scene.PostSpaceTimer(&a, 1);
  EXPECT_EQ(scene.GetPendingJobCount(), 1u);  // queued, not run at once
  EXPECT_EQ(scene.EndUpdate(), 0);
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"a"});
  EXPECT_EQ(scene.GetUpdateNesting(), 0);
  EXPECT_EQ(scene.GetLockCount(), 0);
}

// A space whose step opens and closes an update section of its own, as a
// script run from a timer may.
class NestingSpace : public Space {
 public:
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override {
    scene->BeginUpdate();
    Space::OnTimer(scene, elapsedMs);
    scene->EndUpdate();
    __atomic_add_fetch(&steps, 1, __ATOMIC_ACQ_REL);
  }
  int32_t steps = 0;
};

TEST(SceneJobs, JobsMayOpenAndCloseANestedUpdateSection) {
  for (int32_t limit : {0, 1, 4}) {
    S3DScene scene;
    scene.SetWorkerLimit(limit);
    std::vector<NestingSpace *> spaces;
    for (int k = 0; k < 16; ++k) {
      spaces.push_back(new NestingSpace);
      scene.AddSpace(spaces.back());
      if (k % 4 == 0) {
        spaces.push_back(new NestingSpace);
        spaces[spaces.size() - 2]->AddSpace(spaces.back());
      }
    }
    for (int frame = 0; frame < 3; ++frame) scene.OnTimer(1);
    for (NestingSpace* space : spaces) EXPECT_EQ(space->steps, 3) << limit;
    EXPECT_EQ(scene.GetUpdateNesting(), 0);
    EXPECT_EQ(scene.GetLockCount(), 0);
    EXPECT_EQ(scene.GetRunningWorkers(), 0);
    for (size_t k = spaces.size(); k-- > 0;) delete spaces[k];
  }
}

// Many jobs against the smallest and the largest worker limits.
TEST(SceneJobs, TenThousandSiblingsAtEveryWorkerLimitEdge) {
  for (int32_t limit : {1, S3DScene::kMaxWorkers}) {
    Log log;
    S3DScene scene;
    scene.SetWorkerLimit(limit);
    std::vector<Space *> spaces;
    std::vector<RecordingItem *> items;
    for (int k = 0; k < 10000; ++k) {
      spaces.push_back(new Space);
      items.push_back(new RecordingItem(&log, "i"));
      items.back()->SetItemFlags(items.back()->GetItemFlags() | Item::itemTimer);
      spaces.back()->AddItem(items.back());
      scene.AddSpace(spaces.back());
    }
    scene.OnTimer(1);
    EXPECT_EQ(log.Entries().size(), 10000u) << limit;
    EXPECT_EQ(scene.GetRunningWorkers(), 0);
    EXPECT_EQ(scene.GetPendingJobCount(), 0u);
    for (Space* space : spaces) delete space;
    for (RecordingItem* item : items) delete item;
  }
}

}  // namespace
