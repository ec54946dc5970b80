#include "common/mirelgl/window/mgl_sprite_cursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/window.h"
#include "platform/window_cursor.h"
#include "platform/window_icon.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteCursor, "MirelGL::MGLSpriteCursor")

namespace {

// Longer ancestor chains than this are taken as broken and not followed.
constexpr int kMaxAncestors = 4096;

uint32_t* PixelAt(const MGLImageBuffer* b, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(b->pixels + int64_t(y) * b->info.pitchLine + int64_t(x) * b->info.pitchPixel);
}

bool Is32(const MGLImageBuffer* b) {
  return b && b->pixels && b->info.depth == 32 && b->info.pitchPixel == 4 && b->info.width > 0 && b->info.height > 0;
}

}  // namespace

// ---- Image buffers from bitmaps and icons ----

MGLImageBuffer* mglCreateImageBufferFromBitmap(uintptr_t bitmap) {
  if (!bitmap) return nullptr;
  platform::PixelImage image;
  if (!platform::GetBitmapPixels(bitmap, &image)) return nullptr;
  // What the store would not keep is not sized from.
  if (image.width <= 0 || image.height <= 0 || image.width > platform::kMaxIconSide ||
      image.height > platform::kMaxBitmapHeight || image.pixels.size() != size_t(image.width) * size_t(image.height))
    return nullptr;
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 32;
  info.width = image.width;
  info.height = image.height;
  info.pitchPixel = 4;
  info.pitchLine = image.width * 4;
  MGLImageBuffer* buffer = mglAllocateImageBuffer(info, 0);
  if (!buffer || !buffer->pixels) {
    if (buffer) mglReleaseImageBuffer(buffer);
    return nullptr;
  }
  // Top line first, 0xAARRGGBB words: blue, green, red, the fourth byte.
  for (int32_t y = 0; y < image.height; ++y)
    std::memcpy(buffer->pixels + int64_t(y) * buffer->info.pitchLine, &image.pixels[size_t(y) * image.width],
                size_t(image.width) * 4);
  return buffer;
}

MGLImageBuffer* mglCreateImageBufferFromIcon(uintptr_t icon) {
  platform::IconInfo info;
  if (!icon || !platform::GetIconInfo(icon, &info)) return nullptr;
  MGLImageBuffer* color = mglCreateImageBufferFromBitmap(info.color);
  MGLImageBuffer* mask = mglCreateImageBufferFromBitmap(info.mask);
  platform::DeleteBitmap(info.color);
  platform::DeleteBitmap(info.mask);
  MGLImageBuffer* result = nullptr;
  if (!color && mask) {
    // A monochrome cursor: opaque black, then the AND and XOR masks.
    MGLImageInfo made;
    made.format = formatRGB;
    made.depth = 32;
    made.width = mask->info.width;
    made.height = mask->info.height / 2;
    made.pitchPixel = 4;
    made.pitchLine = made.width * 4;
    if (made.height > 0) result = mglAllocateImageBuffer(made, 0);
    if (result && result->pixels) {
      for (int32_t y = 0; y < made.height; ++y) std::fill_n(PixelAt(result, 0, y), made.width, 0xFF000000u);
      mglApplyIconMask(result, mask);
    } else if (result) {
      mglReleaseImageBuffer(result);
      result = nullptr;
    }
    mglReleaseImageBuffer(mask);
  } else if (color && !mask) {
    result = color;
  } else if (color && mask) {
    mglApplyIconMask(color, mask);
    mglReleaseImageBuffer(mask);
    result = color;
  }
  if (result) result->info.ptOrigin = MGLPoint(info.xHotspot, info.yHotspot);
  return result;
}

void mglApplyIconMask(MGLImageBuffer* color, const MGLImageBuffer* mask) {
  if (!Is32(color) || !Is32(mask)) return;
  const int32_t w = std::min(color->info.width, mask->info.width);
  const int32_t h = std::min(color->info.height, mask->info.height);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* c = reinterpret_cast<uint8_t*>(PixelAt(color, x, y));
      const uint32_t m = 255 - (*PixelAt(mask, x, y) & 0xFF);
      for (int i = 0; i < 3; ++i) c[i] = uint8_t((c[i] * (m + 1)) >> 8);
      c[3] = uint8_t(m);
    }
  // A monochrome cursor's mask holds the XOR mask below the AND mask.
  if (mask->info.height <= color->info.height) return;
  const int32_t rows = std::min(color->info.height, mask->info.height - color->info.height);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t* c = PixelAt(color, x, i);
      const uint32_t xorPixel = *PixelAt(mask, x, color->info.height + i);
      const uint32_t andPixel = *PixelAt(mask, x, i);
      if ((xorPixel & 0xFFFFFF) != 0 && (andPixel & 0x808080) != 0)
        *c |= 0xFF000000u;  // would invert the screen: shown opaque
      else
        *c ^= xorPixel & 0xFFFFFF;  // colour only: a mask word's alpha is no part of it
    }
}

// ---- The sprite ----

MGLSpriteCursor::MGLSpriteCursor() {
  ModifyUIFlag(uiFlagHitTransparent, 0);
  m_hDefaultCursor = platform::LoadStandardCursor(platform::kCursorArrow);
}

MGLSpriteCursor::~MGLSpriteCursor() {
  DetachSyncTimeout(kDestructorLockTimeout);
  AttachImage(nullptr, nullptr);
  m_cursorImage.ReleaseBuffer();
}

void MGLSpriteCursor::SetCursorFlags(uint32_t flags) {
  SyncLock lock(this);
  m_nCursorFlags = flags;
}

uint32_t MGLSpriteCursor::ModifyCursorFlags(uint32_t set, uint32_t clear) {
  SyncLock lock(this);
  m_nCursorFlags = (m_nCursorFlags | set) & ~clear;
  return m_nCursorFlags;
}

void MGLSpriteCursor::SetWindowSprite(MGLWindowSprite* windowSprite) {
  SyncLock lock(this);
  m_refWindowSprite = windowSprite ? static_cast<MGLSprite*>(windowSprite) : nullptr;
}

MGLWindowSprite* MGLSpriteCursor::GetWindowSprite() const {
  return MGLWindowSprite::FromSprite(m_refWindowSprite.Get());
}

void MGLSpriteCursor::SetIdleDelay(uint32_t msec) {
  SyncLock lock(this);
  m_nIdleDelay = msec;
}

MGLDoublePoint MGLSpriteCursor::PointerToParent(int32_t x, int32_t y) {
  MGLDoublePoint point{double(x), double(y)};
  MGLSprite* top = m_refWindowSprite.Get();
  if (!top) return point;
  std::vector<MGLSprite*> chain;
  for (MGLSprite* p = GetParent(); p && p != top; p = p->GetParent()) {
    if (chain.size() >= size_t(kMaxAncestors) || p == this) break;
    chain.push_back(p);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->GlobalToLocal(&point);
  return point;
}

bool MGLSpriteCursor::ReadPointer(int32_t* x, int32_t* y) {
  if (m_refWindowSprite.Get()) {
    MGLWindowSprite* windowSprite = GetWindowSprite();
    MGLPoint p;
    if (!windowSprite || windowSprite->GetCursorPosition(&p, 0) != 0) return false;
    *x = p.x;
    *y = p.y;
    return true;
  }
  platform::WindowPoint p{};
  if (!platform::GetCursorPosition(&p)) return false;
  *x = p.x;
  *y = p.y;
  return true;
}

void MGLSpriteCursor::TakeCursorPicture() {
  uintptr_t cursor = platform::GetCurrentCursor();
  if (!cursor && (m_nCursorFlags & flagUseArrow)) cursor = m_hDefaultCursor;
  // A hidden cursor without the arrow keeps the picture there is.
  if (!cursor || cursor == m_hCurrentCursor) return;
  m_hCurrentCursor = cursor;
  AttachImage(nullptr, nullptr);
  m_cursorImage.ReleaseBuffer();
  ++m_nPictures;
  MGLImageBuffer* buffer = mglCreateImageBufferFromIcon(cursor);
  if (!buffer) return;
  if (m_cursorImage.CreateImageFrom(buffer, MGLImageObject::bufferOnMemory) == 0) AttachImage(&m_cursorImage, nullptr);
  mglReleaseImageBuffer(buffer);
}

void MGLSpriteCursor::UpdateFrame(uint32_t msecElapsed) {
  // The pointer is read before the sprite lock is taken: the window's
  // conversions must not wait for a thread that holds the tree.
  int32_t x = 0, y = 0;
  const bool pointer = ReadPointer(&x, &y);
  {
    SyncLock lock(this);
    m_nIdleTime = msecElapsed > UINT32_MAX - m_nIdleTime ? UINT32_MAX : m_nIdleTime + msecElapsed;
    if (pointer) {
      if (x != m_nLastX || y != m_nLastY) {
        if (m_bHidden) {
          SetVisible(true);
          m_bHidden = false;
        }
        if (m_nCursorFlags & flagFollowPointer) {
          const MGLDoublePoint at = PointerToParent(x, y);
          SetPosition(at.x, at.y);
        }
        m_nIdleTime = 0;
        m_nLastX = x;
        m_nLastY = y;
      }
      if (!m_bHidden && (m_nCursorFlags & flagAutoHide) && m_nIdleTime >= m_nIdleDelay) {
        SetVisible(false);
        m_bHidden = true;
      }
    }
    if (m_nCursorFlags & flagShowPicture) TakeCursorPicture();
  }
  MGLSprite::UpdateFrame(msecElapsed);
}

}  // namespace MirelGL
