/*
 * Turns the grey levels of one image into a colour-coded normal map in another. The image function
 * copies the source into a private 8-bit grey image, locks that for reading and the target for
 * writing, and hands three neighbouring levels per pixel to the pixel function. That one builds
 * and normalises a vector, and a helper packs each component into a byte.
 */
#include "common/mirelgl/mgl_normal_map.h"

#include <cmath>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {
namespace {

// round(127 v) + 128 held to a byte; NaN counts as 0 (byte 128).
uint32_t NormalByte(float v) {
  const float scaled = 127.0f * v;
  if (!(scaled == scaled)) return 128;  // NaN
  // Held before the rounding, because lrintf has no defined result for a value outside the range
  // of long.
  const float held = scaled < -128.0f ? -128.0f : (scaled > 127.0f ? 127.0f : scaled);
  const long r = std::lrintf(held) + 128;  // the process rounds to nearest even
  return uint32_t(r < 0 ? 0 : (r > 255 ? 255 : r));
}

}  // namespace

uint32_t mglNormalPixelFromHeights(int32_t c, int32_t left, int32_t up, float factor) {
  const float dx = float(c - left) * factor;
  const float dy = float(c - up) * factor;
  const float x = -256.0f * dx;
  const float y = -256.0f * dy;
  // Fixed z sets the slope scale: c = 10, left = 0, up = 10 and factor 25.6 give dx = 256, so x =
  // -65536 and n = (-0.707, 0, 0.707), bytes 38, 128, 218, pixel 0xFF2680DA.
  const float z = 65536.0f;
  const float xx = x * x;
  const float yy = y * y;
  const float zz = z * z;
  const float length = std::sqrt(xx + yy + zz);
  // An infinite factor gives an infinite length; the quotients become NaN
  // or 0, which NormalByte maps to the flat byte.
  const float nx = x / length;
  const float ny = y / length;
  const float nz = z / length;
  return 0xFF000000u | (NormalByte(nx) << 16) | (NormalByte(ny) << 8) | NormalByte(nz);
}

int32_t mglMakeNormalMapFromHeight(MGLImageObject* dst, MGLImageObject* src, float factor) {
  if (!dst || !src || dst == src) return mglResultInvalid;
  MGLImageInfo info;
  if (src->GetImageInfo(&info) != 0 || info.width <= 0 || info.height <= 0) return mglResultInvalid;
  const int32_t w = info.width;
  const int32_t h = info.height;

  MGLImage grey;
  if (const int32_t r = grey.CreateImage(w, h, formatGray, 8, 0)) return r;
  if (const int32_t r = grey.ConvertImage(src, 0, 0, nullptr)) return r;
  // Made only after the grey conversion has succeeded, so an earlier failure leaves dst as it was.
  if (const int32_t r = dst->CreateImage(w, h, formatARGB, 32, 0)) return r;

  MGLImageBuffer in, out;
  // Declared after grey and both buffers, so the locks are destroyed before what they refer to.
  MGLImageBufferLock lockIn(&grey, in, MGLImageObject::lockRead);
  MGLImageBufferLock lockOut(dst, out, MGLImageObject::lockWrite);
  if (!lockIn.IsLocked() || !lockOut.IsLocked() || !in.pixels || !out.pixels) return mglResultInvalid;
  for (int32_t y = 0; y < h; ++y) {
    // The offset is computed in 64 bits, since pitch times row can exceed 32 bits in a large
    // image.
    const uint8_t* row = in.pixels + int64_t(in.info.pitchLine) * y;
    const uint8_t* above = in.pixels + int64_t(in.info.pitchLine) * (y == 0 ? h - 1 : y - 1);
    auto* line = reinterpret_cast<uint32_t*>(out.pixels + int64_t(out.info.pitchLine) * y);
    for (int32_t x = 0; x < w; ++x) {
      // In an image one pixel wide this is the pixel itself, so dx is 0 for a finite factor.
      const int32_t left = row[x == 0 ? w - 1 : x - 1];
      line[x] = mglNormalPixelFromHeights(row[x], left, above[x], factor);
    }
  }
  return mglResultOK;
}

}  // namespace MirelGL
