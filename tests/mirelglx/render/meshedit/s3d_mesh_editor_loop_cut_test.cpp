// The loop cut: records of edges, collection across welds (a long ring
// included), the preview, renumbering and the cut with its welds.
#include <gtest/gtest.h>


#include <cstdint>
#include <vector>

#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"
#include "support/cpu_clock.h"
#include "support/small_stack.h"

namespace meshedit_test {
namespace s3d_mesh_editor_loop_cut_test {

using Object = S3DMeshEditorObject;
using CutLine = Object::CutLine;

bool SameRecord(const CutLine& a, const CutLine& b) {
  return a.iDirection == b.iDirection && a.iIndex == b.iIndex && a.pPatch == b.pPatch && a.t == b.t;
}

// A seam of two points of different patches (what ShrinkPoints makes of
// them, without its searches, so a long ring is quick to build).
void Weld(S3DMeshEditorObject& object, Patch* a, uint32_t pa, Patch* b, uint32_t pb) {
  const Types::PatchPoint points[2] = {Types::PatchPoint(a, pa), Types::PatchPoint(b, pb)};
  object.GetSeams().AddSeam(0, points, 2);
}

// Patches side by side along x, each one's last column welded to the next
// one's first column.
std::vector<Patch*> Strip(Object& object, uint32_t count, uint32_t columns, uint32_t lines, bool ring) {
  std::vector<Patch*> out;
  for (uint32_t k = 0; k < count; ++k) {
    Patch* p = AddToolGrid(object, columns, lines);
    for (uint32_t q = 0; q < p->GetPointCount(); ++q) {
      float xyz[3] = {Position(*p, q)[0] + float(k * (columns - 1)), Position(*p, q)[1], 0};
      p->SetPosition(q, xyz);
    }
    out.push_back(p);
  }
  for (uint32_t k = 0; k + (ring ? 0 : 1) < count; ++k)
    for (uint32_t l = 0; l < lines; ++l)
      Weld(object, out[k], out[k]->IndexOf(columns - 1, l), out[(k + 1) % count], out[(k + 1) % count]->IndexOf(0, l));
  return out;
}

TEST(MeshEditorLoopCutTest, RecordsOfEdges) {
  Object object;
  Patch* p = AddToolGrid(object, 4, 6);
  const struct {
    uint32_t a, b;
    bool ok;
    CutLine record;
  } cases[] = {
      {p->IndexOf(1, 2), p->IndexOf(1, 3), true, {0, 3, p, 0.25}},
      {p->IndexOf(1, 0), p->IndexOf(1, 5), true, {0, 0, p, 0.75}},
      {p->IndexOf(2, 0), p->IndexOf(2, 1), true, {0, 1, p, 0.25}},
      {p->IndexOf(1, 4), p->IndexOf(2, 4), true, {1, 2, p, 0.25}},
      {p->IndexOf(0, 4), p->IndexOf(3, 4), true, {1, 0, p, 0.75}},
      {p->IndexOf(1, 1), p->IndexOf(2, 2), false, {}},
      {p->IndexOf(1, 1), 24, false, {}},
  };
  for (const auto& c : cases) {
    CutLine out{9, 9, nullptr, 9};
    EXPECT_EQ(Object::GetCutLineOfEdge(out, PatchEdge(p, c.a, c.b), 0.25), c.ok) << c.a << " " << c.b;
    if (c.ok) {
      EXPECT_TRUE(SameRecord(out, c.record)) << c.a << " " << c.b << ": " << out.iDirection << " " << out.iIndex
                                             << " " << out.t;
    }
  }
  Object::EdgeArray edges;
  edges.Add(PatchEdge(p, 1, 2));
  edges.Add(PatchEdge(p, 5, 9));
  EXPECT_EQ(Object::IndexOfEdge(edges, PatchEdge(p, 9, 5)), 1u);
  EXPECT_EQ(Object::IndexOfEdge(edges, PatchEdge(p, 9, 6)), 0xFFFFFFFFu);
}

TEST(MeshEditorLoopCutTest, CollectionCrossesWeldsAndEntersAPatchAtMostTwice) {
  Object object;
  std::vector<Patch*> strip = Strip(object, 3, 3, 3, false);
  Object::CutLineArray records;
  ASSERT_TRUE(object.CollectCutLines(records, PatchEdge(strip[1], 0, 3), 0.25));
  ASSERT_EQ(records.GetLength(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(records[k].iDirection, 0u);
    EXPECT_EQ(records[k].iIndex, 1u);
    EXPECT_EQ(records[k].t, 0.25);
  }
  EXPECT_EQ(records[0].pPatch, strip[1]);
  EXPECT_EQ(Object::CountCutLinesOfPatch(records, strip[0]), 1u);
  EXPECT_EQ(Object::CountCutLinesOfPatch(records, strip[2]), 1u);
  // The same edge again is already listed.
  EXPECT_FALSE(object.CollectCutLines(records, PatchEdge(strip[1], 0, 3), 0.25));
  EXPECT_FALSE(object.CollectCutLines(records, PatchEdge(strip[1], 0, 4), 0.25));
  EXPECT_EQ(records.GetLength(), 3u);

  // A patch welded on both sides to one other.
  Object pair;
  std::vector<Patch*> two = Strip(pair, 2, 3, 3, true);
  Object::CutLineArray both;
  ASSERT_TRUE(pair.CollectCutLines(both, PatchEdge(two[0], 3, 6), 0.5));
  EXPECT_LE(Object::CountCutLinesOfPatch(both, two[0]), 2u);
  EXPECT_LE(Object::CountCutLinesOfPatch(both, two[1]), 2u);
  EXPECT_GE(Object::CountCutLinesOfPatch(both, two[1]), 1u);
}

// An edge read from the higher end turns t over in the neighbour.
TEST(MeshEditorLoopCutTest, AReversedNeighbourTakesOneMinusT) {
  Object object;
  Patch* p = AddToolGrid(object, 3, 3);
  Patch* q = AddToolGrid(object, 3, 3, 0, "q");
  // q's lines run the other way: q line l meets p line 2 - l.
  for (uint32_t l = 0; l < 3; ++l) Weld(object, p, p->IndexOf(2, l), q, q->IndexOf(0, 2 - l));
  Object::CutLineArray records;
  ASSERT_TRUE(object.CollectCutLines(records, PatchEdge(p, 0, 3), 0.25));
  ASSERT_EQ(records.GetLength(), 2u);
  EXPECT_EQ(records[1].pPatch, q);
  EXPECT_EQ(records[1].iIndex, 2u);
  EXPECT_EQ(records[1].t, 0.75);
}

// The collection runs on a thread with a small stack: a walk that recursed
// once per patch would run past it.
TEST(MeshEditorLoopCutTest, ALongRingIsCollectedWithoutDeepRecursion) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    std::vector<Patch*> ring = Strip(object, 2000, 2, 2, true);
    Object::CutLineArray records;
    bool ok = false;
    // The walk runs on the small stack's thread: the process's processor time.
    const uint64_t t0 = test_support::ProcessCpuMs();
    test_support::RunOnSmallStack([&] { ok = object.CollectCutLines(records, PatchEdge(ring[0], 0, 2), 0.5); });
    const uint64_t t1 = test_support::ProcessCpuMs();
    ASSERT_TRUE(ok);
    EXPECT_EQ(records.GetLength(), 2000u);
    for (Patch* p : ring) EXPECT_EQ(Object::CountCutLinesOfPatch(records, p), 1u);
    EXPECT_LT(t1 - t0, 20000u);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorLoopCutTest, PreviewBlendsOrSnapsToSeamPoints) {
  Object object;
  std::vector<Patch*> strip = Strip(object, 2, 2, 3, false);
  Patch* p = strip[0];
  const CutLine r{0, 1, p, 0.2};
  MSystem::SArray<MirelGL::S4DFloatVector> out;
  object.PreviewCutLine(out, r, false);
  ASSERT_EQ(out.GetLength(), 2u);
  EXPECT_EQ(out[0].y, float(1.0 * 0.2));
  EXPECT_EQ(out[1].x, 1.0f);
  out.Clear();
  // Only column 1 lies on seams: its point snaps, column 0 is blended.
  object.PreviewCutLine(out, r, true);
  EXPECT_EQ(out[1].y, 0.0f);
  EXPECT_EQ(out[0].y, float(1.0 * 0.2));
  out.Clear();
  object.PreviewCutLine(out, CutLine{0, 1, p, 0.7}, true);
  EXPECT_EQ(out[1].y, 1.0f);
  // Every point of the line in seams: the line before, exactly.
  Weld(object, p, 0, strip[1], 3);
  out.Clear();
  object.PreviewCutLine(out, r, true);
  EXPECT_EQ(out[0].x, Position(*p, 0)[0]);
  EXPECT_EQ(out[0].y, Position(*p, 0)[1]);
  EXPECT_EQ(out[1].y, Position(*p, 1)[1]);
  EXPECT_EQ(out[0].w, 0.0f);
}

TEST(MeshEditorLoopCutTest, RenumberingForInsertedLinesAndColumns) {
  Object object;
  Patch* p = AddToolGrid(object, 3, 2);
  Patch* q = AddToolGrid(object, 3, 2, 0, "q");
  auto set = [&]() {
    PointSet s;
    for (uint32_t i : {0u, 2u, 4u, 5u}) s.InsertSorted(Types::PatchPoint(p, i));
    s.InsertSorted(Types::PatchPoint(q, 4));
    return s;
  };
  PointSet lines = set();
  Object::ShiftPointsForLine(lines, p, 1);
  PointSet columns = set();
  Object::ShiftPointsForColumn(columns, p, 1);
  std::vector<uint32_t> a, b;
  for (uint32_t i = 0; i < lines.GetLength(); ++i) a.push_back(lines[i].iPoint);
  for (uint32_t i = 0; i < columns.GetLength(); ++i) b.push_back(columns[i].iPoint);
  const bool pFirst = lines[0].pPatch == p;
  EXPECT_EQ(a, pFirst ? std::vector<uint32_t>({0, 2, 7, 8, 4}) : std::vector<uint32_t>({4, 0, 2, 7, 8}));
  EXPECT_EQ(b, pFirst ? std::vector<uint32_t>({0, 3, 6, 7, 4}) : std::vector<uint32_t>({4, 0, 3, 6, 7}));
}

TEST(MeshEditorLoopCutTest, LaterRecordsFollowEarlierInsertions) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* p = AddToolGrid(object, 2, 5);
    object.m_selPatches.InsertSorted(p);
    Object::CutLineArray records;
    records.Add(CutLine{0, 1, p, 0.5});
    records.Add(CutLine{0, 3, p, 0.5});
    PointSet points;
    object.LoopCut(points, records, nullptr);
    ASSERT_EQ(p->GetLines(), 7u);
    std::vector<float> ys;
    for (uint32_t l = 0; l < 7; ++l) ys.push_back(Position(*p, p->IndexOf(1, l))[1]);
    EXPECT_EQ(ys, (std::vector<float>{0, 0.5f, 1, 2, 2.5f, 3, 4}));
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < points.GetLength(); ++i) got.push_back(points[i].iPoint);
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 8, 9}));
    EXPECT_EQ(object.m_selPatches.GetLength(), 0u);
    EXPECT_EQ(p->GetFaceMap(2), 1);
    EXPECT_TRUE(PatchInvariants(*p, &object.GetSeams()));
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorLoopCutTest, TwoWeldedPatchesCutByOneLoopWeldTheNewPointsInPairs) {
  const uint64_t before = ToolUsedBlocks();
  for (bool bridged : {false, true}) {
    BridgedObject b;
    std::vector<Patch*> strip = Strip(b.object, 2, 3, 3, false);
    Patch* p = strip[0];
    Patch* q = strip[1];
    b.Link();
    Object::CutLineArray records;
    ASSERT_TRUE(b.object.CollectCutLines(records, PatchEdge(p, 0, 3), 0.25));
    ASSERT_EQ(records.GetLength(), 2u);
    PointSet points;
    b.object.LoopCut(points, records, bridged ? &b.bridge : nullptr);
    ASSERT_EQ(p->GetLines(), 4u);
    ASSERT_EQ(q->GetLines(), 4u);
    EXPECT_EQ(Position(*p, p->IndexOf(2, 1)), (std::vector<float>{2, 0.25f, 0}));
    EXPECT_EQ(Position(*p, p->IndexOf(2, 1)), Position(*q, q->IndexOf(0, 1)));
    EXPECT_TRUE(Welded(b.object, p, p->IndexOf(2, 1), q, q->IndexOf(0, 1)));
    EXPECT_FALSE(Welded(b.object, p, p->IndexOf(1, 1), q, q->IndexOf(0, 1)));
    // The old seams still join the old points, renumbered.
    EXPECT_TRUE(Welded(b.object, p, p->IndexOf(2, 2), q, q->IndexOf(0, 2)));
    // One of each welded pair stays in the points; its partner moved into
    // the weld.
    EXPECT_EQ(points.GetLength(), 5u);
    if (bridged) {
      EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    }
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
