// MirelGL::MGLWaveFormAudioDecoder: the registry's decoder of RIFF WAVE
// files (extension "wav"): linear PCM handed out unchanged, other formats
// converted to 16-bit PCM through MGLWaveACMDecodeStream.
//
// Layout read: "RIFF", u32 size (ignored), "WAVE", then chunks {4-byte id,
// u32 little-endian size, data, one pad byte after an odd size}. The "fmt "
// chunk comes first of the two that count, then "data"; other chunks are
// skipped. Every chunk must lie inside the file: a skip past its end fails
// the parse, and the data chunk's size is cut to what the file holds.
// The "fmt " chunk is at most 64 KiB and is kept zero-filled to at least 18
// bytes; its extra size must fit in it; channels and rate are non-zero and
// linear PCM has 8, 16, 24 or 32 bits. Formats without a converter (MP3,
// anything variable) are refused (1).
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_decoder_interface.h"
#include "common/mirelgl/media/mgl_wave_acm_decode_stream.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLWaveFormAudioDecoder : public MGLAudioDecoderInterface {
  ZSL_DECLARE_CLASS(MGLWaveFormAudioDecoder, MGLAudioDecoderInterface)
 public:
  static constexpr uint32_t kBlockBytes = 16384;
  static constexpr uint32_t kMinFormatBytes = 18;
  static constexpr uint32_t kMaxFormatBytes = 65536;
  static constexpr uint32_t kOpenFlags = 0x12;  // read, shared reading

  MGLWaveFormAudioDecoder() = default;
  ~MGLWaveFormAudioDecoder() override;
  MGLWaveFormAudioDecoder(const MGLWaveFormAudioDecoder&) = delete;
  MGLWaveFormAudioDecoder& operator=(const MGLWaveFormAudioDecoder&) = delete;

  bool IsSupportedFileType(const char16_t* extension) override;
  MGLAudioDecoderInterface* CreateDecoder() override { return new MGLWaveFormAudioDecoder; }
  int32_t Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership) override;
  int32_t Close() override;
  int32_t GetFormat(MGLSoundFormat* format) override;
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) override;
  int64_t GetTotalLength() override;
  int32_t SeekPosition(int64_t frame) override;
  uint32_t DecodeNext() override;
  uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) override;

  uint64_t GetDataStart() const { return m_dataStart; }
  uint32_t GetDataSize() const { return m_dataSize; }
  bool IsConverting() const { return m_converting; }

 private:
  uint16_t FormatTag() const;
  uint16_t Channels() const;
  uint32_t Frequency() const;
  uint16_t BitsPerSample() const;
  uint32_t DecodeConverted();

  MSystem::SFileInterface* m_file = nullptr;
  bool m_ownsFile = false;
  MSystem::SArray<uint8_t> m_fileFormat;  // the "fmt " chunk, at least 16 bytes when read
  bool m_converting = false;
  uint64_t m_dataStart = 0;
  uint32_t m_dataSize = 0;
  uint32_t m_readOffset = 0;
  MSystem::SArray<uint8_t> m_block;
  MGLWaveACMDecodeStream m_acm;
};

}  // namespace MirelGL
