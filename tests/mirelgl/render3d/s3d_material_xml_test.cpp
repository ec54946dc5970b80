// Materials XML: the attribute keys and their text forms, the material's
// faces and texture elements, the failures and their traces.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/render3d/s3d_material.h"
#include "mirelgl/render3d/material_test_support.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace s3d_material_xml_test {

using material_test::NewImage;
using material_test::TableLibrary;
using MSystem::SString;
using MSystem::SXMLDocument;

// Exercises the XML form of S3DSurfaceAttribute and S3DMaterial in both directions. Texts go
// through Parse into ReadXML and the resulting fields are checked; records go through WriteXML and
// are compared as single attributes, as one whole expected text, or by reading them back. Texture
// names are resolved by a TableLibrary, which also counts its lookups, and failure traces are
// collected by a DebugCapture that is set up just before the read. Elements found by Parse lie
// inside the document passed in, so that document has to stay alive until the read is done.
std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// The first element of a parsed text.
SXMLDocument* Parse(SXMLDocument& doc, const char16_t* text) {
  EXPECT_EQ(doc.ParseText(text, nullptr), 0);
  // The children are searched by tag type because a document's child need not be an element. The
  // pointer returned belongs to doc's tree, so it is good only while doc lives.
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == SXMLDocument::tagElement) return doc.GetChildAt(i);
  // ADD_FAILURE is used because gtest's fatal ASSERT macros do not compile in a function that
  // returns a value.
  ADD_FAILURE() << "no element";
  return nullptr;
}

// The text of a written element (CR LF lines, tabs).
std::u16string Text(SXMLDocument* element) {
  // WriteToString is called on a document, so the element is copied into a fresh one and becomes
  // its only child. The caller's element is not moved and can still be read afterwards.
  SXMLDocument doc;
  SXMLDocument* copy = doc.CreateElement();
  copy->CopyFrom(*element);
  doc.AddChild(copy);
  SString text;
  EXPECT_EQ(doc.WriteToString(text), 0);
  return Str(text);
}

// Reads one attribute element over a record that is not in its default state. The default ambient
// is 0, so a leftover 12345 would break the comparison with a default record. Parse is called
// inside the ReadXML expression while doc is still in scope; the record is returned by value.
S3DSurfaceAttribute ReadAttribute(const char16_t* text) {
  SXMLDocument doc;
  S3DSurfaceAttribute attr;
  attr.nAmbient = 12345;  // every field is replaced
  EXPECT_EQ(attr.ReadXML(Parse(doc, text)), 0);
  return attr;
}

using S3DMaterialXMLTest = HeapBalancedTest;

TEST_F(S3DMaterialXMLTest, AttributeKeysReadTheirKinds) {
  struct Case {
    const char16_t* text;
    uint64_t flags;
    uint32_t exFlags;
  };
  // Space, tab, comma and bar all separate keywords, runs of them count as one break, and unknown
  // words are skipped. In the first text junk adds nothing, leaving 0x11002. In the last one the
  // capital G keeps Gouraud_shading from matching, so only app_extension4 remains.
  const Case cases[] = {
           Case{u"<attribute flags='gouraud_shading|texture_mapping,single_side junk'/>", 0x11002, 0},
           Case{u"<attribute flags='no_shading'/>", 0, 0},
           Case{u"<attribute/>", 0, 0},
           Case{u"<attribute flags=' hint_of_half_alpha ,, blend_add\ttexture_tiling '/>",
                0x300000 | shadingMakeBlendAdd | 0x100, 0},
           Case{u"<attribute flags='Gouraud_shading app_extension4' ex_flags='rim_light|variety_shade back'/>",
                shadingAppExtension4, 0x21},
  };
  // The loop variable must stay a reference: &c - cases is the index of the failing case only
  // while c is an element of the array itself.
  for (const Case& c : cases) {
    const S3DSurfaceAttribute attr = ReadAttribute(c.text);
    EXPECT_EQ(attr.flagsShading, c.flags) << &c - cases;
    EXPECT_EQ(attr.nExFlags, c.exFlags) << &c - cases;
  }
  // An empty element is the default record.
  EXPECT_TRUE(ReadAttribute(u"<attribute/>") == S3DSurfaceAttribute());
  // Hexadecimal of either case; decimal keeps the low 32 bits; reals are
  // narrowed; unparsable texts give the defaults.
  const S3DSurfaceAttribute a = ReadAttribute(
      u"<attribute color_mul='ffffff' color_add='0aBc' shade_mul='zz' ambient='-7' diffusion='4294967297'"
      u" deepness_pow='x' reflection='4294967295' refraction='1.25' rim_light_deepness='bad'"
      u" border_thickness_a='-2.5e1'/>");
  EXPECT_EQ(a.colorBase.rgbMul, 0x00FFFFFFu);
  EXPECT_EQ(a.colorBase.rgbAdd, 0xABCu);
  EXPECT_EQ(a.colorShade.rgbMul, 0u);
  EXPECT_EQ(a.nAmbient, -7);
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
  EXPECT_EQ(a.nDiffusion, 1);
  // The fallback is the field's own default, which is 256 here and not 0.
  EXPECT_EQ(a.nDeepnessPower, 256);
  // The largest unsigned 32-bit value must come through whole, not clamped to the signed range.
  EXPECT_EQ(a.nReflection, 0xFFFFFFFFu);
  EXPECT_EQ(a.fpRefraction, 1.25f);
  EXPECT_EQ(a.fpRimLightDeepness, 0.1f);
  EXPECT_EQ(a.fpBorderThicknessA, -25.0f);
}

TEST_F(S3DMaterialXMLTest, AttributeWritesAllKeysAndReadsBack) {
  struct Case {
    uint64_t flags;
    const char16_t* text;
  };
  // A zero flag word is written as no_shading rather than as an empty text. 0x300000 takes two
  // words when written, although the reading test above gets the same bits from hint_of_half_alpha
  // alone, so the round trip compares records and not texts.
  for (const Case& c : {Case{0, u"no_shading"}, Case{0x300000, u"hint_of_full_alpha hint_of_alpha"},
                        Case{0x11002, u"gouraud_shading texture_mapping single_side"},
                        Case{shadingAppExtension1 | 0x2, u"gouraud_shading app_extension1"}}) {
    S3DSurfaceAttribute attr;
    attr.flagsShading = c.flags;
    SXMLDocument element;
    element.SetTag(u"attribute");
    EXPECT_EQ(attr.WriteXML(&element), 0);
    // All 30 keys are written whatever their values are, defaults included. A field added to the
    // XML form changes this count and the expected text further down.
    EXPECT_EQ(element.GetAttributes().GetLength(), 30u);
    EXPECT_EQ(Str(element.GetAttrString(u"flags", u"?")), c.text);
    // The fallback "?" tells a missing key from an empty one: ex_flags must be present with an
    // empty text when no bit is set.
    EXPECT_EQ(Str(element.GetAttrString(u"ex_flags", u"?")), u"");
    S3DSurfaceAttribute back;
    back.ReadXML(&element);
    EXPECT_TRUE(back == attr);
  }
}

// Every field set to a value other than its default, flags with keywords.
S3DSurfaceAttribute FullAttribute() {
  S3DSurfaceAttribute a;
  // In the expected text these four appear as phong_shading, texture_smoothing, hint_of_alpha and
  // hint_no_z_soft. Those spellings are what files contain, so they cannot change without breaking
  // existing texts.
  a.flagsShading = shadingMethodPhong | shadingTextureSmoothing | shadingHintPriority2 | shadingHintNoZSort;
  a.colorBase = {0x00A0B0C0, 0x00010203};
  // The top bit is set to show that colours are written as unsigned hexadecimal, here 80000000.
  a.colorShade = {0x00FFFFFF, 0x80000000};
  a.nAmbient = -3;
  a.nDiffusion = 200;
  a.nSpecular = 1;
  a.nSpecularSize = 2;
  a.nTransparency = 3;
  a.nDeepness = 4;
  a.nDeepnessPower = 5;
  // Written in decimal as 2147483648, which a signed 32-bit conversion would turn negative.
  a.nReflection = 0x80000000;
  a.fpRefraction = 1.5f;
  a.nEmission = 0xFFFFFFFF;
  a.nExFlags = shadingExBorderParam | shadingExBackLight;
  a.cosShadeThreshold = 0.25f;
  a.fpToonShadeThreshold = 0.75f;
  a.fpToonShadeBrightness = 0.125f;
  a.rgbSpecularColor = 0x0000000F;
  a.rgbBorderColor = 0x00FFFFFF;
  a.fpBorderThicknessA = 2.0f;
  a.fpBorderThicknessB = -1.0f;
  a.fpBackLight = 0.5f;
  a.colorBackLight = {0x00123456, 0x00654321};
  a.fpRimLight = 3.0f;
  a.fpRimLightDeepness = 0.1f;  // the default, written as SetNumber gives it
  // Zero differs from the default here, which is FFFFFF.
  a.rgbRimLightColor = 0;
  a.nBackDiffusion = -256;
  return a;
}

TEST_F(S3DMaterialXMLTest, GoldenMaterialAndReadBack) {
  // The images are declared before the library and the materials that get their raw pointers, so
  // they are destroyed after them.
  auto diffuse = NewImage(1, 1), normal = NewImage(1, 1);
  TableLibrary library;
  library.Add(u"wood", diffuse.get());
  library.Add(u"bump", normal.get());
  S3DMaterial m(FullAttribute());
  m.SetTexture(diffuse.get(), 0, textureMain, 1.0f, 0.0f, u"old name");  // the library's name wins
  // Slot 1 is skipped on purpose, to show that a gap between used slots survives writing and
  // reading.
  m.SetTexture(normal.get(), 2, textureNormal, 0.5f, 2.0f, u"bump");
  m.SetTexture(nullptr, 3, 0x0102, 1.0f, 0.0f, u"lost");  // type word without keyword: no "flags"
  S3DSurfaceAttribute backAttr;
  backAttr.flagsShading = 0;
  m.SetBackSurfaceAttribute(backAttr);
  m.EnableBackSurfaceAttribute(true);
  // Back slot 0 stays empty for the same reason as front slot 1.
  m.SetBackTexture(nullptr, 1, textureGlobalAO, 0.3f, 0.0f, u"ao");

  SXMLDocument element;
  element.SetTag(u"material");
  EXPECT_EQ(m.WriteXML(&element, &library), 0);
  // Reals in the engine's number text where it reads back exactly, else
  // the shortest that does (floats widened), long tags
  // wrapped by the writer.
  const std::u16string expected =
      u"<material>\r\n"
      u"\t<face>\r\n"
      u"\t\t<attribute ambient=\"-3\" back_diffusion=\"-256\" back_light=\"0.5\"\r\n"
      u"\t\t   back_light_add=\"654321\" back_light_mul=\"123456\" border_color=\"FFFFFF\"\r\n"
      u"\t\t   border_thickness_a=\"2.\" border_thickness_b=\"-1.\" color_add=\"10203\"\r\n"
      u"\t\t   color_mul=\"A0B0C0\" deepness=\"4\" deepness_pow=\"5\" diffusion=\"200\"\r\n"
      u"\t\t   emission=\"4294967295\" ex_flags=\"border_param back_light\"\r\n"
      u"\t\t   flags=\"phong_shading texture_smoothing hint_of_alpha hint_no_z_soft\"\r\n"
      u"\t\t   reflection=\"2147483648\" refraction=\"1.5\" rim_color=\"0\" rim_light=\"3.\"\r\n"
      u"\t\t   rim_light_deepness=\"0.10000000149011612\" shade_add=\"80000000\"\r\n"
      u"\t\t   shade_mul=\"FFFFFF\" shade_threshold=\"0.25\" specular=\"1\" specular_color=\"F\"\r\n"
      u"\t\t   specular_size=\"2\" toon_shade_brightness=\"0.125\"\r\n"
      u"\t\t   toon_shade_threshold=\"0.75\" transparency=\"3\"/>\r\n"
      u"\t\t<texture apply=\"1.\" flags=\"diffusion\" id=\"wood\" param1=\"0.\"/>\r\n"
      u"\t\t<texture apply=\"1.\" flags=\"diffusion\" param1=\"0.\"/>\r\n"  // empty slot 1 keeps its place
      u"\t\t<texture apply=\"0.5\" flags=\"normal\" id=\"bump\" param1=\"2.\"/>\r\n"
      u"\t\t<texture apply=\"1.\" id=\"lost\" param1=\"0.\"/>\r\n"
      u"\t</face>\r\n"
      u"\t<back>\r\n"
      u"\t\t<attribute ambient=\"0\" back_diffusion=\"0\" back_light=\"0.\" back_light_add=\"0\"\r\n"
      u"\t\t   back_light_mul=\"FFFFFF\" border_color=\"0\" border_thickness_a=\"1.\"\r\n"
      u"\t\t   border_thickness_b=\"0.\" color_add=\"0\" color_mul=\"FFFFFF\" deepness=\"0\"\r\n"
      u"\t\t   deepness_pow=\"256\" diffusion=\"0\" emission=\"0\" ex_flags=\"\"\r\n"
      u"\t\t   flags=\"no_shading\" reflection=\"0\" refraction=\"0.\" rim_color=\"FFFFFF\"\r\n"
      u"\t\t   rim_light=\"0.\" rim_light_deepness=\"0.10000000149011612\" shade_add=\"0\"\r\n"
      u"\t\t   shade_mul=\"0\" shade_threshold=\"0.\" specular=\"0\" specular_color=\"FFFFFF\"\r\n"
      u"\t\t   specular_size=\"0\" toon_shade_brightness=\"0.5\" toon_shade_threshold=\"0.5\"\r\n"
      u"\t\t   transparency=\"0\"/>\r\n"
      u"\t\t<texture apply=\"1.\" flags=\"diffusion\" param1=\"0.\"/>\r\n"
      u"\t\t<texture apply=\"0.30000001192092896\" flags=\"global_ao\" id=\"ao\" param1=\"0.\"/>\r\n"
      u"\t</back>\r\n"
      u"</material>\r\n";
  // The whole text is compared, so attribute order (alphabetical), number form and line wrapping
  // are all fixed by it. Empty slots are written only in front of a used one: the front face ends
  // after slot 3 and the back face after slot 1.
  EXPECT_EQ(Text(&element), expected);

  S3DMaterial read;
  EXPECT_EQ(read.ReadXML(&element, &library), 0);
  // Whole records are compared, so the decimal texts must narrow back to the same floats:
  // 0.10000000149011612 gives exactly 0.1f again.
  EXPECT_TRUE(read.SurfaceAttribute() == m.SurfaceAttribute());
  EXPECT_TRUE(read.BackSurfaceAttribute() == m.BackSurfaceAttribute());
  EXPECT_TRUE(read.IsEnabledBackSurfaceAttribute());
  EXPECT_EQ(read.GetTexture(0), diffuse.get());
  EXPECT_EQ(Str(read.GetTextureIdentity(0)), u"wood");
  // Every texture comes back in its own slot; the empty ones stay empty.
  EXPECT_EQ(read.GetTexture(1), nullptr);
  // The placeholder has no id, and that is what marks the slot as empty on reading, even though it
  // carries flags and apply.
  EXPECT_TRUE(read.GetTextureIdentity(1).IsEmpty());
  EXPECT_EQ(read.GetTexture(2), normal.get());
  EXPECT_EQ(read.GetTextureType(2), textureNormal);
  EXPECT_EQ(read.GetTextureApplication(2), 0.5f);
  EXPECT_EQ(read.GetTextureParameter(2), 2.0f);
  // The unknown identity keeps its name, with no image and type 0.
  EXPECT_EQ(read.GetTexture(3), nullptr);
  EXPECT_EQ(Str(read.GetTextureIdentity(3)), u"lost");
  // The type word 0x0102 has no keyword and was written without flags, so it does not survive the
  // round trip; the slot comes back with 0.
  EXPECT_EQ(read.GetTextureFlags(3), 0u);
  EXPECT_EQ(read.GetBackTextureType(0), 0);
  EXPECT_TRUE(read.GetBackTextureIdentity(0).IsEmpty());
  EXPECT_EQ(read.GetBackTextureType(1), textureGlobalAO);
  // The comparison is exact because the text holds the float widened to double,
  // 0.30000001192092896, and not a rounded 0.3.
  EXPECT_EQ(read.GetBackTextureApplication(1), 0.3f);
  // Written again, the unresolved name is still there.
  SXMLDocument again;
  again.SetTag(u"material");
  read.WriteXML(&again, &library);
  const SXMLDocument* face = again.GetChildTag(SXMLDocument::tagElement, u"face");
  ASSERT_NE(face, nullptr);
  // One attribute and four textures make five children, so the texture of slot 3 is child 4. The
  // check is fatal because the next line uses that child.
  ASSERT_EQ(face->GetChildCount(), 5u);
  EXPECT_EQ(Str(face->GetChildAt(4)->GetAttrString(u"id", u"")), u"lost");
}

TEST_F(S3DMaterialXMLTest, TextureElementsFillFiveSlots) {
  auto image = NewImage(1, 1);
  TableLibrary library;
  library.Add(u"t", image.get());
  SXMLDocument doc;
  // Slots are filled in the order of the texture elements alone; the attribute and the unknown
  // element between them take no slot. Six textures are given for five slots.
  SXMLDocument* element = Parse(
      doc,
      u"<material><face><texture id='t' flags='Normal'/><attribute/><texture id='t' flags='main'/>"
      u"<texture id='none' flags='luminous' apply='x'/><comment_is_not>t</comment_is_not>"
      u"<texture flags='specular'/><texture id='t' flags='height'/><texture id='t' flags='alpha'/></face></material>");
  S3DMaterial m;
  // Set before the read, so that the checks at the end can tell an untouched back face from a
  // cleared one.
  m.SetBackTexture(image.get(), 0, textureHeight, 1, 0, u"t");
  EXPECT_EQ(m.ReadXML(element, &library), 0);
  // The sixth is looked up, not stored; the one without "id" (an empty
  // slot) is not looked up.
  EXPECT_EQ(library.lookups, 5);
  EXPECT_EQ(m.GetTextureType(0), 0);  // keywords match exactly
  EXPECT_EQ(m.GetTexture(0), image.get());
  // The word main gives type 0, the same value that the unmatched Normal falls back to in slot 0.
  EXPECT_EQ(m.GetTextureType(1), 0);
  EXPECT_EQ(m.GetTextureType(2), textureLuminous);
  // An apply text that is not a number gives 1, not 0, so the texture keeps its full weight.
  EXPECT_EQ(m.GetTextureApplication(2), 1.0f);
  EXPECT_EQ(m.GetTexture(2), nullptr);
  EXPECT_EQ(m.GetTextureType(3), textureSpecular);
  EXPECT_TRUE(m.GetTextureIdentity(3).IsEmpty());
  EXPECT_EQ(m.GetTextureType(4), textureHeight);
  // The alpha texture was the sixth, and -1 means that no slot has that type.
  EXPECT_EQ(m.FindTextureTypeOf(textureAlpha), -1);
  // No "back": the back face keeps what it had.
  EXPECT_FALSE(m.IsEnabledBackSurfaceAttribute());
  EXPECT_EQ(m.GetBackTexture(0), image.get());
}

TEST_F(S3DMaterialXMLTest, MissingElementsFailWithTheirTraces) {
  struct Case {
    const char16_t* text;
    const char* trace;
    bool frontRead;
  };
  // Tag names match by case, so Face does not count as face. In the second case the texture is not
  // stored either, since a face without its attribute element is given up as a whole, and the
  // valid back is not reached. In the third the front is already in the material when the back
  // fails: a failed read does not undo it.
  for (const Case& c : {
           Case{u"<material><Face><attribute/></Face></material>", "not found <face> tag at <materials><material>.\n",
                false},
           Case{u"<material><face><texture id='a'/></face><back><attribute/></back></material>",
                "not found <attribute> tag at <materials><material><face>.\n", false},
           Case{u"<material><face><attribute diffusion='9'/><texture id='a'/></face><back><texture id='b'/></back>"
                u"</material>",
                "not found <attribute> tag at <materials><material><back>.\n", true},
       }) {
    SXMLDocument doc;
    SXMLDocument* element = Parse(doc, c.text);
    S3DMaterial m;
    TableLibrary library;
    // Created after Parse, so it holds only what ReadXML traces. The full text is compared, which
    // also shows that a failure is reported once and not again by an outer level.
    DebugCapture capture;
    EXPECT_EQ(m.ReadXML(element, &library), 1);
    EXPECT_EQ(capture.Text(), c.trace);
    EXPECT_EQ(m.SurfaceAttribute().nDiffusion, c.frontRead ? 9 : 0);
    EXPECT_EQ(Str(m.GetTextureIdentity(0)), c.frontRead ? u"a" : u"");
    // The back face is enabled only after it has been read successfully.
    EXPECT_FALSE(m.IsEnabledBackSurfaceAttribute());
    EXPECT_TRUE(m.GetBackTextureIdentity(0).IsEmpty());
  }
  // A face holding only an empty attribute gives the default material.
  SXMLDocument doc;
  // Starts from a record that is not the default, so equality below proves that the read replaced
  // it. A null library is accepted here, where the face has no texture to look up.
  S3DMaterial m(S3DSurfaceAttribute(shadingMethodPhong, {1, 2}, 3.0f));
  EXPECT_EQ(m.ReadXML(Parse(doc, u"<material><face><attribute/></face></material>"), nullptr), 0);
  EXPECT_TRUE(m.SurfaceAttribute() == S3DSurfaceAttribute());
  EXPECT_EQ(m.FindEmptyTextureSlot(), 0);
  EXPECT_FALSE(m.IsEnabledBackSurfaceAttribute());
}

TEST_F(S3DMaterialXMLTest, HostileTextsReadWithoutHarm) {
  std::u16string manyWords = u"<material><face><attribute flags='";
  // Odd rounds add a valid keyword among stray separators, even ones a word that starts with a
  // character outside the 16-bit range, stored as a surrogate pair.
  for (int i = 0; i < 5000; ++i) manyWords += i % 2 ? u"| blend_add ,," : u"\U0001F600junk";
  manyWords += u"'/></face></material>";
  std::u16string manyTextures = u"<material><face><attribute/>";
  // 1e400 is beyond the range of a double and nan is not a finite number; only the return value is
  // checked for them, not what gets stored.
  for (int i = 0; i < 2000; ++i) manyTextures += u"<texture id='x' flags='height' apply='1e400' param1='nan'/>";
  manyTextures += u"</face></material>";
  struct Case {
    std::u16string text;
    int32_t result;
  };
  // The results follow from looking at direct children only. An attribute inside a nested face is
  // not found and gives 1, while text beside the attribute, or a texture inside it, does not
  // disturb the read.
  const Case cases[] = {
      {manyWords, 0},
      {manyTextures, 0},
      {u"<material><face><attribute diffusion='99999999999999999999999' color_mul='-1' ambient=''"
       u" refraction='1e999' reflection='-1'/></face></material>",
       0},
      {u"<material><face><face><attribute/></face></face></material>", 1},
      {u"<material><face>text only<attribute>inner<texture id='t'/></attribute></face></material>", 0},
      {u"<material/>", 1},
  };
  for (const Case& c : cases) {
    SXMLDocument doc;
    // The parser's result is not checked here; it is enough that a material element can be found,
    // which the fatal check below requires before it is used.
    doc.ParseText(c.text.c_str(), nullptr);
    SXMLDocument* element = doc.GetChildTag(SXMLDocument::tagElement, u"material");
    ASSERT_NE(element, nullptr);
    S3DMaterial m;
    TableLibrary library;
    DebugCapture capture;
    EXPECT_EQ(m.ReadXML(element, &library), c.result) << &c - cases;
    // Whatever was read writes out again.
    SXMLDocument out;
    out.SetTag(u"material");
    // Runs for the failing cases too: a material whose read returned 1 must still be in a state
    // that can be written.
    EXPECT_EQ(m.WriteXML(&out, &library), 0);
  }
}

}  // namespace
}  // namespace MirelGL
