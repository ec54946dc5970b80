// Basic list: bottoms and lookups, preparation near the view (inline and on
// the window's queue), wheel and drag scrolling, clicks, focus, selection.
#include "common/mirelglx/sprite/mglx_sprite_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/clock.h"
#include "support/memory_file.h"
#include "system/s_system.h"

namespace MirelGL {
namespace mglx_sprite_list_test {

// Time moves only when a test changes this counter, which makes limits such as 499 against 500 ms
// exact.
uint32_t g_ms = 0;
uint32_t FakeClock() { return g_ms; }

// An entry of fixed height that records what the list does with it. The width depends on the
// height, so the tallest entry also decides the content width: 10 + 50 = 60. The log may be null.
struct TestEntry : MGLSpriteBasicList::Entry {
  explicit TestEntry(int32_t h, std::vector<std::string>* log = nullptr) : height(h), log(log) {}
  int32_t GetWidth() override { return 10 + height; }
  int32_t GetHeight() override { return height; }
  void PrepareToDraw(MGLSpriteBasicList* list) override {
    // The delay keeps workers busy long enough for a removal to overlap with them.
    if (slow) platform::Sleep(2);
    ++prepared;
    MGLSpriteBasicList::Entry::PrepareToDraw(list);
  }
  // The context is not touched, so these entries can be painted with a null one.
  void Draw(MGLSpriteBasicList*, MGLPaintContextInterface*, const MGLImageRect& r) override { drawnAt.push_back(r); }
  void OnClick(MGLSpriteBasicList*) override {
    if (log) log->push_back("click" + std::to_string(height));
  }
  void OnDoubleClick(MGLSpriteBasicList*) override {
    if (log) log->push_back("double" + std::to_string(height));
  }
  void OnPress(MGLSpriteBasicList* l) override {
    if (log) log->push_back("press");
    // Press and release are passed on to the base class after logging, so its own handling still
    // takes place.
    Entry::OnPress(l);
  }
  void OnRelease(MGLSpriteBasicList* l) override {
    if (log) log->push_back("release");
    Entry::OnRelease(l);
  }
  int32_t height;
  std::vector<std::string>* log;
  // Atomic because in queue mode the count is raised on worker threads.
  std::atomic<int> prepared{0};
  bool slow = false;
  std::vector<MGLImageRect> drawnAt;
};

class BasicListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ms = 1000;
    MSystem::SetMillisecondClock(FakeClock);
    MSystem::GetMillisecondTicks();
  }
  // The clock is a global setting; left in place, the fake would freeze time for later tests.
  void TearDown() override { MSystem::SetMillisecondClock(nullptr); }
};

TEST_F(BasicListTest, BottomsAndLookups) {
  MGLSpriteBasicList list;
  for (int h : {20, 30, 50}) list.AddEntry(new TestEntry(h));
  // Bottoms are running sums of the heights and are exclusive: y 19 belongs to entry 0, y 20 to
  // entry 1.
  EXPECT_EQ(list.GetBottom(0), 20);
  EXPECT_EQ(list.GetBottom(1), 50);
  EXPECT_EQ(list.GetBottom(2), 100);
  EXPECT_EQ(list.GetContentHeight(), 100);
  EXPECT_EQ(list.GetContentWidth(), 60);
  struct Case {
    int32_t y, index, hit;
  };
  for (Case c : {Case{-5, 0, -1}, Case{0, 0, 0}, Case{19, 0, 0}, Case{20, 1, 1}, Case{99, 2, 2}, Case{100, 2, -1},
                 Case{1000, 2, -1}}) {
    // The two lookups differ outside the content. EntryIndexAt moves to the nearest entry, so y
    // 1000 gives 2; HitEntryAt gives -1.
    EXPECT_EQ(list.EntryIndexAt(c.y), c.index) << c.y;
    EXPECT_EQ(list.HitEntryAt(c.y), c.hit) << c.y;
  }
  EXPECT_EQ(list.GetEntryTop(2).y, 50);
  // Past the end appends.
  auto* extra = new TestEntry(5);
  // The index is cut to the current count of 3, and the new bottom is 100 + 5 = 105.
  EXPECT_EQ(list.InsertEntry(99, extra), 3);
  EXPECT_EQ(list.GetBottom(3), 105);
  list.InsertEntry(0, new TestEntry(1));
  // An insertion at the front shifts the bottoms behind it: the last one goes from 105 to 106, and
  // back after the removal.
  EXPECT_EQ(list.GetBottom(0), 1);
  EXPECT_EQ(list.GetBottom(4), 106);
  list.RemoveEntry(0);
  EXPECT_EQ(list.GetBottom(3), 105);
  EXPECT_EQ(list.GetRemovedCount(), 1u);  // kept until destruction without the queue
}

TEST_F(BasicListTest, BinarySearchAgreesWithScan) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    MGLSpriteBasicList list;
    const int n = 1 + int(rng() % 40);
    list.BeginUpdate();
    // More than a quarter of the heights are zero. Such entries share a bottom with the one
    // before, which is where a binary search could settle on a different index from the scan.
    for (int i = 0; i < n; ++i) list.AddEntry(new TestEntry(int32_t(rng() % 4 == 0 ? 0 : rng() % 50)));
    list.EndUpdate();
    list.SetScrollPos(int32_t(rng() % 100), 2);
    // Heights stay below 50, so 60 * n lies past the content of longer lists. Together with the
    // negative start this covers the clamped ends as well.
    for (int y = -20; y < 60 * n; y += 3) ASSERT_EQ(list.EntryIndexAt(y), list.EntryIndexAtLinear(y)) << y;
  }
}

TEST_F(BasicListTest, EntriesNearTheViewArePreparedFirst) {
  MGLSpriteBasicList list;
  ASSERT_EQ(list.SetListViewSize(100, 200, false), 0);
  std::vector<TestEntry*> entries;
  list.BeginUpdate();
  for (int i = 0; i < 100; ++i) {
    entries.push_back(new TestEntry(50));
    list.AddEntry(entries.back());
  }
  list.EndUpdate();
  // In view: 0..4 (y 200 falls in entry 4); near: up to y 700, entry 14.
  EXPECT_EQ(entries[0]->GetProximity(), 1);
  EXPECT_EQ(entries[4]->GetProximity(), 1);
  EXPECT_EQ(entries[5]->GetProximity(), 0);
  EXPECT_EQ(entries[14]->GetProximity(), 0);
  EXPECT_EQ(entries[15]->GetProximity(), -1);
  EXPECT_EQ(entries[14]->prepared.load(), 1);
  EXPECT_EQ(entries[15]->prepared.load(), 0);
  // Scrolling by 100 brings entry 16 near; entry 14 stays prepared once.
  list.SetScrollPos(100, 2);
  EXPECT_EQ(entries[16]->prepared.load(), 1);
  EXPECT_EQ(entries[14]->prepared.load(), 1);
}

TEST_F(BasicListTest, WheelAndDragClampSetScrollPosDoesNot) {
  struct Case {
    int32_t height, expected;
  };
  // A wheel unit of 256 moves by one entry height, with fractions cut: 120 * 32 / 256 = 15. A
  // first entry of height 0 would never move the list, so 16 is used: 120 * 16 / 256 = 7.5, giving
  // 7.
  for (Case c : {Case{32, 15}, Case{0, 7}}) {
    // The first visible entry's height decides the step (16 below 1).
    MGLSpriteBasicList list;
    list.SetStyle(MGLSpriteBasicList::styleWheelScroll);
    list.SetListViewSize(100, 50, false);
    list.AddEntry(new TestEntry(c.height));
    for (int i = 0; i < 40; ++i) list.AddEntry(new TestEntry(32));
    EXPECT_TRUE(list.OnMouseWheel(-120, 0, 0, 0));
    EXPECT_EQ(list.GetScrollPos(2), c.expected) << c.height;
  }
  MGLSpriteBasicList list;
  list.SetStyle(MGLSpriteBasicList::styleWheelScroll | MGLSpriteBasicList::styleDragScroll);
  list.SetListViewSize(100, 50, false);
  for (int i = 0; i < 10; ++i) list.AddEntry(new TestEntry(20));  // content 200, range 150
  // Unclamped, this would be 12000 * 20 / 256, about 937; the limit is 200 - 50 = 150.
  list.OnMouseWheel(-120 * 100, 0, 0, 0);
  EXPECT_EQ(list.GetScrollPos(2), 150);
  list.OnMouseWheel(120 * 100, 0, 0, 0);
  EXPECT_EQ(list.GetScrollPos(2), 0);
  list.OnLButtonDown(5, 40, 0);
  list.OnMouseMove(5, 10, 0);  // drag up 30
  EXPECT_EQ(list.GetScrollPos(2), 30);
  // The drag has its button still down and is held at the same limit as the wheel.
  list.OnMouseMove(5, -500, 0);
  EXPECT_EQ(list.GetScrollPos(2), 150);
  list.OnLButtonUp(5, -500, 0);
  // A position set by the program is stored as given, below zero or past the end.
  list.SetScrollPos(-40, 2);
  EXPECT_EQ(list.GetScrollPos(2), -40);
  list.SetScrollPos(9999, 2);
  EXPECT_EQ(list.GetScrollPos(2), 9999);
}

TEST_F(BasicListTest, ClicksAndDoubleClicks) {
  std::vector<std::string> log;
  MGLSpriteBasicList list;
  list.SetStyle(MGLSpriteBasicList::styleDragScroll);
  list.SetListViewSize(100, 100, false);
  // The different heights show in the log which entry was clicked.
  for (int i = 0; i < 5; ++i) list.AddEntry(new TestEntry(100 + i, &log));  // heights 100..104
  // Presses, lets time pass, moves away and back, then releases. The travel adds up to twice the
  // argument although the pointer ends where it began. Clearing the log first leaves just this
  // click's events in the result.
  auto click = [&](double travel, uint32_t ms) {
    log.clear();
    list.OnLButtonDown(5, 50, 0);
    g_ms += ms;
    list.OnMouseMove(5, 50 - travel, 0);
    list.OnMouseMove(5, 50, 0);  // back: travel counts both ways
    list.OnLButtonUp(5, 50, 0);
    return log;
  };
  list.SetScrollPos(0, 2);
  // Drag travel counts |d| both ways; 9 px each way is 18, so use 4.5 -> 5+5.
  EXPECT_EQ(click(4, 499), (std::vector<std::string>{"press", "release", "click100"}));  // travel 8
  // The pause keeps the next click from pairing with the previous one as a double click.
  g_ms += 1000;
  // 5 + 5 = 10 reaches the drag limit, so the release is no longer a click.
  EXPECT_EQ(click(5, 10), (std::vector<std::string>{"press", "release"}));  // travel 10
  g_ms += 1000;
  // Holding for 500 ms is already too long, while the 499 above was accepted.
  EXPECT_EQ(click(0, 500), (std::vector<std::string>{"press", "release"}));
  g_ms += 1000;
  EXPECT_EQ(click(0, 10), (std::vector<std::string>{"press", "release", "click100"}));
  EXPECT_EQ(click(0, 10), (std::vector<std::string>{"press", "release", "double100"}));
  // A third quick click is a plain click again: the double click used up the pair, so the count
  // starts anew.
  EXPECT_EQ(click(0, 10), (std::vector<std::string>{"press", "release", "click100"}));
  // Disabled: pressed and released, never clicked.
  g_ms += 1000;
  list.SetEntryDisabled(0, true);
  EXPECT_TRUE(list.IsEntryDisabled(0));
  // The pause before this rules out a double click; the entry's disabled state alone stops the
  // click.
  EXPECT_EQ(click(0, 10), (std::vector<std::string>{"press", "release"}));
}

TEST_F(BasicListTest, NineAndTenPixelsOfSingleMove) {
  std::vector<std::string> log;
  MGLSpriteBasicList list;
  list.SetStyle(MGLSpriteBasicList::styleDragScroll);
  list.SetListViewSize(100, 100, false);
  for (int i = 0; i < 5; ++i) list.AddEntry(new TestEntry(100, &log));
  for (int d : {9, 10}) {
    log.clear();
    g_ms += 1000;
    // The position is put back for both distances because the drag moves it. The content point
    // under the pointer stays at 100: 50 + 50 at the press, 41 + 59 after a drag of 9.
    list.SetScrollPos(50, 2);
    list.OnLButtonDown(5, 50, 0);
    list.OnMouseMove(5, 50 - d, 0);
    list.OnLButtonUp(5, 50 - d, 0);
    // The last log line is the click for 9 and the release for 10.
    EXPECT_EQ(log.back() == "click100", d == 9) << d;
  }
}

TEST_F(BasicListTest, FocusSelectionAndCurrent) {
  MGLSpriteBasicList list;
  list.SetListViewSize(100, 100, false);
  for (int i = 0; i < 4; ++i) list.AddEntry(new TestEntry(10));
  list.OnMouseMove(5, 15, 0);
  EXPECT_EQ(list.GetFocusedEntry(), 1);
  list.OnMouseMove(5, 25, 0);
  EXPECT_EQ(list.GetFocusedEntry(), 2);
  // With no current entry to fall back on, leaving the list clears the focus.
  list.OnMouseLeave(0);
  EXPECT_EQ(list.GetFocusedEntry(), -1);
  list.SetCurrentEntry(3, true);
  list.OnMouseMove(5, 5, 0);
  list.OnMouseLeave(0);
  EXPECT_EQ(list.GetFocusedEntry(), 3);  // back to the current entry
  list.SelectEntry(1, true, true);
  EXPECT_TRUE(list.IsEntrySelected(1));
  // The third argument makes the selection exclusive, so entry 1 loses its own.
  list.SelectEntry(2, true, true);
  EXPECT_FALSE(list.IsEntrySelected(1));
  EXPECT_TRUE(list.IsEntrySelected(2));
  list.SelectEntry(2, true, false);  // not exclusive: deselects
  EXPECT_FALSE(list.IsEntrySelected(2));
  // An index past the end answers false rather than reading outside the entries.
  EXPECT_FALSE(list.IsEntrySelected(99));
}

// Queue mode: lists removed, detached and destroyed while workers prepare.
TEST_F(BasicListTest, QueueModeRemovalWhileWorkersPrepare) {
  // Workers and timed waits need real time; on the frozen test clock a timeout might never come.
  MSystem::SetMillisecondClock(nullptr);
  // Three ways to take a list down while jobs still hold its entries: emptied then detached,
  // detached then emptied, and detached after the window is closed.
  for (int round = 0; round < 3; ++round) {
    MGLWindowSprite ws;
    auto* list = new MGLSpriteBasicList;
    list->SetStyle(MGLSpriteBasicList::styleQueuePrepare);
    list->SetListViewSize(100, 100, false);
    ws.AddChild(list);
    list->BeginUpdate();
    for (int i = 0; i < 60; ++i) {
      auto* e = new TestEntry(10);
      // Set before the entry is added, because from then on a worker may read it.
      e->slow = true;
      list->AddEntry(e);
    }
    list->EndUpdate();
    list->RemoveEntry(3);
    EXPECT_EQ(list->GetRemovedCount(), 0u);  // flushed once the queue idled
    if (round == 0) {
      list->RemoveAllEntries();
      ws.DetachChild(list);
      delete list;
    } else if (round == 1) {
      ws.DetachChild(list);  // detached first: the jobs' queue is still known
      list->RemoveAllEntries();
      EXPECT_EQ(list->GetRemovedCount(), 0u);
      delete list;
    } else {
      ws.CloseWindow();  // closing meanwhile returns
      ws.DetachChild(list);
      delete list;
    }
    // Lets remaining jobs run out before the window sprite is destroyed at the end of the round.
    ws.WaitForProcedures(5000);
  }
}

TEST_F(BasicListTest, PaintDrawsFromFirstVisibleEntry) {
  MGLSpriteBasicList list;
  list.SetListViewSize(80, 30, false);
  std::vector<TestEntry*> e;
  for (int i = 0; i < 5; ++i) {
    e.push_back(new TestEntry(20));
    list.AddEntry(e.back());
  }
  list.SetScrollPos(25, 2);
  // At scroll 25 entry 0 (0 to 20) lies wholly above the view, so painting starts with entry 1 (20
  // to 40), whose top is at 20 - 25 = -5.
  list.PaintChildren(nullptr, 0);
  EXPECT_TRUE(e[0]->drawnAt.empty());
  ASSERT_EQ(e[1]->drawnAt.size(), 1u);
  EXPECT_EQ(e[1]->drawnAt[0], MGLImageRect(0, -5, 80, 20));
  // Entry 4 starts at 80 - 25 = 55, past the view height of 30, and is drawn all the same.
  EXPECT_EQ(e[4]->drawnAt.size(), 1u);  // below the view too
}

// Notes what the list sends to the bar and reports a fixed position of its own, so the two
// directions can be checked apart.
struct RecordingBar : MGLSpriteScrollBar {
  void SetScrollRange(int32_t range, int32_t) override { ranges.push_back(range); }
  void SetScrollPos(int32_t pos, int32_t) override { positions.push_back(pos); }
  int32_t GetScrollPos(int32_t) override { return answer; }
  std::vector<int32_t> ranges, positions;
  int32_t answer = 0;
};

TEST_F(BasicListTest, ScrollBarFollowsWheelAndDrivesTheList) {
  MGLSpriteBasicList list;
  list.SetStyle(MGLSpriteBasicList::styleWheelScroll);
  list.SetListViewSize(100, 50, false);
  for (int i = 0; i < 10; ++i) list.AddEntry(new TestEntry(20));
  RecordingBar bar;
  // This list works with a vertical bar, direction 2; the refused attachment must not send a
  // range.
  list.AttachScrollBar(&bar, 1);  // horizontal: refused
  EXPECT_TRUE(bar.ranges.empty());
  list.AttachScrollBar(&bar, 2);
  EXPECT_EQ(bar.ranges.back(), 150);
  list.OnMouseWheel(-256, 0, 0, 0);  // one entry of 20
  EXPECT_EQ(bar.positions.back(), 20);
  // OnScroll asks the bar for its position instead of being given one, so the list ends at 77.
  bar.answer = 77;
  EXPECT_FALSE(list.OnScroll(&bar, 0));
  EXPECT_EQ(list.GetScrollPos(2), 77);
  list.DetachScrollBar(&bar, 2);
  // After detaching, the wheel still scrolls the list, but the bar must not hear of it.
  const size_t n = bar.positions.size();
  list.OnMouseWheel(-256, 0, 0, 0);
  EXPECT_EQ(bar.positions.size(), n);
}

TEST_F(BasicListTest, RecordRoundTripAndOversizedBuffer) {
  MGLSpriteBasicList list;
  list.SetStyle(0x13);
  list.SetPreparationMargin(77);
  list.SetListViewSize(120, 90, false);
  list.AddEntry(new TestEntry(10));
  list.SetScrollPos(5, 1);
  list.SetScrollPos(-6, 2);
  test_support::MemoryFile out;
  ASSERT_EQ(list.WriteData(&out), 0);
  std::vector<uint8_t> bytes = out.Contents();
  ASSERT_GE(bytes.size(), 28u);
  // The list's own fields are the last 28 bytes, behind the base class's data. Offset 0 holds the
  // buffered flag, 4 the style, 8 the width and 12 the height, low byte first.
  const size_t tail = bytes.size() - 28;
  EXPECT_EQ(bytes[tail + 4], 0x13);
  EXPECT_EQ(bytes[tail + 8], 120);

  MGLSpriteBasicList back;
  test_support::MemoryFile in(bytes);
  ASSERT_EQ(back.ReadData(&in), 0);
  EXPECT_EQ(back.GetStyle(), 0x13u);
  EXPECT_EQ(back.GetPreparationMargin(), 77);
  EXPECT_EQ(back.GetListViewSize(), MGLSize(120, 90));
  EXPECT_EQ(back.GetScrollPosition(), MGLPoint(5, -6));
  // Style, sizes and scroll position are saved; entries are not, and the owner has to add them
  // again.
  EXPECT_EQ(back.GetEntryCount(), 0);

  // A buffered size past the buffer's cap is the buffer's error.
  bytes[tail] = 1;
  // Writes FF FF FF 7F into width and height, the largest signed 32-bit value, 2147483647. With
  // the flag set to 1 the read then has to create a buffer of that size and fails.
  for (int k = 0; k < 4; ++k) bytes[tail + 8 + k] = bytes[tail + 12 + k] = 0x7F * (k == 3) + 0xFF * (k < 3);
  MGLSpriteBasicList big;
  test_support::MemoryFile huge(bytes);
  EXPECT_NE(big.ReadData(&huge), 0);
  EXPECT_FALSE(big.IsListBuffered());
  // Cut short: an error.
  bytes.resize(tail + 10);
  test_support::MemoryFile cut(bytes);
  MGLSpriteBasicList shortList;
  EXPECT_NE(shortList.ReadData(&cut), 0);

  std::unique_ptr<MGLObject> copy(list.Duplicate());
  auto* dup = static_cast<MGLSpriteBasicList*>(static_cast<MGLSprite*>(copy.get()));
  EXPECT_EQ(dup->GetStyle(), 0x13u);
  EXPECT_EQ(dup->GetListViewSize(), MGLSize(120, 90));
  EXPECT_EQ(dup->GetEntryCount(), 0);
  // Unlike a saved record, a duplicate starts at the top: the scroll position is not copied.
  EXPECT_EQ(dup->GetScrollPosition(), MGLPoint(0, 0));
}

}  // namespace
}  // namespace MirelGL
