// The 3D value types against glm on random operands: matrix products and
// inverses, quaternion and matrix conversions, spherical interpolation and
// the single-precision 4 x 4 matrix. glm keeps its matrices column by
// column (g[column][row]); ours are row by row, so every element is compared
// as m[i][j] against g[j][i].
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s4d_float_matrix.h"

namespace MirelGL {
namespace s3d_glm_oracle_test {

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

  S3DQuaternion RandomUnitQuaternion() {
    S3DQuaternion q(Any(), Any(), Any(), Any());
    return q.Normalize();
  }

  S3DMatrix RandomRotation() {
    S3DMatrix r;
    S3DQuaternion(Any(), Any(), Any(), Any()).Normalize().GetMatrix(r);
    return r;
  }

  // A well-conditioned transform: a rotation, scales in [low, high], a
  // translation up to move.
  S4DFloatMatrix RandomTransform(double low, double high, double move) {
    const S3DMatrix rotation = RandomRotation();
    S4DFloatMatrix m;
    const double scale[3] = {Any(low, high), Any(low, high), Any(low, high)};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m.m[i][j] = static_cast<float>(rotation.m[i][j] * scale[j]);
      m.m[i][3] = static_cast<float>(Any(-move, move));
    }
    return m;
  }

  // q and -q are one rotation: compared with the sign that makes the
  // scalar parts agree.
  static void ExpectSameRotation(const S3DQuaternion& q, const glm::dquat& g, double eps) {
    const double sign = (q.q0 * g.w + q.q1 * g.x + q.q2 * g.y + q.q3 * g.z) < 0.0 ? -1.0 : 1.0;
    EXPECT_NEAR(q.q0, sign * g.w, eps);
    EXPECT_NEAR(q.q1, sign * g.x, eps);
    EXPECT_NEAR(q.q2, sign * g.y, eps);
    EXPECT_NEAR(q.q3, sign * g.z, eps);
  }

  static glm::dquat ToGlm(const S3DQuaternion& q) { return glm::dquat(q.q0, q.q1, q.q2, q.q3); }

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

TEST_F(GlmOracle, QuaternionsAndMatrices) {
  for (int i = 0; i < 1000; ++i) {
    const S3DQuaternion q = RandomUnitQuaternion();
    S3DMatrix m;
    ExpectAgrees(q.GetMatrix(m), glm::mat3_cast(ToGlm(q)), 1e-12);
    const S3DMatrix r = RandomRotation();
    S3DQuaternion fromMatrix;
    fromMatrix.SetMatrix(r);
    EXPECT_GE(fromMatrix.q0, 0.0);
    ExpectSameRotation(fromMatrix, glm::quat_cast(ToGlm(r)), 1e-12);
    const S3DQuaternion p = RandomUnitQuaternion();
    const glm::dquat gp = ToGlm(q) * ToGlm(p);
    const S3DQuaternion qp = q * p;
    EXPECT_NEAR(qp.q0, gp.w, 1e-12);
    EXPECT_NEAR(qp.q1, gp.x, 1e-12);
    EXPECT_NEAR(qp.q2, gp.y, 1e-12);
    EXPECT_NEAR(qp.q3, gp.z, 1e-12);
  }
}

TEST_F(GlmOracle, SphericalInterpolation) {
  int compared = 0;
  for (int i = 0; i < 1000; ++i) {
    const S3DQuaternion a = RandomUnitQuaternion();
    // Every fourth pair close together, so that short arcs are covered.
    S3DQuaternion b = RandomUnitQuaternion();
    if (i % 4 == 0) b = (a + b * 0.01).Normalize();
    const double d = a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3;
    // glm turns to a plain linear blend near its own threshold.
    if (d * d >= 0.9999999999 || std::fabs(d) > 1.0 - 1e-6) continue;
    const double t = Any(0.0, 1.0);
    S3DQuaternion r;
    r.Slerp(a, b, t);
    ExpectSameRotation(r, glm::slerp(ToGlm(a), ToGlm(b), t), 1e-12);
    ++compared;
  }
  EXPECT_GT(compared, 900);
}

TEST_F(GlmOracle, SinglePrecisionMatrices) {
  const auto toGlm4 = [](const S4DFloatMatrix& m) {
    glm::mat4 g;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) g[j][i] = m.m[i][j];
    return g;
  };
  const auto toGlm3 = [](const S3DFloatMatrix& m) {
    glm::mat3 g;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g[j][i] = m.m[i][j];
    return g;
  };
  for (int n = 0; n < 1000; ++n) {
    // Rigid transforms: glm's single-precision inverse and ours each stay
    // within about 3e-7 of the exact one.
    const S4DFloatMatrix a = RandomTransform(1.0, 1.0, 1.0), b = RandomTransform(0.5, 2.0, 10.0);
    S4DFloatMatrix product = a, inverse;
    product *= b;
    inverse.SetInverse(a);
    const glm::mat4 gProduct = toGlm4(a) * toGlm4(b), gInverse = glm::inverse(toGlm4(a));
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(product.m[i][j], gProduct[j][i], 1e-6 * std::fmax(1.0, std::fabs(gProduct[j][i])));
        EXPECT_NEAR(inverse.m[i][j], gInverse[j][i], 1e-6);
      }
    }
    // Scaled ones lose a few more bits in either single-precision inverse:
    // compared with glm's double inverse of the same floats (32 float
    // epsilons, relative).
    const glm::mat4 g = toGlm4(b);
    const glm::dmat4 exact = glm::inverse(glm::dmat4(g));
    inverse.SetInverse(b);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(inverse.m[i][j], exact[j][i], 32 * FLT_EPSILON * std::fmax(1.0, std::fabs(exact[j][i])));

    const S3DFloatMatrix c(RandomMatrix()), d(RandomMatrix());
    S3DFloatMatrix product3 = c;
    product3 *= d;
    const glm::mat3 gProduct3 = toGlm3(c) * toGlm3(d);
    const S3DFloatMatrix rotation(RandomRotation());
    const S3DFloatMatrix inverse3 = rotation.Inverse();
    const glm::mat3 gInverse3 = glm::inverse(toGlm3(rotation));
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(product3.m[i][j], gProduct3[j][i], 1e-6);
        EXPECT_NEAR(inverse3.m[i][j], gInverse3[j][i], 1e-6);
      }
    }
  }
}

// General 4 x 4 matrices, the bottom row included: the rigid transforms
// above have (0, 0, 0, 1) there, which hides every cofactor term of row 3.
TEST_F(GlmOracle, SinglePrecisionInverseOfGeneralMatrices) {
  int compared = 0;
  for (int n = 0; n < 1000; ++n) {
    S4DFloatMatrix a;
    glm::dmat4 g;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        a.m[i][j] = static_cast<float>(Any());
        g[j][i] = a.m[i][j];
      }
    }
    // Away from singular matrices, where single precision loses digits.
    if (std::fabs(glm::determinant(g)) < 0.05) continue;
    S4DFloatMatrix inverse;
    inverse.SetInverse(a);
    const glm::dmat4 exact = glm::inverse(g);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(inverse.m[i][j], exact[j][i], 1e-5 * std::fmax(1.0, std::fabs(exact[j][i]))) << i << j;
    ++compared;
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace MirelGL
