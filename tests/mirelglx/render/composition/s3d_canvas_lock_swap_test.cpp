// The canvas's lock swap against threads already waiting for the old lock.
//
// Invariant checked: a locked pass always holds the lock the sprite names
// while it runs, and its unlock releases that same lock, even when a scene
// was attached (the lock swapped) while the pass waited to begin.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "mirelglx/render/composition/procedure_test_support.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {
namespace s3d_canvas_lock_swap_test {

using Canvas = S3DCanvasSerializer;
using procedure_test::HeapBlocks;

// A pass that began waiting on the default lock while a second thread
// attached the canvas to a scene: the swapper may win the old lock first,
// after which the waiting pass must not run on the lock nobody names.
TEST(CanvasLockSwap, APassWaitingDuringASwapRunsOnTheLockTheSpriteNames) {
  const uint32_t blocks = HeapBlocks();
  Canvas* canvas = new Canvas;
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  {
    S3DSceneSprite scene;
    scene.SetSyncLock(&own);
    for (int round = 0; round < 6; ++round) {
      ASSERT_EQ(canvas->GetSyncLock(), MSystem::g_mutexGlobal);
      ASSERT_EQ(MSystem::g_mutexGlobal->Wait(-1), 0);  // a pass of another sprite
      std::thread swapper([&] { canvas->AttachScene(&scene, 64, 64); });
      MSystem::SleepMilliSec(3);
      std::atomic<bool> heldNamed{false};
      std::atomic<int32_t> leftOnDefault{0};
      std::thread painter([&] {
        if (canvas->LockSync(-1) != 0) return;
        heldNamed = canvas->GetSyncLock()->GetLockCount() == 1;
        canvas->UnlockSync();
        leftOnDefault = MSystem::g_mutexGlobal->GetLockCount();
        while (MSystem::g_mutexGlobal->GetLockCount() > 0) MSystem::g_mutexGlobal->Release();  // no hang after a fault
      });
      MSystem::SleepMilliSec(3);
      MSystem::g_mutexGlobal->Release();
      swapper.join();
      painter.join();
      EXPECT_TRUE(heldNamed) << "round " << round;
      EXPECT_EQ(leftOnDefault.load(), 0) << "round " << round;
      EXPECT_EQ(canvas->GetSyncLock(), &own);
      canvas->DetachScene(&scene);
    }
    EXPECT_EQ(own.Wait(0), 0);
    own.Release();
  }
  EXPECT_EQ(MSystem::g_mutexGlobal->Wait(0), 0);
  MSystem::g_mutexGlobal->Release();
  delete canvas;
  EXPECT_EQ(HeapBlocks(), blocks);
}

// Two scenes attached one after the other, then detached in any order, and
// detaches of scenes never attached: the canvas keeps the lock of the scene
// still attached and takes the default only when the last one goes.
TEST(CanvasLockSwap, OnlyTheSceneAttachedLastGivesTheDefaultLockBack) {
  const uint32_t blocks = HeapBlocks();
  Canvas* canvas = new Canvas;
  MSystem::SSharableMutex lockA, lockB;
  ASSERT_EQ(lockA.Create(), 0);
  ASSERT_EQ(lockB.Create(), 0);
  {
    S3DSceneSprite a, b, never;
    a.SetSyncLock(&lockA);
    b.SetSyncLock(&lockB);
    MSystem::SSharableMutex* const kDefault = MSystem::g_mutexGlobal;
    struct Step {
      bool attach;
      S3DSceneSprite* scene;
      MSystem::SSharableMutex* lockAfter;
    };
    const Step steps[] = {
        {false, &never, kDefault},  // detach without attach
        {true, &a, &lockA},
        {true, &a, &lockA},         // the same scene twice
        {true, &b, &lockB},         // a second scene
        {false, &a, &lockB},        // the earlier one leaves: b's lock stays
        {false, &never, &lockB},
        {false, nullptr, &lockB},
        {false, &b, kDefault},
        {false, &b, kDefault},      // detached twice
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
      if (steps[i].attach) canvas->AttachScene(steps[i].scene, 32, 32);
      else canvas->DetachScene(steps[i].scene);
      EXPECT_EQ(canvas->GetSyncLock(), steps[i].lockAfter) << "step " << i;
    }
  }
  for (MSystem::SSharableMutex* m : {&lockA, &lockB, MSystem::g_mutexGlobal}) {
    EXPECT_EQ(m->Wait(0), 0);
    m->Release();
  }
  delete canvas;
  EXPECT_EQ(HeapBlocks(), blocks);
}

}  // namespace
}  // namespace MirelGL
