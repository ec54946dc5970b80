// Batch kernels over vertex arrays: weighted sums that build morphed and
// skinned vertex streams, colour blends, skinning and bounds.
//
// Every kernel takes the destination first; destination and source do not
// overlap (mglAddWeightedFloats tolerates it). A count of 0 does nothing.
// Each kernel with a SIMD form chooses it at every call from the SSE bit of
// MSystem::g_cpuFeatures; loads and stores are unaligned, and the SIMD
// form gives the same results, bit for bit, as the plain one.
//
// Masks: a masked kernel adds (m[i] w) src[i] and skips elements whose
// m[i] == 0; an inverse-masked one adds (1 - m[i]) src[i] and skips
// m[i] == 1. The tests are exact, so a NaN mask is never skipped.
//
// Colour blend of packed colour s into d with weight w: k = w x 256
// rounded to nearest (NaN gives 0), 0 when negative and 256 when above 255;
// each channel becomes min(255, d + (s k >> 8)). Channels go two by two
// through words masked with 0x00FF00FF, so the blend ignores the channel
// order and no carry crosses a channel.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_vector.h"

namespace MirelGL {

void mglAddWeightedFloats(float* dst, const float* src, float w, uint32_t n);
void mglAddWeightedVectors2(S2DFloatVector* dst, const S2DFloatVector* src, float w, uint32_t n);
void mglAddWeightedVectors4(S4DFloatVector* dst, const S4DFloatVector* src, float w, uint32_t n);
void mglAddMaskedVectors2(S2DFloatVector* dst, const S2DFloatVector* src, float w, const float* m, uint32_t n);
void mglAddMaskedVectors4(S4DFloatVector* dst, const S4DFloatVector* src, float w, const float* m, uint32_t n);
void mglAddInverseMaskedVectors2(S2DFloatVector* dst, const S2DFloatVector* src, const float* m, uint32_t n);
void mglAddInverseMaskedVectors4(S4DFloatVector* dst, const S4DFloatVector* src, const float* m, uint32_t n);

void mglAddWeightedColors(uint32_t* dst, const uint32_t* src, float w, uint32_t n);
// Both colours of each pair blended with the same weight.
void mglAddWeightedColorPairs(S3DColor* dst, const S3DColor* src, float w, uint32_t n);
void mglAddMaskedColorPairs(S3DColor* dst, const S3DColor* src, float w, const float* m, uint32_t n);
void mglAddInverseMaskedColorPairs(S3DColor* dst, const S3DColor* src, const float* m, uint32_t n);

// dst[i].xyz += m[i] (bones[b] src[i].xyz + offsets[b]) with b =
// boneIndex[i]; the offset term only when offsets is not null; m[i] == 0
// skipped. The indices are trusted: the caller checks them against its
// bone count. Plain code only.
void mglAddSkinnedVectors(S4DFloatVector* dst, const S3DFloatMatrix* bones, const S3DFloatVector* offsets,
                          const S4DFloatVector* src, const uint32_t* boneIndex, const float* m, uint32_t n);

// The same with one bone for every element: dst[i].xyz += m[i] (bone
// src[i].xyz + offset).
void mglAddBoneVectors(S4DFloatVector* dst, const S3DFloatMatrix& bone, const S3DFloatVector* offset,
                       const S4DFloatVector* src, const float* m, uint32_t n);

// Lane-wise minimum and maximum of all four lanes of n vectors; both
// (0, 0, 0, 0) when n is 0. Floats are ordered as the signed integers
// b ^ ((b >> 31) & 0x7FFFFFFF) of their bits (-0 below +0, NaNs by sign
// at the ends) in both forms.
void mglCalcVectorBounds(S4DFloatVector* min, S4DFloatVector* max, const S4DFloatVector* vectors, uint32_t n);

// The colour blend weight k (0 to 256) of w.
int32_t mglColorBlendFactor(float w);

}  // namespace MirelGL
