// Disabled windows and calls posted to a window's thread, under SDL's
// offscreen driver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "support/window_pump.h"


namespace window_enable_test {
using namespace platform;
using test_support::DeliverInput;
using test_support::PumpUntil;

// Opens one visible popup whose procedure notes each message here and passes it on, so the tests
// can count what the window received. The fixture starts the UI thread, registers the class and
// creates the window, and takes them down in reverse. One test pushes keys at the window while it
// is disabled and again when enabled; the other posts a call from a second thread and pumps this
// thread's messages until it has run.
std::vector<uint32_t> g_messages;

intptr_t Record(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_messages.push_back(message);
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

// Only its address is used: registering, creating and unregistering must all name the same
// instance.
int g_instance;
const char kClass[] = "EnableTestWindow";

class WindowEnableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    WindowClass c;
    c.procedure = &Record;
    c.instance = &g_instance;
    c.className = kClass;
    ASSERT_NE(RegisterWindowClass(c), 0);
    m_window = CreateWindow(0, kClass, "w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, 0, &g_instance, nullptr);
    ASSERT_NE(m_window, nullptr);
    // Drops messages from the window's creation and from an earlier test, so counts start at zero.
    g_messages.clear();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT ended SetUp early, and the window is null then.
    if (m_window) DestroyWindow(m_window);
    UnregisterWindowClass(kClass, &g_instance);
    StopUiThread();
  }
  static int Count(uint32_t message) {
    int n = 0;
    for (uint32_t m : g_messages) n += m == message;
    return n;
  }
  WindowHandle m_window = nullptr;
};

TEST_F(WindowEnableTest, DisabledWindowTakesNoInput) {
  EXPECT_TRUE(IsWindowEnabled(m_window));
  // The result tells whether the window was disabled before, not whether the call worked.
  EXPECT_FALSE(EnableWindow(m_window, false));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(m_window));
  EXPECT_EQ(Count(WM_ENABLE), 1);
  EXPECT_TRUE(GetWindowStyle(m_window) & WS_DISABLED);
  PushWindowKey(m_window, 'A', true);
  PushWindowKey(m_window, 'A', false);
  // Without delivering the pushed keys first, a count of zero would prove nothing.
  DeliverInput();
  EXPECT_EQ(Count(WM_KEYDOWN), 0);
  EXPECT_TRUE(EnableWindow(m_window, true));  // was disabled
  EXPECT_TRUE(EnableWindow(m_window, true) == false);  // no change the second time
  // Still two, because enabling an enabled window sends no WM_ENABLE.
  EXPECT_EQ(Count(WM_ENABLE), 2);
  PushWindowKey(m_window, 'A', true);
  PushWindowKey(m_window, 'A', false);
  EXPECT_TRUE(PumpUntil([] { return Count(WM_KEYDOWN) == 1; }));
  EXPECT_FALSE(IsWindowEnabled(nullptr));
}

TEST_F(WindowEnableTest, PostedCallsRunOnTheWindowsThread) {
  struct Call {
    std::atomic<uint32_t> thread{0};
    std::atomic<int> runs{0};
  } call;
  WindowCallRoutine routine = [](void* argument) {
    auto* c = static_cast<Call*>(argument);
    // Stored before the count goes up, so the id is in place once runs reads 1.
    c->thread = CurrentThreadId32();
    ++c->runs;
  };
  std::thread poster([&] { EXPECT_TRUE(PostWindowCall(m_window, routine, &call)); });
  // The join returns although no message loop is running, so posting does not wait for the
  // routine.
  poster.join();
  EXPECT_EQ(call.runs, 0);  // waits for the message loop
  ASSERT_TRUE(PumpUntil([&] { return call.runs == 1; }));
  EXPECT_EQ(call.thread, CurrentThreadId32());
  for (uint32_t m : g_messages) EXPECT_LT(m, kFirstRegisteredMessage);  // the procedure never saw it
  EXPECT_FALSE(PostWindowCall(m_window, nullptr, &call));
  EXPECT_FALSE(PostWindowCall(nullptr, routine, &call));
}

}  // namespace
