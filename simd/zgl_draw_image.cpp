/*
 * Prepares a paint context for drawing an image, by choosing the routine that goes into its
 * DrawImage slot and filling the state which that routine reads later. zglPaintPrepareDrawImage
 * settles the flags and picks a path: unscaled drawing clips source and target to views of equal
 * size, while transformed drawing inverts the matrix and builds a span list and a source row
 * table. Simple direct cases end at a special routine, such as the palette drivers defined here.
 * The rest are given a reader, a blend operation and a pixel combiner. All of this passes through
 * the context, so preparation must come before the draw and holds until the next preparation.
 */
#include "simd/zgl_draw_image.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "simd/zgl_draw_drivers.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_paint_shapes.h"
#include "simd/zgl_pixel_combiners.h"
#include "simd/zgl_span_list.h"
#include "simd/zgl_tone.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

namespace {

// One unit of 16.16. It serves both as the smallest usable determinant and as the distance within
// which a matrix still counts as the identity.
constexpr double kThreshold = 1.0 / 65536.0;

bool Has(uint32_t f) { return (g_qlnProcessorFlags & f) != 0; }
bool HasAlpha(const ZGL_IMAGE_INFO* image) {
  // A keyed source draws its key pixels as 0, which only blending leaves out.
  return (image->formatFlags & (ZGL_IMAGE_ALPHA | ZGL_IMAGE_KEYED)) != 0;
}

// The 64-bit y makes the product with the pitch a 64-bit one, so large images do not overflow it.
uint8_t* RowOf(const ZGL_IMAGE_INFO& view, int64_t y) { return view.pixels + y * view.pitch; }

// Channel table 0 fades by L, table 1 keeps L / 256 of a value.
void BuildChannelTables(PaintKernelTable* ctx, int32_t level) {
  // The two weights add up to 256. At level 64, table 0 keeps 192/256 of a source value and table
  // 1 keeps 64/256 of a target value.
  zglMakeToneTable(ctx->channelTables[0], -level, 0);
  zglMakeToneTable(ctx->channelTables[1], level - 256, 0);
}

// Only a table allocated by SetUpTransformed has a block. A table borrowed from an image buffer
// leaves the block null, so it is forgotten here and not freed.
void FreeRowTable(PaintKernelTable* ctx) {
  if (ctx->sourceRowTableBlock) zslHeapFree(ctx->heap, ctx->sourceRowTableBlock, 0);
  ctx->sourceRowTableBlock = nullptr;
  ctx->sourceRowTable = nullptr;
}

// Walks an 8-bit source and hands perPixel the target address, the source index and the target's
// bytes per pixel. The loops are bounded by the source view alone, so the target view must have
// the same size, which SetUpDirect checks.
template <typename PerPixel>
int32_t PaletteRows(PaintKernelTable* ctx, PerPixel perPixel) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  const ZGL_IMAGE_INFO& t = ctx->targetView;
  const int32_t tb = static_cast<int32_t>(t.bitsPerPixel / 8);
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* sp = RowOf(s, y);
    uint8_t* tp = RowOf(t, y);
    for (int32_t x = 0; x < s.width; ++x, tp += tb) perPixel(tp, sp[x], tb);
  }
  return 0;
}

// Indexes past the end of a short palette, or a missing palette, give 0 instead of reading outside
// the array.
uint32_t PaletteEntry(const ZGL_IMAGE_INFO& s, uint32_t index) {
  return (s.palette && index < s.paletteCount) ? s.palette[index] : 0;
}

bool IsKey(const ZGL_IMAGE_INFO& s, uint32_t index) { return index == s.key; }

// Without whole, a 32-bit target gets alpha 255: 0x00102030 is stored as 0xFF102030. With whole,
// the entry's own top byte is kept. Other targets get three bytes, lowest first (0x30, 0x20,
// 0x10), and the top byte is dropped.
void WriteColour(uint8_t* t, uint32_t colour, int32_t tb, bool whole) {
  if (tb == 4) {
    // The copy through memcpy makes no demand on the alignment of the target row.
    const uint32_t v = whole ? colour : colour | 0xFF000000;
    std::memcpy(t, &v, 4);
    return;
  }
  t[0] = static_cast<uint8_t>(colour);
  t[1] = static_cast<uint8_t>(colour >> 8);
  t[2] = static_cast<uint8_t>(colour >> 16);
}

// colourTable already holds the faded palette, so a pixel costs one lookup and one addition per
// channel. At transparency 64 a source channel of 200 is stored as 150, a target value of 100 is
// kept as 25, and the result is 175. The fourth byte of a 32-bit target is not touched.
int32_t PaletteBlendRows(PaintKernelTable* ctx, bool keyed) {
  const uint8_t* keep = ctx->channelTables[1];
  return PaletteRows(ctx, [&](uint8_t* t, uint8_t i, int32_t) {
    if (keyed && IsKey(ctx->sourceView, i)) return;
    const uint32_t c = ctx->colourTable[i];
    for (int k = 0; k < 3; ++k) t[k] = static_cast<uint8_t>(((c >> (8 * k)) & 0xFF) + keep[t[k]]);
  });
}

}  // namespace

int32_t zglDrawPalette8Copy(PaintKernelTable* ctx) {
  const ZGL_IMAGE_INFO& s = ctx->sourceView;
  // One byte is one pixel here, so the width is also the byte count. memmove allows the two rows
  // to overlap.
  for (int32_t y = 0; y < s.height; ++y) std::memmove(RowOf(ctx->targetView, y), RowOf(s, y), s.width);
  return 0;
}

int32_t zglDrawPalette8CopyKeyed(PaintKernelTable* ctx) {
  return PaletteRows(ctx, [ctx](uint8_t* t, uint8_t i, int32_t) {
    if (!IsKey(ctx->sourceView, i)) *t = i;
  });
}

int32_t zglDrawPaletteExpand(PaintKernelTable* ctx) {
  return PaletteRows(ctx, [ctx](uint8_t* t, uint8_t i, int32_t tb) {
    WriteColour(t, PaletteEntry(ctx->sourceView, i), tb, false);
  });
}

int32_t zglDrawPaletteExpandKeyed(PaintKernelTable* ctx) {
  return PaletteRows(ctx, [ctx](uint8_t* t, uint8_t i, int32_t tb) {
    if (!IsKey(ctx->sourceView, i)) WriteColour(t, PaletteEntry(ctx->sourceView, i), tb, true);
  });
}

// Both blend forms depend on colourTable and channelTables[1] as ChooseDirectRoutine left them.
// Nothing may rebuild these between preparation and draw.
int32_t zglDrawPaletteBlend(PaintKernelTable* ctx) { return PaletteBlendRows(ctx, false); }
int32_t zglDrawPaletteBlendKeyed(PaintKernelTable* ctx) { return PaletteBlendRows(ctx, true); }

namespace {

// Step 4 of the direct path: the special routines that need no reader or
// combiner. True when one was installed.
bool ChooseDirectRoutine(PaintKernelTable* ctx, const ZGL_IMAGE_INFO* source, int32_t transparency) {
  uint32_t& flags = ctx->drawFlags;
  const ZGL_IMAGE_INFO& t = ctx->targetView;
  // The routines below do not look at these flags, so a draw that sets one of them goes on to the
  // reader and combiner path.
  if (flags & 0xffff0002u) return false;
  // A source with neither alpha nor a key has nothing to blend. One that has either must be
  // blended if the target cannot store alpha. When both have it, the caller's flag stands. The
  // change stays in the context even when this method returns false.
  if (!HasAlpha(source)) flags &= ~ZGL_DRAW_ALPHA;
  else if (!HasAlpha(&t)) flags |= ZGL_DRAW_ALPHA;
  const bool keyed = (source->formatFlags & ZGL_IMAGE_KEYED) != 0;
  if (source->bitsPerPixel == 8) {
    if (t.bitsPerPixel == 8) {
      // Indexes are copied as they are, without consulting either palette.
      ctx->DrawImage = keyed ? zglDrawPalette8CopyKeyed : zglDrawPalette8Copy;
    } else if (t.bitsPerPixel == 24 || t.bitsPerPixel == 32) {
      if (transparency == 0) {
        ctx->DrawImage = keyed ? zglDrawPaletteExpandKeyed : zglDrawPaletteExpand;
      } else {
        ctx->transparency = transparency;
        BuildChannelTables(ctx, transparency);
        const uint8_t* fade = ctx->channelTables[0];
        // Fading the 256 palette entries once replaces a fade per pixel. The top byte of the
        // entries stays 0, as the blend loop uses three channels.
        for (uint32_t i = 0; i < 256; ++i) {
          const uint32_t c = PaletteEntry(*source, i);
          ctx->colourTable[i] = fade[c & 0xFF] | uint32_t{fade[(c >> 8) & 0xFF]} << 8 |
                                uint32_t{fade[(c >> 16) & 0xFF]} << 16;
        }
        ctx->DrawImage = keyed ? zglDrawPaletteBlendKeyed : zglDrawPaletteBlend;
      }
    } else {
      // Other target depths take the format conversion, as other sources do.
      ctx->DrawImage = zglDrawConvert;
    }
    return true;
  }
  // Plain copies cannot fade, blend or test depth. The alpha flag was settled above, so this also
  // turns away keyed sources that need blending.
  if (transparency != 0 || (flags & (ZGL_DRAW_ALPHA | ZGL_DRAW_DEPTH))) return false;
  if (source->bitsPerPixel == t.bitsPerPixel) {
    ctx->DrawImage = Has(QLN_PROCESSOR_SSE) ? zglCopyRowsSSE : zglCopyRows;
    return true;
  }
  // A change between 24 and 32 bits is left to zglCopyRows even when SSE is present.
  const uint32_t a = source->bitsPerPixel, b = t.bitsPerPixel;
  if ((a == 24 && b == 32) || (a == 32 && b == 24)) {
    ctx->DrawImage = zglCopyRows;
    return true;
  }
  return false;
}

// Direct path set-up (steps 4.1-4.3). False when nothing is visible.
bool SetUpDirect(PaintKernelTable* ctx, const ZGL_DRAW_IMAGE_PARAM* p) {
  const ZGL_IMAGE_INFO* source = p->source;
  int64_t x = p->x, y = p->y;
  // Fixed positions are rounded to the nearest pixel, halves upwards: 0x18000 (1.5) gives 2 and
  // 0x17FFF gives 1. The sums are made in 64 bits, so neither the rounding nor the origin can
  // overflow.
  if (p->flags & ZGL_DRAW_FIXED_POSITION) {
    x = (x + 0x8000) >> 16;
    y = (y + 0x8000) >> 16;
  }
  x += ctx->originX;
  y += ctx->originY;
  // Checked before the narrowing below, which would otherwise turn a far-off position into a
  // visible one.
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
  const ZGL_POINT destination(static_cast<int32_t>(x), static_cast<int32_t>(y));
  const ZGL_SIZE size{source->width, source->height};
  ZGL_IMAGE_RECT r;
  if (!zglClipDrawRectangle(&r, &ctx->clip, p->sourceRect, &destination, &size)) return false;
  // The destination belongs to the corner of the source rectangle after negative edges are raised
  // to 0, so the same corner is used to measure how much was clipped.
  const int64_t left = p->sourceRect ? std::max<int32_t>(p->sourceRect->left, 0) : 0;
  const int64_t top = p->sourceRect ? std::max<int32_t>(p->sourceRect->top, 0) : 0;
  // Moves the target by as much as clipping cut from the source's left and top. With x = -10 and
  // no source rectangle, r.x = 10 gives tx = 0.
  const int64_t tx = x + (r.x - left), ty = y + (r.y - top);
  if (tx < 0 || ty < 0 || tx > INT32_MAX || ty > INT32_MAX) return false;
  const ZGL_IMAGE_RECT targetRect(static_cast<int32_t>(tx), static_cast<int32_t>(ty), r.width, r.height);
  if (zglClipImageView(&ctx->sourceView, source, &r) != 0) return false;
  if (zglClipImageView(&ctx->targetView, ctx->target, &targetRect) != 0) return false;
  // The drivers take one size for both views, so a target view cut shorter than the source would
  // let them write past it.
  if (ctx->targetView.width != r.width || ctx->targetView.height != r.height) return false;
  // Cut with the same rectangle as the target, so that equal coordinates in the two views mean the
  // same pixel.
  if ((ctx->drawFlags & ZGL_DRAW_DEPTH) && zglClipImageView(&ctx->depthView, ctx->depth, &targetRect) != 0)
    return false;
  return true;
}

// Transformed path set-up (steps 5.1-5.8): 0 ready, 1 refused, -1 nothing
// to draw.
int32_t SetUpTransformed(PaintKernelTable* ctx, const ZGL_DRAW_IMAGE_PARAM* p, const double m[4]) {
  const double d = m[0] * m[3] - m[1] * m[2];
  // Written as a negated comparison so that a NaN determinant is rejected along with one too small
  // to divide by.
  if (!(std::fabs(d) >= kThreshold)) return -1;
  // Clamps before the cast, since converting a double outside the int32_t range is undefined.
  auto step = [](double v) { return static_cast<int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); };
  // The matrix maps source to target as x = u * m[0] + v * m[2], y = u * m[1] + v * m[3]; the four
  // steps are its inverse in 16.16. At a scale of 2, d is 4 and the first step is 2 * 65536 / 4 =
  // 32768, half a source pixel per target pixel.
  ctx->sourceSteps[0] = step(m[3] * 65536.0 / d);
  ctx->sourceSteps[1] = step(-m[1] * 65536.0 / d);
  ctx->sourceSteps[2] = step(-m[2] * 65536.0 / d);
  ctx->sourceSteps[3] = step(m[0] * 65536.0 / d);

  // Unlike the direct path, the views cover the whole target, because spans are given in target
  // coordinates. The clip takes effect through the span list.
  const ZGL_IMAGE_RECT whole(0, 0, ctx->target->width, ctx->target->height);
  if (zglClipImageView(&ctx->targetView, ctx->target, &whole) != 0) return -1;
  if ((ctx->drawFlags & ZGL_DRAW_DEPTH) && zglClipImageView(&ctx->depthView, ctx->depth, &whole) != 0) return -1;
  const ZGL_IMAGE_INFO* source = p->source;
  if (!source) return 1;

  ZGL_IMAGE_RECT sr(0, 0, source->width, source->height);
  if (p->sourceRect) {
    // right and bottom are inclusive, hence the + 1 below: left 0 and right 9 give a width of 10.
    // It is added in 64 bits so that INT32_MAX does not wrap.
    const int64_t l = std::max<int32_t>(p->sourceRect->left, 0), t = std::max<int32_t>(p->sourceRect->top, 0);
    if (l >= source->width || t >= source->height || p->sourceRect->right < l || p->sourceRect->bottom < t) return -1;
    const int64_t r = std::min<int64_t>(int64_t{p->sourceRect->right} + 1, source->width);
    const int64_t b = std::min<int64_t>(int64_t{p->sourceRect->bottom} + 1, source->height);
    sr = ZGL_IMAGE_RECT(static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l),
                        static_cast<int32_t>(b - t));
  }
  if (zglClipImageView(&ctx->sourceView, source, &sr) != 0 || ctx->sourceView.width < 1) return -1;

  // Releases the table of an earlier draw before its pointer is replaced.
  FreeRowTable(ctx);
  // An image buffer's own row table starts at the image's left and top edge, so it fits only when
  // no source rectangle is given. Otherwise a table for the clipped view is built, and the context
  // owns it.
  if (source->size == ZGL_IMAGE_INFO_BUFFER && !p->sourceRect &&
      zglImageBufferOf(const_cast<ZGL_IMAGE_INFO*>(source))->rowTable) {
    ctx->sourceRowTable = const_cast<const uint8_t**>(zglImageBufferOf(const_cast<ZGL_IMAGE_INFO*>(source))->rowTable);
  } else {
    auto** table = static_cast<const uint8_t**>(
        zslHeapAllocate(ctx->heap, static_cast<size_t>(ctx->sourceView.height) * sizeof(void*), 0));
    if (!table) return -1;
    for (int32_t y = 0; y < ctx->sourceView.height; ++y) table[y] = RowOf(ctx->sourceView, y);
    ctx->sourceRowTableBlock = table;
    ctx->sourceRowTable = table;
  }
  // Kept as the record has them; the readers clamp and address at full width.
  ctx->readerClamp[0] = static_cast<uint32_t>(ctx->sourceView.width - 1);
  ctx->readerClamp[1] = static_cast<uint32_t>(ctx->sourceView.height - 1);
  ctx->addressWords[0] = ctx->sourceView.bitsPerPixel / 8;
  ctx->addressWords[1] = static_cast<uint32_t>(ctx->sourceView.pitch);
  ctx->sourceBase = ctx->sourceView.pixels;

  // Target position of the source view's top left corner in 16.16. Fixed positions already have
  // that scale, so only the origin is multiplied.
  int64_t p0x, p0y;
  if (p->flags & ZGL_DRAW_FIXED_POSITION) {
    p0x = int64_t{ctx->originX} * 65536 + p->x;
    p0y = int64_t{ctx->originY} * 65536 + p->y;
  } else {
    p0x = (int64_t{ctx->originX} + p->x) * 65536;
    p0y = (int64_t{ctx->originY} + p->y) * 65536;
  }
  const double ox = static_cast<double>(p0x) / 65536.0, oy = static_cast<double>(p0y) / 65536.0;

  // The outline is cut at the target's edges, the rows at the clip: a clip
  // (a band of the target) changes which rows are drawn, never their ends.
  const ZGL_RECT targetRect(0, 0, ctx->target->width - 1, ctx->target->height - 1);
  SpanList* built;
  if (p->flags & ZGL_DRAW_POLYGON) {
    // Works on a copy, so adding the origin leaves the caller's points unchanged.
    std::vector<float> points(p->points, p->points + 2 * static_cast<size_t>(p->pointCount));
    if (ctx->originX != 0 || ctx->originY != 0)
      for (size_t i = 0; i < points.size(); i += 2) {
        points[i] += static_cast<float>(ctx->originX);
        points[i + 1] += static_cast<float>(ctx->originY);
      }
    built = zglBuildSpanListInside(ctx->spanList, &ctx->clip, &targetRect, p->pointCount, points.data(), nullptr, nullptr);
  } else {
    // Corners go round the parallelogram in order. A 10 by 5 source, untransformed at (3, 4),
    // gives (3, 4), (13, 4), (13, 9), (3, 9).
    const double w = ctx->sourceView.width, h = ctx->sourceView.height;
    const double p1x = ox + w * m[0], p1y = oy + w * m[1];
    const float corners[8] = {static_cast<float>(ox),          static_cast<float>(oy),
                              static_cast<float>(p1x),         static_cast<float>(p1y),
                              static_cast<float>(p1x + h * m[2]), static_cast<float>(p1y + h * m[3]),
                              static_cast<float>(ox + h * m[2]), static_cast<float>(oy + h * m[3])};
    built = zglBuildSpanListInside(ctx->spanList, &ctx->clip, &targetRect, 4, corners, nullptr, nullptr);
  }
  if (!built) return -1;

  // Source position at target x = 0 on the first listed row, not at the start of its span. At
  // scale 2 with the image placed at x = 10, p0x * 32768 >> 16 is 5.0, so rowU begins at -5.0 and
  // reaches 0 at x = 10. The shift brings the product of two 16.16 values back to 16.16.
  const int64_t dy = int64_t{ctx->spanList->firstY} * 65536 - p0y;
  ctx->rowU = ((dy * ctx->sourceSteps[2]) >> 16) - ((p0x * ctx->sourceSteps[0]) >> 16);
  ctx->rowV = ((dy * ctx->sourceSteps[3]) >> 16) - ((p0x * ctx->sourceSteps[1]) >> 16);
  ctx->sourceU = ctx->rowU;
  ctx->sourceV = ctx->rowV;
  ctx->sourceX = static_cast<int32_t>(ctx->rowU);
  ctx->sourceY = static_cast<int32_t>(ctx->rowV);
  return 0;
}

// Turns a coverage value i into a premultiplied pixel: the colour runs from colour0 towards
// colour1 as i grows, then is scaled by i and by the opacity f. For i = 128, f = 256 and a channel
// going from 0 to 255, the colour is 127 and alpha is 128. The product is 63.5 * 65536, stored as
// 63 when truncated and 64 when rounded.
void BuildCoverageTable(PaintKernelTable* ctx, const ZGL_DRAW_IMAGE_PARAM* p) {
  const int32_t f = 256 - std::min(p->transparency, 256);
  const bool truncate = Has(QLN_PROCESSOR_MMX);
  const uint32_t c1 = p->colour1 | 0xFF000000;
  for (int32_t i = 0; i < 256; ++i) {
    uint32_t entry = static_cast<uint32_t>((i * f) >> 8) << 24;
    for (int c = 0; c < 3; ++c) {
      const int32_t a = static_cast<int32_t>((p->colour0 >> (8 * c)) & 0xFF);
      const int32_t b = static_cast<int32_t>((c1 >> (8 * c)) & 0xFF);
      const int64_t colour = (a * 256 + i * (b - a)) >> 8;
      const int64_t scaled = colour * i * f;
      entry |= static_cast<uint32_t>(truncate ? scaled >> 16 : (scaled + 0x8000) >> 16) << (8 * c);
    }
    ctx->colourTable[i] = entry;
  }
}

// Smoothing exists for 32-bit sources alone and needs MMX; if both smoothing flags are set, the
// nearest pixel is used. Null means that the depth cannot be drawn, and the caller refuses the
// draw.
ZGLSourceReader TransformedReader(uint32_t bits, uint32_t flags) {
  switch (bits) {
    case 32:
      if (!Has(QLN_PROCESSOR_MMX)) return zglSampleNearest32;
      if ((flags & (ZGL_DRAW_SMOOTH | ZGL_DRAW_NO_SMOOTH)) == ZGL_DRAW_SMOOTH)
        return Has(QLN_PROCESSOR_SSE) ? zglSampleBilinear32SSE : zglSampleBilinear32MMX;
      return zglSampleNearest32MMX;
    case 8: return (flags & ZGL_DRAW_COVERAGE) ? zglSampleNearest8Table : zglSampleNearest8Key;
    case 24: return zglSampleNearest24;
    case 16: return zglSampleNearest16;
    default: return nullptr;
  }
}

ZGLSourceReader DirectReader(uint32_t bits, uint32_t flags) {
  switch (bits) {
    case 32: return zglReadRow32;
    case 8: return (flags & ZGL_DRAW_COVERAGE) ? zglReadRow8Table : zglReadRow8Key;
    case 24: return zglReadRow24;
    case 16: return zglReadRow16;
    default: return nullptr;
  }
}

// Step 9: the default combiners.
ZGLPixelCombiner DefaultCombiner(PaintKernelTable* ctx, int32_t level, bool operation) {
  const uint32_t flags = ctx->drawFlags, bits = ctx->targetView.bitsPerPixel;
  // With an operation present, the fade goes into table 0 and the combiner is then picked as for
  // an opaque draw.
  if (operation) {
    zglMakeToneTable(ctx->channelTables[0], -level, 0);
    level = 0;
  }
  // Depth is tested before level and level before alpha, so the first that applies decides. These
  // choices return before the channel tables are built.
  if (bits == 32 && Has(QLN_PROCESSOR_SSE)) {
    if (flags & ZGL_DRAW_DEPTH) return level ? zglCombine32DepthLevelSSE : zglCombine32DepthSSE;
    if (level) return zglCombine32LevelSSE;
    return (flags & ZGL_DRAW_ALPHA) ? zglCombine32AlphaSSE : zglCombine32CopySSE;
  }
  // The depth combiners below have no separate form for level 0, so the tables are built for them
  // even then.
  if (level || (flags & ZGL_DRAW_DEPTH)) BuildChannelTables(ctx, level);
  if (bits == 32) {
    if (flags & ZGL_DRAW_DEPTH) return zglCombine32Depth;
    if (level) return zglCombine32Level;
    if (flags & ZGL_DRAW_ALPHA) return Has(QLN_PROCESSOR_MMX) ? zglCombine32AlphaMMX : zglCombine32Alpha;
    return zglCombine32Copy;
  }
  if (bits == 24) {
    if (flags & ZGL_DRAW_DEPTH) return zglCombine24Depth;
    if (level) return zglCombine24Level;
    return (flags & ZGL_DRAW_ALPHA) ? zglCombine24Alpha : zglCombine24Copy;
  }
  return zglCombine8Grey;
}

}  // namespace

// Returns 0 once DrawImage can be called, also when there is nothing to draw, and 1 or 3 when the
// parameters are refused. A null parameter block is refused with 1, and a polygon without points
// or with fewer than three with 3.
int32_t zglPaintPrepareDrawImage(PaintKernelTable* ctx, const void* parameters) {
  const auto* p = static_cast<const ZGL_DRAW_IMAGE_PARAM*>(parameters);
  // Installed first, so an early refusal does not leave the routine of a previous draw in the
  // slot.
  ctx->DrawImage = zglPaintNotPreparedImage;
  if (!p) return 1;
  // A level of 256 is fully transparent, so the draw succeeds before the other parameters are
  // looked at.
  if (p->transparency >= 256) {
    ctx->DrawImage = zglPaintNothing;
    return 0;
  }
  // A negative level would lift colours past 255 in the arithmetic forms.
  const int32_t transparency = std::max(p->transparency, 0);
  // The transformed flag is decided below, so a value passed in by the caller is dropped.
  ctx->drawFlags = ((ctx->paintFlags & 0x30) | p->flags) & ~ZGL_DRAW_TRANSFORMED;
  if (!ctx->depth) ctx->drawFlags &= ~ZGL_DRAW_DEPTH;
  ctx->depthView = ZGL_IMAGE_INFO{};
  ctx->transparency = 0;
  if (!ctx->target || !ctx->spanList) {
    ctx->DrawImage = zglPaintNothing;
    return 0;
  }

  // Step 3: the path.
  double m[4] = {1, 0, 0, 1};
  if (p->transform)
    for (int i = 0; i < 4; ++i) m[i] = p->transform[i];
  if (p->flags & ZGL_DRAW_POLYGON) {
    if (p->pointCount < 3 || !p->points) return 3;
    ctx->drawFlags |= ZGL_DRAW_TRANSFORMED;
  } else {
    // Smoothing at a fractional position needs resampling even without a matrix. Or-ing x and y
    // tests both fractions at once: x = 0x18000 qualifies, while x = 0x20000 with y = 0 stays
    // direct.
    const uint32_t f = ctx->drawFlags;
    if ((f & ZGL_DRAW_FIXED_POSITION) && (f & (ZGL_DRAW_SMOOTH | ZGL_DRAW_NO_SMOOTH)) == ZGL_DRAW_SMOOTH &&
        ((p->x | p->y) & 0xFFFF))
      ctx->drawFlags |= ZGL_DRAW_TRANSFORMED;
    // A matrix this close to the identity draws 1:1. The negation sends NaN entries to the
    // transformed path, where the determinant test rejects them.
    if (p->transform && !(std::fabs(m[1]) < kThreshold && std::fabs(m[2]) < kThreshold &&
                          std::fabs(m[0] - 1) < kThreshold && std::fabs(m[3] - 1) < kThreshold))
      ctx->drawFlags |= ZGL_DRAW_TRANSFORMED;
  }
  const bool transformed = (ctx->drawFlags & ZGL_DRAW_TRANSFORMED) != 0;

  if (!transformed) {
    if (!p->source) return 1;
    if (!SetUpDirect(ctx, p)) {
      ctx->DrawImage = zglPaintNothing;
      return 0;
    }
    if (ChooseDirectRoutine(ctx, p->source, transparency)) return 0;
  } else {
    ctx->DrawImage = zglPaintNothing;
    const int32_t r = SetUpTransformed(ctx, p, m);
    // -1 means nothing is visible, which is success with zglPaintNothing installed; 1 is passed on
    // as a refusal.
    if (r != 0) return r < 0 ? 0 : r;
  }
  const ZGL_IMAGE_INFO* source = p->source;
  const ZGL_IMAGE_INFO& target = ctx->targetView;
  const uint32_t tbits = target.bitsPerPixel;

  // Step 6.
  int32_t level = transparency;
  ctx->transparency = transparency;
  ctx->depthValue = p->depthValue;
  uint32_t& flags = ctx->drawFlags;
  if (flags & ZGL_DRAW_COVERAGE) {
    if (source->bitsPerPixel != 8) return 1;
    BuildCoverageTable(ctx, p);
    // Untransformed masks on 24-bit and 32-bit targets have drivers of their own. The exception is
    // a target with alpha when SSE is present, which goes on to the reader and combiner.
    if (!transformed && (tbits == 24 || tbits == 32)) {
      const bool alphaTarget = ((flags & ZGL_DRAW_ALPHA) && tbits == 32) || (target.formatFlags & ZGL_IMAGE_ALPHA);
      if (alphaTarget && !Has(QLN_PROCESSOR_SSE)) {
        ctx->DrawImage = zglDrawMaskBlendAlpha;
        return 0;
      }
      if (!alphaTarget) {
        if (flags & ZGL_DRAW_ALPHA)
          ctx->DrawImage = zglDrawMaskBlend;
        else
          ctx->DrawImage = (tbits == 32 && Has(QLN_PROCESSOR_SSE)) ? zglDrawMaskAddMMX : zglDrawMaskAdd;
        return 0;
      }
    }
    // A premultiplied pixel with alpha 0 keeps the whole target when blended, so clearing the top
    // bytes and turning blending on makes the colours add to the target.
    if (!(flags & ZGL_DRAW_ALPHA)) {
      for (uint32_t& e : ctx->colourTable) e &= 0x00FFFFFF;
      flags |= ZGL_DRAW_ALPHA;
    }
    // The coverage table already contains the transparency. Leaving the level set would fade the
    // image twice.
    level = 0;
    ctx->transparency = 0;
  } else {
    if (!HasAlpha(source) && !transformed) flags &= ~ZGL_DRAW_ALPHA;
    if (HasAlpha(source) && !HasAlpha(&target)) flags |= ZGL_DRAW_ALPHA;
  }

  // Step 7.
  ZGLSourceReader reader;
  // Format conversion works row by row on the direct views, so a transformed draw to such a target
  // is refused.
  if (tbits != 8 && tbits != 24 && tbits != 32) {
    if (transformed) return 1;
    ctx->DrawImage = zglDrawConvert;
    return 0;
  }
  if (transformed) {
    reader = TransformedReader(source->bitsPerPixel, flags);
    if (!reader) return 1;
  } else {
    reader = DirectReader(source->bitsPerPixel, flags);
    if (!reader) return 1;
  }

  // Step 8.
  ctx->colour = p->operationColour;
  ZGLBlendOperation operation = zglBlendNone;
  const uint32_t opByte = (flags >> ZGL_DRAW_OPERATION_SHIFT) & 0xFF;
  if (opByte) {
    // Must happen before the combiner is chosen, as DefaultCombiner reads this flag.
    if (opByte == ZGL_DRAW_OPERATION_ALPHA) flags |= ZGL_DRAW_ALPHA;
    // The low seven bits select the operation. An index of 16 or more lies outside the tables and
    // leaves zglBlendNone in place.
    const uint32_t index = opByte & 0x7F;
    if (index < 16)
      operation = Has(QLN_PROCESSOR_MMX) ? g_zglBlendRoutineTables.operationsMMX[index]
                                         : g_zglBlendRoutineTables.operationsPlain[index];
  }

  // Steps 9 and 10.
  const uint32_t mode = (flags >> ZGL_DRAW_MODE_SHIFT) & 0x7F;
  ZGLPixelCombiner combiner;
  if (mode == 0) {
    combiner = DefaultCombiner(ctx, level, operation != zglBlendNone);
  } else {
    if (mode >= 16) return 1;
    // The mode combiners are picked without regard to the level, so a fade is supplied as the
    // blend operation when the caller named none.
    if (level) {
      if (operation == zglBlendNone) {
        if (Has(QLN_PROCESSOR_MMX)) {
          operation = zglBlendLevelMMX;
        } else {
          // zglBlendLevel works from the channel tables, so they are built together with choosing
          // it.
          BuildChannelTables(ctx, level);
          operation = zglBlendLevel;
        }
      }
      if (mode == 2 && operation == zglBlendLevelMMX) operation = zglBlendComplementLevelMMX;
      if (mode == 2 && operation == zglBlendLevel) operation = zglBlendComplementLevel;
    }
    if (tbits == 32) {
      if (Has(QLN_PROCESSOR_MMX)) {
        combiner = g_zglBlendRoutineTables.modes32MMX[mode];
      } else {
        // Without MMX, mode 8 takes zglBlendLevel whatever the level or the requested operation,
        // so the tables are built here even for level 0.
        if (mode == 8) {
          BuildChannelTables(ctx, level);
          operation = zglBlendLevel;
        }
        combiner = g_zglBlendRoutineTables.modes32Plain[mode];
      }
    } else if (tbits == 8) {
      combiner = g_zglBlendRoutineTables.modes8[mode];
    } else {
      return 1;
    }
    // A mode may have no combiner for this depth; refusing it here keeps a null pointer out of the
    // context.
    if (!combiner) return 1;
  }

  // Stored as untyped pointers, so a driver must cast them back to exactly these function types.
  // They are written only after the last check that can refuse the draw.
  ctx->sourceReader = reinterpret_cast<void*>(reader);
  ctx->blendOperation = reinterpret_cast<void*>(operation);
  ctx->pixelCombiner = reinterpret_cast<void*>(combiner);
  if (transformed) {
    ctx->DrawImage = zglDrawSpans;
  } else {
    // Only a 32-bit source with alpha, no coverage and no flag in the upper sixteen bits takes the
    // direct driver. A 32-bit source without alpha still goes through its reader.
    const bool direct = source->bitsPerPixel == 32 && (source->formatFlags & ZGL_IMAGE_ALPHA) &&
                        !(flags & 0xFFFF0000u) && !(flags & ZGL_DRAW_COVERAGE);
    ctx->DrawImage = direct ? zglDrawRowsDirect : zglDrawRowsReadWrite;
  }
  return 0;
}
