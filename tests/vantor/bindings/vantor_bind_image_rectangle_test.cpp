// Rectangles handed to every Image method that takes one: their right and
// bottom edges never wrap, an empty one covers nothing and one reaching far
// past the image is clipped to it. Each hostile rectangle must do exactly
// what its sane equivalent does.
#include <gtest/gtest.h>

#include <string>

#include "tests/vantor/bindings/image_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_image_rectangle_test {

constexpr char16_t kSupport[] =
    u"Quillon4.Image make() { Quillon4.Image i = new Quillon4.Image();\n"
    u"  i.createImage(8, 6, 0x4000001, 32, 0, 1, 0); return i; }\n"
    // A digest of every pixel of an 8 x 6 image.
    u"long digest(Quillon4.Image i) { uint32 c[1]; long s = 0;\n"
    u"  for (int y = 0; y < 6; y++) for (int x = 0; x < 8; x++) {\n"
    u"    i.getPixelARGB(c, x, y); s = (s * 31 + c[0] + 1) % 1000000007; }\n"
    u"  return s; }\n";

// Each method with its rectangle named r (a Pointer or null); the body
// returns what tells one rectangle's outcome from another's.
struct Method {
  const char16_t* name;
  const char16_t* body;
};
constexpr Method kMethods[] = {
    {u"fill", u"i.fillImage(0xFF102030, r); return digest(i);"},
    {u"copy", u"i.copyImage(s, 0, 0, r); return digest(i);"},
    {u"blend", u"i.blendImage(s, 0, 0, r); return digest(i);"},
    {u"convert", u"i.convertImage(s, 0, 0, r); return digest(i);"},
    {u"blendBack", u"i.blendBackImage(s, 0, 0, r); return digest(i);"},
    {u"blendAdd", u"i.blendAddImage(s, 0, 0, r); return digest(i);"},
    {u"blendMul", u"i.blendMulImage(s, 0, 0, r); return digest(i);"},
    {u"halfBlend", u"i.halfBlendImage(s, 0, 0, r); return digest(i);"},
    {u"channel", u"i.putImageChannelTo(0, s, 1, 0, 0, r); return digest(i);"},
    {u"maddChannel", u"i.putImageMAddChannelTo(0, s, 0x40404040, 0, 0, r); return digest(i);"},
    {u"alphaChannel",
     u"i.fillImage(0xFFFFFFFF, null); a.fillImage(0, null); i.blendWithAlphaChannel(a, 256, 0, 0, 0, r);\n"
     u"  return digest(i);"},
    {u"tone", u"i.applyToneFilter(t, t, t, t, r); return digest(i);"},
    {u"lock",
     u"int32 info[10]; Pointer p = i.lockBuffer(info, 1, r); if (p == null) return -1;\n"
     u"  i.unlockBuffer(1); return info[2] * 1000 + info[3];"},
    {u"reference",
     u"Quillon4.Image j = i.newReference(r, 0, -1); if (j == null) return -1;\n"
     u"  return j.getImageWidth() * 1000 + j.getImageHeight();"},
};

// A rectangle {x, y, w, h} (script expressions) and the sane one it must
// equal; "null" for the whole image.
struct Rectangle {
  const char16_t* name;
  const char16_t* words[4];
  const char16_t* same[4];
};
constexpr const char16_t* kWhole[4] = {nullptr, nullptr, nullptr, nullptr};
constexpr const char16_t* kEmpty[4] = {u"0", u"0", u"0", u"0"};
constexpr char16_t kMin[] = u"(-2147483647 - 1)";
constexpr char16_t kMax[] = u"0x7FFFFFFF";
const Rectangle kRectangles[] = {
    // x + w - 1 wraps up to the largest int: once the whole source.
    {u"negativeWidthAtTheLeftEdge", {kMin, u"0", u"-1", u"6"}, {u"0", u"0", u"0", u"0"}},
    {u"negativeSizesAtTheCorner", {kMin, kMin, u"-1", u"-1"}, {u"0", u"0", u"0", u"0"}},
    // x + w - 1 overflows past the largest int.
    {u"farRightAndWide", {u"0x7FFFFFF0", u"0", kMax, u"6"}, {u"0", u"0", u"0", u"0"}},
    {u"farBelowAndTall", {u"0", u"0x7FFFFFF0", u"8", kMax}, {u"0", u"0", u"0", u"0"}},
    // x + w - 1 wraps to a negative edge: once nothing at all.
    {u"insideAndHuge", {u"2", u"2", kMax, kMax}, {u"2", u"2", u"6", u"4"}},
    {u"originAndHuge", {u"0", u"0", kMax, kMax}, {u"0", u"0", u"8", u"6"}},
    {u"aboveLeftAndHuge", {u"-5", u"-3", kMax, kMax}, {u"0", u"0", u"8", u"6"}},
    {u"zeroWidth", {u"3", u"3", u"0", u"2"}, {u"0", u"0", u"0", u"0"}},
    {u"overTheLeftTop", {u"-5", u"-5", u"8", u"8"}, {u"0", u"0", u"3", u"3"}},
};

std::u16string CaseText(const std::u16string& name, const Method& method, const char16_t* const words[4]) {
  std::u16string text = u"long " + name + u"() { Quillon4.Image i = make(); i.fillImage(0x80808080, null);\n";
  text += u"  Quillon4.Image s = make(); s.fillImage(0xFF204060, null);\n";
  text += u"  Quillon4.Image a = new Quillon4.Image(); a.createImage(8, 6, 2, 8, 0, 1, 0); a.fillImage(0x40, null);\n";
  text += u"  uint8 t[256]; for (long k = 0; k < 256; k++) t[k] = 255 - k;\n";
  if (words[0]) {
    text += u"  int32 r[4];";
    for (int k = 0; k < 4; k++) text += u" r[" + std::u16string(1, char16_t(u'0' + k)) + u"] = " + words[k] + u";";
    text += u"\n";
  } else {
    text += u"  Pointer r = null;\n";
  }
  return text + u"  " + method.body + u" }\n";
}

std::u16string Name(const Method& method, const Rectangle& rectangle, bool same) {
  return std::u16string(method.name) + u"_" + rectangle.name + (same ? u"_same" : u"");
}

TEST_F(ImageScript, RectanglesOfEveryMethodClipWithoutWrapping) {
  std::u16string source = kSupport;
  for (const Method& method : kMethods) {
    source += CaseText(std::u16string(method.name) + u"_none", method, kEmpty);
    source += CaseText(std::u16string(method.name) + u"_whole", method, kWhole);
    for (const Rectangle& rectangle : kRectangles) {
      source += CaseText(Name(method, rectangle, false), method, rectangle.words);
      source += CaseText(Name(method, rectangle, true), method, rectangle.same);
    }
  }
  Script(source);
  for (const Method& method : kMethods) {
    const std::string label = LString(method.name).ToMultiByte();
    // The method changes what it covers: an empty rectangle and the whole
    // image tell apart.
    const int64_t none = Value((std::u16string(method.name) + u"_none").c_str());
    EXPECT_NE(none, Value((std::u16string(method.name) + u"_whole").c_str())) << label;
    for (const Rectangle& rectangle : kRectangles)
      EXPECT_EQ(Value(Name(method, rectangle, false).c_str()), Value(Name(method, rectangle, true).c_str()))
          << label << " " << LString(rectangle.name).ToMultiByte();
  }
}

}  // namespace
}  // namespace VantorCompilerTest
