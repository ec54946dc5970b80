// MirelGL::MGLSoundRecorderInterface: the contract of a sound recorder, and
// the name packing its EnumerateDevices slot shares with every recorder.
//
// Recording is a pull model: Open (device index, requested format),
// PrepareStream, Start, repeated Read in the requested integer PCM format
// (its format field is not read), Stop, Close. Status results are 0 for
// success, 1 for failure.
//
// Name buffer of EnumerateDevices: the names one after another, each
// followed by a zero unit; a name that does not fit is cut off without its
// terminator and not counted, and listing stops there. Device indices of
// Open count the devices in that listing order.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLSoundRecorderInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSoundRecorderInterface, MSystem::SObject)
 public:
  // Units of the buffer EnumerateDeviceNames lends to EnumerateDevices.
  static constexpr uint32_t kNameBufferLength = 65536;

  // Number of names stored (length in UTF-16 units).
  virtual uint32_t EnumerateDevices(char16_t* nameBuffer, uint32_t length) = 0;
  virtual int32_t Open(uint32_t device, const MGLSoundFormat* format) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t PrepareStream(uint32_t bytes) = 0;
  // Bytes delivered.
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
  // flags are not used by the recorders.
  virtual int32_t Start(int64_t flags) = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t GetVolume(float* volumes, uint32_t count) = 0;
  virtual int32_t SetVolume(const float* volumes, uint32_t count) = 0;
  virtual bool IsRecording() = 0;

  // One string per name EnumerateDevices stored, appended to names; returns
  // what EnumerateDevices returned.
  uint32_t EnumerateDeviceNames(MSystem::SObjectArray<MSystem::SString>& names);
};

// Appends name (n units) and its terminator at used; false when it does not
// fit, after storing the part that does (used then equals length).
bool MGLPackDeviceName(char16_t* buffer, uint32_t length, uint32_t& used, const char16_t* name, uint32_t n);

}  // namespace MirelGL
