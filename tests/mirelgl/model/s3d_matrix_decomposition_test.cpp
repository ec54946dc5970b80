// Rotation-and-scale splits of bone matrices, their blends, the folding of
// constant pose tracks, rotations from bone handles and the string lists
// of the pose files.
#include "common/mirelgl/model/s3d_matrix_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_matrix_decomposition_test {

void ExpectNear(const S3DMatrix& a, const S3DMatrix& b, double tolerance = 1e-9) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

// A rotation of 40 degrees about (1, 2, 2) / 3.
S3DMatrix SomeRotation() {
  // The axis goes in with length 3 and must still give a pure rotation, or the scales 2, 3 and 4
  // read back further down would be off.
  S3DMatrix r;
  r.SetAxisRotation({1.0, 2.0, 2.0}, std::sin(0.7), std::cos(0.7));
  return r;
}

// Columns 0 and 1 become (1, 0, 0) and (1, 1, 0). Their inner product is 1, so no rotation times
// an axis scale can produce this matrix.
S3DMatrix Shear() {
  S3DMatrix m;
  m.m[0][1] = 1.0;
  return m;
}

TEST(MatrixDecompositionTest, SplitsRotationTimesScale) {
  // A fresh record already stands for the identity: real part q0 = 1, scale 1 and marked
  // decomposable.
  S3DMatrixDecomposition d;
  EXPECT_TRUE(d.decomposable);
  EXPECT_EQ(d.rotation.q0, 1.0);
  EXPECT_EQ(d.scale.y, 1.0);

  // The scale stands on the right, so it stretches the columns of the rotation to lengths 2, 3 and
  // 4. Those lengths are what the split reads back as scale.
  const S3DMatrix product = SomeRotation() * S3DMatrix(2.0, 3.0, 4.0);
  d.SetMatrix(product);
  EXPECT_TRUE(d.decomposable);
  EXPECT_NEAR(d.scale.x, 2.0, 1e-12);
  EXPECT_NEAR(d.scale.y, 3.0, 1e-12);
  EXPECT_NEAR(d.scale.z, 4.0, 1e-12);
  S3DMatrix back;
  d.GetMatrix(back);
  ExpectNear(back, product);
  d.GetNormalizedMatrix(back);
  ExpectNear(back, SomeRotation());
}

TEST(MatrixDecompositionTest, ShearIsNotFaithfulAndKeptWhole) {
  S3DMatrixDecomposition d;
  d.SetMatrix(Shear());
  EXPECT_FALSE(d.decomposable);
  S3DMatrix back;
  d.GetMatrix(back);
  ExpectNear(back, Shear(), 0.0);
  // Small shears of a turned, scaled frame are kept too (they were read as
  // R S below 0.01 in sum, off by the shear); a frame rounded to floats
  // still splits.
  for (const double shear : {0.004, 1e-4, 2e-5}) {
    SCOPED_TRACE(shear);
    S3DMatrix sheared;
    sheared.m[0][1] = shear;
    // The shear on the right adds a bit of column 0 to column 1. For 2e-5 that is 2e-5 * 2 against
    // a length of 3, a cosine of about 1.3e-5 between the columns, which must still count as
    // shear.
    const S3DMatrix m = SomeRotation() * S3DMatrix(2.0, 3.0, 0.5) * sheared;
    d.SetMatrix(m);
    EXPECT_FALSE(d.decomposable);
    d.GetMatrix(back);
    ExpectNear(back, m, 0.0);
  }
  S3DMatrix rounded = SomeRotation() * S3DMatrix(2.0, 3.0, 0.5);
  // Rounding to float moves an element by about 6e-8 of its size, far below the smallest shear
  // above. The limit for a faithful split has to lie between the two.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rounded.m[i][j] = static_cast<float>(rounded.m[i][j]);
  d.SetMatrix(rounded);
  EXPECT_TRUE(d.decomposable);
  d.GetMatrix(back);
  ExpectNear(back, rounded, 1e-6);
}

TEST(MatrixDecompositionTest, ZeroColumnKeepsScaleZeroAndStaysUndivided) {
  S3DMatrix m(2.0, 0.0, 5.0);
  m.m[1][1] = 0.0;
  S3DMatrixDecomposition d;
  // Column 1 has length 0. Dividing it by its length would give 0 / 0, so normalizing has to leave
  // that column as zeros while columns 0 and 2 become unit vectors.
  d.SetMatrix(m);
  EXPECT_EQ(d.scale.y, 0.0);
  EXPECT_EQ(d.scale.x, 2.0);
  S3DMatrix n;
  d.GetNormalizedMatrix(n);
  EXPECT_EQ(n.m[0][0], 1.0);
  EXPECT_EQ(n.m[1][1], 0.0);
  EXPECT_EQ(n.m[2][2], 1.0);
  for (double v : {n.m[0][1], n.m[1][1], n.m[2][1]}) EXPECT_FALSE(std::isnan(v));
}

TEST(MatrixDecompositionTest, InterpolatesFaithfulRecordsBySlerpAndMeanScale) {
  S3DMatrixDecomposition a, b, mid;
  a.SetMatrix(S3DMatrix(1.0, 1.0, 1.0));
  b.SetMatrix(SomeRotation() * S3DMatrix(3.0, 5.0, 7.0));
  // Scales are mixed linearly: (1 + 3) / 2 = 2, (1 + 5) / 2 = 3 and (1 + 7) / 2 = 4.
  mid.Interpolate(a, b, 0.5);
  EXPECT_TRUE(mid.decomposable);
  EXPECT_NEAR(mid.scale.x, 2.0, 1e-12);
  EXPECT_NEAR(mid.scale.y, 3.0, 1e-12);
  EXPECT_NEAR(mid.scale.z, 4.0, 1e-12);
  // Half the turn: 20 degrees about the same axis.
  S3DMatrix half;
  half.SetAxisRotation({1.0, 2.0, 2.0}, std::sin(0.35), std::cos(0.35));
  S3DMatrix expected = half * S3DMatrix(2.0, 3.0, 4.0);
  S3DMatrix got;
  mid.GetMatrix(got);
  ExpectNear(got, expected, 1e-9);
  // The target may be one of the sources.
  a.Interpolate(a, b, 1.0);
  a.GetMatrix(got);
  ExpectNear(got, SomeRotation() * S3DMatrix(3.0, 5.0, 7.0), 1e-9);
}

TEST(MatrixDecompositionTest, UnfaithfulSideBlendsResidualsAndPicksFlagsAtTheEnds) {
  S3DMatrixDecomposition faithful, sheared;
  faithful.SetMatrix(S3DMatrix(2.0, 2.0, 2.0));
  sheared.SetMatrix(Shear());
  struct Case {
    bool shearFirst;
    double t;
    bool flag;
  };
  // With one sheared side the blend takes the flag of the nearer source close to the ends and is
  // not decomposable in the middle. For {true, 0.995, true} the sheared record comes first, but
  // the result is almost the faithful second one, so the flag is true.
  const Case cases[] = {{false, 0.005, true}, {false, 0.995, false}, {false, 0.5, false},
                        {true, 0.005, false}, {true, 0.995, true},   {true, 0.5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shearFirst << " at " << c.t);
    const S3DMatrixDecomposition& a = c.shearFirst ? sheared : faithful;
    const S3DMatrixDecomposition& b = c.shearFirst ? faithful : sheared;
    S3DMatrixDecomposition out;
    out.Interpolate(a, b, c.t);
    EXPECT_EQ(out.decomposable, c.flag);
  }
  // At the ends the blend gives the sources back.
  S3DMatrixDecomposition out;
  out.Interpolate(faithful, sheared, 1.0);
  S3DMatrix m;
  out.GetMatrix(m);
  ExpectNear(m, Shear(), 1e-9);
  // The same record is filled again, so nothing of the sheared blend before it may survive in the
  // result.
  out.Interpolate(faithful, sheared, 0.0);
  out.GetMatrix(m);
  ExpectNear(m, S3DMatrix(2.0, 2.0, 2.0), 1e-9);
}

// The upper 3x3 part is a quarter turn about Z times a scale of 2, and the last column holds the
// offset (translationX, 5, -1).
S4DFloatMatrix Key(float translationX, float w = 1.0f) {
  S4DFloatMatrix k(0, -2, 0, translationX, 2, 0, 0, 5, 0, 0, 2, -1, 0, 0, 0, w);
  return k;
}

using CompactTracksTest = HeapBalancedTest;

TEST_F(CompactTracksTest, ConstantTracksBecomeStaticValues) {
  JointPose e;
  e.matrix_frames.Add(Key(3.0f));
  e.rotation_frames.Add({0.0, 1.0, 0.0, 0.0});
  // The two rotations differ by 5e-9 in one component and still count as constant; a difference of
  // 2e-8 in the test of varying tracks does not.
  e.rotation_frames.Add({0.0, 1.0, 0.0, 5e-9});
  e.offset_frames.Add({1, 2, 3});
  e.scale_frames.Add({4, 5, 6});
  e.scale_frames.Add({4, 5, 6});
  e.phys_blend_frames.Add(0.25f);
  e.phys_blend_frames.Add(0.25f);
  CompactTracks(e);
  // Capacity is checked instead of length, because a folded track has to give its storage back and
  // not just become empty.
  for (uint32_t capacity : {e.matrix_frames.GetCapacity(), e.rotation_frames.GetCapacity(),
                            e.offset_frames.GetCapacity(), e.scale_frames.GetCapacity(),
                            e.phys_blend_frames.GetCapacity()})
    EXPECT_EQ(capacity, 0u);
  // The later tracks override what the matrix gave.
  EXPECT_EQ(e.rotation.q1, 1.0);
  EXPECT_EQ(e.offset.y, 2.0);
  EXPECT_EQ(e.scale.z, 6.0);
  EXPECT_EQ(e.phys_blend, 0.25);
}

TEST_F(CompactTracksTest, MatrixKeySplitsIntoRotationScaleAndOffset) {
  // Element [3][3] divides the key; 0 counts as 1.
  for (float w : {1.0f, 2.0f, 0.0f}) {
    SCOPED_TRACE(w);
    JointPose e;
    // For w = 2 the whole key is doubled afterwards: the offset x reads 6 and the turned part 4,
    // and division by [3][3] = 2 brings back 3 and 2. For w = 0 the other elements stay as they
    // are, so the same results are expected.
    S4DFloatMatrix key = Key(3.0f, w == 0.0f ? 0.0f : 1.0f);
    if (w == 2.0f)
      for (auto& row : key.m)
        for (float& v : row) v *= 2.0f;  // [3][3] becomes 2 too
    e.matrix_frames.Add(key);
    e.matrix_frames.Add(key);
    CompactTracks(e);
    EXPECT_EQ(e.matrix_frames.GetLength(), 0u);
    EXPECT_NEAR(e.scale.x, 2.0, 1e-12);
    EXPECT_NEAR(e.scale.z, 2.0, 1e-12);
    EXPECT_NEAR(e.offset.x, 3.0, 1e-12);
    EXPECT_NEAR(e.offset.y, 5.0, 1e-12);
    EXPECT_NEAR(e.offset.z, -1.0, 1e-12);
    // A quarter turn about Z.
    S3DMatrix r;
    e.rotation.GetMatrix(r);
    ExpectNear(r, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-12);
  }
}

TEST_F(CompactTracksTest, VaryingTracksStay) {
  JointPose e;
  e.matrix_frames.Add(Key(3.0f));
  // The next float after 3 is enough to keep the matrix track, so its keys get no tolerance like
  // that of the rotations.
  e.matrix_frames.Add(Key(std::nextafter(3.0f, 4.0f)));
  e.rotation_frames.Add({1.0, 0.0, 0.0, 0.0});
  e.rotation_frames.Add({1.0, 0.0, 2e-8, 0.0});
  e.offset_frames.Add({0, 0, 0});
  e.offset_frames.Add({0, 0, 0});
  // Just the third key differs, so comparing the first two is not enough to call a track constant.
  e.offset_frames.Add({0, 1e-7, 0});
  e.phys_blend_frames.Add(1.0f);
  e.phys_blend_frames.Add(0.5f);
  CompactTracks(e);
  EXPECT_EQ(e.matrix_frames.GetLength(), 2u);
  EXPECT_EQ(e.rotation_frames.GetLength(), 2u);
  EXPECT_EQ(e.offset_frames.GetLength(), 3u);
  EXPECT_EQ(e.phys_blend_frames.GetLength(), 2u);
  // A track that stays does not push its last key into the static values, which would read 1e-7
  // and 0.5.
  EXPECT_EQ(e.offset.y, 0.0);
  EXPECT_EQ(e.phys_blend, 1.0);
}

TEST(RotationFromHandleTest, TurnsOntoTheHandleThenAboutIt) {
  JointPose e;
  // The handle in the pose is the direction to reach and the argument is the direction at rest.
  // Their lengths 2 and 3 must not matter: X turns onto Y by the shortest way, about Z, which
  // leaves Z in place.
  e.bone_handle = {0.0, 2.0, 0.0};
  SetRotationFromHandle(e, {3.0, 0.0, 0.0});
  S3DMatrix r;
  e.rotation.GetMatrix(r);
  const S3DVector x = r * S3DVector{1.0, 0.0, 0.0};
  EXPECT_NEAR(x.y, 1.0, 1e-12);
  const S3DVector z = r * S3DVector{0.0, 0.0, 1.0};
  EXPECT_NEAR(z.z, 1.0, 1e-12);

  // A quarter turn about the handle: the handle stays, Z leaves its place.
  e.z_rotation = 90.0;
  SetRotationFromHandle(e, {3.0, 0.0, 0.0});
  e.rotation.GetMatrix(r);
  const S3DVector along = r * S3DVector{1.0, 0.0, 0.0};
  EXPECT_NEAR(along.y, 1.0, 1e-12);
  const S3DVector turned = r * S3DVector{0.0, 0.0, 1.0};
  // Z ends on the X axis; the absolute value accepts either sense of the turn.
  EXPECT_NEAR(std::fabs(turned.x), 1.0, 1e-12);
  EXPECT_NEAR(turned.z, 0.0, 1e-12);
}

using StringListTest = HeapBalancedTest;

TEST_F(StringListTest, FindsExactTextsAndAppendsCopies) {
  MSystem::SObjectArray<MSystem::SString> list;
  list.Add(new MSystem::SString(u"arm"));
  // A null entry counts as empty text. Both u"" and a null search text therefore find index 1,
  // ahead of the real empty string at index 3.
  list.Add(nullptr);
  list.Add(new MSystem::SString(u"armature"));
  list.Add(new MSystem::SString(u""));
  struct Case {
    const char16_t* text;
    int32_t index;
  };
  // The whole text has to match, with its case: neither the prefix "ar" nor the longer "arms"
  // finds "arm".
  const Case cases[] = {{u"arm", 0}, {u"armature", 2}, {u"ar", -1}, {u"arms", -1}, {u"", 1}, {nullptr, 1}, {u"ARM", -1}};
  for (const Case& c : cases) EXPECT_EQ(mglFindString(list, c.text), c.index) << (c.text ? "text" : "null");

  EXPECT_EQ(mglFindOrAppendString(list, u"armature"), 2u);
  char16_t text[] = u"leg";
  EXPECT_EQ(mglFindOrAppendString(list, text), 4u);
  // Changing the caller's buffer after the call must not reach the list, which holds its own copy.
  text[0] = u'x';
  EXPECT_TRUE(*list.GetAt(4) == u"leg");
  EXPECT_EQ(list.GetAt(4)->GetTextLength(), 3u);
  // Four entries plus "leg" make five; the lookup of "armature" added nothing.
  EXPECT_EQ(list.GetLength(), 5u);

  MSystem::SObjectArray<MSystem::SString> empty;
  EXPECT_EQ(mglFindString(empty, nullptr), -1);
  // An empty list has no entry that could match a null text, so one is appended. It is a real
  // string of length 0, not a null pointer.
  EXPECT_EQ(mglFindOrAppendString(empty, nullptr), 0u);
  EXPECT_EQ(empty.GetAt(0)->GetTextLength(), 0u);
}

}  // namespace
}  // namespace MirelGL
