// The lossy encoder's forward 8 x 8 DCT over whole blocks, four lines at a
// time in SSE lanes.
//
// Each block (64 floats, row-major) is transformed as the float butterfly
// transform of simd/zsl_float_transforms.h (degree 3) does it, rows first
// (results transposed) and then the rows of that, and multiplied by
// `scale`. The lanes run the butterflies' operations in the order of one of
// that transform's two forms, so the results are its results to the bit:
// `sseOrder` picks the order of its SSE form (4 x 4 matrix products at the
// base), else that of its plain form.
#pragma once
#include <cstdint>

void kolmoForwardDCT8x8Blocks(float* blocks, uint32_t count, float scale, bool sseOrder);
