/*
 * Fills the sampler record from an image description and passes runs of sample points to the SIMD
 * kernels. Attach has to come first, since both sampling methods rely on the depth, pointer and
 * limits it stores.
 */
#include "common/mirelgl/render3d/s3d_image_sampler.h"

#include "simd/zgl_sampler_rows.h"

namespace MirelGL {

uint32_t S3DImageSampler::WrapMask(int32_t size) {
  // Comparing with half the size keeps p from overflowing near the top of the range. For size 100,
  // p doubles to 64, stops because 64 is above 50, and the mask is 63.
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

namespace {

// The same conditions as in Sample, so rows and single points agree on what reads as 0.
bool Sampleable(const S3DImageSampler& s) { return s.depth == 32 && s.pixels != nullptr && s.xMax >= 0 && s.yMax >= 0; }

ZGLSamplerImage KernelImage(const S3DImageSampler& s) { return ZGLSamplerImage{s.pixels, s.pitchLine, s.xMax, s.yMax}; }

}  // namespace

void S3DImageSampler::SampleRow(uint32_t* out, const float* u, float v, size_t count) const {
  if (!Sampleable(*this)) {
    for (size_t i = 0; i < count; ++i) out[i] = 0;
    return;
  }
  zglSampleBilinearRow(zglSamplerForm(), KernelImage(*this), u, v, out, count);
}

void S3DImageSampler::SamplePoints(uint32_t* out, const float* u, const float* v, size_t count) const {
  if (!Sampleable(*this)) {
    for (size_t i = 0; i < count; ++i) out[i] = 0;
    return;
  }
  zglSampleBilinearPoints(zglSamplerForm(), KernelImage(*this), u, v, out, count);
}

}  // namespace MirelGL
