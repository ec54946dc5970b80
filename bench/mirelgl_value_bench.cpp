// The 3D value types against glm over one million random operands each:
// 3 x 3 double products and inverses, quaternion to matrix and back,
// spherical interpolation, 4 x 4 float products and inverses, the packed
// 3 x 3 float matrix times vectors. Each pair
// runs the same operands (glm's transposed into its column order); the
// items-per-second counters compare them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_packed_float_matrix.h"
#include "common/mirelgl/s4d_float_matrix.h"

namespace {

using MirelGL::S3DMatrix;
using MirelGL::S3DQuaternion;
using MirelGL::S4DFloatMatrix;

// A power of two, 1048576. Being even, it also ensures that index i never meets itself when paired
// with kOperands - 1 - i.
constexpr size_t kOperands = 1 << 20;

// Vectors that differ only by the g prefix hold the same values at the same index, once for each
// library. This pairing is what makes the two timings comparable, so both must be filled together.
struct Operands {
  std::vector<S3DMatrix> matrices, rotations;
  std::vector<glm::dmat3> gMatrices, gRotations;
  std::vector<S3DQuaternion> quaternions, targets;
  std::vector<glm::dquat> gQuaternions, gTargets;
  std::vector<double> rates;
  std::vector<S4DFloatMatrix> transforms;
  std::vector<glm::mat4> gTransforms;
};

// glm takes the column index first, so row i and column j swap places: m[0][2] goes to g[2][0].
// The mathematical matrix stays the same, and products keep their operand order.
glm::dmat3 ToGlm(const S3DMatrix& m) {
  glm::dmat3 g;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[j][i] = m.m[i][j];
  return g;
}

const Operands& Data() {
  // The operands are built once, on the first call, and then shared read-only by all benchmarks.
  // Each benchmark asks for them before its timing loop, so generating them isn't measured.
  static const Operands data = [] {
    Operands d;
    std::mt19937_64 random(3);
    // The second range stays away from zero, so that scaling a rotation by it can't make the
    // matrix singular.
    std::uniform_real_distribution<double> any(-1.0, 1.0), scale(0.5, 2.0);
    // Four random components scaled to unit length give a proper rotation, which the matrix
    // conversions and the interpolation expect.
    const auto unit = [&] {
      S3DQuaternion q(any(random), any(random), any(random), any(random));
      return q.Normalize();
    };
    for (size_t n = 0; n < kOperands; ++n) {
      S3DMatrix m;
      for (auto& row : m.m)
        for (double& e : row) e = any(random);
      d.matrices.push_back(m);
      d.gMatrices.push_back(ToGlm(m));
      S3DMatrix r;
      // Made from a unit quaternion instead of random elements, since turning a matrix into a
      // quaternion makes sense only for a rotation.
      unit().GetMatrix(r);
      d.rotations.push_back(r);
      d.gRotations.push_back(ToGlm(r));
      const S3DQuaternion a = unit();
      S3DQuaternion b = unit();
      // Away from the same-rotation short cut, so both sides interpolate.
      const double dot = a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3;
      // A squared dot product near 1 means nearly the same rotation, also when the signs are
      // opposite. The replacement is a with its components swapped in pairs and two signs changed:
      // the products cancel to a dot product of 0, and the length remains 1.
      if (dot * dot > 0.99) b = S3DQuaternion(-a.q1, a.q0, -a.q3, a.q2);
      d.quaternions.push_back(a);
      d.targets.push_back(b);
      // glm's constructor takes the scalar part first, so q0 becomes w.
      d.gQuaternions.push_back(glm::dquat(a.q0, a.q1, a.q2, a.q3));
      d.gTargets.push_back(glm::dquat(b.q0, b.q1, b.q2, b.q3));
      // Moves the range from -1..1 to 0..1, as interpolation needs: -1 gives 0 and 0.5 gives 0.75.
      d.rates.push_back((any(random) + 1.0) * 0.5);
      // Only the upper three rows are filled here. The fourth stays as the constructor leaves it,
      // and the copy for glm takes over all sixteen elements.
      S4DFloatMatrix t;
      for (int i = 0; i < 3; ++i) {
        // One factor for a whole row, so the result is no longer a pure rotation and its inverse
        // isn't just the transpose.
        const double s = scale(random);
        for (int j = 0; j < 3; ++j) t.m[i][j] = static_cast<float>(r.m[i][j] * s);
        // The fourth column holds an offset between -10 and 10. The packed matrix benchmarks use
        // these three numbers again as their vectors.
        t.m[i][3] = static_cast<float>(any(random) * 10.0);
      }
      d.transforms.push_back(t);
      glm::mat4 g;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) g[j][i] = t.m[i][j];
      d.gTransforms.push_back(g);
    }
    return d;
  }();
  return data;
}

// Runs body(i) over every operand index per iteration.
template <class Body>
void Run(benchmark::State& state, Body body) {
  // Makes sure the operands exist before the first timed pass, even for a caller that hasn't
  // fetched them.
  Data();
  for (auto _ : state) {
    for (size_t i = 0; i < kOperands; ++i) body(i);
    // The barrier comes once per pass and not per operand, so its cost is spread over 2^20 calls.
    benchmark::ClobberMemory();
  }
  // An item is one call of body, so the counters read as operations per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOperands));
}

void BM_Product3x3_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S3DMatrix> out(kOperands);
  // The right operand is read from the far end: index 0 is multiplied by index 1048575. This gives
  // two different factors without storing a second set.
  Run(state, [&](size_t i) { out[i] = d.matrices[i] * d.matrices[kOperands - 1 - i]; });
  benchmark::DoNotOptimize(out.data());
}
void BM_Product3x3_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::dmat3> out(kOperands);
  // Uses the same pairing as the engine's run, so each product has the same mathematical result.
  Run(state, [&](size_t i) { out[i] = d.gMatrices[i] * d.gMatrices[kOperands - 1 - i]; });
  benchmark::DoNotOptimize(out.data());
}

void BM_Inverse3x3_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S3DMatrix> out(kOperands);
  // These are the general random matrices, not the rotations, so the inverse has to be computed in
  // full.
  Run(state, [&](size_t i) { out[i].SetInverse(d.matrices[i]); });
  benchmark::DoNotOptimize(out.data());
}
void BM_Inverse3x3_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::dmat3> out(kOperands);
  Run(state, [&](size_t i) { out[i] = glm::inverse(d.gMatrices[i]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_QuaternionFromMatrix_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S3DQuaternion> out(kOperands);
  // Reads the rotations, as the general matrices have no matching quaternion.
  Run(state, [&](size_t i) { out[i].SetMatrix(d.rotations[i]); });
  benchmark::DoNotOptimize(out.data());
}
void BM_QuaternionFromMatrix_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::dquat> out(kOperands);
  Run(state, [&](size_t i) { out[i] = glm::quat_cast(d.gRotations[i]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_QuaternionToMatrix_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S3DMatrix> out(kOperands);
  // The result is written through the reference straight into its slot in the output.
  Run(state, [&](size_t i) { d.quaternions[i].GetMatrix(out[i]); });
  benchmark::DoNotOptimize(out.data());
}
void BM_QuaternionToMatrix_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::dmat3> out(kOperands);
  Run(state, [&](size_t i) { out[i] = glm::mat3_cast(d.gQuaternions[i]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_Slerp_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S3DQuaternion> out(kOperands);
  // The targets were kept apart from the start quaternions when the data was built, so this
  // measures real interpolation.
  Run(state, [&](size_t i) { out[i].Slerp(d.quaternions[i], d.targets[i], d.rates[i]); });
  benchmark::DoNotOptimize(out.data());
}
void BM_Slerp_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::dquat> out(kOperands);
  // glm falls back to a linear mix when the two quaternions nearly coincide; the spacing of the
  // operands keeps it out of that branch.
  Run(state, [&](size_t i) { out[i] = glm::slerp(d.gQuaternions[i], d.gTargets[i], d.rates[i]); });
  benchmark::DoNotOptimize(out.data());
}

void BM_Product4x4Float_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S4DFloatMatrix> out(kOperands);
  Run(state, [&](size_t i) {
    // The product is formed in place, so the left factor is copied to the output first and the
    // shared operands stay unchanged. The copy is part of the measured time.
    out[i] = d.transforms[i];
    out[i] *= d.transforms[kOperands - 1 - i];
  });
  benchmark::DoNotOptimize(out.data());
}
void BM_Product4x4Float_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::mat4> out(kOperands);
  Run(state, [&](size_t i) { out[i] = d.gTransforms[i] * d.gTransforms[kOperands - 1 - i]; });
  benchmark::DoNotOptimize(out.data());
}

void BM_Inverse4x4Float_Ours(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<S4DFloatMatrix> out(kOperands);
  Run(state, [&](size_t i) { out[i].SetInverse(d.transforms[i]); });
  benchmark::DoNotOptimize(out.data());
}
void BM_Inverse4x4Float_Glm(benchmark::State& state) {
  const Operands& d = Data();
  std::vector<glm::mat4> out(kOperands);
  Run(state, [&](size_t i) { out[i] = glm::inverse(d.gTransforms[i]); });
  benchmark::DoNotOptimize(out.data());
}

// Matrix3D times a run of 10^6 vectors, as the script's vector batches do.
void BM_PackedMatrixVectors_Ours(benchmark::State& state) {
  const Operands& d = Data();
  MirelGL::S3DPackedFloatMatrix m;
  // A single matrix, the linear part of the first transform, is applied to all vectors, so only
  // the vectors are streamed from memory.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = d.transforms[0].m[i][j];
  std::vector<MirelGL::S3DFloatVector> v(kOperands);
  // The vectors are gathered into an array of their own before timing; reading them out of the
  // transforms in the loop would measure the stride through the larger matrices.
  for (size_t i = 0; i < kOperands; ++i) v[i] = {d.transforms[i].m[0][3], d.transforms[i].m[1][3], d.transforms[i].m[2][3]};
  std::vector<MirelGL::S3DFloatVector> out(kOperands);
  Run(state, [&](size_t i) { out[i] = m * v[i]; });
  benchmark::DoNotOptimize(out.data());
}
void BM_PackedMatrixVectors_Glm(benchmark::State& state) {
  const Operands& d = Data();
  glm::mat3 m;
  // The indexes are swapped as in ToGlm, so both libraries apply the same matrix.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[j][i] = d.transforms[0].m[i][j];
  std::vector<glm::vec3> v(kOperands);
  for (size_t i = 0; i < kOperands; ++i) v[i] = {d.transforms[i].m[0][3], d.transforms[i].m[1][3], d.transforms[i].m[2][3]};
  std::vector<glm::vec3> out(kOperands);
  Run(state, [&](size_t i) { out[i] = m * v[i]; });
  benchmark::DoNotOptimize(out.data());
}

BENCHMARK(BM_Product3x3_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Product3x3_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inverse3x3_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inverse3x3_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuaternionFromMatrix_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuaternionFromMatrix_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuaternionToMatrix_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuaternionToMatrix_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slerp_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slerp_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Product4x4Float_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Product4x4Float_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inverse4x4Float_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inverse4x4Float_Glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedMatrixVectors_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedMatrixVectors_Glm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
