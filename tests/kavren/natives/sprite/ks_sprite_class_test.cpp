// "Sprite": constants, "Sprite.Parameter", parameters, rectangles, flags,
// the tree and the receiver check.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image.h"
#include "kavren/ks_exception.h"
#include "sprite_test_support.h"


namespace ks_sprite_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using sprite_test::RecordingSprite;
using MirelGL::MGLSprite;
using sprite_test::SpriteMachineTest;

using SpriteClass = SpriteMachineTest;

TEST_F(SpriteClass, ConstantsAndParameterDefaults) {
  const ScriptCase cases[] = {
      {u"return \"\" + Sprite.regLeft + Sprite.regRight + \",\" + Sprite.regTop + \",\" + Sprite.regBottom;",
       u"12,16,32"},
      {u"return \"\" + Sprite.flagZScale + Sprite.scrollVert + Sprite.commandLow + Sprite.commandHigh;", u"12-55"},
      {u"var p = new Sprite.Parameter(); return \"\" + p.nFlags + \",\" + p.vZoom.x + \",\" + p.vZoom.y + \",\" + "
       u"p.xyCross;",
       u"16,1.,1.,90."},
      // A new instance is a copy: changing it leaves the next one alone.
      {u"var p = new Sprite.Parameter(); p.vZoom.x = 5; return new Sprite.Parameter().vZoom.x;", u"1."},
      {u"return new Sprite.Parameter().pVertices == null;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Every field of the parameter record as text.
constexpr const char16_t* kParameterText =
    u"function text(p) { return \"\" + p.nFlags + \",\" + p.nSpriteFlags + \",\" + p.vDst.x + \",\" + p.vDst.y + "
    u"\",\" + p.vDst.z + \",\" + p.vCenter.x + \",\" + p.vCenter.y + \",\" + p.vZoom.x + \",\" + p.vZoom.y + \",\" + "
    u"p.zAngle + \",\" + p.xyCross + \",\" + p.nTransparency + \",\" + p.paramFilter + \",\" + p.paramFilter2 + "
    u"\",\" + p.rgbColorParam; } ";

TEST_F(SpriteClass, ParametersRoundTripAndMissingMembersReadZero) {
  const std::u16string prelude = kParameterText;
  const std::u16string cases[][2] = {
      {u"var s = new Sprite(); return text(s.getParameter());", u"16,0,0.,0.,0.,0.,0.,1.,1.,0.,90.,0,0,0,0"},
      // The defaults passed back unchanged leave a new sprite as it was.
      {u"var s = new Sprite(); s.setParameter(new Sprite.Parameter()); return text(s.getParameter());",
       u"16,0,0.,0.,0.,0.,0.,1.,1.,0.,90.,0,0,0,0"},
      {u"var s = new Sprite(); var p = s.getParameter(); p.nTransparency = 40; p.vDst.x = 3; p.vZoom.y = 2; "
       u"p.zAngle = 30; s.setParameter(p); return text(s.getParameter());",
       u"16,0,3.,0.,0.,0.,0.,1.,2.,30.,90.,40,0,0,0"},
      // A plain object without "nFlags" and "xyCross" sets both to 0; its
      // vector keeps the components it lacks.
      {u"class P { var zAngle = 12.0; var vZoom = new Vector2D(3, 4); } var s = new Sprite(); "
       u"s.setParameter(new P()); return text(s.getParameter());",
       u"0,0,0.,0.,0.,0.,0.,3.,4.,12.,0.,0,0,0,0"},
      {u"var s = new Sprite(); s.setParameter(null); return text(s.getParameter());",
       u"16,0,0.,0.,0.,0.,0.,1.,1.,0.,90.,0,0,0,0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
}

TEST_F(SpriteClass, VerticesGoIntoTheSpritesOwnStorage) {
  ASSERT_TRUE(KeepStructures(u"v", u"Vector2D", 3));
  EXPECT_EQ(Run(u"var s = new Sprite(); var p = s.getParameter(); v[2].x = 7; p.pVertices = v; "
                u"s.setParameter(p); v[2].x = 9; var q = s.getParameter(); "
                u"return \"\" + q.pVertices.length() + \",\" + q.pVertices[2].x + \",\" + v[2].x;"),
            u"3,7.,9.");
}

TEST_F(SpriteClass, RectanglesCountBothEdges) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  EXPECT_EQ(Run(u"return s.getRectangle() == null;"), u"true");
  MirelGL::MGLImage image;
  ASSERT_EQ(image.CreateImage(10, 20, MirelGL::formatARGB, 32, 0), 0);
  SpriteOf(u"s")->AttachImage(&image, nullptr);
  EXPECT_EQ(Run(u"var r = s.getRectangle(); return \"\" + r.x + \",\" + r.y + \",\" + r.w + \",\" + r.h;"),
            u"0,0,10,20");
  EXPECT_EQ(Run(u"var z = s.getImageSize(); return \"\" + z.w + \",\" + z.h;"), u"10,20");
  SpriteOf(u"s")->AttachImage(nullptr, nullptr);
}

TEST_F(SpriteClass, ClickableRectTakesSixteenBytesOrNothing) {
  const ScriptCase cases[] = {
      {u"var s = new Sprite(); s.setClickableRect(new Rect(1, 2, 3, 4)); var r = s.getClickableRect(); "
       u"return \"\" + r.x + \",\" + r.y + \",\" + r.w + \",\" + r.h;",
       u"1,2,3,4"},
      {u"var s = new Sprite(); s.setClickableRect(new Rect(1, 2, 3, 4)); s.setClickableRect(null); "
       u"var r = s.getClickableRect(); "
       u"return \"\" + r.x + \",\" + r.y + \",\" + r.w + \",\" + r.h;",
       u"1,2,3,4"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(SpriteClass, FlagsAndPlainState) {
  const ScriptCase cases[] = {
      // The removal wins over the addition.
      {u"var s = new Sprite(); s.modifyUIFlag(0x30); return s.modifyUIFlag(0x10, 0x10);", u"32"},
      {u"var s = new Sprite(); s.modifyUIFlag(0x1000000000); return s.getUIFlag();", u"68719476736"},
      // A negative transparency reads unsigned; the filters and priority signed.
      {u"var s = new Sprite(); s.setTransparency(-1); s.setFilterParameter(-2); s.setFilter2Parameter(-3); "
       u"return \"\" + s.getTransparency() + \",\" + s.getFilterParameter() + \",\" + s.getFilter2Parameter();",
       u"4294967295,-2,-3"},
      {u"var s = new Sprite(); s.setID(\"a\"); s.setVisible(false); s.setRotation(45); s.setPosition(1, 2); "
       u"s.setZoom(3, 4); s.setCenterPosition(5, 6); return s.getID() + s.isVisible() + s.getRotation() + "
       u"s.getPosition().x + s.getPosition().y + s.getZoom().x + s.getCenterPosition().y;",
       u"afalse45.1.2.3.6."},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(SpriteClass, RepaintsOnlyForChanges) {
  RecordingSprite root;
  KeepSprite(u"root", &root);
  ASSERT_TRUE(Keep(u"s", u"var s = new Sprite(); s.setRotation(10); s.setTransparency(5); return s;"));
  Run(u"root.addChild(s);");
  struct Case {
    const char16_t* text;
    int32_t posts;
  };
  const Case cases[] = {
      {u"s.setRotation(10);", 0},
      {u"s.setTransparency(5);", 0},
      {u"s.setVisible(true);", 0},
      {u"s.setRotation(20);", 2},
      {u"s.setTransparency(6);", 1},
      // Hidden: the second post is the hidden sprite's, which posts nothing.
      {u"s.setVisible(false);", 1},
  };
  for (const Case& c : cases) {
    root.posts = 0;
    Run(c.text);
    EXPECT_EQ(root.posts, c.posts) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  Run(u"root.detachAllChildren();");
}

TEST_F(SpriteClass, TreeLookups) {
  const ScriptCase cases[] = {
      {u"var s = new Sprite(); var c = new Sprite(); s.addChild(c); "
       u"return \"\" + (s.getChildAt(-1) == null) + (s.getChildAt(s.getChildCount()) == null) + "
       u"s.getChildAt(0).equals(c) + c.getParent().equals(s);",
       u"truetruetruetrue"},
      // A new wrapper, equal to this.
      {u"var s = new Sprite(); return s.getItemAs(\"\").equals(s);", u"true"},
      {u"var s = new Sprite(); var c = new Sprite(); c.setID(\"a\"); var d = new Sprite(); d.setID(\"b\"); "
       u"s.addChild(c); c.addChild(d); return \"\" + s.getItemAs(\"a\\\\b\").equals(d) + (s.getItemAs(\"x\") == null);",
       u"truetrue"},
      {u"var s = new Sprite(); s.addChild(null);", u"!Sprite.addChild の引数が null です"},
      {u"var s = new Sprite(); s.detachChild(null);", u"!Sprite.detachChild の引数が null です"},
      {u"var s = new Sprite(); var c = new Sprite(); s.addChild(c); s.detachChild(c); return s.getChildCount();",
       u"0"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(SpriteClass, ReceiverChecks) {
  Kavren::KSClass* cls = ctx->GetClassByPath(u"Sprite");
  ASSERT_NE(cls, nullptr);
  Kavren::KSObject* method = cls->GetMethod(u"getUIFlag");
  ASSERT_NE(method, nullptr);
  ctx->ReleaseObject(ctx->InvokeFunction(method, nullptr, nullptr, 0, 0, nullptr));
  ctx->ReleaseObject(method);
  ASSERT_TRUE(ctx->HasException());
  EXPECT_EQ(kavren_test::PendingMessage(ctx), u"null ポインタから Sprite メソッドを呼び出しています");
  Kavren::KSObject* exception = ctx->GetPendingException();
  ASSERT_TRUE(exception && exception->GetClass());
  EXPECT_EQ(kavren_test::Text(exception->GetClass()->GetName()), u"NullPointerException");
  ctx->ClearException();

  const ScriptCase cases[] = {
      // A borrowed wrapper whose sprite its owner deleted.
      {u"var s = new Sprite(); var c = new Sprite(); s.addChild(c); var b = s.getChildAt(0); c = null; "
       u"return b.getUIFlag();",
       u"!this が Sprite ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(SpriteClass, HitsCentresPrioritiesAndFreezes) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"c", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"d", u"return new Sprite();"));
  MirelGL::MGLImage image;
  ASSERT_EQ(image.CreateImage(10, 20, MirelGL::formatARGB, 32, 0), 0);
  SpriteOf(u"c")->AttachImage(&image, nullptr);
  // The image's pixels are clear: the clickable rectangle makes the hits.
  Run(u"c.setID(\"c\"); d.setID(\"d\"); s.addChild(c); s.addChild(d); c.setPosition(100, 0); "
      u"c.setClickableRect(new Rect(0, 0, 10, 20));");
  const ScriptCase cases[] = {
      {u"return \"\" + s.getHitSpriteAt(105, 5).equals(c) + (s.getHitSpriteAt(50, 5) == null) + "
       u"c.isHitSprite(5, 5) + c.isHitSprite(50, 5);",
       u"truetruetruefalse"},
      // The right and bottom edges: the image stays where it is on screen.
      {u"var ok = c.regulateCenter(Sprite.regRight | Sprite.regBottom); "
       u"return \"\" + ok + c.getCenterPosition().x + \",\" + c.getCenterPosition().y + \",\" + c.getPosition().x;",
       u"true9.,19.,109."},
      // Children stand in priority order.
      {u"c.changePriority(5); return s.getChildAt(0).getID() + s.getChildAt(1).getID() + c.getPriority();", u"dc5"},
      {u"d.changePriority(-2); d.setFilterParameter(-7); return \"\" + d.getPriority() + d.getFilterParameter();",
       u"-2-7"},
  };
  ExpectResults(cases, RowCount(cases));
  MGLSprite* sprite = SpriteOf(u"s");
  Run(u"s.freezeFrameUpdate(); s.freezeFrameUpdate(); s.defrostFrameUpdate();");
  EXPECT_EQ(sprite->FreezeFrameUpdate(), 1);  // the count before this one
  EXPECT_TRUE(sprite->DefrostFrameUpdate() == false);
  Run(u"s.defrostFrameUpdate(); s.postUpdate();");
  EXPECT_EQ(sprite->FreezeFrameUpdate(), 0);
  sprite->DefrostFrameUpdate();
  EXPECT_EQ(Run(u"var made = s.createBuffer(4, 4); var had = s.isBuffered(); s.releaseBuffer(); "
                u"return \"\" + made + had + s.isBuffered();"),
            u"truetruefalse");
  SpriteOf(u"c")->AttachImage(nullptr, nullptr);
  Run(u"s.detachAllChildren();");
}

}  // namespace
