// Helpers of the image tests: buffers from a few words, pixel access, and a
// fixture that checks that pixel memory and records were given back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "zsl/zsl_heap.h"

namespace image_test {

inline MirelGL::MGLImageInfo Info(uint32_t format, uint32_t depth, int32_t w, int32_t h) {
  MirelGL::MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  info.width = w;
  info.height = h;
  return info;
}

inline MirelGL::MGLImageBuffer* NewBuffer(int32_t w, int32_t h, uint32_t depth = 32, uint64_t flags = 0,
                                          uint32_t format = MirelGL::formatARGB) {
  return MirelGL::mglAllocateImageBuffer(Info(format, depth, w, h), flags);
}

inline uint32_t& Px(MirelGL::MGLImageBuffer* b, int32_t x, int32_t y) {
  return *reinterpret_cast<uint32_t*>(b->pixels + int64_t(b->info.pitchLine) * y + 4 * x);
}
inline uint8_t& Byte(MirelGL::MGLImageBuffer* b, int32_t x, int32_t y) {
  return b->pixels[int64_t(b->info.pitchLine) * y + int64_t(b->info.pitchPixel) * x];
}

// Pixel memory blocks and ZSL heap blocks are the same after the test.
class ImageMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = MirelGL::g_countUsedImageBuffer;
    m_bytes = MirelGL::g_bytesUsedImageBuffer;
    m_records = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    EXPECT_EQ(MirelGL::g_countUsedImageBuffer, m_blocks);
    EXPECT_EQ(MirelGL::g_bytesUsedImageBuffer, m_bytes);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_records);
  }
  int32_t m_blocks = 0;
  int64_t m_bytes = 0;
  uint32_t m_records = 0;
};

}  // namespace image_test
