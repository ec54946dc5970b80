// TextSprite from scripts: the default style, a style set and read back
// with every element, the defaults a bare structure leaves, and the
// exceptions of a missing style or receiver.
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace VantorCompilerTest {
namespace vantor_bind_text_sprite_test {

using namespace Vantor::Structure;
using MirelGL::MGLSpriteText;

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

constexpr char16_t kFont[] = u"class Font { public int styles; public int size; public String face; }\n";

// The blocks a style is filled with: lettering {pen 5, 6; rect 10, 20,
// width 0, height 7; alignment 2, vertical 1; words 0x31..}, decoration
// {words 0x41..; count 20, length 9; colours 0xC0000000 + i}.
void FillBlocks(LObject& style) {
  uint8_t* lettering = style.GetPointerAs(u"lettering", kLetteringBytes);
  uint8_t* decoration = style.GetPointerAs(u"decoration", kDecorationBytes);
  ASSERT_NE(lettering, nullptr);
  ASSERT_NE(decoration, nullptr);
  const uint32_t head[] = {5, 6, 10, 20, 0, 7, 2 | (1u << 16)};
  for (size_t i = 0; i < std::size(head); i++) PutWordAt(lettering, i, head[i]);
  for (size_t i = 7; i < 17; i++) PutWordAt(lettering, i, uint32_t(0x30 + i));
  for (size_t i = 0; i < 9; i++) PutWordAt(decoration, i, uint32_t(0x41 + i));
  PutWordAt(decoration, 1, 0xFF123456);
  PutWordAt(decoration, 2, 3);  // border widths the engine keeps
  PutWordAt(decoration, 5, 4);
  PutWordAt(decoration, 6, uint32_t(-4));
  PutWordAt(decoration, 7, 1);
  PutWordAt(decoration, 9, 20);
  PutWordAt(decoration, 10, 9);
  for (size_t i = 0; i < 16; i++) PutWordAt(decoration, 11 + i, uint32_t(0xC0000000u + i));
}

TEST_F(StructureScript, TextStylesSetAndReadBackKeepEveryElement) {
  Script(std::u16string(kFont) +
         u"long roundTrip() { Quillon4.TextSprite t = new Quillon4.TextSprite(); keep(t);\n"
         u"  Quillon4.TextSprite.TextStyle s = new Quillon4.TextSprite.TextStyle(); s.boxAlign = 0x21;\n"
         u"  Font f = new Font(); f.styles = 3; f.size = 24; f.face = \"Serif\"; s.font = f;\n"
         u"  s.prohibition = \"、。\"; fill(s); t.setTextStyle(s);\n"
         u"  Quillon4.TextSprite.TextStyle g = t.getTextStyle(); fill(g);\n"
         // A style with a font object receives the font.
         u"  fill(s); return g.boxAlign; }\n");
  int phase = 0;
  std::vector<uint8_t> lettering, decoration;
  Filler() = [&](LObject& style) {
    if (phase == 0) {
      FillBlocks(style);
      const uint8_t* l = style.GetPointerAs(u"lettering", kLetteringBytes);
      const uint8_t* d = style.GetPointerAs(u"decoration", kDecorationBytes);
      ASSERT_TRUE(l && d);
      lettering.assign(l, l + kLetteringBytes);
      decoration.assign(d, d + kDecorationBytes);
    } else if (phase == 1) {
      const uint8_t* l = style.GetPointerAs(u"lettering", kLetteringBytes);
      const uint8_t* d = style.GetPointerAs(u"decoration", kDecorationBytes);
      ASSERT_TRUE(l && d);
      // Width 0 survives its corner (right = x - 1) and comes back.
      EXPECT_EQ(std::vector<uint8_t>(l, l + kLetteringBytes), lettering);
      // Sixteen colours copied, the count the engine was given.
      std::vector<uint8_t> expected = decoration;
      PutWordAt(expected.data(), 9, 16);
      EXPECT_EQ(std::vector<uint8_t>(d, d + kDecorationBytes), expected);
      LString prohibition;
      style.GetStringAs(prohibition, u"prohibition", u"?");
      EXPECT_EQ(prohibition, u"、。");
      // A new structure holds no font object: nothing to write into.
      LPtr<LObject> font(style.GetElementAs(u"font"));
      EXPECT_FALSE(font);
    } else {
      auto* sprite = KeptEngine<MGLSpriteText>();
      ASSERT_NE(sprite, nullptr);
      MGLSpriteText::TextParameter changed = sprite->GetTextParameter();
      changed.font.nSize = 31;
      Vantor::WriteTextStyle(style, changed);
      LPtr<LObject> font(style.GetElementAs(u"font"));
      ASSERT_TRUE(font);
      EXPECT_EQ(font->GetIntegerAs(u"size", 0), 31);
      EXPECT_EQ(font->GetIntegerAs(u"styles", 0), 3);
      LString face;
      font->GetStringAs(face, u"face", u"");
      EXPECT_EQ(face, u"Serif");
    }
    phase++;
  };
  EXPECT_EQ(Value(u"roundTrip"), 0x21);
  EXPECT_EQ(phase, 3);
  auto* sprite = KeptEngine<MGLSpriteText>();
  ASSERT_NE(sprite, nullptr);
  const MGLSpriteText::TextParameter& p = sprite->GetTextParameter();
  EXPECT_EQ(p.font.nStyles, 3u);
  EXPECT_EQ(p.font.nSize, 24);
  EXPECT_EQ(std::u16string(p.font.strFace), u"Serif");
  EXPECT_EQ(p.context.rectWritable.right, 9);
  EXPECT_EQ(p.context.rectWritable.bottom, 26);
  EXPECT_EQ(p.decoration.nGradationCount, 16u);
  ASSERT_NE(p.decoration.pGradation, nullptr);
  EXPECT_EQ(p.decoration.pGradation[15], 0xC000000Fu);
}

TEST_F(StructureScript, ABareTextStyleLeavesTheDefaultsAndClearsTheProhibition) {
  Script(
      u"long fresh() { Quillon4.TextSprite t = new Quillon4.TextSprite(); fill(t.getTextStyle()); return 0; }\n"
      u"long bare() { Quillon4.TextSprite t = new Quillon4.TextSprite(); keep(t);\n"
      u"  t.setTextStyle(new Quillon4.TextSprite.TextStyle()); return 0; }\n"
      u"long nullStyle() { Quillon4.TextSprite t = new Quillon4.TextSprite(); t.setTextStyle(null); return 0; }\n"
      u"long nullSprite() { Quillon4.TextSprite t = null; t.getTextStyle(); return 0; }\n");
  bool filled = false;
  Filler() = [&](LObject& style) {
    filled = true;
    EXPECT_EQ(style.GetIntegerAs(u"boxAlign", -1), 0);
    const uint8_t* d = style.GetPointerAs(u"decoration", kDecorationBytes);
    const uint8_t* l = style.GetPointerAs(u"lettering", kLetteringBytes);
    ASSERT_TRUE(d && l);
    EXPECT_EQ(WordAt(d, 1), 0xFFFFFFFFu);
    // The default rectangle {0, 0, -1, -1} is 0 x 0.
    EXPECT_EQ(WordAt(l, 4), 0u);
    EXPECT_EQ(WordAt(l, 5), 0u);
    EXPECT_EQ(WordAt(l, 9), 0x10000u);
    LString prohibition;
    style.GetStringAs(prohibition, u"prohibition", u"");
    EXPECT_EQ(prohibition, MirelGL::g_mglDefaultProhibition);
  };
  Value(u"fresh");
  EXPECT_TRUE(filled);
  Value(u"bare");
  auto* sprite = KeptEngine<MGLSpriteText>();
  ASSERT_NE(sprite, nullptr);
  const MGLSpriteText::TextParameter& p = sprite->GetTextParameter();
  // The null font leaves the default; the zero blocks are taken as given.
  EXPECT_EQ(p.font.nSize, 16);
  EXPECT_EQ(std::u16string(p.font.strFace), u"Default");
  EXPECT_EQ(std::u16string(p.context.strProhibition), u"");
  EXPECT_EQ(p.decoration.rgbaBody, 0u);
  EXPECT_EQ(Raised(u"nullStyle"), kNull);
  EXPECT_EQ(Raised(u"nullSprite"), kNull);
}

}  // namespace
}  // namespace VantorCompilerTest
