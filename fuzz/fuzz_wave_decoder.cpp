// Arbitrary bytes as a WAVE file: the decoder opens it or refuses it, and
// whatever opens decodes to its end, seeks and decodes again; then the file
// reader stream hands it out in odd-sized requests into buffers of exactly
// that many frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "common/mirelgl/media/mgl_window_wave_file_reader.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const bool started = [] {
    MSystem::Initialize();
    std::atexit([] { MSystem::Finalize(); });
    return true;
  }();
  (void)started;
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  MirelGL::MGLWaveFormAudioDecoder decoder;
  if (decoder.Create(&file, false) != 0) return 0;
  MirelGL::MGLSoundFormat format;
  if (decoder.GetFormat(&format) != 0) __builtin_trap();
  const int64_t total = decoder.GetTotalLength();
  uint8_t sink[64];
  uint64_t produced = 0;
  while (uint32_t n = decoder.DecodeNext()) {
    decoder.ReadDecodedBuffer(sink, sizeof(sink), n / 2);
    produced += n;
  }
  const uint64_t frameBytes = format.channels * format.bitsPerSample / 8;
  if (produced > (static_cast<uint64_t>(total) + 1) * frameBytes) __builtin_trap();
  if (decoder.SeekPosition(total / 2) != 0) __builtin_trap();
  decoder.DecodeNext();

  file.Seek(0, 0);
  MirelGL::MGLWindowWaveFileReader reader;
  if (reader.Create(&file, false) != 0) __builtin_trap();
  if (frameBytes == 0 || frameBytes > 4096) return 0;
  constexpr uint32_t kRequest = 777;
  std::vector<uint8_t> frames(kRequest * frameBytes);
  uint64_t delivered = 0;
  while (uint32_t n = reader.ReadAudio(frames.data(), kRequest)) {
    if (n > kRequest) __builtin_trap();
    delivered += n;
  }
  if (delivered > static_cast<uint64_t>(total) + 1) __builtin_trap();
  if (reader.SeekAudio(static_cast<uint64_t>(total) / 3) != 0) __builtin_trap();
  reader.ReadAudio(frames.data(), kRequest);
  return 0;
}
