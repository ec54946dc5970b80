// MirelGL::MGLAudioDecoder: a decoder front end that forwards every call
// to the one decoder it holds. Without one it answers fixed defaults:
// IsSupportedFileType true, CreateDecoder null, Close 0, GetTotalLength,
// DecodeNext and ReadDecodedBuffer 0, every other status 1.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_decoder_interface.h"

namespace MirelGL {

class MGLAudioDecoder : public MGLAudioDecoderInterface {
  ZSL_DECLARE_CLASS(MGLAudioDecoder, MGLAudioDecoderInterface)
 public:
  explicit MGLAudioDecoder(MGLAudioDecoderInterface* decoder = nullptr, bool owns = false)
      : decoder(decoder), ownsDecoder(decoder && owns) {}
  ~MGLAudioDecoder() override;
  MGLAudioDecoder(const MGLAudioDecoder&) = delete;
  MGLAudioDecoder& operator=(const MGLAudioDecoder&) = delete;

  // Deletes the held decoder when owned, then holds the new one.
  void AttachDecoder(MGLAudioDecoderInterface* decoder, bool owns);
  MGLAudioDecoderInterface* GetDecoder() const { return decoder; }

  bool IsSupportedFileType(const char16_t* extension) override;
  MGLAudioDecoderInterface* CreateDecoder() override;
  int32_t Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership) override;
  int32_t Close() override;
  int32_t GetFormat(MGLSoundFormat* format) override;
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) override;
  int64_t GetTotalLength() override;
  int32_t SeekPosition(int64_t frame) override;
  uint32_t DecodeNext() override;
  uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) override;

 private:
  MGLAudioDecoderInterface* decoder;
  bool ownsDecoder;
};

}  // namespace MirelGL
