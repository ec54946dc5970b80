// Copies a rectangle of one image into a 32-bit image, clipped to both:
// how the passive widgets assemble their images from parts. 32-bit sources
// are copied as they lie (alpha included); others go through the image
// buffer's pixel reader.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"

// With blend, a source with alpha is laid over the target (straight
// alpha: transparent pixels leave it, opaque ones replace it).
void zglBlitImage(ZGL_IMAGE_INFO* target, int32_t x, int32_t y, const ZGL_IMAGE_INFO* source, int32_t sx, int32_t sy,
                  int32_t width, int32_t height, bool blend = false);
inline void zglBlitWholeImage(ZGL_IMAGE_INFO* target, int32_t x, int32_t y, const ZGL_IMAGE_INFO* source,
                              bool blend = false) {
  if (source) zglBlitImage(target, x, y, source, 0, 0, source->width, source->height, blend);
}
