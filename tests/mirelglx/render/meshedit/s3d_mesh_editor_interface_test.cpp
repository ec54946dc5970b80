// The interface's default edits on a plain owner of one editor.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"

#include <gtest/gtest.h>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_interface_test {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorInterface;

// Only the two editor getters and UpdateMesh are supplied here, so the other owner calls in these
// tests run the interface's defaults on the editor held by value.
class PlainOwner : public S3DMeshEditorInterface {
 public:
  const S3DMeshEditor* GetEditor() const override { return &editor; }
  S3DMeshEditor* GetEditor() override { return &editor; }
  int32_t UpdateMesh() override { return 0; }
  S3DMeshEditor editor;
};

// Read before and after a scope: equal counts mean that everything allocated in between went back
// to the global heap.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Called after the setup edits, so that a flag found set later can only come from the call under
// test.
void ClearFlags(S3DMeshEditor& editor) {
  editor.ClearModified();
  editor.ClearDataDirty();
}

TEST(MeshEditorInterfaceTest, DefaultsAndPatchList) {
  // Taken before the owner exists and compared after the inner braces have destroyed it. The test
  // deletes neither patch itself, so equal counts need both the removed and the remaining one to
  // be freed elsewhere.
  const uint64_t before = UsedBlocks();
  {
    PlainOwner owner;
    EXPECT_STREQ(owner.GetClassName(), "MirelGL::S3DMeshEditorInterface");
    EXPECT_EQ(owner.GetMaterial(0), nullptr);
    MirelGL::S3DMatrix m(2, 3, 4);
    // Non-zero on entry, so the zeros expected below must be written by the call.
    MirelGL::S3DVector v{1, 2, 3};
    owner.GetGlobalTransform(m, v);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0 : 0.0);
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.y, 0.0);
    EXPECT_EQ(v.z, 0.0);

    // Added before CreatePatch, so that the layer count of 1 shows a new patch taking over the
    // editor's layers while it is still outside the list.
    owner.editor.InsertWeightLayer(0, u"w");
    Patch* a = owner.CreatePatch();
    EXPECT_EQ(owner.GetPatchCount(), 0u);  // not inserted
    EXPECT_EQ(a->GetWeightLayerCount(), 1u);
    EXPECT_EQ(a->GetSeams(), &owner.editor.GetSeams());
    FillGrid(*a, 2, 2);
    EXPECT_EQ(owner.AddPatch(a), 0u);
    Patch* b = owner.CreatePatch();
    // Inserting at 0 moves a to index 1; the order is now b, a.
    EXPECT_EQ(owner.InsertPatchAt(0, b), 0u);
    EXPECT_EQ(owner.GetPatchAt(1), a);
    EXPECT_EQ(owner.GetPatchAt(2), nullptr);
    EXPECT_EQ(owner.IndexOfPatch(a), 1);
    EXPECT_EQ(owner.IndexOfPatch(nullptr), -1);

    ClearFlags(owner.editor);
    owner.SwapPatchOrder(0, 2);  // out of range: nothing, no flag
    EXPECT_EQ(owner.GetPatchAt(0), b);
    EXPECT_FALSE(owner.editor.IsDataDirty());
    // Reordering marks the data dirty but not modified, unlike the line and column edits, which
    // set both.
    owner.SwapPatchOrder(0, 1);
    EXPECT_EQ(owner.GetPatchAt(0), a);
    EXPECT_TRUE(owner.editor.IsDataDirty());
    EXPECT_FALSE(owner.editor.IsModified());
    // After the swap index 1 holds b, so a is the patch that stays.
    owner.RemovePatchAt(1);
    EXPECT_EQ(owner.GetPatchCount(), 1u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Every line or column edit sets both change flags, also when the patch
// refuses it.
TEST(MeshEditorInterfaceTest, LineAndColumnEditsSetBothFlags) {
  struct Case {
    const char* name;
    void (*edit)(S3DMeshEditorInterface&, Patch*);
    // Size expected after the edit of a grid of 3 by 3.
    uint32_t columns, lines;
  };
  const Case cases[] = {
      {"insert line", [](S3DMeshEditorInterface& o, Patch* p) { o.InsertLine(p, 1, 0.5f); }, 3, 4},
      {"insert column", [](S3DMeshEditorInterface& o, Patch* p) { o.InsertColumn(p, 1, 0.5f); }, 4, 3},
      {"remove line", [](S3DMeshEditorInterface& o, Patch* p) { o.RemoveLine(p, 0); }, 3, 2},
      {"remove line at the count", [](S3DMeshEditorInterface& o, Patch* p) { o.RemoveLine(p, 3); }, 3, 3},
      {"remove column", [](S3DMeshEditorInterface& o, Patch* p) { o.RemoveColumn(p, 2); }, 2, 3},
      {"swap line", [](S3DMeshEditorInterface& o, Patch* p) { o.SwapLine(p, 0, 2); }, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainOwner owner;
    Patch* patch = owner.CreatePatch();
    FillGrid(*patch, 3, 3);
    owner.AddPatch(patch);
    ClearFlags(owner.editor);
    c.edit(owner, patch);
    EXPECT_TRUE(owner.editor.IsModified());
    EXPECT_TRUE(owner.editor.IsDataDirty());
    EXPECT_EQ(patch->GetColumns(), c.columns);
    EXPECT_EQ(patch->GetLines(), c.lines);
  }
  // Swapped lines: line 0 now holds what line 2 held.
  PlainOwner owner;
  Patch* patch = owner.CreatePatch();
  FillGrid(*patch, 3, 3);
  owner.AddPatch(patch);
  owner.SwapLine(patch, 0, 2);
  EXPECT_EQ(Position(*patch, 0), (std::vector<float>{0, 2, 0}));
}

// A patch keeps its last line: 3 columns by 1 line stay 3 points, while the flags are set all the
// same.
TEST(MeshEditorInterfaceTest, RemoveLineOnOneLineChangesNoData) {
  PlainOwner owner;
  Patch* patch = owner.CreatePatch();
  FillGrid(*patch, 3, 1);
  owner.AddPatch(patch);
  ClearFlags(owner.editor);
  owner.RemoveLine(patch, 0);
  EXPECT_EQ(patch->GetLines(), 1u);
  EXPECT_EQ(patch->GetPointCount(), 3u);
  EXPECT_TRUE(owner.editor.IsModified());
  EXPECT_TRUE(owner.editor.IsDataDirty());
}

TEST(MeshEditorInterfaceTest, WeldedPointsAndNotices) {
  PlainOwner owner;
  Patch* a = owner.CreatePatch();
  FillGrid(*a, 2, 2);
  owner.AddPatch(a);
  Patch* b = owner.CreatePatch();
  FillGrid(*b, 2, 2);
  owner.AddPatch(b);
  Types::PointSet points;
  points.InsertSorted(PatchPoint(a, 1));
  points.InsertSorted(PatchPoint(b, 0));
  owner.ShrinkPoints(points, 0);
  Types::PointSet linked;
  // The return value tells whether the point is linked at all; it turns false once the point is
  // released below.
  EXPECT_TRUE(owner.editor.GetLinkedPoints(linked, PatchPoint(a, 1)));
  owner.ChangeDegeneratedPointFlag(points, 1);
  EXPECT_EQ(owner.editor.GetSeamFlags(points), 1u);
  owner.UntiShrinkPoints(PatchPoint(a, 1));
  EXPECT_FALSE(owner.editor.GetLinkedPoints(linked, PatchPoint(a, 1)));

  ClearFlags(owner.editor);
  // Empty sets suffice: the notice raises both flags without any changed element.
  owner.NotifyUpdateVertex(Types::SelectSet());
  EXPECT_TRUE(owner.editor.IsModified() && owner.editor.IsDataDirty());
  ClearFlags(owner.editor);
  owner.NotifyUpdateFace(Types::FaceSet());
  EXPECT_TRUE(owner.editor.IsModified() && owner.editor.IsDataDirty());
}

}  // namespace
}  // namespace meshedit_test
