/*
 * Keeps a bottom-up copy of an image buffer's pixels and moves changed areas between the two.
 * InvalidateRect only records what changed; Flush creates the section when there is none and
 * carries the recorded area into it, while Reload carries it back into the buffer. Both use and
 * clear the same dirty state, which does not say which side is newer: the choice of call decides
 * that. mglFindImageWin32DIBitmap is the way in, attaching a store to an image that has none.
 */
#include "common/mirelgl/window/mgl_image_dib_section.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_image_system_memory.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "system/zsl_stub.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageWin32DIBitmap, "MirelGL::MGLImageWin32DIBitmap")

namespace {

// Copies when format and depth agree, converts otherwise.
void Transfer(MGLImageBuffer* dst, const MGLImageBuffer* src, const MGLImageRect& rect) {
  // The rectangle's corner is also the destination position, so a pixel keeps its coordinates on
  // both sides.
  if (dst->info.format == src->info.format && dst->info.depth == src->info.depth)
    mglCopyImageBuffer(dst, src, rect.x, rect.y, &rect);
  else
    mglConvertImageBuffer(dst, src, rect.x, rect.y, &rect);
}

// A record of the buffer's readable pixels (its own or its memory store's).
bool SourceRecord(MGLImageBuffer* buffer, MGLImageBuffer* record) {
  MGLImageInfo info;
  // The layout comes with the pixels, since a memory store's pitch may differ from the buffer's
  // own. On failure the record is left untouched.
  void* pixels = mglGetImageBufferMemory(buffer, &info);
  if (!pixels) return false;
  record->info = info;
  record->pixels = static_cast<uint8_t*>(pixels);
  record->palette = buffer->palette;
  return true;
}

}  // namespace

MGLImageWin32DIBitmap::MGLImageWin32DIBitmap() : MGLImageBufferInterface(mglStoreKeyDIBSection) {}

MGLImageWin32DIBitmap::~MGLImageWin32DIBitmap() {
  // m_section.pixels points into this same block and must not be freed separately.
  if (m_sectionPixels) zsl_stub_free(m_sectionPixels);
}

int32_t MGLImageWin32DIBitmap::InvalidateRect(MGLImageBuffer*, const MGLImageRect* rect) {
  // Once everything is dirty, single rectangles add nothing and are dropped. A null rectangle
  // stands for the whole image.
  if (m_bWholeDirty || !rect) {
    m_bWholeDirty = true;
  } else if (m_bRectDirty) {
    // Edges are computed in 64 bits, as x + w may exceed int32_t. Example: (10, 10, 20, 20) joined
    // with (50, 0, 10, 5) has edges 10, 0, 60 and 30, giving (10, 0, 50, 30).
    const int32_t left = std::min(m_rectDirty.x, rect->x), top = std::min(m_rectDirty.y, rect->y);
    const int64_t right = std::max(int64_t(m_rectDirty.x) + m_rectDirty.w, int64_t(rect->x) + rect->w);
    const int64_t bottom = std::max(int64_t(m_rectDirty.y) + m_rectDirty.h, int64_t(rect->y) + rect->h);
    m_rectDirty = MGLImageRect(left, top, int32_t(std::min<int64_t>(right - left, INT32_MAX)),
                               int32_t(std::min<int64_t>(bottom - top, INT32_MAX)));
  } else {
    m_rectDirty = *rect;
    m_bRectDirty = true;
  }
  return 0;
}

bool MGLImageWin32DIBitmap::CreateSection(const MGLImageBuffer& source) {
  const MGLImageInfo& si = source.info;
  // The header is filled before the checks, so it shows the requested layout even when no section
  // can be made.
  m_header = MGLDIBitmapHeader();
  m_header.size = mglDIBitmapHeaderSize;
  m_header.width = si.width;
  m_header.height = si.height;
  m_header.planes = 1;
  m_header.bitCount = uint16_t(si.depth);
  if (si.width <= 0 || si.height <= 0 || si.width > mglImageMaxSide || si.height > mglImageMaxSide ||
      si.depth == 0 || si.depth > 64)
    return false;
  // Rounds the line up to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 8 is
  // 18, and masking gives 16.
  const int64_t stride = ((int64_t(si.depth) * si.width + 31) / 8) & ~int64_t(3);
  const uint64_t bytes = uint64_t(stride) * uint64_t(si.height);
  if (bytes > mglImageMaxBlockBytes) return false;
  m_sectionPixels = static_cast<uint8_t*>(zsl_stub_malloc(size_t(bytes)));
  if (!m_sectionPixels) return false;
  std::memset(m_sectionPixels, 0, size_t(bytes));

  m_section = MGLImageBuffer();
  m_section.info.format = (si.format & formatTypeMask) == formatBGR ? (si.format & ~formatTypeMask) | formatRGB
                                                                      : si.format;
  m_section.info.depth = si.depth;
  m_section.info.width = si.width;
  m_section.info.height = si.height;
  m_section.info.pitchPixel = int32_t(si.depth / 8);
  m_section.info.pitchLine = -int32_t(stride);
  // The top line lies last in the block. With height 3 and stride 16 it starts at offset 32, and
  // the negative pitch leads on to 16 and 0.
  m_section.pixels = m_sectionPixels + int64_t(si.height - 1) * stride;
  m_section.palette = source.palette;
  return true;
}

// Returns 0 even when no section could be made, so callers have to check GetSectionPixels.
int32_t MGLImageWin32DIBitmap::Flush(MGLImageBuffer* buffer) {
  if (!buffer) return 0;
  MGLImageBuffer source;
  const bool readable = SourceRecord(buffer, &source);
  if (!m_sectionPixels) {
    // The section follows the buffer's own layout even when its pixels
    // live in a store.
    MGLImageBuffer layout;
    layout.info = buffer->info;
    layout.palette = buffer->palette;
    CreateSection(layout);
  }
  if (m_bWholeDirty) {
    m_rectDirty = MGLImageRect(0, 0, m_section.info.width, m_section.info.height);
    m_bRectDirty = true;
    m_bWholeDirty = false;
  }
  if (m_bRectDirty) {
    if (m_sectionPixels && readable) {
      // The palette is taken anew for each transfer, as the buffer's may have changed since the
      // section was made.
      m_section.palette = buffer->palette;
      Transfer(&m_section, &source, m_rectDirty);
    }
    m_bRectDirty = false;
  }
  return 0;
}

// The rectangle argument is ignored; the recorded dirty state alone decides what is written back.
int32_t MGLImageWin32DIBitmap::Reload(MGLImageBuffer* buffer, const MGLImageRect*) {
  if (!m_sectionPixels || !buffer) return 0;
  MGLImageBuffer target;
  // Whole dirty gives back every pixel, as a flush would take every one.
  if (m_bWholeDirty) {
    m_rectDirty = MGLImageRect(0, 0, m_section.info.width, m_section.info.height);
    m_bRectDirty = true;
  }
  if (m_bRectDirty && SourceRecord(buffer, &target)) Transfer(&target, &m_section, m_rectDirty);
  m_bRectDirty = false;
  m_bWholeDirty = false;
  return 0;
}

int32_t MGLImageWin32DIBitmap::Invalidate() { return 0; }
bool MGLImageWin32DIBitmap::IsReleasedWithImage(MGLImageObject*) { return false; }

MGLImageWin32DIBitmap* mglFindImageWin32DIBitmap(MGLImageObject* image) {
  if (!image) return nullptr;
  MGLImageRect rect;
  MGLImageBufferInterface* store = image->FindBufferInterface(mglStoreKeyDIBSection, &rect, false);
  if (!store) {
    auto* created = new MGLImageWin32DIBitmap;
    if (!created) return nullptr;
    // Until the attach succeeds the new store belongs to this function, which deletes it on
    // failure.
    if (!image->AttachBufferInterface(created, false)) {
      delete created;
      return nullptr;
    }
    store = image->FindBufferInterface(mglStoreKeyDIBSection, &rect, false);
  }
  return zsl_cast<MGLImageWin32DIBitmap>(store);
}

}  // namespace MirelGL
