#include "system/s_host_handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/heap_balance.h"
#include "system/s_critical_section.h"


namespace s_host_handle_table_test {
using MSystem::SHostHandleTable;
using MSystem::SObject;

class Widget : public SObject {
  ZSL_DECLARE_CLASS(Widget, SObject)
};
ZSL_IMPLEMENT_CLASS(Widget)

class Gadget : public SObject {
  ZSL_DECLARE_CLASS(Gadget, SObject)
};
ZSL_IMPLEMENT_CLASS(Gadget)

uint32_t IndexOf(uint32_t handle) { return handle & SHostHandleTable::kIndexMask; }
uint32_t GenerationOf(uint32_t handle) { return handle >> SHostHandleTable::kIndexBits; }

// The global section is up, as in a running engine, so references and
// resolutions meet under it.
class HostHandleTable : public HeapBalancedTest {
 protected:
  void SetUp() override {
    m_saved = MSystem::g_csmutexGlobal;
    MSystem::g_csmutexGlobal = &m_global;
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    HeapBalancedTest::TearDown();
    EXPECT_EQ(m_global.GetLockCount(), 0);
    MSystem::g_csmutexGlobal = m_saved;
  }
  MSystem::SCriticalSection m_global;
  MSystem::SCriticalSection* m_saved = nullptr;
};

TEST_F(HostHandleTable, OneLiveObjectHasOneHandleResolvedOnlyAsItsClass) {
  SHostHandleTable table;
  auto* widget = new Widget;
  auto* gadget = new Gadget;
  const uint32_t handle = table.Register(widget);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(handle >> 31, 0u);
  EXPECT_NE(GenerationOf(handle), 0u);
  EXPECT_EQ(table.Register(widget), handle);
  const uint32_t other = table.Register(gadget);
  EXPECT_NE(other, handle);
  EXPECT_EQ(table.Resolve<Widget>(handle), widget);
  EXPECT_EQ(table.Resolve<SObject>(handle), widget);
  EXPECT_EQ(table.Resolve<Gadget>(handle), nullptr);
  EXPECT_EQ(table.Resolve<Widget>(other), nullptr);
  EXPECT_EQ(table.Resolve<Gadget>(other), gadget);
  EXPECT_EQ(table.Register(nullptr), 0u);
  EXPECT_EQ(table.Resolve<SObject>(0), nullptr);
  EXPECT_EQ(table.Resolve<SObject>(handle | 0x80000000u), nullptr);
  EXPECT_EQ(table.GetLiveCount(), 2u);
  delete widget;
  delete gadget;
  EXPECT_EQ(table.GetLiveCount(), 0u);
}

TEST_F(HostHandleTable, ASmartObjectIsRegisteredAsWhatItOwns) {
  SHostHandleTable table;
  auto* widget = new Widget;
  auto* smart = new MSystem::SSmartObject(widget);
  MSystem::SSyncReference owner(smart);
  const uint32_t handle = table.Register(smart);
  EXPECT_EQ(handle, table.Register(widget));
  EXPECT_EQ(table.Resolve<Widget>(handle), widget);
  // The table's entry does not keep the holder: the last owner deletes both.
  owner.ReleaseReference();
  EXPECT_EQ(table.Resolve<Widget>(handle), nullptr);
}

TEST_F(HostHandleTable, ADeadObjectsHandleStaysDeadAndItsSlotComesBackWithTheNextGeneration) {
  SHostHandleTable table(1);
  auto* first = new Widget;
  const uint32_t old = table.Register(first);
  delete first;
  EXPECT_EQ(table.Resolve<Widget>(old), nullptr);
  auto* second = new Widget;
  const uint32_t next = table.Register(second);
  EXPECT_EQ(IndexOf(next), IndexOf(old));
  EXPECT_EQ(GenerationOf(next), GenerationOf(old) + 1);
  EXPECT_EQ(table.Resolve<Widget>(old), nullptr);
  EXPECT_EQ(table.Resolve<Widget>(next), second);
  // Full of a live object: nothing more.
  auto* third = new Widget;
  EXPECT_EQ(table.Register(third), 0u);
  delete second;
  delete third;
}

TEST_F(HostHandleTable, GenerationsWrapPastZeroAndNeverRepeatBackToBack) {
  SHostHandleTable table(1);
  uint32_t previous = 0;
  for (uint32_t i = 0; i < 2 * SHostHandleTable::kGenerationMask + 5; ++i) {
    auto* widget = new Widget;
    const uint32_t handle = table.Register(widget);
    ASSERT_NE(handle, 0u) << i;
    ASSERT_EQ(handle >> 31, 0u) << i;
    ASSERT_NE(GenerationOf(handle), 0u) << i;
    ASSERT_NE(handle, previous) << i;
    previous = handle;
    delete widget;
  }
}

// One object at a time made, named and deleted: a slot whose generations
// ran out waits until no other slot is left, so no handle is handed out
// twice before every slot went through all its generations, and a stale
// handle never names a later object.
TEST_F(HostHandleTable, NoHandleRepeatsBeforeEverySlotSpentItsGenerations) {
  constexpr uint32_t kSlots = 3;
  SHostHandleTable table(kSlots);
  std::unordered_map<uint32_t, uint32_t> handedOut;  // handle -> registration
  const uint32_t distinct = kSlots * SHostHandleTable::kGenerationMask;
  uint32_t first = 0;
  for (uint32_t i = 0; i < distinct + 1; ++i) {
    auto* widget = new Widget;
    const uint32_t handle = table.Register(widget);
    ASSERT_NE(handle, 0u) << i;
    if (i == 0) first = handle;
    if (i < distinct) {
      ASSERT_TRUE(handedOut.emplace(handle, i).second) << i << " repeats registration " << handedOut[handle];
      ASSERT_EQ(table.Resolve<Widget>(first), i == 0 ? widget : nullptr) << i;
    } else {
      // Only then do the generations start again.
      EXPECT_EQ(handle, first);
    }
    delete widget;
  }
}

TEST_F(HostHandleTable, NumbersThatWereNeverHandedOutResolveToNothing) {
  SHostHandleTable table;
  std::vector<Widget*> widgets;
  std::unordered_map<uint32_t, Widget*> live;
  for (int i = 0; i < 1000; ++i) {
    widgets.push_back(new Widget);
    live.emplace(table.Register(widgets.back()), widgets.back());
  }
  ASSERT_EQ(live.size(), 1000u);
  std::mt19937 random(240);
  uint32_t checked = 0;
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t value = static_cast<uint32_t>(random());
    if (live.count(value)) continue;
    ASSERT_EQ(table.Resolve<SObject>(value), nullptr) << value;
    ++checked;
  }
  EXPECT_GT(checked, 999000u);
  for (auto& [handle, widget] : live) EXPECT_EQ(table.Resolve<Widget>(handle), widget);
  for (Widget* widget : widgets) delete widget;
}

TEST_F(HostHandleTable, TheTableHoldsTwoToTheTwentiethLiveObjectsAndNoMore) {
  SHostHandleTable table;
  // Plain memory, not the engine heap: a million heap blocks would only
  // slow the test.
  std::vector<Widget> widgets(SHostHandleTable::kCapacity + 1);
  for (uint32_t i = 0; i < SHostHandleTable::kCapacity; ++i) ASSERT_NE(table.Register(&widgets[i]), 0u) << i;
  EXPECT_EQ(table.Register(&widgets.back()), 0u);
  // One object dies: its slot is swept and handed out again.
  const uint32_t before = table.Register(&widgets[7]);
  widgets[7].~Widget();
  new (&widgets[7]) Widget;
  const uint32_t after = table.Register(&widgets.back());
  EXPECT_NE(after, 0u);
  EXPECT_EQ(IndexOf(after), IndexOf(before));
  EXPECT_EQ(table.Resolve<Widget>(before), nullptr);
}

TEST_F(HostHandleTable, EightThreadsRegisterResolveAndDeleteTogether) {
  SHostHandleTable table;
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<uint32_t> seen[64] = {};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        Widget* mine[4];
        uint32_t handles[4];
        for (int k = 0; k < 4; ++k) {
          mine[k] = new Widget;
          handles[k] = table.Register(mine[k]);
          seen[random() % 64].store(handles[k], std::memory_order_relaxed);
        }
        for (int k = 0; k < 4; ++k) {
          if (table.Resolve<Widget>(handles[k]) != mine[k] || table.Register(mine[k]) != handles[k]) ++wrong;
          if (table.Resolve<Gadget>(handles[k])) ++wrong;
        }
        // Others' handles, live or dead: the answer is not used, as its
        // owner may delete it at once; only Widgets were registered.
        for (int k = 0; k < 8; ++k)
          if (table.Resolve<Gadget>(seen[random() % 64].load(std::memory_order_relaxed))) ++wrong;
        for (Widget* widget : mine) delete widget;
        for (uint32_t handle : handles)
          if (table.Resolve<SObject>(handle)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table.GetLiveCount(), 0u);
}

// A small table shared by eight threads, with all but two slots held by
// objects that live throughout: every round fills it, so registrations
// are refused, dead slots swept and slots whose generations ran out come
// back; a handle given out names its own object and no other while it
// lives, and nothing once it died.
TEST_F(HostHandleTable, EightThreadsShareASmallTableThatIsOftenFull) {
  constexpr uint32_t kSlots = 16;
  SHostHandleTable table(kSlots);
  std::vector<Widget*> held;
  for (uint32_t i = 0; i < kSlots - 2; ++i) {
    held.push_back(new Widget);
    ASSERT_NE(table.Register(held.back()), 0u);
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::atomic<int> wrong{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        Widget* mine[3];
        uint32_t handles[3];
        for (int k = 0; k < 3; ++k) {
          mine[k] = new Widget;
          handles[k] = table.Register(mine[k]);
          if (!handles[k]) ++refused;
        }
        for (int k = 0; k < 3; ++k) {
          if (!handles[k]) continue;
          if (table.Resolve<Widget>(handles[k]) != mine[k] || table.Register(mine[k]) != handles[k]) ++wrong;
        }
        for (Widget* widget : mine) delete widget;
        for (uint32_t handle : handles)
          if (handle && table.Resolve<SObject>(handle)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(refused.load(), kThreads * kRounds);  // three asked for, two free at most
  EXPECT_EQ(table.GetLiveCount(), kSlots - 2);
  for (Widget* widget : held) delete widget;
}

}  // namespace
