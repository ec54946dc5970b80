/*
 * Fits image buffers to a wanted pixel format or memory layout. The format route tries BC1
 * compression, then no change, then a retyped record, then a converted copy, and may cut the
 * result down to a size. The layout route works in place: it fills a new root with the buffer's
 * pixels, turns the record into a view of that root under the global lock, and releases the old
 * storage after the lock. A separate helper copies a rectangle's border pixels one step outwards.
 */
#include "common/mirelgl/mgl_image_normalize.h"

#include <cstring>

#include "common/mirelgl/mgl_bc1.h"
#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "platform/atomic.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "system/zsl_stub.h"

namespace MirelGL {

namespace {

using IO = MGLImageObject;

// A new buffer in the buffer's layout, flags and name with another format
// and depth, holding the converted pixels; null on failure.
MGLImageBuffer* ConvertedCopy(MGLImageBuffer* buffer, uint32_t format, uint32_t depth) {
  MGLImageInfo info = buffer->info;
  info.format = format;
  info.depth = depth;
  // Line readers and writers work on packed pixels: pitches of another
  // depth are computed afresh, not carried over.
  if (depth != buffer->info.depth) {
    info.pitchPixel = 0;
    info.pitchLine = 0;
  }
  MGLImageBuffer* out = mglAllocateImageBuffer(info, buffer->GetFlags());
  if (!out) return nullptr;
  if (!out->pixels || mglConvertImageBuffer(out, buffer, 0, 0, nullptr) != mglResultOK) {
    mglReleaseImageBuffer(out);
    return nullptr;
  }
  if (buffer->name) mglSetImageBufferName(out, buffer->name);
  return out;
}

// Compresses from 32-bit pixels. A buffer of another depth goes through a temporary 32-bit copy,
// whose format drops the BC1 bit because its pixels are not blocks yet.
MGLImageBuffer* ToBC1(MGLImageBuffer* buffer, uint32_t format, uint32_t flags) {
  MGLImageBuffer* source = buffer;
  bool temporary = false;
  if (buffer->info.depth != 32) {
    source = ConvertedCopy(buffer, format & ~formatFlagBC1, 32);
    if (!source) return nullptr;
    temporary = true;
  }
  MGLImageInfo info = buffer->info;
  info.format = format;
  info.depth = 4;
  info.pitchPixel = 1;
  // BC1 packs a 4x4 block into 8 bytes, so this is the average for one pixel row: a width of 16
  // gives 8, and four such rows make the 32 bytes of four blocks.
  info.pitchLine = buffer->info.width / 2;
  MGLImageBuffer* out = mglAllocateImageBuffer(info, buffer->GetFlags() & ~uint64_t(bufFlagLayoutMask));
  if (out) {
    if (buffer->name) mglSetImageBufferName(out, buffer->name);
    if (source->info.depth == 32 && source->info.pitchPixel == 4 && source->pixels && out->pixels)
      mglCompressImageBC1(source, out,
                          (flags & normalizeFormatBC1NoDiffusion) ? mglBC1DiffusionNone : mglBC1DiffusionCarried);
  }
  if (temporary) mglReleaseImageBuffer(source);
  return out;
}

}  // namespace

MGLImageRect mglGetImageBufferRectInRoot(MGLImageBuffer* buffer) {
  if (!buffer) return MGLImageRect();
  // Pairs with the lock mglNormalizeImageBuffer holds while it turns a record into a view, so the
  // record is not read halfway through that change.
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  MGLImageRect r(0, 0, buffer->info.width, buffer->info.height);
  if (buffer->parent) {
    r.x = buffer->placement.x;
    r.y = buffer->placement.y;
  }
  return r;
}

MGLImageBuffer* mglNormalizeImageBufferFormat(MGLImageBuffer* buffer, uint32_t format, uint32_t depth,
                                              uint32_t flags, int32_t width, int32_t height) {
  if (!buffer) return nullptr;
  if (format == 0) format = buffer->info.format;
  if (depth == 0) depth = buffer->info.depth;
  const MGLImageInfo& bi = buffer->info;
  MGLImageBuffer* result;
  if ((format & formatFlagBC1) && !(bi.format & formatFlagBC1) && bi.width % 4 == 0 && bi.height % 4 == 0) {
    result = ToBC1(buffer, format, flags);
  } else if (format == bi.format && depth == bi.depth) {
    result = buffer;
  } else if ((flags & normalizeFormatRetype) && depth == bi.depth) {
    buffer->info.format = format;
    result = buffer;
  } else {
    result = ConvertedCopy(buffer, format, depth);
  }
  // On failure the caller gets its own buffer back with no added reference, so comparing the
  // returned pointer with buffer tells whether there is one to release.
  if (!result) return buffer;

  const int32_t w = result->info.width, h = result->info.height;
  if ((flags & IO::normalizeFormatCastSize) && width > 0 && height > 0 && (w > width || h > height)) {
    // The cut only shrinks: 128 x 64 limited to 100 x 50 gives cw 100 and ch 50, with y = 14 for
    // the bottom part, while 80 x 64 under the same limit keeps its width of 80.
    const int32_t cw = w < width ? w : width, ch = h < height ? h : height;
    const int32_t y = (flags & IO::normalizeFormatCastSizeBottom) ? h - ch : 0;
    const MGLImageRect rect(0, y, cw, ch);
    MGLImageBuffer* view = mglCreateSubImageBuffer(result, &rect, 0);
    // The view holds what the new buffer's creating reference held.
    if (result != buffer) mglReleaseImageBuffer(result);
    // If the view fails, a converted buffer has already been released above, so the caller's
    // buffer is what remains to return.
    result = view ? view : buffer;
  }
  return result;
}

int32_t mglNormalizeImageBuffer(MGLImageBuffer* buffer, uint32_t flags) {
  if (!buffer) return mglResultNothing;
  MGLImageBuffer* root = mglGetRootImageBuffer(buffer);
  const MGLImageInfo ri = root->info;
  int64_t nw = ri.width, nh = ri.height;
  int64_t bpp = ri.pitchPixel;
  bool repack = false;
  // BC1 data keeps its layout: size, pixel bytes and repack stay untouched, so the call only adds
  // flags and ends at the early return below.
  if (!(buffer->info.format & formatFlagBC1)) {
    if (flags & normalizeBufferDepth32) bpp = (bpp + 3) & ~int64_t(3);
    if (flags & normalizeBufferPowerOf2) {
      nw = mglRoundUpToPowerOf2(uint32_t(nw));
      nh = mglRoundUpToPowerOf2(uint32_t(nh));
    } else if (flags & normalizeBufferPacked) {
      // 100 pixels of 3 bytes need 300 bytes; a pitch of 304 means padding, which forces a new
      // root even though neither the size nor the bytes per pixel change.
      repack = root->pixels && nw * bpp != ri.pitchLine;
    }
  }
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    const uint32_t added = flags & normalizeBufferAddedFlags;
    buffer->flags |= added;
    root->flags |= added;
    if (flags & bufFlagCompressed) {
      // The compression code is a number, not a set of bits, so the old one is cleared first;
      // adding code 2 to code 1 would read as 3.
      buffer->flags = (buffer->flags & ~bufFlagCompressionMask) | (flags & bufFlagCompressionMask);
      root->flags = (root->flags & ~bufFlagCompressionMask) | (flags & bufFlagCompressionMask);
    }
  }
  if (!repack && nw == ri.width && nh == ri.height && bpp == ri.pitchPixel) return mglResultOK;
  if (nw <= 0 || nh <= 0 || bpp <= 0 || nw > mglImageMaxSide || nh > mglImageMaxSide) return mglResultNothing;

  // The new root, packed, without the layout rounding of the buffer's
  // flags (the size is already the final one); the record keeps them.
  MGLImageInfo info;
  info.format = ri.format;
  info.depth = uint32_t(bpp * 8);
  info.width = int32_t(nw);
  info.height = int32_t(nh);
  info.ptOrigin = ri.ptOrigin;
  info.pitchPixel = int32_t(bpp);
  info.pitchLine = int32_t(nw * bpp);
  const bool hasPixels = root->pixels != nullptr;
  uint32_t recordFlags = buffer->flags | (hasPixels ? 0 : bufFlagNoPixels);
  MGLImageBuffer* fresh = mglAllocateImageBuffer(
      info, (uint64_t(buffer->flagsHigh) << 32) | (recordFlags & ~(bufFlagDepth32 | bufFlagPowerOf2 | bufFlagPacked)));
  if (!fresh) return mglResultNothing;
  if (fresh->parent || (hasPixels && !fresh->pixels)) {
    mglReleaseImageBuffer(fresh);
    return mglResultNothing;
  }
  fresh->flags = recordFlags;
  // Copies from the buffer, not from its old root: a view's pixels land at the top left of a new
  // root sized after the whole old one.
  if (hasPixels && buffer->pixels) mglConvertImageBuffer(fresh, buffer, 0, 0, nullptr);
  if (fresh->palette && root->palette) std::memcpy(fresh->palette, root->palette, 256 * sizeof(uint32_t));

  mglPruneImageBufferInterfacesOnRelayout(buffer);

  // The record changes under the global lock, so that a lock taking the
  // root's pixel block sees either the old root or the new one; the old
  // block, palette and parent go afterwards (a lock may still hold the
  // block).
  MGLImageBuffer* oldParent = nullptr;
  uint32_t* oldPalette = nullptr;
  void* oldPixels = nullptr;
  bool ok;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    // A view gives up only its reference to the parent, which owns the storage; a root owned its
    // palette and pixels itself, so those are kept for release.
    if (buffer->parent) {
      oldParent = buffer->parent;
    } else {
      oldPalette = buffer->palette;
      oldPixels = buffer->pixels;
    }
    const MGLImageRect whole(0, 0, buffer->info.width, buffer->info.height);
    MGLImageBuffer saved = *buffer;
    ok = buffer->InitView(fresh, whole);
    if (ok) {
      buffer->parent = fresh;
      // The record, now a view, takes its own reference before the creating one is dropped below.
      // When InitView fails there is no such reference, and that same release lets the new root
      // go.
      platform::InterlockedIncrement(&fresh->references);
    } else {
      *buffer = saved;
      oldParent = nullptr;
      oldPalette = nullptr;
      oldPixels = nullptr;
    }
  }
  mglReleaseImageBuffer(fresh);
  if (!ok) return mglResultNothing;
  if (oldParent) mglReleaseImageBuffer(oldParent);
  if (oldPalette) zsl_stub_free(oldPalette);
  mglReleaseImageMemory(oldPixels);
  return mglResultOK;
}

}  // namespace MirelGL

namespace MirelGL {

void mglRepeatImageBufferEdges(MGLImageBuffer* buffer, const MGLImageRect& rect) {
  if (!buffer || !buffer->pixels || buffer->info.depth < 8 || rect.IsEmpty()) return;
  const MGLImageInfo& bi = buffer->info;
  const int32_t size = bi.pitchPixel;
  auto at = [&](int64_t x, int64_t y) { return buffer->pixels + y * bi.pitchLine + x * size; };
  auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < bi.width && y < bi.height; };
  // Both ends are checked, so a rectangle touching or crossing the buffer's edge just loses the
  // copies that would read or write outside it.
  auto copy = [&](int64_t dx, int64_t dy, int64_t sx, int64_t sy) {
    if (inside(dx, dy) && inside(sx, sy)) std::memcpy(at(dx, dy), at(sx, sy), size_t(size));
  };
  const int64_t l = rect.x, t = rect.y, r = int64_t(rect.x) + rect.w - 1, b = int64_t(rect.y) + rect.h - 1;
  for (int64_t x = l; x <= r; ++x) {
    copy(x, t - 1, x, t);
    copy(x, b + 1, x, b);
  }
  for (int64_t y = t; y <= b; ++y) {
    copy(l - 1, y, l, y);
    copy(r + 1, y, r, y);
  }
  copy(l - 1, t - 1, l, t);
  copy(r + 1, t - 1, r, t);
  copy(l - 1, b + 1, l, b);
  copy(r + 1, b + 1, r, b);
}

}  // namespace MirelGL
