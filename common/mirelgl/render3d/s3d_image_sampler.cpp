#include "common/mirelgl/render3d/s3d_image_sampler.h"

namespace MirelGL {

uint32_t S3DImageSampler::WrapMask(int32_t size) {
  if (size < 1) return 0;
  uint32_t p = 1;
  while (p <= static_cast<uint32_t>(size) / 2) p <<= 1;
  return p - 1;
}

int32_t S3DImageSampler::Attach(const MGLImageInfo& info, const void* pixelData) {
  format = info.format;
  depth = info.depth;
  width = info.width;
  height = info.height;
  ptOrigin = info.ptOrigin;
  colorClip = info.colorClip;
  pitchPixel = info.pitchPixel;
  pitchLine = info.pitchLine;
  reserved = 0;
  pixels = static_cast<const uint8_t*>(pixelData);
  // An empty or negative size is -1, however far below 0 it lies.
  xMax = width > 0 ? width - 1 : -1;
  yMax = height > 0 ? height - 1 : -1;
  xMask = WrapMask(width);
  yMask = WrapMask(height);
  return depth == 32 ? 0 : 1;
}

}  // namespace MirelGL
