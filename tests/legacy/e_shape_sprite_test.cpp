// Shape and filter sprites: rectangles, drawing through a server and the
// channel tables.
#include "legacy/sprite/e_shape_sprite.h"
#include "legacy/sprite/zgl_channel_tables.h"
#include "tests/legacy/e_sprite_test_support.h"

namespace e_shape_sprite_test {

// Composes shapes and filters into a server's image and compares single pixels, the rectangles the
// sprites report and the rectangles a recording server sees invalidated. Compose is the common
// path for drawing: it makes the image, adds and shows the child, then redraws everything.
// Rectangles include their right and bottom edges, so a test looks at a corner and at the pixel
// one past it. Children come from new and pass to the server, which deletes them at its end.
class ShapeSpriteTest : public SpriteTest {};

// A white server of w x h with the child shown; the whole image redrawn.
void Compose(ESpriteServer& server, ESprite* child, int32_t w, int32_t h) {
  // A fatal assertion leaves only this helper, not the test that called it, so the pixel checks of
  // the test still run after a failure here.
  ASSERT_NE(server.CreateImage(kRgb, w, h, 32, 0), nullptr);
  server.SetBackground(0xFFFFFFFF, true);
  server.AddSprite(0, child);
  child->Show(true);
  server.Invalidate(nullptr);
  server.UpdateImage();
}

TEST_F(ShapeSpriteTest, RectanglesOfTheShapes) {
  EEllipseSprite e;
  e.SetCenter(20, 30);
  e.SetRadius(-5, -7);
  ZGL_RECT r;
  // A negative radius counts by its size: 20 - 5 = 15 to 20 + 5 = 25 across and 30 - 7 = 23 to 30
  // + 7 = 37 down, the same as for 5 and 7.
  EXPECT_TRUE(SameRect(e.GetRectangle(r), ZGL_RECT(15, 23, 25, 37))) << r;
  e.SetRadius(5, 7);
  EXPECT_TRUE(SameRect(e.GetRectangle(r), ZGL_RECT(15, 23, 25, 37))) << r;

  EPolygonSprite p;
  const ZGL_POINT tri[] = {{10, 5}, {20, 5}, {15, 9}};
  p.SetPolygon(tri, 3);
  // The vertices span 10..20 by 5..9; a polygon reports one pixel more on each side.
  EXPECT_TRUE(SameRect(p.GetRectangle(r), ZGL_RECT(9, 4, 21, 10))) << r;
  p.SetPolygon(tri, 2);
  EXPECT_LT(p.GetRectangle(r).right, r.left) << "fewer than 3 vertices: empty";

  ELineSprite l;
  const ZGL_POINT pts[] = {{4, 9}, {1, 12}, {7, 2}};
  l.SetPoints(pts, 3);
  // A line reports the bare bounds of its points, x 1..7 and y 2..12, without the polygon's
  // margin.
  EXPECT_TRUE(SameRect(l.GetRectangle(r), ZGL_RECT(1, 2, 7, 12))) << r;
}

TEST_F(ShapeSpriteTest, HalfTransparentRectangleOverWhite) {
  ESpriteServer server;
  ERectangleSprite* rect = new ERectangleSprite;
  rect->SetRectangle(ZGL_RECT(4, 4, 11, 9));
  rect->SetTransparency(128);
  Compose(server, rect, 16, 16);
  // 128 of 256 lets half of the white through under the shape's black: 255 x 128 / 256 = 127.5, so
  // each channel may land one off 128.
  const uint32_t inside = PixelAt(server.GetInfo(), 6, 6) & 0xFFFFFF;
  for (int shift : {0, 8, 16}) EXPECT_NEAR(static_cast<int>((inside >> shift) & 0xFF), 128, 1) << std::hex << inside;
  EXPECT_EQ(PixelAt(server.GetInfo(), 11, 9) & 0xFFFFFF, inside) << "inclusive corner";
  EXPECT_EQ(PixelAt(server.GetInfo(), 12, 6) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(PixelAt(server.GetInfo(), 3, 6) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(ShapeSpriteTest, PolygonOfTwoVerticesDrawsNothing) {
  ESpriteServer server;
  EPolygonSprite* p = new EPolygonSprite;
  const ZGL_POINT pts[] = {{2, 2}, {13, 13}, {2, 13}};
  p->SetPolygon(pts, 2);
  Compose(server, p, 16, 16);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(server.GetInfo(), x, y) & 0xFFFFFF, 0xFFFFFFu);
  // No Invalidate follows, so SetPolygon itself has to mark the area for the next update to draw
  // it.
  p->SetPolygon(pts, 3);
  server.UpdateImage();
  EXPECT_EQ(PixelAt(server.GetInfo(), 4, 10) & 0xFFFFFF, 0u) << "three vertices fill";
}

TEST_F(ShapeSpriteTest, FilterInvertsRedOnlyInItsRectangle) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 16, 16, 32, 0), nullptr);
  server.SetBackground(0xFF306090, true);
  EFilterSprite* f = new EFilterSprite;
  f->SetRectangle(ZGL_RECT(2, 3, 9, 7));
  // Each pair is a value and its kind. Inverting at 256 turns red 0x30 into 0xFF - 0x30 = 0xCF,
  // and an offset of 0 keeps green 0x60 and blue 0x90.
  f->SetChannelTables(256, ZGL_CHANNEL_INVERT, 0, ZGL_CHANNEL_OFFSET, 0, ZGL_CHANNEL_OFFSET, 0, ZGL_CHANNEL_OFFSET);
  server.AddSprite(0, f);
  f->Show(true);
  server.Invalidate(nullptr);
  server.UpdateImage();
  EXPECT_EQ(PixelAt(server.GetInfo(), 2, 3), 0xFFCF6090u);
  EXPECT_EQ(PixelAt(server.GetInfo(), 9, 7), 0xFFCF6090u);
  EXPECT_EQ(PixelAt(server.GetInfo(), 10, 7), 0xFF306090u);
  EXPECT_EQ(PixelAt(server.GetInfo(), 2, 8), 0xFF306090u);
}

TEST_F(ShapeSpriteTest, ChannelTableKinds) {
  // Results are cut to 0..255 and fractions dropped: level -128 halves 255 to 127, offset 16 takes
  // 255 to 255 rather than 271, and offset -50 takes 0 to 0.
  struct Case {
    int32_t value, kind;
    uint8_t at0, at100, at255;
  } cases[] = {
      {0, ZGL_CHANNEL_LEVEL, 0, 100, 255},    {-256, ZGL_CHANNEL_LEVEL, 0, 0, 0},
      {-128, ZGL_CHANNEL_LEVEL, 0, 50, 127},  {256, ZGL_CHANNEL_LEVEL, 255, 255, 255},
      {256, ZGL_CHANNEL_INVERT, 255, 155, 0}, {-256, ZGL_CHANNEL_INVERT, 0, 100, 255},
      {16, ZGL_CHANNEL_OFFSET, 16, 116, 255}, {0, ZGL_CHANNEL_OFFSET, 0, 100, 255},
      {-50, ZGL_CHANNEL_OFFSET, 0, 50, 205},
  };
  for (const Case& c : cases) {
    uint8_t t[256];
    ASSERT_EQ(zglMakeChannelTable(t, c.value, c.kind), 0);
    EXPECT_EQ(t[0], c.at0) << c.value << " kind " << c.kind;
    EXPECT_EQ(t[100], c.at100) << c.value << " kind " << c.kind;
    EXPECT_EQ(t[255], c.at255) << c.value << " kind " << c.kind;
  }
  uint8_t t[256] = {7};
  EXPECT_EQ(zglMakeChannelTable(t, 1, 3), 1);
  EXPECT_EQ(t[0], 7) << "an unknown kind leaves the table";
}

TEST_F(ShapeSpriteTest, ColourChangeInvalidatesOnceAndMovesBoth) {
  RecordingServer server;
  ASSERT_NE(server.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  ERectangleSprite* rect = new ERectangleSprite;
  rect->SetRectangle(ZGL_RECT(1, 1, 4, 4));
  server.AddSprite(0, rect);
  rect->Show(true);
  // Adding and showing the sprite invalidate too; clearing here leaves only what the colour change
  // causes.
  server.seen.clear();
  rect->SetColor(0xFFFF0000);
  EXPECT_EQ(server.seen.size(), 1u);
  server.seen.clear();
  rect->SetRectangle(ZGL_RECT(30, 30, 40, 40));
  // The old place comes first, then the new one. Without the old one the sprite would leave its
  // picture behind.
  ASSERT_EQ(server.seen.size(), 2u);
  EXPECT_TRUE(SameRect(server.seen[0], ZGL_RECT(1, 1, 4, 4)));
  EXPECT_TRUE(SameRect(server.seen[1], ZGL_RECT(30, 30, 40, 40)));
}

}  // namespace
