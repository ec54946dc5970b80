// Projection matrix builders of the OpenGL layer.
//
// Both write a single-precision S4DFloatMatrix (row-major, vectors are
// columns, translation in column 3). The optional screen transform is six
// floats t0..t5, the 2D map x' = t0 x + t2 y + t4, y' = t1 x + t3 y + t5.
#pragma once
#include <cstdint>

#include "common/mirelgl/s4d_float_matrix.h"

namespace MirelGL {

// Depth modes of the perspective builder: OpenGL's -1..1, Direct3D's 0..1;
// any other value gives the fixed depth row (1, -F).
inline constexpr int32_t kPerspectiveDepthGL = 1;
inline constexpr int32_t kPerspectiveDepthD3D = 2;

// Perspective with w = z. With a screen transform the halves of the view
// port are used the other way round (a quarter-turned screen) and the
// matrix is multiplied on the right by the transform's linear part. F, near
// and far are taken as floats first; the rest is computed in double.
void MakePerspectiveProjection(int32_t depthMode, const float* screenTransform, double centreX, double centreY,
                               double offsetX, double offsetY, float focal, double width, double height,
                               double left, double top, float nearZ, float farZ, S4DFloatMatrix& out);

// Orthographic over left..right, top..bottom, near..far; flipY negates the
// y row. With a screen transform the matrix is multiplied on the right by
// it, and finally by the translation (shiftX, shiftY, 0).
void MakeOrthographicProjection(bool flipY, const float* screenTransform, double left, double right, double top,
                                double bottom, double nearZ, double farZ, double shiftX, double shiftY,
                                S4DFloatMatrix& out);

}  // namespace MirelGL
