// What hostile or careless use of the tree must survive: copies outliving
// the members they listed, timers in saved forms, deep chains, a space
// deleted while another thread steps it, procedures posted from inside a
// procedure, and the physics item deleted through either part.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "platform/clock.h"
#include "scene_test_support.h"
#include "support/memory_file.h"

namespace s3d_scene_misuse_test {

using namespace MirelGL;
using test_support::MemoryFile;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

TEST(SceneMisuse, ACopyNeverListsTheOriginalsMembers) {
  const uint32_t blocks = scene_test::HeapBlocks();
  {
    auto* original = new Space;
    auto* child = new Space;
    auto* item = new Item;
    ASSERT_TRUE(original->AddSpace(child));
    original->AddItem(item);
    auto* copy = new Space(*original);
    // Each member has one owner: the copy lists none of them, so their
    // deaths leave no pointer behind in it.
    EXPECT_EQ(copy->GetSpaceCount(), 0u);
    EXPECT_EQ(copy->GetItemCount(), 0u);
    delete child;
    delete item;
    delete original;
    copy->OnTimer(nullptr, 1);
    copy->BroadcastEvent0(0);
    copy->PrepareToRender(nullptr, S3DScene::phaseStaticItem1);
    delete copy;
  }
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
}

// A timer that counts its steps.
class CountingTimer : public S3DScene::Timer {
 public:
  bool OnTimer(S3DScene*, Space*, uint32_t) override {
    ++steps;
    return false;
  }
  int steps = 0;
};

TEST(SceneMisuse, TimersComeBackFromTheSavedForm) {
  MGLObjectSavingMapper mapper;
  mapper.Attach();
  CountingTimer timer;  // on the stack: the space must not own it
  timer.SetOwned(false);
  ASSERT_EQ(mapper.SetMapping(u"tick", &timer), 0u);
  Space saved;
  saved.AddTimer(&timer);
  MemoryFile out;
  ASSERT_EQ(saved.WriteData(&out), 0u);
  MemoryFile in(out.Contents());
  Space read;
  ASSERT_EQ(read.ReadData(&in), 0u);
  ASSERT_EQ(read.GetTimerCount(), 1u);
  EXPECT_EQ(read.GetTimer(0), &timer);
  // An owned timer: a reload of its own space keeps it alive and listed
  // once; another space reading the same body does not take it.
  const uint32_t blocks = scene_test::HeapBlocks();
  {
    Space owner;
    auto* owned = new CountingTimer;
    owned->SetOwned(true);
    owner.AddTimer(owned);
    ASSERT_EQ(mapper.SetMapping(u"owned", owned), 0u);
    MemoryFile body;
    ASSERT_EQ(owner.WriteData(&body), 0u);
    MemoryFile again(body.Contents());
    ASSERT_EQ(owner.ReadData(&again), 0u);
    ASSERT_EQ(owner.GetTimerCount(), 1u);
    EXPECT_EQ(owner.GetTimer(0), owned);
    owner.OnTimer(nullptr, 1);
    EXPECT_EQ(owned->steps, 1);
    Space stranger;
    MemoryFile in2(body.Contents());
    ASSERT_EQ(stranger.ReadData(&in2), 0u);
    EXPECT_EQ(stranger.GetTimerCount(), 0u);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
  mapper.Detach();
}

TEST(SceneMisuse, EveryUniformTypeAndNamesOutsideTheBasicPlaneRoundTrip) {
  MGLObjectSavingMapper mapper;
  mapper.Attach();
  Space saved, child;
  Item item;
  // A pair of surrogates, a lone one, and a katakana whose Shift-JIS
  // trail byte is a backslash.
  const char16_t childName[] = {0xD834, 0xDD1E, u'a', 0};
  const char16_t itemName[] = {0xDC00, 0x30BD, u'\\', 0};
  ASSERT_EQ(mapper.SetMapping(childName, &child), 0u);
  ASSERT_EQ(mapper.SetMapping(itemName, &item), 0u);
  ASSERT_TRUE(saved.AddSpace(&child));
  saved.AddItem(&item);
  uint8_t pattern[64 * 3];
  for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int32_t type = 0; type < 12; ++type) {
    char16_t name[] = {0xD83D, static_cast<char16_t>(0xDE00 + type), 0};
    if (S3DShaderUniformValue::IsTextureType(type)) {
      void* images[3] = {&saved, &child, &item};  // pointer values only
      ASSERT_TRUE(saved.SetParameter(name, type, images, 3)) << type;
    } else {
      ASSERT_TRUE(saved.SetParameter(name, type, pattern, 3)) << type;
    }
  }
  MemoryFile out;
  ASSERT_EQ(saved.WriteData(&out), 0u);
  MemoryFile in(out.Contents());
  Space read;
  ASSERT_EQ(read.ReadData(&in), 0u);
  // A second read of the same body (a reload) leaves the same space and
  // no block more.
  const uint32_t blocks = scene_test::HeapBlocks();
  MemoryFile again(out.Contents());
  ASSERT_EQ(read.ReadData(&again), 0u);
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
  ASSERT_EQ(read.GetSpaceCount(), 1u);
  EXPECT_EQ(read.GetSpace(0), &child);
  ASSERT_EQ(read.GetItemCount(), 1u);
  EXPECT_EQ(read.GetItem(0), &item);
  ASSERT_EQ(read.GetParameterMap()->GetLength(), 12u);
  for (int32_t type = 0; type < 12; ++type) {
    char16_t name[] = {0xD83D, static_cast<char16_t>(0xDE00 + type), 0};
    const S3DShaderUniformValue* value = read.FindParameter(name);
    ASSERT_NE(value, nullptr) << type;
    EXPECT_EQ(value->GetType(), type);
    EXPECT_EQ(value->GetCount(), 3);
    const auto* data = static_cast<const uint8_t*>(value->GetData());
    const size_t bytes = static_cast<size_t>(value->GetDataSize());
    if (S3DShaderUniformValue::IsTextureType(type)) {
      for (size_t i = 0; i < bytes; ++i) EXPECT_EQ(data[i], 0u) << type;  // no image comes back
    } else {
      EXPECT_EQ(std::memcmp(data, pattern, bytes), 0) << type;
    }
  }
  read.ClearSpaces();
  read.ClearItems();
  mapper.Detach();
}

// A timer that, while it runs under the scene lock, lets another thread
// delete its space and checks that nothing was torn down meanwhile.
std::atomic<int> g_timerDeaths{0};
class SlowTimer : public S3DScene::Timer {
 public:
  ~SlowTimer() override { ++g_timerDeaths; }
  bool OnTimer(S3DScene*, Space*, uint32_t) override {
    entered.store(true);
    platform::Sleep(30);
    deathsSeen = g_timerDeaths.load();
    return false;
  }
  std::atomic<bool> entered{false};
  int deathsSeen = -1;
};

TEST(SceneMisuse, ASpaceDeletedWhileSteppedUnderTheLockWaitsForTheLock) {
  g_timerDeaths = 0;
  Space top;
  auto* space = new Space;
  ASSERT_TRUE(top.AddSpace(space));
  auto* timer = new SlowTimer;
  timer->SetOwned(true);
  space->AddTimer(timer);
  SlowTimer* watched = timer;
  int seen = -1;
  std::thread walker([&] {
    S3DScene::LockGlobal(-1);
    top.OnTimer(nullptr, 1);
    seen = watched->deathsSeen;
    S3DScene::UnlockGlobal();
  });
  while (!timer->entered.load()) std::this_thread::yield();
  delete space;
  walker.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(g_timerDeaths.load(), 1);
  EXPECT_EQ(top.GetSpaceCount(), 0u);
}

// An item that counts what reaches it.
class CountingItem : public Item {
 public:
  void OnTimer(S3DScene*, uint32_t ms) override { steps += ms; }
  void NotifyEvent0(intptr_t value) override { events += static_cast<int>(value); }
  void OnPrepareToRender(intptr_t a, intptr_t) override { prepared += static_cast<int>(a); }
  void OnRenderEvent(S3DScene*, int32_t layer) override { layers += layer; }
  uint32_t steps = 0;
  int events = 0, prepared = 0, layers = 0;
};

TEST(SceneMisuse, DeepChainsAreSteppedAndBroadcast) {
  constexpr int kDepth = 100000;
  const uint32_t blocks = scene_test::HeapBlocks();
  std::vector<Space*> chain;
  chain.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    chain.push_back(new Space);
    chain.back()->SetEffectiveLayerMask(~0u);
  }
  // Built from the bottom up, then loops through both chains refused.
  for (int i = kDepth - 1; i > 0; --i) ASSERT_TRUE(chain[i - 1]->AddSpace(chain[i]));
  EXPECT_FALSE(chain.back()->AddSpace(chain.front()));
  EXPECT_FALSE(chain.front()->ChangeParentSpace(chain.back()));
  EXPECT_FALSE(chain[kDepth / 2]->InsertSpace(0, chain[1]));
  CountingItem bottom;
  bottom.SetItemFlags(Item::itemRender | Item::itemTimer);
  chain.back()->AddItem(&bottom);
  chain.front()->OnTimer(nullptr, 5);
  chain.front()->BroadcastEvent0(2);
  chain.front()->BroadcastPrepareToRender(3, 0);
  chain.front()->PrepareToRender(nullptr, S3DScene::phaseStaticItem1);
  EXPECT_EQ(bottom.steps, 5u);
  EXPECT_EQ(bottom.events, 2);
  EXPECT_EQ(bottom.prepared, 3);
  EXPECT_EQ(bottom.layers, S3DScene::phaseStaticItem1);
  chain.back()->ClearItems();
  for (Space* s : chain) delete s;
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
}

int g_nested = 0;
int CountNested(intptr_t) { return ++g_nested; }
int PostFromInside(intptr_t argument) {
  auto* scene = reinterpret_cast<S3DScene*>(argument);
  ++g_nested;
  scene->PostFunction(&CountNested, 0, 0, false);
  return 0;
}

TEST(SceneMisuse, ProceduresPostedFromInsideAProcedure) {
  g_nested = 0;
  {
    S3DScene scene;
    scene.PostFunction(&PostFromInside, reinterpret_cast<intptr_t>(&scene), 0, false);
    EXPECT_EQ(g_nested, 2);
    EXPECT_EQ(scene.StartProcedures(), 0);
    EXPECT_EQ(scene.StartProcedures(), 6);
    scene.PostFunction(&PostFromInside, reinterpret_cast<intptr_t>(&scene), 0, false);
    EXPECT_EQ(scene.WaitForProcedures(5000), 0);
    EXPECT_EQ(scene.WaitForProcedures(5000), 0);
    EXPECT_EQ(g_nested, 4);
  }
}

// An effector that counts its deaths.
int g_effectorDeaths = 0;
class DyingEffector : public S3DScene::LayeredEffector {
 public:
  ~DyingEffector() override { ++g_effectorDeaths; }
};

TEST(SceneMisuse, EffectorsAdoptedTwiceDieOnceWithTheirLastEntry) {
  const uint32_t blocks = scene_test::HeapBlocks();
  g_effectorDeaths = 0;
  {
    S3DScene scene;
    auto* adopted = new DyingEffector;
    // Twice in one list, in the other list and both layered slots.
    scene.AdoptEffector(adopted);
    scene.AdoptEffector(adopted);
    scene.AdoptPostEffector(adopted);
    EXPECT_TRUE(scene.AdoptLayeredEffector(S3DScene::phaseLayered1, adopted));
    EXPECT_TRUE(scene.AdoptLayeredEffector(S3DScene::phaseLayered1, adopted));
    EXPECT_TRUE(scene.AdoptLayeredEffector(S3DScene::phaseLayered2, adopted));
    EXPECT_EQ(scene.GetLayeredEffector(S3DScene::phaseLayered1), adopted);
    // Entries removed while the list is walked: the object stays while any is left.
    for (uint32_t i = 0; i < scene.GetEffectorCount();) {
      if (scene.GetEffectorAt(i) == adopted) {
        scene.RemoveEffector(adopted);
        continue;
      }
      ++i;
    }
    EXPECT_EQ(scene.GetEffectorCount(), 0u);
    EXPECT_EQ(g_effectorDeaths, 0);
    scene.ClearPostEffectors();
    EXPECT_EQ(g_effectorDeaths, 0);
    EXPECT_EQ(scene.GetLayeredEffector(S3DScene::phaseLayered2), adopted);
    EXPECT_TRUE(scene.AdoptLayeredEffector(S3DScene::phaseLayered1, nullptr));
    EXPECT_EQ(g_effectorDeaths, 0);
    // A plain entry twice, the effector deleted by its owner.
    auto* plain = new DyingEffector;
    scene.AddEffector(plain);
    scene.AddEffector(plain);
    delete plain;
    EXPECT_EQ(scene.GetEffectorAt(0), nullptr);
    scene.RemoveEffector(nullptr);
    EXPECT_EQ(scene.GetEffectorCount(), 1u);
  }
  EXPECT_EQ(g_effectorDeaths, 2);
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
}

TEST(SceneMisuse, ThePhysicsItemDiesThroughEitherPart) {
  const uint32_t blocks = scene_test::HeapBlocks();
  for (int way = 0; way < 3; ++way) {
    Space owner;
    auto* item = new S3DScene::PhysicsSceneItem;
    owner.AddItem(item);
    if (way == 0) delete static_cast<S3DPhysicsScene*>(item);
    if (way == 1) delete static_cast<Item*>(item);
    if (way == 2) delete static_cast<ZSLObject*>(static_cast<S3DPhysicsScene*>(item));
    EXPECT_EQ(owner.GetItemCount(), 0u) << way;
  }
  EXPECT_EQ(scene_test::HeapBlocks(), blocks);
}

}  // namespace
