// Kernels of the lossy encoder's forward path: the 8 x 8 DCT over whole
// blocks, quantisation, the colour transform, sample conversion, pixel
// splitting and coefficient interleaving. Each SIMD form gives the bits of
// its plain form (and of the shared routine it stands for); `simd` picks
// the form.
//
// DCT: each block (64 floats, row-major) is transformed as the float
// butterfly transform of simd/zsl_float_transforms.h (degree 3) does it,
// rows first (results transposed) and then the rows of that, and
// multiplied by `scale`; four lines at a time in SSE lanes. The lanes run
// the butterflies' operations in the order of one of that transform's two
// forms, so the results are its results to the bit: `sseOrder` picks the
// order of its SSE form (4 x 4 matrix products at the base), else that of
// its plain form.
#pragma once
#include <cstdint>

void kolmoForwardDCT8x8Blocks(float* blocks, uint32_t count, float scale, bool sseOrder);

// Quantisation of one block of 64 coefficients z (zigzag order) with the
// table's multipliers m and the exponent's scale s: every product is
// (z[k] x m[k]) x s in float, as the encoder defines it.

// The largest |(z[k] x m[k]) x s|; products that are not numbers are
// skipped. `largest` is the value to start from.
float kolmoLargestScaledCoefficient(const float* z, const float* m, float s, float largest, bool simd);

// scaled[k] = (z[k] x m[k]) x s and out[k] = that rounded to the nearest
// integer (ties to even) and limited to -128 ... 127 (not-a-number: -128).
void kolmoQuantizeCoefficients(const float* z, const float* m, float s, float* scaled, int8_t* out, bool simd);

// In place, count samples: (x, y, z) = (b, g, r) converted to luminance and
// the two chrominance planes in double precision, each sum taken left to
// right and rounded to float once, as kolmoConvertBGRToYUV does.
void kolmoConvertBGRToYUVLanes(float* x, float* y, float* z, int32_t count, bool simd);

// count bytes to floats, read as signed or unsigned bytes.
void kolmoBytesToFloats(float* out, const uint8_t* in, int32_t count, bool signedBytes, bool simd);

// Splits one line of 8 pixels of bytesPerPixel (3 or 4) bytes into its
// first `planes` (3, or 4 with 4 bytes) bytes: byte c of pixel x goes to
// out[c x planeStride + x]. Reads exactly the line's 8 x bytesPerPixel
// bytes. False when the processor lacks the instructions it needs (the
// caller then splits them itself).
bool kolmoSplitPixels8(uint8_t* out, uint32_t planeStride, const uint8_t* line, uint32_t bytesPerPixel,
                       uint32_t planes);

// For `count` (1 to 4) blocks of 64 floats (zigzag order, 64 apart) the
// sums |z1| + ... + |z27| and |z28| + ... + |z63|, each added up in index
// order in float, one block a lane.
void kolmoZigzagMagnitudeSums(const float* blocks, uint32_t count, float* low, float* high);

// out[k x blocks + l] = blockwise[64 l + k] for l < blocks (1 to 16), k < 64:
// the coded order of a macroblock's quantised coefficients.
void kolmoInterleaveBlocks(int8_t* out, const int8_t* blockwise, uint32_t blocks, bool simd);

// The half-resolution block of a 16 x 16 area held as four 8 x 8 blocks
// (top left, top right, bottom left, bottom right): sample (x, y) is
// (((a + b) + c) + d) / 4 of the area's samples (2x, 2y), (2x + 1, 2y),
// (2x, 2y + 1), (2x + 1, 2y + 1).
void kolmoHalfResolutionBlock(float* target, const float* const quadrants[4], bool simd);
