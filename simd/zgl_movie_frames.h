// Whole-frame operations of the old movie and image coders on 24- and
// 32-bit images (bytes B, G, R and A; rows advance by each image's pitch).
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"

constexpr uint32_t ZGL_IMAGE_HAS_ALPHA = 0x4000000;
constexpr uint32_t ZGL_SAD_MISMATCH = 0x7FFFFFFF;

uint32_t zglCopyImagePixels(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source);
// Floor average of a and b.
uint32_t zglAverageImages(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b);
// image = clamp(previous + 2 (image - 128), 0, 255) per byte.
uint32_t zglApplyDifferenceImage(const ZGL_IMAGE_INFO* image, const ZGL_IMAGE_INFO* previous);
uint32_t zglSumAbsoluteDifference(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b);
// 3 x 3 smoothing; with block flags only the runs of blocks flagged 0, in place.
void zglSmoothImage(const ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const uint8_t* blockFlags);
