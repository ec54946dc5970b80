// The engine's windows under SDL's offscreen driver: classes, creation,
// messages from SDL events, sending across threads, timers, geometry,
// focus, capture and painting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/window_internal.h"
#include "support/window_pump.h"


namespace platform_window_test {
using namespace platform;
using test_support::DeliverInput;
using test_support::DrainMessages;
using test_support::PumpFor;
using test_support::PumpUntil;

constexpr uint32_t kAnswer = WM_USER + 1;  // the window answers wParam * 2

// One call of the window procedure. For WM_NCCREATE and WM_SIZING lParam is an address; it is kept
// here as a number and not followed after the call.
struct Seen {
  WindowHandle window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// Has no lock: the windows are made on the test's thread, and their procedure runs there even when
// another thread sends the message.
std::vector<Seen> g_seen;
// Both refusals are read while CreateWindow runs, so a test sets them before it creates the
// window.
bool g_refuseNcCreate = false;
bool g_refuseCreate = false;
void* g_createParam = nullptr;
WindowRect g_painted{};
int g_routineTicks = 0;
int32_t g_sizingWidth = 0;  // WM_SIZING makes the window this wide (0: leaves it)

// Records a message before handling it, so messages sent from inside the default handling follow
// the one that caused them.
intptr_t Recorder(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_seen.push_back({window, message, wParam, lParam});
  switch (message) {
    case WM_NCCREATE:
      g_createParam = reinterpret_cast<WindowCreateInfo*>(lParam)->createParam;
      // The two creation messages refuse with different values: 0 here, -1 for WM_CREATE.
      if (g_refuseNcCreate) return 0;
      break;
    case WM_CREATE:
      if (g_refuseCreate) return -1;
      break;
    // BeginPaint hands over the gathered update area, which is copied for the tests to compare.
    // After the pair GetUpdateRect finds nothing left to paint.
    case WM_PAINT: {
      PaintRecord paint;
      BeginPaint(window, &paint);
      g_painted = paint.paint;
      EndPaint(window, &paint);
      return 0;
    }
    case kAnswer: return static_cast<intptr_t>(wParam * 2);
    case WM_SIZING:
      // The rectangle is both input and answer: the right edge is moved and 1 returned to say so.
      // With a width of 350 and left at 100, right becomes 450. Width 0 falls through to the
      // default handling.
      if (g_sizingWidth) {
        auto* rect = reinterpret_cast<WindowRect*>(lParam);
        rect->right = rect->left + g_sizingWidth;
        return 1;
      }
      break;
  }
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

void CountingRoutine(WindowHandle, uint32_t message, uintptr_t id, uint32_t) {
  if (message == WM_TIMER && id == 9) ++g_routineTicks;
}

const char kClass[] = "PlatformTestWindow";
int g_instance;  // stands for the module that registers the class

// Gives each test a running UI thread and a freshly registered class, and takes both down again.
// Windows made through Make are remembered, so a test may leave them open.
class PlatformWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    // These globals outlive the fixture, so what an earlier test left in them is cleared here.
    g_seen.clear();
    g_refuseNcCreate = g_refuseCreate = false;
    g_routineTicks = 0;
    g_sizingWidth = 0;
    WindowClass c;
    c.style = CS_DBLCLKS;
    c.procedure = &Recorder;
    c.windowExtraBytes = 8;
    c.instance = &g_instance;
    c.className = kClass;
    // Registering a name twice for one instance fails, so this also depends on the previous
    // TearDown having unregistered the class.
    ASSERT_NE(RegisterWindowClass(c), 0);
  }
  void TearDown() override {
    // Windows go before their class, because a class that still has a window cannot be
    // unregistered. Handles may be dead already, destroyed by the test or together with their
    // parent.
    for (WindowHandle w : m_windows)
      if (IsWindow(w)) DestroyWindow(w);
    UnregisterWindowClass(kClass, &g_instance);
    StopUiThread();
  }

  // The default WS_POPUP style has no caption or border, so the client area and the window
  // rectangle have the same size. Tests that expect creation to fail call CreateWindow themselves,
  // since a null handle is a failure here.
  WindowHandle Make(int32_t x = 100, int32_t y = 120, int32_t width = 300, int32_t height = 200,
                    uint32_t style = WS_POPUP, WindowHandle parent = nullptr) {
    WindowHandle w = CreateWindow(0, kClass, "test", style, x, y, width, height, parent, 0, &g_instance, this);
    EXPECT_NE(w, nullptr);
    m_windows.push_back(w);
    return w;
  }

  // The messages seen for the window since the last call, in order.
  static std::vector<Seen> Take(WindowHandle window) {
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
      if (s.window == window) out.push_back(s);
    // Drops the records of every window, not just the one asked for. A test that needs the
    // messages of two windows from the same step must read g_seen itself.
    g_seen.clear();
    return out;
  }
  static std::vector<uint32_t> Numbers(const std::vector<Seen>& seen) {
    std::vector<uint32_t> out;
    for (const Seen& s : seen) out.push_back(s.message);
    return out;
  }
  // Matches wParam too, which for WM_TIMER is the timer's id and for WM_PAINT is 0.
  static int Count(const std::vector<Seen>& seen, uint32_t message, uintptr_t wParam) {
    int n = 0;
    for (const Seen& s : seen) n += s.message == message && s.wParam == wParam;
    return n;
  }

  std::vector<WindowHandle> m_windows;
};


TEST_F(PlatformWindowTest, ClassesAreFoundByNameAndInstanceAndHeldByTheirWindows) {
  WindowClass twin;
  twin.procedure = &Recorder;
  twin.instance = &g_instance;
  twin.className = "platformtestWINDOW";  // names compare without case
  EXPECT_EQ(RegisterWindowClass(twin), 0);
  twin.windowExtraBytes = kMaxWindowExtraBytes + 1;
  // With another instance the name no longer clashes with the fixture's class, which leaves the
  // extra bytes, one over the limit, as the reason for the refusal.
  twin.instance = nullptr;
  EXPECT_EQ(RegisterWindowClass(twin), 0);

  EXPECT_EQ(CreateWindow(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 10, 10, nullptr, 0, &g_instance, nullptr), nullptr);
  // Another module does not see a class that is not global.
  int other;
  EXPECT_EQ(CreateWindow(0, kClass, "x", WS_POPUP, 0, 0, 10, 10, nullptr, 0, &other, nullptr), nullptr);
  EXPECT_EQ(CreateWindow(0, kClass, "x", WS_CHILD, 0, 0, 10, 10, nullptr, 0, &g_instance, nullptr), nullptr)
      << "a child needs a parent";
  // Starts as a non-null value, so the check below also fails if the call on the UI thread never
  // ran.
  WindowHandle onUiThread = reinterpret_cast<WindowHandle>(1);
  RunOnUiThread([&] {
    onUiThread = CreateWindow(0, kClass, "x", WS_POPUP, 0, 0, 10, 10, nullptr, 0, &g_instance, nullptr);
  });
  EXPECT_EQ(onUiThread, nullptr) << "the UI thread has no loop to serve a window";

  WindowHandle w = Make();
  EXPECT_FALSE(UnregisterWindowClass(kClass, &g_instance)) << "the class has a window";
  // A value takes four bytes: at offset 4 it ends exactly at the class's eighth extra byte, at
  // offset 5 it would end at the ninth. Setting returns the former value, 0 in a new window.
  EXPECT_EQ(SetWindowExtraValue(w, 4, 77), 0);
  EXPECT_EQ(GetWindowExtraValue(w, 4), 77);
  EXPECT_EQ(SetWindowExtraValue(w, 5, 1), 0) << "past the eight extra bytes";
  EXPECT_EQ(GetWindowExtraValue(w, 5), 0);
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterWindowClass(kClass, &g_instance));
  EXPECT_FALSE(UnregisterWindowClass(kClass, &g_instance));

  // Names that differ just in case share one number, and an empty name gets 0, which is no message
  // number.
  EXPECT_EQ(RegisterWindowMessage("EInputFilter_BeginFilter"), RegisterWindowMessage("einputfilter_beginfilter"));
  EXPECT_GE(RegisterWindowMessage("EInputFilter_BeginFilter"), kFirstRegisteredMessage);
  EXPECT_NE(RegisterWindowMessage("one"), RegisterWindowMessage("two"));
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST_F(PlatformWindowTest, CreationShowingAndDestructionSendTheirMessagesInOrder) {
  WindowHandle w = Make();
  EXPECT_EQ(g_createParam, this);
  // Nothing is pumped before this check: the four messages are sent while CreateWindow runs.
  EXPECT_EQ(Numbers(Take(w)), (std::vector<uint32_t>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_NE(GetWindowSurfaceId(w), 0u);
  EXPECT_FALSE(IsWindowVisible(w));

  // The result is the former visibility, so showing a hidden window returns false although it
  // succeeds.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  std::vector<Seen> shown = Take(w);
  // A lower bound, as further messages may follow the three whose order matters.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0].message, WM_SHOWWINDOW);
  EXPECT_EQ(shown[1].message, WM_ACTIVATE);
  EXPECT_EQ(shown[1].wParam, WA_ACTIVE);
  EXPECT_EQ(shown[2].message, WM_SETFOCUS);
  EXPECT_TRUE(GetWindowStyle(w) & WS_VISIBLE);
  EXPECT_EQ(GetFocusWindow(), w);

  ASSERT_TRUE(DestroyWindow(w));
  // The active window loses activation and focus before it hears WM_DESTROY. The records can still
  // be looked up, since Take compares the handle's value and does not use the window.
  EXPECT_EQ(Numbers(Take(w)), (std::vector<uint32_t>{WM_ACTIVATE, WM_KILLFOCUS, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_FALSE(PostToWindow(w, WM_USER, 0, 0));
  EXPECT_EQ(GetFocusWindow(), nullptr);

  // A procedure may refuse its window at either creation message.
  g_refuseNcCreate = true;
  EXPECT_EQ(CreateWindow(0, kClass, "x", WS_POPUP, 0, 0, 10, 10, nullptr, 0, &g_instance, nullptr), nullptr);
  g_refuseNcCreate = false;
  g_refuseCreate = true;
  // The refused creation returns no handle to filter by, so the whole record is emptied first and
  // compared below.
  g_seen.clear();
  EXPECT_EQ(CreateWindow(0, kClass, "x", WS_POPUP, 0, 0, 10, 10, nullptr, 0, &g_instance, nullptr), nullptr);
  // A refusal at WM_CREATE still brings WM_DESTROY and WM_NCDESTROY, so a procedure can release
  // there what it set up in WM_NCCREATE.
  EXPECT_EQ(Numbers(g_seen), (std::vector<uint32_t>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  // A window made by another thread is that thread's to destroy.
  g_refuseCreate = false;
  WindowHandle mine = Make();
  // Starts true, so that false can come from the refused call alone.
  bool destroyed = true;
  std::thread([&] { destroyed = DestroyWindow(mine); }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(IsWindow(mine));
}

TEST_F(PlatformWindowTest, SdlInputArrivesAsWindowMessages) {
  WindowHandle w = Make();
  ShowWindow(w, SW_SHOW);
  DrainMessages();
  // The key state is the process's: release the keys used here, which an
  // earlier test may have left held.
  for (uint32_t vk : {uint32_t('A'), uint32_t('X'), uint32_t(VK_MENU), uint32_t(VK_RETURN)}) PushWindowKey(w, vk, false);
  DeliverInput();
  Take(w);

  // One input and the last message it must lead to. The cases build on each other through the key
  // and button state, so their order matters: "A held" carries kKeyWasDown because "A down" came
  // before it.
  struct Case {
    const char* what;
    std::function<void()> give;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  // For keys, lParam holds a repeat count of 1 plus the state flags. For mouse buttons, wParam
  // holds the buttons still down after the event, so a release gives 0; the extra button also
  // names itself in the high word, on release too.
  const Case cases[] = {
      {"A down", [&] { PushWindowKey(w, 'A', true); }, WM_KEYDOWN, 'A', 1},
      {"A held", [&] { PushWindowKey(w, 'A', true); }, WM_KEYDOWN, 'A', 1 | kKeyWasDown},
      {"A up", [&] { PushWindowKey(w, 'A', false); }, WM_KEYUP, 'A', 1 | kKeyWasDown | kKeyReleased},
      {"Alt down", [&] { PushWindowKey(w, VK_MENU, true); }, WM_SYSKEYDOWN, VK_MENU, 1 | kKeyAltHeld},
      {"Alt+X", [&] { PushWindowKey(w, 'X', true); }, WM_SYSKEYDOWN, 'X', 1 | kKeyAltHeld},
      {"X up", [&] { PushWindowKey(w, 'X', false); }, WM_SYSKEYUP, 'X', 1 | kKeyAltHeld | kKeyWasDown | kKeyReleased},
      {"Alt up", [&] { PushWindowKey(w, VK_MENU, false); }, WM_SYSKEYUP, VK_MENU,
       1 | kKeyAltHeld | kKeyWasDown | kKeyReleased},
      {"Enter", [&] { PushWindowKey(w, VK_RETURN, true); }, WM_CHAR, 13, 1},  // after its WM_KEYDOWN
      {"move", [&] { PushWindowMouseMove(w, 10, 20); }, WM_MOUSEMOVE, 0, PackPoint(10, 20)},
      {"left down", [&] { PushWindowMouseButton(w, 1, true, 5, 6); }, WM_LBUTTONDOWN, MK_LBUTTON, PackPoint(5, 6)},
      {"left up", [&] { PushWindowMouseButton(w, 1, false, 5, 6); }, WM_LBUTTONUP, 0, PackPoint(5, 6)},
      {"right down", [&] { PushWindowMouseButton(w, 2, true, 7, 8); }, WM_RBUTTONDOWN, MK_RBUTTON, PackPoint(7, 8)},
      {"right up", [&] { PushWindowMouseButton(w, 2, false, 7, 8); }, WM_RBUTTONUP, 0, PackPoint(7, 8)},
      {"middle down", [&] { PushWindowMouseButton(w, 3, true, 1, 2); }, WM_MBUTTONDOWN, MK_MBUTTON, PackPoint(1, 2)},
      {"middle up", [&] { PushWindowMouseButton(w, 3, false, 1, 2); }, WM_MBUTTONUP, 0, PackPoint(1, 2)},
      {"extra down", [&] { PushWindowMouseButton(w, 4, true, 3, 4); }, WM_XBUTTONDOWN,
       MK_XBUTTON1 | XBUTTON1 << 16, PackPoint(3, 4)},
      {"extra up", [&] { PushWindowMouseButton(w, 4, false, 3, 4); }, WM_XBUTTONUP, XBUTTON1 << 16, PackPoint(3, 4)},
      {"leave", [&] { PushWindowMouseLeave(w); }, WM_MOUSELEAVE, 0, 0},
  };
  for (const Case& c : cases) {
    c.give();
    DeliverInput();
    std::vector<Seen> seen = Take(w);
    ASSERT_FALSE(seen.empty()) << c.what;
    // One input may give several messages, as Enter gives WM_KEYDOWN and then WM_CHAR, so the last
    // one is compared.
    const Seen& last = seen.back();
    EXPECT_EQ(last.message, c.message) << c.what;
    EXPECT_EQ(last.wParam, c.wParam) << c.what;
    EXPECT_EQ(last.lParam, c.lParam) << c.what;
  }
  PushWindowKey(w, VK_RETURN, false);

  // The wheel: a signed delta of 120 a click in the high word.
  PushWindowMouseWheel(w, 1);
  PushWindowMouseWheel(w, -2);
  DeliverInput();
  std::vector<Seen> wheel;
  for (const Seen& s : Take(w))
    if (s.message == WM_MOUSEWHEEL) wheel.push_back(s);
  ASSERT_EQ(wheel.size(), 2u);
  EXPECT_EQ(HighSigned(static_cast<intptr_t>(wheel[0].wParam)), 120);
  EXPECT_EQ(HighSigned(static_cast<intptr_t>(wheel[1].wParam)), -240);
  // The sign has to reach bit 31: -240 is 0xFF10 in the high word, which makes the low 32 bits
  // 0xFF100000, negative as a signed number.
  EXPECT_LT(static_cast<int32_t>(wheel[1].wParam), 0);

  // Text comes as Shift-JIS bytes; the key state follows the keys taken.
  PushWindowText(w, "\xE3\x81\x82");  // あ
  PushWindowKey(w, VK_SHIFT, true);
  DeliverInput();
  std::vector<Seen> text = Take(w);
  ASSERT_GE(text.size(), 3u);
  // The UTF-8 bytes E3 81 82 become the Shift-JIS bytes 82 A0, each in a WM_CHAR of its own, lead
  // byte first. The Shift key's message comes after them.
  EXPECT_EQ(text[0].message, WM_CHAR);
  EXPECT_EQ(text[0].wParam, 0x82u);
  EXPECT_EQ(text[1].wParam, 0xA0u);
  EXPECT_TRUE(IsKeyDown(VK_SHIFT));
  PushWindowKey(w, VK_SHIFT, false);
  DeliverInput();
  EXPECT_FALSE(IsKeyDown(VK_SHIFT));

  // The close box: the default handling destroys the window.
  PushWindowClose(w);
  DeliverInput();
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(PlatformWindowTest, SendingToAnotherThreadsWindowWaitsForItsLoop) {
  WindowHandle w = Make();
  // Steps the two threads through the test: 1, the first answer has arrived; 2, the owner has
  // stopped pumping; 3, the second send has returned. The plain variables are written before the
  // step that announces them, so the other thread reads them in order.
  std::atomic<int> phase{0};
  intptr_t answer = 0;
  bool timedOut = true;
  std::thread sender([&] {
    answer = SendToWindow(w, kAnswer, 21, 0);
    phase = 1;
    while (phase.load() != 2) Sleep(1);
    intptr_t ignored;
    timedOut = !SendToWindowTimeout(w, kAnswer, 1, 0, 50, &ignored);
    phase = 3;
  });
  // The sender stays blocked until this loop runs the window's procedure, which answers 21 * 2 =
  // 42.
  ASSERT_TRUE(PumpUntil([&] { return phase.load() == 1; }));
  EXPECT_EQ(answer, 42);
  // The owner does not take messages now: the second send gives up.
  uint64_t start = TickCount64();
  phase = 2;
  while (phase.load() != 3 && TickCount64() - start < test_support::kWindowTimeoutMs) Sleep(5);
  // Joining first makes timedOut final before it is read.
  sender.join();
  EXPECT_TRUE(timedOut);
  // The clock was started before the sender was let go, so the full 50 ms wait lies inside the
  // measured time; 45 leaves room for a coarse tick count.
  EXPECT_GE(TickCount64() - start, 45u);
  DrainMessages();
  // The second send carried wParam 1 and the first 21, so the count cannot mistake one for the
  // other.
  EXPECT_EQ(Count(Take(w), kAnswer, 1), 0) << "a withdrawn message is not handled later";

  // A thread that ends without taking its messages fails its senders.
  std::atomic<uint32_t> id{0};
  // The queue is made before the id is published, so the sender finds a queue to send to. The
  // thread then sleeps and ends without reading it.
  std::thread receiver([&] {
    EnsureMessageQueue();
    id = CurrentThreadId32();
    Sleep(60);
  });
  while (!id.load()) Sleep(1);
  int dummy;
  intptr_t result = 5;
  // With an infinite timeout it is the receiver's end that frees this call; if that did not fail
  // waiting senders, the test would hang here.
  EXPECT_FALSE(SendWindowMessage(id.load(), &dummy, WM_USER, 0, 0, kInfinite, &result));
  receiver.join();
}

TEST_F(PlatformWindowTest, TimersTickWithTheirIdAndOnlyKnownRoutinesAreCalled) {
  WindowHandle w = Make();
  DrainMessages();
  Take(w);
  EXPECT_EQ(SetWindowTimer(w, 7, 15, nullptr), 7u);
  // Two ticks are awaited, as one would not show that the timer repeats.
  ASSERT_TRUE(PumpUntil([&] {
    int n = 0;
    for (const Seen& s : g_seen) n += s.message == WM_TIMER && s.wParam == 7;
    return n >= 2;
  }));
  // Ticks do not pile up behind a thread that does not take them.
  Sleep(120);
  g_seen.clear();
  const uint64_t drainStart = TickCount64();
  DrainMessages();
  const uint64_t drained = TickCount64() - drainStart;
  // One tick waited for the drain; a drain the machine slows sees the next
  // ones fall due while it runs, never the eight the pause would have piled up.
  const int ticks = Count(Take(w), WM_TIMER, 7);
  EXPECT_GE(ticks, 1);
  // The pause covers 120 / 15 = 8 periods. A drain that takes no time may see up to 2 ticks, one
  // that takes 30 ms up to 2 + 30 / 15 = 4.
  EXPECT_LE(ticks, 2 + static_cast<int>(drained / 15));
  EXPECT_TRUE(KillWindowTimer(w, 7));
  EXPECT_FALSE(KillWindowTimer(w, 7));
  // Four periods long, so a timer still running, or a tick left in the queue, would show.
  PumpFor(60);
  EXPECT_EQ(Count(Take(w), WM_TIMER, 7), 0);

  // With a routine the tick goes to it, not to the procedure.
  EXPECT_EQ(SetWindowTimer(w, 9, 15, &CountingRoutine), 9u);
  ASSERT_TRUE(PumpUntil([] { return g_routineTicks >= 2; }));
  EXPECT_EQ(Count(Take(w), WM_TIMER, 9), 0);
  KillWindowTimer(w, 9);
  // A posted tick names a routine the window does not hold: the procedure
  // gets it as a plain message.
  int before = g_routineTicks;
  // Timer 9 was killed just above. An address in lParam is therefore not enough to get a routine
  // called: it must belong to a timer the window has.
  PostToWindow(w, WM_TIMER, 9, reinterpret_cast<intptr_t>(&CountingRoutine));
  DrainMessages();
  EXPECT_EQ(g_routineTicks, before);
  EXPECT_EQ(Count(Take(w), WM_TIMER, 9), 1);
}

TEST_F(PlatformWindowTest, AWindowAskedForFullScreenIsSoWhileItCoversADisplay) {
  WindowRect screen{};
  ASSERT_TRUE(GetDisplayBounds(0, &screen));
  const int32_t w = screen.right - screen.left, h = screen.bottom - screen.top;
  // A captioned window: only the request makes it full-screen.
  WindowHandle window = Make(screen.left + 5, screen.top, w, h, WS_CAPTION | WS_VISIBLE);
  EXPECT_FALSE(SetWindowFullScreen(nullptr, true));
  ASSERT_TRUE(SetWindowFullScreen(window, true));
  // The request is remembered but has no effect yet: the window is as large as the display but
  // lies 5 pixels to its right.
  EXPECT_FALSE(IsWindowFullScreen(window));
  MoveWindow(window, screen.left, screen.top, w, h, true);
  EXPECT_TRUE(IsWindowFullScreen(window));
  MoveWindow(window, screen.left + 5, screen.top, w, h, true);
  EXPECT_FALSE(IsWindowFullScreen(window)) << "no longer covers the display";
  // The request outlives the time the window was off the display, so moving back is enough and no
  // second call is made.
  MoveWindow(window, screen.left, screen.top, w, h, true);
  EXPECT_TRUE(IsWindowFullScreen(window));
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_FALSE(IsWindowFullScreen(window));
  ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(IsWindowFullScreen(window));
  // The window still covers the display here; withdrawing the request is what ends the full-screen
  // state.
  ASSERT_TRUE(SetWindowFullScreen(window, false));
  EXPECT_FALSE(IsWindowFullScreen(window));
}

TEST_F(PlatformWindowTest, MovingAndSizingKeepTheGeometryAndReportIt) {
  WindowHandle w = Make(100, 120, 300, 200);
  WindowRect r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 120);
  // Right and bottom are position plus size: 100 + 300 = 400 and 120 + 200 = 320.
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 320);
  WindowPoint p{10, 10};
  ClientToScreen(w, &p);
  EXPECT_EQ(p.x, 110);
  EXPECT_EQ(p.y, 130);
  ScreenToClient(w, &p);
  EXPECT_EQ(p.x, 10);
  Take(w);

  ASSERT_TRUE(SetWindowPos(w, kInsertTop, 50, 60, 320, 240, SWP_NOZORDER));
  // Both messages are sent within the call, position first, so no pumping is needed before they
  // are read.
  std::vector<Seen> seen = Take(w);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WM_MOVE);
  EXPECT_EQ(seen[0].lParam, PackPoint(50, 60));
  EXPECT_EQ(seen[1].message, WM_SIZE);
  EXPECT_EQ(seen[1].lParam, PackPoint(320, 240));
  // Just the width differs from the current geometry, so no WM_MOVE is sent.
  ASSERT_TRUE(MoveWindow(w, 50, 60, 330, 240, true));
  EXPECT_EQ(Numbers(Take(w)), std::vector<uint32_t>{WM_SIZE});
  // SWP_NOSIZE makes the call ignore the 1 by 1 size; the client size checked below is still 330
  // by 240.
  ASSERT_TRUE(SetWindowPos(w, kInsertTop, 70, 80, 1, 1, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(Numbers(Take(w)), std::vector<uint32_t>{WM_MOVE});
  GetClientRect(w, &r);
  EXPECT_EQ(r.right, 330);
  EXPECT_EQ(r.bottom, 240);
  // The window system's own reports of these changes add nothing.
  FlushUiEvents();
  DrainMessages();
  for (const Seen& s : Take(w)) EXPECT_TRUE(s.message != WM_MOVE && s.message != WM_SIZE) << s.message;

  WindowPlacement placement;
  ASSERT_TRUE(GetWindowPlacement(w, &placement));
  EXPECT_EQ(placement.showCommand, static_cast<uint32_t>(SW_SHOWNORMAL));
  EXPECT_EQ(placement.normalPosition.left, 70);
  // 70 + 330: the placement follows the last move and the last size.
  EXPECT_EQ(placement.normalPosition.right, 400);

  // A child lies in its parent's client area and has no SDL window.
  WindowHandle child = Make(10, 20, 50, 40, WS_CHILD, w);
  EXPECT_EQ(GetWindowSurfaceId(child), 0u);
  EXPECT_EQ(GetParentWindow(child), w);
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child's 10, 20 count from the parent's client origin, now at 70, 80, which gives 80, 100
  // on the screen.
  EXPECT_EQ(r.left, 80);
  EXPECT_EQ(r.top, 100);
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
}

// The window system moves the focus out of the application and back: the
// application's activation comes before the window's.
TEST_F(PlatformWindowTest, ApplicationActivationFollowsTheSystemFocus) {
  WindowHandle a = Make(0, 0, 100, 100);
  ShowWindow(a, SW_SHOW);
  Take(a);
  // One focus report from the window system and what the window must hear. Each step starts from
  // the state the one before left, which is why the second gain in a row expects nothing.
  struct Step {
    bool gained;
    std::vector<uint32_t> expected;
    uintptr_t appWParam;
  };
  const Step steps[] = {
      {false, {WM_ACTIVATEAPP, WM_ACTIVATE, WM_KILLFOCUS}, 0},
      {true, {WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS}, 1},
      {true, {}, 0},  // already active: nothing
  };
  for (const Step& step : steps) {
    PushWindowFocus(a, step.gained);
    DeliverInput();
    std::vector<Seen> seen;
    for (const Seen& s : Take(a))
      if (s.message == WM_ACTIVATEAPP || s.message == WM_ACTIVATE || s.message == WM_KILLFOCUS ||
          s.message == WM_SETFOCUS)
        seen.push_back(s);
    // Asserted rather than expected, since the check below reads the first entry, which must be
    // WM_ACTIVATEAPP.
    ASSERT_EQ(Numbers(seen), step.expected);
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].wParam, step.appWParam);
    }
  }
}

TEST_F(PlatformWindowTest, FocusActivationAndCaptureMoveBetweenWindows) {
  WindowHandle a = Make(0, 0, 100, 100), b = Make(200, 0, 100, 100);
  ShowWindow(a, SW_SHOW);
  Take(a);
  ShowWindow(b, SW_SHOW);
  // Showing b takes activation and focus from a. Both messages name b as the other window,
  // WM_ACTIVATE in lParam and WM_KILLFOCUS in wParam.
  std::vector<Seen> seenA = Take(a);
  ASSERT_EQ(Numbers(seenA), (std::vector<uint32_t>{WM_ACTIVATE, WM_KILLFOCUS}));
  EXPECT_EQ(seenA[0].wParam, WA_INACTIVE);
  EXPECT_EQ(seenA[0].lParam, reinterpret_cast<intptr_t>(b));
  EXPECT_EQ(seenA[1].wParam, reinterpret_cast<uintptr_t>(b));
  EXPECT_EQ(GetFocusWindow(), b);
  // Non-null at the start, so the null checked below must have come from the other thread's call.
  WindowHandle elsewhere = reinterpret_cast<WindowHandle>(1);
  std::thread([&] { elsewhere = GetFocusWindow(); }).join();
  EXPECT_EQ(elsewhere, nullptr) << "the focus window is the owner thread's";

  // The window system takes the focus away.
  PushWindowFocus(b, false);
  DeliverInput();
  std::vector<Seen> lost;
  for (const Seen& s : Take(b))
    if (s.message == WM_ACTIVATE || s.message == WM_KILLFOCUS) lost.push_back(s);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].wParam, WA_INACTIVE);
  EXPECT_EQ(GetFocusWindow(), nullptr);

  // The result is the window that held the capture before, null when there was none.
  EXPECT_EQ(SetCaptureWindow(a), nullptr);
  EXPECT_EQ(SetCaptureWindow(b), a);
  std::vector<Seen> changed = Take(a);
  ASSERT_EQ(Numbers(changed), std::vector<uint32_t>{WM_CAPTURECHANGED});
  EXPECT_EQ(changed[0].lParam, reinterpret_cast<intptr_t>(b));
  EXPECT_TRUE(ReleaseCaptureWindow());
  changed = Take(b);
  ASSERT_EQ(Numbers(changed), std::vector<uint32_t>{WM_CAPTURECHANGED});
  // After a release no window takes over, so the message names none; when b took the capture from
  // a, it named b.
  EXPECT_EQ(changed[0].lParam, 0);
  EXPECT_EQ(GetCaptureWindow(), nullptr);

  // Moving the cursor over a window tells it of the move.
  ASSERT_TRUE(SetCursorPosition(230, 40));
  WindowPoint cursor;
  ASSERT_TRUE(GetCursorPosition(&cursor));
  EXPECT_EQ(cursor.x, 230);
  EXPECT_EQ(cursor.y, 40);
  DeliverInput();
  bool moved = false;
  // WM_MOUSEMOVE carries client coordinates: b lies at 200, 0, so the screen point 230, 40 arrives
  // as 30, 40.
  for (const Seen& s : Take(b)) moved = moved || (s.message == WM_MOUSEMOVE && s.lParam == PackPoint(30, 40));
  EXPECT_TRUE(moved);
}

TEST_F(PlatformWindowTest, PaintIsQueuedOnceForTheGatheredUpdateArea) {
  WindowHandle w = Make(0, 0, 200, 100);
  ShowWindow(w, SW_SHOWNA);
  // Counts in g_seen directly, because Take would empty the record on each round of the wait.
  ASSERT_TRUE(PumpUntil([&] { return Count(g_seen, WM_PAINT, 0) > 0; }));
  EXPECT_EQ(g_painted.right, 200);
  DeliverInput();  // exposure reports of the window system
  Take(w);

  WindowRect first{10, 10, 20, 20}, second{50, 5, 60, 15};
  InvalidateRect(w, &first, false);
  InvalidateRect(w, &second, false);
  WindowRect update;
  EXPECT_TRUE(GetUpdateRect(w, &update, false));
  DrainMessages();
  EXPECT_EQ(Count(Take(w), WM_PAINT, 0), 1);
  // One paint covers the smallest rectangle around both areas: left and top are the lesser of 10,
  // 50 and 10, 5, right and bottom the greater of 20, 60 and 20, 15.
  EXPECT_EQ(g_painted.left, 10);
  EXPECT_EQ(g_painted.top, 5);
  EXPECT_EQ(g_painted.right, 60);
  EXPECT_EQ(g_painted.bottom, 20);
  EXPECT_FALSE(GetUpdateRect(w, &update, false));
  // Painted at once by UpdateWindow; the queued paint then finds nothing.
  InvalidateRect(w, nullptr, true);
  UpdateWindow(w);
  // Read before pumping, so this paint can only have been made inside UpdateWindow.
  EXPECT_EQ(Count(Take(w), WM_PAINT, 0), 1);
  DrainMessages();
  EXPECT_EQ(Count(Take(w), WM_PAINT, 0), 0);
}

// The window system reports a user's drag after the fact, as the UI thread's
// event translation calls it; the owner hears WM_SIZING before WM_SIZE and
// may change the size. Restores and maximising ask nothing.
TEST_F(PlatformWindowTest, AUserResizeAsksTheWindowBeforeItTellsIt) {
  // The answer given to WM_SIZING, the kind of resize reported, and the messages and client width
  // that must follow. The report is 410 by 250 in every case, so a width of 410 means the answer
  // was absent or not asked for.
  struct Case {
    int32_t sizingWidth;
    uint32_t sizeKind;
    bool restores;
    std::vector<uint32_t> messages;
    int32_t width;  // the client width after
  } cases[] = {
      {0, SIZE_RESTORED, false, {WM_SIZING, WM_SIZE}, 410},
      {350, SIZE_RESTORED, false, {WM_SIZING, WM_SIZE}, 350},
      {350, SIZE_RESTORED, true, {WM_SIZE}, 410},
      {350, SIZE_MAXIMIZED, false, {WM_SIZE}, 410},
  };
  for (const Case& c : cases) {
    WindowHandle w = Make(100, 120, 300, 200);
    DrainMessages();
    Take(w);
    g_sizingWidth = c.sizingWidth;
    window_detail::SurfaceResized(w, 410, 250, c.sizeKind, c.restores);
    // The owner hears of the report from its own message loop, so the messages appear after this
    // drain.
    DrainMessages();
    std::vector<Seen> seen = Take(w);
    std::vector<uint32_t> sizing;
    for (const Seen& s : seen)
      if (s.message == WM_SIZING || s.message == WM_SIZE) sizing.push_back(s.message);
    EXPECT_EQ(sizing, c.messages) << c.sizingWidth << " " << c.sizeKind;
    for (const Seen& s : seen) {
      if (s.message == WM_SIZING) {
        EXPECT_EQ(s.wParam, WMSZ_BOTTOMRIGHT);
      }
      if (s.message == WM_SIZE) {
        EXPECT_EQ(LowSigned(s.lParam), c.width) << c.sizingWidth;
      }
    }
    WindowRect client;
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right, c.width);
    // The procedure changes just the width, so the height stays as reported.
    EXPECT_EQ(client.bottom, 250);
    // The next case starts from a new window of 300 by 200 rather than from this one's changed
    // size.
    DestroyWindow(w);
  }
  // Destroyed before its owner reads the report: nothing is called.
  WindowHandle w = Make(100, 120, 300, 200);
  DrainMessages();
  window_detail::SurfaceResized(w, 410, 250, SIZE_RESTORED, false);
  DestroyWindow(w);
  // Discards what destruction sent, so the check below sees just what the drain delivers.
  Take(w);
  DrainMessages();
  for (const Seen& s : Take(w)) EXPECT_TRUE(s.message != WM_SIZING && s.message != WM_SIZE) << s.message;
}


TEST_F(PlatformWindowTest, OpacityAndShapeAreKeptAndReadBack) {
  WindowHandle w = Make();
  EXPECT_EQ(GetWindowOpacity(w), 255);  // opaque at the start
  // Both ends of the range and a middle value: 0, fully transparent, is a valid setting and must
  // read back as 0.
  for (const uint8_t alpha : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
    ASSERT_TRUE(SetWindowOpacity(w, alpha));
    EXPECT_EQ(GetWindowOpacity(w), alpha);
  }
  std::vector<WindowRect> shape;
  ASSERT_TRUE(GetWindowShape(w, &shape));
  // An empty list stands for a window without a shape, not for one with nothing visible.
  EXPECT_TRUE(shape.empty());
  const WindowRect rects[2] = {{0, 0, 10, 5}, {2, 5, 8, 9}};
  ASSERT_TRUE(SetWindowShape(w, rects, 2));
  ASSERT_TRUE(GetWindowShape(w, &shape));
  ASSERT_EQ(shape.size(), 2u);
  EXPECT_EQ(shape[1].left, 2);
  EXPECT_EQ(shape[1].bottom, 9);
  ASSERT_TRUE(SetWindowShape(w, nullptr, 0));  // the whole window again
  ASSERT_TRUE(GetWindowShape(w, &shape));
  EXPECT_TRUE(shape.empty());
  // A null list is accepted with a count of 0, which removes the shape; with a count of 3 there
  // are no rectangles to read, so it is refused.
  EXPECT_FALSE(SetWindowShape(w, nullptr, 3));
  DestroyWindow(w);
  // Once the window is gone, setting and reading fail with false, as the handle no longer names a
  // window.
  EXPECT_FALSE(SetWindowOpacity(w, 10));
  EXPECT_FALSE(SetWindowShape(w, rects, 2));
  EXPECT_FALSE(GetWindowShape(w, &shape));
}

}  // namespace platform_window_test
