// "Sprite" content, widget state, commands, the by-ID family and the
// action methods.
#include <gtest/gtest.h>


#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "sprite_test_support.h"


namespace ks_sprite_content_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSprite;
using sprite_test::RecordingSprite;
using sprite_test::SpriteMachineTest;

using SpriteContent = SpriteMachineTest;

// Results are read as one concatenated string, so each expected text is the values in call order:
// "false000" is an empty text, the unchecked button, then position, range and page size. A base
// sprite keeps neither the text nor the check mark it was given, while the enabled state does
// change.
TEST_F(SpriteContent, WidgetDefaultsOfTheBaseSprite) {
  const ScriptCase cases[] = {
      // No image or animation: nothing happens, nothing is raised.
      {u"var s = new Sprite(); s.beginAnimation(); s.beginAnimation(2, 1, 3, 0, 100); s.setLoopAnimation(1); "
       u"var z = s.getImageSize(); return \"\" + z.w + z.h;",
       u"00"},
      {u"var s = new Sprite(); s.setText(\"x\"); s.checkButton(true); return s.getText() + s.isButtonChecked() + "
       u"s.getScrollPos() + s.getScrollRange(Sprite.scrollHorz) + s.getScrollPageSize();",
       u"false000"},
      {u"var s = new Sprite(); s.setEnable(false); var a = s.isEnabled(); s.setEnable(true); "
       u"return \"\" + a + s.isEnabled() + s.getUIFlag();",
       u"falsetrue0"},
      {u"var s = new Sprite(); return s.isBuffered();", u"false"},
  };
  ExpectResults(cases, RowCount(cases));
}

// RecordingSprite notes what the engine side receives, so this checks the values passed through
// rather than a script result. With the direction left out, 0 must arrive; Sprite.scrollVert must
// arrive as 2.
TEST_F(SpriteContent, ScrollDirectionsReachTheEngine) {
  RecordingSprite sprite;
  KeepSprite(u"r", &sprite);
  Run(u"r.setScrollPos(7);");
  EXPECT_EQ(sprite.scrollPos, 7);
  EXPECT_EQ(sprite.scrollDirection, 0);
  Run(u"r.setScrollPos(8, Sprite.scrollVert);");
  EXPECT_EQ(sprite.scrollPos, 8);
  EXPECT_EQ(sprite.scrollDirection, 2);
}

// The two elements have opposite polarity. For "input", only the exact text "true" clears a bit,
// and any other value, even "" or "TRUE", sets it: 0x2 for key, 0x4 for wheel, so both together
// give 0x6. For "basic_flag", "true" sets and "false" clears. In the 0x442 row, 0x2 comes from
// key="x" and 0x440 from the two basic flags.
TEST_F(SpriteContent, CommandsSetTheInputFlags) {
  struct Case {
    const char16_t* xml;
    uint64_t before;
    uint64_t after;
  };
  const Case cases[] = {
      {u"<input key=\"false\"/>", 0, 0x2},
      {u"<input key=\"\"/>", 0, 0x2},
      {u"<input key=\"true\"/>", 0x2, 0},
      {u"<input key=\"TRUE\" wheel=\"no\"/>", 0, 0x6},
      {u"<input wheel=\"true\"/>", 0x6, 0x2},
      {u"<basic_flag hit_transparency=\"true\" modal_end=\"true\"/><input key=\"x\"/>", 0, 0x442},
      {u"<basic_flag modal_first=\"false\"/>", 0x200, 0},
      // Unknown elements and broken text change nothing.
      {u"<push/>", 0x2, 0x2},
      {u"<input key=\"false\"", 0, 0},
  };
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  MGLSprite* sprite = SpriteOf(u"s");
  for (const Case& c : cases) {
    // Adds the bits of "before" and removes all others, so the flag word is exactly "before". All
    // rows share one sprite, and without this a row would inherit the flags left by the previous
    // one.
    sprite->ModifyUIFlag(c.before, ~c.before);
    MSystem::SString text(u"s.invokeCommands(\"");
    for (const char16_t* p = c.xml; *p; ++p) {
      // The XML is placed inside a script string literal, so its quotes need a backslash or they
      // would end the literal early. Backslashes themselves are not escaped, so a row must not
      // contain any.
      if (*p == u'"') text += u"\\";
      // The append takes zero-terminated text, hence a two-unit buffer for each character.
      const char16_t one[2] = {*p, 0};
      text += one;
    }
    text += u"\");";
    Run(text.GetString());
    EXPECT_EQ(sprite->GetUIFlag(), c.after) << std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml));
  }
}

// A path is doubled twice: the C++ text "a\\\\b" is "a\\b" in the script and a\b for the lookup,
// which finds d below c below s. Setting by path and reading from the object itself, and the
// reverse, shows that both reach the same sprite.
TEST_F(SpriteContent, StateByIDPaths) {
  const ScriptCase cases[] = {
      {u"var s = new Sprite(); var c = new Sprite(); c.setID(\"a\"); var d = new Sprite(); d.setID(\"b\"); "
       u"s.addChild(c); c.addChild(d); s.setSpriteTransparency(\"a\\\\b\", 9); s.setSpriteVisible(\"a\", false); "
       u"s.changeSpritePriority(\"a\\\\b\", 4); "
       u"return \"\" + d.getTransparency() + s.getSpriteTransparency(\"a\\\\b\") + c.isVisible() + "
       u"s.isSpriteVisible(\"a\") + s.getSpritePriority(\"a\\\\b\");",
       u"99falsefalse4"},
      // An ID that no descendant has: null, empty, false, 0; setters do nothing.
      {u"var s = new Sprite(); s.setSpriteText(\"x\", \"t\"); s.setSpriteEnable(\"x\", false); "
       u"return \"\" + (s.getSpriteRectangle(\"x\") == null) + s.getSpriteText(\"x\") + s.isSpriteVisible(\"x\") + "
       u"s.getSpritePriority(\"x\") + s.isSpriteEnabled(\"x\") + s.getSpriteScrollPos(\"x\") + "
       u"s.isSpriteButtonChecked(\"x\");",
       u"truefalse0false0false"},
  };
  ExpectResults(cases, RowCount(cases));
}

// A 4 by 3 image on a sprite at the origin must give "0043": x 0, y 0, width 4, height 3. Taking
// the last pixel's index as the size would give "0032".
TEST_F(SpriteContent, SpriteRectangleByIDCountsBothEdges) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"c", u"return new Sprite();"));
  Run(u"c.setID(\"a\"); s.addChild(c);");
  MirelGL::MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 3, MirelGL::formatARGB, 32, 0), 0);
  SpriteOf(u"c")->AttachImage(&image, nullptr);
  EXPECT_EQ(Run(u"var r = s.getSpriteRectangle(\"a\"); return \"\" + r.x + r.y + r.w + r.h;"), u"0043");
  // A wrong argument removes the image.
  Run(u"c.attachAnimation(null);");
  EXPECT_EQ(Run(u"var z = c.getImageSize(); return \"\" + z.w + z.h;"), u"00");
  // The image is a local of this test while the sprite stays kept by the machine, so the sprite
  // must not hold a pointer to it once the test body ends.
  SpriteOf(u"c")->AttachImage(nullptr, nullptr);
  Run(u"s.detachAllChildren();");
}

TEST_F(SpriteContent, LinearActionsChangeOnlyWhatTheyTarget) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"a", u"s.setPosition(5, 6); return s.setActionLinearTo(1000, 255);"));
  MGLSprite* sprite = SpriteOf(u"s");
  EXPECT_EQ(Run(u"return \"\" + s.isAction() + (a instanceof SpriteAction);"), u"truetrue");
  // Half of the 1000 duration: transparency goes from 0 to 127.5, read back as 128. Position and
  // zoom were given no target and must stay at 5, 6 and 1.
  sprite->UpdateFrame(500);
  // Eased both ways (a0 = a1 = 0): half way at half the time.
  EXPECT_EQ(Run(u"return \"\" + s.getTransparency() + \",\" + s.getPosition().x + \",\" + s.getPosition().y + "
                u"\",\" + s.getZoom().x + \",\" + s.isAction();"),
            u"128,5.,6.,1.,true");
  sprite->UpdateFrame(500);
  EXPECT_EQ(Run(u"return \"\" + s.getTransparency() + \",\" + s.isAction();"), u"255,false");
  // The queue deleted the action it owned: its wrapper is stale.
  EXPECT_EQ(Run(u"a.setActionType(1);"), u"!this が SpriteAction ではありません");
  // Targets given: constant speed with a0 = a1 = 1.
  EXPECT_EQ(Run(u"s.setActionLinearTo(1000, 255, new Vector2D(105, 6), new Vector2D(3, 1), 1, 1); return 0;"), u"0");
  // A quarter of the duration at constant speed: x is 5 + 100 / 4 = 30 and zoom is 1 + 2 / 4 =
  // 1.5.
  sprite->UpdateFrame(250);
  EXPECT_EQ(Run(u"return \"\" + s.getPosition().x + \",\" + s.getZoom().x;"), u"30.,1.5");
  // Flushing does not abandon the action where it stands: it applies the end values, so x jumps
  // from 30 to 105, and empties the queue.
  Run(u"s.flushAction();");
  EXPECT_EQ(Run(u"return \"\" + s.getPosition().x + \",\" + s.isAction();"), u"105.,false");
}

TEST_F(SpriteContent, AddActionMovesAnOwnedActionAndRefusesAQueuedOne) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"a", u"return new SpriteAction();"));
  MGLSprite* sprite = SpriteOf(u"s");
  Run(u"a.setDuration(1000); a.setTransparencyTo(s, 200); a.setActionType(SpriteAction.actionOnce); "
      u"s.addAction(a); s.addAction(a);");
  EXPECT_EQ(sprite->GetActionCount(), 1u);  // not held twice
  // The script object still works on the queued action.
  Run(u"a.setDuration(2000);");
  // The new duration counts: 1000 of 2000 is half way, so 200 gives 100. With the old duration the
  // action would have ended at 200.
  sprite->UpdateFrame(1000);
  EXPECT_EQ(Run(u"return s.getTransparency();"), u"100");
  // An action another queue holds (setActionLinearTo's) is refused too.
  ASSERT_TRUE(Keep(u"q", u"return new Sprite();"));
  // Each setActionLinearTo call already queues its action on q, so q holds two afterwards and both
  // addAction calls are refused. The count of s stays at one.
  Run(u"q.addAction(q.setActionLinearTo(100, 9)); s.addAction(q.setActionLinearTo(100, 9));");
  EXPECT_EQ(SpriteOf(u"q")->GetActionCount(), 2u);
  EXPECT_EQ(sprite->GetActionCount(), 1u);
  // Arguments of the wrong kind do nothing.
  EXPECT_EQ(Run(u"s.addAction(null); return s.isAction();"), u"true");
  Run(u"s.flushAction(); q.flushAction();");
}

TEST_F(SpriteContent, PauseAndRestartReachEveryQueuedAction) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  Run(u"s.setActionLinearTo(1000, 100); s.setActionLinearTo(1000, 200);");
  MGLSprite* sprite = SpriteOf(u"s");
  Run(u"s.pauseAllAction();");
  // The script queues two actions, and the pause flag is read from the engine objects themselves.
  for (uint32_t i = 0; i < sprite->GetActionCount(); ++i) EXPECT_TRUE(sprite->GetActionAt(i)->m_fPaused);
  Run(u"s.restartAllAction();");
  for (uint32_t i = 0; i < sprite->GetActionCount(); ++i) EXPECT_FALSE(sprite->GetActionAt(i)->m_fPaused);
  Run(u"s.flushAction();");
}

TEST_F(SpriteContent, MouseCaptureAndKeyFocus) {
  ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
  ASSERT_TRUE(Keep(u"c", u"return new Sprite();"));
  Run(u"s.addChild(c); c.modifyUIFlag(0x20);");
  EXPECT_EQ(Run(u"c.setKeyFocus(); return \"\" + c.hasKeyFocus();"), u"true");
  EXPECT_EQ(Run(u"c.killKeyFocus(); return \"\" + c.hasKeyFocus();"), u"false");
  Run(u"c.setMouseCapture();");
  // The child asks for the capture, but the parent is queried: the capture must be visible from
  // the top of the tree, and releasing it through the child must clear it there too.
  EXPECT_EQ(SpriteOf(u"s")->GetMouseCapture(), SpriteOf(u"c"));
  Run(u"c.releaseMouseCapture();");
  EXPECT_EQ(SpriteOf(u"s")->GetMouseCapture(), nullptr);
  Run(u"s.detachAllChildren();");
}

}  // namespace
