// Touch, composition, cursor messages and size limits of the engine's
// windows under SDL's offscreen driver.
#include "platform/window_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui_thread.h"
#include "platform/window_cursor.h"
#include "support/window_pump.h"


namespace window_input_test {
using namespace platform;
using test_support::DeliverInput;

// Narrow literals here are Shift-JIS: UTF-8 texts are written as u8.
#define U8(text) reinterpret_cast<const char*>(u8##text)

// Feeds synthetic touch, composition, mouse and system command input to one window at a time and
// checks which messages its procedure receives, in what order and with which parameters. The
// procedures append to the shared g_seen, DeliverInput lets pushed input arrive, and the tests
// then compare the list by count and index. Each check therefore depends on the list having been
// emptied after the step before it. The fixture tests empty it through Take, while the system
// command test builds its own window and clears the list itself.
struct Seen {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
// A window procedure is a plain function pointer with no room for test state, so the record has to
// be global. It outlives a test, which is why each setup clears it.
std::vector<Seen> g_seen;
// The minimum size Recorder answers with; zero asks for no limit. SetUp does not reset it, so a
// test that changes it puts zero back.
WindowPoint g_minTrack{0, 0};

intptr_t Recorder(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // For this message lParam is a pointer to the structure to fill in. The answer is written before
  // the default procedure is called, and the message is still recorded below.
  if (message == WM_GETMINMAXINFO) reinterpret_cast<MinMaxInfo*>(lParam)->minTrackSize = g_minTrack;
  // Paint and timer messages come at times the tests do not control, and would upset their exact
  // message counts.
  if (message != WM_PAINT && message != WM_TIMER) g_seen.push_back({message, wParam, lParam});
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

const char kClass[] = "WindowInputTest";

class WindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartUiThread("offscreen"));
    g_seen.clear();
    WindowClass c;
    c.procedure = &Recorder;
    c.className = kClass;
    ASSERT_NE(RegisterWindowClass(c), 0);
    window = CreateWindow(0, kClass, "input", WS_POPUP | WS_VISIBLE, 100, 50, 200, 100, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Creating and showing the window sends messages of its own. They are delivered first and then
    // thrown away, so a test starts from an empty record.
    DeliverInput();
    g_seen.clear();
  }
  void TearDown() override {
    // Teardown undoes SetUp backwards: input state while the handle still names a window, then the
    // window, its class, and the UI thread last.
    ForgetWindowInput(window);
    DestroyWindow(window);
    UnregisterWindowClass(kClass, nullptr);
    StopUiThread();
  }
  // Delivers pending input, then returns the recorded messages, all of them when only is 0. The
  // whole record is emptied either way: Take(WM_SETCURSOR) also discards a mouse move that arrived
  // with it.
  std::vector<Seen> Take(uint32_t only = 0) {
    DeliverInput();
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
      if (!only || s.message == only) out.push_back(s);
    g_seen.clear();
    return out;
  }
  // Still null when SetUp stops at a failed assertion before the window exists; googletest calls
  // TearDown even then.
  WindowHandle window = nullptr;
};

TEST_F(WindowInputTest, TouchRecordsCarryScreenHundredthsAndThePrimaryContact) {
  // Not registered: no touch messages, the mouse made of the touch stays.
  PushWindowTouch(window, 7, TouchPhase::Down, 10, 20, true);
  std::vector<Seen> seen = Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(seen[1].message, WM_LBUTTONDOWN);
  // Lifts contact 7 again and discards what that sends, so the steps below start with no finger
  // down.
  PushWindowTouch(window, 7, TouchPhase::Up, 10, 20, true);
  Take();

  ASSERT_TRUE(RegisterTouchWindow(window, true));
  struct Step {
    uint32_t contact;
    TouchPhase phase;
    int32_t x, y;
    uint32_t flags;
  };
  // Contact 7 is primary from its down to its up. Contact 9 lands while 8 is still down and gets
  // no primary flag; contact 10 lands after 8 and 9 have both gone up and becomes primary.
  const Step steps[] = {
      {7, TouchPhase::Down, 10, 20, TOUCHEVENTF_DOWN | TOUCHEVENTF_PRIMARY},
      {8, TouchPhase::Down, 30, 40, TOUCHEVENTF_DOWN},
      {8, TouchPhase::Move, 31, 41, TOUCHEVENTF_MOVE},
      {7, TouchPhase::Up, 11, 21, TOUCHEVENTF_UP | TOUCHEVENTF_PRIMARY},
      // The primary contact went up: the next one down is not primary
      // while another is still down.
      {9, TouchPhase::Down, 1, 2, TOUCHEVENTF_DOWN},
      {8, TouchPhase::Up, 31, 41, TOUCHEVENTF_UP},
      {9, TouchPhase::Up, 1, 2, TOUCHEVENTF_UP},
      {10, TouchPhase::Down, 5, 5, TOUCHEVENTF_DOWN | TOUCHEVENTF_PRIMARY},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(PushWindowTouch(window, step.contact, step.phase, step.x, step.y, true));
    seen = Take();
    ASSERT_EQ(seen.size(), 1u) << "the mouse made of the touch is dropped";
    EXPECT_EQ(seen[0].message, WM_TOUCH);
    // wParam is the number of touch records behind the lParam handle, one for each push here.
    EXPECT_EQ(seen[0].wParam, 1u);
    std::vector<TouchRecord> records;
    ASSERT_TRUE(ReadTouchInput(seen[0].lParam, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].contact, step.contact);
    EXPECT_EQ(records[0].flags, step.flags) << step.contact;
    WindowPoint origin{0, 0};
    ClientToScreen(window, &origin);
    // Records hold screen positions in hundredths of a pixel. With a client origin of (100, 50),
    // the first step at (10, 20) is expected as (11000, 7000).
    EXPECT_EQ(records[0].x, (origin.x + step.x) * 100);
    EXPECT_EQ(records[0].y, (origin.y + step.y) * 100);
    EXPECT_TRUE(CloseTouchInput(seen[0].lParam));
    // Closing ends the handle's life, so the records must be read before it; a second read has to
    // fail.
    EXPECT_FALSE(ReadTouchInput(seen[0].lParam, &records));
  }
  EXPECT_FALSE(ReadTouchInput(0, nullptr));
}

TEST_F(WindowInputTest, CompositionMessagesOnlyForWindowsThatAsk) {
  // Off: composing shows nothing, the committed text comes as characters.
  PushWindowComposition(window, U8("に"));
  PushWindowText(window, "a");
  std::vector<Seen> seen = Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_CHAR);

  ASSERT_TRUE(SetWindowComposition(window, true));
  PushWindowComposition(window, U8("に"));
  PushWindowComposition(window, U8("にほ"));
  // Text committed during a composition arrives as one result message followed by the end message,
  // not as characters. The second character lies outside the basic plane, so in UTF-16 the result
  // is three units long.
  PushWindowText(window, U8("日𠮷"));
  PushWindowComposition(window, U8("か"));
  PushWindowComposition(window, "");  // cancelled
  PushWindowText(window, "b");        // plain typing
  seen = Take();
  // Indexes 0 to 4 are the first composition: start, two updates, result, end. Indexes 5 to 8 are
  // the cancelled one: start, update, empty update, end. Index 9 is the plain "b", which opens no
  // composition.
  const uint32_t expected[] = {WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION,    WM_IME_COMPOSITION,
                               WM_IME_COMPOSITION,      WM_IME_ENDCOMPOSITION, WM_IME_STARTCOMPOSITION,
                               WM_IME_COMPOSITION,      WM_IME_COMPOSITION,    WM_IME_ENDCOMPOSITION,
                               WM_CHAR};
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, expected[i]) << i;
  const std::u16string texts[] = {u"に", u"にほ", u"日𠮷"};
  const intptr_t kinds[] = {GCS_COMPSTR, GCS_COMPSTR, GCS_RESULTSTR};
  for (size_t i = 0; i < 3; ++i) {
    std::u16string text;
    ASSERT_TRUE(ReadCompositionText(seen[1 + i].wParam, &text));
    EXPECT_EQ(text, texts[i]);
    EXPECT_EQ(seen[1 + i].lParam, kinds[i]);
  }
  // Starts non-empty, so the check proves that reading the empty update at index 7 overwrites the
  // string.
  std::u16string cancelled = u"x";
  ASSERT_TRUE(ReadCompositionText(seen[7].wParam, &cancelled));
  EXPECT_EQ(cancelled, u"");

  LogFont font;
  // Longer than a face name may be: it must come back cut to kFaceNameSize - 1 characters, not be
  // refused.
  font.face = std::string(40, 'F');
  font.weight = kFontWeightBold;
  ASSERT_TRUE(SetCompositionRect(window, {5, 6, 7, 8}));
  ASSERT_TRUE(SetCompositionFont(window, font));
  WindowRect rect{};
  LogFont kept;
  ASSERT_TRUE(GetCompositionPlace(window, &rect, &kept));
  EXPECT_EQ(rect.left, 5);
  EXPECT_EQ(rect.bottom, 8);
  EXPECT_EQ(kept.face.size(), kFaceNameSize - 1);
  EXPECT_EQ(kept.weight, kFontWeightBold);
}

TEST_F(WindowInputTest, CursorMessagesBeforeMovesAndTheMinimumSize) {
  PushWindowMouseMove(window, 3, 4);
  EXPECT_TRUE(Take(WM_SETCURSOR).empty());
  ASSERT_TRUE(SetWindowCursorMessages(window, true));
  PushWindowMouseMove(window, 3, 4);
  std::vector<Seen> seen = Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WM_SETCURSOR);
  EXPECT_EQ(seen[0].wParam, reinterpret_cast<uintptr_t>(window));
  // The low word is the hit-test code, the high word the message that caused the cursor query. The
  // shift binds tighter than the or; with the Win32 values 1 and 0x0200 this gives 0x02000001.
  EXPECT_EQ(seen[0].lParam, intptr_t(HTCLIENT | WM_MOUSEMOVE << 16));
  EXPECT_EQ(seen[1].message, WM_MOUSEMOVE);

  WindowRect outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  // A client rectangle starts at 0, so client.right is its width and the difference is the left
  // and right frame together.
  const int32_t frameX = outer.right - outer.left - client.right;
  // The tracking size covers the whole window. Adding the frame to the width makes the client
  // minimum exactly 160; the height is given without it, so the client minimum may come out below
  // 120.
  g_minTrack = {160 + frameX, 120};
  ASSERT_TRUE(UpdateWindowSizeLimits(window));
  WindowPoint minimum{};
  ASSERT_TRUE(GetWindowMinimumClientSize(window, &minimum));
  EXPECT_EQ(minimum.x, 160);
  EXPECT_LE(minimum.y, 120);
  g_minTrack = {0, 0};
  ASSERT_TRUE(UpdateWindowSizeLimits(window));
  ASSERT_TRUE(GetWindowMinimumClientSize(window, &minimum));
  EXPECT_EQ(minimum.x, 0);
  EXPECT_FALSE(UpdateWindowSizeLimits(nullptr));
}

}  // namespace

namespace window_input_test {

bool g_refuseClose = false;

// Records just the two messages on the way to closing. Returning 0 without calling the default
// procedure swallows the close command, so no WM_CLOSE follows it.
intptr_t Refuser(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_SYSCOMMAND || message == WM_CLOSE) g_seen.push_back({message, wParam, lParam});
  if (message == WM_SYSCOMMAND && wParam == SC_CLOSE && g_refuseClose) return 0;
  return DefaultWindowProcedure(window, message, wParam, lParam);
}

TEST(WindowSystemCommandTest, CommandsReachTheProcedureFirst) {
  ASSERT_TRUE(StartUiThread("offscreen"));
  g_seen.clear();
  WindowClass c;
  c.procedure = &Refuser;
  c.className = "SystemCommandTest";
  ASSERT_NE(RegisterWindowClass(c), 0);
  WindowHandle window = CreateWindow(0, "SystemCommandTest", "sc", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 100,
                                     80, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  WindowPlacement placement{};
  ASSERT_TRUE(PushWindowSystemCommand(window, SC_MAXIMIZE));
  DeliverInput();
  ASSERT_TRUE(GetWindowPlacement(window, &placement));
  EXPECT_EQ(placement.showCommand, uint32_t(SW_SHOWMAXIMIZED));
  ASSERT_TRUE(PushWindowSystemCommand(window, SC_RESTORE));
  DeliverInput();
  ASSERT_TRUE(GetWindowPlacement(window, &placement));
  EXPECT_EQ(placement.showCommand, uint32_t(SW_SHOWNORMAL));
  // Drops the maximize and restore commands, so the counts below cover closing alone.
  g_seen.clear();

  // The close box: refused, the window stays; let through, WM_CLOSE.
  g_refuseClose = true;
  PushWindowClose(window);
  DeliverInput();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WM_SYSCOMMAND);
  EXPECT_EQ(g_seen[0].wParam, SC_CLOSE);
  EXPECT_TRUE(IsWindow(window));
  g_refuseClose = false;
  g_seen.clear();
  PushWindowSystemCommand(window, SC_CLOSE);
  DeliverInput();
  // The command comes first; the default procedure turns it into WM_CLOSE, whose default handling
  // destroys the window.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].message, WM_CLOSE);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PushWindowSystemCommand(window, SC_CLOSE));

  ASSERT_TRUE(AllowScreenSaver(false));
  EXPECT_FALSE(IsScreenSaverAllowed());
  ASSERT_TRUE(AllowScreenSaver(true));
  EXPECT_TRUE(IsScreenSaverAllowed());
  UnregisterWindowClass("SystemCommandTest", nullptr);
  StopUiThread();
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef U8
