/*
 * Keeps a stream's private copy of its wave format and converts between samples, bytes and
 * milliseconds. Format changes and the destructor both go through SetFormat, which drops the mixer
 * channel and the old copy before it takes a new one. PCM sizes come from the frame size alone;
 * for other formats a converter is opened for the length of one call and asked for the size. The
 * two call-backs are empty defaults for derived streams to override.
 */
#include "legacy/sound/e_wave_stream_buffer.h"

#include <cstring>

#include "platform/audio_converter.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EWaveStreamBuffer)

namespace {

// PCM bytes per frame, 0 for a format these sizes cannot use.
uint32_t PcmFrameBytes(const WAVEFORMATEX* format) {
  // 16-bit stereo gives 2 * 16 / 8 = 4; 4-bit mono gives 0, as the division rounds down.
  return static_cast<uint32_t>(format->nChannels) * format->wBitsPerSample / 8;
}

// A converter over a format record, closed when it goes.
class ConverterHolder {
 public:
  explicit ConverterHolder(const WAVEFORMATEX* format)
      : m_converter(platform::OpenAudioConverter(reinterpret_cast<const uint8_t*>(format), WaveFormatSize(format))) {}
  ~ConverterHolder() { platform::CloseAudioConverter(m_converter); }
  ConverterHolder(const ConverterHolder&) = delete;
  ConverterHolder& operator=(const ConverterHolder&) = delete;
  platform::AudioConverter* get() const { return m_converter; }

 private:
  platform::AudioConverter* m_converter;
};

}  // namespace

uint32_t WaveFormatSize(const WAVEFORMATEX* format) {
  if (!format) return 0;
  return format->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + format->cbSize;
}

EWaveStreamBuffer::~EWaveStreamBuffer() { SetFormat(nullptr); }

void EWaveStreamBuffer::OnBufferDone(WAVEHDR*, const void*, uint32_t) {}

WAVEHDR* EWaveStreamBuffer::GetNextBuffer(EWaveOutDevice*) { return nullptr; }

void EWaveStreamBuffer::DeleteMixerChannel() {
  if (m_pMixerChannel) DeleteWaveMixerChannel(m_pMixerChannel);
  m_pMixerChannel = nullptr;
}

uintptr_t EWaveStreamBuffer::SetFormat(const WAVEFORMATEX* format) {
  DeleteMixerChannel();
  if (m_pFormat) zslHeapFree(zslGetGlobalHeap(), m_pFormat, 0);
  m_pFormat = nullptr;
  m_nFormatSize = 0;
  if (format) {
    uint32_t size = WaveFormatSize(format);
    m_pFormat = static_cast<WAVEFORMATEX*>(zslHeapAllocate(zslGetGlobalHeap(), size, 0));
    // The old copy is gone by now, so a failed allocation leaves the stream with no format and
    // size 0.
    if (!m_pFormat) return 1;
    std::memcpy(m_pFormat, format, size);
    m_nFormatSize = size;
  }
  return 0;
}

uint32_t EWaveStreamBuffer::SamplesToBytes(const WAVEFORMATEX* format, uint32_t samples) {
  if (!format) return 0;
  if (format->wFormatTag == WAVE_FORMAT_PCM) {
    uint64_t bytes = static_cast<uint64_t>(samples) * PcmFrameBytes(format);
    // 2^30 samples of 4 bytes make 2^32, which does not fit: the result is 0, not a wrapped size.
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
  }
  ConverterHolder converter(format);
  if (!converter.get()) return 0;
  // The converter is asked by the size of its 16-bit output: 1000 stereo samples are 4000 bytes.
  uint64_t pcm = static_cast<uint64_t>(samples) * format->nChannels * 2;
  if (pcm > UINT32_MAX) return 0;
  return platform::AudioConverterSourceSize(converter.get(), static_cast<uint32_t>(pcm));
}

uint32_t EWaveStreamBuffer::BytesToSamples(const WAVEFORMATEX* format, uint32_t bytes) {
  if (!format) return 0;
  if (format->wFormatTag == WAVE_FORMAT_PCM) {
    uint32_t frame = PcmFrameBytes(format);
    return frame ? bytes / frame : 0;
  }
  if (format->nChannels == 0) return 0;
  ConverterHolder converter(format);
  if (!converter.get()) return 0;
  return platform::AudioConverterOutputSize(converter.get(), bytes) / (format->nChannels * 2u);
}

uint32_t EWaveStreamBuffer::MillisecondsToSamples(const WAVEFORMATEX* format, uint32_t ms) {
  if (!format) return 0;
  // Rounds down: 33 ms at 44100 Hz are 1455 samples, which SamplesToMilliseconds turns back into
  // 32 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(format->nSamplesPerSec) * ms / 1000);
}

uint32_t EWaveStreamBuffer::SamplesToMilliseconds(const WAVEFORMATEX* format, uint32_t samples) {
  if (!format || format->nSamplesPerSec == 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(samples) * 1000 / format->nSamplesPerSec);
}
