// Float helpers shared by the image encoders (8x8 DCT and lapped transform,
// colour transform) and the audio codec (rotation tables and butterflies).
//
// Rotation parameter tables hold {sine, cosine} pairs, 7 per level, levels
// packed one after the other for d = 2, 16, 128, ... (d = 2 x 8^L) while
// d < N. A table from kolmoCreateRevolveParameters comes from the global ZSL
// heap (64 bytes per allocated level, zero-filled) and is freed by the caller
// with zslHeapFree(zslGetGlobalHeap(), ...).
// All operations work in place on 32-bit floats; 8x8 blocks are row-major.
#pragma once
#include <cstdint>

struct KolmoRevolvePair {
  float sine;
  float cosine;
};

constexpr int KOLMO_REVOLVE_ENTRIES_PER_LEVEL = 7;
// Degrees accepted by kolmoCreateRevolveParameters.
constexpr int KOLMO_REVOLVE_MIN_DEGREE = 1;
constexpr int KOLMO_REVOLVE_MAX_DEGREE = 24;

extern "C" {
// Null for a degree outside 1..24 or when the heap is exhausted.
KolmoRevolvePair* kolmoCreateRevolveParameters(int32_t degree);
void kolmoRevolve(float* samples, const KolmoRevolvePair* table, int32_t degree);
void kolmoInverseRevolve(float* samples, const KolmoRevolvePair* table, int32_t degree);

void kolmoOddEvenButterfly(float* samples, int32_t degree);
void kolmoHalfOddEvenButterfly(float* samples, int32_t degree);
void kolmoMergeButterfly(float* output, const float* first, const float* second, int32_t degree);
void kolmoHalfMergeButterfly(float* output, const float* first, const float* second, int32_t degree);
void kolmoRotateFloatPairs(float* first, float* second, int32_t stride, int32_t count, float sine, float cosine);

void kolmoFloatDCT8x8(float* block);
void kolmoFloatIDCT8x8(float* block);
// left and upper carry the lapping state between neighbouring blocks.
void kolmoFloatLOT8x8(float* block, float* left, float* upper);
void kolmoFloatInverseLOT8x8(float* block, float* left, float* upper);

void kolmoConvertBGRToYUV(float* x, float* y, float* z, int32_t count);
}

// Number of filled levels for N = 2^degree (d = 2 x 8^L while d < N).
int32_t kolmoRevolveLevelCount(int32_t degree);
// Fills levels for M = 2^degree with the given pi; atLeastOne keeps the first
// level even when d = 2 is not below M. Returns the pairs written.
int32_t kolmoFillRevolveLevels(KolmoRevolvePair* out, int32_t degree, double pi, bool atLeastOne);
