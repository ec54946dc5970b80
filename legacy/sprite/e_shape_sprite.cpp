/*
 * Each shape hands its geometry, colour, transparency and draw mode to a prepare call of the draw
 * engine, and a fill follows when that call returns 0; the filter instead rewrites target pixels
 * in place through four channel tables. Setters that move an area invalidate before and after
 * storing, because the parent asks for the rectangle at the moment of the call. Changes that keep
 * the rectangle need one invalidation.
 */
#include "legacy/sprite/e_shape_sprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "legacy/sprite/zgl_channel_tables.h"

ZSL_IMPLEMENT_CLASS(EShapeSprite)
ZSL_IMPLEMENT_CLASS(ELineSprite)
ZSL_IMPLEMENT_CLASS(ERectangleSprite)
ZSL_IMPLEMENT_CLASS(EEllipseSprite)
ZSL_IMPLEMENT_CLASS(EPolygonSprite)
ZSL_IMPLEMENT_CLASS(EFilterSprite)

namespace {

// Rectangle edges of extreme coordinates saturate instead of overflowing.
int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Fills the shape a prepare set up, when it set one up.
void FlushShape(ZGLDrawEngine* engine, int32_t prepared) {
  // FillShape gets no shape, just the engine, so flush each prepare before starting the next one.
  if (prepared == 0) engine->FillShape(engine);
}

}  // namespace

// A transparency of 256 or more hides the shape as a cleared flag does; 255 still counts as
// visible.
bool EShapeSprite::IsVisible() { return m_bVisible && m_nTransparency < 256; }

void EShapeSprite::SetColor(uint32_t colour) {
  m_nColour = colour;
  Invalidate(nullptr);
}

void EShapeSprite::SetTransparency(int32_t transparency) {
  m_nTransparency = transparency;
  Invalidate(nullptr);
}

void EShapeSprite::SetDrawMode(uint32_t mode) {
  m_nDrawMode = mode;
  Invalidate(nullptr);
}

// Each pair of neighbouring points is prepared and filled on its own: 4 points give 3 segments,
// and a single point draws nothing.
void ELineSprite::Render(ZGLRenderContext* context) {
  ZGLDrawEngine* e = zglGetDrawEngine(context);
  for (size_t i = 1; i < m_points.size(); ++i)
    FlushShape(e, e->PrepareLine(e, m_points[i - 1].x, m_points[i - 1].y, m_points[i].x, m_points[i].y, m_nColour,
                                 m_nTransparency, m_nDrawMode));
}

void ELineSprite::SetPoints(const ZGL_POINT* points, uint32_t count) {
  // This must come before the points and bounds change, or the area of the old line would stay on
  // screen.
  Invalidate(nullptr);
  m_points.clear();
  m_bounds = ZGL_RECT(0, 0, -1, -1);  // no points, nothing drawn
  if (count == 0 || !points) return;
  m_points.assign(points, points + count);
  // The box starts at the first point, not at the empty rectangle, so (0, 0) isn't drawn into it.
  // Points (10, 5) and (2, 9) give 2, 5, 10, 9, edges included.
  m_bounds = ZGL_RECT(points[0].x, points[0].y, points[0].x, points[0].y);
  for (const ZGL_POINT& p : m_points) m_bounds.Union(ZGL_RECT(p.x, p.y, p.x, p.y));
  Invalidate(nullptr);
}

void ERectangleSprite::Render(ZGLRenderContext* context) {
  ZGLDrawEngine* e = zglGetDrawEngine(context);
  FlushShape(e, e->PrepareRectangle(e, &m_rect, m_nColour, m_nTransparency, m_nDrawMode));
}

void ERectangleSprite::SetRectangle(const ZGL_RECT& rect) {
  Invalidate(nullptr);
  m_rect = rect;
  Invalidate(nullptr);
}

// Radii may be negative, so their absolute values are taken, in 64 bits because INT32_MIN has no
// positive 32-bit counterpart. Centre (10, 20) with radius (-4, 3) gives 6, 17, 14, 23.
ZGL_RECT& EEllipseSprite::GetRectangle(ZGL_RECT& out) {
  const int64_t rx = std::abs(int64_t{m_radius.x}), ry = std::abs(int64_t{m_radius.y});
  return out = ZGL_RECT(Clamp(m_centre.x - rx), Clamp(m_centre.y - ry), Clamp(m_centre.x + rx), Clamp(m_centre.y + ry));
}

void EEllipseSprite::Render(ZGLRenderContext* context) {
  ZGLDrawEngine* e = zglGetDrawEngine(context);
  FlushShape(e, e->PrepareEllipse(e, &m_centre, &m_radius, m_nColour, m_nTransparency, m_nDrawMode));
}

void EEllipseSprite::SetCenter(int32_t x, int32_t y) {
  Invalidate(nullptr);
  m_centre = ZGL_POINT(x, y);
  Invalidate(nullptr);
}

void EEllipseSprite::SetRadius(int32_t rx, int32_t ry) {
  Invalidate(nullptr);
  m_radius = ZGL_POINT(rx, ry);
  Invalidate(nullptr);
}

void EPolygonSprite::Render(ZGLRenderContext* context) {
  if (m_vertices.size() < 3) return;
  ZGLDrawEngine* e = zglGetDrawEngine(context);
  FlushShape(e, e->PreparePolygon(e, m_vertices.data(), static_cast<int32_t>(m_vertices.size()), m_nColour,
                                  m_nTransparency, m_nDrawMode));
}

void EPolygonSprite::SetPolygon(const ZGL_POINT* points, uint32_t count) {
  Invalidate(nullptr);
  m_vertices.clear();
  m_bounds = ZGL_RECT(0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN);
  // The old area is already invalidated here, so a refused polygon just leaves the empty rectangle
  // behind.
  if (count <= 2 || !points) return;
  m_vertices.assign(points, points + count);
  ZGL_RECT box(points[0].x, points[0].y, points[0].x, points[0].y);
  for (const ZGL_POINT& p : m_vertices) box.Union(ZGL_RECT(p.x, p.y, p.x, p.y));
  // The box grows by one on each side, in 64 bits so that an edge at the limit stays there instead
  // of wrapping. Vertices (0, 0), (10, 0) and (0, 5) give -1, -1, 11, 6.
  m_bounds = ZGL_RECT(Clamp(int64_t{box.left} - 1), Clamp(int64_t{box.top} - 1), Clamp(int64_t{box.right} + 1),
                      Clamp(int64_t{box.bottom} + 1));
  Invalidate(nullptr);
}

EFilterSprite::EFilterSprite() {
  // The tables have no initialiser of their own, so they must be filled before the first Render.
  for (auto& table : m_tables) zglMakeChannelTable(table, 0, ZGL_CHANNEL_OFFSET);
  Invalidate(nullptr);
}

void EFilterSprite::Render(ZGLRenderContext* context) {
  ZGLDrawEngine* e = zglGetDrawEngine(context);
  ZGLPaintTarget target{};
  e->GetTarget(e, &target);
  if (!target.target) return;
  ZGL_RECT area = m_rect;
  // The engine's origin moves what the sprite covers, as it moves shapes.
  area = ZGL_RECT(Clamp(int64_t{area.left} + e->originX), Clamp(int64_t{area.top} + e->originY),
                  Clamp(int64_t{area.right} + e->originX), Clamp(int64_t{area.bottom} + e->originY));
  // The default rectangle 0, 0, -1, -1 ends here, before it is intersected with the clip area.
  if (area.right < area.left || area.bottom < area.top) return;
  if (!area.Intersect(ZGL_RECT(target.clipLeft, target.clipTop, target.clipRight, target.clipBottom))) return;
  // The record describes the clipped part of the target itself, so source and destination are the
  // same pixels: the filter changes what has been drawn so far, not the sprites drawn after it.
  ZGL_IMAGE_INFO sub;
  if (zglMakeSubImageRecord(&sub, target.target, ZGL_IMAGE_RECT(area)) != 0) return;
  zglApplyChannelTables(&sub, &sub, m_tables[kBlue], m_tables[kGreen], m_tables[kRed], m_tables[kAlpha]);
}

void EFilterSprite::SetRectangle(const ZGL_RECT& rect) {
  Invalidate(nullptr);
  m_rect = rect;
  Invalidate(nullptr);
}

void EFilterSprite::ResetChannelTables() {
  for (auto& table : m_tables) zglMakeChannelTable(table, 0, ZGL_CHANNEL_OFFSET);
  Invalidate(nullptr);
}

void EFilterSprite::SetChannelInversion(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  SetChannelTables(red, ZGL_CHANNEL_INVERT, green, ZGL_CHANNEL_INVERT, blue, ZGL_CHANNEL_INVERT, alpha,
                   ZGL_CHANNEL_INVERT);
}

void EFilterSprite::SetChannelOffset(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  SetChannelTables(red, ZGL_CHANNEL_OFFSET, green, ZGL_CHANNEL_OFFSET, blue, ZGL_CHANNEL_OFFSET, alpha,
                   ZGL_CHANNEL_OFFSET);
}

// Arguments run red, green, blue, alpha while the tables are stored blue first; index them by the
// enumerators, not by argument position.
void EFilterSprite::SetChannelTables(int32_t red, int32_t redKind, int32_t green, int32_t greenKind, int32_t blue,
                                     int32_t blueKind, int32_t alpha, int32_t alphaKind) {
  zglMakeChannelTable(m_tables[kRed], red, redKind);
  zglMakeChannelTable(m_tables[kGreen], green, greenKind);
  zglMakeChannelTable(m_tables[kBlue], blue, blueKind);
  zglMakeChannelTable(m_tables[kAlpha], alpha, alphaKind);
  Invalidate(nullptr);
}

void EFilterSprite::SetChannelTableData(const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256],
                                        const uint8_t alpha[256]) {
  // The bytes are copied, so the caller's arrays need not outlive the call, but each must hold 256
  // readable bytes.
  std::memcpy(m_tables[kRed], red, 256);
  std::memcpy(m_tables[kGreen], green, 256);
  std::memcpy(m_tables[kBlue], blue, 256);
  std::memcpy(m_tables[kAlpha], alpha, 256);
  Invalidate(nullptr);
}
