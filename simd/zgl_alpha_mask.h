// Joining a colour image and an 8-bit mask into one 32-bit image with
// premultiplied alpha (format flags 0x04000001), and splitting it again.
//
// Attach flags: 1 premultiply, 2 an alpha offset is given, 4 an alpha scale
// (in sixteenths) is given. With 2 or 4 the alpha of a pixel is
// clamp(((m x scale) >> 4) + offset, 0, 255) (scale 16 and offset 0 when
// not given), the shift rounding half up in the plain forms and truncating
// in the SIMD forms; otherwise it is the mask byte. A colour image with an
// alpha channel forces 2 and 4 and multiplies its own alpha in as well.
//
// Forms: with a 32-bit colour image and the SSE bit, the scaled routines
// work on groups of four pixels (a tail of one to three goes through the
// plain routine) and premultiplying uses (c x (a + 1)) >> 8 throughout; the
// plain forms round to nearest. The two need not give the same bytes.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"

constexpr uint32_t ZGL_ALPHA_PREMULTIPLY = 0x1;
constexpr uint32_t ZGL_ALPHA_OFFSET = 0x2;
constexpr uint32_t ZGL_ALPHA_SCALE = 0x4;
constexpr uint32_t ZGL_SPLIT_UNPREMULTIPLY = 0x1;
constexpr uint32_t ZGL_ALPHA_IMAGE_FLAGS = ZGL_IMAGE_ALPHA | 1;  // 0x04000001

extern "C" {
// Without a colour image or a mask, premultiplies the destination in place
// by its own alpha (it must be 32-bit with flags exactly 0x04000001).
// Otherwise joins colour (24/32-bit) and mask (8-bit) into the 32-bit
// destination over the smallest width and height of the three. 0, or 1
// when a depth or format does not fit.
int32_t zglAttachAlphaMask(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* colour, const ZGL_IMAGE_INFO* mask,
                           uint32_t flags, int32_t offset, int32_t scale);
// Writes the alpha of a 32-bit source to the mask (8-bit) and its colour to
// the colour destination (24/32-bit; a 32-bit one keeps its byte 3), with
// flag 1 undoing the premultiplication. 0, or 1 when a depth does not fit
// or a size differs.
int32_t zglSplitAlphaMask(ZGL_IMAGE_INFO* colour, ZGL_IMAGE_INFO* mask, const ZGL_IMAGE_INFO* source,
                          uint32_t flags);
}
