// Actions, the mouse capture and the key focus from scripts: what each
// action carries, how cancel and flush end it, and which requests a plain
// tree (no window at the root) refuses.
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_action_test {

constexpr char16_t kActions[] =
    u"long transparencyOnly() { Quillon4.Sprite s = engineSprite(); s.setPosition(5, 6);\n"
    u"  s.setActionLinearTo(100, 200, null, null, 1, 1); return s.isAction() ? 1 : 0; }\n"
    u"long moveAndZoom() { Quillon4.Sprite s = engineSprite(); double p[2]; p[0] = 100; p[1] = 50;\n"
    u"  double z[2]; z[0] = 3; z[1] = 5; s.setActionLinearTo(100, 0, p, z, 1, 1); return s.isAction() ? 1 : 0; }\n"
    u"long shortPointer() { Quillon4.Sprite s = engineSprite(); double p[1]; p[0] = 100;\n"
    u"  s.setActionLinearTo(100, 0, p, null, 1, 1); return s.isAction() ? 1 : 0; }\n"
    u"long flush() { Quillon4.Sprite s = engineSprite(); s.flushAction(); return s.isAction() ? 1 : 0; }\n"
    u"long cancel() { Quillon4.Sprite s = engineSprite(); s.cancelAction(); return s.isAction() ? 1 : 0; }\n"
    u"long pause() { engineSprite().pauseAllAction(); return 0; }\n"
    u"long restart() { engineSprite().restartAllAction(); return 0; }\n";

TEST_F(SpriteScript, AnActionWithoutPointersChangesOnlyTheTransparency) {
  MGLSprite* sprite = Own();
  Script(kActions);
  EXPECT_EQ(Value(u"transparencyOnly"), 1);
  sprite->UpdateFrame(50);
  EXPECT_NEAR(sprite->GetTransparency(), 100, 1);
  EXPECT_EQ(sprite->GetPosition().x, 5);
  EXPECT_EQ(sprite->GetPosition().y, 6);
  EXPECT_EQ(sprite->GetZoom().x, 1);
  EXPECT_EQ(Value(u"flush"), 0);
  EXPECT_EQ(sprite->GetTransparency(), 200);
  EXPECT_EQ(sprite->GetPosition().x, 5);
}

// A null or short Pointer is an absent target, never an exception.
TEST_F(SpriteScript, AShortPointerCountsAsAbsent) {
  MGLSprite* sprite = Own();
  Script(kActions);
  EXPECT_EQ(Value(u"shortPointer"), 1);
  sprite->UpdateFrame(100);
  EXPECT_EQ(sprite->GetPosition().x, 0);
  EXPECT_FALSE(sprite->IsAction());
}

// Cancel at half time keeps the half-way values, flush gives the end
// values; uniform shapes put half time at half way.
TEST_F(SpriteScript, CancelKeepsTheCurrentValuesAndFlushGivesTheEnd) {
  struct Case {
    const char16_t* end;
    double x, y, zoomX, zoomY;
  };
  const Case cases[] = {{u"cancel", 50, 25, 2, 3}, {u"flush", 100, 50, 3, 5}};
  Script(kActions);
  for (const Case& c : cases) {
    MGLSprite* sprite = Own();
    EXPECT_EQ(Value(u"moveAndZoom"), 1);
    EXPECT_EQ(Value(u"pause"), 0);
    EXPECT_EQ(Value(u"restart"), 0);
    sprite->UpdateFrame(50);
    EXPECT_NEAR(sprite->GetPosition().x, 50, 1e-9);
    EXPECT_EQ(Value(c.end), 0) << LString(c.end).ToMultiByte();
    EXPECT_NEAR(sprite->GetPosition().x, c.x, 1e-9);
    EXPECT_NEAR(sprite->GetPosition().y, c.y, 1e-9);
    EXPECT_NEAR(sprite->GetZoom().x, c.zoomX, 1e-9);
    EXPECT_NEAR(sprite->GetZoom().y, c.zoomY, 1e-9);
    // Nothing is left to advance.
    sprite->UpdateFrame(50);
    EXPECT_NEAR(sprite->GetPosition().x, c.x, 1e-9);
    Drop(sprite);
  }
}

TEST_F(SpriteScript, CaptureAndFocusInAPlainTree) {
  Script(
      u"Quillon4.Sprite root; Quillon4.Sprite child;\n"
      u"long build() { root = new Quillon4.Sprite(); child = new Quillon4.Sprite(); child.setID(\"c\");\n"
      u"  root.addChild(child); return 0; }\n"
      u"long rootCapture() { return root.setMouseCapture() ? 1 : 0; }\n"
      u"long childCapture() { long r = child.setMouseCapture() ? 1 : 0; Quillon4.Sprite c = root.getMouseCapture();\n"
      u"  if (c != null && c.getID() == \"c\") r += 10; if (child.getMouseCapture() == null) r += 100; return r; }\n"
      u"long release() { child.releaseMouseCapture(); return root.getMouseCapture() == null ? 1 : 0; }\n"
      u"long unfocusable() { long r = child.setKeyFocus() ? 1 : 0; if (child.hasKeyFocus()) r += 10; return r; }\n"
      u"long focusable() { child.modifyUIFlag(0x20, 0); long r = child.setKeyFocus() ? 1 : 0;\n"
      u"  if (child.hasKeyFocus()) r += 10; return r; }\n"
      u"long kill() { child.killKeyFocus(); return child.hasKeyFocus() ? 1 : 0; }\n"
      u"long next() { long r = root.moveNextKeyFocus() ? 1 : 0; if (child.hasKeyFocus()) r += 10;\n"
      u"  if (root.movePrevKeyFocus()) r += 100; return r; }\n"
      u"long direction() { double d[2]; d[0] = 1; d[1] = 0; child.moveKeyFocusDirectionOf(d); return 0; }\n"
      u"long directionShort() { double d[1]; child.moveKeyFocusDirectionOf(d); return 0; }\n"
      u"long directionNull() { child.moveKeyFocusDirectionOf(null); return 0; }\n"
      u"long end() { root = null; child = null; return 0; }\n");
  Value(u"build");
  // A root refuses; a child takes its parent's reference although the
  // root then refuses the window capture.
  EXPECT_EQ(Value(u"rootCapture"), 0);
  EXPECT_EQ(Value(u"childCapture"), 110);
  EXPECT_EQ(Value(u"release"), 1);
  // Without UI flag 0x20 no focus is set; with it the child has the focus
  // (the root still refuses the request).
  EXPECT_EQ(Value(u"unfocusable"), 0);
  EXPECT_EQ(Value(u"focusable"), 10);
  EXPECT_EQ(Value(u"kill"), 0);
  EXPECT_EQ(Value(u"next"), 11);
  EXPECT_EQ(Value(u"direction"), 0);
  EXPECT_EQ(Raised(u"directionShort"), kNull);
  EXPECT_EQ(Raised(u"directionNull"), kNull);
  EXPECT_EQ(Value(u"end"), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
