// Hostile uses of the sprite bindings that hold: long identifier paths and
// deep trees, empty, backslash-only and astral paths, extreme coordinates,
// sizes and priorities, deep XML, megabyte texts with lone surrogates and
// every selection, search and line query at the int32 edges, filters listed
// twice and on two sprites, duplicates outliving their original.
#include <string>

#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_hostile_test {

// Text that PathNative hands to scripts, too long to write as a script literal in most uses here.
// It is static and outlives a test, so each test sets it before a script reads it. It must hold no
// zero character, because PathNative passes it on through c_str().
std::u16string& PathText() {
  static std::u16string text;
  return text;
}
void PathNative(LContext& context) { Vantor::Binding::ReturnText(context, LString(PathText().c_str())); }

class SpriteHostile : public SpriteScript {
 protected:
  // The base runs first because m_vm is used right after it. pathText is registered here, before a
  // test body hands in a script that calls it.
  void SetUp() override {
    SpriteScript::SetUp();
    m_vm->AddNativeFunction(u"pathText", PathNative);
  }
  // Puts the declaration of pathText in front of each script, so the tests call it without
  // declaring it themselves.
  void Script(const std::u16string& text) { SpriteScript::Script(u"native String pathText();\n" + text); }
  using SpriteScript::Value;
  // Passes one int64 argument to the script function and returns its result slot. An exception is
  // reported as a failure but does not stop the test. The using line above is needed because this
  // overload would otherwise hide the base's Value.
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

TEST_F(SpriteHostile, AThousandLevelPathFindsAndChangesTheDeepestSprite) {
  // 1,000 engine sprites, each the only child of the one after, built from
  // the deepest up (the engine's rectangle and repaint walks recurse per
  // level: 10,000 levels overflow the stack, see the decisions).
  std::vector<MGLSprite*> chain;
  std::u16string path;
  MGLSprite* at = nullptr;
  MGLSprite* deepest = nullptr;
  for (int i = 0; i < 1000; ++i) {
    auto* parent = new MGLSprite;
    parent->SetID(u"a");
    // The first turn has no child to hang below its sprite; that one stays the deepest.
    if (at)
      parent->AddChild(at);
    else
      deepest = parent;
    chain.push_back(parent);
    at = parent;
    // The separator comes before each name but the first, so the path is a\a\a with 1,000 names.
    path += i ? u"\\a" : u"a";
  }
  // The root comes on top of the 1,000 sprites and is not named in the path, which starts at its
  // child.
  MGLSprite* root = Own();
  root->AddChild(at);
  PathText() = path;
  Script(
      u"long find() { Quillon4.Sprite s = engineSprite().getItemAs(pathText()); return s == null ? 0 : 1; }\n"
      u"long hide() { engineSprite().setSpriteVisible(pathText(), 0); return engineSprite().isSpriteVisible(pathText()) ? 1 : 0; }\n"
      u"long cycle() { Quillon4.Sprite r = engineSprite(); Quillon4.Sprite d = r.getItemAs(pathText()); d.addChild(r);\n"
      u"  return d.getChildCount(); }\n"
      u"long dup() { Quillon4.Sprite r = engineSprite(); Quillon4.Sprite d = r.duplicate(); return d.getChildCount(); }\n");
  EXPECT_EQ(Value(u"find"), 1);
  // Every sprite in the chain has the identifier a, so the script's answer alone cannot tell which
  // one was hidden. The check on deepest shows that the path was followed to its end.
  EXPECT_EQ(Value(u"hide"), 0);
  EXPECT_FALSE(deepest->IsVisible());
  // The root is an ancestor of d a thousand levels up, and adding it there is refused, so d still
  // has no children.
  EXPECT_EQ(Value(u"cycle"), 0);
  EXPECT_EQ(Value(u"dup"), 1);
  // The test made these sprites itself and deletes them. The chain lists the deepest first, so
  // each child goes before its parent.
  for (MGLSprite* sprite : chain) delete sprite;
}

TEST_F(SpriteHostile, EmptyBackslashHugeAndAstralPaths) {
  MGLSprite* root = Own();
  auto* a = new MGLSprite;
  a->SetID(u"");
  root->AddChild(a);
  auto* b = new MGLSprite;
  // The identifier is an astral character followed by a lone high surrogate, three UTF-16 units in
  // all.
  b->SetID(u"\U0001F600\xD800");
  a->AddChild(b);
  PathText() = std::u16string(1000000, u'\\');
  Script(
      u"long empty() { Quillon4.Sprite s = engineSprite().getItemAs(\"\"); return s == null ? 0 : 1; }\n"
      u"long slashes() { Quillon4.Sprite s = engineSprite().getItemAs(\"\\\\\"); return s == null ? 0 : 1; }\n"
      u"long huge() { Quillon4.Sprite s = engineSprite().getItemAs(pathText()); return s == null ? 0 : 1; }\n"
      u"long astral() { Quillon4.Sprite s = engineSprite().getItemAs(\"\\\\\U0001F600\"); return s == null ? 0 : 1; }\n");
  EXPECT_EQ(Value(u"empty"), 1);
  // One backslash asks for an empty name, and a carries the empty identifier.
  EXPECT_EQ(Value(u"slashes"), 1);
  // A million separators ask for far more levels of empty names than the tree has, so the search
  // ends with null.
  EXPECT_EQ(Value(u"huge"), 0);
  // The script asks for the astral character alone, while b's identifier has the lone surrogate
  // after it; a match on the beginning is not enough.
  EXPECT_EQ(Value(u"astral"), 0);
  delete b;
  delete a;
}

TEST_F(SpriteHostile, CoordinatesSizesAndPrioritiesAtTheLimits) {
  // big() squares 10 eight times, which gives 10^256: still a finite double, but far beyond int32.
  // The divisions by 0.0 supply NaN and infinity.
  Script(
      u"double big() { double b = 10.0; for (int i = 0; i < 8; i++) b = b * b; return b; }\n"
      u"long rect() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setPosition(big(), -big()); s.setZoom(big(), 0.0/0.0);\n"
      u"  s.setRotation(1.0/0.0); s.createBuffer(10, 10, 0, 32, 0, 0, 0); int32 r[4]; s.getRectangle(r); return r[2]; }\n"
      u"long nanpos() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setPosition(0.0/0.0, 0.0/0.0);\n"
      u"  s.createBuffer(10, 10, 0, 32, 0, 0, 0); int32 r[4]; s.getRectangle(r); double p[2]; p[0] = 1; p[1] = 1;\n"
      u"  s.localToGlobal(p); s.globalToLocal(p); s.isHitSprite(0.0/0.0, big()); return 0; }\n"
      u"long update() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[4]; r[0] = 0x7FFFFFFF; r[1] = 0x80000000;\n"
      u"  r[2] = 0x7FFFFFFF; r[3] = 0x80000000; s.postUpdate(r); s.changePriority(0x80000000); return 0; }\n"
      u"long prio() { Quillon4.Sprite p = new Quillon4.Sprite(); Quillon4.Sprite a = new Quillon4.Sprite();\n"
      u"  Quillon4.Sprite b = new Quillon4.Sprite(); a.changePriority(0x7FFFFFFF); b.changePriority(0x80000000);\n"
      u"  p.addChild(a); p.addChild(b); a.changePriority(0x80000000); b.changePriority(0x7FFFFFFF);\n"
      u"  return p.getChildAt(0) == null ? -1 : p.getChildAt(0).getPriority(); }\n"
      u"long buf() { Quillon4.Sprite s = new Quillon4.Sprite(); return (s.createBuffer(0x7FFFFFFF, 0x7FFFFFFF, 0, 32, 0, 0, 0) ? 1 : 0)\n"
      u"  + (s.createBuffer(-1, -5, 0, 32, 0, 0, 0) ? 10 : 0) + (s.createBuffer(65536, 65536, 0, 32, 0, 0, 0) ? 100 : 0); }\n");
  // The width has no expected value; the call only has to return without an exception.
  Value(u"rect");
  EXPECT_EQ(Value(u"nanpos"), 0);
  EXPECT_EQ(Value(u"update"), 0);
  // The children trade their extreme priorities after they were added. Child 0 must then be the
  // one with the lowest, so a change of priority also moves the child in the list.
  EXPECT_EQ(Value(u"prio"), -2147483648LL);
  // Each of the three sizes is refused. 65536 by 65536 is the telling one: its 2^32 pixels would
  // wrap to 0 in 32 bits and look like a small buffer.
  EXPECT_EQ(Value(u"buf"), 0);
}

TEST_F(SpriteHostile, DeepAndEntityLadenCommands) {
  std::u16string deep;
  // The tags are opened 10,000 deep and not closed.
  for (int i = 0; i < 10000; ++i) deep += u"<a>";
  PathText() = deep;
  // In bomb, y refers eight times to the ten characters of x, 80 characters when expanded, and
  // stands where the command expects a flag value.
  Script(
      u"long deep() { Quillon4.Sprite s = new Quillon4.Sprite(); return s.invokeCommands(pathText(), null) ? 1 : 0; }\n"
      u"long bomb() { Quillon4.Sprite s = new Quillon4.Sprite();\n"
      u"  s.invokeCommands(\"<!DOCTYPE a [<!ENTITY x \\\"xxxxxxxxxx\\\"><!ENTITY y \\\"&x;&x;&x;&x;&x;&x;&x;&x;\\\">]>\"\n"
      u"    + \"<basic_flag modal_first=\\\"&y;\\\"/>\", null); return s.getUIFlag(); }\n");
  // Nesting deeper than the parser takes is malformed.
  EXPECT_EQ(Value(u"deep"), 0);
  // A declared entity is no "true": the flag stays clear, nothing grows.
  EXPECT_EQ(Value(u"bomb"), 0);
}

TEST_F(SpriteHostile, AMegabyteTextAtEveryEdge) {
  // The newline at 6 keeps the surrogates at 5 and 7 from forming a pair and makes the text two
  // lines long. The ending adds five units, two for the astral character and three for the word,
  // so the length is 1048581.
  std::u16string big(1 << 20, u'x');
  big[5] = u'\xD800';
  big[6] = u'\n';
  big[7] = u'\xDC00';
  big += u"\U0001F600end";
  PathText() = big;
  Script(
      u"Quillon4.EditSprite e;\n"
      u"long start() { e = new Quillon4.EditSprite(); e.setText(pathText()); return e.getLength(); }\n"
      u"long sel() { e.setSel(0x7FFFFFFF, 0x80000000); long a[1]; long b[1]; e.getSel(a, b); return a[0] * 1000 + b[0]; }\n"
      u"long sel2() { e.setSel(-5, 3); long a[1]; long b[1]; e.getSel(a, b); return a[0] * 10000000 + b[0]; }\n"
      u"long range() { return e.getRangeText(0x80000000, 0x7FFFFFFF).length() + e.getRangeText(10, -1).length(); }\n"
      u"long find() { long r = e.doFindTextFrom(0x7FFFFFFF, \"end\", 0) ? 1 : 0;\n"
      u"  if (e.doFindTextFrom(0x80000000, \"end\", 1) ) r += 10; if (e.doFindTextFrom(0, \"\U0001F600\", 4)) r += 100;\n"
      u"  if (e.doFindTextFrom(0, \"\", 0)) r += 1000; if (e.doFindTextFrom(5, \"\xD800\", 0)) r += 10000; return r; }\n"
      u"long lines() { return e.getLineCount() + e.getLineIndex(0x7FFFFFFF) + e.getLineLength(0x80000000) + e.getLineFromIndex(0x80000000)\n"
      u"  + e.getLineText(0, 0x7FFFFFFF).length() + e.getLineText(0x7FFFFFFF, 0).length() + e.getLineFromIndex(0x7FFFFFFF); }\n"
      u"long pos() { int32* p = e.getCharPosFromIndex(0x7FFFFFFF); int32* q = e.getCharPosFromIndex(0x80000000); return 0; }\n"
      u"long scroll() { e.setScrollPos(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x80000000); e.scrollDeltaVertical(0x80000000);\n"
      u"  e.scrollDeltaVertical(0x7FFFFFFF); int32 off[2]; int32* s = e.getScrollPos(off); return e.getLineHeight(); }\n"
      u"long edit() { e.setSel(0, 0x7FFFFFFF); e.doReplace(\"\xDC00\"); e.undo(); e.redo(); e.undo(); return e.getLength(); }\n"
      u"long end() { e = null; return 0; }\n");
  EXPECT_EQ(Value(u"start"), (1 << 20) + 5);
  const int64_t length = (1 << 20) + 5;
  // A selection past the end is empty at the end; a negative anchor is the end.
  EXPECT_EQ(Value(u"sel"), length * 1000 + length);
  // The -5 stands for the end, so the selection runs between the end and 3, and getSel gives the
  // lower position first.
  EXPECT_EQ(Value(u"sel2"), 3 * 10000000 + length);
  EXPECT_EQ(Value(u"range"), length);
  // Forwards from past the end nothing; backwards from a negative start
  // (the end) "end"; the astral pair; never the empty text; a lone
  // surrogate at the start itself is no candidate.
  EXPECT_EQ(Value(u"find"), 110);
  EXPECT_EQ(Value(u"lines"), 2 + length + 1);
  EXPECT_EQ(Value(u"pos"), 0);
  // The height of 16 does not depend on the scrolling; what matters is that the extreme positions
  // and deltas come back without an exception.
  EXPECT_EQ(Value(u"scroll"), 16);
  // The whole text is replaced by one lone surrogate, then undone, redone and undone again, so the
  // original length must return.
  EXPECT_EQ(Value(u"edit"), length);
  Value(u"end");
}

TEST_F(SpriteHostile, FiltersSharedAndDuplicatesOutlivingTheirOriginal) {
  // start lists f twice on s and removes it three times, once more than it is there, before adding
  // it again. The child and t list the same filter, and the duplicate is made while these entries
  // exist.
  Script(
      u"Quillon4.Sprite s; Quillon4.Sprite t; Quillon4.SpriteFilterTone f; Quillon4.Sprite d;\n"
      u"long start() { s = new Quillon4.Sprite(); t = new Quillon4.Sprite(); f = new Quillon4.SpriteFilterTone();\n"
      u"  s.addFilter(f); s.addFilter(f); t.addFilter(f); s.removeFilter(f); s.removeFilter(f); s.removeFilter(f);\n"
      u"  s.addFilter(f); Quillon4.Sprite c = new Quillon4.Sprite(); c.setID(\"kid\"); s.addChild(c); keep(c);\n"
      u"  c.addFilter(f); d = s.duplicate(); return d.getChildCount(); }\n"
      u"long dropFilter() { f = null; s.removeAllFilters(); return 0; }\n"
      u"long dropOriginal() { s = null; t = null; keep(null); return d.getChildCount() * 10 + (d.getItemAs(\"kid\") == null ? 0 : 1); }\n"
      u"long removeDead() { Quillon4.SpriteFilterBlendAlpha a = new Quillon4.SpriteFilterBlendAlpha(); d.addFilter(a);\n"
      u"  a.attachAlphaImage(new Quillon4.Image()); a.loadAlphaImage(\"/nonexistent\"); a.loadAlphaImage(\"\"); a = null; return 0; }\n"
      u"long rect() { Quillon4.RectangleSprite r = new Quillon4.RectangleSprite(); r.setRectangleSize(0x80000000, 0x7FFFFFFF);\n"
      u"  int32 b[4]; boolean has = r.getRectangle(b); r.setRectangleSize(0x7FFFFFFF, 0x7FFFFFFF); r.setPosition(-1.0, -1.0);\n"
      u"  has = r.getRectangle(b); d.addChild(r); d.postUpdate(null); double p[2]; p[0] = 0.0/0.0; p[1] = 5; d.getHitSpriteAt(p);\n"
      u"  return b[2]; }\n"
      u"long style() { Quillon4.EditSprite e = new Quillon4.EditSprite(); Quillon4.EditSprite.ExitStyle st = e.getEditStyle();\n"
      u"  st.nCaretWidth = 0x7FFFFFFF; st.nCaretBlinkInterval = 0x80000000; st.nEditFlags = 0xFFFFFFFF; e.setEditStyle(st);\n"
      u"  e.setText(\"abc\\ndef\"); e.setSel(1, 2); e.doCut(); e.doPaste(); e.scrollDeltaVertical(3); return e.getLength(); }\n"
      u"long end() { d = null; return 0; }\n");
  EXPECT_EQ(Value(u"start"), 1);
  // f is given up first, while t and the child still have it in their lists; the sprites
  // themselves go in the next step.
  Value(u"dropFilter");
  // The duplicate has a child of its own (10), found by its identifier (1) after the original and
  // the kept child were let go.
  EXPECT_EQ(Value(u"dropOriginal"), 11);
  // The local filter ends while d still lists it. The next function then posts an update and a hit
  // test on d.
  Value(u"removeDead");
  // Saturated, never wrapped.
  EXPECT_EQ(Value(u"rect"), INT32_MAX);
  // The text is seven units with its newline. Cutting one unit and pasting it back leaves the
  // length at 7, with the caret width, blink interval and flags at extreme values.
  EXPECT_EQ(Value(u"style"), 7);
  Value(u"end");
}

// A flood of actions with non-finite and extreme targets, durations and
// shapes: queuing, updating and flushing finish and leave the queue
// empty, and a sane action queued after them ends where it was sent.
TEST_F(SpriteHostile, AHundredThousandHostileActionsFinish) {
  MGLSprite* sprite = Own();
  // The six values are NaN, both infinities, about 1e308 with either sign, and 5. Taking them at i
  // % 6 and the places after it lets each value reach each parameter: for i = 0 the target is NaN,
  // infinity. The first argument runs from 0 to 999, the second from -50 to 549.
  Script(
      u"long flood(long n) { Quillon4.Sprite s = engineSprite(); double v[6]; v[0] = 0.0 / 0.0; v[1] = 1.0 / 0.0;\n"
      u"  v[2] = -1.0 / 0.0; double big = 1; for (int k = 0; k < 308; k++) big *= 10;\n"
      u"  v[3] = big; v[4] = -big; v[5] = 5; double p[2]; double z[2];\n"
      u"  for (int i = 0; i < n; i++) { p[0] = v[i % 6]; p[1] = v[(i + 1) % 6]; z[0] = v[(i + 2) % 6];\n"
      u"    z[1] = v[(i + 3) % 6]; s.setActionLinearTo(i % 1000, i % 600 - 50, p, z, v[(i + 4) % 6], v[(i + 5) % 6]); }\n"
      u"  return s.isAction() ? 1 : 0; }\n"
      u"long sane() { Quillon4.Sprite s = engineSprite(); s.setPosition(3, 4); double p[2]; p[0] = 10; p[1] = 20;\n"
      u"  s.setActionLinearTo(100, 0, p, null, 1, 1); return s.isAction() ? 1 : 0; }\n"
      u"long flush() { Quillon4.Sprite s = engineSprite(); s.flushAction(); return s.isAction() ? 1 : 0; }\n");
  struct Case {
    const char16_t* end;  // how the flood ends
  };
  // A null end lets the queue run out through UpdateFrame, the other entry empties it through
  // flushAction. Both cases use the same sprite, so the second flood meets a queue that has
  // already been emptied once.
  const Case cases[] = {{nullptr}, {u"flush"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Value(u"flood", 100000), 1);
    if (c.end) {
      EXPECT_EQ(Value(c.end), 0);
    } else {
      // The first step falls in the middle of many durations; together the two make 1050, more
      // than the longest duration of 999.
      sprite->UpdateFrame(50);
      sprite->UpdateFrame(1000);
    }
    EXPECT_FALSE(sprite->IsAction());
    EXPECT_EQ(sprite->GetActionCount(), 0u);
    // sane first sets the position to 3, 4, so the action starts from finite values whatever the
    // flood left behind.
    EXPECT_EQ(Value(u"sane"), 1);
    // One step of exactly the action's duration, 100, has to land on the target 10, 20.
    sprite->UpdateFrame(100);
    EXPECT_EQ(sprite->GetPosition().x, 10);
    EXPECT_EQ(sprite->GetPosition().y, 20);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
