// Image sprites: rectangles, the transform, point mappings, the draw block
// and the invalidation around every setter.
#include <cmath>

#include "tests/legacy/e_sprite_test_support.h"

namespace e_image_sprite_test {

class ImageSpriteTest : public SpriteTest {};

// Starts from the sprite's current parameters, so fields not named here, such as the depths, keep
// their values. The position and hot spot are whole pixels, or 16.16 fixed point when flags has
// 0x40. One call applies everything together.
void Place(EImageSprite& s, uint32_t flags, int32_t x, int32_t y, int32_t hx, int32_t hy, float angle, float scale) {
  ZGL_SPRITE_PARAM p;
  s.GetParameters(p);
  p.flags = flags;
  p.x = x;
  p.y = y;
  p.hotX = hx;
  p.hotY = hy;
  p.angle = angle;
  p.scaleX = p.scaleY = scale;
  s.SetParameters(p);
}

TEST_F(ImageSpriteTest, UntransformedRectanglesFollowWholeAndFixedPositions) {
  struct Case {
    uint32_t flags;
    int32_t x, y;
    ZGL_RECT bounds, inner;
  } cases[] = {
      {0, 10, 20, {10, 20, 42, 36}, {10, 20, 41, 35}},
      {0x40 | 0x10, 10 * 65536 + 32768, 20 * 65536, {10, 20, 43, 36}, {11, 20, 41, 35}},
      // Without 0x10 the fraction is dropped: the whole-pixel result.
      {0x40, 10 * 65536 + 32768, 20 * 65536, {10, 20, 42, 36}, {10, 20, 41, 35}},
      {0, -5, -7, {-5, -7, 27, 9}, {-5, -7, 26, 8}},
  };
  EImageSprite s;
  ASSERT_NE(s.CreateImage(kRgb, 32, 16, 32, 0), nullptr);
  for (const Case& c : cases) {
    Place(s, c.flags, c.x, c.y, 0, 0, 0.0f, 1.0f);
    ZGL_RECT r;
    EXPECT_TRUE(SameRect(s.GetRectangle(r), c.bounds)) << r;
    EXPECT_TRUE(SameRect(s.GetInnerRectangle(), c.inner)) << s.GetInnerRectangle();
    EXPECT_EQ(s.GetDrawParameters().transform, nullptr);
    // The draw block holds fixed-point positions even for a sprite placed in whole pixels, so
    // readers of the block must shift by 16.
    EXPECT_TRUE(s.GetDrawParameters().flags & ZGL_DRAW_FIXED_POSITION);
  }
}

TEST_F(ImageSpriteTest, QuarterTurnAboutHotSpotGivesMappedBounds) {
  EImageSprite s;
  ASSERT_NE(s.CreateImage(kRgb, 10, 20, 32, 0), nullptr);
  Place(s, 0, 50, 50, 5, 10, 0.0f, 1.0f);
  ZGL_RECT r;
  EXPECT_TRUE(SameRect(s.GetRectangle(r), ZGL_RECT(45, 40, 55, 60))) << r;
  // Kept from the unrotated placement to compare with the rectangle after the turn.
  const ZGL_RECT inner = s.GetInnerRectangle();
  EXPECT_TRUE(SameRect(inner, ZGL_RECT(45, 40, 54, 59))) << inner;
  Place(s, 0, 50, 50, 5, 10, 90.0f, 1.0f);
  // x axis turns to (0, 1), y axis to (-1, 0): the hot spot (5, 10) lands
  // at (50, 50), the block at (60, 45); the corners one pixel out, mapped,
  // widen by one before and two after.
  ASSERT_NE(s.GetDrawParameters().transform, nullptr);
  // The block position is where local (0, 0) lands, not the sprite position: 50 + 10 = 60 and 50 -
  // 5 = 45.
  EXPECT_EQ(s.GetDrawParameters().x, 60 << 16);
  EXPECT_EQ(s.GetDrawParameters().y, 45 << 16);
  // Here x = 60 - v and y = 45 + u. The outer corners (-1, -1) and (11, 21) map to 39..61 and
  // 44..56. One less and two more give 38..63 and 43..58.
  EXPECT_TRUE(SameRect(s.GetRectangle(r), ZGL_RECT(38, 43, 63, 58))) << r;
  EXPECT_TRUE(SameRect(s.GetInnerRectangle(), inner)) << "a transform leaves the inner rectangle";
  // The hot spot maps onto the position both ways.
  ZGL_POINT p = EImageSprite::LocalToParent(s.GetDrawParameters(), 5, 10);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 50);
}

TEST_F(ImageSpriteTest, ParentToLocalUndoesLocalToParent) {
  struct Case {
    uint32_t flags;
    int32_t x, y, hx, hy;
    float angle, scale;
  } cases[] = {
      {0, 30, 40, 0, 0, 0.0f, 1.0f},
      {0, 30, 40, 5, 10, 90.0f, 1.0f},
      {0, 100, 80, 3, 4, 30.0f, 4.0f},
      {0x40, 100 << 16, 80 << 16, 3 << 16, 4 << 16, -120.0f, 4.0f},
  };
  EImageSprite s;
  ASSERT_NE(s.CreateImage(kRgb, 16, 16, 32, 0), nullptr);
  // Whole-pixel points can survive the round trip because no case shrinks the image. Below scale
  // 1, several local points would share one parent pixel. The oblique angles use scale 4, which
  // leaves room for the rounding.
  for (const Case& c : cases) {
    Place(s, c.flags, c.x, c.y, c.hx, c.hy, c.angle, c.scale);
    for (int32_t u = 0; u < 16; u += 5)
      for (int32_t v = 0; v < 16; v += 3) {
        const ZGL_POINT p = EImageSprite::LocalToParent(s.GetDrawParameters(), u, v);
        ZGL_POINT back;
        s.ParentToLocal(back, p.x, p.y);
        EXPECT_EQ(back.x, u) << "angle " << c.angle << " scale " << c.scale;
        EXPECT_EQ(back.y, v) << "angle " << c.angle << " scale " << c.scale;
      }
  }
}

TEST_F(ImageSpriteTest, NearSingularMatrixMapsEveryPointToTheHotSpot) {
  EImageSprite s;
  ASSERT_NE(s.CreateImage(kRgb, 16, 16, 32, 0), nullptr);
  ZGL_SPRITE_PARAM p;
  s.GetParameters(p);
  p.x = 40;
  p.y = 40;
  p.hotX = 7;
  p.hotY = 9;
  // With a scale this small the matrix has practically no inverse. The mapping answers with the
  // hot spot for any point instead of dividing by a determinant near zero.
  p.scaleY = 1e-7f;
  s.SetParameters(p);
  for (const ZGL_POINT& at : {ZGL_POINT(0, 0), ZGL_POINT(40, 40), ZGL_POINT(-300, 1000)}) {
    ZGL_POINT local;
    s.ParentToLocal(local, at.x, at.y);
    EXPECT_EQ(local.x, 7);
    EXPECT_EQ(local.y, 9);
  }
}

TEST_F(ImageSpriteTest, PerspectiveScalesByDepthAndHidesBehindTheView) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 200, 100, 32, 0), nullptr);
  const float* vp = server.GetViewPoint();
  EXPECT_FLOAT_EQ(vp[0], 100.0f);
  EXPECT_FLOAT_EQ(vp[1], 50.0f);
  EXPECT_FLOAT_EQ(vp[2], 100.0f);
  EImageSprite* s = new EImageSprite;
  ASSERT_NE(s->CreateImage(kRgb, 20, 20, 32, 0), nullptr);
  server.AddSprite(0, s);
  s->Show(true);
  ZGL_SPRITE_PARAM p;
  s->GetParameters(p);
  p.flags = ZGL_SPRITE_PERSPECTIVE;
  p.x = 140;  // 40 right of the view point
  p.y = 50;
  p.depth = 200.0f;
  p.baseDepth = 100.0f;
  s->SetParameters(p);
  // Half scale at twice the base depth; offset 40 seen at distance 100
  // from depth 200 lands 20 right of the centre.
  ASSERT_NE(s->GetDrawParameters().transform, nullptr);
  EXPECT_NEAR(s->GetMatrix()[0], 0.5f, 1e-6);
  EXPECT_NEAR(s->GetMatrix()[3], 0.5f, 1e-6);
  // 100 + 40 * 100 / 200 = 120, where 100 is the view point's x and also the viewing distance.
  EXPECT_EQ(s->GetDrawParameters().x, 120 << 16);
  EXPECT_TRUE(s->IsPerFrameUpdate());
  EXPECT_TRUE(s->IsVisible());
  // A small positive depth is already too near to project. The sprite counts as invisible although
  // Show(true) still stands, and its matrix is zeroed so that no stale scale is left in it.
  s->SetDepth(0.5f);
  EXPECT_FALSE(s->IsVisible());
  EXPECT_EQ(s->GetMatrix()[0], 0.0f);
  EXPECT_EQ(s->GetMatrix()[3], 0.0f);
}

TEST_F(ImageSpriteTest, PerspectiveFollowsTheAncestorsViewRotation) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 200, 100, 32, 0), nullptr);
  EImageSprite* s = new EImageSprite;
  ASSERT_NE(s->CreateImage(kRgb, 20, 20, 32, 0), nullptr);
  server.AddSprite(0, s);
  s->Show(true);
  const float centre[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  // The angle is in radians. The rotation is set on the server before the sprite gets its
  // parameters, so the block computed by SetParameters already includes it.
  server.SetViewTransform(centre, axis, 3.14159265358979 / 2);
  ZGL_SPRITE_PARAM p;
  s->GetParameters(p);
  p.flags = ZGL_SPRITE_PERSPECTIVE;
  p.x = 140;
  p.y = 50;
  p.depth = 200.0f;
  p.baseDepth = 100.0f;
  s->SetParameters(p);
  // A quarter turn about the view axis: 40 right of the view point becomes
  // 40 below it, at half scale 20 below; the image turns back by 90 degrees.
  EXPECT_EQ(s->GetDrawParameters().x, 100 << 16);
  EXPECT_EQ(s->GetDrawParameters().y, 70 << 16);
  EXPECT_NEAR(s->GetMatrix()[0], 0.0f, 1e-6);
  EXPECT_NEAR(s->GetMatrix()[1], -0.5f, 1e-6);
  server.EnableViewTransform(false);
  // PrepareDraw works the block out again from the server's present state. The sprite returns to
  // the unrotated (120, 50) without being given new parameters.
  s->PrepareDraw();
  EXPECT_EQ(s->GetDrawParameters().x, 120 << 16);
  EXPECT_EQ(s->GetDrawParameters().y, 50 << 16);
}

TEST_F(ImageSpriteTest, StereoViewShiftsByDepthAndEye) {
  EImageSprite s;
  ASSERT_NE(s.CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  s.SetSpritePosition(100, 20);
  s.SetDepth(500.0f);
  struct Case {
    double distance, eye, depthOffset;
    int32_t x;
  } cases[] = {
      // f = max(2|E|, depth + Z0) = 500: ((500 - 1000) / (1000 * 500)) * 30 * 1000 = -30.
      {1000, 30, 0, 70},
      {1000, -30, 0, 130},
      {1000, 30, 500, 100},  // f = D: no parallax
  };
  // The shift is added to the position 100, so -30 gives 70 and the opposite eye gives 130. With a
  // depth offset of 500, f is 1000, equal to the distance, and the shift is 0. The bound 2|E| = 60
  // does not take effect in these cases.
  for (const Case& c : cases) {
    const ZGL_STEREO_VIEW view{c.distance, c.eye, c.depthOffset, 0, 0};
    EXPECT_EQ(s.ApplyStereoView(view).x, c.x << 16) << c.eye << " " << c.depthOffset;
    ZGL_RECT r;
    s.GetViewRectangle(r, &view);
    EXPECT_EQ(r.left, c.x);
  }
}

TEST_F(ImageSpriteTest, DrawBlockCarriesNoPolygonClipAndZeroWords) {
  EImageSprite s;
  ASSERT_NE(s.CreateImage(kArgb, 8, 8, 32, 0), nullptr);
  EXPECT_FLOAT_EQ(s.GetBaseDepth(), 1024.0f);
  ZGL_SPRITE_PARAM p;
  s.GetParameters(p);
  EXPECT_EQ(p.flags, 1u) << "an alpha image draws in blend mode 1";
  // Asks for a polygon although no points are given. The sprite must strip these bits when it
  // fills the draw block, or the block would announce a vertex list that is null.
  p.flags |= ZGL_DRAW_POLYGON | 0x7000;  // sprite-own bits, perspective aside
  s.SetParameters(p);
  const ZGL_DRAW_IMAGE_PARAM& b = s.GetDrawParameters();
  EXPECT_EQ(b.flags & (ZGL_DRAW_POLYGON | 0xF000), 0u);
  EXPECT_EQ(b.transform, nullptr);
  EXPECT_EQ(b.pointCount, 0);
  EXPECT_EQ(b.points, nullptr);
  EXPECT_EQ(b.operationColour, 0u);
  EXPECT_EQ(b.sourceRect, nullptr);
  // Drawing it reads no vertex list (the engine refused fewer than 3 points).
  RenderKernelTable* ctx = zglCreateRenderKernel();
  ASSERT_NE(ctx, nullptr);
  ZGLImage target;
  ASSERT_NE(target.CreateImage(kRgb, 16, 16, 32, 0), nullptr);
  // A black target under a white sprite: a white pixel at the end can have come from nothing but
  // the drawing.
  FillPixels(target.GetInfo(), 0xFF000000);
  FillPixels(s.GetInfo(), 0xFFFFFFFF);
  const ZGL_RECT clip(0, 0, 15, 15);
  ctx->slots.AttachTarget(ctx, target.GetInfo(), &clip, nullptr, nullptr);
  s.Show(true);
  // The block is handed to the engine directly as well, because its return value shows whether the
  // block was accepted.
  EXPECT_EQ(ctx->paint.PrepareDrawImage(&ctx->paint, &s.GetDrawParameters()), 0);
  s.Render(ctx);
  EXPECT_EQ(PixelAt(target.GetInfo(), 3, 3) & 0xFFFFFF, 0xFFFFFFu);
  zglDestroyRenderContext(ctx);
}

TEST_F(ImageSpriteTest, SettersInvalidateOldAndNewAreas) {
  RecordingServer server;
  ASSERT_NE(server.CreateImage(kRgb, 100, 100, 32, 0), nullptr);
  EImageSprite* s = new EImageSprite;
  ASSERT_NE(s->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  server.AddSprite(0, s);
  s->Show(true);
  s->Show(true);  // no change, no invalidation
  server.seen.clear();
  s->SetSpritePosition(20, 30);
  // The old area comes first, then the new one, so the server repaints both what the sprite
  // uncovers and what it covers. The count is asserted because the entries are indexed next.
  ASSERT_EQ(server.seen.size(), 2u);
  EXPECT_TRUE(SameRect(server.seen[0], ZGL_RECT(0, 0, 10, 10))) << server.seen[0];
  EXPECT_TRUE(SameRect(server.seen[1], ZGL_RECT(20, 30, 30, 40))) << server.seen[1];
  server.seen.clear();
  // At 256 the sprite is fully transparent, so there is an old area to repaint but no new one.
  // Going back to 0 is the reverse, and again gives a single rectangle.
  s->SetTransparency(256);  // before only at 256, and hidden after
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_FALSE(s->IsVisible());
  EXPECT_FALSE(s->IsDrawable());
  server.seen.clear();
  s->SetTransparency(0);
  EXPECT_EQ(server.seen.size(), 1u);
  EXPECT_TRUE(s->IsVisible());
}

}  // namespace
