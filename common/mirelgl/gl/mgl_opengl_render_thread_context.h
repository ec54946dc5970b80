// MGLOpenGLRenderThreadContext: the OpenGL context bound to a device thread
// of its own. Start makes a hidden window's rendering context on the UI
// thread (platform::GlDevice), starts the device thread, which makes it
// current, runs Initialize and then serves the procedure queue; Stop lets
// the queue drain, runs Release, lets the rendering context go on the
// device thread and destroys it on the UI thread.
//
// Procedure modes: 0 and 3 queue (the caller keeps the procedure), 1 runs
// at once on the device thread or queues and waits, 2 queues and the
// device deletes the procedure after running it, 4 queues (the caller waits
// through its own event). Without a running device thread, or once Stop has
// begun, a procedure is refused with 1 and not run; the caller keeps it.
// m_lock guards the running and stopping flags, and a post happens under
// it, so no procedure is queued after Stop has drained the queue.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_context.h"

namespace platform {
class GlDevice;
}

namespace MirelGL {

class MGLOpenGLRenderThreadContext : public MGLOpenGLContext {
  ZSL_DECLARE_CLASS(MGLOpenGLRenderThreadContext, MGLOpenGLContext)
 public:
  MGLOpenGLRenderThreadContext();
  // Stops the device thread when it still runs.
  ~MGLOpenGLRenderThreadContext() override;

  // 0 once the device thread runs with the context current and set up; 1
  // when no rendering context could be made or the thread did not start.
  int32_t Start();
  // Called off the device thread (on it, nothing happens). Returns once the
  // device thread has ended, also when another thread's Stop was first.
  void Stop();
  bool IsRunning() const { return m_bRunning.load(); }

  bool IsOnRenderThread() override;
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t mode) override;
  // 0 when the queue drained within the time-out, else 4.
  int32_t WaitUntilAsyncAllProcedures(int64_t timeoutMs) override;
  bool IsImmediateCommit() override { return m_bImmediateCommit; }
  void SetImmediateCommit(bool on) { m_bImmediateCommit = on; }
  // Swaps the hidden window's buffers on the device thread (1 elsewhere).
  int32_t PresentFrame() override;
  // The window's drawable size (0 x 0 before Start).
  void GetWindowSize(int32_t* width, int32_t* height) const;
  // Frames presented so far (read on the device thread).
  uint32_t GetPresentedFrames() const { return m_presentedFrames; }

 private:
  class DeviceThread;
  void ServeDevice();
  void DestroyDevice();

  platform::GlDevice* m_pGlDevice = nullptr;
  DeviceThread* m_pDeviceThread = nullptr;
  MSystem::SThread m_deviceThread;
  MSystem::SProcedureQueue m_deviceQueue;
  MSystem::SSignalEvent m_evReady;
  MSystem::SCriticalSection m_lock;
  // Held through the whole of Start and of Stop, so they never overlap.
  MSystem::SCriticalSection m_lifeLock;
  std::atomic<uintptr_t> m_deviceThreadTag{0};
  std::atomic<bool> m_bRunning{false};
  bool m_bStopping = false;
  bool m_bCurrent = false;
  bool m_bImmediateCommit = false;
  uint32_t m_presentedFrames = 0;
};

}  // namespace MirelGL
