// Span painters and the fill and outline drivers of the shape family.
//
// Opaque painters store the shape's colour (32, 24, 16, 8 and 1 bits). The
// blend painter adds the strength-scaled colour to the destination scaled
// by T[i] = (i x (256 - a')) >> 8 (channelTables[0]), saturating at 255; an
// alpha channel becomes 255 - T[255 - A]. The channel-table painter maps B,
// G and R through the three channel tables. The "MMX" blend fill computes
// the same bytes four pixels at a time with SSE2 integer code.
//
// The drivers clamp every span to the clip before they hand it to a painter,
// so no painter writes outside the clip whatever the span list holds.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_paint_shapes.h"
#include "simd/zgl_span_list.h"
#include "simd/zgl_tone.h"
#include "zsl/zsl_processor.h"

namespace {

uint8_t Byte(uint32_t v, int i) { return static_cast<uint8_t>(v >> (8 * i)); }

// Painters. Each is called with x0 <= x1 inside the clip.

int32_t PaintOpaque32(const PaintKernelTable* ctx, uint8_t* p, int32_t n) {
  const uint32_t c = ctx->colour;
  if (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) {
    // Align to 8 bytes, then 8 bytes at a time past the cache.
    if ((reinterpret_cast<uintptr_t>(p) & 7) && n > 0) {
      std::memcpy(p, &c, 4);
      p += 4;
      --n;
    }
    if ((reinterpret_cast<uintptr_t>(p) & 7) == 0) {
      const long long pair = static_cast<long long>((uint64_t{c} << 32) | c);
      for (; n >= 2; n -= 2, p += 8) _mm_stream_si64(reinterpret_cast<long long*>(p), pair);
    }
  }
  for (; n > 0; --n, p += 4) std::memcpy(p, &c, 4);
  return 0;
}

int32_t PaintOpaque1(const PaintKernelTable* ctx, uint8_t* row, int32_t x0, int32_t x1) {
  const bool set = ctx->colour & 1;
  auto merge = [set](uint8_t& b, uint8_t mask) { b = static_cast<uint8_t>(set ? b | mask : b & ~mask); };
  const int32_t first = x0 >> 3, last = x1 >> 3;
  const uint8_t firstMask = static_cast<uint8_t>(0xFF >> (x0 & 7));
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - (x1 & 7)));
  if (first == last) {
    merge(row[first], firstMask & lastMask);
    return 0;
  }
  merge(row[first], firstMask);
  if (last - first > 1) std::memset(row + first + 1, set ? 0xFF : 0x00, static_cast<size_t>(last - first - 1));
  merge(row[last], lastMask);
  return 0;
}

int32_t PaintOpaque(PaintKernelTable* ctx, uint8_t* row, int32_t x0, int32_t x1) {
  const uint32_t c = ctx->colour;
  const size_t n = static_cast<size_t>(x1 - x0 + 1);
  switch (ctx->targetView.bitsPerPixel) {
    case 32: return PaintOpaque32(ctx, row + 4 * static_cast<size_t>(x0), static_cast<int32_t>(n));
    case 24:
      for (uint8_t* p = row + 3 * static_cast<size_t>(x0); p < row + 3 * static_cast<size_t>(x1 + 1); p += 3) {
        p[0] = Byte(c, 0);
        p[1] = Byte(c, 1);
        p[2] = Byte(c, 2);
      }
      return 0;
    case 16: {
      const uint16_t v = static_cast<uint16_t>(c);
      for (size_t i = 0; i < n; ++i) std::memcpy(row + 2 * (static_cast<size_t>(x0) + i), &v, 2);
      return 0;
    }
    case 8: std::memset(row + x0, Byte(c, 0), n); return 0;
    case 1: return PaintOpaque1(ctx, row, x0, x1);
  }
  return 1;
}

int32_t PaintBlend(PaintKernelTable* ctx, uint8_t* row, int32_t x0, int32_t x1) {
  const uint8_t* T = ctx->channelTables[0];
  const uint32_t* f = ctx->blendFactors;
  auto colour = [&](uint8_t* p) {
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::min<uint32_t>(255, T[p[i]] + f[i]));
  };
  switch (ctx->targetView.bitsPerPixel) {
    case 32: {
      const bool alpha = ctx->targetView.formatFlags & ZGL_IMAGE_ALPHA;
      for (uint8_t* p = row + 4 * static_cast<size_t>(x0); p < row + 4 * static_cast<size_t>(x1 + 1); p += 4) {
        colour(p);
        if (alpha) p[3] = static_cast<uint8_t>(255 - T[255 - p[3]]);
      }
      return 0;
    }
    case 24:
      for (uint8_t* p = row + 3 * static_cast<size_t>(x0); p < row + 3 * static_cast<size_t>(x1 + 1); p += 3)
        colour(p);
      return 0;
  }
  return 1;
}

int32_t PaintChannels(PaintKernelTable* ctx, uint8_t* row, int32_t x0, int32_t x1) {
  const uint32_t step = ctx->targetView.bitsPerPixel / 8;
  if (step != 3 && step != 4) return 1;
  for (uint8_t* p = row + step * static_cast<size_t>(x0); p < row + step * (static_cast<size_t>(x1) + 1); p += step)
    for (int i = 0; i < 3; ++i) p[i] = ctx->channelTables[i][p[i]];
  return 0;
}

// The "MMX" blend of one 32-bit span: each lane x becomes
// min(255, ((x x (256 - a')) >> 8) + factor). With an alpha channel the
// alpha lane is inverted before and after and gets no factor, which gives
// 255 - T[255 - A]; without one the alpha byte is put back unchanged.
void BlendSpanSimd(const PaintKernelTable* ctx, uint8_t* p, int32_t n) {
  const bool alpha = ctx->targetView.formatFlags & ZGL_IMAGE_ALPHA;
  const uint32_t* f = ctx->blendFactors;
  const __m128i zero = _mm_setzero_si128();
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(256 - f[3]));
  const __m128i factors = _mm_set_epi16(0, static_cast<int16_t>(f[2]), static_cast<int16_t>(f[1]),
                                        static_cast<int16_t>(f[0]), 0, static_cast<int16_t>(f[2]),
                                        static_cast<int16_t>(f[1]), static_cast<int16_t>(f[0]));
  const __m128i alphaLane = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  auto half = [&](__m128i v) {  // two pixels in 16-bit lanes
    return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, scale), 8), factors);
  };
  for (; n >= 4; n -= 4, p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i in = alpha ? _mm_xor_si128(v, alphaLane) : v;
    __m128i out = _mm_packus_epi16(half(_mm_unpacklo_epi8(in, zero)), half(_mm_unpackhi_epi8(in, zero)));
    out = alpha ? _mm_xor_si128(out, alphaLane)
                : _mm_or_si128(_mm_andnot_si128(alphaLane, out), _mm_and_si128(alphaLane, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
  }
  const uint8_t* T = ctx->channelTables[0];
  for (; n > 0; --n, p += 4) {
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::min<uint32_t>(255, T[p[i]] + f[i]));
    if (alpha) p[3] = static_cast<uint8_t>(255 - T[255 - p[3]]);
  }
}

// Drivers.

uint8_t* RowAddress(const PaintKernelTable* ctx, int32_t y) {
  return ctx->targetView.pixels + static_cast<intptr_t>(y) * ctx->targetView.pitch;
}

// Paints [x0, x1] clamped to the clip; 1 when the painter gives up.
int32_t PaintSpan(PaintKernelTable* ctx, uint8_t* row, int32_t x0, int32_t x1) {
  x0 = std::max(x0, ctx->clip.left);
  x1 = std::min(x1, ctx->clip.right);
  if (x0 > x1) return 0;
  return ctx->spanPainter(ctx, row, x0, x1);
}

// Non-temporal stores are ordered before anything that follows.
void EndFill() {
  if (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) _mm_sfence();
}

int32_t FillSpans(PaintKernelTable* ctx) {
  const SpanList* list = ctx->spanList;
  const SpanRecord* r = zglSpanRecords(ctx->spanList);
  for (int32_t y = list->firstY; y <= list->lastY; ++y, ++r)
    if (PaintSpan(ctx, RowAddress(ctx, y), r->xLeft, r->xRight)) break;
  EndFill();
  return 0;
}

int32_t FillBlendSimd(PaintKernelTable* ctx) {
  const SpanList* list = ctx->spanList;
  const SpanRecord* r = zglSpanRecords(ctx->spanList);
  for (int32_t y = list->firstY; y <= list->lastY; ++y, ++r) {
    const int32_t x0 = std::max(r->xLeft, ctx->clip.left), x1 = std::min(r->xRight, ctx->clip.right);
    if (x0 <= x1) BlendSpanSimd(ctx, RowAddress(ctx, y) + 4 * static_cast<size_t>(x0), x1 - x0 + 1);
  }
  EndFill();
  return 0;
}

// The positions between a row's predecessor's end and its own.
void EdgeSegment(int32_t previous, int32_t current, int32_t* segment) {
  if (current < previous) {
    segment[0] = current;
    segment[1] = previous - 1;
  } else if (current > previous) {
    segment[0] = previous + 1;
    segment[1] = current;
  } else {
    segment[0] = segment[1] = current;
  }
}

int32_t FrameSpans(PaintKernelTable* ctx) {
  const SpanList* list = ctx->spanList;
  const SpanRecord* records = zglSpanRecords(ctx->spanList);
  for (int32_t y = list->firstY; y <= list->lastY; ++y) {
    const SpanRecord* r = &records[y - list->firstY];
    ctx->outlineRecord = r;
    uint8_t* row = RowAddress(ctx, y);
    int32_t stop = 0;
    if (y == list->firstY) {
      stop = PaintSpan(ctx, row, r->xLeft, r->xRight);
    } else if (y == list->lastY) {
      const SpanRecord* above = r - 1;
      const int32_t left = above->xLeft < r->xLeft ? above->xLeft + 1 : r->xLeft;
      const int32_t right = above->xRight > r->xRight ? above->xRight - 1 : r->xRight;
      stop = PaintSpan(ctx, row, left, right);
    } else {
      const SpanRecord* above = r - 1;
      EdgeSegment(above->xLeft, r->xLeft, ctx->outlineLeft);
      EdgeSegment(above->xRight, r->xRight, ctx->outlineRight);
      if (ctx->outlineRight[0] < ctx->outlineLeft[1]) {
        stop = PaintSpan(ctx, row, ctx->outlineLeft[0], ctx->outlineRight[1]);
      } else {
        stop = PaintSpan(ctx, row, ctx->outlineRight[0], ctx->outlineRight[1]);
        if (!stop) stop = PaintSpan(ctx, row, ctx->outlineLeft[0], ctx->outlineLeft[1]);
      }
    }
    if (stop) break;
  }
  EndFill();
  return 0;
}

}  // namespace

void zglFinishShape(PaintKernelTable* ctx) {
  const ZGL_IMAGE_RECT whole(0, 0, ctx->target->width, ctx->target->height);
  if (zglClipImageView(&ctx->targetView, ctx->target, &whole) != 0 || !ctx->targetView.pixels) {
    ctx->FillShape = zglPaintNothing;
    ctx->FrameShape = zglPaintNothing;
    return;
  }
  const uint32_t bits = ctx->targetView.bitsPerPixel;
  if (bits != 24 && bits != 32) ctx->drawFlags &= ~ZGL_FILL_BLEND;

  if (ctx->drawFlags & ZGL_FILL_BLEND) {
    // In 64 bits: a transparency of INT32_MIN must not overflow (it is opaque).
    const uint32_t strength = static_cast<uint32_t>(std::clamp<int64_t>(256 - int64_t{ctx->transparency}, 0, 256));
    for (int i = 0; i < 4; ++i) ctx->blendFactors[i] = Byte(ctx->colour, i) * strength >> 8;
    const uint32_t keep = 256 - ctx->blendFactors[3];
    for (uint32_t i = 0; i < 256; ++i) ctx->channelTables[0][i] = static_cast<uint8_t>((i * keep) >> 8);
    ctx->FillShape = bits == 32 && (g_qlnProcessorFlags & QLN_PROCESSOR_MMX) ? FillBlendSimd : FillSpans;
    ctx->FrameShape = FrameSpans;
    ctx->spanPainter = PaintBlend;
  } else if (ctx->drawFlags & ZGL_FILL_CHANNEL_TABLES) {
    for (int i = 0; i < 3; ++i) {
      const int32_t c = Byte(ctx->colour, i);
      zglMakeToneTable(ctx->channelTables[i], c + (c >> 7), 1);
    }
    ctx->FillShape = FillSpans;
    ctx->FrameShape = FrameSpans;
    ctx->spanPainter = PaintChannels;
  } else {
    ctx->FillShape = FillSpans;
    ctx->FrameShape = FrameSpans;
    ctx->spanPainter = PaintOpaque;
  }
}
