/*
 * Copies or alpha-blends a rectangle of one image into a 32-bit image. The rectangle is first
 * clipped to both images, so callers may pass positions partly or wholly outside. Each row then
 * takes one of three paths: blending, a plain 32-bit copy, or pixel-by-pixel conversion for other
 * depths, where the blend flag has no effect.
 */
#include "legacy/widget/zgl_image_blit.h"

#include <algorithm>
#include <cstring>

#include "simd/zgl_image_buffer.h"

void zglBlitImage(ZGL_IMAGE_INFO* target, int32_t x, int32_t y, const ZGL_IMAGE_INFO* source, int32_t sx, int32_t sy,
                  int32_t width, int32_t height, bool blend) {
  if (!target || !source || !target->pixels || !source->pixels || target->bitsPerPixel != 32) return;
  // Clip in 64 bits against the source, then the target.
  int64_t x0 = x, y0 = y, u0 = sx, v0 = sy, w = width, h = height;
  // Cutting one side moves the other along: sx -3, x 10, width 8 become 0, 13, 5. The target cuts
  // below only raise u0 and v0, so the source stays in range.
  if (u0 < 0) { x0 -= u0; w += u0; u0 = 0; }
  if (v0 < 0) { y0 -= v0; h += v0; v0 = 0; }
  if (x0 < 0) { u0 -= x0; w += x0; x0 = 0; }
  if (y0 < 0) { v0 -= y0; h += y0; y0 = 0; }
  w = std::min({w, int64_t(source->width) - u0, int64_t(target->width) - x0});
  h = std::min({h, int64_t(source->height) - v0, int64_t(target->height) - y0});
  if (w <= 0 || h <= 0) return;
  for (int64_t r = 0; r < h; ++r) {
    uint32_t* out = reinterpret_cast<uint32_t*>(target->pixels + (y0 + r) * target->pitch) + x0;
    const uint32_t* in = reinterpret_cast<const uint32_t*>(source->pixels + (v0 + r) * source->pitch) + u0;
    if (blend && source->bitsPerPixel == 32 && (source->formatFlags & ZGL_IMAGE_ALPHA)) {
      for (int64_t c = 0; c < w; ++c) {
        const uint32_t a = in[c] >> 24;
        // A fully transparent target pixel takes the source whole, so its leftover colour never
        // bleeds in.
        if (a == 255 || (out[c] >> 24) == 0) {
          if (a) out[c] = in[c];
        } else if (a) {
          uint32_t mixed = 0;
          for (int k = 0; k < 3; ++k) {
            const uint32_t sc = (in[c] >> (8 * k)) & 0xFF, dc = (out[c] >> (8 * k)) & 0xFF;
            mixed |= ((sc * a + dc * (255 - a) + 127) / 255) << (8 * k);
          }
          const uint32_t da = out[c] >> 24;
          // Coverage adds up: 128 over 128 gives 128 + 64 = 192.
          out[c] = mixed | ((a + (da * (255 - a) + 127) / 255) << 24);
        }
      }
    } else if (source->bitsPerPixel == 32) {
      std::memcpy(out, source->pixels + (v0 + r) * source->pitch + u0 * 4, size_t(w) * 4);
    } else {
      for (int64_t c = 0; c < w; ++c) out[c] = zglGetPixel(source, int32_t(u0 + c), int32_t(v0 + r));
    }
  }
}
