// Face edits of the editor object: turning over, deleting, diagonal swap,
// filling outside a set, separation into "_sep" patches and line order
// reversal, alone and through a bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"

namespace meshedit_test {
namespace s3d_mesh_editor_faces_test {

using Object = S3DMeshEditorObject;

// Builds a set for one patch from faces listed in any order. A set over several patches is made by
// inserting the others' faces into the result.
FaceSet Faces(Patch* patch, std::initializer_list<uint32_t> faces) {
  FaceSet out;
  for (uint32_t f : faces) out.InsertSorted(PatchFace(patch, f));
  return out;
}

TEST(MeshEditorFacesTest, FlipSwapsForwardAndReversedOnly) {
  Object object;
  Patch* p = AddToolGrid(object, 3, 3);
  p->SetFaceMap(1, 255);
  p->SetFaceMap(3, 0);
  const std::vector<uint8_t> start = FaceMaps(*p);
  const FaceSet faces = Faces(p, {0, 1, 3});
  // Forward 1 and reversed 255 trade places, and 0 stays missing. Faces 0, 1 and 3 go from 1, 255,
  // 0 to 255, 1, 0, so a second flip restores the start.
  object.FlipFaces(faces, nullptr);
  EXPECT_EQ(p->GetFaceMap(0), 255);
  EXPECT_EQ(p->GetFaceMap(1), 1);
  EXPECT_EQ(p->GetFaceMap(3), 0);
  EXPECT_TRUE(object.IsModified());
  object.FlipFaces(faces, nullptr);
  EXPECT_EQ(FaceMaps(*p), start);
  // A missing face stays missing and marks nothing.
  p->UpdateBorderPoints();
  // Clears the marks of the earlier edits, so the checks below see only what the flip of the
  // missing face does.
  p->ClearModified();
  object.FlipFaces(Faces(p, {3}), nullptr);
  EXPECT_FALSE(p->IsModified());
  EXPECT_FALSE(p->AreFacesChanged());
}

TEST(MeshEditorFacesTest, DeleteAndShifterToggle) {
  Object object;
  Patch* p = AddToolGrid(object, 3, 3);
  p->SetFaceShifter(4, 2);
  object.DeleteFaces(Faces(p, {0, 1}), nullptr);
  // There is one byte per point, not per quad. An open 3 x 3 grid has quads only at 0, 1, 3 and 4;
  // the other bytes belong to the last column or line and keep their value.
  EXPECT_EQ(FaceMaps(*p), (std::vector<uint8_t>{0, 0, 1, 1, 1, 1, 1, 1, 1}));
  // The toggle flips the lowest bit and keeps the rest: 0 becomes 1 and 2 becomes 3. Face 0 was
  // deleted above but is toggled all the same.
  object.ToggleFaceShifter(Faces(p, {0, 4}), nullptr);
  EXPECT_EQ(p->GetFaceShifter(0), 1);
  EXPECT_EQ(p->GetFaceShifter(4), 3);
  EXPECT_TRUE(p->AreFaceNormalsStale());
  object.ToggleFaceShifter(Faces(p, {0, 4}), nullptr);
  EXPECT_EQ(p->GetFaceShifter(0), 0);
  EXPECT_EQ(p->GetFaceShifter(4), 2);
  EXPECT_TRUE(PatchInvariants(*p));
}

TEST(MeshEditorFacesTest, FaceMapOutsideTouchesOnlyQuadsOutsideTheSet) {
  // Wrapping decides which bytes are quads. Open, they are 0, 1, 3, 4; wrapped columns add 2 and
  // 5, wrapped lines add 6 and 7. Each of these except the selected 0 becomes 7.
  const struct {
    uint32_t flags;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {1, 7, 1, 7, 7, 1, 1, 1, 1, 1}},
      {Patch::PATCH_WRAP_COLUMNS, {1, 7, 7, 7, 7, 7, 1, 1, 1, 1}},
      {Patch::PATCH_WRAP_LINES, {1, 7, 1, 7, 7, 1, 7, 7, 1, 1}},
  };
  for (const auto& c : cases) {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3, c.flags);
    const uint32_t corners[3] = {0, 1, 3};
    // The triangle's byte follows the nine of the grid. It is outside the set too, but it is no
    // quad and must stay 1.
    p->InsertTriangle(0, 1, corners);
    Object::SetFaceMapOutside(p, 7, Faces(p, {0}));
    EXPECT_EQ(FaceMaps(*p), c.bytes) << c.flags;
  }
}

TEST(MeshEditorFacesTest, SeparateMakesASepPatchPerSourceAndSelectsThem) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    Patch* q = AddToolGrid(object, 3, 2, 0, "q");
    // A reversed face shows that its orientation goes along into the new patch.
    p->SetFaceMap(4, 255);
    FaceSet faces = Faces(p, {4});
    faces.InsertSorted(PatchFace(q, 0));
    faces.InsertSorted(PatchFace(q, 1));
    object.SeparateFaces(faces, nullptr);
    ASSERT_EQ(object.GetPatchCount(), 4u);
    Patch* sep = Named(object, "p_sep");
    Patch* qsep = Named(object, "q_sep");
    ASSERT_TRUE(sep && qsep);
    // The new patch is cut to the bounds of the selected faces. Face 4 has the corners 4, 5, 7 and
    // 8, which makes 2 x 2 points starting at (1, 1, 0).
    EXPECT_EQ(sep->GetColumns(), 2u);
    EXPECT_EQ(sep->GetLines(), 2u);
    EXPECT_EQ(FaceMaps(*sep), (std::vector<uint8_t>{255, 0, 0, 0}));
    EXPECT_EQ(Position(*sep, 0), (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(qsep->GetColumns(), 3u);
    EXPECT_EQ(FaceMaps(*qsep), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
    // The source keeps its grid and loses only the separated faces, whose bytes become 0.
    EXPECT_EQ(p->GetFaceMap(4), 0);
    EXPECT_EQ(p->GetFaceMap(0), 1);
    EXPECT_EQ(q->GetFaceMap(0), 0);
    EXPECT_EQ(q->GetFaceMap(1), 0);
    ASSERT_EQ(object.m_selPatches.GetLength(), 2u);
    EXPECT_GE(object.m_selPatches.Find(sep), 0);
    EXPECT_GE(object.m_selPatches.Find(qsep), 0);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorFacesTest, ReverseLineOrderSwapsMirroredLines) {
  Object object;
  Patch* four = AddToolGrid(object, 2, 4);
  Patch* five = AddToolGrid(object, 2, 5);
  Patch* one = AddToolGrid(object, 2, 1);
  Object::PatchPointers patches;
  patches.Add(four);
  patches.Add(nullptr);
  patches.Add(five);
  patches.Add(one);
  // The result counts swapped pairs of lines: two for four lines, two for five, whose middle line
  // stays, none for a single line, and the null entry is skipped.
  EXPECT_EQ(object.ReverseLineOrder(patches, nullptr), 4u);
  for (Patch* p : {four, five, one})
    for (uint32_t l = 0; l < p->GetLines(); ++l)
      EXPECT_EQ(Position(*p, p->IndexOf(1, l))[1], float(p->GetLines() - 1 - l)) << p->GetLines() << " " << l;
}

TEST(MeshEditorFacesTest, ThroughABridgeTheLinkedEditorKeepsInStep) {
  const uint64_t before = ToolUsedBlocks();
  {
    BridgedObject b;
    Patch* p = AddToolGrid(b.object, 3, 3);
    Patch* q = AddToolGrid(b.object, 3, 4, Patch::PATCH_WRAP_LINES, "q");
    // Both grids exist before the link; each edit after it is given the bridge, and the comparison
    // follows at once so that a failure points to its edit.
    b.Link();
    b.object.FlipFaces(Faces(p, {0, 1}), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    b.object.DeleteFaces(Faces(p, {3}), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    b.object.ToggleFaceShifter(Faces(p, {4}), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    b.object.SeparateFaces(Faces(q, {3, 4}), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    Object::PatchPointers patches;
    patches.Add(q);
    b.object.ReverseLineOrder(patches, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    // The second patch added is the counterpart of q, and the one separated from q does not take
    // its index. The reversal moves points, so their positions are compared one by one.
    const Patch* far = b.end.editor.GetPatchAt(1);
    for (uint32_t i = 0; i < q->GetPointCount(); ++i) EXPECT_EQ(Position(*q, i), Position(*far, i)) << i;
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
