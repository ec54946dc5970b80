/*
 * Builds 256-entry maps for brightness, inversion and offset, cuts records of image areas, and
 * runs pixels through the maps. Passing one area record as both source and destination changes
 * that area alone, since the record shares the image's pixels.
 */
#include "legacy/sprite/zgl_channel_tables.h"

#include <algorithm>

int32_t zglMakeChannelTable(uint8_t table[256], int32_t value, int32_t kind) {
  switch (kind) {
    case ZGL_CHANNEL_LEVEL:
      for (int32_t i = 0; i < 256; ++i) {
        int32_t v = i;
        // Scales by (256 + value) / 256: value -128 takes 200 to 100.
        if (value < 0)
          v = value <= -256 ? 0 : i * (256 + value) / 256;
        else if (value > 0) {
          const int32_t c = std::min(value, 256);
          // The c - 1 keeps the result within a byte: c = 256 gives 255 for every i, c = 128 takes
          // 0 to 127 and 255 to 254.
          v = ((c - 1) * 256 + i * (256 - c)) / 256;
        }
        table[i] = static_cast<uint8_t>(v);
      }
      return 0;
    case ZGL_CHANNEL_INVERT: {
      const int32_t c = std::clamp(value, -256, 256);
      const int32_t half = c >= 0 ? c / 2 : -((-c + 1) / 2);  // floor
      // Start of the ramp: c = 256 gives s = 255 and entries 255 - i, c = -256 gives s = 0 and
      // entries i, c = 0 a flat 127.
      const int32_t s = ((half + (c < 0 ? 1 : 0) + 127) % 256 + 256) % 256;
      for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(static_cast<uint16_t>((s * 256 - i * c) / 256));
      return 0;
    }
    case ZGL_CHANNEL_OFFSET:
      for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::clamp(i + value, 0, 255));
      return 0;
    default:
      return 1;
  }
}

int32_t zglMakeSubImageRecord(ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* image, const ZGL_IMAGE_RECT& rect) {
  if (!out || !image || !image->pixels) return 1;
  // Edges in 64 bits, as x + width may pass the 32-bit range; x = -5 with width 20 leaves a width
  // of 15.
  const int64_t left = std::max<int64_t>(rect.x, 0), top = std::max<int64_t>(rect.y, 0);
  const int64_t right = std::min<int64_t>(int64_t(rect.x) + rect.width, image->width);
  const int64_t bottom = std::min<int64_t>(int64_t(rect.y) + rect.height, image->height);
  if (right <= left || bottom <= top) return 1;
  *out = *image;
  out->size = ZGL_IMAGE_INFO_PLAIN;
  out->pixels = image->pixels + top * image->pitch + left * image->bitsPerPixel / 8;
  out->width = static_cast<int32_t>(right - left);
  out->height = static_cast<int32_t>(bottom - top);
  // The pitch stays the whole image's, so rows still step over the pixels beside the area.
  out->imageBytes = out->pitch * out->height;
  return 0;
}

int32_t zglApplyChannelTables(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const uint8_t* blue,
                              const uint8_t* green, const uint8_t* red, const uint8_t* alpha) {
  if (!destination || !source || destination->width != source->width || destination->height != source->height ||
      destination->bitsPerPixel != source->bitsPerPixel)
    return 1;
  const uint32_t bytes = source->bitsPerPixel / 8;
  if (bytes != 1 && bytes != 3 && bytes != 4) return 1;
  const uint8_t* tables[4] = {blue, green, red, alpha};
  for (int32_t y = 0; y < source->height; ++y) {
    const uint8_t* s = source->pixels + static_cast<int64_t>(y) * source->pitch;
    uint8_t* d = destination->pixels + static_cast<int64_t>(y) * destination->pitch;
    // Each byte depends on itself alone, which is why source and destination may be the same.
    // Tables beyond the pixel's byte count are not read.
    for (int64_t i = 0; i < int64_t(source->width) * bytes; ++i) d[i] = tables[i % bytes][s[i]];
  }
  return 0;
}
