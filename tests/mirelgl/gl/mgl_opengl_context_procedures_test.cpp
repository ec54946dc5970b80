// Work handed to the device thread: the adaptive budget of image commits
// (through a test clock), time-outs, vertex buffer commits, compute
// compiles and jobs offered to a stopped device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "support/gl_device_test.h"
#include "system/s_synchronism.h"

namespace mgl_opengl_context_procedures_test {

using MirelGL::MGLOpenGLContext;
namespace gl = platform::gl;

// The view and model setters do nothing here, because these tests only compile, load and release
// programs. The link count lets a test tell one link from a repeated one.
class ComputeProgram : public MirelGL::MGLOpenGLShaderProgram {
 public:
  using MGLOpenGLShaderProgram::MGLOpenGLShaderProgram;
  void SetPerspectiveView(const MirelGL::S4DFloatMatrix&) override {}
  void SetViewParameters(float, float, float) override {}
  void SetModelView(const MirelGL::S4DFloatMatrix&, bool) override {}
  void OnLinked() override { ++linked; }
  int linked = 0;
};

// Below 2 ms the budget is multiplied by four, from 2 to 16 ms it stays, and above that it is
// divided. The divisors fit ms / 16 rounded up: 20 ms gives 2 and 100 ms gives 7. The result never
// drops under 16384, so 20000 after 1000 ms ends there instead of at 317. A budget of 0x80000000
// stays as it is, since four times that does not fit 32 bits.
TEST(CommitBudget, NextStep) {
  struct Case {
    uint32_t budget;
    double ms;
    uint32_t next;
  } cases[] = {
      {0x100000, 0.5, 0x400000},  {0x100000, 1.99, 0x400000}, {0x100000, 2.0, 0x100000},
      {0x100000, 16.0, 0x100000}, {0x100000, 20.0, 0x80000},  {0x100000, 100.0, 0x100000 / 7},
      {20000, 1000.0, 16384},     {16384, 40.0, 16384},       {0x80000000u, 1.0, 0x80000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(MGLOpenGLContext::NextCommitBudget(c.budget, c.ms), c.next) << c.ms;
}

// Heights of the glTexSubImage2D calls, from the device thread.
struct BandRecorder {
  // Pushed on the GL thread while the test thread sums them.
  static inline std::mutex lock;
  static inline std::vector<int32_t> heights;
  // The entry point found at construction. The hook is a plain function pointer without an object,
  // so what it needs has to be static.
  static inline void (*real)(gl::GLenum, gl::GLint, gl::GLint, gl::GLint, gl::GLsizei, gl::GLsizei, gl::GLenum,
                             gl::GLenum, const void*) = nullptr;
  static void Hook(gl::GLenum t, gl::GLint l, gl::GLint x, gl::GLint y, gl::GLsizei w, gl::GLsizei h, gl::GLenum f,
                   gl::GLenum ty, const void* p) {
    {
      std::lock_guard<std::mutex> hold(lock);
      heights.push_back(h);
    }
    // Forwarded after the lock is released, so that a long upload does not hold up Total on the
    // test thread. A height is therefore counted when its upload begins, not when it ends.
    real(t, l, x, y, w, h, f, ty, p);
  }
  BandRecorder() {
    heights.clear();
    // Saved before the hook goes in, because Hook calls through it from the first upload on.
    real = MirelGL::glTexSubImage2D;
    MirelGL::glTexSubImage2D = &Hook;
  }
  ~BandRecorder() { MirelGL::glTexSubImage2D = real; }
  static int32_t Total() {
    std::lock_guard<std::mutex> hold(lock);
    int32_t sum = 0;
    for (int32_t h : heights) sum += h;
    return sum;
  }
};

// Step times the test decides: fast, slow, very slow twice, then fast.
struct ScriptedClock {
  static inline std::atomic<int> step{0};
  static double Elapsed(MSystem::SStopWatch&) {
    static constexpr double kTimes[] = {1.0, 20.0, 1000.0, 1000.0};
    const int i = step++;
    // Past the table a step takes 1 ms, so the budget grows again and the rest of the image needs
    // few bands.
    return i < 4 ? kTimes[i] : 1.0;
  }
  ScriptedClock() {
    // Reset before the clock is installed, so that the first step read is the 1.0 of the table.
    step = 0;
    MGLOpenGLContext::SetCommitClock(&Elapsed);
  }
  ~ScriptedClock() { MGLOpenGLContext::SetCommitClock(nullptr); }
};

class ContextProceduresTest : public test_support::GlDeviceTest {
 protected:
  // Waits until the device's queue holds nothing more for the image.
  void DrainUntil(const std::function<bool()>& done) {
    // One wait is not taken as proof that the image is through: the condition is asked again after
    // each, for up to 10000 rounds, so a commit that stops short ends in a failed check instead of
    // a hang. A failing ASSERT leaves only this helper, and the calling test runs on.
    for (int i = 0; i < 10000 && !done(); ++i) ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  }
};

TEST_F(ContextProceduresTest, BudgetedCommitAdaptsToTheStepTimes) {
  // 2048 lines of 8 KiB: 16 MiB, so each budget is a whole number of lines.
  auto* image = new MirelGL::MGLSmartImage;
  ASSERT_EQ(image->CreateImage(2048, 2048, MirelGL::formatARGB, 32, 0), 0);
  std::memset(image->GetBuffer()->pixels, 0x5A, size_t(image->GetBuffer()->info.pitchLine) * 2048);
  {
    // The recorder and the clock live in this inner scope, so both hooks are taken out before the
    // texture is looked at below.
    BandRecorder bands;
    ScriptedClock clock;
    EXPECT_EQ(m_context->CommitImage(image, 60000), 0);
    DrainUntil([] { return BandRecorder::Total() >= 2048; });
    // Fatal on failure, because the checks below index up to the fifth band.
    ASSERT_GE(BandRecorder::heights.size(), 5u);
    // 1 MiB, then x4 after 1 ms, / 2 after 20 ms, / 63 after 1 s, then the 16 KiB floor.
    EXPECT_EQ(BandRecorder::heights[0], 128);
    // At 8 KiB a line, 4 MiB is 512 lines and the following 2 MiB is 256. The fourth band, 2 MiB /
    // 63 = 33288 bytes or four whole lines, is not checked; another division by 63 falls under the
    // floor, and 16 KiB is two lines.
    EXPECT_EQ(BandRecorder::heights[1], 512);
    EXPECT_EQ(BandRecorder::heights[2], 256);
    EXPECT_EQ(BandRecorder::heights[4], 2);
    for (int32_t h : BandRecorder::heights) EXPECT_GE(h, 2);
    // The bands add up to the image height exactly, so a band sent twice or left out would show.
    EXPECT_EQ(BandRecorder::Total(), 2048);
  }
  OnDevice([&] {
    auto* r = MirelGL::MGLOpenGLTextureBuffer::GetResourceForImage(m_context, image, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->texture, 0u);
  });
  delete image;
}

TEST_F(ContextProceduresTest, AnExpiredTimeOutStillCommitsLater) {
  auto* image = new MirelGL::MGLSmartImage;
  ASSERT_EQ(image->CreateImage(64, 64, MirelGL::formatARGB, 32, 0), 0);
  // The device is busy until the test lets it go.
  MSystem::SSignalEvent go;
  go.Create(0);
  test_support::FunctionProcedure blocker([&] { go.Wait(-1); });
  // The procedure is on this test's stack and the device runs it later, so the test has to wait
  // for the queue before it returns.
  ASSERT_EQ(m_context->Procedure(&blocker, MirelGL::S3DRenderDevice::procedureAsync), 0);
  BandRecorder bands;
  // The 30 ms run out while the blocker holds the device thread, which gives 4. The commit stays
  // queued and still reads the image, so the image must not be deleted yet.
  EXPECT_EQ(m_context->CommitImage(image, 30), 4);
  EXPECT_TRUE(BandRecorder::heights.empty());
  go.SetSignal();
  DrainUntil([] { return BandRecorder::Total() >= 64; });
  EXPECT_EQ(BandRecorder::Total(), 64);
  // The queue has to be empty before the event is closed and the image deleted, as the blocker and
  // the commit use them.
  EXPECT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  go.Close();
  delete image;
}

TEST_F(ContextProceduresTest, VertexBufferCommits) {
  EXPECT_EQ(m_context->CommitVertexBuffer(nullptr, 1000), 1);
  MirelGL::S3DRenderBuffer buffer;
  std::vector<MirelGL::S4DFloatVector> positions(6);
  std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 6, 6, positions.data(), nullptr, nullptr, nullptr, indices.data()),
            0);
  // From this thread, waited for; and posted without a wait.
  EXPECT_EQ(m_context->CommitVertexBuffer(&buffer, 10000), 0);
  auto* vb = MirelGL::MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  ASSERT_NE(vb->GetFirstResource(), nullptr);
  EXPECT_NE(vb->GetFirstResource()->vertexBuffer, 0u);
  EXPECT_EQ(vb->GetFirstResource()->dirtyFlags, 0u);
  // Makes the buffer dirty again, so that the clean flags below can only come from the second
  // commit.
  vb->MarkDirty(0, 1, MirelGL::MGLOpenGLVertexBuffer::uploadIndices);
  // With a time-out of 0 the call returns 0 once the work is posted. The flags may be read only
  // after the wait that follows.
  EXPECT_EQ(m_context->CommitVertexBuffer(&buffer, 0), 0);
  EXPECT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  EXPECT_EQ(vb->GetFirstResource()->dirtyFlags, 0u);
  // The records go with the context's thread before the buffer goes.
  OnDevice([&] { vb->OnClearBuffer(&buffer); });
}

TEST_F(ContextProceduresTest, ComputeDescriptions) {
  MirelGL::S3DRenderDevice::ProgramDescription description;
  description.programType = 1;
  description.localSize[0] = 8;
  description.localSize[1] = 1;
  description.localSize[2] = 1;
  description.compute.text =
      "layout(r32f) uniform writeonly image2D u_out;\r\n"
      "void main() { imageStore(u_out, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }\r\n";
  ComputeProgram refused(m_context), built(m_context), fromAnotherThread(m_context);
  OnDevice([&] {
    description.language = 0;
    // Language 0 is refused with -1 and leaves no GL program, so the same object can be offered
    // again below.
    EXPECT_EQ(m_context->CompileCustomShader(&refused, &description, nullptr), -1);
    EXPECT_EQ(refused.GetProgram(), 0u);
    description.language = 1;
    EXPECT_EQ(m_context->CompileCustomShader(&built, &description, nullptr), 0);
    EXPECT_TRUE(built.IsCompute());
    EXPECT_EQ(built.GetLocalSize()[0], 8);
    EXPECT_EQ(built.linked, 1);
    // Other program types belong to the custom shader class.
    MirelGL::S3DRenderDevice::ProgramDescription shading;
    // A description whose program type was not set to 1 is turned down with 1, which differs from
    // the -1 of the language check.
    EXPECT_EQ(m_context->CompileCustomShader(&refused, &shading, nullptr), 1);
  });
  EXPECT_EQ(m_context->CompileCustomShader(&fromAnotherThread, &description, nullptr), 0);
  EXPECT_TRUE(fromAnotherThread.IsCompute());
  // A binary of the built program loads through the device from here.
  MirelGL::S3DShaderBinary binary;
  ASSERT_EQ(built.GetProgramBinary(&binary), 0);
  ComputeProgram loaded(m_context);
  EXPECT_EQ(m_context->LoadCustomShader(&loaded, &binary, nullptr), 0);
  EXPECT_NE(loaded.GetProgram(), 0u);
  OnDevice([&] {
    // The programs are locals that die on the test thread, so their GL objects are given back on
    // the device thread first.
    for (ComputeProgram* p : {&built, &fromAnotherThread, &loaded}) p->ReleaseObjects();
  });
}

TEST_F(ContextProceduresTest, AStoppedDeviceRefusesAtOnce) {
  MirelGL::MGLOpenGLRenderThreadContext stopped;
  ASSERT_EQ(stopped.Start(), 0);
  stopped.Stop();
  ComputeProgram program(&stopped);
  MirelGL::S3DRenderDevice::ProgramDescription description;
  description.programType = 1;
  MirelGL::S3DShaderBinary binary;
  EXPECT_EQ(stopped.CompileCustomShader(&program, &description, nullptr), 1);
  EXPECT_EQ(stopped.LoadCustomShader(&program, &binary, nullptr), 1);
  EXPECT_EQ(stopped.MakeDefaultProgram(0), 1);
  MirelGL::MGLSmartImage image;
  ASSERT_EQ(image.CreateImage(8, 8, MirelGL::formatARGB, 32, 0), 0);
  EXPECT_EQ(stopped.CommitImage(&image, 1000), 1);
  // A stopped device answers 1 even where no wait was asked for, so posting does not count as
  // success.
  EXPECT_EQ(stopped.CommitImage(&image, 0), 1);
}

}  // namespace
