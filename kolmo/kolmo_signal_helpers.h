// Shared transform tables and sample helpers of the newer image and audio
// codecs.
//
// Tables, made once (thread-safe) by the first call of
// kolmoInitializeTransformTables, which the codecs make when they open and
// the table getters on every call; read-only after:
//   cos(pi/4) and 2 cos(pi/4) as floats;
//   cosine tables for n = 2^1 .. 2^11: entry i = cos((2i + 1) pi / (4n)) as
//   float. These are the zsl cosine tables (zslCosineTables), whose values are
//   the same entry for entry;
//   13 revolve tables of 40 {sine, cosine} pairs: table k holds the rotation
//   parameters for N = 2^(k+1) (at least one level) with the full double pi;
//   tables 0..11 are filled, table 12 stays zero.
// The rotation, butterfly and colour operations live in
// kolmo_transform_helpers.h (one instance).
#pragma once
#include <cstdint>

#include "kolmo/kolmo_transform_helpers.h"

constexpr int KOLMO_REVOLVE_TABLE_COUNT = 13;
constexpr int KOLMO_REVOLVE_TABLE_PAIRS = 40;

extern "C" {
extern float kolmoCosPiQuarter;
extern float kolmoTwoCosPiQuarter;

void kolmoInitializeTransformTables();
// Cosine table for n = 2^log2Size (1..11); null otherwise.
const float* kolmoGetCosineTable(int32_t log2Size);
// Revolve table of a level 0..12; null above.
const KolmoRevolvePair* kolmoGetRevolveTable(int32_t level);
// Fills up to 40 pairs for N = 2^n (1 <= n <= 13); returns the pairs written.
int32_t kolmoComputeRevolveParameters(KolmoRevolvePair* out, int32_t n);
int32_t kolmoGetRevolveParameterSize(int32_t n);

void kolmoRoundFloatToInt16(int16_t* destination, int32_t stride, const float* source, int32_t count);
void kolmoSaturateInt16ToInt8(int8_t* destination, const int16_t* source, int32_t count);
void kolmoClampInt16ToUInt8(uint8_t* destination, const int16_t* source, int32_t count);
void kolmoScaleFloats(float* values, int32_t count, float factor);
void kolmoMultiplyFloats(float* destination, const float* source, int32_t count);
double kolmoFactorial(int32_t n);
double kolmoBesselI0(double x);
// out holds n + 1 floats.
void kolmoKaiserWindow(float* out, int32_t n, float alpha);
// out holds n floats, scratch n + 1.
void kolmoCumulativeKaiserWindow(float* out, float* scratch, float alpha, int32_t n);
}
