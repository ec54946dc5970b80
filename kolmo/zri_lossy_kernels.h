// Kernels of lossy ZRI decoding: dequantisation, block stores into the YUV
// work buffer, colour conversion into the output buffer, half-pixel
// prediction and the row writers.
//
// YUV work buffer: line l starts at l x P; inside a line, pixel groups of 8
// (one block column) each hold O runs of 8 bytes (channel 0, then 1, 2, 3).
// Channel 0 and alpha are unsigned in key frames; chroma, and every channel
// of a difference frame, hold signed bytes. The output buffer has the same
// pitch and holds B, G, R, A per pixel (O = 4) or one byte per pixel (O = 1).
//
// Each kernel with an SSE2 form picks it when the processor feature word has
// SSE2; both forms give the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kolmo {

// Raster-ordered dequantisation of one macroblock. symbols holds the
// macroblock's blocks x 64 signed bytes, coefficient-major (coefficient i of
// block k at i x blocks + k). rasterTables holds 2 x 64 entries already in
// raster order; table[k] picks the table of block k; rs the two right shifts.
// Block k (64 int16, raster order) goes to out + 64 k.
void zriDequantizeMacroblock(const uint8_t* symbols, uint32_t blocks, const int16_t* rasterTables,
                             const uint8_t* table, const uint32_t* rs, int16_t* out);

// The 64 dequantisation entries of one table in raster order, from its 64
// codes in raster order, for a macroblock exponent: entry j is what
// zriBuildDequantTable gives for the code at j.
void zriBuildRasterDequantTable(int16_t* entries, const uint8_t* rasterCodes, int8_t exponent);

// Stores an 8x8 block (8 bytes a line, lines pitch apart), clamped to 0-255
// (unsigned) or -128..127 (signed).
void zriStoreBlock(const int16_t* block, uint8_t* destination, size_t pitch, bool isSigned);
// Stores a signed 8x8 chroma block as 2x2 squares over a 16x16 area: its
// left half into the first group (left), right half into the next (right).
void zriStoreBlockDoubled(const int16_t* block, uint8_t* left, uint8_t* right, size_t pitch);

// Converts lines of the work buffer into the output buffer (groups of 8
// pixels per line). O = 4: key frames convert YUV(A) into BGRA; difference
// frames add the doubled signed values' conversion to the prediction there.
// O = 1: key frames copy; difference frames add the doubled signed value.
void zriConvertLines(const uint8_t* work, uint8_t* output, size_t pitch, uint32_t lines, uint32_t groups,
                     uint32_t outputChannels, bool difference);

// Lossy row writer: source lines of the output buffer into the destination.
using ZRIStoreFunc = void (*)(uint8_t* destination, ptrdiff_t pitch, const uint8_t* source, size_t sourcePitch,
                              uint32_t width, uint32_t height);

// The alpha mode of a writer that takes B, G, R, A pixels unswapped into
// 4-byte pixels: 1 alpha from the buffer, 2 the constant 255; 0 for any
// other writer.
uint32_t zriBGRAWriterAlpha(ZRIStoreFunc writer);
// Key-frame lines of the work buffer converted straight into 4-byte
// B, G, R, A destination pixels (alpha as zriBGRAWriterAlpha gives, 1 or
// 2): the bytes zriConvertLines and that writer give, without the output
// buffer in between.
void zriConvertLinesToBGRA(const uint8_t* work, size_t pitch, uint8_t* destination, ptrdiff_t destinationPitch,
                           uint32_t width, uint32_t lines, uint32_t alpha);

// Half-pixel prediction of a 16x16 square of bytesPerPixel-byte pixels from
// a 17x17 source (source pitch sourcePitch). Modes: 0 copy; 1 average with
// the right neighbour; 2 with the one below; 3 of the two vertical pair
// averages; every average rounds up.
void zriPredictSquare(uint8_t* destination, size_t pitch, const uint8_t* source, ptrdiff_t sourcePitch,
                      uint32_t mode, uint32_t bytesPerPixel);
// destination = rounded-up average of itself and other, for 16 lines of
// 16 x bytesPerPixel bytes.
void zriAverageSquare(uint8_t* destination, size_t pitch, const uint8_t* other, size_t otherPitch,
                      uint32_t bytesPerPixel);


// The writer for a destination format word and depth; null when none, or
// when it would read four bytes a pixel from a one-byte output buffer.
ZRIStoreFunc zriGetStoreFunc(uint32_t format, uint32_t bitDepth, uint32_t outputChannels);

// The old layer's writers, chosen by the header's formatType: B, G, R with
// the fourth byte of a 32-bit pixel left alone, or B, G, R, A for
// 0x04000001; no reversed orders.
ZRIStoreFunc zriGetPreviousStoreFunc(uint32_t formatType, uint32_t bitDepth, uint32_t outputChannels);

}  // namespace Kolmo
