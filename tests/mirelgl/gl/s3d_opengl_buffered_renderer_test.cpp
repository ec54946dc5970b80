// The buffered OpenGL renderer on a render-thread context: coalesced
// flushes, synchronous finishing, flushes on the rendering thread, copies,
// renderer switches, frames equal to the direct renderer's, targets changed
// between playbacks, and the renderer without any context.
#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "direct_renderer_test_support.h"
#include "platform/clock.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "system/s_synchronism.h"

namespace s3d_opengl_buffered_renderer_test {

using namespace MirelGL;
using DirectRendererTest::Near;
using DirectRendererTest::ReadBack;
using test_support::FunctionProcedure;

constexpr int32_t kSize = 32;

// A target image with no pixels written: nothing waits to be uploaded
// over what the renderers draw into its texture.
MGLSmartImage* NewTarget() {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(kSize, kSize, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

class BufferedRendererTest : public test_support::GlDeviceTest {
 protected:
  // What a renderer's frame buffer holds (device thread).
  static std::vector<uint32_t> FrameOf(S3DOpenGLDirectlyRenderer& r) {
    MGLOpenGLContext::FindCurrent()->BindFrameBuffer(&r.GetFrameBuffer());
    return ReadBack(kSize, kSize);
  }
  // Finishes the frame from the device thread (the drawing happens inside
  // the GL library's leak scope) and reads the embedded renderer's frame.
  std::vector<uint32_t> FinishAndRead(S3DOpenGLBufferedRenderer& r, int32_t expected = 0) {
    std::vector<uint32_t> px;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      EXPECT_EQ(r.Finish(), expected);
      px = FrameOf(r.GetEmbeddedRenderer());
    });
    return px;
  }
};

TEST_F(BufferedRendererTest, ClassAndDevice) {
  S3DRenderContextInterface* made = m_context->NewRenderer();
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DOpenGLBufferedRenderer");
  EXPECT_TRUE(made->IsKindOf(&S3DRenderBufferedContext::m_RuntimeClass));
  EXPECT_EQ(made->GetRenderDevice(0), m_context);
  S3DRenderDevice plain;
  EXPECT_EQ(made->SetRenderDevice(&plain, 0, 0), 3);
  EXPECT_EQ(made->SetRenderDevice(nullptr, 0, 0), 3);
  EXPECT_EQ(made->SetRenderDevice(m_context, 0, 0), 0);
  uint32_t words[S3DOpenGLDirectlyRenderer::kCapacityWords] = {};
  EXPECT_EQ(made->GetRenderingCapacity(words), 0);
  EXPECT_EQ(words[0] & 3u, 3u);
  EXPECT_EQ(words[2] & 1u, 1u);
  EXPECT_NE(words[5], 0u) << "the context's largest texture";
  delete made;
}

TEST_F(BufferedRendererTest, FlushesOfABoundRendererShareOnePlayback) {
  MGLSmartImage* image = NewTarget();
  {
    S3DOpenGLBufferedRenderer renderer(m_context);
    renderer.AttachTargetImage(image, nullptr, nullptr);
    OnDevice([&] {
      // A first draw inside the GL library's leak scope: what it keeps
      // from its first use is not reported against the playback below.
      platform::LibraryStartupLeaks mesa;
      EXPECT_EQ(renderer.BindToContext(m_context), 0);
      renderer.FillRectangle(0, 0, 1, 1, 0xFF000000u, 0, paintDelayable);
      EXPECT_EQ(renderer.FlushSync(), 0);
    });
    EXPECT_EQ(renderer.BindToContext(m_context), 3) << "off the rendering thread";
    ASSERT_EQ(m_context->GetCurrentRenderer(), &renderer);
    // The device thread waits on a gate while the flushes come.
    MSystem::SSignalEvent gate;
    ASSERT_EQ(gate.Create(0), 0);
    FunctionProcedure blocker([&] { gate.Wait(-1); });
    ASSERT_EQ(m_context->Procedure(&blocker, S3DRenderDevice::procedureAsync), 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(renderer.FillRectangle(i * 4, 0, 4, 4, 0xFFFF0000u, 0, paintDelayable), 0);
      renderer.Flush();
    }
    EXPECT_EQ(renderer.GetPostedPlaybacks(), 1u);
    EXPECT_EQ(renderer.GetPendingFlushes(), 3);
    gate.SetSignal();
    ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(-1), 0);
    EXPECT_EQ(renderer.GetLastReplayCount(), 3u);
    EXPECT_EQ(renderer.GetPendingFlushes(), 0);
    EXPECT_EQ(m_context->GetCurrentRenderer(), &renderer) << "a non-final playback stays bound";
    const std::vector<uint32_t> px = FinishAndRead(renderer);
    EXPECT_EQ(m_context->GetCurrentRenderer(), nullptr) << "the final playback unbinds";
    EXPECT_EQ(px[2 * kSize + 1], 0xFFFF0000u);
    EXPECT_EQ(px[2 * kSize + 10], 0xFFFF0000u);
    renderer.DetachTargetImage();
    gate.Close();
  }
  delete image;
}

TEST_F(BufferedRendererTest, NothingToDoPostsNothing) {
  S3DOpenGLBufferedRenderer renderer(m_context);
  EXPECT_EQ(renderer.Finish(), 0);
  EXPECT_EQ(renderer.Flush(), 0);
  EXPECT_EQ(renderer.GetPostedPlaybacks(), 0u);
  // A flush on the rendering thread itself: the next playback takes it.
  MGLSmartImage* image = NewTarget();
  renderer.AttachTargetImage(image, nullptr, nullptr);
  OnDevice([&] {
    renderer.FillClearTarget(0xFF0000FFu, 0);
    EXPECT_EQ(renderer.Flush(), 0);
  });
  EXPECT_EQ(renderer.GetPostedPlaybacks(), 0u);
  EXPECT_FALSE(renderer.IsRecordingEmpty());
  EXPECT_EQ(FinishAndRead(renderer)[0], 0xFF0000FFu);
  renderer.DetachTargetImage();
  delete image;
}

TEST_F(BufferedRendererTest, CopiesTakeOnlyBufferedSources) {
  MGLSmartImage* a = NewTarget();
  MGLSmartImage* b = NewTarget();
  {
    S3DOpenGLBufferedRenderer source(m_context), target(m_context);
    S3DOpenGLDirectlyRenderer direct;
    EXPECT_EQ(target.CopyTargetImage(&direct, 1, 0, 0, nullptr), 3);
    EXPECT_EQ(target.CopyTargetImage(nullptr, 1, 0, 0, nullptr), 3);
    source.AttachTargetImage(a, nullptr, nullptr);
    target.AttachTargetImage(b, nullptr, nullptr);
    source.FillClearTarget(0xFF00FF00u, 0);
    target.FillClearTarget(0xFF0000FFu, 0);
    const MGLImageRect rect(0, 0, 8, 8);
    int32_t copied = -1;
    std::vector<uint32_t> px;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      // On the rendering thread the source is played back at once.
      copied = target.CopyTargetImage(&source, 1, 4, 4, &rect);
      px = FrameOf(target.GetEmbeddedRenderer());
    });
    EXPECT_EQ(copied, 0);
    FinishAndRead(target);
    FinishAndRead(source);
    EXPECT_EQ(px[5 * kSize + 5], 0xFF00FF00u) << "copied";
    EXPECT_EQ(px[20 * kSize + 20], 0xFF0000FFu);
    source.DetachTargetImage();
    target.DetachTargetImage();
  }
  delete a;
  delete b;
}

TEST_F(BufferedRendererTest, SwitchesAreCountedOnlyBetweenRenderers) {
  S3DOpenGLBufferedRenderer one(m_context), two(m_context);
  const uint32_t start = m_context->GetRendererSwitchCount();
  struct Step {
    S3DOpenGLBufferedRenderer* renderer;
    uint32_t switches;  // counted so far
  } steps[] = {{&one, 1}, {&one, 1}, {&two, 2}, {&one, 3}};
  for (const Step& s : steps) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      EXPECT_EQ(s.renderer->FlushSync(), 0);
    });
    EXPECT_EQ(m_context->GetRendererSwitchCount() - start, s.switches);
    EXPECT_EQ(m_context->GetCurrentRenderer(), s.renderer);
  }
}

// The same calls drawn directly and through the buffer give the same
// frame.
TEST_F(BufferedRendererTest, FrameEqualsTheDirectRenderersFrame) {
  MGLSmartImage* direct = NewTarget();
  MGLSmartImage* buffered = NewTarget();
  S3DMaterial material;
  const float screen[3] = {16.0f, 16.0f, 512.0f};
  const S3DColor colors[3] = {{0, 0x40C020u}, {0, 0x40C020u}, {0, 0x40C020u}};
  const S4DFloatVector tri[3] = {{-4, 2, 512, 1}, {12, 2, 512, 1}, {4, 12, 512, 1}};
  const uint32_t index[3] = {0, 1, 2};
  std::vector<uint32_t> want, got;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    S3DOpenGLDirectlyRenderer r;
    ASSERT_EQ(r.AttachTargetImage(direct, nullptr, nullptr), 0);
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.FillClearTarget(0xFF102030u, 0);
    r.FillRectangle(4, 4, 10, 8, 0xFFFF8040u, 0, 0);
    r.FillRectangle(22, 2, 8, 6, 0xFF2060A0u, 0, paintDelayable);
    r.Begin3DRenderer(0);
    r.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, colors, index);
    r.End3DRenderer(0);
    r.Finish();
    want = FrameOf(r);
    r.DetachTargetImage();
  });
  {
    S3DOpenGLBufferedRenderer r(m_context);
    r.AttachTargetImage(buffered, nullptr, nullptr);
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.FillClearTarget(0xFF102030u, 0);
    r.FillRectangle(4, 4, 10, 8, 0xFFFF8040u, 0, 0);
    r.FillRectangle(22, 2, 8, 6, 0xFF2060A0u, 0, paintDelayable);
    r.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, colors, index);
    got = FinishAndRead(r);
    r.DetachTargetImage();
  }
  ASSERT_EQ(want.size(), got.size());
  int differing = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (!Near(want[i], got[i], 1)) {
      if (differing++ < 8) ADD_FAILURE() << "pixel " << i % kSize << "," << i / kSize << std::hex << ": " << want[i]
                                         << " != " << got[i];
    }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(want[6 * kSize + 6], 0xFFFF8040u) << "the scene drew";
  delete direct;
  delete buffered;
}

TEST_F(BufferedRendererTest, ATargetChangedBetweenPlaybacksIsDrawnInto) {
  MGLSmartImage* a = NewTarget();
  MGLSmartImage* b = NewTarget();
  {
    S3DOpenGLBufferedRenderer r(m_context);
    r.AttachTargetImage(a, nullptr, nullptr);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      r.FillClearTarget(0xFFFF0000u, 0);
      EXPECT_EQ(r.FlushSync(), 0);  // draws into a and stays bound
      EXPECT_EQ(r.GetEmbeddedRenderer().GetTargetImage(), a);
      EXPECT_EQ(FrameOf(r.GetEmbeddedRenderer())[40], 0xFFFF0000u);
    });
    ASSERT_EQ(m_context->GetCurrentRenderer(), &r);
    r.AttachTargetImage(b, nullptr, nullptr);
    r.FillClearTarget(0xFF00FF00u, 0);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      EXPECT_EQ(r.FlushSync(), 0);
      EXPECT_EQ(r.GetEmbeddedRenderer().GetTargetImage(), b) << "the bound renderer takes the new target";
      EXPECT_EQ(FrameOf(r.GetEmbeddedRenderer())[40], 0xFF00FF00u);
    });
    // What was recorded before a change of target still goes to the old one.
    r.AttachTargetImage(a, nullptr, nullptr);
    r.FillClearTarget(0xFF0000FFu, 0);
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      r.AttachTargetImage(b, nullptr, nullptr);
      EXPECT_EQ(r.GetEmbeddedRenderer().GetTargetImage(), a);
      EXPECT_EQ(FrameOf(r.GetEmbeddedRenderer())[40], 0xFF0000FFu);
    });
    FinishAndRead(r);
    OnDevice([&] { EXPECT_EQ(r.GetEmbeddedRenderer().GetTargetImage(), b); });
    r.DetachTargetImage();
  }
  delete a;
  delete b;
}

TEST_F(BufferedRendererTest, ProceduresRunAfterThePlaybackOnTheRenderingThread) {
  S3DOpenGLBufferedRenderer r(m_context);
  bool onDevice = false;
  FunctionProcedure posted([&] { onDevice = m_context->IsOnRenderThread(); });
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    EXPECT_EQ(r.PostProcedure(&posted), 0);
  });
  EXPECT_TRUE(onDevice);
  EXPECT_EQ(m_context->GetCurrentRenderer(), nullptr) << "queued work unbinds";
  EXPECT_EQ(r.PostProcedure(nullptr), 3);
  EXPECT_EQ(r.QueueProcedure(nullptr), 3);
  EXPECT_EQ(r.CallOnRenderDevice(nullptr, nullptr), 1);
  struct Probe {
    static int32_t Run(void* flag) {
      *static_cast<bool*>(flag) = MGLOpenGLContext::FindCurrent() != nullptr;
      return 7;
    }
  };
  bool ranThere = false;
  EXPECT_EQ(r.CallOnRenderDevice(&Probe::Run, &ranThere), 7);
  EXPECT_TRUE(ranThere);
}

// Off the rendering thread the perspective matrix is the embedded
// renderer's for the same parameters.
TEST_F(BufferedRendererTest, PerspectiveMatrixMatchesTheEmbeddedRenderers) {
  MGLSmartImage* image = NewTarget();
  const float screen[3] = {10.0f, 20.0f, 300.0f};
  S3DOpenGLBufferedRenderer r(m_context);
  r.AttachTargetImage(image, nullptr, nullptr);
  r.SetProjectionScreen(screen, 1.0, 1.0);
  r.SetZClipRange(2.0, 900.0);
  S4DFloatMatrix mine;
  ASSERT_TRUE(r.GetPerspectiveMatrix(mine));
  S4DFloatMatrix theirs;
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    EXPECT_EQ(r.FlushSync(), 0);  // binds: the embedded renderer has the parameters
    ASSERT_TRUE(r.GetPerspectiveMatrix(theirs));
  });
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(mine.m[i][j], theirs.m[i][j]) << i << "," << j;
  EXPECT_FLOAT_EQ(theirs.m[0][0], 300.0f / 16.0f);
  r.DetachTargetImage();
  delete image;
}

// A renderer deleted while its playback waits in the device's queue waits
// for it: the playback never runs on a deleted renderer.
TEST_F(BufferedRendererTest, DeletedWhileAPlaybackIsQueued) {
  MGLSmartImage* image = NewTarget();
  OnDevice([&] {
    platform::LibraryStartupLeaks mesa;
    S3DOpenGLBufferedRenderer warm(m_context);
    warm.AttachTargetImage(image, nullptr, nullptr);
    warm.FillClearTarget(0xFF000000u, 0);
    warm.Finish();
    warm.DetachTargetImage();
  });
  MSystem::SSignalEvent gate;
  ASSERT_EQ(gate.Create(0), 0);
  FunctionProcedure blocker([&] { gate.Wait(-1); });
  auto* renderer = new S3DOpenGLBufferedRenderer(m_context);
  renderer->AttachTargetImage(image, nullptr, nullptr);
  ASSERT_EQ(m_context->Procedure(&blocker, S3DRenderDevice::procedureAsync), 0);
  renderer->FillClearTarget(0xFF00FF00u, 0);
  renderer->Flush();
  ASSERT_EQ(renderer->GetPostedPlaybacks(), 1u);
  // Whenever the gate opens, the deletion waits for the queued playback.
  std::thread opener([&] {
    platform::Sleep(20);
    gate.SetSignal();
  });
  delete renderer;
  opener.join();
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(-1), 0);
  gate.Close();
  delete image;
}

// Without any context nothing is drawn: Finish and FlushSync answer 1.
TEST(BufferedRendererWithoutContext, FinishesAnswerOne) {
  S3DOpenGLBufferedRenderer r(nullptr);
  EXPECT_EQ(r.Finish(), 0) << "nothing recorded";
  r.FillClearTarget(0xFF000000u, 0);
  EXPECT_EQ(r.Flush(), 0);
  EXPECT_EQ(r.GetPostedPlaybacks(), 0u);
  EXPECT_EQ(r.Finish(), 1);
  EXPECT_EQ(r.FlushSync(), 1);
  EXPECT_EQ(r.GetRenderDevice(0), nullptr);
  struct Plain {
    static int32_t Run(void*) { return 5; }
  };
  EXPECT_EQ(r.CallOnRenderDevice(&Plain::Run, nullptr), 5) << "called directly";
  // A posted procedure that no playback ran is the caller's again.
  bool ran = false;
  FunctionProcedure posted([&] { ran = true; });
  EXPECT_EQ(r.PostProcedure(&posted), 1);
  EXPECT_FALSE(ran);
  // A copy that cannot run goes at once.
  S3DOpenGLBufferedRenderer source(nullptr);
  EXPECT_EQ(r.CopyTargetImage(&source, 1, 0, 0, nullptr), 1);
  uint32_t words[16];
  EXPECT_EQ(r.GetRenderingCapacity(words), 0);
  EXPECT_EQ(words[0], 3u);
}

// The render context kind 3 is the buffered renderer of the process's
// first OpenGL context, directly and through the proxy.
TEST_F(BufferedRendererTest, RenderContextKindThreeIsTheFirstContextsRenderer) {
  std::unique_ptr<S3DRenderContextInterface> made(S3DRenderContext::NewRenderContext(3));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&S3DOpenGLBufferedRenderer::m_RuntimeClass));
  EXPECT_EQ(made->GetRenderDevice(0), MGLOpenGLContext::GetChainFirst());
  made.reset();
  S3DRenderContext proxy(3);
  ASSERT_NE(proxy.GetRenderContext(), nullptr);
  EXPECT_EQ(S3DRenderContextInterface::FromCast(proxy.DynamicCast(&S3DOpenGLBufferedRenderer::m_RuntimeClass)),
            proxy.GetRenderContext());
}

}  // namespace
