// MirelGL::MGLDSVideoCapturePlayer: a camera shown through the movie path.
// It is a render media player whose streaming thread reads the capture
// device (platform/video_capture.h) in place of a decoder, so the frames
// land in the same frame image and play, pause, stop, draw and the frame
// listener work as for a movie. Its capture face lists the devices and
// opens one.
//
// The open device's stream is m_pDeviceFilter; it is closed only after the
// render player's Close has joined the streaming thread that reads it.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_ds_render_media_player.h"
#include "common/mirelgl/media/mgl_video_capture_interface.h"

namespace platform {
struct VideoCaptureDevice;
struct VideoCaptureStream;
}  // namespace platform

namespace MirelGL {

class MGLDSVideoCapturePlayer : public MGLDSRenderMediaPlayer, public MGLVideoCaptureInterface {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // A device record holding the system's description of the device.
  class DSDeviceInfo : public DeviceInfo {
    ZSL_DECLARE_CLASS(DSDeviceInfo, DeviceInfo)
   public:
    DSDeviceInfo() = default;
    ~DSDeviceInfo() override;
    platform::VideoCaptureDevice* m_pDevice = nullptr;
  };

  MGLDSVideoCapturePlayer() = default;
  ~MGLDSVideoCapturePlayer() override;

  int32_t Close() override;

  DeviceInfo* CreateDeviceInfo(const char16_t* devicePath) override;
  int32_t EnumerateDevices(MSystem::SObjectArray<DeviceInfo>* devices) override;
  int32_t OpenDevice(const DeviceInfo* device, int32_t capability) override;
  int32_t OpenDevicePath(const char16_t* devicePath, int32_t capability) override;

  bool IsDeviceOpen() const { return m_pDeviceFilter != nullptr; }

 private:
  class DeviceSource : public LiveSource {
   public:
    explicit DeviceSource(MGLDSVideoCapturePlayer* player) : m_pPlayer(player) {}
    int32_t NextFrame(platform::VideoFileFrame* frame, int32_t timeoutMs) override;

   private:
    MGLDSVideoCapturePlayer* m_pPlayer;
  };

  // Fills a record from the system's description.
  static void FillDeviceInfo(DSDeviceInfo* info, const platform::VideoCaptureDevice& device);
  // The device look-up: 0 with the record filled, 1 when no device matches.
  static int32_t LookUpDevice(DSDeviceInfo* info, const char16_t* devicePath);

  platform::VideoCaptureStream* m_pDeviceFilter = nullptr;
  DeviceSource m_source{this};
};

}  // namespace MirelGL
