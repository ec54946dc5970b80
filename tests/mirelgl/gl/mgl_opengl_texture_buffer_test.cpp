// The texture copy of an image buffer on llvmpipe: uploads read back
// through a frame buffer, power-of-two sizes, budgeted bands, rectangle
// uploads, clears against changes, deletion and its memory statistic, and
// the read-back of one layer.
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_viewport.h"
#include "common/mirelgl/gl/mgl_projection.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"
#include "support/heap_balance.h"
#include "support/gl_device_test.h"
#include "support/software_gl.h"

namespace mgl_opengl_texture_buffer_test {

using MirelGL::MGLImageBuffer;
using MirelGL::MGLOpenGLContext;
using MirelGL::MGLOpenGLTextureBuffer;
namespace gl = platform::gl;
using Call = test_support::FunctionProcedure;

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

class OpenGLTextureBufferTest : public test_support::GlDeviceTest {
 protected:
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
  uint64_t before = 0;
  uint32_t texture = 0;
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

// Image objects: the store is made once and attached to the root, a view
// finds its root's texture with its own rectangle, and UploadImage commits
// through the same store with a budget.
TEST_F(OpenGLTextureBufferTest, TexturesOfImageObjects) {
  OnDevice([&] {
    EXPECT_EQ(MGLOpenGLTextureBuffer::FromImageObject(m_context, nullptr, nullptr), nullptr);
    EXPECT_EQ(MGLOpenGLTextureBuffer::GetResourceForImage(m_context, nullptr, nullptr), nullptr);
    EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(m_context, nullptr, 0), 1);
    MirelGL::MGLSmartImage empty;
    EXPECT_EQ(MGLOpenGLTextureBuffer::FromImageObject(m_context, &empty, nullptr), nullptr);
    EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(m_context, &empty, 0), 1);

    auto* image = new MirelGL::MGLSmartImage;
    ASSERT_EQ(image->CreateImage(64, 32, MirelGL::formatARGB, 32, 0), 0);
    MGLImageBuffer* buffer = image->GetBuffer();
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64 * 4; ++x) buffer->pixels[y * buffer->info.pitchLine + x] = uint8_t(x * 3 + y);
    MirelGL::MGLImageRect rect(9, 9, 9, 9);
    MGLOpenGLTextureBuffer* store = MGLOpenGLTextureBuffer::FromImageObject(m_context, image, &rect);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(rect, MirelGL::MGLImageRect(0, 0, 64, 32));
    EXPECT_EQ(MGLOpenGLTextureBuffer::FromImageObject(m_context, image, nullptr), store) << "made once";
    auto* r = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, image, &rect);
    ASSERT_EQ(r, store->GetResource(m_context));
    ASSERT_NE(r->texture, 0u);
    EXPECT_FALSE(r->uploadPending);
    std::vector<uint8_t> expected;
    for (int32_t y = 0; y < 32; ++y)
      expected.insert(expected.end(), buffer->pixels + y * buffer->info.pitchLine,
                      buffer->pixels + y * buffer->info.pitchLine + 64 * 4);
    EXPECT_EQ(ReadTexture(r->texture, 64, 32, gl::BGRA, gl::UNSIGNED_BYTE, 4), expected);

    // A view of part of the image: the root's record, the view's place.
    const MirelGL::MGLImageRect part(8, 4, 16, 8);
    MirelGL::MGLImageObject* view = image->NewReference(&part, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(MGLOpenGLTextureBuffer::GetResourceForImage(m_context, view, &rect), r);
    EXPECT_EQ(rect, part);

    // A change goes up through UploadImage in budgeted steps of the same store.
    std::memset(buffer->pixels, 0x5A, size_t(buffer->info.pitchLine) * 32);
    image->InvalidateBufferInterfaces(nullptr);
    EXPECT_TRUE(r->uploadPending);
    int steps = 0, result = 0;
    while ((result = MGLOpenGLTextureBuffer::UploadImage(m_context, image, 64 * 4)) == 6) ++steps;
    EXPECT_EQ(result, 0);
    EXPECT_GT(steps, 1);
    EXPECT_EQ(ReadTexture(r->texture, 64, 32, gl::BGRA, gl::UNSIGNED_BYTE, 4), std::vector<uint8_t>(64 * 32 * 4, 0x5A));
    delete view;
    delete image;
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
  OnDevice([&] { EXPECT_EQ(m_context->GetTextureMemory(), 0u); });
}

// UploadImage on an image without a store makes one at the root.
TEST_F(OpenGLTextureBufferTest, UploadImageMakesTheStore) {
  OnDevice([&] {
    MirelGL::MGLSmartImage image;
    ASSERT_EQ(image.CreateImage(32, 32, MirelGL::formatARGB, 32, 0), 0);
    std::memset(image.GetBuffer()->pixels, 0x21, size_t(image.GetBuffer()->info.pitchLine) * 32);
    EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(nullptr, &image, 0), 1) << "no context";
    EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(m_context, &image, 0), 0);
    auto* store = MGLOpenGLTextureBuffer::FromImageObject(m_context, &image, nullptr);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(mglFindImageBufferInterface(image.GetBuffer(), MirelGL::mglStoreKeyTexture, nullptr, true), store);
    const uint32_t texture = store->GetResource(m_context)->texture;
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(ReadTexture(texture, 32, 32, gl::BGRA, gl::UNSIGNED_BYTE, 4), std::vector<uint8_t>(32 * 32 * 4, 0x21));
  });
}

// Counts glDeleteTextures names from any thread.
struct DeleteCounter {
  static inline std::atomic<int> names{0};
  static inline void (*real)(gl::GLsizei, const gl::GLuint*) = nullptr;
  static void Hook(gl::GLsizei n, const gl::GLuint* t) {
    names += n;
    real(n, t);
  }
  DeleteCounter() {
    names = 0;
    real = MirelGL::glDeleteTextures;
    MirelGL::glDeleteTextures = &Hook;
  }
  ~DeleteCounter() { MirelGL::glDeleteTextures = real; }
};

// A view of line range [firstLine, firstLine + height) of a root.
MGLImageBuffer ViewOf(MGLImageBuffer& root, int32_t firstLine, int32_t height, uint64_t flags) {
  MGLImageBuffer view = root;
  view.parent = &root;
  view.interfaces = nullptr;
  view.info.height = height;
  view.pixels = root.pixels + int64_t(firstLine) * root.info.pitchLine;
  view.SetFlags(flags);
  return view;
}

// Reads one face or layer of a texture attached to a frame buffer.
std::vector<uint8_t> ReadAttached(uint32_t texture, gl::GLenum faceTarget, int32_t layer, int32_t width,
                                  int32_t height) {
  uint32_t fbo = 0;
  MirelGL::glGenFramebuffers(1, &fbo);
  MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, fbo);
  if (faceTarget)
    MirelGL::glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, faceTarget, texture, 0);
  else
    MirelGL::glFramebufferTextureLayer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, texture, 0, layer);
  EXPECT_EQ(MirelGL::glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
  MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
  MirelGL::glReadPixels(0, 0, width, height, gl::BGRA, gl::UNSIGNED_BYTE, out.data());
  MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, 0);
  MirelGL::glDeleteFramebuffers(1, &fbo);
  return out;
}

std::vector<uint8_t> Lines(const Image& image, int32_t first, int32_t count) {
  const size_t line = size_t(image.buffer.info.pitchLine);
  return std::vector<uint8_t>(image.pixels.begin() + long(first * line), image.pixels.begin() + long((first + count) * line));
}

// DXT1 blocks go up in budgeted steps of four rows and come back as they were.
TEST_F(OpenGLTextureBufferTest, CompressedUploadReadsBackItsBlocks) {
  OnDevice([&] {
    Image image(0x1103, 4, 16, 64);
    image.buffer.info.pitchPixel = 0;
    image.buffer.info.pitchLine = 8;  // half a byte a texel
    image.pixels.resize(8 * 64);
    image.buffer.pixels = image.pixels.data();
    auto* store = new MGLOpenGLTextureBuffer;
    int sixes = 0, result = 0;
    while ((result = store->CommitBuffer(m_context, &image.buffer, 40)) == 6) ++sixes;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sixes, 15) << "4 rows a step";
    auto* r = store->GetResource(m_context);
    ASSERT_NE(r->texture, 0u);
    std::vector<uint8_t> back(image.pixels.size() + 64, 0xEE);
    MirelGL::glBindTexture(gl::TEXTURE_2D, r->texture);
    MirelGL::glGetCompressedTexImage(gl::TEXTURE_2D, 0, back.data());
    MirelGL::glBindTexture(gl::TEXTURE_2D, 0);
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), back.begin()));
    EXPECT_EQ(back[image.pixels.size()], 0xEE) << "nothing beyond the blocks";
    delete store;
  });
}

// Six faces one under the other; a block holding only five uploads five
// and reads nothing past its lines.
TEST_F(OpenGLTextureBufferTest, CubeFacesFromTheLinesOfTheRoot) {
  OnDevice([&] {
    for (int32_t faces : {6, 5}) {
      Image root(1, 32, 8, 8 * faces, MirelGL::bufFlagCubeMap);
      root.buffer.frameSize = MirelGL::MGLSize(8, 8);
      MGLImageBuffer face = ViewOf(root.buffer, 8, 8, MirelGL::bufFlagCubeMap | (1u << MirelGL::bufFlagFaceShift));
      auto* store = new MGLOpenGLTextureBuffer;
      EXPECT_EQ(store->CommitBuffer(m_context, &face, 0), 0);
      auto* r = store->GetResource(m_context);
      ASSERT_EQ(r->target, gl::TEXTURE_CUBE_MAP);
      EXPECT_EQ(r->layers, 6);
      for (int32_t i = 0; i < faces; ++i)
        EXPECT_EQ(ReadAttached(r->texture, MirelGL::MGLOpenGLTextureFormat::CubeFaceTarget(uint32_t(i)), 0, 8, 8),
                  Lines(root, i * 8, 8))
            << "face " << i << " of " << faces;
      delete store;
    }
  });
}

// Slices of a volume in budgeted steps, and only the slices the block holds.
TEST_F(OpenGLTextureBufferTest, VolumeSlicesStepByStep) {
  OnDevice([&] {
    for (int32_t lines : {32, 24}) {
      Image root(1, 32, 8, lines, MirelGL::bufFlagTexture3D);
      root.buffer.frames = 4;
      root.buffer.frameSize = MirelGL::MGLSize(8, 8);
      auto* store = new MGLOpenGLTextureBuffer;
      int sixes = 0, result = 0;
      while ((result = store->CommitBuffer(m_context, &root.buffer, 64)) == 6) ++sixes;
      EXPECT_EQ(result, 0);
      EXPECT_EQ(sixes, lines / 8 - 1) << "one slice a step";
      auto* r = store->GetResource(m_context);
      ASSERT_EQ(r->target, gl::TEXTURE_3D);
      EXPECT_EQ(r->layers, 4);
      for (int32_t i = 0; i < lines / 8; ++i)
        EXPECT_EQ(ReadAttached(r->texture, 0, i, 8, 8), Lines(root, i * 8, 8)) << "slice " << i;
      delete store;
    }
  });
}

// Z values become depths of the current projection on the way up, the
// image keeping its Z; the read-back turns them into Z again. The store is
// deleted on every path out, so a failed check leaks nothing.
TEST_F(OpenGLTextureBufferTest, DepthUploadThroughTheCurrentProjection) {
  OnDevice([&] {
    ASSERT_TRUE(m_context->m_bDepthTexture);
    auto* v = new MirelGL::MGLOpenGLViewport;
    v->SetTargetSize(16, 16);
    // Depth mode 2 puts distances 1 to 100 at depths 0 to 1, what a depth
    // texture holds.
    MirelGL::S4DFloatMatrix projection;
    MirelGL::MakePerspectiveProjection(2, nullptr, 8, 8, 0, 0, 512, 16, 16, 0, 0, 1, 100, projection);
    v->LoadPerspective(nullptr, projection, 8, 8, 512);
    ASSERT_EQ(MGLOpenGLContext::GetCurrentProjection(), v);
    Image image(0x2005, 32, 16, 16);
    auto* z = reinterpret_cast<float*>(image.pixels.data());
    for (int i = 0; i < 256; ++i) z[i] = 1.0f + float(i) * 0.38f;
    const std::vector<uint8_t> original = image.pixels;
    std::vector<float> expected(256);
    v->DistanceToDepth(z, expected.data(), 256);
    std::unique_ptr<MGLOpenGLTextureBuffer> owned(new MGLOpenGLTextureBuffer);
    std::unique_ptr<MirelGL::MGLOpenGLViewport> ownedView(v);
    MGLOpenGLTextureBuffer* store = owned.get();
    ASSERT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
    EXPECT_EQ(image.pixels, original) << "Z stays in the image";
    auto* r = store->GetResource(m_context);
    ASSERT_NE(r->texture, 0u);
    uint32_t fbo = 0;
    MirelGL::glGenFramebuffers(1, &fbo);
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    MirelGL::glFramebufferTexture2D(gl::FRAMEBUFFER, gl::DEPTH_ATTACHMENT, gl::TEXTURE_2D, r->texture, 0);
    std::vector<float> depth(256, -1.0f);
    MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
    MirelGL::glReadPixels(0, 0, 16, 16, gl::DEPTH_COMPONENT, gl::FLOAT, depth.data());
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(depth[i], expected[i], 1e-6) << i;
    std::memset(image.pixels.data(), 0, image.pixels.size());
    EXPECT_EQ(store->ReadbackBuffer(&image.buffer, 0), 0);
    for (int i = 0; i < 256; ++i) {
      const float want = 1.0f + float(i) * 0.38f;
      ASSERT_NEAR(z[i], want, want * 1e-3) << i;
    }
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, 0);
    MirelGL::glDeleteFramebuffers(1, &fbo);
  });
}

// Without multisample textures a multisample image is a plain 2D texture.
TEST_F(OpenGLTextureBufferTest, MultisampleImageWithoutSupportIsPlain2D) {
  OnDevice([&] {
    const bool had = m_context->m_bMultisampleTexture;
    m_context->m_bMultisampleTexture = false;
    Image image(1, 32, 32, 16, MirelGL::bufFlagMultisample);
    image.buffer.frames = 4;
    image.buffer.frameSize = MirelGL::MGLSize(32, 16);
    auto* store = new MGLOpenGLTextureBuffer;
    EXPECT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0);
    auto* r = store->GetResource(m_context);
    EXPECT_EQ(r->target, gl::TEXTURE_2D);
    EXPECT_FALSE(r->multisample);
    EXPECT_EQ(r->layers, 1);
    EXPECT_EQ(ReadTexture(r->texture, 32, 16, gl::BGRA, gl::UNSIGNED_BYTE, 4), image.pixels);
    m_context->m_bMultisampleTexture = had;
    delete store;
  });
}

// One store committed in two contexts and deleted from a thread where no
// context is current: each context deletes its own texture.
TEST_F(OpenGLTextureBufferTest, OneDestroyerPerContext) {
  auto second = std::make_unique<MirelGL::MGLOpenGLRenderThreadContext>();
  ASSERT_EQ(second->Start(), 0);
  DeleteCounter counter;
  {
    Image image(1, 32, 32, 32);
    auto* store = new MGLOpenGLTextureBuffer;
    uint64_t before[2] = {};
    MirelGL::MGLOpenGLRenderThreadContext* contexts[2] = {m_context, second.get()};
    for (int i = 0; i < 2; ++i) {
      Call call([&, i] {
        before[i] = contexts[i]->GetTextureMemory();
        EXPECT_EQ(store->CommitBuffer(contexts[i], &image.buffer, 0), 0);
        EXPECT_EQ(contexts[i]->GetTextureMemory(), before[i] + 32u * 32u * 4u);
      });
      ASSERT_EQ(contexts[i]->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync), 0);
    }
    ASSERT_EQ(MGLOpenGLContext::FindCurrent(), nullptr);
    delete store;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(contexts[i]->WaitUntilAsyncAllProcedures(5000), 0);
      Call call([&, i] { EXPECT_EQ(contexts[i]->GetTextureMemory(), before[i]); });
      ASSERT_EQ(contexts[i]->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync), 0);
    }
  }
  EXPECT_EQ(DeleteCounter::names.load(), 2);
  second->Stop();
}

// A context tearing down tells its records while holding the global lock,
// and a record leaving takes the store's lock: a store deleted on another
// thread at that moment must not hold its own lock while it waits for the
// global one. Here the test holds the global lock as the teardown does.
TEST_F(OpenGLTextureBufferTest, StoreDeletedWhileAContextTellsItsRecords) {
  Image image(1, 32, 16, 16);
  auto* store = new MGLOpenGLTextureBuffer;
  OnDevice([&] { ASSERT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), 0); });
  MSystem::g_csmutexGlobal->Lock();
  std::thread deleter([store] { delete store; });
  MSystem::SleepMilliSec(50);
  // The deleter cannot have finished: it needs the global lock.
  store->OnModifyBuffer(&image.buffer, nullptr);
  MSystem::g_csmutexGlobal->Unlock();
  deleter.join();
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// Degenerate and oversized images: no crash, a clear result, the memory
// statistic given back, and what fits reads back as it was.
TEST_F(OpenGLTextureBufferTest, DegenerateAndOversizedImages) {
  struct Case {
    int32_t width, height;
    bool readable;
  } cases[] = {{0, 0, false}, {0, 7, false}, {5, 0, false}, {1, 1, true},   {1, 9, true},
               {9, 1, true},  {13, 3, true}, {-4, 4, false}, {4, -4, false}, {20000, 1, false}};
  OnDevice([&] {
    for (const Case& c : cases) {
      Image image(1, 32, std::max(c.width, 1), std::max(c.height, 1));
      image.buffer.info.width = c.width;
      image.buffer.info.height = c.height;
      auto* store = new MGLOpenGLTextureBuffer;
      const int32_t result = store->CommitBuffer(m_context, &image.buffer, 0);
      auto* r = store->GetResource(m_context);
      EXPECT_LE(r->memoryBytes, uint32_t(32768u * 4u)) << c.width << "x" << c.height;
      if (c.readable) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadTexture(r->texture, c.width, c.height, gl::BGRA, gl::UNSIGNED_BYTE, 4), image.pixels)
            << c.width << "x" << c.height;
      }
      if (c.width > 16384) {
        EXPECT_EQ(result, 1) << "wider than GL takes";
      }
      // Read back from the context's own frame buffer: at most the block.
      const int32_t readback = store->ReadbackBuffer(&image.buffer, 0);
      if (c.readable) {
        EXPECT_EQ(readback, 0);
      }
      delete store;
    }
    MirelGL::glFinish();
    EXPECT_EQ(MirelGL::glGetError(), gl::NO_ERROR);
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
  OnDevice([&] { EXPECT_EQ(m_context->GetTextureMemory(), 0u); });
}

// GL reads and writes as many bytes as its format and type say, whatever
// the image's depth: an image whose pixels are smaller than those texels
// (never normalised, or a float type of another depth) is refused with 1
// and its pixels stay; float types of 32 bits a channel and float images of
// other depths (as BGRA bytes) go up and come back within their pixels.
TEST_F(OpenGLTextureBufferTest, TransfersStayInsideThePixels) {
  struct Case {
    uint32_t format, depth;
    int32_t result;                   // of the commit and of the read-back
    gl::GLenum readFormat, readType;  // of the texture, for a result of 0
    int32_t readBytes;                // bytes a texel read back as
  } cases[] = {
      {0x4003, 32, 0, gl::BGRA, gl::UNSIGNED_BYTE, 4},
      {0x4004003, 32, 0, gl::BGRA, gl::UNSIGNED_BYTE, 4},
      {0x4003, 96, 0, gl::RGB, gl::FLOAT, 12},
      {0x4003, 128, 0, gl::RGBA, gl::FLOAT, 16},
      {MirelGL::formatRGB, 24, 1, 0, 0, 0},
      {MirelGL::formatBGR, 24, 1, 0, 0, 0},
      {MirelGL::formatRGB, 16, 1, 0, 0, 0},
      {MirelGL::formatGray, 16, 1, 0, 0, 0},
      {MirelGL::formatZ, 16, 1, 0, 0, 0},
      {MirelGL::formatYUV, 16, 1, 0, 0, 0},
  };
  OnDevice([&] {
    for (const Case& c : cases) {
      Image image(c.format, c.depth, 64, 64);
      if (c.readType == gl::FLOAT) {
        auto* f = reinterpret_cast<float*>(image.pixels.data());
        for (size_t i = 0; i < image.pixels.size() / 4; ++i) f[i] = float(i % 89) / 4.0f - 5.0f;
      }
      const std::vector<uint8_t> before = image.pixels;
      auto* store = new MGLOpenGLTextureBuffer;
      EXPECT_EQ(store->CommitBuffer(m_context, &image.buffer, 0), c.result) << std::hex << c.format << " " << c.depth;
      auto* r = store->GetResource(m_context);
      if (c.result == 0) {
        ASSERT_NE(r->texture, 0u);
        auto back = ReadTexture(r->texture, 64, 64, c.readFormat, c.readType, c.readBytes);
        if (c.depth == 128 && !(c.format & MirelGL::formatFlagAlpha)) {
          // Alpha is not kept: red, green and blue come back.
          for (size_t i = 0; i < size_t(64 * 64); ++i)
            ASSERT_EQ(0, std::memcmp(back.data() + i * 16, before.data() + i * 16, 12)) << "texel " << i;
        } else {
          EXPECT_EQ(back, before) << std::hex << c.format << " " << c.depth;
        }
      }
      EXPECT_EQ(store->ReadbackBuffer(&image.buffer, 0), c.result) << std::hex << c.format << " " << c.depth;
      if (c.result != 0) {
        EXPECT_EQ(image.pixels, before) << "nothing transferred";
      }
      delete store;
    }
    MirelGL::glFinish();
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
  OnDevice([&] { EXPECT_EQ(m_context->GetTextureMemory(), 0u); });
}

// A face or slice wider than the root's lines would make GL read past the
// pixel block: refused with 1.
TEST_F(OpenGLTextureBufferTest, FacesAndSlicesWiderThanTheRootAreRefused) {
  OnDevice([&] {
    Image root(1, 32, 8, 48, MirelGL::bufFlagCubeMap);
    root.buffer.frameSize = MirelGL::MGLSize(8, 8);
    MGLImageBuffer face = ViewOf(root.buffer, 0, 8, MirelGL::bufFlagCubeMap);
    face.info.width = 16;
    auto* store = new MGLOpenGLTextureBuffer;
    EXPECT_EQ(store->CommitBuffer(m_context, &face, 0), 1);
    delete store;

    Image volume(1, 32, 8, 32, MirelGL::bufFlagTexture3D);
    volume.buffer.frames = 4;
    volume.buffer.frameSize = MirelGL::MGLSize(16, 8);
    store = new MGLOpenGLTextureBuffer;
    EXPECT_EQ(store->CommitBuffer(m_context, &volume.buffer, 0), 1);
    delete store;
  });
}

// Two contexts commit one image on their own threads while a third thread
// marks changes: each ends with the image's pixels.
TEST_F(OpenGLTextureBufferTest, TwoContextsCommitOneImage) {
  auto second = std::make_unique<MirelGL::MGLOpenGLRenderThreadContext>();
  ASSERT_EQ(second->Start(), 0);
  {
    Image image(1, 32, 64, 64);
    auto* store = new MGLOpenGLTextureBuffer;
    std::atomic<bool> stop{false};
    std::thread marker([&] {
      for (int i = 0; !stop.load(); ++i) {
        const MirelGL::MGLImageRect rect((i * 5) % 60, (i * 11) % 60, 4, 4);
        store->OnModifyBuffer(&image.buffer, &rect);
      }
    });
    MirelGL::MGLOpenGLRenderThreadContext* contexts[2] = {m_context, second.get()};
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<Call>> calls;
    for (auto* c : contexts) {
      calls.push_back(std::make_unique<Call>([&, c] {
        for (int i = 0; i < 150; ++i)
          if (store->CommitBuffer(c, &image.buffer, 512) == 1) ++failures;
      }));
    }
    std::thread first([&] { contexts[0]->Procedure(calls[0].get(), MirelGL::S3DRenderDevice::procedureSync); });
    contexts[1]->Procedure(calls[1].get(), MirelGL::S3DRenderDevice::procedureSync);
    first.join();
    stop.store(true);
    marker.join();
    EXPECT_EQ(failures.load(), 0);
    store->OnModifyBuffer(&image.buffer, nullptr);
    for (auto* c : contexts) {
      Call check([&, c] {
        while (store->CommitBuffer(c, &image.buffer, 512) == 6) {
        }
        EXPECT_EQ(ReadTexture(store->GetResource(c)->texture, 64, 64, gl::BGRA, gl::UNSIGNED_BYTE, 4), image.pixels);
      });
      ASSERT_EQ(c->Procedure(&check, MirelGL::S3DRenderDevice::procedureSync), 0);
    }
    delete store;
    for (auto* c : contexts) ASSERT_EQ(c->WaitUntilAsyncAllProcedures(5000), 0);
  }
  second->Stop();
}

// Two contexts make the texture of one new image at once: one store.
TEST_F(OpenGLTextureBufferTest, TwoThreadsUploadOneNewImage) {
  auto second = std::make_unique<MirelGL::MGLOpenGLRenderThreadContext>();
  ASSERT_EQ(second->Start(), 0);
  MirelGL::MGLOpenGLRenderThreadContext* contexts[2] = {m_context, second.get()};
  for (int round = 0; round < 10; ++round) {
    auto* image = new MirelGL::MGLSmartImage;
    ASSERT_EQ(image->CreateImage(32, 32, MirelGL::formatARGB, 32, 0), 0);
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<Call>> calls;
    for (auto* c : contexts) {
      calls.push_back(std::make_unique<Call>([&, c] {
        ++ready;
        while (ready.load() < 2) {
        }
        EXPECT_EQ(MGLOpenGLTextureBuffer::UploadImage(c, image, 0), 0);
      }));
    }
    std::thread first([&] { contexts[0]->Procedure(calls[0].get(), MirelGL::S3DRenderDevice::procedureSync); });
    contexts[1]->Procedure(calls[1].get(), MirelGL::S3DRenderDevice::procedureSync);
    first.join();
    int stores = 0;
    for (auto* s = image->GetBuffer()->interfaces; s; s = s->GetNext()) stores += s->GetKey() == MirelGL::mglStoreKeyTexture;
    EXPECT_EQ(stores, 1) << "round " << round;
    delete image;
  }
  for (auto* c : contexts) ASSERT_EQ(c->WaitUntilAsyncAllProcedures(5000), 0);
  second->Stop();
}

}  // namespace
