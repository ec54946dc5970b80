#include "common/mirelgl/media/mgl_wave_acm_decode_stream.h"

#include <cstring>

#include "platform/audio_converter.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWaveACMDecodeStream, "MirelGL::MGLWaveACMDecodeStream")

MGLWaveACMDecodeStream::~MGLWaveACMDecodeStream() { Close(); }

int32_t MGLWaveACMDecodeStream::Open(const uint8_t* source, uint32_t formatBytes) {
  Close();
  if (!source || formatBytes < 16) return 1;
  std::memset(m_destFormat, 0, sizeof(m_destFormat));
  std::memcpy(m_destFormat, source, formatBytes < kFormatBytes ? formatBytes : kFormatBytes);
  if (zslLoad16(source) == kTagPcm) return 0;
  uint16_t channels = zslLoad16(source + 2);
  uint32_t rate = zslLoad32(source + 4);
  uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
  zslStore16(m_destFormat, kTagPcm);
  zslStore32(m_destFormat + 8, blockAlign * rate);
  zslStore16(m_destFormat + 12, blockAlign);
  zslStore16(m_destFormat + 14, 16);
  zslStore16(m_destFormat + 16, 0);
  m_stream = platform::OpenAudioConverter(source, formatBytes);
  if (!m_stream) return 1;
  m_starting = true;
  return 0;
}

void MGLWaveACMDecodeStream::Close() {
  Reset();
  platform::CloseAudioConverter(m_stream);
  m_stream = nullptr;
}

void MGLWaveACMDecodeStream::Reset() {
  m_input.Clear();
  m_output.Clear();
  m_starting = true;
}

uint32_t MGLWaveACMDecodeStream::GetDestSize(uint32_t sourceBytes) const {
  return m_stream ? platform::AudioConverterOutputSize(m_stream, sourceBytes) : sourceBytes;
}

uint32_t MGLWaveACMDecodeStream::GetSourceSize(uint32_t destBytes) const {
  return m_stream ? platform::AudioConverterSourceSize(m_stream, destBytes) : destBytes;
}

uint32_t MGLWaveACMDecodeStream::Convert(const void* data, uint32_t bytes) {
  if (!m_stream) {
    if (bytes) m_output.Write(data, bytes);
    return bytes;
  }
  if (bytes) m_input.Write(data, bytes);
  uint32_t waiting = m_input.GetQueuedBytes();
  // Whole blocks only: a partial one waits for the rest of its bytes.
  uint32_t room = GetDestSize(waiting);
  if (room == 0) return bytes;
  uint8_t* source = m_input.PeekContiguous(waiting);
  uint8_t* destination = m_output.PutBuffer(room);
  uint32_t used = 0;
  uint32_t produced = 0;
  platform::ConvertAudio(m_stream, source, waiting, destination, room, m_starting, &used, &produced);
  m_starting = false;
  m_input.ConsumeBuffer(static_cast<int32_t>(used < waiting ? used : waiting));
  m_output.CommitBuffer(produced < room ? produced : room);
  return bytes;
}

}  // namespace MirelGL
