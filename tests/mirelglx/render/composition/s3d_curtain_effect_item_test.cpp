// The curtain item: its properties, the flash and animation queues over
// elapsed time, and queue operations from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "mirelglx/render/composition/effect_item_test_support.h"
#include "system/s_thread.h"

namespace s3d_curtain_effect_item_test {

using namespace MirelGL;
using Parameters = S3DCurtainParameters;

TEST(CurtainItem, DefaultsAndPropertiesRoundAndClamp) {
  S3DCurtainEffectSerializer curtain;
  EXPECT_EQ(curtain.GetEffectorClass(), S3DCommonEffectorItemSerializer::classBelow);
  EXPECT_EQ(curtain.GetInteger(20), 20);
  EXPECT_EQ(curtain.GetScalar(23), 1.0);
  EXPECT_TRUE(curtain.S3DScene::Item::GetItemFlags() & S3DScene::Item::itemTimer);
  struct Case {
    uint32_t index;
    double value;
    uint32_t alphaByte;
    int32_t strength;
  };
  const Case cases[] = {
      {25, 0.5, 128, 0},  // 127.5 rounds to even
      {25, 1.7, 255, 0},   {25, -1.0, 0, 0},   {25, NAN, 0, 0},
      {26, 1.0, 0, 256},   {26, 0.5, 0, 128},  {26, 3.0, 0, 256}, {26, -0.2, 0, 0},
  };
  for (const Case& c : cases) {
    S3DCurtainEffectSerializer item;
    item.GetCurtainEffector().SetCurtainColor(0x00123456);
    item.SetScalar(c.index, c.value);
    EXPECT_EQ(item.GetCurtainEffector().GetCurtainColor(), c.alphaByte << 24 | 0x123456u) << c.index << " " << c.value;
    EXPECT_EQ(item.GetCurtainEffector().GetCurtainStrength(), c.strength) << c.index << " " << c.value;
  }
  // The colour property keeps the alpha byte.
  curtain.GetCurtainEffector().SetCurtainColor(0x80000000u);
  curtain.SetVector(24, S3DVector{255, 0, 16});
  EXPECT_EQ(curtain.GetCurtainEffector().GetCurtainColor(), 0x80FF0010u);
  S3DVector rgb;
  curtain.GetVector(rgb, 24);
  EXPECT_EQ(rgb.x, 255);
  EXPECT_EQ(rgb.z, 16);
  for (uint32_t index : {21u, 22u, 23u}) {
    curtain.SetScalar(index, 0.75 * index);
    EXPECT_FLOAT_EQ(float(curtain.GetScalar(index)), float(0.75 * index));
  }
}

TEST(CurtainItem, AFlashFadesInAndOutAndLeaves) {
  struct Step {
    uint32_t ms;       // step length
    uint32_t word;     // the flash colour after it
    bool listed;
  };
  const Step steps[] = {
      {50, 0x7F7F7F7Fu, true},   // 50 ms: half way in
      {50, 0xFFFFFFFFu, true},   // 100 ms: full
      {100, 0x7F7F7F7Fu, true},  // 200 ms: half way out
      {100, 0u, false},          // 300 ms: gone
  };
  S3DCurtainEffectSerializer curtain;
  curtain.AddCurtainFlash(0xFFFFFFFFu, 100, 200);
  effect_test::CountingScene scene;
  for (const Step& s : steps) {
    curtain.OnTimer(static_cast<S3DScene*>(&scene), s.ms);
    EXPECT_EQ(curtain.GetCurtainEffector().GetFlashColor(), s.word) << s.ms;
    EXPECT_EQ(curtain.HasCurtainFlashes(), s.listed);
  }
  // One request per flash stepped, including the one that left.
  EXPECT_EQ(scene.updates, 4);
}

TEST(CurtainItem, FlashesWithoutFadesAndPastTheCounterRangeNeitherDivideNorWrap) {
  struct Case {
    uint32_t in, out, first, second;
    uint32_t wordAfterFirst;
    bool listedAfterSecond;
  };
  const Case cases[] = {
      {0, 100, 50, 50, 0x7F7F7F7Fu, false},          // no fade-in: starts full, fades out
      {100, 0, 50, 50, 0x7F7F7F7Fu, false},          // no fade-out: ends at its peak
      {0, 0, 1, 1, 0u, false},                       // nothing at all
      {0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFFFu, true},  // sums past 32 bits
  };
  for (const Case& c : cases) {
    S3DCurtainEffectSerializer curtain;
    curtain.AddCurtainFlash(0xFFFFFFFFu, c.in, c.out);
    curtain.OnTimer(static_cast<void*>(nullptr), c.first);
    EXPECT_EQ(curtain.GetCurtainEffector().GetFlashColor(), c.wordAfterFirst) << c.in << " " << c.out;
    curtain.OnTimer(static_cast<void*>(nullptr), c.second);
    EXPECT_EQ(curtain.HasCurtainFlashes(), c.listedAfterSecond) << c.in << " " << c.out;
  }
  // The elapsed count saturates: a flash of the longest life stays listed
  // after more than 2^32 ms rather than starting over.
  S3DCurtainEffectSerializer lasting;
  lasting.AddCurtainFlash(0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu);
  for (int i = 0; i < 3; ++i) lasting.OnTimer(static_cast<void*>(nullptr), 0xF0000000u);
  EXPECT_TRUE(lasting.HasCurtainFlashes());
  // At its peak (a wrapped count would have fallen back to about 0xCF).
  EXPECT_EQ(lasting.GetCurtainEffector().GetFlashColor() >> 24, 0xFFu);
}

TEST(CurtainItem, AnimationsWaitTheirDelayMoveAndEndAtTheTargets) {
  struct Step {
    uint32_t at;  // elapsed ms after the step
    float gauss;
    uint32_t color;
    int32_t strength;
    bool listed;
  };
  const Step steps[] = {
      {250, 0.0f, 0x00000000u, 0, true},     {500, 0.0f, 0x00000000u, 0, true},
      {1000, 5.0f, 0x7F402010u, 128, true},  {1500, 10.0f, 0xFF804020u, 256, false},
      {1600, 10.0f, 0xFF804020u, 256, false},
  };
  S3DCurtainEffectSerializer curtain;
  Parameters start{Parameters::maskAll, 0.0f, 1.0f, 1.0f, 0u, 0};
  curtain.SetCurtainParameters(start);
  const Parameters target{Parameters::maskAll, 10.0f, 1.0f, 1.0f, 0xFF804020u, 256};
  curtain.AnimateCurtainParameters(target, 1000, 500);
  effect_test::CountingScene scene;
  uint32_t now = 0;
  for (const Step& s : steps) {
    curtain.OnTimer(static_cast<S3DScene*>(&scene), s.at - now);
    now = s.at;
    Parameters p;
    curtain.GetCurtainParameters(p);
    EXPECT_EQ(p.mask, Parameters::maskAll);
    EXPECT_FLOAT_EQ(p.gauss, s.gauss) << s.at;
    EXPECT_EQ(p.curtainColor, s.color) << s.at;
    EXPECT_EQ(p.curtainStrength, s.strength) << s.at;
    EXPECT_EQ(curtain.HasCurtainAnimations(), s.listed) << s.at;
  }
  // Steps while running ask for redraws, during the delay too.
  EXPECT_EQ(scene.updates, 3);
}

TEST(CurtainItem, ATargetMaskLimitsWhatMovesAndClearingStopsAnimations) {
  S3DCurtainEffectSerializer curtain;
  curtain.SetCurtainParameters(Parameters{Parameters::maskAll, 2.0f, 1.0f, 0.5f, 0u, 0});
  curtain.AnimateCurtainParameters(Parameters{0x8, 20.0f, 3.0f, 0.0f, 0xFFFFFFFFu, 256}, 100, 0);
  curtain.OnTimer(static_cast<void*>(nullptr), 50);
  Parameters p;
  curtain.GetCurtainParameters(p);
  EXPECT_EQ(p.curtainColor, 0x7F7F7F7Fu);
  EXPECT_FLOAT_EQ(p.gauss, 2.0f);
  EXPECT_FLOAT_EQ(p.effectAlpha, 0.5f);
  EXPECT_EQ(p.curtainStrength, 0);
  curtain.ClearCurtainAnimations();
  EXPECT_FALSE(curtain.HasCurtainAnimations());
  // A partial set changes only its masked values.
  curtain.SetCurtainParameters(Parameters{0x10, 99.0f, 0, 0, 0, 64});
  curtain.GetCurtainParameters(p);
  EXPECT_EQ(p.curtainStrength, 64);
  EXPECT_FLOAT_EQ(p.gauss, 2.0f);
}

TEST(CurtainItem, QueueOperationsFromAnotherThreadLoseNoRecord) {
  const uint32_t before = effect_test::HeapBlocks();
  {
    S3DCurtainEffectSerializer curtain;
    constexpr int kRecords = 2000;
    std::atomic<bool> done{false};
    // Each record lives one step: whatever is queued between two steps is
    // stepped once and removed by the next.
    std::thread producer([&] {
      for (int i = 0; i < kRecords; ++i) {
        curtain.AddCurtainFlash(0xFF000000u, 0, 1);
        curtain.AnimateCurtainParameters(Parameters{0x1, float(i), 0, 0, 0, 0}, 1, 0);
      }
      done = true;
    });
    uint32_t steps = 0;
    while (!done || curtain.HasCurtainFlashes() || curtain.HasCurtainAnimations()) {
      curtain.OnTimer(static_cast<void*>(nullptr), 1);
      ++steps;
    }
    producer.join();
    // Every flash asked for one redraw on the step that removed it; the
    // last animation set its target.
    EXPECT_EQ(curtain.GetRedrawRequestCount(), uint32_t(kRecords));
    Parameters p;
    curtain.GetCurtainParameters(p);
    EXPECT_FLOAT_EQ(p.gauss, float(kRecords - 1));
    EXPECT_GT(steps, 0u);
  }
  EXPECT_EQ(effect_test::HeapBlocks(), before);
}

// Several threads queue records while the scene's timer steps the item in
// its space: every flash is stepped and asks for its one redraw, which
// reaches the scene.
class CurtainSceneTest : public effect_test::EffectSceneTest {};

TEST_F(CurtainSceneTest, RecordsQueuedByManyThreadsDuringSceneStepsAreAllStepped) {
  // The scene's steps may run as jobs: the stock threads are let go before
  // each count.
  MSystem::SThread::ReleaseStockThreads();
  const uint32_t before = effect_test::HeapBlocks();
  {
    S3DCurtainEffectSerializer curtain;
    scene.GetRootSpace().AddItem(&curtain);
    constexpr int kThreads = 4, kRecords = 500;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&] {
        for (int i = 0; i < kRecords; ++i) {
          curtain.AddCurtainFlash(0x80FFFFFFu, 0, 1);
          curtain.AnimateCurtainParameters(Parameters{0x10, 0, 0, 0, 0, 256}, 1, 0);
          if (i % 64 == 0) curtain.ClearCurtainAnimations();
        }
        --running;
      });
    while (running || curtain.HasCurtainFlashes() || curtain.HasCurtainAnimations()) scene.OnTimer(1);
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(curtain.GetRedrawRequestCount(), uint32_t(kThreads * kRecords));
    EXPECT_EQ(scene.updates, kThreads * kRecords);
    scene.GetRootSpace().RemoveItem(&curtain);
  }
  MSystem::SThread::ReleaseStockThreads();
  EXPECT_EQ(effect_test::HeapBlocks(), before);
}

}  // namespace
