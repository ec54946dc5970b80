// Arbitrary bytes as a ZRI image or MZI movie, read by the image
// registry's decoder into a multi-frame image.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "image_fuzz_support.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_zr_image_decoder.h"

namespace {

// Reads every byte of the selected frame.
uint32_t TouchFrame(MirelGL::MGLImage& image) {
  MirelGL::MGLImageBuffer b;
  MirelGL::MGLImageBufferLock lock(&image, b, MirelGL::MGLImageObject::lockRead);
  uint32_t sum = 0;
  if (!lock.IsLocked() || !b.pixels) return 0;
  for (int32_t y = 0; y < b.info.height; ++y)
    for (int32_t i = 0; i < b.info.width * b.info.pitchPixel; ++i) sum += b.pixels[int64_t(b.info.pitchLine) * y + i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  image_fuzz::StartOnce();
  static const bool tables = (kolmoInitializeTransformTables(), true);
  (void)tables;
  MSystem::SSmartBuffer input;
  image_fuzz::Load(input, data, size);
  MirelGL::MGLImage image;
  if (MirelGL::MGLZRImageDecoder().DecodeImage(&image, &input, 0) == 0)
    for (uint32_t f = 0; f < image.GetFrameCount(); ++f)
      if (image.SelectFrame(f, -1) == 0) TouchFrame(image);
  return 0;
}
