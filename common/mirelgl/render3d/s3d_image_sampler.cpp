#include "common/mirelgl/render3d/s3d_image_sampler.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_color_argb.h"

namespace MirelGL {

namespace {

// x 256 to the nearest integer, halves to even; NaN is 0 and the product
// is clamped to the 32-bit range first, so the conversion is defined.
int32_t FixedPoint(float value) {
  double scaled = static_cast<double>(value) * 256.0;
  if (std::isnan(scaled)) return 0;
  if (scaled < -2147483648.0) scaled = -2147483648.0;
  if (scaled > 2147483647.0) scaled = 2147483647.0;
  return static_cast<int32_t>(std::nearbyint(scaled));
}

int32_t ClampTo(int32_t value, int32_t largest) {
  if (value < 0) return 0;
  return value > largest ? largest : value;
}

}  // namespace

uint32_t S3DImageSampler::AddChannels(uint32_t a, uint32_t b) {
  MGLColorARGB sum{a};
  return sum.AddSaturate(b).argb;
}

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
  xMax = width - 1;
  yMax = height - 1;
  xMask = WrapMask(width);
  yMask = WrapMask(height);
  return depth == 32 ? 0 : 1;
}

void S3DImageSampler::GetSamplePoint(SamplePoint& out, float u, float v) const {
  const int32_t U = FixedPoint(u), V = FixedPoint(v);
  out.fx = U & 255;
  out.fy = V & 255;
  const int32_t x0 = U >> 8, y0 = V >> 8;
  out.x0 = ClampTo(x0, xMax);
  out.x1 = ClampTo(x0 + 1, xMax);
  out.y0 = ClampTo(y0, yMax);
  out.y1 = ClampTo(y0 + 1, yMax);
}

uint32_t S3DImageSampler::Sample(const SamplePoint& p) const {
  if (depth != 32 || pixels == nullptr || xMax < 0 || yMax < 0) return 0;
  const uint8_t* row0 = pixels + int64_t{p.y0} * pitchLine;
  const uint8_t* row1 = pixels + int64_t{p.y1} * pitchLine;
  auto texel = [](const uint8_t* row, int32_t x) {
    uint32_t c;
    std::memcpy(&c, row + int64_t{x} * 4, 4);
    return c;
  };
  const uint32_t wx = static_cast<uint32_t>(p.fx), wy = static_cast<uint32_t>(p.fy);
  const uint32_t top = AddChannels(ScaleChannels(texel(row0, p.x0), 256 - wx), ScaleChannels(texel(row0, p.x1), wx));
  const uint32_t bottom =
      AddChannels(ScaleChannels(texel(row1, p.x0), 256 - wx), ScaleChannels(texel(row1, p.x1), wx));
  return AddChannels(ScaleChannels(top, 256 - wy), ScaleChannels(bottom, wy));
}

uint32_t S3DImageSampler::Sample(float u, float v) const {
  SamplePoint point;
  GetSamplePoint(point, u, v);
  return Sample(point);
}

}  // namespace MirelGL
