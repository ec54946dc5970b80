// Arbitrary bytes for the system raster decoders (PNG, JPEG, GIF, TIFF:
// the kind is told by the first bytes), then copied into an image object
// as the GDI+ decoder copies them. The pixel limit is lower than the
// engine's so that honest huge headers stay inside the fuzzer's memory.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_stream_com_interface.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  image_fuzz::StartOnce();
  MSystem::SSmartBuffer input;
  image_fuzz::Load(input, data, size);
  platform::RasterLimits limits;
  limits.maxBytes = uint64_t(64) << 20;
  limits.maxFrames = 4;
  platform::RasterImage bitmap;
  auto* stream = new MirelGL::SStreamCOMInterface(&input, false);
  const int32_t decoded = platform::DecodeRaster(stream, limits, &bitmap);
  stream->Release();
  if (decoded != 0) return 0;
  image_fuzz::FuzzImage image;
  if (MirelGL::MGLGdiplusImageDecoder::ConvertBitmap(&image, bitmap) == 0) image_fuzz::TouchPixels(image);
  return 0;
}
