// Fixtures of the sprite tests: heap-balanced tests, image helpers and
// recording sprites.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/sprite/e_sprite_server.h"
#include "tests/support/heap_balance.h"
#include "zsl/qln_library.h"

constexpr uint32_t kRgb = 1;            // 32-bit, no alpha
constexpr uint32_t kArgb = 0x4000001;   // 32-bit with alpha

inline uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

// Both heaps hold as many blocks afterwards as before.
class SpriteTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = ImageHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(ImageHeapBlocks(), m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

inline uint32_t& PixelAt(const ZGL_IMAGE_INFO* image, int32_t x, int32_t y) {
  return *reinterpret_cast<uint32_t*>(image->pixels + static_cast<ptrdiff_t>(y) * image->pitch + x * 4);
}

inline void FillPixels(const ZGL_IMAGE_INFO* image, uint32_t pixel) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) PixelAt(image, x, y) = pixel;
}

// A pattern that differs at every pixel, alpha given.
inline void FillPattern(const ZGL_IMAGE_INFO* image, uint32_t alpha, uint32_t seed) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      PixelAt(image, x, y) = (alpha << 24) | (((x * 37 + seed) & 0xFF) << 16) | (((y * 53 + seed) & 0xFF) << 8) |
                             ((x * y + seed) & 0xFF);
}

inline std::vector<uint32_t> Pixels(const ZGL_IMAGE_INFO* image) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) pixels.push_back(PixelAt(image, x, y));
  return pixels;
}

inline bool SameRect(const ZGL_RECT& a, const ZGL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const ZGL_RECT& r) {
  return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

// A server that records the child invalidations it hears.
class RecordingServer : public ESpriteServer {
 public:
  bool InvalidateChild(ESprite* child, const ZGL_RECT* rect) override {
    ZGL_RECT r;
    child->GetRectangle(r);
    seen.push_back(r);
    return ESpriteServer::InvalidateChild(child, rect);
  }
  std::vector<ZGL_RECT> seen;
};

// An image sprite that counts its renders.
class CountingSprite : public EImageSprite {
 public:
  void Render(ZGLRenderContext* context) override {
    ++renders;
    EImageSprite::Render(context);
  }
  int renders = 0;
};
