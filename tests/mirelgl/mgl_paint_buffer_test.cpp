/*
 * Checks a software paint buffer at two levels. The row functions for blend and apply stages are
 * called directly on chosen words, and whole paints go through MGLPaintBuffer onto small images
 * whose pixels are compared with values worked out by hand, with a second paint path, or with
 * pixman and libsquish. A paint test attaches a target, sets gradation, flags or job count,
 * paints, detaches, and then reads pixels through Px or AllPixels. Expected colours depend on
 * truncating shifts by 8, so a change of rounding shows up as off-by-one failures.
 */
#include "common/mirelgl/mgl_paint_buffer.h"

#include <gtest/gtest.h>
#include <pixman.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_bilinear_sampler.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "support/heap_balance.h"
#include "paint_test_image.h"


namespace mgl_paint_buffer_test {
using namespace MirelGL;

using paint_test::NewImage;
using paint_test::KeepFormatImage;
using paint_test::Px;

// Takes the z word's bits as a float through memcpy, which avoids reading an integer object
// through a float pointer.
float Z(MGLImageObject* img, int32_t x, int32_t y) {
  const uint32_t v = Px(img, x, y);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Writes a whole 4-byte word at the pixel's byte offset, so it suits only images of 4 bytes a
// pixel; on a narrower one it would run into the next pixels. The lock is taken and released
// within each call.
void SetWord(MGLImageObject* img, int32_t x, int32_t y, uint32_t v) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockReadWrite);
  // The casts make the products pointer-wide, so a large y times the line pitch cannot overflow 32
  // bits.
  std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel, &v, 4);
}

void SetZ(MGLImageObject* img, int32_t x, int32_t y, float z) {
  uint32_t v;
  std::memcpy(&v, &z, 4);
  SetWord(img, x, y, v);
}

// Returns width * height words with the line padding dropped, so pixel (x, y) is at y * width + x.
// It steps by 4 bytes a pixel whatever pitchPixel says, hence only 32-bit images belong here.
std::vector<uint32_t> AllPixels(MGLImageObject* img) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      out.push_back(reinterpret_cast<const uint32_t*>(rec.pixels + intptr_t(y) * rec.info.pitchLine)[x]);
  return out;
}

// Takes the four bytes of each word from the low one up by shifting, so the result does not depend
// on the machine's byte order. The product wraps modulo 2^64, and the order of the pixels matters.
uint64_t Fnv(const std::vector<uint32_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : v)
    for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h;
}

// Premultiplied pixels from a seed.
std::vector<uint32_t> RandomPixels(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(n);
  for (uint32_t& v : p) {
    // About a quarter of the pixels are made fully opaque on purpose; a plain random alpha would
    // give 255 only once in 256.
    const uint32_t a = rng() % 4 == 0 ? 255 : rng() % 256;
    // Scaling by a / 255 keeps each channel at or below its alpha, as premultiplied colour
    // requires: 200 with alpha 128 becomes 200 * 128 / 255 = 100.
    auto c = [&] { return (rng() % 256) * a / 255; };
    v = a << 24 | c() << 16 | c() << 8 | c();
  }
  return p;
}

// Expects at least w * h words, row after row without padding, and copies them, so the vector may
// change or go away afterwards.
std::unique_ptr<MGLImage> ImageOf(const std::vector<uint32_t>& pixels, int32_t w, int32_t h) {
  auto img = NewImage(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetWord(img.get(), x, y, pixels[size_t(y) * w + x]);
  return img;
}

// Records whether the last lock asked for a part of the image.
class LockRecordingImage : public MGLImage {
 public:
  void* LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) override {
    // A null rectangle means the whole image was locked. DrawImagePlacement uses this to tell
    // which path a draw took: the rectangle path locks a part, the sampled path locks everything.
    lastRect = rect != nullptr;
    ++locks;
    return MGLImage::LockBuffer(info, mode, rect);
  }
  bool lastRect = false;
  int locks = 0;
};

// An image whose pixels cannot be locked.
class UnlockableImage : public MGLImage {
 public:
  void* LockBuffer(MGLImageInfo*, int32_t, const MGLImageRect*) override { return nullptr; }
};

// A BC1 image of w x h pixels (multiples of 4) over its blocks.
class BC1Image : public MGLImage {
 public:
  // Each 4 x 4 block takes 8 bytes, so an 8 x 4 image has 2 * 1 * 8 = 16 bytes. Sizes that are not
  // multiples of 4 would lose the partial blocks in the divisions.
  BC1Image(int32_t w, int32_t h) : m_w(w), m_h(h), blocks(size_t(w / 4) * (h / 4) * 8, 0) {}
  int32_t GetImageInfo(MGLImageInfo* info) override {
    *info = MGLImageInfo();
    info->format = formatARGB | 0x1000;
    // Bits a pixel: 8 bytes are 64 bits for 16 pixels, which is 4.
    info->depth = 4;
    info->width = m_w;
    info->height = m_h;
    // For a width of 8 this is 4 bytes, and four such lines are the 16 bytes of two blocks.
    info->pitchLine = m_w / 2;  // a block row is four lines of w / 2 bytes
    return 0;
  }
  // Ignores the rectangle and hands out the first block, so the caller must find the blocks of a
  // part by itself. The pointer stays valid while the blocks vector is not resized.
  void* LockBuffer(MGLImageInfo* info, int32_t, const MGLImageRect*) override {
    GetImageInfo(info);
    return blocks.data();
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }
  uint64_t GetBufferFlags() override { return 0; }
  int32_t m_w, m_h;
  std::vector<uint8_t> blocks;
};

// A 32-bit target already attached and cleared, so a test can paint at once. The members are
// destroyed in reverse order, the target before the buffer, and the tests call DetachTargetImage
// before they read the result and leave the scope.
struct Attached {
  MGLPaintBuffer buffer;
  std::unique_ptr<MGLImage> target;
  Attached(int32_t w, int32_t h, uint32_t clear = 0xFF000000u) : target(NewImage(w, h)) {
    // EXPECT and not ASSERT, since the fatal form returns from its function and cannot be used in
    // a constructor.
    EXPECT_EQ(buffer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    buffer.FillClearTarget(clear, clearTargetColor);
  }
};


// ---- Blend and apply stages ----

TEST(MGLPaintStages, BlendFunctionsOnChosenPairs) {
  // The cases are worked in bytes. Screen of 0x80 and 0x40 is 0x80 + 0x40 - (0x80 * 0x40 >> 8) =
  // 0xA0. Multiple by alpha with source alpha 0x7F scales the target by 0x80: 0xFF becomes 0x7F,
  // alpha 0x80 becomes 0x40, and the source's blue 0x10 is added on top.
  struct Case {
    uint32_t byte;  // flags bits 24-31
    int32_t t;
    uint32_t d, s, expected;
  } cases[] = {
      {0x80, 0, 0x80F01020, 0x90204010, 0xFFFF5030},  // add saturates every channel
      {0x81, 0, 0x80F01020, 0x90204010, 0x80D00010},  // sub: floor 0, alpha kept
      {0x82, 0, 0x80F01020, 0x90FF7F00, 0x80F00800},  // mul: d * (s + 1) >> 8
      {0x83, 0, 0x4001FF00, 0x00FFFFFF, 0x40FFFF00},  // div by 255: x256, saturates, 0 stays 0
      {0x83, 0, 0x40808080, 0x00000080, 0x408080FF},  // div: 128 * 127 >> 6 = 254? e > 16383: 255
      {0x84, 0, 0x10F010F0, 0xF010F010, 0xF0F0F0F0},
      {0x85, 0, 0x10F010F0, 0xF010F010, 0x10101010},
      {0x86, 0, 0x30804000, 0x00408000, 0x30A0A000},  // screen
      {0x88, 0, 0x12345678, 0x9ABCDEF0, 0x9ABCDEF0},  // move
      {0x88, 64, 0x00000000, 0xFFFFFFFF, 0xBFBFBFBF},  // move with t lerps all four channels
      {0x88, 128, 0xFF000000, 0x00FF00FF, 0x7F7F007F},
      {0x89, 0, 0x80FF0000, 0x7F000010, 0x407F0010},  // multiple by alpha
      {0x8A, 0, 0x00FFFFFF, 0xFFFFFFFF, 0x00FFFFFF},  // dA 0: unchanged
      {0x8A, 0, 0x80000000, 0xFF00FF00, 0x80008000},  // p = s * 129 >> 8, alpha kept
  };
  for (const Case& c : cases) {
    MGLPaintStageState st;
    st.t = c.t;
    // Has to follow the assignment of t, because the tables are built from it.
    st.MakeTables();
    MGLPaintBlendRow row = mglPaintFunctionRow(c.byte & 15);
    // Must be fatal: the row is called through this pointer just below, and an empty table entry
    // is null.
    ASSERT_NE(row, nullptr) << std::hex << c.byte;
    // The rows write their result over the target, so each case works on a copy and c.d stays
    // intact for the failure message.
    uint32_t d = c.d;
    // The fading move is a function of its own, not an entry of the sixteen, so it is named
    // directly. With t = 64 the source weighs 256 - 64 = 192, and 255 * 192 >> 8 = 191, which is
    // 0xBF.
    if (c.t) {
      ASSERT_EQ(c.byte, 0x88u);
      mglPaintMoveFadedRow(st, &d, nullptr, &c.s, 1);
    } else {
      row(st, &d, nullptr, &c.s, 1);
    }
    EXPECT_EQ(d, c.expected) << std::hex << "byte " << c.byte << " d " << c.d << " s " << c.s;
  }
  // The empty entries of the table.
  for (uint32_t b : {0x87u, 0x8Bu, 0x8Cu, 0x8Du, 0x8Eu, 0x8Fu}) EXPECT_EQ(mglPaintFunctionRow(b & 15), nullptr) << b;
}

TEST(MGLPaintStages, DefaultBlendsAndApplyStages) {
  MGLPaintStageState st;
  st.t = 128;
  st.MakeTables();
  // 255 * 128 >> 8 is 127 for both weights. At t = 128 the two halves of full white therefore add
  // up to 254 and not 255, which is why faded results come out one lower than exact halves.
  EXPECT_EQ(st.opacityTable[255], 127);
  EXPECT_EQ(st.transparencyTable[255], 127);
  struct Case {
    MGLPaintBlendRow row;
    uint32_t d, s, expected;
  } blends[] = {
      {mglPaintCopyRow, 0x00102030, 0x00405060, 0xFF405060},
      {mglPaintLerpRow, 0x00000000, 0x00FE00FE, 0x807F007F},
      {mglPaintOverRow, 0xFF102030, 0xFE405060, 0xFF405060},  // sA >= 0xFE: opaque copy
      {mglPaintOverRow, 0xFF102030, 0x00000000, 0xFF102030},  // s = 0: unchanged
      {mglPaintOverRow, 0xFF808080, 0x80000000, 0xFF404040},
      {mglPaintOverRow, 0x00000000, 0x01000000, 0x01000000},  // s != 0 though colourless
      {mglPaintFadedOverRow, 0xFF000000, 0xFFFF0000, 0xFF7F0000},
      {mglPaintFadedOverRow, 0xFF000000, 0xFEFE0000, 0xFF7F0000},  // no opaque shortcut
  };
  // Traced for the over row on 0xFF808080 with source 0x80000000: colour is 0x80 * (256 - 0x80) >>
  // 8 = 0x40, and alpha is 0x80 + (0xFF * 0x80 >> 8) = 0x80 + 0x7F = 0xFF. The faded row first
  // halves 0xFF and 0xFE alike to 0x7F, so both its cases end at red 0x7F.
  for (const auto& c : blends) {
    uint32_t d = c.d;
    c.row(st, &d, nullptr, &c.s, 1);
    EXPECT_EQ(d, c.expected) << std::hex << c.d << " " << c.s;
  }
  // The colour operand of the apply rows below. Adding it to alpha 0x80 uses the factor 0x81: red
  // gains 0x10 * 0x81 >> 8 = 8, so 0xF0 becomes 0xF8. The mask compares only the low 24 bits:
  // 0x77102030 matches although its alpha differs, and 0x77102031 does not.
  st.applyColor = 0x40102030;
  struct Apply {
    uint32_t byte;  // flags bits 16-23
    uint32_t s, expected;
  } applies[] = {
      {0x80, 0x80F00000, 0x80F81018},  // colour add scaled by sA + 1
      {0x82, 0xFFFFFFFF, 0x40102030},  // colour mul on all four
      {0x88, 0x80FF8040, 0x80804020},  // premultiply
      {0x89, 0x77102030, 0x00000000},  // colour mask
      {0x89, 0x77102031, 0x77102031},
  };
  for (const Apply& a : applies) {
    MGLPaintApplyRow row = mglPaintApplyRow(a.byte & 15);
    ASSERT_NE(row, nullptr) << std::hex << a.byte;
    uint32_t s = a.s;
    row(st, &s, 1);
    EXPECT_EQ(s, a.expected) << std::hex << a.byte;
  }
  for (uint32_t b : {0x81u, 0x83u, 0x87u, 0x8Au, 0x8Fu}) EXPECT_EQ(mglPaintApplyRow(b & 15), nullptr) << b;
  uint32_t s = 0xFFFFFFFF;
  mglPaintTransparencyRow(st, &s, 1);
  // All four channels fade, alpha included, as premultiplied colour needs: 255 * 128 >> 8 = 127.
  EXPECT_EQ(s, 0x7F7F7F7Fu);
}

TEST(MGLPaintStages, WholeRowsMatchPixelByPixel) {
  // Rows run four pixels a step with a scalar tail; each pixel alone takes
  // the tail. Zero and nearly opaque sources are mixed in.
  std::vector<uint32_t> d = RandomPixels(21, 37), s = RandomPixels(22, 37);
  // 37 pixels make nine steps of four and a tail of one, so both loops of a row run. The zeros and
  // high alphas are spaced by 5 and 7 so that they fall on different places within a step.
  for (size_t i = 0; i < s.size(); i += 5) s[i] = 0;
  for (size_t i = 2; i < s.size(); i += 7) s[i] |= 0xFE000000u;
  // Has to come after the loop above, which would otherwise leave alpha 0xFE in pixel 2 and spoil
  // the all-zero steps.
  for (size_t i = 0; i < 8; ++i) s[i] = 0;  // a whole step of nothing
  std::vector<MGLPaintBlendRow> rows = {mglPaintCopyRow, mglPaintLerpRow, mglPaintOverRow, mglPaintFadedOverRow,
                                        mglPaintMoveFadedRow};
  // Collects the entries that exist; the null ones are skipped, so a function added to the table
  // is covered without a change here.
  for (uint32_t k = 0; k < 16; ++k)
    if (MGLPaintBlendRow f = mglPaintFunctionRow(k)) rows.push_back(f);
  // Both ends of the range are included: at 0 the source has its full weight of 256, at 256 it has
  // none.
  for (int32_t t : {0, 1, 77, 255, 256}) {
    MGLPaintStageState st;
    st.t = t;
    st.MakeTables();
    for (size_t r = 0; r < rows.size(); ++r) {
      // Both copies start from the same target, since a row changes it in place and the next row
      // must not see the previous result.
      std::vector<uint32_t> whole = d, single = d;
      rows[r](st, whole.data(), nullptr, s.data(), uint32_t(s.size()));
      for (size_t i = 0; i < s.size(); ++i) rows[r](st, &single[i], nullptr, &s[i], 1);
      EXPECT_TRUE(whole == single) << "row " << r << " t " << t;
    }
  }
}

// ---- Targets ----

TEST(MGLPaintBuffer, AttachResultsAndViews) {
  MGLPaintBuffer pb;
  auto img = NewImage(16, 8);
  EXPECT_EQ(pb.AttachTargetImage(nullptr, nullptr, nullptr), 3);
  // One rectangle begins right of the 16-pixel width and has nothing in common with the image. The
  // other is cut to what remains from its corner: 16 - 4 = 12 wide and 8 - 2 = 6 high.
  const MGLImageRect outside(20, 0, 4, 4), part(4, 2, 100, 100);
  EXPECT_EQ(pb.AttachTargetImage(img.get(), nullptr, &outside), 1);
  // A refused attach must not leave the image behind as a target.
  EXPECT_EQ(pb.GetTargetImage(), nullptr);
  EXPECT_EQ(pb.AttachTargetImage(img.get(), nullptr, &part), 0);
  MGLImageRect view;
  pb.GetViewPort(&view);
  EXPECT_EQ(view, MGLImageRect(4, 2, 12, 6));
  // 3 + INT32_MAX does not fit in 32 bits, so adding origin and size there would wrap to a
  // negative edge and lose the overlap. The right answer is 13 x 7.
  const MGLImageRect huge(3, 1, INT32_MAX, INT32_MAX);
  EXPECT_EQ(pb.AttachTargetImage(img.get(), nullptr, &huge), 0);
  pb.GetViewPort(&view);
  EXPECT_EQ(view, MGLImageRect(3, 1, 13, 7));
  // The image is its own source here. Its pixels are still 0, and over with a source of 0 changes
  // nothing, so the checks further down are not disturbed.
  EXPECT_EQ(pb.DrawImage(MGLPaintParam(), img.get(), &huge), 0);  // a source part as large
  EXPECT_EQ(pb.AttachTargetImage(img.get(), nullptr, &part), 0);
  // Absolute coordinates: a point at (5, 3) lands on image pixel (5, 3);
  // one at (1, 1) is outside the view.
  const S2DFloatVector pts[2] = {{5, 3}, {1, 1}};
  EXPECT_EQ(pb.DrawPoints(pts, 2, 0xFFFFFFFFu, 0, 0), 0);
  pb.DetachTargetImage();
  EXPECT_EQ(Px(img.get(), 5, 3), 0xFFFFFFFFu);
  EXPECT_EQ(Px(img.get(), 1, 1), 0u);
  // A z-buffer that does not cover the view, or that is not 4 bytes a
  // pixel, is refused.
  auto smallZ = NewImage(8, 8, formatZ, 32);
  // 8 columns of z cannot serve a view 16 wide, though the height fits.
  EXPECT_EQ(pb.AttachTargetImage(img.get(), smallZ.get(), nullptr), 1);
  EXPECT_EQ(pb.GetTargetImage(), nullptr);
  KeepFormatImage keep;
  // The size covers the view this time, so the pixel size is what gets it refused.
  ASSERT_EQ(keep.CreateImage(16, 8, formatGray, 8, 0), 0);
  EXPECT_EQ(pb.AttachTargetImage(img.get(), &keep, nullptr), 1);
  // A block-compressed target cannot be painted.
  BC1Image bc1(8, 8);
  EXPECT_EQ(pb.AttachTargetImage(&bc1, nullptr, nullptr), 1);
  EXPECT_EQ(pb.GetTargetImage(), nullptr);
  // Every paint after a detach returns 3 and paints nothing.
  pb.DetachTargetImage();
  // Points and colours that are valid in themselves, so the result 3 can only come from the
  // absence of a target.
  const S2DFloatVector tri[3] = {{0, 0}, {8, 0}, {0, 8}};
  MGLPaintParam p;
  EXPECT_EQ(pb.FillPolygon(tri, 3, 0xFFFFFFFFu, 0, 0), 3);
  EXPECT_EQ(pb.DrawThinLines(tri, 2, 0xFFFFFFFFu, 0, 0), 3);
  EXPECT_EQ(pb.DrawPoints(tri, 3, 0xFFFFFFFFu, 0, 0), 3);
  EXPECT_EQ(pb.DrawImage(p, img.get(), nullptr), 3);
  // The clear differs from the paints: without a target it returns 0, and the pixel check after it
  // shows that nothing was written.
  EXPECT_EQ(pb.FillClearTarget(0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(Px(img.get(), 0, 0), 0u);
}

TEST(MGLPaintBuffer, ClearWithFlagsZeroClearsColourAndZViews) {
  auto target = NewImage(8, 6);
  auto z = NewImage(8, 6, formatZ, 32);
  MGLPaintBuffer pb;
  // Covers x from 2 to 5 and y from 1 to 3. Both images start at 0, so a write outside these
  // ranges shows in either of them.
  const MGLImageRect view(2, 1, 4, 3);
  ASSERT_EQ(pb.AttachTargetImage(target.get(), z.get(), &view), 0);
  // Flags of 0 select colour and z together, not neither.
  EXPECT_EQ(pb.FillClearTarget(0xFF112233u, 0), 0);
  pb.DetachTargetImage();
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 1 && y < 4;
      EXPECT_EQ(Px(target.get(), x, y), in ? 0xFF112233u : 0u) << x << "," << y;
      EXPECT_EQ(Px(z.get(), x, y), in ? MGLPaintBuffer::kZFar : 0u) << x << "," << y;
    }
  // Only the z view.
  ASSERT_EQ(pb.AttachTargetImage(target.get(), z.get(), nullptr), 0);
  EXPECT_EQ(pb.FillClearTarget(0, clearTargetZBuffer), 0);
  pb.DetachTargetImage();
  EXPECT_EQ(Px(target.get(), 0, 0), 0u);
  // This pixel lay outside the earlier view and still held 0, so the value proves that a null view
  // reaches the whole image.
  EXPECT_EQ(Px(z.get(), 0, 0), MGLPaintBuffer::kZFar);
}

// ---- Pipeline ----

TEST(MGLPaintBuffer, TwentyFourBitTargetIsUnpackedBlendedAndPacked) {
  KeepFormatImage target;
  ASSERT_EQ(target.CreateImage(8, 3, formatRGB, 24, 0), 0);
  MGLPaintBuffer pb;
  ASSERT_EQ(pb.AttachTargetImage(&target, nullptr, nullptr), 0);
  EXPECT_EQ(pb.FillClearTarget(0x00804020u, 0), 0);
  // Half-covered red over the row's middle: the bytes next to it stay.
  EXPECT_EQ(pb.FillRectangle(2, 1, 3, 1, 0x80800000u, 0, 0), 0);
  pb.DetachTargetImage();
  MGLImageInfo info;
  ASSERT_EQ(target.GetImageInfo(&info), 0);
  // Painting must leave the image in its own 24-bit format.
  EXPECT_EQ(info.depth, 24u);
  // Over: red 128 + (128 * 128 >> 8) = 192; green 64 * 128 >> 8 = 32; blue 16.
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(Px(&target, x, 0), 0x804020u) << x;
    EXPECT_EQ(Px(&target, x, 1), x >= 2 && x < 5 ? 0xC02010u : 0x804020u) << x;
  }
  // A 32-bit target is blended in place with the same arithmetic.
  Attached a(8, 3, 0xFF804020u);
  EXPECT_EQ(a.buffer.FillRectangle(2, 1, 3, 1, 0x80800000u, 0, 0), 0);
  a.buffer.DetachTargetImage();
  // Alpha is 0x80 + (0xFF * 0x80 >> 8) = 0xFF, so the opaque target stays opaque.
  EXPECT_EQ(Px(a.target.get(), 3, 1), 0xFFC02010u);
}

TEST(MGLPaintBuffer, IndexedSourceRunsEveryApplyStageInOrder) {
  // Eight-bit indices with an alpha palette that is not premultiplied, so the lookup and
  // premultiply stages both have work to do before the stages asked for in the flags.
  auto src = NewImage(2, 1, formatRGB | formatFlagPalette | formatFlagAlpha | formatFlagNoProductOfAlpha, 8);
  uint32_t palette[256] = {};
  palette[3] = 0x80FF8040u;  // not premultiplied
  palette[7] = 0xFF204060u;
  src->SetPaletteTable(palette, 256);
  uint32_t i3 = 3, i7 = 7;
  // On this format SetPixel is given a palette index, not a colour.
  src->SetPixel(0, 0, &i3);
  src->SetPixel(1, 0, &i7);
  Attached a(4, 1, 0xFF101010u);
  MGLPaintParam p;
  p.nFlags = paintApplyColorMul | paintFunctionAdd;
  p.nTransparency = 64;
  p.rgbColorParam = 0x7FFF7F3F;
  ASSERT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);
  a.buffer.DetachTargetImage();
  // Each stage by hand: lookup, premultiply, colour mul, transparency, add.
  auto expected = [](uint32_t s) {
    uint32_t out = 0;
    // The bytes of rgbColorParam, from blue up to alpha.
    const uint32_t k[4] = {0x3F, 0x7F, 0xFF, 0x7F};
    const uint32_t a = s >> 24;
    for (int c = 0; c < 4; ++c) {
      uint32_t v = (s >> (8 * c)) & 0xFF;
      if (c < 3) v = (v * (a + 1)) >> 8;
      v = (v * (k[c] + 1)) >> 8;
      v = (v * (256 - 64)) >> 8;
      // 0x10 and 0xFF are the target's colour and alpha; alpha saturates at 255 whatever the
      // source gives.
      v = std::min(255u, v + (c < 3 ? 0x10u : 0xFFu));
      out |= v << (8 * c);
    }
    return out;
  };
  EXPECT_EQ(Px(a.target.get(), 0, 0), expected(palette[3]));
  EXPECT_EQ(Px(a.target.get(), 1, 0), expected(palette[7]));
  EXPECT_EQ(Px(a.target.get(), 2, 0), 0xFF101010u);
  // The source image itself is never changed by the stages.
  EXPECT_EQ(Px(src.get(), 0, 0) & 0xFF, 3u);
}

TEST(MGLPaintBuffer, ZOrderTestsAndWritesOnlyInFront) {
  auto target = NewImage(8, 1);
  auto z = NewImage(8, 1, formatZ, 32);
  auto src = ImageOf(std::vector<uint32_t>(8, 0xFF202020u), 8, 1);
  MGLPaintBuffer pb;
  ASSERT_EQ(pb.AttachTargetImage(target.get(), z.get(), nullptr), 0);
  pb.FillClearTarget(0xFF101010u, 0);
  // The z words are written directly next, so the buffer lets go of both images first.
  pb.DetachTargetImage();
  for (int32_t x = 0; x < 4; ++x) SetZ(z.get(), x, 0, 1.0f);  // nearer than 5 on the left
  struct Case {
    uint32_t flags;
    uint32_t left, right;  // expected colours
    // A value above 1e38 is a marker: it means that the stored word must still be kZFar, and the
    // loop below compares bits and not floats then.
    float zRight;
  } cases[] = {
      // Over with z: in front painted and z stored; behind untouched.
      {paintWithZOrder, 0xFF101010u, 0xFF202020u, 5.0f},
      // Without writing z: tested against the stored z, which stays.
      {paintWithZOrder | paintWithZOrderNoWrite, 0xFF101010u, 0xFF202020u, 2e38f},
      // A blend function: its result in front only.
      {paintWithZOrder | paintFunctionAdd, 0xFF101010u, 0xFF303030u, 5.0f},
      {paintWithZOrder | paintWithZOrderNoWrite | paintFunctionAdd, 0xFF101010u, 0xFF303030u, 2e38f},
  };
  for (const Case& c : cases) {
    // Both images are put back before each case. Without this, the 5.0 stored by one case would be
    // what the next one is tested against. The left half of z is not rewritten, because no case
    // may change it.
    for (int32_t x = 0; x < 8; ++x) SetWord(target.get(), x, 0, 0xFF101010u);
    for (int32_t x = 4; x < 8; ++x) SetWord(z.get(), x, 0, MGLPaintBuffer::kZFar);
    ASSERT_EQ(pb.AttachTargetImage(target.get(), z.get(), nullptr), 0);
    MGLPaintParam p;
    p.nFlags = c.flags;
    // One depth for the whole image: behind the 1.0 on the left and in front of the cleared z on
    // the right.
    p.zOrder = 5.0f;
    ASSERT_EQ(pb.DrawImage(p, src.get(), nullptr), 0);
    pb.DetachTargetImage();
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(Px(target.get(), x, 0), x < 4 ? c.left : c.right) << std::hex << c.flags << " x " << x;
      if (x < 4)
        EXPECT_EQ(Z(z.get(), x, 0), 1.0f);
      else if (c.zRight < 1e38f)
        EXPECT_EQ(Z(z.get(), x, 0), c.zRight) << std::hex << c.flags;
      else
        EXPECT_EQ(Px(z.get(), x, 0), MGLPaintBuffer::kZFar) << std::hex << c.flags;
    }
  }
}

TEST(MGLPaintBuffer, ParallelSplitAtSixteenThousandPixels) {
  // 130 rows leave room for the 127 x 129 rectangle, whose 16383 pixels are one short of the
  // split.
  auto target = NewImage(128, 130);
  MGLPaintBuffer pb;
  pb.SetJobCountForTest(4);
  ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  EXPECT_EQ(pb.GetJobCount(), 4u);
  ASSERT_EQ(pb.FillRectangle(0, 0, 127, 129, 0xFFFFFFFFu, 0, 0), 0);  // 16383 pixels
  EXPECT_EQ(pb.GetPaintCounters().serialPaints, 1u);
  EXPECT_EQ(pb.GetPaintCounters().parallelPaints, 0u);
  ASSERT_EQ(pb.FillRectangle(0, 0, 128, 128, 0xFFFFFFFFu, 0, 0), 0);  // 16384 pixels
  EXPECT_EQ(pb.GetPaintCounters().parallelPaints, 1u);
  // Each of the 128 rows is handed out once, so the count is that of the rectangle's height and
  // not of the jobs.
  EXPECT_EQ(pb.GetPaintCounters().parallelRows, 128u);
  // With one job even 16384 pixels go the serial way. The counters add up over the paints, hence
  // 2.
  pb.SetJobCountForTest(1);
  ASSERT_EQ(pb.FillRectangle(0, 0, 128, 128, 0xFFFFFFFFu, 0, 0), 0);
  EXPECT_EQ(pb.GetPaintCounters().serialPaints, 2u);
  pb.DetachTargetImage();
}

TEST(MGLPaintBuffer, SerialAndFourJobPaintsAgreeForEveryPainter) {
  // 160 x 150 is 24000 pixels, enough to keep the image draws above the split, including the
  // turned one that the view cuts.
  const std::vector<uint32_t> pixels = RandomPixels(7, 160 * 150);
  auto src = ImageOf(pixels, 160, 150);
  // Paints the same sequence with the given number of jobs. Later paints blend over earlier ones,
  // so a row painted twice or left out by a job would carry through to the compared pixels.
  auto paint = [&](uint32_t jobs) {
    Attached a(200, 180, 0xFF336699u);
    a.buffer.SetJobCountForTest(jobs);
    MGLPaintParam p;
    p.ptPaint = MGLPoint(5, 7);
    EXPECT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);  // rectangle, blend only
    p.nFlags = paintApplyColorMul;
    p.rgbColorParam = 0xC0FF8040u;
    p.ptPaint = MGLPoint(30, 20);
    EXPECT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);  // rectangle, generic
    MGLAffine turn;
    turn.SetRotation(0.5);
    turn.a13 = 90.0f;
    turn.a23 = -10.0f;
    p = MGLPaintParam();
    p.pAffine = &turn;
    p.nTransparency = 40;
    EXPECT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);  // transformed
    const uint32_t colours[3] = {0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu};
    a.buffer.SetLinearGradation(S2DFloatVector(0, 0), S2DFloatVector(200, 100), colours, 3);
    EXPECT_EQ(a.buffer.FillRectangle(0, 98, 200, 82, 0xFFFFFFFFu, 0, 0), 0);  // 16400 pixels: spans
    // Each of the four paints above the split: all four in row jobs.
    const MGLPaintBuffer::PaintCounters c = a.buffer.GetPaintCounters();
    // Guards the comparison itself: were a paint to stay serial with four jobs, the two results
    // would agree without testing anything.
    EXPECT_EQ(c.parallelPaints, jobs > 1 ? 4u : 0u);
    a.buffer.DetachTargetImage();
    return AllPixels(a.target.get());
  };
  const std::vector<uint32_t> one = paint(1), four = paint(4);
  ASSERT_EQ(one.size(), four.size());
  EXPECT_TRUE(one == four);
}

// ---- Images ----

TEST(MGLPaintBuffer, DrawImagePlacement) {
  // Red holds the column and blue the row of each source pixel, so a wrong offset is visible in
  // either direction.
  LockRecordingImage src;
  ASSERT_EQ(src.CreateImage(4, 4, formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) SetWord(&src, x, y, 0xFF000000u | uint32_t(x * 0x40) << 16 | uint32_t(y * 0x40));
  struct Case {
    const char* name;
    float m4;
    uint32_t flags;
    bool rectPath;
    int32_t firstX;  // column of source column 0
  } cases[] = {
      {"identity", 10.0f, 0, true, 10},
      {"smooth fraction", 10.5f, paintSmoothStretch, false, -1},
      {"unsmooth", 10.5f, paintSmoothStretch | paintUnsmoothStretch, true, 10},
      {"ties to even", 11.5f, paintUnsmoothStretch, true, 12},
      {"small fraction", 10.004f, paintSmoothStretch, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a(32, 32, 0);
    a.buffer.SetPaintFlags(0);
    MGLAffine m;
    // The fraction is put in the x translation alone; ptPaint moves the image down to row 20. Ties
    // go to the even column: 10.5 to 10 and 11.5 to 12. A fraction as small as 0.004 counts as
    // whole even when smooth stretching is asked for.
    m.a13 = c.m4;
    MGLPaintParam p;
    p.pAffine = &m;
    p.ptPaint = MGLPoint(0, 20);
    p.nFlags = c.flags;
    ASSERT_EQ(a.buffer.DrawImage(p, &src, nullptr), 0);
    EXPECT_EQ(src.lastRect, c.rectPath);
    a.buffer.DetachTargetImage();
    if (c.firstX >= 0) {
      // The columns just before and just after the four painted ones must keep the clear colour,
      // which catches a draw that is one too wide.
      EXPECT_EQ(Px(a.target.get(), c.firstX - 1, 20), 0u);
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Px(a.target.get(), c.firstX + x, 21), Px(&src, x, 1)) << x;
      EXPECT_EQ(Px(a.target.get(), c.firstX + 4, 20), 0u);
    } else {
      // Pixel 11 samples source x 0.5: half of columns 0 and 1 each (alpha
      // 0xFE, which the over blend writes opaque).
      const uint32_t p0 = Px(&src, 0, 1), p1 = Px(&src, 1, 1);
      EXPECT_EQ(Px(a.target.get(), 11, 21), (mglScaleColor(p0, 128u) + mglScaleColor(p1, 128u)) | 0xFF000000u);
      EXPECT_EQ(Px(a.target.get(), 10, 21), 0u);  // the edge at 10.5 starts at 11
    }
  }
  // Half outside the view is cut; wholly outside paints nothing.
  Attached a(8, 8, 0);
  const MGLImageRect view(2, 2, 6, 6);
  // Attaches the same image again, now with a view, without a detach in between.
  ASSERT_EQ(a.buffer.AttachTargetImage(a.target.get(), nullptr, &view), 0);
  MGLPaintParam p;
  p.ptPaint = MGLPoint(0, 1);
  ASSERT_EQ(a.buffer.DrawImage(p, &src, nullptr), 0);
  p.ptPaint = MGLPoint(8, 0);
  const int locks = src.locks;
  // Starts at column 8, past the view's right edge. The unchanged lock count shows that the source
  // is not even locked when nothing can be painted.
  EXPECT_EQ(a.buffer.DrawImage(p, &src, nullptr), 0);
  EXPECT_EQ(src.locks, locks);
  a.buffer.DetachTargetImage();
  EXPECT_EQ(Px(a.target.get(), 1, 2), 0u);
  // The source starts at (0, 1), so view pixel (2, 2) takes source pixel (2, 1): the cut drops
  // source columns and does not shift the image.
  EXPECT_EQ(Px(a.target.get(), 2, 2), Px(&src, 2, 1));
  EXPECT_EQ(Px(a.target.get(), 3, 4), Px(&src, 3, 3));
  EXPECT_EQ(Px(a.target.get(), 4, 2), 0u);
  // A source part: its first pixel is placed at the position.
  Attached b(8, 8, 0);
  const MGLImageRect part(1, 2, 2, 2);
  p.ptPaint = MGLPoint(3, 3);
  ASSERT_EQ(b.buffer.DrawImage(p, &src, &part), 0);
  b.buffer.DetachTargetImage();
  EXPECT_EQ(Px(b.target.get(), 3, 3), Px(&src, 1, 2));
  EXPECT_EQ(Px(b.target.get(), 4, 4), Px(&src, 2, 3));
  EXPECT_EQ(Px(b.target.get(), 5, 4), 0u);
}

TEST(MGLPaintBuffer, SamplersAgreeWithTheRectanglePathForEverySourceDepth) {
  struct Case {
    const char* name;
    uint32_t format, depth;
  } cases[] = {
      {"argb 32", formatARGB, 32},
      {"rgb 32", formatRGB, 32},
      {"rgb 24", formatRGB, 24},
      {"bgr 24", formatBGR, 24},
      {"rgb 16", formatRGB, 16},
      {"gray 8", formatGray, 8},
      {"indexed 8", formatRGB | formatFlagPalette | formatFlagAlpha, 8},
      {"argb 32 not premultiplied", formatARGB | formatFlagNoProductOfAlpha, 32},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = NewImage(7, 5, c.format, c.depth);
    uint32_t palette[256];
    // The top alpha bit is set so that no palette entry is transparent and the indexed case leaves
    // a visible mark.
    for (uint32_t& e : palette) e = rng() | 0x80000000u;
    src->SetPaletteTable(palette, 256);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        const uint32_t v = rng() | 0xFF000000u;
        src->SetPixel(x, y, &v);
      }
    // The same placement through the rectangle path and, as a polygon of
    // the whole image sampled at whole pixels, through the samplers.
    const float whole[8] = {0, 0, 7, 0, 7, 5, 0, 5};
    std::vector<uint32_t> results[2];
    for (int path = 0; path < 2; ++path) {
      Attached a(12, 9, 0xFF000000u);
      MGLPaintParam p;
      p.ptPaint = MGLPoint(3, 2);
      if (path) {
        p.nFlags = paintPolygonShaped | paintUnsmoothStretch;
        p.pVertices = whole;
        p.countVertex = 4;
      }
      ASSERT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);
      a.buffer.DetachTargetImage();
      results[path] = AllPixels(a.target.get());
    }
    EXPECT_TRUE(results[0] == results[1]);
    // Row 2, column 3 is the first painted pixel. Equality alone would also hold if neither path
    // painted, so this pixel must differ from the background and its left neighbour must not.
    EXPECT_NE(results[0][2 * 12 + 3], 0xFF000000u);
    EXPECT_EQ(results[0][2 * 12 + 2], 0xFF000000u);
  }
}

TEST(MGLPaintBuffer, DrawingAnImageOntoItself) {
  // The same as drawing unchanged copies of it, on both paths.
  const std::vector<uint32_t> pixels = RandomPixels(9, 32 * 32);
  auto img = ImageOf(pixels, 32, 32), expected = ImageOf(pixels, 32, 32);
  MGLAffine turn;
  turn.SetRotation(1.0);
  MGLPaintParam p;
  p.ptPaint = MGLPoint(3, 5);
  for (bool self : {false, true}) {
    // The two rounds run the same draws. The expected image takes its source from a separate copy,
    // the other one uses itself, where source and target overlap and a painted pixel could be read
    // again as source.
    MGLImageObject* target = self ? img.get() : expected.get();
    MGLPaintBuffer pb;
    ASSERT_EQ(pb.AttachTargetImage(target, nullptr, nullptr), 0);
    const MGLAffine* affines[2] = {nullptr, &turn};
    for (const MGLAffine* affine : affines) {
      p.pAffine = affine;
      // Made anew for each draw, as the second one must start from the result of the first.
      auto copy = ImageOf(AllPixels(target), 32, 32);
      EXPECT_EQ(pb.DrawImage(p, self ? target : copy.get(), nullptr), 0);
    }
    pb.DetachTargetImage();
  }
  EXPECT_TRUE(AllPixels(img.get()) == AllPixels(expected.get()));
}

TEST(MGLPaintBuffer, DrawImageResults) {
  Attached a(16, 16, 0);
  auto src = NewImage(4, 4);
  const float two[4] = {0, 0, 4, 4};
  MGLPaintParam p;
  p.nFlags = paintPolygonShaped;
  p.pVertices = two;
  p.countVertex = 2;
  // Too few vertices and a missing source give 3, while a source whose pixels cannot be had gives
  // 1.
  EXPECT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 3);
  EXPECT_EQ(a.buffer.DrawImage(MGLPaintParam(), nullptr, nullptr), 3);
  UnlockableImage locked;
  ASSERT_EQ(locked.CreateImage(4, 4, formatARGB, 32, 0), 0);
  EXPECT_EQ(a.buffer.DrawImage(MGLPaintParam(), &locked, nullptr), 1);
  MGLImage empty;  // no buffer at all
  EXPECT_EQ(a.buffer.DrawImage(MGLPaintParam(), &empty, nullptr), 1);
  // A polygon-shaped draw paints only inside its vertices.
  uint32_t white = 0xFFFFFFFFu;
  src->FillImage(&white, nullptr);
  // Moved by (2, 2), the triangle has corners (2, 2), (6, 2) and (2, 6). Pixel (5, 2) is on its
  // top row, while (5, 5) is 3 right and 3 down, beyond the slanted side, though still within the
  // 4 x 4 image.
  const float tri[6] = {0, 0, 4, 0, 0, 4};
  p.pVertices = tri;
  p.countVertex = 3;
  p.ptPaint = MGLPoint(2, 2);
  EXPECT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);
  a.buffer.DetachTargetImage();
  EXPECT_EQ(Px(a.target.get(), 2, 2), white);
  EXPECT_EQ(Px(a.target.get(), 5, 2), white);
  EXPECT_EQ(Px(a.target.get(), 5, 5), 0u);
}

TEST(MGLPaintBuffer, HugeAndSingularTransformsStayInsideTheSource) {
  // Squeezed 20000 times across: target pixel x samples source x 20000 x,
  // whose 16.16 form passes 2^31 from pixel 2 on. A 32-bit walk would wrap
  // to negative coordinates and paint column 0 (red) again.
  auto src = ImageOf({0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu}, 4, 1);
  const uint32_t blue = 0xFF0000FFu, red = 0xFFFF0000u;
  Attached a(64, 4, 0);
  const MGLAffine m(5e-5f, 0, 0, 1, 0, 0);
  // The vertices go through the transform as well: 1e6 * 5e-5 = 50, so columns 0 to 49 are painted
  // and column 50 is not. From column 1 on, the samples lie far past the source's end and are held
  // at its last column, which is blue.
  const float shape[8] = {0, 0, 1e6f, 0, 1e6f, 4, 0, 4};
  MGLPaintParam p;
  p.pAffine = &m;
  p.nFlags = paintUnsmoothStretch | paintPolygonShaped;
  p.pVertices = shape;
  p.countVertex = 4;
  ASSERT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);
  EXPECT_EQ(Px(a.target.get(), 0, 1), red);
  for (int32_t x = 1; x < 50; ++x) EXPECT_EQ(Px(a.target.get(), x, 1), blue) << x;
  EXPECT_EQ(Px(a.target.get(), 50, 1), 0u);
  p = MGLPaintParam();
  p.nFlags = paintUnsmoothStretch;
  // Nearly singular and huge composites paint edge pixels, nothing else.
  auto small = ImageOf({blue, blue, blue, blue}, 2, 2);
  // The set mixes a scale near zero, a matrix of determinant 0, huge scales with huge offsets, and
  // a NaN. Each must return 0, with no conversion to integers that leads outside the 2 x 2 source.
  const MGLAffine odd[] = {MGLAffine(1e-9f, 0, 0, 1e9f, 1, 0), MGLAffine(3e4f, 3e4f, 3e4f, 3e4f, -5e5f, 0),
                           MGLAffine(1e20f, 0, 0, 1e20f, -1e20f, -1e20f), MGLAffine(NAN, 0, 0, 1, 0, 0)};
  for (const MGLAffine& o : odd) {
    p.pAffine = &o;
    EXPECT_EQ(a.buffer.DrawImage(p, small.get(), nullptr), 0);
  }
  a.buffer.DetachTargetImage();
  // The first draw ended at column 49, so from column 50 on these pixels are either untouched or
  // come from the blue source. Another value would have been read from outside it.
  for (int32_t x = 50; x < 64; ++x) {
    const uint32_t v = Px(a.target.get(), x, 0);
    EXPECT_TRUE(v == blue || v == 0u) << std::hex << v;
  }
}

// ---- Shapes and gradations ----

TEST(MGLPaintBuffer, ShapeResults) {
  Attached a(8, 8, 0);
  const S2DFloatVector two[2] = {{0, 0}, {4, 4}};
  EXPECT_EQ(a.buffer.FillPolygon(two, 2, 0xFFFFFFFFu, 0, 0), 3);
  const S2DFloatVector tri[3] = {{0, 0}, {8, 0}, {0, 8}};
  // A solid colour of 0 is refused with 3, unlike a shape that merely has nothing to paint, which
  // gives 0.
  EXPECT_EQ(a.buffer.FillPolygon(tri, 3, 0, 0, 0), 3);
  EXPECT_EQ(a.buffer.FillPolygon(nullptr, 3, 0xFFFFFFFFu, 0, 0), 3);
  EXPECT_EQ(a.buffer.DrawPoints(tri, 3, 0, 0, 0), 3);
  EXPECT_EQ(a.buffer.DrawThinLines(tri, 2, 0, 0, 0), 3);
  // A count of 0 is valid, even with a null pointer; a null pointer with three points, as for the
  // polygon above, is not.
  EXPECT_EQ(a.buffer.DrawPoints(nullptr, 0, 0xFFFFFFFFu, 0, 0), 0);
  const S2DFloatVector nan[2] = {{NAN, 1}, {1, NAN}};
  EXPECT_EQ(a.buffer.DrawPoints(nan, 2, 0xFFFFFFFFu, 0, 0), 0);
  EXPECT_EQ(a.buffer.DrawThinLines(nan, 1, 0xFFFFFFFFu, 0, 0), 0);
  const S2DFloatVector nanTri[3] = {{NAN, 0}, {8, NAN}, {0, 8}};
  EXPECT_EQ(a.buffer.FillPolygon(nanTri, 3, 0xFFFFFFFFu, 0, 0), 0);
  // A NaN point has no place: nothing painted (not a pixel at 0).
  for (uint32_t v : AllPixels(a.target.get())) EXPECT_EQ(v, 0u);
  // Nothing inside the view: 0.
  const S2DFloatVector far[3] = {{100, 100}, {108, 100}, {100, 108}};
  EXPECT_EQ(a.buffer.FillPolygon(far, 3, 0xFFFFFFFFu, 0, 0), 0);
  // With a gradation, a colour of 0 still paints.
  const uint32_t one = 0xFF00FF00u;
  a.buffer.SetLinearGradation(S2DFloatVector(0, 0), S2DFloatVector(8, 0), &one, 1);
  // The same call with colour 0 gave 3 above; the gradation now supplies the colour. One colour is
  // enough for the linear kind and fills the whole shape.
  EXPECT_EQ(a.buffer.FillPolygon(tri, 3, 0, 0, 0), 0);
  a.buffer.DetachTargetImage();
  EXPECT_EQ(Px(a.target.get(), 1, 1), one);
  EXPECT_EQ(Px(a.target.get(), 0, 0), one);
  EXPECT_EQ(Px(a.target.get(), 7, 7), 0u);
}

TEST(MGLPaintBuffer, ClosedSquarePaintsEveryPixelOnce) {
  Attached a(12, 12, 0);
  // Adding 1 a paint shows pixels painted twice as 2.
  const S2DFloatVector sq[5] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}};
  ASSERT_EQ(a.buffer.DrawThinLines(sq, 4, 0x01010101u, 0, paintFunctionAdd), 0);
  a.buffer.DetachTargetImage();
  int painted = 0;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const uint32_t v = Px(a.target.get(), x, y);
      // Both corners count, so a side runs from 2 to 8 and has 7 pixels. Four sides share four
      // corners: 4 * 7 - 4 = 24.
      const bool edge = (x >= 2 && x <= 8 && (y == 2 || y == 8)) || (y >= 2 && y <= 8 && (x == 2 || x == 8));
      EXPECT_EQ(v, edge ? 0x01010101u : 0u) << x << "," << y;
      painted += v != 0;
    }
  EXPECT_EQ(painted, 24);
}

TEST(MGLPaintBuffer, LinearGradationEndsAndSides) {
  const uint32_t colours[2] = {0xFFFF0000u, 0xFF0000FFu};
  struct Case {
    // Both cases run over 100 pixels, which puts the middle at x0 + 50. In the second the start is
    // at 20, so pixel 5 lies before it and must hold the first colour; -1 skips that check where
    // nothing lies before the start.
    float x0, x1;
    int32_t redAt, blueAt, leftAt;
  } cases[] = {{0, 100, 0, 100, -1}, {20, 120, 20, 120, 5}};
  for (const Case& c : cases) {
    Attached a(128, 2, 0);
    ASSERT_EQ(a.buffer.SetLinearGradation(S2DFloatVector(c.x0, 0), S2DFloatVector(c.x1, 0), colours, 2), 0);
    ASSERT_EQ(a.buffer.FillRectangle(0, 0, 128, 2, 0xFFFFFFFFu, 0, 0), 0);
    a.buffer.DetachTargetImage();
    EXPECT_EQ(Px(a.target.get(), c.redAt, 1), colours[0]);
    EXPECT_EQ(Px(a.target.get(), c.blueAt, 1), colours[1]);
    // Pixel 127 is past the end in both cases and keeps the last colour; the gradation does not
    // repeat.
    EXPECT_EQ(Px(a.target.get(), 127, 1), colours[1]);
    if (c.leftAt >= 0) { EXPECT_EQ(Px(a.target.get(), c.leftAt, 1), colours[0]); }
    // Halfway: weight 128 of each (alpha 0xFE, written opaque by the over
    // blend).
    const uint32_t mid = Px(a.target.get(), int32_t(c.x0) + 50, 0);
    EXPECT_EQ(mid, (mglScaleColor(colours[0], 128u) + mglScaleColor(colours[1], 128u)) | 0xFF000000u)
        << std::hex << mid;
  }
}

TEST(MGLPaintBuffer, GradationsWithTooFewColoursPaintSolid) {
  const uint32_t one = 0xFF00FF00u;
  // The two kinds differ in what they need: a ring of one colour falls back to the solid colour, a
  // linear gradation only with none. Setting them still returns 0.
  struct Case {
    const char* name;
    int mode;
    uint32_t count;
  } cases[] = {{"linear none", 1, 0}, {"ringed none", 2, 0}, {"ringed one", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a(16, 16, 0);
    if (c.mode == 1)
      ASSERT_EQ(a.buffer.SetLinearGradation(S2DFloatVector(0, 0), S2DFloatVector(16, 0), &one, c.count), 0);
    else
      ASSERT_EQ(a.buffer.SetRingedGradation(S2DFloatVector(8, 8), 0.3, &one, c.count), 0);
    ASSERT_EQ(a.buffer.FillRectangle(0, 0, 16, 16, 0xFF123456u, 0, 0), 0);
    a.buffer.DetachTargetImage();
    for (int32_t y = 0; y < 16; y += 5)
      for (int32_t x = 0; x < 16; x += 5) EXPECT_EQ(Px(a.target.get(), x, y), 0xFF123456u) << x << "," << y;
  }
  // Angles a whole number of turns apart paint alike, huge ones included.
  std::vector<uint32_t> rings[3];
  const uint32_t three[3] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u};
  // The second angle is the first plus three full turns and must give the same pixels. The last is
  // so large that a float has no fraction left at that size, so it is only required to paint
  // opaque pixels.
  const double angles[3] = {0.7, 0.7 + 6.283185307179586 * 3, 1e300};
  for (int k = 0; k < 3; ++k) {
    Attached r(9, 9, 0);
    ASSERT_EQ(r.buffer.SetRingedGradation(S2DFloatVector(4, 4), angles[k], three, 3), 0);
    ASSERT_EQ(r.buffer.FillRectangle(0, 0, 9, 9, 0xFFFFFFFFu, 0, 0), 0);
    r.buffer.DetachTargetImage();
    rings[k] = AllPixels(r.target.get());
    for (uint32_t v : rings[k]) EXPECT_EQ(v >> 24, 0xFFu);
  }
  EXPECT_TRUE(rings[0] == rings[1]);
  // Two colours around a ring: every pixel is a mix of the two; after
  // FreeGradation the solid colour again.
  Attached a(16, 16, 0);
  const uint32_t ring[3] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u};
  ASSERT_EQ(a.buffer.SetRingedGradation(S2DFloatVector(8, 8), 0, ring, 3), 0);
  ASSERT_EQ(a.buffer.FillRectangle(0, 0, 16, 8, 0xFF123456u, 0, 0), 0);
  a.buffer.FreeGradation();
  ASSERT_EQ(a.buffer.FillRectangle(0, 8, 16, 8, 0xFF123456u, 0, 0), 0);
  a.buffer.DetachTargetImage();
  EXPECT_EQ(Px(a.target.get(), 8, 12), 0xFF123456u);
  for (int32_t x = 0; x < 16; ++x) {
    const uint32_t v = Px(a.target.get(), x, 2);
    // Row 2 is above the centre at y = 8. In that half only the first two of the three colours may
    // show, so the green byte has to be 0.
    EXPECT_EQ(v & 0xFF00FF00u, 0xFF000000u) << std::hex << v;  // red and blue only, opaque
  }
}

// ---- Oracles ----

TEST(MGLPaintBuffer, OverAndAddAgreeWithPixman) {
  const int32_t w = 64, h = 64;
  for (const auto& [flags, op] : {std::pair<uint32_t, pixman_op_t>{0, PIXMAN_OP_OVER},
                                  std::pair<uint32_t, pixman_op_t>{paintFunctionAdd, PIXMAN_OP_ADD}}) {
    // Made inside the loop because pixman writes its result into d; the second operation needs the
    // original pixels again.
    std::vector<uint32_t> s = RandomPixels(11, size_t(w) * h), d = RandomPixels(12, size_t(w) * h);
    auto src = ImageOf(s, w, h);
    auto target = ImageOf(d, w, h);
    MGLPaintBuffer pb;
    ASSERT_EQ(pb.AttachTargetImage(target.get(), nullptr, nullptr), 0);
    MGLPaintParam p;
    p.nFlags = flags;
    ASSERT_EQ(pb.DrawImage(p, src.get(), nullptr), 0);
    pb.DetachTargetImage();
    // pixman works directly on the memory of s and d and does not take it over, so both vectors
    // must outlive the images. The stride is given in bytes. ImageOf has already copied d for the
    // other side of the comparison.
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, s.data(), w * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, d.data(), w * 4);
    pixman_image_composite32(op, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    const std::vector<uint32_t> ours = AllPixels(target.get());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      for (int c = 0; c < 32; c += 8)
        worst = std::max(worst, std::abs(int((ours[i] >> c) & 0xFF) - int((d[i] >> c) & 0xFF)));
    // One step of difference is allowed, since a shift by 8 truncates where pixman rounds.
    EXPECT_LE(worst, 1) << "flags " << std::hex << flags;
  }
}

TEST(MGLPaintBuffer, BC1SourceAgainstLibsquish) {
  // Block 0: c0 > c1, every index; block 1: c0 <= c1, index 3 transparent.
  BC1Image img(8, 4);
  // The colour codes are stored low byte first: 0xF81F then 0x07E0 in block 0, swapped in block 1.
  // The index bytes hold the leftmost pixel in the lowest two bits, so 0xE4 reads 0, 1, 2, 3
  // across a row and 0x1B reads 3, 2, 1, 0.
  const uint8_t blocks[16] = {0x1F, 0xF8, 0xE0, 0x07, 0xE4, 0xE4, 0xE4, 0xE4,
                              0xE0, 0x07, 0x1F, 0xF8, 0xE4, 0x1B, 0xE4, 0x1B};
  std::memcpy(img.blocks.data(), blocks, 16);
  Attached a(8, 4, 0);
  MGLPaintParam p;
  // Over would write alphas of 254 as opaque and hide what the decoder gave.
  p.nFlags = paintFunctionMove;  // the sampled pixels as they come
  ASSERT_EQ(a.buffer.DrawImage(p, &img, nullptr), 0);
  a.buffer.DetachTargetImage();
  for (int b = 0; b < 2; ++b) {
    uint8_t rgba[64];
    squish::Decompress(rgba, blocks + 8 * b, squish::kDxt1);
    const uint32_t code0 = blocks[8 * b] | blocks[8 * b + 1] << 8, code1 = blocks[8 * b + 2] | blocks[8 * b + 3] << 8;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const uint8_t* q = rgba + 4 * (4 * y + x);
        // libsquish writes bytes in the order red, green, blue, alpha; they are put together here
        // as the word the target uses.
        const uint32_t theirs = uint32_t(q[3]) << 24 | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        const uint32_t index = (blocks[8 * b + 4 + y] >> (2 * x)) & 3;
        const uint32_t ours = Px(a.target.get(), 4 * b + x, y);
        SCOPED_TRACE(testing::Message() << "block " << b << " index " << index);
        if (index < 2) {
          EXPECT_EQ(ours, theirs);
        } else if (code0 > code1) {
          EXPECT_EQ(ours >> 24, 253u);  // 255 * 170 >> 8 plus 255 * 85 >> 8
          for (int c = 0; c < 24; c += 8) EXPECT_NEAR(int((ours >> c) & 0xFF), int((theirs >> c) & 0xFF), 3);
        } else if (index == 2) {
          // Half of each colour: 255 * 128 >> 8 = 127, twice is 254.
          EXPECT_EQ(ours >> 24, 254u);
          for (int c = 0; c < 24; c += 8) EXPECT_NEAR(int((ours >> c) & 0xFF), int((theirs >> c) & 0xFF), 1);
        } else {
          EXPECT_EQ(ours, 0u);
          // Only alpha is compared with libsquish, because the colour under a transparent pixel
          // carries no meaning.
          EXPECT_EQ(theirs >> 24, 0u);
        }
      }
  }
}

TEST(MGLBilinearSampler, ClampsAndWeighs) {
  auto img = ImageOf({0xFF000000u, 0xFFFFFFFFu, 0x80808080u, 0x00000000u}, 2, 2);
  MGLImageBuffer rec;
  // Stays in scope until after the last Sample, as rec refers to the locked pixels.
  MGLImageBufferLock lock(img.get(), rec, MGLImageObject::lockRead);
  MGLBilinearSampler s;
  s.Setup(rec);
  // Coordinates have 8 fraction bits, so 256 is one pixel and 128 half a pixel. At (0, 128) the
  // upper 0xFF000000 and lower 0x80808080 meet half and half: alpha 127 + 64 = 0xBF, colour 0 + 64
  // = 0x40. For -5000 the fraction is -5000 + 20 * 256 = 120, and 255 * 120 >> 8 = 0x77.
  struct Case {
    int32_t x, y;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0xFF000000u},     {256, 0, 0xFFFFFFFFu}, {128, 0, 0xFE7F7F7Fu},
      // Clamped integer parts keep their fraction bits: x0 = 0, x1 = 1, f = 120.
      {-5000, 0, 0xFE777777u},
      // x0 = x1 = 1: 255 * (256 - f) >> 8 plus 255 * f >> 8 loses one.
      {9999, 0, 0xFEFEFEFEu},  {0, 128, 0xBF404040u}, {384, 0, 0xFEFEFEFEu},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Sample(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(MGLPaintBuffer, GoldenRotatedBilinearAndGradationPolygon) {
  std::vector<uint32_t> pattern(16 * 16);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      pattern[size_t(y) * 16 + x] = 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | uint32_t((x ^ y) * 16);
  auto src = ImageOf(pattern, 16, 16);
  Attached a(48, 48, 0xFF000000u);
  MGLAffine m;
  m.SetRotation(0.5235987755982988);
  // Scales the rotation by 1.3 in both directions. The translation is set afterwards and so is not
  // scaled.
  m.a11 *= 1.3f, m.a21 *= 1.3f, m.a12 *= 1.3f, m.a22 *= 1.3f;
  m.a13 = 24.25f, m.a23 = 2.5f;
  MGLPaintParam p;
  p.pAffine = &m;
  ASSERT_EQ(a.buffer.DrawImage(p, src.get(), nullptr), 0);
  const uint32_t colours[3] = {0xFFFF0000u, 0x80008000u, 0xFF0000FFu};
  a.buffer.SetLinearGradation(S2DFloatVector(4, 30), S2DFloatVector(40, 46), colours, 3);
  const S2DFloatVector pent[5] = {{10, 28}, {30, 26}, {44, 38}, {26, 47}, {4, 40}};
  ASSERT_EQ(a.buffer.FillPolygon(pent, 5, 0xFFFFFFFFu, 0, 0), 0);
  a.buffer.DetachTargetImage();
  const std::vector<uint32_t> px = AllPixels(a.target.get());
  // One gradation pixel by the rule: 16.16 position, colour index and weight.
  const double gx = float(36.0 * 2 / 1552), gy = float(16.0 * 2 / 1552);
  // At pixel (20, 40) this is about 0.948 * 65536 = 62158: index 0 and weight 62158 >> 8 = 242, so
  // the second colour gets 242 parts and the first 14.
  const int64_t pos = std::llrint(65536.0 * ((20 - 4) * gx + (40 - 30) * gy));
  const uint32_t i = uint32_t(pos >> 16), w = uint32_t(pos >> 8) & 255;
  const uint32_t g = mglScaleColor(colours[i], 256 - w) + mglScaleColor(colours[i + 1], w);
  uint32_t expected = 0xFF000000u;  // the black under the polygon there
  mglPaintOverRow(MGLPaintStageState(), &expected, nullptr, &g, 1);
  EXPECT_EQ(px[40 * 48 + 20], expected) << std::hex << g;
  // A pixel inside the turned image: opaque, not the background.
  EXPECT_NE(px[12 * 48 + 30], 0xFF000000u);
  EXPECT_EQ(px[12 * 48 + 30] >> 24, 0xFFu);
  // Byte-exact: the pipeline is integer arithmetic from the 16.16 set-up on.
  EXPECT_EQ(Fnv(px), 0x935bd9496594ec84ull) << std::hex << Fnv(px);
}

TEST_F(HeapBalancedTest, PaintBufferGivesBackItsBlocks) {
  auto target = NewImage(64, 32);
  auto z = NewImage(64, 32, formatZ, 32);
  auto src = ImageOf(RandomPixels(3, 16 * 16), 16, 16);
  MGLPaintBuffer* pb = new MGLPaintBuffer;
  ASSERT_NE(pb, nullptr);
  // Set before the z-buffered and transformed paints so that what the jobs need is allocated as
  // well.
  pb->SetJobCountForTest(4);
  ASSERT_EQ(pb->AttachTargetImage(target.get(), z.get(), nullptr), 0);
  const uint32_t colours[4] = {1, 2, 3, 4};
  pb->SetLinearGradation(S2DFloatVector(0, 0), S2DFloatVector(9, 9), colours, 4);
  // Has no matching pop, and the gradation above is not freed either, so the destructor has to
  // release both.
  pb->PushTransformation();
  MGLAffine turn;
  turn.SetRotation(0.3);
  pb->SetTransformation(turn, 10);
  const S2DFloatVector tri[3] = {{0, 0}, {60, 0}, {0, 30}};
  EXPECT_EQ(pb->FillPolygon(tri, 3, 0xFFFFFFFFu, 0, 0), 0);
  MGLPaintParam p;
  p.nFlags = paintWithZOrder;
  EXPECT_EQ(pb->DrawImage(p, src.get(), nullptr), 0);
  // A larger view grows the scratch rows.
  auto wide = NewImage(300, 8);
  // Replaces the 64-pixel target with one 300 wide without a detach; the z-buffer is dropped along
  // with it.
  ASSERT_EQ(pb->AttachTargetImage(wide.get(), nullptr, nullptr), 0);
  EXPECT_EQ(pb->FillRectangle(0, 0, 300, 8, 0xFFFFFFFFu, 0, 0), 0);
  // Deleted while the wide image is still attached and still alive, so the destructor also has to
  // end the attachment.
  delete pb;
}

}  // namespace mgl_paint_buffer_test
