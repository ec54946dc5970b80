// Arbitrary bytes as an MZI movie: the input stream opens it or refuses
// it; whatever opens reads frames and sound, seeks and reads again.
//
// Frame images are sized by the header (up to 16384 x 16384, five of them
// for a lossy movie) and decoding time grows with a sound record's sample
// count (up to 2^24), so inputs naming larger pictures or records than the
// limits below are skipped to keep each run small and short. The image
// information sits 16 bytes after its ID "ImageInf", width and height at
// body offsets 16 and 20; a sound record's count 20 bytes after "SoundStm".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_mzi_media_input_stream.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_media_optional_info.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace {

constexpr int64_t kMaxPixels = 256 * 256;
constexpr uint32_t kMaxSoundFrames = 1u << 14;

uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

bool TooLarge(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 8 <= size; ++i) {
    if (i + 40 <= size && std::memcmp(data + i, "ImageInf", 8) == 0) {
      const int64_t w = static_cast<int32_t>(Word(data + i + 32));
      const int64_t h = static_cast<int32_t>(Word(data + i + 36));
      if ((w < 0 ? -w : w) * (h < 0 ? -h : h) > kMaxPixels) return true;
    }
    if (i + 24 <= size && std::memcmp(data + i, "SoundStm", 8) == 0 && Word(data + i + 20) > kMaxSoundFrames)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || TooLarge(data, size)) return 0;
  static const bool started = [] {
    MSystem::Initialize();
    kolmoInitializeTransformTables();
    std::atexit([] { MSystem::Finalize(); });
    return true;
  }();
  (void)started;
  auto* file = new MSystem::SMemoryReferenceFile;
  file->AttachMemory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  MirelGL::MGLMZIMediaInputStream stream;
  if (stream.Open(file) != 0) {
    delete file;  // a failed open leaves the file with its owner
    return 0;
  }
  MirelGL::MGLMediaOptionalInfo info;
  stream.GetVideoOptionalInfo(&info);
  MirelGL::MGLImageInfo format;
  if (stream.GetImageFormat(&format) != 0) __builtin_trap();
  std::vector<uint8_t> pixels(size_t(format.width > 0 ? format.width : 1) * 4 *
                              size_t(format.height < 0 ? -int64_t{format.height} : format.height) + 4);
  MirelGL::MGLImageInfo target = format;
  target.format = MirelGL::formatRGB;
  target.depth = 32;
  target.pitchPixel = 4;
  target.pitchLine = format.width * 4;
  target.height = format.height < 0 ? -format.height : format.height;
  int16_t sound[512];
  const uint64_t frames = stream.GetVideoLength();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) {
      stream.ReadFrame(target, pixels.data());
      stream.ReadAudio(sound, 128);
    }
    stream.SeekFrame(round == 0 ? frames / 2 : round == 1 ? 1 : frames + 3);
    stream.GetSkippableFrames(1000);
  }
  stream.Close();
  return 0;
}
