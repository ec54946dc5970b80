// The list view and combo list used as a hostile owner would: line
// heights at the ends of their range, a hundred thousand lines sorted
// again and again, comparisons that lie, and combos changed from inside
// their own notifications; on the fixed face.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_list_view_sprite.h"
#include "legacy/widget/e_text_edit_sprite.h"
#include "platform/window_messages.h"
#include "tests/legacy/widget_test_support.h"
#include "tests/support/cpu_clock.h"

namespace e_list_view_hostile_test {

// Clears the style first, so fields not set here are zero. The default height of 48 with 16-pixel
// lines shows exactly three lines, and the line numbers expected by the tests rest on that.
ZGL_LIST_VIEW_STYLE HostileListStyle(int32_t lineHeight, int32_t width = 80, int32_t height = 48) {
  ZGL_LIST_VIEW_STYLE s;
  std::memset(&s, 0, sizeof s);
  s.width = width;
  s.height = height;
  s.lineHeight = lineHeight;
  for (int i = 0; i < ZGL_LIST_STATE_COUNT; ++i) {
    s.items[i].text = FixedTextStyle(nullptr);
    // Each state gets a back colour of its own: 0x202020 for the first, 0x404040 for the second
    // and so on.
    s.items[i].backColour = 0x202020 * (i + 1);
  }
  return s;
}

struct ListDeleter {
  // Deletes through the base class, which relies on ESprite having a virtual destructor so that
  // the derived part is destroyed too.
  void operator()(ESprite* s) const { delete s; }
};

// Comparisons an owner may get wrong: every pair "greater", or an order
// that turns over on every call.
class LyingList : public EListViewSprite {
 public:
  int32_t mode = 0;
  int32_t calls = 0;
  // Mode 0 says a > b and also b > a. Mode 1 changes sign with the call count, starting at 1. Both
  // break the strict weak ordering that std::sort requires, so the list's sort must keep its
  // bounds without trusting the answers. Other modes compare honestly.
  int32_t CompareLines(ELine* a, ELine* b, int32_t column) override {
    ++calls;
    if (mode == 0) return 1;
    if (mode == 1) return (calls & 1) ? 1 : -1;
    return EListViewSprite::CompareLines(a, b, column);
  }
};

// Counts the lines painted.
class CountingList : public EListViewSprite {
 public:
  int32_t painted = 0;
  // Counts the call and then paints as usual, so the list behaves like a plain one while being
  // measured.
  void PaintLine(ELine* line, int32_t index, int32_t y) override {
    ++painted;
    EListViewSprite::PaintLine(line, index, y);
  }
};


class ListViewHostileTest : public WidgetTest {};

TEST_F(ListViewHostileTest, FillingALongListPaintsOnlyWhatItShows) {
  std::unique_ptr<CountingList, ListDeleter> list(new CountingList);
  const ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);  // three lines shown
  ASSERT_EQ(list->CreateListView(&style), 0);
  for (int32_t i = 0; i < 1000; ++i) list->SetItem(u"row", i, 0, -1);
  for (int32_t i = 0; i < 1000; ++i) list->SetItemText(i, 1, u"second");
  list->InsertLine(900, nullptr);
  // Three lines for each of the first three rows, not three for each row.
  EXPECT_LT(list->painted, 60);
  struct Case {
    int32_t top, changed;
    bool paints;
  };
  const Case cases[] = {
      {0, 2, true}, {0, 3, false}, {10, 9, true}, {10, 12, true}, {10, 13, false}, {10, 999, false},
  };
  for (const Case& c : cases) {
    list->SetPosition(c.top);
    list->painted = 0;
    list->SetItemText(c.changed, 0, u"changed");
    EXPECT_EQ(list->painted > 0, c.paints) << c.top << " " << c.changed;
    list->painted = 0;
    list->InsertLine(c.changed, nullptr);
    EXPECT_EQ(list->painted > 0, c.paints) << c.top << " " << c.changed;
  }
  // A line appended to a list that does not fill its image shows at once.
  std::unique_ptr<CountingList, ListDeleter> shortList(new CountingList);
  ASSERT_EQ(shortList->CreateListView(&style), 0);
  shortList->SetItem(u"one", 0, 0, -1);
  shortList->painted = 0;
  EXPECT_EQ(shortList->SetItem(u"far", 2, 0, -1), 2);
  EXPECT_EQ(shortList->painted, 3);
}

TEST_F(ListViewHostileTest, LineHeightsAtTheEndsOfTheRange) {
  std::unique_ptr<EListViewSprite, ListDeleter> list(new EListViewSprite);
  const ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);
  ASSERT_EQ(list->CreateListView(&style), 0);
  // Two INT32_MAX heights stand side by side, so adding up line positions in 32 bits would
  // overflow. The negative and zero heights check that a walk over the lines still comes to an
  // end.
  const int32_t heights[] = {1, INT32_MAX, INT32_MAX, INT32_MIN, 0, INT32_MAX - 1, 16};
  for (int32_t i = 0; i < int32_t(std::size(heights)); ++i) {
    list->SetItem(u"line", i, 0, -1);
    // The height is written straight into the line, past any setter of the list. Repaint is called
    // below for each top line to work with the new values.
    list->GetLine(i)->height = heights[i];
  }
  for (int32_t top : {0, 1, 2, 3, 6}) {
    list->SetPosition(top);
    list->Repaint();
    for (int32_t i = 0; i < list->GetLineCount(); ++i) {
      ZGL_RECT r;
      list->GetLineRectangle(&r, i);
      // Empty, or a band that starts in the image and goes down.
      if (r.bottom >= r.top) {
        EXPECT_GE(r.top, 0) << top << " " << i;
        EXPECT_LT(r.top, 48) << top << " " << i;
      }
    }
    // A hit test far below the image may find a line or none, where -1 means none. The result must
    // just not fall below that.
    EXPECT_GE(list->LineAtY(INT32_MAX), -1);
    list->EnsureVisible(list->GetLineCount() - 1);
    list->OnMouseMove(0, 4, INT32_MAX);
  }
}

TEST_F(ListViewHostileTest, AHundredThousandLinesSortedTwiceEachWay) {
  const uint64_t t0 = test_support::ThreadCpuMs();
  std::unique_ptr<EListViewSprite, ListDeleter> list(new EListViewSprite);
  const ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);
  ASSERT_EQ(list->CreateListView(&style), 0);
  constexpr int32_t kLines = 100000;
  // Keys with many ties; the second column keeps the first order.
  for (int32_t i = 0; i < kLines; ++i) {
    // 7919 and 26 have no common factor, so the keys run through all 26 letters, with about 3846
    // lines on each. The largest product, 99999 * 7919, is still below INT32_MAX.
    const std::u16string key(1, char16_t(u'a' + (i * 7919) % 26));
    list->SetItem(key.c_str(), i, 0, -1);
    // The icon number records the order of insertion, which lets the check below tell lines with
    // equal keys apart.
    list->GetLine(i)->icon = i;
  }
  ASSERT_EQ(list->GetLineCount(), kLines);
  // A negative order sorts ascending, and zero or more descending. Repeating an order sorts lines
  // already in place, and changing it must turn over the keys but not the ties.
  for (const int32_t order : {-1, -1, 0, 0, INT32_MIN, INT32_MAX}) {
    list->SortLines(order, 0);
    for (int32_t i = 1; i < kLines; ++i) {
      const int32_t c = list->GetLine(i - 1)->Compare(list->GetLine(i), 0);
      ASSERT_TRUE(order >= 0 ? c >= 0 : c <= 0) << order << " at " << i;
      // Equal keys keep the order they were put in.
      if (c == 0) {
        ASSERT_LT(list->GetLine(i - 1)->icon, list->GetLine(i)->icon) << order << " at " << i;
      }
    }
    list->EnsureVisible(kLines - 1);
    EXPECT_EQ(list->GetTopLine(), kLines - 3);
    list->EnsureVisible(0);
  }
  // Measures the thread's CPU time instead of the clock on the wall, so a busy machine does not
  // fail the test. The generous limit is there to catch a sort whose cost grows with the square of
  // the line count.
  EXPECT_LT(test_support::ThreadCpuMs() - t0, 60000u);
}

TEST_F(ListViewHostileTest, ComparisonsThatLieNeitherCrashNorLoseLines) {
  for (const int32_t mode : {0, 1}) {
    std::unique_ptr<LyingList, ListDeleter> list(new LyingList);
    const ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);
    ASSERT_EQ(list->CreateListView(&style), 0);
    for (int32_t i = 0; i < 500; ++i) {
      list->SetItem(u"x", i, 0, -1);
      list->GetLine(i)->icon = i;
    }
    for (const int32_t order : {-1, 1}) list->SortLines(order, 0);
    std::vector<bool> seen(500, false);
    // Each line marks its own number. A line that was lost or doubled would leave a gap, so 500
    // marks among 500 lines mean that each is there exactly once, whatever the order.
    for (int32_t i = 0; i < 500; ++i) seen[size_t(list->GetLine(i)->icon)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 500) << mode;
  }
}


// An owner that, on each notification of its combo, turns the list over,
// selects, sorts and refills it from inside the call.
class MeddlingRoot : public ESpriteInterface {
 public:
  EComboListSprite* combo = nullptr;
  // The changes made in PostCommand send notifications themselves. depth turns those nested ones
  // away, or the calls would recurse without end. calls counts them all, nested ones included.
  int32_t depth = 0, calls = 0;
  void PostCommand(ESpriteInterface* sender, int32_t p1, int32_t p2, int32_t, bool) override {
    ++calls;
    if (!combo || sender != combo || depth > 0) return;
    ++depth;
    // The list is toggled here and again at the end, so the combo is changed twice within the
    // notification but its shown state comes out as it went in.
    combo->ShowList(!combo->IsListShown());
    if (EListViewSprite* list = combo->GetListView()) {
      // p2 is passed on unchecked whatever the notification meant by it, so SelectLine has to cope
      // with numbers that are not lines.
      list->SelectLine(p2);
      list->SortLines(p1 % 2 ? 0 : -1, 0);
      list->SetItem(u"added", list->GetLineCount(), 0, -1);
      list->EnsureVisible(INT32_MAX);
    }
    combo->ShowList(!combo->IsListShown());
    --depth;
  }
};


class ComboListHostileTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    for (ZGLImage& i : images) {
      i.CreateImage(kArgb, 16, 16, 32, 0);
      FillPixels(i.GetInfo(), 0xFF808080u);
    }
    root = new MeddlingRoot;
  }
  void TearDown() override {
    // The root goes before the images, because the button styles of its combos were given pointers
    // into them.
    delete root;
    for (ZGLImage& i : images) i.DeleteImage();
    WidgetTest::TearDown();
  }
  ZGL_COMBO_LIST_STYLE Style(int32_t type) {
    ZGL_COMBO_LIST_STYLE s;
    std::memset(&s, 0, sizeof s);
    s.type = type;
    s.parts = ZGL_COMBO_EDIT | ZGL_COMBO_DROP_BUTTON | ZGL_COMBO_LIST_VIEW;
    // The parts fill the combo exactly: 80 for the edit and 16 for the button across, and 16 for
    // the edit row and 48 for the list down. The click points in the tests follow from this
    // layout.
    s.width = 96;
    s.height = 16 + 48;
    s.edit.width = 80;
    s.edit.height = 16;
    s.edit.editBottom = 15;
    s.edit.font.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(s.edit.font.lfFaceName, "Fixed");
    s.dropButton.type = ZGL_BUTTON_PUSH;
    for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) s.dropButton.images[i] = images[i].GetInfo();
    s.dropButton.width = s.dropButton.height = 16;
    s.listView = HostileListStyle(16);
    return s;
  }
  ZGLImage images[ZGL_BUTTON_STATE_COUNT];
  MeddlingRoot* root = nullptr;
};

TEST_F(ComboListHostileTest, ChangedFromInsideItsOwnNotifications) {
  for (const int32_t type : {ZGL_COMBO_ALWAYS_SHOWN, ZGL_COMBO_DROP_DOWN, ZGL_COMBO_DROP_DOWN_LIST}) {
    auto* combo = new EComboListSprite;
    const ZGL_COMBO_LIST_STYLE s = Style(type);
    ASSERT_EQ(combo->CreateComboList(&s), 0);
    root->AddControl(u"combo", combo);
    root->combo = combo;
    combo->Show(true);
    for (int32_t i = 0; i < 4; ++i) combo->GetListView()->SetItem(i == 1 ? u"second" : u"other", i, 0, -1);
    combo->ShowList(true);
    root->calls = 0;
    // Clicks on the list, the button and the edit; keys in the list.
    for (int k = 0; k < 6; ++k) {
      // The y values are 18, 34, 50 and 66: the three visible lines, then a point just below the
      // 64-pixel combo.
      combo->OnLButtonDown(0, 4, 16 + 16 * (k % 4) + 2);
      combo->OnLButtonUp(0, 4, 16 + 16 * (k % 4) + 2);
      combo->OnLButtonDown(0, 88, 4);
      combo->OnLButtonUp(0, 88, 4);
      // This press in the edit gets no release. Focus is lost in the middle of it, so the combo
      // has to give up the unfinished click.
      combo->OnLButtonDown(0, 4, 4);
      combo->OnKillFocus();
    }
    EXPECT_GT(root->calls, 0) << type;
    EXPECT_GE(combo->GetListView()->GetLineCount(), 4) << type;
    // Made again over itself: the old parts go (heaps balance at the end).
    root->combo = nullptr;
    // The root's pointer is cleared beforehand, so notifications sent while the combo is rebuilt
    // add no lines, and the new list can be checked for being empty.
    ASSERT_EQ(combo->CreateComboList(&s), 0);
    EXPECT_EQ(combo->GetListView()->GetLineCount(), 0);
    root->DeleteSprite(combo);
  }
}

TEST_F(ListViewHostileTest, PointerAndKeyFloodsAtTheEndsOfTheRange) {
  for (const int32_t multiple : {0, 1}) {
    std::unique_ptr<EListViewSprite, ListDeleter> list(new EListViewSprite);
    ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);
    style.multipleSelection = multiple;
    ASSERT_EQ(list->CreateListView(&style), 0);
    for (int32_t i = 0; i < 10; ++i) list->SetItem(u"row", i, 0, -1);
    const int32_t values[] = {INT32_MIN, -1, 0, 17, 47, INT32_MAX};
    for (int32_t x : values)
      for (int32_t y : values)
        for (uint32_t keys : {0u, 4u, 8u, 12u, 0xFFFFFFFFu}) {
          list->OnMouseMove(keys, x, y);
          list->OnLButtonDown(keys, x, y);
          list->OnLButtonDblClk(keys, x, y);
          // y also serves as the wheel amount, which takes the scrolling to both ends of the
          // range.
          list->OnMouseWheel(keys, y, x, y);
          list->OnMouseLeave(keys, x, y);
        }
    // Each key code must be reported as handled, including those that do nothing in a list.
    for (uint32_t key = 0; key < 256; ++key) EXPECT_TRUE(list->OnWindowMessage(0, platform::WM_KEYDOWN, key, 0)) << key;
    EXPECT_LE(list->GetSelectedCount(), multiple ? 10 : 1);
    EXPECT_GE(list->GetCursorLine(), -1);
    EXPECT_LT(list->GetCursorLine(), 10);
  }
}

TEST_F(ListViewHostileTest, ColumnWidthsAtTheEndsOfTheRange) {
  const int32_t widths[] = {INT32_MIN, -1, 0, 1, 40, INT32_MAX};
  for (int32_t a : widths)
    for (int32_t b : widths) {
      std::unique_ptr<EListViewSprite, ListDeleter> list(new EListViewSprite);
      const ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);
      ASSERT_EQ(list->CreateListView(&style), 0);
      list->SetItem(u"first column text", 0, 0, 0);
      list->SetItem(u"second", 0, 1, -1);
      list->SetItem(u"third", 0, 2, -1);
      list->SetColumnWidth(0, a);
      list->SetColumnWidth(1, b);
      // The third column takes the same width as the first, so INT32_MAX occurs twice and the sum
      // of the widths would overflow 32 bits.
      list->SetColumnWidth(2, a);
      for (int32_t scroll : {INT32_MIN, 0, 7, INT32_MAX}) {
        // Any position is accepted and brought into the range from 0 to GetScrollRange, even when
        // the range itself comes from extreme widths.
        list->SetScrollPosition(scroll);
        EXPECT_GE(list->GetScrollPosition(), 0);
        EXPECT_LE(list->GetScrollPosition(), list->GetScrollRange());
      }
      EXPECT_GE(list->FitCellText(INT32_MAX, u"some text\nsecond line", INT32_MAX), 0);
      EXPECT_EQ(list->FitCellText(INT32_MIN, u"some text", INT32_MIN), 0);
    }
}

TEST_F(ComboListHostileTest, SizesAtTheEndsOfTheRange) {
  const int32_t values[] = {INT32_MIN, -1, 0, 1, 16, 64};
  for (int32_t w : values)
    for (int32_t h : values) {
      ZGL_COMBO_LIST_STYLE s = Style(ZGL_COMBO_DROP_DOWN);
      s.width = w;
      s.height = h;
      s.edit.height = h;
      auto* combo = new EComboListSprite;
      // The result is not checked, since a bad size may be refused. The calls that follow must
      // work on the combo whether or not its parts were made.
      combo->CreateComboList(&s);
      combo->ShowList(true);
      combo->OnLButtonDown(0, 4, 20);
      combo->OnLButtonDown(0, 88, 4);
      // The combo joins the root just to be deleted through it. root->combo stays null in this
      // test, so the root counts notifications but changes nothing.
      root->AddControl(u"c", combo);
      root->DeleteSprite(combo);
    }
}


// An owner that deletes the list on the notification named.
class DeletingRoot : public ESpriteInterface {
 public:
  EListViewSprite* list = nullptr;
  int32_t on = 0;
  void PostCommand(ESpriteInterface* sender, int32_t p1, int32_t, int32_t, bool) override {
    if (list && sender == list && p1 == on) {
      EListViewSprite* doomed = list;
      // Cleared before the deletion, so a notification sent while the list is being destroyed
      // cannot delete it again. The null pointer also tells the test that the deletion took place.
      list = nullptr;
      DeleteSprite(doomed);
    }
  }
};


TEST_F(ListViewHostileTest, DeletedFromInsideItsOwnNotification) {
  struct Case {
    int32_t on;
    int32_t multiple;
    uint32_t keys;
  };
  const Case cases[] = {
      {ZGL_LIST_SELECTED, 0, 0}, {ZGL_LIST_CLICKED, 0, 0}, {ZGL_LIST_SELECTED, 1, 4},
      {ZGL_LIST_SELECTED, 1, 8}, {ZGL_LIST_CLICKED, 1, 8}, {ZGL_LIST_DOUBLE_CLICKED, 0, 0},
  };
  for (const Case& c : cases) {
    DeletingRoot root;
    auto* list = new EListViewSprite;
    ZGL_LIST_VIEW_STYLE style = HostileListStyle(16);
    style.multipleSelection = c.multiple;
    ASSERT_EQ(list->CreateListView(&style), 0);
    for (int32_t i = 0; i < 3; ++i) list->SetItem(u"row", i, 0, -1);
    root.AddControl(u"list", list);
    list->Show(true);
    list->OnLButtonDown(0, 4, 2);  // an anchor for the Shift-click
    root.list = list;
    root.on = c.on;
    if (c.on == ZGL_LIST_DOUBLE_CLICKED)
      list->OnLButtonDblClk(c.keys, 4, 18);
    else
      list->OnLButtonDown(c.keys, 4, 18);
    // The list may already be gone when the mouse call returns, so just the root is examined from
    // here on. The mouse handler itself must not touch the list's members after such a
    // notification.
    EXPECT_EQ(root.list, nullptr) << c.on << " " << c.keys;
    EXPECT_EQ(root.GetSpriteCount(), 0u);
  }
}

}  // namespace e_list_view_hostile_test
