// MirelGL::MGLWindowWaveFileWriter: an audio output stream that writes
// linear PCM into a new RIFF WAVE file.
//
// Layout written (little-endian): "RIFF", u32 file length - 8, "WAVE";
// "fmt ", u32 16, the 16-byte PCM format block {u16 tag 1, u16 channels,
// u32 rate, u32 bytes per second, u16 block align, u16 bits}; "data",
// u32 data length, the samples. Both lengths are 0 until patched: a chunk
// length when the chunk closes, the RIFF length on Close. No pad byte
// follows an odd data length and no other chunk is written. The data never
// grows past 0xFFFFFFFF - 36 bytes, so the RIFF length always fits.
#pragma once
#include <cstdint>

#include "kolmo/mgl_media_streams.h"
#include "system/s_file_interface.h"

namespace MirelGL {

class MGLWindowWaveFileWriter : public MGLAudioOutputStream {
  ZSL_DECLARE_CLASS(MGLWindowWaveFileWriter, MGLAudioOutputStream)
 public:
  // Create replacing, write, create missing folders.
  static constexpr uint32_t kOpenFlags = 0x85;
  static constexpr uint32_t kFormatBytes = 16;
  static constexpr uint16_t kTagPcm = 1;
  // The most sample bytes whose RIFF length (data + 36) fits in 32 bits.
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu - 36;

  MGLWindowWaveFileWriter() = default;
  ~MGLWindowWaveFileWriter() override;
  MGLWindowWaveFileWriter(const MGLWindowWaveFileWriter&) = delete;
  MGLWindowWaveFileWriter& operator=(const MGLWindowWaveFileWriter&) = delete;

  // 0, or 1 when the path cannot be opened or the RIFF header not written.
  int32_t Open(const char16_t* path);
  // Takes the file over in every case (released on failure and on Close).
  int32_t Create(MSystem::SFileInterface* file);
  // Patches the lengths and lets the file go; always 0.
  int32_t Close();

  // 1 without a file or when already prepared.
  int32_t PrepareAudio(const MGLSoundFormat& format, int64_t frames, const MGLMediaOptionalInfo* info) override;
  // Whole sample frames written; 0 without a file or before PrepareAudio.
  uint32_t WriteAudio(const void* buffer, uint32_t frames) override;

 private:
  int32_t Start(MSystem::SFileInterface* file);
  int32_t OpenChunk(const char id[4]);
  void CloseChunk();

  MSystem::SFileInterface* m_pFile = nullptr;
  bool m_ownFile = false;
  bool m_prepared = false;
  bool m_chunkOpen = false;
  int64_t m_posChunkData = 0;
  uint8_t m_format[kFormatBytes] = {};
};

}  // namespace MirelGL
