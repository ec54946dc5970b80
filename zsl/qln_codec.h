// Entry points of the codecs and the image differences of the movie writer.
//
// The entry points only prepare the processor flags word, the floating-point
// state and the cosine tables; unlike qlnInitializeLibrary they keep no
// count and create no heaps.
//
// The image functions take two images of the same width, height and depth
// (24 or 32 bits per pixel); the first is changed, the second only read.
// Rows are visited from the pixel pointer on, each image advancing by its
// own pitch. When the images do not match nothing is changed.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"

// zglHalfDifferenceImageBuffer's result for images that do not match; above
// every measured value.
constexpr uint32_t ZGL_IMAGE_MISMATCH = 512;

extern "C" {
// Processor detection, FPU reset and the cosine tables.
void kolmoInitializeLibrary();
void kolmoCloseLibrary();
// FPU reset for the calling thread.
void kolmoInitializeTask();
void kolmoCloseTask();
// The cosine tables only.
void kolmoInitializeTables();

// first = first - second, byte by byte modulo 256; 0, or 1 on a mismatch.
uint32_t zglSubtractImageBuffer(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second);
// first = first + second, byte by byte modulo 256 (undoes the subtraction);
// 0, or 1 on a mismatch.
uint32_t zglAddImageBuffer(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second);
// Every byte of first becomes (first - second) / 2 as a signed byte, and
// the result measures how unevenly the image changed: the largest jump of a
// channel's difference from one pixel to the next (rows run on), 0 to 510;
// the alpha channel counts only when first has ZGL_IMAGE_ALPHA.
// ZGL_IMAGE_MISMATCH when the images do not match.
uint32_t zglHalfDifferenceImageBuffer(ZGL_IMAGE_INFO* first, const ZGL_IMAGE_INFO* second);
}
