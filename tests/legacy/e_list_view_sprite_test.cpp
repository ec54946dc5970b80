// The list view (selection by click, Shift and Ctrl, sorting, cut cell
// texts, scrolling, keys) and the combo list (drop-down and read-only
// types) on the fixed face.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_list_view_sprite.h"
#include "legacy/widget/e_text_edit_sprite.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"
#include "tests/legacy/recording_root.h"
#include "tests/legacy/widget_test_support.h"

namespace e_list_view_sprite_test {

// Drives the list view and the combo list by calling their mouse, key and focus handlers directly,
// then reads back the selection, scroll position, texts and pixels. ListStyle builds a zeroed
// style, the fixtures turn it into controls added to a RecordingRoot, and that root collects the
// commands the controls send. Pixel arithmetic ties the tests together: lines are 16 high and a
// narrow character is 8 wide, so a click's y or a column's width stands for a known line or
// character count. Several tests clear root->commands before the step whose commands they compare.
ZGL_LIST_VIEW_STYLE ListStyle(bool multiple, int32_t lineHeight, int32_t width = 80, int32_t height = 40) {
  ZGL_LIST_VIEW_STYLE s;
  std::memset(&s, 0, sizeof s);
  s.multipleSelection = multiple ? 1 : 0;
  s.width = width;
  s.height = height;
  s.lineHeight = lineHeight;
  for (int i = 0; i < ZGL_LIST_STATE_COUNT; ++i) {
    s.items[i].text = FixedTextStyle(nullptr);
    s.items[i].backColour = 0x101010 * (i + 1);
  }
  return s;
}

// Walks the selection through GetNextSelected, which counts the start index itself as a candidate
// and returns a negative value when nothing is left. The search must therefore resume at i + 1, or
// the same line would be found again without end.
std::vector<int32_t> Selected(const EListViewSprite& list) {
  std::vector<int32_t> out;
  for (int32_t i = list.GetNextSelected(0); i >= 0; i = list.GetNextSelected(i + 1)) out.push_back(i);
  return out;
}


class ListViewTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // The root is made after the base set-up and deleted before the base tear-down, so the
    // controls added to it live inside the base fixture's lifetime.
    root = new RecordingRoot;
  }
  void TearDown() override {
    delete root;
    WidgetTest::TearDown();
  }
  // Line i holds the single letter 'a' + i. Writing to the index equal to the current line count
  // appends a line, so the loop grows the list from empty. No test deletes the list once
  // AddControl has it.
  EListViewSprite* Make(bool multiple, int32_t lines, int32_t lineHeight = 16, int32_t height = 40) {
    auto* list = new EListViewSprite;
    const ZGL_LIST_VIEW_STYLE s = ListStyle(multiple, lineHeight, 80, height);
    EXPECT_EQ(list->CreateListView(&s), 0);
    for (int32_t i = 0; i < lines; ++i) list->SetItem(std::u16string(1, char16_t(u'a' + i)).c_str(), i, 0, -1);
    root->AddControl(u"list", list);
    list->Show(true);
    return list;
  }
  // A click on line (lines of 16) with the keys held.
  static void Click(EListViewSprite* list, int32_t line, uint32_t keys = 0) { list->OnLButtonDown(keys, 4, line * 16 + 2); }
  RecordingRoot* root = nullptr;
};

TEST_F(ListViewTest, ShiftSelectsTheAnchorRangeCtrlTogglesSingleKeepsOne) {
  EListViewSprite* list = Make(true, 8, 16, 160);
  Click(list, 7);
  Click(list, 5);
  Click(list, 2, platform::MK_SHIFT);
  EXPECT_EQ(Selected(*list), (std::vector<int32_t>{2, 3, 4, 5}));
  // Ctrl toggles one line and still reports the click.
  root->commands.clear();
  Click(list, 3, platform::MK_CONTROL);
  EXPECT_EQ(Selected(*list), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(root->commands, (std::vector<Command>{{list, ZGL_LIST_SELECTED, 3}, {list, ZGL_LIST_CLICKED, 3}}));
  Click(list, 7, platform::MK_CONTROL);
  EXPECT_EQ(Selected(*list), (std::vector<int32_t>{2, 4, 5, 7}));
  // A plain click selects only its line.
  Click(list, 6);
  EXPECT_EQ(Selected(*list), (std::vector<int32_t>{6}));

  EListViewSprite* single = Make(false, 8, 16, 160);
  for (uint32_t keys : {0u, uint32_t(platform::MK_SHIFT), uint32_t(platform::MK_CONTROL)}) {
    Click(single, 1);
    Click(single, 4, keys);
    EXPECT_EQ(Selected(*single), (std::vector<int32_t>{4})) << keys;
  }
  // A double click reports its line.
  root->commands.clear();
  single->OnLButtonDblClk(0, 4, 2 * 16 + 2);
  EXPECT_EQ(root->commands, (std::vector<Command>{{single, ZGL_LIST_DOUBLE_CLICKED, 2}}));
}

TEST_F(ListViewTest, ClicksBelowTheLinesDeselectAndKeysStayInTheList) {
  EListViewSprite* list = Make(false, 3);  // 3 lines of 16 in an image 40 high
  Click(list, 2);
  EXPECT_EQ(list->GetSelectedCount(), 1);
  // The three lines cover y 0 to 47, so y 48 is the first row past them.
  list->OnLButtonDown(0, 4, 40 + 8);
  EXPECT_EQ(list->GetSelectedCount(), 0);
  Click(list, 2);
  // On the last line the down key moves nothing but still counts as handled; the cursor stays at 2
  // instead of wrapping to 0.
  EXPECT_TRUE(list->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_DOWN, 0));
  EXPECT_EQ(list->GetCursorLine(), 2);
  EXPECT_TRUE(list->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_UP, 0));
  EXPECT_EQ(list->GetCursorLine(), 1);
  EXPECT_TRUE(list->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_SPACE, 0));
  EXPECT_EQ(Selected(*list), (std::vector<int32_t>{1}));
  // Tab and the rest are taken too.
  EXPECT_TRUE(list->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_TAB, 0));
}

TEST_F(ListViewTest, SortsBothWaysKeepingEqualTextsInOrder) {
  EListViewSprite* list = Make(false, 0);
  // Two equal texts and a null one: the pair shows whether the sort is stable, the null where
  // missing texts go.
  const char16_t* texts[] = {u"pear", u"apple", nullptr, u"fig", u"apple"};
  for (int32_t i = 0; i < 5; ++i) {
    list->SetItem(texts[i], i, 0, -1);
    list->SetItem(std::u16string(1, char16_t(u'0' + i)).c_str(), i, 1, -1);  // who it was
  }
  // Column 1 holds each line's original index and moves with its line, so the joined digits spell
  // the new order.
  auto order = [&] {
    std::u16string out;
    for (int32_t i = 0; i < 5; ++i) out += list->GetLine(i)->Text(1);
    return out;
  };
  list->SortLines(0, 0);  // descending, missing texts last
  EXPECT_EQ(order(), u"03142");
  list->SortLines(-1, 0);  // ascending, missing texts first
  // Merely reversing the descending order would give 24130. The two apples, 1 and 4, keep their
  // order in both directions, hence 21430.
  EXPECT_EQ(order(), u"21430");
  list->SortLines(0, 0);
  EXPECT_EQ(order(), u"03142");
}

TEST_F(ListViewTest, LongCellTextsAreCutToTheWidestFittingPrefix) {
  EListViewSprite* list = Make(false, 0);
  struct Case {
    const char16_t* text;
    int32_t room, kept;
  };
  // Narrow characters take 8 pixels and wide ones 16: a room of 44 holds five narrow (40), 79
  // holds nine (72), and 40 holds two wide (32). A line feed ends the text whatever room is left,
  // so "ab\ncdef" keeps 2.
  const Case cases[] = {
      {u"abcdefghij", 44, 5},  {u"abcdefghij", 80, 10}, {u"abcdefghij", 79, 9},
      {u"abcdefghij", 7, 0},   {u"あいうえお", 40, 2},  {u"ab\ncdef", 100, 2},
      {u"abcdefghij", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(list->FitCellText(0, c.text, c.room), c.kept) << c.room;
  // Drawn: column 0 starts at 8; a 24-pixel column leaves room for two.
  list->SetColumnWidth(0, 24);
  list->SetItem(u"WWWWWW", 0, 0, -1);
  const ZGL_IMAGE_INFO* image = list->GetInfo();
  auto lit = [&](int32_t x0, int32_t x1) {
    int n = 0;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = x0; x < x1; ++x) n += (PixelAt(image, x, y) & 0xFF) > 0x80 ? 1 : 0;  // white text over a dark back
    return n;
  };
  EXPECT_GT(lit(8, 24), 0);
  // Two letters fill x 8 to 23, so a lit pixel from 24 on would mean that a third was drawn.
  EXPECT_EQ(lit(24, 80), 0);
}

TEST_F(ListViewTest, AStyleWithoutLineHeightScrollsToALine) {
  // No "arrange": line height 0 in the style; the font's 16 is used.
  EListViewSprite* list = Make(false, 20, 0, 48);
  EXPECT_EQ(list->GetDefaultLineHeight(), 16);
  list->EnsureVisible(10);
  EXPECT_EQ(list->GetTopLine(), 8);
  EXPECT_EQ(list->LineAtY(20), 9);
  // A line above the view becomes the top line instead.
  list->EnsureVisible(2);
  EXPECT_EQ(list->GetTopLine(), 2);
  // A delta of 120 is one line, and positive deltas raise the position: 2 + 2 = 4, then 4 - 1 = 3.
  EXPECT_TRUE(list->OnMouseWheel(0, 240, 0, 0));
  EXPECT_EQ(list->GetPosition(), 4);
  EXPECT_TRUE(list->OnMouseWheel(0, -120, 0, 0));
  EXPECT_EQ(list->GetPosition(), 3);
  list->SetPosition(1000);
  // The limit is the last line, not the last full page: 19 of 20 lines may stand at the top, with
  // nothing below it.
  EXPECT_EQ(list->GetPosition(), 19);
  ZGL_RECT r;
  list->GetLineRectangle(&r, 19);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.bottom, 16);
  list->GetLineRectangle(&r, 3);
  // A line scrolled out of view gets an inverted rectangle, so callers must test right < left
  // before using it.
  EXPECT_TRUE(r.right < r.left);
}

// ---- Combo ----

class ComboListTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    for (ZGLImage& i : buttonImages) {
      i.CreateImage(kArgb, 16, 16, 32, 0);
      FillPixels(i.GetInfo(), 0xFF808080u);
    }
  }
  void TearDown() override {
    for (ZGLImage& i : buttonImages) i.DeleteImage();
    ListViewTest::TearDown();
  }
  EComboListSprite* MakeCombo(int32_t type) {
    ZGL_COMBO_LIST_STYLE s;
    std::memset(&s, 0, sizeof s);
    s.type = type;
    s.parts = ZGL_COMBO_EDIT | ZGL_COMBO_DROP_BUTTON | ZGL_COMBO_LIST_VIEW;
    s.width = 96;
    s.height = 16 + 48;
    s.edit.width = 80;
    s.edit.height = 16;
    s.edit.editBottom = 15;
    s.edit.font.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(s.edit.font.lfFaceName, "Fixed");
    s.edit.textColour = 0xFFFFFF;
    s.dropButton.type = ZGL_BUTTON_PUSH;
    for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) s.dropButton.images[i] = buttonImages[i].GetInfo();
    s.dropButton.width = s.dropButton.height = 16;
    s.listView = ListStyle(false, 16);
    auto* combo = new EComboListSprite;
    EXPECT_EQ(combo->CreateComboList(&s), 0);
    root->AddControl(u"combo", combo);
    combo->Show(true);
    for (int32_t i = 0; i < 3; ++i) combo->GetListView()->SetItem(i == 1 ? u"second" : u"other", i, 0, -1);
    return combo;
  }
  ZGLImage buttonImages[ZGL_BUTTON_STATE_COUNT];
};

TEST_F(ComboListTest, DropDownOpensOnTheButtonAndClosesOnAChoice) {
  EComboListSprite* combo = MakeCombo(ZGL_COMBO_DROP_DOWN);
  ASSERT_NE(combo->GetDropButton(), nullptr);
  ASSERT_NE(combo->GetListView(), nullptr);
  EXPECT_FALSE(combo->IsListShown());
  // A click on the drop button (right of the 80-pixel edit) opens it.
  combo->OnLButtonDown(0, 88, 4);
  combo->OnLButtonUp(0, 88, 4);
  EXPECT_TRUE(combo->IsListShown());
  // The list is open on entry, so the first click closes it and the second leaves it open for the
  // choice below.
  for (bool shown : {false, true}) {  // each click turns it over
    combo->OnLButtonDown(0, 88, 4);
    combo->OnLButtonUp(0, 88, 4);
    EXPECT_EQ(combo->IsListShown(), shown);
  }
  EXPECT_TRUE(combo->GetListView()->IsVisibleFlag());
  // A click on the list's second line (the list starts at y 16).
  combo->OnLButtonDown(0, 4, 16 + 16 + 2);
  EXPECT_EQ(std::u16string(combo->GetText()), u"second");
  EXPECT_FALSE(combo->IsListShown());
  // The edit's changes reach the owner as the combo's.
  root->commands.clear();
  combo->GetEdit()->InsertText(u"!");
  ASSERT_FALSE(root->commands.empty());
  // The sender is the combo and not its inner edit, so an owner need only know the combo.
  EXPECT_EQ(root->commands.back().sender, combo);
  EXPECT_EQ(root->commands.back().param1, 0);
  // Losing the focus closes the list.
  combo->ShowList(true);
  combo->OnKillFocus();
  EXPECT_FALSE(combo->IsListShown());
}

TEST_F(ComboListTest, ReadOnlyDropDownRefusesTypingAndOpensOnTheText) {
  EComboListSprite* combo = MakeCombo(ZGL_COMBO_DROP_DOWN_LIST);
  EXPECT_FALSE(combo->GetEdit()->IsEnabled());
  // With the focus set on the edit, the refused character is due to the edit being disabled and
  // not to a missing target.
  combo->SetFocusChild(combo->GetEdit());
  EXPECT_FALSE(combo->OnWindowMessage(0, platform::WM_CHAR, 'a', 0));
  EXPECT_EQ(std::u16string(combo->GetText()), u"");
  EXPECT_TRUE(combo->OnLButtonDown(0, 4, 4));
  EXPECT_TRUE(combo->IsListShown());
  // Always shown: shown at once and kept on focus loss.
  EComboListSprite* always = MakeCombo(ZGL_COMBO_ALWAYS_SHOWN);
  EXPECT_TRUE(always->IsListShown());
  always->OnKillFocus();
  EXPECT_TRUE(always->IsListShown());
  // Without an edit part there is no combo.
  auto* none = new EComboListSprite;
  ZGL_COMBO_LIST_STYLE s;
  std::memset(&s, 0, sizeof s);
  // The zeroed style has no ZGL_COMBO_EDIT bit in its parts, and creation reports 1. This combo
  // never joins the root, so the test deletes it itself.
  EXPECT_EQ(none->CreateComboList(&s), 1);
  delete none;
}

TEST_F(ListViewTest, IndexesFarBeyondTheEndAreRefused) {
  EListViewSprite* list = Make(false, 2);
  // The refused insert shows only in the line count checked below, which must still be 2.
  list->InsertLine(INT32_MAX, new EListViewSprite::ELine);
  EXPECT_EQ(list->SetItem(u"x", INT32_MAX, 0, -1), -1);
  EXPECT_EQ(list->SetItem(u"x", 0, INT32_MAX, -1), -1);
  list->SetItemText(0, INT32_MAX, u"x");
  list->SetColumnWidth(INT32_MAX, 5);
  EXPECT_EQ(list->GetLineCount(), 2);
  EXPECT_EQ(list->GetColumnCount(), 1);
  // Within reach the list grows with empty lines.
  EXPECT_EQ(list->SetItem(u"far", 5, 1, 0), 5);
  EXPECT_EQ(list->GetLineCount(), 6);
  EXPECT_EQ(list->GetLineText(5), nullptr);  // no first column
  EXPECT_EQ(std::u16string(list->GetLine(5)->Text(1)), u"far");
  // Two widths of INT32_MAX add up to more than 32 bits can hold; the scroll position must not
  // turn negative from that sum.
  list->SetColumnWidth(1, INT32_MAX);
  list->SetColumnWidth(2, INT32_MAX);
  list->SetScrollPosition(INT32_MAX);
  EXPECT_GE(list->GetScrollPosition(), 0);
  // Each extreme serves as line, wheel delta and both sort arguments; none may select a line or
  // change the line count.
  for (int32_t v : {INT32_MIN, -1, INT32_MAX}) {
    list->SelectLine(v);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    list->EnsureVisible(v);
    EXPECT_EQ(list->LineAtY(v < 0 ? v : 1 << 30), -1);
    list->OnMouseWheel(0, v, 0, 0);
    list->SortLines(v, v);
  }
  EXPECT_EQ(list->GetLineCount(), 6);
}

}  // namespace e_list_view_sprite_test
