/*
 * Runs render work in software, directly in the calling thread, behind the interface of a render
 * device. Each device puts itself at the end of a global chain when constructed and takes itself
 * off when destroyed; chain changes are made under one lock. Since Procedure finishes the work
 * before it returns, waiting has nothing to wait for, and the commit and release calls just report
 * 0.
 */
#include "common/mirelgl/render3d/mgl_software_render_device.h"

#include <atomic>
#include <cstring>

#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoftwareRenderDevice, "MirelGL::MGLSoftwareRenderDevice")

namespace {

std::atomic<MGLSoftwareRenderDevice*> g_pFirstDevice{nullptr};

// The chain's lock: the global section, or (before the system layer has
// started) one of the chain's own, so the chain is never changed unlocked.
MSystem::SCriticalSection* ChainLock() {
  // A function static, so it is built on first use, even when a device is constructed during
  // static initialisation.
  static MSystem::SCriticalSection s_fallback;
  return MSystem::g_csmutexGlobal ? MSystem::g_csmutexGlobal : &s_fallback;
}

}  // namespace

MGLSoftwareRenderDevice::MGLSoftwareRenderDevice() { AddToChain(); }

MGLSoftwareRenderDevice::~MGLSoftwareRenderDevice() { RemoveFromChain(); }

void MGLSoftwareRenderDevice::AddToChain() {
  MSystem::SCriticalSection::AutoLock lock(ChainLock());
  MGLSoftwareRenderDevice* last = nullptr;
  for (MGLSoftwareRenderDevice* d = g_pFirstDevice.load(std::memory_order_relaxed); d; d = d->m_pNextDevice) {
    // Already on the chain: linking it again would make a loop.
    if (d == this) return;
    last = d;
  }
  m_pNextDevice = nullptr;
  if (last)
    last->m_pNextDevice = this;
  else
    g_pFirstDevice.store(this, std::memory_order_release);
}

void MGLSoftwareRenderDevice::RemoveFromChain() {
  MSystem::SCriticalSection::AutoLock lock(ChainLock());
  MGLSoftwareRenderDevice* previous = nullptr;
  for (MGLSoftwareRenderDevice* d = g_pFirstDevice.load(std::memory_order_relaxed); d;
       previous = d, d = d->m_pNextDevice) {
    if (d != this) continue;
    // The head has no predecessor, so removing it moves g_pFirstDevice instead of a link.
    if (previous)
      previous->m_pNextDevice = m_pNextDevice;
    else
      g_pFirstDevice.store(m_pNextDevice, std::memory_order_release);
    m_pNextDevice = nullptr;
    return;
  }
}

MGLSoftwareRenderDevice* MGLSoftwareRenderDevice::GetFirstDevice() {
  // Takes no lock: the acquire load pairs with the release stores of the head, so what was written
  // to a device before it became the head is visible here.
  return g_pFirstDevice.load(std::memory_order_acquire);
}

MGLSoftwareRenderDevice* MGLSoftwareRenderDevice::GetNextDevice() const {
  MSystem::SCriticalSection::AutoLock lock(ChainLock());
  return m_pNextDevice;
}

// Procedures run in whichever thread calls Procedure, so every thread counts as the render thread.
bool MGLSoftwareRenderDevice::IsOnRenderThread() { return true; }

int32_t MGLSoftwareRenderDevice::Procedure(MSystem::SProcedure* procedure, int32_t mode) {
  if (!procedure) return 1;
  procedure->BeginProcedure();
  procedure->Run();
  procedure->EndProcedure();
  // A delayable procedure is handed over: whoever posts it deletes it only
  // when the device refuses it.
  if (mode == procedureDelayable) delete procedure;
  return 0;
}

int32_t MGLSoftwareRenderDevice::WaitUntilAsyncAllProcedures(int64_t) { return 0; }

S3DRenderContextInterface* MGLSoftwareRenderDevice::NewRenderer() { return new S3DSoftwareBufferedRenderer; }

int32_t MGLSoftwareRenderDevice::CommitImage(MGLImageObject*, int64_t) { return 0; }
int32_t MGLSoftwareRenderDevice::CommitVertexBuffer(S3DRenderBuffer*, int64_t) { return 0; }
int32_t MGLSoftwareRenderDevice::ReleaseImage(MGLImageObject*, int64_t) { return 0; }
int32_t MGLSoftwareRenderDevice::ReleaseVertexBuffer(S3DRenderBuffer*, int64_t) { return 0; }

int32_t MGLSoftwareRenderDevice::GetDeviceFeatures(DeviceFeatures* features) {
  if (!features) return 1;
  // Fields not set below read as zero.
  std::memset(features, 0, sizeof *features);
  features->flags = featureNonPowerOf2 | featureDepthTexture;
  features->maxTextureSize = 0x7FFF;
  features->fragmentTextureUnits = 1;
  return 0;
}

}  // namespace MirelGL
