// Image format and colour-model conversion.
//
// zglConvertImageFormat copies the pixels of one record into another of the
// same size with another depth, palette or colour model; the destination
// keeps its own format flags. The first rule that applies decides:
//   1. sizes differ: 1;
//   2. a grey (model 2) pair: 8-bit grey from 24/32-bit RGB, any other pair
//      by depths (rule 4);
//   3. a model pair without RGB: 1; RGB to or from luma/colour differences
//      (model 4) or HLS (model 6), 24/32-bit pixels only;
//   4. by depths: 8 -> 24/32 through the palette, 16 -> 24/32, 24/32 -> 16
//      with random rounding, 4/1 -> any through the palette, 24/32 <-> 24/32,
//      and a generic pixel-by-pixel path (grey, nearest palette entry or
//      the colour itself).
// Unsupported pairs and missing source palettes give 1 before any pixel is
// written. Source indices at or above the palette count read as colour 0.
//
// Colour models in 24/32-bit pixels: byte 0, 1, 2 hold B, G, R (RGB); Y, Cb,
// Cr (model 4, differences offset by 128); L, S, H (model 6, hue 0 red, 85
// green, 171 blue). Byte 3 passes the per-pixel routines unchanged.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"

constexpr uint32_t ZGL_MODEL_RGB = 1;
constexpr uint32_t ZGL_MODEL_GREY = 2;
constexpr uint32_t ZGL_MODEL_YCBCR = 4;
constexpr uint32_t ZGL_MODEL_HLS = 6;

extern "C" {
// 0, or 1 when the sizes differ or the pair is not supported. The third
// argument is not read.
int32_t zglConvertImageFormat(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, const void* unused);

// One pixel in place; each returns 0. zglRGBToYCbCrPixel has a plain and an
// SSE form (processor flag 8) that round differently.
int32_t zglRGBToYCbCrPixel(uint8_t* pixel);
int32_t zglYCbCrToRGBPixel(uint8_t* pixel);
int32_t zglRGBToHLSPixel(uint8_t* pixel);
int32_t zglHLSToRGBPixel(uint8_t* pixel);
}

// The two forms of zglRGBToYCbCrPixel, callable directly.
void zglRGBToYCbCrPlain(uint8_t* pixel);
void zglRGBToYCbCrSse(uint8_t* pixel);
