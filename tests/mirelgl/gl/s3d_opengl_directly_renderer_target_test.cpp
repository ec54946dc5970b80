// The OpenGL direct renderer's texture targets across attachments: what
// was drawn into a target's texture stays there when other targets are
// attached in between (by the same renderer or others) and the target is
// attached again; the image's memory goes up once, when the texture is
// made, and the renderer's drawn notice is no clear request.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_opengl_directly_renderer_target_test {

using namespace MirelGL;
namespace gl = platform::gl;
using DirectRendererTest::NewImage;
using DirectRendererTest::ReadBack;

constexpr int32_t kSize = 16;
constexpr uint32_t kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kRed = 0xFFFF0000u, kYellow = 0xFFFFFF00u;

// Counts texture uploads (glTexSubImage2D) while it lives.
struct UploadCounter {
  static inline int calls = 0;
  static inline decltype(MirelGL::glTexSubImage2D) saved;
  UploadCounter() {
    calls = 0;
    saved = MirelGL::glTexSubImage2D;
    MirelGL::glTexSubImage2D = [](gl::GLenum t, gl::GLint l, gl::GLint x, gl::GLint y, gl::GLsizei w, gl::GLsizei h,
                                  gl::GLenum f, gl::GLenum type, const void* p) {
      ++calls;
      saved(t, l, x, y, w, h, f, type, p);
    };
  }
  ~UploadCounter() { MirelGL::glTexSubImage2D = saved; }
};

// A pixel of the image's memory.
uint32_t MemoryPixel(MGLSmartImage* image, int32_t x, int32_t y) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  const uint32_t v = p ? reinterpret_cast<const uint32_t*>(p + int64_t(y) * info.pitchLine)[x] : 0xDEADBEEFu;
  image->UnlockBuffer(MGLImageObject::lockRead);
  return v;
}

using DirectlyRendererTargetTest = test_support::GlDeviceTest;

// A frame drawn into image a, another target attached (and drawn) in
// between, then a attached again: the drawing is there, on the GPU and,
// read back, in the image's memory; the undrawn rest is the image's own.
TEST_F(DirectlyRendererTargetTest, DrawnPixelsOutliveOtherAttachments) {
  struct Case {
    const char* name;
    bool otherOnSecondRenderer;  // b drawn by another renderer
    bool detachBetween;          // the first renderer detaches a
    bool againOnFreshRenderer;   // a attached again by a new renderer
  } const cases[] = {
      {"same renderer", false, false, false},
      {"other target on a second renderer", true, false, false},
      {"detached in between", false, true, false},
      {"attached again by a fresh renderer", true, false, true},
      {"detached, then a fresh renderer", true, true, true},
  };
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<MGLSmartImage> a(NewImage(kSize, kSize, kBlue)), b(NewImage(kSize, kSize, kGreen));
      ASSERT_TRUE(a && b);
      S3DOpenGLDirectlyRenderer first, second, fresh;
      ASSERT_EQ(first.AttachTargetImage(a.get(), nullptr, nullptr), 0);
      ASSERT_EQ(first.FillRectangle(0, 0, 4, 4, kRed, 0.0, paintFunctionMove), 0);
      first.Finish();
      if (c.detachBetween) first.DetachTargetImage();
      S3DOpenGLDirectlyRenderer& other = c.otherOnSecondRenderer ? second : first;
      ASSERT_EQ(other.AttachTargetImage(b.get(), nullptr, nullptr), 0);
      ASSERT_EQ(other.FillRectangle(0, 0, 2, 2, kYellow, 0.0, paintFunctionMove), 0);
      other.Finish();
      S3DOpenGLDirectlyRenderer& again = c.againOnFreshRenderer ? fresh : first;
      {
        UploadCounter uploads;
        ASSERT_EQ(again.AttachTargetImage(a.get(), nullptr, nullptr), 0);
        EXPECT_EQ(UploadCounter::calls, 0) << "nothing changed in memory";
      }
      std::vector<uint32_t> px = ReadBack(kSize, kSize);
      EXPECT_EQ(px[0], kRed) << std::hex << px[0];
      EXPECT_EQ(px[3 * kSize + 3], kRed) << std::hex << px[3 * kSize + 3];
      EXPECT_EQ(px[10 * kSize + 10], kBlue) << std::hex << px[10 * kSize + 10];
      // More drawn into it keeps the earlier frame.
      ASSERT_EQ(again.FillRectangle(8, 8, 2, 2, kYellow, 0.0, paintFunctionMove), 0);
      again.Finish();
      ASSERT_EQ(a->ReloadFromBufferInterface(mglStoreKeyTexture), 0);
      EXPECT_EQ(MemoryPixel(a.get(), 0, 0), kRed);
      EXPECT_EQ(MemoryPixel(a.get(), 8, 8), kYellow);
      EXPECT_EQ(MemoryPixel(a.get(), 12, 12), kBlue);
      // b kept its own frame too.
      ASSERT_EQ(other.AttachTargetImage(b.get(), nullptr, nullptr), 0);
      px = ReadBack(kSize, kSize);
      EXPECT_EQ(px[0], kYellow) << std::hex << px[0];
      EXPECT_EQ(px[5 * kSize + 5], kGreen) << std::hex << px[5 * kSize + 5];
      first.DetachTargetImage();
      second.DetachTargetImage();
      fresh.DetachTargetImage();
    }
  });
}

// The commit that makes an image's texture uploads its memory and leaves
// nothing pending: a later commit (a draw sampling it, another renderer
// attaching it) does not send the memory again over what was drawn.
TEST_F(DirectlyRendererTargetTest, MakingTheTextureUploadsTheMemoryOnce) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    std::unique_ptr<MGLSmartImage> a(NewImage(kSize, kSize, kBlue));
    ASSERT_TRUE(a);
    UploadCounter uploads;
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    MGLOpenGLTextureBuffer::GLResource* r = MGLOpenGLTextureBuffer::GetResourceForImage(context, a.get(), nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->texture, 0u);
    EXPECT_EQ(UploadCounter::calls, 1);
    EXPECT_FALSE(r->uploadPending);
    EXPECT_EQ(MGLOpenGLTextureBuffer::GetResourceForImage(context, a.get(), nullptr), r);
    EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(context, a.get(), 0), 0);
    EXPECT_EQ(UploadCounter::calls, 1) << "committed again without a change";
    // A change in memory still goes up.
    a->InvalidateBufferInterfaces(nullptr);
    EXPECT_TRUE(r->uploadPending);
    EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(context, a.get(), 0), 0);
    EXPECT_EQ(UploadCounter::calls, 2);
  });
}

// The renderer's notice that it drew into the texture (the store's own
// kind as value) clears nothing; any other value is a clear request of
// that colour.
TEST_F(DirectlyRendererTargetTest, DrawnNoticeIsNoClearRequest) {
  struct Case {
    uintptr_t value;
    bool clears;
  } const cases[] = {
      {mglStoreKeyTexture, false},
      {0x80FF0000u, true},
      {0, true},
  };
  OnDevice([&] {
    std::unique_ptr<MGLSmartImage> a(NewImage(kSize, kSize, kBlue));
    ASSERT_TRUE(a);
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    MGLOpenGLTextureBuffer::GLResource* r = MGLOpenGLTextureBuffer::GetResourceForImage(context, a.get(), nullptr);
    ASSERT_NE(r, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      r->clearPending = false;
      EXPECT_EQ(a->NotifyBufferInterfaces(c.value), 0);
      EXPECT_EQ(r->clearPending, c.clears);
      if (c.clears) {
        EXPECT_EQ(r->clearColor, uint32_t(c.value));
        EXPECT_FALSE(r->uploadPending);
      }
    }
    r->clearPending = false;
  });
}

}  // namespace
