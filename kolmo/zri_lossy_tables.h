// Quantisation tables of the lossy ZRI coding, shared by its encoder and
// decoder.
//
// The stream carries 128 table codes: table 0 (luminance and alpha) then
// table 1 (chroma), each 64 bytes in zigzag order, code = divisor - 1.
// Every macroblock carries two signed exponent bytes e (table 0, table 1).
// The encoder multiplies by 1 / divisor and by the exponent's scale
// 1 / (2^(e >> 1) x (1.5 when e is odd)); the decoder multiplies by the
// dequantisation entry ((code + 1) x (3 when e is odd)) << ls, kept in
// 16 bits, and shifts the 16-bit product right by rs, where
//   ls = max(e >> 1, 0),
//   rs = e & 1 for e >= 0, (e & 1) - (e >> 1) for e < 0 (at most 15),
// so that e = -1, 0, 1, 2 scale by 3/4, 1, 3/2, 2.
// Block k of a macroblock uses table 0 or 1 by zriLossyBlockTable.
#pragma once
#include <cstdint>

namespace Kolmo {

constexpr uint8_t kZRILossyCoderVersion = 40;
constexpr uint32_t kZRIQuantTableEntries = 64;
constexpr uint32_t kZRIQuantTableBytes = 2 * kZRIQuantTableEntries;
constexpr uint32_t kZRIMaxBlocksPerMacroblock = 16;

// Position i of a table or block in zigzag order holds raster index
// kZRIZigzag[i] (row x 8 + column).
extern const uint8_t kZRIZigzag[64];

struct ZRIDequantShift {
  uint32_t ls;
  uint32_t rs;  // already limited to 15
  bool tripled;
};

ZRIDequantShift zriDequantShift(int8_t exponent);

// Fills the 64 dequantisation entries of one table (zigzag order) for a
// macroblock exponent; entries are 0 when ls >= 16.
void zriBuildDequantTable(int16_t* entries, const uint8_t* codes, int8_t exponent);

// 0 for the blocks of channel 0 and alpha, 1 for the chroma blocks.
uint32_t zriLossyBlockTable(uint32_t samplingFlags, uint32_t block);

}  // namespace Kolmo
