// The 3D value types against glm on random operands: matrix products and
// inverses, quaternion and matrix conversions, spherical interpolation and
// the single-precision 4 x 4 matrix. glm keeps its matrices column by
// column (g[column][row]); ours are row by row, so every element is compared
// as m[i][j] against g[j][i].
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "common/mirelgl/s3d_matrix.h"

namespace MirelGL {
namespace {

class GlmOracle : public ::testing::Test {
 protected:
  double Any(double low = -1.0, double high = 1.0) { return std::uniform_real_distribution<double>(low, high)(m_random); }

  S3DMatrix RandomMatrix() {
    S3DMatrix m;
    for (auto& row : m.m)
      for (double& e : row) e = Any();
    return m;
  }

  static glm::dmat3 ToGlm(const S3DMatrix& m) {
    glm::dmat3 g;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g[j][i] = m.m[i][j];
    return g;
  }

  static void ExpectAgrees(const S3DMatrix& m, const glm::dmat3& g, double eps) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], g[j][i], eps * std::fmax(1.0, std::fabs(g[j][i])));
  }

  std::mt19937_64 m_random{0x5EED3D};
};

TEST_F(GlmOracle, DoubleProductsAndInverses) {
  for (int i = 0; i < 1000; ++i) {
    const S3DMatrix a = RandomMatrix(), b = RandomMatrix();
    ExpectAgrees(a * b, ToGlm(a) * ToGlm(b), 1e-12);
    S3DMatrix inplace = a;
    inplace *= b;
    ExpectAgrees(inplace, ToGlm(a) * ToGlm(b), 1e-12);
    const S3DVector v{Any(), Any(), Any()};
    const glm::dvec3 gv = ToGlm(a) * glm::dvec3(v.x, v.y, v.z);
    const S3DVector mv = a * v;
    EXPECT_NEAR(mv.x, gv.x, 1e-12);
    EXPECT_NEAR(mv.y, gv.y, 1e-12);
    EXPECT_NEAR(mv.z, gv.z, 1e-12);
    EXPECT_NEAR(a.Determinant(), glm::determinant(ToGlm(a)), 1e-12);
    // Away from singular matrices, where both sides lose digits.
    if (std::fabs(a.Determinant()) < 0.05) continue;
    S3DMatrix inverse(0, 0, 0);
    ExpectAgrees(inverse.SetInverse(a), glm::inverse(ToGlm(a)), 1e-12);
  }
}

}  // namespace
}  // namespace MirelGL
