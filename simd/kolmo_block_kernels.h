// Macroblock kernels of the old-layer image decoder: dequantisation, the
// 8 x 8 inverse transform, packing into the strip's block layout and the
// lossless block restore. Free functions over KolmoDecoderState.
#pragma once
#include <cstdint>

#include "simd/kolmo_decoder_state.h"

// Fills the coefficient blocks from the macroblock's interleaved coefficient bytes.
void DequantizeMacroBlock(KolmoDecoderState& d, const uint8_t* coefficientBytes, const int8_t quantizers[2]);

// In place: 0.25 x the two-dimensional DCT-III with the DC input at full weight.
// Fixed point with processor flag 2 or 8 (only the 4 x 4 low frequencies with
// the fast flag), else through the float transform.
void zglInverseDCT8x8(int16_t* block, uint32_t decodeFlags, uint32_t processorFlags);

// The same with `extraShift` more bits in each fixed-point pass (the float form scales by 1/32 for 2).
void zglInverseTransform8x8Scaled(int16_t* block, uint32_t decodeFlags, uint32_t processorFlags, int extraShift);

// In place on one block with its left and upper overlap states (64 values each).
void zglInverseLOT8x8(int16_t* block, int16_t* left, int16_t* upper, uint32_t decodeFlags, uint32_t processorFlags);

void InverseDCTBlocks(KolmoDecoderState& d);
// Every block with its overlap states: luma 2 x 2, chroma, alpha; left states
// from d.leftStates, upper states from the macroblock's `upperStates`.
void InverseLOTBlocks(KolmoDecoderState& d, int16_t* upperStates);
void StoreMacroBlock(KolmoDecoderState& d, int32_t column, int32_t row, uint32_t decodeFlags);
void StoreMacroBlockHalfChroma(KolmoDecoderState& d, int32_t column, int32_t row, uint32_t decodeFlags);

// Restores one lossless block; rows = channel count x b; upperCarry holds one
// row of b bytes per plane for the block's column.
void RestoreLosslessBlock(KolmoDecoderState& d, uint32_t operation, int32_t rows, uint8_t* upperCarry);
