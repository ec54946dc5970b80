// The vector forms of the busiest line routines of the pixel conversion.
// Each gives exactly the results of its plain form; SSE2 forms are always
// used (the x86-64 baseline), SSSE3 forms when the processor has SSSE3.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_pixel_convert.h"

namespace MirelGL {

// SSE2.
void mglRead565SSE2(void* output, const void* input, uint32_t count);
void mglWrite565SSE2(void* output, const void* input, uint32_t count);
void mglSetAlphaSSE2(void* output, const void* input, uint32_t count);
void mglMultiplyAlphaSSE2(void* output, const void* input, uint32_t count);
void mglRGBToYUVSSE2(void* output, const void* input, uint32_t count);
// SSSE3.
void mglRead24SSSE3(void* output, const void* input, uint32_t count);
void mglWrite24SSSE3(void* output, const void* input, uint32_t count);
bool mglHasSSSE3();

// The pairs {plain form, vector form}, for the tests.
struct MGLPixelLineFormPair {
  const char* name;
  MGLPixelLineProc plain;
  MGLPixelLineProc vector;
  uint32_t inputBytes;   // per pixel
  uint32_t outputBytes;  // per pixel
  bool needsSSSE3;
};
const MGLPixelLineFormPair* mglPixelLineFormPairs(size_t* count);

}  // namespace MirelGL
