// The rectangle sprite and its drawer: fills through a recording context,
// transparency scaling, hit tests, copies and the stream tail.
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_object.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_rectangle_test {

using test::RecordingPaintContext;
using test_support::MemoryFile;
using RectDrawer = MGLSpriteRectangle::MGLRectDrawer;

// Returns null both for a sprite without a drawer and for one whose drawer is of another class.
// The cast is applied only after DynamicCast has checked the runtime class.
RectDrawer* DrawerOf(MGLSprite& s) {
  MGLSpriteDrawer* d = s.GetDrawer();
  return d ? static_cast<RectDrawer*>(d->DynamicCast(&RectDrawer::m_RuntimeClass)) : nullptr;
}

TEST(SpriteRectangle, NewSpriteHasNoDrawerAndColourAloneGivesEmptySize) {
  MGLSpriteRectangle s;
  EXPECT_EQ(s.GetDrawer(), nullptr);
  EXPECT_STREQ(s.GetScriptClassName(), "Quillon4.RectangleSprite");
  s.SetRectangleColor(0xFF00FF00u);
  RectDrawer* d = DrawerOf(s);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_width, 0);
  EXPECT_EQ(d->m_height, 0);
  EXPECT_EQ(d->m_color, 0xFF00FF00u);
  // Later setters keep the same drawer.
  s.SetRectangleSize(30, 20);
  EXPECT_EQ(DrawerOf(s), d);
  EXPECT_EQ(d->m_width, 30);
  EXPECT_EQ(d->m_color, 0xFF00FF00u);
  // A foreign drawer is replaced.
  s.SetDrawer(new MGLSpriteDrawer);
  // The setter has to notice that the current drawer is not a RectDrawer and put a new one in its
  // place. The pointer d belongs to the earlier drawer, so the checks below fetch the drawer
  // again.
  s.SetRectStyle({5, 6, 0x11223344u});
  ASSERT_NE(DrawerOf(s), nullptr);
  EXPECT_EQ(DrawerOf(s)->m_height, 6);
}

TEST(SpriteRectangle, DrawScalesTheColourByTransparency) {
  // One row per draw. filled says whether the draw gets past the transparency and colour checks;
  // drawn is the scaled colour, and a drawn value of 0 also means that no fill is recorded.
  struct Case {
    int32_t transparency;
    uint32_t color;
    bool filled;
    uint32_t drawn;
  };
  // The expected colours fit channel * (256 - transparency) / 256, rounded down. At 128 the factor
  // is one half: FF becomes 7F, 80 becomes 40, 40 becomes 20 and 20 becomes 10. At 255 even FF
  // gives 255 * 1 / 256 = 0.
  const Case cases[] = {
      {0, 0xFF804020u, true, 0xFF804020u},
      {128, 0xFF804020u, true, 0x7F402010u},  // every channel halved, alpha too
      {255, 0xFFFFFFFFu, true, 0x00000000u},  // channels to 0: not filled
      {256, 0xFFFFFFFFu, false, 0},
      {-1, 0xFFFFFFFFu, false, 0},            // negative compares as unsigned
      {0, 0x00000000u, false, 0},             // colour 0 skipped
      {0, 0x01000000u, true, 0x01000000u},
  };
  for (const Case& c : cases) {
    RectDrawer d;
    d.m_color = c.color;
    d.m_width = 7;
    d.m_height = 5;
    RecordingPaintContext ctx;
    MGLPaintParam param;
    param.nTransparency = c.transparency;
    param.ptPaint = MGLPoint(3, 4);
    param.nFlags = 0x10;
    d.Draw(&ctx, param, nullptr);
    const auto fills = ctx.Of(RecordingPaintContext::kFillRect);
    // The row with transparency 255 passes the checks but scales to 0, so it joins the rows that
    // expect no fill.
    const bool filled = c.filled && c.drawn != 0;
    ASSERT_EQ(fills.size(), filled ? 1u : 0u) << c.transparency << " " << std::hex << c.color;
    if (!filled) continue;
    EXPECT_EQ(fills[0].argb, c.drawn);
    EXPECT_EQ(fills[0].x, 3);
    EXPECT_EQ(fills[0].y, 4);
    EXPECT_EQ(fills[0].w, 7);
    EXPECT_EQ(fills[0].h, 5);
    EXPECT_EQ(fills[0].flags, 0x10u);
  }
}

TEST(SpriteRectangle, DrawHandsMatrixAndFixedPointToTheContext) {
  RectDrawer d;
  d.m_color = 0x80FF0000u;
  d.m_width = 10;
  d.m_height = 10;
  MGLImage image;
  ASSERT_EQ(image.CreateImage(2, 2, formatARGB, 32, 0), 0);
  RecordingPaintContext ctx;
  MGLPaintParam param;
  // Doubles both axes and moves by (50, 60). The 50 is looked up again below as a13 of the
  // appended matrix.
  const MGLAffine m(2, 0, 0, 2, 50, 60);
  param.pAffine = &m;
  param.nTransparency = 128;
  param.nFlags = paintFixedPosition;
  // With paintFixedPosition the point is in 16.16 fixed point, so 5 << 16 has to arrive at the
  // fill as plain 5.
  param.ptPaint = MGLPoint(5 << 16, 6 << 16);
  d.Draw(&ctx, param, &image);
  using R = RecordingPaintContext;
  // The order matters: the image is drawn before the push, and the fill must lie between append
  // and pop so that the matrix and transparency apply to it and to nothing after it.
  ASSERT_EQ(ctx.events.size(), 5u);
  EXPECT_EQ(ctx.events[0].kind, R::kDraw);  // the image first
  EXPECT_EQ(ctx.events[0].image, &image);
  EXPECT_EQ(ctx.events[1].kind, R::kPush);
  EXPECT_EQ(ctx.events[2].kind, R::kAppend);
  EXPECT_EQ(ctx.events[2].transparency, 128);
  EXPECT_EQ(ctx.events[2].affine.a13, 50.0f);
  EXPECT_EQ(ctx.events[3].kind, R::kFillRect);
  EXPECT_EQ(ctx.events[3].argb, 0x80FF0000u);  // unchanged: the context fades
  EXPECT_EQ(ctx.events[3].contextTransparency, 128);
  EXPECT_EQ(ctx.events[3].x, 5);
  EXPECT_EQ(ctx.events[3].y, 6);
  EXPECT_EQ(ctx.events[4].kind, R::kPop);
}

TEST(SpriteRectangle, HitNeedsOpaqueEnoughColourInsideTheRectangle) {
  RectDrawer d;
  d.m_width = 10;
  d.m_height = 4;
  // Alpha 7F misses and 80 hits, so the limit lies at half opacity. The remaining channels play no
  // part: 0x80000000 is black and still hits.
  d.m_color = 0x7FFFFFFFu;
  EXPECT_FALSE(d.IsHitAt(nullptr, 1, 1));
  d.m_color = 0x80000000u;
  EXPECT_TRUE(d.IsHitAt(nullptr, 0, 0));
  // Coordinates are truncated before the comparison, so 9.9 counts as column 9 of 0 to 9, while 10
  // is already outside.
  EXPECT_TRUE(d.IsHitAt(nullptr, 9.9, 3.9));
  EXPECT_TRUE(d.IsHitAt(nullptr, -0.5, 0));  // truncates to 0
  EXPECT_FALSE(d.IsHitAt(nullptr, -1, 0));
  EXPECT_FALSE(d.IsHitAt(nullptr, 10, 0));
  EXPECT_FALSE(d.IsHitAt(nullptr, 0, 4));
  MGLImageRect r;
  EXPECT_TRUE(d.GetImageRect(&r, nullptr));
  EXPECT_EQ(r.w, 10);
  EXPECT_EQ(r.h, 4);

  // Through the sprite: a faint rectangle is drawn but never hit.
  MGLSpriteRectangle faint;
  faint.SetRectStyle({20, 20, 0x40FFFFFFu});
  EXPECT_FALSE(faint.IsHitSprite(5, 5));
  MGLSpriteRectangle solid;
  solid.SetRectStyle({20, 20, 0xC0FFFFFFu});
  EXPECT_TRUE(solid.IsHitSprite(5, 5));
}

TEST(SpriteRectangle, StreamAndDuplicateKeepTheStyleWithAFreshDrawer) {
  MGLSpriteRectangle s;
  s.SetRectStyle({64, 32, 0xCC112233u});
  s.SetPosition(7, 8);
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&s, &out), 0);
  auto bytes = out.Contents();
  // The body ends with the 12-byte style.
  const std::vector<uint8_t> tail(bytes.end() - 12, bytes.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{64, 0, 0, 0, 32, 0, 0, 0, 0x33, 0x22, 0x11, 0xCC}));

  MemoryFile in(bytes);
  // ReadObject picks the class from the stream and returns a new object, which the unique_ptr
  // deletes.
  std::unique_ptr<MGLObject> loaded(MGLObject::ReadObject(&in));
  ASSERT_NE(loaded, nullptr);
  auto* r = static_cast<MGLSpriteRectangle*>(loaded->DynamicCast(&MGLSpriteRectangle::m_RuntimeClass));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetRectStyle().width, 64);
  EXPECT_EQ(r->GetRectStyle().height, 32);
  EXPECT_EQ(r->GetRectStyle().color, 0xCC112233u);
  ASSERT_NE(DrawerOf(*r), nullptr);
  // The drawer must be rebuilt from the style and not shared, since changing one sprite's
  // rectangle would otherwise change the other's.
  EXPECT_NE(DrawerOf(*r), DrawerOf(s));
  EXPECT_EQ(DrawerOf(*r)->m_width, 64);
  EXPECT_EQ(r->GetPosition().x, 7.0);

  // A body cut inside the style fails.
  MGLSpriteRectangle cut;
  MemoryFile body;
  ASSERT_EQ(s.WriteData(&body), 0);
  auto b = body.Contents();
  // Dropping four bytes removes just the colour; width and height are still complete, so the
  // failure must come from the last field of the style.
  b.resize(b.size() - 4);
  MemoryFile shortIn(b);
  EXPECT_EQ(cut.ReadData(&shortIn), 1);

  std::unique_ptr<MGLObject> copy(s.Duplicate());
  auto* c = static_cast<MGLSpriteRectangle*>(copy->DynamicCast(&MGLSpriteRectangle::m_RuntimeClass));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetRectStyle().color, 0xCC112233u);
  ASSERT_NE(DrawerOf(*c), nullptr);
  // Duplicate follows the same rule as reading: equal style, separate drawer.
  EXPECT_NE(DrawerOf(*c), DrawerOf(s));
  EXPECT_EQ(c->GetPosition().y, 8.0);
}

TEST(SpriteRectangle, CreatedByBothClassNames) {
  std::unique_ptr<ZSLObject> s(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteRectangle"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->IsKindOf(&MGLSpriteRectangle::m_RuntimeClass));
  // The drawer is registered under its full nested name, so it can be created without a sprite
  // around it.
  std::unique_ptr<ZSLObject> d(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteRectangle::MGLRectDrawer"));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsKindOf(&RectDrawer::m_RuntimeClass));
}

TEST(SpriteRectangle, ReadRectStyleTakesHexAndKeepsDefaults) {
  MSystem::SXMLDocument e;
  e.SetTag(u"rectangle");
  e.SetAttrString(u"width", u"120");
  e.SetAttrString(u"color", u"0x80FF0000");
  e.SetAttrString(u"height", u"tall");
  // Three different starting values show which attributes were taken: width and colour are
  // replaced, while the height 'tall' is no number and leaves the 2 in place.
  MGLSpriteRectangle::RectStyle style{1, 2, 3};
  MGLSpriteRectangle::ReadRectStyle(&style, &e);
  EXPECT_EQ(style.width, 120);
  EXPECT_EQ(style.height, 2);
  EXPECT_EQ(style.color, 0x80FF0000u);
}

TEST(SpriteRectangle, DestructorLeavesTheParent) {
  MGLSprite parent;
  auto* r = new MGLSpriteRectangle;
  parent.AddChild(r);
  ASSERT_EQ(parent.GetChildCount(), 1u);
  // The child is deleted directly and not through the parent. Its destructor has to clear the
  // parent's reference, or the parent would be left holding a freed pointer when it is destroyed
  // at the end of the test.
  delete r;
  EXPECT_EQ(parent.GetChildAt(0), nullptr);
}

}  // namespace
}  // namespace MirelGL
