// MirelGL::MGLWinCoreAudioRecorder: records from a capture device or, in
// loopback, from a sink's monitor source, with the device in its own format.
//
// Device indices: the capture devices in listing order, then the monitor
// sources (one per output sink). A sink without a monitor source (no
// PulseAudio or PipeWire server) has no index, so Open fails for it rather
// than record silence.
//
// The capture thread polls the device every millisecond and appends whole
// device frames to the queue under the lock. Read converts on the fly:
// channel selection (output channel c takes device channel c, or the last
// device channel when the device has fewer), 16-bit conversion, linear
// resampling to the requested rate in 32.32 fixed point, then 8 or 16-bit
// output. consumed and produced count device and output frames since Start;
// produced always equals floor(consumed x requested rate / device rate), so
// the output keeps the requested rate over any sequence of reads.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_recorder_interface.h"
#include "platform/audio_capture.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"
#include "system/s_queue_buffer.h"
#include "system/s_thread.h"

namespace MirelGL {

class MGLWinCoreAudioRecorder : public MGLSoundRecorderInterface, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(MGLWinCoreAudioRecorder, MGLSoundRecorderInterface)
 public:
  MGLWinCoreAudioRecorder() = default;
  MGLWinCoreAudioRecorder(const MGLWinCoreAudioRecorder&) = delete;
  MGLWinCoreAudioRecorder& operator=(const MGLWinCoreAudioRecorder&) = delete;
  ~MGLWinCoreAudioRecorder() override;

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

  // The capture loop.
  int32_t Run() override;

  const MGLSoundFormat& GetDeviceFormat() const { return m_fmtDevice; }
  bool IsLoopback() const { return m_bLoopback; }
  uint64_t GetConsumedFrames() const { return m_nConsumed; }
  uint64_t GetProducedFrames() const { return m_nProduced; }

  // Test seam: opened with no device, in these formats; AppendDeviceDataForTest
  // queues device-format bytes as the capture loop would.
  void OpenForTest(const MGLSoundFormat& device, const MGLSoundFormat& requested);
  void AppendDeviceDataForTest(const void* data, uint32_t bytes);

  static constexpr uint32_t kPollMs = 1;

 private:
  // Converts n device frames at src to 16-bit samples of the requested
  // channel count in m_bufConverted.
  void ConvertFrames(const uint8_t* src, uint32_t n);

  platform::AudioCaptureDevice* m_pDevice = nullptr;
  bool m_bOpened = false;
  bool m_bRecording = false;
  bool m_bLoopback = false;
  volatile bool m_bStopRequest = false;
  MGLSoundFormat m_fmtDevice{};
  MGLSoundFormat m_fmtRequested{};
  uint64_t m_nConsumed = 0;
  uint64_t m_nProduced = 0;
  MSystem::SQueueBuffer m_queue;
  MSystem::SArray<int16_t> m_bufConverted;
  MSystem::SArray<int16_t> m_bufResampled;
  MSystem::SThread* m_pThread = nullptr;
  MSystem::SCriticalSection m_cs;  // guards the queue and the counters
};

}  // namespace MirelGL
