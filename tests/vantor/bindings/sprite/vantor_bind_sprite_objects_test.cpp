// Sprite objects from scripts: made, duplicated (owning, of the copy's own
// class), handed out (non-owning, dead with their sprite), the parameter
// block in place and merged, the flag words, identifier and clickable
// rectangle.
#include <functional>

#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_objects_test {

// The function-local static gives DropNative, a plain function, a way to reach what a test
// captured. It outlives each test, so TearDown empties it.
std::function<void()>& Dropper() {
  static std::function<void()> drop;
  return drop;
}
void DropNative(LContext&) {
  if (Dropper()) Dropper()();
}

class SpriteObjects : public SpriteScript {
 protected:
  // The base setup runs first because the native is registered on the m_vm that the base fixture
  // holds.
  void SetUp() override {
    SpriteScript::SetUp();
    m_vm->AddNativeFunction(u"dropEngine", DropNative);
  }
  // The stored lambda can capture a test body's locals by reference, and those are gone by now, so
  // it is emptied before the rest is torn down.
  void TearDown() override {
    Dropper() = nullptr;
    SpriteScript::TearDown();
  }
  // Hides the base Script and puts the declaration first, so a test's own text starts on the
  // second line of what is compiled.
  void Script(const std::u16string& text) { SpriteScript::Script(u"native void dropEngine();\n" + text); }
};

// Meant for before-and-after comparison; the absolute number has no meaning of its own.
uint32_t EngineBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

TEST_F(SpriteObjects, ADuplicateIsOwnedByAnObjectOfTheCopysClass) {
  Script(
      u"long dup() { Quillon4.TextSprite t = new Quillon4.TextSprite(); t.setText(\"abc\");\n"
      u"  Quillon4.Sprite d = t.duplicate(); keep(d); return d.getText() == t.getText() ? 1 : 0; }\n");
  // Counted after Script, so what loading the script allocates is already in the baseline.
  const uint32_t before = EngineBlocks();
  EXPECT_EQ(Value(u"dup"), 1);
  ASSERT_TRUE(Kept());
  EXPECT_EQ(Kept()->m_class, m_vm->GetClassByPath(u"Quillon4.TextSprite"));
  auto* copy = KeptEngine<MirelGL::MGLSpriteText>();
  ASSERT_NE(copy, nullptr);
  MSystem::SString text;
  copy->GetText(&text);
  EXPECT_EQ(std::u16string(text.GetString()), u"abc");
  // The original is gone with its script object; the copy lives while kept.
  EXPECT_GT(EngineBlocks(), before);
  // The kept object owns the copy, so letting go of it must delete the engine sprite too; a leaked
  // copy would leave the count above the baseline.
  Kept().Reset();
  EXPECT_EQ(EngineBlocks(), before);
}

TEST_F(SpriteObjects, HandedOutSpritesAreNewObjectsThatDieWithTheirSprite) {
  // Here c owns the child, while a and b are two further objects for the same sprite. All are
  // globals, so each can be dropped in a separate call.
  Script(
      u"Quillon4.Sprite p; Quillon4.Sprite c; Quillon4.Sprite a; Quillon4.Sprite b;\n"
      u"long build() { p = new Quillon4.Sprite(); c = new Quillon4.Sprite(); c.setID(\"kid\"); p.addChild(c);\n"
      u"  a = p.getChildAt(0); b = p.getChildAt(0); return (a === b ? 100 : 0) + p.getChildCount(); }\n"
      u"long edges() { return (p.getChildAt(-1) == null ? 1 : 0) + (p.getChildAt(1) == null ? 10 : 0)\n"
      u"  + (p.getChildAt(0) == null ? 0 : 100) + (p.getParent() == null ? 1000 : 0); }\n"
      u"long dropChild() { c = null; return p.getChildCount(); }\n"
      u"long useA() { a.getID(); return 0; }\n"
      u"long useB() { b.isVisible(); return 0; }\n"
      u"long end() { p = null; a = null; b = null; return 0; }\n");
  // Two lookups of index 0 give different objects, so the identity test adds 0 and the child count
  // adds 1.
  EXPECT_EQ(Value(u"build"), 1);
  // One digit per check: 1 for index -1, 10 for the index past the end, 100 for a child found at
  // 0, 1000 for no parent.
  EXPECT_EQ(Value(u"edges"), 1111);
  // Has to succeed before the drop, so that the exception further down can be blamed on the
  // child's death.
  EXPECT_EQ(Value(u"useA"), 0);
  // The child list does not keep the script-made child.
  EXPECT_EQ(Value(u"dropChild"), 0);
  // The variables still hold their objects; it is the sprite behind them that is gone, and the
  // call raises as on a null receiver.
  EXPECT_EQ(Raised(u"useA"), kNull);
  EXPECT_EQ(Raised(u"useB"), kNull);
  Value(u"end");
}

TEST_F(SpriteObjects, FlagWordsAreWidenedWithoutSign) {
  Script(
      u"long ui() { Quillon4.Sprite s = new Quillon4.Sprite(); long r = s.modifyUIFlag(0x10000000000, 0);\n"
      u"  return r == s.getUIFlag() ? r : -1; }\n"
      u"long uiClear() { Quillon4.Sprite s = new Quillon4.Sprite(); s.modifyUIFlag(0x10000000003, 0);\n"
      u"  return s.modifyUIFlag(0, 0x10000000001); }\n"
      u"long draw() { Quillon4.Sprite s = new Quillon4.Sprite(); s.modifyDrawFlags(0x80000000, 0x10);\n"
      u"  return s.getDrawParamFlags(); }\n"
      u"long spriteFlags() { Quillon4.Sprite s = new Quillon4.Sprite(); s.modifySpriteFlags(0x80000001, 0);\n"
      u"  return s.getSpriteFlags(); }\n"
      u"long fresh() { Quillon4.Sprite s = new Quillon4.Sprite(); return s.getDrawParamFlags() * 10 + "
      u"s.getSpriteFlags(); }\n");
  // The shift is done on int64_t because shifting a 32-bit int by 40 is undefined.
  EXPECT_EQ(Value(u"ui"), int64_t(1) << 40);
  // Bits 0, 1 and 40 are set, then 0 and 40 are cleared in one call, which returns the resulting
  // word: 2.
  EXPECT_EQ(Value(u"uiClear"), 2);
  // Sign extension would give -2147483648. The 0x10 that a fresh sprite starts with (16 * 10 + 0 =
  // 160 below) is cleared by the second argument.
  EXPECT_EQ(Value(u"draw"), 2147483648);
  EXPECT_EQ(Value(u"spriteFlags"), 2147483649);
  EXPECT_EQ(Value(u"fresh"), 160);
}

TEST_F(SpriteObjects, SetParameterTakesNinetySixBytesAndKeepsTheVertices) {
  MGLSprite* sprite = Own();
  MirelGL::S2DFloatVector vertices[3] = {{1, 2}, {3, 4}, {5, 6}};
  MGLSprite::Parameter start = sprite->GetParameter();
  start.nVertexCount = 3;
  start.pVertices = vertices;
  sprite->SetParameter(start);
  // The script copies the whole block, changes byte 80 and byte 15, and writes it back. Byte 15 is
  // the top byte of the little-endian double at offset 8, so 0x40 over zeros makes 2.0.
  Script(
      u"long whole() { Quillon4.Sprite s = engineSprite(); uint8* p = s.getParameter(); uint8 b[96];\n"
      u"  for (int i = 0; i < 96; i++) b[i] = p[i];\n"
      u"  b[80] = 77; b[8 + 7] = 0x40; s.setParameter(b); return s.getTransparency(); }\n"
      u"long shortBlock() { Quillon4.Sprite s = engineSprite(); uint8 b[95]; s.setParameter(b); return 0; }\n"
      u"long none() { Quillon4.Sprite s = engineSprite(); s.setParameter(null); return 0; }\n"
      u"long past() { uint8* p = engineSprite().getParameter(); return p[96]; }\n"
      u"long last() { uint8* p = engineSprite().getParameter(); return p[95]; }\n");
  EXPECT_EQ(Value(u"whole"), 77);
  // The high byte of x's double: 2.0.
  EXPECT_EQ(sprite->GetPosition().x, 2.0);
  EXPECT_EQ(sprite->GetParameter().nVertexCount, 3);
  EXPECT_EQ(Raised(u"shortBlock"), kNull);
  EXPECT_EQ(Raised(u"none"), kNull);
  // Still 77 from the first script call, so neither refused block was written in part.
  EXPECT_EQ(sprite->GetTransparency(), 77);
  EXPECT_TRUE(OutOfBounds(Raised(u"past"))) << Raised(u"past");
  EXPECT_EQ(Value(u"last"), 0);
}

// Views over an engine-owned sprite end with it; a view over a script-made
// one keeps it alive.
TEST_F(SpriteObjects, PositionViewsWriteInPlaceAndNeverOutliveTheirSprite) {
  MGLSprite* sprite = Own();
  // Lets the script delete the sprite between taking a view and reading it. The local pointer
  // dangles afterwards, so the checks through it come before afterDeath runs.
  Dropper() = [&] { Drop(sprite); };
  Script(
      u"long write() { double* p = engineSprite().getPosition(); p[0] = 12.5; p[2] = 3; return 0; }\n"
      u"long afterDeath() { double* p = engineSprite().getPosition(); dropEngine(); return p[0]; }\n"
      u"double* made() { Quillon4.Sprite s = new Quillon4.Sprite(); s.setPosition(4, 5); return s.getPosition(); }\n"
      u"long alive() { double* p = made(); return p[0] * 10 + p[1]; }\n");
  EXPECT_EQ(Value(u"write"), 0);
  EXPECT_EQ(sprite->GetPosition().x, 12.5);
  EXPECT_EQ(sprite->GetPosition().z, 3.0);
  EXPECT_TRUE(OutOfBounds(Raised(u"afterDeath"))) << Raised(u"afterDeath");
  // When made returns, the view is all that still refers to the sprite: 4 * 10 + 5 = 45.
  EXPECT_EQ(Value(u"alive"), 45);
}

// A filter the sprite owns, whose death runs the probe: it dies inside the
// sprite's destructor, after the sprite has begun freeing its records.
class ProbeFilter : public MirelGL::MGLSpriteFilter {
 public:
  // The check matters because calling an empty std::function throws, and an exception leaving a
  // destructor ends the program.
  ~ProbeFilter() override {
    if (probe) probe();
  }
  std::function<void()> probe;
};

// While a sprite is being deleted, its views are already revoked when it
// frees the records behind them (the virtual-3D record is its own block).
TEST_F(SpriteObjects, ViewsEndBeforeTheSpriteFreesItsRecords) {
  MGLSprite* sprite = Own();
  sprite->SetParallax(1.0, 2.0, 3.0);
  auto* filter = new ProbeFilter;
  sprite->AddOwnedFilter(filter);
  Script(
      u"uint8* v; double* p;\n"
      u"long take() { v = engineSprite().getVirtual3DParam(); p = engineSprite().getPosition(); return v[27]; }\n"
      u"long readRecord() { return v[27]; }\n"
      u"long readPosition() { return p[0]; }\n"
      u"long end() { v = null; p = null; return 0; }\n");
  EXPECT_NE(Value(u"take"), 0);
  // These starting texts show up in the failure message if the probe was not reached.
  std::string record = "not run", position = "not run";
  // Set after the sprite took the filter and before Drop, which runs it; the captured strings are
  // still in scope then.
  filter->probe = [&] {
    record = Raised(u"readRecord");
    position = Raised(u"readPosition");
  };
  Drop(sprite);
  EXPECT_TRUE(OutOfBounds(record)) << record;
  EXPECT_TRUE(OutOfBounds(position)) << position;
  Value(u"end");
}

TEST_F(SpriteObjects, IdentifierAndClickableRectangle) {
  // The script changes r after the set and c after the get, then reads a third array. The result
  // is -5000 + 70 + 1 - 100000, so negative sizes are stored unclamped as well.
  Script(
      u"long id() { Quillon4.Sprite s = new Quillon4.Sprite(); keep(s); long n = s.getID() == \"\" ? 1 : 0;\n"
      u"  s.setID(\"名前\"); return n; }\n"
      u"long rect() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[4]; r[0] = -5; r[1] = 7; r[2] = 0x7FFFFFFF;\n"
      u"  r[3] = -1; s.setClickableRect(r); r[0] = 0; int32* c = s.getClickableRect(); c[1] = 0;\n"
      u"  int32* d = s.getClickableRect(); return d[0] * 1000 + d[1] * 10 + (d[2] == 0x7FFFFFFF ? 1 : 0) + d[3] * "
      u"100000; }\n"
      u"long shortRect() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[3]; s.setClickableRect(r); return 0; }\n"
      u"long nobody() { Quillon4.Sprite s = null; s.getID(); return 0; }\n");
  EXPECT_EQ(Value(u"id"), 1);
  ASSERT_NE(KeptSprite(), nullptr);
  EXPECT_EQ(std::u16string(KeptSprite()->GetID().GetString()), u"名前");
  // Stored as given and copied out: writing the copy leaves the sprite.
  EXPECT_EQ(Value(u"rect"), -5000 + 70 + 1 - 100000);
  EXPECT_EQ(Raised(u"shortRect"), kNull);
  EXPECT_EQ(Raised(u"nobody"), kNull);
}

}  // namespace
}  // namespace VantorCompilerTest
