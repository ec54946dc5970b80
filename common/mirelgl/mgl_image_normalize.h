// Normalisation of single image buffers: into another pixel format (a
// converted copy, a retyped record, BC1 blocks, a cut-down view), and in
// place into the layout a texture or render target needs.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

// Flags of mglNormalizeImageBufferFormat beyond the image object's
// normalizeFormat* values.
constexpr uint32_t normalizeFormatRetype = 0x10;          // same depth: only the format word changes
constexpr uint32_t normalizeFormatBC1NoDiffusion = 0x10000;

// The buffer itself (same format and depth, or retyped in place), or a new
// buffer or view holding one reference: converted pixels, BC1 blocks, or
// with normalizeFormatCastSize a view of at most width x height (the bottom
// part with normalizeFormatCastSizeBottom). Format 0 and depth 0 mean the
// buffer's. Null for a null buffer; the buffer itself when a new one cannot
// be made or filled.
MGLImageBuffer* mglNormalizeImageBufferFormat(MGLImageBuffer* buffer, uint32_t format, uint32_t depth,
                                              uint32_t flags, int32_t width, int32_t height);

// Flags of mglNormalizeImageBuffer (with buffer flags 0x70100 and the
// compression code in bits 24 to 30, which are added to the records).
constexpr uint32_t normalizeBufferDepth32 = 0x1;    // bytes per pixel a multiple of 4
constexpr uint32_t normalizeBufferPowerOf2 = 0x2;   // width and height powers of two
constexpr uint32_t normalizeBufferPacked = 0x4;     // lines without padding
constexpr uint32_t normalizeBufferAddedFlags = 0x70100;

// Re-lays the pixels of the buffer out in place: the record stays the same
// object and becomes a view of a new root. 0; 1 when the new root cannot
// be made. Locks of the old pixels keep them alive (mgl_smart_image.h).
int32_t mglNormalizeImageBuffer(MGLImageBuffer* buffer, uint32_t flags);

// The buffer's rectangle in its root.
MGLImageRect mglGetImageBufferRectInRoot(MGLImageBuffer* buffer);

}  // namespace MirelGL

namespace MirelGL {

// Repeats the outermost pixels of rect of a buffer one pixel outside it:
// rows above and below, columns left and right, and the four corners, as
// far as the buffer reaches. For pixels of 8 bits or more.
void mglRepeatImageBufferEdges(MGLImageBuffer* buffer, const MGLImageRect& rect);

}  // namespace MirelGL
