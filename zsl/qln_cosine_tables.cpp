#include "zsl/qln_cosine_tables.h"

#include <cmath>

namespace {

// pi as the x87 unit holds it.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// One block for all the tables: 2 + 4 + ... + 2048 floats.
constexpr int kCosineFloats = (1 << ZSL_COSINE_TABLE_COUNT) - 2;
float s_cosineStorage[kCosineFloats];

constexpr int TableOffset(int i) { return (1 << i) - 2; }

}  // namespace

double zslCosPiQuarter;
double zslTwoCosPiQuarter;
float* const zslCosineTables[ZSL_COSINE_TABLE_COUNT] = {
    nullptr,
    s_cosineStorage + TableOffset(1),  s_cosineStorage + TableOffset(2),  s_cosineStorage + TableOffset(3),
    s_cosineStorage + TableOffset(4),  s_cosineStorage + TableOffset(5),  s_cosineStorage + TableOffset(6),
    s_cosineStorage + TableOffset(7),  s_cosineStorage + TableOffset(8),  s_cosineStorage + TableOffset(9),
    s_cosineStorage + TableOffset(10), s_cosineStorage + TableOffset(11),
};
float zslDCT4InverseMatrix[4][4];
float zslDCT4ForwardMatrix[4][4];

void qlnInitCosineTables() {
  // Cosines are taken in extended precision and rounded once to the stored
  // type; the stepped angle is kept as a double between steps, so the
  // tables come out the same on every run.
  long double quarter = cosl(kPi * 0.25L);
  zslCosPiQuarter = static_cast<double>(quarter);
  zslTwoCosPiQuarter = zslCosPiQuarter * 2.0;

  for (int i = 1; i < ZSL_COSINE_TABLE_COUNT; ++i) {
    const int c = 1 << i;
    const double d = static_cast<double>(kPi / (static_cast<long double>(c) * 4.0L));
    const long double step = 2.0L * d;
    double angle = d;
    float* table = zslCosineTables[i];
    for (int k = 0; k < c; ++k) {
      table[k] = static_cast<float>(cosl(angle));
      angle = static_cast<double>(angle + step);
    }
  }

  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      long double inverse = cosl(j * ((2 * i + 1) * kPi * 0.125L));
      if (j == 0) inverse *= 0.5L;
      zslDCT4InverseMatrix[i][j] = static_cast<float>(inverse);
      zslDCT4ForwardMatrix[i][j] = static_cast<float>(cosl((2 * j + 1) * (i * kPi * 0.125L)));
    }
  }
}
