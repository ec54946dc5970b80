// MirelGL::MGLWindowWaveFileReader: an audio input stream over a RIFF WAVE
// file, decoded by the WAVE decoder (linear PCM as it is, other formats
// converted to 16-bit PCM).
//
// m_queue holds decoded bytes not yet handed out. Only whole sample frames
// leave it, so a decoder block that ends inside a frame (16,384 bytes of
// 24-bit PCM) never shifts the caller's buffer; a partial frame left at
// the end of the data is dropped.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "kolmo/mgl_media_streams.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

class MGLWindowWaveFileReader : public MGLAudioInputStream {
  ZSL_DECLARE_CLASS(MGLWindowWaveFileReader, MGLAudioInputStream)
 public:
  MGLWindowWaveFileReader() = default;
  ~MGLWindowWaveFileReader() override = default;
  MGLWindowWaveFileReader(const MGLWindowWaveFileReader&) = delete;
  MGLWindowWaveFileReader& operator=(const MGLWindowWaveFileReader&) = delete;

  // Through the system layer's default chain; the decoder's result.
  int32_t Open(const char16_t* path);
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership);
  int32_t Close();

  int32_t GetAudioFormat(MGLSoundFormat* format) override;
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetAudioLength() override;
  uint32_t ReadAudio(void* buffer, uint32_t frames) override;
  int32_t SeekAudio(uint64_t frame) override;

  MGLWaveFormAudioDecoder& GetDecoder() { return m_decoder; }

 private:
  MGLWaveFormAudioDecoder m_decoder;
  MSystem::SQueueBuffer m_queue;
};

}  // namespace MirelGL
