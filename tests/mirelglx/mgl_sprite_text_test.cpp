// The text sprite on a fixed-metrics font registered in the font stock:
// rendering, box alignment, setters, stream form and the description reader.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "support/fixed_test_font.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace mgl_sprite_text_test {

using Param = MGLSpriteText::TextParameter;
using test_support::MemoryFile;

// The fixture makes text rendering predictable: it swaps the font tables for a single font with
// fixed metrics, so tests can demand exact pixel sizes. SetUp registers that font before a test
// builds its sprite, Parameter hands out a ready style to vary, and TearDown drops the tables
// again. The tests push a style and a text into a sprite, then look at its image, centre, stored
// parameter, stream bytes or duplicate.
class SpriteTextTest : public ::testing::Test {
 protected:
  // The font tables are static state of MGLFont, so they are emptied first and nothing from an
  // earlier test can be found. Mapping "Default" to "Fixed" gives a sprite whose face was never
  // set a font too.
  void SetUp() override {
    MGLFont::ReleaseFontTables();
    MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    MGLFont::SetFontRemap(u"Default", u"Fixed");
  }
  void TearDown() override { MGLFont::ReleaseFontTables(); }

  // Face "Fixed" at size (wide letters size x size), rect {0, 0, 99, 99}.
  static Param Parameter(int32_t size) {
    // The bounds are inclusive, so 0 to 99 is a box of 100 pixels each way; the box alignment test
    // reckons with that width.
    Param p;
    p.font.strFace = u"Fixed";
    p.font.nSize = size;
    p.context.rectWritable = MGLImageBounds(0, 0, 99, 99);
    return p;
  }
};

TEST_F(SpriteTextTest, Defaults) {
  MGLSpriteText sprite;
  EXPECT_EQ(sprite.GetUIFlag() & MGLSprite::uiFlagHitTransparent, MGLSprite::uiFlagHitTransparent);
  EXPECT_STREQ(sprite.GetScriptClassName(), "Quillon4.TextSprite");
  const Param& p = sprite.GetTextParameter();
  EXPECT_EQ(p.boxAlign, 0u);
  EXPECT_EQ(p.font.nSize, 16);
  // The parameter's face has to be the sprite's own string, not another copy of the name. The same
  // condition is checked again after setting, loading and duplicating.
  EXPECT_EQ(p.font.strFace, sprite.GetFaceString().GetString());
  EXPECT_TRUE(sprite.GetFaceString() == u"Default");
  EXPECT_EQ(p.decoration.rgbaBody, 0xFFFFFFFFu);
  EXPECT_EQ(p.context.strProhibition, g_mglDefaultProhibition);
  std::unique_ptr<ZSLObject> made(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteText"));
  EXPECT_NE(zsl_cast<MGLSpriteText>(made.get()), nullptr);
}

TEST_F(SpriteTextTest, RendersOnePixelLargerAndPlacesTheImage) {
  MGLSpriteText sprite;
  Param p = Parameter(16);
  p.context.rectWritable = MGLImageBounds(10, 5, 109, 104);
  sprite.SetTextParameter(p);
  // A style alone draws nothing; the image appears only once SetText supplies letters.
  EXPECT_EQ(sprite.GetAttachedImage(), nullptr);
  sprite.SetText(u"ab");
  ASSERT_NE(sprite.GetAttachedImage(), nullptr);
  // Narrow letters are half as wide as the font size: two of 8 pixels make 16, the height is 16,
  // and one more pixel each way gives 17 x 17.
  EXPECT_EQ(sprite.GetImageSize(), MGLSize(17, 17));
  EXPECT_EQ(sprite.GetRenderedOrigin(), MGLPoint(10, 5));
  // The centre is the negated origin of the rendered image: the writable box starts at (10, 5), so
  // the centre is (-10, -5).
  EXPECT_EQ(sprite.GetCenterPosition().x, -10.0);
  EXPECT_EQ(sprite.GetCenterPosition().y, -5.0);
  // Starts at a value that neither check expects, so a GetPixel that wrote nothing would be
  // noticed.
  uint32_t argb = 1;
  // Index 16 is the additional column and row and stays transparent; index 15 is the last pixel of
  // the letter, in the default opaque white.
  sprite.GetRenderedImage()->GetPixel(&argb, 16, 16);
  EXPECT_EQ(argb, 0u);
  sprite.GetRenderedImage()->GetPixel(&argb, 15, 15);
  EXPECT_EQ(argb, 0xFFFFFFFFu);
  MSystem::SString text;
  EXPECT_TRUE(sprite.GetText(&text));
  EXPECT_TRUE(text == u"ab");

  // Spaces compose nothing; an empty text detaches the image.
  sprite.SetText(u"  ");
  EXPECT_EQ(sprite.GetAttachedImage(), nullptr);
  sprite.SetText(u"ab");
  sprite.SetText(u"");
  EXPECT_EQ(sprite.GetAttachedImage(), nullptr);
}

// The centre is minus the free space before the image. With 100 - 40 = 60 pixels free across,
// centred gives -30 and right -60; with 100 - 14 = 86 free down, bottom gives -86 and the middle
// -43. A horizontal flag alone leaves y at 0, and the other way round.
TEST_F(SpriteTextTest, BoxAlignmentMovesTheCentre) {
  struct Case {
    uint32_t align;
    double cx, cy;
  };
  // Three 13-pixel letters: an image of 40 x 14 in a 100 x 100 box.
  const Case cases[] = {{Param::alignBoxLeft | Param::alignBoxTop, 0, 0},
                        {Param::alignBoxCenter, -30, 0},
                        {Param::alignBoxRight, -60, 0},
                        {Param::alignBoxBottom, 0, -86},
                        {Param::alignBoxCenter | Param::alignBoxVCenter, -30, -43}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.align);
    MGLSpriteText sprite;
    Param p = Parameter(13);
    p.boxAlign = k.align;
    sprite.SetTextParameter(p);
    sprite.SetText(u"あいう");
    EXPECT_EQ(sprite.GetImageSize(), MGLSize(40, 14));
    EXPECT_EQ(sprite.GetCenterPosition().x, k.cx);
    EXPECT_EQ(sprite.GetCenterPosition().y, k.cy);
  }
}

TEST_F(SpriteTextTest, SettersAndWritableRect) {
  MGLSpriteText sprite;
  sprite.SetTextParameter(Parameter(16));
  sprite.SetText(u"a");
  // The face list is tried from the left: "Nowhere" is not registered, so "Fixed" is taken. A size
  // of 0 keeps the present 16.
  sprite.SetTextFont(u"Nowhere;Fixed", 0);
  EXPECT_TRUE(sprite.GetFaceString() == u"Fixed");
  EXPECT_EQ(sprite.GetTextParameter().font.nSize, 16);
  // A null face keeps the face, and the new size is rendered at once: one narrow letter of 10 x 20
  // plus one pixel is 11 x 21.
  sprite.SetTextFont(nullptr, 20);
  EXPECT_EQ(sprite.GetImageSize(), MGLSize(11, 21));
  // Sizes are capped at 512.
  sprite.SetTextFont(nullptr, 100000);
  EXPECT_EQ(sprite.GetTextParameter().font.nSize, 512);

  sprite.SetPosition(100, 50);
  MGLImageRect rect;
  // The rectangle follows the sprite's position: 100 + 0 and 50 + 0 up to 100 + 99 and 50 + 99.
  ASSERT_TRUE(sprite.GetWritableRect(&rect));
  EXPECT_EQ(rect, MGLImageRect(100, 50, 199, 149));

  Param p = Parameter(16);
  // Decoration values are clamped when set: the border of 99 becomes 32 and the shadow offset of
  // -1000 becomes -256, while the offset 3 lies in range and stays.
  p.decoration.nFlags = MGLLetterer::Decoration::flagBorder;
  p.decoration.widthBorder = 99;
  p.decoration.ptShadow = MGLPoint(-1000, 3);
  sprite.SetTextParameter(p);
  EXPECT_EQ(sprite.GetTextParameter().decoration.widthBorder, 32);
  EXPECT_EQ(sprite.GetTextParameter().decoration.ptShadow, MGLPoint(-256, 3));
  EXPECT_EQ(sprite.GetTextParameter().font.strFace, sprite.GetFaceString().GetString());
  // Handing the sprite its own parameter back keeps the face.
  const Param own = sprite.GetTextParameter();
  // The copy still refers to the sprite's own face string, so the setter receives as input the
  // very storage it is about to assign.
  sprite.SetTextParameter(own);
  EXPECT_TRUE(sprite.GetFaceString() == u"Fixed");
}

TEST_F(SpriteTextTest, ParameterBlockAndStreamRoundTrip) {
  Param p = Parameter(24);
  p.boxAlign = Param::alignBoxRight | Param::alignBoxVCenter;
  p.font.nStyles = MGLFontStyle::styleBold;
  p.context.pitchTab = 40;
  p.decoration.nFlags = MGLLetterer::Decoration::flagShadow;
  p.decoration.rgbaShadow = 0x80000000;
  p.decoration.ptShadow = MGLPoint(2, 3);
  uint8_t block[Param::kStreamSize];
  p.Write(block);
  // 0x21 is 33, the same value the description reader gives for "right vcenter".
  EXPECT_EQ(block[0], 0x21);
  EXPECT_EQ(block[4], 2);
  EXPECT_EQ(block[8], 24);
  // The face is set, yet its four bytes are written as zero: the block does not carry the name, so
  // a reading sprite has to take it from elsewhere in the stream and bind it again.
  EXPECT_EQ(std::vector<uint8_t>(block + 12, block + 16), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(block[16 + 28 + 4 * 5], 40);  // pitchTab in the context
  EXPECT_EQ(block[88], 1);                // the decoration's flags

  MGLSpriteText sprite;
  sprite.SetTextParameter(p);
  sprite.SetText(u"abc");
  sprite.SetID(u"title");
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&sprite, &out), 0);
  MemoryFile in(out.Contents());
  std::unique_ptr<MGLObject> object(MGLObject::ReadObject(&in));
  auto* back = zsl_cast<MGLSpriteText>(object.get());
  ASSERT_NE(back, nullptr);
  uint8_t again[Param::kStreamSize];
  back->GetTextParameter().Write(again);
  // Bytes are compared instead of structures, so the face, which is a different string in each
  // sprite, takes no part.
  EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof(block)), std::vector<uint8_t>(again, again + sizeof(again)));
  EXPECT_TRUE(back->GetFaceString() == u"Fixed");
  EXPECT_EQ(back->GetTextParameter().font.strFace, back->GetFaceString().GetString());
  EXPECT_EQ(back->GetTextParameter().context.strProhibition, g_mglDefaultProhibition);
  MSystem::SString text;
  back->GetText(&text);
  EXPECT_TRUE(text == u"abc");
  EXPECT_TRUE(back->GetID() == u"title");
  // Loading renders as well: the size matches without another SetText.
  EXPECT_EQ(back->GetImageSize(), sprite.GetImageSize());

  // A size of 0 in the block reads as 1; a cut block fails.
  std::vector<uint8_t> bytes = out.Contents();
  std::vector<uint8_t> zeroSize = bytes;
  // The block's offset depends on what the record holds before it, so the block is found by its
  // content. Byte 8 is the low byte of the size; as 24 fits in one byte, clearing it makes the
  // whole size 0.
  for (size_t i = 0; i + sizeof(block) <= zeroSize.size(); ++i)
    if (std::equal(block, block + sizeof(block), zeroSize.begin() + ptrdiff_t(i))) {
      zeroSize[i + 8] = 0;
      break;
    }
  MemoryFile zero(zeroSize);
  std::unique_ptr<MGLObject> small(MGLObject::ReadObject(&zero));
  ASSERT_NE(zsl_cast<MGLSpriteText>(small.get()), nullptr);
  EXPECT_EQ(zsl_cast<MGLSpriteText>(small.get())->GetTextParameter().font.nSize, 1);

  MGLSpriteText target;
  MemoryFile body;
  ASSERT_EQ(sprite.WriteData(&body), 0);
  std::vector<uint8_t> cut = body.Contents();
  cut.resize(cut.size() - 20);
  MemoryFile shortIn(cut);
  EXPECT_EQ(target.ReadData(&shortIn), 1);
}

TEST_F(SpriteTextTest, DuplicateCarriesTextAndParameter) {
  MGLSpriteText sprite;
  Param p = Parameter(16);
  p.boxAlign = Param::alignBoxCenter;
  sprite.SetTextParameter(p);
  sprite.SetText(u"xy");
  std::unique_ptr<MGLObject> object(sprite.Duplicate());
  auto* copy = zsl_cast<MGLSpriteText>(object.get());
  ASSERT_NE(copy, nullptr);
  MSystem::SString text;
  copy->GetText(&text);
  EXPECT_TRUE(text == u"xy");
  EXPECT_EQ(copy->GetTextParameter().boxAlign, uint32_t(Param::alignBoxCenter));
  // The copy must refer to its own face string; one shared with the original would dangle once the
  // original is gone.
  EXPECT_EQ(copy->GetTextParameter().font.strFace, copy->GetFaceString().GetString());
  EXPECT_NE(copy->GetRenderedImage(), sprite.GetRenderedImage());
  EXPECT_EQ(copy->GetImageSize(), sprite.GetImageSize());
  EXPECT_EQ(copy->GetCenterPosition().x, sprite.GetCenterPosition().x);
}

class TextDescriptionTest : public SpriteTextTest {
 protected:
  // The start parameter lets a test chain reads and see which fields an element leaves alone. The
  // document dies when this returns, so the face is kept in the fixture's member.
  Param Read(const char16_t* xml, Param p = Param()) {
    MSystem::SXMLDocument doc;
    EXPECT_EQ(doc.ParseText(xml, nullptr), 0);
    MSystem::SXMLDocument* element = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"style");
    EXPECT_NE(element, nullptr);
    EXPECT_EQ(MGLSpriteText::ReadTextParameter(&p, &face, element), 0);
    EXPECT_EQ(p.font.strFace, face.GetString());
    return p;
  }
  // Has to outlive Read, because the returned parameter's face lies in it. A later Read works on
  // the same string.
  MSystem::SString face;
};

TEST_F(TextDescriptionTest, Arrange) {
  // Numbers follow C notation: '0x10' is 16 and '010' is octal 8. The unknown word "bogus" is
  // passed over. Left 5 and width 50 end at 54, inclusive; without a height the bottom is -1, not
  // a value reckoned from top 6.
  Param p = Read(
      u"<style><arrange box_align='right  vcenter bogus' align='accordance' line_height='20' indent='0x10'"
      u" pitch='-3' tab_pitch='010' left='5' top='6' width='50'/></style>");
  EXPECT_EQ(p.boxAlign, 33u);
  EXPECT_EQ(p.context.typeAlignment, 3);
  EXPECT_EQ(p.context.flagVertical, 0);
  EXPECT_EQ(p.context.pitchLine, 20);
  EXPECT_EQ(p.context.widthIndent, 16);
  EXPECT_EQ(p.context.pitchChar, -3);
  EXPECT_EQ(p.context.pitchTab, 8);
  EXPECT_EQ(p.context.rectWritable, MGLImageBounds(5, 6, 54, -1));
  EXPECT_TRUE(face == u"Default");

  p = Read(u"<style><arrange align='top' height='30'/></style>");
  EXPECT_EQ(p.context.flagVertical, 1);
  EXPECT_EQ(p.context.rectWritable.bottom, 29);
  // An unknown align word keeps the vertical flag of the parameter passed in, while a line height
  // that is no number reads as 0.
  p = Read(u"<style><arrange align='sideways' line_height='x'/></style>", p);
  EXPECT_EQ(p.context.flagVertical, 1);
  EXPECT_EQ(p.context.pitchLine, 0);
}

TEST_F(TextDescriptionTest, FontFaceSizeAndStyles) {
  Param p = Read(u"<style><font face='Nope;Fixed' size='20' bold='true'/></style>");
  EXPECT_TRUE(face == u"Fixed");
  EXPECT_EQ(p.font.nSize, 20);
  EXPECT_EQ(p.font.nStyles, uint32_t(MGLFontStyle::styleBold));
  // Two other style bits are set so that bold='false' is seen to clear the bold bit alone.
  p.font.nStyles |= MGLFontStyle::styleNoSmooth | MGLFontStyle::styleItalic;
  p = Read(u"<style><font bold='false'/></style>", p);
  EXPECT_EQ(p.font.nStyles, uint32_t(MGLFontStyle::styleNoSmooth | MGLFontStyle::styleItalic));
  EXPECT_TRUE(face == u"Fixed");
  for (auto [xml, size] : {std::pair{u"<style><font size='0'/></style>", 1},
                           std::pair{u"<style><font size='9999'/></style>", 512},
                           std::pair{u"<style><font size='-20'/></style>", -20}})
    EXPECT_EQ(Read(xml).font.nSize, size);
}

TEST_F(TextDescriptionTest, ColoursArePremultiplied) {
  struct Case {
    const char16_t* xml;
    uint32_t body;
  };
  // Transparency runs from 0 to 256 and larger values count as 256. Each channel, alpha included,
  // is scaled by (256 - transparency) / 256 and cut down: at 128, 0xFF gives 0x7F, 0x80 gives 0x40
  // and 0x40 gives 0x20. Without a colour the body is opaque white.
  const Case cases[] = {
      {u"<style><text color='0xFF8040'/></style>", 0xFFFF8040},
      {u"<style><text color='0xFF8040' transparency='0'/></style>", 0xFFFF8040},
      {u"<style><text color='0xFF8040' transparency='256'/></style>", 0},
      {u"<style><text color='0xFF8040' transparency='999'/></style>", 0},
      {u"<style><text color='0xFF8040' transparency='128'/></style>", 0x7F7F4020},
      {u"<style><text/></style>", 0xFFFFFFFF},
  };
  for (const Case& k : cases) EXPECT_EQ(Read(k.xml).decoration.rgbaBody, k.body);
}

TEST_F(TextDescriptionTest, ShadowAndBorderFlags) {
  Param p = Read(u"<style><shadow color='0' transparency='64' x='1000' y='-2'/><border color='0xFFFFFF' transparency='0'/></style>");
  // Transparency 64 leaves 255 * 192 / 256 = 191, which is 0xBF, and black stays 0. The x offset
  // is clamped to 256, and a border without a width gets 1.
  EXPECT_EQ(p.decoration.rgbaShadow, 0xBF000000u);
  EXPECT_EQ(p.decoration.ptShadow, MGLPoint(256, -2));
  EXPECT_EQ(p.decoration.nFlags, uint32_t(MGLLetterer::Decoration::flagShadow | MGLLetterer::Decoration::flagBorder));
  EXPECT_EQ(p.decoration.widthBorder, 1);
  // Starting from the flags just set, full transparency has to switch both decorations off and
  // take the border width back to 0.
  p = Read(u"<style><shadow transparency='256'/><border transparency='256'/></style>", p);
  EXPECT_EQ(p.decoration.nFlags, 0u);
  EXPECT_EQ(p.decoration.widthBorder, 0);
  EXPECT_EQ(MGLSpriteText::ReadTextParameter(&p, &face, nullptr), 1);
}

// The sprite keeps the gradation colours it is given, not the caller's
// pointer: colours that go after the call stay shown (at most 16), and a
// duplicate shows its own copy.
TEST_F(SpriteTextTest, KeepsItsOwnCopyOfTheGradationColours) {
  const struct {
    uint32_t given;
    uint32_t kept;
  } cases[] = {{3, 3}, {16, 16}, {20, 16}};
  for (const auto& c : cases) {
    MGLSpriteText sprite;
    {
      // The vector lives only in this inner block. It is freed before the checks below, so a
      // sprite that kept the caller's pointer would read released memory.
      std::vector<uint32_t> colours(c.given);
      // Each colour is different, so the checks notice a wrong order as well as a wrong count.
      for (uint32_t i = 0; i < c.given; i++) colours[i] = 0xFF000000u + i;
      Param p = Parameter(16);
      p.decoration.nFlags = MGLLetterer::Decoration::flagGradation;
      p.decoration.pGradation = colours.data();
      p.decoration.nGradationCount = c.given;
      sprite.SetTextParameter(p);
      EXPECT_NE(sprite.GetTextParameter().decoration.pGradation, colours.data());
    }
    const MGLLetterer::Decoration& kept = sprite.GetTextParameter().decoration;
    ASSERT_NE(kept.pGradation, nullptr);
    EXPECT_EQ(kept.nGradationCount, c.kept);
    for (uint32_t i = 0; i < c.kept; i++) EXPECT_EQ(kept.pGradation[i], 0xFF000000u + i);
    std::unique_ptr<MGLObject> copy(sprite.Duplicate());
    const MGLLetterer::Decoration& copied = static_cast<MGLSpriteText*>(copy.get())->GetTextParameter().decoration;
    ASSERT_NE(copied.pGradation, nullptr);
    EXPECT_NE(copied.pGradation, kept.pGradation);
    EXPECT_EQ(copied.pGradation[c.kept - 1], 0xFF000000u + c.kept - 1);
    // The sprite's own parameter handed back keeps its colours.
    const Param own = sprite.GetTextParameter();
    // The parameter handed back points at the sprite's own colour storage; a setter that cleared
    // it before copying would lose the colours.
    sprite.SetTextParameter(own);
    EXPECT_EQ(sprite.GetTextParameter().decoration.pGradation[0], 0xFF000000u);
  }
}

}  // namespace
}  // namespace MirelGL
