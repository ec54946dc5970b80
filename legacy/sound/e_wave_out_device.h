// EWaveOutDevice: the old layer's sound output. It opens the platform audio
// output for one PCM format, lends buffer headers (WAVEHDR) over the
// streams' own data, queues them on the device's block queue and hands each
// finished header back to its stream on a task thread of its own, asking
// the stream for the next one. Its virtual operations are the whole
// contract between a stream and an output; EWaveMixingServer implements the
// same ones with a software mixer. A plain device suits one stream at a
// time: every stream writes straight to it.
//
// Invariants:
// - the format copy is non-null exactly while the device is open;
// - the registry lists every header lent and not yet freed; a completion
//   for a header not in it is ignored;
// - lock order: the device lock, then a stream's own lock (completions call
//   the stream under the device lock, so a stream must not hold its lock
//   while it calls the device);
// - Close closes the platform device (its callback has returned) before
//   any header is freed, and joins the task thread without a time-out.
//
// Volumes: a device volume word holds the left side in the low 16 bits and
// the right side in the high 16 bits; it becomes the block queue's gain.
#pragma once
#include <cstdint>

#include "legacy/sound/e_wave_stream_buffer.h"
#include "platform/audio_output.h"
#include "platform/waitable.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zsl_result.h"
#include "zsl/zsl_sync_object.h"

class EWaveOutDevice : public ZSLObject {
  ZSL_DECLARE_CLASS(EWaveOutDevice, ZSLObject)
 public:
  // The completion message of the task thread (user message + 1).
  static constexpr uint32_t kBufferDoneMessage = 0x401;
  // Sets the event in wParam once the messages before it are handled.
  static constexpr uint32_t kTaskSyncMessage = 0x402;

  EWaveOutDevice() = default;
  ~EWaveOutDevice() override;
  EWaveOutDevice(const EWaveOutDevice&) = delete;
  EWaveOutDevice& operator=(const EWaveOutDevice&) = delete;

  // Closes, then opens the output for format; 0 or a message.
  ZSLResult Open(const WAVEFORMATEX* format);
  bool IsOpen() const { return m_pFormat != nullptr; }
  const WAVEFORMATEX* GetFormat() const { return m_pFormat; }
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  virtual void Close();
  virtual WAVEHDR* AllocateBuffer(EWaveStreamBuffer* stream, void* data, uint32_t length);
  virtual ZSLResult FreeBuffer(WAVEHDR* header);
  virtual ZSLResult PlayBuffer(EWaveStreamBuffer* stream, WAVEHDR* header);
  // Every queued header returns through OnBufferDone before it returns
  // (off the task thread: it waits for the task thread, so the caller must
  // not hold the device lock).
  virtual ZSLResult StopStream(EWaveStreamBuffer* stream);
  virtual ZSLResult PauseStream(EWaveStreamBuffer* stream);
  virtual ZSLResult RestartStream(EWaveStreamBuffer* stream);
  virtual ZSLResult PauseDevice();
  virtual ZSLResult RestartDevice();
  // Frames the device consumed (the stream is not used); 0 when closed.
  virtual uint64_t GetPlayingPosition(EWaveStreamBuffer* stream);
  virtual ZSLResult GetVolume(uint32_t* pair);
  virtual ZSLResult SetVolume(const uint32_t* pair);
  virtual ZSLResult GetStreamVolume(EWaveStreamBuffer* stream, float* pair);
  virtual ZSLResult SetStreamVolume(EWaveStreamBuffer* stream, const float* pair);
  virtual uint32_t TaskLoop();
  virtual void OnBufferDone(WAVEHDR* header);

  static uint32_t TaskThreadProc(void* device);
  // The platform's completion call: posts the header to the task thread.
  static void WaveOutCallback(void* device, void* header);

  // A stream that goes: registered headers that name it name no stream
  // after this (they stay registered until freed), so neither a completion
  // nor SetVolume reaches it. Mixing-server headers never name a stream.
  void ForgetStream(EWaveStreamBuffer* stream);

  // The platform device while open (tests pump it).
  platform::AudioOutputDevice* GetOutputDevice() const { return m_hWaveOut; }

 protected:
  // Writes a header to the device's queue; false when the device refuses.
  bool WriteHeader(EWaveStreamBuffer* stream, WAVEHDR* header);
  // Unregisters and deletes a registered header; false for any other.
  bool ReleaseHeader(WAVEHDR* header);
  void SetDeviceVolume(uint32_t word);
  // Waits until the task thread has handled every message posted so far
  // (nothing on the task thread itself).
  void SyncTaskThread();

  WAVEFORMATEX* m_pFormat = nullptr;
  platform::AudioOutputSystem* m_hSystem = nullptr;
  platform::AudioOutputDevice* m_hWaveOut = nullptr;
  platform::Handle m_hTaskThread = platform::kNoHandle;
  uint32_t m_dwTaskThreadId = 0;
  platform::Handle m_hStartedEvent = platform::kNoHandle;
  uint32_t m_nSavedVolume[2] = {0xFFFF, 0xFFFF};
  uint32_t m_nMasterVolume[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  uint8_t m_fPaused = 0;
  EPtrObjArray<WAVEHDR> m_headers;
  ZSLCriticalSection m_lock;
};
