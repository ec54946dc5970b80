// Arbitrary bytes as a Windows bitmap: whatever decodes is written again
// and must read back with the same pixels.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_windows_bitmap.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  image_fuzz::StartOnce();
  MSystem::SSmartBuffer input;
  image_fuzz::Load(input, data, size);
  image_fuzz::FuzzImage image;
  if (MirelGL::MGLWindowsBitmapDecoder().DecodeImage(&image, &input, 0) != 0) return 0;
  const uint32_t sum = image_fuzz::TouchPixels(image);
  MSystem::SSmartBuffer output;
  if (MirelGL::MGLWindowsBitmapEncoder().EncodeImage(&output, &image, nullptr, 0) != 0) __builtin_trap();
  output.Seek(0, 0);
  image_fuzz::FuzzImage again;
  if (MirelGL::MGLWindowsBitmapDecoder().DecodeImage(&again, &output, 0) != 0) __builtin_trap();
  // 16-bit pixels lose green's lowest bit on the way; the rest is exact.
  if (image.GetBuffer()->info.depth != 16 && image_fuzz::TouchPixels(again) != sum) __builtin_trap();
  return 0;
}
