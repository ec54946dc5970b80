// MirelGL::MGLWin32MMSoundRecorder: records from a capture device opened in
// the requested PCM format (SDL converts from the hardware's).
//
// The capture buffer holds two halves of the prepared size. The device's
// callback fills the current half; a filled half moves to the byte queue
// under the lock and the other half becomes current, so data reach the
// queue half a buffer at a time as the halves circulate. Stop moves the
// part of the current half already filled. Read takes from the queue under
// the same lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_recorder_interface.h"
#include "platform/audio_capture.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

class MGLWin32MMSoundRecorder : public MGLSoundRecorderInterface {
  ZSL_DECLARE_CLASS(MGLWin32MMSoundRecorder, MGLSoundRecorderInterface)
 public:
  MGLWin32MMSoundRecorder() = default;
  MGLWin32MMSoundRecorder(const MGLWin32MMSoundRecorder&) = delete;
  MGLWin32MMSoundRecorder& operator=(const MGLWin32MMSoundRecorder&) = delete;
  ~MGLWin32MMSoundRecorder() override;

  uint32_t EnumerateDevices(char16_t* nameBuffer, uint32_t length) override;
  int32_t Open(uint32_t device, const MGLSoundFormat* format) override;
  int32_t Close() override;
  int32_t PrepareStream(uint32_t bytes) override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  int32_t Start(int64_t flags) override;
  int32_t Stop() override;
  int32_t GetVolume(float* volumes, uint32_t count) override;
  int32_t SetVolume(const float* volumes, uint32_t count) override;
  bool IsRecording() override { return m_bRecording; }

  uint32_t GetHalfBufferSize() const { return m_nHalfBytes; }
  // How many times the halves were handed to a started device.
  uint32_t GetQueueCount() const { return m_nQueueCount; }

 private:
  static void OnData(void* context, const void* data, uint32_t bytes);
  // Moves the filled part of the current half to the queue; under m_cs.
  void FlushHalf();

  platform::AudioCaptureDevice* m_pDevice = nullptr;
  bool m_bRecording = false;
  uint32_t m_nBlockAlign = 0;
  uint32_t m_nSamplesPerSec = 0;
  uint32_t m_nHalfBytes = 0;
  MSystem::SArray<uint8_t> m_bufCapture;  // 2 x m_nHalfBytes
  uint32_t m_iHalf = 0;                   // the half being filled
  uint32_t m_nFilled = 0;                 // its bytes filled
  uint32_t m_nQueueCount = 0;
  MSystem::SCriticalSection m_cs;  // guards the queue and the halves
  MSystem::SQueueBuffer m_queue;
};

}  // namespace MirelGL
