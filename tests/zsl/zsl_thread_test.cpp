#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/cpu.h"
#include "platform/thread.h"
#include "zsl/eqln_thread.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_process.h"
#include "zsl/zsl_thread.h"
#include "support/eventually.h"

namespace zsl_thread_test {

// Records what the thread sees.
class RecordingThread : public ZSLThread {
 public:
  void OnBeginThread() override { began = true; }
  void OnEndThread() override { ended = true; }
  void ProcessMessage(const platform::ThreadMessage* m) override {
    messages.push_back(*m);
    ZSLThread::ProcessMessage(m);
  }
  std::atomic<bool> began{false}, ended{false};
  std::vector<platform::ThreadMessage> messages;  // read after the thread ended
};

// Counts the window messages that reach dispatch.
std::atomic<int> g_dispatched{0};
const platform::MessageDispatcher kCountingDispatcher = {
    nullptr, [](const platform::ThreadMessage&) -> intptr_t {
      ++g_dispatched;
      return 0;
    }};

void DrainQueue() {
  platform::ThreadMessage m;
  while (platform::PeekMessage(&m, nullptr, 0, 0, true)) {
  }
}


TEST(ZslThread, RoutineRunsWithItsValueBetweenTheHooks) {
  RecordingThread t;
  static std::atomic<uintptr_t> seen{0};
  ZSLThreadProc routine = [](ZSLThread* self, uintptr_t value) -> uint32_t {
    seen = value;
    EXPECT_TRUE(static_cast<RecordingThread*>(self)->began.load());
    platform::Sleep(30);
    return 0xBEEF;
  };
  uintptr_t big = uintptr_t{0x123456789ABCull};  // a pointer-sized value survives
  ASSERT_EQ(t.Begin(0, 0, routine, big), ZSL_SUCCESS);
  EXPECT_TRUE(t.began.load());  // Begin returns after the start hook
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_EQ(t.Begin(0, 0, routine, 0), ZSL_FAILURE);  // still holds a thread
  uint32_t code = 0;
  EXPECT_EQ(t.WaitForExit(0, &code), ZSL_TIMEOUT);
  EXPECT_EQ(t.WaitForExit(ZSL_INFINITE, &code), ZSL_SUCCESS);
  EXPECT_EQ(code, 0xBEEFu);
  EXPECT_EQ(seen.load(), big);
  EXPECT_TRUE(t.ended.load());
  t.Close();
  EXPECT_EQ(t.WaitForExit(0, &code), ZSL_FAILURE);  // no handle
  // Closed and ended: it may begin again.
  EXPECT_EQ(t.Begin(0, 0, routine, 1), ZSL_SUCCESS);
  EXPECT_EQ(t.WaitForExit(ZSL_INFINITE, &code), ZSL_SUCCESS);
}

TEST(ZslThread, MessageLoopTakesPostedParametersAndEndsOnQuit) {
  RecordingThread t;
  ASSERT_EQ(t.Begin(0, 0, nullptr, 0), ZSL_SUCCESS);
  // The queue exists when Begin returns, so nothing posted is lost.
  EXPECT_EQ(t.PostThreadMessage(platform::WM_USER + 5, 42, -7), 1);
  EXPECT_EQ(t.PostThreadMessage(platform::WM_USER + 6, 43, 8), 1);
  EXPECT_EQ(t.PostThreadMessage(platform::WM_QUIT, 99, 0), 1);
  uint32_t code = 1;
  EXPECT_EQ(t.WaitForExit(5000, &code), ZSL_SUCCESS);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(t.messages.size(), 2u);
  EXPECT_EQ(t.messages[0].message, platform::WM_USER + 5);
  EXPECT_EQ(t.messages[0].wParam, 42u);
  EXPECT_EQ(t.messages[0].lParam, -7);
  EXPECT_EQ(t.messages[1].wParam, 43u);
  EXPECT_TRUE(t.ended.load());
  EXPECT_EQ(t.PostThreadMessage(platform::WM_USER, 0, 0), 0);  // its queue is gone
}

TEST(ZslThread, WaitWithMessagesDispatchesUntilEndTimeOutOrQuit) {
  platform::SetMessageDispatcher(&kCountingDispatcher);
  platform::EnsureMessageQueue();
  DrainQueue();
  uint32_t me = platform::CurrentThreadId32();
  int window = 0;

  // Time-out, with the caller's messages dispatched meanwhile: each is
  // posted once the one before was dispatched, so all three come while the
  // caller waits (in the first wait, or in those after it however slow the
  // poster is).
  ZSLThread loop;
  ASSERT_EQ(loop.Begin(0, 0, nullptr, 0), ZSL_SUCCESS);
  g_dispatched = 0;
  std::atomic<bool> giveUp{false};
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      while (g_dispatched.load() < i && !giveUp.load()) platform::Sleep(1);
      platform::PostWindowMessage(me, &window, platform::WM_USER, 0, 0);
    }
  });
  // The wait lasts its time and ends timed out.
  uint64_t start = platform::TickCount64();
  EXPECT_EQ(loop.WaitWithMessages(100, nullptr, 0, 0), ZSL_TIMEOUT);
  EXPECT_GE(platform::TickCount64() - start, 99u);
  EXPECT_TRUE(test_support::Eventually("three messages dispatched while waiting", [&] {
    EXPECT_EQ(loop.WaitWithMessages(20, nullptr, 0, 0), ZSL_TIMEOUT);
    return g_dispatched.load() >= 3;
  }));
  giveUp = true;
  poster.join();
  EXPECT_EQ(g_dispatched.load(), 3);

  // Messages outside the range wait in the queue.
  platform::PostWindowMessage(me, &window, platform::WM_USER + 1, 0, 0);
  EXPECT_EQ(loop.WaitWithMessages(40, nullptr, platform::WM_USER, platform::WM_USER), ZSL_TIMEOUT);
  EXPECT_EQ(g_dispatched.load(), 3);
  DrainQueue();

  // A quit request for the caller ends the wait.
  platform::PostQuitMessage(0);
  EXPECT_EQ(loop.WaitWithMessages(ZSL_INFINITE, nullptr, 0, 0), ZSL_ABORTED);

  // The thread's end ends the wait.
  loop.PostThreadMessage(platform::WM_QUIT, 0, 0);
  EXPECT_EQ(loop.WaitWithMessages(ZSL_INFINITE, nullptr, 0, 0), ZSL_SUCCESS);
  platform::SetMessageDispatcher(nullptr);
  ZSLThread idle;
  EXPECT_EQ(idle.WaitWithMessages(0, nullptr, 0, 0), ZSL_FAILURE);
}

TEST(ZslThread, DeletingTheObjectWaitsForItsThread) {
  static std::atomic<bool> finished{false};
  auto* t = new RecordingThread;
  ASSERT_EQ(t->Begin(0, 0,
                     [](ZSLThread*, uintptr_t) -> uint32_t {
                       platform::Sleep(50);
                       finished = true;
                       return 0;
                     },
                     0),
            ZSL_SUCCESS);
  t->Close();  // drops the handles only
  EXPECT_EQ(t->Begin(0, 0, nullptr, 0), ZSL_FAILURE);  // its thread still uses it
  delete t;  // the thread calls OnEndThread on it before this returns
  EXPECT_TRUE(finished.load());
}

TEST(ZslThread, ClassRecordsAndProcessorCount) {
  ZSLThread t;
  ZSLProcess p;
  EXPECT_STREQ(t.GetClassName(), "ZSLThread");
  EXPECT_FALSE(t.IsKindOf(&ZSLSyncObject::m_RuntimeClass));
  EXPECT_TRUE(t.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_TRUE(p.IsKindOf(&ZSLThread::m_RuntimeClass));
  EXPECT_FALSE(p.IsKindOf(&ZSLSyncObject::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<ZSLThread>(static_cast<ZSLObject*>(&p)), &p);

  uint32_t n = ZSLThread::GetProcessorCount();
  EXPECT_GE(n, 1u);
  EXPECT_EQ(n, static_cast<uint32_t>(platform::AffinityProcessorCount()));
}

TEST(ZslProcess, ChildExitCodesThroughProcessAndThreadHandles) {
  ZSLProcess p;
  ASSERT_EQ(p.Create(nullptr, "/bin/sh -c \"exit 7\"", 0, nullptr, nullptr), ZSL_SUCCESS);
  EXPECT_NE(p.GetProcessId(), 0u);
  uint32_t code = 0;
  EXPECT_EQ(p.WaitForExit(10000, &code), ZSL_SUCCESS);
  EXPECT_EQ(code, 7u);
  code = 0;
  EXPECT_EQ(p.ZSLThread::WaitForExit(0, &code), ZSL_SUCCESS);  // the main thread ended with it
  EXPECT_EQ(code, 7u);

  // Every variable of the environment block arrives; empty texts are absent.
  ASSERT_EQ(p.Create("", "/bin/sh -c \"exit $((A * B))\"", 0, "A=2\0B=5\0", ""), ZSL_SUCCESS);
  EXPECT_EQ(p.WaitForExit(10000, &code), ZSL_SUCCESS);
  EXPECT_EQ(code, 10u);

  EXPECT_EQ(p.Create(nullptr, "/nonexistent/program", 0, nullptr, nullptr), ZSL_FAILURE);
  EXPECT_EQ(p.WaitForExit(0, &code), ZSL_FAILURE);
  EXPECT_EQ(p.Create(nullptr, "", 0, nullptr, nullptr), ZSL_FAILURE);

  // Still running when asked (its 3 s are ten times any delay of this thread).
  ASSERT_EQ(p.Create(nullptr, "/bin/sh -c \"sleep 3\"", 0, nullptr, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(p.WaitForExit(0, &code), ZSL_TIMEOUT);
  ASSERT_EQ(p.Create(nullptr, "/bin/sh -c \"kill -9 $$\"", 0, nullptr, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(p.WaitForExit(10000, &code), ZSL_SUCCESS);
  EXPECT_EQ(code, 128u + 9u);
}

TEST(EqlnThread, RunsAsALibraryTaskAndTimesValues) {
  qlnInitializeLibrary();
  EQLNThread t;
  const uint32_t begun = platform::TickCount();
  static std::atomic<int32_t> nesting{-2};
  ASSERT_EQ(t.Begin(0, 0,
                    [](ZSLThread*, uintptr_t) -> uint32_t {
                      nesting = qlnGetLibraryState().taskNesting;
                      return 0;
                    },
                    0),
            ZSL_SUCCESS);
  EXPECT_EQ(t.WaitForExit(ZSL_INFINITE, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(nesting.load(), 1);
  EXPECT_FALSE(t.IsKindOf(&ZSLThread::m_RuntimeClass));
  EXPECT_STREQ(t.GetClassName(), "EQLNThread");

  // A value that moves from 0 to the target (either sign) over 100 ms.
  // Its clock starts with the thread: never more than has passed since Begin.
  EXPECT_LE(t.GetElapsedTime(), platform::TickCount() - begun);
  struct Case {
    int32_t duration, target;
  } cases[] = {{100, 50}, {100, -50}};
  for (const Case& c : cases) {
    uint32_t before = platform::TickCount();
    t.SetTimedValue(c.duration, c.target);
    EXPECT_EQ(t.GetTimedValue(), 0);
    platform::Sleep(50);
    int32_t half = t.GetTimedValue() * (c.target > 0 ? 1 : -1);
    int32_t most = static_cast<int32_t>(platform::TickCount() - before + 1) * 50 / 100;
    EXPECT_GE(half, 24);
    EXPECT_LE(half, most < 50 ? most : 50);
    platform::Sleep(60);
    EXPECT_EQ(t.GetTimedValue(), c.target);  // held at the target
  }
  t.SetTimedValue(0, 50);
  EXPECT_EQ(t.GetTimedValue(), 0);
  t.SetTimedValue(-5, 50);
  EXPECT_EQ(t.GetTimedValue(), 0);
  qlnCloseLibrary();
}

}  // namespace zsl_thread_test
