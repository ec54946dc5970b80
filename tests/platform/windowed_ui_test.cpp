// The windowed dialogs and message boxes under SDL's offscreen driver:
// windows are real SDL windows, input arrives as SDL events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/form_layout.h"
#include "platform/ui_thread.h"
#include "sample_dialogs.h"


namespace windowed_ui_test {
using platform::UiKey;
using platform::UiWindowInfo;
using sample::kTimeoutMs;
using sample::ModalRunner;

// Runs dialogs and message boxes as windows on the offscreen driver and works them from the test
// thread with synthetic keys, clicks and close requests. ModalRunner keeps the blocking modal call
// going beside the test; the test waits for the window by title, sends input to its id, and
// collects the call's result with Finish and Result. Window state is read as UiWindowInfo
// snapshots, which go stale, so changes are polled for with WaitState. FlushUiEvents comes before
// a check that some input had no effect.
class WindowedUiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartWindowedUi("offscreen")); }
  void TearDown() override { platform::StopWindowedUi(); }

  static UiWindowInfo Wait(const std::string& title) {
    UiWindowInfo info;
    // A timeout is recorded without ending the test, and the caller then receives info as it
    // stands.
    EXPECT_TRUE(platform::WaitForUiWindow(title, kTimeoutMs, &info)) << "timed out waiting for the window " << title;
    return info;
  }
  static platform::Rect Button(const UiWindowInfo& w, int id) {
    // Button rectangles are in window coordinates, as clicks are. A missing id fails the test and
    // yields an empty rectangle.
    for (const auto& [bid, rect] : w.buttons)
      if (bid == id) return rect;
    ADD_FAILURE() << "no button " << id;
    return {};
  }
  static void Click(const UiWindowInfo& w, const platform::Rect& r, bool right = false) {
    platform::SendUiClick(w.id, r.x + r.width / 2, r.y + r.height / 2, right);
  }
  // Waits until the window's state satisfies the test.
  static ::testing::AssertionResult WaitState(const std::string& title, const char* state,
                                              const std::function<bool(const UiWindowInfo&)>& test) {
    // Takes a new snapshot of all windows on each try, since one taken earlier never changes. A
    // window that is not there yet counts as not satisfied.
    return sample::Eventually("the window " + title + " to be " + state, [&] {
      for (const UiWindowInfo& w : platform::UiWindows())
        if (w.titleUtf8 == title && test(w)) return true;
      return false;
    });
  }
  static std::string MessageTitle() { return "patch"; }
};

// Counts pixels darker than the dialog face in a rectangle (text drawn in
// black on the light grey face).
int DarkPixels(const platform::PixelImage& image, const platform::Rect& r) {
  // The rectangle is cut at the image's right and bottom edges but not at the left and top, so its
  // origin must not be negative. Darkness is judged by the lowest colour byte alone.
  int n = 0;
  for (int y = r.y; y < r.Bottom() && y < image.height; ++y)
    for (int x = r.x; x < r.Right() && x < image.width; ++x)
      if ((image.At(x, y) & 0xFF) < 0x80) ++n;
  return n;
}


TEST_F(WindowedUiTest, UiThreadRunsPostedWorkAndWaits) {
  std::thread::id caller = std::this_thread::get_id(), ran;
  bool onUi = false, nestedInline = false;
  // Returns only after the work has run, so the lambda may write to the test's locals by
  // reference.
  ASSERT_TRUE(platform::RunOnUiThread([&] {
    ran = std::this_thread::get_id();
    onUi = platform::IsUiThread();
    // Work run on the UI thread may post and wait again: it runs at once.
    platform::RunOnUiThread([&] { nestedInline = true; });
  }));
  EXPECT_NE(ran, caller);
  EXPECT_TRUE(onUi);
  EXPECT_TRUE(nestedInline);
  EXPECT_FALSE(platform::IsUiThread());
  EXPECT_EQ(platform::UiVideoDriver(), "offscreen");

  std::atomic<int> posted{0};
  ASSERT_TRUE(platform::PostToUiThread([&] { ++posted; }));
  // Work runs in the order it was queued, so once this empty job has returned the posted increment
  // has been done.
  ASSERT_TRUE(platform::RunOnUiThread([] {}));  // queued after the post
  EXPECT_EQ(posted, 1);

  // Stops early to show that later work is refused and never run; TearDown then stops the UI a
  // second time.
  platform::StopWindowedUi();
  bool ranAfterStop = false;
  EXPECT_FALSE(platform::RunOnUiThread([&] { ranAfterStop = true; }));
  EXPECT_FALSE(platform::PostToUiThread([&] { ranAfterStop = true; }));
  EXPECT_FALSE(ranAfterStop);
}

TEST_F(WindowedUiTest, DialogWindowHasItsTemplateSizeAndControlPlaces) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  const platform::Font* font = platform::Font::Get("ＭＳ Ｐゴシック", 10);
  ASSERT_NE(font, nullptr);
  // Template sizes are in dialog units, a quarter of the base width across and an eighth of the
  // base height down. With a base width of 6, 212 units make 212 * 6 / 4 = 318 pixels.
  platform::DialogBaseUnits units = platform::BaseUnitsOf(font->Metrics());
  // The client area begins inside the frame, and below the caption as well.
  int clientX = platform::kFrameBorder, clientY = platform::kFrameBorder + platform::kCaptionHeight;
  EXPECT_EQ(w.width, platform::DialogUnitsToPixels(212, units.x, 4) + 2 * platform::kFrameBorder);
  EXPECT_EQ(w.height,
            platform::DialogUnitsToPixels(87, units.y, 8) + 2 * platform::kFrameBorder + platform::kCaptionHeight);
  // Template places count from the client area, the window's button rectangles from the window's
  // corner; clientX and clientY bridge the two below.
  platform::Rect start = platform::MapDialogRect(66, 66, 50, 14, units);
  platform::Rect quit = platform::MapDialogRect(119, 66, 50, 14, units);
  EXPECT_EQ(Button(w, 1).x, start.x + clientX);
  EXPECT_EQ(Button(w, 1).y, start.y + clientY);
  EXPECT_EQ(Button(w, 1).width, start.width);
  EXPECT_EQ(Button(w, 2).x, quit.x + clientX);
  EXPECT_EQ(w.focusId, 1);  // the default button has the focus

  // The modal call must end before the test does, so even a test that only looks at the dialog
  // closes it.
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
}

TEST_F(WindowedUiTest, DialogRendersItsJapaneseTexts) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  platform::PixelImage image;
  ASSERT_TRUE(platform::CaptureUiWindow(w.id, &image));
  ASSERT_EQ(image.width, w.width);

  const platform::Font* font = platform::Font::Get("ＭＳ Ｐゴシック", 10);
  platform::DialogBaseUnits units = platform::BaseUnitsOf(font->Metrics());
  // Turns a template rectangle into a place in the captured image, which includes frame and
  // caption.
  auto client = [&](int x, int y, int cx, int cy) {
    platform::Rect r = platform::MapDialogRect(x, y, cx, cy, units);
    return platform::Rect{r.x + platform::kFrameBorder, r.y + platform::kFrameBorder + platform::kCaptionHeight,
                          r.width, r.height};
  };
  // Two lines of the wrapped static text: both halves of the control hold ink.
  platform::Rect text = client(17, 29, 181, 25);
  int lineHeight = font->Metrics().height;
  EXPECT_GT(DarkPixels(image, {text.x, text.y, text.width, lineHeight}), 150);
  EXPECT_GT(DarkPixels(image, {text.x, text.y + lineHeight, text.width, lineHeight}), 40);
  // The group box label and the button labels.
  platform::Rect group = client(7, 14, 198, 46);
  // The label sits on the group's top edge, a little in from the left, so one text line from there
  // covers it.
  EXPECT_GT(DarkPixels(image, {group.x + 8, group.y, group.width / 2, lineHeight}), 100);
  // The inset leaves out the button's own border, so only the label is counted.
  EXPECT_GT(DarkPixels(image, Button(w, 1).Inset(3)), 30);
  // The caption: white letters on the caption bar, right of the icon.
  int light = 0;
  // Columns 32 to 119 lie to the right of the icon, which ends before column 25. Each comparison
  // adds 0 or 1.
  for (int y = 1; y < platform::kCaptionHeight; ++y)
    for (int x = 32; x < 120; ++x) light += (image.At(x, y) & 0xFF) > 0xC0;
  EXPECT_GT(light, 40);
  // The icon in the caption is the dialog's icon, not the bar's colour.
  ASSERT_NE(sample::PatchIcon(), nullptr);
  // The icon is 16 pixels square, starts at column 9 and is centred in the caption's height. Its
  // middle is compared with column 5 of the same row, which is bare caption.
  platform::Rect icon{1 + 8, 1 + (platform::kCaptionHeight - 16) / 2, 16, 16};
  EXPECT_NE(image.At(icon.x + 8, icon.y + 8), image.At(icon.x - 4, icon.y + 8));

  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
}

TEST_F(WindowedUiTest, EnterPressesTheDefaultButtonAndItsMessageBoxIsModal) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  platform::SendUiKey(w.id, UiKey::Enter);
  UiWindowInfo box = Wait(MessageTitle());
  EXPECT_TRUE(box.isMessageBox);
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0].first, platform::IDOK);
  // The dialog is disabled for as long as its box is open; the test waits for that before it tries
  // input on it.
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "disabled", [](const UiWindowInfo& i) { return !i.enabled; }));

  // The dialog below takes no input while the box is open.
  platform::SendUiKey(w.id, UiKey::Escape);
  platform::SendUiClose(w.id);
  // Both inputs have been handled once this returns. Without it the check below could pass merely
  // because they had not arrived yet.
  ASSERT_TRUE(platform::FlushUiEvents());
  // A short wait that is meant to run out: the modal call has not ended.
  EXPECT_FALSE(run.Finish(50));

  platform::SendUiKey(box.id, UiKey::Enter);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  // Answering the box lets the OK handler return, and the dialog then ends with its default
  // button's id, 1.
  EXPECT_EQ(run.Result(), 1);
  EXPECT_EQ(dialog.okCount, 1);
  EXPECT_TRUE(platform::UiWindows().empty());
}

TEST_F(WindowedUiTest, TabMovesEnterToTheNextButton) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  platform::SendUiKey(w.id, UiKey::Tab);
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "focused on button 2", [](const UiWindowInfo& i) { return i.focusId == 2; }));
  // The last two arguments are Alt and Shift. With two buttons the focus goes from 1 to 2, back to
  // 1, and with Shift+Tab again round to 2.
  platform::SendUiKey(w.id, UiKey::Tab, false, true);
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "focused on button 1", [](const UiWindowInfo& i) { return i.focusId == 1; }));
  platform::SendUiKey(w.id, UiKey::Tab, false, true);  // back, wrapping round
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "focused on button 2", [](const UiWindowInfo& i) { return i.focusId == 2; }));
  platform::SendUiKey(w.id, UiKey::Enter);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), 2);
  EXPECT_EQ(dialog.okCount, 0);
}

TEST_F(WindowedUiTest, EscapeCloseBoxAndAltF4Cancel) {
  enum Way { EscapeKey, CloseRequest, AltF4, CloseBoxClick, CloseMenuEntry };
  // Each way gets its own dialog, since each one ends it; all of them must give the same result as
  // the cancel button, 2.
  for (Way way : {EscapeKey, CloseRequest, AltF4, CloseBoxClick, CloseMenuEntry}) {
    SCOPED_TRACE(way);
    sample::PatchBox dialog;
    ModalRunner run([&] { return dialog.DoModal(); });
    UiWindowInfo w = Wait(sample::PatchTitle());
    switch (way) {
      case EscapeKey: platform::SendUiKey(w.id, UiKey::Escape); break;
      case CloseRequest: platform::SendUiClose(w.id); break;
      case AltF4: platform::SendUiKey(w.id, UiKey::F4, true); break;
      case CloseBoxClick:
        // The close box is at the right end of the caption, so half its width in from the edge is
        // its middle.
        platform::SendUiClick(w.id, w.width - platform::kCloseBoxWidth / 2, platform::kCaptionHeight / 2);
        break;
      case CloseMenuEntry:
        platform::SendUiKey(w.id, UiKey::Space, true);  // opens with its first entry selected
        platform::SendUiKey(w.id, UiKey::Enter);
        break;
    }
    ASSERT_TRUE(run.Finish(kTimeoutMs));
    EXPECT_EQ(run.Result(), 2);
    EXPECT_EQ(dialog.okCount, 0);
    EXPECT_TRUE(dialog.sysCommands.empty());  // closing is not the program's command
  }
}

TEST_F(WindowedUiTest, ButtonsAnswerMouseClicksAndOnlyOnThemselves) {
  sample::PatchBox dialog;
  // Replaces the handler that would end the dialog, so more clicks can follow.
  dialog.onOK = [](sample::PatchBox&) {};  // stays open
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  Click(w, Button(w, 1));
  EXPECT_TRUE(sample::Eventually("the OK handler", [&] { return dialog.okCount == 1; }));
  // Input sent while the handler is still running is dropped, so the next clicks wait until it is
  // done.
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "no longer busy", [](const UiWindowInfo& i) { return !i.busy; }));
  // A click on the face between the buttons presses nothing.
  platform::Rect start = Button(w, 1), quit = Button(w, 2);
  // The point halfway between the right edge of one button and the left edge of the other, at
  // button height.
  platform::SendUiClick(w.id, (start.Right() + quit.x) / 2, start.y + start.height / 2);
  ASSERT_TRUE(platform::FlushUiEvents());
  EXPECT_EQ(dialog.okCount, 1);
  Click(w, quit);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), 2);
}

TEST_F(WindowedUiTest, InputWaitsWhileAHandlerRuns) {
  // Two quick presses must not run the start work twice.
  std::atomic<bool> release{false};
  // Declared after release, so the flag is destroyed last, after the dialog and the runner that
  // use it.
  sample::PatchBox dialog;
  dialog.onOK = [&](sample::PatchBox& d) {
    while (!release) platform::Sleep(1);
    // The caption tells the runs apart, so the test can wait for the end of a particular one by
    // title.
    d.SetCaption(d.okCount == 1 ? "完了" : "再び");
  };
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  platform::SendUiKey(w.id, UiKey::Enter);
  platform::SendUiKey(w.id, UiKey::Enter);
  // Both key presses are handled while the handler is still held. Were the flag released first,
  // the second press could arrive after the handler had finished and rightly start it again.
  ASSERT_TRUE(platform::FlushUiEvents());
  release = true;
  // The caption set by the handler reaches the window.
  UiWindowInfo after = Wait(U8(u8"完了"));
  // The second press was dropped, not kept for later: one run for two presses.
  EXPECT_EQ(dialog.okCount, 1);
  EXPECT_FALSE(after.busy);
  platform::SendUiKey(after.id, UiKey::Enter);  // answered again once the handler is done
  after = Wait(U8(u8"再び"));
  EXPECT_EQ(dialog.okCount, 2);
  platform::SendUiKey(after.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
}

TEST_F(WindowedUiTest, SystemMenuOpensTheVersionBoxOverTheDialog) {
  sample::PatchBox dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());

  // A right click anywhere in the dialog opens the system menu.
  platform::SendUiClick(w.id, 40, 60, true);
  ASSERT_TRUE(WaitState(sample::PatchTitle(), "showing its menu", [](const UiWindowInfo& i) { return i.menuOpen; }));
  // Reads the window again, because the snapshot from before the click has no menu entries. The
  // dialog is the only window open, so it is the first one.
  w = platform::UiWindows()[0];
  // The close command, a separator and the program's own command 16. Only the last reaches the
  // dialog as a system command.
  ASSERT_EQ(w.menuEntries.size(), 3u);
  EXPECT_EQ(w.menuEntries[0].first, platform::kCloseCommand);
  EXPECT_EQ(w.menuEntries[1].first, 0u);  // the separator
  EXPECT_EQ(w.menuEntries[2].first, 16u);
  Click(w, w.menuEntries[2].second);

  UiWindowInfo version = Wait(sample::VersionTitle());
  EXPECT_FALSE(version.isMessageBox);
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "disabled", [](const UiWindowInfo& i) { return !i.enabled; }));
  // Exactly one call so far; the keyboard round below adds the second.
  EXPECT_EQ(dialog.sysCommands, std::vector<uint32_t>{16});
  platform::SendUiKey(version.id, UiKey::Enter);
  ASSERT_TRUE(platform::WaitForUiWindowGone(sample::VersionTitle(), kTimeoutMs)) << "timed out waiting for the version box to close";
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "enabled", [](const UiWindowInfo& i) { return i.enabled; }));
  EXPECT_TRUE(sample::Eventually("the version box to return 1", [&] { return dialog.versionResult == 1; }));
  // Input resumes once the menu command's handler has returned.
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "no longer busy", [](const UiWindowInfo& i) { return !i.busy; }));

  // Alt+Space opens it from the keyboard; Down skips the separator.
  platform::SendUiKey(w.id, UiKey::Space, true);
  // The menu opens with entry 0 selected, and one Down lands on entry 2, since entry 1 is the
  // separator.
  platform::SendUiKey(w.id, UiKey::Down);
  platform::SendUiKey(w.id, UiKey::Enter);
  version = Wait(sample::VersionTitle());
  platform::SendUiKey(version.id, UiKey::Escape);
  ASSERT_TRUE(platform::WaitForUiWindowGone(sample::VersionTitle(), kTimeoutMs)) << "timed out waiting for the version box to close";
  EXPECT_TRUE(sample::Eventually("the version box to return 2", [&] { return dialog.versionResult == 2; }));
  // The Escape further down needs a dialog that takes input again, so the handler's end is waited
  // for here too.
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "no longer busy", [](const UiWindowInfo& i) { return !i.busy; }));

  // Escape closes an open menu, not the dialog.
  platform::SendUiClick(w.id, 40, 60, true);
  ASSERT_TRUE(WaitState(sample::PatchTitle(), "showing its menu", [](const UiWindowInfo& i) { return i.menuOpen; }));
  platform::SendUiKey(w.id, UiKey::Escape);
  EXPECT_TRUE(WaitState(sample::PatchTitle(), "without its menu", [](const UiWindowInfo& i) { return !i.menuOpen; }));
  // Checked only after the menu is seen to be gone, so the Escape has certainly been handled and
  // was used up by the menu.
  EXPECT_FALSE(run.Finish(50));
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(dialog.sysCommands, (std::vector<uint32_t>{16, 16}));
}

TEST_F(WindowedUiTest, MessageBoxButtonsDefaultsAndEscape) {
  struct Case {
    uint32_t type;
    std::vector<int> buttons;
    int focus;   // answered by Enter
    int escape;  // answered by Esc; 0: Esc does nothing
  };
  // Escape gives cancel where there is such a button, OK in a box with OK alone, and here No in
  // the yes/no box. Abort, retry and ignore have no cancelling answer, hence the 0.
  const Case cases[] = {
      {platform::MB_OK, {platform::IDOK}, platform::IDOK, platform::IDOK},
      {platform::MB_OKCANCEL, {platform::IDOK, platform::IDCANCEL}, platform::IDOK, platform::IDCANCEL},
      {platform::MB_YESNO | platform::MB_DEFBUTTON2, {platform::IDYES, platform::IDNO}, platform::IDNO, platform::IDNO},
      {platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION,
       {platform::IDYES, platform::IDNO, platform::IDCANCEL},
       platform::IDYES,
       platform::IDCANCEL},
      {platform::MB_ABORTRETRYIGNORE | platform::MB_DEFBUTTON3 | platform::MB_ICONERROR,
       {platform::IDABORT, platform::IDRETRY, platform::IDIGNORE},
       platform::IDIGNORE,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each type is shown twice, answered once by Enter and once by Escape.
    for (bool useEscape : {false, true}) {
      // The lambda refers to the loop's case, so the box must be finished before the loop moves
      // on, as Finish below sees to.
      ModalRunner run([&] { return platform::MessageBox(nullptr, "本文", "box", c.type); });
      UiWindowInfo box = Wait("box");
      std::vector<int> ids;
      for (const auto& b : box.buttons) ids.push_back(b.first);
      EXPECT_EQ(ids, c.buttons);
      EXPECT_EQ(box.focusId, c.focus);
      if (useEscape) {
        platform::SendUiKey(box.id, UiKey::Escape);
        // A close request must act like Escape. Where Escape already answered the box this one
        // changes nothing; where the type has no cancelling answer both must be ignored.
        platform::SendUiClose(box.id);
        if (!c.escape) {
          ASSERT_TRUE(platform::FlushUiEvents());
          EXPECT_FALSE(run.Finish(50));
          // The box is still open, so Enter on the default button ends it.
          platform::SendUiKey(box.id, UiKey::Enter);
        }
      } else {
        platform::SendUiKey(box.id, UiKey::Enter);
      }
      ASSERT_TRUE(run.Finish(kTimeoutMs));
      // Groups as (useEscape && c.escape) ? c.escape : c.focus. For abort/retry/ignore with
      // Escape, c.escape is 0, so the expected result is the focused IDIGNORE.
      EXPECT_EQ(run.Result(), useEscape && c.escape ? c.escape : c.focus);
    }
  }
}

TEST_F(WindowedUiTest, MessageBoxMnemonicsAnswerTheirButtons) {
  ModalRunner run([&] { return platform::MessageBox(nullptr, "続けますか？", "q", platform::MB_YESNOCANCEL); });
  UiWindowInfo box = Wait("q");
  // The letter answers at once, although the focus is on another button and no Enter follows.
  platform::SendUiLetter(box.id, 'n');
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), platform::IDNO);

  ModalRunner run2([&] { return platform::MessageBox(nullptr, "x", "r", platform::MB_ABORTRETRYIGNORE); });
  box = Wait("r");
  platform::SendUiLetter(box.id, 'R', true);
  ASSERT_TRUE(run2.Finish(kTimeoutMs));
  EXPECT_EQ(run2.Result(), platform::IDRETRY);
}

TEST_F(WindowedUiTest, StoppingTheUiCancelsOpenDialogs) {
  sample::PatchBox dialog;
  // The handler blocks in a box of its own, so two modal calls are nested when the UI is stopped.
  dialog.onOK = [](sample::PatchBox& d) { d.MessageBox("待機", "wait", platform::MB_OKCANCEL); };
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Wait(sample::PatchTitle());
  platform::SendUiKey(w.id, UiKey::Enter);
  Wait("wait");
  platform::StopWindowedUi();
  // Stopping has to release the inner box first, since the dialog's call cannot return before its
  // handler does.
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), platform::IDCANCEL);
  EXPECT_EQ(platform::CurrentDialogFrontEnd(), nullptr);  // the terminal form is back
}

// Uses no fixture, because the UI must not be running when the selection is made.
TEST(WindowedUiSelection, StaysInTheTerminalWithoutADisplay) {
  // Without either variable there is no display to choose, so the call must decline and start no
  // UI thread.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(platform::UseWindowedUiIfDisplay());
  EXPECT_FALSE(platform::IsUiThreadRunning());
  EXPECT_EQ(platform::CurrentDialogFrontEnd(), nullptr);

  // A display named, but only an invisible driver to show it on.
  setenv("DISPLAY", ":99999", 1);
  // The display name alone would be enough to try the windowed form; this driver shows nothing to
  // a user, so it must be turned down and leave nothing running.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_FALSE(platform::UseWindowedUiIfDisplay());
  EXPECT_FALSE(platform::IsWindowedUiActive());
  EXPECT_FALSE(platform::IsUiThreadRunning());
  EXPECT_EQ(platform::CurrentDialogFrontEnd(), nullptr);
  // The environment belongs to the whole process, so both variables are removed before other tests
  // run.
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("DISPLAY");
}

}  // namespace windowed_ui_test
