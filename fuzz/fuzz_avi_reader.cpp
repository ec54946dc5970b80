// Arbitrary bytes as an AVI file, through the reader: the parse, both
// streams' chunks read in turn, frame seeks that grow the frame-position
// table, the key-frame search, frame decoding and the audio face. The last
// byte picks the seek target.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "image_fuzz_support.h"
#include "support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image_fuzz::StartOnce();
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile file(std::vector<uint8_t>(data, data + size));
  MirelGL::MGLWindowsAVIReader reader;
  if (reader.Open(&file, false) != 0) return 0;
  for (int i = 0; i < 64; ++i) {
    bool video = reader.ReadStreamChunk(true) == 0;
    bool audio = reader.ReadStreamChunk(false) == 0;
    if (!video && !audio) break;
  }
  uint64_t target = size > 0 ? data[size - 1] % 32 : 0;
  reader.GetKeyFrame(target);
  reader.SeekFrame(target);
  reader.SeekFrame(target / 2);
  reader.ReadStreamChunk(false);
  reader.SeekFrame(uint64_t(1) << 32);
  // The video face: a few frames decoded into 32-bit pixels.
  MirelGL::MGLImageInfo image;
  if (reader.GetImageFormat(&image) == 0 && uint64_t(image.width) * uint64_t(image.height) <= (1u << 22)) {
    MirelGL::MGLImageInfo argb;
    argb.format = MirelGL::formatARGB;
    argb.depth = 32;
    argb.width = image.width;
    argb.height = image.height;
    argb.pitchPixel = 4;
    argb.pitchLine = image.width * 4;
    std::vector<uint8_t> pixels(size_t(image.width) * size_t(image.height) * 4);
    reader.SeekFrame(0);
    for (int i = 0; i < 4; ++i) reader.ReadFrame(argb, pixels.data());
    reader.SeekFrame(target);
  }
  // The audio face, into a buffer sized by the format it reports.
  MirelGL::MGLSoundFormat format;
  if (reader.GetAudioFormat(&format) == 0) {
    std::vector<uint8_t> pcm(size_t(format.GetFrameBytes()) * 16);
    reader.ReadAudio(pcm.data(), 16);
    reader.SeekAudio(target * 100);
    reader.ReadAudio(pcm.data(), 16);
  }
  return 0;
}
