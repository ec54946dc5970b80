// The single-precision matrix, the secondary view producer base and the VR
// view producer's pose arithmetic, checked against products worked out in
// double precision.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <thread>

#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_vr_pose.h"
#include "system/s_system.h"
#include "system/s_thread.h"
#include "tests/mirelgl/vr_test_producer.h"

namespace mgl_vr_view_producer_test {

using MirelGL::MGLSecondaryViewProducer;
using MirelGL::MGLSize;
using MirelGL::MGLVRViewProducer;
using MirelGL::S3DFloatMatrix;
using MirelGL::S3DVRPose;
using MirelGL::TestVRProducer;

// A double-precision 3 x 3 matrix for the expected values.
struct M3 {
  // Indexed row first like S3DFloatMatrix::m, but without the fourth, padding element that each
  // row has there.
  double a[3][3];
};

// Only the three real columns are copied. Each float converts to double exactly, so no error
// enters the expected values here.
M3 ToM3(const S3DFloatMatrix& f) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = f.m[i][j];
  return r;
}

M3 Mul(const M3& x, const M3& y) {
  // The elements must start at zero because the loop below adds to them.
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.a[i][j] += x.a[i][k] * y.a[k][j];
  return r;
}

// A tolerance of 0.0 asks for equal values, though 0 and -0 still count as equal.
void ExpectMatrixNear(const S3DFloatMatrix& got, const M3& want, double tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.m[i][j], want.a[i][j], tolerance) << "element " << i << j;
}

// The state of a new pose: no flags, no turn and no offset. Reads with a number outside the arrays
// are expected to give it too.
void ExpectIdentityPose(const S3DVRPose& pose) {
  EXPECT_EQ(pose.flags, 0u);
  ExpectMatrixNear(pose.orientation, M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0.0);
  for (float p : pose.position) EXPECT_EQ(p, 0.0f);
}

// A positive angle turns Y towards Z when the matrix multiplies a column vector: at 90 degrees (0,
// 1, 0) becomes (0, 0, 1), within rounding.
S3DFloatMatrix RotationX(float degrees) {
  const float r = degrees * 3.14159265f / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  return S3DFloatMatrix(1, 0, 0, 0, c, -s, 0, s, c);
}

S3DVRPose MakePose(uint32_t flags, const S3DFloatMatrix& orientation, float x, float y, float z) {
  S3DVRPose pose;
  pose.flags = flags;
  pose.orientation = orientation;
  pose.position[0] = x;
  pose.position[1] = y;
  pose.position[2] = z;
  return pose;
}

// The fourth float of each row takes no part in the arithmetic; marking it lets a test see whether
// an operation writes there.
void SetPadding(S3DFloatMatrix& m, float value) {
  for (auto& row : m.m) row[3] = value;
}

TEST(S3DFloatMatrix, ProductIsRowByRowAndKeepsThePadding) {
  S3DFloatMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 10);
  // Small integers are exact in single precision, so the product can be checked without a
  // tolerance.
  const S3DFloatMatrix b(2, 0, 1, 1, 3, 0, 0, 1, 4);
  // Only the left matrix is marked: the product is stored in it, and the marks must survive.
  SetPadding(a, 9.0f);
  a *= b;
  // Worked by hand: (1 2 3)·B = (4 9 13), (4 5 6)·B = (13 21 28), (7 8 10)·B = (22 34 47).
  ExpectMatrixNear(a, M3{{{4, 9, 13}, {13, 21, 28}, {22, 34, 47}}}, 0.0);
  for (auto& row : a.m) EXPECT_EQ(row[3], 9.0f);
  // Squaring in place reads the original throughout.
  S3DFloatMatrix c(1, 1, 0, 0, 1, 1, 1, 0, 1);
  // If row 0 were overwritten before row 2 was worked out, row 2 would become (1 2 1) + (1 0 1) =
  // (2 2 2) and not (1 1 0) + (1 0 1) = (2 1 1).
  c *= c;
  ExpectMatrixNear(c, M3{{{1, 2, 1}, {1, 1, 2}, {2, 1, 1}}}, 0.0);
}

TEST(S3DFloatMatrix, SingularInversesAreZeroAndKeepThePadding) {
  // The second matrix has an inverse on paper, but its determinant of 1e-60 is below the smallest
  // float and becomes zero, so it has to be treated like the truly singular ones.
  struct Case {
    const char* name;
    S3DFloatMatrix a;
  } cases[] = {
      {"two equal rows", S3DFloatMatrix(1, 2, 3, 1, 2, 3, 0, 5, 1)},
      {"determinant zero in single precision", S3DFloatMatrix(1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1e-20f)},
      {"all zero", S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result starts at 5 with a padding of 7, so each zero must have been written and each 7
    // left alone.
    S3DFloatMatrix r(5, 5, 5, 5, 5, 5, 5, 5, 5);
    SetPadding(r, 7.0f);
    r.SetInverse(c.a);
    for (auto& row : r.m) {
      for (int j = 0; j < 3; ++j) EXPECT_EQ(row[j], 0.0f);
      EXPECT_EQ(row[3], 7.0f);
    }
  }
}

TEST(S3DFloatMatrix, InverseTimesMatrixIsTheIdentity) {
  // The fixed seed repeats the same matrices on each run, so a failure can be reproduced.
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> small(-0.3f, 0.3f);
  std::uniform_real_distribution<float> scale(0.5f, 4.0f);
  for (int n = 0; n < 200; ++n) {
    S3DFloatMatrix a;
    // The diagonal is at least about 0.7 and the two other elements of a row add up to at most
    // about 0.6, so the diagonal dominates and the matrix cannot be singular.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a.m[i][j] = (i == j ? 1.0f : 0.0f) + small(random);
    // Rows scaled apart keep the matrix well conditioned but not near the identity.
    const float k = scale(random);
    // The scaled row moves on with n. Scaling a whole row keeps its diagonal dominant, so the
    // matrix stays invertible.
    for (int j = 0; j < 3; ++j) a.m[n % 3][j] *= k;
    S3DFloatMatrix inverse;
    inverse.SetInverse(a);
    S3DFloatMatrix product = a;
    product *= inverse;
    // The tolerance covers the single-precision rounding of both the inverse and the product.
    ExpectMatrixNear(product, M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1e-5);
    // Inverting in place gives the same elements.
    S3DFloatMatrix self = a;
    self.SetInverse(self);
    // The comparison is byte for byte, so inverting in place must not read an element that it has
    // already replaced.
    EXPECT_EQ(std::memcmp(self.m, inverse.m, sizeof self.m), 0);
  }
}

TEST(SecondaryViewProducer, ViewMatricesAndClassRecord) {
  TestVRProducer producer;
  // The calls go through the base class, where the two view matrices belong.
  MGLSecondaryViewProducer& base = producer;
  for (int32_t i : {0, 1}) {
    const float* m = base.GetViewMatrix(i);
    // In a 4 x 4 matrix stored as 16 floats, positions 0, 5, 10 and 15 are the diagonal, so both
    // views start as the identity.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], k % 5 == 0 ? 1.0f : 0.0f);
  }
  float a[16], b[16], c[16];
  // The three matrices differ in nearly every element, so a write to the wrong view shows up in
  // the comparisons.
  for (int k = 0; k < 16; ++k) {
    a[k] = float(k);
    b[k] = float(-k);
    c[k] = float(100 + k);
  }
  base.SetViewMatrix(0, a);
  base.SetViewMatrix(1, b);
  EXPECT_EQ(std::memcmp(base.GetViewMatrix(0), a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(base.GetViewMatrix(1), b, sizeof b), 0);
  base.SetViewMatrix(7, c);  // any other index sets both
  EXPECT_EQ(std::memcmp(base.GetViewMatrix(0), c, sizeof c), 0);
  EXPECT_EQ(std::memcmp(base.GetViewMatrix(1), c, sizeof c), 0);
  // A null matrix is ignored and the view keeps its values.
  base.SetViewMatrix(0, nullptr);
  EXPECT_EQ(std::memcmp(base.GetViewMatrix(0), c, sizeof c), 0);

  // The test's subclass answers with the class record of MGLVRViewProducer.
  EXPECT_STREQ(producer.GetClassName(), "MirelGL::MGLVRViewProducer");
  EXPECT_STREQ(MGLSecondaryViewProducer::m_RuntimeClass.m_pszClassName, "MirelGL::MGLSecondaryViewProducer");
  EXPECT_EQ(MGLVRViewProducer::m_RuntimeClass.m_pBaseClass, &MGLSecondaryViewProducer::m_RuntimeClass);
  // The class record offers no function to create an object.
  EXPECT_EQ(MGLVRViewProducer::m_RuntimeClass.m_pfnCreateObject, nullptr);
  ZSLObject* object = &producer;
  // The cast follows the runtime classes from a root pointer, so the class itself and its base are
  // both found at the same address.
  EXPECT_EQ(zsl_cast<MGLVRViewProducer>(object), &producer);
  EXPECT_EQ(zsl_cast<MGLSecondaryViewProducer>(object), &producer);
  EXPECT_TRUE(producer.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_TRUE(producer.IsKindOf(&ZSLObject::m_RuntimeClass));
  // An object outside this branch of the class tree makes the cast give null.
  MSystem::SObject plain;
  EXPECT_EQ(zsl_cast<MGLVRViewProducer>(static_cast<ZSLObject*>(&plain)), nullptr);
}

TEST(SecondaryViewProducer, CurrentProducerPerThread) {
  TestVRProducer producer;
  // It starts non-null, so reading null afterwards proves that the thread has stored its answer.
  // Each join comes before the read, which keeps the two threads apart.
  MGLSecondaryViewProducer* seenElsewhere = &producer;
  std::thread([&] { seenElsewhere = MGLSecondaryViewProducer::GetCurrent(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);

  producer.SetCurrent();
  EXPECT_EQ(MGLSecondaryViewProducer::GetCurrent(), &producer);
  // The current producer is kept in thread-local storage, so setting it here leaves the other
  // thread without one.
  std::thread([&] { seenElsewhere = MGLSecondaryViewProducer::GetCurrent(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);

  MSystem::SObject other;
  // The entry can hold any object. GetCurrent checks the class and gives null for one that is not
  // a producer.
  MSystem::SThread::SetLocalStorageAs(MGLSecondaryViewProducer::kCurrentName, &other);
  EXPECT_EQ(MGLSecondaryViewProducer::GetCurrent(), nullptr);
  // Clearing removes the entry whatever it holds, here an object that is not a producer.
  MGLSecondaryViewProducer::ClearCurrent();
  EXPECT_EQ(MSystem::SThread::GetLocalStorageAs(MGLSecondaryViewProducer::kCurrentName), nullptr);

  // A producer that dies while current leaves no entry behind.
  {
    TestVRProducer shortLived;
    // The storage holds a plain pointer, so an entry left after the closing brace would point to a
    // destroyed object.
    shortLived.SetCurrent();
  }
  EXPECT_EQ(MSystem::SThread::GetLocalStorageAs(MGLSecondaryViewProducer::kCurrentName), nullptr);
}

TEST(VRViewProducer, FreshProducer) {
  TestVRProducer producer;
  EXPECT_TRUE(producer.IsStereoView());
  EXPECT_FALSE(producer.ReplacesMainView());
  EXPECT_EQ(producer.GetFactor(), 1.0);
  ExpectIdentityPose(producer.View());
  ExpectIdentityPose(producer.Head());
  for (int i = 0; i < 2; ++i) {
    ExpectIdentityPose(producer.Eye(i));
    ExpectIdentityPose(producer.Controller(i));
    const MGLVRViewProducer::EyeParam& param = producer.Param(i);
    for (uint32_t w : param.words) EXPECT_EQ(w, 0u);
    EXPECT_EQ(param.factor, 1.0f);
    MGLVRViewProducer::CONTROLLER_STATE state;
    // The buffer starts with all bits set, so the zeros compared below must come from the call.
    std::memset(&state, 0xFF, sizeof state);
    ASSERT_EQ(producer.GetControllerState(&state, i), 0);
    const MGLVRViewProducer::CONTROLLER_STATE zero{};
    EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0);
  }
  MGLVRViewProducer& base = producer;
  EXPECT_EQ(base.UnusedOperation2(1, 2), -1);
  EXPECT_EQ(base.UnusedOperation1(3), -1);

  // Whether the main view is replaced follows the active state in both directions.
  producer.SetActive(true);
  EXPECT_TRUE(producer.ReplacesMainView());
  producer.SetActive(false);
  EXPECT_FALSE(producer.ReplacesMainView());
  base.SetFactor(2.5);
  EXPECT_EQ(producer.GetFactor(), 2.5);
}

TEST(VRViewProducer, ControllerRelativeToAHeadWithoutTurn) {
  TestVRProducer producer;
  // The head has no turn, so its inverse is the identity and only the offset matters.
  producer.SetHeadPose(MakePose(3, S3DFloatMatrix(), 1, 0, 0));
  EXPECT_EQ(producer.Head().flags, 0u);  // flags are not copied
  // The position relative to the head is (1, 2, 0) - (1, 0, 0) = (0, 2, 0). The result carries the
  // controller's flags, 2, and not the head's 3.
  producer.SetControllerPose(1, MakePose(2, S3DFloatMatrix(), 1, 2, 0));
  S3DVRPose pose;
  producer.GetControllerPose(pose, 1);
  EXPECT_EQ(pose.flags, 2u);
  EXPECT_EQ(pose.position[0], 0.0f);
  EXPECT_EQ(pose.position[1], 2.0f);
  EXPECT_EQ(pose.position[2], 0.0f);
  ExpectMatrixNear(pose.orientation, M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0.0);
}

TEST(VRViewProducer, TheHeadPoseReadsBackAsGivenBesideItsStoredInverse) {
  TestVRProducer producer;
  EXPECT_EQ(producer.GetHeadPose().flags, 0u);
  const S3DFloatMatrix head(0, 0, 1, 0, 1, 0, -1, 0, 0);
  // One call fills two records: the pose as given, flags included, and the one used for
  // controllers, which holds the inverse orientation and keeps its flags at 0.
  producer.SetHeadPose(MakePose(1, head, 0.5f, 1.5f, -2.0f));
  const S3DVRPose given = producer.GetHeadPose();
  EXPECT_EQ(given.flags, 1u);
  EXPECT_FALSE(given.orientation.Differs(head));
  EXPECT_EQ(given.position[2], -2.0f);
  // The inverse of a rotation is its transpose, and with elements of 0, 1 and -1 it comes out
  // exact.
  ExpectMatrixNear(producer.Head().orientation, M3{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}, 0.0);
  EXPECT_EQ(producer.Head().flags, 0u);
}

TEST(VRViewProducer, ControllerRelativeToATurnedHead) {
  TestVRProducer producer;
  // 90 degrees about Y: its inverse is the transpose.
  const S3DFloatMatrix head(0, 0, 1, 0, 1, 0, -1, 0, 0);
  const M3 headInverse{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  producer.SetHeadPose(MakePose(3, head, 0.5f, 1.5f, -2.0f));
  ExpectMatrixNear(producer.Head().orientation, headInverse, 0.0);

  const S3DFloatMatrix controller = RotationX(30.0f);
  producer.SetControllerPose(0, MakePose(1, controller, 1.0f, 2.0f, 3.0f));
  S3DVRPose pose;
  producer.GetControllerPose(pose, 0);
  EXPECT_EQ(pose.flags, 1u);
  // The order of the product matters: the inverse of the head stands on the left of the
  // controller's orientation.
  ExpectMatrixNear(pose.orientation, Mul(headInverse, ToM3(controller)), 1e-6);
  // The offset from head to controller is (0.5, 0.5, 5). The inverse head turns it into (-5, 0.5,
  // 0.5), so subtracting the positions alone would not be enough.
  const double d[3] = {1.0 - 0.5, 2.0 - 1.5, 3.0 + 2.0};
  for (int r = 0; r < 3; ++r) {
    const double want = headInverse.a[r][0] * d[0] + headInverse.a[r][1] * d[1] + headInverse.a[r][2] * d[2];
    EXPECT_NEAR(pose.position[r], want, 1e-6) << "row " << r;
  }
}

TEST(VRViewProducer, SingularHeadGivesZeroPoses) {
  TestVRProducer producer;
  // The second row is twice the first, so the determinant is zero and the stored inverse is the
  // zero matrix.
  producer.SetHeadPose(MakePose(3, S3DFloatMatrix(1, 2, 3, 2, 4, 6, 0, 1, 0), 1, 1, 1));
  producer.SetControllerPose(0, MakePose(3, RotationX(45.0f), 4, 5, 6));
  S3DVRPose pose;
  producer.GetControllerPose(pose, 0);
  // The flags are still passed on; the orientation and the position are products with the zero
  // matrix and vanish.
  EXPECT_EQ(pose.flags, 3u);
  for (auto& row : pose.orientation.m)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(row[j], 0.0f);
  for (float p : pose.position) EXPECT_EQ(p, 0.0f);
}

TEST(VRViewProducer, EyePoseIsViewTimesEye) {
  TestVRProducer producer;
  const S3DFloatMatrix view(0, -1, 0, 1, 0, 0, 0, 0, 1);  // 90 degrees about Z
  // The view pose is used as given, without an inverse, unlike the head pose in the controller
  // tests.
  producer.SetViewPose(MakePose(3, view, 10, 20, 30));
  const S3DFloatMatrix eye = RotationX(-20.0f);
  producer.SetEyePoseOf(1, MakePose(3, eye, 0.032f, 0.1f, -0.05f));

  S3DVRPose pose;
  // GetEyePose fills in the orientation and position only, so the caller's flags must come back
  // unchanged.
  pose.flags = 0x55;
  producer.GetEyePose(pose, 1);
  EXPECT_EQ(pose.flags, 0x55u);
  const M3 v = ToM3(view);
  ExpectMatrixNear(pose.orientation, Mul(v, ToM3(eye)), 1e-6);
  // The values are written as floats so that the expected result starts from the same rounded
  // numbers as the producer.
  const double e[3] = {0.032f, 0.1f, -0.05f};
  const double p[3] = {10, 20, 30};
  // The view turns the eye's offset before its own position is added: (0.032, 0.1, -0.05) becomes
  // (-0.1, 0.032, -0.05), and the sum is about (9.9, 20.032, 29.95). Floats near 30 are about 2e-6
  // apart, hence the wider tolerance.
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(pose.position[r], v.a[r][0] * e[0] + v.a[r][1] * e[1] + v.a[r][2] * e[2] + p[r], 1e-5);
  // Eye 0 is still at the identity: the view pose itself.
  producer.GetEyePose(pose, 0);
  // A product with the identity adds no rounding, so the match is exact.
  ExpectMatrixNear(pose.orientation, v, 0.0);
  EXPECT_EQ(pose.position[2], 30.0f);
}

TEST(VRViewProducer, NumbersOutsideTheArraysGiveANewPose) {
  TestVRProducer producer;
  // The head and both entries of each array are moved away from the identity, so a number that was
  // clamped or wrapped into range would give a different pose.
  producer.SetHeadPose(MakePose(3, RotationX(10.0f), 1, 2, 3));
  producer.SetControllerPose(0, MakePose(3, RotationX(50.0f), 4, 5, 6));
  producer.SetControllerPose(1, MakePose(3, RotationX(50.0f), 4, 5, 6));
  producer.SetEyePoseOf(0, MakePose(3, RotationX(5.0f), 7, 8, 9));
  producer.SetEyePoseOf(1, MakePose(3, RotationX(5.0f), 7, 8, 9));
  const S3DVRPose junk = MakePose(0xFFFFFFFF, S3DFloatMatrix(9, 9, 9, 9, 9, 9, 9, 9, 9), 9, 9, 9);
  // The first number past the end, the one before the start, and both extremes of the type.
  for (int32_t i : {2, -1, 0x7FFFFFFF, int32_t(0x80000000)}) {
    SCOPED_TRACE(i);
    S3DVRPose pose = junk;
    producer.GetControllerPose(pose, i);
    ExpectIdentityPose(pose);
  }
  for (int32_t i : {5, 2, -1}) {
    SCOPED_TRACE(i);
    S3DVRPose pose = junk;
    // For a valid eye the flags are left alone, but here the whole pose is replaced, so they too
    // go from all ones to 0.
    producer.GetEyePose(pose, i);
    ExpectIdentityPose(pose);
  }
}

TEST(VRViewProducer, ConcurrentHeadPosesAreNeverTorn) {
  TestVRProducer producer;
  // The heads differ in both turn and position, so a mix of the two matches neither expected pose.
  const S3DVRPose heads[2] = {MakePose(3, RotationX(15.0f), 1, 2, 3), MakePose(3, RotationX(-70.0f), -4, 0.5f, 8)};
  producer.SetControllerPose(1, MakePose(3, RotationX(33.0f), 0.25f, -1, 2));
  // The expected poses are worked out before the writer starts, through the same calls. Equal
  // inputs then give equal bytes, and the loop can compare without a tolerance.
  S3DVRPose expected[2];
  for (int k = 0; k < 2; ++k) {
    producer.SetHeadPose(heads[k]);
    producer.GetControllerPose(expected[k], 1);
  }
  // If the two results were the same, the loop could not tell one head from the other.
  ASSERT_NE(std::memcmp(&expected[0], &expected[1], sizeof(S3DVRPose)), 0);

  constexpr int kRounds = 100000;
  // The writer alternates between the heads. The setup above ends with the second one, so reads
  // made before the writer starts match as well.
  std::thread writer([&] {
    for (int n = 0; n < kRounds; ++n) producer.SetHeadPose(heads[n & 1]);
  });
  int torn = 0;
  for (int n = 0; n < kRounds; ++n) {
    S3DVRPose pose;
    producer.GetControllerPose(pose, 1);
    if (std::memcmp(&pose, &expected[0], sizeof pose) != 0 && std::memcmp(&pose, &expected[1], sizeof pose) != 0)
      ++torn;
  }
  // The writer uses the local producer and poses, so it has to end before they go out of scope.
  writer.join();
  EXPECT_EQ(torn, 0);
}

// The eye views, device poses, controller models, origin and model scale:
// what is set is read back whole, numbers outside the tables answer false,
// 1 or a new pose and leave the record as it was.
TEST(VRViewProducer, EyeViewsDevicesAndControllerModelsReadBackAndRefuseOtherNumbers) {
  TestVRProducer producer;
  MGLVRViewProducer::EyeTransform left, right;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      // The left view holds 0 to 11 and the right one -0.5 to -11.5, so they share no value and a
      // mixed-up eye or element is seen.
      left.m[r][c] = float(r * 4 + c);
      right.m[r][c] = -float(r * 4 + c) - 0.5f;
    }
  producer.SetEyeView(0, left, MGLSize(640, 480), {320, 240, 500, 1});
  producer.SetEyeView(1, right, MGLSize(800, 400), {400, 200, 600, 1.25f});
  const struct {
    int32_t eye;
    const MGLVRViewProducer::EyeTransform* transform;
    MGLSize size;
    float centreX, distance, aspect;
  } eyes[] = {{0, &left, MGLSize(640, 480), 320, 500, 1}, {1, &right, MGLSize(800, 400), 400, 600, 1.25f}};
  // Both eyes are read only after both are set, so a second write that touched the first eye would
  // be caught.
  for (const auto& e : eyes) {
    SCOPED_TRACE(e.eye);
    MGLVRViewProducer::EyeTransform t;
    ASSERT_TRUE(producer.GetEyeTransform(e.eye, &t));
    EXPECT_EQ(std::memcmp(&t, e.transform, sizeof t), 0);
    MGLSize size;
    ASSERT_TRUE(producer.GetEyeImageSize(e.eye, &size));
    EXPECT_EQ(size.w, e.size.w);
    EXPECT_EQ(size.h, e.size.h);
    MGLVRViewProducer::EyeProjection p;
    ASSERT_TRUE(producer.GetEyeProjection(e.eye, &p));
    EXPECT_EQ(p.centreX, e.centreX);
    EXPECT_EQ(p.screenDistance, e.distance);
    EXPECT_EQ(p.pixelAspect, e.aspect);
  }
  const S3DVRPose tracked = MakePose(3, RotationX(20.0f), 1, 2, 3);
  producer.SetDevicePoseOf(0, tracked);
  // The first and the last device test both ends of the table.
  producer.SetDevicePoseOf(MGLVRViewProducer::kDevices - 1, tracked);
  for (int32_t d : {0, MGLVRViewProducer::kDevices - 1}) {
    const S3DVRPose got = producer.GetDevicePose(d);
    EXPECT_EQ(std::memcmp(&got, &tracked, sizeof got), 0) << d;
  }
  MGLVRViewProducer::ControllerModelState model;
  model.kind = MGLVRViewProducer::ControllerModelState::kindRenderModel;
  model.flags = MGLVRViewProducer::ControllerModelState::flagTracked;
  model.pose = tracked;
  model.aimingPose = MakePose(1, RotationX(-30.0f), 0, 0, -1);
  producer.SetControllerModel(1, model);
  MGLVRViewProducer::ControllerModelState got;
  // This form takes the number first and fills in a model state; the other takes a
  // CONTROLLER_STATE pointer first. Both answer 0 on success.
  ASSERT_EQ(producer.GetControllerState(1, &got), 0);
  EXPECT_EQ(got.kind, 1);
  EXPECT_EQ(got.flags, 1u);
  EXPECT_EQ(got.renderModel, nullptr);
  EXPECT_EQ(std::memcmp(&got.pose, &model.pose, sizeof got.pose), 0);
  EXPECT_EQ(std::memcmp(&got.aimingPose, &model.aimingPose, sizeof got.aimingPose), 0);
  ASSERT_EQ(producer.GetControllerState(0, &got), 0);
  EXPECT_EQ(got.kind, 0) << "an unset controller has no model";
  // A null destination answers 1, as a number outside the table does.
  EXPECT_EQ(producer.GetControllerState(0, static_cast<MGLVRViewProducer::ControllerModelState*>(nullptr)), 1);

  for (int32_t i : {2, -1, 0x7FFFFFFF, int32_t(0x80000000)}) {
    SCOPED_TRACE(i);
    // The destinations start with known values, so the checks show that a refused read writes
    // nothing to them.
    MGLVRViewProducer::EyeTransform t = right;
    EXPECT_FALSE(producer.GetEyeTransform(i, &t));
    EXPECT_EQ(std::memcmp(&t, &right, sizeof t), 0);
    MGLSize size(7, 9);
    EXPECT_FALSE(producer.GetEyeImageSize(i, &size));
    EXPECT_EQ(size.w, 7);
    MGLVRViewProducer::EyeProjection p;
    p.centreX = 11;
    EXPECT_FALSE(producer.GetEyeProjection(i, &p));
    EXPECT_EQ(p.centreX, 11.0f);
    MGLVRViewProducer::ControllerModelState kept = model;
    EXPECT_EQ(producer.GetControllerState(i, &kept), 1);
    EXPECT_EQ(kept.kind, 1);
  }
  // GetDevicePose returns its result by value and has no failure code; a number outside the table
  // gives a new pose.
  for (int32_t d : {-1, int32_t(MGLVRViewProducer::kDevices), 0x7FFFFFFF}) ExpectIdentityPose(producer.GetDevicePose(d));

  EXPECT_FALSE(producer.IsFloorOrigin());
  producer.SetFloorOrigin(true);
  EXPECT_TRUE(producer.IsFloorOrigin());
  producer.SetTrackingOrigin(tracked);
  const S3DVRPose origin = producer.GetTrackingOrigin();
  EXPECT_EQ(std::memcmp(&origin, &tracked, sizeof origin), 0);
  EXPECT_EQ(producer.GetModelScale(), 1.0);
  producer.SetModelScale(0.25);
  EXPECT_EQ(producer.GetModelScale(), 0.25);
}

// A model scale that is not a finite positive number leaves the scale in
// force; numbers outside the arrays given to the scripted producer's
// setters write nothing beside them.
TEST(VRViewProducer, BadModelScalesAndOutsideNumbersChangeNothing) {
  TestVRProducer producer;
  producer.SetModelScale(2.0);
  // Each value needs the right test: -0.0 is not above zero, NaN makes every ordered comparison
  // false and so passes a check for "zero or less", and positive infinity is above zero but not
  // finite.
  const double bad[] = {0.0, -1.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double scale : bad) {
    producer.SetModelScale(scale);
    EXPECT_EQ(producer.GetModelScale(), 2.0) << scale;
  }
  // A small positive scale is accepted, so the setter still works after the refusals.
  producer.SetModelScale(1e-3);
  EXPECT_EQ(producer.GetModelScale(), 1e-3);

  const S3DVRPose moved = MakePose(3, RotationX(45.0f), 7, 8, 9);
  MGLVRViewProducer::EyeTransform before;
  // Taken before the setters run, so that it can be compared with the same record afterwards.
  ASSERT_TRUE(producer.GetEyeTransform(0, &before));
  MGLVRViewProducer::ControllerModelState model;
  // An unset controller has kind 0, so a 1 read back later would betray a stray write.
  model.kind = 1;
  for (int32_t i : {-1, 2, int32_t(MGLVRViewProducer::kDevices), 0x7FFFFFFF, int32_t(0x80000000)}) {
    SCOPED_TRACE(i);
    if (i != 2) producer.SetDevicePoseOf(i, moved);  // 2 is a device
    producer.SetControllerPose(i, moved);
    producer.SetEyePoseOf(i, moved);
    producer.SetControllerModel(i, model);
    producer.SetEyeView(i, MGLVRViewProducer::EyeTransform(), MGLSize(9, 9), {});
  }
  MGLVRViewProducer::EyeTransform after;
  ASSERT_TRUE(producer.GetEyeTransform(0, &after));
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "the record beside the device poses";
  MGLVRViewProducer::ControllerModelState got;
  ASSERT_EQ(producer.GetControllerState(0, &got), 0);
  EXPECT_EQ(got.kind, 0);
  // Every device must still have its new pose, so no outside number was brought into range and
  // stored there.
  for (int32_t d = 0; d < MGLVRViewProducer::kDevices; ++d) {
    SCOPED_TRACE(d);
    ExpectIdentityPose(producer.GetDevicePose(d));
  }
  ExpectIdentityPose(producer.Head());
}

// A read waits for a headset thread that holds the lock while it writes.
TEST(VRViewProducer, EyeReadsWaitForTheLock) {
  TestVRProducer producer;
  // The lock is taken before the reader starts, so the reader cannot get through first.
  producer.Lock();
  // Written by the reader and read here while both threads run, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    MGLSize size;
    producer.GetEyeImageSize(0, &size);
    done = true;
  });
  // The pause gives the reader time to pass the call if it did not wait. A reader that starts late
  // only leaves the flag false, so a slow machine cannot fail the check.
  MSystem::SleepMilliSec(20);
  EXPECT_FALSE(done.load());
  // The lock must be released before the join; the other way round, the two threads would wait for
  // each other forever.
  producer.Unlock();
  reader.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
