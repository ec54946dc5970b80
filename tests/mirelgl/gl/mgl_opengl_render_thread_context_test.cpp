// The OpenGL context on its own device thread with Mesa's llvmpipe under
// SDL's offscreen driver: what set-up probes, the procedure modes, the
// worker thread, notifications and the GL call check on a real driver.
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "platform/ui_thread.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "support/gl_device_test.h"
#include "support/software_gl.h"
#include "system/s_file_interface.h"

namespace mgl_opengl_render_thread_context_test {

using MirelGL::MGLOpenGLContext;
using MirelGL::MGLOpenGLRenderThreadContext;
using MirelGL::S3DRenderDevice;
namespace gl = platform::gl;

using Call = test_support::FunctionProcedure;

// Counts its runs and its deletion.
struct Counted : MSystem::SProcedure {
  // Both counters are atomic and belong to the test: the device thread may raise them while the
  // test's thread reads them. They have to outlive the object, since the destructor still writes
  // through the pointer.
  std::atomic<int>* runs;
  std::atomic<int>* deletions;
  Counted(std::atomic<int>* r, std::atomic<int>* d) : runs(r), deletions(d) {}
  ~Counted() override { ++*deletions; }
  int32_t Run() override {
    ++*runs;
    return 0;
  }
};

// Records the order of the set-up's last steps.
class RecordingContext : public MGLOpenGLRenderThreadContext {
 public:
  // A plain string shared with ReadyEntry, so the order of calls made through different hooks can
  // be read from one place. It has no lock; the test reads it after Start or Stop has returned.
  std::string steps;
 protected:
  // Does not call the base method, so a RecordingContext comes up without the default programs and
  // is fit for checking order, not for drawing.
  void MakeDefaultPrograms() override { steps += "programs;"; }
};

// The counterpart of SelfDeletingEntry: it stays linked through the release, which lets the test
// check that an entry outlives the teardown in the list.
class ReadyEntry : public S3DRenderDevice::Notify {
 public:
  explicit ReadyEntry(std::string* steps) : m_steps(steps) {}
  void OnNotify(S3DRenderDevice*) override { *m_steps += "released;"; }
  void OnDeviceReady(S3DRenderDevice*) override { *m_steps += "ready;"; }

 private:
  std::string* m_steps;
};

// Unlinks and deletes itself when the device releases its resources.
class SelfDeletingEntry : public S3DRenderDevice::Notify {
 public:
  explicit SelfDeletingEntry(int* deleted) : m_deleted(deleted) {}
  ~SelfDeletingEntry() override { ++*m_deleted; }
  // Entries must come from new. The device's walk over its list has to cope with the current entry
  // vanishing during the call; the test puts three of them in a row to exercise that.
  void OnNotify(S3DRenderDevice*) override { delete this; }

 private:
  int* m_deleted;
};

class RenderThreadContextTest : public HeapBalancedTest {
 protected:
  // The UI thread is started once and shared by the whole suite, while each test makes its own
  // contexts. The software driver is chosen before that thread starts.
  static void SetUpTestSuite() {
    test_support::UseSoftwareGl();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  static void TearDownTestSuite() { platform::StopUiThread(); }

  // Runs f on the device thread and returns when it has run.
  static void OnDevice(MGLOpenGLContext* context, const std::function<void()>& f) {
    // The procedure lives on this stack frame and f may capture the test's locals by reference.
    // Both hold because procedureSync comes back after the run; a queuing mode here would leave
    // the device thread with dangling pointers.
    Call call(f);
    // A failed ASSERT leaves this helper, not the test that called it. Callers therefore give
    // their captured results a start value that differs from the expected one, so a procedure that
    // never ran still shows.
    ASSERT_EQ(context->Procedure(&call, S3DRenderDevice::procedureSync), 0);
  }
};

TEST_F(RenderThreadContextTest, SetUpProbesLlvmpipe) {
  DebugCapture capture;
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0) << "no OpenGL context could be made";
  EXPECT_EQ(context.GetVersionMajor(), 4u);
  EXPECT_EQ(context.GetVersionMinor(), 5u);
  EXPECT_EQ(context.GetGLSLVersion(), 450u);
  EXPECT_TRUE(context.m_bGeometryShader);
  EXPECT_TRUE(context.m_bComputeShader);
  EXPECT_TRUE(context.m_bProgramBinary);
  EXPECT_TRUE(context.m_bVertexArrayObject);
  EXPECT_TRUE(context.m_bMultiVariantDraw);
  EXPECT_TRUE(context.m_bNonPowerOf2);
  EXPECT_TRUE(context.m_bS3TC);
  EXPECT_TRUE(context.m_bAnisotropy);
  EXPECT_FALSE(context.m_bStereo);
  EXPECT_TRUE(MirelGL::g_enableMultiVariantDraw);
  EXPECT_TRUE(MirelGL::g_forceLayeredBoneWeights);
  EXPECT_EQ(context.GetBlendMode(), 2);
  EXPECT_EQ(context.m_depthMode, MGLOpenGLContext::kDepthOff);
  EXPECT_NE(std::u16string(context.GetRenderer().GetString(), context.GetRenderer().GetLength()).find(u"llvmpipe"),
            std::u16string::npos);

  // The features equal what the driver says, asked here directly.
  S3DRenderDevice::DeviceFeatures features;
  ASSERT_EQ(context.GetDeviceFeatures(&features), 0);
  // Entry i is compared with the i-th int32_t counted from features.maxTextureSize, so this order
  // has to follow the order of the struct's fields. A field inserted or moved there needs the same
  // change here.
  const gl::GLenum limits[11] = {gl::MAX_TEXTURE_SIZE,
                                 gl::MAX_3D_TEXTURE_SIZE,
                                 gl::MAX_CUBE_MAP_TEXTURE_SIZE,
                                 gl::MAX_TEXTURE_IMAGE_UNITS,
                                 gl::MAX_VERTEX_TEXTURE_IMAGE_UNITS,
                                 gl::MAX_COMBINED_TEXTURE_IMAGE_UNITS,
                                 gl::MAX_VERTEX_ATTRIBS,
                                 gl::MAX_VARYING_VECTORS,
                                 gl::MAX_VERTEX_UNIFORM_VECTORS,
                                 gl::MAX_FRAGMENT_UNIFORM_VECTORS,
                                 gl::MAX_DRAW_BUFFERS};
  int32_t probed[11] = {};
  // GL queries need a current context, and that is the case on the device thread, not on the
  // test's own.
  OnDevice(&context, [&] {
    for (int i = 0; i < 11; ++i) MirelGL::glGetIntegerv(limits[i], &probed[i]);
  });
  const int32_t* got = &features.maxTextureSize;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], probed[i]) << "limit " << i;
  // The loop above compares the driver with itself and would accept whatever it reports. These
  // fixed values pin the limits at indexes 0, 6 and 10 to what llvmpipe gives, and name the fields
  // instead of counting to them.
  EXPECT_EQ(features.maxTextureSize, 16384);
  EXPECT_EQ(features.vertexAttributes, 16);
  EXPECT_EQ(features.drawBuffers, 8);
  // Compared for equality, so a feature bit that is set without being listed fails as surely as a
  // missing one.
  const uint32_t expected = S3DRenderDevice::featureNonPowerOf2 | S3DRenderDevice::featureCubeMap |
                            S3DRenderDevice::featureMultisample | S3DRenderDevice::featureS3TC |
                            S3DRenderDevice::featureProgramBinary | S3DRenderDevice::featureMultipleRenderTargets |
                            S3DRenderDevice::featureGeometryShader | S3DRenderDevice::featureFloatTexture |
                            S3DRenderDevice::featureFloatColorBuffer | S3DRenderDevice::featureInstancing |
                            S3DRenderDevice::featureMultiVariantDraw | S3DRenderDevice::featureShaderPrograms |
                            S3DRenderDevice::featureComputeShader | S3DRenderDevice::featureDepthTexture;
  EXPECT_EQ(features.flags, expected);
  EXPECT_EQ(features.reserved1[0] | features.reserved1[1] | features.reserved1[2], 0u);

  const std::string& text = capture.Text();
  // The leading newline ties the match to the start of a line; one is put before the text so that
  // the very first line can match too. Without it the search would also be satisfied by
  // "identified OpenGL version: 4.5".
  EXPECT_NE(("\n" + text).find("\nOpenGL version: 4.5"), std::string::npos);
  EXPECT_NE(text.find("identified OpenGL version: 4.5\n"), std::string::npos);
  EXPECT_NE(text.find("extension supported;\n  + GL_"), std::string::npos);
  EXPECT_NE(text.find("max texture size: 16384\n"), std::string::npos);
  EXPECT_NE(text.find("multi variant draw: enabled.\n"), std::string::npos);
  EXPECT_NE(text.find("OpenGL supports compute shader.\n"), std::string::npos);
  // "failed to" is how CheckGLCall begins its trace of a GL error, so its absence means that no
  // checked call failed during set-up.
  EXPECT_EQ(text.find("failed to"), std::string::npos) << text;
  context.Stop();
  // The counter is static and shared by all contexts. It must be back at 0 here, or the next
  // test's first context would not count as the first.
  EXPECT_EQ(MGLOpenGLContext::m_countInitialized.load(), 0);
}

// Forwards to the driver's glActiveTexture and counts.
std::atomic<int> g_activeTextureCalls{0};
// Has to be set before CountingActiveTexture is installed, otherwise the first call would go
// through a null pointer.
void (*g_realActiveTexture)(gl::GLenum) = nullptr;
void CountingActiveTexture(gl::GLenum unit) {
  ++g_activeTextureCalls;
  g_realActiveTexture(unit);
}

TEST_F(RenderThreadContextTest, ASecondContextNeitherReloadsNorTracesTheVersion) {
  MGLOpenGLRenderThreadContext first;
  ASSERT_EQ(first.Start(), 0);
  g_realActiveTexture = MirelGL::glActiveTexture;
  // The replaced pointer doubles as a marker: loading the entry points again would overwrite it
  // with the driver's function. The first context stays alive throughout, so the second starts
  // with the count at 1.
  MirelGL::glActiveTexture = &CountingActiveTexture;
  g_activeTextureCalls = 0;
  {
    DebugCapture capture;
    MGLOpenGLRenderThreadContext second;
    ASSERT_EQ(second.Start(), 0);
    EXPECT_EQ(MirelGL::glActiveTexture, &CountingActiveTexture) << "the entry points were loaded again";
    EXPECT_EQ(g_activeTextureCalls.load(), 1) << "the default state goes through the loaded pointers";
    const std::string lines = "\n" + capture.Text();
    // Searched with the newline in front, because the "identified" line, which is expected for
    // every context, contains the same words.
    EXPECT_EQ(lines.find("\nOpenGL version: "), std::string::npos);
    EXPECT_NE(capture.Text().find("identified OpenGL version: 4.5\n"), std::string::npos);
    EXPECT_EQ(MGLOpenGLContext::m_countInitialized.load(), 2);
  }
  // Entry points are process-wide, so the driver's own function goes back in before later tests
  // run. The second context has already ended with its scope, and without an explicit Stop: its
  // destructor brings the count from 2 to 1.
  MirelGL::glActiveTexture = g_realActiveTexture;
  EXPECT_EQ(MGLOpenGLContext::m_countInitialized.load(), 1);
}

TEST_F(RenderThreadContextTest, ProcedureModes) {
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  EXPECT_FALSE(context.IsOnRenderThread());
  EXPECT_FALSE(context.IsImmediateCommit());
  context.SetImmediateCommit(true);
  EXPECT_TRUE(context.IsImmediateCommit());

  // Mode 1 from another thread runs on the device thread before returning.
  bool onDevice = false;
  std::thread::id caller = std::this_thread::get_id(), runner;
  OnDevice(&context, [&] {
    onDevice = context.IsOnRenderThread();
    runner = std::this_thread::get_id();
  });
  EXPECT_TRUE(onDevice);
  EXPECT_NE(runner, caller);

  // Mode 1 from the device thread runs at once, without a dead-lock.
  std::string order;
  // Were the inner procedure queued, the device thread would wait for itself for ever. The order
  // "inner;outer;" shows that it ran inside the outer one, before Procedure returned.
  OnDevice(&context, [&] {
    Call inner([&] { order += "inner;"; });
    EXPECT_EQ(context.Procedure(&inner, S3DRenderDevice::procedureSync), 0);
    order += "outer;";
  });
  EXPECT_EQ(order, "inner;outer;");

  // Mode 2: the device deletes the procedure once, after running it.
  std::atomic<int> runs{0}, deletions{0};
  EXPECT_EQ(context.Procedure(new Counted(&runs, &deletions), S3DRenderDevice::procedureDelayable), 0);
  // Mode 2 returns without waiting, so the counters mean nothing until the queue has drained.
  EXPECT_EQ(context.WaitUntilAsyncAllProcedures(-1), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(deletions.load(), 1);

  // Mode 4: the caller waits through its own synchronous wrapper.
  Counted kept(&runs, &deletions);
  auto* wrapper = new MSystem::SSyncProcedure(&kept, false);
  EXPECT_EQ(context.Procedure(wrapper, S3DRenderDevice::procedureNoRender), 0);
  EXPECT_EQ(wrapper->Wait(-1), 0);
  wrapper->Release();
  EXPECT_EQ(runs.load(), 2);

  // Modes 0 and 3 queue in order; the caller keeps the procedures.
  std::string queued;
  // Both procedures are on the stack and the queue refers to them, so the wait below must succeed
  // before they go out of scope. It also makes the plain string readable here, as the device
  // thread has finished appending to it.
  Call a([&] { queued += "a"; }), b([&] { queued += "b"; });
  EXPECT_EQ(context.Procedure(&a, S3DRenderDevice::procedureAsync), 0);
  EXPECT_EQ(context.Procedure(&b, S3DRenderDevice::procedureLater), 0);
  EXPECT_EQ(context.WaitUntilAsyncAllProcedures(-1), 0);
  EXPECT_EQ(queued, "ab");
  // The modes in use are 0 to 4, so 5 is the first number past them. An unknown mode and a null
  // procedure both answer 1, the same as a refusal after Stop.
  EXPECT_EQ(context.Procedure(&a, 5), 1);
  EXPECT_EQ(context.Procedure(nullptr, 0), 1);

  // A time-out while a procedure holds the device thread.
  MSystem::SSignalEvent gate;
  gate.Create(0);
  Call blocker([&] { gate.Wait(-1); });
  EXPECT_EQ(context.Procedure(&blocker, S3DRenderDevice::procedureAsync), 0);
  EXPECT_EQ(context.WaitUntilAsyncAllProcedures(20), 4);
  // The gate must open before the wait without limit: the device thread sits in blocker, and the
  // two threads would otherwise wait for each other. Close comes last, when blocker has left its
  // Wait.
  gate.SetSignal();
  EXPECT_EQ(context.WaitUntilAsyncAllProcedures(-1), 0);
  gate.Close();

  // The device thread cannot stop itself.
  OnDevice(&context, [&] { context.Stop(); });
  EXPECT_TRUE(context.IsRunning());

  // After Stop nothing is taken or waited for; a refused mode-2 procedure
  // stays the caller's.
  context.Stop();
  std::atomic<int> lateRuns{0}, lateDeletions{0};
  Counted late(&lateRuns, &lateDeletions);
  EXPECT_EQ(context.Procedure(&late, S3DRenderDevice::procedureSync), 1);
  EXPECT_EQ(context.Procedure(&late, S3DRenderDevice::procedureNoRender), 1);
  auto* handedOver = new Counted(&lateRuns, &lateDeletions);
  EXPECT_EQ(context.Procedure(handedOver, S3DRenderDevice::procedureDelayable), 1);
  EXPECT_EQ(lateDeletions.load(), 0);
  delete handedOver;
  // Ownership differs from Procedure: a procedure refused here is deleted all the same. The count
  // goes from 1, the handedOver deleted by hand, to 2, so callers must not touch the pointer again
  // whatever the answer.
  EXPECT_EQ(MGLOpenGLContext::RunProcedureOnDevice(new Counted(&lateRuns, &lateDeletions)), 1);
  EXPECT_EQ(lateDeletions.load(), 2);
  EXPECT_EQ(lateRuns.load(), 0);
  EXPECT_EQ(context.WaitUntilAsyncAllProcedures(-1), 0);
}

TEST_F(RenderThreadContextTest, QueuedWorkRunsBeforeStopReturns) {
  // Declared outside the block so that they outlive the context and can be read once it has been
  // destroyed.
  std::atomic<int> runs{0}, deletions{0};
  {
    MGLOpenGLRenderThreadContext context;
    ASSERT_EQ(context.Start(), 0);
    MSystem::SSignalEvent gate;
    gate.Create(0);
    // Holds the device thread so that the three procedures behind it are still queued when Stop is
    // called.
    Call blocker([&] { gate.Wait(-1); });
    ASSERT_EQ(context.Procedure(&blocker, S3DRenderDevice::procedureAsync), 0);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(context.Procedure(new Counted(&runs, &deletions), S3DRenderDevice::procedureDelayable), 0);
    // Stop blocks this thread, so another one has to open the gate. The delay makes it likely that
    // Stop is already waiting by then; an earlier signal would still pass but prove less.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.SetSignal();
    });
    context.Stop();
    opener.join();
    gate.Close();
  }
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(deletions.load(), 3);
}

// Stop called from two threads at once: neither returns before the device
// thread has run what was queued and ended.
TEST_F(RenderThreadContextTest, ConcurrentStopsBothWaitForTheEnd) {
  std::atomic<int> runs{0}, deletions{0};
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  MSystem::SSignalEvent gate;
  gate.Create(0);
  Call blocker([&] { gate.Wait(-1); });
  ASSERT_EQ(context.Procedure(&blocker, S3DRenderDevice::procedureAsync), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(context.Procedure(new Counted(&runs, &deletions), S3DRenderDevice::procedureDelayable), 0);
  // -1 marks a stopper that never stored a result. A value from 0 to 2 would mean that its Stop
  // returned while queued procedures were still to run.
  std::atomic<int> seenAfterStop[2] = {{-1}, {-1}};
  std::atomic<int> stopping{0};
  std::thread stoppers[2];
  for (int t = 0; t < 2; ++t) {
    // t is captured by value: the loop changes it while the threads are already running, and each
    // needs its own slot.
    stoppers[t] = std::thread([&, t] {
      ++stopping;
      context.Stop();
      seenAfterStop[t] = runs.load();
    });
  }
  while (stopping.load() < 2) std::this_thread::yield();
  // The counter is raised just before Stop is called, so a count of 2 says that both threads are
  // about to enter it. The pause gives them time to get inside before the queue is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  gate.SetSignal();
  for (auto& t : stoppers) t.join();
  gate.Close();
  EXPECT_EQ(seenAfterStop[0].load(), 3);
  EXPECT_EQ(seenAfterStop[1].load(), 3);
  EXPECT_FALSE(context.IsRunning());
  // Started again after both stops, the context works as before.
  ASSERT_EQ(context.Start(), 0);
  bool onDevice = false;
  OnDevice(&context, [&] { onDevice = context.IsOnRenderThread(); });
  EXPECT_TRUE(onDevice);
  context.Stop();
}

TEST_F(RenderThreadContextTest, ChainLookupsAnswerOnTheDeviceThread) {
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  // The context is running, yet the lookup answers null: it goes by the calling thread, and this
  // one is no device thread.
  EXPECT_EQ(MGLOpenGLContext::FindCurrent(), nullptr);
  MGLOpenGLContext* found = nullptr;
  OnDevice(&context, [&] { found = MGLOpenGLContext::FindCurrent(); });
  EXPECT_EQ(found, &context);

  // On a device thread the procedure runs at once; elsewhere it is posted.
  std::atomic<int> runs{0}, deletions{0};
  OnDevice(&context, [&] {
    EXPECT_EQ(MGLOpenGLContext::RunProcedureOnDevice(new Counted(&runs, &deletions)), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(deletions.load(), 1) << "run at once and deleted, as callers forget it";
  });
  EXPECT_EQ(MGLOpenGLContext::RunProcedureOnDevice(new Counted(&runs, &deletions)), 0);
  EXPECT_EQ(context.WaitUntilAsyncAllProcedures(-1), 0);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(deletions.load(), 2);
  context.Stop();
}

// RunWithWorkerThread takes a plain function and one integer, so the function cannot capture
// anything and reaches the context and its results through globals.
MGLOpenGLRenderThreadContext* g_workerContext = nullptr;
std::atomic<bool> g_workerOnDevice{true};
std::atomic<bool> g_jobOnDevice{false};
std::thread::id g_workerThreadId;

// The argument is the number of jobs to post back. It must be 0 for a direct call, since posting
// is refused when no request is running.
int32_t WorkerRequest(int32_t argument) {
  g_workerOnDevice = g_workerContext->IsOnRenderThread();
  g_workerThreadId = std::this_thread::get_id();
  for (int32_t i = 0; i < argument; ++i) {
    // The job lives for one turn of the loop, so the post must be done with it on return.
    Call job([] { g_jobOnDevice = g_workerContext->IsOnRenderThread(); });
    EXPECT_EQ(g_workerContext->PostToWorkerQueue(&job, true), 0);
  }
  return 99;
}

TEST_F(RenderThreadContextTest, WorkerRunsBesideTheDeviceThread) {
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  g_workerContext = &context;

  // Off the device thread: a direct call.
  g_workerOnDevice = true;
  // Off the device thread the function's own result, 99, is handed through. From the device thread
  // the test asks merely for a value that is not negative.
  EXPECT_EQ(context.RunWithWorkerThread(&WorkerRequest, 0), 99);
  EXPECT_FALSE(g_workerOnDevice.load());
  EXPECT_EQ(g_workerThreadId, std::this_thread::get_id());
  // No request runs: nothing can be posted to the worker queue.
  Call idle([] {});
  EXPECT_EQ(context.PostToWorkerQueue(&idle, true), 1);
  EXPECT_EQ(context.PostToWorkerQueue(nullptr, false), 1);

  // On the device thread: the request runs on the worker, its jobs on the
  // device thread.
  int32_t served = -1;
  std::thread::id device;
  OnDevice(&context, [&] {
    device = std::this_thread::get_id();
    g_workerOnDevice = true;
    g_jobOnDevice = false;
    served = context.RunWithWorkerThread(&WorkerRequest, 3);
  });
  EXPECT_FALSE(g_workerOnDevice.load());
  EXPECT_TRUE(g_jobOnDevice.load());
  EXPECT_NE(g_workerThreadId, device);
  EXPECT_NE(g_workerThreadId, std::this_thread::get_id());
  EXPECT_GE(served, 0);
  // A second request reuses the worker thread.
  OnDevice(&context, [&] { context.RunWithWorkerThread(&WorkerRequest, 1); });
  EXPECT_TRUE(g_jobOnDevice.load());
  context.Stop();
  g_workerContext = nullptr;
}

// The worker's function waits for a procedure on the device (mode 1)
// while the device thread is inside RunWithWorkerThread: the procedure runs
// on the device thread and nobody dead-locks.
std::atomic<bool> g_syncRanOnDevice{false};
std::atomic<int32_t> g_syncResult{-1};
std::atomic<int32_t> g_drainResult{-1};

// The device thread is held in RunWithWorkerThread while this runs, so the synchronous call can
// finish only if that method keeps serving procedures as it waits.
int32_t WorkerWaitsForTheDevice(int32_t) {
  Call onDevice([] { g_syncRanOnDevice = g_workerContext->IsOnRenderThread(); });
  g_syncResult = g_workerContext->Procedure(&onDevice, S3DRenderDevice::procedureSync);
  // The device queue cannot drain while this function holds the device
  // thread: the answer is the time-out's, not a wait without end.
  g_drainResult = g_workerContext->WaitUntilAsyncAllProcedures(-1);
  return 0;
}

TEST_F(RenderThreadContextTest, WorkerWaitingForTheDeviceDoesNotDeadlock) {
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  g_workerContext = &context;
  g_syncRanOnDevice = false;
  g_syncResult = -1;
  OnDevice(&context, [&] { context.RunWithWorkerThread(&WorkerWaitsForTheDevice, 0); });
  EXPECT_EQ(g_syncResult.load(), 0);
  EXPECT_TRUE(g_syncRanOnDevice.load());
  EXPECT_EQ(g_drainResult.load(), 4);
  context.Stop();
  g_workerContext = nullptr;
}

TEST_F(RenderThreadContextTest, NotificationsAtSetUpAndTeardown) {
  RecordingContext context;
  // Declared after context and so destroyed before it, which keeps the string inside context alive
  // for as long as the entry points to it.
  ReadyEntry ready(&context.steps);
  context.AddNotify(&ready);
  int deleted = 0;
  for (int i = 0; i < 3; ++i) context.AddNotify(new SelfDeletingEntry(&deleted));
  ASSERT_EQ(context.Start(), 0);
  // Listeners hear that the device is ready after the default programs step, so they may rely on
  // that step being done.
  EXPECT_EQ(context.steps, "programs;ready;");
  context.Stop();
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(context.steps, "programs;ready;released;");
  EXPECT_EQ(ready.GetPrevious() != nullptr, true) << "an entry that stays is still listed";
}

// The global program cache at set-up and teardown: binaries of another
// driver go, the identity becomes this driver's; without a settings
// object a modified cache is not written and stays modified.
TEST_F(RenderThreadContextTest, SetUpReconcilesTheProgramCache) {
  MirelGL::S3DShaderBinaryLibrary library;
  library.SetIdentity(u"Nobody", u"old", u"1.0");
  auto* binary = new MirelGL::S3DShaderBinary;
  binary->SetName(u"phong");
  const uint8_t key[16] = {1};
  binary->SetKeyAndData(key, key, 4);
  library.Add(binary);
  MSystem::SEnvironmentInterface* saved = MSystem::SEnvironmentInterface::m_pDefault;
  MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  // Has to be set before Start, as set-up is what compares the cache's identity with the driver's.
  MirelGL::S3DShaderBinaryLibrary::SetGlobal(&library);
  {
    MGLOpenGLRenderThreadContext context;
    ASSERT_EQ(context.Start(), 0);
    EXPECT_EQ(library.Find(u"phong", 1), nullptr);
    const MirelGL::S3DShaderIdentity* id = library.GetIdentityEntry();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->renderer, context.GetRenderer());
    EXPECT_NE(std::u16string(id->renderer.GetString()).find(u"llvmpipe"), std::u16string::npos);
    context.Stop();
  }
  EXPECT_TRUE(library.IsModified());
  // The global points to a library on this stack frame and must be cleared before the test
  // returns.
  MirelGL::S3DShaderBinaryLibrary::SetGlobal(nullptr);
  MSystem::SEnvironmentInterface::m_pDefault = saved;
  g_workerContext = nullptr;
}

TEST_F(RenderThreadContextTest, GLCallCheckOnTheDriver) {
  MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  // Made after Start, so the set-up's own trace stays out and the text can be compared whole at
  // the end.
  DebugCapture capture;
  OnDevice(&context, [&] {
    MirelGL::glEnable(gl::BLEND);
    EXPECT_TRUE(MGLOpenGLContext::CheckGLCall("glEnable(GL_BLEND)"));
    EXPECT_STREQ(MirelGL::g_lastSucceededGLCall.load(), "glEnable(GL_BLEND)");
    // 0x1234 is no GL capability, so glEnable raises GL_INVALID_ENUM, 0x0500, which the trace
    // prints as 00000500.
    MirelGL::glEnable(0x1234);
    EXPECT_FALSE(MGLOpenGLContext::CheckGLCall("glEnable(GL_BLEND)"));
    // The failed check used the same label as the one that succeeded, so a null here shows that a
    // failure clears the record instead of leaving the old text.
    EXPECT_EQ(MirelGL::g_lastSucceededGLCall.load(), nullptr);
    EXPECT_FALSE(context.QueryStereo());
  });
  // The whole text is one line: the successful check and the stereo query trace nothing.
  EXPECT_EQ(capture.Text(), "failed to glEnable(GL_BLEND) (00000500) 'invalid enumerant'\n");
  context.Stop();
}

TEST_F(RenderThreadContextTest, ProbeFallbacksWhenQueriesFail) {
  // Queries of the two image-unit limits fail: the texture units stand in
  // for the fragment stage, 0 for the vertex stage.
  static gl::GLenum s_pending = gl::NO_ERROR;
  static decltype(MirelGL::glGetIntegerv) s_realGet = nullptr;
  static decltype(MirelGL::glGetError) s_realError = nullptr;
  // Loads the entry points, so that there are real functions to save. The second context does not
  // load them again and therefore probes through the replacements.
  MGLOpenGLRenderThreadContext first;
  ASSERT_EQ(first.Start(), 0);
  s_realGet = MirelGL::glGetIntegerv;
  s_realError = MirelGL::glGetError;
  // Leaves the value untouched for the two limits, as GL does when a query raises an error, so a
  // result can come only from the fallback.
  MirelGL::glGetIntegerv = [](gl::GLenum name, gl::GLint* value) {
    if (name == gl::MAX_TEXTURE_IMAGE_UNITS || name == gl::MAX_VERTEX_TEXTURE_IMAGE_UNITS) {
      s_pending = gl::INVALID_ENUM;
      return;
    }
    s_realGet(name, value);
  };
  MirelGL::glGetError = [] {
    // The error is handed out once and then cleared, like GL's own flag. Left pending, it would be
    // blamed on every later checked call.
    gl::GLenum e = s_pending;
    s_pending = gl::NO_ERROR;
    return e != gl::NO_ERROR ? e : s_realError();
  };
  {
    DebugCapture capture;
    MGLOpenGLRenderThreadContext second;
    ASSERT_EQ(second.Start(), 0);
    EXPECT_EQ(second.m_maxTextureUnits, 8);
    // Takes the 8 of m_maxTextureUnits, whose query was not intercepted.
    EXPECT_EQ(second.m_maxTextureImageUnits, 8);
    EXPECT_EQ(second.m_maxVertexTextureImageUnits, 0);
    // SetUpProbesLlvmpipe finds this on with the same driver, so it is the failed limits that turn
    // it off.
    EXPECT_FALSE(second.m_bMultiVariantDraw);
    EXPECT_NE(capture.Text().find("failed to glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS) (00000500)"),
              std::string::npos);
  }
  // Restored after the second context has ended but while the first still runs, so the first one's
  // teardown and later tests use the driver's functions again.
  MirelGL::glGetIntegerv = s_realGet;
  MirelGL::glGetError = s_realError;
}

}  // namespace
