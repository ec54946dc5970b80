// The game window under SDL's offscreen driver: letterboxing, image and
// screen points, class names, the option message, display modes from a
// test list, system-command filtering and size-drag aspect.
#include "legacy/window/e_game_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui_thread.h"
#include "platform/window_internal.h"
#include "platform/window_input.h"
#include "platform/window_messages.h"
#include "support/window_pump.h"

namespace e_game_window_test {

using platform::DisplayMode;

// A ZSLResult is either a small code, with 0 for success, or the address of a message text. Values
// up to 0xFFFF are taken as codes and not dereferenced, so a success compares as false instead of
// reading address 0. The text is compared by content, so two copies of one message count as equal.
bool IsMessage(ZSLResult r, const char* text) {
  return r > 0xFFFF && std::strcmp(reinterpret_cast<const char*>(r), text) == 0;
}

class GameWindowTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes googletest skip the test body, so no test goes on without the
  // UI thread.
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override {
    // googletest runs TearDown even after a failed assertion, so a mode list set by one test is
    // emptied here and does not reach the next one.
    platform::SetTestDisplayModes(0, {});
    platform::StopUiThread();
  }
};

// The scale is the smaller of cw / 640 and ch / 480, and the space left over is halved into the
// offset. For 1280 x 720 that is min(2, 1.5) = 1.5, giving 960 x 720 and (1280 - 960) / 2 = 160 on
// the left.
TEST_F(GameWindowTest, FitClientAreaLetterboxes) {
  struct Case {
    int32_t cw, ch;
    int32_t ox, oy, dw, dh;
  };
  const Case cases[] = {
      {1280, 720, 160, 0, 960, 720},  // wider: bars left and right, x 1.5
      {640, 600, 0, 60, 640, 480},    // taller: bars above and below
      {640, 480, 0, 0, 640, 480},     // exact
      {1000, 600, 100, 0, 800, 600},
  };
  for (const Case& c : cases) {
    // No window is created here. The fit works from the logical size and the numbers passed in, so
    // it needs no handle.
    EGameWindow w;
    w.SetLogicalSize(640, 480);
    w.FitClientAreaTo(c.cw, c.ch, false);
    EXPECT_EQ(w.GetClientOffset().x, c.ox);
    EXPECT_EQ(w.GetClientOffset().y, c.oy);
    EXPECT_EQ(w.GetClientSize().cx, c.dw);
    EXPECT_EQ(w.GetClientSize().cy, c.dh);
  }
  EGameWindow empty;  // no logical size: nothing is divided by zero
  empty.FitClientAreaTo(100, 100, false);
  EXPECT_EQ(empty.GetClientSize().cx, 0);
}

// Takes an image point to the screen and back at two mappings. The client point in between is
// checked against fixed numbers, because two mappings that were wrong in the same way would still
// undo each other.
TEST_F(GameWindowTest, ScreenToImageInvertsImageToScreen) {
  EGameWindow w;
  w.SetOptions(EGW_HIDDEN | EGW_FREE_SIZE | EGW_NO_MONITOR_FIT);
  const platform::WindowPoint at{30, 40};
  ASSERT_EQ(w.CreateGameWindow("game", 0, 640, 480, 0, 0, &at, nullptr), 0u);
  for (const bool keepDesktop : {true, false}) {
    // With the desktop kept, the image is scaled by 600 / 480 = 1.25: 320 * 1.25 + 100 = 500 and
    // 240 * 1.25 = 300. With mode changes enabled just the offset is added: 320 + 100 = 420, and
    // 240 stays 240.
    w.EnableDisplayModeChange(!keepDesktop);
    w.FitClientAreaTo(1000, 600, false);  // 800 x 600 at (100, 0)
    platform::WindowPoint p{320, 240};
    ASSERT_TRUE(w.ImageToScreen(p));
    // ScreenToClient writes its result in place. It gets a copy, since p must still hold the
    // screen point for the way back.
    platform::WindowPoint client = p;
    ASSERT_TRUE(platform::ScreenToClient(w.GetHandle(), &client));
    EXPECT_EQ(client.x, keepDesktop ? 500 : 420);
    EXPECT_EQ(client.y, keepDesktop ? 300 : 240);
    ASSERT_TRUE(w.ScreenToImage(p));
    EXPECT_EQ(p.x, 320);
    EXPECT_EQ(p.y, 240);
  }
  EXPECT_EQ(w.DestroyGameWindow(), 0u);
}

TEST_F(GameWindowTest, CreationRefusesBadSizesAndSecondCreation) {
  EGameWindow w;
  w.SetOptions(EGW_HIDDEN);
  EXPECT_EQ(w.IsModeDiffers(), 0u);
  const EGW_SIZE zero{0, 100};
  struct Case {
    int32_t width, height;
    const EGW_SIZE* client;
  };
  // Each row has one bad size. The last has a valid logical size and fails on the client size,
  // whose width is 0.
  const Case bad[] = {{0, 480, nullptr}, {640, -1, nullptr}, {640, 480, &zero}};
  for (const Case& c : bad)
    EXPECT_TRUE(IsMessage(w.CreateGameWindow("game", 0, c.width, c.height, 0, 0, nullptr, nullptr, nullptr, c.client),
                          EGameWindow::kCreateFailed));
  EXPECT_TRUE(IsMessage(w.ChangeScreenSize(640, 480, 0, 0, nullptr), EGameWindow::kNotCreated));
  EXPECT_TRUE(IsMessage(w.DestroyGameWindow(), EGameWindow::kNotCreated));
  // The same object is used after three refused creations, so a refusal must leave it in a state
  // from which a window can still be made.
  ASSERT_EQ(w.CreateGameWindow("game", 0, 320, 240, 0, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(IsMessage(w.CreateGameWindow("game", 0, 320, 240, 0, 0, nullptr, nullptr), EGameWindow::kAlreadyCreated));
  // A refused change must leave the window usable: the valid change to 400 x 300 right after it
  // has to succeed and show in the client rectangle.
  EXPECT_NE(w.ChangeScreenSize(0, 240, 0, 0, nullptr), 0u);
  EXPECT_NE(w.ChangeScreenSize(320, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(w.ChangeScreenSize(400, 300, 0, 0, nullptr), 0u);
  platform::WindowRect client{};
  ASSERT_TRUE(platform::GetClientRect(w.GetHandle(), &client));
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 300);
  EXPECT_EQ(w.DestroyGameWindow(), 0u);
}

// A sizable window takes its window size from the caller: sizes of 0 or
// less are refused as the logical ones are, the window left uncreated.
TEST_F(GameWindowTest, CreationRefusesBadWindowSizes) {
  // Rows with one good side make sure that either side alone is enough for a refusal. INT32_MIN is
  // there because a frame or scale calculation done before the check could overflow on it.
  const EGW_SIZE bad[] = {{0, 100}, {100, 0}, {-100, -100}, {INT32_MIN, 5}, {5, INT32_MIN}};
  for (const EGW_SIZE& size : bad) {
    EGameWindow w;
    w.SetOptions(EGW_HIDDEN | EGW_SIZABLE | EGW_NO_MONITOR_FIT);
    EXPECT_TRUE(IsMessage(w.CreateGameWindow("game", 0, 320, 240, 0, 0, nullptr, &size, nullptr, nullptr), EGameWindow::kCreateFailed))
        << size.cx << " x " << size.cy;
    EXPECT_EQ(w.GetHandle(), nullptr);
    EXPECT_TRUE(IsMessage(w.DestroyGameWindow(), EGameWindow::kNotCreated));
  }
  // Ignored where the window is not sizable.
  EGameWindow w;
  w.SetOptions(EGW_HIDDEN | EGW_NO_MONITOR_FIT);
  // The same kind of size that is refused above is passed without EGW_SIZABLE. Creation succeeds
  // and the client width comes from the logical 320.
  const EGW_SIZE size{-1, -1};
  ASSERT_EQ(w.CreateGameWindow("game", 0, 320, 240, 0, 0, nullptr, &size, nullptr, nullptr), 0u);
  platform::WindowRect client{};
  ASSERT_TRUE(platform::GetClientRect(w.GetHandle(), &client));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(w.DestroyGameWindow(), 0u);
}

// The first window gets the bare class name and the next one the name with a counter that starts
// at 0. Each window registers a class of its own and takes it away when destroyed, while the
// option message is one number shared by both.
TEST_F(GameWindowTest, ClassNamesCountUpAndGoWithTheirWindows) {
  EGameWindow a, b;
  a.SetOptions(EGW_HIDDEN);
  b.SetOptions(EGW_HIDDEN);
  ASSERT_EQ(a.CreateGameWindow("a", 0, 64, 48, 0, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(b.CreateGameWindow("b", 0, 64, 48, 0, 0, nullptr, nullptr), 0u);
  EXPECT_STREQ(a.GetRegisteredClassName(), "Quillon_GameWindow");
  EXPECT_STREQ(b.GetRegisteredClassName(), "Quillon_GameWindow0");
  EXPECT_GE(a.GetOptionMessage(), platform::kFirstRegisteredMessage);
  EXPECT_EQ(a.GetOptionMessage(), b.GetOptionMessage());
  // The windows go in the reverse order of creation, and each class is looked up right after its
  // own window has gone. A null procedure means that the class is no longer registered.
  EXPECT_EQ(b.DestroyGameWindow(), 0u);
  EXPECT_EQ(platform::GetClassProcedure("Quillon_GameWindow0", EGameWindow::GetModuleInstance()), nullptr);
  EXPECT_EQ(a.DestroyGameWindow(), 0u);
  EXPECT_EQ(platform::GetClassProcedure("Quillon_GameWindow", EGameWindow::GetModuleInstance()), nullptr);
}

TEST_F(GameWindowTest, FreeClassNameEndsAfterCounter255) {
  // The address of this variable is the module instance for the test, so the names registered here
  // are kept apart from those under the real instance. Its value is not used.
  int instance;
  std::vector<std::string> names{"Quillon_GameWindow"};
  for (int i = 0; i <= EGameWindow::kMaxClassCounter; ++i) names.push_back("Quillon_GameWindow" + std::to_string(i));
  // FindFreeClassName reports a name without reserving it. Each name has to be registered before
  // the next call, or the same one would come back. The bare name and the counters 0 to 255 make
  // 257 names.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_STREQ(EGameWindow::FindFreeClassName(&instance), names[i].c_str());
    ASSERT_NE(EWindow::RegisterClass(0, names[i].c_str(), &instance, 0, 0, 0), 0);
  }
  EXPECT_TRUE(EGameWindow::FindFreeClassName(&instance).IsEmpty());  // the 258th name does not exist
  // No window belongs to these classes, so nothing else would remove them when the test ends.
  for (const std::string& n : names) EXPECT_TRUE(EWindow::UnregisterClass(n.c_str(), &instance));
}

TEST_F(GameWindowTest, ChooseDisplayModeTakesTheSmallestNotSmaller) {
  const std::vector<DisplayMode> modes = {
      {640, 480, 32, 60}, {1024, 768, 32, 60}, {1024, 768, 32, 75}, {1280, 1024, 32, 60}, {800, 600, 8, 60}};
  struct Case {
    int32_t w, h, bits;
    uint32_t frequency, desktopFrequency;
    bool found;
    DisplayMode expected;
  };
  const Case cases[] = {
      {800, 600, 32, 0, 60, true, {1024, 768, 32, 60}},   // 800 x 600 is only 8-bit
      {800, 600, 8, 0, 60, true, {800, 600, 8, 60}},
      {800, 600, 0, 0, 60, true, {800, 600, 8, 60}},       // any depth
      {1024, 768, 32, 75, 50, true, {1024, 768, 32, 60}},  // the exact size and depth is kept
      {1000, 700, 32, 75, 60, true, {1024, 768, 32, 60}},  // the desktop's frequency is kept
      {1000, 700, 32, 75, 50, true, {1024, 768, 32, 75}},  // else the asked one replaces it
      {2000, 2000, 32, 0, 60, false, {}},
  };
  // Traced for 1000 x 700 at 75 Hz: both 1024 x 768 modes fit and the 60 Hz one comes first. On a
  // 60 Hz desktop it already matches and stays. On a 50 Hz desktop it does not match, so the 75 Hz
  // mode replaces it. An exact 1024 x 768 request skips this and keeps the first mode.
  for (const Case& c : cases) {
    DisplayMode out;
    ASSERT_EQ(EGameWindow::ChooseDisplayMode(modes, c.w, c.h, c.bits, c.frequency, 32, c.desktopFrequency, &out),
              c.found);
    // When no mode fits, the row holds just a placeholder, so the output is compared for
    // successful searches alone.
    if (c.found) {
      EXPECT_EQ(out, c.expected) << c.w << "x" << c.h << " " << c.bits << " " << c.frequency;
    }
  }
}

TEST_F(GameWindowTest, FullScreenTakesALargerModeOrFallsBackWithTheMessage) {
  platform::DisplayMode desktop;
  ASSERT_TRUE(platform::GetCurrentDisplayMode(0, &desktop));
  // Both modes take the desktop's own depth, so the choice depends on size whatever depth the
  // driver reports. A request for 800 x 600 passes over 640 x 480 and lands on 1024 x 768.
  platform::SetTestDisplayModes(0, {{640, 480, desktop.bitsPerPixel, 0}, {1024, 768, desktop.bitsPerPixel, 0}});
  {
    EGameWindow w;
    w.SetOptions(EGW_HIDDEN);
    ASSERT_EQ(w.CreateGameWindow("full", EGW_FULL_SCREEN, 800, 600, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(w.GetDisplayFlags() & EGW_FULL_SCREEN, EGW_FULL_SCREEN);
    EXPECT_EQ(w.GetScreenSize().cx, 1024);
    EXPECT_EQ(w.GetScreenSize().cy, 768);
    EXPECT_EQ(w.IsModeDiffers(), 1u);
    // The image is centred in the larger mode without scaling: (1024 - 800) / 2 = 112 and (768 -
    // 600) / 2 = 84.
    EXPECT_EQ(w.GetClientOffset().x, 112);
    EXPECT_EQ(w.GetClientOffset().y, 84);
    platform::DisplayMode changed;
    EXPECT_TRUE(platform::GetChangedDisplayMode(0, &changed));
    // A change that finds no mode returns its message and leaves the window alive, so the
    // destruction below still has the changed mode to put back.
    EXPECT_TRUE(IsMessage(w.ChangeDisplayMode(2000, 2000, 0, 0, nullptr), EGameWindow::kNoDisplayMode));
    EXPECT_EQ(w.DestroyGameWindow(), 0u);
    EXPECT_FALSE(platform::GetChangedDisplayMode(0, &changed));  // the desktop is back
  }
  EGameWindow w;
  w.SetOptions(EGW_HIDDEN);
  // Creation returns 0 although no mode holds 2000 x 2000. A caller learns of the fallback from
  // GetDisplayFlags, where the topmost flag has been cleared along with the full-screen one.
  ASSERT_EQ(w.CreateGameWindow("big", EGW_FULL_SCREEN | EGW_TOPMOST, 2000, 2000, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(w.GetDisplayFlags() & (EGW_FULL_SCREEN | EGW_TOPMOST), 0u);  // windowed instead
  EXPECT_EQ(w.DestroyGameWindow(), 0u);
}

TEST_F(GameWindowTest, SystemCommandsAndPowerQueriesFollowTheOptions) {
  struct Case {
    uint32_t options;
    uint32_t message;
    uintptr_t wParam;
    bool passedOn;  // else refused with 0
  };
  const Case cases[] = {
      {0, platform::WM_SYSCOMMAND, platform::SC_MOUSEMENU, false},
      {EGW_MINIMIZE_BOX, platform::WM_SYSCOMMAND, platform::SC_MOUSEMENU, false},
      {0, platform::WM_SYSCOMMAND, platform::SC_SCREENSAVE, false},
      {EGW_SCREEN_SAVE, platform::WM_SYSCOMMAND, platform::SC_SCREENSAVE, true},
      {0, platform::WM_SYSCOMMAND, platform::SC_MONITORPOWER, false},
      {EGW_MONITOR_POWER, platform::WM_SYSCOMMAND, platform::SC_MONITORPOWER, true},
      {0, platform::WM_SYSCOMMAND, platform::SC_MAXIMIZE, false},
      {EGW_MAXIMIZE_BOX, platform::WM_SYSCOMMAND, platform::SC_MAXIMIZE, false},  // needs a sizable frame
  };
  for (const Case& c : cases) {
    // The recorder answers 77, a value the window's own refusal does not give. The result
    // therefore tells a message that was passed on from one stopped with 0. It is declared before
    // the window, so it is destroyed after it.
    struct Recorder : EWindowInterface {
      intptr_t WindowProc(EWindow*, uint32_t message, uintptr_t, intptr_t) override {
        last = message;
        return 77;
      }
      uint32_t last = 0;
    } recorder;
    EGameWindow w(&recorder);
    w.SetOptions(EGW_HIDDEN | c.options);
    ASSERT_EQ(w.CreateGameWindow("cmd", 0, 64, 48, 0, 0, nullptr, nullptr), 0u);
    // Cleared after creation, so that messages delivered while the window was being made do not
    // count as the one under test.
    recorder.last = 0;
    const intptr_t r = platform::SendToWindow(w.GetHandle(), c.message, c.wParam, 0);
    EXPECT_EQ(recorder.last == c.message, c.passedOn) << std::hex << c.wParam << " " << c.options;
    EXPECT_EQ(r, c.passedOn ? 77 : 0);
    EXPECT_EQ(w.DestroyGameWindow(), 0u);
  }
  // Whether the screen saver may run is platform-wide state. The window without EGW_POWER_SUSPEND
  // blocks it for its lifetime, and destroying that window must allow it again.
  for (const bool allowed : {false, true}) {
    EGameWindow w;
    w.SetOptions(EGW_HIDDEN | (allowed ? EGW_POWER_SUSPEND : 0));
    ASSERT_EQ(w.CreateGameWindow("power", 0, 64, 48, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(platform::IsScreenSaverAllowed(), allowed);
    const intptr_t r = platform::SendToWindow(w.GetHandle(), platform::WM_POWERBROADCAST, 0, 0);
    EXPECT_EQ(r == platform::BROADCAST_QUERY_DENY, !allowed);
    EXPECT_EQ(w.DestroyGameWindow(), 0u);
    EXPECT_TRUE(platform::IsScreenSaverAllowed());
  }
}

TEST_F(GameWindowTest, OptionMessageAppliesOptionsWithoutKeepingCommands) {
  EGameWindow w;
  w.SetOptions(EGW_HIDDEN);
  ASSERT_EQ(w.CreateGameWindow("opt", 0, 64, 48, 0, 0, nullptr, nullptr), 0u);
  // The message carries the complete new option set in wParam. The close option is stored, while
  // the open-IME bit is a command and must not show up in GetOptions, where it would look like a
  // lasting setting.
  platform::SendToWindow(w.GetHandle(), w.GetOptionMessage(), EGW_HIDDEN | EGW_CLOSE | EGW_CMD_OPEN_IME, 0);
  EXPECT_EQ(w.GetOptions(), EGW_HIDDEN | EGW_CLOSE);
  // The system menu style shows that the option reached the existing window and was not merely
  // stored.
  EXPECT_TRUE(platform::GetWindowStyle(w.GetHandle()) & platform::WS_SYSMENU);
  EXPECT_EQ(w.DestroyGameWindow(), 0u);
}

// KeepAspect works on a rectangle without a window. It takes the frame off, completes the 4:3
// client size and puts the frame back. The edge opposite the dragged one stays still, so a drag at
// the left or top moves the left or top coordinate.
TEST_F(GameWindowTest, SizeDragKeepsTheLogicalAspect) {
  EGameWindow w;
  w.SetOptions(EGW_KEEP_ASPECT | EGW_SIZABLE | EGW_NO_MONITOR_FIT);
  w.SetLogicalSize(400, 300);
  const EGW_SIZE frame{10, 30};
  struct Case {
    uint32_t edge;
    platform::WindowRect proposed, expected;
  };
  // Frame 10 x 30: a right edge at 820 gives an 810-wide client, 607 high.
  const Case cases[] = {
      {platform::WMSZ_RIGHT, {0, 0, 820, 500}, {0, 0, 820, 637}},
      {platform::WMSZ_LEFT, {100, 100, 920, 600}, {100, -37, 920, 600}},  // grows at the left and top
      {platform::WMSZ_TOP, {0, 100, 500, 730}, {-310, 100, 500, 730}},
      {platform::WMSZ_TOPLEFT, {0, 0, 810, 530}, {0, -100, 810, 530}},
      {platform::WMSZ_BOTTOMRIGHT, {0, 0, 410, 630}, {0, 0, 810, 630}},
      {platform::WMSZ_TOPRIGHT, {0, 0, 410, 630}, {0, 0, 810, 630}},
      {platform::WMSZ_BOTTOMLEFT, {500, 0, 910, 630}, {100, 0, 910, 630}},
  };
  // Traced for the top edge: 730 - 100 - 30 = 600 high needs 800 wide, 810 with the frame, so left
  // becomes 500 - 810 = -310. At a corner the larger fit wins: a 400 x 600 client grows to 800 x
  // 600, and 800 x 500 also grows to 800 x 600.
  for (const Case& c : cases) {
    platform::WindowRect r = c.proposed;
    w.KeepAspect(c.edge, r, frame);
    EXPECT_EQ(r.left, c.expected.left) << c.edge;
    EXPECT_EQ(r.top, c.expected.top) << c.edge;
    EXPECT_EQ(r.right, c.expected.right) << c.edge;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.edge;
  }
}

}  // namespace

namespace e_game_window_test {

// The message filter runs from WM_CLOSE to WM_CLOSE, so other queued messages do not count.
// Peeking returns at once when there is none, where a waiting call would hang the cases that
// expect no close.
bool ClosePosted(platform::WindowHandle window) {
  platform::ThreadMessage m{};
  return platform::PeekMessage(&m, window, platform::WM_CLOSE, platform::WM_CLOSE, true);
}

TEST_F(GameWindowTest, AltF4ClosesOnlyAFullScreenWindowThatMayClose) {
  platform::DisplayMode desktop;
  ASSERT_TRUE(platform::GetCurrentDisplayMode(0, &desktop));
  // The one mode listed is exactly the size asked for, so full screen is available. The flags are
  // checked after creation because a fallback to windowed would turn the case into a different
  // one.
  platform::SetTestDisplayModes(0, {{320, 240, desktop.bitsPerPixel, 0}});
  struct Case {
    uint32_t flags, options;
    bool closes;
  };
  const Case cases[] = {
      {EGW_FULL_SCREEN, EGW_CLOSE, true},
      {EGW_FULL_SCREEN, 0, false},
      {0, EGW_CLOSE, false},  // windowed: the platform's own Alt+F4 handling
  };
  for (const Case& c : cases) {
    EGameWindow w;
    w.SetOptions(EGW_HIDDEN | c.options);
    ASSERT_EQ(w.CreateGameWindow("alt", c.flags, 320, 240, 0, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(w.GetDisplayFlags(), c.flags);
    const intptr_t r = platform::SendToWindow(w.GetHandle(), platform::WM_SYSKEYDOWN, 0x73, 1 | platform::kKeyAltHeld);
    // The zero result is required in full screen, where the game window handles the key itself.
    // For the windowed case the result is left to the platform and not checked.
    if (c.flags & EGW_FULL_SCREEN) {
      EXPECT_EQ(r, 0);
    }
    // The close request is posted, not carried out inside the key handler. The window is therefore
    // still valid here and can be sent further messages.
    EXPECT_EQ(ClosePosted(w.GetHandle()), c.closes) << c.flags << " " << c.options;
    // SC_CLOSE without the close option is refused; with it, passed on (the
    // game window's own WM_CLOSE handling does nothing).
    platform::SendToWindow(w.GetHandle(), platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);
    EXPECT_TRUE(platform::IsWindow(w.GetHandle()));
    EXPECT_EQ(w.DestroyGameWindow(), 0u);
  }
}

TEST_F(GameWindowTest, SizingMessageKeepsTheClientAspect) {
  for (const bool keep : {true, false}) {
    EGameWindow w;
    w.SetOptions(EGW_HIDDEN | EGW_SIZABLE | EGW_NO_MONITOR_FIT | (keep ? EGW_KEEP_ASPECT : 0));
    ASSERT_EQ(w.CreateGameWindow("sizing", 0, 400, 300, 0, 0, nullptr, nullptr), 0u);
    platform::WindowRect outer{}, client{};
    ASSERT_TRUE(platform::GetWindowRect(w.GetHandle(), &outer));
    ASSERT_TRUE(platform::GetClientRect(w.GetHandle(), &client));
    // The client rectangle starts at 0, so its right and bottom are its width and height. Outer
    // size minus client size gives the frame, whatever thickness the platform uses.
    const int32_t fw = (outer.right - outer.left) - client.right, fh = (outer.bottom - outer.top) - client.bottom;
    // Proposes an 800 x 300 client by the right edge. The width leads for that edge, so a 400 x
    // 300 logical size calls for a height of 800 * 300 / 400 = 600.
    platform::WindowRect proposed{outer.left, outer.top, outer.left + 800 + fw, outer.top + 300 + fh};
    // lParam is the address of the proposed rectangle and the handler edits it in place, so the
    // checks below read the answer from the same variable.
    const intptr_t r = platform::SendToWindow(w.GetHandle(), platform::WM_SIZING, platform::WMSZ_RIGHT,
                                              reinterpret_cast<intptr_t>(&proposed));
    if (keep) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(proposed.right - proposed.left - fw, 800);
      EXPECT_EQ(proposed.bottom - proposed.top - fh, 600);
    } else {
      EXPECT_EQ(proposed.bottom - proposed.top - fh, 300);  // left as proposed
    }
    EXPECT_EQ(w.DestroyGameWindow(), 0u);
  }
}

// A user's drag, reported by the window system after the fact, reaches
// the aspect rule before the size is taken.
TEST_F(GameWindowTest, AUserDragOfTheWindowKeepsTheLogicalAspect) {
  struct Case {
    bool keep;
    int32_t width, height;      // the client size after the drag
    int32_t shownW, shownH;     // the displayed area
  } cases[] = {
      {true, 800, 600, 800, 600},
      {false, 800, 300, 400, 300},  // letterboxed inside what the user made
  };
  for (const Case& c : cases) {
    EGameWindow w;
    w.SetOptions(EGW_HIDDEN | EGW_SIZABLE | EGW_NO_MONITOR_FIT | (c.keep ? EGW_KEEP_ASPECT : 0));
    ASSERT_EQ(w.CreateGameWindow("drag", 0, 400, 300, 0, 0, nullptr, nullptr), 0u);
    // Messages left from creation are handled first, so that an earlier size report is not mixed
    // up with the drag that follows.
    test_support::DrainMessages();
    platform::window_detail::SurfaceResized(w.GetHandle(), 800, 300, platform::SIZE_RESTORED, false);
    // The report reaches the window through the message queue, so the sizes are read after it has
    // been drained.
    test_support::DrainMessages();
    platform::WindowRect client{};
    ASSERT_TRUE(platform::GetClientRect(w.GetHandle(), &client));
    EXPECT_EQ(client.right, c.width) << c.keep;
    EXPECT_EQ(client.bottom, c.height) << c.keep;
    EXPECT_EQ(w.GetClientSize().cx, c.shownW) << c.keep;
    EXPECT_EQ(w.GetClientSize().cy, c.shownH) << c.keep;
    EXPECT_EQ(w.DestroyGameWindow(), 0u);
  }
}

}  // namespace
