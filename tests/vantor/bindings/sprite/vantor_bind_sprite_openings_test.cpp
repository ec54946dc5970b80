// The openings of the sprite classes from scripts: a call through each
// class's opening reaches its engine object; a receiver that is null or an
// object of another class, an object argument of another class and a
// Pointer shorter than its record raise NullPointerException and call
// nothing.
#include <string>

#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

// The class bindings reached through natives of the test's own
// declarations, which let a script give them a receiver or an argument of
// another class.
namespace Vantor::Binding {
// These must match the definitions in name, namespace and signature, or the test does not link.
// They are called as free functions whose first argument is the receiver.
void Quillon4_EditSprite_getLength(LContext& context);
void Quillon4_SpriteMouseListener_getPointerCount(LContext& context);
void Quillon4_SpriteFilterTone_enableMorphing(LContext& context);
void Quillon4_SpriteFilterShadingOff_setTransitionOption(LContext& context);
void Quillon4_SpriteFilterBlendAlpha_setAlphaParameter(LContext& context);
void Quillon4_SpriteFilterBlendAlpha_attachAlphaImage(LContext& context);
void Quillon4_Sprite_getChildCount(LContext& context);
void Quillon4_Sprite_addChild(LContext& context);
void Quillon4_Sprite_addTimer(LContext& context);
void Quillon4_Sprite_attachImage(LContext& context);
}  // namespace Vantor::Binding

namespace VantorCompilerTest {
namespace vantor_bind_sprite_openings_test {

// Each binding is registered under a short native name and declared to scripts with Object where
// the real method has a specific class. A script can then pass a wrong object without the compiler
// objecting, which leaves the check to the binding itself. Correct calls go both ways, through the
// native and through the method.
class SpriteOpenings : public SpriteScript {
 protected:
  // The names given here must be the ones Script declares; a binding added to one place has to be
  // added to the other.
  void SetUp() override {
    SpriteScript::SetUp();
    using namespace Vantor::Binding;
    m_vm->AddNativeFunction(u"editLength", Quillon4_EditSprite_getLength);
    m_vm->AddNativeFunction(u"pointerCount", Quillon4_SpriteMouseListener_getPointerCount);
    m_vm->AddNativeFunction(u"morph", Quillon4_SpriteFilterTone_enableMorphing);
    m_vm->AddNativeFunction(u"transition", Quillon4_SpriteFilterShadingOff_setTransitionOption);
    m_vm->AddNativeFunction(u"alphaParameter", Quillon4_SpriteFilterBlendAlpha_setAlphaParameter);
    m_vm->AddNativeFunction(u"attachAlpha", Quillon4_SpriteFilterBlendAlpha_attachAlphaImage);
    m_vm->AddNativeFunction(u"children", Quillon4_Sprite_getChildCount);
    m_vm->AddNativeFunction(u"adopt", Quillon4_Sprite_addChild);
    m_vm->AddNativeFunction(u"timer", Quillon4_Sprite_addTimer);
    m_vm->AddNativeFunction(u"image", Quillon4_Sprite_attachImage);
  }
  // Where the receiver is under test it is an Object; attachAlpha, adopt, timer and image keep the
  // receiver's class and loosen an argument instead. The test's own text follows the declarations.
  void Script(const std::u16string& text) {
    SpriteScript::Script(
        u"native long editLength(Object e);\n"
        u"native long pointerCount(Object l);\n"
        u"native void morph(Object f, boolean on);\n"
        u"native void transition(Object f, boolean on, int colour);\n"
        u"native void alphaParameter(Object f, int parameter);\n"
        u"native void attachAlpha(Quillon4.SpriteFilterBlendAlpha f, Object image);\n"
        u"native long children(Object s);\n"
        u"native void adopt(Quillon4.Sprite s, Object child);\n"
        u"native void timer(Quillon4.Sprite s, Object t);\n"
        u"native void image(Quillon4.Sprite s, Object i, Object left);\n" +
        text);
  }
};

TEST_F(SpriteOpenings, EachClassOpensItsOwnObjectsAndRefusesOthers) {
  // The functions come in groups per class: Main reaches a proper object, Null calls on a null
  // variable, Other passes an object of a different class. The Short functions give blocks that
  // are too small: an int32 cell where getSel writes a long, and 15 bytes where a point of two
  // doubles needs 16.
  Script(
      u"long editMain() { Quillon4.EditSprite e = new Quillon4.EditSprite(); e.doReplace(\"abc\");\n"
      u"  return editLength(e) * 10 + e.getLength(); }\n"
      u"long editNull() { Quillon4.EditSprite e = null; return e.getLength(); }\n"
      u"long editOther() { return editLength(new Quillon4.Sprite()); }\n"
      u"long editShortCell() { Quillon4.EditSprite e = new Quillon4.EditSprite(); long a[1]; int32 b[1];\n"
      u"  e.getSel(a, b); return 0; }\n"
      u"long editCells() { Quillon4.EditSprite e = new Quillon4.EditSprite(); e.doReplace(\"abcdef\"); e.setSel(2, 4);\n"
      u"  long a[1]; long b[1]; a[0] = -1; b[0] = -1; e.getSel(a, b); return a[0] * 10 + b[0]; }\n"
      u"long mouseMain() { Quillon4.SpriteMouseListener l = new Quillon4.SpriteMouseListener();\n"
      u"  return pointerCount(l) * 10 + l.getPointerCount() + (l.isLButtonDownAt(-1) ? 100 : 0); }\n"
      u"long mouseNull() { Quillon4.SpriteMouseListener l = null; return l.getPointerCount(); }\n"
      u"long mouseOther() { return pointerCount(new Quillon4.SpriteKeyListener()); }\n"
      u"long mouseShortPoint() { Quillon4.SpriteMouseListener l = new Quillon4.SpriteMouseListener(); uint8 p[15];\n"
      u"  return l.getMousePointAs(0, p) ? 1 : 0; }\n"
      u"long toneMain() { Quillon4.SpriteFilterTone f = new Quillon4.SpriteFilterTone(); keep(f); morph(f, false);\n"
      u"  return 0; }\n"
      u"long toneNull() { Quillon4.SpriteFilterTone f = null; f.enableMorphing(true); return 0; }\n"
      u"long toneOther() { morph(new Quillon4.SpriteFilterBlendAlpha(), true); return 0; }\n"
      u"long blurMain() { Quillon4.SpriteFilterShadingOff f = new Quillon4.SpriteFilterShadingOff(); keep(f);\n"
      u"  transition(f, true, 0x10203040); return 0; }\n"
      u"long blurNull() { Quillon4.SpriteFilterShadingOff f = null; f.setTransitionOption(true, 1); return 0; }\n"
      u"long blurOther() { transition(new Quillon4.SpriteFilterTone(), true, 1); return 0; }\n"
      u"long alphaMain() { Quillon4.SpriteFilterBlendAlpha f = new Quillon4.SpriteFilterBlendAlpha(); keep(f);\n"
      u"  alphaParameter(f, 77); return 0; }\n"
      u"long alphaNull() { Quillon4.SpriteFilterBlendAlpha f = null; f.setAlphaParameter(1); return 0; }\n"
      u"long alphaOther() { alphaParameter(new Quillon4.SpriteFilterShadingOff(), 1); return 0; }\n"
      u"long alphaImageOther() { Quillon4.SpriteFilterBlendAlpha f = new Quillon4.SpriteFilterBlendAlpha(); keep(f);\n"
      u"  attachAlpha(f, new Quillon4.Sprite()); return 0; }\n");
  // Results are packed into one number. In editMain both routes see the length 3, giving 3 * 10 +
  // 3 = 33; editCells reads the selection 2 to 4 as 24, over cells preset to -1. The filter Main
  // functions are left out because their effect is read from the engine object below.
  const struct {
    const char16_t* call;
    int64_t value;  // when it raises nothing
    // When set, the call must raise the null pointer exception and the value column is not looked
    // at.
    bool raises;
  } calls[] = {
      {u"editMain", 33, false},     {u"editNull", 0, true},      {u"editOther", 0, true},
      {u"editShortCell", 0, true},  {u"editCells", 24, false},   {u"mouseMain", 0, false},
      {u"mouseNull", 0, true},      {u"mouseOther", 0, true},    {u"mouseShortPoint", 0, true},
      {u"toneNull", 0, true},       {u"toneOther", 0, true},     {u"blurNull", 0, true},
      {u"blurOther", 0, true},      {u"alphaNull", 0, true},     {u"alphaOther", 0, true},
  };
  for (const auto& c : calls) {
    // All rows share the same two checks, so the trace is what names the failing script function.
    SCOPED_TRACE(LString(c.call).ToMultiByte());
    if (c.raises)
      EXPECT_EQ(Raised(c.call), kNull);
    else
      EXPECT_EQ(Value(c.call), c.value);
  }
  // The filters reached through a receiver of their own class change.
  Value(u"toneMain");
  // Fetched after the call, since toneMain makes a new filter and keeps it. The same holds for the
  // other filters below.
  auto* tone = KeptEngine<MirelGL::MGLSpriteFilterTone>();
  ASSERT_NE(tone, nullptr);
  EXPECT_FALSE(tone->IsMorphing());
  Value(u"blurMain");
  auto* blur = KeptEngine<MirelGL::MGLSpriteFilterShadingOff>();
  ASSERT_NE(blur, nullptr);
  // The whole 32-bit colour arrives, its top byte 0x10 included, although the script passes it as
  // a signed int.
  EXPECT_EQ(blur->GetTint(), 0x10203040u);
  Value(u"alphaMain");
  auto* alpha = KeptEngine<MirelGL::MGLSpriteFilterBlendAlpha>();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetAlphaParameter(), 77);
  // An argument that is no image attaches nothing.
  EXPECT_EQ(Raised(u"alphaImageOther"), kNull);
  // Fetched again because alphaImageOther kept a new filter before the refused call; the earlier
  // pointer belongs to the filter from alphaMain.
  alpha = KeptEngine<MirelGL::MGLSpriteFilterBlendAlpha>();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetAlphaImage(), nullptr);
}

// The Sprite methods open on every sprite class (a derived sprite is a
// sprite, however its holder reaches it) and on nothing else; their Pointers are checked at their
// records' sizes and their object arguments by class before the engine is
// called; the views they hand out still live over the sprite's own record.
TEST_F(SpriteOpenings, SpriteMethodsOpenOnEverySpriteAndCheckTheirArguments) {
  // The variables s, c, d, t and k are globals because a sprite does not keep script-made
  // children, timers or listeners alive; as locals they would be gone before the final counts. The
  // placed helper takes its parameter as Quillon4.Sprite, so the derived classes are moved and
  // read through the base methods.
  Script(
      u"Quillon4.Sprite s; Quillon4.Sprite c; Quillon4.Sprite d;\n"
      u"long make() { s = new Quillon4.Sprite(); keep(s); return 0; }\n"
      u"long main() { c = new Quillon4.Sprite(); s.addChild(c); return children(s) * 10 + s.getChildCount(); }\n"
      u"long derived() { Quillon4.EditSprite e = new Quillon4.EditSprite(); d = new Quillon4.Sprite(); e.addChild(d);\n"
      u"  return children(e); }\n"
      u"long nobody() { Quillon4.Sprite n = null; return n.getChildCount(); }\n"
      u"long filter() { return children(new Quillon4.SpriteFilterTone()); }\n"
      u"long listener() { return children(new Quillon4.SpriteMouseListener()); }\n"
      u"long shortRect() { int32 r[3]; r[0] = 1; r[1] = 2; r[2] = 3; s.setClickableRect(r); return 0; }\n"
      u"long shortScreen() { float a[3]; double b[1]; int32 c[1]; return s.getProjectionScreen(a, b, c) ? 1 : 0; }\n"
      u"long shortParameter() { uint8 p[95]; s.setParameter(p); return 0; }\n"
      u"long shortPoint() { double p[1]; return s.localToGlobal(p) ? 1 : 0; }\n"
      u"long nullChild() { s.addChild(null); return 0; }\n"
      u"long imageChild() { adopt(s, new Quillon4.Image()); return 0; }\n"
      u"long keyTimer() { timer(s, new Quillon4.SpriteKeyListener()); return 0; }\n"
      u"long spriteImage() { image(s, new Quillon4.Sprite(), null); return s.getAttachedImage() == null ? 1 : 0; }\n"
      u"long view() { double* p = s.getPosition(); s.setPosition(5, 6); return p[0] * 10 + p[1]; }\n"
      u"Quillon4.SpriteTimer t; Quillon4.SpriteKeyListener k;\n"
      u"long timerMain() { t = new Quillon4.SpriteTimer(); s.addTimer(t); return 0; }\n"
      u"long keysMain() { k = new Quillon4.SpriteKeyListener(); s.attachKeyListener(k); s.detachKeyListener(k); return 0; }\n"
      u"long placed(Quillon4.Sprite x) { x.setPosition(3, 4); double* p = x.getPosition(); return p[0] * 10 + p[1]; }\n"
      u"long scene() { return placed(new Quillon4.SceneSprite()); }\n"
      u"long renderable() { return placed(new Quillon4.RenderableSprite()); }\n"
      u"long window() { return placed(new Quillon4.WindowSprite()); }\n"
      u"long message() { return placed(new Quillon4.MessageSprite()); }\n"
      u"long rectangle() { return placed(new Quillon4.RectangleSprite()); }\n"
      u"long rect() { int32 r[4]; r[0] = 1; r[1] = 2; r[2] = 3; r[3] = 4; s.setClickableRect(r);\n"
      u"  int32* q = s.getClickableRect(); return q[0] * 1000 + q[1] * 100 + q[2] * 10 + q[3]; }\n");
  // Has to run before the table: the other functions use the sprite it stores in s, and keep makes
  // the same sprite reachable from C++.
  Value(u"make");
  // The raw pointer stays valid through the loop because the script variable s holds on to the
  // sprite.
  MGLSprite* sprite = KeptSprite();
  ASSERT_NE(sprite, nullptr);
  // Most results pack two readings: main sees one child by both routes, 11; view reads 5 and 6
  // through a pointer taken before setPosition, 56; placed gives 3 * 10 + 4 = 34. A wrong object
  // given to attachImage is the exception among the arguments: it raises nothing and leaves no
  // image, so spriteImage returns 1.
  const struct {
    const char16_t* call;
    int64_t value;  // when it raises nothing
    bool raises;
  } calls[] = {
      {u"main", 11, false},         {u"derived", 1, false},       {u"nobody", 0, true},
      {u"filter", 0, true},         {u"listener", 0, true},       {u"shortRect", 0, true},
      {u"shortScreen", 0, true},    {u"shortParameter", 0, true}, {u"shortPoint", 0, true},
      {u"nullChild", 0, true},      {u"imageChild", 0, true},     {u"keyTimer", 0, true},
      {u"spriteImage", 1, false},   {u"view", 56, false},         {u"rect", 1234, false},
      {u"timerMain", 0, false},     {u"keysMain", 0, false},      {u"scene", 34, false},
      {u"renderable", 34, false},   {u"window", 34, false},       {u"message", 34, false},
      {u"rectangle", 34, false},
  };
  // The rows share one sprite and leave their changes on it. A second row that adds a child to s
  // would change both the 11 of main and the counts after the loop.
  for (const auto& c : calls) {
    SCOPED_TRACE(LString(c.call).ToMultiByte());
    if (c.raises)
      EXPECT_EQ(Raised(c.call), kNull);
    else
      EXPECT_EQ(Value(c.call), c.value);
  }
  // The refused calls changed nothing: one child, the one timer added.
  EXPECT_EQ(sprite->GetChildCount(), 1u);
  // The timer is the one from timerMain; keyTimer was refused, and keysMain attaches a listener,
  // which is not counted here.
  EXPECT_EQ(sprite->GetTimerCount(), 1u);
}

}  // namespace vantor_bind_sprite_openings_test
}  // namespace VantorCompilerTest
