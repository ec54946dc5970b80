// Hostile use of the weight maps, the skinning and the markers: ranges at
// the top of 32 bits, odd weights, many bones on a vertex, dense locks left
// open, bones changed between rebuild and matrix update, and marker XML
// with odd numbers, texts and names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
// The flag is global to the program, so a test that sets it affects those run after it.
// SkinningAttackTest clears it in TearDown, which also runs when an ASSERT ended the test early.
extern bool g_forceLayeredBoneWeights;
}

namespace s3d_model_skinning_attack_test {

using namespace MirelGL;
using Marker = S3DModelData::MarkerInfo;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class WeightMapAttackTest : public HeapBalancedTest {};

TEST_F(WeightMapAttackTest, RangesAtTheTopOfThirtyTwoBits) {
  // In the first four cases base + length is exactly 2^32 and wraps to 0 in 32 bits, so code that
  // compares against an end value would see an empty range. The last case runs from 0x7FFFFFC0 to
  // 0x8000003F and crosses the sign bit instead.
  struct Case {
    uint32_t base, length;
  } cases[] = {{0xFFFFFF80u, 0x80u}, {0xFFFFFF00u, 0x100u}, {0xFFFFFFF8u, 8u}, {0xFFFFFE01u, 0x1FFu},
               {0x7FFFFFC0u, 0x80u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    S3DBoneWeightMap map;
    map.ResetRange(c.base, c.length);
    // Subtracting 1 first keeps the sum within 32 bits, because the last vertex is at most
    // 0xFFFFFFFF.
    const uint32_t last = c.base + (c.length - 1);
    EXPECT_TRUE(map.Set(last, 0.75f));
    EXPECT_TRUE(map.Set(c.base, 0.5f));
    EXPECT_FALSE(map.Set(c.base - 1, 0.5f));
    EXPECT_EQ(map.Get(last), 0.75f);
    EXPECT_EQ(map.Get(c.base), 0.5f);
    // Moving the first down keeps both at their vertex.
    map.ExtendRange(c.base - 300, 10);
    // The extension asks for 10 vertices only, yet the range has to stay in one piece, so the gap
    // up to the old base is covered too. The first case then spans 300 + 128 = 428 vertices.
    EXPECT_EQ(map.GetBase(), c.base - 300);
    EXPECT_EQ(map.Get(last), 0.75f);
    EXPECT_EQ(map.Get(c.base), 0.5f);
    // A dense lock over the whole top.
    float* dense = map.LockDense(c.base - 10, 0xFFFFFFFFu);
    ASSERT_NE(dense, nullptr);
    EXPECT_EQ(map.GetDenseFirst(), c.base - 10);
    // The sum is taken in 64 bits so that a dense length running past the top shows up as a larger
    // number and does not wrap round. The first case locks 10 + 128 = 138 cells although nearly
    // 2^32 were asked for.
    EXPECT_EQ(uint64_t{map.GetDenseFirst()} + map.GetDenseLength() - 1, last);
    EXPECT_EQ(dense[map.GetDenseLength() - 1], 0.75f);
    dense[map.GetDenseLength() - 1] = 0.25f;
    map.UnlockDense(true);
    EXPECT_EQ(map.Get(last), 0.25f);
    // Writes running past the top are clipped.
    const std::vector<float> ones(600, 1.0f);
    // Only last - 5 to last lie in the range, so 6 of the 600 values are taken and that count is
    // returned.
    EXPECT_EQ(map.Write(last - 5, ones.data(), 600), 6u);
    // The buffer starts at -1 to show that Read writes every cell and gives 0 for vertices outside
    // the range, rather than leaving them alone.
    std::vector<float> out(600, -1.0f);
    map.Read(last - 5, out.data(), 600);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], 1.0f);
    for (uint32_t i = 6; i < 600; ++i) EXPECT_EQ(out[i], 0.0f);
    // The 300 vertices put in front hold no weight, so trimming returns the range to c.base, which
    // holds 0.5, and to last, which holds 1.
    map.Trim();
    EXPECT_EQ(map.GetBase(), c.base);
    EXPECT_EQ(uint64_t{map.GetBase()} + map.GetLength() - 1, last);
    // One vertex goes from each end. Both ends held a weight, and from now on they lie outside the
    // range and read as 0.
    map.Shrink(1, 1);
    if (c.length > 2) {
      EXPECT_EQ(map.GetBase(), c.base + 1);
      EXPECT_EQ(map.Get(c.base), 0.0f);
      EXPECT_EQ(map.Get(last), 0.0f);
    }
    EXPECT_LE(map.GetBlockCount(), 4u);
  }
}

TEST_F(WeightMapAttackTest, OverlappingAndHugeExtensionsKeepTheValues) {
  S3DBoneWeightMap map;
  map.ResetRange(1000, 300);
  for (uint32_t i = 1000; i < 1300; i += 7) ASSERT_TRUE(map.Set(i, float(i)));
  // The ranges in turn lie inside the map, leave a gap before it, are empty, run past the top of
  // 32 bits, cover nearly everything and repeat what is covered. The range must grow to hold them
  // while the weights, every seventh vertex from 1000 to 1294, stay where they are.
  struct Ext {
    uint32_t first, length;
  } exts[] = {{1100, 50}, {900, 50}, {1200, 0}, {0xFFFFFFF0u, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu}, {999, 1}};
  for (const Ext& e : exts) {
    map.ExtendRange(e.first, e.length);
    for (uint32_t i = 1000; i < 1300; ++i) ASSERT_EQ(map.Get(i), (i - 1000) % 7 ? 0.0f : float(i)) << i;
  }
  // The range now covers close to 2^32 vertices. As a plain float array that would take about 16
  // GB, hence the limit on the blocks present.
  EXPECT_EQ(map.GetBase(), 0u);
  // Only the blocks holding a value exist.
  EXPECT_LE(map.CountPresentBlocks(), 4u);
}

TEST_F(WeightMapAttackTest, OddWeightsStoreAndTrimSoundly) {
  S3DBoneWeightMap map;
  map.ResetRange(0, 512);
  const float odd[] = {kNaN, -kInf, kInf, -1.0f, 1e38f, -0.0f, 1e-8f, std::numeric_limits<float>::denorm_min()};
  for (uint32_t i = 0; i < 8; ++i) map.Set(200 + i, odd[i]);
  // A weight not above the threshold may read back as itself or as 0, depending on whether its
  // block already exists. Both are accepted, but a changed value is not; weights above the
  // threshold must come back exactly.
  for (uint32_t i = 0; i < 8; ++i) {
    const float got = map.Get(200 + i);
    if (std::isnan(odd[i])) {
      EXPECT_TRUE(std::isnan(got) || got == 0.0f);  // not above the threshold: an absent block stays
    } else if (odd[i] > S3DBoneWeightMap::kStoreThreshold || got != 0.0f) {
      EXPECT_EQ(got, odd[i]) << i;
    }
  }
  map.Trim();
  // Above 1e-7: +inf at 202 and 1e38 at 204.
  EXPECT_EQ(map.GetBase(), 202u);
  // The range runs from 202 to 204. The -1 at 203 would not hold the range open by itself, but it
  // lies between two weights that do and so keeps its value.
  EXPECT_EQ(map.GetLength(), 3u);
  EXPECT_EQ(map.Get(202), kInf);
  EXPECT_EQ(map.Get(203), -1.0f);
}

TEST_F(WeightMapAttackTest, DenseLockLeftOpenLockedTwiceOrCopied) {
  {
    // The inner scope makes the map's destructor run while a dense lock is still open.
    S3DBoneWeightMap map;
    map.ResetRange(10, 1000);
    map.Set(500, 0.5f);
    float* a = map.LockDense(0, 2000);
    ASSERT_NE(a, nullptr);
    // A map has one dense buffer, so this lock frees the one behind a, which must not be used any
    // more. The new buffer starts at vertex 490, which puts vertex 500 at b[10].
    float* b = map.LockDense(490, 20);  // the first buffer goes
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(map.GetDenseLength(), 20u);
    EXPECT_EQ(b[10], 0.5f);
    S3DBoneWeightMap copy(map);  // the lock is not copied
    EXPECT_EQ(copy.GetDenseLength(), 0u);
    EXPECT_EQ(copy.Get(500), 0.5f);
    copy = map;
    EXPECT_EQ(copy.GetDenseLength(), 0u);
    map.UnlockDense(true);
    map.UnlockDense(true);  // twice: nothing to write
    EXPECT_EQ(map.Get(500), 0.5f);
    // The range starts at 10, so vertices 0 to 9 miss it by one and there is nothing to lock.
    EXPECT_EQ(map.LockDense(0, 10), nullptr);  // outside the range
    EXPECT_EQ(map.LockDense(5000, 0), nullptr);
    map.LockDense(10, 5);  // left open: the map's end frees it
    map.Clear();
    map.LockDense(10, 5);
  }
  // Clearing or reshaping while locked, then writing back.
  S3DBoneWeightMap map;
  map.ResetRange(0, 300);
  map.Set(250, 1.0f);
  float* d = map.LockDense(0, 300);
  ASSERT_NE(d, nullptr);
  d[100] = 0.5f;
  // The range is now 0 to 199 while the open buffer still covers 300 vertices. Writing back has to
  // clip to the new range: the edit at 100 is kept, and the old weight at 250 must not return.
  map.Shrink(0, 100);
  map.UnlockDense(true);
  EXPECT_EQ(map.Get(100), 0.5f);
  EXPECT_EQ(map.Get(250), 0.0f);
  EXPECT_EQ(map.GetLength(), 200u);
  EXPECT_LE(map.GetBlockCount(), 2u);
}

TEST_F(WeightMapAttackTest, ShuffledOperationsMatchAPlainArray) {
  // The seed is fixed and the numbers are used directly, without a library distribution, so a
  // failing round and step can be repeated exactly.
  std::mt19937 random(158);
  for (int round = 0; round < 20; ++round) {
    S3DBoneWeightMap map;
    const uint32_t base = random() % 1000;
    const uint32_t length = 1 + random() % 1000;
    map.ResetRange(base, length);
    // The highest vertex an operation reaches is below 2499 + 399 = 2898, and the starting range
    // ends at 1999 at most, so 3000 entries cover every index used.
    std::vector<float> plain(3000, 0.0f);
    uint32_t lo = base, hi = base + length;  // the covered range
    for (int step = 0; step < 60; ++step) {
      const uint32_t op = random() % 6;
      const uint32_t a = random() % 2500, n = random() % 400;
      if (op == 0) {
        std::vector<float> values(n);
        // Two of three values are 0 and the others lie between -0.5 and 1.48, so a write can clear
        // old weights and store negative ones too.
        for (float& v : values) v = (random() % 3) ? 0.0f : float(random() % 100) / 50.0f - 0.5f;
        map.Write(a, values.data(), n);
        for (uint32_t i = 0; i < n; ++i)
          if (a + i >= lo && a + i < hi) plain[a + i] = values[i];
      } else if (op == 1) {
        map.Set(a, 0.75f);
        if (a >= lo && a < hi) plain[a] = 0.75f;
      } else if (op == 2) {
        map.ExtendRange(a, n);
        // An empty map has no place worth keeping and moves to the new range, even when n is 0.
        // Taking the minimum and maximum here would wrongly tie it to its old base.
        if (hi == lo) {  // an empty map takes the range
          lo = a;
          hi = a + n;
        } else {
          lo = std::min(lo, a);
          hi = std::max(hi, a + n);
        }
      } else if (op == 3) {
        const uint32_t f = random() % 50, b = random() % 50;
        // The back is cut before the front, and a cut larger than what is left is skipped whole.
        // With 60 vertices, f = 40 and b = 30, the back cut leaves 30 and the front cut no longer
        // fits; the other order would leave 20.
        map.Shrink(f, b);
        if (b <= hi - lo) hi -= b;
        if (f && f <= hi - lo) lo += f;
      } else if (op == 4) {
        float* d = map.LockDense(a, n);
        if (d) {
          // The lock may be clipped to the range, so the loop takes its start and length from the
          // map. With a below lo, d[0] stands for vertex lo and not for a.
          for (uint32_t i = 0; i < map.GetDenseLength(); i += 3) {
            d[i] = 0.125f;
            plain[map.GetDenseFirst() + i] = 0.125f;
          }
        }
        map.UnlockDense(d != nullptr);
      } else {
        S3DBoneWeightMap copy(map);
        map = copy;
      }
      // What lies outside the range counts as 0 for good, so weights cut off by a shrink must not
      // reappear when a later extension covers their vertices again.
      for (uint32_t i = 0; i < lo; ++i) plain[i] = 0.0f;
      for (uint32_t i = hi; i < plain.size(); ++i) plain[i] = 0.0f;
      ASSERT_EQ(map.GetBase(), lo) << round << " " << step;
      ASSERT_EQ(map.GetLength(), hi - lo) << round << " " << step;
      for (uint32_t i = 0; i < plain.size(); ++i) ASSERT_EQ(map.Get(i), plain[i]) << round << " " << step << " " << i;
    }
  }
}

// ---- Skinning ----

class Recording : public S3DModelBuffer {
 public:
  // The overrides note the counts and pass the call on unchanged, so the model works as usual and
  // the tests can see what it handed to the device. The lists grow with every call; a test clears
  // them to look at one step.
  int32_t SetBoneWeightMap(int32_t iMesh, uint32_t nCount, const float* const* pWeightMaps) override {
    weightCounts.push_back(nCount);
    return S3DModelBuffer::SetBoneWeightMap(iMesh, nCount, pWeightMaps);
  }
  int32_t SetBoneJointMap(int32_t iMesh, uint32_t nBoneCount, uint32_t nJointCount,
                          const uint32_t* pJointMaps) override {
    jointLayers.push_back(nJointCount);
    return S3DModelBuffer::SetBoneJointMap(iMesh, nBoneCount, nJointCount, pJointMaps);
  }
  int32_t SetBoneMatrix(int32_t iMesh, uint32_t nCount, const S3DFloatMatrix* m, const S3DFloatVector* t) override {
    matrixCounts.push_back(nCount);
    // The translations of all calls are joined in one list, so its length is the number of bone
    // matrices sent since it was last cleared.
    for (uint32_t k = 0; k < nCount; ++k) lastT.push_back(t[k]);
    return S3DModelBuffer::SetBoneMatrix(iMesh, nCount, m, t);
  }
  std::vector<uint32_t> weightCounts, jointLayers, matrixCounts;
  std::vector<S3DFloatVector> lastT;
};

class SkinningAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new Recording;
  }
  void TearDown() override {
    delete model;
    g_forceLayeredBoneWeights = false;
    HeapBalancedTest::TearDown();
  }
  // The single triangle uses vertices 0 to 2, so n has to be at least 3. The further vertices are
  // drawn by nothing but are still skinned.
  int32_t AddMesh(uint32_t n) {
    std::vector<S4DFloatVector> p = ModelTest::Grid(n);
    std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    const uint32_t tri[3] = {0, 1, 2};
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
    return static_cast<int32_t>(model->GetPrimitiveRecordCount() - 1);
  }
  // A bone has to be added twice: to the model under its name, and to a parent space. A rebuild
  // binds only the bones it finds in the tree under the root.
  S3DModelBoneSpace* AddBone(const std::u16string& name, S3DModelBoneSpace* parent = nullptr) {
    auto* bone = new S3DModelBoneSpace;
    model->AddBoneAs(name.c_str(), bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  Recording* model = nullptr;
};

TEST_F(SkinningAttackTest, HundredsOfBonesOnOneVertex) {
  const uint32_t n = 4;
  AddMesh(n);
  for (uint32_t bones : {17u, 64u, 300u}) {
    SCOPED_TRACE(bones);
    model->weightCounts.clear();
    model->jointLayers.clear();
    std::vector<S3DModelBoneSpace*> list;
    for (uint32_t e = 0; e < bones; ++e) {
      // Every bone weighs vertex 0 (odd and unnormalised values too).
      std::vector<float> row(n, 0.0f);
      // The bones repeat in fives: NaN, -3, 1e30 and twice 1/bones. Vertex 1 is weighed by the
      // first bone alone, so vertex 0 decides how many layers the mesh needs.
      row[0] = e % 5 == 0 ? kNaN : (e % 5 == 1 ? -3.0f : (e % 5 == 2 ? 1e30f : 1.0f / float(bones)));
      row[1] = e == 0 ? 1.0f : 0.0f;
      // The first letter depends on the number of bones, giving R, M and O for the three rounds.
      // The bones of earlier rounds stay in the model, so the names must not repeat.
      S3DModelBoneSpace* bone = AddBone(u"bone" + std::u16string(1, char16_t(u'A' + bones % 26)) +
                                        std::u16string(1, char16_t(0x100 + e)));
      bone->SetWeightMap(model, 0, 0, n, row.data());
      bone->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());
      list.push_back(bone);
    }
    const int32_t result = model->RebuildSkinning();
    EXPECT_EQ(result, 0);
    // A layout the device already holds is refused at first; the mesh is
    // then made again.
    ASSERT_FALSE(model->jointLayers.empty());
    // NaN weights are not above the threshold: 4 of every 5 bones hold a layer.
    const uint32_t nan = (bones + 4) / 5;
    // The number of NaN bones is rounded up because the first bone is one of them. 17 bones have 4
    // and leave 13 layers, 64 leave 51 and 300 leave 240.
    EXPECT_EQ(model->jointLayers.back(), bones - nan);
    // Binding and layers are counted apart: the NaN bones are bound to the mesh like the others
    // although they add no layer.
    ASSERT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), bones);
    for (S3DModelBoneSpace* bone : list) EXPECT_EQ(bone->GetWeightMap().GetDenseLength(), 0u);
    EXPECT_EQ(model->UpdateBoneMatrices(), 0);
    // Emptying the tree keeps the bones of this round out of the next rebuild, whose binding count
    // has to equal its own number of bones.
    model->GetRootBone().ClearSpaces();
    for (S3DModelBoneSpace* bone : list) bone->SetOwnerModel(model);
  }
}

// Many bones on one vertex of a large mesh: the layers would be bones x
// vertices cells, nearly all empty (a file of a few megabytes asked for
// gigabytes). Such a mesh keeps its first 64 layers; a mesh whose layers
// are mostly filled keeps them all.
TEST_F(SkinningAttackTest, LayersOfManyBonesOnFewVerticesAreBounded) {
  // The first case would need 6,000,000 cells for 300 weights and is cut to 64 layers, and the
  // second is just one bone over that limit. The third is as sparse but stays below it. The fourth
  // fills all its 20,000 cells, and the fifth needs only 1,200, so both keep every layer.
  struct Case {
    uint32_t vertices, bones, weighted;  // each bone weighs vertices [0, weighted)
    uint32_t layers;
  } cases[] = {{20000, 300, 1, 64}, {20000, 65, 2, 64}, {20000, 60, 1, 60}, {200, 100, 200, 100}, {4, 300, 1, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices * 1000 + c.bones);
    // Each case gets a new model and a heap check of its own. The calls stay paired, because gtest
    // made the first SetUp and will make the last TearDown.
    TearDown();
    SetUp();
    AddMesh(c.vertices);
    const std::vector<float> row(c.weighted, 0.5f);
    std::vector<S3DModelBoneSpace*> list;
    for (uint32_t e = 0; e < c.bones; ++e) {
      S3DModelBoneSpace* bone = AddBone(u"b" + std::u16string(1, char16_t(0x100 + e)));
      // The map covers only the first c.weighted vertices, so the rebuild has to treat the rest of
      // the mesh as unweighted.
      bone->SetWeightMap(model, 0, 0, c.weighted, row.data());
      bone->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());
      list.push_back(bone);
    }
    EXPECT_EQ(model->RebuildSkinning(), 0);
    ASSERT_FALSE(model->jointLayers.empty());
    EXPECT_EQ(model->jointLayers.back(), c.layers);
    EXPECT_EQ(model->weightCounts.back(), c.layers);
    for (S3DModelBoneSpace* bone : list) EXPECT_EQ(bone->GetWeightMap().GetDenseLength(), 0u);
  }
}

TEST_F(SkinningAttackTest, BonesChangedBetweenRebuildAndMatrixUpdate) {
  AddMesh(6);
  const std::vector<float> ones(6, 1.0f);
  S3DModelBoneSpace* a = AddBone(u"a");
  S3DModelBoneSpace* b = AddBone(u"b", a);
  S3DModelBoneSpace* c = AddBone(u"c", b);
  for (S3DModelBoneSpace* bone : {a, b, c}) bone->SetWeightMap(model, 0, 0, 6, ones.data());
  a->SetLocalPosition(S3DVector{1.0, 0.0, 0.0});
  b->SetLocalPosition(S3DVector{0.0, 2.0, 0.0});
  c->SetLocalPosition(S3DVector{0.0, 0.0, 3.0});
  ASSERT_EQ(model->Rebuild(), 0);
  ASSERT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 3u);
  // Reparented to the root, detached from the tree and emptied of weights:
  // the matrices follow the bone where it now is.
  b->GetParentSpace()->RemoveSpace(b);
  model->GetRootBone().AddSpace(b);
  c->GetParentSpace()->RemoveSpace(c);
  a->SetOwnerModel(nullptr);
  // The list still holds the translations sent by Rebuild, and only those of the coming update are
  // to be counted.
  model->lastT.clear();
  model->InvalidateBoneMatrices();
  EXPECT_EQ(model->UpdateBoneMatrices(), 0);
  // The mesh keeps the three bindings of the last rebuild until the next one, so a matrix is sent
  // for every one of them, even for the bone outside the tree and the one without weights.
  ASSERT_EQ(model->lastT.size(), 3u);
  EXPECT_FALSE(model->IsBoneMatrixDirty());
  ModelTest::LoggingTarget target;
  model->InvalidateBoneMatrices();
  EXPECT_EQ(model->RenderBufferTo(&target, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, -1, 0, nullptr, nullptr), 0);
  // The next rebuild binds only the bones still in the tree with weights.
  EXPECT_EQ(model->RebuildSkinning(), 0);
  // a has lost its weights and c its place in the tree, which leaves b, now directly under the
  // root.
  ASSERT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings[0].pBone, b);
  S3DFloatMatrix r[3];
  S3DFloatVector t[3];
  EXPECT_EQ(model->GetBoneMatrix(0, 1, r, t), 1u);
  // The translation is b's own local offset of 2 along y.
  EXPECT_EQ(t[0].y, 2.0f);
  // Rebuilt the same way twice (layered), then with no bone left: the mesh
  // is no longer skinned by stale matrices.
  g_forceLayeredBoneWeights = true;
  EXPECT_EQ(model->RebuildSkinning(), 0);
  EXPECT_EQ(model->RebuildSkinning(), 0);
  EXPECT_EQ(model->GetBoneMatrix(0, 1, r, t), 1u);
  // This takes the weights of the last bound bone. The rebuild then has nothing to bind and must
  // still reach the device, or the matrices of the step before would go on moving the mesh.
  b->SetOwnerModel(nullptr);
  EXPECT_EQ(model->RebuildSkinning(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 0u);
  EXPECT_EQ(model->GetBoneMatrix(0, 1, r, t), 0u);
}

TEST_F(SkinningAttackTest, EmptyAndOddRecordsDoNotBreakTheRebuild) {
  AddMesh(4);
  const std::vector<float> ones(4, 1.0f);
  S3DModelBoneSpace* a = AddBone(u"a");
  a->SetWeightMap(model, 0, 0, 4, ones.data());
  a->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());  // already bound: unchanged
  // Neither -1 nor INT32_MAX names a mesh. The rebuild has to pass over such records, so the mesh
  // ends up with one binding.
  a->SetMeshMatrices(-1, S4DFloatMatrix(), S4DFloatMatrix());
  a->SetMeshMatrices(INT32_MAX, S4DFloatMatrix(), S4DFloatMatrix());
  a->CopyBinding(0, 0);
  a->CopyBinding(5, 0);  // no such record
  EXPECT_EQ(model->RebuildSkinning(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 1u);
  // A weight map emptied after binding gives no dense copy.
  a->GetWeightMap().Clear();
  // The map was emptied directly, so the bone still lists the mesh. The rebuild must look at the
  // weights and not only at that list.
  EXPECT_EQ(model->RebuildSkinning(), 0);
  EXPECT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 0u);
}

// ---- Markers ----

class MarkerAttackTest : public HeapBalancedTest {};

TEST_F(MarkerAttackTest, OddNumberTextsKeepOrTakeSoundValues) {
  // 1e400 is too large for a double as well, while 1e39 fits a double and overflows only as a
  // float, so both steps of a conversion are covered. A text must be a number from end to end:
  // 1.5x is not read as 1.5, nor 0x10 as 16, though leading blanks are allowed.
  struct Case {
    const char16_t* text;
    float value;
  } cases[] = {
      // Beyond the float range: infinite, as the text says.
      {u"1e400", kInf}, {u"-1e400", -kInf}, {u"1e39", kInf},
      // Not a number: the current value stays.
      {u"nan", 7.0f}, {u"", 7.0f}, {u"1.5x", 7.0f}, {u"0x10", 7.0f},
      {u"  2.5", 2.5f}, {u"3e38", 3e38f}, {u"-0", -0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Marker m;
    // The preset 7 shows whether a text was refused, since a refused text leaves the field as it
    // was.
    m.x = 7.0f;
    MSystem::SXMLDocument e;
    e.SetTag(u"position");
    e.SetAttrString(u"x", c.text);
    EXPECT_EQ(m.ReadXML(e), 0);
    EXPECT_EQ(m.x, c.value);
    // Written and read again: the same value.
    m.WriteXML();
    Marker back;
    // WriteXML puts the fields into the marker's own element, which is read here as if it came
    // from a file. An infinite value has to survive that trip too.
    back.ReadXML(m.element);
    EXPECT_EQ(back.x, m.x);
  }
  // Both ends of the 32-bit range are accepted, and one step beyond either gives -1. Plain
  // wrapping would instead turn 2147483648 into INT32_MIN, an index the text never named.
  struct Index {
    const char16_t* text;
    int32_t want;
  } indices[] = {{u"2147483647", INT32_MAX}, {u"2147483648", -1}, {u"-2147483649", -1},
                 {u"99999999999999999999999", -1}, {u"-2147483648", INT32_MIN}, {u"15", 15}};
  for (const Index& c : indices) {
    Marker m;
    MSystem::SXMLDocument e;
    e.SetTag(u"collider");
    e.SetAttrString(u"collider_index", c.text);
    m.ReadXML(e);
    EXPECT_EQ(m.collider_index, c.want);
  }
}

TEST_F(MarkerAttackTest, NamesOutsideTheBmpAndLoneSurrogatesRoundTrip) {
  S3DModelBuffer model;
  // The first name holds a full surrogate pair, D83D DE00, and the next two hold one half each,
  // which is not valid UTF-16 and is easily lost in a conversion. Two equal names and an empty one
  // follow.
  const std::u16string names[] = {u"\U0001F600hand", std::u16string(1, char16_t(0xD800)) + u"x",
                                  u"y" + std::u16string(1, char16_t(0xDC00)), u"dup", u"dup", u""};
  for (const std::u16string& name : names) {
    auto* m = new Marker;
    m->ref_bone.SetString((name + u"bone").c_str());
    m->element.SetAttrString(u"note", name.c_str());
    model.AddMarkerAs(name.c_str(), m);
  }
  MSystem::SXMLDocument node;
  ASSERT_EQ(model.WriteMarkersXML(node), 0);
  S3DModelBuffer other;
  ASSERT_EQ(other.ReadMarkersXML(node), 0);
  // The count is compared with that of the source model and not with 6, so the test does not
  // depend on how AddMarkerAs treats equal names.
  ASSERT_EQ(other.GetMarkerCount(), model.GetMarkerCount());
  for (uint32_t i = 0; i < model.GetMarkerCount(); ++i) {
    const Marker* m = other.GetMarkerAs(model.GetMarkerIdentityAt(i));
    ASSERT_NE(m, nullptr);
    // The expected bone name is built from the marker's identity. Two markers called dup would
    // carry the same bone name, so it does not matter which of them the lookup returns.
    EXPECT_TRUE(m->ref_bone == std::u16string(model.GetMarkerIdentityAt(i)).append(u"bone").c_str());
  }
  // Markers naming missing bones draw at the model's origin.
  ModelTest::LoggingTarget target;
  S3DVector at;
  float radius = 0.0f;
  S3DMatrix m;
  S3DVector p;
  model.CalcMarkerMatrix(at, radius, m, p, model.GetMarkerAt(0));
  EXPECT_EQ(radius, 1.0f);
}

}  // namespace

namespace s3d_model_skinning_attack_test {

TEST_F(SkinningAttackTest, CompactingABoneWithoutAModelKeepsItsWeights) {
  // The bone is a local of the test and is not added to the model, so it is destroyed before
  // TearDown deletes the model it later belongs to.
  S3DModelBoneSpace bone;
  bone.ExtendRange(100, 300);
  const std::vector<float> w(300, 0.5f);
  bone.Write(150u, w.data(), 10);
  // Without a model there are no meshes to align to, so the range shrinks from 100 to 399 down to
  // the ten vertices written, 150 to 159.
  bone.CompactWeightMap();
  EXPECT_EQ(bone.GetWeightBase(), 150u);
  EXPECT_EQ(bone.GetWeightLength(), 10u);
  EXPECT_EQ(bone.GetWeight(155), 0.5f);
  // With its model the map is laid over the meshes it touches and bound.
  AddMesh(400);
  bone.SetOwnerModel(model);
  bone.ExtendRange(100, 300);
  bone.Write(150u, w.data(), 10);
  // The same ten weights now lie in a mesh of vertices 0 to 399, so the range grows to the whole
  // mesh instead of shrinking, and the mesh is bound.
  bone.CompactWeightMap();
  EXPECT_EQ(bone.GetWeightBase(), 0u);
  EXPECT_EQ(bone.GetWeightLength(), 400u);
  EXPECT_EQ(bone.GetWeight(155), 0.5f);
  uint32_t count = 0;
  bone.GetBindings(count);
  EXPECT_EQ(count, 1u);
}

}  // namespace

#include <atomic>
#include <thread>

namespace s3d_model_skinning_attack_test {

TEST_F(SkinningAttackTest, InstancesSkinWhileTheReferenceRebuilds) {
  AddMesh(8);
  AddMesh(8);
  const std::vector<float> ones(16, 1.0f);
  S3DModelBoneSpace* a = AddBone(u"a");
  S3DModelBoneSpace* b = AddBone(u"b", a);
  a->SetWeightMap(model, 0, 0, 16, ones.data());
  b->SetWeightMap(model, 8, 8, 8, ones.data());
  ASSERT_EQ(model->Rebuild(), 0);
  {
    // Both instances refer to the shared model, so the block ends their lives before TearDown
    // deletes it.
    S3DModelBuffer first, second;
    ASSERT_EQ(first.AttachReferenceModel(model), 0);
    ASSERT_EQ(second.AttachReferenceModel(model), 0);
    ASSERT_EQ(first.Rebuild(), 0);
    ASSERT_EQ(second.Rebuild(), 0);
    std::atomic<bool> stop{false};
    std::thread rebuilder([&] {
      for (int i = 0; i < 60; ++i) {
        g_forceLayeredBoneWeights = i % 2;  // another layout every time: the meshes are made again
        model->RebuildSkinning();
        model->Rebuild();
      }
      // This is set after the last rebuild, so the skinning threads run for as long as the
      // reference is changing and then stop by themselves.
      stop = true;
    });
    // Each thread moves bones of its own instance only. What the threads share is the reference
    // model, so its locking is what the test puts under load. Results are not looked at in the
    // loop, as they depend on timing.
    auto skin = [&stop](S3DModelBuffer* instance) {
      S3DModelBoneSpace* bone = instance->GetBoneAs(u"b");
      for (int i = 0; !stop; ++i) {
        bone->SetLocalPosition(S3DVector{0.0, double(i % 7), 0.0});
        instance->InvalidateBoneMatrices();
        instance->UpdateBoneMatrices();
        instance->UpdateReferenceVariant();
      }
    };
    std::thread one(skin, &first), two(skin, &second);
    rebuilder.join();
    one.join();
    two.join();
    g_forceLayeredBoneWeights = false;
    // All threads are joined by now, so these calls show that the reference and an instance still
    // work after the changes of layout.
    EXPECT_EQ(model->RebuildSkinning(), 0);
    EXPECT_EQ(first.RebuildSkinning(), 0);
    EXPECT_EQ(first.UpdateReferenceVariant(), 0);
  }
}

}  // namespace

namespace s3d_model_skinning_attack_test {

// A bone listing the same mesh twice (a file may say so) binds to it once:
// its weights are locked and handed over once, not from a freed copy.
TEST_F(SkinningAttackTest, ABindingListedTwiceBindsOnce) {
  AddMesh(6);
  const float w[6] = {1.0f, 0.5f, 0.25f, 0.0f, 0.75f, 1.0f};
  S3DModelBoneSpace* a = AddBone(u"a");
  S3DModelBoneSpace* b = AddBone(u"b");
  a->SetWeightMap(model, 0, 0, 6, w);
  b->SetWeightMap(model, 0, 0, 6, w);
  S4DFloatMatrix shift;
  shift.m[0][3] = 3.0f;
  S3DBoneMeshBinding twice;
  twice.iMesh = 0;
  twice.matrix1 = shift;
  // SetWeightMap has already bound the mesh, so with the two records added here the bone lists
  // mesh 0 three times.
  a->GetMeshBindings().Add(twice);
  a->GetMeshBindings().Add(twice);
  for (bool layered : {false, true}) {
    g_forceLayeredBoneWeights = layered;
    model->weightCounts.clear();
    EXPECT_EQ(model->Rebuild(), 0);
    const MSystem::SArray<S3DModelBuffer::BoneBinding>& bound = model->GetPrimitiveRecord(0)->boneBindings;
    // Two bindings are expected, one per bone and in the order the bones were added. The test runs
    // with and without forced layers, since each way hands the weights over differently.
    ASSERT_EQ(bound.GetLength(), 2u);
    EXPECT_EQ(bound[0].pBone, a);
    EXPECT_EQ(bound[1].pBone, b);
    EXPECT_EQ(a->GetWeightMap().GetDenseLength(), 0u);
  }
}

}  // namespace

namespace s3d_model_skinning_attack_test {

class BitsContext : public ModelTest::SphereContext, public S3DMarkerRenderInterface {
 public:
  // Pushes count up and pops count down, so a depth of 0 after a draw means that the marker left
  // the transformation stack as it found it.
  int32_t PushTransformation() override {
    ++depth;
    return ModelTest::SphereContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    --depth;
    return ModelTest::SphereContext::PopTransformation();
  }
  uint32_t GetMarkerBits() override { return bits; }
  void SetMarkerBits(uint32_t b) override { bits = b; }
  int32_t DrawSphere(const S3DFloatVector&, float, uint32_t) override { return Drawn(); }
  int32_t DrawBox(const S3DFloatVector&, const S3DFloatVector&, uint32_t) override { return Drawn(); }
  int32_t DrawTube(const S3DFloatVector*, uint32_t, float) override { return Drawn(); }
  // The three shapes share this function, which notes the bits in force at the moment of drawing.
  // They have to be set before the draw and put back afterwards, and the list shows the first half
  // of that.
  int32_t Drawn() {
    drawnBits.push_back(bits);
    return 0;
  }
  uint32_t bits = 0xA5A5A5A5u;
  int depth = 0;
  std::vector<uint32_t> drawnBits;
};

TEST_F(MarkerAttackTest, ColliderBitsAtTheEdgesOfBaseAndIndex) {
  // Base and index are added and the sum is taken modulo 32: 17 + 15 = 32 gives bit 0. INT32_MAX +
  // 15 must be added in more than 32 bits and gives bit 14. A negative sum, or an index outside 0
  // to 15, leaves the context's own bits in force.
  struct Case {
    int32_t base, index, shape;
    uint32_t bits;  // 0: the context's own
  } cases[] = {
      {0, 0, 0, 1u},           {0, 15, 1, 1u << 15},         {17, 15, 2, 1u},  // 32 wraps to bit 0
      {-5, 5, 0, 1u},          {-6, 5, 0, 0},                {-32, 3, 0, 0},
      {INT32_MAX, 15, 0, 1u << 14}, {INT32_MIN, 15, 0, 0},   {0, 16, 0, 0},
      {0, -1, 0, 0},           {0, INT32_MIN, 0, 0},         {0, INT32_MAX, 0, 0},
      {3, 2, 7, 1u << 5},      {3, 2, -1, 1u << 5},  // unknown shapes draw nothing
  };
  S3DModelBuffer model;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " " << c.index << " " << c.shape);
    // A new context for each case starts with known bits, depth 0 and an empty list, so the checks
    // below see this draw alone.
    BitsContext rc;
    Marker m;
    m.collider_index = c.index;
    m.shape = c.shape;
    m.ref_bone.SetString(u"\U0001F9B4missing");
    const uint32_t want = c.bits ? c.bits : rc.bits;
    EXPECT_EQ(model.DrawMarker(&rc, &m, c.base), want);
    EXPECT_EQ(rc.bits, 0xA5A5A5A5u);
    EXPECT_EQ(rc.depth, 0);
    // Shapes 0 to 2 draw exactly once. For any other shape the bits are still worked out and
    // returned, but nothing is drawn.
    if (c.shape >= 0 && c.shape <= 2) {
      ASSERT_EQ(rc.drawnBits.size(), 1u);
      EXPECT_EQ(rc.drawnBits[0], want);
    } else {
      EXPECT_TRUE(rc.drawnBits.empty());
    }
  }
}

}  // namespace

namespace s3d_model_skinning_attack_test {

// A caller editing a bone's weights through a dense lock while the model
// rebuilds keeps its buffer and its edits.
TEST_F(SkinningAttackTest, ADenseLockHeldAcrossARebuildStaysTheCallers) {
  AddMesh(8);
  const std::vector<float> half(8, 0.5f);
  S3DModelBoneSpace* a = AddBone(u"a");
  S3DModelBoneSpace* b = AddBone(u"b");
  a->SetWeightMap(model, 0, 0, 8, half.data());
  b->SetWeightMap(model, 0, 0, 8, half.data());
  float* dense = a->LockDense(2, 4);
  ASSERT_NE(dense, nullptr);
  for (bool layered : {false, true}) {
    g_forceLayeredBoneWeights = layered;
    EXPECT_EQ(model->Rebuild(), 0);
    EXPECT_EQ(model->RebuildSkinning(), 0);
    ASSERT_EQ(model->GetPrimitiveRecord(0)->boneBindings.GetLength(), 2u);
    // A second LockDense on the same map would free the caller's buffer, so the rebuild must read
    // the weights some other way while a lock is open. The unchanged start and length show that it
    // did; b was not locked by the caller and has to end up unlocked.
    EXPECT_EQ(a->GetWeightMap().GetDenseFirst(), 2u);
    EXPECT_EQ(a->GetWeightMap().GetDenseLength(), 4u);
    EXPECT_EQ(b->GetWeightMap().GetDenseLength(), 0u);
  }
  // The pointer was taken before four rebuilds and has to be valid still. Its four cells are
  // vertices 2 to 5, so vertex 3 changes to 0.25 while 1 and 6 keep 0.5.
  for (int i = 0; i < 4; ++i) dense[i] = 0.25f;
  a->UnlockDense(true);
  EXPECT_EQ(a->GetWeight(1), 0.5f);
  EXPECT_EQ(a->GetWeight(3), 0.25f);
  EXPECT_EQ(a->GetWeight(6), 0.5f);
  // Left locked when the model goes: the bone's end frees it.
  a->LockDense(0, 8);
}

}  // namespace

namespace s3d_model_skinning_attack_test {

// Nearly every cut leaves broken XML, so errors are expected here and are dropped without a
// report.
class QuietErrors : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t*) override {}
  void OnWarning(MSystem::SStringParser&, const char16_t*) override {}
};

// Marker XML cut at every length reads what it holds, never more.
TEST_F(MarkerAttackTest, TruncatedMarkerXMLReadsWhatItHolds) {
  const std::u16string text =
      u"<markers><collider id=\"hand\" shape=\"tube\" collider_index=\"4\" x=\"1e400\" radius=\"0.5\" "
      u"ref_bone=\"\U0001F9B4\"><extra a=\"1\"/></collider><position id=\"dup\" x=\"2\"/>"
      u"<position id=\"dup\" x=\"nan\"/><effector id=\"\U00010000\" q0=\"-0\" length=\"99999999999999999999\"/>"
      u"</markers>";
  // The last round uses the full length, so the whole text is read once as well and checked in
  // detail below.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    QuietErrors errors;
    MSystem::SXMLDocument doc;
    // The full text stays in memory behind the cut and only the length is shortened. A parser that
    // ran past that length would find more markers instead of crashing, which the checks below can
    // notice.
    doc.ParseText(text.c_str(), &errors, static_cast<int32_t>(cut));
    // The parsed document may be the markers element itself or a container around it, so the first
    // element among the children is used when the document is not one. A very short cut may give
    // none, and then no marker is read.
    const MSystem::SXMLDocument* root = doc.GetTagType() == MSystem::SXMLDocument::tagElement ? &doc : nullptr;
    for (uint32_t i = 0; !root && i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i) && doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement)
        root = doc.GetChildAt(i);
    S3DModelBuffer model;
    if (root) {
      EXPECT_EQ(model.ReadMarkersXML(*root), 0);
    }
    EXPECT_LE(model.GetMarkerCount(), 4u);
    for (uint32_t i = 0; i < model.GetMarkerCount(); ++i) {
      const Marker* m = model.GetMarkerAt(i);
      ASSERT_NE(m, nullptr);
      EXPECT_TRUE(m->type >= 0 && m->type < Marker::kTypeCount);
      EXPECT_TRUE(m->shape >= 0 && m->shape < Marker::kShapeCount);
      // The text holds both 1e400 and nan as x. The first may become infinite, but the second must
      // leave the field at its old value.
      EXPECT_FALSE(std::isnan(m->x));
    }
    if (cut == text.size()) {
      ASSERT_EQ(model.GetMarkerCount(), 4u);
      const Marker* hand = model.GetMarkerAs(u"hand");
      ASSERT_NE(hand, nullptr);
      EXPECT_EQ(hand->type, 3);
      EXPECT_EQ(hand->shape, 2);
      EXPECT_EQ(hand->collider_index, 4);
      // The reader has no field for the extra child, so it is kept in the marker's element and is
      // not lost when the markers are written again.
      EXPECT_EQ(hand->element.GetChildCount(), 1u);
      MSystem::SXMLDocument out;
      EXPECT_EQ(model.WriteMarkersXML(out), 0);
      EXPECT_EQ(out.GetChildCount(), 4u);
    }
  }
}

}  // namespace
