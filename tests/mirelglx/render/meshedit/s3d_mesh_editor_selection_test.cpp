// Selection sets: conversions, widening to welded points, splitting a
// selection, pointer <-> index translation and foreign patches.
#include <gtest/gtest.h>


#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "zsl/zsl_heap.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_selection_test {

using MirelGL::S3DMeshEditor;
using SelectPoint = Types::SelectPoint;
using SelectSet = Types::SelectSet;
using PointSet = Types::PointSet;
using FaceSet = Types::FaceSet;
using EdgeSet = Types::EdgeSet;
using LineSet = Types::LineSet;
using PatchFace = Types::PatchFace;
using PatchEdge = Types::PatchEdge;
using PatchLine = Types::PatchLine;

Patch* AddGrid(S3DMeshEditor& editor, uint32_t columns, uint32_t lines, uint32_t flags = 0) {
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, columns, lines, flags);
  editor.AddPatch(patch);
  return patch;
}

template <class S>
std::vector<uint32_t> Points(const S& set) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i) out.push_back(set[i].iPoint);
  return out;
}

std::vector<uint32_t> Points(const FaceSet& set) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < set.GetLength(); ++i) out.push_back(set[i].iFace);
  return out;
}

SelectSet Select(Patch* patch, std::initializer_list<uint32_t> points, float w = 1.0f) {
  SelectSet set;
  for (uint32_t p : points) set.InsertSorted(SelectPoint(patch, p, w));
  return set;
}

TEST(MeshEditorSelectionTest, PointConversions) {
  S3DMeshEditor editor;
  Patch* patch = AddGrid(editor, 3, 3);
  SelectSet weighted;
  weighted.Add(SelectPoint(patch, 4, 0.0f));
  weighted.Add(SelectPoint(patch, 2, 0.001f));
  weighted.Add(SelectPoint(patch, 1, 1.0f));
  PointSet points;
  S3DMeshEditor::ToPatchPoints(0.0f, points, weighted);
  EXPECT_EQ(Points(points), (std::vector<uint32_t>{1, 2}));

  points.Add(Types::PatchPoint(patch, 1));
  SelectSet back;
  S3DMeshEditor::ToSelectPoints(back, points);
  EXPECT_EQ(Points(back), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(back[0].weight, 1.0f);

  EdgeSet edges;
  edges.Add(PatchEdge(patch, 4, 1));
  edges.Add(PatchEdge(patch, 1, 2));
  S3DMeshEditor::EdgesToSelectPoints(back, edges);
  EXPECT_EQ(Points(back), (std::vector<uint32_t>{1, 2, 4}));

  LineSet lines;
  lines.Add(PatchLine(patch, 1, 2));  // column 2
  lines.Add(PatchLine(patch, 0, 0));  // line 0
  S3DMeshEditor::LinesToSelectPoints(back, lines);
  EXPECT_EQ(Points(back), (std::vector<uint32_t>{0, 1, 2, 5, 8}));

  S3DMeshEditor::PatchPointers patches;
  patches.Add(patch);
  S3DMeshEditor::SelectAllPoints(back, patches);
  EXPECT_EQ(back.GetLength(), 9u);
  SelectSet two = Select(patch, {1, 3});
  S3DMeshEditor::CollectPatches(patches, two);
  EXPECT_EQ(patches.GetLength(), 1u);
}

TEST(MeshEditorSelectionTest, FaceConversionsWrapTheirCorners) {
  S3DMeshEditor editor;
  Patch* wrapping = AddGrid(editor, 3, 3, Patch::PATCH_WRAP_COLUMNS);
  FaceSet faces;
  faces.Add(PatchFace(wrapping, 2));
  SelectSet points;
  S3DMeshEditor::FacesToSelectPoints(points, faces);
  EXPECT_EQ(Points(points), (std::vector<uint32_t>{0, 2, 3, 5}));

  const uint32_t corners[3] = {0, 4, 8};
  wrapping->InsertTriangle(0, 1, corners);
  faces.Clear();
  faces.Add(PatchFace(wrapping, 9));
  faces.Add(PatchFace(wrapping, 10));  // no such triangle: nothing
  S3DMeshEditor::FacesToSelectPoints(points, faces);
  EXPECT_EQ(Points(points), (std::vector<uint32_t>{0, 4, 8}));

  S3DMeshEditor::PatchPointers patches;
  patches.Add(wrapping);
  S3DMeshEditor::SelectAllFaces(faces, patches);
  // 3 face columns (wrapping) x 2 face lines, then the triangle.
  EXPECT_EQ(Points(faces), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 9}));
  wrapping->SetFaceMap(1, 0);
  editor.CollectPresentFaces(faces, wrapping);
  EXPECT_EQ(Points(faces), (std::vector<uint32_t>{0, 2, 3, 4, 5, 9}));
}

TEST(MeshEditorSelectionTest, EdgeToLineCases) {
  S3DMeshEditor editor;
  Patch* patch = AddGrid(editor, 3, 3);
  const float xyz[3] = {5, 5, 5};
  patch->InsertExtraPoints(xyz, 1);  // point 9
  struct Case {
    uint32_t a, b;
    bool ok;
    PatchLine line;
  };
  const Case cases[] = {
      {1, 4, true, PatchLine(patch, 1, 1)}, {1, 2, true, PatchLine(patch, 0, 0)},
      {1, 5, false, PatchLine()},           {7, 1, true, PatchLine(patch, 1, 1)},
      {8, 9, false, PatchLine()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "-" << c.b);
    PatchLine out;
    EXPECT_EQ(S3DMeshEditor::EdgeToLine(out, PatchEdge(patch, c.a, c.b)), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.line);
    }
  }
}

TEST(MeshEditorSelectionTest, ExpandToLinkedPointsCarriesTheWeight) {
  S3DMeshEditor editor;
  Patch* a = AddGrid(editor, 3, 3);
  Patch* b = AddGrid(editor, 3, 3);
  PointSet weld;
  weld.InsertSorted(Types::PatchPoint(a, 2));
  weld.InsertSorted(Types::PatchPoint(b, 0));
  editor.ShrinkPoints(weld, 0);
  const uint32_t group[3] = {0, 3, 6};
  b->MakeDegenerateGroup(0, group, 3);

  SelectSet selection = Select(a, {2}, 0.5f);
  editor.ExpandToLinkedPoints(selection);
  std::vector<std::pair<Patch*, uint32_t>> got;
  for (uint32_t i = 0; i < selection.GetLength(); ++i) {
    got.push_back({selection[i].pPatch, selection[i].iPoint});
    EXPECT_EQ(selection[i].weight, 0.5f);
  }
  SelectSet expected = Select(a, {2});
  for (uint32_t p : {0u, 3u, 6u}) expected.InsertSorted(SelectPoint(b, p, 1.0f));
  ASSERT_EQ(selection.GetLength(), expected.GetLength());
  for (uint32_t i = 0; i < expected.GetLength(); ++i) EXPECT_EQ(selection[i], expected[i]);

  // One point of each welded group stays.
  editor.RemoveLinkedDuplicates(selection);
  EXPECT_EQ(selection.GetLength(), 1u);
}

// The sanitized build runs the widening several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSlower = 4.0;
#else
constexpr double kSlower = 1.0;
#endif

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The processor time of this thread: other programs on a loaded machine
// do not move it.
double Now() { return test_support::ThreadCpuSeconds(); }

// Widening adds the points in descending order, each at the front of what
// was added before: with a sorted insert per point (a shift of the tail)
// the 65,536 points took 9.0 s and 3.0 s optimised, 45 s and 16 s
// sanitized. The heap's block count shows the editor and selection freed.
TEST(MeshEditorSelectionTest, WideningManyPointsTakesNoQuadraticWork) {
  constexpr uint32_t kSide = 256, kCount = kSide * kSide;
  const struct {
    const char* name;
    float weight;
    uint32_t expected;
    std::function<SelectSet(S3DMeshEditor&)> build;
  } cases[] = {
      {"seams", 0.5f, 2 * kCount,
       [](S3DMeshEditor& editor) {
         // Point k of the first grid welded to point n - 1 - k of the second,
         // every point of the first selected.
         Patch* a = AddGrid(editor, kSide, kSide);
         Patch* b = AddGrid(editor, kSide, kSide);
         SelectSet selection;
         for (uint32_t k = 0; k < kCount; ++k) {
           const Types::PatchPoint pair[2] = {Types::PatchPoint(a, k), Types::PatchPoint(b, kCount - 1 - k)};
           editor.GetSeams().AddSeam(0, pair, 2);
           selection.Add(SelectPoint(a, k, 0.5f));
         }
         return selection;
       }},
      {"one degenerate group", 0.25f, kCount,
       [](S3DMeshEditor& editor) {
         // Every point of the grid in one group, listed from the last.
         Patch* a = AddGrid(editor, kSide, kSide);
         std::vector<uint32_t> members(kCount);
         for (uint32_t k = 0; k < kCount; ++k) members[k] = kCount - 1 - k;
         a->MakeDegenerateGroup(0, members.data(), kCount);
         return Select(a, {kCount - 1}, 0.25f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t blocks = UsedBlocks();
    {
      S3DMeshEditor editor;
      SelectSet selection = c.build(editor);
      const double start = Now();
      editor.ExpandToLinkedPoints(selection);
      const double took = Now() - start;
      std::printf("%s: %.3f s\n", c.name, took);
      EXPECT_LT(took, 0.5 * kSlower);
      ASSERT_EQ(selection.GetLength(), c.expected);
      for (uint32_t i = 0; i < selection.GetLength(); ++i) {
        ASSERT_EQ(selection[i].weight, c.weight) << i;
        if (i) {
          ASSERT_TRUE(selection[i - 1] < selection[i]) << i;
        }
      }
    }
    EXPECT_EQ(UsedBlocks(), blocks);
  }
}

// All four corners of a hole: no face, one hole, four edges, and a line
// only where the whole line or column is selected.
TEST(MeshEditorSelectionTest, AnalyzeSelectionOfAHole) {
  S3DMeshEditor editor;
  Patch* patch = AddGrid(editor, 3, 2);  // faces 0 and 1
  patch->SetFaceMap(0, 0);
  const SelectSet selection = Select(patch, {0, 1, 3, 4});
  FaceSet faces, holes;
  EdgeSet edges;
  LineSet lines;
  editor.AnalyzeSelection(faces, holes, edges, lines, selection);
  EXPECT_EQ(faces.GetLength(), 0u);
  ASSERT_EQ(holes.GetLength(), 1u);
  EXPECT_EQ(holes[0].iFace, 0u);
  std::vector<std::pair<uint32_t, uint32_t>> e;
  for (uint32_t i = 0; i < edges.GetLength(); ++i) e.push_back({edges[i].iSmaller, edges[i].iLarger});
  EXPECT_EQ(e, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 3}, {1, 4}, {3, 4}}));
  // Columns 0 and 1 are whole (two lines); lines 0 and 1 lack point 2 / 5.
  ASSERT_EQ(lines.GetLength(), 2u);
  EXPECT_EQ(lines[0], PatchLine(patch, 1, 0));
  EXPECT_EQ(lines[1], PatchLine(patch, 1, 1));

  // With face 1 selected too it joins the faces, and the lines are whole.
  editor.AnalyzeSelection(faces, holes, edges, lines, Select(patch, {0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(faces.GetLength(), 1u);
  EXPECT_EQ(faces[0].iFace, 1u);
  EXPECT_EQ(holes.GetLength(), 1u);
  EXPECT_EQ(edges.GetLength(), 7u);
  EXPECT_EQ(lines.GetLength(), 5u);
}

TEST(MeshEditorSelectionTest, IndicesAndForeignPatches) {
  S3DMeshEditor editor;
  Patch* a = AddGrid(editor, 2, 2);
  Patch* b = AddGrid(editor, 2, 2);
  SelectSet set = Select(a, {1, 3});
  set.InsertSorted(SelectPoint(b, 0, 1.0f));
  set.InsertSorted(SelectPoint(reinterpret_cast<Patch*>(&editor), 0, 1.0f));  // not a patch of it
  editor.SelectPointsToIndices(set);
  std::vector<int32_t> indices;
  for (uint32_t i = 0; i < set.GetLength(); ++i) indices.push_back(S3DMeshEditor::PatchAsIndex(set[i].pPatch));
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 0, 1, -1}));  // sorted as addresses: -1 last
  editor.SelectPointsFromIndices(set);
  EXPECT_EQ(set[0].pPatch, nullptr);
  editor.RemoveForeignPatches(set);
  SelectSet expected = Select(a, {1, 3});
  expected.InsertSorted(SelectPoint(b, 0, 1.0f));
  ASSERT_EQ(set.GetLength(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(set[i], expected[i]);

  // Entries of a deleted patch go, in every set kind.
  EdgeSet edges;
  edges.InsertSorted(PatchEdge(a, 0, 1));
  edges.InsertSorted(PatchEdge(b, 0, 1));
  FaceSet faces;
  faces.InsertSorted(PatchFace(a, 0));
  faces.InsertSorted(PatchFace(b, 0));
  LineSet lines;
  lines.InsertSorted(PatchLine(a, 0, 0));
  lines.InsertSorted(PatchLine(b, 0, 0));
  editor.RemovePatchAt(0);
  editor.RemoveForeignPatches(set);
  editor.RemoveForeignPatches(edges);
  editor.RemoveForeignPatches(faces);
  editor.RemoveForeignPatches(lines);
  ASSERT_EQ(set.GetLength(), 1u);
  EXPECT_EQ(set[0].pPatch, b);
  ASSERT_EQ(edges.GetLength(), 1u);
  EXPECT_EQ(edges[0].pPatch, b);
  ASSERT_EQ(faces.GetLength(), 1u);
  EXPECT_EQ(faces[0].pPatch, b);
  ASSERT_EQ(lines.GetLength(), 1u);
  EXPECT_EQ(lines[0].pPatch, b);
}

// Lines and faces the patch does not have name no points: a column or line
// index past the grid (it would reach other columns or past the points),
// and a slot of the last column or line of a grid that does not wrap.
TEST(MeshEditorSelectionTest, LinesAndFacesThePatchLacksGiveNoPoints) {
  S3DMeshEditor editor;
  Patch* patch = AddGrid(editor, 3, 3);
  const struct {
    uint32_t direction, index;
  } lines[] = {{1, 3}, {1, 5}, {0, 3}, {0, 0xFFFFFFFFu}, {1, 0x80000000u}};
  for (const auto& l : lines) {
    LineSet set;
    set.Add(PatchLine(patch, l.direction, l.index));
    SelectSet out;
    S3DMeshEditor::LinesToSelectPoints(out, set);
    EXPECT_EQ(out.GetLength(), 0u) << l.direction << " " << l.index;
  }
  for (uint32_t slot : {2u, 5u, 6u, 7u, 8u}) {
    FaceSet faces;
    faces.Add(PatchFace(patch, slot));
    SelectSet out;
    S3DMeshEditor::FacesToSelectPoints(out, faces);
    EXPECT_EQ(out.GetLength(), 0u) << slot;
  }
  FaceSet real;
  real.Add(PatchFace(patch, 4));
  SelectSet out;
  S3DMeshEditor::FacesToSelectPoints(out, real);
  EXPECT_EQ(Points(out), (std::vector<uint32_t>{4, 5, 7, 8}));
}

}  // namespace
}  // namespace meshedit_test
