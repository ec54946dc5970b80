// Sprite placement and tree from scripts: repaints only for changes, the
// script rectangle both ways (saturated, never wrapped), point conversion,
// the virtual-3D record, children, paths, visibility and freezing.
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_geometry_test {

// The sprite under test is a child of the counting sprite, so its repaints are counted there. Each
// script function returns the growth of posts() over its own calls, which leaves out the repaints
// of start and of the functions run before it.
TEST_F(SpriteScript, SettersRepaintOnlyWhenTheValueChanges) {
  OwnCounting();
  Script(
      u"Quillon4.Sprite s;\n"
      u"long start() { s = new Quillon4.Sprite(); engineSprite().addChild(s); s.setPosition(1, 2); return 0; }\n"
      u"long same() { long a = posts(); s.setPosition(1, 2); s.setPosition3D(1, 2, 0); s.setTransparency(0);\n"
      u"  s.setZoom(1, 1); s.setRotation(0); s.modifyDrawFlags(0, 0); return posts() - a; }\n"
      u"long zOnly() { long a = posts(); s.setPosition3D(1, 2, 5); return posts() - a; }\n"
      u"long transparency() { long a = posts(); s.setTransparency(9); return posts() - a; }\n"
      u"long centre() { long a = posts(); s.setCenterPosition(3, 3); return posts() - a; }\n"
      u"long end() { s = null; return 0; }\n");
  Value(u"start");
  // The setters repeat what the sprite already holds: position 1, 2, 0 from start, and
  // transparency, zoom, rotation and flags at their initial values. Seven calls must add no
  // repaint.
  EXPECT_EQ(Value(u"same"), 0);
  // Only z differs from the stored position, and that is enough to count as a move. Moving the
  // sprite or its centre posts twice, changing the transparency once.
  EXPECT_EQ(Value(u"zOnly"), 2);
  EXPECT_EQ(Value(u"transparency"), 1);
  EXPECT_EQ(Value(u"centre"), 2);
  Value(u"end");
}

TEST_F(SpriteScript, ValuesComeBackWithTheirOwnSigns) {
  Script(
      u"long transparency() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setTransparency(0x80000000);\n"
      u"  return s.getTransparency(); }\n"
      u"long filters() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setFilterParameter(-3); "
      u"s.setFilter2Parameter(-4);\n"
      u"  return s.getFilterParameter() * 10 + s.getFilter2Parameter(); }\n"
      u"long priority() { Quillon4.Sprite s = new Quillon4.Sprite(); s.changePriority(-7); return s.getPriority(); }\n"
      u"long copy2D() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setPosition3D(6, 7, 8); double* p = "
      u"s.getPosition2D();\n"
      u"  p[0] = 0; double* q = s.getPosition(); return q[0] * 100 + q[1] * 10 + q[2]; }\n"
      u"long views() { Quillon4.Sprite s = new Quillon4.Sprite(); double* c = s.getCenterPosition(); c[1] = 4;\n"
      u"  double* z = s.getZoom(); z[0] = 3; double* i = s.getImageCenter(); return c[1] * 100 + z[0] * 10 + i[0]; }\n"
      u"long rotation() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setRotation(45.5); return s.getRotation() * 2; "
      u"}\n");
  // The transparency is read back unsigned, so 0x80000000 gives 2147483648, while the filter
  // parameters and the priority keep their minus sign: -3 * 10 + -4 is -34.
  EXPECT_EQ(Value(u"transparency"), 2147483648);
  EXPECT_EQ(Value(u"filters"), -34);
  EXPECT_EQ(Value(u"priority"), -7);
  // getPosition2D gives a copy. After p[0] = 0 the sprite still answers 6, 7, 8, hence 678; a
  // pointer into the sprite would have made it 78.
  EXPECT_EQ(Value(u"copy2D"), 678);
  // The values are read back through the same pointers that were written: 4 * 100 + 3 * 10 + 0 for
  // the image centre makes 430.
  EXPECT_EQ(Value(u"views"), 430);
  // Doubling before the conversion to long keeps the half visible: 45.5 gives 91, where a rotation
  // cut to 45 would give 90.
  EXPECT_EQ(Value(u"rotation"), 91);
}

// Scripts hold a rectangle as x, y, width and height, the engine as left, top, right and bottom
// with the last two inclusive. A width is therefore right - left + 1, and a right edge is x +
// width - 1; both can leave the int32 range.
TEST_F(SpriteScript, RectanglesConvertThroughSixtyFourBits) {
  CountingSprite* sprite = OwnCounting();
  Script(
      u"long none() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[4]; r[0] = 9; r[1] = 9; r[2] = 9; r[3] = 9;\n"
      u"  boolean has = s.getRectangle(r); return (has ? 10000 : 0) + r[0] * 1000 + r[1] * 100 + r[2] * 10 + r[3]; }\n"
      u"long image() { Quillon4.Image i = new Quillon4.Image(); i.createImage(10, 20, 0x4000001, 32, 0, 1, 0);\n"
      u"  Quillon4.Sprite s = new Quillon4.Sprite(); s.attachImage(i, null); int32 r[4];\n"
      u"  if (!s.getRectangle(r)) return -1; return r[0] * 1000000 + r[1] * 10000 + r[2] * 100 + r[3]; }\n"
      u"long wide() { int32 r[4]; engineSprite().getRectangle(r); return r[2]; }\n"
      u"long empty() { int32 r[4]; r[0] = 3; r[1] = 4; r[2] = 0; r[3] = 0; engineSprite().postUpdate(r); return 0; }\n"
      u"long extreme() { int32 r[4]; r[0] = 0x7FFFFFFF; r[1] = -0x80000000; r[2] = 0x7FFFFFFF; r[3] = -5;\n"
      u"  engineSprite().postUpdate(r); return 0; }\n"
      u"long whole() { engineSprite().postUpdate(null); return 0; }\n"
      u"long shortRect() { int32 r[3]; engineSprite().postUpdate(r); return 0; }\n"
      u"long noBlock() { engineSprite().getRectangle(null); return 0; }\n");
  // A sprite without an image answers false and leaves the four nines alone. Had it answered true,
  // 10000 would be added.
  EXPECT_EQ(Value(u"none"), 9999);
  // The image is 10 by 20 at the origin, so the sum is 10 * 100 + 20.
  EXPECT_EQ(Value(u"image"), 1020);
  // Width 2^32 saturates instead of wrapping to 0.
  sprite->fixed = true;
  // These edges span the whole int32 range: INT32_MAX - INT32_MIN + 1 is 2^32.
  sprite->area = MGLImageRect(INT32_MIN, 0, INT32_MAX, 0);
  EXPECT_EQ(Value(u"wide"), INT32_MAX);
  Value(u"empty");
  EXPECT_FALSE(sprite->whole);
  // A size of 0 by 0 at 3, 4 becomes right 3 + 0 - 1 = 2 and bottom 4 + 0 - 1 = 3, so an empty
  // rectangle ends one before its start. It is still posted as a rectangle and not as a repaint of
  // the whole sprite.
  EXPECT_EQ(sprite->last, MGLImageRect(3, 4, 2, 3));
  Value(u"extreme");
  // Right would be INT32_MAX + INT32_MAX - 1 and bottom INT32_MIN - 5 - 1; each is held at the
  // limit it passes.
  EXPECT_EQ(sprite->last, MGLImageRect(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN));
  Value(u"whole");
  EXPECT_TRUE(sprite->whole);
  sprite->last = MGLImageRect();
  // The block has three entries, one too few for a rectangle, yet postUpdate goes through without
  // raising.
  Value(u"shortRect");
  EXPECT_TRUE(sprite->whole);
  EXPECT_EQ(Raised(u"noBlock"), kNull);
}

TEST_F(SpriteScript, PointsConvertInPlace) {
  Script(
      u"long there() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setPosition(10, 20); double p[2]; p[0] = 1; p[1] = "
      u"2;\n"
      u"  if (!s.localToGlobal(p)) return -1; long a = p[0] * 100 + p[1]; s.globalToLocal(p); return a * 100 + p[0] * "
      u"10 + p[1]; }\n"
      u"long shortPoint() { Quillon4.Sprite s = new Quillon4.Sprite(); double p[1]; s.localToGlobal(p); return 0; }\n");
  // With the sprite at 10, 20 the point 1, 2 becomes 11, 22, so a is 1122. Converting the same
  // array back restores 1, 2, and 1122 * 100 + 1 * 10 + 2 is 112212.
  EXPECT_EQ(Value(u"there"), 112212);
  EXPECT_EQ(Raised(u"shortPoint"), kNull);
}

TEST_F(SpriteScript, TheVirtualRecordComesWithItsFirstSetter) {
  Script(
      u"long before() { Quillon4.Sprite s = new Quillon4.Sprite(); float sc[3]; double a[1]; double b[1];\n"
      u"  return (s.getVirtual3DParam() == null ? 1 : 0) + (s.getProjectionScreen(sc, a, b) ? 0 : 10)\n"
      u"    + s.getParallaxFocusRatio() * 100 + s.getParallax() * 1000 + s.getParallaxScreenX() * 10000; }\n"
      u"long after() { Quillon4.Sprite s = new Quillon4.Sprite(); float sc[3]; sc[0] = 1; sc[1] = 2; sc[2] = 3;\n"
      u"  s.setProjectionScreen(sc, 0.5, 0.25); float o[3]; double a[1]; double b[1];\n"
      u"  if (!s.getProjectionScreen(o, a, b)) return -1;\n"
      u"  return o[0] * 100 + o[1] * 10 + o[2] + a[0] * 10000 + b[0] * 100000 + s.getParallaxFocusRatio() * 1000000\n"
      u"    + s.getParallax() * 10000000 + s.getParallaxScreenX(); }\n"
      u"long record() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setParallax(2, 3, 4); float* v = "
      u"s.getVirtual3DParam();\n"
      u"  double c[3]; c[0] = 1; c[1] = 2; c[2] = 3; double t[3]; t[0] = 0; t[1] = 0; t[2] = 9; s.setVirtualCamera(c, "
      u"t);\n"
      u"  double* d = s.getVirtual3DParam(); return v[5] * 100 + v[6] * 10 + v[7] + v[0] * 1000 + d[6] * 1000000 + "
      u"d[9] * 100000000; }\n"
      u"long screenShort() { Quillon4.Sprite s = new Quillon4.Sprite(); float o[3]; double a[1]; "
      u"s.getProjectionScreen(o, a, null); return 0; }\n"
      u"long cameraShort() { Quillon4.Sprite s = new Quillon4.Sprite(); double c[3]; double t[2]; "
      u"s.setVirtualCamera(c, t); return 0; }\n"
      u"long position3D() { Quillon4.Sprite s = new Quillon4.Sprite(); double p[3]; p[0] = 1; p[1] = 2; p[2] = 3;\n"
      u"  s.setPosition3D(p); double* q = s.getPosition(); return q[0] * 100 + q[1] * 10 + q[2]; }\n"
      u"long position3DShort() { Quillon4.Sprite s = new Quillon4.Sprite(); double p[2]; s.setPosition3D(p); return 0; "
      u"}\n");
  // Without the record the getter gives null (1), the projection screen is refused (10), the focus
  // ratio reads 1 (100), and both parallax getters read 0.
  EXPECT_EQ(Value(u"before"), 111);
  // The screen comes back as 1, 2, 3 (123), with 0.5 and 0.25 in the two out arrays. The record
  // that setProjectionScreen created also changes the parallax from 0 to 10, which makes the
  // 100000000; the focus ratio stays 1.
  EXPECT_EQ(Value(u"after"), 100000000 + 1000000 + 100000 * 0.25 + 10000 * 0.5 + 123);
  // The record is read as floats through v and as doubles through d. Floats 5 to 7 are the
  // parallax values 2, 3, 4 and float 0 is 320. Floats 0 to 7 take the room of doubles 0 to 3;
  // beyond them d[6] is the camera's third entry, 3, and d[9] the target's, 9.
  EXPECT_EQ(Value(u"record"), 234 + 320000 + 3000000 + 900000000);
  EXPECT_EQ(Raised(u"screenShort"), kNull);
  // The target array has two entries where three are needed, so the call raises although the
  // camera array is long enough.
  EXPECT_EQ(Raised(u"cameraShort"), kNull);
  // The Pointer form is the overload's own binding.
  EXPECT_EQ(Value(u"position3D"), 123);
  EXPECT_EQ(Raised(u"position3DShort"), kNull);
}

TEST_F(SpriteScript, TheTreeRefusesCyclesAndFindsPaths) {
  Script(
      u"Quillon4.Sprite a; Quillon4.Sprite b; Quillon4.Sprite c;\n"
      u"long build() { a = new Quillon4.Sprite(); b = new Quillon4.Sprite(); c = new Quillon4.Sprite();\n"
      u"  b.setID(\"b\"); c.setID(\"c\"); a.addChild(b); b.addChild(c); return 0; }\n"
      u"long cycle() { c.addChild(a); b.addChild(b); return c.getChildCount() * 100 + b.getChildCount() * 10\n"
      u"  + (a.getParent() == null ? 1 : 0); }\n"
      u"long path() { Quillon4.Sprite g = a.getItemAs(\"b\\\\c\"); Quillon4.Sprite self = a.getItemAs(\"\");\n"
      u"  long r = g.getID() == \"c\" ? 1 : 0; if (self.getChildCount() == 1) r += 10;\n"
      u"  if (a.getItemAs(\"x\") == null) r += 100; Quillon4.Sprite q = g.getParent(); if (q.getID() == \"b\") r += "
      u"1000;\n"
      u"  return r; }\n"
      u"long remove() { Quillon4.Sprite x = new Quillon4.Sprite(); return (a.removeChild(x) ? 1 : 0) + "
      u"(a.removeChild(b) ? 10 : 0)\n"
      u"  + a.getChildCount() * 100; }\n"
      u"long removeAll() { a.addChild(b); a.addChild(c); a.removeAllChildren(); return a.getChildCount(); }\n"
      u"long nullChild() { a.addChild(null); return 0; }\n"
      u"long nullRemove() { a.removeChild(null); return 0; }\n"
      u"long end() { a = null; b = null; c = null; return 0; }\n");
  Value(u"build");
  // Both additions are refused without an exception: c gets no child (0), b keeps only c (10), and
  // a still has no parent (1).
  EXPECT_EQ(Value(u"cycle"), 11);
  // The digits add up from four answers: the path b\c ends at c (1), the empty path gives the
  // sprite itself (10), an unknown name gives null (100), and the parent of c is b (1000).
  EXPECT_EQ(Value(u"path"), 1111);
  // Removing x, which is no child of a, answers false. Removing b answers true (10) and leaves a
  // without children.
  EXPECT_EQ(Value(u"remove"), 10);
  EXPECT_EQ(Value(u"removeAll"), 0);
  EXPECT_EQ(Raised(u"nullChild"), kNull);
  EXPECT_EQ(Raised(u"nullRemove"), kNull);
  Value(u"end");
}

TEST_F(SpriteScript, VisibilityFreezesAndHits) {
  Script(
      u"long visible() { Quillon4.Sprite s = new Quillon4.Sprite(); long a = s.isVisible() ? 1 : 0; "
      u"s.setVisible(256);\n"
      u"  long b = s.isVisible() ? 10 : 0; s.setVisible(1); return a + b + (s.isVisible() ? 100 : 0); }\n"
      u"long freeze() { Quillon4.Sprite s = new Quillon4.Sprite(); s.freezeFrameUpdate(); s.freezeFrameUpdate();\n"
      u"  long a = s.defrostFrameUpdate() ? 1 : 0; return a + (s.defrostFrameUpdate() ? 10 : 0); }\n"
      u"long update() { Quillon4.Sprite s = new Quillon4.Sprite(); long a = s.hasUpdate() ? 1 : 0; "
      u"s.postUpdate(null);\n"
      u"  return a + (s.hasUpdate() ? 10 : 0); }\n"
      u"long noHit() { Quillon4.Sprite s = new Quillon4.Sprite(); double p[2]; p[0] = 5; p[1] = 6;\n"
      u"  return (s.getHitSpriteAt(p) == null ? 1 : 0) + p[0] * 10; }\n"
      u"long hitShort() { Quillon4.Sprite s = new Quillon4.Sprite(); double p[1]; s.getHitSpriteAt(p); return 0; }\n");
  // A new sprite is visible (1). Passing 256 hides it, since its low byte is 0, and 1 shows it
  // again (100).
  EXPECT_EQ(Value(u"visible"), 101);
  // Freezes are counted: after two of them the first defrost answers false and only the second,
  // which undoes the last freeze, answers true (10).
  EXPECT_EQ(Value(u"freeze"), 10);
  EXPECT_EQ(Value(u"update"), 10);
  // With nothing hit the result is null (1), and the point keeps its 5 (50), so the search does
  // not leave converted coordinates in the caller's array.
  EXPECT_EQ(Value(u"noHit"), 51);
  EXPECT_EQ(Raised(u"hitShort"), kNull);
}

}  // namespace
}  // namespace VantorCompilerTest
