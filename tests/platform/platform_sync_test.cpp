#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/cpu.h"
#include "platform/forked_child.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/waitable.h"
#include "support/temp_dir.h"
#include "support/eventually.h"


namespace platform_sync_test {
using namespace platform;

// Closes a handle at the end of a scope.
struct Owned {
  Handle h;
  explicit Owned(Handle handle) : h(handle) {}
  ~Owned() {
    if (h) CloseHandle(h);
  }
  operator Handle() const { return h; }
};

std::string UniqueName(const char* base) {
  static int serial = 0;  // unique within this process; the process ID across processes
  return std::string(base) + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++serial);
}


TEST(PlatformWaitable, EventsByResetMode) {
  struct Case {
    bool manual;
    bool stillSetAfterWait;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    Owned e(CreateEvent(c.manual, false));
    ASSERT_NE(e.h, kNoHandle);
    EXPECT_EQ(WaitForOne(e, 0), WAIT_TIMED_OUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForOne(e, 0), WAIT_SIGNALLED);
    EXPECT_EQ(WaitForOne(e, 0), c.stillSetAfterWait ? WAIT_SIGNALLED : WAIT_TIMED_OUT) << c.manual;
    EXPECT_EQ(IsEventSet(e), c.stillSetAfterWait);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForOne(e, 0), WAIT_TIMED_OUT);
  }
}

TEST(PlatformWaitable, InfiniteAndTimedWaitsEndWhenSignalledFromAnotherThread) {
  Owned e(CreateEvent(false, false));
  std::atomic<bool> setting{false};
  std::thread t([&] {
    Sleep(20);  // the wait has most likely begun
    setting = true;
    SetEvent(e);
  });
  // The wait ends by the other thread's signal, not before it.
  EXPECT_EQ(WaitForOne(e, kInfinite), WAIT_SIGNALLED);
  EXPECT_TRUE(setting.load());
  t.join();

  // A timed wait lasts its time, and ends: it returns timed out (how much
  // longer a loaded machine takes to return is not the wait's).
  uint64_t start = TickCount64();
  EXPECT_EQ(WaitForOne(e, 30), WAIT_TIMED_OUT);
  EXPECT_GE(TickCount64() - start, 29u);
}

TEST(PlatformWaitable, BadHandlesAreRefused) {
  Handle e = CreateEvent(true, true);
  Handle copy = DuplicateHandle(e);
  ASSERT_NE(copy, kNoHandle);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));  // already closed
  EXPECT_EQ(WaitForOne(e, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  // The duplicate keeps the object.
  EXPECT_EQ(WaitForOne(copy, 0), WAIT_SIGNALLED);
  // A new object in the freed slot is not reached through the old handle.
  Owned other(CreateEvent(true, true));
  EXPECT_EQ(WaitForOne(e, 0), WAIT_FAILED);
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_EQ(WaitForOne(kNoHandle, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForOne(0x123456789ABCull, 0), WAIT_FAILED);
  // Operations of one kind on another kind's object fail.
  Owned m(CreateMutex(false));
  EXPECT_FALSE(SetEvent(m));
  EXPECT_FALSE(ReleaseSemaphore(m, 1, nullptr));
  EXPECT_FALSE(ReleaseMutex(other));
}

TEST(PlatformWaitable, MutexIsRecursiveAndOwnedByOneThread) {
  Owned m(CreateMutex(false));
  EXPECT_FALSE(ReleaseMutex(m));  // not owned
  EXPECT_EQ(WaitForOne(m, 0), WAIT_SIGNALLED);
  EXPECT_EQ(WaitForOne(m, 0), WAIT_SIGNALLED);
  std::thread([&] {
    EXPECT_EQ(WaitForOne(m, 0), WAIT_TIMED_OUT);
    EXPECT_FALSE(ReleaseMutex(m));
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { EXPECT_EQ(WaitForOne(m, 0), WAIT_TIMED_OUT); }).join();  // one level left
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread([&] {
    EXPECT_EQ(WaitForOne(m, 0), WAIT_SIGNALLED);
    EXPECT_TRUE(ReleaseMutex(m));
  }).join();

  Owned held(CreateMutex(true));
  std::thread([&] { EXPECT_EQ(WaitForOne(held, 0), WAIT_TIMED_OUT); }).join();
  EXPECT_TRUE(ReleaseMutex(held));
}

TEST(PlatformWaitable, MutexOfAnEndedThreadIsAbandonedOnce) {
  Owned m(CreateMutex(false));
  // A thread the engine did not start.
  std::thread([&] {
    EXPECT_EQ(WaitForOne(m, 0), WAIT_SIGNALLED);
    EXPECT_EQ(WaitForOne(m, 0), WAIT_SIGNALLED);
  }).join();
  EXPECT_EQ(WaitForOne(m, 0), WAIT_ABANDONED);
  EXPECT_EQ(WaitForOne(m, 0), WAIT_SIGNALLED);  // owned now, normally
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));

  // A thread of our own: the handle is signalled only after the mutex has
  // been given up.
  struct Arg {
    Handle m;
  } arg{m};
  uint32_t id = 0;
  Owned t(CreateThread(
      [](void* p) -> uint32_t {
        WaitForOne(static_cast<Arg*>(p)->m, 0);
        return 3;
      },
      &arg, 0, &id));
  ASSERT_NE(t.h, kNoHandle);
  EXPECT_EQ(WaitForOne(t, kInfinite), WAIT_SIGNALLED);
  EXPECT_EQ(WaitForOne(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(PlatformWaitable, WaiterBlockedOnAMutexGetsItWhenTheOwnerEnds) {
  Owned m(CreateMutex(false));
  Owned go(CreateEvent(true, false));
  std::thread owner([&] {
    // Waits: a try at the moment the test's own probe holds the mutex
    // would leave the owner without it and the probe below spinning.
    WaitForOne(m, kInfinite);
    WaitForOne(go, kInfinite);
  });
  while (WaitForOne(m, 0) == WAIT_SIGNALLED) ReleaseMutex(m), Sleep(1);  // until the owner has it
  std::thread waker([&] {
    Sleep(20);
    SetEvent(go);
  });
  EXPECT_EQ(WaitForOne(m, kInfinite), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  owner.join();
  waker.join();
}

TEST(PlatformWaitable, NamedMutexIsFoundAgainInThisProcess) {
  std::string name = UniqueName("quillon-test-mutex");
  bool existed = true;
  Owned first(CreateNamedMutex(name.c_str(), true, &existed));
  ASSERT_NE(first.h, kNoHandle);
  EXPECT_FALSE(existed);
  Owned second(CreateNamedMutex(name.c_str(), false, &existed));
  ASSERT_NE(second.h, kNoHandle);
  EXPECT_TRUE(existed);
  // Same object: the creator's ownership shows through the second handle.
  std::thread([&] { EXPECT_EQ(WaitForOne(second, 0), WAIT_TIMED_OUT); }).join();
  EXPECT_TRUE(ReleaseMutex(second));
  std::thread([&] {
    EXPECT_EQ(WaitForOne(first, 0), WAIT_SIGNALLED);
    EXPECT_TRUE(ReleaseMutex(first));
  }).join();
  // An event cannot take a mutex's name.
  EXPECT_EQ(CreateNamedEvent(name.c_str(), true, false, &existed), kNoHandle);

  // Gone once every handle is closed.
  CloseHandle(first.h);
  first.h = kNoHandle;
  CloseHandle(second.h);
  second.h = kNoHandle;
  Owned again(CreateNamedMutex(name.c_str(), false, &existed));
  EXPECT_FALSE(existed);

  // Names of any bytes and any length.
  std::string odd = name + "\\/..\x82\xa0" + std::string(400, 'x');
  Owned a(CreateNamedMutex(odd.c_str(), false, &existed));
  ASSERT_NE(a.h, kNoHandle);
  EXPECT_FALSE(existed);
  Owned b(CreateNamedMutex(("Global\\" + odd).c_str(), false, &existed));
  EXPECT_TRUE(existed);
}

TEST(PlatformWaitable, NamedMutexIsFoundFromAnotherProcess) {
  // The child is a fresh run of this program (not a fork, which would share
  // this process's table of names); it runs this test up to the statement,
  // so the name comes through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool inChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
  if (!getenv("QUILLON_TEST_XPROC_MUTEX"))
    setenv("QUILLON_TEST_XPROC_MUTEX", UniqueName("quillon-test-xproc").c_str(), 1);
  static std::string name = getenv("QUILLON_TEST_XPROC_MUTEX");
  bool existed = true;
  Owned m(inChild ? kNoHandle : CreateNamedMutex(name.c_str(), false, &existed));
  if (!inChild) {
    ASSERT_NE(m.h, kNoHandle);
    ASSERT_FALSE(existed);
  }
  EXPECT_EXIT(
      {
        bool e = false;
        Handle h = CreateNamedMutex(name.c_str(), false, &e);
        std::_Exit(h == kNoHandle ? 1 : e ? 5 : 0);  // no leak check of the open handle
      },
      testing::ExitedWithCode(5), "");
}

TEST(PlatformWaitable, NamedEventsAreSharedByName) {
  std::string name = UniqueName("quillon-test-event");
  bool existed = true;
  Owned a(CreateNamedEvent(name.c_str(), true, false, &existed));
  EXPECT_FALSE(existed);
  Owned b(CreateNamedEvent(name.c_str(), false, true, &existed));  // state and mode stay
  EXPECT_TRUE(existed);
  EXPECT_EQ(WaitForOne(b, 0), WAIT_TIMED_OUT);
  SetEvent(a);
  EXPECT_EQ(WaitForOne(b, 0), WAIT_SIGNALLED);
  EXPECT_EQ(WaitForOne(b, 0), WAIT_SIGNALLED);
  Owned c(CreateNamedEvent("", true, false, &existed));  // empty name: unnamed
  EXPECT_FALSE(existed);
  EXPECT_EQ(WaitForOne(c, 0), WAIT_TIMED_OUT);
}

TEST(PlatformWaitable, SemaphoreCountsAndRefusesToPassItsMaximum) {
  EXPECT_EQ(CreateSemaphore(0, 0), kNoHandle);
  EXPECT_EQ(CreateSemaphore(3, 2), kNoHandle);
  Owned s(CreateSemaphore(1, 2));
  EXPECT_EQ(WaitForOne(s, 0), WAIT_SIGNALLED);
  EXPECT_EQ(WaitForOne(s, 0), WAIT_TIMED_OUT);
  int32_t previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 0);  // untouched
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(WaitForOne(s, 0), WAIT_SIGNALLED);
  EXPECT_EQ(WaitForOne(s, 0), WAIT_SIGNALLED);
  EXPECT_EQ(WaitForOne(s, 0), WAIT_TIMED_OUT);
}

TEST(PlatformWaitable, WaitForAnyTakesTheLowestReadyObjectOnly) {
  Owned a(CreateEvent(false, false)), b(CreateEvent(false, true)), c(CreateEvent(false, true));
  Handle set[] = {a, b, c};
  size_t index = 99;
  EXPECT_EQ(WaitForAny(set, 3, 0, &index), WAIT_SIGNALLED);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(WaitForOne(c, 0), WAIT_SIGNALLED);  // c was not taken
  EXPECT_EQ(WaitForAny(set, 3, 0, &index), WAIT_TIMED_OUT);
  std::thread t([&] {
    Sleep(10);
    SetEvent(c);
  });
  EXPECT_EQ(WaitForAny(set, 3, kInfinite, &index), WAIT_SIGNALLED);
  EXPECT_EQ(index, 2u);
  t.join();
  Handle bad[] = {a, kNoHandle};
  EXPECT_EQ(WaitForAny(bad, 2, 0, &index), WAIT_FAILED);
  std::vector<Handle> many(kMaxWaitObjects + 1, a.h);
  EXPECT_EQ(WaitForAny(many.data(), many.size(), 0, &index), WAIT_FAILED);
}

TEST(PlatformThread, HandleGivesTheExitCodeOnceTheRoutineHasReturned) {
  Owned gate(CreateEvent(true, false));
  struct Arg {
    Handle gate;
    std::atomic<uint32_t> seenId{0};
  } arg{gate};
  uint32_t id = 0;
  Owned t(CreateThread(
      [](void* p) -> uint32_t {
        auto* a = static_cast<Arg*>(p);
        a->seenId = CurrentThreadId32();
        WaitForOne(a->gate, kInfinite);
        return 0xC0DE;
      },
      &arg, 64 * 1024, &id));
  ASSERT_NE(t.h, kNoHandle);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, CurrentThreadId32());
  uint32_t code = 0;
  EXPECT_TRUE(GetExitCode(t, &code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(WaitForOne(t, 20), WAIT_TIMED_OUT);
  SetEvent(gate);
  EXPECT_EQ(WaitForOne(t, kInfinite), WAIT_SIGNALLED);
  EXPECT_EQ(arg.seenId.load(), id);
  EXPECT_TRUE(GetExitCode(t, &code));
  EXPECT_EQ(code, 0xC0DEu);
  EXPECT_FALSE(GetExitCode(gate, &code));  // not a thread
  EXPECT_EQ(CreateThread(nullptr, nullptr, 0, &id), kNoHandle);
}

TEST(PlatformCpu, AffinityProcessorCountIsPlausible) {
  int n = AffinityProcessorCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(static_cast<unsigned>(n), std::thread::hardware_concurrency());
}

TEST(PlatformMessageQueue, MessagesArriveInOrderThroughTheFilter) {
  uint32_t me = CurrentThreadId32();
  EnsureMessageQueue();
  // Messages that earlier tests' windows left for this thread go first.
  ThreadMessage stale{};
  while (PeekMessage(&stale, nullptr, 0, 0, true)) {
  }
  int window;
  ASSERT_TRUE(PostThreadMessage(me, WM_USER + 1, 11, -1));
  ASSERT_TRUE(PostWindowMessage(me, &window, WM_USER + 2, 22, 0));
  ASSERT_TRUE(PostThreadMessage(me, WM_USER + 3, 33, 0));
  ThreadMessage m{};
  // Range filter skips the first message; the window filter only takes the
  // window's.
  EXPECT_TRUE(PeekMessage(&m, nullptr, WM_USER + 2, WM_USER + 3, false));
  EXPECT_EQ(m.message, WM_USER + 2);
  EXPECT_TRUE(PeekMessage(&m, &window, 0, 0, true));
  EXPECT_EQ(m.wParam, 22u);
  EXPECT_EQ(m.window, &window);
  EXPECT_FALSE(PeekMessage(&m, &window, 0, 0, true));
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_EQ(m.lParam, -1);
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.wParam, 33u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, true));

  // A quit request waits behind posted messages and passes every filter.
  PostQuitMessage(7);
  ASSERT_TRUE(PostThreadMessage(me, WM_USER + 4, 44, 0));
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, WM_USER + 4);
  EXPECT_EQ(GetMessage(&m, &window, WM_USER, WM_USER), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, false));
}

TEST(PlatformMessageQueue, PostingNeedsAReceiverWithAQueue) {
  EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
  std::atomic<uint32_t> id{0};
  Owned ready(CreateEvent(true, false));
  std::atomic<int> got{0};
  std::thread t([&] {
    id = CurrentThreadId32();
    EnsureMessageQueue();
    SetEvent(ready);
    ThreadMessage m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) got += static_cast<int>(m.wParam);
  });
  WaitForOne(ready, kInfinite);
  EXPECT_TRUE(PostThreadMessage(id, WM_USER, 5, 0));
  EXPECT_TRUE(PostThreadMessage(id, WM_USER, 6, 0));
  EXPECT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
  t.join();
  EXPECT_EQ(got.load(), 11);
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));  // its queue went with it
}

TEST(PlatformMessageQueue, WaitWithMessagesWakesOnNewInputOnly) {
  EnsureMessageQueue();
  ThreadMessage m;
  while (PeekMessage(&m, nullptr, 0, 0, true)) {
  }
  Owned e(CreateEvent(true, false));
  Handle set[] = {e};
  size_t index = 99;
  EXPECT_EQ(WaitForAnyOrMessage(set, 1, 0, &index), WAIT_TIMED_OUT);
  uint32_t me = CurrentThreadId32();
  std::thread t([&] {
    Sleep(10);
    PostThreadMessage(me, WM_USER, 0, 0);
  });
  EXPECT_EQ(WaitForAnyOrMessage(set, 1, kInfinite, &index), WAIT_SIGNALLED);
  EXPECT_EQ(index, 1u);
  t.join();
  // The message is still queued but no longer new.
  EXPECT_EQ(WaitForAnyOrMessage(set, 1, 0, &index), WAIT_TIMED_OUT);
  EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, true));
  SetEvent(e);
  EXPECT_EQ(WaitForAnyOrMessage(set, 1, 0, &index), WAIT_SIGNALLED);
  EXPECT_EQ(index, 0u);
}

TEST(PlatformChildProcess, CommandLinesSplitByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
      {"C:\\dir\\x.exe a\\b", {"C:\\dir\\x.exe", "a\\b"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"a", {"p", "\"a"}},
      {"p \\\\\"a b\"", {"p", "\\a b"}},
      {"p \\\\\\\"a", {"p", "\\\"a"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"\"", {"p", ""}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"unterminated prog", {"unterminated prog"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(PlatformChildProcess, ExitCodesEnvironmentAndFolder) {
  struct Case {
    const char* commandLine;
    const char* environment;
    bool inFolder;
    uint32_t exitCode;
  } cases[] = {
      {"/bin/sh -c \"exit 7\"", nullptr, false, 7},
      {"sh -c \"exit 0\"", nullptr, false, 0},  // found in PATH
      // Every variable of the block reaches the child, not only the first.
      {"/bin/sh -c \"exit $((A + B))\"", "A=3\0B=4\0", false, 7},
      {"/bin/sh -c \"test -f marker\"", nullptr, true, 0},
      {"/bin/sh -c \"test -f marker\"", nullptr, false, 1},
      {"/bin/sh -c \"kill -9 $$\"", nullptr, false, 128 + 9},
  };
  TempDir dir;
  std::ofstream(dir.Path() + "/marker") << "x";
  for (const Case& c : cases) {
    Handle process = kNoHandle;
    uint32_t pid = 0;
    ASSERT_TRUE(SpawnProcess(nullptr, c.commandLine, c.environment, c.inFolder ? dir.Path().c_str() : nullptr,
                             &process, &pid))
        << c.commandLine;
    EXPECT_NE(pid, 0u);
    EXPECT_EQ(WaitForOne(process, 10000), WAIT_SIGNALLED);
    uint32_t code = 0;
    EXPECT_TRUE(GetExitCode(process, &code));
    EXPECT_EQ(code, c.exitCode) << c.commandLine;
    CloseHandle(process);
  }
  Handle process = kNoHandle;
  EXPECT_FALSE(SpawnProcess(nullptr, "/nonexistent/program", nullptr, nullptr, &process, nullptr));
  EXPECT_FALSE(SpawnProcess(nullptr, "", nullptr, nullptr, &process, nullptr));
  EXPECT_FALSE(SpawnProcess(nullptr, "/bin/true", nullptr, "/nonexistent/folder", &process, nullptr));
  // The application name wins over the command line's first word.
  ASSERT_TRUE(SpawnProcess("/bin/sh", "anything -c \"exit 3\"", nullptr, nullptr, &process, nullptr));
  uint32_t code = 0;
  WaitForOne(process, 10000);
  GetExitCode(process, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(process);
}

// A thread that still sets and waits on its event while the process exits
// (as a worker parking after its last job in a program that never shuts its
// threads down) finds the handle table intact: the exit is clean.
TEST(PlatformWaitable, ThreadsUsingHandlesOutliveExit) {
  platform::ForkedChild child([] {
    static std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i) {
      Handle thread = CreateThread(
          [](void*) -> uint32_t {
            const Handle event = CreateEvent(true, false);
            started.fetch_add(1);
            for (;;) {
              SetEvent(event);
              WaitForOne(event, 0);
              ResetEvent(event);
            }
            return 0;
          },
          nullptr, 0, nullptr);
      if (thread == 0) return 10;
      CloseHandle(thread);
    }
    while (started.load() < 4) std::this_thread::yield();
    std::exit(0);  // static destruction with the threads still running
    return 0;
  });
  ASSERT_TRUE(child.Started());
  // A sanitizer report can deadlock with the exit's leak check: a child
  // still running after a while has failed.
  EXPECT_EQ(child.Wait(30000), 0);
}


// Eats about `bytes` of stack and answers what GetStackRemaining says there.
__attribute__((noinline)) size_t RemainingBelow(size_t bytes) {
  volatile char block[4096];
  block[0] = 1;
  if (bytes > sizeof block) return RemainingBelow(bytes - sizeof block) + block[0] - 1;
  return GetStackRemaining();
}

TEST(PlatformThreadStack, RemainingStackShrinksAsTheStackGrows) {
  size_t here = GetStackRemaining();
  ASSERT_NE(here, SIZE_MAX);
  EXPECT_GT(here, size_t{256} * 1024);
  size_t deeper = RemainingBelow(64 * 1024);
  EXPECT_LT(deeper, here);
  EXPECT_GT(here - deeper, size_t{60} * 1024);
}

TEST(PlatformThreadStack, AThreadWithASmallStackReportsLittleRoom) {
  struct Result {
    size_t remaining = 0;
  } result;
  uint32_t id = 0;
  Owned t(CreateThread(
      [](void* p) -> uint32_t {
        static_cast<Result*>(p)->remaining = GetStackRemaining();
        return 0;
      },
      &result, 300 * 1024, &id));
  ASSERT_NE(t.h, kNoHandle);
  ASSERT_EQ(WaitForOne(t, kInfinite), WAIT_SIGNALLED);
  EXPECT_GT(result.remaining, 0u);
  EXPECT_LE(result.remaining, size_t{300} * 1024);
}

}  // namespace platform_sync_test
