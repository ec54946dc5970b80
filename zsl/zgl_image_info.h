// ZGL_IMAGE_INFO: the old layer's description of an image's pixels.
//
// The record describes pixels it does not own. Field order is fixed; the
// pixel and palette pointers are widened to 64 bits, so the record is 56
// bytes here, but the size field still holds the tag values 48 (a plain
// record) or 76 (a record heading an image buffer).
//
//   size          ZGL_IMAGE_INFO_PLAIN or ZGL_IMAGE_INFO_BUFFER
//   formatFlags   colour model in the low 24 bits, ZGL_IMAGE_* flags above
//   reserved      copied unchanged into views
//   pixels        address of row 0
//   palette       32-bit entries (B, G, R, unused), or null
//   paletteCount
//   width, height in pixels and rows
//   bitsPerPixel  1, 4, 8, 16, 24 or 32
//   pitch         bytes from one row to the next; negative for a bottom-up
//                 image (row 0 highest in memory)
//   imageBytes    pitch times height, same sign as the pitch
//   key           transparent colour or index (with ZGL_IMAGE_KEYED)
#pragma once
#include <cstdint>

constexpr uint32_t ZGL_IMAGE_INFO_PLAIN = 48;
constexpr uint32_t ZGL_IMAGE_INFO_BUFFER = 76;

constexpr uint32_t ZGL_IMAGE_COLOR_MODEL_MASK = 0x00FFFFFF;
constexpr uint32_t ZGL_IMAGE_PALETTED = 0x01000000;
constexpr uint32_t ZGL_IMAGE_KEYED = 0x02000000;
constexpr uint32_t ZGL_IMAGE_ALPHA = 0x04000000;  // 32-bit pixels carry alpha in byte 3
constexpr uint32_t ZGL_IMAGE_DOUBLE_WIDTH = 0x10000000;

struct ZGL_IMAGE_INFO {
  uint32_t size;
  uint32_t formatFlags;
  uint32_t reserved;
  uint8_t* pixels;
  uint32_t* palette;
  uint32_t paletteCount;
  int32_t width;
  int32_t height;
  uint32_t bitsPerPixel;
  int32_t pitch;
  int32_t imageBytes;
  uint32_t key;
};
