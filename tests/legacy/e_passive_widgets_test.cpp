// The animation, progress bar and static frame sprites.
#include <cstdint>
#include <vector>

#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_progress_bar_sprite.h"
#include "legacy/widget/e_static_frame_sprite.h"
#include "tests/legacy/widget_test_support.h"

namespace e_passive_widgets_test {

class PassiveWidgetTest : public WidgetTest {};

// Five frames of 4 x 4, frame i filled with colour i + 1; steps 0..4; 500 ms.
void BuildAnimation(ZGLAnimation& a) {
  ASSERT_NE(a.CreateFrame(kArgb, 4, 4, 32, 0), nullptr);
  FillPixels(a.GetFrameImage(0), 1);
  for (uint32_t i = 1; i < 5; ++i) {
    ZGL_IMAGE_INFO* f = zglCreateImageBuffer(kArgb, 4, 4, 32, 0);
    FillPixels(f, i + 1);
    a.AddFrame(f);
    a.AddStep(i);
  }
  a.SetTotalTime(500);
  a.SetHotSpot(2, 3);
}

TEST_F(PassiveWidgetTest, AnimationLoopsFromItsLoopStartAndStopsAtItsLastStep) {
  ZGLAnimation anim;
  BuildAnimation(anim);
  EAnimationSprite s;
  EXPECT_EQ(s.PlayAnimation(-1, 0, -1, 0, -1), 1);  // no animation yet
  ASSERT_EQ(s.SetAnimation(&anim), 0);
  EXPECT_EQ(s.GetFrame(), 0u);
  ZGL_SPRITE_PARAM p;
  s.GetParameters(p);
  EXPECT_EQ(p.hotX, 2);
  EXPECT_EQ(p.hotY, 3);
  EXPECT_TRUE(s.GetInterfaceFlags() & ESPRITE_TIMER);
  s.SetInterfaceFlags(0);
  EXPECT_TRUE(s.GetInterfaceFlags() & ESPRITE_TIMER);
  // (loops, loop start, last step, ticks) -> step and frame after each tick.
  struct Case {
    int32_t loops, loopStart, lastStep;
    std::vector<uint32_t> ticks;
    std::vector<uint32_t> steps;
  } cases[] = {
      // Endless from step 2 of 5: every wrap lands in [200, 500).
      {-1, 2, -1, {250, 250, 100, 10000, 10000}, {2, 2, 3, 4, 2}},
      // Two passes, then the last moment of the pass: step 4 for good.
      {2, 0, -1, {300, 300, 300, 300, 5000}, {3, 1, 4, 4, 4}},
      // A pass over steps 0..2 (300 ms) stops on step 2.
      {1, 0, 2, {100, 250, 1000}, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(s.PlayAnimation(c.loops, 0, -1, c.loopStart, c.lastStep), 0);
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      s.OnTimeElapsed(c.ticks[i]);
      EXPECT_EQ(s.GetStep(), c.steps[i]) << c.loops << " tick " << i;
      EXPECT_EQ(s.GetFrame(), c.steps[i]);
      EXPECT_EQ(PixelAt(s.GetInfo(), 0, 0), c.steps[i] + 1);
      EXPECT_LT(s.GetElapsed(), s.GetDuration());
    }
  }
  EXPECT_EQ(s.GetLoopCount(), 0);
  // A step past the sequence wraps; the elapsed time follows the step.
  ASSERT_EQ(s.PlayAnimation(-1, 7, -1, 0, -1), 0);
  EXPECT_EQ(s.GetFrame(), 2u);
  EXPECT_EQ(s.GetElapsed(), 700u);
  s.StopAnimation();
  s.OnTimeElapsed(100);
  EXPECT_EQ(s.GetElapsed(), 700u);
  s.DeleteImage();
  EXPECT_EQ(s.GetAnimation(), nullptr);
}

// Opaque parts of size w x h and one colour.
struct Part {
  ZGLImage image;
  Part(int32_t w, int32_t h, uint32_t colour) {
    image.CreateImage(kArgb, w, h, 32, 0);
    FillPixels(image.GetInfo(), colour);
  }
  ZGL_IMAGE_INFO* info() { return image.GetInfo(); }
};

// Pixels of the bar colour along the axis (row or column at `across`).
int32_t BarLength(const EProgressBarSprite& s, bool horizontal, int32_t across, uint32_t colour) {
  const ZGL_IMAGE_INFO* i = s.GetInfo();
  int32_t n = 0;
  for (int32_t k = 0; k < (horizontal ? i->width : i->height); ++k)
    n += PixelAt(i, horizontal ? k : across, horizontal ? across : k) == colour ? 1 : 0;
  return n;
}

TEST_F(PassiveWidgetTest, ProgressBarFillsAlongItsAxis) {
  // Frame: caps of 10, middle of 20; bar: caps of 1, middle 20; ten
  // middles make a 202-pixel bar at 10 along a 220-pixel frame.
  const uint32_t kBar = 0xFF00FF00, kFrame = 0xFF000080;
  for (bool horizontal : {true, false}) {
    auto dims = [&](int32_t along, int32_t across) {
      return horizontal ? std::pair<int32_t, int32_t>{along, across} : std::pair<int32_t, int32_t>{across, along};
    };
    Part fl(dims(10, 8).first, dims(10, 8).second, kFrame), fw(dims(20, 8).first, dims(20, 8).second, kFrame),
        fr(dims(10, 8).first, dims(10, 8).second, kFrame), bw(dims(20, 8).first, dims(20, 8).second, kBar);
    // The bar's caps are 1 pixel each.
    Part cl(dims(1, 8).first, dims(1, 8).second, kBar), cr(dims(1, 8).first, dims(1, 8).second, kBar);
    ZGL_PROGRESS_BAR_STYLE style{};
    style.horizontal = horizontal;
    style.width = horizontal ? 220 : 8;
    style.height = horizontal ? 8 : 220;
    style.barX = horizontal ? 10 : 0;
    style.barY = horizontal ? 0 : 10;
    style.frameLeft = fl.info();
    style.frameWay = fw.info();
    style.frameRight = fr.info();
    style.barLeft = cl.info();
    style.barWay = bw.info();
    style.barRight = cr.info();
    EProgressBarSprite s;
    ASSERT_EQ(s.CreateProgressBar(&style), 0);
    EXPECT_EQ(s.GetRange(), 100);
    // 10 middles of 20: the bar is 1 + 200 + 1 long.
    EXPECT_EQ(horizontal ? s.GetWidth() : s.GetHeight(), 220);
    EXPECT_EQ(horizontal ? s.GetBarImage().GetWidth() : s.GetBarImage().GetHeight(), 202);
    struct Case {
      int32_t range, position, length;
    } cases[] = {{100, 0, 0}, {100, 50, 101}, {100, 100, 202}, {100, 150, 202}, {1 << 30, 1 << 29, 101}};
    for (const Case& c : cases) {
      s.SetRange(c.range);
      s.SetPos(c.position);
      EXPECT_EQ(BarLength(s, horizontal, 4, kBar), c.length) << horizontal << " " << c.position;
    }
    if (!horizontal) {
      // From the bottom: at half, the last bar row is the bar's last.
      s.SetRange(100);
      s.SetPos(50);
      EXPECT_EQ(PixelAt(s.GetInfo(), 4, 10 + 201), kBar);
      EXPECT_EQ(PixelAt(s.GetInfo(), 4, 10 + 100), kFrame);
    }
    s.SetRange(-5);
    EXPECT_EQ(s.GetRange(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
  }
  ZGL_PROGRESS_BAR_STYLE missing{};
  EProgressBarSprite none;
  EXPECT_EQ(none.CreateProgressBar(&missing), 1);
}

TEST_F(PassiveWidgetTest, StaticFramePartsAndTiles) {
  // Corners 4 x 3, edges and a pane of 5 x 2.
  std::vector<Part*> parts;
  ZGL_FRAME_STYLE style{};
  const int32_t sizes[9][2] = {{4, 3}, {5, 3}, {4, 3}, {4, 2}, {5, 2}, {4, 2}, {4, 3}, {5, 3}, {4, 3}};
  for (int i = 0; i < 9; ++i) {
    parts.push_back(new Part(sizes[i][0], sizes[i][1], 0xFF000000u | uint32_t(i + 1)));
    style.parts[i] = parts.back()->info();
  }
  EStaticFrameSprite s;
  ASSERT_EQ(s.CreateFrame(&style, 30, 12), 0);
  for (Part* p : parts) delete p;  // the frame keeps its own copies
  // (30 - 8) / 5 = 4 across, (12 - 6) / 2 = 3 down: 28 x 12.
  EXPECT_EQ(s.GetTilesAcross(), 4);
  EXPECT_EQ(s.GetTilesDown(), 3);
  EXPECT_EQ(s.GetWidth(), 28);
  EXPECT_EQ(s.GetHeight(), 12);
  struct Case {
    int32_t x, y, part;
  } cases[] = {{0, 0, 0},  {10, 1, 1}, {27, 2, 2},  {3, 3, 3},   {13, 6, 4},  {24, 8, 5},
               {0, 9, 6},  {10, 11, 7}, {27, 11, 8}, {28, 0, 9}, {-1, 5, 9}, {5, 12, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.GetPartAt(c.x, c.y), c.part) << c.x << "," << c.y;
    if (c.part < 9) {
      EXPECT_EQ(PixelAt(s.GetInfo(), c.x, c.y), 0xFF000000u | uint32_t(c.part + 1));
    }
  }
  // Narrower than both edges: no middle tiles.
  ASSERT_EQ(s.ResizeFrame(5, 5), 0);
  EXPECT_EQ(s.GetWidth(), 8);
  EXPECT_EQ(s.GetHeight(), 6);
  EXPECT_EQ(s.GetPartAt(4, 3), 8);
  ZGL_FRAME_STYLE empty{};
  EStaticFrameSprite none;
  EXPECT_EQ(none.CreateFrame(&empty, 10, 10), 1);
  EXPECT_EQ(none.GetPartAt(0, 0), 9);
}

}  // namespace
