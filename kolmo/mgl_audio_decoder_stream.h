// MirelGL::MGLAudioDecoderStream: the audio input stream over any decoder
// of the audio-decoder registry. Decoded blocks are handed out as whole
// sample frames; blockBytes and blockOffset track the decoder's current
// block. Frame sizes and byte counts are computed in 64 bits: a decoder's
// format comes from a file.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_decoder_interface.h"
#include "kolmo/mgl_media_streams.h"

namespace MirelGL {

// Copies a decoder's loop points and texts into a media record, setting
// the record's flags for the items present.
void CopyAudioOptionalInfo(const MGLAudioOptionalInfo& tags, MGLMediaOptionalInfo* info);

class MGLAudioDecoderStream : public MGLAudioInputStream {
  ZSL_DECLARE_CLASS(MGLAudioDecoderStream, MGLAudioInputStream)
 public:
  MGLAudioDecoderStream() = default;
  MGLAudioDecoderStream(MGLAudioDecoderInterface* decoder, bool ownsDecoder) { Attach(decoder, ownsDecoder); }
  ~MGLAudioDecoderStream() override;
  MGLAudioDecoderStream(const MGLAudioDecoderStream&) = delete;
  MGLAudioDecoderStream& operator=(const MGLAudioDecoderStream&) = delete;

  // Through the registry and the process-wide settings object; 0 or 1.
  int32_t OpenFile(const char16_t* path);
  // On failure an owned file is deleted; 0 or 1.
  int32_t OpenStream(MSystem::SFileInterface* file, bool ownsFile);
  void Attach(MGLAudioDecoderInterface* decoder, bool ownsDecoder);

  int32_t GetAudioFormat(MGLSoundFormat* format) override;
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetAudioLength() override;
  uint32_t ReadAudio(void* buffer, uint32_t frames) override;
  int32_t SeekAudio(uint64_t frame) override;

  MGLAudioDecoderInterface* GetDecoder() const { return decoder; }
  const MGLSoundFormat& GetFormat() const { return format; }

 private:
  void Release();

  MGLAudioDecoderInterface* decoder = nullptr;
  bool ownsDecoder = false;
  MGLSoundFormat format = {};
  uint32_t blockBytes = 0;
  uint32_t blockOffset = 0;
};

}  // namespace MirelGL
