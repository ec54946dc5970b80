// Hostile use of monitors, the thread list and script threads: contention
// by many threads, deep re-entry, contexts dying while linked, concurrent
// starts of one thread object and a thread terminating its own machine's
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_code_builder.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_monitor.h"
#include "vantor/vantor_sync_locker.h"
#include "vantor/vantor_task_obj.h"

namespace VantorTest {
namespace vantor_monitor_attack_test {

constexpr uint8_t kLong = typeInt64;

class VantorMonitorAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    m_live = Object::LiveBlocks();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
    m_object = m_vm->GetObjectClass()->NewInstance();
  }
  void TearDown() override {
    m_functions.clear();
    LPtr<LObject>::Release(m_object);
    LPtr<LVirtualMachine>::Release(m_vm);
    EXPECT_EQ(Object::LiveBlocks(), m_live);
  }
  LFunctionObj* Function(CodeBuilder& code) {
    LFunctionObj* function = MakeScriptFunction(m_vm, code.Finish(), kLong, {});
    m_functions.emplace_back(function);
    return function;
  }
  LFunctionObj* Native(LNativeEntry entry) {
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
    function->SetNativeEntry(std::move(entry), 0);
    m_functions.emplace_back(function);
    return function;
  }
  size_t EntryCount(LObject* object) {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    size_t count = 0;
    for (LWaitingEntry* entry = object->m_waitingList; entry; entry = entry->m_next) count++;
    return count;
  }
  std::vector<LThreadObj*> Threads() {
    std::vector<LThreadObj*> threads;
    m_vm->GetThreads(threads);
    for (LThreadObj* thread : threads) LPtr<LObject>::Release(thread);
    return threads;
  }

  int64_t m_live = 0;
  LVirtualMachine* m_vm = nullptr;
  LObject* m_object = nullptr;
  std::vector<LPtr<LFunctionObj>> m_functions;
};

// Sixteen contexts on sixteen threads take one monitor, count, and wait
// and notify around each other with short time-outs: the count is exact,
// nobody stays stuck and no entry is left linked.
TEST_F(VantorMonitorAttack, SixteenThreadsContendWithWaitNotifyStorms) {
  constexpr int32_t kThreads = 16, kRounds = 300;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      LContext context(m_vm);
      for (int32_t round = 0; round < kRounds; round++) {
        LMonitorOwner owner;
        ASSERT_TRUE(m_object->Lock(owner, &context, -1));
        counter++;
        if ((round + t) % 7 == 0) m_object->Wait(&context, round % 3);  // 0, 1 or 2 ms
        if (round % 5 == 0) {
          std::lock_guard<std::mutex> lock(LObject::s_mutex);
          m_object->WakeAll(LWaitingEntry::kindNotification);
        } else {
          std::lock_guard<std::mutex> lock(LObject::s_mutex);
          m_object->WakeOne(LWaitingEntry::kindNotification);
        }
        ASSERT_TRUE(m_object->Unlock(&context));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
  EXPECT_EQ(m_object->m_monitorOwner, nullptr);
  EXPECT_EQ(EntryCount(m_object), 0u);
}

// Re-entry ten thousand deep through lockers, freed only by the last one;
// another context can neither unlock it nor wait on it meanwhile.
TEST_F(VantorMonitorAttack, TenThousandNestedLockersAndForeignUnlock) {
  LContext a(m_vm), b(m_vm);
  std::vector<LSyncLockerObj*> lockers;
  for (int32_t depth = 0; depth < 10000; depth++) {
    LPtr<LObject>::AddRef(m_object);
    lockers.push_back(new LSyncLockerObj(m_vm->GetObjectClass(), m_object, &a));
    ASSERT_TRUE(lockers.back()->IsAcquired());
  }
  EXPECT_EQ(m_object->m_monitorOwner->count, 10000);
  EXPECT_FALSE(m_object->Unlock(&b));
  EXPECT_FALSE(m_object->Unlock(nullptr));
  EXPECT_EQ(m_object->m_monitorOwner->holder, &a);
  EXPECT_EQ(m_object->m_monitorOwner->count, 10000);
  LMonitorOwner other;
  EXPECT_FALSE(m_object->Lock(other, &b, 0));
  while (!lockers.empty()) {
    EXPECT_NE(m_object->m_monitorOwner, nullptr);
    LPtr<LSyncLockerObj>::Release(lockers.back());
    lockers.pop_back();
  }
  EXPECT_EQ(m_object->m_monitorOwner, nullptr);
  EXPECT_TRUE(m_object->Lock(other, &b, 0));
  EXPECT_TRUE(m_object->Unlock(&b));
  EXPECT_EQ(EntryCount(m_object), 0u);
}

// A lock attempt that timed out keeps the context's pending entry linked;
// destroying the context must take it out of the object's list, or the
// next release wakes freed memory.
TEST_F(VantorMonitorAttack, ContextDestroyedAfterATimedOutLockLeavesNoEntry) {
  for (int64_t timeout : {int64_t(1), int64_t(3)}) {
    LContext holder(m_vm);
    LMonitorOwner held;
    ASSERT_TRUE(m_object->Lock(held, &holder, 0));
    auto* waiter = new LContext(m_vm);
    LMonitorOwner owner;
    EXPECT_FALSE(m_object->Lock(owner, waiter, timeout));
    delete waiter;
    EXPECT_EQ(EntryCount(m_object), 0u) << timeout;
    EXPECT_TRUE(m_object->Unlock(&holder));
  }
  // The failed TryLock of a context that dies without a locker.
  LContext holder(m_vm);
  LMonitorOwner held, owner;
  ASSERT_TRUE(m_object->TryLock(held, &holder));
  auto* waiter = new LContext(m_vm);
  EXPECT_FALSE(m_object->TryLock(owner, waiter));
  EXPECT_EQ(EntryCount(m_object), 1u);
  delete waiter;
  EXPECT_EQ(EntryCount(m_object), 0u);
  EXPECT_TRUE(m_object->Unlock(&holder));
}

// Huge and edge time-outs of the blocking wait end by a notification.
TEST_F(VantorMonitorAttack, BlockingWaitWithHugeTimeoutsEndsByNotify) {
  for (int64_t timeout : {int64_t(-1), INT64_MAX, int64_t(INT32_MAX) + 7, int64_t(1) << 40}) {
    LContext a(m_vm), b(m_vm);
    LMonitorOwner owner;
    ASSERT_TRUE(m_object->Lock(owner, &a, 0));
    std::atomic<bool> notified{false};
    std::thread waiter([&] { notified = m_object->Wait(&a, timeout); });
    // Notify until the waiter has taken the monitor back. Until the waiter
    // has given it up in Wait the owner is a's already: a thread slow to
    // start must not be taken for one that was woken.
    bool released = false;
    for (;;) {
      LMonitorOwner mine;
      if (m_object->Lock(mine, &b, 5)) {
        released = true;
        {
          std::lock_guard<std::mutex> lock(LObject::s_mutex);
          m_object->WakeAll(LWaitingEntry::kindNotification);
        }
        m_object->Unlock(&b);
      }
      std::lock_guard<std::mutex> lock(LObject::s_mutex);
      if (m_object->m_monitorOwner != &owner)
        released = true;
      else if (released)
        break;
    }
    waiter.join();
    EXPECT_TRUE(notified) << timeout;
    EXPECT_TRUE(m_object->Unlock(&a));
  }
}

// Two callers starting one thread object at once: one start only, the
// thread listed once, and the list empty at its end.
TEST_F(VantorMonitorAttack, ConcurrentStartsOfOneThreadStartItOnce) {
  std::atomic<int32_t> runs{0};
  std::atomic<bool> release{false};
  // The call lasts until both starters are back.
  LFunctionObj* body = Native([&](LContext&) {
    runs++;
    while (!release.load()) std::this_thread::yield();
  });
  CodeBuilder b;
  b.Call(body);
  b.Return();
  LFunctionObj* function = Function(b);
  for (int32_t round = 0; round < 100; round++) {
    LPtr<LThreadObj> thread(m_vm->NewThread());
    std::atomic<int32_t> arrived{0};
    std::atomic<int32_t> started{0};
    auto starter = [&] {
      arrived++;
      while (arrived.load() < 2) {
      }
      if (thread->Start(function)) started++;
    };
    runs = 0;
    release = false;
    std::thread first(starter), second(starter);
    first.join();
    second.join();
    release = true;
    ASSERT_EQ(started.load(), 1) << round;
    EXPECT_TRUE(thread->WaitUntilFinished(-1));
    m_vm->TerminateAllThreads();
    EXPECT_TRUE(Threads().empty());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(thread->m_refCount.load(), 1);
  }
}

// A script thread that terminates all threads of its own machine (a
// native calling it) ends the others and neither waits for itself nor
// runs its own context re-entrantly; it ends once it returns.
TEST_F(VantorMonitorAttack, TerminateAllThreadsFromAScriptThread) {
  CodeBuilder endless;
  auto loop = endless.NewLabel();
  endless.Bind(loop);
  endless.Jump(loop);
  LFunctionObj* spin = Function(endless);
  std::atomic<bool> terminated{false};
  LFunctionObj* terminate = Native([&](LContext&) {
    m_vm->TerminateAllThreads();
    terminated = true;
  });
  CodeBuilder b;
  b.Call(terminate);
  b.Return();
  LFunctionObj* terminator = Function(b);
  LPtr<LThreadObj> spinner(m_vm->NewThread());
  ASSERT_TRUE(spinner->Start(spin));
  LPtr<LThreadObj> killer(m_vm->NewThread());
  ASSERT_TRUE(killer->Start(terminator));
  EXPECT_TRUE(killer->WaitUntilFinished(-1));
  EXPECT_TRUE(spinner->WaitUntilFinished(-1));
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(Threads().empty());
}

// A script thread starting endless threads in a loop while all threads
// are terminated: the spawner is aborted too, so the termination ends.
TEST_F(VantorMonitorAttack, TerminateAllThreadsWhileAThreadKeepsStartingOthers) {
  CodeBuilder endless;
  auto spinLoop = endless.NewLabel();
  endless.Bind(spinLoop);
  endless.Jump(spinLoop);
  LFunctionObj* spin = Function(endless);
  std::atomic<int32_t> spawned{0};
  LFunctionObj* spawn = Native([&](LContext&) {
    LPtr<LThreadObj> thread(m_vm->NewThread());
    if (thread && thread->Start(spin)) spawned++;
  });
  CodeBuilder b;
  auto loop = b.NewLabel();
  b.Bind(loop);
  b.Call(spawn);
  b.Jump(loop);
  LFunctionObj* spawner = Function(b);
  LPtr<LThreadObj> thread(m_vm->NewThread());
  ASSERT_TRUE(thread->Start(spawner));
  while (spawned.load() < 20) std::this_thread::yield();
  m_vm->TerminateAllThreads();
  EXPECT_TRUE(thread->WaitUntilFinished(-1));
  EXPECT_TRUE(Threads().empty());
}

// Thousands of short threads give every object back.
TEST_F(VantorMonitorAttack, ThousandsOfShortThreadsLeaveNothing) {
  CodeBuilder b;
  b.Return();
  LFunctionObj* function = Function(b);
  const int64_t before = Object::LiveBlocks();
  for (int32_t batch = 0; batch < 40; batch++) {
    std::vector<LPtr<LThreadObj>> threads;
    for (int32_t i = 0; i < 50; i++) {
      threads.emplace_back(m_vm->NewThread());
      ASSERT_TRUE(threads.back()->Start(function));
    }
    for (auto& thread : threads) EXPECT_TRUE(thread->WaitUntilFinished(-1));
  }
  m_vm->TerminateAllThreads();
  EXPECT_TRUE(Threads().empty());
  EXPECT_EQ(Object::LiveBlocks(), before);
}

}  // namespace
}  // namespace VantorTest
