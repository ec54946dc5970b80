// Tangent-space normal maps made from height (bump) images.
//
// The height is the grey level of the source's selected frame, taken through
// the pixel converter to an 8-bit formatGray image of the same size. Each
// result pixel compares its level c with the level l of its left neighbour
// and u of its upper one; the image wraps, so column 0 compares with the
// last column and row 0 with the last row (a tiling bump map gives a tiling
// normal map).
#pragma once
#include <cstdint>

namespace MirelGL {

class MGLImageObject;

// dst becomes a one-frame w x h formatARGB 32-bit image of the normals of
// src's selected frame: dx = (c - l) x factor, dy = (c - u) x factor,
// n = normalise(-256 dx, -256 dy, 65536) in single precision, and the bytes
// red, green, blue = clamp(round(127 n) + 128, 0, 255) (ties to even, NaN
// as 0), alpha 255. 0 done; 3 when either image is missing or src has no
// pixels; otherwise the result of the image creation or grey conversion
// (dst is left as that step left it).
int32_t mglMakeNormalMapFromHeight(MGLImageObject* dst, MGLImageObject* src, float factor);

// One normal pixel (0xAARRGGBB) from the three levels, as above.
uint32_t mglNormalPixelFromHeights(int32_t c, int32_t left, int32_t up, float factor);

}  // namespace MirelGL
