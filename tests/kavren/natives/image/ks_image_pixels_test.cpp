// "Image": pixel operations, tone tables and atlases from scripts; every
// lock the operations take is released.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image.h"
#include "kavren/natives/sprite/sprite_test_support.h"


namespace ks_image_pixels_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLImageObject;

// Runs small scripts on images kept under names in the script machine and compares the text they
// return with fixed answers. Scripts read pixels back through px, which takes and releases a read
// lock itself, while ExpectUnlocked probes the same image from the engine side. A result that
// begins with "!" is the message of an error the script raised. The rows of a table run in order
// on the same kept images, so a row may build on pixels an earlier one left.
class ImagePixels : public sprite_test::SpriteMachineTest {
 protected:
  // No lock left: a write lock is free and a further unlock fails.
  void ExpectUnlocked(const char16_t* name) {
    MGLImageObject* image = EngineOf<MGLImageObject>(name);
    // An ASSERT in a helper ends the helper, not the test that called it.
    ASSERT_NE(image, nullptr);
    MirelGL::MGLImageInfo info;
    // A lock of either kind left behind by an operation makes this request fail and return null.
    ASSERT_NE(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr), nullptr);
    EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockWrite), 0);
    // The probe's own lock is back by now, so there is nothing to release and the answer must be
    // non-zero.
    EXPECT_NE(image->UnlockBuffer(MGLImageObject::lockRead), 0);
  }
};

// Pixel (x, y) of an image as a number.
constexpr const char16_t* kPixel =
    u"function px(i, x, y) { var f = new Image.BufferInfo(); var p = i.lockBuffer(f, Image.lockRead); "
    u"var v = 0; if (p != null) { for (var k = 3; k >= 0; k--) v = v * 256 + (p + (y * f.pitchLine + "
    u"x * f.pitchPixel + k))[0]; i.unlockBuffer(Image.lockRead); } return v; } ";

// Half-blending takes the mean of each byte and rounds down: 0x01 and 0x02 give (1 + 2) / 2 = 1,
// so the answer is 0x01010101 = 16843009. A 24-bit RGB and a 32-bit ARGB image refuse each other
// in both directions.
TEST_F(ImagePixels, FillCopyAndHalfBlend) {
  ASSERT_TRUE(Keep(u"a", u"var i = new Image(); i.createImage(3, 2, Image.formatARGB); return i;"));
  ASSERT_TRUE(Keep(u"b", u"var i = new Image(); i.createImage(3, 2, Image.formatARGB); return i;"));
  // px puts the byte at offset 3 on top and the one at offset 0 at the bottom, so 0xFF00FF00 reads
  // back as the same number, 4278255360. A failed lock reads as 0.
  const std::u16string prelude = kPixel;
  // Row order matters. The second row leaves a at 0xFF00FF00 except for pixel (1, 0). The third
  // copies b to (2, 1), where a 3 x 2 target has room for one pixel, so (1, 1) keeps its value.
  // The fourth reads (0, 0) again to show that refused sources changed nothing.
  const std::u16string cases[][2] = {
      {u"return \"\" + a.fillImage(0x01010101) + b.fillImage(0x02020202) + a.halfBlendImage(b) + \",\" + px(a, 2, 1);",
       u"truetruetrue,16843009"},
      {u"a.fillImage(0xFF00FF00); return \"\" + a.fillImage(0x11223344, new Rect(1, 0, 1, 1)) + \",\" + px(a, 0, 0) + "
       u"\",\" + px(a, 1, 0);",
       u"true,4278255360,287454020"},
      {u"b.fillImage(0x80808080); return \"\" + a.copyImage(b, 2, 1) + \",\" + px(a, 2, 1) + \",\" + px(a, 1, 1);",
       u"true,2155905152,4278255360"},
      // No image: false, nothing changed.
      {u"var d = new Image(); d.dispose(); return \"\" + a.copyImage(null) + a.copyImage(d) + a.blendImage(new Image()) + "
       u"\",\" + px(a, 0, 0);",
       u"falsefalsefalse,4278255360"},
      {u"var c = new Image(); c.createImage(3, 2, Image.formatRGB, 24); return \"\" + a.halfBlendImage(c) + "
       u"c.halfBlendImage(a);",
       u"falsefalse"},
      {u"return new Image().fillImage(0) + \",\" + a.enlargeHalfImage(null) + \",\" + a.orthogonalRotate(null, 90);",
       u"false,false,false"},
  };
  // Later rows still run after a failure, but may then fail too, as they share a and b.
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  // b was the source of a blend and a copy, so a lock left on either side shows. The probe looks
  // images up by name and has to come before Forget.
  ExpectUnlocked(u"a");
  ExpectUnlocked(u"b");
  Forget(u"a");
  Forget(u"b");
}

TEST_F(ImagePixels, ToneTables) {
  // The four bytes differ, so the answer shows which of them a table changed.
  ASSERT_TRUE(Keep(u"a", u"var i = new Image(); i.createImage(2, 1, Image.formatARGB); i.fillImage(0x80402010); "
                         u"return i;"));
  // same returns the first index where the table differs from the wanted function, or -1 when all
  // 256 entries agree.
  const std::u16string prelude = std::u16string(kPixel) +
                                 u"function same(t, n) { for (var k = 0; k < 256; k++) if (t[k] != n(k)) return k; "
                                 u"return -1; } ";
  // For toneMultiple 256 is a factor of one. Brightness -64 takes 255 to 191, and adding 16 takes
  // 250 to 255 instead of 266. The second table of filterToneTable works on the byte at offset 1:
  // 0x20 becomes 0x30, and 0x80403010 is 2151690256. The last row expects that number again, since
  // a table of 100 bytes is refused and the pixel stays as the row before left it.
  const std::u16string cases[][2] = {
      {u"var t = new Uint8Pointer(256); Image.makeToneFilter(t, 256, Image.toneMultiple); "
       u"return same(t, function(k) { return k; });",
       u"-1"},
      // An unknown type makes a brightness table.
      {u"var t = new Uint8Pointer(256); var u = new Uint8Pointer(256); Image.makeToneFilter(t, -64, 7); "
       u"Image.makeToneFilter(u, -64, Image.toneBrightness); return same(t, function(k) { return u[k]; }) + \",\" + t[255];",
       u"-1,191"},
      {u"var t = new Uint8Pointer(256); Image.makeToneFilter(t, 16, Image.toneAdditional); "
       u"return \"\" + t[0] + \",\" + t[250];",
       u"16,255"},
      {u"Image.makeToneFilter(null, 1, 1);", u"!Image.makeToneFilter 引数が null です"},
      // A short table is not written.
      {u"var t = new Uint8Pointer(100); t[5] = 9; Image.makeToneFilter(t, 16, Image.toneAdditional); return t[5];",
       u"9"},
      {u"var t = new Uint8Pointer(256); Image.makeToneFilter(t, 16, Image.toneAdditional); "
       u"return \"\" + a.filterToneTable(null, t, null, null) + \",\" + px(a, 0, 0);",
       u"true,2151690256"},
      {u"var t = new Uint8Pointer(100); return \"\" + a.filterToneTable(t, null, null, null) + \",\" + px(a, 0, 0);",
       u"false,2151690256"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  ExpectUnlocked(u"a");
  Forget(u"a");
}

// With no image to pack, buildAtlas answers null even if the parameter is null; with one image
// present, the null parameter raises an error.
TEST_F(ImagePixels, AtlasesPackFramesAndRememberThem) {
  // img paints the top left pixel 0xFF0000FF over the fill, so a margin pixel tells which edge
  // pixel it was copied from.
  const std::u16string prelude = std::u16string(kPixel) +
                                 u"function img(w, h, f, c) { var i = new Image(); i.createImage(w, h, f); "
                                 u"i.fillImage(c); i.fillImage(0xFF0000FF, new Rect(0, 0, 1, 1)); return i; } "
                                 u"function list(a, b) { var l = new Image[2]; l[0] = a; l[1] = b; return l; } ";
  // In the margin row the diagonal neighbour of a's corner reads 255 (0x0000FF), copied from that
  // corner, and the pixel right of its lower row reads 65280 (0x00FF00), copied from the fill. The
  // mask 0xFFFFFF leaves the top byte out of the check. "22" is the width and height of a's
  // rectangle, one after the other: the margin lies outside it.
  const std::u16string cases[][2] = {
      {u"return Image.buildAtlas(new Image[0], null) == null;", u"true"},
      {u"return Image.buildAtlas(list(null, null), null) == null;", u"true"},
      {u"Image.buildAtlas(list(img(2, 2, Image.formatARGB, 0), null), null);", u"!Image.buildAtlas の引数が null です"},
      // Margin 1: an image without alpha repeats its edge into the margin,
      // one with alpha keeps the margin clear.
      {u"var a = img(2, 2, Image.formatRGB, 0xFF00FF00); var b = img(2, 2, Image.formatARGB, 0x8000FF00); "
       u"var p = new Image.BuildAtlasParam(); p.nMargin = 1; p.sizeAtlasMin.w = 16; p.sizeAtlasMin.h = 16; "
       u"p.sizeAtlasMax.w = 64; p.sizeAtlasMax.h = 64; var t = Image.buildAtlas(list(a, b), p); "
       u"var ra = new Rect(); var rb = new Rect(); var ta = a.getReferenceRectOfAtlas(ra); b.getReferenceRectOfAtlas(rb); "
       u"return \"\" + (px(ta, ra.x + 1, ra.y) == px(t, ra.x + 1, ra.y) && ta.getImageSize().w == t.getImageSize().w) + \",\" + ra.w + ra.h + \",\" + (px(t, ra.x - 1, ra.y - 1) & 0xFFFFFF) + \",\" + "
       u"(px(t, ra.x + 2, ra.y + 1) & 0xFFFFFF) + \",\" + px(t, rb.x - 1, rb.y) + \",\" + "
       u"(px(t, rb.x + 1, rb.y) & 0xFFFFFF);",
       u"true,22,255,65280,0,65280"},
      {u"var r = new Rect(); return img(2, 2, Image.formatARGB, 0).getReferenceRectOfAtlas(r) == null;", u"true"},
      {u"img(2, 2, Image.formatARGB, 0).getReferenceRectOfAtlas(null);",
       u"!Image.getReferenceRectOfAtlas の引数が null です"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
}

// The pointer receives image indexes, the largest image first: sizes 4, 8 and 2 give 1, 0, 2.
// Index 0 is also what ends a shorter list, so a reader needs the returned count to tell the two
// apart.
TEST_F(ImagePixels, EstimatedAtlasesAndTheirIndexLists) {
  const std::u16string prelude =
      u"function img(w, h, n) { var i = new Image(); i.createImage(w, h, Image.formatARGB, 32, 0, n); return i; } "
      u"function list(a, b, c) { var l = new Image[3]; l[0] = a; l[1] = b; l[2] = c; return l; } ";
  // The presets 7 and 9 show which entries are written. With limit 16 the 40 x 40 image drops out
  // and the last entry turns from 7 to 0. Images with 3 and 2 frames count as 5, yet u[3] keeps
  // its 9. A pointer of one entry gets index 1, the 8 x 8 image, while the result is still the
  // full count of 2.
  const std::u16string cases[][2] = {
      {u"var s = new Size(); var u = new Uint32Pointer(3); u[0] = 7; u[1] = 7; u[2] = 7; "
       u"var n = Image.estimateAtlasSize(s, list(img(4, 4, 1), img(8, 8, 1), img(2, 2, 1)), false, 0, 0, u); "
       u"return \"\" + n + \",\" + s.w + \"x\" + s.h + \",\" + u[0] + u[1] + u[2];",
       u"3,16x16,102"},
      // A limit below the big frame: it is left out, the list ends in 0.
      {u"var s = new Size(); var u = new Uint32Pointer(3); u[2] = 7; "
       u"var n = Image.estimateAtlasSize(s, list(img(4, 4, 1), img(40, 40, 1), img(2, 2, 1)), false, 0, 16, u); "
       u"return \"\" + n + \",\" + u[0] + u[1] + u[2];",
       u"2,020"},
      // Frames outnumber images: the list is sized by frames, the pointer
      // receives one entry per image.
      {u"var s = new Size(); var u = new Uint32Pointer(4); u[3] = 9; "
       u"var n = Image.estimateAtlasSize(s, list(img(4, 4, 3), img(4, 4, 2), null), false, 0, 0, u); "
       u"return \"\" + n + \",\" + u[3];",
       u"5,9"},
      // A short pointer gets what fits.
      {u"var s = new Size(); var u = new Uint32Pointer(1); "
       u"return Image.estimateAtlasSize(s, list(img(4, 4, 1), img(8, 8, 1), null), false, 0, 0, u) + \",\" + u[0];",
       u"2,1"},
      {u"Image.estimateAtlasSize(null, list(img(4, 4, 1), null, null));",
       u"!Image.estimateAtlasSize の引数が不正です"},
      {u"Image.estimateAtlasSize(new Size(), list(null, null, null));", u"!Image.estimateAtlasSize の引数が不正です"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
}

}  // namespace

namespace ks_image_pixels_test {

class ImagePixelAttack : public sprite_test::SpriteMachineTest {};

// An image as its own source, empty and one-pixel images, huge places and
// atlases of odd members: answers, no crash, no lock left.
TEST_F(ImagePixelAttack, SelfSourcesAndOddSizesAnswer) {
  ASSERT_TRUE(Keep(u"a", u"var i = new Image(); i.createImage(4, 4, Image.formatARGB); i.fillImage(0x01020304); return i;"));
  const std::u16string prelude = kPixel;
  // Moved right, 1 2 3 4 becomes 1 1 2 3; a plain left-to-right copy would read pixels it had just
  // written and give 1 1 1 1. The row of self operations checks that the script reaches its end,
  // not the single answers. Places far outside the 4 x 4 target answer false, while a huge source
  // rectangle placed at (3, 3) answers true.
  const std::u16string cases[][2] = {
      // Overlapping copies within one image move the old pixels, as from
      // a copy: pixel (x, 0) holds x + 1 before each.
      {u"function row() { for (var x = 0; x < 4; x++) a.fillImage(x + 1, new Rect(x, 0, 1, 1)); } row(); "
       u"var ok = a.copyImage(a, 1, 0, new Rect(0, 0, 3, 1)); var r = \"\" + ok + \":\" + px(a, 0, 0) + px(a, 1, 0) + "
       u"px(a, 2, 0) + px(a, 3, 0); row(); ok = a.copyImage(a, 0, 0, new Rect(1, 0, 3, 1)); return r + \",\" + ok + "
       u"\":\" + px(a, 0, 0) + px(a, 1, 0) + px(a, 2, 0) + px(a, 3, 0);",
       u"true:1123,true:2344"},
      {u"var r = \"\"; r += a.blendImage(a, 1, 0); r += a.halfBlendImage(a); r += a.convertImage(a, 0, 1); "
       u"r += a.enlargeHalfImage(a); r += a.orthogonalRotate(a, 90); r += a.blendWithAlphaChannel(a); "
       u"return \"\" + (r.length() > 0);",
       u"true"},
      {u"var z = new Image(); z.createImage(0, 5); var o = new Image(); o.createImage(1, 1); return \"\" + "
       u"z.fillImage(1) + o.fillImage(5) + \",\" + px(o, 0, 0) + \",\" + a.copyImage(o, 0x7FFFFFFF, 0x7FFFFFFF) + "
       u"a.copyImage(o, -0x7FFFFFFF, -0x7FFFFFFF) + a.blendImage(o, 3, 3, new Rect(0, 0, 0x7FFFFFFF, 0x7FFFFFFF)) + "
       u"o.orthogonalRotate(a, 270) + o.orthogonalRotate(a, 45) + o.enlargeHalfImage(a);",
       u"truetrue,5,falsefalsetruefalsefalsetrue"},
      {u"var p = new Image.BuildAtlasParam(); var l = new Image[4]; l[0] = a; l[1] = null; l[2] = a; var t = "
       u"Image.buildAtlas(l, p); var q = new Image[2]; q[0] = t; q[1] = t; var u = Image.buildAtlas(q, p); "
       u"return \"\" + (t != null) + (u != null);",
       u"truetrue"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  MGLImageObject* image = EngineOf<MGLImageObject>(u"a");
  MirelGL::MGLImageInfo info;
  // One image was source and target at once, so a missed unlock on either side would make this
  // write lock fail.
  ASSERT_NE(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr), nullptr);
  EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockWrite), 0);
  EXPECT_NE(image->UnlockBuffer(MGLImageObject::lockRead), 0);
  Forget(u"a");
}

}  // namespace
