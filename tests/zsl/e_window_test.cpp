// EWindow and EWindowInterface on real windows under SDL's offscreen
// driver: creation and its failure message, routing through the shared
// procedure, the filter and the interface, taking a window over and giving
// it back, timers and the thin wrappers.
#include "zsl/e_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/message_box.h"
#include "platform/ui_thread.h"
#include "platform/virtual_keys.h"
#include "support/window_pump.h"
#include "zsl/e_input_filter.h"


namespace e_window_test {
using namespace platform;
using test_support::DeliverInput;
using test_support::DrainMessages;
using test_support::PumpUntil;

const char kClass[] = "EWindowTest";
int g_module;

struct Seen {
  uint32_t message;
  uintptr_t wParam;
};

// Records what reaches its default procedure (slot 6).
class RecordingWindow : public EWindow {
 public:
  using EWindow::EWindow;
  // Records a message before handling it, creation and destruction messages included. The 1234 for
  // WM_USER tells a test that the answer came from this object, since the system's default
  // procedure gives 0.
  intptr_t DefaultWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    seen.push_back({message, wParam});
    if (message == WM_USER) return 1234;
    return EWindow::DefaultWindowProc(message, wParam, lParam);
  }
  bool Saw(uint32_t message, uintptr_t wParam) const {
    for (const Seen& s : seen)
      if (s.message == message && s.wParam == wParam) return true;
    return false;
  }
  std::vector<Seen> seen;
};

class ConsumingInterface : public EWindowInterface {
 public:
  // A result other than 0 consumes the message, so it goes no further.
  ZSLResult FilterMessage(const EWINDOW_MESSAGE* m) override { return m->message == WM_USER + 5 ? 1 : 0; }
  // Counts the message, then lets the base class carry on, which hands it to the window's
  // DefaultWindowProc.
  intptr_t WindowProc(EWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    ++handled;
    return EWindowInterface::WindowProc(window, message, wParam, lParam);
  }
  int handled = 0;
};

std::vector<uint32_t> g_plain;
intptr_t PlainProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_plain.push_back(message);
  // 77 marks an answer of this procedure, as 1234 marks one of RecordingWindow.
  if (message == WM_USER) return 77;
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

std::vector<uintptr_t> g_routineIds;
void Routine(WindowHandle, uint32_t, uintptr_t id, uint32_t) { g_routineIds.push_back(id); }

class EWindowTest : public ::testing::Test {
 protected:
  // The thread comes first because the class is registered while it runs, and TearDown goes the
  // other way round. The tests destroy their windows before that.
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    ASSERT_NE(EWindow::RegisterClass(CS_DBLCLKS, kClass, &g_module, 0, 0, 0), 0);
  }
  void TearDown() override {
    EWindow::UnregisterClass(kClass, &g_module);
    StopUiThread();
  }
  static ZSLResult Create(EWindow& w, const char* className = kClass) {
    return w.CreateWindow(className, "EWindow test", WS_POPUP, 0, 40, 50, 320, 240, nullptr, 0, &g_module);
  }
};


TEST_F(EWindowTest, CreatingWithAnUnregisteredClassReturnsTheFailureMessage) {
  RecordingWindow w;
  ZSLResult r = Create(w, "NoSuchClass");
  // Fatal, because the next line reads the result as a pointer: below this bound it would be a
  // number, not the address of a text.
  ASSERT_GE(r, ZSL_FIRST_MESSAGE_ADDRESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(r), "ウィンドウの作成に失敗しました。");
  EXPECT_STREQ(zslGetResultMessage(r), "ウィンドウの作成に失敗しました。");
  EXPECT_EQ(w.GetHandle(), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(w.DestroyWindow()), "ウィンドウの破棄に失敗しました。");
}

TEST_F(EWindowTest, MessagesOfItsWindowReachTheObjectThroughTheSharedProcedure) {
  RecordingWindow w;
  ASSERT_EQ(Create(w), ZSL_SUCCESS);
  WindowHandle h = w.GetHandle();
  ASSERT_NE(h, nullptr);
  // The user data leads the shared procedure from the window to its object. It must also agree
  // with the object's own handle, as the exchange below shows.
  EXPECT_EQ(GetWindowUserData(h), reinterpret_cast<intptr_t>(&w));
  EXPECT_EQ(GetWindowProcedure(h), &EWindow::SharedWindowProc);
  EXPECT_TRUE(w.Saw(WM_NCCREATE, 0));
  EXPECT_TRUE(w.Saw(WM_CREATE, 0));
  EXPECT_EQ(w.SendMessage(WM_USER, 0, 0), 1234);

  // A window whose user data names the object of another window goes to
  // the system's default procedure.
  RecordingWindow other;
  ASSERT_EQ(Create(other), ZSL_SUCCESS);
  // h now leads to an object whose own handle is another window. The shared procedure must notice
  // this, or messages of h would run on the wrong object; the 0 instead of 1234 shows that neither
  // was asked.
  SetWindowUserData(h, reinterpret_cast<intptr_t>(&other));
  w.seen.clear();
  other.seen.clear();
  EXPECT_EQ(SendToWindow(h, WM_USER, 0, 0), 0);
  EXPECT_TRUE(w.seen.empty());
  EXPECT_TRUE(other.seen.empty());
  // Put back before destroying, otherwise WM_DESTROY and WM_NCDESTROY would not reach w.
  SetWindowUserData(h, reinterpret_cast<intptr_t>(&w));

  ASSERT_EQ(w.DestroyWindow(), ZSL_SUCCESS);
  EXPECT_EQ(w.GetHandle(), nullptr);
  EXPECT_TRUE(w.Saw(WM_DESTROY, 0));
  EXPECT_TRUE(w.Saw(WM_NCDESTROY, 0));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(other.DestroyWindow(), ZSL_SUCCESS);
}

TEST_F(EWindowTest, AFilterThatConsumesAKeyKeepsItFromTheDefaultProcedure) {
  RecordingWindow w;
  ASSERT_EQ(Create(w), ZSL_SUCCESS);
  w.ShowWindow(SW_SHOW);
  EInputFilter filter;
  filter.SetJoystickCount(1);
  // Key A now counts as button 0 of joystick 0, while B stays unassigned.
  filter.AddAssignment(EInputFilter::INPUT_EVENT(EInputFilter::deviceKeyboard, 0, 'A'),
                       EInputFilter::INPUT_EVENT(EInputFilter::deviceJoystick, 0, EInputFilter::codeButton0));
  ASSERT_EQ(filter.AttachWindow(&w), ZSL_SUCCESS);
  EXPECT_EQ(w.GetFilter(), &filter);
  EXPECT_EQ(filter.GetWindow(), &w);
  // Lets the messages caused by showing the window pass first, so that they do not mix with the
  // keys below.
  DrainMessages();
  w.seen.clear();

  // As the user types it, and as a message sent to the window.
  PushWindowKey(w.GetHandle(), 'A', true);
  PushWindowKey(w.GetHandle(), 'A', false);
  PushWindowKey(w.GetHandle(), 'B', true);
  DeliverInput();
  EXPECT_FALSE(w.Saw(WM_KEYDOWN, 'A'));
  EXPECT_FALSE(w.Saw(WM_KEYUP, 'A'));
  EXPECT_TRUE(w.Saw(WM_KEYDOWN, 'B')) << "a key without assignment goes on";
  EXPECT_EQ(filter.GetPressCount(EInputFilter::codeButton0, 0), 1u);
  // This is the second press, sent directly: it is consumed like the typed one, and SendMessage
  // answers 0.
  EXPECT_EQ(w.SendMessage(WM_KEYDOWN, 'A', 1), 0);
  EXPECT_FALSE(w.Saw(WM_KEYDOWN, 'A'));

  // A transparent filter lets the window have the key too.
  filter.SetFlags(EInputFilter::flagTransparent);
  w.SendMessage(WM_KEYDOWN, 'A', 1);
  EXPECT_TRUE(w.Saw(WM_KEYDOWN, 'A'));
  // One typed press and two sent ones make three: the transparent filter still counts the key it
  // lets through.
  EXPECT_EQ(filter.GetPressCount(EInputFilter::codeButton0, 0), 3u);

  // Setting another filter detaches this one.
  w.SetFilter(nullptr);
  EXPECT_EQ(filter.GetWindow(), nullptr);
  EXPECT_EQ(w.DestroyWindow(), ZSL_SUCCESS);
}

TEST_F(EWindowTest, AFilterMovedToAnotherWindowLeavesTheFirst) {
  RecordingWindow first, second;
  ASSERT_EQ(Create(first), ZSL_SUCCESS);
  ASSERT_EQ(Create(second), ZSL_SUCCESS);
  {
    EInputFilter filter;
    ASSERT_EQ(filter.AttachWindow(&first), ZSL_SUCCESS);
    ASSERT_EQ(filter.AttachWindow(&second), ZSL_SUCCESS);
    EXPECT_EQ(filter.GetWindow(), &second);
    EXPECT_EQ(second.GetFilter(), &filter);
    EXPECT_EQ(first.GetFilter(), nullptr);  // it would outlive the filter
  }
  // The filter's destructor has to detach it, or the window would go on asking an object that no
  // longer exists.
  EXPECT_EQ(second.GetFilter(), nullptr);
  EXPECT_EQ(first.SendMessage(WM_KEYDOWN, 'A', 1), 0);  // no filter left to ask
  EXPECT_EQ(first.DestroyWindow(), ZSL_SUCCESS);
  EXPECT_EQ(second.DestroyWindow(), ZSL_SUCCESS);
}

TEST_F(EWindowTest, AnInterfaceFiltersAndHandlesWhatTheFilterLeaves) {
  auto* windowInterface = new ConsumingInterface;
  RecordingWindow w(windowInterface);
  EXPECT_EQ(windowInterface->GetWindow(), &w);
  ASSERT_EQ(Create(w), ZSL_SUCCESS);
  // Creation already ran through the interface, so both records start again from nothing.
  w.seen.clear();
  windowInterface->handled = 0;
  EXPECT_EQ(w.SendMessage(WM_USER + 5, 0, 0), 0);
  EXPECT_TRUE(w.seen.empty());
  // FilterMessage comes before WindowProc, so a consumed message is not even counted.
  EXPECT_EQ(windowInterface->handled, 0);
  EXPECT_EQ(w.SendMessage(WM_USER, 0, 0), 1234);
  EXPECT_EQ(windowInterface->handled, 1);
  // An interface that goes detaches itself.
  delete windowInterface;
  EXPECT_EQ(w.GetInterface(), nullptr);
  EXPECT_EQ(w.SendMessage(WM_USER, 0, 0), 1234);
  EXPECT_EQ(w.DestroyWindow(), ZSL_SUCCESS);
}

TEST_F(EWindowTest, AnInterfaceGivenASecondWindowLeavesTheFirst) {
  auto* windowInterface = new ConsumingInterface;
  auto* first = new RecordingWindow(windowInterface);
  ASSERT_EQ(Create(*first), ZSL_SUCCESS);
  // Constructing second with an interface already in use moves it over, so first must lose its
  // link at this moment.
  RecordingWindow second(windowInterface);
  windowInterface->handled = 0;  // the first's creation messages
  EXPECT_EQ(windowInterface->GetWindow(), &second);
  // The first would hand its messages to an interface that left it (and
  // that may be gone).
  EXPECT_EQ(first->GetInterface(), nullptr);
  EXPECT_EQ(first->SendMessage(WM_USER, 0, 0), 1234);
  EXPECT_EQ(windowInterface->handled, 0);
  EXPECT_EQ(first->DestroyWindow(), ZSL_SUCCESS);
  // The first going away does not take the second from the interface.
  delete first;
  EXPECT_EQ(windowInterface->GetWindow(), &second);
  delete windowInterface;
  EXPECT_EQ(second.GetInterface(), nullptr);
}

TEST_F(EWindowTest, TakingAWindowOverAndGivingItBack) {
  WindowClass plain;
  plain.procedure = &PlainProcedure;
  plain.instance = &g_module;
  plain.className = "PlainWindow";
  ASSERT_NE(RegisterWindowClass(plain), 0);
  WindowHandle h = platform::CreateWindow(0, "PlainWindow", "plain", WS_POPUP, 0, 0, 50, 50, nullptr, 0,
                                          &g_module, nullptr);
  ASSERT_NE(h, nullptr);
  SetWindowUserData(h, 99);
  {
    // Taking over puts the object between the window and its former procedure. Leaving this block
    // must bring back both that procedure and the user data of 99.
    RecordingWindow w(h);
    EXPECT_EQ(w.GetHandle(), h);
    g_plain.clear();
    // The object sees the message first, then the former procedure.
    EXPECT_EQ(w.SendMessage(WM_USER + 1, 0, 0), 0);
    // WM_USER would not do for this check: RecordingWindow answers it itself and does not pass it
    // on.
    EXPECT_TRUE(w.Saw(WM_USER + 1, 0));
    EXPECT_EQ(g_plain, std::vector<uint32_t>{WM_USER + 1});
  }
  EXPECT_EQ(GetWindowProcedure(h), &PlainProcedure);
  EXPECT_EQ(GetWindowUserData(h), 99);
  EXPECT_EQ(SendToWindow(h, WM_USER, 0, 0), 77);
  EXPECT_TRUE(platform::DestroyWindow(h));
  EXPECT_TRUE(UnregisterWindowClass("PlainWindow", &g_module));

  // An object that goes before the window it made leaves the window to the
  // default procedure (under the sanitizer a stale object would be seen).
  auto* made = new RecordingWindow;
  ASSERT_EQ(Create(*made), ZSL_SUCCESS);
  // Kept apart, because the handle is still needed once the object is gone.
  h = made->GetHandle();
  delete made;
  // With the user data cleared, the shared procedure finds no object and falls back to the default
  // one.
  EXPECT_EQ(GetWindowUserData(h), 0);
  EXPECT_EQ(SendToWindow(h, WM_USER, 0, 0), 0);
  EXPECT_TRUE(platform::DestroyWindow(h));
}

TEST_F(EWindowTest, TimersKeepTheirIdIntervalAndRoutine) {
  RecordingWindow w;
  ASSERT_EQ(Create(w), ZSL_SUCCESS);
  EXPECT_EQ(w.SetTimer(5, 20, nullptr), 5u);
  EXPECT_EQ(w.SetTimer(6, 20, &Routine), 6u);
  g_routineIds.clear();
  // Waits for both timers, because the check that timer 6 sent no message means nothing before it
  // has fired.
  ASSERT_TRUE(PumpUntil([&] { return w.Saw(WM_TIMER, 5) && !g_routineIds.empty(); }));
  EXPECT_EQ(g_routineIds[0], 6u);
  EXPECT_FALSE(w.Saw(WM_TIMER, 1)) << "no stray timer 1";
  EXPECT_FALSE(w.Saw(WM_TIMER, 6)) << "a timer with a routine goes to the routine";
  EXPECT_TRUE(w.KillTimer(5));
  EXPECT_TRUE(w.KillTimer(6));
  EXPECT_FALSE(w.KillTimer(6));
  EXPECT_EQ(w.DestroyWindow(), ZSL_SUCCESS);
}

TEST_F(EWindowTest, ThinWrappersReachTheWindow) {
  RecordingWindow w;
  ASSERT_EQ(Create(w), ZSL_SUCCESS);
  WindowRect r;
  ASSERT_TRUE(w.GetWindowRect(&r));
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);
  // A popup without a border has no frame, so the client area is the full 200 by 100.
  ASSERT_TRUE(w.MoveWindow(10, 20, 200, 100, false));
  ASSERT_TRUE(w.GetClientRect(&r));
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  // The flags make the two zeros for the size and kInsertTop count for nothing; just the place
  // changes.
  ASSERT_TRUE(w.SetWindowPos(kInsertTop, 30, 35, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  WindowPoint p{1, 2};
  ASSERT_TRUE(w.ClientToScreen(&p));
  EXPECT_EQ(p.x, 31);
  EXPECT_EQ(p.y, 37);
  EXPECT_TRUE(w.Saw(WM_MOVE, 0));
  EXPECT_TRUE(w.Saw(WM_SIZE, SIZE_RESTORED));

  EXPECT_EQ(w.SetStyle(WS_POPUP | WS_BORDER) & WS_BORDER, 0u);
  EXPECT_TRUE(w.GetStyle() & WS_BORDER);
  w.SetIcon(0x1111);
  EXPECT_EQ(w.GetIcon(), 0x1111u);
  EXPECT_EQ(w.SetIcon(0x2222), 0x1111) << "the small icon it replaced";
  // The answer tells whether the window was visible before the call, not whether showing it
  // worked.
  EXPECT_FALSE(w.ShowWindow(SW_SHOWNA));
  EXPECT_TRUE(w.GetStyle() & WS_VISIBLE);
  EXPECT_EQ(w.SetCapture(), nullptr);
  EXPECT_EQ(GetCaptureWindow(), w.GetHandle());
  ReleaseCaptureWindow();
  EXPECT_TRUE(w.PostMessage(WM_USER + 2, 3, 0));
  // A posted message waits in the queue; unlike a sent one, it arrives when the queue is worked
  // off.
  DrainMessages();
  EXPECT_TRUE(w.Saw(WM_USER + 2, 3));
  intptr_t result = 0;
  EXPECT_NE(w.SendMessageTimeout(WM_USER, 0, 0, 0, 1000, &result), 0);
  // The window's answer comes through the pointer; the return value tells just that the message
  // got through in time.
  EXPECT_EQ(result, 1234);

  // The message box is owned by the window.
  static void* owner = nullptr;
  // A lambda without captures can still write to a static, which is why owner is one. The handler
  // answers IDOK at once, so no box waits for a user.
  SetMessageBoxHandler(
      [](void* o, const char*, const char*, uint32_t, void*) {
        owner = o;
        return static_cast<int>(IDOK);
      },
      nullptr);
  EXPECT_EQ(w.MessageBox("text", "caption", MB_OK), IDOK);
  // The handler is not tied to this window, so it has to be taken out again here.
  SetMessageBoxHandler(nullptr, nullptr);
  EXPECT_EQ(owner, w.GetHandle());
  EXPECT_EQ(w.DestroyWindow(), ZSL_SUCCESS);
}

}  // namespace e_window_test
