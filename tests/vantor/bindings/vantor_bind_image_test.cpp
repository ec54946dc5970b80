// Image from scripts: the buffer, frames, lock views, counted tables,
// references and atlases; files through paths and File objects (libpng
// reading the saved PNG), pixel operations, shapes and the tone tables
// against tables computed here from their rules.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/image_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_image_test {

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";
constexpr char kOutOfBounds[] = "PointerOutOfBoundsException";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The strength the makers use: the factor narrowed to a float, times 256,
// rounded half to even.
int32_t Strength(double factor) { return int32_t(std::nearbyint(double(float(factor)) * 256.0)); }

std::vector<uint8_t> Table(const std::function<int64_t(int64_t)>& entry) {
  std::vector<uint8_t> table(256);
  for (int64_t i = 0; i < 256; i++) table[size_t(i)] = uint8_t(std::clamp<int64_t>(entry(i), 0, 255));
  return table;
}

std::vector<uint8_t> Multiple(double factor) {
  const int64_t v = std::clamp(Strength(factor), 0, 65536);
  return Table([v](int64_t i) { return std::min<int64_t>(i * v, 65280) >> 8; });
}
std::vector<uint8_t> Brightness(double factor) {
  const int64_t v = std::clamp(Strength(factor), -256, 256);
  return Table([v](int64_t i) { return v <= 0 ? (i * (256 + v)) >> 8 : ((v - 1) * 256 + i * (256 - v)) >> 8; });
}
std::vector<uint8_t> Additional(double factor) {
  const int64_t v = Strength(factor);
  return Table([v](int64_t i) { return i + v; });
}
std::vector<uint8_t> OffsetMultiple(double factor) {
  const int64_t v = Strength(factor);
  return Table([v](int64_t i) { return (((i - 128) * v) >> 8) + 128; });
}
std::vector<uint8_t> Gamma(double factor) {
  const double v = Strength(factor);
  return Table([v](int64_t i) {
    return i == 0 ? 0 : int64_t(std::nearbyint(std::pow(double(i) / 255.0, 256.0 / v) * 255.0));
  });
}

TEST_F(ImageScript, ToneTablesFollowTheirRulesWithTheFactorNarrowedAndRoundedHalfToEven) {
  const struct {
    const char16_t* maker;
    double factor;
    std::vector<uint8_t> expected;
  } cases[] = {
      {u"makeMultipleTone", 1.0, Table([](int64_t i) { return i; })},
      {u"makeMultipleTone", 2.0, Multiple(2.0)},
      {u"makeMultipleTone", -0.5, Table([](int64_t) { return 0; })},
      {u"makeMultipleTone", 300.0, Multiple(300.0)},
      {u"makeBrightnessTone", 3.0, Brightness(1.0)},
      {u"makeBrightnessTone", 0.25, Brightness(0.25)},
      {u"makeBrightnessTone", -0.5, Brightness(-0.5)},
      // 0.5, 1.5 and 2.5 after the product: ties go to the even neighbour.
      {u"makeAdditionalTone", 0.5 / 256, Table([](int64_t i) { return i; })},
      {u"makeAdditionalTone", 1.5 / 256, Table([](int64_t i) { return i + 2; })},
      {u"makeAdditionalTone", 2.5 / 256, Table([](int64_t i) { return i + 2; })},
      // Narrowed to a float first: the tie survives (in double it would
      // round up to 1).
      {u"makeAdditionalTone", 0.5 / 256 + 1e-11, Table([](int64_t i) { return i; })},
      {u"makeAdditionalTone", 0.5, Additional(0.5)},
      {u"makeAdditionalTone", -2.0, Additional(-2.0)},
      {u"makeOffsetMultipleTone", 1.5, OffsetMultiple(1.5)},
      {u"makeOffsetMultipleTone", 0.0, Table([](int64_t) { return 128; })},
      {u"makeGammaTone", 1.0, Table([](int64_t i) { return i; })},
      {u"makeGammaTone", 2.2, Gamma(2.2)},
  };
  // Sanity of the rules themselves on the points the tables are known by.
  ASSERT_EQ(Multiple(2.0)[127], 254);
  ASSERT_EQ(Multiple(2.0)[128], 255);
  std::u16string source;
  for (size_t i = 0; i < std::size(cases); i++) {
    char factor[40];
    std::snprintf(factor, sizeof factor, "%.17g", cases[i].factor);
    source += u"long tone" + Wide(std::to_string(i)) + u"() { uint8 t[256]; Quillon4.Image." + cases[i].maker +
              u"(t, " + Wide(factor) + u"); capture(t, 256); return 0; }\n";
  }
  source += u"long nullTable() { Quillon4.Image.makeGammaTone(null, 1.0); return 0; }\n";
  Script(source);
  for (size_t i = 0; i < std::size(cases); i++) {
    const std::u16string name = u"tone" + Wide(std::to_string(i));
    Value(name.c_str());
    EXPECT_EQ(Captured(), cases[i].expected) << LString(cases[i].maker).ToMultiByte() << " " << cases[i].factor;
  }
  EXPECT_EQ(Raised(u"nullTable"), kNull);
}

// An 8 x 6 ARGB image (pitch 32) made by a script.
constexpr char16_t kMake[] =
    u"Quillon4.Image make() { Quillon4.Image i = new Quillon4.Image();\n"
    u"  i.createImage(8, 6, 0x4000001, 32, 0, 3, 300); return i; }\n";

TEST_F(ImageScript, DescriptionsOfTheBufferAndItsFrames) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    int64_t value;
  } cases[] = {
      {u"width", u"return make().getImageWidth();", 8},
      {u"height", u"return make().getImageHeight();", 6},
      {u"format", u"return make().getImageFormat();", 0x4000001},
      {u"frames", u"return make().getFrameCount();", 3},
      {u"noBufferWidth", u"Quillon4.Image i = new Quillon4.Image(); return i.getImageWidth();", 0},
      {u"noBufferFormat", u"Quillon4.Image i = new Quillon4.Image(); return i.getImageFormat();", 0},
      {u"noBufferSize",
       u"Quillon4.Image i = new Quillon4.Image(); int32* s = i.getImageSize(); return s[0] * 10 + s[1] + 1;", 1},
      {u"size", u"int32* s = make().getImageSize(); return s[0] * 10 + s[1];", 86},
      // Height word 3 and pitch word 8 of the 40-byte record.
      {u"info", u"int32 r[10]; boolean ok = make().getImageInfo(r); return ok ? r[3] * 100 + r[8] : -1;", 632},
      {u"selected",
       u"Quillon4.Image i = make(); i.selectFrame(2, -1); int32 side[1]; side[0] = 7;\n"
       u"  return i.getSelectedFrame(side) * 10 + side[0];", 19},
      // Times in all 64 bits: a cut to 32 would give 5 and frame 0.
      {u"totalTime", u"Quillon4.Image i = make(); i.setAnimationDuration(0x100000005); return i.getTotalTime();",
       0x100000005},
      {u"frameAtTime", u"return make().frameFromMilliSec(250);", 2},
      {u"frameAtLongTime",
       u"Quillon4.Image i = make(); i.setAnimationDuration(0x300000000); return i.frameFromMilliSec(0x200000000);", 2},
      // The engine's -1 (no buffer, no frame) is an unsigned 32-bit value.
      {u"noBufferSelected", u"Quillon4.Image i = new Quillon4.Image(); return i.getSelectedFrame(null);", 4294967295},
      {u"selectedNoSide", u"Quillon4.Image i = make(); i.selectFrame(1, -1); return i.getSelectedFrame(null);", 1},
      {u"sequence",
       u"Quillon4.Image i = make(); int32 t[3]; t[0] = 2; t[1] = 0; t[2] = 1; i.setSequenceTable(t, 3);\n"
       u"  int32 u[3]; long n = i.getSequenceTable(u, 3); return n * 1000 + u[0] * 100 + u[1] * 10 + u[2];", 3201},
      {u"reference",
       u"Quillon4.Image i = make(); int32 r[4]; r[0] = 1; r[1] = 1; r[2] = 5; r[3] = 2;\n"
       u"  Quillon4.Image j = i.newReference(r, 0, -1); return j.getImageWidth() * 10 + j.getImageHeight();", 52},
      // Frames that are not on one sheet make no animation.
      {u"animationOfSeparateFrames",
       u"Quillon4.Image i = make(); int32 r[8]; Quillon4.Image j = i.newAnimationReference(r, 2);\n"
       u"  return j == null ? 1 : 0;", 1},
  };
  std::u16string source = kMake;
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.value) << LString(c.name).ToMultiByte();
}

// A count beyond its Pointer (or negative) raises instead of reading or
// writing; so do missing required records.
TEST_F(ImageScript, CountsAndRecordsOutsideTheirPointersRaise) {
  const struct {
    const char16_t* name;
    const char16_t* body;
  } cases[] = {
      {u"sequenceBeyond", u"int32 t[2]; make().getSequenceTable(t, 3);"},
      {u"sequenceNegative", u"int32 t[2]; make().setSequenceTable(t, -1);"},
      {u"paletteBeyond", u"int32 t[2]; make().getPaletteTable(t, 0x40000001);"},
      {u"paletteSetBeyond", u"int32 t[2]; make().setPaletteTable(t, 3);"},
      {u"animationBeyond", u"int32 r[4]; make().newAnimationReference(r, 2);"},
      {u"shortInfo", u"int32 r[9]; make().getImageInfo(r);"},
      {u"nullInfo", u"make().lockBuffer(null, 1, null);"},
      {u"shortRect", u"int32 r[10]; int32 c[3]; make().lockBuffer(r, 1, c);"},
      {u"shortSide", u"uint8 s[3]; make().getSelectedFrame(s);"},
      {u"atlasWithoutArray", u"int32 p[6]; Quillon4.Image.buildAtlas(null, p, null, null);"},
      {u"atlasWithoutParameters", u"Array a = [make()]; Quillon4.Image.buildAtlas(a, null, null, null);"},
      {u"disposed", u"Quillon4.Image i = make(); i.dispose(); i.getImageWidth();"},
  };
  std::u16string source = kMake;
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" return 0; }\n";
  Script(source);
  for (const auto& c : cases) EXPECT_EQ(Raised(c.name), kNull) << LString(c.name).ToMultiByte();
}

// A lock view spans the lines actually locked (a rectangle's, clipped to
// the image) and dies with the unlock or the release.
TEST_F(ImageScript, LockViewsSpanTheLockedLinesAndEndWithTheUnlock) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    const char* raised;
  } cases[] = {
      {u"lastByte", u"uint8* b = i.lockBuffer(r, 3, null); b[6 * 32 - 1] = 1;", ""},
      {u"pastTheEnd", u"uint8* b = i.lockBuffer(r, 3, null); b[6 * 32] = 1;", kOutOfBounds},
      {u"rectangleLastByte", u"c[1] = 2; c[2] = 8; c[3] = 3; uint8* b = i.lockBuffer(r, 3, c); b[3 * 32 - 1] = 1;", ""},
      {u"rectanglePastItsLines",
       u"c[1] = 2; c[2] = 8; c[3] = 3; uint8* b = i.lockBuffer(r, 3, c); b[3 * 32] = 1;", kOutOfBounds},
      // Four lines from line 2 of six: clipped to 4.
      {u"clippedLastByte",
       u"c[1] = 2; c[2] = 8; c[3] = 100; uint8* b = i.lockBuffer(r, 3, c); b[4 * 32 - 1] = 1;", ""},
      {u"clippedPastItsLines",
       u"c[1] = 2; c[2] = 8; c[3] = 100; uint8* b = i.lockBuffer(r, 3, c); b[4 * 32] = 1;", kOutOfBounds},
      {u"afterUnlock", u"uint8* b = i.lockBuffer(r, 3, null); b[0] = 1; i.unlockBuffer(3); long v = b[0];", kOutOfBounds},
      {u"afterRelease", u"uint8* b = i.lockBuffer(r, 3, null); i.releaseBuffer(); long v = b[0];", kOutOfBounds},
  };
  std::u16string source = kMake;
  for (const auto& c : cases)
    source += std::u16string(u"long ") + c.name + u"() { Quillon4.Image i = make(); int32 r[10]; int32 c[4];\n  " +
              c.body + u" return 0; }\n";
  Script(source);
  for (const auto& c : cases) {
    const std::string raised = Raised(c.name);
    EXPECT_EQ(raised.substr(0, std::strlen(c.raised)), c.raised) << LString(c.name).ToMultiByte() << ": " << raised;
  }
}

// An area right of column 0 (a rectangle's, or a reference's within its
// image) ends at its last pixel, not a whole pitch later: on the bottom
// lines that was past the end of the image's pixels.
TEST_F(ImageScript, LockViewsRightOfColumnZeroEndAtTheirLastPixel) {
  const struct {
    const char16_t* name;
    const char16_t* lock;
  } cases[] = {
      {u"rectangle", u"uint8* b = i.lockBuffer(r, 3, c);"},
      {u"reference", u"Quillon4.Image s = i.newReference(c, 0, 0); uint8* b = s.lockBuffer(r, 3, null);"},
  };
  std::u16string source = kMake;
  for (const auto& c : cases)
    for (const char16_t* index : {u"183", u"184"})
      source += std::u16string(u"long ") + c.name + index +
                u"() { Quillon4.Image i = make(); int32 r[10]; int32 c[4]; c[0] = 2; c[2] = 6; c[3] = 6;\n  " + c.lock +
                u" b[" + index + u"] = 1; return r[2] * 10 + r[3]; }\n";
  Script(source);
  for (const auto& c : cases) {
    const std::string name = LString(c.name).ToMultiByte();
    // Five whole lines of 32 bytes and the six pixels of the last.
    EXPECT_EQ(Value((std::u16string(c.name) + u"183").c_str()), 66) << name;
    const std::string raised = Raised((std::u16string(c.name) + u"184").c_str());
    EXPECT_EQ(raised.substr(0, std::strlen(kOutOfBounds)), kOutOfBounds) << name << ": " << raised;
  }
}

// A frame count beyond the engine's limit is refused at once rather than
// allocated frame by frame until the machine runs out of memory.
TEST_F(ImageScript, FrameCountsBeyondTheLimitAreRefused) {
  const struct {
    const char16_t* frames;
    int64_t created;
  } cases[] = {
      {u"65536", 1}, {u"65537", 0}, {u"0x7fffffff", 0}, {u"-1", 0},
      // 600 frames of four megabytes: more than one block may hold.
      {u"600", 0},
  };
  std::u16string source;
  for (size_t k = 0; k < std::size(cases); k++) {
    const bool large = std::u16string(cases[k].frames) == u"600";
    source += u"long frames" + Wide(std::to_string(k)) + u"() { Quillon4.Image i = new Quillon4.Image();\n  boolean ok = i.createImage(" +
              (large ? u"1024, 1024" : u"1, 1") + u", 0x4000001, 32, 0, " + cases[k].frames +
              u", 0); return (ok ? 1 : 0) * 100000 + (ok ? i.getFrameCount() : 0); }\n";
  }
  Script(source);
  for (size_t k = 0; k < std::size(cases); k++)
    EXPECT_EQ(Value((u"frames" + Wide(std::to_string(k))).c_str()), cases[k].created * 165536)
        << LString(cases[k].frames).ToMultiByte();
}

TEST_F(ImageScript, AtlasesTakeTheImagesOfTheArrayWithinCheckedSides) {
  Script(std::u16string(kMake) +
         u"long atlas(int32 maxSide) { Quillon4.Image a = make(); Quillon4.Image b = new Quillon4.Image();\n"
         u"  b.createImage(5, 3, 0x4000001, 32, 0, 1, 0); Array list = [a, \"not an image\", b];\n"
         u"  int32 p[6]; p[4] = maxSide; p[5] = maxSide; int32 n[2]; int32 e[6];\n"
         u"  Quillon4.Image atlas = Quillon4.Image.buildAtlas(list, p, n, e);\n"
         u"  if (atlas == null) return -1;\n"
         u"  int32 r[4]; if (!b.getReferenceRectOfAtlas(r, 0)) return -2;\n"
         u"  return r[2] * 10 + r[3]; }\n"
         u"long atlas64() { return atlas(64); }\n"
         u"long atlasTooLarge() { return atlas(16385); }\n"
         u"long atlasOfNoSide() { return atlas(0); }\n");
  EXPECT_EQ(Value(u"atlas64"), 53);
  EXPECT_EQ(Value(u"atlasTooLarge"), -1);
  EXPECT_EQ(Value(u"atlasOfNoSide"), -1);
}

// Pixels with distinct bytes (opaque: PNG keeps straight alpha).
constexpr char16_t kPainted[] =
    u"Quillon4.Image painted() { Quillon4.Image i = new Quillon4.Image(); i.createImage(8, 6, 0x4000001, 32, 0, 1, 0);\n"
    u"  int32 r[10]; uint8* b = i.lockBuffer(r, 3, null);\n"
    u"  for (long k = 0; k < 192; k++) b[k] = k % 4 == 3 ? 255 : k * 7 + 3; i.unlockBuffer(3); return i; }\n"
    u"long pixelsOf(Quillon4.Image i) { int32 r[10]; uint8* b = i.lockBuffer(r, 1, null);\n"
    u"  if (b == null) return -1; capture(b, r[3] * r[8]); i.unlockBuffer(1); return r[2] * 10 + r[3]; }\n";

TEST_F(ImageScript, SavedImagesLoadBackByteEqualThroughPathsAndFiles) {
  const TempDir dir;
  const std::u16string path = Wide(dir.Path() + "/saved.png");
  const std::u16string other = Wide(dir.Path() + "/written.png");
  Script(std::u16string(kMake) + kPainted +
         u"long original() { return pixelsOf(painted()); }\n"
         u"long save() { return painted().saveImage(\"" + path + u"\", \"image/png\", null) ? 1 : 0; }\n"
         u"long load() { Quillon4.Image j = new Quillon4.Image();\n"
         u"  if (!j.loadImage(\"" + path + u"\", null, 0)) return -2; return pixelsOf(j); }\n"
         u"long write() { File f = new File(\"" + other + u"\", File.modeCreate); int32 q[2]; q[0] = 1; q[1] = 256;\n"
         u"  boolean ok = painted().writeImage(f, \"image/png\", q); f.close(); return ok ? 1 : 0; }\n"
         u"long read() { File f = new File(\"" + other + u"\", File.modeRead); Quillon4.Image j = new Quillon4.Image();\n"
         u"  boolean ok = j.readImage(f, \"\", 0); f.close(); return ok ? pixelsOf(j) : -2; }\n"
         u"long readNull() { Quillon4.Image j = new Quillon4.Image(); j.readImage(null, null, 0); return 0; }\n"
         u"long shortParameters() { int32 q[1]; painted().saveImage(\"" + path + u"\", null, q); return 0; }\n"
         u"long loadMissing() { Quillon4.Image j = new Quillon4.Image();\n"
         u"  return j.loadImage(\"" + Wide(dir.Path()) + u"/missing.png\", null, 0) ? 1 : 0; }\n");
  ASSERT_EQ(Value(u"original"), 86);
  const std::vector<uint8_t> original = Captured();
  ASSERT_EQ(original.size(), 192u);
  ASSERT_EQ(Value(u"save"), 1);
  EXPECT_EQ(Value(u"load"), 86);
  EXPECT_EQ(Captured(), original);
  ASSERT_EQ(Value(u"write"), 1);
  EXPECT_EQ(Value(u"read"), 86);
  EXPECT_EQ(Captured(), original);
  EXPECT_EQ(Raised(u"readNull"), kNull);
  EXPECT_EQ(Raised(u"shortParameters"), kNull);
  EXPECT_EQ(Value(u"loadMissing"), 0);

  // libpng reads the saved file as the script painted it: BGRA bytes are
  // the little-endian 0xAARRGGBB words.
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  const std::string narrow(path.begin(), path.end());
  ASSERT_NE(png_image_begin_read_from_file(&decoded, narrow.c_str()), 0);
  decoded.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> oracle(PNG_IMAGE_SIZE(decoded));
  ASSERT_NE(png_image_finish_read(&decoded, nullptr, oracle.data(), 0, nullptr), 0);
  EXPECT_EQ(decoded.width, 8u);
  EXPECT_EQ(decoded.height, 6u);
  EXPECT_EQ(oracle, original);
}

TEST_F(ImageScript, PixelOperationsOnWholeImagesAndPairs) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    int64_t value;
  } cases[] = {
      {u"fill", u"i.fillImage(0xFF102030, null); i.getPixelARGB(c, 7, 5); return c[0];", 0xFF102030},
      {u"fillRectangle",
       u"i.fillImage(0xFF102030, null); int32 r[4]; r[0] = 2; r[1] = 2; r[2] = 1; r[3] = 1;\n"
       u"  i.fillImage(0x80FFFFFF, r); i.getPixelARGB(c, 2, 2); uint32 a = c[0]; i.getPixelARGB(c, 3, 2);\n"
       u"  return a * 0 + (a == 0x80FFFFFF ? 1 : 0) + (c[0] == 0xFF102030 ? 10 : 0);", 11},
      {u"pixelOutside", u"return i.getPixelARGB(c, 8, 0) ? 1 : 0;", 0},
      // Halving an image into itself: this image is locked once, as both.
      {u"halfBlendWithItself",
       u"i.fillImage(0xFF804020, null); boolean ok = i.halfBlendImage(i, 0, 0, null);\n"
       u"  i.getPixelARGB(c, 3, 3); return ok && c[0] == 0xFF804020 ? 1 : 0;", 1},
      {u"copy",
       u"i.fillImage(0xFF000000, null); Quillon4.Image s = make(); s.fillImage(0xFFABCDEF, null);\n"
       u"  int32 r[4]; r[2] = 2; r[3] = 2; i.copyImage(s, 5, 4, r); i.getPixelARGB(c, 6, 5); uint32 inside = c[0];\n"
       u"  i.getPixelARGB(c, 4, 4); return (inside == 0xFFABCDEF ? 1 : 0) + (c[0] == 0xFF000000 ? 10 : 0);", 11},
      {u"toneFilter",
       u"i.fillImage(0xFF102030, null); uint8 t[256]; for (long k = 0; k < 256; k++) t[k] = 255 - k;\n"
       u"  boolean ok = i.applyToneFilter(t, t, t, t, null); i.getPixelARGB(c, 0, 0);\n"
       u"  return ok && c[0] == 0x00EFDFCF ? 1 : 0;", 1},
      // Each byte of the colour times the grey level: 128 x (0xFF + 1) >> 8.
      {u"colourFromGrey",
       u"Quillon4.Image g = new Quillon4.Image(); g.createImage(4, 2, 2, 8, 0, 1, 0); g.fillImage(0x80, null);\n"
       u"  boolean ok = i.createColorImageFromGrayscale(g, 0xFFFFFFFF); i.getPixelARGB(c, 3, 1);\n"
       u"  return (ok ? 100 : 0) + i.getImageWidth() * 10 + (c[0] == 0x80808080 ? 1 : 0);", 141},
      // A source that is no grey image: made and filled, then false.
      {u"colourFromNoGrey",
       u"boolean ok = i.createColorImageFromGrayscale(make(), 0xFF0000FF); i.getPixelARGB(c, 1, 1);\n"
       u"  return (ok ? 100 : 0) + i.getImageWidth() * 10 + (c[0] == 0xFF0000FF ? 1 : 0);", 81},
      {u"polygonOfTwoPoints",
       u"Quillon4.Image s = new Quillon4.Image(); int32 o[2]; float p[4]; p[2] = 5.0;\n"
       u"  return (s.createFilledPolygonShape(o, p, 2, 1.0) ? 1 : 0) + s.getImageWidth() * 10;", 0},
      {u"triangle",
       u"Quillon4.Image s = new Quillon4.Image(); int32 o[2]; o[0] = 9; o[1] = 9; float p[6];\n"
       u"  p[0] = 2.0; p[1] = 3.0; p[2] = 10.0; p[3] = 3.0; p[4] = 2.0; p[5] = 11.0;\n"
       u"  boolean ok = s.createFilledPolygonShape(o, p, 3, 1.0);\n"
       u"  return (ok ? 10000 : 0) + s.getImageFormat() * 1000 + o[0] * 10 + o[1];", 12023},
      {u"enlargeHalf",
       u"Quillon4.Image s = make(); s.fillImage(0xFF202020, null); i.createImage(4, 3, 0x4000001, 32, 0, 1, 0);\n"
       u"  return i.enlargeHalfImage(s) ? 1 : 0;", 1},
      {u"blendWithItsOwnAlpha",
       u"Quillon4.Image a = new Quillon4.Image(); a.createImage(8, 6, 2, 8, 0, 1, 0); a.fillImage(0, null);\n"
       u"  i.fillImage(0xFFFFFFFF, null); boolean ok = i.blendWithAlphaChannel(a, 256, 0, 0, 0, null);\n"
       u"  i.getPixelARGB(c, 0, 0); return ok && c[0] == 0 ? 1 : 0;", 1},
  };
  std::u16string source = kMake;
  for (const auto& c : cases)
    source += std::u16string(u"long ") + c.name + u"() { Quillon4.Image i = make(); uint32 c[1];\n  " + c.body +
              u" }\n";
  Script(source);
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.value) << LString(c.name).ToMultiByte();
}

// Fewer than three points make no shape: refused before the table is
// read, the image as it was; three make one. Both makers, 0 to 3 points,
// in a table of exactly that many.
TEST_F(ImageScript, ShapesOfFewerThanThreePointsAreRefusedBeforeAnyCopy) {
  const struct {
    const char16_t* maker;
    int count;
    int64_t value;
  } cases[] = {
      {u"createFilledPolygonShape", 0, 86}, {u"createFilledPolygonShape", 1, 86},
      {u"createFilledPolygonShape", 2, 86}, {u"createFilledPolygonShape", 3, 1099},
      {u"createFilledBezierShape", 0, 86},  {u"createFilledBezierShape", 1, 86},
      {u"createFilledBezierShape", 2, 86},  {u"createFilledBezierShape", 3, 1099},
  };
  std::u16string source = kMake;
  int index = 0;
  for (const auto& c : cases) {
    const std::u16string count = Wide(std::to_string(c.count));
    // A table of count points (a one-byte one for none): (2, 3), (10, 3),
    // (2, 11), so three make a 9 x 9 shape.
    source += u"long shape" + Wide(std::to_string(index++)) + u"() { Quillon4.Image i = make(); int32 o[2];\n";
    source += c.count ? u"  float p[" + Wide(std::to_string(2 * c.count)) + u"];\n" : u"  uint8 p[1];\n";
    for (int k = 0; k < c.count; k++)
      source += u"  p[" + Wide(std::to_string(2 * k)) + u"] = " + (k == 1 ? u"10.0" : u"2.0") + u"; p[" +
                Wide(std::to_string(2 * k + 1)) + u"] = " + (k == 2 ? u"11.0" : u"3.0") + u";\n";
    source += u"  boolean ok = i." + std::u16string(c.maker) + u"(o, p, " + count + u", 1.0);\n";
    source += u"  return (ok ? 1000 : 0) + i.getImageWidth() * 10 + i.getImageHeight(); }\n";
  }
  Script(source);
  for (int k = 0; k < index; k++)
    EXPECT_EQ(Value((u"shape" + Wide(std::to_string(k))).c_str()), cases[k].value)
        << LString(cases[k].maker).ToMultiByte() << " " << cases[k].count;
}

// One image on two script threads: one creates and releases its buffer,
// the other reads a pixel; the image's calls take turns, so every create
// succeeds and no read meets a freed buffer.
TEST_F(ImageScript, AnImageSharedByTwoScriptThreadsTakesTheirCallsInTurn) {
  Script(u"Quillon4.Image shared;\n"
         u"long make() { shared = new Quillon4.Image(); return 0; }\n"
         u"long creator() { long ok = 0; for (int i = 0; i < 3000; i++) {\n"
         u"  if (shared.createImage(16, 12, 0x4000001, 32, 0, 1, 0)) ok++;\n"
         u"  shared.releaseBuffer(); } return ok; }\n"
         u"long reader() { uint32 c[1]; for (int i = 0; i < 30000; i++) shared.getPixelARGB(c, 3, 2); return 30000; }\n"
         u"long end() { shared = null; return 0; }\n");
  Value(u"make");
  LFunctionObj* lives[2] = {Global(u"creator"), Global(u"reader")};
  ASSERT_NE(lives[0], nullptr);
  ASSERT_NE(lives[1], nullptr);
  const std::array<int64_t, 2> results = CallSideBySide(lives[0], lives[1]);
  EXPECT_EQ(results[0], 3000);
  EXPECT_EQ(results[1], 30000);
  Value(u"end");
}

// The same race through the other ways a call reaches the shared image: as
// the source of another image's call, and through a second script object
// for the same engine image (a sprite's attached image handed back). Each
// takes the shared image's call lock, so no call meets a freed buffer.
TEST_F(ImageScript, EveryCallReachingASharedImageTakesItsTurn) {
  const struct {
    const char16_t* name;
    const char16_t* use;  // one call on the shared image through another way
    const char16_t* calls;
  } cases[] = {
      {u"copyImage", u"target.copyImage(shared, 0, 0, null);", u"6000"},
      {u"blendAddImage", u"target.blendAddImage(shared, 1, 1, null);", u"6000"},
      {u"putImageChannelTo", u"target.putImageChannelTo(0, shared, 1, 0, 0, null);", u"6000"},
      {u"orthogonalRotate", u"target.orthogonalRotate(shared, 90);", u"6000"},
      {u"enlargeHalfImage", u"target.enlargeHalfImage(shared);", u"6000"},
      {u"createColorImageFromGrayscale", u"target.createColorImageFromGrayscale(shared, 0xFF00FF);", u"6000"},
      {u"handed-out object", u"uint32 c[1]; handed.getPixelARGB(c, 3, 2);", u"30000"},
  };
  std::u16string source =
      u"Quillon4.Image shared; Quillon4.Image target; Quillon4.Image handed; Quillon4.Sprite holder;\n"
      u"long make() { shared = new Quillon4.Image(); target = new Quillon4.Image();\n"
      u"  target.createImage(24, 24, 0x4000001, 32, 0, 1, 0); holder = new Quillon4.Sprite();\n"
      u"  holder.attachImage(shared, null); handed = holder.getAttachedImage(); return 0; }\n"
      u"long creator() { long ok = 0; for (int i = 0; i < 3000; i++) {\n"
      u"  if (shared.createImage(16, 12, 0x4000001, 32, 0, 1, 0)) ok++;\n"
      u"  shared.releaseBuffer(); } return ok; }\n"
      u"long end() { holder = null; handed = null; shared = null; target = null; return 0; }\n";
  int index = 0;
  for (const auto& c : cases)
    source += u"long user" + Wide(std::to_string(index++)) + u"() { for (int i = 0; i < " + c.calls + u"; i++) { " +
              c.use + u" } return " + c.calls + u"; }\n";
  Script(source);
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(LString(cases[k].name).ToMultiByte());
    Value(u"make");
    LFunctionObj* lives[2] = {Global(u"creator"), Global((u"user" + Wide(std::to_string(k))).c_str())};
    ASSERT_NE(lives[0], nullptr);
    ASSERT_NE(lives[1], nullptr);
    const std::array<int64_t, 2> results = CallSideBySide(lives[0], lives[1]);
    EXPECT_EQ(results[0], 3000);
    EXPECT_EQ(results[1], std::stoll(LString(cases[k].calls).ToMultiByte()));
    Value(u"end");
  }
}

TEST_F(ImageScript, MissingSourcesAndRecordsOfPixelOperationsRaise) {
  const struct {
    const char16_t* name;
    const char16_t* body;
  } cases[] = {
      {u"copyNull", u"i.copyImage(null, 0, 0, null);"},
      {u"blendBackNull", u"i.blendBackImage(null, 0, 0, null);"},
      {u"blendAddNull", u"i.blendAddImage(null, 0, 0, null);"},
      {u"channelNull", u"i.putImageChannelTo(0, null, 1, 0, 0, null);"},
      {u"rotateNull", u"i.orthogonalRotate(null, 90);"},
      {u"greyNull", u"i.createColorImageFromGrayscale(null, 0);"},
      {u"pixelNull", u"i.getPixelARGB(null, 0, 0);"},
      {u"shortRectangle", u"int32 r[3]; i.fillImage(0, r);"},
      {u"toneNull", u"uint8 t[256]; i.applyToneFilter(t, t, null, t, null);"},
      {u"toneShort", u"uint8 t[256]; uint8 u[255]; i.applyToneFilter(t, t, t, u, null);"},
      {u"pointsBeyond", u"int32 o[2]; float p[4]; i.createFilledPolygonShape(o, p, 3, 1.0);"},
      {u"pointsNegative", u"int32 o[2]; float p[4]; i.createFilledBezierShape(o, p, -1, 1.0);"},
      {u"originNull", u"float p[6]; i.createFilledPolygonShape(null, p, 3, 1.0);"},
  };
  std::u16string source = kMake;
  for (const auto& c : cases)
    source += std::u16string(u"long ") + c.name + u"() { Quillon4.Image i = make();\n  " + c.body + u" return 0; }\n";
  Script(source);
  for (const auto& c : cases) EXPECT_EQ(Raised(c.name), kNull) << LString(c.name).ToMultiByte();
}

// An engine image whose lines run bottom-up (as a device section's do): 4
// lines of 16 bytes, the first line last in memory; a rectangle locks from
// its top line.
class BottomUpImage : public MirelGL::MGLImage {
 public:
  BottomUpImage() { s_last = this; }
  ~BottomUpImage() override { s_last = nullptr; }
  void* LockBuffer(MirelGL::MGLImageInfo* info, int32_t, const MirelGL::MGLImageRect* rect) override {
    const int32_t top = rect ? std::clamp(rect->y, 0, 3) : 0;
    const int32_t lines = rect ? std::clamp(rect->y + rect->h, 0, 4) - top : 4;
    *info = MirelGL::MGLImageInfo();
    info->format = MirelGL::formatARGB;
    info->depth = 32;
    info->width = 4;
    info->height = lines;
    info->pitchPixel = 4;
    info->pitchLine = -16;
    return pixels + (3 - top) * 16;
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }
  int32_t GetImageInfo(MirelGL::MGLImageInfo* info) override {
    LockBuffer(info, 1, nullptr);
    return 0;
  }

  uint8_t pixels[64] = {};
  static BottomUpImage* s_last;
};
BottomUpImage* BottomUpImage::s_last = nullptr;

// What look() saw of the last bottom-up image.
std::vector<uint8_t>& Seen() {
  static std::vector<uint8_t> seen;
  return seen;
}
void LookAtBottomUp(LContext&) { Seen().assign(BottomUpImage::s_last->pixels, BottomUpImage::s_last->pixels + 64); }

void MakeBottomUp(LContext& context) {
  Vantor::Binding::ReturnNewEngineObject(context, u"Quillon4.Image", new BottomUpImage);
}

// The view starts at the lowest line and spans |height x pitch| bytes.
TEST_F(ImageScript, ABottomUpLockViewStartsAtItsLowestLine) {
  m_vm->AddNativeFunction(u"bottomUp", MakeBottomUp);
  // The image lives while the script runs: look() copies its bytes then.
  std::vector<uint8_t>& seen = Seen();
  m_vm->AddNativeFunction(u"look", LookAtBottomUp);
  Source(u"@include \"quillon4.vtnx\"\nnative Quillon4.Image bottomUp();\nnative void look();\n"
         u"long whole() { Quillon4.Image i = bottomUp(); int32 r[10]; uint8* b = i.lockBuffer(r, 3, null);\n"
         u"  b[0] = 1; b[63] = 2; look(); try { b[64] = 3; } catch (Exception e) { return r[8]; } return 0; }\n"
         u"long lines() { Quillon4.Image i = bottomUp(); int32 r[10]; int32 c[4]; c[1] = 1; c[2] = 4; c[3] = 2;\n"
         u"  uint8* b = i.lockBuffer(r, 3, c); b[0] = 4; b[31] = 5; look();\n"
         u"  try { b[32] = 6; } catch (Exception e) { return 1; } return 0; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Value(u"whole"), -16);
  ASSERT_EQ(seen.size(), 64u);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[63], 2);
  // Lines 1 and 2 of 4, bottom-up: bytes 16 to 47.
  EXPECT_EQ(Value(u"lines"), 1);
  ASSERT_EQ(seen.size(), 64u);
  EXPECT_EQ(seen[16], 4);
  EXPECT_EQ(seen[47], 5);
  EXPECT_EQ(BottomUpImage::s_last, nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest
