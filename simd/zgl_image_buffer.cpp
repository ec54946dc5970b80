/*
 * Creates, shares, copies, clips, fills and draws images described by a ZGL_IMAGE_INFO record. A
 * created buffer is one heap block: the block's address and a reference count just before the
 * record, then the record, its row table, the palette and the pixels. A view has a block of its
 * own but can point at its source's pixels. Rows are found from the pixel pointer and a signed
 * pitch, so a bottom-up image has a negative pitch and needs no other special case. Counting and
 * freeing work only on buffer records, because plain ones lack the words in front.
 */
#include "simd/zgl_image_buffer.h"

#include "simd/zgl_draw_image.h"
#include "simd/zgl_kernel_context.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/atomic.h"
#include "platform/canvas.h"
#include "simd/zgl_convert.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

namespace {

constexpr int64_t kInt32Max = 0x7FFFFFFF;

// Rounds up to a multiple of 16: 17 gives 32, and 16 stays 16.
constexpr uint64_t Round16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// The words before the record.
void** BlockSlot(ZGL_IMAGE_INFO* record) { return reinterpret_cast<void**>(reinterpret_cast<char*>(record) - 16); }
// Counts the owners beyond the first. The zero fill therefore starts a new record with exactly one
// owner.
volatile int32_t* CountSlot(ZGL_IMAGE_INFO* record) {
  return reinterpret_cast<volatile int32_t*>(reinterpret_cast<char*>(record) - 8);
}

// The largest 2^k - 1 not above n (n >= 1).
int32_t Mask(int32_t n) {
  // For n = 5 the loop stops at m = 4, since 7 is above 5, and the result is 3. The 64-bit m keeps
  // the shift from overflowing at the largest int32.
  uint64_t m = 1;
  while ((m << 1) - 1 <= static_cast<uint64_t>(n)) m <<= 1;
  return static_cast<int32_t>(m - 1);
}

// A zero-filled block from the image heap with the record at the first
// 16-byte boundary at least 16 bytes in; null when it cannot be had.
ZGLImageBuffer* AllocateRecord(uint64_t blockBytes) {
  // Sizes above the signed 32-bit range are refused before the heap is asked.
  if (blockBytes > static_cast<uint64_t>(kInt32Max)) return nullptr;
  ZSLHeapHandle heap = qlnGetImageGlobalHeap();
  if (!heap) return nullptr;
  void* block = zslHeapAllocate(heap, blockBytes, ZSL_HEAP_ZERO_FILL);
  if (!block) return nullptr;
  // The record lands 16 to 31 bytes into the block, which leaves room for the two slots. Callers
  // add 32 bytes to their size to pay for this shift.
  auto* record = reinterpret_cast<ZGL_IMAGE_INFO*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t{15});
  *BlockSlot(record) = block;
  return zglImageBufferOf(record);
}

// Pixels, pitch, width and height must be set first. The table lies inside the record's own block,
// so the block must have been sized for this height.
void FillRowTable(ZGLImageBuffer* b) {
  b->rowTable = reinterpret_cast<uint8_t**>(reinterpret_cast<char*>(b) + ZGL_IMAGE_ROW_TABLE_OFFSET);
  // The signed 64-bit product lets a negative pitch step backwards through memory.
  for (int32_t i = 0; i < b->info.height; ++i) b->rowTable[i] = b->info.pixels + static_cast<intptr_t>(i) * b->info.pitch;
  b->widthMask = Mask(b->info.width);
  b->heightMask = Mask(b->info.height);
}

bool IsBuffer(const ZGL_IMAGE_INFO* record) {
  // The size field tells a buffer from a plain record. Every buffer made here is also 16-byte
  // aligned, so a misaligned pointer cannot be one.
  return record && (reinterpret_cast<uintptr_t>(record) & 15) == 0 && record->size >= ZGL_IMAGE_INFO_BUFFER;
}

uint8_t* RowOf(const ZGL_IMAGE_INFO* image, int32_t y) {
  return image->pixels + static_cast<intptr_t>(y) * image->pitch;
}

// The raw pixel at (x, y) of a row; the caller checks the bounds.
uint32_t ReadRaw(const uint8_t* row, uint32_t bits, uint32_t x) {
  switch (bits) {
    // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    // Even columns are in the high half of the byte.
    case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
    case 8: return row[x];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + 2 * static_cast<size_t>(x), 2);
      return v;
    }
    case 24: {
      const uint8_t* p = row + 3 * static_cast<size_t>(x);
      // Low byte first, so the value has the same layout as the lower three bytes of a 32-bit
      // pixel.
      return p[0] + p[1] * 256u + p[2] * 65536u;
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
      return v;
    }
  }
  return 0;
}

// A raw pixel as the 0xAARRGGBB word a 32-bit device bitmap would show.
uint32_t ToDevice(const ZGL_IMAGE_INFO* image, uint32_t raw) {
  switch (image->bitsPerPixel) {
    case 32: return raw;
    case 24: return 0xFF000000u | raw;
    case 16: {
      // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 255 and
      // 16 becomes 132.
      auto expand = [](uint32_t v) { return (v << 3) | (v >> 2); };
      return 0xFF000000u | expand((raw >> 10) & 31) << 16 | expand((raw >> 5) & 31) << 8 | expand(raw & 31);
    }
    default: {
      uint32_t count = std::min<uint32_t>(image->paletteCount, 256);
      // An index beyond the palette, or an image without one, shows as black.
      uint32_t entry = image->palette && raw < count ? image->palette[raw] : 0;
      return 0xFF000000u | (entry & 0xFFFFFF);
    }
  }
}

}  // namespace

ZGL_IMAGE_INFO* zglCreateImageBuffer(uint32_t formatFlags, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                     uint32_t creationFlags) {
  // An empty size is raised to one pixel, so a buffer always has at least one row.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Room for the record and one 8-byte row pointer per row.
  const uint64_t header = Round16(ZGL_IMAGE_ROW_TABLE_OFFSET + 8 * static_cast<uint64_t>(height));
  const uint32_t paletteCount = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
  const uint64_t paletteBytes = Round16(4 * static_cast<uint64_t>(paletteCount));
  const uint64_t perRow = static_cast<uint64_t>(width) * ((formatFlags & ZGL_IMAGE_DOUBLE_WIDTH) ? 2 : 1);
  // Rows are padded to 16 bytes: 5 pixels of 24 bits are 120 bits, rounded to 128, so the pitch is
  // 16.
  const uint64_t pitch = ((perRow * bitsPerPixel + 127) & ~uint64_t{127}) / 8;
  const uint64_t imageBytes = pitch * static_cast<uint64_t>(height);
  // One spare row follows the image, so an access that runs up to one pitch past the last row
  // stays in the block.
  const uint64_t pixelBytes = Round16(pitch * (static_cast<uint64_t>(height) + 1));
  // Every size lands in a signed 32-bit field or a heap request.
  if (pitch > kInt32Max || imageBytes > kInt32Max || pixelBytes > kInt32Max) return nullptr;

  // No device bitmaps here: creation bit 0 takes the memory buffer path.
  creationFlags &= ~ZGL_IMAGE_CREATE_DIB;
  ZGLImageBuffer* b = AllocateRecord(header + paletteBytes + pixelBytes + 32);
  if (!b) return nullptr;

  ZGL_IMAGE_INFO& info = b->info;
  info.size = ZGL_IMAGE_INFO_BUFFER;
  info.formatFlags = formatFlags;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = bitsPerPixel;
  info.pitch = static_cast<int32_t>(pitch);
  info.imageBytes = static_cast<int32_t>(imageBytes);
  b->creationFlags = creationFlags;
  // The record is 16-byte aligned, and the header and palette sizes are multiples of 16. Palette
  // and pixels are therefore aligned too, which the streaming path of zglFillImageBuffer depends
  // on.
  auto* area = reinterpret_cast<uint8_t*>(b) + header;
  if (paletteCount) {
    info.palette = reinterpret_cast<uint32_t*>(area);
    info.paletteCount = paletteCount;
    // The default palette is a grey ramp, for example entry 128 is 0x808080.
    for (uint32_t i = 0; i < paletteCount; ++i) info.palette[i] = i * 0x010101u;
  }
  info.pixels = area + paletteBytes;
  FillRowTable(b);
  return &info;
}

// Gives one of two things. A 32-bit source, or any source with ZGL_IMAGE_CREATE_NO_CONVERT, yields
// a record that shares the source's pixels and palette, so the source must outlive it. Other
// sources yield an independent 32-bit copy that later changes to the source do not reach. Either
// one is released with zglDeleteImageBuffer.
ZGL_IMAGE_INFO* zglCreateImageBufferView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect, uint32_t creationFlags) {
  if (!source) return nullptr;
  ZGL_IMAGE_RECT r(0, 0, source->width, source->height);
  if (rect) {
    // Sizes from the corners in 64 bits: a rectangle spanning most of the
    // int32 range (the whole plane, INT_MIN to INT_MAX) has no int32 width.
    // The part before row and column 0 is dropped and the size capped, as
    // the clip below would cut them anyway; the view is the same.
    int64_t x = rect->left, y = rect->top;
    // Corners are inclusive, so left 2 and right 5 are 4 columns.
    int64_t width = int64_t{rect->right} - x + 1, height = int64_t{rect->bottom} - y + 1;
    if (width < 0 || height <= 0) return nullptr;
    if (x < 0) {
      // Left -3 and right 4 start as 8 columns and become 5, namely columns 0 to 4.
      width += x;
      x = 0;
    }
    if (y < 0) {
      height += y;
      y = 0;
    }
    r = ZGL_IMAGE_RECT(static_cast<int32_t>(x), static_cast<int32_t>(y),
                       static_cast<int32_t>(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX)));
  }

  ZGL_IMAGE_INFO clipped;
  if (zglClipImageView(&clipped, source, &r) != 0) return nullptr;
  if (source->bitsPerPixel != 32 && !(creationFlags & ZGL_IMAGE_CREATE_NO_CONVERT)) {
    // A 32-bit copy of the clipped part, with alpha when the source has a
    // key or an alpha channel. A pair the conversion refuses gives null
    // rather than a blank image.
    const uint32_t flags = (source->formatFlags & (ZGL_IMAGE_KEYED | ZGL_IMAGE_ALPHA)) ? ZGL_IMAGE_ALPHA | 1 : 1;
    ZGL_IMAGE_INFO* copy = zglCreateImageBuffer(flags, clipped.width, clipped.height, 32, creationFlags);
    if (!copy) return nullptr;
    if (zglConvertImageFormat(copy, &clipped, nullptr) != 0) {
      // The new copy has a single owner, so this call frees it.
      zglDeleteImageBuffer(copy);
      return nullptr;
    }
    return copy;
  }
  // The clipped height is never above the requested one, so the header is
  // sized for what the view holds.
  ZGLImageBuffer* b = AllocateRecord(
      ((ZGL_IMAGE_ROW_TABLE_OFFSET + 8 * static_cast<uint64_t>(clipped.height) + 15) & ~uint64_t{15}) + 32);
  if (!b) return nullptr;
  b->info = clipped;
  // zglClipImageView marked the record as plain. Without this line IsBuffer would reject the view
  // and it could not be released.
  b->info.size = ZGL_IMAGE_INFO_BUFFER;
  FillRowTable(b);
  return &b->info;
}

// The copy has its own pixels and palette and keeps the source's format, key and row order. If the
// drawing fails, the half-made copy is deleted and the result is null.
ZGL_IMAGE_INFO* zglDuplicateImageBuffer(const ZGL_IMAGE_INFO* source, uint32_t creationFlags) {
  if (!source) return nullptr;
  ZGL_IMAGE_INFO* copy =
      zglCreateImageBuffer(source->formatFlags, source->width, source->height, source->bitsPerPixel, creationFlags);
  if (!copy) return nullptr;
  copy->key = source->key;
  // A new buffer is top-down. It is flipped before the pixels are drawn, so that row y means the
  // same row in both images.
  if (source->pitch < 0) zglFlipImageRows(copy);
  if ((source->formatFlags & ZGL_IMAGE_PALETTED) && source->palette && copy->palette)
    std::memcpy(copy->palette, source->palette, 4 * std::min(source->paletteCount, copy->paletteCount));
  // The pixels are drawn 1:1 through a paint context (a same-depth draw
  // takes the rectangle copy, an 8-bit one the index copy).
  if (source->pixels && source->width > 0 && source->height > 0) {
    PaintKernelTable* ctx = zglCreatePaintKernel();
    // The key must not hold back its own pixels from the copy.
    ZGL_IMAGE_INFO unkeyed = *source;
    // Cleared on the local record only; the caller's source keeps its flag.
    if (unkeyed.bitsPerPixel == 8) unkeyed.formatFlags &= ~ZGL_IMAGE_KEYED;
    // The zeroed parameters ask for an opaque draw of the whole source at (0, 0), without a
    // transform.
    ZGL_DRAW_IMAGE_PARAM param{};
    param.source = &unkeyed;
    // The order matters: PrepareDrawImage needs the attached target and installs the DrawImage
    // slot that is called last. The chain stops at the first failure, and the context is released
    // in either case.
    const bool drawn = ctx && ctx->AttachTarget(ctx, copy, nullptr, nullptr) == 0 &&
                       ctx->PrepareDrawImage(ctx, &param) == 0 && ctx->DrawImage(ctx) == 0;
    if (ctx) ctx->Release(ctx);
    if (!drawn) {
      zglDeleteImageBuffer(copy);
      return nullptr;
    }
  }
  return copy;
}

int32_t zglGetRightHalfView(const ZGL_IMAGE_INFO* buffer, ZGL_IMAGE_INFO* out) {
  if (!buffer || !out || !(buffer->formatFlags & ZGL_IMAGE_DOUBLE_WIDTH)) return 1;
  *out = *buffer;
  // The view borrows the buffer's pixels, so it is marked plain and cannot be counted or deleted
  // as a buffer.
  out->size = ZGL_IMAGE_INFO_PLAIN;
  // The width is that of one frame: at 320 pixels of 32 bits the right frame starts 1280 bytes
  // into each row. The pitch stays that of the full double row.
  out->pixels = buffer->pixels + static_cast<size_t>(buffer->width) * buffer->bitsPerPixel / 8;
  return 0;
}

int32_t zglAddImageReference(ZGL_IMAGE_INFO* buffer) {
  if (!IsBuffer(buffer)) return 1;
  // Each added reference needs one more zglDeleteImageBuffer before the block goes.
  platform::InterlockedIncrement(CountSlot(buffer));
  return 0;
}

int32_t zglDeleteImageBuffer(ZGL_IMAGE_INFO* buffer) {
  if (!IsBuffer(buffer)) return 1;
  // Adding 1 recovers the count from before the decrement. A fresh buffer had 0 and is freed now;
  // after one added reference the count was 1, so this call only drops that owner.
  if (platform::InterlockedAdd(CountSlot(buffer), -1) + 1 > 0) return 0;
  ZGLImageBuffer* b = zglImageBufferOf(buffer);
  // The callbacks run before the block is freed, so they can still read the record.
  for (ZGLImageReleaseNode* node = b->releaseCallbacks; node;) {
    ZGLImageReleaseNode* next = node->next;  // the callback may free the node
    if (node->callback) node->callback(buffer, node);
    node = next;
  }
  // The heap must get back the address it handed out, not the record's. For a view this frees the
  // record and row table but leaves the source's pixels alone.
  zslHeapFree(qlnGetImageGlobalHeap(), *BlockSlot(buffer), 0);
  return 0;
}

void* zglGetImageDC(const ZGL_IMAGE_INFO*) { return nullptr; }

// The colour is a raw pixel value in the buffer's own format, such as a palette index at 8 bits;
// nothing is converted. Depths below 8 bits are refused with 1.
int32_t zglFillImageBuffer(ZGL_IMAGE_INFO* buffer, uint32_t colour) {
  if (!buffer || buffer->size < ZGL_IMAGE_INFO_BUFFER || !buffer->pixels) return 1;
  const uint32_t bits = buffer->bitsPerPixel;
  uint32_t pattern;
  switch (bits) {
    // Repeats the pixel until it fills 32 bits: 0x12 becomes 0x12121212.
    case 8: pattern = (colour & 0xFF) * 0x01010101u; break;
    case 16: pattern = (colour & 0xFFFF) * 0x00010001u; break;
    case 24:
    case 32: pattern = colour; break;
    default: return 1;
  }
  // A double-width buffer's rows hold both frames.
  const int64_t width = int64_t{buffer->width} * ((buffer->formatFlags & ZGL_IMAGE_DOUBLE_WIDTH) ? 2 : 1);
  // Three-byte pixels do not line up with a 32-bit pattern, so they are written byte by byte.
  if (bits == 24) {
    for (int32_t y = 0; y < buffer->height; ++y) {
      uint8_t* p = RowOf(buffer, y);
      for (int64_t x = 0; x < width; ++x, p += 3) {
        p[0] = static_cast<uint8_t>(colour);
        p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour >> 16);
      }
    }
    return 0;
  }
  const int32_t absPitch = buffer->pitch < 0 ? -buffer->pitch : buffer->pitch;
  // Streaming stores fault on unaligned addresses. With both the first row and the pitch on 16
  // bytes, every row is aligned.
  if ((g_qlnProcessorFlags & QLN_PROCESSOR_SSE) && (reinterpret_cast<uintptr_t>(buffer->pixels) & 15) == 0 &&
      (absPitch & 15) == 0) {
    // Whole rows, padding included, with non-temporal stores.
    const __m128i v = _mm_set1_epi32(static_cast<int32_t>(pattern));
    for (int32_t y = 0; y < buffer->height; ++y) {
      auto* p = reinterpret_cast<__m128i*>(RowOf(buffer, y));
      for (int32_t i = 0; i < absPitch / 16; ++i) _mm_stream_si128(p + i, v);
    }
    // Streaming stores are weakly ordered; the fence puts them ahead of any later store.
    _mm_sfence();
    return 0;
  }
  // Rounds up to whole words: 5 pixels of 8 bits are 40 bits, hence 2 words. The pitch must have
  // room for the rounded length.
  const size_t words = (static_cast<size_t>(width) * bits + 31) / 32;
  for (int32_t y = 0; y < buffer->height; ++y) {
    uint8_t* row = RowOf(buffer, y);
    for (size_t i = 0; i < words; ++i) std::memcpy(row + 4 * i, &pattern, 4);
  }
  return 0;
}

// Describes the part of the source inside the rectangle as a plain record that shares its pixels.
// Returns 1 without touching the output when nothing can be shown. The output may be the source
// itself, since the result is built in a local first.
int32_t zglClipImageView(ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* source, const ZGL_IMAGE_RECT* rect) {
  if (!source || !out || !rect) return 1;
  // The sum is taken in 64 bits because position plus size can exceed int32.
  const int64_t right = std::min<int64_t>(int64_t{rect->x} + rect->width, source->width);
  const int64_t bottom = std::min<int64_t>(int64_t{rect->y} + rect->height, source->height);
  const int64_t left = std::max<int64_t>(rect->x, 0);
  const int64_t top = std::max<int64_t>(rect->y, 0);
  // A width of zero is accepted but a height of zero is not.
  if (right - left < 0 || bottom - top <= 0) return 1;
  // A row address names a byte: pixels smaller than a byte have no view
  // starting inside one (it showed the byte's first pixel instead).
  if (source->bitsPerPixel < 8 && (left * source->bitsPerPixel) % 8 != 0) return 1;
  ZGL_IMAGE_INFO view = *source;
  view.size = ZGL_IMAGE_INFO_PLAIN;
  view.pixels = source->pixels + top * source->pitch + left * source->bitsPerPixel / 8;
  view.width = static_cast<int32_t>(right - left);
  view.height = static_cast<int32_t>(bottom - top);
  view.imageBytes = static_cast<int32_t>(view.height * int64_t{source->pitch});
  *out = view;
  return 0;
}

// Finds the part of the source that remains visible after clipping, in source coordinates. The
// destination is not adjusted, so the caller must itself start at the clip edge when the left or
// top was cut. Returns null, with the output unchanged, when nothing is left.
ZGL_IMAGE_RECT* zglClipDrawRectangle(ZGL_IMAGE_RECT* out, const ZGL_RECT* clip, const ZGL_RECT* source,
                                     const ZGL_POINT* destination, const ZGL_SIZE* imageSize) {
  int64_t x = 0, y = 0, rightEdge, bottomEdge;
  if (source) {
    x = std::max<int64_t>(source->left, 0);
    y = std::max<int64_t>(source->top, 0);
    // The rectangle's corners are inclusive, while the edges used below are exclusive.
    rightEdge = int64_t{source->right} + 1;
    bottomEdge = int64_t{source->bottom} + 1;
  } else {
    if (!imageSize) return nullptr;
    rightEdge = imageSize->cx;
    bottomEdge = imageSize->cy;
  }
  if (imageSize) {
    rightEdge = std::min<int64_t>(rightEdge, imageSize->cx);
    bottomEdge = std::min<int64_t>(bottomEdge, imageSize->cy);
  }
  int64_t width = rightEdge - x, height = bottomEdge - y;
  if (destination && clip) {
    // Example: a 100 wide image at x = -10 with a clip of 0 to 63 ends at 89. The right side loses
    // 26 columns and the left 10, so 64 columns remain, starting at source column 10.
    const int64_t lastX = int64_t{destination->x} + width - 1, lastY = int64_t{destination->y} + height - 1;
    if (lastX > clip->right) width -= lastX - clip->right;
    if (lastY > clip->bottom) height -= lastY - clip->bottom;
    if (destination->x < clip->left) {
      // Cutting on the left also moves the source start, so the remaining pixels keep their place
      // on the target.
      x += int64_t{clip->left} - destination->x;
      width -= int64_t{clip->left} - destination->x;
    }
    if (destination->y < clip->top) {
      y += int64_t{clip->top} - destination->y;
      height -= int64_t{clip->top} - destination->y;
    }
  }
  if (width <= 0 || height <= 0 || !out) return nullptr;
  if (x > kInt32Max || y > kInt32Max || width > kInt32Max || height > kInt32Max) return nullptr;
  *out = ZGL_IMAGE_RECT(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(width),
                        static_cast<int32_t>(height));
  return out;
}

// Turns the image over without moving any pixel bytes: row 0 becomes the old last row and the
// pitch changes sign. With 4 rows and a pitch of 16, the pixel pointer moves by 48 and the pitch
// becomes -16. A second call restores the first state.
int32_t zglFlipImageRows(ZGL_IMAGE_INFO* image) {
  if (!image) return 1;
  const int32_t oldPitch = image->pitch;
  if (image->height > 0) image->pixels += static_cast<intptr_t>(oldPitch) * (image->height - 1);
  image->pitch = -oldPitch;
  image->imageBytes = -image->imageBytes;
  // Only a buffer record has a row table behind it, and the table must follow the new row order.
  if (image->size == ZGL_IMAGE_INFO_BUFFER) {
    ZGLImageBuffer* b = zglImageBufferOf(image);
    if (b->rowTable)
      for (int32_t i = 0; i < image->height; ++i) b->rowTable[i] = RowOf(image, i);
  }
  return 0;
}

uint32_t zglGetPixel(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y) {
  // The unsigned compare also rejects negative coordinates, which turn into very large values. The
  // result 0 can thus mean either outside the image or a pixel of value 0.
  if (!image || static_cast<uint32_t>(x) >= static_cast<uint32_t>(image->width) ||
      static_cast<uint32_t>(y) >= static_cast<uint32_t>(image->height) || image->bitsPerPixel > 32)
    return 0;
  return ReadRaw(RowOf(image, y), image->bitsPerPixel, static_cast<uint32_t>(x));
}

// The value is raw, as zglGetPixel returns it, and bits above the pixel's depth are dropped.
// Returns 1 when nothing was written.
int32_t zglSetPixel(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y, uint32_t value) {
  if (!image || static_cast<uint32_t>(x) >= static_cast<uint32_t>(image->width) ||
      static_cast<uint32_t>(y) >= static_cast<uint32_t>(image->height) || image->bitsPerPixel > 32)
    return 1;
  uint8_t* row = RowOf(image, y);
  const uint32_t ux = static_cast<uint32_t>(x);
  switch (image->bitsPerPixel) {
    case 1: {
      // Column 10 is bit 0x20 of byte 1; the byte's other seven pixels are kept.
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (ux % 8));
      row[ux / 8] = static_cast<uint8_t>((value & 1) ? row[ux / 8] | bit : row[ux / 8] & ~bit);
      return 0;
    }
    // The neighbouring pixel in the other half of the byte is preserved.
    case 4:
      row[ux / 2] = static_cast<uint8_t>(ux % 2 ? (row[ux / 2] & 0xF0) | (value & 15)
                                                : (row[ux / 2] & 0x0F) | (value & 15) << 4);
      return 0;
    case 8: row[ux] = static_cast<uint8_t>(value); return 0;
    case 16: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(row + 2 * static_cast<size_t>(ux), &v, 2);
      return 0;
    }
    case 24: {
      uint8_t* p = row + 3 * static_cast<size_t>(ux);
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      p[2] = static_cast<uint8_t>(value >> 16);
      return 0;
    }
    case 32: std::memcpy(row + 4 * static_cast<size_t>(ux), &value, 4); return 0;
  }
  return 1;
}

// Stretches the inclusive source rectangle over the destination size by picking the nearest lower
// source pixel, without filtering, keying or blending. An empty source or destination counts as
// success and draws nothing.
int32_t zglDrawImageToDC(platform::PixelImage* target, const ZGL_IMAGE_INFO* image, int32_t x, int32_t y,
                         const ZGL_SIZE* size, const ZGL_RECT* rect) {
  if (!target || !image) return 1;
  const int64_t sx = rect ? rect->left : 0, sy = rect ? rect->top : 0;
  const int64_t sw = rect ? int64_t{rect->right} - rect->left + 1 : image->width;
  const int64_t sh = rect ? int64_t{rect->bottom} - rect->top + 1 : image->height;
  if (sw <= 0 || sh <= 0) return 0;
  const int64_t dw = size ? size->cx : sw, dh = size ? size->cy : sh;
  if (dw <= 0 || dh <= 0 || !image->pixels) return 0;
  const int64_t h = image->height;
  // Rows of the target that the destination covers, and the image row each
  // one shows: the device bitmap is bottom-up, so a positive-pitch image
  // appears upside down.
  const int64_t j0 = std::max<int64_t>(0, -int64_t{y}), j1 = std::min<int64_t>(dh, target->height - int64_t{y});
  const int64_t i0 = std::max<int64_t>(0, -int64_t{x}), i1 = std::min<int64_t>(dw, target->width - int64_t{x});
  for (int64_t j = j0; j < j1; ++j) {
    // Two source rows over four target rows show rows 0, 0, 1, 1.
    const int64_t shown = sy + j * sh / dh;
    const int64_t row = image->pitch < 0 ? shown : h - 1 - shown;
    // Where the rectangle reaches outside the image, the target keeps its old pixels.
    if (row < 0 || row >= h) continue;
    const uint8_t* src = RowOf(image, static_cast<int32_t>(row));
    uint32_t* dst = target->pixels.data() + static_cast<size_t>(y + j) * target->width;
    for (int64_t i = i0; i < i1; ++i) {
      const int64_t col = sx + i * sw / dw;
      if (col < 0 || col >= image->width) continue;
      dst[x + i] = ToDevice(image, ReadRaw(src, image->bitsPerPixel, static_cast<uint32_t>(col)));
    }
  }
  return 0;
}
