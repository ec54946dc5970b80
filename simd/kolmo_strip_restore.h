// Strip restore kernels of the old-layer image decoder: colour conversion of
// a decoded strip (block layout, see kolmo_decoder_state.h) into 24- or
// 32-bit output, and for difference frames motion-compensated prediction
// plus the doubled residual.
//   B = Y + ((7 Cb) >> 2), G = Y - ((3 Cb + 6 Cr) >> 3), R = Y + ((3 Cr) >> 1)
#pragma once
#include <cstdint>

#include "simd/kolmo_decoder_state.h"

constexpr int32_t KOLMO_CONVERT_SIGNED = 2;

void ConvertStripLine(KolmoDecoderState& d, int32_t mode);
void RestoreRGB(KolmoDecoderState& d);
void RestoreRGBA(KolmoDecoderState& d);
void RestoreDeltaRGB(KolmoDecoderState& d);
void RestoreDeltaRGBA(KolmoDecoderState& d);

// The decoder's plain prediction: per 16-pixel block the floor average of
// both references, a copy of the one present, or zeros; whole pixels only.
void MotionCompensate(KolmoDecoderState& d);

// Block fetch entry 0..11 (codes 0..3 in the SSE, MMX and SSE-average groups):
// 64 bytes from reference row p (pitch to the next row) into / onto out.
void KolmoFetchBlock(int entry, const uint8_t* p, ptrdiff_t pitch, uint8_t* out);
