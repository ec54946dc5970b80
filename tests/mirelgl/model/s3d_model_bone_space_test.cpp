// Scene spaces and model bones: the kind tests, transformations along the
// bone chain, the global transform through placement and owner item,
// skinning matrices, copies, effective bones and the walks over the tree.
#include "common/mirelgl/model/s3d_model_bone_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_bone_space_test {

using namespace MirelGL;
using ModelTest::ExpectNear;

// Builds a rotation from three angles in radians, starting from a default S3DMatrix, which is the
// identity. The three turns go onto the same matrix in the order X, Y, Z, so changing the order
// changes the result when more than one angle is set. The RotateOn calls take the sine first and
// the cosine second.
S3DMatrix Rotation(double ax, double ay, double az) {
  S3DMatrix m;
  m.RotateOnX(std::sin(ax), std::cos(ax));
  m.RotateOnY(std::sin(ay), std::cos(ay));
  m.RotateOnZ(std::sin(az), std::cos(az));
  return m;
}

// Gives each test its own model. The tests do not delete the bones they get from Bone; they leave
// that to the deletion of the model.
class BoneSpaceTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    // The model has to go before the base class ends the test, so that its memory is already given
    // back by then.
    delete model;
    HeapBalancedTest::TearDown();
  }
  // A bone named name under parent (the root when null).
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent, S3DVector position = {},
                          S3DVector offset = {}, S3DMatrix local = S3DMatrix()) {
    // A bone is entered twice: under its name in the model's bone list, and as a child space in
    // the tree. The lookup by index reads the list, while the walks and the transformations follow
    // the tree, so a bone with only one of the two entries would be found by half of the calls.
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalMatrix(local);
    bone->SetLocalPosition(position);
    bone->SetBoneOffset(offset);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  S3DModelBuffer* model = nullptr;
};

TEST_F(BoneSpaceTest, KindTestsAndCastsAnswerForTheBoneSpaceAndLocalShader) {
  S3DModelBoneSpace* bone = Bone(u"a", nullptr);
  EXPECT_STREQ(bone->GetClassName(), "MirelGL::S3DModelBoneSpace");
  struct Row {
    const ZSLRuntimeClass* rc;
    bool kind;
  };
  // The kinds run from the bone's own class up through its bases. LocalShader is answered for as
  // well, while an item and a model buffer are other kinds of object and must be refused.
  const Row rows[] = {{&S3DModelBoneSpace::m_RuntimeClass, true}, {&S3DScene::Space::m_RuntimeClass, true},
                      {&MGLObject::m_RuntimeClass, true},         {&MSystem::SObject::m_RuntimeClass, true},
                      {&ZSLObject::m_RuntimeClass, true},         {&S3DScene::LocalShader::m_RuntimeClass, true},
                      {&S3DScene::Item::m_RuntimeClass, false},   {&S3DModelBuffer::m_RuntimeClass, false}};
  for (const Row& row : rows) EXPECT_EQ(bone->IsKindOf(row.rc), row.kind) << row.rc->m_pszClassName;
  S3DScene::Space* space = bone;
  EXPECT_EQ(S3DModelBoneSpace::AsBone(space), bone);
  // The pointer is first widened to ZSLObject, so the cast has to find the real class at run time:
  // the same object passes as a Space and gives null as an Item.
  EXPECT_EQ(zsl_cast<S3DScene::Space>(static_cast<ZSLObject*>(space)), space);
  EXPECT_EQ(zsl_cast<S3DScene::Item>(static_cast<ZSLObject*>(space)), nullptr);
  S3DScene::Space plain;
  EXPECT_EQ(S3DModelBoneSpace::AsBone(&plain), nullptr);
}

// The chain ends at the first parent that is not a bone, so the holder's rotation and its position
// (5, 6, 7) must not show up. The comparisons are exact because nothing is multiplied here: the
// matrix is copied and the translation is just position plus offset, for example 0.1 + 0.001 in x.
TEST_F(BoneSpaceTest, UnderANonBoneSpaceTheTransformationIsExactlyTheOwnPair) {
  S3DScene::Space holder;
  holder.SetLocalMatrix(Rotation(0.3, 0.2, 0.1));
  holder.SetLocalPosition(S3DVector{5, 6, 7});
  S3DModelBoneSpace bone;
  const S3DMatrix local = Rotation(0.7, -0.4, 1.1);
  bone.SetLocalMatrix(local);
  bone.SetLocalPosition(S3DVector{0.1, 0.2, 0.3});
  bone.SetBoneOffset(S3DVector{1e-3, 2e-3, 3e-3});
  ASSERT_TRUE(holder.AddSpace(&bone));
  S3DMatrix m;
  S3DVector t;
  bone.CalcBoneTransformation(m, t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], local.m[i][j]);
  EXPECT_EQ(t.x, 0.1 + 1e-3);
  EXPECT_EQ(t.y, 0.2 + 2e-3);
  EXPECT_EQ(t.z, 0.3 + 3e-3);
  EXPECT_EQ(bone.GetParentBone(), nullptr);
  holder.RemoveSpace(&bone);
}

// Each bone adds position (1, 0, 0) and offset (0, 1, 0). The full transformation of B sums both
// pairs to (2, 2, 0). The base position leaves out only B's own offset but keeps A's, giving (2,
// 1, 0). The normalized position leaves out the offsets of the whole chain, giving (2, 0, 0).
TEST_F(BoneSpaceTest, ChainPositionsWithAndWithoutOffsets) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 0, 0}, S3DVector{0, 1, 0});
  S3DModelBoneSpace* b = Bone(u"B", a, S3DVector{1, 0, 0}, S3DVector{0, 1, 0});
  S3DMatrix m;
  S3DVector v;
  b->CalcBoneTransformation(m, v);
  ExpectNear(v, S3DVector{2, 2, 0});
  b->CalcBoneBasePosition(v);
  ExpectNear(v, S3DVector{2, 1, 0});
  b->CalcBoneNormalizedPosition(v);
  ExpectNear(v, S3DVector{2, 0, 0});
  // Up to A: only B's own pair, then (A, a) applied.
  b->CalcTransformationTo(a, m, v, S3DMatrix(2, 2, 2), S3DVector{0, 0, 1});
  // B's own translation is (1, 1, 0); scaled by 2 and moved by (0, 0, 1) it becomes (2, 2, 1).
  ExpectNear(v, S3DVector{2, 2, 1});
  ExpectNear(m, S3DMatrix(2, 2, 2));
  // No ancestor: the whole chain, as CalcBoneTransformation, then (A, a).
  b->CalcTransformationTo(nullptr, m, v, S3DMatrix(2, 2, 2), S3DVector{0, 0, 1});
  // The whole chain gives (2, 2, 0), and 2 * (2, 2, 0) + (0, 0, 1) = (4, 4, 1).
  ExpectNear(v, S3DVector{4, 4, 1});
}

// B's position is given in A's turned axes: the quarter turn takes (1, 0, 0) to (0, 1, 0), and A's
// own position (1, 0, 0) is added after that. Adding the positions without the turn would give (2,
// 0, 0).
TEST_F(BoneSpaceTest, RotatedChainComposesParentFirst) {
  const S3DMatrix ra = Rotation(0, 0, M_PI / 2);  // x -> y
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 0, 0}, {}, ra);
  S3DModelBoneSpace* b = Bone(u"B", a, S3DVector{1, 0, 0});
  S3DMatrix m;
  S3DVector v;
  b->CalcBoneTransformation(m, v);
  ExpectNear(v, S3DVector{1, 1, 0});
  ExpectNear(m, ra);
}

// ApplyTransformation is the inverse of CalcBoneTransformation: it divides the parent's
// transformation out of the given pair, stores the matrix as the local one and puts what remains
// of the translation into the bone offset. The local position stays as it is. Feeding a bone its
// own computed pair must therefore change nothing beyond rounding.
TEST_F(BoneSpaceTest, ApplyingTheOwnTransformationLeavesMatrixAndOffset) {
  // The seed is fixed to keep runs repeatable. The order in which function arguments draw their
  // numbers is up to the compiler, but the checks hold for whichever values come out.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-3.0, 3.0), coordinate(-5.0, 5.0);
  auto vector = [&] { return S3DVector{coordinate(random), coordinate(random), coordinate(random)}; };
  auto rotation = [&] { return Rotation(angle(random), angle(random), angle(random)); };
  S3DModelBoneSpace* a = Bone(u"A", nullptr, vector(), vector(), rotation());
  // The uneven scale makes B's matrix more than a rotation, so for C the parent has to be truly
  // inverted; a transpose would not do.
  S3DModelBoneSpace* b = Bone(u"B", a, vector(), vector(), rotation() * S3DMatrix(1.5, 0.5, 2.0));
  S3DModelBoneSpace* c = Bone(u"C", b, vector(), vector(), rotation());
  for (S3DModelBoneSpace* bone : {a, b, c}) {
    const S3DMatrix local = bone->GetLocalMatrix();
    const S3DVector offset = bone->GetBoneOffset();
    S3DMatrix m;
    S3DVector t;
    bone->CalcBoneTransformation(m, t);
    bone->ApplyTransformation(m, t);
    ExpectNear(bone->GetLocalMatrix(), local, 1e-12);
    ExpectNear(bone->GetBoneOffset(), offset, 1e-12);
  }
  // A target pair is reached exactly where asked.
  const S3DMatrix target = rotation();
  const S3DVector where = vector();
  c->ApplyTransformation(target, where);
  S3DMatrix m;
  S3DVector t;
  c->CalcBoneTransformation(m, t);
  ExpectNear(m, target, 1e-12);
  ExpectNear(t, where, 1e-12);
}

// Column 3 of the float matrix holds the translation (4, 5, 6). The root adds nothing, so the
// offset is what is left after the bone's position: (4, 5, 6) - (1, 2, 3) = (3, 3, 3).
TEST_F(BoneSpaceTest, SinglePrecisionFormReadsTheTranslationColumn) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 2, 3});
  S3DFloatMatrix f(0, -1, 0, 1, 0, 0, 0, 0, 1);
  f.m[0][3] = 4.0f;
  f.m[1][3] = 5.0f;
  f.m[2][3] = 6.0f;
  a->ApplyTransformation(f);
  ExpectNear(a->GetLocalMatrix(), S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  ExpectNear(a->GetBoneOffset(), S3DVector{3, 3, 3});
}

// A zero matrix has no inverse, and the inversion yields zero for it instead of infinities or NaN.
// The requested matrix and the translation (9, 9, 9) both vanish in the product, and taking off
// B's position (2, 0, 0) leaves the offset (-2, 0, 0).
TEST_F(BoneSpaceTest, SingularParentInvertsToZero) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 1, 1}, {}, S3DMatrix(0, 0, 0));
  S3DModelBoneSpace* b = Bone(u"B", a, S3DVector{2, 0, 0});
  b->ApplyTransformation(Rotation(0.1, 0.2, 0.3), S3DVector{9, 9, 9});
  ExpectNear(b->GetLocalMatrix(), S3DMatrix(0, 0, 0));
  ExpectNear(b->GetBoneOffset(), S3DVector{-2, 0, 0});
}

TEST_F(BoneSpaceTest, SkinningMatrixWithAndWithoutStoredBindMatrix) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 2, 3});
  S4DFloatMatrix pose;
  pose.m[1][3] = 1.0f;  // a translation by (0, 1, 0)
  const S4DFloatMatrix reference;
  // Stored identity bind matrix: X = S Tr, the bone's pair becomes (I, r + (0, 1, 0)).
  a->SetBoneFlags(S3DModelBoneSpace::flagBindMatrix);
  // The bone should land at (1, 2, 3) + (0, 1, 0) = (1, 3, 3). Its position already supplies (1,
  // 2, 3), so only (0, 1, 0) is left for the offset. The matrices are single precision, hence the
  // wider tolerance.
  a->ApplySkinningMatrix(pose, reference);
  ExpectNear(a->GetBoneOffset(), S3DVector{0, 1, 0}, 1e-6);
  // No stored bind matrix: D translates by r, so X = S and the pair is (I, (0, 1, 0)).
  a->SetBoneFlags(0);
  // The first case left (0, 1, 0) in the offset; clearing it lets the second case start from the
  // same bone.
  a->SetBoneOffset(S3DVector{});
  a->ApplySkinningMatrix(pose, reference);
  // The target translation is now just (0, 1, 0), and (0, 1, 0) - (1, 2, 3) = (-1, -1, -3).
  ExpectNear(a->GetBoneOffset(), S3DVector{-1, -1, -3}, 1e-6);
  ExpectNear(a->GetLocalMatrix(), S3DMatrix(), 1e-6);
}

// The expected values follow one point outwards, one level at a time: bone chain, placement space,
// owner item, then the spaces above the item. Each level applies its matrix first and adds its
// position afterwards.
TEST_F(BoneSpaceTest, GlobalTransformGoesThroughPlacementAndOwnerItem) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 0, 0});
  S3DModelBoneSpace& placement = model->GetPlacementSpace();
  placement.SetLocalMatrix(S3DMatrix(2, 2, 2));
  placement.SetLocalPosition(S3DVector{0, 0, 10});
  placement.SetBoneOffset(S3DVector{100, 100, 100});  // not part of the global transform
  S3DMatrix m;
  S3DVector t;
  a->GetGlobalTransform(m, t);
  // The bone at (1, 0, 0) is doubled to (2, 0, 0) and then moved by the placement's (0, 0, 10).
  // The offset of 100 would be obvious if it took part.
  ExpectNear(t, S3DVector{2, 0, 10});
  ExpectNear(m, S3DMatrix(2, 2, 2));

  auto* item = new S3DScene::Item;
  item->SetLocalMatrix(Rotation(0, 0, M_PI / 2));
  item->SetPosition(S3DVector{0, 5, 0});
  model->SetOwnerItem(item);
  EXPECT_EQ(model->GetOwnerItem(), item);
  // The item's quarter turn takes (2, 0, 10) to (0, 2, 10), and its position adds 5 in y.
  ExpectNear(a->GetGlobalPosition(), S3DVector{0, 7, 10});
  // The item's own global transform composes the spaces above it.
  S3DScene::Space scene;
  scene.SetLocalMatrix(S3DMatrix(3, 3, 3));
  scene.SetLocalPosition(S3DVector{0, 0, -1});
  scene.AddItem(item);
  // The scene triples (0, 7, 10) to (0, 21, 30) and then adds -1 in z.
  ExpectNear(a->GetGlobalPosition(), S3DVector{0, 21, 29});
  EXPECT_TRUE(scene.RemoveItem(item));
  // The model lives on until TearDown, so it must let go of the item before the item is deleted.
  model->SetOwnerItem(nullptr);
  delete item;
  // Without owner model only the bone chain counts.
  S3DModelBoneSpace loose;
  loose.SetLocalPosition(S3DVector{3, 0, 0});
  ExpectNear(loose.GetGlobalPosition(), S3DVector{3, 0, 0});
}

// IsAncestorOf is strict: a bone is not its own ancestor, and null has none. Siblings and their
// subtrees do not count either, so D is no ancestor of C.
TEST_F(BoneSpaceTest, AncestorsAlongTheChain) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr);
  S3DModelBoneSpace* b = Bone(u"B", a);
  S3DModelBoneSpace* c = Bone(u"C", b);
  S3DModelBoneSpace* d = Bone(u"D", nullptr);
  EXPECT_FALSE(a->IsAncestorOf(a));
  EXPECT_FALSE(a->IsAncestorOf(nullptr));
  for (S3DModelBoneSpace* bone : {a, b, c, d}) EXPECT_TRUE(model->GetRootBone().IsAncestorOf(bone));
  EXPECT_TRUE(a->IsAncestorOf(c));
  EXPECT_FALSE(c->IsAncestorOf(a));
  EXPECT_FALSE(d->IsAncestorOf(c));
  // A loop is refused: the tree stays a tree.
  EXPECT_FALSE(c->AddSpace(a));
  EXPECT_FALSE(c->InsertSpace(0, c));
  // A refused AddSpace must also leave the old link alone: A is still under the root, not cut
  // loose halfway.
  EXPECT_EQ(a->GetParentBone(), &model->GetRootBone());
}

// The insert calls return the index actually used. After the three of them the order is the
// unnamed entry, "first", "last", since inserting at 0 moved the other two up by one.
TEST_F(BoneSpaceTest, EffectiveBoneList) {
  S3DModelBoneSpace bone;
  EXPECT_EQ(bone.FindEffectiveBone(u"absent"), -1);
  EXPECT_EQ(bone.AddEffectiveBone(u"first", 0.5), 0u);
  EXPECT_EQ(bone.InsertEffectiveBone(10, u"last", 0.25), 1u);  // past the count: appended
  EXPECT_EQ(bone.InsertEffectiveBone(0, nullptr, 1.0), 0u);
  EXPECT_EQ(bone.GetEffectiveBoneCount(), 3u);
  // The search takes either a name or a pointer to an entry, so the cast says that this null is a
  // name. An entry added with a null name is found again by a null name.
  EXPECT_EQ(bone.FindEffectiveBone(static_cast<const char16_t*>(nullptr)), 0);
  EXPECT_EQ(bone.FindEffectiveBone(u""), 0);
  EXPECT_EQ(bone.FindEffectiveBone(u"first"), 1);
  // Names are compared with case.
  EXPECT_EQ(bone.FindEffectiveBone(u"First"), -1);
  EXPECT_EQ(bone.FindEffectiveBone(u"last"), 2);
  EXPECT_EQ(bone.FindEffectiveBone(bone.GetEffectiveBoneAt(2)), 2);
  EXPECT_EQ(bone.GetEffectiveBoneAt(3), nullptr);
  EXPECT_EQ(bone.GetEffectiveBoneAt(2)->weight, 0.25);
  bone.RemoveEffectiveBoneAt(0);
  // Removing entry 0 closes the gap, so "first" moves from index 1 back to 0.
  EXPECT_EQ(bone.FindEffectiveBone(u"first"), 0);
  bone.RemoveAllEffectiveBones();
  EXPECT_EQ(bone.GetEffectiveBoneCount(), 0u);
}

// A takes the matrix turn * l. To cancel this, the children's local matrices are multiplied from
// the left by the inverse of turn * l times l, so that A's new matrix times the child's new one
// equals the old product. The test compares only the children's matrices; their translations are
// ignored.
TEST_F(BoneSpaceTest, RotationKeepsTheChildrensModelRotation) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 0, 0}, {}, Rotation(0.2, 0.3, 0.4));
  S3DModelBoneSpace* b = Bone(u"B", a, S3DVector{0, 1, 0}, {}, Rotation(-0.5, 0.1, 0.9));
  S3DModelBoneSpace* c = Bone(u"C", a, S3DVector{0, 0, 1}, {}, S3DMatrix(1, 2, 3));
  S3DMatrix before[2];
  S3DVector ignored;
  b->CalcBoneTransformation(before[0], ignored);
  c->CalcBoneTransformation(before[1], ignored);
  const S3DMatrix l = a->GetLocalMatrix();
  const S3DMatrix turn = Rotation(1.0, -0.7, 0.3);
  S3DVector v{1, 2, 3};
  a->RotateKeepingChildren(turn, &v);
  ExpectNear(a->GetLocalMatrix(), turn * l);
  S3DMatrix after;
  b->CalcBoneTransformation(after, ignored);
  ExpectNear(after, before[0], 1e-12);
  c->CalcBoneTransformation(after, ignored);
  ExpectNear(after, before[1], 1e-12);
  // The vector passed in is carried along by the same correction as the children, so a direction
  // given in A's axes keeps its direction in the model.
  ExpectNear(v, (turn * l).Inverse() * l * S3DVector{1, 2, 3}, 1e-12);
}

// The source gets a value other than the default in every property checked below, so a property
// the copy leaves out can be told from one it takes.
TEST_F(BoneSpaceTest, CopyTakesWeightsBindingsAndParametersButNotPlacementOrName) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 2, 3}, S3DVector{4, 5, 6}, Rotation(0.1, 0.2, 0.3));
  a->SetBoneFlags(0x201);
  a->SetBoneHandle(S3DVector{0, 2, 0});
  a->SetPhysicsMaterialName(u"hair");
  a->AddEffectiveBone(u"neck", 1.0);
  a->SetPhysicsRate(0.25);
  S3DBonePhysicsParameters p;
  p.hardness = 0.5;
  p.ex_flags2 = 7;
  a->SetPhysicsParameters(p);
  a->GetWeightMap().ResetRange(0, 1000);
  ASSERT_TRUE(a->GetWeightMap().SetWeight(0.5f, 3));
  ASSERT_TRUE(a->GetWeightMap().SetWeight(0.75f, 3 * 128 + 1));
  // The binding only records the mesh number; this test adds no mesh to the model.
  a->GetMeshBindings().Add(S3DBoneMeshBinding{2, S4DFloatMatrix(), S4DFloatMatrix()});

  // The copy keeps the owner model but has no parent space, and its position, offset and matrix
  // are back at their defaults. Whoever copies a bone has to place it in a tree and set its
  // transformation again.
  S3DModelBoneSpace copy(*a);
  EXPECT_EQ(copy.GetBoneFlags(), 0x201u);
  ExpectNear(copy.GetBoneHandle(), S3DVector{0, 2, 0});
  ExpectNear(copy.GetBoneOffset(), S3DVector{});
  ExpectNear(copy.GetLocalPosition(), S3DVector{});
  ExpectNear(copy.GetLocalMatrix(), S3DMatrix());
  EXPECT_TRUE(copy.GetPhysicsMaterialName().IsEmpty());
  EXPECT_EQ(copy.GetEffectiveBoneCount(), 0u);
  EXPECT_EQ(copy.GetPhysicsRate(), 0.25);
  EXPECT_EQ(copy.GetPhysicsParameters().hardness, 0.5);
  EXPECT_EQ(copy.GetPhysicsParameters().ex_flags2, 7u);
  EXPECT_EQ(copy.GetOwnerModel(), model);
  EXPECT_EQ(copy.GetParentSpace(), nullptr);
  const S3DBoneWeightMap& map = copy.GetWeightMap();
  EXPECT_EQ(map.GetBase(), 0u);
  EXPECT_EQ(map.GetLength(), 1000u);
  EXPECT_EQ(map.GetBlockCount(), 4u);
  EXPECT_EQ(map.CountPresentBlocks(), 2u);
  EXPECT_EQ(map.GetBlock(1), nullptr);
  // The blocks are duplicated, not shared, so changing or emptying one map leaves the other as it
  // was.
  EXPECT_NE(map.GetBlock(0), a->GetWeightMap().GetBlock(0));
  EXPECT_EQ(map.GetWeight(3), 0.5f);
  EXPECT_EQ(map.GetWeight(3 * 128 + 1), 0.75f);
  ASSERT_EQ(copy.GetMeshBindings().GetLength(), 1u);
  EXPECT_EQ(copy.GetMeshBindings()[0].iMesh, 2);
  // Owner change empties what the bone deforms.
  copy.SetOwnerModel(nullptr);
  EXPECT_EQ(copy.GetMeshBindings().GetLength(), 0u);
  EXPECT_EQ(copy.GetWeightMap().CountPresentBlocks(), 0u);
}

// The range starts at index 100 and holds 300 entries, so it covers 100 to 399. A true result
// means that the index was accepted, not that anything was stored: 0 and 1e-7 are accepted but
// take no block, and read back as 0.
TEST_F(BoneSpaceTest, WeightMapStoresOnlyAboveTheThresholdAndFreesEmptyBlocks) {
  S3DBoneWeightMap map;
  map.ResetRange(100, 300);
  EXPECT_TRUE(map.SetWeight(0.0f, 150));
  EXPECT_TRUE(map.SetWeight(1e-7f, 150));
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
  EXPECT_FALSE(map.SetWeight(1.0f, 99));  // below the base
  EXPECT_TRUE(map.SetWeight(0.5f, 150));
  EXPECT_EQ(map.CountPresentBlocks(), 1u);
  EXPECT_EQ(map.GetWeight(150), 0.5f);
  // Reading outside the range gives 0 on both sides, so a reader need not check the range first.
  EXPECT_EQ(map.GetWeight(99), 0.0f);
  EXPECT_EQ(map.GetWeight(400), 0.0f);  // past the range
  // This was the only weight in its block, so setting it to zero gives the block back.
  EXPECT_TRUE(map.SetWeight(0.0f, 150));
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
  EXPECT_EQ(map.GetWeight(150), 0.0f);
}

TEST_F(BoneSpaceTest, ConstructionDefaultsAndPhysicsReset) {
  S3DModelBoneSpace bone;
  const S3DBonePhysicsParameters& p = bone.GetPhysicsParameters();
  // Both arrays are matched by index, so a parameter added to one needs its default at the same
  // place in the other. The values are compared exactly, as nothing is computed from them.
  const double reals[] = {p.attenuation, p.shrinkable,    p.elasticity,    p.min_stretch,      p.max_stretch,
                          p.hardness,    p.effect,        p.limited_angle, p.collision_radius, p.frictional_resistance};
  const double expected[] = {0.995, 0.9, 0.9, 0.95, 1.05, 0.1, 0.5, 120.0, 0.0, 0.001};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reals[i], expected[i]) << i;
  EXPECT_EQ(p.ex_flags1, 0u);
  EXPECT_EQ(p.ex_flags2, 0u);
  EXPECT_EQ(bone.GetIKParameters()->weight, 1.0f);
  EXPECT_EQ(bone.GetIKParameters()->maxBent, 180.0f);
  EXPECT_EQ(bone.GetPhysicsRate(), 1.0);
  EXPECT_EQ(bone.GetPreviousPhysicsRate(), 1.0);
  EXPECT_EQ(bone.GetTransformMode(), 0u);
  EXPECT_FALSE(*bone.GetBindMatrix() != S4DFloatMatrix());

  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 0, 0}, S3DVector{0, 1, 0}, Rotation(0, 0, M_PI / 2));
  S3DModelBoneSpace* b = Bone(u"B", a, S3DVector{1, 0, 0});
  b->SetBoneHandle(S3DVector{0, 0, 3});
  // The call is made on A and checked on B, so the reset has to walk down the tree.
  a->ResetPhysicsState();
  const S3DBonePhysicsState& s = b->GetPhysicsState();
  // The tip is the handle without the bone's origin. The handle lies on the axis of A's turn, so
  // the turn leaves it at (0, 0, 3).
  ExpectNear(s.tip, S3DVector{0, 0, 3});
  ExpectNear(s.parentMatrix, Rotation(0, 0, M_PI / 2));
  // This is where A stands, (1, 0, 0) + (0, 1, 0), and not B's own origin, which would be (1, 2,
  // 0).
  ExpectNear(s.parentOrigin, S3DVector{1, 1, 0});
  EXPECT_EQ(s.contactCountdown, 0);
}

// The tree is A with the children B and C, and D under B. The walks start at A and include A
// itself where the check names it.
TEST_F(BoneSpaceTest, TreeWalks) {
  S3DModelBoneSpace* a = Bone(u"A", nullptr, S3DVector{1, 0, 0});
  S3DModelBoneSpace* b = Bone(u"B", a, S3DVector{0, 2, 0});
  S3DModelBoneSpace* c = Bone(u"C", a, S3DVector{0, 0, -3});
  S3DModelBoneSpace* d = Bone(u"D", b);
  b->SetBoneHandle(S3DVector{0, 0, 5});
  for (S3DModelBoneSpace* bone : {a, b, c, d}) bone->SetFlags(0xFF, 0);

  a->ClearSpaceFlags();
  for (S3DModelBoneSpace* bone : {a, b, c, d}) EXPECT_EQ(bone->GetFlags(), 0u);

  // Only bit 0 of A's flags travels down. B starts with 0x100 and ends with 0x101: its own bit
  // survives, the new one is added, and A's 0x10 stays behind.
  a->SetBoneFlags(0x11);
  b->SetBoneFlags(0x100);
  a->SetPhysicsMaterialName(u"cloth");
  S3DBonePhysicsParameters p;
  p.effect = 0.125;
  a->SetPhysicsParameters(p);
  a->PropagatePhysicsParameters(true);
  for (S3DModelBoneSpace* bone : {b, c, d}) {
    EXPECT_EQ(bone->GetBoneFlags() & 1u, 1u);
    EXPECT_EQ(bone->GetPhysicsParameters().effect, 0.125);
    EXPECT_EQ(bone->GetPhysicsMaterialName().Compare(u"cloth"), 0);
  }
  EXPECT_EQ(b->GetBoneFlags(), 0x101u);  // other bits kept, 0x10 not passed on

  a->SetPhysicsRate(0.5);
  d->SetPhysicsRate(0.25);
  // The reset moves the current rate into the previous one and then sets the current rate to 1.0,
  // so each bone keeps its own old value.
  a->ResetPhysicsRate();
  EXPECT_EQ(a->GetPreviousPhysicsRate(), 0.5);
  EXPECT_EQ(d->GetPreviousPhysicsRate(), 0.25);
  EXPECT_EQ(d->GetPhysicsRate(), 1.0);

  MSystem::SArray<int32_t> indices;
  // The results are places in this array, not bone numbers of the model. A is at 2, B at 4 and C
  // at 1. D is listed at 0 and 3, and the first place counts. The walk goes down before it goes
  // sideways, so D comes ahead of C.
  S3DModelBoneSpace* const bones[] = {d, c, a, d, b};
  a->CollectBoneIndices(indices, bones, 5);
  const int32_t expected[] = {2, 4, 0, 1};  // a, b, d, c in walk order
  ASSERT_EQ(indices.GetLength(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(indices[i], expected[i]);

  // The bounds are only ever widened, so they must be set before the call. Starting from zero
  // keeps the origin inside, which is why the smallest x is 0 although all four bones stand at x =
  // 1.
  S3DVector min{}, max{};
  a->ExtendBoneBounds(min, max, S3DMatrix(), S3DVector{});
  ExpectNear(min, S3DVector{0, 0, -3});
  // The z of 5 comes from the tip of B's handle at (1, 2, 5), not from a bone's origin.
  ExpectNear(max, S3DVector{1, 2, 5});
  model->GetBoneBounds(min, max);
  ExpectNear(min, S3DVector{0, 0, -3});
  ExpectNear(max, S3DVector{1, 2, 5});
  // Only direct children are counted, in the order they were added; D belongs to B.
  EXPECT_EQ(a->GetChildBoneCount(), 2u);
  EXPECT_EQ(a->GetChildBoneAt(1), c);
  EXPECT_EQ(a->GetChildBoneAt(2), nullptr);
}

TEST_F(BoneSpaceTest, DeletingASpaceLeavesItsParentAndDetachesItsChildren) {
  auto* parent = new S3DScene::Space;
  auto* middle = new S3DScene::Space;
  // The child is a local object, so deleting the space above it must only unlink it. If children
  // were deleted along with their parent, this one would be freed although it never came from new.
  S3DScene::Space child;
  parent->AddSpace(middle);
  middle->AddSpace(&child);
  delete middle;
  EXPECT_EQ(parent->GetSpaceCount(), 0u);
  EXPECT_EQ(child.GetParentSpace(), nullptr);
  delete parent;
}

}  // namespace

namespace s3d_model_bone_space_test {

using namespace MirelGL;

// A chain of bones far deeper than any call stack: every walk over the
// tree, the copy of the model and its end keep their own stacks.
TEST(BoneTreeDepthTest, DeepChainsAreWalkedCopiedAndDeleted) {
  // A walk that called itself once per bone would need 100000 nested calls here and run out of
  // stack.
  const uint32_t kDepth = 100000;
  auto* model = new S3DModelBuffer;
  S3DModelBoneSpace* parent = &model->GetRootBone();
  std::vector<S3DModelBoneSpace*> chain;
  for (uint32_t i = 0; i < kDepth; ++i) {
    auto* bone = new S3DModelBoneSpace;
    // Each bone stands one unit beyond its parent, so bone i is at z = i + 1 and the last one at z
    // = kDepth.
    bone->SetLocalPosition(S3DVector{0, 0, 1});
    bone->SetFlags(1, 0);
    MSystem::SString name(int64_t{i}, 6, 10);
    model->AddBoneAs(name.GetString(), bone);
    parent->AddSpace(bone);
    parent = bone;
    chain.push_back(bone);
  }
  // Only the deepest bone gets the flag, so the refresh has to reach the very end of the chain to
  // find it.
  chain.back()->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  model->RefreshPhysicsFlag();
  EXPECT_TRUE(model->HasPhysicsBones());
  model->ResetBoneTree();
  EXPECT_EQ(chain.back()->GetFlags(), 0u);
  model->GetRootBone().ResetPhysicsState();
  // The parent of the last bone is the one before it, at z = 99999.
  ModelTest::ExpectNear(chain.back()->GetPhysicsState().parentOrigin, S3DVector{0, 0, double(kDepth - 1)});
  model->GetRootBone().ResetPhysicsRate();
  chain.front()->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  chain.front()->PropagatePhysicsParameters(false);
  EXPECT_EQ(chain.back()->GetBoneFlags() & 1u, 1u);
  S3DVector min, max;
  model->GetBoneBounds(min, max);
  EXPECT_EQ(max.z, double(kDepth));
  MSystem::SArray<int32_t> indices;
  S3DModelBoneSpace* const last[] = {chain.back()};
  model->GetRootBone().CollectBoneIndices(indices, last, 1);
  EXPECT_EQ(indices.GetLength(), 1u);
  S3DMatrix m;
  S3DVector v;
  chain.back()->CalcBoneTransformation(m, v);
  // Exact comparison is fine here: sums of whole numbers of this size have no rounding in a
  // double.
  EXPECT_EQ(v.z, double(kDepth));

  auto* copy = new S3DModelBuffer(*model);
  EXPECT_EQ(copy->GetBoneCount(), kDepth);
  // Copying a single bone drops its parent and position, so the copied model must restore both for
  // the full depth to come out again.
  copy->GetBoneAt(kDepth - 1)->CalcBoneTransformation(m, v);
  EXPECT_EQ(v.z, double(kDepth));
  delete copy;
  model->Clear();
  EXPECT_FALSE(model->HasBones());
  delete model;
}

}  // namespace
