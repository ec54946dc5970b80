// The texture copy of an image buffer on llvmpipe: uploads read back
// through a frame buffer, power-of-two sizes, budgeted bands, rectangle
// uploads, clears against changes, deletion and its memory statistic, and
// the read-back of one layer.
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "platform/ui_thread.h"
#include "support/heap_balance.h"
#include "support/software_gl.h"

namespace {

using MirelGL::MGLImageBuffer;
using MirelGL::MGLOpenGLContext;
using MirelGL::MGLOpenGLTextureBuffer;
namespace gl = platform::gl;

class Call : public MSystem::SProcedure {
 public:
  explicit Call(std::function<void()> f) : m_f(std::move(f)) {}
  int32_t Run() override {
    m_f();
    return 0;
  }

 private:
  std::function<void()> m_f;
};

// An image buffer over a vector of pixels.
struct Image {
  MGLImageBuffer buffer;
  std::vector<uint8_t> pixels;
  Image(uint32_t format, uint32_t depth, int32_t width, int32_t height, uint64_t flags = 0) {
    buffer.info.format = format;
    buffer.info.depth = depth;
    buffer.info.width = width;
    buffer.info.height = height;
    buffer.info.pitchPixel = int32_t(depth / 8);
    buffer.info.pitchLine = width * int32_t(depth / 8);
    pixels.resize(size_t(buffer.info.pitchLine) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 251);
    buffer.pixels = pixels.data();
    buffer.SetFlags(flags);
  }
};

// Counts glTexSubImage2D calls and remembers the last size.
struct SubImageCounter {
  static inline int calls = 0;
  static inline int32_t lastWidth = 0, lastHeight = 0;
  static inline void (*real)(gl::GLenum, gl::GLint, gl::GLint, gl::GLint, gl::GLsizei, gl::GLsizei, gl::GLenum,
                             gl::GLenum, const void*) = nullptr;
  static void Hook(gl::GLenum t, gl::GLint l, gl::GLint x, gl::GLint y, gl::GLsizei w, gl::GLsizei h, gl::GLenum f,
                   gl::GLenum ty, const void* p) {
    ++calls;
    lastWidth = w;
    lastHeight = h;
    real(t, l, x, y, w, h, f, ty, p);
  }
  SubImageCounter() {
    calls = 0;
    real = MirelGL::glTexSubImage2D;
    MirelGL::glTexSubImage2D = &Hook;
  }
  ~SubImageCounter() { MirelGL::glTexSubImage2D = real; }
};

// Remembers the names glDeleteTextures was given.
struct DeleteRecorder {
  static inline std::vector<uint32_t> names;
  static inline void (*real)(gl::GLsizei, const gl::GLuint*) = nullptr;
  static void Hook(gl::GLsizei n, const gl::GLuint* t) {
    for (gl::GLsizei i = 0; i < n; ++i) names.push_back(t[i]);
    real(n, t);
  }
  DeleteRecorder() {
    names.clear();
    real = MirelGL::glDeleteTextures;
    MirelGL::glDeleteTextures = &Hook;
  }
  ~DeleteRecorder() { MirelGL::glDeleteTextures = real; }
};

class OpenGLTextureBufferTest : public HeapBalancedTest {
 protected:
  static void SetUpTestSuite() {
    test_support::UseSoftwareGl();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  static void TearDownTestSuite() { platform::StopUiThread(); }
  // The context is made and destroyed inside the heap balance.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_owned = std::make_unique<MirelGL::MGLOpenGLRenderThreadContext>();
    m_context = m_owned.get();
    ASSERT_EQ(m_owned->Start(), 0);
  }
  void TearDown() override {
    m_owned->Stop();
    m_owned.reset();
    HeapBalancedTest::TearDown();
  }
  void OnDevice(const std::function<void()>& f) {
    Call call(f);
    ASSERT_EQ(m_context->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync), 0);
  }
  // Reads width x height pixels of a 2D texture through a frame buffer.
  static std::vector<uint8_t> ReadTexture(uint32_t texture, int32_t width, int32_t height, gl::GLenum format,
                                          gl::GLenum type, int32_t bytesPerPixel) {
    uint32_t fbo = 0;
    MirelGL::glGenFramebuffers(1, &fbo);
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    MirelGL::glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, texture, 0);
    EXPECT_EQ(MirelGL::glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
    MirelGL::glReadPixels(0, 0, width, height, format, type, out.data());
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, 0);
    MirelGL::glDeleteFramebuffers(1, &fbo);
    return out;
  }

  std::unique_ptr<MirelGL::MGLOpenGLRenderThreadContext> m_owned;
  MirelGL::MGLOpenGLRenderThreadContext* m_context = nullptr;
};

TEST_F(OpenGLTextureBufferTest, UploadsReadBackExactly) {
  struct Case {
    uint32_t format, depth;
    gl::GLenum readFormat, readType;
  } cases[] = {{1, 32, gl::BGRA, gl::UNSIGNED_BYTE},
               {3, 32, gl::RGBA, gl::UNSIGNED_BYTE},
               {0x4004003, 128, gl::RGBA, gl::FLOAT}};
  OnDevice([&] {
    for (const Case& c : cases) {
      Image image(c.format, c.depth, 64, 32);
      if (c.depth == 128) {
        auto* f = reinterpret_cast<float*>(image.pixels.data());
        for (size_t i = 0; i < image.pixels.size() / 4; ++i) f[i] = float(i % 97) / 8.0f - 3.0f;
      }
      auto* store = new MGLOpenGLTextureBuffer;
      EXPECT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
      auto* r = store->GetResource(m_context);
      ASSERT_NE(r->texture, 0u);
      const auto back = ReadTexture(r->texture, 64, 32, c.readFormat, c.readType, int32_t(c.depth / 8));
      EXPECT_EQ(back, image.pixels) << std::hex << c.format;
      delete store;
    }
  });
}

TEST_F(OpenGLTextureBufferTest, PowerOfTwoSizesWithoutNpot) {
  OnDevice([&] {
    const bool npot = m_context->m_bNonPowerOf2;
    m_context->m_bNonPowerOf2 = false;
    Image image(1, 32, 100, 60);
    auto* store = new MGLOpenGLTextureBuffer;
    auto* r = store->GetResource(m_context);
    ASSERT_EQ(r->CreateTexture(&image.buffer), 0);
    EXPECT_EQ(r->imageInfo.width, 128);
    EXPECT_EQ(r->imageInfo.height, 64);
    EXPECT_EQ(r->dirty, (MirelGL::MGLTextureRect{0, 0, 100, 60}));
    EXPECT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
    const auto back = ReadTexture(r->texture, 100, 60, gl::BGRA, gl::UNSIGNED_BYTE, 4);
    EXPECT_EQ(back, image.pixels);
    m_context->m_bNonPowerOf2 = npot;
    delete store;
  });
}

TEST_F(OpenGLTextureBufferTest, BudgetedBandsAndRectangles) {
  OnDevice([&] {
    Image image(1, 32, 1024, 1024);
    auto* store = new MGLOpenGLTextureBuffer;
    {
      SubImageCounter counter;
      int sixes = 0, result = 0;
      while ((result = store->CommitBuffer(m_context, &image.buffer, 65536)) == 6) {
        ++sixes;
        EXPECT_EQ(SubImageCounter::lastHeight, 64);
      }
      EXPECT_EQ(result, 0);
      EXPECT_EQ(sixes, 14);
      EXPECT_EQ(SubImageCounter::lastHeight, 128);
      EXPECT_EQ(SubImageCounter::calls, 15);
    }
    // A narrow change goes up as a rectangle, a wide one as a band.
    const MirelGL::MGLImageRect narrow(5, 5, 10, 10), wide(0, 100, 1000, 10);
    {
      SubImageCounter counter;
      store->OnModifyBuffer(&image.buffer, &narrow);
      EXPECT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
      EXPECT_EQ(SubImageCounter::calls, 1);
      EXPECT_EQ(SubImageCounter::lastWidth, 10);
      store->OnModifyBuffer(&image.buffer, &wide);
      EXPECT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
      EXPECT_EQ(SubImageCounter::lastWidth, 1024);
      // A clear after a change cancels the upload; a change after a clear
      // cancels the clear.
      store->OnModifyBuffer(&image.buffer, &narrow);
      store->OnClearBuffer(&image.buffer, 0x80FF0000u);
      auto* r = store->GetResource(m_context);
      EXPECT_FALSE(r->uploadPending);
      EXPECT_TRUE(r->clearPending);
      store->OnModifyBuffer(&image.buffer, &narrow);
      EXPECT_FALSE(r->clearPending);
      EXPECT_TRUE(r->uploadPending);
    }
    const auto back = ReadTexture(store->GetResource(m_context)->texture, 1024, 1024, gl::BGRA, gl::UNSIGNED_BYTE, 4);
    EXPECT_TRUE(back == image.pixels);
    delete store;
  });
}

TEST_F(OpenGLTextureBufferTest, DeletionPostsTheDestroyerAndGivesTheMemoryBack) {
  uint32_t before = 0, texture = 0;
  DeleteRecorder recorder;
  OnDevice([&] {
    before = m_context->GetTextureMemory();
    Image image(1, 32, 64, 64);
    auto* store = new MGLOpenGLTextureBuffer;
    ASSERT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
    texture = store->GetResource(m_context)->texture;
    EXPECT_EQ(m_context->GetTextureMemory(), before + 64u * 64u * 4u);
    delete store;
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
  OnDevice([&] {
    EXPECT_EQ(m_context->GetTextureMemory(), before);
    EXPECT_EQ(DeleteRecorder::names, std::vector<uint32_t>{texture});
  });
}

TEST_F(OpenGLTextureBufferTest, ReadbackOfOneLayerFillsOnlyItsLines) {
  OnDevice([&] {
    // A two-layer root of 16 x 8 (two slices of 16 x 4) and a view of layer 1.
    Image root(1, 32, 16, 8);
    root.buffer.frames = 2;
    root.buffer.frameSize = MirelGL::MGLSize(16, 4);
    const std::vector<uint8_t> original = root.pixels;
    MGLImageBuffer view = root.buffer;
    view.parent = &root.buffer;
    view.info.height = 4;
    view.pixels = root.pixels.data() + 4 * root.buffer.info.pitchLine;
    view.SetFlags(MirelGL::bufFlagLayered | (uint64_t(1) << 32));
    // Read from a frame buffer cleared to one colour.
    Image source(1, 32, 16, 8);
    std::memset(source.pixels.data(), 0x33, source.pixels.size());
    auto* upload = new MGLOpenGLTextureBuffer;
    ASSERT_EQ(upload->CommitBuffer(m_context, &source.buffer, 0), 0);
    uint32_t fbo = 0;
    MirelGL::glGenFramebuffers(1, &fbo);
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    MirelGL::glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D,
                                    upload->GetResource(m_context)->texture, 0);
    auto* store = new MGLOpenGLTextureBuffer;
    EXPECT_EQ(store->ReadbackBuffer(&view, 0), 0);
    const size_t half = root.pixels.size() / 2;
    EXPECT_TRUE(std::equal(root.pixels.begin(), root.pixels.begin() + long(half), original.begin()));
    for (size_t i = half; i < root.pixels.size(); ++i) ASSERT_EQ(root.pixels[i], 0x33) << i;
    // Layer 2 of two is refused and touches nothing.
    view.SetFlags(MirelGL::bufFlagLayered | (uint64_t(2) << 32));
    std::memset(root.pixels.data(), 0, root.pixels.size());
    EXPECT_EQ(store->ReadbackBuffer(&view, 0), 1);
    for (uint8_t b : root.pixels) ASSERT_EQ(b, 0);
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, 0);
    MirelGL::glDeleteFramebuffers(1, &fbo);
    delete store;
    delete upload;
  });
}

// The context goes first: its records leave the store with it, their GL
// objects deleted on the device thread; the store is deleted afterwards
// from another thread with nothing left to post.
TEST_F(OpenGLTextureBufferTest, AContextDestroyedWhileItsTextureLives) {
  Image image(1, 32, 32, 32);
  auto* store = new MGLOpenGLTextureBuffer;
  DeleteRecorder recorder;
  uint32_t texture = 0;
  OnDevice([&] {
    ASSERT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
    texture = store->GetResource(m_context)->texture;
  });
  m_context->Stop();
  EXPECT_EQ(DeleteRecorder::names, std::vector<uint32_t>{texture});
  EXPECT_EQ(store->GetLastResource(), nullptr);
  // Marks from any thread find no record and post nothing.
  store->OnModifyBuffer(&image.buffer, nullptr);
  EXPECT_EQ(store->Flush(&image.buffer), 1) << "no context is current here";
  delete store;
  EXPECT_EQ(DeleteRecorder::names.size(), 1u);
}

// Lines further apart than a row, odd-width one-byte rows and a line
// shorter than a row (refused: GL would read and write past the block).
TEST_F(OpenGLTextureBufferTest, LineStridesAreHonouredOrRefused) {
  OnDevice([&] {
    Image padded(1, 32, 20, 10);
    padded.buffer.info.pitchLine = 20 * 4 + 24;
    padded.pixels.assign(size_t(padded.buffer.info.pitchLine) * 10, 0);
    for (size_t i = 0; i < padded.pixels.size(); ++i) padded.pixels[i] = uint8_t(i * 13 + 1);
    padded.buffer.pixels = padded.pixels.data();
    auto* store = new MGLOpenGLTextureBuffer;
    ASSERT_EQ(store->CommitBuffer(m_context, &padded.buffer, 0), 0);
    auto back = ReadTexture(store->GetResource(m_context)->texture, 20, 10, gl::BGRA, gl::UNSIGNED_BYTE, 4);
    for (int y = 0; y < 10; ++y)
      EXPECT_EQ(0, std::memcmp(back.data() + y * 80, padded.pixels.data() + y * padded.buffer.info.pitchLine, 80))
          << "row " << y;
    delete store;

    Image gray(2, 8, 13, 7);
    store = new MGLOpenGLTextureBuffer;
    ASSERT_EQ(store->CommitBuffer(m_context, &gray.buffer, 0), 0);
    back = ReadTexture(store->GetResource(m_context)->texture, 13, 7, gl::RED, gl::UNSIGNED_BYTE, 1);
    EXPECT_EQ(back, gray.pixels);
    delete store;

    Image lying(1, 32, 64, 8);
    lying.buffer.info.pitchLine = 16;
    store = new MGLOpenGLTextureBuffer;
    EXPECT_EQ(store->CommitBuffer(m_context, &lying.buffer, 0), 1);
    EXPECT_EQ(store->ReadbackBuffer(&lying.buffer, 0), 1);
    delete store;
  });
}

// Another thread marks changes and clears while the device commits: the
// store's lock keeps the record whole, and the last change is uploaded.
TEST_F(OpenGLTextureBufferTest, MarksFromAnotherThreadDuringCommits) {
  Image image(1, 32, 64, 64);
  auto* store = new MGLOpenGLTextureBuffer;
  OnDevice([&] { ASSERT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0); });
  std::atomic<bool> stop{false};
  std::thread marker([&] {
    for (int i = 0; !stop.load(); ++i) {
      const MirelGL::MGLImageRect rect(i % 60, (i * 7) % 60, 4, 4);
      if (i % 5 == 0)
        store->OnClearBuffer(&image.buffer, 0xFF000000u);
      else
        store->OnModifyBuffer(&image.buffer, &rect);
    }
  });
  OnDevice([&] {
    for (int i = 0; i < 200; ++i) EXPECT_NE(store->CommitBuffer(m_context, &image.buffer, 1024), 1);
  });
  stop.store(true);
  marker.join();
  OnDevice([&] {
    store->OnModifyBuffer(&image.buffer, nullptr);
    while (store->CommitBuffer(m_context, &image.buffer, 1024) == 6) {
    }
    const auto back = ReadTexture(store->GetResource(m_context)->texture, 64, 64, gl::BGRA, gl::UNSIGNED_BYTE, 4);
    EXPECT_EQ(back, image.pixels);
    delete store;
  });
}

}  // namespace
