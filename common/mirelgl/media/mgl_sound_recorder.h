// MirelGL::MGLSoundRecorder: the recorder front end. The first
// EnumerateDevices or Open picks the platform recorder, the Core Audio
// recorder (device's own format, capture devices then monitor sources) when
// IsCoreAudioAvailable, else the waveIn recorder, and keeps that choice for
// the front end's lifetime. Without a platform recorder every other slot
// answers its fixed default.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_recorder_interface.h"

namespace MirelGL {

class MGLSoundRecorder : public MGLSoundRecorderInterface {
  ZSL_DECLARE_CLASS(MGLSoundRecorder, MGLSoundRecorderInterface)
 public:
  MGLSoundRecorder() = default;
  MGLSoundRecorder(const MGLSoundRecorder&) = delete;
  MGLSoundRecorder& operator=(const MGLSoundRecorder&) = delete;
  ~MGLSoundRecorder() override;

  uint32_t EnumerateDevices(char16_t* nameBuffer, uint32_t length) override;
  int32_t Open(uint32_t device, const MGLSoundFormat* format) override;
  int32_t Close() override;
  int32_t PrepareStream(uint32_t bytes) override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  int32_t Start(int64_t flags) override;
  int32_t Stop() override;
  int32_t GetVolume(float* volumes, uint32_t count) override;
  int32_t SetVolume(const float* volumes, uint32_t count) override;
  bool IsRecording() override;

  // Deletes the current recorder when owned, then holds recorder.
  void SetRecorder(MGLSoundRecorderInterface* recorder, bool owned);
  MGLSoundRecorderInterface* GetRecorder() const { return m_pRecorder; }

  // True when capture devices and monitor sources together number > 0.
  static bool IsCoreAudioAvailable();

 private:
  void CreateRecorder();

  MGLSoundRecorderInterface* m_pRecorder = nullptr;
  bool m_bOwned = false;
};

}  // namespace MirelGL
