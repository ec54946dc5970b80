// Merging a bone's per-mesh weight entries into one range over the shared
// vertex arrays: growth at both ends, gaps of zeros, later entries winning,
// unusable and over-long entries.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_model_builder_weights_test {

class MergeBoneWeightsTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    // Meshes of 2, 3, 5 and 4 vertices: first vertices 0, 2, 5 and 10.
    for (uint32_t n : {2u, 3u, 5u, 4u}) AddMesh(n);
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  void AddMesh(uint32_t n) {
    std::vector<S4DFloatVector> p(n, S4DFloatVector{0.0f, 0.0f, 0.0f, 1.0f});
    for (uint32_t i = 0; i < n; ++i) p[i].x = static_cast<float>(model->GetPrimitiveRecordCount() * 100 + i);
    std::vector<S4DFloatVector> nm(n, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    // 2 % n is 0 for the mesh of two vertices and 2 for the larger ones, which keeps the third
    // index in range.
    const uint32_t tri[3] = {0, 1, 2 % n};
    ASSERT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, n, p.data(), nm.data(), nullptr, nullptr, tri), 0);
  }
  static BoneWeightEntry* Entry(int32_t primitive, std::vector<float> weights) {
    auto* e = new BoneWeightEntry;
    e->iPrimitive = primitive;
    for (float w : weights) e->weights.Add(w);
    return e;
  }
  std::vector<float> Merge(std::vector<BoneWeightEntry*> entries, BoneWeightRange& range) {
    S3DModelBuilder::MergeBoneWeights(range, model, entries.data(), static_cast<uint32_t>(entries.size()));
    // The entries are gone before the range is read, so the range must hold weights of its own.
    for (BoneWeightEntry* e : entries) delete e;
    return std::vector<float>(range.weights.GetData(), range.weights.GetData() + range.weights.GetLength());
  }
  int32_t FirstVertex(int32_t mesh) const { return model->GetPrimitiveRecord(mesh)->iFirstPosition; }
  int32_t FirstNormal(int32_t mesh) const { return model->GetPrimitiveRecord(mesh)->iFirstNormal; }
  S3DModelBuffer* model = nullptr;
};

TEST_F(MergeBoneWeightsTest, GrowsAtTheFrontWithZerosForAnEarlierMesh) {
  ASSERT_EQ(FirstVertex(3), 10);
  ASSERT_EQ(FirstVertex(1), 2);
  BoneWeightRange range;
  // Mesh 3 opens the range at vertex 10. Mesh 1 then starts at 2, so eight places are put in
  // front: three for its weights and five zeros for mesh 2, which covers vertices 5 to 9.
  const auto w = Merge({Entry(3, {1, 2, 3, 4}), Entry(1, {5, 6, 7})}, range);
  EXPECT_EQ(w, (std::vector<float>{5, 6, 7, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(range.iFirstVertex, 2);
  EXPECT_EQ(range.iFirstNormal, FirstNormal(1));
}

TEST_F(MergeBoneWeightsTest, GrowsAtTheBackAndLaterEntriesOverwrite) {
  BoneWeightRange range;
  // The third entry has only two weights, so it replaces those of vertices 2 and 3 and leaves the
  // 7 on vertex 4.
  const auto w = Merge({Entry(1, {5, 6, 7}), Entry(3, {1, 2, 3, 4}), Entry(1, {9, 9})}, range);
  EXPECT_EQ(w, (std::vector<float>{9, 9, 7, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(range.iFirstVertex, 2);
}

TEST_F(MergeBoneWeightsTest, UnusableEntriesContributeNothing) {
  struct Case {
    const char* what;
    // The fixture has meshes 0 to 3, so 4 is the first number out of range. In the last case only
    // mesh 2 counts, and its first vertex is 5.
    std::vector<int32_t> primitives;  // each with weights {1}
    std::vector<float> expected;
    int32_t first;
  };
  const Case cases[] = {
      {"negative", {-1}, {}, 0},
      {"past the end", {4}, {}, 0},
      {"huge", {INT32_MAX}, {}, 0},
      {"bad then good", {-5, 2, 99}, {1}, 5},
  };
  for (const Case& c : cases) {
    std::vector<BoneWeightEntry*> entries;
    for (int32_t p : c.primitives) entries.push_back(Entry(p, {1}));
    BoneWeightRange range;
    const auto w = Merge(entries, range);
    EXPECT_EQ(w, c.expected) << c.what;
    if (!c.expected.empty()) {
      EXPECT_EQ(range.iFirstVertex, c.first) << c.what;
    }
  }
}

TEST_F(MergeBoneWeightsTest, AnEmptyFirstEntryLeavesTheRangeForTheNext) {
  BoneWeightRange range;
  // Had the empty entry fixed the start at vertex 10, the range would have grown back to 5 and
  // ended in three zeros for vertices 7 to 9.
  const auto w = Merge({Entry(3, {}), Entry(2, {1, 2})}, range);
  EXPECT_EQ(w, (std::vector<float>{1, 2}));
  EXPECT_EQ(range.iFirstVertex, 5);
}

TEST_F(MergeBoneWeightsTest, AnEntryLongerThanItsMeshIsClamped) {
  BoneWeightRange range;
  // Mesh 0 has 2 vertices; the rest would land on mesh 1's vertices.
  const auto w = Merge({Entry(1, {5, 6, 7}), Entry(0, {1, 2, 3, 3, 3, 3, 3, 3, 3, 3})}, range);
  // Of the ten weights only 1 and 2 have a vertex in mesh 0. Without the limit, the 3s would
  // overwrite 5, 6 and 7 at vertices 2 to 4.
  EXPECT_EQ(w, (std::vector<float>{1, 2, 5, 6, 7}));
  EXPECT_EQ(range.iFirstVertex, 0);
}

TEST_F(MergeBoneWeightsTest, NoEntriesNullEntriesAndNullModelLeaveTheRangeEmpty) {
  BoneWeightRange range;
  // The count of 5 has no array behind it, so the null pointer must be caught before any entry is
  // read.
  S3DModelBuilder::MergeBoneWeights(range, model, nullptr, 5);
  EXPECT_TRUE(range.IsEmpty());
  const BoneWeightEntry* none[2] = {nullptr, nullptr};
  S3DModelBuilder::MergeBoneWeights(range, model, none, 2);
  EXPECT_TRUE(range.IsEmpty());
  BoneWeightEntry* one = Entry(1, {1});
  // The entry is usable, but without a model there is no first vertex to place it at.
  S3DModelBuilder::MergeBoneWeights(range, nullptr, &one, 1);
  delete one;
  EXPECT_TRUE(range.IsEmpty());
}

}  // namespace
}  // namespace MirelGL
