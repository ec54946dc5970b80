#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"

#include "platform/gl_device.h"
#include "platform/leak_suppressions.h"
#include "platform/lock.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLRenderThreadContext, "MirelGL::MGLOpenGLRenderThreadContext")

using AutoLock = MSystem::SCriticalSection::AutoLock;

// The device thread's body: the context's own SProcedure part is the
// worker loop, so the device thread needs a procedure of its own.
class MGLOpenGLRenderThreadContext::DeviceThread : public MSystem::SProcedure {
 public:
  explicit DeviceThread(MGLOpenGLRenderThreadContext* context) : m_pContext(context) {}
  int32_t Run() override {
    m_pContext->ServeDevice();
    return 0;
  }

 private:
  MGLOpenGLRenderThreadContext* m_pContext;
};

MGLOpenGLRenderThreadContext::MGLOpenGLRenderThreadContext() { m_evReady.Create(0); }

MGLOpenGLRenderThreadContext::~MGLOpenGLRenderThreadContext() {
  Stop();
  // Out of the chain before the base part goes: a chain walk on another
  // thread must not call into a half-destroyed context.
  RemoveFromChain();
  m_evReady.Close();
}

int32_t MGLOpenGLRenderThreadContext::Start() {
  if (IsOnRenderThread()) return 1;
  AutoLock life(&m_lifeLock);
  if (m_bRunning.load() || m_pGlDevice) return 1;
  m_pGlDevice = platform::GlDevice::Create();
  if (!m_pGlDevice) return 1;
  m_evReady.ResetSignal();
  m_bStopping = false;
  m_pDeviceThread = new DeviceThread(this);
  m_deviceThread.Close();
  if (m_deviceThread.BeginThread(m_pDeviceThread) != 0) {
    delete m_pDeviceThread;
    m_pDeviceThread = nullptr;
    DestroyDevice();
    return 1;
  }
  m_evReady.Wait(-1);
  if (m_bCurrent) return 0;
  // The context could not be made current: the thread has ended.
  m_deviceThread.Wait(-1);
  delete m_pDeviceThread;
  m_pDeviceThread = nullptr;
  DestroyDevice();
  return 1;
}

int32_t MGLOpenGLRenderThreadContext::PresentFrame() {
  if (!m_pGlDevice || !m_bCurrent || !IsOnRenderThread()) return 1;
  ++m_presentedFrames;
  return m_pGlDevice->SwapWindow() ? 0 : 1;
}

void MGLOpenGLRenderThreadContext::DestroyDevice() {
  // Taken away under the lock: a size read on another thread finishes
  // with the device before it goes.
  platform::GlDevice* device = nullptr;
  {
    AutoLock lock(&m_lock);
    device = m_pGlDevice;
    m_pGlDevice = nullptr;
  }
  platform::GlDevice::Destroy(device);
}

void MGLOpenGLRenderThreadContext::GetWindowSize(int32_t* width, int32_t* height) const {
  int w = 0, h = 0;
  {
    AutoLock lock(const_cast<MSystem::SCriticalSection*>(&m_lock));
    if (m_pGlDevice) m_pGlDevice->GetDrawableSize(&w, &h);
  }
  if (width) *width = w;
  if (height) *height = h;
}

void MGLOpenGLRenderThreadContext::ServeDevice() {
  m_deviceThreadTag.store(platform::CurrentThreadTag());
  m_bCurrent = m_pGlDevice->MakeCurrent();
  if (!m_bCurrent) {
    m_deviceThreadTag.store(0);
    m_evReady.SetSignal();
    return;
  }
  Initialize();
  m_deviceQueue.Reset();
  m_bRunning.store(true);
  m_evReady.SetSignal();
  m_deviceQueue.RunWorker();
  // Stop has refused new posts: what was queued before still runs, so no
  // waiter is left hanging and no handed-over procedure leaks.
  m_deviceQueue.ProcessPending();
  Release();
  StopWorkerThread();
  m_pGlDevice->ReleaseCurrent();
  m_bCurrent = false;
  m_deviceThreadTag.store(0);
}

void MGLOpenGLRenderThreadContext::Stop() {
  // The device thread cannot wait for itself to end.
  if (IsOnRenderThread()) return;
  // A second caller waits until the first one's stop has finished.
  AutoLock life(&m_lifeLock);
  {
    AutoLock lock(&m_lock);
    if (!m_bRunning.load() || m_bStopping) return;
    m_bStopping = true;
  }
  m_deviceQueue.Abort(0);
  m_deviceThread.Wait(-1);
  m_deviceThread.Close();
  delete m_pDeviceThread;
  m_pDeviceThread = nullptr;
  DestroyDevice();
  AutoLock lock(&m_lock);
  m_bRunning.store(false);
  m_bStopping = false;
}

bool MGLOpenGLRenderThreadContext::IsOnRenderThread() {
  uintptr_t tag = m_deviceThreadTag.load();
  return tag != 0 && tag == platform::CurrentThreadTag();
}

int32_t MGLOpenGLRenderThreadContext::Procedure(MSystem::SProcedure* procedure, int32_t mode) {
  if (!procedure || mode < procedureAsync || mode > procedureNoRender) return 1;
  if (mode == procedureSync && IsOnRenderThread()) {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  // The worker's function runs while the device thread serves the
  // worker's jobs: a procedure it waits for (by the call or through its own
  // event) runs there, not in the queue.
  if ((mode == procedureSync || mode == procedureNoRender) && IsInWorkerFunction())
    return PostToWorkerQueue(procedure, true);
  MSystem::SSignalEvent done;
  {
    AutoLock lock(&m_lock);
    if (!m_bRunning.load() || m_bStopping) return 1;
    if (mode == procedureSync) {
      done.Create(0);
      if (!m_deviceQueue.Post(procedure, &done)) return 1;
    } else if (!m_deviceQueue.Post(procedure, nullptr, mode == procedureDelayable)) {
      return 1;
    }
  }
  if (mode == procedureSync) {
    done.Wait(-1);
    done.Close();
  }
  return 0;
}

int32_t MGLOpenGLRenderThreadContext::WaitUntilAsyncAllProcedures(int64_t timeoutMs) {
  if (IsOnRenderThread()) {
    m_deviceQueue.ProcessPending();
    return 0;
  }
  // The worker's function holds the device thread in RunWithWorkerThread:
  // the device queue cannot drain before the function returns.
  if (IsInWorkerFunction()) return 4;
  // One device thread runs the queue in order: once a marker posted now
  // has run, so has everything before it. The wrapper outlives a time-out
  // and goes when the marker has run.
  auto* nothing = new MSystem::SProcedureCaller(nullptr, 0);
  auto* marker = new MSystem::SSyncProcedure(nothing, true);
  {
    AutoLock lock(&m_lock);
    if (!m_bRunning.load() || m_bStopping || !m_deviceQueue.Post(marker)) {
      delete marker;
      delete nothing;
      return 0;
    }
  }
  int32_t result = marker->Wait(timeoutMs);
  marker->Release();
  return result == 0 ? 0 : 4;
}

}  // namespace MirelGL
