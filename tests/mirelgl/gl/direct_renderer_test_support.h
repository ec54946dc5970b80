// Helpers of the direct renderer tests: images filled with one word, the
// bound frame buffer read back as words, channel arithmetic, and the
// context's default programs put aside so that 3D runs on the fixed-function
// pipeline. Every call on the device thread.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/mgl_smart_image.h"

namespace DirectRendererTest {

// A 32-bit ARGB image of w x h with every pixel fill; null when it cannot
// be made.
inline MirelGL::MGLSmartImage* NewImage(int32_t w, int32_t h, uint32_t fill = 0) {
  using namespace MirelGL;
  auto* image = new MGLSmartImage;
  if (image->CreateImage(w, h, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  if (p) {
    for (int32_t y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
      for (int32_t x = 0; x < w; ++x) row[x] = fill;
    }
    image->UnlockBuffer(MGLImageObject::lockWrite);
  }
  return image;
}

// The bound frame buffer as 0xAARRGGBB, row 0 first.
inline std::vector<uint32_t> ReadBack(int32_t w, int32_t h) {
  namespace gl = platform::gl;
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
  MirelGL::glReadPixels(0, 0, w, h, gl::BGRA, gl::UNSIGNED_BYTE, out.data());
  return out;
}

inline int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8) {
    if (std::abs(Channel(a, s) - Channel(b, s)) > tolerance) return false;
  }
  return true;
}

// The context's default programs put aside while it lives: the renderer
// draws 3D on the fixed-function pipeline.
struct WithoutDefaultPrograms {
  MirelGL::MGLOpenGLContext* context = MirelGL::MGLOpenGLContext::FindCurrent();
  MirelGL::MGLOpenGLShaderProgram* saved[3] = {};
  WithoutDefaultPrograms() {
    for (int32_t i = 0; i < 3; ++i) {
      saved[i] = context->GetDefaultProgram(uint32_t(i) * 2);
      context->SetDefaultProgram(i, nullptr);
    }
  }
  ~WithoutDefaultPrograms() {
    if (context->GetCurrentProgram()) context->UseProgram(nullptr);
    for (int32_t i = 0; i < 3; ++i) context->SetDefaultProgram(i, saved[i]);
  }
};

}  // namespace DirectRendererTest
