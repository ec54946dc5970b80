// Sine, cosine and 2D affine helpers.
//
// An affine map is a 2 x 2 matrix m = (m0, m1, m2, m3) and a translation
// (tx, ty): (x, y) goes to (m0 x + m2 y + tx, m1 x + m3 y + ty). Points are
// pairs of floats. The SSE forms (processor flag SSE) work in single
// precision; the plain forms in extended precision (long double), storing
// floats, so their last bits may differ.
#pragma once
#include <cstdint>

constexpr uint32_t ZGL_AFFINE_RADIANS = 0x1;  // zglMakeAffineMatrix: angles in radians, not degrees

extern "C" {
// m = (cos a sx, sin a sx, cos b sy, sin b sy) with a = angle and b = angle +
// axis angle (90 degrees: a plain rotation). With a centre, the translation
// becomes translation - m centre, rounded to nearest. Returns 0.
int32_t zglMakeAffineMatrix(float* matrix, int32_t* translation, const int32_t* centre, float scaleX, float scaleY,
                            float angle, float axisAngle, uint32_t flags);
// Writes (cos, sin) of the angle (radians); returns out.
float* zglSinCos(float* out, float angle);
// The map carrying the source triangle onto the target one; 1 (nothing
// written) when the source is degenerate (|det| below 2^-16), else 0.
int32_t zglAffineFromTriangles(float* matrix, float* translation, const float* target, const float* source);
int32_t zglTransformPoints(const float* matrix, const float* translation, float* out, const float* in,
                           int32_t count);
}
