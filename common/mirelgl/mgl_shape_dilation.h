// Growing a letter's shape for its borders.
#pragma once

#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

// Grows a 32-bit shape by steps. A step adds the shape shifted one pixel
// left, right, up and down, each byte summed with saturation at 255 and
// what lies outside the image counting as zero. The first step sums the
// shifted copies alone (the shape itself is left out); every later step
// adds them to the shape of the step before. This is what four
// mglAdditionalBlendImageBuffer calls a step into a cleared image give,
// done only where a pixel can still change. False, with the shape
// untouched, when it is not a 32-bit image with pixels or its working
// memory cannot be had.
bool mglDilateShape(MGLImageBuffer* shape, int32_t steps);

}  // namespace MirelGL
