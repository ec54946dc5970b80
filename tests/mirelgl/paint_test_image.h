// Images of the paint tests: a new image of any layout, the stored bytes of
// one of its pixels, and an image that keeps its stored format.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"

namespace paint_test {

inline std::unique_ptr<MirelGL::MGLImage> NewImage(int32_t w, int32_t h, uint32_t format = MirelGL::formatARGB,
                                                   uint32_t depth = 32) {
  std::unique_ptr<MirelGL::MGLImage> img(new MirelGL::MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, format, depth, 0), 0);
  return img;
}

// The stored bytes of pixel (x, y), little-endian, at most four of them.
inline uint32_t Px(MirelGL::MGLImageObject* img, int32_t x, int32_t y) {
  MirelGL::MGLImageBuffer rec;
  MirelGL::MGLImageBufferLock lock(img, rec, MirelGL::MGLImageObject::lockRead);
  uint32_t v = 0;
  std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * rec.info.pitchPixel,
              size_t(rec.info.pitchPixel > 4 ? 4 : rec.info.pitchPixel));
  return v;
}

// Keeps its stored format when attached (the paint buffer asks every
// target for the 32-bit texture form).
class KeepFormatImage : public MirelGL::MGLImage {
 public:
  int32_t NormalizeToTexture(uint64_t) override { return 0; }
};

}  // namespace paint_test
