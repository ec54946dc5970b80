#include "zsl/qln_codec.h"

#include <cstdlib>

#include "zsl/qln_cosine_tables.h"
#include "zsl/zsl_processor.h"

void kolmoInitializeLibrary() {
  qlnDetectProcessor(0);
  qlnResetFPU();
  qlnInitCosineTables();
}

void kolmoCloseLibrary() {}

void kolmoInitializeTask() { qlnResetFPU(); }

void kolmoCloseTask() {}

void kolmoInitializeTables() { qlnInitCosineTables(); }

namespace {

// Bytes per pixel of two matching images, or 0 when they do not match.
int PixelBytes(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  if (a->width != b->width || a->height != b->height || a->bitsPerPixel != b->bitsPerPixel) return 0;
  if (a->bitsPerPixel != 24 && a->bitsPerPixel != 32) return 0;
  return static_cast<int>(a->bitsPerPixel / 8);
}

// Calls op(firstRow, secondRow, bytesInRow) for every row.
template <class Op>
void ForEachRow(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second, int pixelBytes, Op op) {
  if (first->width <= 0 || first->height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(first->width) * pixelBytes;
  uint8_t* a = first->pixels;
  const uint8_t* b = second->pixels;
  for (int32_t y = 0;;) {
    op(a, b, rowBytes);
    if (++y == first->height) break;
    a += first->pitch;
    b += second->pitch;
  }
}

}  // namespace

uint32_t zglSubtractImageBuffer(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second) {
  int n = PixelBytes(first, second);
  if (n == 0) return 1;
  ForEachRow(first, second, n, [](uint8_t* a, const uint8_t* b, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) a[i] = static_cast<uint8_t>(a[i] - b[i]);
  });
  return 0;
}

uint32_t zglAddImageBuffer(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second) {
  int n = PixelBytes(first, second);
  if (n == 0) return 1;
  ForEachRow(first, second, n, [](uint8_t* a, const uint8_t* b, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) a[i] = static_cast<uint8_t>(a[i] + b[i]);
  });
  return 0;
}

uint32_t zglHalfDifferenceImageBuffer(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second) {
  const int n = PixelBytes(first, second);
  if (n == 0) return ZGL_IMAGE_MISMATCH;
  // Per channel: the previous pixel's difference (running on across rows)
  // and the largest jump seen.
  int previous[4] = {0, 0, 0, 0};
  int largest[4] = {0, 0, 0, 0};
  ForEachRow(first, second, n, [&](uint8_t* a, const uint8_t* b, size_t bytes) {
    for (size_t i = 0; i < bytes; i += n) {
      for (int k = 0; k < n; ++k) {
        int d = static_cast<int>(a[i + k]) - static_cast<int>(b[i + k]);
        a[i + k] = static_cast<uint8_t>(static_cast<int8_t>(d / 2));  // rounded toward zero
        int jump = std::abs(previous[k] - d);
        if (jump > largest[k]) largest[k] = jump;
        previous[k] = d;
      }
    }
  });
  int result = largest[0];
  if (largest[1] > result) result = largest[1];
  if (largest[2] > result) result = largest[2];
  if ((first->formatFlags & ZGL_IMAGE_ALPHA) && largest[3] > result) result = largest[3];
  return static_cast<uint32_t>(result);
}
