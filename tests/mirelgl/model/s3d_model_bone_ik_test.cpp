// Inverse kinematics of bone chains: reaching, straightening out of reach,
// angle limits, twist correction and the final turn of the end bone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "support/heap_balance.h"

namespace s3d_model_bone_ik_test {

using namespace MirelGL;

// Poses a three-bone arm, runs the solver from its hand and measures where the bones end up. The
// fixture builds shoulder, elbow and hand in a straight line along x, so the reach from the
// shoulder is 2. Results are read in two ways: origins and orientations in model space through
// CalcBoneTransformation, and local matrices where a bone must not have moved. Poses persist
// between calls on the same bones, so a test that needs a known start sets the local matrices
// itself.
constexpr double kPi = 3.14159265358979323846;

double AngleDegrees(const S3DVector& a, const S3DVector& b) {
  const double c = a.InnerProduct(b) / (a.Length() * b.Length());
  // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN, hence the
  // clamp. Both vectors need a length: for a zero vector c is NaN, fmin picks 1 and the answer is
  // 0 degrees.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / kPi;
}

// Sums the absolute differences of the nine elements. A result of exactly 0.0 means an untouched
// matrix, and a NaN in either one makes the sum NaN, which fails the comparisons made with it.
double MatrixDistance(const S3DMatrix& a, const S3DMatrix& b) {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum += std::fabs(a.m[i][j] - b.m[i][j]);
  return sum;
}

S3DMatrix AxisTurn(const S3DVector& axis, double degrees) {
  S3DMatrix m;
  m.SetAxisRotation(axis, std::sin(degrees * kPi / 180.0), std::cos(degrees * kPi / 180.0));
  return m;
}

class BoneIKTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The base is set up before the model is created and torn down after the model is deleted, so
    // the model's whole life lies between the two.
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    // Shoulder at the origin, elbow and hand one unit apart along +x.
    shoulder = Bone(u"shoulder", nullptr, S3DVector{});
    elbow = Bone(u"elbow", shoulder, S3DVector{1, 0, 0});
    hand = Bone(u"hand", elbow, S3DVector{1, 0, 0});
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // The position is relative to the parent, which puts the hand at (2, 0, 0) in model space. A
  // null parent hangs the bone under the model's root bone. The handle (1, 0, 0) points along the
  // arm, and bends are measured against it.
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent, S3DVector position) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalPosition(position);
    bone->SetBoneHandle(S3DVector{1, 0, 0});
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  static S3DVector Origin(const S3DModelBoneSpace* bone) {
    S3DMatrix m;
    S3DVector o;
    return bone->CalcBoneTransformation(m, o);
  }
  static S3DMatrix ModelMatrix(const S3DModelBoneSpace* bone) {
    S3DMatrix m;
    S3DVector o;
    bone->CalcBoneTransformation(m, o);
    return m;
  }
  void Limit(S3DModelBoneSpace* bone, float degrees) {
    // Starts from the bone's present parameters so that the other fields and flags survive. The
    // angle needs its flag as well: a bone without it reports a limit of -1.
    S3DBoneIKParameters ik = *bone->GetIKParameters();
    ik.flags |= S3DBoneIKParameters::flagMaxBent;
    ik.maxBent = degrees;
    bone->SetIKParameters(ik);
  }
  S3DModelBuffer* model = nullptr;
  S3DModelBoneSpace* shoulder = nullptr;
  S3DModelBoneSpace* elbow = nullptr;
  S3DModelBoneSpace* hand = nullptr;
};

TEST_F(BoneIKTest, TwoBoneArmReachesAReachableTarget) {
  // The targets lie between about 1.2 and 1.6 from the shoulder, within the reach of 2.
  const S3DVector targets[] = {{1.2, 0.9, 0.3}, {0.0, 1.5, 0.0}, {-0.5, -0.5, 1.0}, {1.0, 0.0, 1.0}};
  for (const S3DVector& target : targets) {
    // Each target starts from the same slightly bent arm and not from the solution of the one
    // before.
    for (S3DModelBoneSpace* bone : {shoulder, elbow, hand}) bone->SetLocalMatrix(AxisTurn({0, 0, 1}, 10.0));
    EXPECT_TRUE(hand->SolveTwoBones(target, S3DMatrix{}, Origin(hand), elbow, 1.0, 0.0)) << target.x;
    EXPECT_LT((Origin(hand) - target).Length(), 1e-6) << target.x;
    // The bones keep their lengths.
    EXPECT_NEAR((Origin(elbow) - Origin(shoulder)).Length(), 1.0, 1e-9);
    EXPECT_NEAR((Origin(hand) - Origin(elbow)).Length(), 1.0, 1e-9);
  }
  // Through the whole operation as well, with an effector offset.
  hand->OperateInverseKinematics(S3DVector{0.3, 1.4, -0.2}, S3DMatrix{}, S3DVector{}, 1.0, 0.0, 0.0, 2);
  EXPECT_LT((Origin(hand) - S3DVector{0.3, 1.4, -0.2}).Length(), 1e-6);
}

TEST_F(BoneIKTest, UnreachableTargetStraightensTowardIt) {
  // The target is about 3.74 away and the arm reaches 2. The solver answers false but still turns
  // the bones, so both segments must point at the target.
  const S3DVector target{3.0, 2.0, 1.0};
  EXPECT_FALSE(hand->SolveTwoBones(target, S3DMatrix{}, Origin(hand), elbow, 1.0, 0.0));
  EXPECT_LT(AngleDegrees(Origin(elbow) - Origin(shoulder), target), 1e-6);
  EXPECT_LT(AngleDegrees(Origin(hand) - Origin(elbow), target - Origin(elbow)), 1e-6);
}

TEST_F(BoneIKTest, TargetAtTheUpperOriginTurnsNothing) {
  // The elbow is bent first, so that a solver resetting it to the identity would be noticed as
  // well.
  elbow->SetLocalMatrix(AxisTurn({0, 0, 1}, 40.0));
  const S3DMatrix upperBefore = shoulder->GetLocalMatrix(), lowerBefore = elbow->GetLocalMatrix();
  // With the target on the shoulder there is no direction to turn toward, so the call answers
  // false and leaves both matrices exactly as they were.
  EXPECT_FALSE(hand->SolveTwoBones(Origin(shoulder), S3DMatrix{}, Origin(hand), elbow, 1.0, 0.0));
  EXPECT_EQ(MatrixDistance(shoulder->GetLocalMatrix(), upperBefore), 0.0);
  EXPECT_EQ(MatrixDistance(elbow->GetLocalMatrix(), lowerBefore), 0.0);
  // Without a middle bone the call answers false, even for a target within reach.
  EXPECT_FALSE(hand->SolveTwoBones(S3DVector{1, 1, 0}, S3DMatrix{}, Origin(hand), nullptr, 1.0, 0.0));
}

TEST_F(BoneIKTest, ChainLengthZeroRunsOnlyTheFinalTurn) {
  const S3DMatrix target = AxisTurn({0, 0, 1}, 90.0);
  // The last argument is the chain length and the one before it the share of the final turn. Half
  // of the 90 degrees leaves 45 on the hand, while shoulder and elbow ignore the target position.
  EXPECT_EQ(hand->OperateInverseKinematics(S3DVector{0, 2, 0}, target, S3DVector{}, 1.0, 0.0, 0.5, 0), 1);
  EXPECT_EQ(MatrixDistance(shoulder->GetLocalMatrix(), S3DMatrix{}), 0.0);
  EXPECT_EQ(MatrixDistance(elbow->GetLocalMatrix(), S3DMatrix{}), 0.0);
  EXPECT_LT(MatrixDistance(hand->GetLocalMatrix(), AxisTurn({0, 0, 1}, 45.0)), 1e-9);
}

TEST_F(BoneIKTest, NoFinalTurnLeavesTheEndBoneAsSolved) {
  hand->SetLocalMatrix(AxisTurn({0, 1, 0}, 20.0));
  // A share of zero or less skips the final turn: the answer is 0 and the hand's local matrix
  // stays the same to the bit, whatever the bones above it do.
  for (double c : {0.0, -1.0}) {
    const S3DMatrix before = hand->GetLocalMatrix();
    EXPECT_EQ(hand->OperateInverseKinematics(S3DVector{0.5, 1.2, 0}, AxisTurn({0, 0, 1}, 90.0), S3DVector{}, 1.0,
                                             0.0, c, 2),
              0);
    EXPECT_EQ(MatrixDistance(hand->GetLocalMatrix(), before), 0.0) << c;
  }
  // Scale on the end bone is dropped by the final turn.
  hand->SetLocalMatrix(S3DMatrix(2.0, 2.0, 2.0));
  // The wanted orientation is that of the hand's own parent, so the local rotation left over is
  // the identity and a remaining scale of 2 would show at once.
  hand->BlendModelRotation(1.0, ModelMatrix(elbow));
  EXPECT_LT(MatrixDistance(hand->GetLocalMatrix(), S3DMatrix{}), 1e-9);
}

TEST_F(BoneIKTest, MaximumBendHoldsOverRandomTargets) {
  for (S3DModelBoneSpace* bone : {shoulder, elbow, hand}) Limit(bone, 30.0f);
  // The fixed seed repeats the same targets from run to run. They lie up to about 4.3 from the
  // shoulder, so some are out of reach.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-2.5, 2.5);
  for (int i = 0; i < 100; ++i) {
    const S3DVector target{d(rng), d(rng), d(rng)};
    hand->OperateInverseKinematics(target, AxisTurn({d(rng), d(rng), 1.0}, d(rng) * 60.0), S3DVector{0.2, 0, 0},
                                   0.5, 0.5, 0.0, 2);
    for (S3DModelBoneSpace* bone : {shoulder, elbow, hand}) {
      // The bend is the angle between the handle at rest and the handle turned by the local
      // matrix; a twist about the handle itself does not count. Poses carry over from target to
      // target, so the limit has to hold from many starting positions.
      const S3DVector turned = bone->GetLocalMatrix() * bone->GetBoneHandle();
      ASSERT_LE(AngleDegrees(turned, bone->GetBoneHandle()), 30.0 + 1e-6) << "target " << i;
    }
  }
}

TEST_F(BoneIKTest, LimitedRotationAnswersWhetherItWasCut) {
  Limit(elbow, 30.0f);
  const S3DMatrix parent = ModelMatrix(shoulder);
  // The wanted rotation is given in model space, so the local turn is multiplied by the parent's
  // matrix first. The answer is 1 when 20 degrees fit under the limit of 30, and 0 when 80 are cut
  // back to 30 about the same axis.
  EXPECT_EQ(elbow->SetModelRotationLimited(elbow->GetIKLimit(), parent * AxisTurn({0, 0, 1}, 20.0)), 1);
  EXPECT_LT(MatrixDistance(elbow->GetLocalMatrix(), AxisTurn({0, 0, 1}, 20.0)), 1e-12);
  EXPECT_EQ(elbow->SetModelRotationLimited(elbow->GetIKLimit(), parent * AxisTurn({0, 0, 1}, 80.0)), 0);
  EXPECT_LT(MatrixDistance(elbow->GetLocalMatrix(), AxisTurn({0, 0, 1}, 30.0)), 1e-9);
  // Without the flag nothing is cut.
  EXPECT_EQ(shoulder->GetIKLimit(), -1.0);
  EXPECT_EQ(shoulder->SetModelRotationLimited(-1.0, AxisTurn({0, 0, 1}, 170.0)), 1);
}

TEST_F(BoneIKTest, TwistCorrectionTakesAwayTheShareOfTheTwist) {
  const S3DVector axis{0.3, 0.4, 0.8};
  const S3DMatrix reference = AxisTurn({1, 0, 0}, 25.0);
  for (double twist : {50.0, -50.0}) {
    // The twist is applied on top of the reference, so removing it completely must give the
    // reference back.
    const S3DMatrix candidate = AxisTurn(axis, twist) * reference;
    // Below the threshold the candidate is returned as it is.
    EXPECT_EQ(MatrixDistance(S3DModelBoneSpace::TwistCorrection(reference, candidate, axis, 0.005), candidate), 0.0);
    // The whole measured twist.
    EXPECT_LT(MatrixDistance(S3DModelBoneSpace::TwistCorrection(reference, candidate, axis, 1.0), reference), 1e-9)
        << twist;
    // A share of it, keeping its sense: cos of the turn taken is 1 - (1 - cos 50) / 2.
    const S3DMatrix partial = S3DModelBoneSpace::TwistCorrection(reference, candidate, axis, 0.5);
    // The share applies to 1 - cos and not to the angle: cos 50 is about 0.643, half of the rest
    // gives 0.821, and so about 34.8 degrees are taken and 15.2 are left, not 25.
    const double taken = std::acos(1.0 - (1.0 - std::cos(50.0 * kPi / 180.0)) * 0.5) * 180.0 / kPi;
    // A negative twist keeps its sign: about -15.2 degrees remain.
    const double left = twist > 0 ? 50.0 - taken : taken - 50.0;
    EXPECT_LT(MatrixDistance(partial, AxisTurn(axis, left) * reference), 1e-9) << twist;
  }
}

TEST_F(BoneIKTest, HingePassTurnsTheParentInThePlaneOfTheAxisAndBoneFlagStopsTheSolver) {
  S3DBoneIKParameters ik;
  ik.flags = S3DBoneIKParameters::flagParentAxis;
  ik.bendDirection[2] = 1.0f;
  hand->SetIKParameters(ik);
  hand->SetBoneHandle(S3DVector{0.5, 0, 0});
  // The elbow stops the solving passes: only the hinge turn moves anything.
  elbow->SetBoneFlags(S3DModelBoneSpace::flagTrackPosition);
  const S3DVector target{1.0, 1.0, 0.7};
  const S3DVector e{0.5, 0, 0};
  // The elbow sits at (1, 0, 0), so seen along Z the target lies straight in the +y direction. The
  // hinge turns the elbow 90 degrees and the effector goes from (2.5, 0, 0) to (1, 1.5, 0),
  // staying at z = 0 although the target is at 0.7. A chain length of 1 leaves the shoulder out.
  hand->OperateInverseKinematics(target, S3DMatrix{}, e, 1.0, 0.0, 0.0, 1);
  EXPECT_EQ(MatrixDistance(shoulder->GetLocalMatrix(), S3DMatrix{}), 0.0);
  const S3DVector effector = ModelMatrix(hand) * e + Origin(hand);
  const S3DVector o = Origin(elbow);
  // In the plane perpendicular to the axis the effector points at the target.
  const S3DVector a{effector.x - o.x, effector.y - o.y, 0.0};
  const S3DVector b{target.x - o.x, target.y - o.y, 0.0};
  EXPECT_LT(AngleDegrees(a, b), 1e-6);
  EXPECT_NEAR(effector.z, 0.0, 1e-12);
  // Without the stop the solver reaches the target.
  elbow->SetBoneFlags(0);
  // With the flag cleared and a chain length of 2 the shoulder may turn too, which lets the
  // effector leave the plane and meet the target's height.
  hand->OperateInverseKinematics(target, S3DMatrix{}, e, 1.0, 0.0, 0.0, 2);
  EXPECT_LT((ModelMatrix(hand) * e + Origin(hand) - target).Length(), 1e-6);
}

TEST_F(BoneIKTest, TargetsThatAreNotNumbersTurnNothing) {
  const double nan = std::nan("");
  struct Case {
    S3DVector target;
    S3DMatrix matrix;
    double rate;
  } cases[] = {{{nan, 1, 0}, S3DMatrix{}, 1.0},
               {{1, 1, 0}, S3DMatrix(nan, 1.0, 1.0), 1.0},
               {{INFINITY, 0, 0}, S3DMatrix{}, 1.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(hand->OperateInverseKinematics(c.target, c.matrix, S3DVector{}, 1.0, 0.5, c.rate, 2), 0);
    for (S3DModelBoneSpace* bone : {shoulder, elbow, hand})
      EXPECT_EQ(MatrixDistance(bone->GetLocalMatrix(), S3DMatrix{}), 0.0);
  }
  // The final turn called directly has to refuse the matrix by itself, with the answer 0 and the
  // hand unchanged.
  EXPECT_EQ(hand->BlendModelRotation(0.5, S3DMatrix(nan, 1.0, 1.0)), 0);
  EXPECT_EQ(MatrixDistance(hand->GetLocalMatrix(), S3DMatrix{}), 0.0);
}

}  // namespace
