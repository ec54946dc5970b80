/*
 * Checks a span builder that turns a polygon and a clip rectangle into one record per raster row:
 * left and right edges as a column plus a 16-bit fraction, with optional colours and normals. A
 * test sizes a ListBuffer, hands its list to the builder and, when the result is not null, reads
 * the bounds and the records back through Row. Small shapes with hand-worked edges come first.
 * Later tests compare two builds of the same polygon: opposite windings, SSE against plain code,
 * and bands or random clips against the whole drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simd/processor_forms.h"
#include "simd/zgl_span_list.h"

namespace zgl_span_list_test {

// A span list with room for a clip of the given height, pre-filled with a
// marker byte.
struct ListBuffer {
  std::vector<uint8_t> bytes;
  explicit ListBuffer(int32_t clipHeight) : bytes(zglSpanListBytes(clipHeight), 0x5A) {}
  SpanList* list() { return reinterpret_cast<SpanList*>(bytes.data()); }
  // Record 0 belongs to firstY, not to row 0 or the clip top: with firstY 6, Row(8) is record 2.
  // Call it only after a successful build and with y in firstY..lastY, since until then the header
  // holds marker bytes.
  const SpanRecord& Row(int32_t y) { return zglSpanRecords(list())[y - list()->firstY]; }
};

struct Span {
  int32_t xl;
  uint32_t fl;
  int32_t xr;
  uint32_t fr;
};

void ExpectSpan(const SpanRecord& r, const Span& s, int32_t row) {
  EXPECT_EQ(r.xLeft, s.xl) << "row " << row;
  EXPECT_EQ(r.xLeftFraction, s.fl) << "row " << row;
  EXPECT_EQ(r.xRight, s.xr) << "row " << row;
  EXPECT_EQ(r.xRightFraction, s.fr) << "row " << row;
}

const float kSquare[8] = {2, 5, 6, 5, 6, 10, 2, 10};


class SpanListTest : public FormsTest {};

TEST_P(SpanListTest, SquareRowsAreSampledJustAboveEachLine) {
  ListBuffer buffer(100);
  ZGL_RECT clip(0, -20, 99, 79);
  ASSERT_EQ(zglBuildSpanList(buffer.list(), &clip, 4, kSquare, nullptr, nullptr), buffer.list());
  // Row 5 would sample at about 4.99998, outside the square, while row 10 samples at about
  // 9.99998, still inside. A height of 5 therefore gives the five rows 6 to 10.
  EXPECT_EQ(buffer.list()->firstY, 6);
  EXPECT_EQ(buffer.list()->lastY, 10);
  for (int y = 6; y <= 10; ++y) ExpectSpan(buffer.Row(y), {2, 0, 6, 0}, y);
}

TEST_P(SpanListTest, SquareOnTheClipTopAlsoGetsItsTopLine) {
  ListBuffer buffer(100);
  ZGL_RECT clip(0, 5, 99, 79);
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, 4, kSquare, nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 5);
  EXPECT_EQ(buffer.list()->lastY, 10);
  // This row exists only because the polygon's top lies on the clip top. Its right edge is 5 +
  // 65535/65536, one unit below the 6.0 of the rows beneath it.
  ExpectSpan(buffer.Row(5), {2, 0, 5, 0xFFFF}, 5);
  for (int y = 6; y <= 10; ++y) ExpectSpan(buffer.Row(y), {2, 0, 6, 0}, y);
}

TEST_P(SpanListTest, ClippedInBothAxes) {
  ListBuffer buffer(10);
  ZGL_RECT clip(3, 7, 4, 8);  // right + 1 plane at 5, bottom + 1 at 9
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, 4, kSquare, nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 7);  // on the clip top: the special first row
  EXPECT_EQ(buffer.list()->lastY, 8);
  // The left edge moves from 2 to exactly 3. The right edge is cut at the plane 5 and stored one
  // unit below it, which keeps xRight on the clip's last column, 4.
  ExpectSpan(buffer.Row(7), {3, 0, 4, 0xFFFF}, 7);
  ExpectSpan(buffer.Row(8), {3, 0, 4, 0xFFFF}, 8);

  // A vertex exactly on the right + 1 plane is inside: the sample just above
  // it ends at 4.99996 and nothing is clamped.
  const float triangle[6] = {0, 0, 5, 2, 0, 4};
  ZGL_RECT wide(0, -10, 4, 20);
  ASSERT_NE(zglBuildSpanList(buffer.list(), &wide, 3, triangle, nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 1);
  EXPECT_EQ(buffer.list()->lastY, 4);
  // The edge from (0, 0) to (5, 2) moves 2.5 columns a row, so a sample about 1/65536 above y = 2
  // lies at 5 - 2.5/65536. The fraction 0xFFFE tells this end from a clamped one, which has
  // 0xFFFF.
  ExpectSpan(buffer.Row(2), {0, 0, 4, 0xFFFE}, 2);
}

TEST_P(SpanListTest, NothingToDraw) {
  ListBuffer buffer(100);
  ZGL_RECT clip(10, 0, 50, 50);
  const float left[6] = {0, 0, 5, 3, 1, 9};
  EXPECT_EQ(zglBuildSpanList(buffer.list(), &clip, 3, left, nullptr, nullptr), nullptr);
  EXPECT_EQ(zglBuildSpanList(buffer.list(), &clip, 2, kSquare, nullptr, nullptr), nullptr);
  EXPECT_EQ(zglBuildSpanList(nullptr, &clip, 4, kSquare, nullptr, nullptr), nullptr);
  EXPECT_EQ(zglBuildSpanList(buffer.list(), nullptr, 4, kSquare, nullptr, nullptr), nullptr);
  const float flat[6] = {12, 5.5f, 30, 5.5f, 20, 5.7f};  // no sample line inside
  EXPECT_EQ(zglBuildSpanList(buffer.list(), &clip, 3, flat, nullptr, nullptr), nullptr);
  const float below[8] = {12, 60, 20, 60, 20, 70, 12, 70};
  EXPECT_EQ(zglBuildSpanList(buffer.list(), &clip, 4, below, nullptr, nullptr), nullptr);
  const float bad[6] = {12, 5, NAN, 20, 20, 30};
  EXPECT_EQ(zglBuildSpanList(buffer.list(), &clip, 3, bad, nullptr, nullptr), nullptr);
  const float huge[6] = {12, -1e30f, 1e30f, 1e30f, -1e30f, 1e30f};
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, 3, huge, nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 0);
  EXPECT_EQ(buffer.list()->lastY, 50);
  // Corners so far apart that their single-precision differences overflow
  // still cover the whole clip.
  const float extreme[8] = {-3e38f, -3e38f, 3e38f, -3e38f, 3e38f, 3e38f, -3e38f, 3e38f};
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, 4, extreme, nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 0);
  EXPECT_EQ(buffer.list()->lastY, 50);
  EXPECT_EQ(buffer.Row(25).xLeft, 10);
  EXPECT_EQ(buffer.Row(25).xRight, 50);
}

TEST_P(SpanListTest, EitherWindingGivesTheSameRecords) {
  const float cw[6] = {3.3f, 1.2f, 20.7f, 9.9f, 5.1f, 17.6f};
  const float ccw[6] = {3.3f, 1.2f, 5.1f, 17.6f, 20.7f, 9.9f};
  const uint8_t cwColours[24] = {10, 20, 30, 40, 1, 2, 3, 4, 200, 100, 50, 25, 9, 8, 7, 6, 0, 255, 128, 64, 5, 5, 5, 5};
  uint8_t ccwColours[24];
  // Vertices 1 and 2 trade places, so their attributes must move with them: 8 colour bytes a
  // vertex (colour A, then colour B) and four floats, 16 bytes, of vector.
  std::memcpy(ccwColours, cwColours, 8);
  std::memcpy(ccwColours + 8, cwColours + 16, 8);
  std::memcpy(ccwColours + 16, cwColours + 8, 8);
  const float cwVectors[12] = {1, 0, 0, 0, 0, 2, 0, 1, 0, 0, -3, 0};
  float ccwVectors[12];
  std::memcpy(ccwVectors, cwVectors, 16);
  std::memcpy(ccwVectors + 4, cwVectors + 8, 16);
  std::memcpy(ccwVectors + 8, cwVectors + 4, 16);
  ListBuffer a(40), b(40);
  ZGL_RECT clip(0, 0, 39, 39);
  ASSERT_NE(zglBuildSpanList(a.list(), &clip, 3, cw, cwColours, cwVectors), nullptr);
  ASSERT_NE(zglBuildSpanList(b.list(), &clip, 3, ccw, ccwColours, ccwVectors), nullptr);
  EXPECT_EQ(a.list()->firstY, 2);
  EXPECT_EQ(a.list()->lastY, 17);
  // The comparison takes in the unused tail as well as the records, so a stray write made by only
  // one of the builds fails too.
  EXPECT_EQ(std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()), 0);
}

TEST_P(SpanListTest, ClippedColourAndItsSteps) {
  // Colour A's first byte runs from 0 at y = 0 to 200 at y = 10; the clip at
  // y = 5 cuts the side edges at t = 0.5, q = 64: 0 + (200 x 64 >> 7) = 100.
  const float rect[8] = {2, 0, 6, 0, 6, 10, 2, 10};
  uint8_t colours[32] = {};
  // With 8 colour bytes a vertex, indices 16 and 24 are the first byte of colour A for vertices 2
  // and 3, the two at y = 10.
  colours[16] = colours[24] = 200;
  ListBuffer buffer(100);
  ZGL_RECT clip(0, 5, 99, 99);
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, 4, rect, colours, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 5);
  EXPECT_EQ(buffer.Row(5).colourALeft[0], 100);
  EXPECT_EQ(buffer.Row(5).colourARight[0], 100);
  // Edge of height 5 rows (h = 327680): k = 6554, step = 2 x (12800 x 6554
  // >> 16) = 2560; first row 12800 + 2 x (2560 x 32767 >> 16) = 15358.
  const int expected[] = {15358 >> 7, (15358 + 2560) >> 7, (15358 + 2 * 2560) >> 7, (15358 + 3 * 2560) >> 7,
                          (15358 + 4 * 2560) >> 7};
  // Colours are stepped with 7 fractional bits, which makes the expected bytes 119, 139, 159, 179
  // and 199. The last stays below 200 because row 10 is sampled just above the corners at y = 10.
  for (int y = 6; y <= 10; ++y) {
    EXPECT_EQ(buffer.Row(y).colourALeft[0], expected[y - 6]) << y;
    EXPECT_EQ(buffer.Row(y).colourARight[0], expected[y - 6]) << y;
    EXPECT_EQ(buffer.Row(y).colourBLeft[0], 0) << y;
  }
}

TEST_P(SpanListTest, NormalsOnlyInTheSseForm) {
  const float vectors[16] = {0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0};
  ListBuffer buffer(100);
  ZGL_RECT clip(0, 0, 99, 99);
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, 4, kSquare, nullptr, vectors), nullptr);
  const SpanRecord& r = buffer.Row(8);
  if (Sse()) {
    EXPECT_EQ(r.normalLeft[2], 16384);
    EXPECT_EQ(r.normalRight[2], 16384);
    EXPECT_EQ(r.normalLeft[0], 0);
  } else {
    // The plain form leaves the normals unwritten even though vectors were passed, so the 16-bit
    // field still holds two marker bytes.
    EXPECT_EQ(r.normalLeft[2], 0x5A5A);
  }
}

TEST_P(SpanListTest, TenThousandVerticesOfACircle) {
  constexpr int kCount = 10000;
  std::vector<float> points(2 * kCount);
  for (int i = 0; i < kCount; ++i) {
    points[2 * i] = 50.0f + 40.0f * static_cast<float>(std::cos(2 * M_PI * i / kCount));
    points[2 * i + 1] = 50.0f + 40.0f * static_cast<float>(std::sin(2 * M_PI * i / kCount));
  }
  ListBuffer buffer(100);
  ZGL_RECT clip(0, 0, 99, 99);
  ASSERT_NE(zglBuildSpanList(buffer.list(), &clip, kCount, points.data(), nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.list()->firstY, 11);
  EXPECT_EQ(buffer.list()->lastY, 90);
  const SpanRecord& middle = buffer.Row(50);
  EXPECT_EQ(middle.xLeft, 10);
  EXPECT_EQ(middle.xRight, 90);  // the integer part of the right edge
  // Clipped to the left half of the clip.
  ZGL_RECT half(0, 0, 49, 99);
  ASSERT_NE(zglBuildSpanList(buffer.list(), &half, kCount, points.data(), nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer.Row(50).xRight, 49);
  EXPECT_EQ(buffer.Row(50).xRightFraction, 0xFFFFu);
}

INSTANTIATE_FORMS(SpanListTest);

TEST(SpanListForms, RecordsMatchButForNormals) {
  ScopedForms forms(Forms::Sse);
  const float polygon[10] = {4.25f, 3.5f, 30.75f, 1.125f, 37.5f, 22.0f, 18.0f, 33.3f, 1.0f, 20.0f};
  uint8_t colours[40];
  for (int i = 0; i < 40; ++i) colours[i] = static_cast<uint8_t>(i * 37);
  ListBuffer sse(30), plain(30);
  ZGL_RECT clip(2, 2, 35, 29);
  ASSERT_NE(zglBuildSpanList(sse.list(), &clip, 5, polygon, colours, nullptr), nullptr);
  uint32_t saved = qlnGetEnabledProcessorType();
  qlnDisableProcessorType(QLN_PROCESSOR_SSE);
  ASSERT_NE(zglBuildSpanList(plain.list(), &clip, 5, polygon, colours, nullptr), nullptr);
  qlnEnableProcessorType(saved);
  // Row goes through its own list's firstY, so the bounds have to agree before rows can be paired.
  // Only the first 32 bytes of a record are compared, which leaves the normals out.
  EXPECT_EQ(sse.list()->firstY, plain.list()->firstY);
  EXPECT_EQ(sse.list()->lastY, plain.list()->lastY);
  for (int y = sse.list()->firstY; y <= sse.list()->lastY; ++y)
    EXPECT_EQ(std::memcmp(&sse.Row(y), &plain.Row(y), 32), 0) << y;
}

// Rows cut out of a larger drawing by a band clip: the polygon is clipped
// against the whole rectangle, so every row of a band equals that row of
// the whole drawing (coverage, colours and normals), whatever the band.
TEST_P(SpanListTest, BandRowsEqualTheWholeDrawingsRows) {
  // The corners' y runs from -7.9 to 77.45, past both ends of the 64 rows, so no band comes out
  // empty and the loop can demand a list for each one.
  const float slanted[8] = {3.3f, -7.9f, 91.7f, 12.2f, 60.1f, 77.45f, -5.5f, 41.3f};
  uint8_t colours[32];
  for (int i = 0; i < 32; ++i) colours[i] = static_cast<uint8_t>(i * 37 + 11);
  const float vectors[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.6f, 0.8f, 0, 0};
  const ZGL_RECT whole(0, 0, 79, 63);
  ListBuffer all(64);
  ASSERT_NE(zglBuildSpanList(all.list(), &whole, 4, slanted, colours, vectors), nullptr);
  for (const int32_t rows : {1, 5, 7, 21}) {
    for (int32_t top = 0; top <= whole.bottom; top += rows) {
      SCOPED_TRACE(testing::Message() << rows << " " << top);
      const ZGL_RECT band(0, top, 79, std::min(top + rows - 1, whole.bottom));
      // The buffer has room for the band's rows only, so records must be placed relative to the
      // band and not to the whole rectangle.
      ListBuffer part(rows);
      ASSERT_NE(zglBuildSpanListInside(part.list(), &band, &whole, 4, slanted, colours, vectors), nullptr);
      EXPECT_EQ(part.list()->firstY, std::max(band.top, all.list()->firstY));
      EXPECT_EQ(part.list()->lastY, std::min(band.bottom, all.list()->lastY));
      for (int32_t y = part.list()->firstY; y <= part.list()->lastY; ++y)
        EXPECT_EQ(std::memcmp(&part.Row(y), &all.Row(y), sizeof(SpanRecord)), 0) << "row " << y;
    }
  }
}

// Random triangles and turned rectangles under random clips narrower in
// both axes: each row inside the clip covers the columns the whole
// drawing's row covers there, with the same fractions at ends inside the
// clip. A row right of the clip is the empty span on the clip's last
// column (both fractions 0xFFFF, which no writer draws).
TEST_P(SpanListTest, RandomClipsCoverWhatTheWholeDrawingCoversInsideThem) {
  uint32_t seed = 0x2468ACEu;
  // A fixed seed makes a failing round repeatable. The shift drops the low bits, which have short
  // periods in a generator that works modulo 2^32.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto real = [&](float lo, float hi) { return lo + (hi - lo) * float(next() & 0xFFFF) / 65535.0f; };
  const ZGL_RECT whole(0, 0, 79, 63);
  int failures = 0;
  for (int round = 0; round < 4000 && failures < 10; ++round) {
    // A triangle or a rotated rectangle, possibly thin and partly outside.
    float p[8];
    int32_t count = 3 + int32_t(next() % 2);
    if (count == 3) {
      for (int i = 0; i < 6; ++i) p[i] = real(-30, 110);
    } else {
      // Here w and h are half-sides, as the corners lie at -w..w and -h..h around the centre. The
      // angle covers about one full turn.
      const float cx = real(-20, 100), cy = real(-20, 80), w = real(0.1f, 60), h = real(0.1f, 60), a = real(0, 6.283f);
      const float c = std::cos(a), s = std::sin(a);
      const float corners[4][2] = {{-w, -h}, {w, -h}, {w, h}, {-w, h}};
      for (int i = 0; i < 4; ++i) {
        p[2 * i] = cx + c * corners[i][0] - s * corners[i][1];
        p[2 * i + 1] = cy + s * corners[i][0] + c * corners[i][1];
      }
    }
    int32_t l = int32_t(next() % 80), r = int32_t(next() % 80), t = int32_t(next() % 64), b = int32_t(next() % 64);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const ZGL_RECT clip(l, t, r, b);
    ListBuffer all(64), part(64);
    SpanList* full = zglBuildSpanList(all.list(), &whole, count, p, nullptr, nullptr);
    SpanList* inside = zglBuildSpanListInside(part.list(), &clip, &whole, count, p, nullptr, nullptr);
    for (int32_t y = clip.top; y <= clip.bottom; ++y) {
      // Both ranges start out empty, right below left, so a null list or a row outside a list's
      // bounds counts as nothing drawn.
      int32_t wl = 1, wr = 0, il = 1, ir = 0;
      if (full && y >= full->firstY && y <= full->lastY) {
        // A whole row of 10..30 under a clip of 40..60 becomes 40..30, which is empty.
        wl = std::max(all.Row(y).xLeft, clip.left);
        wr = std::min(all.Row(y).xRight, clip.right);
      }
      if (inside && y >= inside->firstY && y <= inside->lastY) {
        il = part.Row(y).xLeft;
        ir = part.Row(y).xRight;
        // Turns that special span into an empty range: with clip.right 49 it becomes 50..49, which
        // still passes the two limit checks that follow.
        if (il == ir && il == clip.right && part.Row(y).xLeftFraction == 0xFFFF && part.Row(y).xRightFraction == 0xFFFF) il = ir + 1;
        EXPECT_GE(il, clip.left);
        EXPECT_LE(ir, clip.right);
      }
      const bool wEmpty = wr < wl, iEmpty = ir < il;
      if (!wEmpty && !iEmpty) {
        // Fractions are compared only where the whole drawing's end lies within the clip, because
        // a cut end carries the clip plane's fraction instead.
        if (all.Row(y).xLeft >= clip.left) {
          EXPECT_EQ(part.Row(y).xLeftFraction, all.Row(y).xLeftFraction) << round << " " << y;
        }
        if (all.Row(y).xRight <= clip.right) {
          EXPECT_EQ(part.Row(y).xRightFraction, all.Row(y).xRightFraction) << round << " " << y;
        }
      }
      // Emptiness must agree, and columns are compared only when both ranges have some. The first
      // mismatching row ends its round, and ten such rounds end the test.
      if (wEmpty != iEmpty || (!wEmpty && (wl != il || wr != ir))) {
        ADD_FAILURE() << "round " << round << " row " << y << " whole " << wl << ".." << wr << " inside " << il << ".."
                      << ir << " clip " << l << "," << t << "," << r << "," << b;
        ++failures;
        break;
      }
    }
  }
}

}  // namespace zgl_span_list_test
