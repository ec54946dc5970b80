// The editor object's selection: set/add/remove, the updates of each kind,
// weight maps, bounds, attachments, and sets naming removed patches.
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_object_selection_test {

using MirelGL::S3DMeshEditorObject;
using SelectPoint = Types::SelectPoint;
using SelectSet = Types::SelectSet;
using PointSet = Types::PointSet;
using FaceSet = Types::FaceSet;
using EdgeSet = Types::EdgeSet;
using LineSet = Types::LineSet;
using PatchFace = Types::PatchFace;
using PatchEdge = Types::PatchEdge;
using PatchLine = Types::PatchLine;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

Patch* AddGrid(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines, float z = 0.0f) {
  Patch* patch = object.CreatePatch();
  FillGrid(*patch, columns, lines);
  for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
    const float xyz[3] = {Position(*patch, p)[0], Position(*patch, p)[1], z};
    patch->SetPosition(p, xyz);
  }
  object.AddPatch(patch);
  return patch;
}

SelectSet Select(Patch* patch, std::initializer_list<uint32_t> points, float w = 1.0f) {
  SelectSet set;
  for (uint32_t p : points) set.Add(SelectPoint(patch, p, w));
  set.Sort();
  set.Unique();
  return set;
}

std::vector<uint32_t> Points(const SelectSet& set, const Patch* only = nullptr) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i)
    if (!only || set[i].pPatch == only) out.push_back(set[i].iPoint);
  return out;
}

std::vector<uint32_t> Faces(const FaceSet& set, const Patch* only = nullptr) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i)
    if (!only || set[i].pPatch == only) out.push_back(set[i].iFace);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> Edges(const EdgeSet& set) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i) out.push_back({set[i].iSmaller, set[i].iLarger});
  return out;
}

std::vector<std::pair<int32_t, uint32_t>> Lines(const LineSet& set) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i) out.push_back({set[i].iDirection, set[i].iIndex});
  return out;
}

std::vector<float> Map(const S3DMeshEditorObject& object, uint32_t index) {
  const float* m = object.GetSelectWeightMap(index);
  return m ? std::vector<float>(m, m + object.GetSelectWeightMapLength(index)) : std::vector<float>();
}

std::vector<float> Bounds(const S3DMeshEditorObject& object) {
  std::vector<float> out;
  for (int k = 0; k < 3; ++k) out.push_back(object.GetSelectMin()[k]);
  for (int k = 0; k < 3; ++k) out.push_back(object.GetSelectMax()[k]);
  for (int k = 0; k < 2; ++k) out.push_back(object.GetSelectUVMin()[k]);
  for (int k = 0; k < 2; ++k) out.push_back(object.GetSelectUVMax()[k]);
  return out;
}

TEST(MeshEditorObjectSelectionTest, SetAddRemoveKeepTheSelectionSortsSurvivor) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 3, 3);
    EXPECT_EQ(object.GetFirstSelectPoint(), nullptr);
    EXPECT_EQ(object.GetFirstSelectLine(), nullptr);
    object.SetSelectPoints(Select(patch, {5}, 0.1f));
    // Appended: [5 (0.1), 5 (0.2), 3]. The selection sort swaps 3 to the
    // front, which sends 5 (0.1) behind 5 (0.2): the 0.2 entry stays.
    SelectSet more;
    more.Add(SelectPoint(patch, 5, 0.2f));
    more.Add(SelectPoint(patch, 3, 1.0f));
    object.AddSelectPoints(more);
    EXPECT_EQ(Points(object.m_selPoints), (std::vector<uint32_t>{3, 5}));
    EXPECT_FLOAT_EQ(object.m_selPoints[1].weight, 0.2f);
    // Nothing is derived by set or add.
    EXPECT_EQ(object.m_selLinkedPoints.GetLength(), 0u);
    EXPECT_EQ(object.m_arrayPointMaps.GetLength(), 0u);
    // Added without a run to reorder, the first entry of the key stays.
    object.AddSelectPoints(Select(patch, {3}, 0.5f));
    EXPECT_FLOAT_EQ(object.m_selPoints[0].weight, 1.0f);
    object.RemoveSelectPoints(Select(patch, {3, 7}));
    EXPECT_EQ(Points(object.m_selPoints), (std::vector<uint32_t>{5}));
    ASSERT_NE(object.GetFirstSelectPoint(), nullptr);
    EXPECT_EQ(object.GetFirstSelectPoint()->iPoint, 5u);

    LineSet lines;
    lines.Add(PatchLine(patch, 1, 2));
    lines.Add(PatchLine(patch, 0, 1));
    object.SetSelectLines(lines);  // a copy as given, unsorted
    EXPECT_EQ(Lines(object.m_selLines), (std::vector<std::pair<int32_t, uint32_t>>{{1, 2}, {0, 1}}));
    LineSet again;
    again.Add(PatchLine(patch, 1, 2));
    object.AddSelectLines(again);
    EXPECT_EQ(Lines(object.m_selLines), (std::vector<std::pair<int32_t, uint32_t>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(object.GetFirstSelectLine()->iIndex, 1u);
    object.RemoveSelectLines(again);
    EXPECT_EQ(Lines(object.m_selLines), (std::vector<std::pair<int32_t, uint32_t>>{{0, 1}}));

    object.SetUserValue(-7);
    EXPECT_EQ(object.GetUserValue(), -7);
    object.ClearSelect();
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorObjectSelectionTest, UpdateByPointsDerivesEveryKind) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 3, 3);
    Patch* b = AddGrid(object, 3, 3, 5.0f);
    a->SetFaceMap(4, 0);  // the face at point 4 becomes a hole
    // b's point 4 is welded to a's point 0.
    PointSet weld;
    weld.Add(PatchPoint(a, 0));
    weld.Add(PatchPoint(b, 4));
    weld.Sort();
    object.S3DMeshEditor::ShrinkPoints(weld, 0);
    // The patch set holds b already: it stays first, a follows.
    MirelGL::meshedit::PatchSet held;
    held.Add(b);
    object.SetSelectPatches(held);

    SelectSet points = Select(a, {0, 1, 2, 3, 4, 5, 7, 8}, 0.5f);
    object.SetSelectPoints(points);
    object.UpdateSelectByPoints();

    EXPECT_EQ(Points(object.m_selLinkedPoints, a), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(Points(object.m_selLinkedPoints, b), (std::vector<uint32_t>{4}));
    EXPECT_EQ(Faces(object.m_selFaces, a), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Faces(object.m_selHoles, a), (std::vector<uint32_t>{4}));
    EXPECT_EQ(Faces(object.m_selFaces, b), std::vector<uint32_t>{});
    // Lines 0 and 1, columns 1 (1, 4, 7) and 2 (2, 5, 8).
    std::vector<std::pair<int32_t, uint32_t>> lines;
    for (uint32_t i = 0; i < object.m_selLines.GetLength(); ++i)
      if (object.m_selLines[i].pPatch == a) lines.push_back({object.m_selLines[i].iDirection, object.m_selLines[i].iIndex});
    EXPECT_EQ(lines, (std::vector<std::pair<int32_t, uint32_t>>{{0, 0}, {0, 1}, {1, 1}, {1, 2}}));
    // Every side between two selected points, the hole's sides too.
    EXPECT_EQ(object.m_selEdges.GetLength(), 10u);
    ASSERT_EQ(object.m_selPatches.GetLength(), 2u);
    EXPECT_EQ(object.m_selPatches[0].pPatch, b);
    EXPECT_EQ(object.m_selPatches[1].pPatch, a);

    // Maps and bounds read the point set only: b's linked point is in
    // neither.
    EXPECT_EQ(Map(object, 0), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0.5f, 0.5f}));
    EXPECT_EQ(Map(object, 1), std::vector<float>(9, 0.0f));
    EXPECT_EQ(object.GetSelectWeightMap(2), nullptr);
    EXPECT_EQ(Bounds(object), (std::vector<float>{0, 0, 0, 2, 2, 0, 0, 0, 2, 2}));
    EXPECT_EQ(object.FindSelectEdgeAt(a, 4), 3u);
    EXPECT_EQ(object.FindSelectEdgeAt(b, 4), 0xFFFFFFFFu);

    // An empty point set: derived sets empty, bounds 0, one zero map per
    // patch; the patch set keeps what it held.
    object.SetSelectPoints(SelectSet());
    object.UpdateSelectByPoints();
    EXPECT_EQ(object.m_selLinkedPoints.GetLength(), 0u);
    EXPECT_EQ(object.m_selFaces.GetLength(), 0u);
    EXPECT_EQ(object.m_selHoles.GetLength(), 0u);
    EXPECT_EQ(object.m_selEdges.GetLength(), 0u);
    EXPECT_EQ(object.m_selLines.GetLength(), 0u);
    EXPECT_EQ(object.m_selPatches.GetLength(), 2u);
    EXPECT_EQ(Bounds(object), std::vector<float>(10, 0.0f));
    ASSERT_EQ(object.m_arrayPointMaps.GetLength(), 2u);
    EXPECT_EQ(Map(object, 0), std::vector<float>(9, 0.0f));
    EXPECT_EQ(Map(object, 1), std::vector<float>(9, 0.0f));
    EXPECT_EQ(object.FindSelectEdgeAt(a, 0), 0xFFFFFFFFu);

    // ClearSelect empties the sets and drops the maps; holes and bounds stay.
    object.SetSelectPoints(Select(a, {0, 1, 3, 4}));
    a->SetFaceMap(0, 0);
    object.UpdateSelectByPoints();
    object.ClearSelect();
    EXPECT_EQ(object.m_selPoints.GetLength() + object.m_selLinkedPoints.GetLength() + object.m_selEdges.GetLength() +
                  object.m_selFaces.GetLength() + object.m_selLines.GetLength() + object.m_selPatches.GetLength() +
                  object.m_arrayPointMaps.GetLength(),
              0u);
    EXPECT_EQ(Faces(object.m_selHoles), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Bounds(object), (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 0, 1, 1}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Each update keeps its own kind as given and derives the rest.
TEST(MeshEditorObjectSelectionTest, UpdatesByEdgesFacesLinesAndPatchesKeepTheirKind) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 3, 3);
    Patch* b = AddGrid(object, 2, 2, 1.0f);

    // Edges: 0-8 is no side of any face, 0-1 is; both stay as given.
    EdgeSet edges;
    edges.Add(PatchEdge(a, 8, 0));
    edges.Add(PatchEdge(a, 0, 1));
    edges.Add(PatchEdge(a, 1, 0));
    object.SetSelectEdges(edges);
    object.UpdateSelectByEdges();
    EXPECT_EQ(Edges(object.m_selEdges), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 8}}));
    EXPECT_EQ(Points(object.m_selPoints), (std::vector<uint32_t>{0, 1, 8}));
    EXPECT_EQ(object.m_selFaces.GetLength(), 0u);
    EXPECT_FLOAT_EQ(object.m_selPoints[0].weight, 1.0f);

    // Faces: the face set stays; edges and lines are derived.
    object.ClearSelect();
    FaceSet faces;
    faces.Add(PatchFace(a, 1));
    faces.Add(PatchFace(a, 0));
    faces.Add(PatchFace(a, 1));
    object.SetSelectFaces(faces);
    object.UpdateSelectByFaces();
    EXPECT_EQ(Faces(object.m_selFaces), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Points(object.m_selPoints), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Lines(object.m_selLines), (std::vector<std::pair<int32_t, uint32_t>>{{0, 0}, {0, 1}}));
    EXPECT_EQ(object.m_selEdges.GetLength(), 7u);

    // Lines: the line set stays (a line the points do not fill whole too).
    object.ClearSelect();
    LineSet lines;
    lines.Add(PatchLine(a, 1, 0));
    object.SetSelectLines(lines);
    object.UpdateSelectByLines();
    EXPECT_EQ(Lines(object.m_selLines), (std::vector<std::pair<int32_t, uint32_t>>{{1, 0}}));
    EXPECT_EQ(Points(object.m_selPoints), (std::vector<uint32_t>{0, 3, 6}));
    EXPECT_EQ(Edges(object.m_selEdges), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {3, 6}}));

    // Patches: every point of the patch; the patch set is not extended.
    object.ClearSelect();
    MirelGL::meshedit::PatchSet patches;
    patches.Add(b);
    patches.Add(b);
    object.SetSelectPatches(patches);
    object.UpdateSelectByPatches();
    ASSERT_EQ(object.m_selPatches.GetLength(), 1u);
    EXPECT_EQ(Points(object.m_selPoints, b), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Points(object.m_selPoints, a), std::vector<uint32_t>{});
    EXPECT_EQ(Faces(object.m_selFaces, b), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Map(object, 1), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(Bounds(object), (std::vector<float>{0, 0, 1, 1, 1, 1, 0, 0, 1, 1}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorObjectSelectionTest, WeightMapsFollowThePatchListAndGrowForFarPoints) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 2, 2);
    object.SetSelectPoints(Select(a, {1, 6}, 0.25f));  // 6 lies past the patch's points
    object.UpdateSelectByPoints();
    EXPECT_EQ(Map(object, 0), (std::vector<float>{0, 0.25f, 0, 0, 0, 0, 0.25f}));
    // Bounds come from the points the patch has.
    EXPECT_EQ(Bounds(object), (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 1, 0}));
    // A second patch gets a map; the reused map shrinks back to four points.
    Patch* c = AddGrid(object, 1, 3);
    object.SetSelectPoints(Select(c, {2}));
    object.UpdateSelectByPoints();
    ASSERT_EQ(object.m_arrayPointMaps.GetLength(), 2u);
    EXPECT_EQ(Map(object, 0), std::vector<float>(4, 0.0f));
    EXPECT_EQ(Map(object, 1), (std::vector<float>{0, 0, 1}));
    object.RemovePatchAt(0);
    object.UpdateSelectWeightMaps();
    ASSERT_EQ(object.m_arrayPointMaps.GetLength(), 1u);
    EXPECT_EQ(Map(object, 0), (std::vector<float>{0, 0, 1}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A patch removed after it was selected has been deleted: the entries stay
// in the sets, but nothing of the patch is read (ASan would see a freed
// block in the heap), and the bounds come from the other entries.
TEST(MeshEditorObjectSelectionTest, EntriesOfARemovedPatchAreKeptButNotRead) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 2, 2);
    Patch* b = AddGrid(object, 2, 2, 3.0f);
    SelectSet points = Select(a, {3});
    points.Add(SelectPoint(b, 0, 1.0f));
    points.Sort();
    object.SetSelectPoints(points);
    object.UpdateSelectByPoints();
    FaceSet faces;
    faces.Add(PatchFace(a, 0));
    faces.Add(PatchFace(b, 0));
    faces.Sort();
    LineSet lines;
    lines.Add(PatchLine(b, 0, 0));
    object.RemovePatchAt(1);  // b deleted

    object.UpdateSelectByPoints();
    EXPECT_EQ(object.m_selPoints.GetLength(), 2u);
    EXPECT_EQ(Points(object.m_selLinkedPoints), (std::vector<uint32_t>{3}));
    EXPECT_EQ(Bounds(object), (std::vector<float>{1, 1, 0, 1, 1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(object.m_arrayPointMaps.GetLength(), 1u);

    object.SetSelectFaces(faces);
    object.UpdateSelectByFaces();
    EXPECT_EQ(object.m_selFaces.GetLength(), 2u);
    EXPECT_EQ(Points(object.m_selPoints), (std::vector<uint32_t>{0, 1, 2, 3}));
    object.SetSelectLines(lines);
    object.UpdateSelectByLines();
    EXPECT_EQ(object.m_selLines.GetLength(), 1u);
    EXPECT_EQ(object.m_selPoints.GetLength(), 0u);
    object.UpdateSelectByPatches();  // the patch set still names b
    EXPECT_EQ(object.m_selPoints.GetLength(), 4u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorObjectSelectionTest, AttachmentsAreDeletedOnceAndNeverWhileAttached) {
  const uint64_t before = UsedBlocks();
  {
    Patch kept;
    S3DMeshEditorObject object;
    EXPECT_EQ(object.GetAttachment(), nullptr);
    Patch* first = new Patch;
    object.SetAttachment(first, 1);
    // The same object again: before, it was deleted and the pointer kept.
    object.SetAttachment(first, 1);
    ASSERT_EQ(object.GetAttachment(), first);
    EXPECT_STREQ(object.GetAttachment()->GetClassName(), "MirelGL::S3DMeshEditor::Patch");
    first->SetSize(2, 2);
    EXPECT_EQ(first->GetPointCount(), 4u);
    // Replacing an owned attachment deletes it; an unowned one stays.
    const uint64_t withFirst = UsedBlocks();
    object.SetAttachment(&kept, 0);
    EXPECT_LT(UsedBlocks(), withFirst);
    object.SetAttachment(new Patch, 1);
    object.SetAttachment(object.GetAttachment(), 0);  // now the caller's
    ZSLObject* given = object.GetAttachment();
    object.SetAttachment(nullptr, 0);
    delete given;
    object.SetAttachment(new Patch, 1);  // deleted with the object
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
