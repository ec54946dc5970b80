// MirelGL::MGLQMAAudioDecoder: the registry's decoder of QMA sound files
// (extension "qma"), adapting the record-wise Kolmo::MGLSoundFilePlayer to
// the block protocol of the decoder interface.
//
// A seek only notes its target; the next DecodeNext decodes the record
// holding it and hides the bytes before the target (blockSkip), so the
// block read from offset 0 starts at the target frame. Opening leaves a
// seek to frame 0 pending. The reader wraps to record 0 after the last
// record; DecodeNext reports that wrap as the end (0).
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_decoder_interface.h"
#include "common/mirelgl/media/mgl_sound_file_player.h"
#include "kolmo/zri_tag_list.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLQMAAudioDecoder : public MGLAudioDecoderInterface {
  ZSL_DECLARE_CLASS(MGLQMAAudioDecoder, MGLAudioDecoderInterface)
 public:
  static constexpr uint32_t kOpenFlags = 0x12;  // read, shared reading

  MGLQMAAudioDecoder() = default;
  ~MGLQMAAudioDecoder() override;
  MGLQMAAudioDecoder(const MGLQMAAudioDecoder&) = delete;
  MGLQMAAudioDecoder& operator=(const MGLQMAAudioDecoder&) = delete;

  bool IsSupportedFileType(const char16_t* extension) override;
  MGLAudioDecoderInterface* CreateDecoder() override { return new MGLQMAAudioDecoder; }
  int32_t Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) override;
  // On failure the file stays the caller's.
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership) override;
  int32_t Close() override;
  int32_t GetFormat(MGLSoundFormat* format) override;
  // The text pointers stay valid until the next call or Close.
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) override;
  int64_t GetTotalLength() override;
  int32_t SeekPosition(int64_t frame) override;
  uint32_t DecodeNext() override;
  uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) override;

  Kolmo::MGLSoundFilePlayer& GetReader() { return reader; }

 private:
  Kolmo::MGLSoundFilePlayer reader;
  MSystem::SArray<uint8_t> block;
  bool seekPending = true;
  uint32_t blockSkip = 0;
  int64_t seekTarget = 0;
  ZRITagList tags;
};

}  // namespace MirelGL
