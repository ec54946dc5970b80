// 8x8 integer inverse transforms of the lossy image and video coders.
//
// kolmoInverseDCT8x8Int16: with B[i][0] = 16385 and B[i][k] =
// round(16384 cos(pi (2i + 1) k / 16)) for k >= 1 (the positive entries
// 9102, 6270, 3196 raised by one), a row pass x'[i] = (sum_k B[i][k] F[k])
// >> 14 over each row, then a column pass x[i] = (sum_k B[i][k] x'[k]) >> 16
// over each column. Sums are 32-bit and wrap; shifts are arithmetic; each
// pass saturates to 16 bits. So a block whose only coefficient is
// F[0][0] = 400 gives 64 values 100.
//
// kolmoInverseLOT8x8Int16 (block, left, upper): undoes the lapped transform
// of one block. Column direction first: rotations over rows (5, 7), (3, 5),
// (1, 3) of every column by (c, s) = (3965, 15897), (7552, 14540),
// (11118, 12034), each (a, b) -> ((a c + b s) >> 14, (b c - a s) >> 14);
// then butterflies of rows (2j, 2j + 1) with the upper record: S = E + O,
// D = E - O (saturated), outputs (Sk + D) >> 1 and (Sk - D) >> 1 where Sk is
// the S the record kept, which then keeps S in row 2j and D in row 2j + 1.
// Then the row direction the same way on elements of every row with the
// left record (entry (v, u) at 8v + u). Finally kolmoInverseDCT8x8Int16.
// The output is thus the block before this one in its row and column.
//
// Plain and SSE2 forms give the same bits; the SSE2 form runs when the
// processor feature word has SSE2.
#pragma once
#include <cstdint>

extern "C" {
void kolmoInverseDCT8x8Int16(int16_t* block);
void kolmoInverseLOT8x8Int16(int16_t* block, int16_t* left, int16_t* upper);
}

// The two forms, for tests and benchmarks.
void kolmoInverseDCT8x8Int16Plain(int16_t* block);
void kolmoInverseDCT8x8Int16SSE2(int16_t* block);
void kolmoInverseLOT8x8Int16Plain(int16_t* block, int16_t* left, int16_t* upper);
void kolmoInverseLOT8x8Int16SSE2(int16_t* block, int16_t* left, int16_t* upper);
