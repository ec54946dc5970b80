// Float butterfly transforms (an unnormalised DCT-II with the DC term halved
// and its inverse, a DCT-III with the DC input at full weight, for 2^2 to
// 2^12 points; table 11 serves 4096) and the float rounding, conversion, scale and multiply
// kernels around them. Each has a plain and an SSE form, chosen by processor
// flag 8; both give the same results up to float rounding.
#pragma once
#include <cstdint>

extern "C" {
// Output k goes to destination[k x step]; source (n floats) is overwritten as scratch.
void zslFloatButterflyTransform(float* destination, int32_t step, float* source, float* work, int32_t degree);
// Input k is read from source[k x step]; destination holds n contiguous floats.
void zslFloatInverseButterflyTransform(float* destination, const float* source, int32_t step, float* work,
                                       int32_t degree);

int32_t zslRoundFloatToInt(float value);
int64_t zslRoundDoubleToInt64(double value);
void zslConvertFloatToInt16(int16_t* destination, int32_t step, const float* source, int32_t count);
void zslConvertUInt8ToFloat(float* destination, const uint8_t* source, int32_t count);
void zslConvertInt8ToFloat(float* destination, const int8_t* source, int32_t count);
void zslConvertFloatToUInt8(uint8_t* destination, const float* source, int32_t count);
void zslConvertFloatToInt8(int8_t* destination, const float* source, int32_t count);
void zslScaleFloatArray(float* array, float scale, int32_t count);
void zslMultiplyFloatArray(float* destination, const float* source, int32_t count);
void zslAddFloatArray(float* destination, const float* source, int32_t count);
}

// Two transforms of one degree with step 1, each as its own call would give;
// the SSE form runs them together (their serial steps overlap).
void zslFloatButterflyTransformPair(float* const destination[2], float* const source[2], float* const work[2],
                                    int32_t degree);
void zslFloatInverseButterflyTransformPair(float* const destination[2], const float* const source[2],
                                           float* const work[2], int32_t degree);

// The two forms, for tests and callers that pin one.
void zslFloatButterflyTransformPlain(float* destination, int32_t step, float* source, float* work, int32_t degree);
void zslFloatButterflyTransformSSE(float* destination, int32_t step, float* source, float* work, int32_t degree);
void zslFloatInverseButterflyTransformPlain(float* destination, const float* source, int32_t step, float* work,
                                            int32_t degree);
void zslFloatInverseButterflyTransformSSE(float* destination, const float* source, int32_t step, float* work,
                                          int32_t degree);
