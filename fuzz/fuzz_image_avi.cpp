// Arbitrary bytes as an AVI movie: decoded as an image (at most four
// frames), then read frame by frame with seeks, through the reader.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/mgl_avi_image_decoder.h"
#include "support/frame_image.h"
#include "support/memory_file.h"
#include "system/s_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    MSystem::Initialize();
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile file(std::vector<uint8_t>(data, data + size));
  MirelGL::MGLWindowsAVIReader reader;
  if (reader.Open(&file, false) != 0) return 0;
  MirelGL::MGLImageInfo info;
  // Frames of more than 16 MB only slow the search down.
  if (reader.GetImageFormat(&info) != 0 || uint64_t(info.pitchLine) * uint32_t(info.height) > (1u << 24)) return 0;
  file.Seek(0, 0);
  test_support::FrameImage image;
  MirelGL::MGLAVIImageDecoder().DecodeImage(&image, &file, 4);
  if (image.locks != 0) __builtin_trap();

  test_support::FrameImage frame;
  if (frame.CreateImage(info.width, info.height, MirelGL::formatRGB, 32, 0) != 0) return 0;
  MirelGL::MGLImageInfo locked;
  void* pixels = frame.LockBuffer(&locked, MirelGL::MGLImageObject::lockWrite, nullptr);
  if (!pixels) return 0;
  uint64_t target = size > 0 ? data[size - 1] % 8 : 0;
  reader.SeekFrame(target);
  for (int i = 0; i < 3; ++i) reader.ReadFrame(locked, pixels);
  reader.SeekFrame(0);
  reader.ReadFrame(locked, pixels);
  frame.UnlockBuffer(MirelGL::MGLImageObject::lockWrite);
  return 0;
}
