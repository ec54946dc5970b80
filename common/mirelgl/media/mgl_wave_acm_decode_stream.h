// MirelGL::MGLWaveACMDecodeStream: converts compressed WAVE data to 16-bit
// PCM of the same rate and channels through the platform's audio converter.
//
// Source bytes wait in m_input until whole blocks can be converted; the PCM
// made waits in m_output until read. Without a converter (PCM source) the
// data pass through unchanged. m_starting marks the first conversion after
// Open or Reset, which drops the codec's state.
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
  bool IsConverting() const { return m_stream != nullptr; }

 private:
  platform::AudioConverter* m_stream = nullptr;
  MSystem::SQueueBuffer m_input;
  MSystem::SQueueBuffer m_output;
  uint8_t m_destFormat[kFormatBytes] = {};
  bool m_starting = false;
};

}  // namespace MirelGL
