// The dense matrix determinant (LU with partial pivoting on a copy) beside
// Eigen's PartialPivLU::determinant on the same random matrices, orders 4
// to 256. Both sides include their copy: ours copies inside Determinant,
// Eigen's decomposition copies into its own storage.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>

#include "common/mirelgl/s_dense_matrix.h"

namespace {

void FillRandom(MirelGL::SDenseMatrix& m, Eigen::MatrixXd& e, uint32_t n) {
  std::mt19937_64 random(n);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const double v = any(random);
      m.Set(i, j, v);
      e(i, j) = v;
    }
}

void BM_DenseDeterminant(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  MirelGL::SDenseMatrix m(n);
  Eigen::MatrixXd e(n, n);
  FillRandom(m, e, n);
  for (auto _ : state) benchmark::DoNotOptimize(m.Determinant());
  state.SetComplexityN(n);
}

void BM_EigenPartialPivLuDeterminant(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  MirelGL::SDenseMatrix m(n);
  Eigen::MatrixXd e(n, n);
  FillRandom(m, e, n);
  for (auto _ : state) benchmark::DoNotOptimize(e.partialPivLu().determinant());
  state.SetComplexityN(n);
}

}  // namespace

BENCHMARK(BM_DenseDeterminant)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_EigenPartialPivLuDeterminant)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_MAIN();
