// The scroll bar: positions from points (halves up, 64-bit products),
// clicks on the track, dragging, the wheel, the arrow buttons, the
// notifications and an attached target.
#include <climits>
#include <cstring>
#include <vector>

#include "legacy/widget/e_scroll_bar_sprite.h"
#include "tests/legacy/scroll_bar_test_support.h"
#include "tests/legacy/widget_test_support.h"

namespace e_scroll_bar_sprite_test {

struct Command {
  int32_t param1, param2;
  bool operator==(const Command&) const = default;
};

class RecordingRoot : public ESpriteInterface {
 public:
  void PostCommand(ESpriteInterface*, int32_t p1, int32_t p2, int32_t, bool) override { commands.push_back({p1, p2}); }
  std::vector<Command> commands;
};

// A target that keeps what the bar tells it (vertical pair).
class Target : public ESpriteInterface {
 public:
  int32_t GetPosition() override { return position; }
  void SetPosition(int32_t p) override { position = p; }
  int32_t GetRange() override { return range; }
  void SetRange(int32_t r) override { range = r; }
  int32_t position = 7, range = 40;
};

class ScrollBarTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    root = new RecordingRoot;
    // A vertical bar 16 x 260: arrows 16 x 20 at both ends, a thumb of
    // 16 x 20, a column of 16 x 10 and a fill of 16 x 220: the track is
    // 220 - 20 = 200 long, the thumb origin at y 20.
    auto make = [](ZGLImage& i, int32_t w, int32_t h, uint32_t c) {
      i.CreateImage(kArgb, w, h, 32, 0);
      FillPixels(i.GetInfo(), c);
    };
    make(arrow, 16, 20, 0xFF101010);
    make(thumb, 16, 20, 0xFF202020);
    make(column, 16, 10, 0xFF303030);
    make(fill, 16, 220, 0xFF404040);
    style = ArrowedBarStyle(arrow, thumb);
    style.columns[0] = column.GetInfo();
    style.progress[0] = fill.GetInfo();
    bar = new EScrollBarSprite;
    ASSERT_EQ(bar->CreateScrollBar(&style), ZSL_SUCCESS);
    root->AddControl(u"bar", bar);
    bar->Show(true);
  }
  void TearDown() override {
    delete root;
    for (ZGLImage* i : {&arrow, &thumb, &column, &fill}) i->DeleteImage();
    WidgetTest::TearDown();
  }
  ZGLImage arrow, thumb, column, fill;
  ZGL_SCROLL_BAR_STYLE style;
  RecordingRoot* root = nullptr;
  EScrollBarSprite* bar = nullptr;
};

TEST_F(ScrollBarTest, BuildsItsPartsAndStartsDisabled) {
  EXPECT_EQ(bar->GetTrackLength(), 200);
  EXPECT_EQ(bar->GetThumbOrigin().y, 20);
  EXPECT_EQ(bar->GetRange(), 0);
  EXPECT_FALSE(bar->GetPrevButton().IsEnabled());
  EXPECT_EQ(bar->FindSpriteByName(u"ID_PREV"), &bar->GetPrevButton());
  EXPECT_EQ(bar->FindSpriteByName(u"ID_NEXT"), &bar->GetNextButton());
  EXPECT_EQ(bar->GetTrack().GetHeight(), 220);
  EXPECT_EQ(bar->GetTrack().GetPriority(), 24);
  EXPECT_EQ(bar->GetThumb().GetPriority(), 16);
  bar->SetScrollRange(100);
  EXPECT_TRUE(bar->GetNextButton().IsEnabled());
  ZGL_SCROLL_BAR_STYLE none = style;
  for (auto& b : none.bars) b = nullptr;
  EScrollBarSprite other;
  EXPECT_STREQ(reinterpret_cast<const char*>(other.CreateScrollBar(&none)), "つまみ画像が指定されていません。");
}

TEST_F(ScrollBarTest, PositionsFromPointsRoundHalvesUpWithoutOverflow) {
  struct Case {
    int32_t range, y, position;
  } cases[] = {
      {100, 20, 0},        {100, 120, 50},      {100, 220, 100},      {100, 21, 1},  // 0.5 rounds up
      {100, 19, 0},        {3, 53, 0},          {3, 54, 1},           {3, 86, 1},   {3, 120, 2},
      {INT32_MAX, 120, 1073741824},  // 2 x 100 x (2^31 - 1) needs 64 bits
  };
  for (const Case& c : cases) {
    bar->SetScrollRange(c.range);
    EXPECT_EQ(bar->PositionFromPoint(0, c.y), c.position) << c.range << " " << c.y;
  }
  bar->SetScrollRange(INT32_MAX);
  bar->SetScrollPos(INT32_MAX / 2);
  ZGL_POINT p;
  EXPECT_EQ(bar->GetThumbPoint(&p, INT32_MAX / 2)->y, 20 + 99);
  EXPECT_EQ(bar->GetThumb().GetSpritePosition().y, 20 + 99);
}

TEST_F(ScrollBarTest, TrackClicksDragsWheelAndArrows) {
  bar->SetScrollRange(100);
  // A click at the middle of the track (half the thumb below it): 50.
  EXPECT_TRUE(bar->OnLButtonDown(0, 5, 20 + 100 + 10));
  EXPECT_EQ(bar->GetPosition(), 50);
  EXPECT_EQ(bar->GetThumb().GetSpritePosition().y, 120);
  // The fill shows rows 0 .. 219 x 50 / 100.
  EXPECT_EQ(bar->GetFill().GetHeight(), 110);
  // Drag the thumb from 5 pixels into it to past the end: 100.
  EXPECT_TRUE(bar->OnLButtonDown(0, 5, 125));
  EXPECT_EQ(bar->GetThumbMode(), 2);
  EXPECT_EQ(root->GetCaptureChild(), bar);
  bar->OnMouseMove(0, 5, 175);
  EXPECT_EQ(bar->GetPosition(), 75);
  bar->OnMouseMove(0, 5, 400);
  EXPECT_EQ(bar->GetPosition(), 100);
  bar->OnMouseMove(0, 5, 500);
  bar->OnLButtonUp(0, 5, 500);
  EXPECT_EQ(bar->GetThumbMode(), 0);
  EXPECT_EQ(root->GetCaptureChild(), nullptr);
  // The wheel: -120 moves 32 down the range, +240 64 back.
  bar->SetScrollPos(0);
  EXPECT_TRUE(bar->OnMouseWheel(0, -120, 5, 100));
  EXPECT_EQ(bar->GetPosition(), 32);
  EXPECT_TRUE(bar->OnMouseWheel(0, 240, 5, 100));
  EXPECT_EQ(bar->GetPosition(), 0);
  // An arrow click at 0 still reports (position 0); the next one steps.
  bar->GetPrevButton().OnLButtonDown(0, 1, 1);
  bar->GetPrevButton().OnLButtonUp(0, 1, 1);
  bar->GetNextButton().OnLButtonDown(0, 1, 1);
  bar->GetNextButton().OnLButtonUp(0, 1, 1);
  EXPECT_EQ(bar->GetPosition(), 32);
  EXPECT_EQ(root->commands, (std::vector<Command>{{3, 50}, {4, 75}, {4, 100}, {5, 100}, {0, 32}, {0, 0}, {1, 0},
                                                 {1, 32}}));
}

TEST_F(ScrollBarTest, HoverNotificationsAndTheDisabledLook) {
  bar->SetScrollRange(100);
  bar->OnMouseMove(0, 5, 30);  // over the thumb
  EXPECT_EQ(bar->GetThumbMode(), 1);
  bar->OnMouseMove(0, 5, 100);
  bar->OnMouseLeave(0, 5, 100);
  EXPECT_EQ(root->commands, (std::vector<Command>{{6, 0}, {7, 0}}));
  bar->SetScrollRange(0);
  EXPECT_FALSE(bar->GetNextButton().IsEnabled());
  EXPECT_EQ(PixelAt(bar->GetTrack().GetInfo(), 0, 0), 0xFF303030u);
  EXPECT_FALSE(bar->HitTest(100, 100));
  EXPECT_TRUE(bar->HitTest(5, 100));
}

TEST_F(ScrollBarTest, AnAttachedTargetFollows) {
  auto* target = new Target;
  root->AddControl(u"list", target);
  bar->AttachTarget(target);
  EXPECT_EQ(bar->GetRange(), 40);
  EXPECT_EQ(bar->GetPosition(), 7);
  bar->SetScrollPos(20);
  EXPECT_EQ(target->position, 20);
  bar->SetScrollRange(10);
  EXPECT_EQ(target->range, 10);
  EXPECT_EQ(target->position, 10);
  bar->AttachTarget(nullptr);
  bar->SetScrollPos(0);
  EXPECT_EQ(target->position, 10);
  // A "bar" element sets range, then position.
  EDescription command;
  ASSERT_EQ(ParseDescription(command, "<command><bar range=\"60\" pos=\"30\"/></command>"), ZSL_SUCCESS);
  bar->ReadInterfaceDescription(command.GetChildAt(0));
  EXPECT_EQ(bar->GetRange(), 60);
  EXPECT_EQ(bar->GetPosition(), 30);
}

}  // namespace
