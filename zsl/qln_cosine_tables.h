// Cosine tables shared by the transform coders of the codecs.
//
// Filled by qlnInitCosineTables at library start-up and read-only after.
//   zslCosineTables[i], i = 1..11: 2^i floats, element k = cos((2k + 1) pi / 2^(i+2));
//   entry 0 is null. The tables hold 4,094 floats in all.
//   zslDCT4InverseMatrix[i][j] = cos((2i + 1) j pi / 8), column 0 halved.
//   zslDCT4ForwardMatrix[i][j] = cos((2j + 1) i pi / 8).
#pragma once

constexpr int ZSL_COSINE_TABLE_COUNT = 12;

extern "C" {
extern double zslCosPiQuarter;
extern double zslTwoCosPiQuarter;
extern float* const zslCosineTables[ZSL_COSINE_TABLE_COUNT];
extern float zslDCT4InverseMatrix[4][4];
extern float zslDCT4ForwardMatrix[4][4];

// Computes every table; calling it again recomputes the same values.
void qlnInitCosineTables();
}
