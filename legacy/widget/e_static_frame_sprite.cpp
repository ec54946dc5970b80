/*
 * Copies up to nine part images and composes them into one frame image. CreateFrame replaces the
 * parts and hands over to ResizeFrame, which can also be called alone later because the copies
 * stay. ResizeFrame fits whole tiles into the wanted size and records the geometry, from which
 * GetPartAt maps a point back to a part.
 */
#include "legacy/widget/e_static_frame_sprite.h"

#include <algorithm>

#include "legacy/widget/zgl_image_blit.h"
#include "system/s_limits.h"

ZGL_IMPLEMENT_WIDGET(EStaticFrameSprite, ESpriteInterface)

namespace {
// The order is row times 3 plus column; ResizeFrame and GetPartAt both compute indices that way.
enum Part { kUpperLeft, kUpper, kUpperRight, kLeft, kPane, kRight, kUnderLeft, kUnder, kUnderRight };
constexpr uint32_t kAlphaFormat = 0x4000001, kPlainFormat = 1;
}  // namespace

EStaticFrameSprite::EStaticFrameSprite() = default;
EStaticFrameSprite::~EStaticFrameSprite() = default;

int32_t EStaticFrameSprite::CreateFrame(const ZGL_FRAME_STYLE* style, int32_t width, int32_t height) {
  if (!style) return 1;
  for (int i = 0; i < ZGL_FRAME_PART_COUNT; ++i) {
    if (style->parts[i]) {
      m_parts[i].DuplicateImage(style->parts[i], 0);
    } else {
      // Otherwise a piece of the previous style would still be drawn.
      m_parts[i].DeleteImage();
    }
  }
  return ResizeFrame(width, height);
}

int32_t EStaticFrameSprite::ResizeFrame(int32_t width, int32_t height) {
  auto part = [this](int i) { return m_parts[i].GetInfo(); };
  if (!part(kPane) || part(kPane)->width <= 0 || part(kPane)->height <= 0) return 1;
  // Worked out aside and kept only once the image is made: a size refused
  // leaves the geometry of the image still shown (GetPartAt reads it).
  int32_t left, top, right, bottom;
  // The upper left corner alone sets both left and top; the edges stand in only when it is
  // missing. The under right corner does the same for right and bottom.
  if (part(kUpperLeft)) {
    left = part(kUpperLeft)->width;
    top = part(kUpperLeft)->height;
  } else {
    left = part(kLeft) ? part(kLeft)->width : 0;
    top = part(kUpper) ? part(kUpper)->height : 0;
  }
  const int32_t tileWidth = part(kPane)->width, tileHeight = part(kPane)->height;
  if (part(kUnderRight)) {
    right = part(kUnderRight)->width;
    bottom = part(kUnderRight)->height;
  } else {
    right = part(kRight) ? part(kRight)->width : 0;
    bottom = part(kUnder) ? part(kUnder)->height : 0;
  }
  // Rounds down to whole tiles: 100 wide with borders of 8 and 8 and a tile of 16 gives 84 / 16 =
  // 5 tiles, so 96 pixels. Without room for a tile only the borders remain.
  const int32_t across = std::max(0, int32_t((int64_t(width) - left - right) / tileWidth));
  const int32_t down = std::max(0, int32_t((int64_t(height) - bottom - top) / tileHeight));
  const int64_t w = int64_t(across) * tileWidth + left + right;
  const int64_t h = int64_t(down) * tileHeight + top + bottom;
  if (w > MSystem::Limits::kMaxImageSide || h > MSystem::Limits::kMaxImageSide) return 1;
  bool alpha = false;
  for (const ZGLImage& p : m_parts)
    if (p.GetInfo() && (p.GetInfo()->formatFlags & ZGL_IMAGE_ALPHA)) alpha = true;
  ZGL_IMAGE_INFO* image = CreateImage(alpha ? kAlphaFormat : kPlainFormat, int32_t(w), int32_t(h), 32, 0);
  if (!image) return 1;
  m_nLeft = left;
  m_nTop = top;
  m_nRight = right;
  m_nBottom = bottom;
  m_nTileWidth = tileWidth;
  m_nTileHeight = tileHeight;
  m_nTilesAcross = across;
  m_nTilesDown = down;
  FillImage(0);
  // Row 0 and the row after the last tile hold the borders, and columns likewise. Row 1, column 0
  // gives kind 1 and across 0: part 3, the left edge.
  for (int32_t row = 0; row <= m_nTilesDown + 1; ++row) {
    const int kind = row == 0 ? 0 : row <= m_nTilesDown ? 1 : 2;
    const int32_t y = row == 0 ? 0 : m_nTop + (row - 1) * m_nTileHeight;
    for (int32_t column = 0; column <= m_nTilesAcross + 1; ++column) {
      const int across = column == 0 ? 0 : column <= m_nTilesAcross ? 1 : 2;
      const int32_t x = column == 0 ? 0 : m_nLeft + (column - 1) * m_nTileWidth;
      zglBlitWholeImage(image, x, y, part(kind * 3 + across));
    }
  }
  Invalidate(nullptr);
  return 0;
}

int32_t EStaticFrameSprite::GetPartAt(int32_t x, int32_t y) const {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height) return kOutside;
  // With left 8 and 5 tiles of 16 this is 88, so x = 87 is still in the middle.
  const int64_t middleRight = m_nLeft + int64_t(m_nTilesAcross) * m_nTileWidth;
  const int64_t middleBottom = m_nTop + int64_t(m_nTilesDown) * m_nTileHeight;
  const int column = x < m_nLeft ? 0 : x < middleRight ? 1 : 2;
  const int row = y < m_nTop ? 0 : y < middleBottom ? 3 : 6;
  return row + column;
}
