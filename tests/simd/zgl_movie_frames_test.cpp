/*
 * Checks copying, averaging, difference, summing and smoothing of 24- and 32-bit images by working
 * out each expected byte from a scalar formula and comparing it with what the call wrote. Images
 * own their bytes and hand the kernels a descriptor that points into them, so a test that
 * duplicates an image must aim the descriptor at the new bytes before using it. Early tests use
 * small hand-worked values, and later ones sweep widths, depths, row directions, alignments and
 * overlaps with generated bytes. Expectations branch on Sse() where the forms differ by design:
 * rounding in smoothing, and alpha in the sum.
 */
#include "simd/zgl_movie_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/simd/processor_forms.h"

namespace zgl_movie_frames_test {

// Owns the pixel memory that info describes. The implicit copy duplicates bytes but leaves
// info.pixels aimed at the original's memory, so set info.pixels again after copying and before
// calling At or a kernel.
struct Image {
  std::vector<uint8_t> bytes;
  ZGL_IMAGE_INFO info{};
  Image(int w, int h, int bpp, uint8_t fill = 0, bool bottomUp = false) {
    const int pitch = w * bpp / 8 + 4;  // padded rows
    bytes.assign(size_t(pitch) * h, fill);
    info.width = w;
    info.height = h;
    info.bitsPerPixel = uint32_t(bpp);
    // A bottom-up image has a negative pitch and starts at the last row in memory. For 5 x 3 at 32
    // bits the pitch is 24, pixels points at byte 48, and row 2 lands at 48 - 2 x 24 = 0.
    info.pitch = bottomUp ? -pitch : pitch;
    info.pixels = bottomUp ? bytes.data() + size_t(pitch) * (h - 1) : bytes.data();
  }
  // The row offset is signed because the pitch may be negative. At(x, y) therefore means the same
  // pixel in either row direction, which lets tests compare images of opposite direction directly.
  uint8_t* At(int x, int y) { return info.pixels + ptrdiff_t(y) * info.pitch + x * int(info.bitsPerPixel / 8); }
};

// Adds nothing to the fixture; it gives these tests their own name to be instantiated under.
class MovieFrames : public FormsTest {};

TEST_P(MovieFrames, CopyBetweenDepthsKeepsAlpha) {
  Image src(5, 3, 24), dst(5, 3, 32, 0xAB, true);
  // The buffer has 3 rows of 19 bytes, 57 in all, so no value repeats and a byte taken from a
  // wrong row, pixel or channel shows up.
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = uint8_t(i);
  ASSERT_EQ(zglCopyImagePixels(&dst.info, &src.info), 0u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.At(x, y)[c], src.At(x, y)[c]);
      ASSERT_EQ(dst.At(x, y)[3], 0xAB);
    }
  Image same(5, 3, 24);
  ASSERT_EQ(zglCopyImagePixels(&same.info, &src.info), 0u);
  EXPECT_EQ(*same.At(4, 2), *src.At(4, 2));
  // Both a width mismatch and a 16-bit destination must be refused with 1.
  Image wrong(4, 3, 24), deep(5, 3, 16);
  EXPECT_EQ(zglCopyImagePixels(&wrong.info, &src.info), 1u);
  EXPECT_EQ(zglCopyImagePixels(&deep.info, &src.info), 1u);
  // A source without pixels clears the destination.
  Image empty(5, 3, 24);
  empty.info.pixels = nullptr;
  // Clearing covers the fourth byte too, unlike the 24-bit copy above, which left it at 0xAB.
  ASSERT_EQ(zglCopyImagePixels(&dst.info, &empty.info), 0u);
  EXPECT_EQ(dst.At(2, 1)[3], 0);
}

TEST_P(MovieFrames, AverageRoundsDown) {
  Image a(3, 2, 32, 0x01), b(3, 2, 32, 0x02), d(3, 2, 32, 0x77), d24(3, 2, 24, 0x77), b24(3, 2, 24, 0xFF);
  ASSERT_EQ(zglAverageImages(&d.info, &a.info, &b.info), 0u);
  // (1 + 2) >> 1 = 1, where rounding up would give 2.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(d.At(2, 1)[c], 0x01);
  Image d2(3, 2, 32, 0x77);
  // With one 24-bit input there is no fourth byte to average, so the destination keeps its 0x77,
  // while the colours become (1 + 255) >> 1 = 0x80.
  ASSERT_EQ(zglAverageImages(&d2.info, &a.info, &b24.info), 0u);
  EXPECT_EQ(d2.At(1, 1)[2], 0x80);
  EXPECT_EQ(d2.At(1, 1)[3], 0x77);
  Image small(2, 2, 32);
  EXPECT_EQ(zglAverageImages(&small.info, &a.info, &b.info), 1u);
}

TEST_P(MovieFrames, DifferenceApplied) {
  Image img(4, 2, 32), prev(4, 2, 32, 100);
  // Differences are stored halved around 128, so the result is previous + 2 x (d - 128), clamped.
  // From 100: 128 gives 100, 255 gives 354 and clamps to 255, 0 gives -156 and clamps to 0, and
  // 130 gives 104.
  const uint8_t diffs[4] = {128, 255, 0, 130};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) img.At(x, y)[c] = diffs[c];
  ASSERT_EQ(zglApplyDifferenceImage(&img.info, &prev.info), 0u);
  EXPECT_EQ(img.At(3, 1)[0], 100);
  EXPECT_EQ(img.At(3, 1)[1], 255);
  EXPECT_EQ(img.At(3, 1)[2], 0);
  EXPECT_EQ(img.At(3, 1)[3], 104);
  Image none(4, 2, 32, 200);
  none.info.pixels = nullptr;
  Image img2(4, 2, 24, 200);
  ASSERT_EQ(zglApplyDifferenceImage(&img2.info, &none.info), 0u);
  // A previous image without pixels counts as all zero: 0 + 2 x (200 - 128) = 144.
  EXPECT_EQ(img2.At(0, 0)[0], 144);
  Image narrow(3, 2, 32);
  EXPECT_EQ(zglApplyDifferenceImage(&img2.info, &narrow.info), 1u);
}

TEST_P(MovieFrames, SumOfAbsoluteDifferences) {
  Image a(4, 2, 32, 10), b(4, 2, 32, 10);
  EXPECT_EQ(zglSumAbsoluteDifference(&a.info, &b.info), 0u);
  *b.At(1, 1) = 15;
  // This alpha difference of 10 must stay out of the sum until the first image is flagged as
  // having alpha; then the SSE form gives 5 + 10 = 15.
  b.At(2, 0)[3] = 0;
  EXPECT_EQ(zglSumAbsoluteDifference(&a.info, &b.info), 5u);
  a.info.formatFlags = ZGL_IMAGE_HAS_ALPHA;
  EXPECT_EQ(zglSumAbsoluteDifference(&a.info, &b.info), Sse() ? 15u : 5u);
  Image c(5, 2, 32);
  EXPECT_EQ(zglSumAbsoluteDifference(&a.info, &c.info), 0x7FFFFFFFu);
}

// An image without pixel memory where pixels are to be written or compared
// is refused, like a mismatch; an empty one has nothing to touch.
TEST_P(MovieFrames, ImagesWithoutPixelsRefused) {
  Image full(4, 2, 32, 7), none(4, 2, 32), other(4, 2, 32, 9);
  none.info.pixels = nullptr;
  EXPECT_EQ(zglCopyImagePixels(&none.info, &full.info), 1u);
  EXPECT_EQ(zglAverageImages(&none.info, &full.info, &other.info), 1u);
  // An average needs both inputs. This differs from a copy, where a missing source clears the
  // destination, and from a difference, where a missing previous image counts as zero.
  EXPECT_EQ(zglAverageImages(&other.info, &none.info, &full.info), 1u);
  EXPECT_EQ(zglAverageImages(&other.info, &full.info, &none.info), 1u);
  EXPECT_EQ(zglApplyDifferenceImage(&none.info, &full.info), 1u);
  EXPECT_EQ(zglSumAbsoluteDifference(&none.info, &full.info), ZGL_SAD_MISMATCH);
  EXPECT_EQ(zglSumAbsoluteDifference(&full.info, &none.info), ZGL_SAD_MISMATCH);
  EXPECT_EQ(other.bytes, std::vector<uint8_t>(other.bytes.size(), 9));  // nothing written
  // There is no result to check here; the call just has to return without touching the missing
  // destination.
  zglSmoothImage(&none.info, &full.info, nullptr);

  Image empty(0, 0, 32), emptyNone(0, 0, 32);
  emptyNone.info.pixels = nullptr;
  EXPECT_EQ(zglCopyImagePixels(&emptyNone.info, &empty.info), 0u);
  EXPECT_EQ(zglSumAbsoluteDifference(&emptyNone.info, &empty.info), 0u);
}

TEST_P(MovieFrames, SmoothingFilter) {
  Image tiny(2, 2, 32);
  for (size_t i = 0; i < tiny.bytes.size(); ++i) tiny.bytes[i] = uint8_t(i * 31);
  const std::vector<uint8_t> before = tiny.bytes;
  // At 2 x 2 each pixel lies on a left or right edge and in the first or last row, so neither pass
  // has anything to change.
  zglSmoothImage(&tiny.info, nullptr, nullptr);
  EXPECT_EQ(tiny.bytes, before);

  for (int w : {6, 7}) {
    Image img(w, 4, 32);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) img.At(x, y)[c] = uint8_t((x * 53 + y * 101 + c * 7) % 256);
    Image orig = img;
    // Without this, orig.At would read the pixels just filtered in img, and the expected values
    // would be computed from the output.
    orig.info.pixels = orig.bytes.data();
    zglSmoothImage(&img.info, nullptr, nullptr);
    const bool up = w % 2 == 0 && Sse();
    // Each halving rounds separately, so the order of the averages matters. For neighbours 1 and 2
    // around 3, rounding down gives 1, then 2; rounding up gives 2, then 3, though a single
    // rounded (1 + 2 x 3 + 2) / 4 would give 2.
    auto avg = [&](int a, int b) { return (a + b + (up ? 1 : 0)) >> 1; };
    auto H = [&](int x, int y, int c) {
      if (x == 0 || x == w - 1) return int(orig.At(x, y)[c]);
      return avg(avg(orig.At(x - 1, y)[c], orig.At(x + 1, y)[c]), orig.At(x, y)[c]);
    };
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          // The vertical pass works on rows that have had the horizontal pass but not the vertical
          // one. The first and last rows get the horizontal pass alone.
          const int want = y == 0 || y == 3 ? H(x, y, c) : avg(avg(H(x, y - 1, c), H(x, y + 1, c)), H(x, y, c));
          ASSERT_EQ(img.At(x, y)[c], want) << w << " " << x << " " << y;
        }
  }
}

// Every operation against its formula at widths around the 8- and 16-byte
// steps, for each pair of depths, top-down and bottom-up, with random bytes
// (rows start at every alignment through the padded pitches).
void Randomise(Image& img, uint32_t& seed) {
  // The seed is passed by reference, so successive images continue one repeatable sequence. The
  // top byte is taken because the low bits of such a generator repeat after short periods.
  for (uint8_t& b : img.bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
}

TEST_P(MovieFrames, EveryOperationFollowsItsFormulaAtEveryWidth) {
  uint32_t seed = 17;
  const int h = 3;
  // Visits 1 to 20 one by one, then 25, 30 and 35.
  for (int w = 1; w <= 37; w += (w < 20 ? 1 : 5)) {
    for (int da : {24, 32}) {
      for (int db : {24, 32}) {
        // Both depths are even, so the parity of w decides: at even widths a is bottom-up and b
        // top-down, at odd widths the reverse. The two always run in opposite directions.
        const bool up = (w + da + db) % 2 == 0;
        Image a(w, h, da, 0, up), b(w, h, db, 0, !up), c(w, h, 32, 0, false);
        Randomise(a, seed);
        Randomise(b, seed);
        Randomise(c, seed);
        const int ab = da / 8, bb = db / 8;
        // Copy b into a: equal depths whole pixels, else three bytes.
        {
          Image d = a;
          // Aims the copy at its own memory. When a is bottom-up its pitch is negative, so
          // negating it gives the offset of the last row: width 2 at 32 bits has pitch -12 and
          // starts at byte 24.
          d.info.pixels = d.bytes.data() + (up ? size_t(-a.info.pitch) * (h - 1) : 0);
          ASSERT_EQ(zglCopyImagePixels(&d.info, &b.info), 0u);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int k = 0; k < ab; ++k)
                ASSERT_EQ(d.At(x, y)[k], k < 3 || ab == bb ? b.At(x, y)[k] : a.At(x, y)[k])
                    << w << " copy " << da << db;
        }
        // Average of a and b into c (32-bit): four bytes when all are 32-bit.
        {
          Image d = c;
          d.info.pixels = d.bytes.data();
          ASSERT_EQ(zglAverageImages(&d.info, &a.info, &b.info), 0u);
          const int channels = ab == 4 && bb == 4 ? 4 : 3;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int k = 0; k < 4; ++k)
                ASSERT_EQ(d.At(x, y)[k], k < channels ? (a.At(x, y)[k] + b.At(x, y)[k]) >> 1 : c.At(x, y)[k])
                    << w << " average " << da << db;
        }
        // a holds a difference against b.
        {
          Image d = a;
          d.info.pixels = d.bytes.data() + (up ? size_t(-a.info.pitch) * (h - 1) : 0);
          ASSERT_EQ(zglApplyDifferenceImage(&d.info, &b.info), 0u);
          // If either image has 24 bits, the fourth byte of a 32-bit a must come through
          // unchanged.
          const int channels = ab == 4 && bb == 4 ? 4 : 3;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int k = 0; k < ab; ++k)
                ASSERT_EQ(d.At(x, y)[k],
                          k < channels ? std::clamp(b.At(x, y)[k] + 2 * (a.At(x, y)[k] - 128), 0, 255) : a.At(x, y)[k])
                    << w << " difference " << da << db;
        }
        // Sums: the SSE form takes whole rows of equal depths in steps of 8
        // bytes and then counts alpha when a has it.
        for (uint32_t alpha : {0u, ZGL_IMAGE_HAS_ALPHA}) {
          a.info.formatFlags = alpha;
          // Two 32-bit pixels make 8 bytes and qualify, while three make 12 and do not, so at
          // width 3 alpha stays uncounted even when flagged.
          const bool rows = Sse() && ab == bb && (w * ab) % 8 == 0;
          const int channels = rows && ab == 4 && alpha ? 4 : 3;
          uint64_t want = 0;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              for (int k = 0; k < channels; ++k) want += uint64_t(std::abs(a.At(x, y)[k] - b.At(x, y)[k]));
          ASSERT_EQ(zglSumAbsoluteDifference(&a.info, &b.info), want) << w << " sum " << da << db << " " << alpha;
        }
        a.info.formatFlags = 0;
      }
    }
    // Smoothing a 32-bit image from a source of its size: rounding up with
    // SSE at even widths, down otherwise.
    if (w >= 2) {
      // Source and destination run in opposite directions, so a filter using one pitch for both
      // would fail.
      Image src(w, 5, 32), dst(w, 5, 32, 0, true);
      Randomise(src, seed);
      zglSmoothImage(&dst.info, &src.info, nullptr);
      const bool upRound = w % 2 == 0 && Sse();
      auto avg = [&](int x, int y) { return (x + y + (upRound ? 1 : 0)) >> 1; };
      auto H = [&](int x, int y, int k) {
        if (x == 0 || x == w - 1) return int(src.At(x, y)[k]);
        return avg(avg(src.At(x - 1, y)[k], src.At(x + 1, y)[k]), src.At(x, y)[k]);
      };
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(dst.At(x, y)[k],
                      y == 0 || y == 4 ? H(x, y, k) : avg(avg(H(x, y - 1, k), H(x, y + 1, k)), H(x, y, k)))
                << w << " smooth " << x << "," << y;
    }
  }
}

// Images with rows of exactly their pixels that end at the end of their
// allocation (so a read or write past the last pixel is caught), starting
// at every offset within 16 bytes: each operation follows its formula at
// widths around every step, including none.
struct TightImage {
  std::vector<uint8_t> bytes;
  ZGL_IMAGE_INFO info{};
  TightImage(int w, int h, int bpp, size_t offset, uint32_t& seed) {
    const int pitch = w * bpp / 8;
    // The offset goes in front and nothing follows the last row, so even one byte too far leaves
    // the allocation.
    bytes.resize(offset + size_t(pitch) * h);
    for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    info.width = w;
    info.height = h;
    info.bitsPerPixel = uint32_t(bpp);
    info.pitch = pitch;
    info.pixels = bytes.data() + offset;
  }
  uint8_t* At(int x, int y) { return info.pixels + ptrdiff_t(y) * info.pitch + x * int(info.bitsPerPixel / 8); }
};

TEST_P(MovieFrames, RowsEndingAtTheEndOfTheirMemory) {
  uint32_t seed = 5;
  const int h = 2;
  for (int w : {0, 1, 2, 3, 4, 5, 15, 16, 17, 255, 256, 257}) {
    for (size_t offset : {size_t(0), size_t(1), size_t(4), size_t(8), size_t(12), size_t(15)}) {
      for (int bpp : {24, 32}) {
        SCOPED_TRACE(testing::Message() << w << " at " << offset << " " << bpp);
        const int n = bpp / 8;
        // The multipliers give the images different alignments: offset 1 puts a at 1, b at 7 and d
        // at 3.
        TightImage a(w, h, bpp, offset, seed), b(w, h, bpp, (offset * 7) % 16, seed);
        TightImage d(w, h, bpp, (offset * 3) % 16, seed);
        ASSERT_EQ(zglCopyImagePixels(&d.info, &a.info), 0u);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k) ASSERT_EQ(d.At(x, y)[k], a.At(x, y)[k]);
        TightImage avg(w, h, bpp, offset, seed);
        ASSERT_EQ(zglAverageImages(&avg.info, &a.info, &b.info), 0u);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(avg.At(x, y)[k], (a.At(x, y)[k] + b.At(x, y)[k]) >> 1);
        TightImage diff = d;
        // Carries over d's own offset within its buffer, which differs from the loop's offset. By
        // now d holds a copy of a, so this applies a as the difference against b.
        diff.info.pixels = diff.bytes.data() + (d.info.pixels - d.bytes.data());
        ASSERT_EQ(zglApplyDifferenceImage(&diff.info, &b.info), 0u);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
              ASSERT_EQ(diff.At(x, y)[k], std::clamp(b.At(x, y)[k] + 2 * (d.At(x, y)[k] - 128), 0, 255));
        uint64_t want = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) want += uint64_t(std::abs(a.At(x, y)[k] - b.At(x, y)[k]));
        EXPECT_EQ(zglSumAbsoluteDifference(&a.info, &b.info), want);
        // Smoothing, whole and by blocks: within the image, whatever it gives.
        if (bpp == 32) {
          zglSmoothImage(&d.info, &a.info, nullptr);
          // One flag per 16 x 16 block, counting partial blocks: width 17 and height 2 need 2
          // flags. At width 0 there are none, hence the check before setting the first.
          std::vector<uint8_t> flags(size_t((w + 15) / 16) * ((h + 15) / 16), 0);
          if (!flags.empty()) flags[0] = 1;
          zglSmoothImage(&d.info, nullptr, flags.data());
        }
      }
    }
  }
}

// A copy between images that overlap within a row (the same memory, one
// image some bytes after the other, either way) moves each row as if through
// a copy of it, in every form.
TEST_P(MovieFrames, CopyBetweenOverlappingRows) {
  for (int w : {2, 4, 5, 16, 17, 64}) {
    for (int shift : {-16, -12, -8, -4, 4, 8, 12, 16}) {
      SCOPED_TRACE(testing::Message() << w << " shift " << shift);
      // The 32 spare bytes per row exceed the largest shift of 16, so a target row can overlap its
      // own source row but never a neighbouring one. Comparing with the bytes from before the copy
      // is therefore valid for each row.
      const int h = 3, pitch = w * 4 + 32;
      std::vector<uint8_t> bytes(size_t(pitch) * h + 64);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 29 + 3);
      const std::vector<uint8_t> before = bytes;
      ZGL_IMAGE_INFO source{}, target{};
      source.width = target.width = w;
      source.height = target.height = h;
      source.bitsPerPixel = target.bitsPerPixel = 32;
      source.pitch = target.pitch = pitch;
      source.pixels = bytes.data() + 32;
      // With a shift of 4, a plain forward copy would overwrite source byte 4 before reading it;
      // negative shifts catch a backward copy in the same way.
      target.pixels = source.pixels + shift;
      ASSERT_EQ(zglCopyImagePixels(&target, &source), 0u);
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 4; ++i)
          ASSERT_EQ(target.pixels[y * pitch + i], before[size_t(32 + y * pitch + i)]) << y << " byte " << i;
    }
  }
}

TEST_P(MovieFrames, SmoothingBlockFlags) {
  Image img(40, 20, 32);
  // Along a row, the same channel rises by 52 per pixel, and the filter leaves a straight ramp as
  // it is (52, 104, 156 keeps 104). The changes counted below come from where the values wrap past
  // 255.
  for (size_t i = 0; i < img.bytes.size(); ++i) img.bytes[i] = uint8_t(i * 13);
  const std::vector<uint8_t> before = img.bytes;
  // 40 x 20 pixels make 3 x 2 blocks, flagged row by row. A nonzero flag leaves its block alone.
  const uint8_t all[6] = {1, 1, 1, 1, 1, 1};
  zglSmoothImage(&img.info, nullptr, all);
  EXPECT_EQ(img.bytes, before);
  // Only block (1, 0) filtered: everything outside it is unchanged.
  const uint8_t one[6] = {1, 0, 1, 1, 1, 1};
  zglSmoothImage(&img.info, nullptr, one);
  int changed = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 4; ++c) {
        const bool inside = x >= 16 && x < 32 && y < 16;
        const uint8_t was = before[size_t(y) * img.info.pitch + x * 4 + c];
        if (!inside) {
          ASSERT_EQ(img.At(x, y)[c], was);
        }
        changed += img.At(x, y)[c] != was;
      }
  // Without this, a filter that skipped the chosen block as well would pass.
  EXPECT_GT(changed, 0);
}

// GoogleTest runs no TEST_P body until its suite is instantiated.
INSTANTIATE_FORMS(MovieFrames);

}  // namespace
