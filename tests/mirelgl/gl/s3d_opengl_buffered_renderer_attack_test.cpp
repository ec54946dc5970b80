// Hostile use of the buffered OpenGL renderer: a renderer that was given
// no context, and one deleted by a procedure its own playback runs.
#include "common/mirelgl/gl/s3d_opengl_buffered_renderer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/mirelgl/mgl_smart_image.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "system/s_synchronism.h"

namespace s3d_opengl_buffered_renderer_attack_test {

using namespace MirelGL;
using test_support::FunctionProcedure;

MGLSmartImage* NewTarget() {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(16, 16, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

class BufferedRendererAttack : public test_support::GlDeviceTest {
 protected:
  // A first frame inside the GL library's leak scope: what the library
  // keeps from its first use is not reported against the test.
  void WarmUp() {
    MGLSmartImage* image = NewTarget();
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      S3DOpenGLBufferedRenderer warm(m_context);
      warm.AttachTargetImage(image, nullptr, nullptr);
      warm.FillRectangle(0, 0, 4, 4, 0xFFFF0000u, 0, 0);
      warm.Finish();
      warm.DetachTargetImage();
    });
    delete image;
  }
};

// A renderer made without a context plays on the first context of the
// chain and stays bound there; deleted, it must not stay named as the
// device thread's renderer (a later renderer at its address would be
// taken for it and drawn without its state).
TEST_F(BufferedRendererAttack, RendererWithoutItsOwnContextUnbindsWhenItGoes) {
  WarmUp();
  MGLSmartImage* image = NewTarget();
  auto* renderer = new S3DOpenGLBufferedRenderer(nullptr);
  renderer->AttachTargetImage(image, nullptr, nullptr);
  renderer->FillRectangle(0, 0, 4, 4, 0xFFFF0000u, 0, 0);
  EXPECT_EQ(renderer->FlushSync(), 0);
  const void* was = renderer;
  ASSERT_EQ(m_context->GetCurrentRenderer(), was) << "a non-final playback stays bound";
  EXPECT_EQ(renderer->GetRenderDevice(0), m_context) << "the context it was played on";
  delete renderer;
  EXPECT_EQ(m_context->GetCurrentRenderer(), nullptr);
  delete image;
}

// A procedure run by the renderer's playback deletes the renderer (a frame
// done, its renderer released): the playback ends there, the procedures
// after it go unrun (and are deleted), and the device thread lives on.
TEST_F(BufferedRendererAttack, ProcedureDeletingItsRendererEndsThePlayback) {
  WarmUp();
  MGLSmartImage* image = NewTarget();
  for (const bool async : {false, true}) {
    auto* renderer = new S3DOpenGLBufferedRenderer(m_context);
    renderer->AttachTargetImage(image, nullptr, nullptr);
    renderer->FillRectangle(0, 0, 4, 4, 0xFFFF0000u, 0, paintDelayable);
    std::atomic<bool> deleted{false}, after{false};
    MSystem::SSignalEvent done;
    ASSERT_EQ(done.Create(0), 0);
    ASSERT_EQ(renderer->QueueProcedure(new FunctionProcedure([&] {
                renderer->DetachTargetImage();
                delete renderer;
                deleted = true;
                done.SetSignal();
              })),
              0);
    ASSERT_EQ(renderer->QueueProcedure(new FunctionProcedure([&] { after = true; })), 0);
    if (async) {
      EXPECT_EQ(renderer->Flush(), 0);
    } else {
      EXPECT_EQ(renderer->FlushSync(), 0);
    }
    // The deleting renderer drains the device queue on the way (its posted
    // playbacks run first): a marker of this thread may run inside it, so
    // the procedure's own signal is waited for, then the rest of the queue.
    ASSERT_EQ(done.Wait(-1), 0);
    ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(-1), 0);
    done.Close();
    EXPECT_TRUE(deleted.load()) << "async " << async;
    EXPECT_FALSE(after.load()) << "async " << async;
    EXPECT_EQ(m_context->GetCurrentRenderer(), nullptr) << "async " << async;
    // The device thread still serves.
    bool served = false;
    OnDevice([&] { served = true; });
    EXPECT_TRUE(served) << "async " << async;
  }
  delete image;
}

// A copy runs on the destination's device thread; the source's embedded
// renderer and frame buffer belong to its own context's thread (frame
// buffers are not shared between GL contexts): a source drawing with
// another context is refused and left untouched.
TEST_F(BufferedRendererAttack, CopyFromARendererOfAnotherContextIsRefused) {
  WarmUp();
  MGLOpenGLRenderThreadContext other;
  ASSERT_EQ(other.Start(), 0);
  MGLSmartImage* a = NewTarget();
  MGLSmartImage* b = NewTarget();
  {
    S3DOpenGLBufferedRenderer source(&other), destination(m_context), sameContext(m_context);
    source.AttachTargetImage(a, nullptr, nullptr);
    destination.AttachTargetImage(b, nullptr, nullptr);
    sameContext.AttachTargetImage(a, nullptr, nullptr);
    EXPECT_EQ(destination.CopyTargetImage(&source, 1, 0, 0, nullptr), 3);
    EXPECT_EQ(source.GetEmbeddedRenderer().GetTargetImage(), nullptr) << "touched off its thread";
    EXPECT_EQ(destination.CopyTargetImage(&sameContext, 1, 0, 0, nullptr), 0) << "one context: copied";
    destination.Finish();
    source.DetachTargetImage();
    destination.DetachTargetImage();
    sameContext.DetachTargetImage();
  }
  other.Stop();
  delete a;
  delete b;
}

// A copy the device refuses answers 1 and is dropped: no later playback
// may run it (its source may be gone by then).
TEST_F(BufferedRendererAttack, ARefusedCopyNeverRunsLater) {
  WarmUp();
  MGLOpenGLRenderThreadContext later;  // refuses procedures until started
  MGLSmartImage* a = NewTarget();
  MGLSmartImage* b = NewTarget();
  {
    S3DOpenGLBufferedRenderer source(&later), destination(&later);
    source.AttachTargetImage(a, nullptr, nullptr);
    destination.AttachTargetImage(b, nullptr, nullptr);
    EXPECT_EQ(destination.CopyTargetImage(&source, 1, 0, 0, nullptr), 1);
    ASSERT_EQ(later.Start(), 0);
    destination.FillRectangle(0, 0, 4, 4, 0xFFFF0000u, 0, 0);
    EXPECT_EQ(destination.FlushSync(), 0);
    EXPECT_EQ(source.GetEmbeddedRenderer().GetTargetImage(), nullptr) << "the refused copy ran";
    destination.Finish();
    source.DetachTargetImage();
    destination.DetachTargetImage();
  }
  later.Stop();
  delete a;
  delete b;
}

}  // namespace
