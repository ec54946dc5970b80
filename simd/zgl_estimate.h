// Fixed reciprocal and reciprocal-square-root estimates.
//
// The processor's rcpps and rsqrtps differ between makers, so every SSE
// kernel uses this one estimate instead: the IEEE quotient or square root
// with the low 11 bits of the significand cleared (within the hardware's
// 1.5 * 2^-12). The scalar and the SSE forms give the same bits.
//
// Special inputs behave as the hardware estimates do: a denormal input
// counts as a zero of its sign, a zero gives an infinity of its sign, an
// infinity gives a zero, a result below the normal range is flushed to a
// zero of its sign, and a negative input to the reciprocal square root
// gives the default NaN (0xffc00000).
#pragma once
#include <emmintrin.h>

#include <cstdint>

float zglRcpEstimate(float x);
float zglRsqrtEstimate(float x);
__m128 zglRcpEstimatePs(__m128 x);
__m128 zglRsqrtEstimatePs(__m128 x);
