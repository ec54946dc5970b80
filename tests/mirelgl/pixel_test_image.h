// An image buffer record over a vector of exactly pitchLine x height bytes,
// so that AddressSanitizer sees any access past the last line.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"

namespace mirelgl_test {

// Owns zeroed pixel bytes and, for palette formats, 256 colours, and describes them in an image
// buffer record. The record holds raw pointers into both vectors, so neither may be resized after
// construction. The accessors find pixels through the record's pitches.
struct PixelImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> palette;
  MirelGL::MGLImageBuffer buffer;

  PixelImage(uint32_t format, uint32_t depth, int32_t width, int32_t height, int32_t pitchPixel = 0,
             int32_t pitchLine = 0) {
    if (pitchPixel == 0) pitchPixel = static_cast<int32_t>((depth + 7) / 8);
    // Bits are rounded up to whole bytes with no further row alignment: depth 1 and width 10 give
    // 2 bytes, depth 24 and width 5 give 15.
    if (pitchLine == 0) pitchLine = static_cast<int32_t>((int64_t(depth) * width + 7) / 8);
    bytes.assign(size_t(pitchLine) * height, 0);
    buffer.info.format = format;
    buffer.info.depth = depth;
    buffer.info.width = width;
    buffer.info.height = height;
    buffer.info.pitchPixel = pitchPixel;
    buffer.info.pitchLine = pitchLine;
    buffer.pixels = bytes.data();
    if (format & MirelGL::formatFlagPalette) {
      palette.resize(256);
      // Repeats the index in all four bytes: entry 0x80 becomes 0x80808080.
      for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x01010101u;
      buffer.palette = palette.data();
    }
  }
  MirelGL::MGLImageBuffer* b() { return &buffer; }
  uint8_t* Line(int32_t y) { return bytes.data() + size_t(buffer.info.pitchLine) * y; }
  uint8_t* At(int32_t x, int32_t y) { return Line(y) + size_t(buffer.info.pitchPixel) * x; }
  uint32_t Get32(int32_t x, int32_t y) {
    uint32_t v;
    // Copied bytewise because a row may start at an unaligned address; always four bytes, whatever
    // the depth.
    std::memcpy(&v, At(x, y), 4);
    return v;
  }
  void Set32(int32_t x, int32_t y, uint32_t v) { std::memcpy(At(x, y), &v, 4); }
  void Fill32(uint32_t v) {
    for (int32_t y = 0; y < buffer.info.height; ++y)
      for (int32_t x = 0; x < buffer.info.width; ++x) Set32(x, y, v);
  }
};

// A small deterministic generator for test pixels.
struct TestRandom {
  uint32_t state;
  // The seed must not be 0, since shifts and xors would keep returning 0.
  explicit TestRandom(uint32_t seed) : state(seed) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace mirelgl_test
