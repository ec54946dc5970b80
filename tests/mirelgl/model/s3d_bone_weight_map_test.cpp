// The bone weight map's range operations and the bone's weight map and
// mesh bindings: widening to the meshes a range touches, the bind
// threshold, compaction, the binding list and the weight queries.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_bone_weight_map_test {

using namespace MirelGL;

// Checks sparse bone weights on two levels. The first tests drive a bare S3DBoneWeightMap, whose
// range [base, base + length) is separate from the blocks that store values, so a range can exist
// with no block present. The later ones go through a bone in a model of three ten-vertex meshes,
// where setting weights widens the range to whole meshes and builds the list of mesh bindings.
// Most tests run a table of cases with the expected base and length, then read back single
// weights. Both fixtures build on HeapBalancedTest, and some tests also count heap or map blocks.
class WeightMapTest : public HeapBalancedTest {};

// A map over [first, first + length) with weight 0.25 + i / 1000 at every
// i of the range.
void FillRange(S3DBoneWeightMap& map, uint32_t first, uint32_t length) {
  // The range has to come first, because Set refuses an index outside it. A failed ASSERT leaves
  // only this helper, not the test that called it.
  map.ResetRange(first, length);
  for (uint32_t i = first; i < first + length; ++i) ASSERT_TRUE(map.Set(i, 0.25f + float(i) / 1000.0f));
}

// The same expression as in FillRange, so the results can be compared with exact equality. It is
// at least 0.25, which tells a lost weight from the 0 of a newly covered vertex.
float Expected(uint32_t i) { return 0.25f + float(i) / 1000.0f; }

// The new range runs from the smaller first to the larger end: [300, 500) extended by [44, 54)
// becomes [44, 500), length 456.
TEST_F(WeightMapTest, ExtendRangeKeepsEveryWeightAtItsVertex) {
  struct Case {
    uint32_t first, length, extendFirst, extendLength, wantFirst, wantLength;
  } cases[] = {
      {100, 50, 90, 5, 90, 60},     // first moves down by less than a block
      {100, 50, 0, 1, 0, 150},      // by almost a block
      {300, 200, 44, 10, 44, 456},  // across blocks, weights spanning two blocks
      {100, 50, 120, 100, 100, 120},
      {100, 50, 110, 5, 100, 50},  // inside: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extendFirst);
    S3DBoneWeightMap map;
    FillRange(map, c.first, c.length);
    map.ExtendRange(c.extendFirst, c.extendLength);
    EXPECT_EQ(map.GetBase(), c.wantFirst);
    EXPECT_EQ(map.GetLength(), c.wantLength);
    // Weights belong to vertex numbers, not to offsets from the base. When the base drops from 300
    // to 44, the weight of vertex 300 goes from offset 0 to offset 256 and must still be found
    // under 300.
    for (uint32_t i = c.wantFirst; i < c.wantFirst + c.wantLength; ++i)
      ASSERT_EQ(map.Get(i), i >= c.first && i < c.first + c.length ? Expected(i) : 0.0f) << i;
  }
}

// An empty map has no range to join with. Joining [0, 0) and [1000, 1020) would give base 0 and
// length 1020 instead.
TEST_F(WeightMapTest, EmptyMapTakesTheExtendedRange) {
  S3DBoneWeightMap map;
  map.ExtendRange(1000, 20);
  EXPECT_EQ(map.GetBase(), 1000u);
  EXPECT_EQ(map.GetLength(), 20u);
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
}

TEST_F(WeightMapTest, SetFreesEmptiedBlocksAndIgnoresIndicesOutsideTheRange) {
  S3DBoneWeightMap map;
  map.ResetRange(100, 300);
  // The count covers the whole global heap, so nothing placed between here and the comparison may
  // allocate from it.
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  EXPECT_TRUE(map.Set(200, 0.0f));  // zero into an absent block allocates nothing
  // A value this small is treated like zero: the call succeeds, but no block is made for it.
  EXPECT_TRUE(map.Set(201, 1e-7f));
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
  ASSERT_TRUE(map.Set(230, 0.5f));
  EXPECT_EQ(map.CountPresentBlocks(), 1u);
  EXPECT_TRUE(map.Set(230, 0.0f));
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
  EXPECT_EQ(map.Get(230), 0.0f);
  // Outside the range: nothing stored, no block made, no slot added.
  const uint32_t slots = map.GetBlockCount();
  // 99 and 400 are the direct neighbours of the range [100, 400). The last index would need a huge
  // block table if Set grew the map to reach it.
  for (uint32_t i : {0u, 99u, 400u, 4000000000u}) {
    EXPECT_FALSE(map.Set(i, 0.75f)) << i;
    EXPECT_EQ(map.Get(i), 0.0f) << i;
  }
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
  EXPECT_EQ(map.GetBlockCount(), slots);
}

// Only positive weights above the threshold hold the range open; negative ones do not, whatever
// their size. Weights at 130 and 300 leave 300 - 130 + 1 = 171 vertices, while -1.0 at 141 is cut
// off behind 0.5 at 140.
TEST_F(WeightMapTest, TrimShrinksToTheValuesAboveTheThreshold) {
  struct Case {
    std::vector<std::pair<uint32_t, float>> values;
    uint32_t wantFirst, wantLength;
  } cases[] = {
      {{}, 0, 0},
      {{{120, -0.5f}, {130, 1e-7f}, {300, -2.0f}}, 0, 0},  // nothing counts: empty, first 0
      {{{130, 0.5f}, {300, 0.25f}}, 130, 171},
      {{{110, -0.5f}, {140, 0.5f}, {141, -1.0f}}, 140, 1},
      {{{499, 1.0f}}, 499, 1},
  };
  for (const Case& c : cases) {
    S3DBoneWeightMap map;
    map.ResetRange(100, 400);
    for (auto [i, w] : c.values) ASSERT_TRUE(map.Set(i, w));
    map.Trim();
    EXPECT_EQ(map.GetBase(), c.wantFirst);
    EXPECT_EQ(map.GetLength(), c.wantLength);
    for (auto [i, w] : c.values) {
      // Values outside the trimmed range are skipped here, since the trim is meant to drop them.
      if (i >= c.wantFirst && i < c.wantFirst + c.wantLength) {
        EXPECT_EQ(map.Get(i), w) << i;
      }
    }
    if (c.wantLength == 0) {
      EXPECT_EQ(map.CountPresentBlocks(), 0u);
    }
  }
}

// An amount larger than the length is ignored, not clamped. The back goes first: with {300, 200}
// the 400 vertices become 200, and a front of 300 no longer fits. Removing all 400 keeps base 100,
// whereas Trim sets the base of an emptied map to 0.
TEST_F(WeightMapTest, ShrinkDropsFrontAndBackWhenTheLengthAllows) {
  struct Case {
    uint32_t front, back, wantFirst, wantLength;
  } cases[] = {
      {10, 5, 110, 385}, {0, 130, 100, 270}, {200, 0, 300, 200}, {0, 400, 100, 0},
      {500, 0, 100, 400},  // front too large: kept
      {0, 401, 100, 400},  // back too large: kept
      {300, 200, 100, 200},  // back first, then the front fits no more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front * 1000 + c.back);
    S3DBoneWeightMap map;
    FillRange(map, 100, 400);
    map.Shrink(c.front, c.back);
    EXPECT_EQ(map.GetBase(), c.wantFirst);
    EXPECT_EQ(map.GetLength(), c.wantLength);
    // Runs past both ends of the range, where Get has to answer 0.
    for (uint32_t i = 0; i < 600; ++i)
      ASSERT_EQ(map.Get(i), i >= c.wantFirst && i < c.wantFirst + c.wantLength ? Expected(i) : 0.0f) << i;
    // Values past the end are gone from the blocks too: widening again
    // shows zeros there.
    map.ExtendRange(0, 600);
    for (uint32_t i = c.wantFirst + c.wantLength; i < 600; ++i) ASSERT_EQ(map.Get(i), 0.0f) << i;
  }
}

TEST_F(WeightMapTest, WriteAndReadClipToTheRange) {
  S3DBoneWeightMap map;
  map.ResetRange(100, 200);
  std::vector<float> values(300);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = 1.0f + float(i);
  // The return value is the number of weights stored. The source is offset by the clipped front:
  // vertex 100 takes values[100 - 50], which is 51.
  EXPECT_EQ(map.Write(50, values.data(), 300), 200u);  // [100, 300) of [50, 350)
  EXPECT_EQ(map.Get(100), values[50]);
  EXPECT_EQ(map.Get(299), values[249]);
  // This span ends where the range begins and the next begins where the range ends; touching is
  // not overlapping, so both store nothing.
  EXPECT_EQ(map.Write(0, values.data(), 100), 0u);
  EXPECT_EQ(map.Write(300, values.data(), 10), 0u);
  // Filled with -1 to show that Read writes zeros past the end of the range instead of leaving
  // those entries alone.
  std::vector<float> out(50, -1.0f);
  map.Read(280, out.data(), 50);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(out[i], i < 20 ? values[230 + i] : 0.0f) << i;
  // Zeros written over a whole block free it.
  std::vector<float> zeros(200, 0.0f);
  EXPECT_EQ(map.Write(100, zeros.data(), 200), 200u);
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
  uint32_t first = 90, count = 5;
  // Clip changes its arguments in place: [90, 95) lies wholly in front of the range, so the count
  // drops to 0.
  EXPECT_FALSE(map.Clip(first, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(WeightMapTest, DenseLockCopiesTheRangeAndWritesBackOnRequest) {
  S3DBoneWeightMap map;
  FillRange(map, 100, 300);
  // [0, 100) stops just short of the range, so there is nothing to copy and the lock gives null.
  EXPECT_EQ(map.LockDense(0, 100), nullptr);
  EXPECT_EQ(map.GetDenseLength(), 0u);
  EXPECT_EQ(map.LockDense(400, 50), nullptr);
  // [350, 450) is clipped to the range's end at 400, which leaves 50 entries. The caller must use
  // GetDenseLength, not the length it asked for.
  float* dense = map.LockDense(350, 100);
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(map.GetDenseFirst(), 350u);
  EXPECT_EQ(map.GetDenseLength(), 50u);
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(dense[i], Expected(350 + i));
  dense[0] = 0.125f;
  map.UnlockDense(false);
  // Unlocking with false discards the edit; the same edit is stored further down, when the unlock
  // passes true.
  EXPECT_EQ(map.Get(350), Expected(350));
  EXPECT_EQ(map.GetDenseLength(), 0u);
  dense = map.LockDense(350, 2);
  ASSERT_NE(dense, nullptr);
  dense[0] = 0.125f;
  map.UnlockDense(true);
  EXPECT_EQ(map.Get(350), 0.125f);
  // A copy takes the blocks, never the dense buffer.
  map.LockDense(100, 10);
  // The source is still locked at this point, so it has a dense buffer that the copy could wrongly
  // take over.
  S3DBoneWeightMap copy(map);
  EXPECT_EQ(copy.GetDenseLength(), 0u);
  EXPECT_EQ(copy.CountPresentBlocks(), map.CountPresentBlocks());
  EXPECT_EQ(copy.Get(350), 0.125f);
}

TEST_F(WeightMapTest, ClearTailDropsWhatSetWeightStoredPastTheEnd) {
  S3DBoneWeightMap map;
  map.ResetRange(0, 10);
  // Unlike Set, SetWeight takes the value before the index and stores past the end of the range
  // without widening it.
  ASSERT_TRUE(map.SetWeight(0.5f, 20));   // same block, past the end
  ASSERT_TRUE(map.SetWeight(0.5f, 300));  // a block of its own
  EXPECT_EQ(map.CountPresentBlocks(), 2u);
  map.ClearTail();
  EXPECT_EQ(map.CountPresentBlocks(), 0u);
  // Widening brings 20 and 300 into the range, where anything ClearTail had left in the blocks
  // would show.
  map.ExtendRange(0, 400);
  EXPECT_EQ(map.Get(20), 0.0f);
  EXPECT_EQ(map.Get(300), 0.0f);
}

// ---- The bone's weights and bindings ----

class BoneWeightsTest : public HeapBalancedTest {
 protected:
  // Meshes of 10 vertices each: mesh m holds positions and normals
  // [10 m, 10 m + 10).
  void SetUp() override {
    // The base is set up before the model is made and torn down after it is deleted, so the
    // model's allocations fall between the two.
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    for (int m = 0; m < 3; ++m) {
      std::vector<S4DFloatVector> p = ModelTest::Grid(10, float(m));
      std::vector<S4DFloatVector> n(10, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
      const uint32_t tri[3] = {0, 1, 2};
      ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 10, p.data(), n.data(), nullptr, nullptr, tri), 0);
    }
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  S3DModelBoneSpace* AddBone(const char16_t* name, S3DModelBoneSpace* parent = nullptr) {
    auto* bone = new S3DModelBoneSpace;
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // The meshes come in the order of the binding list, so comparing with a vector checks the order
  // as well.
  static std::vector<int32_t> Meshes(const S3DModelBoneSpace& bone) {
    uint32_t n = 0;
    const S3DBoneMeshBinding* b = bone.GetBindings(n);
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(b[i].iMesh);
    return out;
  }
  S3DModelBuffer* model = nullptr;
};

// Widening follows the vertices given, binding follows their weights. [9, 11) touches vertex 9 of
// mesh 0 and vertex 10 of mesh 1, so the range becomes [0, 20); with weight 0 at vertex 9, only
// mesh 1 is bound.
TEST_F(BoneWeightsTest, SetWeightMapWidensToTouchedMeshesAndBindsAboveTheThreshold) {
  struct Case {
    uint32_t first, count;
    std::vector<float> weights;
    uint32_t wantBase, wantLength;
    std::vector<int32_t> wantMeshes;
  } cases[] = {
      {12, 3, {1e-5f, 1e-6f, 0.0f}, 10, 10, {}},             // stored, no binding
      {9, 3, {0.5f, 0.0f, 0.25f}, 0, 20, {0, 1}},            // mesh 0 touched at its last vertex
      {9, 2, {0.0f, 0.5f}, 0, 20, {1}},                      // mesh 0 widened, but not bound
      {0, 30, std::vector<float>(30, 0.5f), 0, 30, {0, 1, 2}},
      {25, 2, {0.75f, 0.75f}, 20, 10, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    S3DModelBoneSpace* bone = AddBone(u"b");
    bone->SetWeightMap(model, c.first, c.first, c.count, c.weights.data());
    EXPECT_EQ(bone->GetOwnerModel(), model);
    EXPECT_EQ(bone->GetWeightBase(), c.wantBase);
    EXPECT_EQ(bone->GetWeightLength(), c.wantLength);
    EXPECT_EQ(Meshes(*bone), c.wantMeshes);
    for (uint32_t i = c.wantBase; i < c.wantBase + c.wantLength; ++i) {
      const bool given = i >= c.first && i < c.first + c.count;
      // Weights too small to bind a mesh, such as 1e-5, must still read back exactly.
      EXPECT_EQ(bone->GetWeight(i), given ? c.weights[i - c.first] : 0.0f) << i;
    }
    uint32_t n = 0;
    const S3DBoneMeshBinding* b = bone->GetBindings(n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_FALSE(b[i].matrix1 != S4DFloatMatrix()) << "identity";
  }
}

TEST_F(BoneWeightsTest, NormalRangeWidensThePositionRangeToo) {
  // Normals [15, 17) overlap mesh 1's [10, 20): the front grows by 15, the
  // positions start at mesh 1's 10 and the back grows with mesh 1's
  // normal end (3); the positions then overlap mesh 2, whose normal end
  // adds 10 more.
  S3DModelBoneSpace* bone = AddBone(u"b");
  const float w[2] = {0.5f, 0.5f};
  bone->SetWeightMap(model, 25, 15, 2, w);
  EXPECT_EQ(bone->GetWeightBase(), 10u);
  // 2 given + 15 in front + 3 behind + 10 for mesh 2 makes 30, so the range [10, 40) runs past the
  // model's 30 vertices.
  EXPECT_EQ(bone->GetWeightLength(), 30u);
  EXPECT_EQ(bone->GetWeight(25), 0.5f);
  // Mesh 1 lies inside the range but is not bound, since the weights sit at vertices 25 and 26 of
  // mesh 2.
  EXPECT_EQ(Meshes(*bone), (std::vector<int32_t>{2}));
  // A null model clears everything.
  bone->SetWeightMap(nullptr, 0, 0, 2, w);
  EXPECT_EQ(bone->GetWeightLength(), 0u);
  EXPECT_TRUE(Meshes(*bone).empty());
}

TEST_F(BoneWeightsTest, CompactWeightMapRebuildsFromWhatRemains) {
  S3DModelBoneSpace* bone = AddBone(u"b");
  std::vector<float> w(30, 0.0f);
  w[12] = 0.5f;
  w[13] = 0.25f;
  bone->SetWeightMap(model, 0, 0, 30, w.data());
  EXPECT_EQ(Meshes(*bone), (std::vector<int32_t>{1}));
  // The weights left are at 12 and 13; the range shrinks around them and then widens to the whole
  // of mesh 1, [10, 20).
  bone->CompactWeightMap();
  EXPECT_EQ(bone->GetWeightBase(), 10u);  // widened again to mesh 1
  EXPECT_EQ(bone->GetWeightLength(), 10u);
  EXPECT_EQ(bone->GetWeight(12), 0.5f);
  EXPECT_EQ(Meshes(*bone), (std::vector<int32_t>{1}));
  std::vector<float> zeros(30, 0.0f);
  // The bone's Write takes the values before the first index, the reverse of the order used on the
  // bare map above. The bindings are checked only after the compaction that follows.
  bone->Write(zeros.data(), 0, 30);
  bone->CompactWeightMap();
  EXPECT_EQ(bone->GetWeightLength(), 0u);
  EXPECT_TRUE(Meshes(*bone).empty());
  EXPECT_EQ(bone->GetOwnerModel(), model);
}

TEST_F(BoneWeightsTest, BindingListMatricesAndCopies) {
  S3DModelBoneSpace* bone = AddBone(u"b");
  S4DFloatMatrix a, b;
  a.SetDiagonal(2, 2, 2, 1);
  b.SetDiagonal(3, 3, 3, 1);
  bone->SetMeshMatrices(1, a, b);
  bone->SetMeshMatrices(1, b, a);  // replaces
  bone->SetMeshMatrices(2, a, a);
  EXPECT_EQ(Meshes(*bone), (std::vector<int32_t>{1, 2}));
  // The target comes first, then the source. Mesh 2 keeps its own matrix a, which is checked
  // below; an overwrite would have put b there.
  bone->CopyBinding(2, 1);  // 2 has one: nothing
  bone->CopyBinding(5, 7);  // no source: nothing
  EXPECT_EQ(Meshes(*bone), (std::vector<int32_t>{1, 2}));
  bone->CopyBinding(4, 1);
  uint32_t n = 0;
  const S3DBoneMeshBinding* list = bone->GetBindings(n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(list[2].iMesh, 4);
  EXPECT_FALSE(list[2].matrix1 != b);
  EXPECT_FALSE(list[2].matrix2 != a);
  EXPECT_FALSE(list[1].matrix1 != a);
  // Growth keeps every record.
  for (int32_t m = 10; m < 60; ++m) bone->SetMeshMatrices(m, a, b);
  // Fetched again, because a pointer taken before the list grew must not be relied on.
  list = bone->GetBindings(n);
  ASSERT_EQ(n, 53u);
  EXPECT_EQ(list[52].iMesh, 59);
  EXPECT_FALSE(list[0].matrix1 != b);
}

TEST_F(BoneWeightsTest, WeightQueriesOverABoneTree) {
  // root: weights at 3 and 12; child: at 15; grandchild: none; other: at 4.
  S3DModelBoneSpace* root = AddBone(u"root");
  S3DModelBoneSpace* child = AddBone(u"child", root);
  S3DModelBoneSpace* grandchild = AddBone(u"grandchild", child);
  S3DModelBoneSpace* other = AddBone(u"other", root);
  std::vector<float> w(20, 0.0f);
  w[3] = 0.5f;
  w[12] = 1e-8f;
  root->SetWeightMap(model, 0, 0, 20, w.data());
  // The vector can be reused because the bone keeps its own copy of the weights; the root's marks
  // at 3 and 12 below depend on that.
  std::fill(w.begin(), w.end(), 0.0f);
  w[15] = 0.5f;
  child->SetWeightMap(model, 0, 0, 20, w.data());
  grandchild->SetWeightMap(model, 0, 0, 0, nullptr);
  std::fill(w.begin(), w.end(), 0.0f);
  w[4] = 9e-9f;  // below the presence threshold
  other->SetWeightMap(model, 0, 0, 20, w.data());

  // Bit i stands for vertex first + i. With first 10, bits 2 and 5 are vertex 12 of root and
  // vertex 15 of child, so two bones count. The 1e-8 at vertex 12 is enough, the 9e-9 at vertex 4
  // is not.
  struct Case {
    uint32_t first, bits;
    std::vector<uint32_t> set;
    bool rootHas;
    uint32_t count;
    std::vector<uint32_t> rootMarks;
  } cases[] = {
      {0, 20, {}, false, 0, {3, 12}},
      {0, 0, {}, false, 0, {}},
      {0, 20, {3}, true, 1, {3, 12}},
      {10, 10, {2, 5}, true, 2, {2}},
      {0, 20, {4}, false, 0, {3, 12}},
      {100, 10, {0, 1}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first * 100 + c.bits);
    S3DBitArray vertices;
    vertices.SetLength(c.bits);
    for (uint32_t i : c.set) vertices.Set(i);
    EXPECT_EQ(root->HasWeightIn(c.first, vertices), c.rootHas);
    EXPECT_EQ(root->CountWeightedBones(c.first, vertices), c.count);
    S3DBitArray marks;
    marks.SetLength(c.bits);
    // Marks come from this bone alone: vertex 15, weighted only in child, stays unmarked. The
    // array's length limits the scan, so zero bits give false.
    EXPECT_EQ(root->MarkWeightedVertices(c.first, marks), !c.rootMarks.empty());
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < c.bits; ++i)
      if (marks.Test(i)) got.push_back(i);
    EXPECT_EQ(got, c.rootMarks);
  }
}

TEST_F(BoneWeightsTest, SetWeightKeepsTheRangeAndReadWeightsClips) {
  S3DModelBoneSpace* bone = AddBone(u"b");
  const float w[2] = {0.5f, 0.5f};
  bone->SetWeightMap(model, 10, 10, 2, w);
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  // The range is [10, 20) after widening to mesh 1. An index past its end is accepted and leaves
  // the length alone, while one below the base is refused.
  EXPECT_TRUE(bone->SetWeight(0.0f, 500));  // absent block: nothing allocated
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
  EXPECT_TRUE(bone->SetWeight(0.75f, 11));
  EXPECT_FALSE(bone->SetWeight(0.75f, 5));  // below the base
  EXPECT_EQ(bone->GetWeightBase(), 10u);
  EXPECT_EQ(bone->GetWeightLength(), 10u);
  float out[6] = {-1, -1, -1, -1, -1, -1};
  // Reads vertices 8 to 13: 8 and 9 lie in front of the base and give 0, 10 and 11 hold weights,
  // and 12 and 13 are in range but unset.
  bone->ReadWeights(out, 8, 6);
  const float want[6] = {0, 0, 0.5f, 0.75f, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

}  // namespace
