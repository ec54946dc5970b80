// Channel tables: 256-entry byte maps applied to the channels of an image
// area in place, and the record of a sub-area that such a map works on.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"
#include "zsl/zgl_rect.h"

// Kinds of zglMakeChannelTable.
constexpr int32_t ZGL_CHANNEL_LEVEL = 0;   // darken (< 0) or lighten (> 0) toward black or white
constexpr int32_t ZGL_CHANNEL_INVERT = 1;  // 256 inverts, -256 is the identity
constexpr int32_t ZGL_CHANNEL_OFFSET = 2;  // i + value, clamped to 0..255

// Fills table by kind; 1 (table untouched) for an unknown kind.
int32_t zglMakeChannelTable(uint8_t table[256], int32_t value, int32_t kind);

// A record of rect (position and size) of image, clipped to the image,
// sharing its pixels; 1 when the clipped area is empty.
int32_t zglMakeSubImageRecord(ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* image, const ZGL_IMAGE_RECT& rect);

// Maps source through the tables into destination (which may be the
// source): 8-bit pixels through blue, 24-bit through blue, green, red,
// 32-bit through all four. 1 for other depths or different sizes.
int32_t zglApplyChannelTables(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const uint8_t* blue,
                              const uint8_t* green, const uint8_t* red, const uint8_t* alpha);
