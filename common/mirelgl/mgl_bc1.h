// BC1 (S3TC DXT1) block encoder.
//
// A block is 8 bytes: two R5 G6 B5 end codes (16-bit little-endian), then
// four index bytes, one a row of four pixels, pixel 0 in the low two bits.
// end 0 > end 1 selects four colours {e0, e1, (2 e0 + e1) / 3, (e0 + 2 e1) / 3};
// end 0 <= end 1 three colours {e0, e1, (e0 + e1) / 2} and index 3 for
// transparent black. A BC1 image holds its block rows one after another,
// block row r starting at pixel line 4 r.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

// Error diffusion of the block encoder.
constexpr int32_t mglBC1DiffusionNone = 0;
constexpr int32_t mglBC1DiffusionCarried = 1;   // carried through the block
constexpr int32_t mglBC1DiffusionRowReset = 2;  // reset after each row of four
constexpr int32_t mglBC1DiffusionRowHalved = 3; // halved after each row of four

struct MGLBC1BlockSource {
  uint32_t pixels[16];   // formatRGB working pixels (B, G, R, A), row by row
  uint8_t alpha;         // non-zero: alpha counts (pixels below 128 are transparent)
  int32_t diffusion;     // mglBC1Diffusion*

  // Clears the 64 pixel bytes.
  void ClearPixels();
};

// Writes one 8-byte block.
void mglEncodeBC1Block(uint8_t* block, const MGLBC1BlockSource& source);

// Encodes min(widths) / 4 by min(heights) / 4 blocks of a 32-bit source
// (pitchPixel 4) into a BC1 destination; alpha counts when the destination
// has formatFlagAlpha. 0; 1 for another source layout; 3 when pixels are
// missing or a block row does not fit in four destination lines.
int32_t mglCompressImageBC1(const MGLImageBuffer* imgSrc, MGLImageBuffer* imgDst, int32_t diffusion);

}  // namespace MirelGL
