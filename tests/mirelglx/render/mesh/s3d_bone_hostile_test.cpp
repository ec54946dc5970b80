// Hostile input for the bone items: the spring step under non-finite and
// extreme parameters, times and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/mirelglx/render/mesh/s3d_bone_physics_step.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace {

using Input = S3DBoneSpringState::Input;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool Finite(const S3DVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const S3DQuaternion& q) {
  return std::isfinite(q.q0) && std::isfinite(q.q1) && std::isfinite(q.q2) && std::isfinite(q.q3);
}

Input Moving(const S3DBonePhysicsParameters& p, int step, double dt = 1.0 / 60.0) {
  Input in;
  in.params = &p;
  in.h = S3DVector{0.0, 0.0, 1.0};
  in.p = S3DVector{0.0, 0.5, 0.0};
  in.dt = dt;
  in.T = S3DVector{0.05 * step, 0.0, 0.0};
  const double a = 0.03 * step;
  in.G.m[0][0] = std::cos(a), in.G.m[0][1] = -std::sin(a);
  in.G.m[1][0] = std::sin(a), in.G.m[1][1] = std::cos(a);
  return in;
}

class BoneHostileTest : public HeapBalancedTest {};

// Factors and frames that are no finite number, and extreme times: every
// step gives a finite tail and rotation, and sane steps afterwards go on
// from a finite state (NaN used to stay in the state for good).
TEST_F(BoneHostileTest, NonFiniteFactorsFramesAndTimesNeverLeaveNaNBehind) {
  using P = S3DBonePhysicsParameters;
  const struct {
    const char* what;
    double P::* field;
    double value;
    double dt;
    int frame;  // 0 as given, 1 zero handle, 2 singular frame, 3 NaN frame, 4 NaN handle
  } rows[] = {
      {"shrinkable NaN", &P::shrinkable, kNaN, 1 / 60.0, 0},
      {"elasticity inf", &P::elasticity, kInf, 1 / 60.0, 0},
      {"elasticity -inf", &P::elasticity, -kInf, 1 / 60.0, 0},
      {"effect NaN", &P::effect, kNaN, 1 / 60.0, 0},
      {"effect inf", &P::effect, kInf, 1 / 60.0, 0},
      {"effect 1e300", &P::effect, 1e300, 1 / 60.0, 0},
      {"elasticity -5", &P::elasticity, -5.0, 1 / 60.0, 0},
      {"shrinkable 1e6", &P::shrinkable, 1e6, 1 / 60.0, 0},
      {"radius NaN", &P::collision_radius, kNaN, 1 / 60.0, 0},
      {"min_stretch NaN", &P::min_stretch, kNaN, 1 / 60.0, 0},
      {"max_stretch inf", &P::max_stretch, kInf, 1 / 60.0, 0},
      {"limited_angle -inf", &P::limited_angle, -kInf, 1 / 60.0, 0},
      {"dt 4294967.295 s", nullptr, 0, 4294967.295, 0},
      {"dt 1e-300", nullptr, 0, 1e-300, 0},
      {"zero handle", nullptr, 0, 1 / 60.0, 1},
      {"singular frame", nullptr, 0, 1 / 60.0, 2},
      {"NaN frame", nullptr, 0, 1 / 60.0, 3},
      {"NaN handle", nullptr, 0, 1 / 60.0, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    P p;
    if (r.field) p.*r.field = r.value;
    S3DBoneSpringState s;
    for (int i = 0; i < 20; ++i) {
      Input in = Moving(p, i, r.dt);
      if (r.frame == 1) in.h = S3DVector{};
      if (r.frame == 2) in.G = S3DMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0);
      if (r.frame == 3) in.G.m[0][0] = kNaN;
      if (r.frame == 4) in.h.y = kNaN;
      ASSERT_TRUE(s.Step(in)) << i;
      ASSERT_TRUE(Finite(s.GetRotation())) << i;
      if (r.frame != 4) {
        ASSERT_TRUE(Finite(s.GetTail())) << i;
      }
      ASSERT_TRUE(Finite(s.GetVelocity())) << i;
    }
    const P sane;
    for (int i = 20; i < 40; ++i) ASSERT_TRUE(s.Step(Moving(sane, i)));
    EXPECT_TRUE(Finite(s.GetTail()));
    EXPECT_TRUE(Finite(s.GetRotation()));
    EXPECT_NEAR(s.GetTail().Length(), 1.0, 0.2);
  }
  // Times that are no step: infinite, NaN, or so small that 1/dt overflows.
  for (double dt : {kInf, kNaN, 5e-324, -1.0, 0.0}) {
    const P p;
    S3DBoneSpringState s;
    EXPECT_FALSE(s.Step(Moving(p, 0, dt))) << dt;
    EXPECT_FALSE(s.IsValid());
  }
}

}  // namespace
}  // namespace MirelGL
