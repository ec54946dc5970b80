// Arbitrary bytes as a QMA sound file: the decoder opens it or refuses it,
// and whatever opens reports its information, decodes to the end (the wrap
// to the first record ends it), seeks and decodes again.
//
// Decoding time grows with the frames a record claims (up to 2^24: runs of
// zeros code very long silence in a few bytes), so inputs with a record
// over kMaxFrames frames are skipped to keep each run short. Every record
// the reader can take carries the ID "SoundStm" in the input, its frame
// count 20 bytes after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/mirelgl/media/mgl_qma_audio_decoder.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace {

constexpr uint32_t kMaxFrames = 1u << 14;

bool HasLongRecord(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 24 <= size; ++i) {
    if (std::memcmp(data + i, "SoundStm", 8) != 0) continue;
    const uint32_t frames = data[i + 20] | data[i + 21] << 8 | data[i + 22] << 16 | uint32_t{data[i + 23]} << 24;
    if (frames > kMaxFrames) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || HasLongRecord(data, size)) return 0;
  static const bool started = [] {
    MSystem::Initialize();
    kolmoInitializeTransformTables();
    std::atexit([] { MSystem::Finalize(); });
    return true;
  }();
  (void)started;
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  MirelGL::MGLQMAAudioDecoder decoder;
  if (decoder.Create(&file, false) != 0) return 0;
  MirelGL::MGLSoundFormat format;
  if (decoder.GetFormat(&format) != 0) __builtin_trap();
  MirelGL::MGLAudioOptionalInfo info;
  if (decoder.GetOptinalInfo(&info) != 0) __builtin_trap();
  const int64_t total = decoder.GetTotalLength();
  uint8_t sink[64];
  // Every record is at least 24 bytes of the file, so the sound ends
  // within that many blocks.
  uint64_t blocks = 0;
  while (uint32_t n = decoder.DecodeNext()) {
    if (decoder.ReadDecodedBuffer(sink, sizeof(sink), n / 2) > sizeof(sink)) __builtin_trap();
    if (++blocks > size / 24 + 1) __builtin_trap();
  }
  if (decoder.SeekPosition(total / 2) != 0) __builtin_trap();
  if (uint32_t n = decoder.DecodeNext()) decoder.ReadDecodedBuffer(sink, sizeof(sink), n - 1);
  decoder.SeekPosition(0);
  decoder.DecodeNext();
  return 0;
}
