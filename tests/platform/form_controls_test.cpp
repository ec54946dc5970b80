// The input controls of the windowed dialogs (edit fields, check boxes,
// radio groups, scroll bars, lists, disabled controls) under SDL's
// offscreen driver, driven by scripted input as a user gives it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/form_paint.h"
#include "platform/ui_thread.h"
#include "platform/windowed_ui.h"
#include "sample_dialogs.h"


namespace form_controls_test {
using platform::ControlKind;
using platform::FormItem;
using platform::UiKey;
using platform::UiWindowInfo;
using sample::Eventually;
using sample::kTimeoutMs;
using sample::ModalRunner;

enum Id {
  kNumber = 10, kNotes, kCheck, kRadioA, kRadioB, kRadioC, kRadioD, kScroll, kDrop, kList, kDisabled,
};

// Pixels; the dialog is laid out by its code.
platform::DialogTemplate ControlsTemplate() {
  platform::DialogTemplate t;
  t.caption = "controls";
  t.fontFace = "MS UI Gothic";
  t.fontPixels = 14;
  t.pixelUnits = true;
  t.width = 420;
  t.height = 300;
  t.focusId = kNumber;
  t.controls = {
      {kNumber, ControlKind::EditField, "", 10, 10, 120, 22, platform::kEditDigitsOnly | platform::kEditPassword},
      {kNotes, ControlKind::EditField, "", 10, 40, 200, 60, platform::kEditMultiLine},
      {kCheck, ControlKind::CheckBox, "check", 220, 10, 100, 20},
      {kRadioA, ControlKind::RadioButton, "A", 220, 40, 60, 20, platform::kControlGroup},
      {kRadioB, ControlKind::RadioButton, "B", 290, 40, 60, 20},
      {kRadioC, ControlKind::RadioButton, "C", 220, 70, 60, 20, platform::kControlGroup},
      {kRadioD, ControlKind::RadioButton, "D", 290, 70, 60, 20},
      {kScroll, ControlKind::ScrollBar, "", 10, 110, 200, 16},
      {kDrop, ControlKind::DropDownList, "", 220, 110, 120, 22},
      {kList, ControlKind::ListBox, "", 10, 140, 200, 80},
      {kDisabled, ControlKind::PushButton, "off", 220, 140, 80, 24, platform::kControlDisabled},
      {1, ControlKind::DefaultPushButton, "OK", 220, 260, 80, 24},
      {2, ControlKind::PushButton, "Cancel", 310, 260, 80, 24},
  };
  return t;
}

class ControlsDialog : public platform::Dialog {
 public:
  ControlsDialog() : platform::Dialog(ControlsTemplate()) {}
  bool OnInitDialog() override {
    SetItemList(kDrop, {u"zero", u"one", u"two"});
    SetItemList(kList, {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"});
    SetScrollRange(kScroll, 0, 160);
    SetItemValue(kRadioB, 1);
    return true;
  }
  void OnControl(int id, platform::ControlEvent event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({id, static_cast<int>(event)});
    if (id == kCheck) EnableItem(kDisabled, GetItemValue(kCheck) != 0);
  }
  void OnScroll(int id, int code, int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({id, 100 + code});
    platform::ProgressState p;
    GetProgress(id, &p);
    if (code == platform::kScrollPageRight) SetScrollPosition(id, p.position + 10);
  }
  std::vector<std::pair<int, int>> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<int, int>> m_events;
};

class FormControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::StartWindowedUi("offscreen")); }
  void TearDown() override { platform::StopWindowedUi(); }

  UiWindowInfo Window() {
    UiWindowInfo w;
    EXPECT_TRUE(platform::WaitForUiWindow("controls", kTimeoutMs, &w));
    return w;
  }
  static ::testing::AssertionResult WaitControl(const char* what, int id,
                                                const std::function<bool(const FormItem&)>& test) {
    return Eventually(what, [&] {
      for (const UiWindowInfo& w : platform::UiWindows())
        if (w.titleUtf8 == "controls")
          if (const FormItem* c = w.Control(id)) return test(*c);
      return false;
    });
  }
  // Input waits while the dialog's handler answers a choice: the next
  // action is sent once the window takes input again.
  static void Idle() {
    platform::FlushUiEvents();
    EXPECT_TRUE(Eventually("the window to take input", [] {
      for (const UiWindowInfo& w : platform::UiWindows())
        if (w.titleUtf8 == "controls") return !w.busy;
      return false;
    }));
  }
  static void Click(const UiWindowInfo& w, const platform::Rect& r, int dx = -1) {
    Idle();
    platform::SendUiClick(w.id, dx < 0 ? r.x + r.width / 2 : r.x + dx, r.y + r.height / 2);
  }
  static platform::Rect RectOf(const UiWindowInfo& w, int id) {
    if (const FormItem* c = w.Control(id)) return c->rect;
    for (const auto& [bid, rect] : w.buttons)
      if (bid == id) return rect;
    ADD_FAILURE() << "no control " << id;
    return {};
  }
};

TEST_F(FormControlsTest, EditFieldsFilterMaskAndTakeNewLines) {
  ControlsDialog dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Window();
  EXPECT_EQ(w.focusId, kNumber);
  platform::SendUiText(w.id, "a1b2");
  ASSERT_TRUE(WaitControl("digits only", kNumber, [](const FormItem& c) { return c.text == u"12"; }));
  size_t caret;
  FormItem shown = *platform::UiWindows()[0].Control(kNumber);
  EXPECT_EQ(platform::EditShownText(shown, &caret), u"\u25CF\u25CF");  // masked
  platform::SendUiKey(w.id, UiKey::Backspace);
  platform::SendUiText(w.id, "7");

  // Into the multi-line field: Enter is a new line there, not OK.
  platform::SendUiKey(w.id, UiKey::Tab);
  ASSERT_TRUE(Eventually("focus on the notes", [&] { return platform::UiWindows()[0].focusId == kNotes; }));
  platform::SendUiText(w.id, "ab");
  platform::SendUiKey(w.id, UiKey::Enter);
  // An input method composes first; the composition is shown, not taken.
  platform::SendUiComposition(w.id, U8(u8"にほん"));
  ASSERT_TRUE(WaitControl("composing", kNotes, [](const FormItem& c) { return c.composition == u"にほん"; }));
  EXPECT_EQ(platform::UiWindows()[0].Control(kNotes)->text, u"ab\n");
  platform::SendUiComposition(w.id, "");
  platform::SendUiText(w.id, U8(u8"日本𠮷"));
  ASSERT_TRUE(WaitControl("committed", kNotes, [](const FormItem& c) { return c.text == u"ab\n日本\U00020BB7"; }));

  // Leaving the field reports it; OK reads both texts.
  platform::SendUiKey(w.id, UiKey::Tab);
  ASSERT_TRUE(Eventually("the kill-focus event", [&] {
    for (auto [id, event] : dialog.Events())
      if (id == kNotes && event == static_cast<int>(platform::ControlEvent::KillFocus)) return true;
    return false;
  }));
  Click(w, RectOf(w, 1));
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), 1);
  EXPECT_EQ(dialog.GetItemTextWide(kNumber), u"17");
  EXPECT_EQ(dialog.GetItemTextWide(kNotes), u"ab\n日本\U00020BB7");
}

TEST_F(FormControlsTest, ChecksRadioGroupsAndDisabledButtons) {
  ControlsDialog dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Window();
  const FormItem* b = w.Control(kRadioB);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->value, 1);
  EXPECT_FALSE(w.Control(kRadioA)->value);

  // A disabled button takes no click.
  Click(w, RectOf(w, kDisabled));
  platform::FlushUiEvents();
  // The check box enables it through its handler.
  Click(w, RectOf(w, kCheck));
  ASSERT_TRUE(WaitControl("checked", kCheck, [](const FormItem& c) { return c.value == 1; }));
  ASSERT_TRUE(Eventually("the button enabled", [&] { return dialog.IsItemEnabled(kDisabled); }));
  // Radio C opens a group of its own: B stays checked.
  Click(w, RectOf(w, kRadioC), 6);
  ASSERT_TRUE(WaitControl("C checked", kRadioC, [](const FormItem& c) { return c.value == 1; }));
  Click(w, RectOf(w, kRadioA), 6);
  ASSERT_TRUE(WaitControl("B cleared", kRadioB, [](const FormItem& c) { return c.value == 0; }));
  EXPECT_TRUE(WaitControl("C kept", kRadioC, [](const FormItem& c) { return c.value == 1; }));
  // Arrow keys move the check inside the group.
  Idle();
  Idle();
  platform::SendUiKey(w.id, UiKey::Right);
  ASSERT_TRUE(WaitControl("B by key", kRadioB, [](const FormItem& c) { return c.value == 1; }));
  Idle();
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(run.Result(), 2);
  EXPECT_EQ(dialog.GetItemValue(kCheck), 1);
  EXPECT_EQ(dialog.GetItemValue(kRadioA), 0);
  EXPECT_EQ(dialog.GetItemValue(kRadioB), 1);
  EXPECT_EQ(dialog.GetItemValue(kRadioC), 1);
  std::vector<int> clicked;
  for (auto [id, event] : dialog.Events())
    if (event == static_cast<int>(platform::ControlEvent::Clicked)) clicked.push_back(id);
  EXPECT_TRUE(clicked.empty());  // the disabled button never answered
}

TEST_F(FormControlsTest, ListsAndScrollBar) {
  ControlsDialog dialog;
  ModalRunner run([&] { return dialog.DoModal(); });
  UiWindowInfo w = Window();
  // The drop-down opens on a click; an entry below it is chosen.
  platform::Rect drop = RectOf(w, kDrop);
  Click(w, drop);
  platform::FlushUiEvents();
  // Entries are a line of the font and two pixels high, from below the box.
  const int entry = platform::Font::GetPixels("MS UI Gothic", 14)->Metrics().height + 2;
  Idle();
  platform::SendUiClick(w.id, drop.x + 10, drop.Bottom() + 1 + entry * 2 + entry / 2);
  ASSERT_TRUE(WaitControl("entry two", kDrop, [](const FormItem& c) { return c.value == 2; }));
  // Keys move a list box's selection.
  platform::Rect list = RectOf(w, kList);
  Idle();
  platform::SendUiClick(w.id, list.x + 20, list.y + 4);  // the first entry
  ASSERT_TRUE(WaitControl("list clicked", kList, [](const FormItem& c) { return c.value >= 0; }));
  int first = platform::UiWindows()[0].Control(kList)->value;
  Idle();
  platform::SendUiKey(w.id, UiKey::Down);
  Idle();
  platform::SendUiKey(w.id, UiKey::End);
  ASSERT_TRUE(WaitControl("the last entry", kList, [](const FormItem& c) { return c.value == 7; }));
  EXPECT_EQ(first, 0);
  // A page request: the handler moves the bar.
  platform::Rect bar = RectOf(w, kScroll);
  Idle();
  platform::SendUiClick(w.id, bar.Right() - 30, bar.y + bar.height / 2);
  ASSERT_TRUE(WaitControl("the bar moved", kScroll, [](const FormItem& c) { return c.position == 10; }));
  Idle();
  platform::SendUiKey(w.id, UiKey::Escape);
  ASSERT_TRUE(run.Finish(kTimeoutMs));
  EXPECT_EQ(dialog.GetItemValue(kDrop), 2);
  EXPECT_EQ(dialog.GetItemValue(kList), 7);
  bool paged = false;
  for (auto [id, event] : dialog.Events()) paged |= id == kScroll && event == 100 + platform::kScrollPageRight;
  EXPECT_TRUE(paged);
}

}  // namespace
