// MirelGL::MGLWaveACMDecodeStream: converts compressed WAVE data to 16-bit
// PCM of the same rate and channels through the platform's audio converter.
//
// Source bytes wait in m_input until whole blocks can be converted; the PCM
// made waits in m_output until read. Without a converter (PCM source) the
// data pass through unchanged. m_starting marks the first conversion after
// Open or Reset, which drops the codec's state.
//
// Float samples and the extensible format's PCM and float samples keep no
// codec state: they are converted here, whole runs of blocks at once
// (m_sampleKind), as the platform converter would convert them (integers
// keep their top 16 bits, floats x 32768 rounded to nearest and clamped;
// a block holds its whole frames, a partial frame at its end is dropped),
// instead of one codec call a block, which is mostly one frame.
#pragma once
#include <cstdint>

#include "system/s_queue_buffer.h"
#include "zsl/zsl_object.h"

namespace platform {
struct AudioConverter;
}

namespace MirelGL {

class MGLWaveACMDecodeStream : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLWaveACMDecodeStream, ZSLObject)
 public:
  static constexpr uint32_t kFormatBytes = 18;  // tag .. extra size
  static constexpr uint16_t kTagPcm = 1;

  MGLWaveACMDecodeStream() = default;
  ~MGLWaveACMDecodeStream() override;
  MGLWaveACMDecodeStream(const MGLWaveACMDecodeStream&) = delete;
  MGLWaveACMDecodeStream& operator=(const MGLWaveACMDecodeStream&) = delete;

  // source: the whole format block (formatBytes >= 16). 1 when no
  // converter takes it.
  int32_t Open(const uint8_t* source, uint32_t formatBytes);
  void Close();
  void Reset();
  const uint8_t* GetDestFormat() const { return m_destFormat; }
  // Takes the bytes and converts what whole blocks allow; returns bytes.
  uint32_t Convert(const void* data, uint32_t bytes);
  uint32_t GetOutputLength() const { return m_output.GetQueuedBytes(); }
  uint32_t ReadOutput(void* destination, uint32_t bytes) { return m_output.Read(destination, bytes); }
  uint32_t GetDestSize(uint32_t sourceBytes) const;
  uint32_t GetSourceSize(uint32_t destBytes) const;
  bool IsConverting() const { return m_stream != nullptr || m_sampleKind != sampleNone; }

 private:
  enum SampleKind : uint8_t { sampleNone, sampleU8, sampleS16, sampleS24, sampleS32, sampleF32, sampleF64 };
  // Converts frames whole frames of m_sampleKind samples to 16 bits.
  void ConvertSamples(const uint8_t* source, uint8_t* destination, uint32_t frames);

  platform::AudioConverter* m_stream = nullptr;
  SampleKind m_sampleKind = sampleNone;
  // With m_sampleKind: the block size and the whole frames a block holds.
  uint32_t m_sourceBlockBytes = 0;
  uint32_t m_frameBytes = 0;
  uint32_t m_framesPerBlock = 0;
  uint32_t m_channels = 0;
  MSystem::SQueueBuffer m_input;
  MSystem::SQueueBuffer m_output;
  uint8_t m_destFormat[kFormatBytes] = {};
  bool m_starting = false;
};

}  // namespace MirelGL
