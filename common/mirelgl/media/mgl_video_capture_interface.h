// MirelGL::MGLVideoCaptureInterface: the face of a media player that shows a
// live camera. It lists the devices with their picture formats and opens
// one; the player is then played, paused, stopped and drawn as any media
// player. A device is known by its path, compared exactly (case-sensitive,
// whole text); a null path stands for the first device the system lists.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLVideoCaptureInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLVideoCaptureInterface, ZSLObject)
 public:
  // One capture device and the formats it offers. An implementation derives
  // its own record and keeps its system objects there.
  class DeviceInfo : public ZSLObject {
    ZSL_DECLARE_CLASS(DeviceInfo, ZSLObject)
   public:
    struct VIDEO_FORMAT {
      int32_t iCapability;  // the device's own number of this format
      int32_t nWidth;
      int32_t nHeight;      // negative for top-down rows
      double rFrameRate;    // frames per second
      uint32_t dwFlags;     // bit 0: fmtImage is valid
      uint32_t fmtImage;    // the graphics layer's image format word, or 0
    };
    static constexpr uint32_t kFormatImageValid = 0x0001;

    DeviceInfo() = default;
    ~DeviceInfo() override = default;
    DeviceInfo(const DeviceInfo&) = delete;
    DeviceInfo& operator=(const DeviceInfo&) = delete;

    MSystem::SString m_strDevicePath;
    MSystem::SString m_strFriendlyName;
    MSystem::SArray<VIDEO_FORMAT> m_arrayFormat;
  };

  // A new record of the device (caller owns it), or null when none matches.
  virtual DeviceInfo* CreateDeviceInfo(const char16_t* devicePath) = 0;
  // Empties the array and refills it with one new record per device; 0.
  virtual int32_t EnumerateDevices(MSystem::SObjectArray<DeviceInfo>* devices) = 0;
  // 0 success, 1 failure (a foreign record, or an unlisted capability).
  virtual int32_t OpenDevice(const DeviceInfo* device, int32_t capability) = 0;
  // 1 when no device matches, else OpenDevice's result.
  virtual int32_t OpenDevicePath(const char16_t* devicePath, int32_t capability) = 0;
};

}  // namespace MirelGL
