// The generic window under SDL's offscreen driver: its UI thread, calls
// onto it, closing and the input and update entries.
#include "common/mirelgl/window/mgl_generic_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/waitable.h"
#include "support/debug_capture.h"
#include "support/eventually.h"
#include "system/s_procedure.h"


namespace mgl_generic_window_test {
using namespace MirelGL;

// Lies in the range from WM_USER up, which the system leaves to window classes, so no standard
// message is counted by mistake.
constexpr uint32_t kCounted = platform::WM_USER + 7;

class TestWindow : public MGLGenericWindow {
 public:
  std::atomic<int> counted{0};
  // The thread id goes back as the method's own result. Tests cast it to or from int32_t, which
  // keeps all 32 bits.
  int32_t ThreadId(void*) { return int32_t(platform::CurrentThreadId32()); }
  int32_t Nested(void* argument) {
    // On the UI thread a further call runs directly.
    *static_cast<int32_t*>(argument) = CallMethodOnUIThread(Call(&TestWindow::ThreadId), nullptr);
    // A value unlike the usual 0 and 1, so the test can tell that the outer call's own result came
    // back and not that of the inner call.
    return 5;
  }
  // Has to run on the UI thread: while it does, the posted messages can only leave the queue
  // through ProcessUserInput. The running total after each of the three calls goes into counts,
  // which needs room for three values.
  int32_t PostAndProcess(void* argument) {
    auto* counts = static_cast<int32_t*>(argument);
    for (int i = 0; i < 300; ++i) platform::PostToWindow(GetPlatformWindow(), kCounted, 0, 0);
    // A limit of 0 still takes one message.
    ProcessUserInput(0);
    counts[0] = counted;
    // The time limit is far too long to matter, so what ends this call is the limit on the number
    // of messages.
    ProcessUserInput(60000);
    counts[1] = counted;
    ProcessUserInput(60000);
    counts[2] = counted;
    return 0;
  }
  // Turns a method of this class into the base class's method type. The cast is valid only if the
  // method is then called on an object that really is a TestWindow.
  static Method Call(int32_t (TestWindow::*method)(void*)) { return static_cast<Method>(method); }

 protected:
  intptr_t WindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // Counts and still passes the message on, so the base class sees the same messages as without
    // this override.
    if (message == kCounted) ++counted;
    return MGLGenericWindow::WindowProcedure(message, wParam, lParam);
  }
};

// Runs a routine as a procedure.
class Job : public MSystem::SProcedure {
 public:
  // The function often captures locals of the test by reference, so those and the job itself must
  // live until it has run.
  explicit Job(std::function<void()> f) : m_f(std::move(f)) {}
  int32_t Run() override {
    m_f();
    return 0;
  }

 private:
  std::function<void()> m_f;
};

class GenericWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
};

TEST_F(GenericWindowTest, CreateAndCloseFromAnotherThreadAndChildSharesTheThread) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"テスト", 320, 200, 0, nullptr), 0);
  // A second creation is refused with 1 and leaves the first window as it is, as the handle checks
  // that follow show.
  EXPECT_EQ(window.CreateWindow(u"again", 320, 200, 0, nullptr), 1);
  platform::WindowHandle handle = window.GetPlatformWindow();
  ASSERT_TRUE(platform::IsWindow(handle));
  EXPECT_TRUE(window.HasOwnUIThread());
  EXPECT_FALSE(window.IsUIThread());
  const uint32_t uiThread = platform::GetWindowThread(handle);
  // The window got a thread of its own, so what follows really tests calls made from a foreign
  // thread.
  EXPECT_NE(uiThread, platform::CurrentThreadId32());
  platform::WindowRect client{};
  ASSERT_TRUE(platform::GetClientRect(handle, &client));
  // The size given to CreateWindow is that of the client area, without border and caption.
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 200);

  TestWindow child;
  // With a parent the child joins the parent's UI thread and starts none of its own. It is closed
  // first, while that thread is still running.
  ASSERT_EQ(child.CreateWindow(u"child", 50, 40, 0, &window), 0);
  EXPECT_FALSE(child.HasOwnUIThread());
  EXPECT_EQ(platform::GetWindowThread(child.GetPlatformWindow()), uiThread);
  EXPECT_EQ(platform::GetParentWindow(child.GetPlatformWindow()), handle);
  EXPECT_EQ(child.CallMethodOnUIThread(TestWindow::Call(&TestWindow::ThreadId), nullptr), int32_t(uiThread));
  EXPECT_EQ(child.CloseWindow(), 0);
  EXPECT_EQ(child.GetPlatformWindow(), nullptr);

  EXPECT_EQ(window.CloseWindow(), 0);
  EXPECT_FALSE(platform::IsWindow(handle));
  EXPECT_FALSE(window.HasOwnUIThread());
  // Nothing is left to close, neither a window nor a thread, so the answer is 1.
  EXPECT_EQ(window.CloseWindow(), 1);
  // The class goes with the last window.
  EXPECT_EQ(platform::GetClassProcedure(MGLGenericWindow::kClassName, nullptr), nullptr);
}

// Does no more than the default. What counts is its address, by which the test recognizes the
// class that it registered itself.
intptr_t ForeignProcedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

TEST_F(GenericWindowTest, ForeignClassOfTheNameGivesTheZeroClass) {
  platform::WindowClass foreign;
  foreign.procedure = &ForeignProcedure;
  foreign.className = MGLGenericWindow::kClassName;
  // Registered before any generic window exists, so the name is already taken when the window
  // looks for a class.
  ASSERT_NE(platform::RegisterWindowClass(foreign), 0);
  EXPECT_STREQ(MGLGenericWindow::GetRegisteredClassName(), "Quillon4_MGLGenericWindow0");
  {
    TestWindow window;
    ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
    EXPECT_NE(platform::GetClassProcedure(MGLGenericWindow::kForeignClassName, nullptr), nullptr);
    // The foreign registration is left alone: the name still leads to the test's own procedure.
    EXPECT_EQ(platform::GetClassProcedure(MGLGenericWindow::kClassName, nullptr), &ForeignProcedure);
  }  // the destructor closes
  EXPECT_EQ(platform::GetClassProcedure(MGLGenericWindow::kForeignClassName, nullptr), nullptr);
  // The test removes its own class, so that later tests in this process find the usual name free.
  EXPECT_TRUE(platform::UnregisterWindowClass(MGLGenericWindow::kClassName, nullptr));
}

TEST_F(GenericWindowTest, CallOnTheUIThreadRunsDirectly) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  int32_t inner = 0;
  // If the inner call were queued and waited for, the UI thread would wait for itself and this
  // would not return.
  EXPECT_EQ(window.CallMethodOnUIThread(TestWindow::Call(&TestWindow::Nested), &inner), 5);
  EXPECT_EQ(uint32_t(inner), platform::GetWindowThread(window.GetPlatformWindow()));
}

TEST_F(GenericWindowTest, CallerHoldingTheLockTracesLetsGoAndHoldsAgain) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  // Starts before the call, because the trace line is written while the call is waiting.
  DebugCapture capture;
  ASSERT_EQ(window.LockWindow(-1), 0);
  ASSERT_EQ(window.LockWindow(-1), 0);
  const uint64_t start = platform::TickCount64();
  // The UI thread needs the window lock to run the call.
  EXPECT_EQ(window.CallMethodOnUIThread(TestWindow::Call(&TestWindow::ThreadId), nullptr),
            int32_t(platform::GetWindowThread(window.GetPlatformWindow())));
  // The time shows that the call first waited with the lock still held. Only after that did it
  // trace the timeout and let the holds go, which allowed the UI thread to run the method.
  EXPECT_GE(platform::TickCount64() - start, 90u);
  EXPECT_NE(capture.Text().find("Timeout for MGLGenericWindow::CallMethodOnUIThread.\n"), std::string::npos);
  // Both holds are back when the call returns, so the caller's two unlocks still match.
  EXPECT_EQ(window.GetLockCount(), 2);
  window.UnlockWindow();
  window.UnlockWindow();
  EXPECT_EQ(window.GetLockCount(), 0);
}

TEST_F(GenericWindowTest, WindowDestroyedBeforeTheCallRunsGivesOne) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  // The event starts unset, so the UI thread stays in the blocker until the test opens the gate.
  platform::Handle gate = platform::CreateEvent(true, false);
  platform::WindowHandle handle = window.GetPlatformWindow();
  // Keeps the UI thread busy, then destroys the window there.
  Job blocker([&] {
    platform::WaitForOne(gate, platform::kInfinite);
    // Runs on the UI thread, the one that owns the window.
    platform::DestroyWindow(handle);
  });
  ASSERT_EQ(window.PostUIThread(&blocker), 0);
  // Stays at -1 until the call returns, which is how the test sees that it is still waiting.
  std::atomic<int32_t> result{-1};
  std::thread caller([&] { result = window.CallMethodOnUIThread(TestWindow::Call(&TestWindow::ThreadId), nullptr); });
  // Gives the second thread time to start and queue its call behind the blocker. The call must be
  // waiting before the window is destroyed.
  platform::Sleep(150);
  EXPECT_EQ(result, -1);
  platform::SetEvent(gate);
  caller.join();
  // The window went before the method could run, so the answer is 1 and not a thread id.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(window.GetPlatformWindow(), nullptr);
  EXPECT_EQ(window.ProcessUserInput(0), 1);
  EXPECT_EQ(window.CallMethodOnUIThread(TestWindow::Call(&TestWindow::ThreadId), nullptr), 1);
  // Gives 0 although the window is already gone, because its UI thread was still there to be
  // ended.
  EXPECT_EQ(window.CloseWindow(), 0);  // ends the thread
  platform::CloseHandle(gate);
}

// Counts how it was handled; deletes itself when ended, as posted
// procedures that own themselves do.
class SelfDeletingJob : public MSystem::SProcedure {
 public:
  // The counters belong to the test and outlive the job, so they can be read after it has deleted
  // itself.
  SelfDeletingJob(std::atomic<int>* ran, std::atomic<int>* ended) : m_ran(ran), m_ended(ended) {}
  int32_t Run() override {
    ++*m_ran;
    return 0;
  }
  void EndProcedure() override {
    ++*m_ended;
    // Must be the last statement, as no member may be touched after it. It also means that such a
    // job has to be made with new.
    delete this;
  }

 private:
  std::atomic<int>* m_ran;
  std::atomic<int>* m_ended;
};

// Procedures still queued when the window goes are ended without running:
// one that owns itself is freed (the leak check sees it) and a waiter is
// let go instead of waiting for ever.
TEST_F(GenericWindowTest, ProceduresQueuedForAWindowThatWentAreEndedUnrun) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  platform::Handle gate = platform::CreateEvent(true, false);
  platform::WindowHandle handle = window.GetPlatformWindow();
  Job destroyer([&] {
    platform::WaitForOne(gate, platform::kInfinite);
    platform::DestroyWindow(handle);
  });
  // First in the queue. It keeps the UI thread waiting at the gate, so everything posted next is
  // still queued when the window is destroyed.
  ASSERT_EQ(window.PostUIThread(&destroyer), 0);
  std::atomic<int> ran{0}, ended{0};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(window.PostUIThread(new SelfDeletingJob(&ran, &ended)), 0);
  std::atomic<int> syncRan{0}, syncEnded{0};
  // Wraps a job of the same kind with counters of its own, to check that ending the wrapper also
  // ends what is inside it.
  auto* sync = new MSystem::SSyncProcedure(new SelfDeletingJob(&syncRan, &syncEnded), false);
  ASSERT_EQ(window.PostUIThread(sync), 0);
  platform::SetEvent(gate);
  // Returns 0 when the wrapper was ended. The limit keeps a waiter that was forgotten from hanging
  // the test for ever.
  EXPECT_EQ(sync->Wait(5000), 0);
  // Gives up the test's own reference; sync is not used after this.
  sync->Release();
  EXPECT_EQ(ran, 0);
  // All three were ended once each and none was run.
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(syncRan, 0);
  EXPECT_EQ(syncEnded, 1);
  EXPECT_EQ(window.CloseWindow(), 0);
  platform::CloseHandle(gate);
}

TEST_F(GenericWindowTest, ClosingWhileHoldingTheWindowLockTwice) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  platform::WindowHandle handle = window.GetPlatformWindow();
  ASSERT_EQ(window.LockWindow(-1), 0);
  ASSERT_EQ(window.LockWindow(-1), 0);
  EXPECT_EQ(window.CloseWindow(), 0);  // the UI thread takes the lock to destroy
  EXPECT_FALSE(platform::IsWindow(handle));
  // The closing caller gets back both holds that were let go for the time of the destruction.
  EXPECT_EQ(window.GetLockCount(), 2);
  window.UnlockWindow();
  window.UnlockWindow();
}

TEST_F(GenericWindowTest, ProcessUserInputTakesOneAtLimitZeroAndNeverMoreThan256) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  int32_t counts[3] = {};
  ASSERT_EQ(window.CallMethodOnUIThread(TestWindow::Call(&TestWindow::PostAndProcess), counts), 0);
  EXPECT_EQ(counts[0], 1);
  // 1 from the first call and the full 256 from the second. The third takes the 43 that remain,
  // which makes 300.
  EXPECT_EQ(counts[1], 257);
  EXPECT_EQ(counts[2], 300);
}

TEST_F(GenericWindowTest, UpdatesAndRenderingPosts) {
  TestWindow window;
  // Its body is empty because only the answers of the post calls matter here.
  Job job([] {});
  // Before creation there is no window to post to, so all three entries answer 1.
  EXPECT_EQ(window.PostUpdate(nullptr), 1);
  EXPECT_EQ(window.PostRenderingThread(&job, MGLAbstractWindow::postNormal), 1);
  EXPECT_EQ(window.PostUIThread(&job), 1);
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  EXPECT_EQ(window.PostUpdate(nullptr), 0);
  EXPECT_EQ(window.PostRenderingThread(nullptr, MGLAbstractWindow::postNormal), 1);
  EXPECT_EQ(window.PostRenderingThread(&job, MGLAbstractWindow::postRegisterOnly), 0);
  // Registering the same job twice keeps a single entry. Registration alone does not put it in the
  // rendering queue either, so the queue length stays 0.
  EXPECT_EQ(window.PostRenderingThread(&job, MGLAbstractWindow::postRegisterOnly), 0);
  EXPECT_EQ(window.GetRegisteredProcedureCount(), 1u);
  EXPECT_EQ(window.GetRenderingQueueLength(), 0u);
  // From another thread a normal post waits for the UI thread; the frame
  // tick posts it there, with no timer listener.
  std::atomic<uint32_t> ranOn{0};
  Job rendering([&] { ranOn = platform::CurrentThreadId32(); });
  EXPECT_EQ(window.PostRenderingThread(&rendering, MGLAbstractWindow::postNormal), 0);
  test_support::Eventually("the job to run", [&] { return ranOn.load() != 0; });
  // Also fails if the job did not run in time, since ranOn would still be 0.
  EXPECT_EQ(ranOn, platform::GetWindowThread(window.GetPlatformWindow()));
  EXPECT_EQ(window.GetRenderingQueueLength(), 0u);

  struct Frames : MGLFrameProcedure {
    int32_t OnFrame(bool, uintptr_t) override { return 0; }
  } frames;
  window.SetFrameProcedure(&frames);
  // With a frame procedure set, the frames are left to it: the call succeeds and does nothing.
  EXPECT_EQ(window.PostUpdate(nullptr), 0);  // nothing done
  // The procedure is a local that is destroyed before the window, so it is taken off here.
  window.SetFrameProcedure(nullptr);
  window.CloseWindow();  // while the registered job still exists
}

// A job that runs until it is aborted (10 s at most).
class AbortableJob : public MSystem::SProcedure {
 public:
  AbortableJob() : m_aborted(platform::CreateEvent(true, false)) {}
  ~AbortableJob() override { platform::CloseHandle(m_aborted); }
  std::atomic<bool> started{false}, finished{false};
  // Starts at -1 because 0 is the code that closing passes; a job that was not aborted can thus be
  // told apart.
  std::atomic<int32_t> abortCode{-1};
  int32_t Run() override {
    started = true;
    // The limit lets the job end by itself if no abort arrives, so a failing test does not hang.
    platform::WaitForOne(m_aborted, 10000);
    finished = true;
    return 0;
  }
  void AbortProcedure(int32_t code) override {
    // Called from another thread while Run waits. The code is stored before the event is set, so
    // it is already there when Run goes on.
    abortCode = code;
    platform::SetEvent(m_aborted);
  }

 private:
  platform::Handle m_aborted;
};

TEST_F(GenericWindowTest, ClosingAbortsTheAsynchronousJobsAndWaitsForThem) {
  // Declared before the window so that the jobs outlive it, as the window refers to both until it
  // has closed.
  AbortableJob running, registered;
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  ASSERT_EQ(window.PostRenderingThread(&running, MGLAbstractWindow::postAsyncNoRender), 0);
  // Only registered, so it does not run; closing must nevertheless abort it and drop it from the
  // list.
  ASSERT_EQ(window.PostRenderingThread(&registered, MGLAbstractWindow::postRegisterOnly), 0);
  while (!running.started) platform::Sleep(1);
  window.LockWindow(-1);  // a closing caller's hold is let go while it waits
  EXPECT_EQ(window.CloseWindow(), 0);
  EXPECT_EQ(window.GetLockCount(), 1);
  window.UnlockWindow();
  // Read without any waiting: it can be true here only because CloseWindow returned after the job
  // had ended.
  EXPECT_TRUE(running.finished);
  EXPECT_EQ(running.abortCode, 0);
  EXPECT_EQ(registered.abortCode, 0);
  EXPECT_FALSE(registered.started);
  EXPECT_EQ(window.GetRegisteredProcedureCount(), 0u);
}

TEST_F(GenericWindowTest, FrameTickCountsSecondsWithoutATimerListener) {
  TestWindow window;
  ASSERT_EQ(window.CreateWindow(u"w", 64, 48, 0, nullptr), 0);
  // The wait ends after 3 seconds at the latest, so a count that stands still fails the check
  // below and does not hang.
  const uint64_t start = platform::TickCount64();
  while (window.GetSecondsCounted() < 1 && platform::TickCount64() - start < 3000) platform::Sleep(20);
  EXPECT_GE(window.GetSecondsCounted(), 1);
  EXPECT_EQ(window.GetFrameRate(), 0);  // nothing presented
}

}  // namespace

namespace mgl_generic_window_test {

TEST_F(GenericWindowTest, StylesLevelCursorAndCaption) {
  TestWindow popup;
  // Set before creation, as the first style is made from it.
  popup.SetOptionalFlags(MGLAbstractWindow::flagPopupWindow);
  ASSERT_EQ(popup.CreateWindow(u"p", 120, 90, 0, nullptr), 0);
  platform::WindowHandle h = popup.GetPlatformWindow();
  EXPECT_TRUE(platform::GetWindowStyle(h) & platform::WS_POPUP);
  EXPECT_FALSE(platform::GetWindowStyle(h) & platform::WS_CAPTION);
  // A popup without menu: the outer rectangle is the client area.
  platform::WindowRect outer{}, client{};
  platform::GetWindowRect(h, &outer);
  platform::GetClientRect(h, &client);
  // The size asked for is a client size of 120 x 90. With neither border nor caption the outer
  // rectangle must be exactly as large.
  EXPECT_EQ(outer.right - outer.left, 120);
  EXPECT_EQ(outer.bottom - outer.top, 90);

  EXPECT_EQ(popup.ChangeCooperationLevel(0), 0);  // same level
  // Level 7 makes the window topmost and level 3 takes that away again, yet at both the window
  // stays without a caption.
  EXPECT_EQ(popup.ChangeCooperationLevel(7), 0);
  EXPECT_EQ(popup.GetCooperationLevel(), 7);
  EXPECT_TRUE(platform::GetWindowExStyle(h) & platform::WS_EX_TOPMOST);
  EXPECT_EQ(popup.ChangeCooperationLevel(3), 0);
  EXPECT_FALSE(platform::GetWindowExStyle(h) & platform::WS_EX_TOPMOST);

  EXPECT_FALSE(platform::GetWindowStyle(h) & platform::WS_CAPTION);  // full screen
  EXPECT_EQ(popup.ChangeCooperationLevel(0), 0);
  // Replaces the flags as a whole, so the popup flag is gone and the existing window is given a
  // caption at once. Allowing to maximize does not by itself bring the maximize box.
  popup.SetOptionalFlags(MGLAbstractWindow::flagAllowMaximize);
  EXPECT_FALSE(platform::GetWindowStyle(h) & platform::WS_MAXIMIZEBOX);
  EXPECT_TRUE(platform::GetWindowStyle(h) & platform::WS_CAPTION);

  // An unknown name is accepted and kept as the name, while the id falls back to 32512, the
  // standard arrow.
  EXPECT_EQ(popup.SetCursor(u"NoSuchCursor"), 0);
  EXPECT_EQ(popup.GetCursorId(), 32512u);
  EXPECT_EQ(popup.GetCursorName(), u"NoSuchCursor");
  EXPECT_EQ(popup.SetCursor(u"IDC_WAIT"), 0);
  EXPECT_EQ(popup.GetCursorId(), 32514u);
  // Null resets the cursor, and the name becomes that of the arrow instead of staying empty.
  EXPECT_EQ(popup.SetCursor(nullptr), 0);
  EXPECT_EQ(popup.GetCursorName(), u"IDC_ARROW");

  // The caption goes in as UTF-16 and is read back from the platform as UTF-8.
  EXPECT_EQ(popup.SetWindowCaption(u"日本語 title"), 0);
  EXPECT_EQ(platform::GetWindowText(h), "日本語 title");
}

}  // namespace

#include "common/mirelgl/window/mgl_window_interfaces.h"

namespace mgl_generic_window_test {

// Narrow literals here are Shift-JIS: UTF-8 texts are written as u8.
#define U8(text) reinterpret_cast<const char*>(u8##text)

// Encodes a single UTF-16 unit in one to three bytes, enough for the characters used here. For
// 0x65E5 the parts are 6, 0x17 and 0x25, which give the bytes E6 97 A5. The halves of a surrogate
// pair are not joined.
std::string Utf8Of(char16_t unit) {
  std::string s;
  if (unit < 0x80) {
    s += char(unit);
  } else if (unit < 0x800) {
    s += char(0xC0 | (unit >> 6));
    s += char(0x80 | (unit & 0x3F));
  } else {
    s += char(0xE0 | (unit >> 12));
    s += char(0x80 | ((unit >> 6) & 0x3F));
    s += char(0x80 | (unit & 0x3F));
  }
  return s;
}

// Writes each call as a line to a shared log.
class Recorder : public MGLMouseInterface, public MGLKeyInterface, public MGLCharInputInterface,
                 public MGLCommandInterface {
 public:
  // handles is the answer given to the mouse and key events: true says that the event is used up,
  // false lets it go on to the next listener. Several recorders may share a log, so its lines also
  // show the order between them.
  Recorder(std::string name, std::string* log, bool handles) : m_name(std::move(name)), m_log(log), m_handles(handles) {}
  bool OnMouseMove(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t p) override { return Log("move", x, y, p); }
  void OnMouseLeave(MGLAbstractWindow*, uint64_t p) override { Log("leave", 0, 0, p); }
  bool OnMouseWheel(MGLAbstractWindow*, int32_t w, int32_t x, int32_t y, uint64_t) override {
    // The amount takes the first place in the line, followed by the position; the flags are not
    // logged.
    return Log("wheel", w, x, y);
  }
  bool OnButtonDown(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t p) override { return Log("down", x, y, p); }
  bool OnButtonUp(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t p) override { return Log("up", x, y, p); }
  bool OnKeyDown(MGLAbstractWindow*, uint64_t vkey, uint64_t context) override {
    // Only the part of the context above the low 16 bits is logged, which is 0 for the plain key
    // press in the table.
    return Log("key", int32_t(vkey), int32_t(context >> 16), 0);
  }
  bool OnChar(MGLAbstractWindow*, char16_t unit) override {
    *m_log += m_name + " char " + Utf8Of(unit) + "\n";
    return true;
  }
  bool OnCommand(MGLAbstractWindow*, const char16_t* command, int32_t, int32_t, int32_t, int32_t) override {
    *m_log += m_name + " command ";
    // Narrowing each unit to a char is enough because the commands tested are plain ASCII names.
    for (const char16_t* c = command; *c; ++c) *m_log += char(*c);
    *m_log += "\n";
    return true;
  }

 private:
  bool Log(const char* what, int64_t a, int64_t b, uint64_t c) {
    *m_log += m_name + " " + what + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    return m_handles;
  }
  std::string m_name;
  // Owned by the fixture. The UI thread appends to it during the calls, and Take empties it under
  // the window lock.
  std::string* m_log;
  bool m_handles;
};

class GenericWindowInputTest : public GenericWindowTest {
 protected:
  void SetUp() override {
    GenericWindowTest::SetUp();
    ASSERT_EQ(window.CreateWindow(u"input", 200, 150, 0, nullptr), 0);
    handle = window.GetPlatformWindow();
  }
  void TearDown() override {
    // The recorders were locals of the test body and are gone by now, so the listeners are taken
    // off before the closing can send them anything. The window must be closed before the base
    // class stops the UI thread.
    window.SetMouseInterface(nullptr);
    window.SetDirectMouseInterface(nullptr);
    window.SetKeyInterface(nullptr);
    window.SetCharInputInterface(nullptr);
    window.SetCommandInterface(nullptr);
    window.CloseWindow();
    GenericWindowTest::TearDown();
  }
  // Input pushed so far has reached the listeners.
  std::string Take() {
    EXPECT_TRUE(platform::FlushUiEvents());
    // The method's result does not matter. The call makes this thread wait until the UI thread has
    // got round to it, after the input queued earlier.
    window.CallMethodOnUIThread(TestWindow::Call(&TestWindow::ThreadId), nullptr);
    std::string taken;
    window.LockWindow(-1);
    // The swap hands over the text and leaves the log empty, so each Take returns only what has
    // come since the one before.
    taken.swap(log);
    window.UnlockWindow();
    return taken;
  }
  TestWindow window;
  platform::WindowHandle handle = nullptr;
  std::string log;
};

TEST_F(GenericWindowInputTest, EventTable) {
  // direct answers false, so each mouse event goes on to the second listener and both lines
  // appear, direct first.
  Recorder mouse("mouse", &log, true), direct("direct", &log, false);
  window.SetMouseInterface(&mouse);
  window.SetDirectMouseInterface(&direct);
  window.SetKeyInterface(&mouse);
  window.SetCharInputInterface(&mouse);
  struct Case {
    const char* what;
    std::function<void()> push;
    // Searched for as a part of the log, so a case may give just the beginning of a line, as the
    // wheel does because its position is not fixed here.
    const char* expected;
  };
  // The button stands in the bits from 16 up: 0 for left, 65536 (1 << 16) for right and 131072 (2
  // << 16) for middle. Two wheel steps back give -2 * 256 = -512.
  const Case cases[] = {
      {"move", [&] { platform::PushWindowMouseMove(handle, 10, 20); },
       "direct move 10 20 0\nmouse move 10 20 0\n"},
      {"left down", [&] { platform::PushWindowMouseButton(handle, 1, true, 5, 6); },
       "direct down 5 6 0\nmouse down 5 6 0\n"},
      {"right up", [&] { platform::PushWindowMouseButton(handle, 2, false, 7, 8); },
       "direct up 7 8 65536\nmouse up 7 8 65536\n"},
      {"middle down", [&] { platform::PushWindowMouseButton(handle, 3, true, 1, 2); },
       "direct down 1 2 131072\nmouse down 1 2 131072\n"},
      {"wheel", [&] { platform::PushWindowMouseWheel(handle, -2); }, "direct wheel -512"},
      {"key", [&] { platform::PushWindowKey(handle, 'A', true); }, "mouse key 65 0 0\n"},
      {"ascii", [&] { platform::PushWindowText(handle, "a"); }, "mouse char a\n"},
      {"japanese", [&] { platform::PushWindowText(handle, U8("日")); }, U8("mouse char 日\n")},
      {"outside Shift-JIS", [&] { platform::PushWindowText(handle, U8("한")); }, U8("mouse char 한\n")},
      {"sent lead and trail bytes",
       [&] {
         platform::PostToWindow(handle, platform::WM_CHAR, 0x93, 0);  // Shift-JIS 0x93FA
         // The two bytes come as separate messages. The first alone must not give a character;
         // both together give a single one.
         platform::PostToWindow(handle, platform::WM_CHAR, 0xFA, 0);
       },
       U8("mouse char 日\n")},
      {"leave", [&] { platform::PushWindowMouseLeave(handle); }, "direct leave 0 0 0\nmouse leave 0 0 0\n"},
  };
  for (const Case& c : cases) {
    c.push();
    const std::string got = Take();
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.what << ": " << got;
  }
}

TEST_F(GenericWindowInputTest, DirectListenerFirstAndWheelScale) {
  // Here direct answers true, so the event stops there and the other listener has no line in the
  // log.
  Recorder mouse("mouse", &log, true), direct("direct", &log, true);
  window.SetMouseInterface(&mouse);
  window.SetDirectMouseInterface(&direct);
  platform::PushWindowMouseButton(handle, 1, true, 3, 4);
  EXPECT_EQ(Take(), "direct down 3 4 0\n");
  // The high word is a signed distance with 120 to a step, scaled to 256 a step: 60 gives 60 * 256
  // / 120 = 128. For -1 the quotient is about -2.13, which becomes -2.
  EXPECT_EQ(MGLGenericWindow::WheelAmount(uintptr_t(120) << 16), 256);
  EXPECT_EQ(MGLGenericWindow::WheelAmount(uintptr_t(uint16_t(-240)) << 16), -512);
  EXPECT_EQ(MGLGenericWindow::WheelAmount(uintptr_t(60) << 16), 128);
  EXPECT_EQ(MGLGenericWindow::WheelAmount(uintptr_t(uint16_t(-1)) << 16), -2);  // truncated toward zero
}

TEST_F(GenericWindowInputTest, F12WithoutKeyListenerAndCloseSendsOnlyTheCommand) {
  EXPECT_FALSE(window.IsFrameRateTrace());
  // Key 123 is F12. With no key listener set it toggles the trace, so the second press switches it
  // off again.
  platform::PushWindowKey(handle, 123, true);
  // The text is not needed; Take is called to wait until the key has been handled.
  Take();
  EXPECT_TRUE(window.IsFrameRateTrace());
  platform::PushWindowKey(handle, 123, true);
  Take();
  EXPECT_FALSE(window.IsFrameRateTrace());

  Recorder commands("cmd", &log, true);
  window.SetCommandInterface(&commands);
  platform::PushWindowClose(handle);  // the close box is refused without flagAllowClose
  EXPECT_EQ(Take(), "");
  window.SetCommandInterface(nullptr);
  // With closing allowed but nobody listening for commands, the close box still does not destroy
  // the window.
  window.SetOptionalFlags(MGLAbstractWindow::flagAllowClose);
  platform::PushWindowClose(handle);  // without a command listener: nothing
  Take();
  EXPECT_TRUE(platform::IsWindow(handle));
  window.SetCommandInterface(&commands);
  platform::PushWindowClose(handle);
  EXPECT_EQ(Take(), "cmd command ID_APP_EXIT\n");
  // The command only tells the listener of the wish to close. The window stays until the program
  // itself closes it.
  EXPECT_TRUE(platform::IsWindow(handle));
  // Taken off while the recorder still exists, as it is destroyed at the end of this body and the
  // window lives on until TearDown.
  window.SetCommandInterface(nullptr);
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef U8
