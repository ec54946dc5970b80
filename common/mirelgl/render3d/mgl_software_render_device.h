// MGLSoftwareRenderDevice: the render device of processor drawing. It has
// no render thread (every thread may use it), nothing to upload and no
// shaders; its renderers are software buffered renderers.
//
// Every software device is linked into one process-wide chain, so that a
// software renderer can name the device it belongs to (the chain's first).
//   - the chain is changed and walked under MSystem::g_csmutexGlobal;
//   - the head is an atomic pointer, stored with release under the lock and
//     read with acquire by GetFirstDevice, which takes no lock;
//   - a device is in the chain from its construction to its destruction.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_render_device.h"

namespace MirelGL {

class MGLSoftwareRenderDevice : public S3DRenderDevice {
  ZSL_DECLARE_CLASS(MGLSoftwareRenderDevice, S3DRenderDevice)
 public:
  // Appended to the end of the chain.
  MGLSoftwareRenderDevice();
  MGLSoftwareRenderDevice(const MGLSoftwareRenderDevice&) = delete;
  MGLSoftwareRenderDevice& operator=(const MGLSoftwareRenderDevice&) = delete;
  // Unlinked from the chain wherever it stands.
  ~MGLSoftwareRenderDevice() override;

  // True: there is no device thread.
  bool IsOnRenderThread() override;
  // Runs the procedure's BeginProcedure, Run and EndProcedure on the
  // calling thread, whatever the mode; with procedureDelayable the device
  // owns it and deletes it afterwards. 0; 1 for no procedure.
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t mode) override;
  // Nothing is ever queued: 0.
  int32_t WaitUntilAsyncAllProcedures(int64_t timeoutMs) override;
  // A new software buffered renderer; null when there is no memory.
  S3DRenderContextInterface* NewRenderer() override;
  // Nothing to upload or let go: 0.
  int32_t CommitImage(MGLImageObject* image, int64_t timeoutMs) override;
  int32_t CommitVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) override;
  int32_t ReleaseImage(MGLImageObject* image, int64_t timeoutMs) override;
  int32_t ReleaseVertexBuffer(S3DRenderBuffer* buffer, int64_t timeoutMs) override;
  // Zero-filled, then flags 3 (non-power-of-2 and depth textures), texture
  // size 0x7FFF and one fragment texture unit. 0; 1 without a record.
  int32_t GetDeviceFeatures(DeviceFeatures* features) override;

  // The first device of the chain (null when there is none), without a lock.
  static MGLSoftwareRenderDevice* GetFirstDevice();
  // The device after this one in the chain (under the chain's lock).
  MGLSoftwareRenderDevice* GetNextDevice() const;

  // Chain steps, each under MSystem::g_csmutexGlobal. AddToChain appends
  // the device unless it is already in the chain; RemoveFromChain unlinks
  // it wherever it stands (nothing when it is not in it).
  void AddToChain();
  void RemoveFromChain();

 private:
  MGLSoftwareRenderDevice* m_pNextDevice = nullptr;
};

}  // namespace MirelGL
