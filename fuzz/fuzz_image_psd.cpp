// Arbitrary bytes as a PSD document: decoded as an image (at most four
// layers), then every record, layer and the merged picture read through
// the file reader.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_psd_image_decoder.h"
#include "kolmo/psd_file_reader.h"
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
  // Canvases of more than 16 M pixels only slow the search down.
  if (size >= 26 && uint64_t(PSD::LoadBE32(data + 14)) * PSD::LoadBE32(data + 18) > (1u << 24)) return 0;
  test_support::MemoryFile file(std::vector<uint8_t>(data, data + size));
  test_support::FrameImage image;
  MirelGL::MGLPSDImageDecoder().DecodeImage(&image, &file, 4);
  if (image.locks != 0) __builtin_trap();

  file.Seek(0, 0);
  PSD::FileReader reader;
  reader.Open(&file);
  uint32_t count = reader.GetLayerCount();
  for (uint32_t i = 0; i < count && i < 8; ++i) {
    PSD::LAYER_INFO info;
    if (reader.GetLayerInfo(&info, i) != 0) __builtin_trap();
    test_support::FrameImage layer;
    reader.ReadLayerImage(&layer, i);
    if (layer.locks != 0) __builtin_trap();
  }
  test_support::FrameImage merged;
  reader.ReadMergedImage(&merged);
  if (merged.locks != 0) __builtin_trap();
  return 0;
}
