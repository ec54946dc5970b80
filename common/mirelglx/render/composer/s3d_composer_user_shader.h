// MirelGL::S3DSceneComposer::UserShader: a "shader_def" asset, a shader
// description and the name under which render devices register the program
// built from it, with one cached program per device.
//
// Invariants: the device table is sorted by device address and holds at
// most one entry per device; it is read and changed only under m_lock;
// every entry is registered on its device's notification list, so the
// device's release notification deletes it (and the next request builds
// again). A failed build is cached as null until then.
//
// Lock order: MSystem::g_csmutexGlobal before m_lock. The device calls its
// notifications under the global lock, so every change of the table that
// touches the notification list takes the global lock first; the build runs
// with m_lock released (it waits for the device's thread).
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_critical_section.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DCustomShader;

class S3DSceneComposer::UserShader : public S3DRenderDevice::ShaderDescriptor {
  ZSL_DECLARE_CLASS(UserShader, S3DRenderDevice::ShaderDescriptor)
 public:
  // One device's entry: a notification of that device.
  class NotifyContainer : public ZSLObject, public S3DRenderDevice::Notify {
    ZSL_DECLARE_CLASS(NotifyContainer, ZSLObject)
   public:
    NotifyContainer(UserShader* owner, S3DRenderDevice* device, S3DCustomShader* program)
        : m_pOwner(owner), m_pDevice(device), m_pProgram(program) {}
    void OnNotify(S3DRenderDevice* device) override;
    S3DRenderDevice* GetDevice() const { return m_pDevice; }
    S3DCustomShader* GetProgram() const { return m_pProgram; }

   private:
    UserShader* m_pOwner;
    S3DRenderDevice* m_pDevice;
    S3DCustomShader* m_pProgram;  // the device's, or null after a failed build
  };

  explicit UserShader(const char16_t* name = nullptr);
  UserShader(const UserShader&) = delete;
  UserShader& operator=(const UserShader&) = delete;
  ~UserShader() override;

  const MSystem::SString& GetName() const { return m_name; }

  // The device's program, built once per device; null when building failed
  // (the logs, when given, get the program's two messages).
  S3DCustomShader* GetCustomShader(S3DRenderDevice* device, MSystem::SString* compileLog = nullptr,
                                   MSystem::SString* linkLog = nullptr);
  // Drops the device's entry, if any.
  virtual void ReleaseDevice(S3DRenderDevice* device);
  void ReleaseAllDevices();
  // Entries held (for the composer's bookkeeping and the tests).
  uint32_t GetDeviceCount() const;

 private:
  // The index of device's entry, or the insertion index as -(i + 1).
  int32_t FindDevice(const S3DRenderDevice* device) const;

  mutable MSystem::SCriticalSection m_lock;
  MSystem::SString m_name;
  MSystem::SObjectArray<NotifyContainer> m_devices;
};

}  // namespace MirelGL
