// The frame buffer on llvmpipe: the depth repair of a never-committed
// target, several colour targets, pending clears, GL_MULTISAMPLE kept in
// step, resolving a multisample target and the resolve filter.
#include "common/mirelgl/gl/mgl_opengl_frame_buffer.h"

#include <gtest/gtest.h>

#include <atomic>

#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "platform/ui_thread.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "support/gl_device_test.h"
#include "support/software_gl.h"

namespace mgl_opengl_frame_buffer_test {

using MirelGL::MGLImageBuffer;
using MirelGL::MGLOpenGLFrameBuffer;
using MirelGL::MGLOpenGLTextureBuffer;
namespace gl = platform::gl;
using gl::GLint;

// A pixel-less target image of width x height and its texture buffer.
struct Target {
  // The store is handed the address of buffer, and buffer a pointer into pixels. The destructor
  // body deletes the store before either member goes, so nothing it points to dies first.
  MGLImageBuffer buffer;
  std::vector<uint8_t> pixels;
  MGLOpenGLTextureBuffer* store = new MGLOpenGLTextureBuffer;
  Target(uint32_t format, uint32_t depth, int32_t w, int32_t h, uint64_t flags = 0, int32_t samples = 1) {
    buffer.info.format = format;
    buffer.info.depth = depth;
    buffer.info.width = w;
    buffer.info.height = h;
    // Depth is in bits, the pitches in bytes: a 32-bit image 8 wide has pitchPixel 4 and pitchLine
    // 32, and 8 lines of it take 256 bytes.
    buffer.info.pitchPixel = int32_t(depth / 8);
    buffer.info.pitchLine = w * int32_t(depth / 8);
    // The sample count travels as the frame count; after a commit with bufFlagMultisample it comes
    // back as the resource's layers.
    buffer.frames = samples;
    buffer.frameSize = MirelGL::MGLSize(w, h);
    pixels.resize(size_t(buffer.info.pitchLine) * size_t(h));
    buffer.pixels = pixels.data();
    buffer.SetFlags(flags);
    store->SetImageBuffer(&buffer);
  }
  ~Target() { delete store; }
};

class OpenGLFrameBufferTest : public test_support::GlDeviceTest {
 protected:
  // Reads the frame buffer currently bound for reading, so a test binds its targets first. With a
  // pack alignment of 1 the rows have no padding, and pixel (x, y) starts at byte (y * w + x) * 4.
  static std::vector<uint8_t> ReadRGBA(int32_t w, int32_t h) {
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
    MirelGL::glReadPixels(0, 0, w, h, gl::RGBA, gl::UNSIGNED_BYTE, out.data());
    return out;
  }
};

TEST_F(OpenGLFrameBufferTest, NeverCommittedDepthTargetIsRepaired) {
  OnDevice([&] {
    DebugCapture capture;
    // No CommitBuffer call follows, unlike in the other tests: the store reaches BindTargets
    // without a renderbuffer, and the binding has to notice the incomplete status, report it and
    // create one.
    Target depth(0x2005, 32, 32, 32);
    auto* fb = new MGLOpenGLFrameBuffer;
    fb->BindTargets(nullptr, depth.store);
    EXPECT_NE(capture.Text().find("glCheckFramebufferStatus() => "), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("re-create OpenGL renderbuffer for depth.\n"), std::string::npos);
    EXPECT_NE(depth.store->GetResource(m_context)->renderBuffer, 0u);
    EXPECT_EQ(MirelGL::glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    fb->Unbind();
    // Deleted inside OnDevice, where the context is current, so the GL name can go at once.
    delete fb;
  });
}

TEST_F(OpenGLFrameBufferTest, SeveralColourTargetsAndAPendingClearOnce) {
  OnDevice([&] {
    Target main(1, 32, 8, 8), a(1, 32, 8, 8), b(1, 32, 8, 8);
    for (Target* t : {&main, &a, &b}) ASSERT_EQ(t->store->CommitBuffer(m_context, &t->buffer, 0), 0);
    auto* fb = new MGLOpenGLFrameBuffer;
    // The clear is requested before any binding and carried out by BindTargets. The colour is laid
    // out as ARGB: alpha 0x80 is 128 / 255 = 0.50196, red 0xFF is 1, green and blue are 0.
    main.store->OnClearBuffer(&main.buffer, 0x80FF0000u);
    fb->BindTargets(main.store, nullptr);
    EXPECT_EQ(MirelGL::glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    float clear[4] = {};
    MirelGL::glGetFloatv(gl::COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 1.0f);
    EXPECT_FLOAT_EQ(clear[1], 0.0f);
    EXPECT_NEAR(clear[3], 0.50196f, 1e-5f);
    std::vector<uint8_t> px = ReadRGBA(8, 8);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[3], 128);
    // Only once: what is drawn after the clear survives the next binding.
    MirelGL::glClearColor(0, 0, 1, 1);
    MirelGL::glClear(gl::COLOR_BUFFER_BIT);
    // Were the request still pending, this binding would clear to half-transparent red again, and
    // px[2] would read 0 and px[3] 128 instead of 255 each.
    fb->BindTargets(main.store, nullptr);
    px = ReadRGBA(8, 8);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 255);

    MGLOpenGLTextureBuffer* two[] = {a.store, b.store};
    // The main target keeps attachment 0 and the extra ones follow it, so two extra targets make
    // three draw buffers, the last at attachment 2.
    fb->SetColorTargets(two, 2);
    ASSERT_EQ(fb->GetDrawBufferCount(), 3);
    EXPECT_EQ(fb->GetDrawBuffers()[2], gl::COLOR_ATTACHMENT0 + 2);
    // A shorter list has to shrink the draw buffers too. A stale third entry would name an
    // attachment that is no longer wanted.
    fb->SetColorTargets(two, 1);
    ASSERT_EQ(fb->GetDrawBufferCount(), 2);
    EXPECT_EQ(fb->GetDrawBuffers()[0], gl::COLOR_ATTACHMENT0);
    EXPECT_EQ(fb->GetDrawBuffers()[1], gl::COLOR_ATTACHMENT1);
    EXPECT_EQ(MirelGL::glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    // This drops the main target along with the extra ones, hence a count of 0 and not 1.
    fb->DetachColorTargets();
    EXPECT_EQ(fb->GetDrawBufferCount(), 0);
    fb->Unbind();
    delete fb;
  });
}

TEST_F(OpenGLFrameBufferTest, MultisampleStateFollowsTheTargets) {
  OnDevice([&] {
    // The test rests on multisample textures; without them the checks on the resource below would
    // have no basis.
    ASSERT_TRUE(m_context->m_bMultisampleTexture);
    Target ms(1, 32, 16, 16, MirelGL::bufFlagMultisample, 4), plain(1, 32, 16, 16);
    ASSERT_EQ(ms.store->CommitBuffer(m_context, &ms.buffer, 0), 0);
    ASSERT_EQ(plain.store->CommitBuffer(m_context, &plain.buffer, 0), 0);
    EXPECT_TRUE(ms.store->GetResource(m_context)->multisample);
    EXPECT_EQ(ms.store->GetResource(m_context)->layers, 4);
    auto* fb = new MGLOpenGLFrameBuffer;
    fb->BindTargets(ms.store, nullptr);
    EXPECT_EQ(MirelGL::glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    EXPECT_TRUE(fb->IsMultisample());
    uint8_t on = 0;
    MirelGL::glGetBooleanv(gl::MULTISAMPLE, &on);
    EXPECT_EQ(on, 1);
    // The same frame buffer object moves from a multisample to a plain target. Both the GL state
    // and the context's own flag must follow, since a flag out of step with GL would mislead later
    // state changes.
    fb->BindTargets(plain.store, nullptr);
    MirelGL::glGetBooleanv(gl::MULTISAMPLE, &on);
    EXPECT_EQ(on, 0);
    EXPECT_FALSE(m_context->m_bMultisample);
    fb->Unbind();
    delete fb;
  });
}

// Mesa's blitter leaks inside the driver under LeakSanitizer (every blit,
// multisample or not), so the blit call is recorded here instead of run:
// what reaches GL, and the bindings around it.
struct BlitRecorder {
  // The hook is a plain function pointer and carries no object, so what it sees is kept in
  // statics. One recorder may therefore be alive at a time.
  static inline int calls = 0;
  static inline gl::GLenum filter = 0;
  static inline GLint drawBinding = -1, readBinding = -1;
  static inline void (*real)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, gl::GLbitfield,
                             gl::GLenum) = nullptr;
  static void Hook(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, gl::GLbitfield, gl::GLenum f) {
    ++calls;
    filter = f;
    // The bindings are queried during the call itself, because ResolveTo binds its own frame
    // buffer again before it returns and a later query would miss the blit's state.
    MirelGL::glGetIntegerv(gl::DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    MirelGL::glGetIntegerv(gl::READ_FRAMEBUFFER_BINDING, &readBinding);
  }
  BlitRecorder() {
    // The count starts anew with each recorder, while the filter and the bindings keep their last
    // values until the next blit.
    calls = 0;
    real = MirelGL::glBlitFramebuffer;
    MirelGL::glBlitFramebuffer = &Hook;
  }
  // Puts the real entry point back at the end of the scope, so later code does not blit into the
  // recorder.
  ~BlitRecorder() { MirelGL::glBlitFramebuffer = real; }
};

TEST_F(OpenGLFrameBufferTest, ResolveBindsBothSidesAndComesBack) {
  OnDevice([&] {
    Target ms(1, 32, 16, 16, MirelGL::bufFlagMultisample, 4), plain(1, 32, 16, 16);
    ASSERT_EQ(ms.store->CommitBuffer(m_context, &ms.buffer, 0), 0);
    ASSERT_EQ(plain.store->CommitBuffer(m_context, &plain.buffer, 0), 0);
    auto* source = new MGLOpenGLFrameBuffer;
    auto* destination = new MGLOpenGLFrameBuffer;
    destination->BindTargets(plain.store, nullptr);
    // The source is bound last, so it is the current frame buffer when the resolve starts and the
    // one expected back afterwards.
    source->BindTargets(ms.store, nullptr);
    {
      BlitRecorder recorder;
      source->ResolveTo(destination->GetName(), 0, 0, 16, 16, 0, 0, 16, 16);
      EXPECT_EQ(BlitRecorder::calls, 1);
      EXPECT_EQ(BlitRecorder::filter, gl::NEAREST);
      EXPECT_EQ(uint32_t(BlitRecorder::readBinding), source->GetName());
      EXPECT_EQ(uint32_t(BlitRecorder::drawBinding), destination->GetName());
      // Halving the size to 8 x 8 needs pixels blended, so the filter has to change from nearest
      // to linear.
      source->ResolveTo(destination->GetName(), 0, 0, 16, 16, 0, 0, 8, 8);
      EXPECT_EQ(BlitRecorder::filter, gl::LINEAR);
    }
    GLint bound = 0;
    // In GL, FRAMEBUFFER_BINDING is another name for the draw binding. This shows that drawing
    // goes to the source again and no longer to the resolve's destination.
    MirelGL::glGetIntegerv(gl::FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(uint32_t(bound), source->GetName());
    uint8_t on = 0;
    MirelGL::glGetBooleanv(gl::MULTISAMPLE, &on);
    EXPECT_EQ(on, 1) << "the multisample state comes back after the blit";
    destination->Unbind();
    delete source;
    delete destination;
  });
}

TEST(OpenGLFrameBufferFilter, NearestOnlyForEqualSizes) {
  // Sizes count, not positions: 0 to 16 and 8 to 24 are both 16 long.
  EXPECT_EQ(MGLOpenGLFrameBuffer::ResolveFilter(0, 0, 16, 16, 8, 8, 24, 24), gl::NEAREST);
  EXPECT_EQ(MGLOpenGLFrameBuffer::ResolveFilter(0, 0, 16, 16, 0, 0, 32, 32), gl::LINEAR);
  // The extreme case: -1 - INT32_MIN is 2147483647, the same width as 0 to INT32_MAX, and the
  // heights are both 1. The widths must be compared without overflow on the way.
  EXPECT_EQ(MGLOpenGLFrameBuffer::ResolveFilter(INT32_MIN, 0, -1, 1, 0, 0, INT32_MAX, 1), gl::NEAREST);
}

// Counts glDeleteFramebuffers names from any thread.
struct FrameBufferDeletes {
  // Atomic because the hook runs on the context's thread while the test thread reads the count. It
  // adds up names and not calls, so one call that deletes two frame buffers counts as two.
  static inline std::atomic<int> names{0};
  static inline void (*real)(gl::GLsizei, const gl::GLuint*) = nullptr;
  static void Hook(gl::GLsizei n, const gl::GLuint* f) {
    names += n;
    real(n, f);
  }
  FrameBufferDeletes() {
    names = 0;
    real = MirelGL::glDeleteFramebuffers;
    MirelGL::glDeleteFramebuffers = &Hook;
  }
  ~FrameBufferDeletes() { MirelGL::glDeleteFramebuffers = real; }
};

// Deleted on a thread without a current context, the object goes to its
// context's thread; after the context is gone, nothing is posted at all.
TEST_F(OpenGLFrameBufferTest, ReleaseFromAnotherThreadAndAfterTheContext) {
  // Installed before either object exists and removed when the test body ends, so deletions from
  // the later fixture teardown are not counted.
  FrameBufferDeletes deletes;
  auto* posted = new MGLOpenGLFrameBuffer;
  auto* orphan = new MGLOpenGLFrameBuffer;
  OnDevice([&] {
    ASSERT_EQ(posted->CreateFrameBuffer(), 0);
    ASSERT_EQ(orphan->CreateFrameBuffer(), 0);
  });
  // The precondition of the whole test: with a context current here, the delete below would take
  // the direct path and nothing would be posted.
  ASSERT_EQ(MirelGL::MGLOpenGLContext::FindCurrent(), nullptr);
  delete posted;
  // The deletion is queued by now but may not have run. Reading the count without this wait would
  // race with the context's thread.
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
  EXPECT_EQ(FrameBufferDeletes::names.load(), 1);
  // Stopping the context deletes the orphan's GL name and clears its name and context pointer. The
  // delete that follows finds nothing left to release, and the count stays at 2.
  m_context->Stop();
  EXPECT_EQ(FrameBufferDeletes::names.load(), 2) << "the teardown deletes the other";
  EXPECT_EQ(orphan->GetName(), 0u);
  EXPECT_EQ(orphan->GetContext(), nullptr);
  delete orphan;
  EXPECT_EQ(FrameBufferDeletes::names.load(), 2);
}

}  // namespace
