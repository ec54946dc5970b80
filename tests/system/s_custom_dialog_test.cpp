// The custom dialog: its layout rules as a table of control lists, and the
// dialog in a window (SDL's offscreen driver) driven by scripted input.
#include "system/s_custom_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/font.h"
#include "platform/form_paint.h"
#include "tests/system/dialog_support.h"


namespace s_custom_dialog_test {
using MSystem::SCustomDialog;
using Control = MSystem::SCustomDialog::Control;
using Entry = MSystem::SCustomDialog::ControlEntry;
using platform::UiKey;
using platform::UiWindowInfo;
using namespace dialog_test;

// Expected sizes are measured with the same font that Laid hands to Layout, so the checks hold
// whatever metrics that font has.
const platform::Font* ControlFont() { return platform::Font::GetPixels("MS UI Gothic", 14); }
int TextWidth(const char16_t* text) { return ControlFont()->TextWidth(text); }
int LineHeight() { return ControlFont()->Metrics().height; }

Control Make(const char16_t* name, int32_t type, const char16_t* text = u"", uint32_t flags = 0) {
  Control c;
  c.name = name;
  c.type = type;
  c.text = text;
  c.flags = flags;
  return c;
}

// Runs a whole layout in its constructor, with no window, so that a test can state a control list
// and then check the rectangles. The size that Layout reports lands in width and height.
struct Laid {
  SCustomDialog dialog;
  int32_t width = 0, height = 0;
  explicit Laid(const std::vector<Control>& controls) {
    dialog.SetControls(controls.data(), static_cast<int32_t>(controls.size()));
    EXPECT_TRUE(dialog.Layout(ControlFont(), &width, &height));
  }
  // The lookup is dereferenced unchecked, so the name must be one of those given to the
  // constructor.
  platform::Rect R(const char16_t* name) { return dialog.FindControl(name)->rect; }
};

// Shared edges count as inside, so a rectangle lies inside itself.
bool Inside(const platform::Rect& inner, const platform::Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.Right() <= outer.Right() && inner.Bottom() <= outer.Bottom();
}

TEST(CustomDialogLayout, OneStaticTextSizesTheClientArea) {
  for (const char16_t* text : {u"12", u"設定を選んでください", u""}) {
    Laid l({Make(u"s", SCustomDialog::typeStatic, text)});
    // A static text is 8 wider and 2 higher than its text, so the empty string still gives a
    // control 8 wide.
    const int w = TextWidth(text) + 8, h = LineHeight() + 2;
    // Left margin 16, the control, the gap of 8 that follows a control even at the end of a row,
    // then right margin 16. Empty text gives 16 + 8 + 8 + 16 = 48.
    EXPECT_EQ(l.width, 16 + w + 8 + 16);
    // A row is at least 8 high and is followed by 6 of spacing, and the client area ends 8 below
    // that. With a line height of 14 this is 16 + 16 + 6 + 8 = 46.
    EXPECT_EQ(l.height, 16 + std::max(8, h) + 6 + 8);
    EXPECT_EQ(l.R(u"s").x, 16);
    EXPECT_EQ(l.R(u"s").y, 16);
    EXPECT_EQ(l.dialog.FindControl(u"s")->controlId, 100);
  }
}

TEST(CustomDialogLayout, RowsPlaceControlsEightApartCentredOnTheTallest) {
  // The end-of-row flag on c closes the first row, so d starts the second one at the left margin.
  Laid l({Make(u"a", SCustomDialog::typeStatic, u"名前"), Make(u"b", SCustomDialog::typeButton, u"参照..."),
          Make(u"c", SCustomDialog::typeCheckBox, u"有効", SCustomDialog::kEndRow),
          Make(u"d", SCustomDialog::typeStatic, u"next")});
  platform::Rect a = l.R(u"a"), b = l.R(u"b"), c = l.R(u"c"), d = l.R(u"d");
  EXPECT_EQ(b.x, a.Right() + 8);
  EXPECT_EQ(c.x, b.Right() + 8);
  const int rowHeight = std::max({a.height, b.height, c.height});
  EXPECT_EQ(rowHeight, b.height);  // the button is the tallest
  // Half of the spare height goes above each control: in a row 24 high, a control 16 high sits at
  // 16 + (24 - 16) / 2 = 20.
  for (const platform::Rect& r : {a, b, c}) EXPECT_EQ(r.y, 16 + (rowHeight - r.height) / 2);
  EXPECT_EQ(d.y, 16 + rowHeight + 6 + (std::max(8, d.height) - d.height) / 2);
  EXPECT_EQ(d.x, 16);
  EXPECT_EQ(l.width, c.Right() + 8 + 16);
  // Ids count up from 100 in list order and do not restart with a new row, so the fourth control
  // is 103. The window tests rely on this to find their controls.
  EXPECT_EQ(std::vector<int>({l.dialog.FindControl(u"a")->controlId, l.dialog.FindControl(u"d")->controlId}),
            std::vector<int>({100, 103}));
}

TEST(CustomDialogLayout, RadioGroupsOpenAfterAnEndFlag) {
  // The flag sits on the last button of a group, not on the first of the next. B therefore still
  // belongs to A's group, and C opens a new one because it follows B.
  Laid l({Make(u"A", SCustomDialog::typeRadioButton, u"A"),
          Make(u"B", SCustomDialog::typeRadioButton, u"B", SCustomDialog::kEndRadioGroup),
          Make(u"C", SCustomDialog::typeRadioButton, u"C"), Make(u"D", SCustomDialog::typeRadioButton, u"D")});
  struct Case {
    const char16_t* name;
    bool opens;
  };
  for (const Case& c : {Case{u"A", true}, Case{u"B", false}, Case{u"C", true}, Case{u"D", false}})
    EXPECT_EQ(l.dialog.FindControl(c.name)->opensGroup, c.opens) << static_cast<char>(c.name[0]);
}

TEST(CustomDialogLayout, GroupBoxHoldsItsMembersOnly) {
  // The controls after a group box belong to it up to and including the one with kGroupLast. Then
  // the row that holds the box goes on, which is why the last button stands beside the box and not
  // below it.
  Laid l({Make(u"box", SCustomDialog::typeGroupBox, u"オプション"),
          Make(u"m1", SCustomDialog::typeCheckBox, u"one", SCustomDialog::kEndRow),
          Make(u"m2", SCustomDialog::typeCheckBox, u"two", SCustomDialog::kGroupLast),
          Make(u"after", SCustomDialog::typeButton, u"after")});
  platform::Rect box = l.R(u"box");
  // Members are indented by a line height plus 4, and start another 4 lower. With a line height of
  // 14, g is 18 and the first member sits 18 right of and 22 below the box's corner.
  const int g = LineHeight() + 4;
  EXPECT_TRUE(Inside(l.R(u"m1"), box));
  EXPECT_TRUE(Inside(l.R(u"m2"), box));
  EXPECT_FALSE(Inside(l.R(u"after"), box));
  EXPECT_EQ(l.R(u"m1").x, box.x + g);
  EXPECT_EQ(l.R(u"m1").y, box.y + g + 4);
  EXPECT_GT(l.R(u"m2").y, l.R(u"m1").y);  // m1 ended its row inside the box
  EXPECT_EQ(l.R(u"after").x, box.Right() + 8);  // same row as the box
}

TEST(CustomDialogLayout, ColumnGroupsAlignAndCarryTheRow) {
  // Controls with the same column flag in different rows must share one x. The second label is the
  // longer, so e1 has to move right to meet e2, and what follows e1 in its row must move by the
  // same amount or it would be overlapped.
  const uint32_t col = SCustomDialog::kColumn0, end = SCustomDialog::kEndRow;
  Laid l({Make(u"l1", SCustomDialog::typeStatic, u"x"), Make(u"e1", SCustomDialog::typeEdit, u"", col),
          Make(u"b1", SCustomDialog::typeButton, u"go", end),
          Make(u"l2", SCustomDialog::typeStatic, u"a much longer label"), Make(u"e2", SCustomDialog::typeEdit, u"", col | end)});
  EXPECT_EQ(l.R(u"e1").x, l.R(u"e2").x);
  EXPECT_EQ(l.R(u"b1").x, l.R(u"e1").Right() + 8);  // moved along with e1
  EXPECT_EQ(l.R(u"l1").x, 16);                      // before the column: stays
  // The client width has to take in the first row as it stands after the move, not as it was first
  // placed.
  EXPECT_GE(l.width, l.R(u"b1").Right() + 16);
}

TEST(CustomDialogLayout, StretchAndRowAlignment) {
  const uint32_t end = SCustomDialog::kEndRow;
  Laid l({Make(u"wide", SCustomDialog::typeStatic, u"a fairly wide label to set the margin", end),
          Make(u"bar", SCustomDialog::typeProgressBar, u"", end | SCustomDialog::kStretch),
          Make(u"ok", SCustomDialog::typeButton, u"OK", end | SCustomDialog::kCenterRow),
          Make(u"r", SCustomDialog::typeButton, u"R", end | SCustomDialog::kRightRow)});
  // The widest row sets the margin: the label's right edge, its gap of 8 and the right margin of
  // 16. The other rows are then fitted to that width.
  const int margin = l.R(u"wide").Right() + 8 + 16;
  EXPECT_EQ(l.width, margin);
  // The stretched bar takes up the trailing gap as well, so it ends 8 to the right of the label.
  EXPECT_EQ(l.R(u"bar").Right(), margin - 16);
  // Half of the free width is put before the row, whose own width counts both margins and the gap.
  // With a margin of 300 and a button 60 wide, the row needs 100, 200 are free, and x is 16 + 100
  // = 116.
  EXPECT_EQ(l.R(u"ok").x, 16 + (margin - (16 + l.R(u"ok").width + 8 + 16)) / 2);
  // A right-aligned row keeps its trailing gap, so the button ends 24 short of the client width,
  // at 276 of 300.
  EXPECT_EQ(l.R(u"r").Right() + 8 + 16, margin);
}

TEST(CustomDialogLayout, MinimumWidthAndTypeSizes) {
  Control wide = Make(u"b", SCustomDialog::typeButton, u"x", SCustomDialog::kMinimumWidth);
  // Wider than the button's one-letter text needs, so the minimum decides the width.
  wide.minimumWidth = 120;
  Control multi = Make(u"e", SCustomDialog::typeEdit);
  multi.editFlags = SCustomDialog::kEditMultiLine;
  Laid l({wide, multi, Make(u"p", SCustomDialog::typeProgressBar), Make(u"s", SCustomDialog::typeScrollBar)});
  EXPECT_EQ(l.R(u"b").width, 120);
  EXPECT_EQ(l.R(u"e").width, 64);
  // A multi-line edit is three text lines high plus 4: 46 with a line height of 14.
  EXPECT_EQ(l.R(u"e").height, 3 * LineHeight() + 4);
  EXPECT_EQ(l.R(u"p").width, 100);
  EXPECT_EQ(l.R(u"s").height, 16);
}

TEST(CustomDialogAccessors, ValuesAndTextsWhileNotRunning) {
  SCustomDialog d;
  std::vector<Control> controls = {Make(u"n", SCustomDialog::typeStatic, u"12"),
                                   Make(u"list", SCustomDialog::typeDropDownList, u"a\nb\n"),
                                   Make(u"c", SCustomDialog::typeCheckBox, u"check")};
  d.SetControls(controls.data(), 3);
  controls.clear();  // copies were taken
  // A static text has its number read from the text itself, and SetInteger below writes the
  // decimal text back.
  EXPECT_EQ(d.GetInteger(u"n"), 12);
  EXPECT_EQ(d.GetInteger(u"missing"), 0);
  EXPECT_EQ(d.GetText(u"missing"), nullptr);
  // For a drop-down list the text is its items, one to a line. SetText must not replace them, and
  // GetText gives null even though the entry still holds them.
  d.SetText(u"list", u"changed");
  EXPECT_EQ(std::u16string(d.FindControl(u"list")->text), u"a\nb\n");
  EXPECT_EQ(d.GetText(u"list"), nullptr);
  d.SetInteger(u"n", -45);
  EXPECT_EQ(std::u16string(d.GetText(u"n")), u"-45");
  d.SetInteger(u"c", 1);
  EXPECT_EQ(d.GetInteger(u"c"), 1);
  EXPECT_EQ(d.FindControl(nullptr), nullptr);
}

// ---- In a window ----

class CustomDialogWindowTest : public ::testing::Test {
 protected:
  // A failure here skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_TRUE(platform::StartWindowedUi("offscreen")); }
  void TearDown() override { platform::StopWindowedUi(); }

  // Looks among the window's form items first and asks ButtonRect only when none has this id, so
  // callers can pass either kind.
  static platform::Rect RectOf(const UiWindowInfo& w, int id) {
    if (const platform::FormItem* c = w.Control(id)) return c->rect;
    return ButtonRect(w, id);
  }
};

// Shared between the callback, which may run on the dialog's thread, and the test. The thread id
// is not atomic, so read it only after seeing the raised call count or after the dialog has ended.
struct Pressed {
  std::atomic<int> calls{0};
  std::atomic<bool> keep{false};
  std::atomic<int> lastEvent{0};
  std::thread::id thread;
};

// Finds its Pressed through the user value, so that object must outlive the dialog's run.
// Returning true keeps the dialog open even when the button has end bits.
bool Record(SCustomDialog*, Entry*, int32_t event, intptr_t user) {
  auto* p = reinterpret_cast<Pressed*>(user);
  p->thread = std::this_thread::get_id();
  p->lastEvent = event;
  // Raised after the thread id and the event are stored, so a test that sees the new count also
  // sees both.
  ++p->calls;
  return p->keep;
}

TEST_F(CustomDialogWindowTest, EndBitsCallbacksAndTheCloseBox) {
  struct Case {
    uint32_t endBits;
    bool closeBox;
    int32_t result;
  };
  // The end bits choose DoModal's result: 0x100 gives 0, 0x200 gives 1, and both together give 7.
  // In the last case the button has no end bits and cannot end the dialog, so the close box does,
  // with 1.
  for (const Case& c : {Case{0x300, false, 7}, Case{0x100, false, 0}, Case{0x200, false, 1}, Case{0, true, 1}}) {
    Pressed pressed;
    SCustomDialog d;
    Control b = Make(u"b", SCustomDialog::typeButton, u"終了", c.endBits);
    b.callback = &Record;
    b.userData = reinterpret_cast<intptr_t>(&pressed);
    Control none = Make(u"n", SCustomDialog::typeButton, u"no end");
    std::vector<Control> controls = {b, none};
    d.SetControls(controls.data(), 2);
    d.SetCaption(u"終わり方");
    // DoModal returns only when the dialog has ended, so it runs in the background while this
    // thread plays the user.
    Background<int32_t> run([&] { return d.DoModal(nullptr); });
    UiWindowInfo w = WaitWindow(U8(u8"終わり方"));
    // A button without end bits and a callback returning true keep it open.
    ClickAt(w, RectOf(w, 101));
    // Set before the click, because the callback reads it when the press arrives.
    pressed.keep = true;
    ClickAt(w, RectOf(w, 100));
    ASSERT_TRUE(Eventually("the callback", [&] { return pressed.calls == 1; }));
    EXPECT_EQ(pressed.lastEvent, SCustomDialog::kEventPushed);
    EXPECT_NE(pressed.thread, std::this_thread::get_id());  // the dialog's own thread
    // Without this wait, the dialog could look open merely because it had not yet acted on the
    // press.
    Idle(w.id);
    EXPECT_FALSE(run.Done());
    pressed.keep = false;
    if (c.closeBox)
      platform::SendUiClose(w.id);
    else
      ClickAt(w, RectOf(w, 100));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Result(), c.result) << std::hex << c.endBits;
  }
}

// Answers each close request with keep, where true refuses it, and counts the requests so that a
// test can tell a refused one from one that never arrived.
class KeepOpen : public SCustomDialog::Listener {
 public:
  bool OnClose(SCustomDialog*) override {
    ++closes;
    return keep;
  }
  // Replaces the text given in the control list; the test looks for the new one in the window,
  // which shows that the listener was called.
  void OnInitDialog(SCustomDialog* d) override { d->SetText(u"s", u"初期化済み"); }
  std::atomic<int> closes{0};
  std::atomic<bool> keep{true};
};

TEST_F(CustomDialogWindowTest, ListenerKeepsTheDialogAfterEscAndCloseBox) {
  KeepOpen listener;
  SCustomDialog d;
  std::vector<Control> controls = {Make(u"s", SCustomDialog::typeStatic, u"text")};
  d.SetControls(controls.data(), 1);
  d.SetListener(&listener);
  Background<int32_t> run([&] { return d.DoModal(nullptr); });
  // No caption was set, so the window is awaited under an empty title.
  UiWindowInfo w = WaitWindow("");
  EXPECT_TRUE(Eventually("the listener's text", [&] {
    auto texts = Current(w.id).textsUtf8;
    return !texts.empty() && texts[0].second == U8(u8"初期化済み");
  }));
  platform::SendUiKey(w.id, UiKey::Escape);
  // Lets Esc be handled before the close box is used, so that the two requests arrive one by one.
  Idle(w.id);
  platform::SendUiClose(w.id);
  ASSERT_TRUE(Eventually("two close requests", [&] { return listener.closes == 2; }));
  Idle(w.id);
  EXPECT_FALSE(run.Done());
  // With the refusal lifted, Esc ends the dialog with 1, the same result as the close box gives
  // without a listener.
  listener.keep = false;
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 1);
}

TEST_F(CustomDialogWindowTest, ScrollPagesAreASixteenthAndStayInRange) {
  Pressed moved;
  SCustomDialog d;
  Control bar = Make(u"bar", SCustomDialog::typeScrollBar, u"", SCustomDialog::kEndRow);
  bar.minimum = 0;
  // A page is a sixteenth of the range, here 160 / 16 = 10, while an arrow moves the bar by 1.
  bar.maximum = 160;
  bar.value = 150;
  bar.callback = &Record;
  bar.userData = reinterpret_cast<intptr_t>(&moved);
  Control close = Make(u"ok", SCustomDialog::typeButton, u"OK", 0x100);
  std::vector<Control> controls = {bar, close};
  d.SetControls(controls.data(), 2);
  d.SetCaption(u"scroll");
  Background<int32_t> run([&] { return d.DoModal(nullptr); });
  UiWindowInfo w = WaitWindow("scroll");
  platform::Rect r = RectOf(w, 100);
  struct Step {
    int x;  // where to click
    int32_t expected;
  };
  // Each step starts from the position the one before left, so their order matters. A click 20 in
  // from an end lands beyond the arrow and pages; one 3 in hits the arrow.
  const Step steps[] = {
      {r.Right() - 20, 160},  // page right from 150: clamped
      {r.x + 20, 150},        // page left: 10 down
      {r.x + 20, 140},
      {r.x + 3, 139},         // the left arrow: one
      {r.Right() - 3, 140},   // the right arrow
  };
  for (const Step& s : steps) {
    Idle(w.id);
    platform::SendUiClick(w.id, s.x, r.y + r.height / 2);
    EXPECT_TRUE(Eventually("the bar at " + std::to_string(s.expected), [&] {
      // Kept in a local because Control returns a pointer into it, which would dangle if the
      // snapshot were a temporary.
      const UiWindowInfo now = Current(w.id);
      const platform::FormItem* c = now.Control(100);
      return c && c->position == s.expected;
    }));
  }
  EXPECT_EQ(moved.lastEvent, SCustomDialog::kEventChanged);
  ClickAt(w, RectOf(w, 101));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  // The position reached by scrolling is still readable by name after the dialog has ended.
  EXPECT_EQ(d.GetInteger(u"bar"), 140);
}

TEST_F(CustomDialogWindowTest, ValuesReadBackAfterDoModalAndWideProgress) {
  SCustomDialog d;
  Control progress = Make(u"p", SCustomDialog::typeProgressBar, u"", SCustomDialog::kEndRow);
  progress.minimum = 0;
  progress.maximum = 100000;
  progress.value = 50000;
  Control list = Make(u"list", SCustomDialog::typeDropDownList, u"赤\n緑\n青\n", SCustomDialog::kEndRow);
  list.value = 0;
  Control edit = Make(u"e", SCustomDialog::typeEdit, u"初期", SCustomDialog::kEndRow);
  Control check = Make(u"c", SCustomDialog::typeCheckBox, u"有効にする", SCustomDialog::kEndRow);
  Control ok = Make(u"ok", SCustomDialog::typeButton, u"OK", 0x100);
  // The ids follow this order: progress 100, list 101, edit 102, check box 103, OK 104.
  std::vector<Control> controls = {progress, list, edit, check, ok};
  d.SetControls(controls.data(), static_cast<int32_t>(controls.size()));
  d.SetCaption(u"値");
  Background<int32_t> run([&] { return d.DoModal(nullptr); });
  UiWindowInfo w = WaitWindow(U8(u8"値"));
  ASSERT_EQ(w.progress.size(), 1u);
  EXPECT_EQ(w.progress[0].high, 100000);  // not cut to 16 bits
  EXPECT_EQ(w.progress[0].position, 50000);
  platform::FormItem bar;
  bar.low = w.progress[0].low;
  bar.high = w.progress[0].high;
  bar.position = w.progress[0].position;
  // Half of the range fills half of the width: 98 * 50000 / 100000 = 49.
  EXPECT_EQ(platform::ProgressFillWidth(bar, 98), 49);
  const platform::FormItem* drop = w.Control(101);
  ASSERT_NE(drop, nullptr);
  // The newline after the last item adds no empty fourth one.
  EXPECT_EQ(drop->list, (std::vector<std::u16string>{u"赤", u"緑", u"青"}));
  ASSERT_NE(w.Control(103), nullptr);
  EXPECT_EQ(w.Control(103)->text, u"有効にする");  // the check box's label
  EXPECT_EQ(w.Control(102)->text, u"初期");

  ClickAt(w, RectOf(w, 101));  // opens the list
  Idle(w.id);
  // The list starts at item 0, so two presses of Down reach item 2, the value read back at the
  // end.
  platform::SendUiKey(w.id, UiKey::Down);
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Down);
  Idle(w.id);
  platform::SendUiKey(w.id, UiKey::Enter);  // closes it
  ClickAt(w, RectOf(w, 102));
  // Puts the caret behind the existing text, so that the typed characters are appended to it.
  platform::SendUiKey(w.id, UiKey::End);
  // The second character lies outside the 16-bit range and takes two UTF-16 units, so this also
  // shows that a surrogate pair comes through input and read-back whole.
  platform::SendUiText(w.id, U8(u8"値𠮷"));
  ClickAt(w, RectOf(w, 103));
  // Reads the dialog's value while it still runs, so a click must show there without waiting for
  // DoModal to return.
  ASSERT_TRUE(Eventually("checked", [&] { return d.GetInteger(u"c") == 1; }));
  d.SetInteger(u"p", 75000);  // from another thread while it runs
  EXPECT_TRUE(Eventually("the bar moved", [&] {
    auto p = Current(w.id).progress;
    return !p.empty() && p[0].position == 75000;
  }));
  ClickAt(w, RectOf(w, 104));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 0);
  EXPECT_EQ(d.GetInteger(u"list"), 2);
  EXPECT_EQ(std::u16string(d.GetText(u"e")), u"初期値\U00020BB7");
  EXPECT_EQ(d.GetInteger(u"c"), 1);
  EXPECT_EQ(d.GetInteger(u"p"), 75000);
}

TEST_F(CustomDialogWindowTest, EnableControlDisablesAButton) {
  Pressed pressed;
  SCustomDialog d;
  Control b = Make(u"b", SCustomDialog::typeButton, u"押す");
  b.callback = &Record;
  b.userData = reinterpret_cast<intptr_t>(&pressed);
  std::vector<Control> controls = {b, Make(u"ok", SCustomDialog::typeButton, u"OK", 0x100)};
  d.SetControls(controls.data(), 2);
  d.SetCaption(u"enable");
  Background<int32_t> run([&] { return d.DoModal(nullptr); });
  UiWindowInfo w = WaitWindow("enable");
  d.EnableControl(u"b", false);
  // The window, not only the dialog, must show the button disabled before
  // the click: the dialog's change reaches the window a little later.
  EXPECT_TRUE(Eventually("the window's disabled button", [&] {
    const platform::UiWindowInfo now = Current(w.id);
    const platform::FormItem* button = now.Control(100);
    return button && !button->enabled;
  }));
  platform::FlushUiEvents();
  ClickAt(w, RectOf(w, 100));
  Idle(w.id);
  EXPECT_EQ(pressed.calls, 0);
  // The other button still works, and its end bit closes the dialog so that the background run can
  // finish.
  ClickAt(w, RectOf(w, 101));
  ASSERT_TRUE(run.Finish());
}

TEST_F(CustomDialogWindowTest, OnTheOwnersThreadItRunsThereElseOnItsOwn) {
  OwnerWindow owner;
  ASSERT_NE(owner.Handle(), nullptr);
  Pressed pressed;
  SCustomDialog d;
  Control b = Make(u"b", SCustomDialog::typeButton, u"OK", 0x100);
  b.callback = &Record;
  b.userData = reinterpret_cast<intptr_t>(&pressed);
  d.SetControls(&b, 1);
  d.SetCaption(u"same thread");
  // The test's thread owns the window: the dialog runs here, so its button
  // is pressed from a helper thread.
  std::thread presser([&] {
    UiWindowInfo w = WaitWindow("same thread");
    // The owner is disabled while the dialog is up, and must be enabled again once DoModal has
    // returned.
    EXPECT_FALSE(platform::IsWindowEnabled(owner.Handle()));
    ClickAt(w, RectOf(w, 100));
  });
  EXPECT_EQ(d.DoModal(&owner), 0);
  presser.join();
  // The callback ran on the thread that called DoModal, unlike in the runs without an owner, where
  // the dialog has a thread of its own.
  EXPECT_EQ(pressed.thread, std::this_thread::get_id());
  EXPECT_TRUE(platform::IsWindowEnabled(owner.Handle()));
}

}  // namespace
