// The model's skinning: which bones bind to which records, the dense and
// layered weight forms handed to the device, the bone matrices against a
// double-precision product, and skinned positions of a bent model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
// Process-wide, so a value set by one test would carry into the next; the fixture's TearDown puts
// it back to false. Set it before RebuildSkinning, where the weight form is chosen.
extern bool g_forceLayeredBoneWeights;
}

namespace s3d_model_skinning_test {

using namespace MirelGL;

// A model that records what its skinning hands the device, then forwards.
class RecordingModel : public S3DModelBuffer {
 public:
  struct Weights {
    int32_t mesh;
    uint32_t count;
    std::vector<std::vector<float>> rows;
  };
  // cells holds the layers one after another: the bone index for layer k and vertex v is at k * n
  // + v, n being the record's vertex count.
  struct Joints {
    int32_t mesh;
    uint32_t bones, layers;
    std::vector<uint32_t> cells;
  };
  struct Matrices {
    int32_t mesh;
    std::vector<S3DFloatMatrix> rotations;
    std::vector<S3DFloatVector> translations;
  };
  int32_t SetBoneWeightMap(int32_t iMesh, uint32_t nCount, const float* const* pWeightMaps) override {
    // The rows are copied before forwarding, because the caller's pointers need not outlive the
    // call while the tests read the record afterwards. An unknown mesh gives n = 0, so nCount
    // empty rows are recorded and the base call still decides the result.
    Weights w{iMesh, nCount, {}};
    const uint32_t n = GetPrimitiveRecord(iMesh) ? GetPrimitiveRecord(iMesh)->countVertex : 0;
    for (uint32_t k = 0; k < nCount; ++k) w.rows.emplace_back(pWeightMaps[k], pWeightMaps[k] + n);
    weights.push_back(w);
    return S3DModelBuffer::SetBoneWeightMap(iMesh, nCount, pWeightMaps);
  }
  int32_t SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount,
                          const uint32_t* pJointMaps) override {
    const uint32_t n = GetPrimitiveRecord(iMesh) ? GetPrimitiveRecord(iMesh)->countVertex : 0;
    // Two pointers in the inner braces select the vector's range constructor, so the cells are
    // copied. The size_t cast keeps layers times vertices from wrapping in 32 bits.
    joints.push_back(Joints{iMesh, nBoneCount, nJointCount, {pJointMaps, pJointMaps + size_t{nJointCount} * n}});
    return S3DModelBuffer::SetBoneJointMap(iMesh, nBoneCount, nJointCount, pJointMaps);
  }
  int32_t SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* m,
                        const S3DFloatVector* t) override {
    matrices.push_back(Matrices{iMesh, {m, m + nCount}, {t, t + nCount}});
    return S3DModelBuffer::SetBoneMatrix(iMesh, nCount, m, t);
  }
  // One entry per call in call order, so the sizes count device calls. They grow until a test
  // clears them or SetUp makes a new model.
  std::vector<Weights> weights;
  std::vector<Joints> joints;
  std::vector<Matrices> matrices;
};

class SkinningTest : public HeapBalancedTest {
 protected:
  // The model is created after the base SetUp and deleted before the base TearDown, so its whole
  // lifetime falls between the two. Allocations added here need the same nesting.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new RecordingModel;
  }
  void TearDown() override {
    delete model;
    g_forceLayeredBoneWeights = false;
    HeapBalancedTest::TearDown();
  }
  // A mesh of n vertices on new pool entries; its index.
  int32_t AddMesh(uint32_t n) {
    // n must be at least 3, as the single triangle uses vertices 0, 1 and 2; the remaining
    // vertices exist only to be weighted.
    std::vector<S4DFloatVector> p = ModelTest::Grid(n);
    std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    const uint32_t tri[3] = {0, 1, 2};
    // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
    return static_cast<int32_t>(model->GetPrimitiveRecordCount() - 1);
  }
  // Naming the bone in the model and hanging it in the hierarchy are separate steps. Without a
  // parent it goes under the model's root bone. Tests use the returned pointer but never delete
  // it.
  S3DModelBoneSpace* AddBone(const char16_t* name, S3DModelBoneSpace* parent = nullptr) {
    auto* bone = new S3DModelBoneSpace;
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // Bones weighted over the whole of mesh 0 (n vertices): bone e's weight
  // of vertex v is w(e, v).
  template <class W>
  std::vector<S3DModelBoneSpace*> WeightedBones(uint32_t bones, uint32_t n, W w) {
    std::vector<S3DModelBoneSpace*> out;
    for (uint32_t e = 0; e < bones; ++e) {
      std::vector<float> row(n);
      for (uint32_t v = 0; v < n; ++v) row[v] = w(e, v);
      // The second letter comes from e, so names stay distinct: 17 bones run from "aa" to "aq".
      char16_t name[3] = {u'a', char16_t(u'a' + e), 0};
      S3DModelBoneSpace* bone = AddBone(name);
      bone->SetWeightMap(model, 0, 0, n, row.data());
      bone->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());  // bound even when all weights are small
      out.push_back(bone);
    }
    return out;
  }
  RecordingModel* model = nullptr;
};

TEST_F(SkinningTest, BonesBindOnlyToRecordsTheirMapCoversWholly) {
  AddMesh(50);   // vertices 0 .. 49
  AddMesh(100);  // vertices 50 .. 149
  S3DModelBoneSpace* bone = AddBone(u"b");
  // The map covers vertices 0 to 99. That is all of record 0 (0 to 49) but only half of record 1
  // (50 to 149), so record 1 must stay unbound even though it is given mesh matrices below.
  bone->ExtendRange(0, 100);
  const std::vector<float> ones(100, 1.0f);
  bone->Write(0u, ones.data(), 100);
  bone->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());
  bone->SetMeshMatrices(1, S4DFloatMatrix(), S4DFloatMatrix());
  bone->SetMeshMatrices(7, S4DFloatMatrix(), S4DFloatMatrix());  // no such record
  S3DModelBoneSpace* child = AddBone(u"c", bone);
  // This bone has no weights and binds to nothing, yet its flag alone must make HasPhysicsBones
  // true.
  child->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  EXPECT_EQ(model->RebuildSkinning(), 0);
  ASSERT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings[0].pBone, bone);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->boneBindings.GetLength(), 0u);
  EXPECT_TRUE(model->HasPhysicsBones());
  // A record without bindings gets no weight call, so the only one is for mesh 0, with 50 of the
  // 100 written weights.
  ASSERT_EQ(model->weights.size(), 1u);
  EXPECT_EQ(model->weights[0].mesh, 0);
  EXPECT_EQ(model->weights[0].rows[0], std::vector<float>(50, 1.0f));
  // Rebuilding again starts from empty bindings.
  child->SetBoneFlags(0);
  EXPECT_EQ(model->RebuildSkinning(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  EXPECT_FALSE(model->HasPhysicsBones());
  // The weight maps are unlocked again.
  EXPECT_EQ(bone->GetWeightMap().GetDenseLength(), 0u);
}

TEST_F(SkinningTest, WeightFormFollowsTheBoneCountAndTheDeviceFlag) {
  // 16 is the largest count here that stays dense and 17 the first that turns layered; the last
  // case shows the flag forcing layers on a count that would otherwise be dense.
  struct Case {
    uint32_t bones;
    bool forceLayers;
    bool layered;
  } cases[] = {{2, false, false}, {16, false, false}, {17, false, true}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bones * 10 + c.forceLayers);
    // Each case needs a new model, since bones and recorded calls would pile up otherwise. The
    // flag has to be set after this pair, because TearDown clears it.
    TearDown();
    SetUp();
    g_forceLayeredBoneWeights = c.forceLayers;
    AddMesh(4);
    // Bone e weighs vertex v when (v + e) is even.
    WeightedBones(c.bones, 4, [](uint32_t e, uint32_t v) { return (v + e) % 2 ? 0.0f : 0.5f; });
    EXPECT_EQ(model->RebuildSkinning(), 0);
    ASSERT_EQ(model->weights.size(), 1u);
    if (!c.layered) {
      EXPECT_TRUE(model->joints.empty());
      EXPECT_EQ(model->weights[0].count, c.bones);
      continue;
    }
    ASSERT_EQ(model->joints.size(), 1u);
    // The layer count is the largest number of bones on one vertex, here that of vertex 0. With 17
    // bones it has the even ones, 0 to 16, making 9 layers; with 2 bones it has one.
    const uint32_t layers = (c.bones + 1) / 2;
    EXPECT_EQ(model->joints[0].bones, c.bones);
    EXPECT_EQ(model->joints[0].layers, layers);
    EXPECT_EQ(model->weights[0].count, layers);
    // Vertex 0: bones 0, 2, 4 … in layers 0, 1, 2 …; vertex 1: bones 1, 3 ….
    for (uint32_t k = 0; k < layers; ++k) {
      EXPECT_EQ(model->joints[0].cells[k * 4 + 0], 2 * k);
      EXPECT_EQ(model->weights[0].rows[k][0], 0.5f);
      // With an odd bone count vertex 1 has one bone fewer than vertex 0. For 17 bones the last
      // layer, k = 8, would ask for bone 17, so it is skipped.
      if (2 * k + 1 < c.bones) {
        EXPECT_EQ(model->joints[0].cells[k * 4 + 1], 2 * k + 1);
      }
    }
  }
}

TEST_F(SkinningTest, LayersTakeEachVertexsBonesInBindingOrder) {
  g_forceLayeredBoneWeights = true;
  AddMesh(3);
  // Vertex 0 weighted (0.5, 0, 0.5); vertex 1 (0, -0.25, 0) (negative
  // weights count); vertex 2 (1e-6, 0, 0) (not above the layer threshold).
  const float w[3][3] = {{0.5f, 0.0f, 1e-6f}, {0.0f, -0.25f, 0.0f}, {0.5f, 0.0f, 0.0f}};
  // The table is indexed by bone first, so a vertex's weights are read down a column: column 0
  // gives vertex 0 its 0.5 from bones 0 and 2.
  WeightedBones(3, 3, [&](uint32_t e, uint32_t v) { return w[e][v]; });
  EXPECT_EQ(model->RebuildSkinning(), 0);
  ASSERT_EQ(model->joints.size(), 1u);
  EXPECT_EQ(model->joints[0].layers, 2u);
  // Vertex 0 fills both layers with bones 0 and 2, and vertex 1 only the first with bone 1.
  // Unfilled cells hold bone 0 with weight 0, so they add nothing to the blend; the 1e-6 of vertex
  // 2 is dropped to exactly 0 in the same way.
  const std::vector<uint32_t> cells = {0, 1, 0, 2, 0, 0};  // layer 0 then layer 1
  EXPECT_EQ(model->joints[0].cells, cells);
  ASSERT_EQ(model->weights.size(), 1u);
  EXPECT_EQ(model->weights[0].rows[0], (std::vector<float>{0.5f, -0.25f, 0.0f}));
  EXPECT_EQ(model->weights[0].rows[1], (std::vector<float>{0.5f, 0.0f, 0.0f}));
}

// M = B G A in double, divided by M[3][3].
S4DMatrix Reference(const S4DFloatMatrix& a, const S4DFloatMatrix& b, const S3DMatrix& r, const S3DVector& t) {
  S4DMatrix ma, mb;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      ma.m[i][j] = a.m[i][j];
      mb.m[i][j] = b.m[i][j];
    }
  // Read from the right, a vertex passes through A, then the bone's global transform, then B.
  S4DMatrix m = mb * S4DMatrix(r, t) * ma;
  // A zero divisor is replaced by 1, leaving the matrix undivided; the model is expected to do the
  // same.
  const double d = m.m[3][3] == 0.0 ? 1.0 : m.m[3][3];
  for (auto& row : m.m)
    for (double& x : row) x /= d;
  return m;
}

TEST_F(SkinningTest, BoneMatricesAreTheProductOfBindingAndGlobalTransform) {
  AddMesh(4);
  S3DModelBoneSpace* upper = AddBone(u"upper");
  // As a child of upper, lower has a global transform that includes upper's. The expected values
  // take that transform from GetGlobalTransform, so this test checks how it is combined with the
  // mesh matrices, not the hierarchy itself.
  S3DModelBoneSpace* lower = AddBone(u"lower", upper);
  upper->SetLocalMatrix(S3DMatrix().RotateOnZ(std::sin(0.3), std::cos(0.3)));
  upper->SetLocalPosition(S3DVector{1.0, 2.0, 3.0});
  lower->SetLocalMatrix(S3DMatrix(2.0, 1.0, 0.5).RotateOnX(std::sin(-0.7), std::cos(-0.7)));
  lower->SetLocalPosition(S3DVector{0.0, 1.5, 0.0});
  const std::vector<float> ones(4, 1.0f);
  upper->SetWeightMap(model, 0, 0, 4, ones.data());
  lower->SetWeightMap(model, 0, 0, 4, ones.data());
  S4DFloatMatrix a(1, 0.5f, 0, 2, 0, 1, 0.25f, -1, 0.125f, 0, 1, 0.5f, 0, 0, 0, 1);
  // The last row makes M[3][3] differ from 1, about 2.06 for upper, so leaving out the division
  // would show.
  S4DFloatMatrix b(0.9f, 0, 0.1f, 0, 0, 1.1f, 0, 3, 0, 0.2f, 1, 0, 0.01f, 0.02f, 0, 2);  // projective row
  S4DFloatMatrix zero = b;
  zero.m[3][3] = 0.0f;
  zero.m[3][0] = zero.m[3][1] = 0.0f;  // M[3][3] = 0 after the product
  upper->SetMeshMatrices(0, a, b);
  lower->SetMeshMatrices(0, a, zero);
  ASSERT_EQ(model->RebuildSkinning(), 0);
  ASSERT_FALSE(model->matrices.empty());
  // A reference into the recorded list: it must not be used once matrices is cleared below.
  const RecordingModel::Matrices& got = model->matrices.back();
  ASSERT_EQ(got.rotations.size(), 2u);
  const S4DFloatMatrix* bs[2] = {&b, &zero};
  S3DModelBoneSpace* bones[2] = {upper, lower};
  for (int k = 0; k < 2; ++k) {
    S3DMatrix r;
    S3DVector t;
    bones[k]->GetGlobalTransform(r, t);
    const S4DMatrix want = Reference(a, *bs[k], r, t);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(std::isfinite(got.rotations[k].m[i][j]));
        // The tolerance is absolute up to magnitude 1 and relative above it, as the model's
        // results are floats.
        EXPECT_NEAR(got.rotations[k].m[i][j], want.m[i][j], 1e-5 * std::max(1.0, std::fabs(want.m[i][j])));
      }
      EXPECT_EQ(got.rotations[k].m[i][3], 0.0f);
    }
    EXPECT_NEAR(got.translations[k].x, want.m[0][3], 1e-5 * std::max(1.0, std::fabs(want.m[0][3])));
    EXPECT_NEAR(got.translations[k].y, want.m[1][3], 1e-5 * std::max(1.0, std::fabs(want.m[1][3])));
    EXPECT_NEAR(got.translations[k].z, want.m[2][3], 1e-5 * std::max(1.0, std::fabs(want.m[2][3])));
  }
  // Drawing recomputes them only when the bones changed.
  model->matrices.clear();
  ModelTest::LoggingTarget target;
  // RebuildSkinning has already sent current matrices, so the first draw sends none. After the
  // invalidation one call carries both bones, because they share one mesh.
  model->RenderBufferTo(&target, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, -1, 0, nullptr, nullptr);
  EXPECT_TRUE(model->matrices.empty());
  model->InvalidateBoneMatrices();
  model->RenderBufferTo(&target, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, -1, 0, nullptr, nullptr);
  EXPECT_EQ(model->matrices.size(), 1u);
  EXPECT_FALSE(model->IsBoneMatrixDirty());
}

TEST_F(SkinningTest, BentModelDrawsTheBlendedPositions) {
  // A strip of 6 vertices along x; the root bone holds 0 and 1, the bent
  // bone (turned 90 degrees about z at x = 2) holds 4 and 5, and 2, 3 are
  // shared half and half.
  const uint32_t n = 6;
  std::vector<S4DFloatVector> p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = S4DFloatVector{float(i), 0.0f, 0.0f, 1.0f};
  std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
  const uint32_t tri[6] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
  S3DModelBoneSpace* root = AddBone(u"root");
  S3DModelBoneSpace* bent = AddBone(u"bent", root);
  // The two weights of each vertex add up to 1, so the blend needs no normalising.
  const float w0[n] = {1, 1, 0.5f, 0.5f, 0, 0};
  const float w1[n] = {0, 0, 0.5f, 0.5f, 1, 1};
  root->SetWeightMap(model, 0, 0, n, w0);
  bent->SetWeightMap(model, 0, 0, n, w1);
  // The bent bone's rest frame sits at x = 2: A takes a vertex into it.
  S4DFloatMatrix toBone;
  // Column 3 holds the translation, so x = 5 becomes 3 in the bone's frame. The root bone is given
  // no mesh matrices and is expected to act as if they were identity.
  toBone.m[0][3] = -2.0f;
  bent->SetMeshMatrices(0, toBone, S4DFloatMatrix());
  // The arguments are sine and cosine, so 1 and 0 give an exact quarter turn.
  bent->SetLocalMatrix(S3DMatrix().RotateOnZ(1.0, 0.0));
  bent->SetLocalPosition(S3DVector{2.0, 0.0, 0.0});
  ASSERT_EQ(model->Rebuild(), 0);

  std::vector<S4DFloatVector> out(n);
  std::vector<S4DFloatVector> outN(n);
  // Value-initialised so that the pointers not set below are null rather than indeterminate.
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = out.data();
  info.pvNormal = outN.data();
  ASSERT_EQ(model->GetMeshInfoAt(info, 0, n, 0, 2), 0);
  for (uint32_t v = 0; v < n; ++v) {
    // The blend in double: sum of w_k (R_k (A_k p) + t_k).
    S3DVector want{};
    const S3DModelBoneSpace* bones[2] = {root, bent};
    const float* ws[2] = {w0, w1};
    for (int k = 0; k < 2; ++k) {
      S3DMatrix r;
      S3DVector t;
      const_cast<S3DModelBoneSpace*>(bones[k])->GetGlobalTransform(r, t);
      // Repeats toBone by hand, so the 2.0 must match its offset. Vertex 3 stays at (3, 0, 0)
      // under root; under bent it becomes (1, 0, 0), turns to (0, 1, 0) and moves to (2, 1, 0).
      // Half of each gives (2.5, 0.5, 0).
      const S3DVector local{p[v].x - (k == 1 ? 2.0 : 0.0), p[v].y, p[v].z};
      want = want + (r * local + t) * double(ws[k][v]);
    }
    EXPECT_NEAR(out[v].x, want.x, 1e-5) << v;
    EXPECT_NEAR(out[v].y, want.y, 1e-5) << v;
    EXPECT_NEAR(out[v].z, want.z, 1e-5) << v;
  }
  // Vertex 5 lies 3 along the bent bone: (2, 3, 0).
  EXPECT_NEAR(out[5].x, 2.0f, 1e-5);
  EXPECT_NEAR(out[5].y, 3.0f, 1e-5);
}

}  // namespace

namespace s3d_model_skinning_test {

TEST_F(SkinningTest, InstanceSkinsThroughItsVariantOfTheReference) {
  AddMesh(4);
  const std::vector<float> ones(4, 1.0f);
  S3DModelBoneSpace* bone = AddBone(u"b");
  bone->SetWeightMap(model, 0, 0, 4, ones.data());
  bone->SetLocalPosition(S3DVector{0.0, 0.0, 1.0});
  ASSERT_EQ(model->Rebuild(), 0);
  // A plain S3DModelBuffer, so only calls that reach the reference model are recorded. Being
  // local, it is destroyed before TearDown deletes the model it is attached to.
  S3DModelBuffer instance;
  ASSERT_EQ(instance.AttachReferenceModel(model), 0);
  ASSERT_EQ(instance.Rebuild(), 0);
  S3DModelBoneSpace* copy = instance.GetBoneAs(u"b");
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(instance.GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  // The binding must point at the instance's own bone, not at the reference's bone of the same
  // name, or the two could not be posed apart.
  EXPECT_EQ(instance.GetPrimitiveRecord(0)->boneBindings[0].pBone, copy);
  // Moving the instance's bone moves the instance's matrices only.
  copy->SetLocalPosition(S3DVector{0.0, 0.0, 5.0});
  instance.InvalidateBoneMatrices();
  model->matrices.clear();
  ASSERT_EQ(instance.UpdateBoneMatrices(), 0);
  EXPECT_TRUE(model->matrices.empty());
  S3DFloatMatrix r[1];
  S3DFloatVector t[1];
  // The reference still holds z = 1 from its own Rebuild, although the instance has already
  // computed its matrices for z = 5.
  ASSERT_EQ(model->GetBoneMatrix(0, 1, r, t), 1u);
  EXPECT_EQ(t[0].z, 1.0f);
  // Bringing the variant up to date hands the shared buffer the
  // instance's matrices.
  EXPECT_EQ(instance.UpdateReferenceVariant(), 0);
  ASSERT_EQ(model->GetBoneMatrix(0, 1, r, t), 1u);
  EXPECT_EQ(t[0].z, 5.0f);
  EXPECT_EQ(model->UpdateReferenceVariant(), 0);  // not an instance: nothing to do
}

}  // namespace
