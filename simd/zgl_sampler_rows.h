// Bilinear reads of 32-bit pixels at fractional positions, many points a
// call, for the model layer's image sampler (common/mirelgl/render3d/
// s3d_image_sampler.h states the arithmetic; every form here gives its
// pixels bit for bit).
//
// Per point: U = u x 256 to the nearest integer, halves to even (NaN is 0,
// the range clamped to 32 bits); weight fx = U & 255; columns U >> 8 and
// one more, each clamped to 0..xMax; rows likewise from v. Each channel of
// a texel times its weight (256 - f or f) is shifted right by 8, the two
// of a row added and saturated at 255, then the two rows the same way.
//
// Forms: Plain (one point at a time), SSE2 (the baseline) and AVX2 (rows
// four points a blend, lists of points two), chosen by the caller,
// normally with zglSamplerForm. The
// image must have xMax and yMax of 0 or more and pixels for every row and
// column they name.
#pragma once
#include <cstddef>
#include <cstdint>

enum class ZGLSamplerForm { Plain, SSE2, AVX2 };

// The widest form this processor runs.
ZGLSamplerForm zglSamplerForm();

struct ZGLSamplerImage {
  const uint8_t* pixels;
  int64_t pitchLine;  // bytes from a row to the next, either sign
  int32_t xMax;
  int32_t yMax;
};

// out[i] = the sample at (u[i], v), for i below count.
void zglSampleBilinearRow(ZGLSamplerForm form, const ZGLSamplerImage& image, const float* u, float v, uint32_t* out,
                          size_t count);
// out[i] = the sample at (u[i], v[i]), for i below count.
void zglSampleBilinearPoints(ZGLSamplerForm form, const ZGLSamplerImage& image, const float* u, const float* v,
                             uint32_t* out, size_t count);
