// The simple reduction modifier: triangle patches per slot named by the
// slot, repetitions held to 8, fewer triangles with more repetitions, the
// mesh untouched without an owner item.
#include "common/mirelglx/render/modifier/s3d_simple_mesh_reduction_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_simple_mesh_reduction_controller_test {

using namespace modifier_test;

// Fixture that hangs a reduction modifier on a mesh item and checks that no block outlives the
// two. The tests fill separate work editors and pass them to ApplyToMesh, which replaces their
// patches in place; the item's own editor serves as the source argument and is never filled here.
// The modifier needs that item as its owner, so SetUp adds it and processes the pending
// controllers before a test body runs.
class ReductionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = UsedBlocks();
    item = new S3DMeshEditorSerializer;
    reduction = new S3DSimpleMeshReductionController;
    item->AddController(reduction);
    item->ProcessPendingControllers();
  }
  void TearDown() override {
    // Deleting the item also frees the reduction it was given, so the count is compared only after
    // this.
    delete static_cast<S3DScene::Item*>(item);
    EXPECT_EQ(UsedBlocks(), m_before);
  }
  // A gently curved 12 x 12 sheet in slot 0 and a flat one in slot 2, a
  // seam between them.
  void Fill(Editor& e) {
    Patch* a = AddGrid(e, u"a", 12, 12, [](uint32_t c, uint32_t l) {
      return std::vector<float>{float(c), float(l), 0.01f * std::sin(0.7f * c) * std::cos(0.9f * l)};
    });
    Patch* b = AddFlatGrid(e, u"b", 12, 12, 20.0f);
    // Slot 1 stays empty, so a result named after slot 2 cannot be confused with one named after
    // patch index 1.
    b->SetLayer(2);
    const PatchPoint pair[2] = {PatchPoint(a, 0), PatchPoint(b, 0)};
    e.GetSeams().AddSeam(0, pair, 2);
  }
  uint32_t Triangles(const Editor& e) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < e.GetPatchCount(); ++i) n += e.GetPatchAt(i)->GetTriangleCount();
    return n;
  }
  uint64_t m_before = 0;
  S3DMeshEditorSerializer* item = nullptr;
  S3DSimpleMeshReductionController* reduction = nullptr;
};

TEST_F(ReductionTest, OneTrianglePatchPerSlotNamedByTheSlot) {
  EXPECT_EQ(reduction->GetScalar(0), 0.5);
  EXPECT_EQ(reduction->GetInteger(1), 1);
  EXPECT_EQ(std::u16string(reduction->GetPropertyKey(0)), u"reducing");
  EXPECT_EQ(reduction->GetPropertyFlags(0), 0x41u);
  Editor work;
  Fill(work);
  EXPECT_EQ(reduction->ApplyToMesh(&work, item->GetEditor()), &work);
  ASSERT_EQ(work.GetPatchCount(), 2u);
  EXPECT_EQ(Name(work.GetPatchAt(0)), u"reducted_0");
  EXPECT_EQ(Name(work.GetPatchAt(1)), u"reducted_2");
  for (uint32_t i = 0; i < 2; ++i) {
    const Patch* p = work.GetPatchAt(i);
    EXPECT_TRUE(p->GetFlags() & Patch::PATCH_TRIANGLE_MESH);
    EXPECT_EQ(p->GetLayer(), int32_t(2 * i));
    // The result holds its triangles directly and is no longer a grid.
    EXPECT_EQ(p->GetGridPointCount(), 0u);
    EXPECT_GT(p->GetTriangleCount(), 0u);
    // A grid of 12 x 12 points has 11 x 11 cells of two triangles, 242 in full.
    EXPECT_LT(p->GetTriangleCount(), 2u * 11 * 11) << "some triangles went";
  }
  EXPECT_EQ(work.GetSeams().GetLength(), 0u);
  EXPECT_TRUE(work.IsModified() && work.IsDataDirty());
  EXPECT_TRUE(EditorInvariants(work));
}

TEST_F(ReductionTest, TrianglesFallWithRepetitionsAndNineCountsAsEight) {
  std::vector<uint32_t> counts;
  // Each count comes from a freshly filled mesh, so passes do not add up between rounds. Indices
  // 5, 6 and 7 of counts belong to 8, 9 and 100 repetitions.
  for (int32_t r : {0, 1, 2, 3, 4, 8, 9, 100}) {
    Editor work;
    Fill(work);
    reduction->SetInteger(1, r);
    reduction->ApplyToMesh(&work, item->GetEditor());
    counts.push_back(Triangles(work));
  }
  EXPECT_EQ(counts[0], 4u * 11 * 11) << "no pass: every triangle";
  // Equal counts are allowed, since a further pass may remove nothing; a strict fall is asked only
  // from 1 to 2 repetitions.
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i], counts[i - 1]) << i;
  EXPECT_LT(counts[2], counts[1]);
  EXPECT_EQ(counts[6], counts[5]) << "9 runs as 8";
  EXPECT_EQ(counts[7], counts[5]);
  EXPECT_EQ(reduction->GetInteger(1), 100);  // stored as given
}

TEST_F(ReductionTest, NoOwnerOrNothingVisible) {
  // Never added to an item, so it has no owner and must leave the mesh as it is.
  S3DSimpleMeshReductionController alone;
  Editor work;
  Fill(work);
  work.Update(Editor::BuildOptions{});
  alone.ApplyToMesh(&work, &work);
  EXPECT_EQ(work.GetPatchCount(), 2u);
  EXPECT_FALSE(work.IsModified());
  Editor hidden;
  AddFlatGrid(hidden, u"h", 3, 3, 0, 0, Patch::PATCH_HIDDEN);
  reduction->ApplyToMesh(&hidden, item->GetEditor());
  // The hidden patch gives no triangles and is not kept either, so the mesh ends up empty.
  EXPECT_EQ(hidden.GetPatchCount(), 0u);
}

}  // namespace
}  // namespace MirelGL
