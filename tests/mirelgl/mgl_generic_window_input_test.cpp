// The generic window's touch, composition, menu command, size, activation,
// cursor and capture handling, driven through the platform's test input
// under SDL's offscreen driver.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/window/mgl_composition.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_menu.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "platform/waitable.h"
#include "platform/window_cursor.h"
#include "platform/window_input.h"


namespace mgl_generic_window_input_test {
using namespace MirelGL;

// Plain narrow literals here are Shift-JIS (the face name checks compare against them), so text
// pushed as UTF-8 needs the u8 prefix. The cast is for language versions where u8 literals are of
// type char8_t. The prefix is pasted on, so the argument must be a string literal.
#define U8(text) reinterpret_cast<const char*>(u8##text)

// Keeps logs in ASCII whatever the literal encoding is: units below 0x80 are copied, others become
// four hex digits in angle brackets, so U+65E5 gives <65E5>. It works by UTF-16 unit, not by
// character, and a surrogate pair gives two groups. The length is explicit because OnChar passes a
// single unit with no terminator.
std::string Narrow(const char16_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out += char(c);
    } else {
      // Six characters and the terminator make seven bytes; a char16_t never needs more than four
      // hex digits.
      char hex[8];
      snprintf(hex, sizeof(hex), "<%04X>", unsigned(c));
      out += hex;
    }
  }
  return out;
}
// Needs a terminated, non-null string, since the length is found by scanning.
std::string Narrow(const char16_t* text) { return Narrow(text, std::char_traits<char16_t>::length(text)); }

// Writes each call as a line to a shared log.
class Recorder : public MGLMouseInterface, public MGLCharInputInterface, public MGLCommandInterface {
 public:
  // The name starts each line, so two recorders can share one log and the order between them stays
  // visible. handles is the answer given for move, down and up. The log is not owned and must
  // outlive the recorder.
  Recorder(std::string name, std::string* log, bool handles)
      : m_name(std::move(name)), m_log(log), m_handles(handles) {}
  bool OnMouseMove(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t p) override { return Log("move", x, y, p); }
  // A leave has no position and no answer: zeros fill the coordinates, so the line reads "leave 0
  // 0" and the pointer value, and the result of Log is dropped.
  void OnMouseLeave(MGLAbstractWindow*, uint64_t p) override { Log("leave", 0, 0, p); }
  bool OnButtonDown(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t p) override { return Log("down", x, y, p); }
  bool OnButtonUp(MGLAbstractWindow*, int32_t x, int32_t y, uint64_t p) override { return Log("up", x, y, p); }
  bool OnChar(MGLAbstractWindow*, char16_t unit) override {
    *m_log += m_name + " char " + Narrow(&unit, 1) + "\n";
    return true;
  }
  // The start line is written before fill is looked at, so it appears whether or not the request
  // is answered. Without fill the request is left untouched and the answer is false.
  bool OnStartComposition(MGLAbstractWindow*, MGLCompositionRequest* request) override {
    *m_log += m_name + " start\n";
    if (!fill) return false;
    fill(request);
    return true;
  }
  bool OnEndComposition(MGLAbstractWindow*) override {
    *m_log += m_name + " end\n";
    return true;
  }
  // The flags are printed as a number: in the expected logs 0 is text still being composed and 1
  // is the result. Empty text still leaves the space after the number, which gives "composition 0
  // " at the end of a line. takesResult is returned for composing texts too.
  bool OnComposition(MGLAbstractWindow*, const MGLCompositionString* s) override {
    *m_log += m_name + " composition " + std::to_string(s->flags) + " " + Narrow(s->text, s->length) + "\n";
    return takesResult;
  }
  // The last two arguments are not logged, so a test cannot tell from the log what they were.
  bool OnCommand(MGLAbstractWindow*, const char16_t* command, int32_t p1, int32_t p2, int32_t, int32_t) override {
    *m_log += m_name + " command " + Narrow(command) + " " + std::to_string(p1) + " " + std::to_string(p2) + "\n";
    return true;
  }
  // Answers a composition request when set. It is tested before the call because calling an empty
  // std::function throws.
  std::function<void(MGLCompositionRequest*)> fill;
  bool takesResult = false;

 private:
  // Coordinates are written in decimal but the pointer value in hex, so a touch in slot 1 reads
  // 1000001, which is 0x1000000 plus the slot, and the mouse reads 0. The buffer has room for the
  // 16 digits of a full 64-bit value.
  bool Log(const char* what, int64_t a, int64_t b, uint64_t c) {
    char pointer[24];
    snprintf(pointer, sizeof(pointer), "%llx", static_cast<unsigned long long>(c));
    *m_log += m_name + " " + what + " " + std::to_string(a) + " " + std::to_string(b) + " " + pointer + "\n";
    return m_handles;
  }
  std::string m_name;
  std::string* m_log;
  bool m_handles;
};

// A window whose display is scaled to 400 x 300 when asked.
class InputWindow : public MGLGenericWindow {
 public:
  using MGLGenericWindow::MGLGenericWindow;
  // While false, the aspect size comes from the base class; setting it makes the size rules work
  // against a 4:3 display without creating one.
  bool scaled = false;
  // Atomic because the UI thread sets it while the test's thread polls it.
  std::atomic<bool> holding{false};
  // The message FilterMessage sends to the default handling, and the
  // record it saw last.
  std::atomic<uint32_t> filtered{0};
  MessageRecord seen{};
  // Does nothing itself. Take calls it on the UI thread after the flush, so that the log is read
  // once that thread has got past the pushed input.
  int32_t Sync(void*) { return 0; }
  // Keeps the UI thread until the event, then closes the window there.
  int32_t HoldThenClose(void* event) {
    // Set before the wait: once a test sees it, the UI thread is occupied here, and anything
    // posted to that thread stays queued until CloseWindow has run. The wait has no time limit, so
    // a test that never sets the event hangs at its join.
    holding = true;
    platform::WaitForOne(*static_cast<platform::Handle*>(event), platform::kInfinite);
    return CloseWindow();
  }

 protected:
  bool FilterMessage(const MessageRecord& record) override {
    // True keeps the message from the listeners. With filtered at its initial 0 a button or move
    // message never matches, so input passes as usual.
    if (record.message != filtered) return false;
    seen = record;
    return true;
  }
  bool GetAspectDisplaySize(MGLSize* size) override {
    if (!scaled) return MGLGenericWindow::GetAspectDisplaySize(size);
    *size = MGLSize(400, 300);
    return true;
  }
};

// Gives each test a running UI thread and a 200 x 150 window with both recorders attached. mouse
// serves as mouse, character and command listener and accepts mouse events; direct declines them,
// so an event is expected first at direct and then at mouse. The log is declared before the
// recorders because they hold its address.
class GenericWindowEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so the tests can take the thread and the
    // window for granted; TearDown still runs.
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    window.SetOptionalFlags(MGLAbstractWindow::flagEnableIME);
    ASSERT_EQ(window.CreateWindow(u"events", 200, 150, 0, nullptr), 0);
    handle = window.GetPlatformWindow();
    window.SetMouseInterface(&mouse);
    window.SetDirectMouseInterface(&direct);
    window.SetCharInputInterface(&mouse);
    window.SetCommandInterface(&mouse);
    // Throws away whatever was logged while the window came up, so a test starts from an empty
    // log.
    Take();
  }
  void TearDown() override {
    // The listeners are taken off before the window closes, so that closing does not add to the
    // log or call a recorder. The UI thread is stopped last because the window lives on it.
    window.SetMouseInterface(nullptr);
    window.SetDirectMouseInterface(nullptr);
    window.SetCharInputInterface(nullptr);
    window.SetCommandInterface(nullptr);
    window.CloseWindow();
    platform::StopUiThread();
  }
  // What the input pushed so far did, once it reached the listeners.
  std::string Take() {
    // The steps depend on their order: the flush moves the pushed input on, Sync then passes
    // through the UI thread, and after that the log can be taken.
    EXPECT_TRUE(platform::FlushUiEvents());
    window.CallMethodOnUIThread(static_cast<MGLGenericWindow::Method>(&InputWindow::Sync), nullptr);
    std::string taken;
    // The listeners write the log on the UI thread, so it is swapped out with the window locked.
    // The swap leaves it empty, and the next Take returns just what came after this one.
    window.LockWindow(-1);
    taken.swap(log);
    window.UnlockWindow();
    return taken;
  }
  InputWindow window;
  platform::WindowHandle handle = nullptr;
  std::string log;
  Recorder mouse{"mouse", &log, true};
  Recorder direct{"direct", &log, false};
};

// The cases run in order on one window and build on each other. Finger 5 stays down from the first
// case to the sixth, which is why finger 6 gets slot 1. The platform's finger ids 5 and 6 never
// show in the log, only the slots. A case added in between must leave the contacts as it found
// them.
TEST_F(GenericWindowEventTest, EventTable) {
  using platform::TouchPhase;
  struct Case {
    const char* what;
    std::function<void()> push;
    const char* expected;
  };
  const Case cases[] = {
      // One finger: slot 0, the direct listener first with client points;
      // the mouse made of the touch never arrives.
      {"touch down", [&] { platform::PushWindowTouch(handle, 5, TouchPhase::Down, 10, 20, true); },
       "direct down 10 20 1000000\nmouse down 10 20 1000000\n"},
      {"touch move", [&] { platform::PushWindowTouch(handle, 5, TouchPhase::Move, 12, 22, true); },
       "direct move 12 22 1000000\nmouse move 12 22 1000000\n"},
      {"second finger takes slot 1",
       [&] { platform::PushWindowTouch(handle, 6, TouchPhase::Down, 50, 60, false); },
       "direct down 50 60 1000001\nmouse down 50 60 1000001\n"},
      {"second finger moves", [&] { platform::PushWindowTouch(handle, 6, TouchPhase::Move, 51, 61, false); },
       "direct move 51 61 1000001\nmouse move 51 61 1000001\n"},
      {"second finger up",
       [&] { platform::PushWindowTouch(handle, 6, TouchPhase::Up, 51, 61, false); },
       "direct up 51 61 1000001\nmouse up 51 61 1000001\ndirect leave 0 0 1000001\nmouse leave 0 0 1000001\n"},
      {"first finger up", [&] { platform::PushWindowTouch(handle, 5, TouchPhase::Up, 12, 22, true); },
       "direct up 12 22 1000000\nmouse up 12 22 1000000\ndirect leave 0 0 1000000\nmouse leave 0 0 1000000\n"},
      {"a real mouse still arrives", [&] { platform::PushWindowMouseButton(handle, 1, true, 3, 4); },
       "direct down 3 4 0\nmouse down 3 4 0\n"},
      // Japanese composition: start, the composing texts, the result (not
      // taken by the listener, so it comes as characters), the end.
      {"composition",
       [&] {
         // Two composing texts and one result make seven lines. The result arrives flagged 1; as
         // takesResult is false, it is then repeated one unit at a time, before the end line and
         // not after it.
         platform::PushWindowComposition(handle, U8("に"));
         platform::PushWindowComposition(handle, U8("にほ"));
         platform::PushWindowText(handle, U8("日本"));
       },
       "mouse start\nmouse composition 0 <306B>\nmouse composition 0 <306B><307B>\n"
       "mouse composition 1 <65E5><672C>\nmouse char <65E5>\nmouse char <672C>\nmouse end\n"},
      {"outside Shift-JIS", [&] {
         // Neither character exists in Shift-JIS, so a detour through that encoding would lose
         // them. The second one, U+20BB7, lies above U+FFFF: 0x20BB7 - 0x10000 is 0x10BB7, which
         // splits into D842 and DFB7, and so it comes as two char lines.
         platform::PushWindowComposition(handle, U8("한"));
         platform::PushWindowText(handle, U8("한𠮷"));
       },
       "mouse start\nmouse composition 0 <D55C>\nmouse composition 1 <D55C><D842><DFB7>\n"
       "mouse char <D55C>\nmouse char <D842>\nmouse char <DFB7>\nmouse end\n"},
      {"plain text", [&] { platform::PushWindowText(handle, "x"); }, "mouse char x\n"},
  };
  for (const Case& c : cases) {
    c.push();
    // EXPECT and not ASSERT, so later cases still run; but a failed touch case can upset those
    // after it, as the contacts carry over.
    EXPECT_EQ(Take(), c.expected) << c.what;
  }
  // A listener that takes the result gets no characters.
  mouse.takesResult = true;
  // Compared with the composition case above, the "mouse char" line is what must be missing;
  // start, result and end stay the same.
  platform::PushWindowComposition(handle, "k");
  platform::PushWindowText(handle, "K");
  EXPECT_EQ(Take(), "mouse start\nmouse composition 0 k\nmouse composition 1 K\nmouse end\n");
  mouse.takesResult = false;
}

TEST_F(GenericWindowEventTest, CompositionRequestPlacesTheCandidatesAndTheFont) {
  // The rectangle goes in as position and size and is read back below as edges. No unit conversion
  // shows here, as the window is not scaled; the scaled case has a test of its own.
  mouse.fill = [](MGLCompositionRequest* r) {
    r->flags = MGLCompositionRequest::compositionRect | MGLCompositionRequest::compositionFont;
    r->xRect = 10;
    r->yRect = 20;
    r->wRect = 30;
    r->hRect = 40;
    r->fontStyle = MGLFontStyle::styleBold | MGLFontStyle::styleItalic;
    r->fontHeight = -16;
    r->faceName = u"ＭＳ ゴシック";
  };
  // fill is called from OnStartComposition, so a composition has to begin before there is a place
  // or font to read.
  platform::PushWindowComposition(handle, "a");
  EXPECT_EQ(Take(), "mouse start\nmouse composition 0 a\n");
  platform::WindowRect rect{};
  platform::LogFont font;
  ASSERT_TRUE(platform::GetCompositionPlace(handle, &rect, &font));
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 20);
  // The edges are sums: 10 + 30 = 40 and 20 + 40 = 60.
  EXPECT_EQ(rect.right, 40);
  EXPECT_EQ(rect.bottom, 60);
  EXPECT_EQ(font.height, -16);
  // styleBold becomes weight 700, and the negative height is kept with its sign.
  EXPECT_EQ(font.weight, 700);
  EXPECT_TRUE(font.italic);
  EXPECT_EQ(font.face, "ＭＳ ゴシック");  // Shift-JIS
  // Empty text with no result ends the composition: one last empty composing text, then the end,
  // and no characters.
  platform::PushWindowComposition(handle, "");
  EXPECT_EQ(Take(), "mouse composition 0 \nmouse end\n");

  // flagOpenIME opens the input method once and is used up; without
  // flagEnableIME it waits.
  EXPECT_FALSE(platform::IsCompositionOpen(handle));
  window.SetOptionalFlags(MGLAbstractWindow::flagOpenIME);
  EXPECT_FALSE(platform::IsCompositionOpen(handle));
  EXPECT_EQ(window.GetOptionalFlags(), uint64_t(MGLAbstractWindow::flagOpenIME));
  window.SetOptionalFlags(MGLAbstractWindow::flagEnableIME | MGLAbstractWindow::flagOpenIME);
  EXPECT_TRUE(platform::IsCompositionOpen(handle));
  EXPECT_EQ(window.GetOptionalFlags(), uint64_t(MGLAbstractWindow::flagEnableIME));

  // A window without flagEnableIME sees no composition.
  window.SetOptionalFlags(0);
  // The composing text "b" leaves no trace, while the finished "B" still arrives as an ordinary
  // character.
  platform::PushWindowComposition(handle, "b");
  platform::PushWindowText(handle, "B");
  EXPECT_EQ(Take(), "mouse char B\n");
}

TEST(CompositionFontTest, LogFontOfTheStyle) {
  struct Case {
    uint32_t style;
    std::u16string face;
    int32_t weight;
    bool italic;
    std::string expected;
  };
  // The limit counts bytes, not characters. Thirty letters and a two-byte character would make 32,
  // so the character is dropped whole and byte 31 stays unused. With 29 letters the first one fits
  // exactly, 29 + 2 = 31, and the second is cut. A style that is not bold gives weight 0, not a
  // normal weight.
  const Case cases[] = {
      {0, u"Arial", 0, false, "Arial"},
      {MGLFontStyle::styleBold, u"", 700, false, ""},
      {MGLFontStyle::styleItalic, u"ＭＳ Ｐゴシック", 0, true, "ＭＳ Ｐゴシック"},
      // 31 bytes at most, never half a double-byte character.
      {0, std::u16string(30, u'a') + u"日本", 0, false, std::string(30, 'a')},
      {0, std::u16string(29, u'a') + u"日本", 0, false, std::string(29, 'a') + "日"},
  };
  for (const Case& c : cases) {
    // The style holds a bare pointer to the face name; it stays valid because the string belongs
    // to the case table.
    const MGLFontStyle style{c.style, 12, c.face.c_str()};
    platform::LogFont font;
    ToLogFont(style, &font);
    EXPECT_EQ(font.height, 12);
    EXPECT_EQ(font.weight, c.weight);
    EXPECT_EQ(font.italic, c.italic);
    EXPECT_EQ(font.face, c.expected);
  }
}

TEST_F(GenericWindowEventTest, MenuCommandsByNumber) {
  // Asking for the ID is what gives this name its number; without that the posted WM_COMMAND could
  // not be turned back into the name.
  const uint32_t number = MGLWindowMenu::GetCommandID(u"ID_TEST_MENU_COMMAND");
  ASSERT_GE(number, MGLWindowMenu::kFirstCommandID);
  platform::PostToWindow(handle, platform::WM_COMMAND, number, 0);
  platform::PostToWindow(handle, platform::WM_COMMAND, 100, 0);           // below the table
  platform::PostToWindow(handle, platform::WM_COMMAND, 0xFFFF, 0);        // not numbered
  platform::PostToWindow(handle, platform::MM_JOY1BUTTONDOWN, 1, 0);
  // Four messages were posted and two lines are expected: the numbers 100 and 0xFFFF are dropped
  // silently. The joystick button shows up as a command of its own, without the button number.
  EXPECT_EQ(Take(), "mouse command ID_TEST_MENU_COMMAND 0 0\nmouse command ID_WINDOW_POLL_JOY_STICK 0 0\n");
  MGLWindowMenu::ClearCommandTable();  // the table's storage is the engine heap's
}

TEST_F(GenericWindowEventTest, ActivationCommands) {
  // The rest of the test counts changes of state, so it has to start from an active window.
  ASSERT_TRUE(window.IsActiveFlag());  // shown with the focus
  platform::PushWindowFocus(handle, false);
  EXPECT_EQ(Take(), "mouse command ID_WINDOW_INACTIVE 0 0\n");
  platform::PushWindowFocus(handle, true);
  EXPECT_EQ(Take(), "mouse command ID_WINDOW_ACTIVE 0 0\n");
  EXPECT_TRUE(window.IsActiveFlag());
  platform::PostToWindow(handle, platform::WM_ACTIVATE, platform::WA_ACTIVE, 0);  // active already
  // Another window of this program takes the focus: still active.
  platform::PostToWindow(handle, platform::WM_ACTIVATE, platform::WA_INACTIVE, intptr_t(handle));
  // One Take covers both messages: activating an active window, and losing the focus to a window
  // of the same program. In WM_ACTIVATE the lParam names the other window; the test passes its own
  // handle for it.
  EXPECT_EQ(Take(), "");
  platform::PushWindowFocus(handle, false);  // to another program
  EXPECT_EQ(Take(), "mouse command ID_WINDOW_INACTIVE 0 0\n");
  EXPECT_FALSE(window.IsActiveFlag());
}

TEST_F(GenericWindowEventTest, SizeChangesKeepAScaledDisplaysAspect) {
  window.SetOptionalFlags(MGLAbstractWindow::flagVariableWindowSize);
  platform::WindowRect outer{}, client{};
  // Sets the client size through the outer size: the frame, found as outer minus client, is added
  // to the wanted size. A client rectangle starts at 0,0, so right and bottom are its width and
  // height. The frame is measured anew at each call.
  auto resize = [&](int32_t width, int32_t height) {
    platform::GetWindowRect(handle, &outer);
    platform::GetClientRect(handle, &client);
    platform::SetWindowPos(handle, 0, 0, 0, width + (outer.right - outer.left - client.right),
                           height + (outer.bottom - outer.top - client.bottom),
                           platform::SWP_NOMOVE | platform::SWP_NOZORDER);
  };
  // 240 x 150 is not 4:3, so an unscaled window that kept an aspect would show itself here.
  resize(240, 150);  // not scaled: taken as it is
  EXPECT_EQ(Take(), "mouse command ID_WINDOW_SIZE_CHANGED 240 150\n");

  window.scaled = true;
  struct Case {
    int32_t width, height, expectedWidth, expectedHeight;
  };
  // Each case starts from the size the previous one left, so the order matters. From 240 x 150, a
  // width of 320 gives 320 * 3 / 4 = 240. From 320 x 240, a height of 600 gives 600 * 4 / 3 = 800.
  // From 800 x 600 both change: 400 x 300 and 533 x 400 would fit, and the larger is taken, with
  // 533.3 cut to 533.
  const Case cases[] = {
      {320, 150, 320, 240},  // the width changed: the height follows
      {320, 600, 800, 600},  // the height changed: the width follows
      {400, 400, 533, 400},  // both: the larger leads
  };
  for (const Case& c : cases) {
    resize(c.width, c.height);
    // Called for the waiting; the log is not checked, and the sizes are read from the platform
    // instead.
    Take();
    ASSERT_TRUE(platform::GetClientRect(handle, &client));
    EXPECT_EQ(client.right, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(client.bottom, c.expectedHeight) << c.width << "x" << c.height;
  }
  resize(200, 150);
  EXPECT_EQ(Take(), "mouse command ID_WINDOW_SIZE_CHANGED 200 150\n");  // already 4:3

  // Half the display is the smallest outer size.
  ASSERT_TRUE(platform::UpdateWindowSizeLimits(handle));
  platform::WindowPoint minimum{};
  ASSERT_TRUE(platform::GetWindowMinimumClientSize(handle, &minimum));
  platform::GetWindowRect(handle, &outer);
  platform::GetClientRect(handle, &client);
  // Half of 400 x 300 is 200 x 150 for the outer window. The platform reports a client size, so
  // the frame is taken off, and zero is the floor in case the frame is larger than that.
  EXPECT_EQ(minimum.x, std::max(0, 200 - (outer.right - outer.left - client.right)));
  EXPECT_EQ(minimum.y, std::max(0, 150 - (outer.bottom - outer.top - client.bottom)));
}

TEST_F(GenericWindowEventTest, CursorFollowsThePointerAndCaptureMoves) {
  window.ShowCursor(true);
  window.SetCursor(u"IDC_WAIT");
  // The cursor is looked at after a pointer move, since that is when it is applied. The hidden
  // case below moves to another point for the same reason and expects 0, no standard cursor.
  platform::PushWindowMouseMove(handle, 5, 5);
  Take();
  EXPECT_EQ(platform::GetStandardCursor(), platform::kCursorWait);
  window.ShowCursor(false);
  platform::PushWindowMouseMove(handle, 6, 6);
  Take();
  EXPECT_EQ(platform::GetStandardCursor(), 0u);

  // This window is never created, so it has no handle, and both calls must answer 1 instead of
  // acting.
  InputWindow closed;
  EXPECT_EQ(closed.CaptureMouse(0), 1);
  EXPECT_EQ(closed.ReleaseMouse(0), 1);
  EXPECT_EQ(window.CaptureMouse(0), 0);
  EXPECT_EQ(platform::GetCaptureWindow(), handle);
  EXPECT_EQ(window.ReleaseMouse(0), 0);  // posted to the UI thread
  // The 0 from ReleaseMouse says that the request was posted, not that the capture is gone;
  // without this wait the next check would race the UI thread.
  Take();
  EXPECT_EQ(platform::GetCaptureWindow(), nullptr);
}

TEST_F(GenericWindowEventTest, AFilteredMessageGoesStraightToTheDefaultHandling) {
  window.filtered = platform::WM_LBUTTONDOWN;
  platform::PushWindowMouseMove(handle, 7, 8);
  platform::PushWindowMouseButton(handle, 1, true, 7, 8);
  // The move passes because its message is not the filtered one. The button press is missing at
  // both listeners, direct included.
  EXPECT_EQ(Take(), "direct move 7 8 0\nmouse move 7 8 0\n");
  EXPECT_EQ(window.seen.window, handle);
  EXPECT_EQ(window.seen.message, platform::WM_LBUTTONDOWN);
  // The record holds screen coordinates, so the client point 7,8 is converted before it is
  // compared.
  platform::WindowPoint screen{7, 8};
  platform::ClientToScreen(handle, &screen);
  EXPECT_EQ(window.seen.x, screen.x);  // where the pointer was
  EXPECT_EQ(window.seen.y, screen.y);
  window.filtered = 0;
  // The release is reported although its press was filtered: the listeners do not need to have
  // seen the press.
  platform::PushWindowMouseButton(handle, 1, false, 7, 8);
  EXPECT_EQ(Take(), "direct up 7 8 0\nmouse up 7 8 0\n");
}

// A release posted from another thread whose window is closed before the
// UI thread takes it: nothing is left behind (the leak check sees it).
TEST_F(GenericWindowEventTest, AReleaseOutlivedByItsWindowLeavesNothingBehind) {
  platform::Handle go = platform::CreateEvent(true, false);
  // The call is made from a thread of its own because the UI thread will sit in HoldThenClose
  // until go is set, and this thread has to post the release meanwhile.
  std::thread holder([&] {
    window.CallMethodOnUIThread(static_cast<MGLGenericWindow::Method>(&InputWindow::HoldThenClose), &go);
  });
  while (!window.holding) platform::Sleep(1);
  // The UI thread is inside HoldThenClose now, so this release is still queued when CloseWindow
  // runs. Posting before holding is set could let it be handled in the ordinary way, and the test
  // would prove nothing.
  EXPECT_EQ(window.ReleaseMouse(0), 0);
  platform::SetEvent(go);
  // The join comes before CloseHandle because the holder's call still uses go through its address.
  holder.join();
  EXPECT_EQ(window.GetPlatformWindow(), nullptr);
  platform::CloseHandle(go);
}

}  // namespace

#include "support/window_pump.h"

namespace mgl_generic_window_input_test {

struct ForeignSeen {
  uint32_t message;
  intptr_t lParam;
};
// A window procedure is a plain function with no object to write to, so its record is global. The
// test clears it first.
std::vector<ForeignSeen> g_foreign;
constexpr uint32_t kForeignMessage = platform::WM_USER + 5;

// Records just the two messages the test counts, so other traffic does not disturb the sizes
// checked. 77 is a result the test can recognise as having come from here.
intptr_t ForeignWindowProcedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  if (m == kForeignMessage || m == platform::WM_LBUTTONDOWN) g_foreign.push_back({m, lp});
  if (m == kForeignMessage) return 77;
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

TEST(GenericWindowAttachTest, ChainsTheForeignProcedureAndGivesItBack) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  g_foreign.clear();
  platform::WindowClass foreignClass;
  foreignClass.style = platform::CS_DBLCLKS | platform::CS_NOCLOSE;
  foreignClass.procedure = &ForeignWindowProcedure;
  foreignClass.className = "ForeignAttachTest";
  ASSERT_NE(platform::RegisterWindowClass(foreignClass), 0);
  platform::WindowHandle foreign = platform::CreateWindow(
      0, "ForeignAttachTest", "foreign", platform::WS_POPUP | platform::WS_VISIBLE | platform::WS_MINIMIZEBOX, 10,
      10, 160, 120, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(foreign, nullptr);
  // A value of the owner's, set before attaching, so the test can see that it is there again after
  // detaching.
  platform::SetWindowUserData(foreign, 1234);
  {
    InputWindow window;
    std::string log;
    Recorder mouse("mouse", &log, true);
    // Attaching answers 1 for a null handle and again for a second attach while one is in force;
    // the first attachment stays as it was.
    EXPECT_EQ(window.AttachWindow(nullptr, nullptr), 1);
    ASSERT_EQ(window.AttachWindow(foreign, nullptr), 0);
    EXPECT_EQ(window.AttachWindow(foreign, nullptr), 1);
    EXPECT_TRUE(window.IsAttached());
    // The flags are read off the existing window: double clicks from CS_DBLCLKS, popup from
    // WS_POPUP, minimize from WS_MINIMIZEBOX. The variable size flag is expected as well, although
    // no sizing style was given.
    EXPECT_EQ(window.GetOptionalFlags(),
              uint64_t(MGLAbstractWindow::flagUseDblClick | MGLAbstractWindow::flagPopupWindow |
                       MGLAbstractWindow::flagAllowMinimize | MGLAbstractWindow::flagVariableWindowSize));
    EXPECT_TRUE(window.IsUIThread());  // the owner's thread
    EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(foreign), &window);

    // Unhandled messages reach the foreign procedure; handled ones stop.
    intptr_t result = 0;
    ASSERT_TRUE(platform::SendToWindowTimeout(foreign, kForeignMessage, 0, 0, 1000, &result));
    EXPECT_EQ(result, 77);
    // The window belongs to this thread, so input is delivered with the pump helper instead of
    // Take, and the log is read without a lock.
    platform::PushWindowMouseButton(foreign, 1, true, 4, 5);
    test_support::DeliverInput();
    // The private message and this press make two. The next press is accepted by mouse, which
    // returns true, so the count must stay at two.
    ASSERT_EQ(g_foreign.size(), 2u);  // no listener yet
    window.SetMouseInterface(&mouse);
    platform::PushWindowMouseButton(foreign, 1, true, 6, 7);
    test_support::DeliverInput();
    EXPECT_EQ(g_foreign.size(), 2u);
    EXPECT_EQ(log, "mouse down 6 7 0\n");
    window.SetMouseInterface(nullptr);

    // For an attached window closing means letting go: the platform window lives on, and the
    // checks below use it with its old procedure and user data.
    EXPECT_EQ(window.CloseWindow(), 0);
    EXPECT_FALSE(window.IsAttached());
    EXPECT_EQ(window.GetPlatformWindow(), nullptr);
    EXPECT_EQ(platform::GetWindowProcedure(foreign), &ForeignWindowProcedure);
    EXPECT_EQ(platform::GetWindowUserData(foreign), 1234);
    EXPECT_EQ(MGLAbstractWindow::FindWindowByHandle(foreign), nullptr);
    // Attached again, then the object goes first: the window stays usable.
    ASSERT_EQ(window.AttachWindow(foreign, nullptr), 0);
  }
  EXPECT_EQ(platform::GetWindowProcedure(foreign), &ForeignWindowProcedure);
  platform::PushWindowMouseButton(foreign, 1, true, 8, 9);
  test_support::DeliverInput();
  // Two from before and this press, which reaches the foreign procedure directly now that the
  // object is gone.
  EXPECT_EQ(g_foreign.size(), 3u);
  // The window goes before its class, as a class cannot be unregistered while a window of it
  // exists.
  platform::DestroyWindow(foreign);
  platform::UnregisterWindowClass("ForeignAttachTest", nullptr);
  platform::StopUiThread();
}

}  // namespace

#include "platform/window_menu_strip.h"

namespace mgl_generic_window_input_test {

TEST(GenericWindowMenuTest, TheAttachedMenuIsAStripAboveTheClientArea) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  MGLWindowMenu::ClearCommandTable();
  const MGLWindowMenu::MenuItemDefinition items[] = {
      {0, 0, u"ヘルプ", u"ID_MENU_HELP", nullptr, 0, {}},
      {0, 0, u"Quit", u"ID_MENU_QUIT", nullptr, 0, {}},
  };
  {
    // The menu is declared before the window, so the window is destroyed first on leaving the
    // scope. The scope itself ends before the command table is cleared and the UI thread stopped.
    MGLWindowMenu menu;
    ASSERT_EQ(menu.CreateMenu(items, 2), 0);
    InputWindow window;
    ASSERT_EQ(window.AttachMenu(&menu), 0);  // before the window exists
    EXPECT_EQ(menu.GetWindow(), &window);
    // A popup has no frame here, so the outer width equals the client width and the strip is the
    // whole difference in height.
    window.SetOptionalFlags(MGLAbstractWindow::flagPopupWindow);
    ASSERT_EQ(window.CreateWindow(u"menu", 120, 90, 0, nullptr), 0);
    platform::WindowHandle handle = window.GetPlatformWindow();
    platform::WindowRect outer{}, client{};
    platform::GetWindowRect(handle, &outer);
    platform::GetClientRect(handle, &client);
    // A popup with a menu: the outer size is the client size and the bar.
    EXPECT_EQ(client.right, 120);
    EXPECT_EQ(client.bottom, 90);
    EXPECT_EQ(outer.right - outer.left, 120);
    EXPECT_EQ(outer.bottom - outer.top, 90 + platform::kMenuStripHeight);
    EXPECT_EQ(platform::GetWindowMenuBar(handle), menu.GetMenuHandle());

    std::string log;
    Recorder commands("cmd", &log, true);
    window.SetCommandInterface(&commands);
    platform::WindowRect item{};
    // Index 1 is the second item, Quit. The click is aimed just inside the item's left edge, so it
    // does not depend on how wide the text is drawn.
    ASSERT_TRUE(platform::GetMenuStripItemRect(handle, 1, &item));
    ASSERT_TRUE(platform::PushMenuStripClick(handle, item.left + 2, 5));
    ASSERT_TRUE(platform::FlushUiEvents());
    window.CallMethodOnUIThread(static_cast<MGLGenericWindow::Method>(&InputWindow::Sync), nullptr);
    window.LockWindow(-1);
    EXPECT_EQ(log, "cmd command ID_MENU_QUIT 0 0\n");
    window.UnlockWindow();
    window.SetCommandInterface(nullptr);

    // Deleting the menu takes it off the window.
    EXPECT_EQ(menu.DeleteMenu(), 0);
    EXPECT_EQ(window.GetAttachedMenu(), nullptr);
    EXPECT_EQ(platform::GetWindowMenuBar(handle), nullptr);
    platform::GetWindowRect(handle, &outer);
    // The strip's height is given back by the outer window: 90 plus the strip becomes 90.
    EXPECT_EQ(outer.bottom - outer.top, 90);
    window.CloseWindow();
  }
  MGLWindowMenu::ClearCommandTable();
  platform::StopUiThread();
}

// A 320 x 240 display shown at twice its size: the direct listener gets
// client points, the mouse listener display points, and the composition's
// places and font come back to client units.
TEST(GenericWindowScaledInputTest, ListenersAndCompositionUseDisplayPoints) {
  using platform::TouchPhase;
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  {
    InputWindow window(new MGLWindowViewProducer);
    window.SetOptionalFlags(MGLAbstractWindow::flagPopupWindow | MGLAbstractWindow::flagVariableWindowSize |
                            MGLAbstractWindow::flagEnableIME);
    // Twice 320 x 240. As a popup without a menu the window has no frame or strip, so the scale is
    // exactly 2 both ways.
    const MGLSize outer(640, 480);
    window.InitWindowPosition(0, 0, &outer);
    ASSERT_EQ(window.CreateDisplay(u"scaled input", 0, 320, 240, 0, 0), 0);
    platform::WindowHandle handle = window.GetPlatformWindow();
    std::string log;
    Recorder mouse("mouse", &log, true), direct("direct", &log, false);
    mouse.fill = [](MGLCompositionRequest* r) {
      r->flags = MGLCompositionRequest::compositionRect | MGLCompositionRequest::compositionFont;
      r->xRect = 10;
      r->yRect = 20;
      r->wRect = 30;
      r->hRect = 40;
      r->fontHeight = -16;
    };
    window.SetMouseInterface(&mouse);
    window.SetDirectMouseInterface(&direct);
    window.SetCharInputInterface(&mouse);
    // The counterpart of the fixture's Take, needed because this test makes its own window with a
    // producer.
    auto take = [&] {
      EXPECT_TRUE(platform::FlushUiEvents());
      window.CallMethodOnUIThread(static_cast<MGLGenericWindow::Method>(&InputWindow::Sync), nullptr);
      window.LockWindow(-1);
      std::string taken;
      taken.swap(log);
      window.UnlockWindow();
      return taken;
    };
    take();
    platform::PushWindowMouseButton(handle, 1, true, 101, 60);
    // The direct listener gets the client point unchanged. For the mouse listener it is halved:
    // 101 / 2 = 50.5 is rounded up to 51, and 60 / 2 = 30.
    EXPECT_EQ(take(), "direct down 101 60 0\nmouse down 51 30 0\n");  // 50.5 rounded
    platform::PushWindowTouch(handle, 5, TouchPhase::Down, 40, 20, true);
    EXPECT_EQ(take(), "direct down 40 20 1000000\nmouse down 20 10 1000000\n");
    platform::PushWindowComposition(handle, "a");
    EXPECT_EQ(take(), "mouse start\nmouse composition 0 a\n");
    platform::WindowRect rect{};
    platform::LogFont font;
    ASSERT_TRUE(platform::GetCompositionPlace(handle, &rect, &font));
    // The other way round, the request is doubled: 10 and 20 become 20 and 40, the far edges (10 +
    // 30) * 2 = 80 and (20 + 40) * 2 = 120, and the font height -16 becomes -32.
    EXPECT_EQ(rect.left, 20);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.right, 80);
    EXPECT_EQ(rect.bottom, 120);
    EXPECT_EQ(font.height, -32);
    // The recorders are declared after the window and so destroyed before it; they have to be
    // taken off while they still exist.
    window.SetMouseInterface(nullptr);
    window.SetDirectMouseInterface(nullptr);
    window.SetCharInputInterface(nullptr);
    EXPECT_EQ(window.CloseDisplay(), 0);
  }
  platform::StopUiThread();
}

// A display is made as a window is: input, the menu strip and the size
// limit (half the display) come with it.
TEST(GenericWindowMenuTest, ADisplayTakesInputTheMenuStripAndItsSmallestSize) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  MGLWindowMenu::ClearCommandTable();
  const MGLWindowMenu::MenuItemDefinition items[] = {{0, 0, u"File", u"ID_MENU_FILE", nullptr, 0, {}}};
  {
    MGLWindowMenu menu;
    ASSERT_EQ(menu.CreateMenu(items, 1), 0);
    // The plain class and not InputWindow, so the aspect size behind the smallest size is not the
    // test's override.
    MGLGenericWindow window;
    ASSERT_EQ(window.AttachMenu(&menu), 0);
    window.SetOptionalFlags(MGLAbstractWindow::flagPopupWindow | MGLAbstractWindow::flagEnableIME);
    ASSERT_EQ(window.CreateDisplay(u"display", 0, 120, 90, 0, 0), 0);
    platform::WindowHandle handle = window.GetPlatformWindow();
    EXPECT_EQ(platform::GetWindowMenuBar(handle), menu.GetMenuHandle());
    platform::WindowRect outer{}, client{};
    platform::GetWindowRect(handle, &outer);
    platform::GetClientRect(handle, &client);
    EXPECT_EQ(client.right, 120);
    EXPECT_EQ(client.bottom, 90);
    EXPECT_EQ(outer.bottom - outer.top, 90 + platform::kMenuStripHeight);
    EXPECT_TRUE(platform::IsTouchWindow(handle));
    EXPECT_TRUE(platform::IsWindowComposition(handle));
    platform::WindowPoint minimum{};
    ASSERT_TRUE(platform::GetWindowMinimumClientSize(handle, &minimum));
    // Half of 120 x 90 is 60 x 45 for the outer window. The popup has no frame, so the width stays
    // 60, while the strip is taken from the 45, with zero as the floor.
    EXPECT_EQ(minimum.x, 60);
    EXPECT_EQ(minimum.y, std::max(0, 45 - platform::kMenuStripHeight));
    EXPECT_EQ(window.CloseDisplay(), 0);
  }
  MGLWindowMenu::ClearCommandTable();
  platform::StopUiThread();
}

}  // namespace

namespace mgl_generic_window_input_test {

TEST_F(GenericWindowEventTest, SystemCommandsAreRefusedByTheFlags) {
  struct Case {
    uint64_t flags;
    uint32_t command;
    uint32_t shown;
  };
  // Maximizing needs both flags: the second case has flagAllowMaximize alone and is still refused.
  // Minimizing needs just its own flag.
  constexpr uint64_t kSizable = MGLAbstractWindow::flagVariableWindowSize | MGLAbstractWindow::flagAllowMaximize;
  const Case cases[] = {
      {0, platform::SC_MAXIMIZE, platform::SW_SHOWNORMAL},
      {MGLAbstractWindow::flagAllowMaximize, platform::SC_MAXIMIZE, platform::SW_SHOWNORMAL},
      {kSizable, platform::SC_MAXIMIZE, platform::SW_SHOWMAXIMIZED},
      {0, platform::SC_MINIMIZE, platform::SW_SHOWNORMAL},
      {MGLAbstractWindow::flagAllowMinimize, platform::SC_MINIMIZE, platform::SW_SHOWMINIMIZED},
  };
  for (const Case& c : cases) {
    // This replaces the whole set of flags, so nothing is carried over from the previous case or
    // from SetUp.
    window.SetOptionalFlags(c.flags);
    ASSERT_TRUE(platform::PushWindowSystemCommand(handle, c.command));
    Take();
    platform::WindowPlacement placement{};
    ASSERT_TRUE(platform::GetWindowPlacement(handle, &placement));
    EXPECT_EQ(placement.showCommand, c.shown) << c.flags << " " << c.command;
    // Brings the window back to normal after a command that was let through, so the next case does
    // not start maximized or minimized.
    platform::ShowWindow(handle, platform::SW_RESTORE);
    Take();
  }
}

TEST_F(GenericWindowEventTest, AnActiveWindowHoldsOffTheScreenSaverUnlessItGrantsIt) {
  ASSERT_TRUE(window.IsActiveFlag());
  platform::PushWindowFocus(handle, false);
  Take();
  EXPECT_TRUE(platform::IsScreenSaverAllowed());
  platform::PushWindowFocus(handle, true);
  Take();
  EXPECT_FALSE(platform::IsScreenSaverAllowed());
  // The flag is changed while the window is inactive, so the activation that follows is the one
  // that has to honour it. Without the flag the same step refused the screen saver above.
  platform::PushWindowFocus(handle, false);
  window.SetOptionalFlags(MGLAbstractWindow::flagGrantScreenSave);
  platform::PushWindowFocus(handle, true);
  Take();
  EXPECT_TRUE(platform::IsScreenSaverAllowed());
}

}  // namespace

namespace mgl_generic_window_input_test {

TEST_F(GenericWindowEventTest, AnUnreadableTouchInputEmptiesTheContactTable) {
  using platform::TouchPhase;
  // With the direct listener off, each touch gives one line instead of two.
  window.SetDirectMouseInterface(nullptr);
  platform::PushWindowTouch(handle, 5, TouchPhase::Down, 1, 1, false);
  platform::PushWindowTouch(handle, 6, TouchPhase::Down, 2, 2, false);
  platform::PushWindowTouch(handle, 7, TouchPhase::Down, 3, 3, false);
  EXPECT_EQ(Take(), "mouse down 1 1 1000000\nmouse down 2 2 1000001\nmouse down 3 3 1000002\n");
  // The lParam should name a touch input the platform can read, and this one does not. No leave is
  // logged for the three fingers that were down.
  platform::PostToWindow(handle, platform::WM_TOUCH, 1, 987654321);
  platform::PushWindowTouch(handle, 7, TouchPhase::Move, 4, 4, false);
  // Finger 7 held slot 2 before and is reported with slot 1 now, so its old entry is no longer
  // used. It still comes as a move, without a new down.
  EXPECT_EQ(Take(), "mouse move 4 4 1000001\n");  // a new contact again
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef U8
