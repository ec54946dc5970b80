// WindowSprite, VirtualInput and SpriteKeyListener under a hostile script:
// every method with arguments of each kind, receivers of the wrong class,
// and callbacks that take their own listener away or wreck their forms.
// Nothing may crash, hang or leak a heap block.
#include <gtest/gtest.h>

#include <string>

#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "sprite_test_support.h"


namespace ks_window_input_hostile_test {
using sprite_test::RecordingSprite;

class WindowInputHostile : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
};

struct Method {
  const char16_t* name;
  int arity;
};

const Method kWindowMethods[] = {
    {u"createDisplay", 6}, {u"closeDisplay", 0}, {u"getOptionalFlags", 0}, {u"setOptionalFlags", 1},
    {u"changeCooperationLevel", 1}, {u"changeDisplaySize", 4}, {u"getDisplaySize", 1},
    {u"enableChangePhysicalMode", 1}, {u"enableZBuffer", 1}, {u"setStereoDisplayMode", 2},
    {u"isSupportedStereoDisplayMode", 1}, {u"initWindowPosition", 3}, {u"getNormalWindowPosition", 2},
    {u"getInternalDisplayPosition", 2}, {u"setExteriorBackgroundFrame", 7}, {u"setWindowLayout", 3},
    {u"changeWindowSize", 2}, {u"getWindowClientRect", 1}, {u"screenPositionFromClient", 1},
    {u"clientPositionFromScreen", 1}, {u"postUpdate", 1}, {u"updateWindow", 1}, {u"processUserInput", 1},
    {u"postRenderingThread", 2}, {u"postUIThread", 1}, {u"isWindowActive", 0}, {u"setWindowCaption", 1},
    {u"showCursor", 1}, {u"isShowCursor", 0}, {u"setCursor", 1}, {u"moveCursorPosition", 3},
    {u"getCursorPosition", 2}, {u"getMonitorFrequency", 0}, {u"testLocked", 0}, {u"getRenderDevice", 0},
};

const Method kInputMethods[] = {
    {u"attachPostListenerToWindow", 1}, {u"detachPostListenerToWindow", 1}, {u"pollJoyStick", 0},
    {u"getAnalogJoyPosition", 2}, {u"isJoyButtonPushing", 2}, {u"getJoyButtonPushed", 2},
    {u"resetJoyButtonPushed", 2}, {u"resetAllJoyButtonPushed", 0}, {u"pressInputEvent", 1},
    {u"releaseInputEvent", 1}, {u"getInputEvent", 1}, {u"setInputQueueLimit", 1}, {u"flushInputQueue", 0},
    {u"addCommand", 5}, {u"getCommand", 1}, {u"flushCommandQueue", 0}, {u"addFilter", 2}, {u"removeFilter", 1},
    {u"removeAllFilter", 0}, {u"getFilterAs", 1}, {u"addInputMap", 2}, {u"removeInputMap", 1},
    {u"removeAllInputMap", 0}, {u"getInputMapAs", 1}, {u"loadPrefilter", 1}, {u"readPrefilter", 1},
    {u"loadPostfilter", 1}, {u"readPostfilter", 1},
};

// Argument texts of each kind; huge and negative numbers among them.
const char16_t* const kArguments[] = {
    u"null", u"-1", u"4294967296", u"\"x\"", u"new Object()", u"new Rect(-5, -5, 2147483647, 2147483647)",
    u"new Size()", u"new Vector2D(1e300, -1e300)", u"new Sprite()",
};

std::u16string Call(const char16_t* target, const Method& m, const char16_t* argument) {
  std::u16string text = u"try { ";
  text += target;
  text += u".";
  text += m.name;
  text += u"(";
  for (int i = 0; i < m.arity; ++i) text += (i ? u", " : u"") + std::u16string(argument);
  text += u"); } catch (e) { } return 0;";
  return text;
}

TEST_F(WindowInputHostile, EveryMethodTakesEveryKindOfArgument) {
  RecordingSprite plain;
  ctx->ReleaseObject(vm->CreateMember(ctx, u"notWindow", Kavren::WrapEngineObject(ctx, &plain, u"WindowSprite")));
  ASSERT_TRUE(Keep(u"w", u"return new WindowSprite();"));
  ASSERT_TRUE(Keep(u"vi", u"return new VirtualInput();"));
  for (const char16_t* target : {u"w", u"notWindow"})
    for (const Method& m : kWindowMethods)
      for (const char16_t* argument : kArguments)
        EXPECT_EQ(Run(Call(target, m, argument).c_str()), u"0") << std::string(m.name, m.name + 8);
  for (const Method& m : kInputMethods)
    for (const char16_t* argument : kArguments)
      EXPECT_EQ(Run(Call(u"vi", m, argument).c_str()), u"0") << std::string(m.name, m.name + 8);
  // A WindowSprite wrapper of a plain sprite is refused by the input too.
  Run(u"vi.attachPostListenerToWindow(notWindow);");
  EXPECT_EQ(plain.GetTimerCount(), 0u);
  EXPECT_EQ(plain.GetSyncLockCount(), 0);
}

// Callbacks that detach their own listener, drop the last reference to
// it, replace the form's members with other kinds or raise half-way.
TEST_F(WindowInputHostile, KeyListenerCallbacksThatWreckTheirForms) {
  RecordingSprite sprite;
  KeepSprite(u"s", &sprite);
  ASSERT_TRUE(Keep(u"l", u"class C extends SpriteKeyListener { var mode = 0; "
                         u"  boolean onStartComposition(Sprite s, SpriteKeyListener.StartComposition f) { "
                         u"    if (mode == 0) { f.fsFontStyle = null; f.rctArea = null; } "
                         u"    if (mode == 1) { f.ptStart.x = 2147483647; f.ptStart.x += 1; f.fsFontStyle.nSize = -1; } "
                         u"    if (mode == 2) { s.detachKeyListener(this); } "
                         u"    return true; } "
                         u"  boolean onChar(Sprite s, char c) { s.detachKeyListener(this); return true; } "
                         u"} return new C();"));
  Run(u"s.attachKeyListener(l);");
  MirelGL::MGLSpriteKeyListener::StartComposition start;
  start.rctArea = {1, 2, 3, 4};
  start.fsFontStyle.nSize = 9;
  EXPECT_TRUE(sprite.OnStartComposition(&start));
  EXPECT_EQ(start.rctArea.w, 3);  // no area object: kept
  EXPECT_EQ(start.fsFontStyle.nSize, 9);
  Run(u"l.mode = 1;");
  EXPECT_TRUE(sprite.OnStartComposition(&start));
  EXPECT_EQ(start.ptStart.x, INT32_MIN);
  EXPECT_EQ(start.fsFontStyle.nSize, -1);
  Run(u"l.mode = 2;");
  EXPECT_TRUE(sprite.OnStartComposition(&start));
  EXPECT_EQ(sprite.GetKeyListener(), nullptr);
  Run(u"s.attachKeyListener(l);");
  // The callback takes its own listener off the sprite while it runs.
  EXPECT_TRUE(sprite.OnChar(u'a'));
  Forget(u"l");
  EXPECT_EQ(sprite.GetKeyListener(), nullptr);
  EXPECT_FALSE(sprite.OnChar(u'b'));
}

}  // namespace
