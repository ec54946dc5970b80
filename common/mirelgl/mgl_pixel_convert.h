// Pixel-format conversion between image buffers, and the red/blue swap.
//
// Colour work is done on a working form of one 32-bit word a pixel, bytes in
// memory order:
//   formatRGB   blue, green, red, alpha
//   formatBGR   red, green, blue, alpha
//   formatGray  level, level, level, alpha
//   formatYUV   Y, U, V, alpha
//   formatHSB   lightness, saturation, hue (0 red, 85 green, 170 blue), alpha
// A reader turns a line of stored pixels into working pixels and a writer
// turns them back; both are chosen by the index (depth / 8) x 2 + alpha flag
// for depths 8 to 39 (32 bits need neither: the pixels are the working form).
// A converter maps working pixels of one colour model to another and may run
// in place. A pair without a direct converter goes through formatRGB when
// either side is formatBGR, else has none: then a raw copy when the pixel
// sizes agree (or nothing needs reading or writing), else just the depth
// change.
//
// Every line routine has the form (output, input, pixel count).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

typedef void (*MGLPixelLineProc)(void* output, const void* input, uint32_t count);

// Copies rectSrc of imgSrc (or all of it) to (x, y) of imgDst, converting the
// pixel format. 0; 3 when a buffer has no pixels, a side's pixels are too
// small for the routine that would address them, or the scratch lines cannot
// be had; the clipping step's code when nothing overlaps; on the raw-copy
// route the result of mglCopyImageBuffer.
int32_t mglConvertImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                              const MGLImageRect* rectSrc);

// The converter of a pair of format words, or null. When the pair converts
// in two steps through formatRGB, the second step goes to *second; without
// that pointer such a pair gives null. *second is null for a direct pair.
MGLPixelLineProc mglSelectPixelConverter(uint32_t formatDst, uint32_t formatSrc, MGLPixelLineProc* second = nullptr);
// Stored pixels of the format and depth into working pixels, or null.
MGLPixelLineProc mglSelectPixelReader(uint32_t format, uint32_t depth);
// Working pixels into stored pixels of the format and depth, or null.
MGLPixelLineProc mglSelectPixelWriter(uint32_t format, uint32_t depth);

// The same selections by the names the paint buffer's callers use.
inline MGLPixelLineProc mglGetColorTypeConverter(uint32_t formatDst, uint32_t formatSrc,
                                                 MGLPixelLineProc* second = nullptr) {
  return mglSelectPixelConverter(formatDst, formatSrc, second);
}
inline MGLPixelLineProc mglGetPixelUnpacker(uint32_t format, uint32_t depth) {
  return mglSelectPixelReader(format, depth);
}
inline MGLPixelLineProc mglPixelPackers(uint32_t format, uint32_t depth) { return mglSelectPixelWriter(format, depth); }

// Swaps bytes 0 and 2 of every pixel and turns type 1 into 3 or 3 into 1.
// 0; 3 (nothing changed) for another type; 3 after changing only the type
// when the depth is below 24 or there are no pixels.
int32_t mglSwapImageRedAndBlue(MGLImageBuffer* buffer);

// Line helpers.
// Each word becomes the palette entry its low byte selects.
void mglExpandPaletteLine(uint32_t* line, const uint32_t* palette, uint32_t count);
// 32-bit pixels unchanged.
void mglCopyPixelLine(void* output, const void* input, uint32_t count);
// A formatRGB working pixel to R5 G6 B5 (each level rounded to the nearest
// code, x * 31 / 255 and x * 63 / 255) and back (top bits repeated, alpha
// 255): a round trip of an expanded code gives the code again.
uint16_t mglPackPixelRGB565(uint32_t pixel);
uint32_t mglUnpackPixelRGB565(uint32_t code);

// The converters, for the paint buffer and the tests (working form in and
// out, in place allowed).
void mglConvertLineSetAlpha(void* output, const void* input, uint32_t count);
void mglConvertLineMultiplyAlpha(void* output, const void* input, uint32_t count);
void mglConvertLineDivideAlpha(void* output, const void* input, uint32_t count);
void mglConvertLineGrayToRGB(void* output, const void* input, uint32_t count);
void mglConvertLineRGBToGray(void* output, const void* input, uint32_t count);
void mglConvertLineSwapRB(void* output, const void* input, uint32_t count);
void mglConvertLineSwapRBSetAlpha(void* output, const void* input, uint32_t count);
void mglConvertLineYUVToRGB(void* output, const void* input, uint32_t count);
void mglConvertLineYUVToRGBSetAlpha(void* output, const void* input, uint32_t count);
void mglConvertLineRGBToYUV(void* output, const void* input, uint32_t count);
void mglConvertLineHSBToRGB(void* output, const void* input, uint32_t count);
void mglConvertLineHSBToRGBSetAlpha(void* output, const void* input, uint32_t count);
void mglConvertLineRGBToHSB(void* output, const void* input, uint32_t count);

// One pixel of the colour-model converters.
uint32_t mglPixelYUVToRGB(uint32_t pixel);
uint32_t mglPixelRGBToYUV(uint32_t pixel);
uint32_t mglPixelHSBToRGB(uint32_t pixel);
uint32_t mglPixelRGBToHSB(uint32_t pixel);

}  // namespace MirelGL
