// Hostile use of the editor object's face and line tools: indices past the
// grid, unsorted and repeated records, non-finite values, stale patches in
// the selection, degenerate grids, huge selections, and every result built,
// written, read and written again.
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_tool_attack_test {

using Object = S3DMeshEditorObject;
using BuildOptions = MirelGL::S3DMeshEditor::BuildOptions;

// The processor time of this thread: other programs on a loaded machine
// do not move it.
double Now() { return test_support::ThreadCpuSeconds(); }

// Tests all three coordinates of each point, extra points included. A patch without points counts
// as finite.
bool AllFinite(const Patch& p) {
  for (uint32_t q = 0; q < p.GetPointCount(); ++q)
    for (int d = 0; d < 3; ++d)
      if (!std::isfinite(p.GetPosition(q)[d])) return false;
  return true;
}

// Update, weld, build the buffers, then write -> read -> write (plain and
// subdivided): the two writes hold the same patches.
void Exercise(Object& object) {
  object.SetModified();
  object.Update(BuildOptions());
  object.WeldSeams(BuildOptions());
  // The buffers live on the stack and are passed as interface pointers. The material table is left
  // null on purpose, so building has to work without materials.
  MirelGL::S3DVertexBuffer vb[4];
  MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
  MirelGL::S3DMaterial* materials[4] = {};
  uint32_t counts[4] = {};
  object.BuildMeshBuffers(buffers, materials, counts, nullptr, BuildOptions(), 0);
  for (uint32_t i = 0; i < object.GetPatchCount(); ++i)
    EXPECT_TRUE(PatchInvariants(*object.GetPatchAt(i), &object.GetSeams())) << i;
  // Division 1 takes a plain copy of the object, and division 2 splits each grid step in both
  // directions. The object itself is not changed by either.
  for (uint32_t divide = 1; divide <= 2; ++divide) {
    MirelGL::S3DMeshEditor source;
    BuildOptions options;
    options.m_divColumns = options.m_divLines = divide;
    if (divide == 1) source.CopyFrom(object);
    else source.Subdivide(object, options);
    MirelGL::S3DMeshData set;
    source.WriteMeshRecords(set);
    MirelGL::S3DMeshEditor back;
    // A failed ASSERT leaves only this helper; the calling test goes on, and its later checks
    // still run.
    ASSERT_TRUE(back.ReadMeshRecords(set));
    back.Update(BuildOptions());
    EXPECT_TRUE(SameStructure(source, back));
  }
}

// Plain Add keeps the order and the repeats of the list, unlike InsertSorted, so unsorted records
// can be passed on as they are. Direction 0 means lines and 1 means columns.
Object::LineArray Lines(Patch* p, int32_t direction, std::initializer_list<uint32_t> indices) {
  Object::LineArray out;
  for (uint32_t i : indices) out.Add(PatchLine(p, direction, i));
  return out;
}

TEST(MeshEditorToolAttackTest, FaceIndicesPastEverySlotGrowNothing) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    // A 3 x 3 grid has nine face slots, 0 to 8. Growing the face bytes to reach either huge index
    // would ask for gigabytes, so the tools must pass over such records rather than resize for
    // them.
    FaceSet faces;
    faces.InsertSorted(PatchFace(p, 0));
    faces.InsertSorted(PatchFace(p, 0x7FFFFFF0u));
    faces.InsertSorted(PatchFace(p, 0xFFFFFFF0u));
    object.FlipFaces(faces, nullptr);
    object.DeleteFaces(faces, nullptr);
    object.ToggleFaceShifter(faces, nullptr);
    EXPECT_LE(p->FaceMaps().GetLength(), 9u);
    // The valid face in the same set was still deleted, so a bad index does not stop the rest of
    // the work.
    EXPECT_EQ(p->GetFaceMap(0), 0);
    Exercise(object);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorToolAttackTest, RemovedLinesDoNotDependOnTheRecordOrder) {
  const std::vector<std::vector<uint32_t>> orders = {{1, 3}, {3, 1}, {1, 3, 1}, {3, 1, 3, 9}};
  for (const auto& order : orders) {
    Object object;
    Patch* p = AddToolGrid(object, 3, 5);
    Object::LineArray lines;
    for (uint32_t i : order) lines.Add(PatchLine(p, 0, i));
    object.RemoveLines(lines, nullptr);
    ASSERT_EQ(p->GetLines(), 3u);
    // Lines were at y = 0 to 4. Without 1 and 3, the lines at y = 0, 2 and 4 remain, and points 0,
    // 3 and 6 are the first of each.
    EXPECT_EQ(p->GetPosition(0)[1], 0.0f);
    EXPECT_EQ(p->GetPosition(3)[1], 2.0f);
    EXPECT_EQ(p->GetPosition(6)[1], 4.0f);
  }
}

TEST(MeshEditorToolAttackTest, SegmentsNeverMoveAPointToNonFiniteValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // 1e300 is a finite double but far above the largest float, about 3.4e38, so checking the
  // distance alone is not enough: the resulting coordinate can still overflow to infinity when it
  // is stored.
  for (double distance : {nan, inf, -inf, -1e300, 1e300}) {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    Object::SegmentArray segments;
    Object::SegmentRecord r{p, 4, {1, 1, 0}, {1, 2, 0}};
    segments.Add(r);
    object.MoveSegmentPoints(segments, distance, SelectSet(), nullptr);
    EXPECT_TRUE(AllFinite(*p)) << distance;
  }
}

TEST(MeshEditorToolAttackTest, CutsWithNonFiniteFractionsWriteNoNonFinitePoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double t : {nan, inf, -inf}) {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    Object::CutLineArray records;
    // The record gives direction, line index, patch and fraction. The fraction goes straight into
    // the interpolation of new points, so a NaN would spread to each coordinate it touches.
    records.Add(Object::CutLine{0, 1, p, t});
    PointSet points;
    object.LoopCut(points, records, nullptr);
    EXPECT_TRUE(AllFinite(*p)) << t;
    MSystem::SArray<MirelGL::S4DFloatVector> preview;
    // The same record is used again after the cut, so the preview has to handle the bad fraction
    // by itself.
    object.PreviewCutLine(preview, records[0], false);
    for (uint32_t i = 0; i < preview.GetLength(); ++i) EXPECT_TRUE(std::isfinite(preview[i].x)) << t;
    Exercise(object);
  }
}

TEST(MeshEditorToolAttackTest, ToolsPassByPatchesTheEditorNoLongerHolds) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* keep = AddToolGrid(object, 3, 3, 0, "keep");
    Patch* gone = AddToolGrid(object, 3, 3, 0, "gone");
    // Faces, lines and points of the second patch are selected while it is still alive, so its
    // removal has to deal with all three selections.
    object.m_selFaces.InsertSorted(PatchFace(keep, 0));
    object.m_selFaces.InsertSorted(PatchFace(gone, 0));
    object.m_selLines.InsertSorted(PatchLine(gone, 0, 1));
    object.m_selLinkedPoints.InsertSorted(SelectPoint(gone, 3, 1.0f));
    // The patch is destroyed here, and from now on the pointer is just a value to compare. The
    // tools must look it up in the patch list before reading through it.
    object.RemovePatchAt(1);
    // Sets and records handed to the tools naming the removed patch (before
    // any new patch could take its freed block).
    FaceSet faces;
    faces.InsertSorted(PatchFace(gone, 4));
    object.FlipFaces(faces, nullptr);
    object.DeleteFaces(faces, nullptr);
    object.ToggleFaceShifter(faces, nullptr);
    object.SeparateFaces(faces, nullptr);
    Object::PatchPointers patches;
    patches.Add(gone);
    object.ReverseLineOrder(patches, nullptr);
    object.WeldLines(PatchLine(gone, 0, 0), PatchLine(gone, 0, 1), 0, true, PointSet(), nullptr);
    const Object::LineArray lines = Lines(gone, 0, {0, 1});
    EXPECT_FALSE(object.AreLinesWelded(lines));
    object.MergeLines(lines, nullptr);
    object.RemoveLines(lines, nullptr);
    object.HatchLine(PatchLine(gone, 0, 0), nullptr);
    Object::SegmentArray segments;
    segments.Add(Object::SegmentRecord{gone, 4, {0, 0, 0}, {1, 0, 0}});
    object.MoveSegmentPoints(segments, 0.5, SelectSet(), nullptr);
    Object::CutLineArray records;
    EXPECT_FALSE(object.CollectCutLines(records, PatchEdge(gone, 0, 1), 0.5));
    // CollectCutLines returned no record for the lost patch, so one is written by hand to make
    // sure that LoopCut and the preview do their own check.
    records.Add(Object::CutLine{0, 1, gone, 0.5});
    MSystem::SArray<MirelGL::S4DFloatVector> preview;
    object.PreviewCutLine(preview, records[0], true);
    EXPECT_EQ(preview.GetLength(), 0u);
    PointSet points;
    object.LoopCut(points, records, nullptr);
    object.m_selLines.Clear();
    // The line selection is filled again with the stale patch, because SplitSelectLine takes its
    // input from the selection and not from an argument.
    object.m_selLines.InsertSorted(PatchLine(gone, 0, 1));
    Object::SelectPointArray split;
    object.SplitSelectLine(segments, split, false, true, nullptr);
    EXPECT_EQ(object.GetPatchCount(), 1u);
    // A live face and a stale one are selected together. The live one must still be swept, which
    // makes three patches: the grid, its copy and its strip.
    object.m_selFaces.InsertSorted(PatchFace(keep, 0));
    object.m_selFaces.InsertSorted(PatchFace(gone, 0));
    object.SweepSelectFaces(false, nullptr);
    EXPECT_NE(Named(object, "keep_sweep"), nullptr);
    EXPECT_EQ(Named(object, "gone_sweep"), nullptr);
    EXPECT_EQ(object.GetPatchCount(), 3u);
    Exercise(object);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorToolAttackTest, DegenerateGridsThroughEveryTool) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    uint32_t columns, lines;
    float bad;
  } cases[] = {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 2, nan}, {3, 3, inf}, {0, 0, 0}, {4, 2, 0}};
  const uint64_t before = ToolUsedBlocks();
  for (const auto& c : cases) {
    // The trace adds the grid size to each failure message, since the checks inside Exercise do
    // not know which case is running.
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
    Object object;
    Patch* p = AddToolGrid(object, c.columns, c.lines);
    // A 0 x 0 grid has no point 0 to overwrite, so the point count is checked first.
    if (c.bad != 0 && p->GetPointCount()) {
      const float xyz[3] = {c.bad, c.bad, c.bad};
      p->SetPosition(0, xyz);
    }
    for (uint32_t f = 0; f < p->GetGridPointCount(); ++f) object.m_selFaces.InsertSorted(PatchFace(p, f));
    object.SweepSelectFaces(true, nullptr);
    for (uint32_t f = 0; f < p->GetGridPointCount(); ++f) object.m_selFaces.InsertSorted(PatchFace(p, f));
    object.SweepSelectFaces(false, nullptr);
    FaceSet all;
    for (uint32_t f = 0; f < p->GetGridPointCount(); ++f) all.InsertSorted(PatchFace(p, f));
    object.SeparateFaces(all, nullptr);
    // The count is read again on each pass, so patches added by the tools inside the loop get
    // their turn too.
    for (uint32_t i = 0; i < object.GetPatchCount(); ++i) {
      Patch* q = object.GetPatchAt(i);
      object.HatchLine(PatchLine(q, 0, 0), nullptr);
      object.HatchLine(PatchLine(q, 1, 0), nullptr);
      Object::LineArray two = Lines(q, 0, {0, 1});
      object.MergeLines(two, nullptr);
      object.WeldLines(PatchLine(q, 1, 0), PatchLine(q, 1, 1), 0, true, PointSet(), nullptr);
      PointSet points;
      Object::CutLineArray records;
      // Points 0 and 1 are neighbours on a line only when there are at least two columns;
      // otherwise point 1 would be missing or on the next line. When the edge is skipped, LoopCut
      // runs with an empty record list, which must do nothing harmful.
      if (q->GetGridPointCount() > 1 && q->GetColumns() > 1)
        object.CollectCutLines(records, PatchEdge(q, 0, 1), 0.5);
      object.LoopCut(points, records, nullptr);
      object.m_selLines.Clear();
      object.m_selLines.InsertSorted(PatchLine(q, 0, 0));
      object.m_selLinkedPoints.Clear();
      object.m_selLinkedPoints.InsertSorted(SelectPoint(q, 0, 1.0f));
      Object::SegmentArray segments;
      Object::SelectPointArray split;
      // SplitSelectLine fills the segments that MoveSegmentPoints then uses, so the two calls have
      // to stay in this order.
      object.SplitSelectLine(segments, split, true, true, nullptr);
      object.MoveSegmentPoints(segments, 0.25, SelectSet(), nullptr);
    }
    // The grid without points is the fixture's (a writer drops it); the
    // tools made no patch without points.
    if (!p->GetPointCount()) object.RemovePatchAt(uint32_t(object.IndexOfPatch(p)));
    for (uint32_t i = 0; i < object.GetPatchCount(); ++i) EXPECT_GT(object.GetPatchAt(i)->GetPointCount(), 0u) << i;
    Exercise(object);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorToolAttackTest, SweepingTwiceAndOnAnotherToolsOutput) {
  const uint64_t before = ToolUsedBlocks();
  {
    BridgedObject b;
    Patch* p = AddToolGrid(b.object, 4, 4);
    b.Link();
    // Each round starts from the patches made by the one before, so copies and strips become
    // sources themselves.
    for (int round = 0; round < 3; ++round) {
      b.object.m_selFaces.Clear();
      for (uint32_t i = 0; i < b.object.GetPatchCount(); ++i) {
        Patch* q = b.object.GetPatchAt(i);
        // Slot 5 must exist and hold a face before it is selected, because small copies have fewer
        // slots and earlier sweeps have cleared some of the faces.
        if (q->GetGridPointCount() > 5 && q->GetFaceMap(5)) b.object.m_selFaces.InsertSorted(PatchFace(q, 5));
      }
      b.object.SweepSelectFaces(round == 1, &b.bridge);
      // This sweep works on whatever selection the previous one left behind, with no set-up in
      // between.
      b.object.SweepSelectFaces(false, &b.bridge);
      EXPECT_TRUE(SameStructure(b.object, b.end.editor)) << round;
    }
    (void)p;
    Exercise(b.object);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

// Two grids welded side to side with the second one's column reversed (and,
// in the second case, their other sides welded too, closing a cycle): faces
// on both sides of the seam swept, cut and split through a bridge.
TEST(MeshEditorToolAttackTest, ToolsOverReversedAndCyclicWelds) {
  const uint64_t before = ToolUsedBlocks();
  for (bool cycle : {false, true}) {
    BridgedObject b;
    Patch* p = AddToolGrid(b.object, 3, 3, 0, "a");
    Patch* q = AddToolGrid(b.object, 3, 3, 0, "b");
    for (uint32_t l = 0; l < 3; ++l) {
      const Types::PatchPoint seam[] = {Types::PatchPoint(p, p->IndexOf(2, l)), Types::PatchPoint(q, q->IndexOf(0, 2 - l))};
      b.object.GetSeams().AddSeam(0, seam, 2);
      if (!cycle) continue;
      const Types::PatchPoint back[] = {Types::PatchPoint(q, q->IndexOf(2, l)), Types::PatchPoint(p, p->IndexOf(0, 2 - l))};
      b.object.GetSeams().AddSeam(0, back, 2);
    }
    b.object.Update(BuildOptions());
    b.Link();
    // Face 1 of the first grid and face 3 of the second lie on the same welded edge, 2-5 on one
    // side and 6-3 on the other, so the sweep has to handle both sides of one seam at once.
    b.object.m_selFaces.InsertSorted(PatchFace(p, 1));
    b.object.m_selFaces.InsertSorted(PatchFace(q, 3));
    b.object.SweepSelectFaces(true, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor)) << cycle;
    Object::CutLineArray records;
    EXPECT_TRUE(b.object.CollectCutLines(records, PatchEdge(p, 1, 4), 0.25));
    // One record would mean that the cut stopped at the border of the first grid. A cut that
    // follows the weld adds at least one more, and in the cyclic case it also has to end instead
    // of running round for ever.
    EXPECT_GE(records.GetLength(), 2u) << cycle;
    PointSet points;
    b.object.LoopCut(points, records, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor)) << cycle;
    b.object.m_selLines.Clear();
    b.object.m_selLines.InsertSorted(PatchLine(q, 1, 1));
    b.object.m_selLinkedPoints.Clear();
    // The whole of column 1 is selected with full weight. The line count is read from the patch
    // because the cut before may have added lines.
    for (uint32_t k = 0; k < q->GetLines(); ++k) b.object.m_selLinkedPoints.InsertSorted(SelectPoint(q, q->IndexOf(1, k), 1.0f));
    Object::SegmentArray segments;
    Object::SelectPointArray split;
    b.object.SplitSelectLine(segments, split, true, false, &b.bridge);
    b.object.MoveSegmentPoints(segments, -0.5, SelectSet(), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor)) << cycle;
    Exercise(b.object);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

// A user can select every other face of a large grid, or a strip of faces
// 100,000 long: the rims are found in far less than a second.
TEST(MeshEditorToolAttackTest, HugeSelectionsFindTheirRimsWithoutQuadraticWork) {
  // The checkered faces touch only at corners, so about 44,700 faces each give a short rim. The
  // strip is the opposite, 50,000 faces inside one very long rim. Both would be slow if each edge
  // were compared with all the others.
  const struct {
    uint32_t columns, lines;
    bool checker;
  } cases[] = {{300, 300, true}, {50001, 2, false}};
  for (const auto& c : cases) {
    Object object;
    Patch* p = AddToolGrid(object, c.columns, c.lines);
    FaceSet faces;
    for (uint32_t l = 0; l + 1 < c.lines; ++l)
      for (uint32_t col = 0; col + 1 < c.columns; ++col)
        if (!c.checker || (l + col) % 2 == 0) faces.Add(PatchFace(p, col + l * c.columns));
    faces.Sort();
    // The clock starts after the faces are added and sorted, so only the search for the rims is
    // measured.
    const double start = Now();
    Object::LoopList loops;
    object.GetFaceBoundaryLoops(loops, faces);
    // Two seconds of processor time is a loose limit. Comparing 44,700 faces pair by pair already
    // means around a billion steps, so it catches a change in growth, not small slowdowns.
    EXPECT_LT(Now() - start, 2.0) << c.columns;
    EXPECT_GT(loops.GetLength(), 0u);
  }
}

// The cut's weld: each point takes the later points closer than 1e-8 (on
// cell borders too, and far from 0); points of no number or at infinity
// are close to nothing.
TEST(MeshEditorToolAttackTest, TheCutsWeldGroupsOnlyFiniteClosePoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // This is 2e-8. The value just below it falls into the neighbouring cell, so the pair is found
  // only if the search looks into adjacent cells as well. Both are further than 1e-8 from the
  // points near 0 and form a group of their own.
  const float border = float(1.0 / 5e7);  // a cell border of the candidate search
  const std::vector<std::vector<float>> places = {
      {0, 0, 0},       {0, 0, 0},   {nan, 0, 0},         {inf, 0, 0}, {inf, 0, 0},
      {1e-9f, 0, 0},   {1e-7f, 0, 0}, {border, 0, 0},    {std::nextafter(border, 0.0f), 0, 0},
      {1e30f, 5, -5},  {1e30f, 5, -5}, {-3e38f, 0, 0},    {-3e38f, 0, 0}};
  // Point index -> the point it is welded to (itself when it stays alone).
  const std::vector<uint32_t> partner = {0, 0, 2, 3, 4, 0, 6, 7, 7, 9, 9, 11, 11};
  Object object;
  std::vector<Patch*> patches;
  PointSet points;
  for (uint32_t i = 0; i < places.size(); ++i) {
    // Each place gets a patch of its own, with just point 0 moved there and put in the set, so a
    // weld always shows as a seam between two patches.
    patches.push_back(AddToolGrid(object, 2, 2));
    patches.back()->SetPosition(0, places[i].data());
  }
  for (Patch* p : patches) points.InsertSorted(Types::PatchPoint(p, 0));
  // The cut list is empty, so nothing is cut and only the welding of the given points takes place.
  object.LoopCut(points, Object::CutLineArray(), nullptr);
  for (uint32_t i = 0; i < places.size(); ++i) {
    if (partner[i] != i) {
      EXPECT_TRUE(Welded(object, patches[i], 0, patches[partner[i]], 0)) << i;
    } else if (std::count(partner.begin(), partner.end(), i) == 1) {
      EXPECT_FALSE(OnAnySeam(object, patches[i], 0)) << i;
    }
  }
  // One point of each group stays in the set.
  uint32_t alone = 0;
  // Thirteen places minus the five that join an earlier one leave eight.
  for (uint32_t i = 0; i < places.size(); ++i) alone += partner[i] == i;
  EXPECT_EQ(points.GetLength(), alone);
}

TEST(MeshEditorToolAttackTest, ALongCutWeldsItsNewPointsWithoutQuadraticWork) {
  Object object;
  Patch* p = AddToolGrid(object, 60000, 3);
  Object::CutLineArray records;
  // One record at fraction 0.5 adds one line to the three, which means 60,000 new points to weld
  // in a single call.
  records.Add(Object::CutLine{0, 1, p, 0.5});
  PointSet points;
  const double start = Now();
  object.LoopCut(points, records, nullptr);
  // The time covers cutting and welding together. Testing 60,000 points against each other would
  // take about 1.8 billion comparisons, so the weld needs a search that looks only at nearby
  // points.
  EXPECT_LT(Now() - start, 2.0);
  EXPECT_EQ(p->GetLines(), 4u);
}

}  // namespace
}  // namespace meshedit_test
