// Restoration of one lossless ZRI block and the writers that put it into a
// destination image.
//
// The arrange buffer holds a block in plane order: channel c's A = B x B
// samples at c x A, line by line. An operation code selects (bits 4-5) the
// scan table that places the read samples, (bits 0-3) one of 16 colour
// operations, (bit 6) horizontal prediction through the column buffer; every
// code but 0 predicts vertically through the line buffer. Code 0 is raw.
// All sample arithmetic is per byte modulo 256.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kolmo {

constexpr int kZRIScanTableCount = 4;

// Fills the four scan tables, each of C x A entries (table t at t x C x A).
void zriBuildScanTables(uint32_t* tables, uint32_t channels, uint32_t edge);

// Colour operation on the first three planes, indexed by code bits 0-3.
using ZRIColourOperation = void (*)(uint8_t* arrange, uint32_t area);
extern const ZRIColourOperation kZRIColourOperations[16];

// Restores one block from the symbols read for it into arrange. column holds
// C x B bytes (one per block line), line the C x B bytes of this block's
// columns in the line buffer.
void zriRestoreLosslessBlock(uint32_t op, const uint8_t* symbols, uint8_t* arrange, const uint32_t* scanTables,
                             uint8_t* column, uint8_t* line, uint32_t channels, uint32_t edge);

// The old layer's rule: the scan table applies to every block (code 0
// included, which records the column buffer too), and the vertical step
// with its line buffer update runs only when bit 7 (0x80) is set.
void zriRestoreLosslessBlockPrevious(uint32_t op, const uint8_t* symbols, uint8_t* arrange,
                                     const uint32_t* scanTables, uint8_t* column, uint8_t* line, uint32_t channels,
                                     uint32_t edge);

// Writes a clipped w x h block; rows follow pitch (which may be negative).
using ZRIRestoreFunc = void (*)(uint8_t* destination, ptrdiff_t pitch, uint32_t bytesPerPixel, const uint8_t* arrange,
                                uint32_t edge, uint32_t width, uint32_t height);

// The writer for a destination format word and depth with decode flags (0x2
// adds); null when there is none, or when it would read a plane the image's
// channel count lacks.
ZRIRestoreFunc zriGetRestoreFunc(uint32_t format, uint32_t bitDepth, uint32_t flags, uint32_t channels);

}  // namespace Kolmo
