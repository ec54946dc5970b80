// The pieces of lossless ZRI block coding on the encoder's side: the block
// loaders, the arrangement tables, the forward colour operations and the
// differencing that the decoder's restoration undoes.
//
// A loaded block holds C planes of B x B samples: plane c at c x B x B,
// sample (x, y) at y x B + x. Loaders copy only the width x height pixels
// that lie inside the image; the caller zero-fills the rest first.
// Arrangement table t places entry i of the block at position table[i] of
// the coded block; it is the inverse of the decoder's scan table t.
// All sample arithmetic is per byte modulo 256.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kolmo {

constexpr int kZRIArrangementCount = 4;

// Loads a width x height block whose rows lie pitch bytes apart (pitch may
// be negative).
using ZRISampleLoader = void (*)(uint8_t* planes, const uint8_t* source, ptrdiff_t pitch, uint32_t bytesPerPixel,
                                 uint32_t edge, uint32_t width, uint32_t height);

// The loader for a pixel depth; withAlpha picks four planes at 32 bits.
// Null for depths without one. planes receives the loader's plane count.
ZRISampleLoader zriGetSampleLoader(uint32_t bitDepth, bool withAlpha, uint32_t* planes);

// Fills the four arrangement tables, each of C x B x B entries (table t at
// t x C x B x B).
void zriBuildArrangementTables(uint32_t* tables, uint32_t channels, uint32_t edge);

// Forward colour operation on the first three planes of source into target,
// indexed by code bits 0-3; the undoing operation is kZRIColourOperations.
using ZRIColourTransform = void (*)(uint8_t* target, const uint8_t* source, uint32_t area);
extern const ZRIColourTransform kZRIColourTransforms[16];

// Vertical differencing of a block: each sample minus the one above it,
// the first line minus the block's C x B entries of the previous-line
// buffer, which then holds the block's last line as it was loaded.
void zriDifferenceVertically(uint8_t* block, uint8_t* previousLine, uint32_t channels, uint32_t edge);
// Horizontal differencing: each sample minus its left neighbour, the first
// column minus the left-column buffer's entry (one per line of every
// plane), which then takes the line's last sample.
void zriDifferenceHorizontally(uint8_t* block, uint8_t* leftColumn, uint32_t channels, uint32_t edge);

}  // namespace Kolmo
