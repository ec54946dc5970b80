#include "simd/zgl_paint_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "simd/zgl_span_list.h"
#include "zsl/zsl_heap.h"

namespace {

// Coordinates are widened to 64 bits once the origin is added, so that no
// input can overflow on the way to the clip.
int64_t RoundToInt(double v) { return std::llrint(v); }  // to nearest, ties to even (the FPU's mode)

// Records the rows of a shape walked from top to bottom. A row is clamped
// into the clip when it meets it; a row that misses it ends the walk once a
// row was recorded.
class RowRecorder {
 public:
  explicit RowRecorder(PaintKernelTable* ctx) : m_ctx(ctx), m_records(zglSpanRecords(ctx->spanList)) {
    ctx->spanList->firstY = ZGL_SPAN_LIST_NO_ROWS;
    ctx->spanList->lastY = ZGL_SPAN_LIST_NO_ROWS;
  }

  // False when the walk is to end.
  bool Row(int32_t y, int64_t left, int64_t right) {
    const ZGL_RECT& clip = m_ctx->clip;
    if (right < clip.left || left > clip.right) return !m_any;
    if (!m_any) m_ctx->spanList->firstY = y;
    m_any = true;
    m_ctx->spanList->lastY = y;
    SpanRecord& r = m_records[y - m_ctx->spanList->firstY];
    r.xLeft = static_cast<int32_t>(std::max<int64_t>(left, clip.left));
    r.xLeftFraction = 0;
    r.xRight = static_cast<int32_t>(std::min<int64_t>(right, clip.right));
    r.xRightFraction = 0;
    return true;
  }

  bool Any() const { return m_any; }

 private:
  PaintKernelTable* m_ctx;
  SpanRecord* m_records;
  bool m_any = false;
};

// What every Prepare routine does first. False when there is nowhere to
// draw: no span list (no target attached) or an empty clip.
bool BeginShape(PaintKernelTable* ctx, uint32_t colour, int32_t transparency, uint32_t fillFlags) {
  ctx->colour = colour;
  ctx->transparency = transparency;
  ctx->drawFlags = fillFlags;
  ctx->FillShape = zglPaintNothing;
  ctx->FrameShape = zglPaintNothing;
  if (!ctx->spanList) return false;
  ctx->spanList->firstY = ZGL_SPAN_LIST_NO_ROWS;
  ctx->spanList->lastY = ZGL_SPAN_LIST_NO_ROWS;
  return ctx->clip.left <= ctx->clip.right && ctx->clip.top <= ctx->clip.bottom;
}

}  // namespace

int32_t zglPaintAttachTarget(PaintKernelTable* ctx, const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                             const ZGL_IMAGE_INFO* depth) {
  if (ctx->spanList) zslHeapFree(ctx->heap, ctx->spanList, 0);
  if (ctx->rowBufferBlock) zslHeapFree(ctx->heap, ctx->rowBufferBlock, 0);
  ctx->spanList = nullptr;
  ctx->rowBufferBlock = nullptr;
  ctx->rowBuffer = nullptr;
  ctx->target = target;
  ctx->depth = depth;
  ctx->FillShape = zglPaintNotPreparedShape;
  ctx->FrameShape = zglPaintNotPreparedShape;
  // An empty target would size the span list and row buffer negatively.
  if (!target || target->width < 1 || target->height < 1) return 1;
  // Depths are 32-bit values at the target's pixels.
  if (depth && (depth->width != target->width || depth->height != target->height || depth->bitsPerPixel != 32 ||
                !depth->pixels || std::abs(int64_t{depth->pitch}) < int64_t{depth->width} * 4))
    return 1;

  const size_t listBytes = zglSpanListBytes(target->height);
  const size_t rowBytes = static_cast<size_t>(target->width) * 4 + 32;
  auto* list = static_cast<SpanList*>(zslHeapAllocate(ctx->heap, listBytes, 0));
  void* rowBlock = list ? zslHeapAllocate(ctx->heap, rowBytes + 15, 0) : nullptr;
  if (!rowBlock) {
    if (list) zslHeapFree(ctx->heap, list, 0);
    return 1;
  }
  list->firstY = ZGL_SPAN_LIST_NO_ROWS;
  list->lastY = ZGL_SPAN_LIST_NO_ROWS;
  ctx->spanList = list;
  ctx->rowBufferBlock = rowBlock;
  ctx->rowBuffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(rowBlock) + 15) & ~uintptr_t{15});

  if (!clip) {
    ctx->clip = ZGL_RECT(0, 0, target->width - 1, target->height - 1);
    return 0;
  }
  // Each pair is ordered, then each coordinate clamped into the target.
  ZGL_RECT c = *clip;
  if (c.left > c.right) std::swap(c.left, c.right);
  if (c.top > c.bottom) std::swap(c.top, c.bottom);
  auto clamp = [](int32_t v, int32_t size) { return v < 0 ? 0 : v > size - 1 ? size - 1 : v; };
  ctx->clip = ZGL_RECT(clamp(c.left, target->width), clamp(c.top, target->height), clamp(c.right, target->width),
                       clamp(c.bottom, target->height));
  return 0;
}

int32_t zglPaintPrepareLine(PaintKernelTable* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                            int32_t transparency, uint32_t fillFlags) {
  if (!BeginShape(ctx, colour, transparency, fillFlags)) return 0;
  int64_t ax = int64_t{x0} + ctx->originX, ay = int64_t{y0} + ctx->originY;
  int64_t bx = int64_t{x1} + ctx->originX, by = int64_t{y1} + ctx->originY;
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const ZGL_RECT& clip = ctx->clip;
  if (ay > clip.bottom || by < clip.top) return 0;

  const double g = static_cast<double>(bx - ax) / static_cast<double>(by - ay + 1);
  if (ay < clip.top) {
    ax = RoundToInt(static_cast<double>(ax) + static_cast<double>(clip.top - ay) * g);
    ay = clip.top;
  }
  if (by > clip.bottom) by = clip.bottom;

  // Each row covers the positions between its predecessor's and its own,
  // so the line has neither gaps nor overlaps.
  RowRecorder rows(ctx);
  double x = static_cast<double>(ax);
  int64_t prev = ax;
  for (int64_t y = ay; y <= by; ++y) {
    x += g;
    const int64_t cur = RoundToInt(x);
    int64_t left, right;
    if (y == ay) {
      left = std::min(prev, cur);
      right = std::max(prev, cur);
    } else if (prev > cur) {
      left = cur;
      right = prev - 1;
    } else if (prev < cur) {
      left = prev + 1;
      right = cur;
    } else {
      left = right = cur;
    }
    prev = cur;
    if (!rows.Row(static_cast<int32_t>(y), left, right)) break;
  }
  if (rows.Any()) zglFinishShape(ctx);
  return 0;
}

int32_t zglPaintPrepareRectangle(PaintKernelTable* ctx, const ZGL_RECT* rect, uint32_t colour, int32_t transparency,
                                 uint32_t fillFlags) {
  if (!BeginShape(ctx, colour, transparency, fillFlags) || !rect) return 0;
  int64_t left = int64_t{rect->left} + ctx->originX, right = int64_t{rect->right} + ctx->originX;
  int64_t top = int64_t{rect->top} + ctx->originY, bottom = int64_t{rect->bottom} + ctx->originY;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const ZGL_RECT& clip = ctx->clip;
  if (right < clip.left || left > clip.right || bottom < clip.top || top > clip.bottom) return 0;
  top = std::max<int64_t>(top, clip.top);
  bottom = std::min<int64_t>(bottom, clip.bottom);
  RowRecorder rows(ctx);
  for (int64_t y = top; y <= bottom; ++y) rows.Row(static_cast<int32_t>(y), left, right);
  zglFinishShape(ctx);
  return 0;
}

int32_t zglPaintPrepareEllipse(PaintKernelTable* ctx, const ZGL_POINT* centre, const ZGL_POINT* radius,
                               uint32_t colour, int32_t transparency, uint32_t fillFlags) {
  if (!BeginShape(ctx, colour, transparency, fillFlags) || !centre || !radius) return 0;
  const int64_t cx = int64_t{centre->x} + ctx->originX, cy = int64_t{centre->y} + ctx->originY;
  const int64_t rx = std::llabs(radius->x), ry = std::llabs(radius->y);
  const ZGL_RECT& clip = ctx->clip;
  const int64_t top = std::max<int64_t>(cy - ry, clip.top), bottom = std::min<int64_t>(cy + ry, clip.bottom);
  RowRecorder rows(ctx);
  if (ry == 0) {
    // The limit of the half-width formula as the vertical radius goes to 0:
    // the centre row alone, at its full horizontal radius.
    if (top <= bottom) rows.Row(static_cast<int32_t>(cy), cx - rx, cx + rx);
  } else {
    const double ratio = std::fabs(static_cast<double>(rx) / static_cast<double>(ry));
    const double ry2 = static_cast<double>(ry) * static_cast<double>(ry);
    for (int64_t i = top; i <= bottom; ++i) {
      double d = static_cast<double>(i - cy);
      if (d > 0) d -= 0.5;
      if (d < 0) d += 0.5;
      const int64_t o = RoundToInt(std::sqrt(ry2 - d * d) * ratio);
      if (!rows.Row(static_cast<int32_t>(i), cx - o, cx + o)) break;
    }
  }
  if (rows.Any()) zglFinishShape(ctx);
  return 0;
}

int32_t zglPaintPreparePolygon(PaintKernelTable* ctx, const ZGL_POINT* points, int32_t count, uint32_t colour,
                               int32_t transparency, uint32_t fillFlags) {
  if (!BeginShape(ctx, colour, transparency, fillFlags) || !points || count <= 0) return 0;
  auto* positions = static_cast<float*>(zslHeapAllocate(ctx->heap, static_cast<size_t>(count) * 8, 0));
  if (!positions) return 0;
  for (int32_t i = 0; i < count; ++i) {
    positions[2 * i] = static_cast<float>(int64_t{points[i].x} + ctx->originX);
    positions[2 * i + 1] = static_cast<float>(int64_t{points[i].y} + ctx->originY);
  }
  // The outline is cut at the target's edges, the rows at the clip: a clip
  // (a band of the target) changes which rows are drawn, never their ends.
  const ZGL_RECT whole(0, 0, ctx->target->width - 1, ctx->target->height - 1);
  SpanList* built = zglBuildSpanListInside(ctx->spanList, &ctx->clip, &whole, count, positions, nullptr, nullptr);
  zslHeapFree(ctx->heap, positions, 0);
  if (!built) {
    ctx->spanList->firstY = ZGL_SPAN_LIST_NO_ROWS;
    return 0;
  }
  // Both ends to the nearest pixel. An end at the clip's right edge carries
  // the fraction 0xFFFF and would round past it, so the rounded ends are
  // kept inside the clip.
  SpanRecord* r = zglSpanRecords(built);
  for (int32_t y = built->firstY; y <= built->lastY; ++y, ++r) {
    if ((r->xLeftFraction & 0xFFFF) > 0x7FFF) ++r->xLeft;
    if ((r->xRightFraction & 0xFFFF) > 0x7FFF) ++r->xRight;
    r->xLeft = std::max(r->xLeft, ctx->clip.left);
    r->xRight = std::min(r->xRight, ctx->clip.right);
    r->xLeftFraction = 0;
    r->xRightFraction = 0;
  }
  zglFinishShape(ctx);
  return 0;
}
