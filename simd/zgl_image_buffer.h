// Image buffers of the old graphics layer.
//
// A buffer is one zero-filled block from the image heap:
//
//   block + ...        up to 31 bytes of alignment
//   record - 16        address of the block (for freeing)
//   record - 8         reference count, 32-bit, 0 = one holder
//   record             ZGLImageBuffer: ZGL_IMAGE_INFO (size tag 76), the
//                      release-callback list, creation flags, DC and bitmap
//                      words, row table pointer, width and height masks
//   record + ZGL_IMAGE_ROW_TABLE_OFFSET
//                      row table: one pointer per row, row 0 first
//   then, 16-aligned   palette (depth 8 or less: 2^depth entries, a grey
//                      ramp), then the pixels (memory buffers)
//
// Sizes, each rounded up to 16: header ZGL_IMAGE_ROW_TABLE_OFFSET + 8 x
// height, palette 4 x 2^depth, pixels pitch x (height + 1) (one spare row);
// the block is their sum plus 32. The pitch is ((pixels per row x depth +
// 127) & ~127) / 8, pixels per row being twice the width for double-width
// buffers. Sizes are computed in 64 bits; a pitch, image size or block that
// does not fit the record's signed 32-bit fields is refused.
//
// 64-bit adaptation: the block address, callback list, DC, bitmap and row
// table fields are 8 bytes wide, so the row table starts 112 bytes after the
// record (80 in the 32-bit layout) and holds 8-byte pointers. Buffers are
// always memory buffers: creation bit 0 (a GDI DIB section) is cleared and
// zglGetImageDC gives null; zglDrawImageToDC draws onto a PixelImage.
//
// A view (zglCreateImageBufferView) is a buffer of its own made of the
// header and row table only; it points into its source's pixels and does not
// keep the source alive.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"
#include "zsl/zgl_rect.h"

namespace platform {
struct PixelImage;
}

struct ZGL_SIZE {
  int32_t cx;
  int32_t cy;
};

struct ZGLImageReleaseNode;
typedef void (*ZGLImageReleaseCallback)(ZGL_IMAGE_INFO* buffer, ZGLImageReleaseNode* node);

// A node of a buffer's release-callback list; the callback runs when the
// buffer dies. The first two words are the owner's.
struct ZGLImageReleaseNode {
  uint32_t word0;
  uint32_t word1;
  ZGLImageReleaseNode* next;
  ZGLImageReleaseCallback callback;
};

constexpr uint32_t ZGL_IMAGE_CREATE_DIB = 0x1;         // always falls back to memory here
constexpr uint32_t ZGL_IMAGE_CREATE_NO_CONVERT = 0x10;  // views of non-32-bit sources stay views

struct ZGLImageBuffer {
  ZGL_IMAGE_INFO info;  // size field ZGL_IMAGE_INFO_BUFFER
  ZGLImageReleaseNode* releaseCallbacks;
  uint32_t creationFlags;
  void* dc;
  void* bitmap;
  uint8_t** rowTable;
  int32_t widthMask;   // the largest 2^k - 1 not above the width
  int32_t heightMask;  // the same for the height
};

constexpr uint32_t ZGL_IMAGE_ROW_TABLE_OFFSET = (sizeof(ZGLImageBuffer) + 15) & ~15u;

extern "C" {
ZGL_IMAGE_INFO* zglCreateImageBuffer(uint32_t formatFlags, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                     uint32_t creationFlags);
ZGL_IMAGE_INFO* zglCreateImageBufferView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect, uint32_t creationFlags);
ZGL_IMAGE_INFO* zglDuplicateImageBuffer(const ZGL_IMAGE_INFO* source, uint32_t creationFlags);
int32_t zglGetRightHalfView(const ZGL_IMAGE_INFO* buffer, ZGL_IMAGE_INFO* out);
int32_t zglAddImageReference(ZGL_IMAGE_INFO* buffer);
int32_t zglDeleteImageBuffer(ZGL_IMAGE_INFO* buffer);
void* zglGetImageDC(const ZGL_IMAGE_INFO* buffer);
int32_t zglFillImageBuffer(ZGL_IMAGE_INFO* buffer, uint32_t colour);
int32_t zglClipImageView(ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* source, const ZGL_IMAGE_RECT* rect);
ZGL_IMAGE_RECT* zglClipDrawRectangle(ZGL_IMAGE_RECT* out, const ZGL_RECT* clip, const ZGL_RECT* source,
                                     const ZGL_POINT* destination, const ZGL_SIZE* imageSize);
int32_t zglFlipImageRows(ZGL_IMAGE_INFO* image);
uint32_t zglGetPixel(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y);
int32_t zglSetPixel(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y, uint32_t value);
}

// Draws the rectangle (inclusive; null for the whole image) of an image at
// (x, y) of the target, stretched to size (nearest neighbour) when one is
// given, as a bottom-up device bitmap would appear: an image with negative
// pitch upright, one with positive pitch upside down. Pixels become
// 0xAARRGGBB words (32-bit pixels as stored, others opaque). Source pixels
// outside the image and target pixels outside the target are skipped.
// 0 on success (an empty rectangle draws nothing), 1 without a target or
// image.
int32_t zglDrawImageToDC(platform::PixelImage* target, const ZGL_IMAGE_INFO* image, int32_t x, int32_t y,
                         const ZGL_SIZE* size, const ZGL_RECT* rect);

// The buffer header of a record made by this family.
inline ZGLImageBuffer* zglImageBufferOf(ZGL_IMAGE_INFO* info) { return reinterpret_cast<ZGLImageBuffer*>(info); }
