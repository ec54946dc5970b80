// EWaveStreamBuffer: what an output (EWaveOutDevice, EWaveMixingServer)
// sees of anything that plays: a format, a paused flag, a volume pair and
// two call-backs, one to supply the next buffer, one to learn that a buffer
// has been played.
//
// State: the format is a private copy (18 bytes for PCM, 18 + cbSize for
// any other tag; none until set). The paused flag and the volumes are
// written only by an output. The mixer channel belongs to this stream: it
// is deleted by SetFormat and by the destructor, whatever output made it.
//
// Sizes: PCM by arithmetic; compressed formats through the platform audio
// converter against 16-bit PCM of the same channels and rate. Every size
// and time function gives 0 for a missing or unknown format; times use
// 64-bit intermediates.
#pragma once
#include <cstdint>

#include "simd/zsl_pcm.h"
#include "zsl/zsl_object.h"

class EWaveOutDevice;
class EWaveStreamBuffer;
struct WAVE_MIXER_CHANNEL;

// A buffer lent by an output over a stream's own data. dwUser holds the
// stream (pointer-sized).
struct WAVEHDR {
  uint8_t* lpData = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  uint32_t dwFlags = 0;
  uint32_t dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  uintptr_t reserved = 0;
};

// The wave format tag of linear PCM.
constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Bytes a format record takes: 18 for PCM, else 18 + cbSize.
uint32_t WaveFormatSize(const WAVEFORMATEX* format);

// Deletes a channel; the mixing server defines it with the channel's layout.
void DeleteWaveMixerChannel(WAVE_MIXER_CHANNEL* channel);

class EWaveStreamBuffer : public ZSLObject {
  ZSL_DECLARE_CLASS(EWaveStreamBuffer, ZSLObject)
 public:
  EWaveStreamBuffer() = default;
  ~EWaveStreamBuffer() override;
  EWaveStreamBuffer(const EWaveStreamBuffer&) = delete;
  EWaveStreamBuffer& operator=(const EWaveStreamBuffer&) = delete;

  // A buffer the output has played (does nothing here).
  virtual void OnBufferDone(WAVEHDR* header, const void* data, uint32_t length);
  // The next buffer to play on output, or null (none here).
  virtual WAVEHDR* GetNextBuffer(EWaveOutDevice* output);

  const WAVEFORMATEX* GetFormat() const { return m_pFormat; }
  uint32_t GetFormatSize() const { return m_nFormatSize; }
  // Deletes the mixer channel and copies format (null clears it); 0.
  uintptr_t SetFormat(const WAVEFORMATEX* format);

  uint32_t SamplesToBytes(uint32_t samples) const { return SamplesToBytes(m_pFormat, samples); }
  uint32_t BytesToSamples(uint32_t bytes) const { return BytesToSamples(m_pFormat, bytes); }
  uint32_t MillisecondsToSamples(uint32_t ms) const { return MillisecondsToSamples(m_pFormat, ms); }
  uint32_t SamplesToMilliseconds(uint32_t samples) const { return SamplesToMilliseconds(m_pFormat, samples); }
  static uint32_t SamplesToBytes(const WAVEFORMATEX* format, uint32_t samples);
  static uint32_t BytesToSamples(const WAVEFORMATEX* format, uint32_t bytes);
  static uint32_t MillisecondsToSamples(const WAVEFORMATEX* format, uint32_t ms);
  static uint32_t SamplesToMilliseconds(const WAVEFORMATEX* format, uint32_t samples);

  // Written by outputs.
  uint32_t m_fPaused = 0;
  float m_fVolume[2] = {1.0f, 1.0f};
  WAVE_MIXER_CHANNEL* m_pMixerChannel = nullptr;

 private:
  void DeleteMixerChannel();

  uint32_t m_nFormatSize = 0;
  WAVEFORMATEX* m_pFormat = nullptr;
};
