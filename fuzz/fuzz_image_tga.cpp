// Arbitrary bytes as a TGA file.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_tga_decoder.h"
#include "image_fuzz_support.h"

// Decodes the input from memory once and runs the pixel check only on an image that decoded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  image_fuzz::StartOnce();
  MSystem::SSmartBuffer input;
  image_fuzz::Load(input, data, size);
  image_fuzz::FuzzImage image;
  // A nonzero result is an ordinary refusal, so it ends the run without a trap.
  if (MirelGL::MGLTGAImageDecoder().DecodeImage(&image, &input, 0) == 0) image_fuzz::TouchPixels(image);
  return 0;
}
