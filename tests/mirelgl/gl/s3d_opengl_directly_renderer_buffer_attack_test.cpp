// Hostile uses of the OpenGL direct renderer's kept image texture, its
// recorded-buffer draws and presenting: state changed behind the
// renderer's back between two draws of one image, lying ranges and
// instance arrays, and presenting without a window or off the device
// thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"

namespace {

using namespace MirelGL;
namespace gl = platform::gl;

constexpr int32_t kSide = 32;
constexpr uint32_t kBlack = 0xFF000000u;

void Fill(MGLImageObject* image, const std::function<uint32_t(int, int)>& pixel) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int32_t y = 0; y < image->GetHeight(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
    for (int32_t x = 0; x < image->GetWidth(); ++x) row[x] = pixel(x, y);
  }
  image->UnlockBuffer(MGLImageObject::lockWrite);
}

MGLSmartImage* NewImage(int32_t w, int32_t h, uint32_t format, const std::function<uint32_t(int, int)>& pixel) {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(w, h, format, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  Fill(image, pixel);
  return image;
}

// Red and blue texels in a 2 x 2 checker: a filtered enlargement mixes
// them next to the texel borders, a nearest one does not.
uint32_t Checker(int x, int y) { return (x + y) % 2 ? 0xFF0000FFu : 0xFFFF0000u; }

std::vector<uint32_t> ReadBack() {
  std::vector<uint32_t> out(size_t(kSide) * size_t(kSide));
  MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
  MirelGL::glReadPixels(0, 0, kSide, kSide, gl::BGRA, gl::UNSIGNED_BYTE, out.data());
  return out;
}

int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

// The image enlarged 8 times at (x, y), nearest.
int32_t DrawEnlarged(S3DOpenGLDirectlyRenderer& r, MGLImageObject* image, float x, float y, bool smooth = false) {
  const MGLAffine place(8, 0, 0, 8, x, y);
  MGLPaintParam param;
  param.nFlags = smooth ? paintSmoothStretch : paintUnsmoothStretch;
  param.pAffine = &place;
  return r.DrawImage(param, image, nullptr);
}

class DirectlyRendererBufferAttackTest : public test_support::GlDeviceTest {};

// Something changes between two draws of one image: the second draw
// shows what a renderer that kept nothing draws of the image as it is now.
struct BetweenCase {
  const char* name;
  // Runs between the draws; may replace the image drawn second.
  std::function<void(MGLSmartImage*& image, MGLImageObject* target)> between;
};

TEST_F(DirectlyRendererBufferAttackTest, KeptImageTextureFollowsChangesBetweenDraws) {
  const std::vector<BetweenCase> cases = {
      {"raw GL sets the bound texture's filter",
       [](MGLSmartImage*&, MGLImageObject*) {
         MirelGL::glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::LINEAR);
         MirelGL::glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, gl::LINEAR);
       }},
      {"another renderer draws the image filtered",
       [](MGLSmartImage*& image, MGLImageObject* target) {
         S3DOpenGLDirectlyRenderer other;
         ASSERT_EQ(other.AttachTargetImage(target, nullptr, nullptr), 0);
         EXPECT_EQ(DrawEnlarged(other, image, 0, 16, true), 0);
         other.DetachTargetImage();
       }},
      {"raw GL binds another texture",
       [](MGLSmartImage*&, MGLImageObject*) { MirelGL::glBindTexture(gl::TEXTURE_2D, 0); }},
      {"raw GL turns texturing off", [](MGLSmartImage*&, MGLImageObject*) { MirelGL::glDisable(gl::TEXTURE_2D); }},
      {"the image gets other pixels",
       [](MGLSmartImage*& image, MGLImageObject*) { Fill(image, [](int, int) { return 0xFF00FF00u; }); }},
      {"the image is made again with straight alpha",
       [](MGLSmartImage*& image, MGLImageObject*) {
         ASSERT_EQ(image->CreateImage(2, 2, formatARGB | formatFlagNoProductOfAlpha, 32, 0), 0);
         Fill(image, [](int, int) { return 0x8000FF00u; });
       }},
      {"the image is made again larger",
       [](MGLSmartImage*& image, MGLImageObject*) {
         ASSERT_EQ(image->CreateImage(4, 4, formatARGB, 32, 0), 0);
         Fill(image, [](int x, int) { return x < 2 ? 0xFFFFFF00u : 0xFF00FFFFu; });
       }},
      {"the image is deleted and another made in its place",
       [](MGLSmartImage*& image, MGLImageObject*) {
         delete image;
         image = NewImage(2, 2, formatARGB, [](int, int) { return 0x80004000u; });
         ASSERT_NE(image, nullptr);
       }},
  };
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    for (const BetweenCase& k : cases) {
      SCOPED_TRACE(k.name);
      MGLSmartImage* target = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      MGLSmartImage* image = NewImage(2, 2, formatARGB, Checker);
      ASSERT_NE(target, nullptr);
      ASSERT_NE(image, nullptr);
      std::vector<uint32_t> got;
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
        ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
        ASSERT_EQ(DrawEnlarged(r, image, 0, 0), 0);
        k.between(image, target);
        ASSERT_EQ(DrawEnlarged(r, image, 16, 0), 0);
        got = ReadBack();
        r.DetachTargetImage();
      }
      // What a renderer that kept nothing draws of the image now.
      MGLSmartImage* fresh = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      std::vector<uint32_t> expected;
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(fresh, nullptr, nullptr), 0);
        ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
        ASSERT_EQ(DrawEnlarged(r, image, 16, 0), 0);
        expected = ReadBack();
        r.DetachTargetImage();
      }
      int worst = 0, wx = -1, wy = -1;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 16; x < kSide; ++x) {
          const size_t i = size_t(y) * kSide + size_t(x);
          const int d = Difference(expected[i], got[i]);
          if (d > worst) worst = d, wx = x, wy = y;
        }
      EXPECT_LE(worst, 1) << "at " << wx << "," << wy << std::hex << " expected "
                          << (wx >= 0 ? expected[size_t(wy) * kSide + wx] : 0) << " drawn "
                          << (wx >= 0 ? got[size_t(wy) * kSide + wx] : 0);
      delete fresh;
      delete image;
      delete target;
    }
  });
}

}  // namespace
