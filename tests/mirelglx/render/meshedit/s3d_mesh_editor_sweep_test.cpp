// The face sweep: rim loops, "_sweep" / "_back" / "_side" patches and their
// welds, removal of emptied sources, extension of whole-line rims, and the
// same edits repeated through a bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"

namespace meshedit_test {
namespace s3d_mesh_editor_sweep_test {

using Object = S3DMeshEditorObject;

// The owning patch of each step is dropped, so loops with equal indices in different patches
// compare equal here. A closed loop lists its start twice: the rim of face 0 in a 3 x 3 grid gives
// 0, 3, 4, 1, 0.
std::vector<uint32_t> LoopPoints(const Object::PointLoop& loop) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < loop.GetLength(); ++i) out.push_back(loop[i].iPoint);
  return out;
}

// The previous face selection is thrown away first, and InsertSorted keeps the set in order, so
// the caller may list faces in whatever order reads best.
void SelectFaces(Object& object, Patch* patch, std::initializer_list<uint32_t> faces) {
  object.m_selFaces.Clear();
  for (uint32_t f : faces) object.m_selFaces.InsertSorted(PatchFace(patch, f));
}

// Every strip point of line 0 is welded to the copy's point at its place,
// every point of line 1 to the partner patch's point at its place.
void ExpectStripWelds(const Object& object, Patch* strip, Patch* copy, Patch* partner) {
  const uint32_t n = strip->GetColumns();
  // Partners are found by exact float comparison, which holds because the copies keep the source's
  // coordinates unchanged. The first match wins, so the searched patch should not have two points
  // at one place. 0xFFFFFFFF means no match.
  auto at = [](Patch* p, const float* xyz) {
    for (uint32_t q = 0; q < p->GetPointCount(); ++q)
      if (Position(*p, q) == std::vector<float>{xyz[0], xyz[1], xyz[2]}) return q;
    return 0xFFFFFFFFu;
  };
  for (uint32_t l = 0; l < n; ++l) {
    EXPECT_TRUE(Welded(object, strip, l, copy, at(copy, strip->GetPosition(l)))) << l;
    EXPECT_TRUE(Welded(object, strip, n + l, partner, at(partner, strip->GetPosition(n + l)))) << l;
    // A fresh strip has no height: its two lines lie on each other until the swept copy is moved
    // away.
    EXPECT_EQ(Position(*strip, l), Position(*strip, n + l));
  }
}

TEST(MeshEditorSweepTest, RimLoopsAreClosedAndKeepTheFacesOnTheirSecondSide) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    // With three columns, point = column + 3 * line, and a face carries the index of its lowest
    // corner. Face 0 has corners 0, 1, 3 and 4, so its rim runs down to 3, across to 4, up to 1
    // and back to 0. Edges shared by two selected faces, such as 1-4 for faces 0 and 1, drop out
    // of the rim.
    const struct {
      std::initializer_list<uint32_t> faces;
      std::vector<uint32_t> loop;
    } cases[] = {
        {{0}, {0, 3, 4, 1, 0}},
        {{0, 1}, {0, 3, 4, 5, 2, 1, 0}},
        {{0, 3}, {0, 3, 6, 7, 4, 1, 0}},
    };
    for (const auto& c : cases) {
      SelectFaces(object, p, c.faces);
      Object::LoopList loops;
      object.GetFaceBoundaryLoops(loops, object.m_selFaces);
      ASSERT_EQ(loops.GetLength(), 1u);
      EXPECT_EQ(LoopPoints(*loops[0]), c.loop);
      // The selected faces lie on the second side of each step.
      for (uint32_t i = 0; i + 1 < loops[0]->GetLength(); ++i) {
        uint32_t f[2];
        ASSERT_TRUE(p->GetEdgeFaces(f, (*loops[0])[i].iPoint, (*loops[0])[i + 1].iPoint));
        EXPECT_GE(object.m_selFaces.Find(PatchFace(p, f[1])), 0) << i;
      }
    }
    // Two faces meeting at a corner only: two loops.
    SelectFaces(object, p, {0, 4});
    // Faces 0 and 4 share point 4 but no edge, so the walk must close each loop separately instead
    // of crossing over at that point.
    Object::LoopList loops;
    object.GetFaceBoundaryLoops(loops, object.m_selFaces);
    EXPECT_EQ(loops.GetLength(), 2u);
  }
  // The object lives in the inner block, so its destructor has run by now and a patch or loop left
  // behind would show as a higher block count.
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorSweepTest, LoopLineNeedsOneWholeLineOrColumnOfOnePatch) {
  Object object;
  Patch* tube = AddToolGrid(object, 4, 3, Patch::PATCH_WRAP_COLUMNS);
  Patch* ring = AddToolGrid(object, 3, 4, Patch::PATCH_WRAP_LINES);
  Patch* other = AddToolGrid(object, 4, 3);
  // When last is given, only the closing point is moved to that other patch. Its index still
  // matches the start, so a check that compares indices alone would wrongly accept the loop.
  auto loop = [](Patch* p, std::initializer_list<uint32_t> points, Patch* last = nullptr) {
    Object::PointLoop l;
    for (uint32_t q : points) l.Add(Types::PatchPoint(p, q));
    if (last) l[l.GetLength() - 1].pPatch = last;
    return l;
  };
  // Direction 0 names a line and 1 a column. In the 3 x 4 ring, column 1 is 1, 4, 7, 10 and closes
  // through the line wrap. The refused loops are the rim of a single face, a loop that ends in
  // another patch, one that skips point 3, and an empty one.
  const struct {
    Object::PointLoop l;
    bool ok;
    PatchLine line;
  } cases[] = {
      {loop(tube, {0, 1, 2, 3, 0}), true, PatchLine(tube, 0, 0)},
      {loop(tube, {8, 9, 10, 11, 8}), true, PatchLine(tube, 0, 2)},
      {loop(ring, {1, 4, 7, 10, 1}), true, PatchLine(ring, 1, 1)},
      {loop(tube, {0, 1, 5, 4, 0}), false, PatchLine()},
      {loop(tube, {0, 1, 2, 3, 0}, other), false, PatchLine()},
      {loop(tube, {0, 1, 2, 0}), false, PatchLine()},
      {Object::PointLoop(), false, PatchLine()},
  };
  for (const auto& c : cases) {
    PatchLine out;
    EXPECT_EQ(Object::GetLoopLine(out, c.l), c.ok) << LoopPoints(c.l).size();
    // The output line is compared only after success; its content after a refusal is not part of
    // what is tested.
    if (c.ok) {
      EXPECT_EQ(out, c.line);
    }
  }
}

TEST(MeshEditorSweepTest, OneQuadLeavesACopyAStripAndAHole) {
  const uint64_t before = ToolUsedBlocks();
  for (bool withBack : {false, true}) {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    SelectFaces(object, p, {0});
    object.SweepSelectFaces(withBack, nullptr);
    // The source stays because three of its faces remain, so the count is source, copy and strip,
    // plus the back copy when asked for.
    ASSERT_EQ(object.GetPatchCount(), withBack ? 4u : 3u);
    Patch* sweep = Named(object, "p_sweep");
    Patch* back = Named(object, "p_back");
    Patch* side = Named(object, "p_side");
    ASSERT_TRUE(sweep && side);
    EXPECT_EQ(back != nullptr, withBack);
    EXPECT_EQ(object.GetPatchAt(1), sweep);
    EXPECT_EQ(sweep->GetColumns(), 2u);
    EXPECT_EQ(sweep->GetLines(), 2u);
    // A face byte exists for each grid point, but a 2 x 2 grid has one real face. Slots 1 to 3
    // belong to the last column or line and stay 0.
    EXPECT_EQ(FaceMaps(*sweep), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(Position(*sweep, 3), (std::vector<float>{1, 1, 0}));
    // The rim of one quad has four points, and its start is stored again as a fifth column. That
    // repeated column closes the strip, which is why the patch carries no wrap flag.
    EXPECT_EQ(side->GetColumns(), 5u);
    EXPECT_EQ(side->GetLines(), 2u);
    EXPECT_EQ(side->GetFlags(), 0u);
    EXPECT_EQ(p->GetFaceMap(0), 0);
    for (uint32_t f : {1u, 3u, 4u}) EXPECT_EQ(p->GetFaceMap(f), 1) << f;
    if (withBack) {
      EXPECT_EQ(FaceMaps(*back), (std::vector<uint8_t>{255, 0, 0, 0}));
      ExpectStripWelds(object, side, sweep, back);
      for (uint32_t k : {0u, 1u, 3u, 4u}) EXPECT_FALSE(OnAnySeam(object, p, k)) << k;
    } else {
      ExpectStripWelds(object, side, sweep, p);
    }
    ASSERT_EQ(object.m_selPatches.GetLength(), 1u);
    EXPECT_EQ(object.m_selPatches[0].pPatch, sweep);
    for (uint32_t i = 0; i < object.GetPatchCount(); ++i)
      EXPECT_TRUE(PatchInvariants(*object.GetPatchAt(i), &object.GetSeams()));
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorSweepTest, AFullySelectedSourceIsRemoved) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* keep = AddToolGrid(object, 2, 2, 0, "keep");
    Patch* p = AddToolGrid(object, 3, 2);
    // A 3 x 2 grid has just the faces 0 and 1, so this selection empties it and the sweep takes it
    // out of the list.
    SelectFaces(object, p, {0, 1});
    object.SweepSelectFaces(false, nullptr);
    ASSERT_EQ(object.GetPatchCount(), 3u);
    EXPECT_EQ(object.GetPatchAt(0), keep);
    EXPECT_EQ(NameOf(*object.GetPatchAt(1)), "p_sweep");
    EXPECT_EQ(NameOf(*object.GetPatchAt(2)), "p_side");
    EXPECT_EQ(object.GetPatchAt(2)->GetColumns(), 7u);
    // IndexOfPatch gives -1 for a patch the object does not hold and 0 for the untouched grid.
    // Demanding at least 1 therefore proves both that no seam entry still points to the removed
    // source and that none was added to the bystander.
    for (uint32_t s = 0; s < object.GetSeams().GetLength(); ++s)
      for (uint32_t k = 0; k < object.GetSeams()[s]->GetCount(); ++k)
        EXPECT_GE(object.IndexOfPatch(object.GetSeams()[s]->Entries()[k].pPatch), 1);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorSweepTest, NoRimClearsTheSelectionAndChangesNothing) {
  Object object;
  Patch* p = AddToolGrid(object, 3, 3);
  const uint32_t corners[3] = {0, 1, 3};
  p->InsertTriangle(0, 1, corners);
  // An empty selection has no rim, and neither has slot 9, the extra triangle that follows the
  // nine grid slots. Both cases run on the same object, so the first must leave it intact for the
  // second.
  const std::initializer_list<uint32_t> cases[] = {{}, {9}};
  for (const auto& faces : cases) {
    SelectFaces(object, p, faces);
    // A patch is selected beforehand so that the check for an empty patch selection can really
    // fail.
    object.m_selPatches.InsertSorted(p);
    const std::vector<uint8_t> bytes = FaceMaps(*p);
    object.SweepSelectFaces(true, nullptr);
    EXPECT_EQ(object.GetPatchCount(), 1u);
    EXPECT_EQ(FaceMaps(*p), bytes);
    EXPECT_EQ(object.m_selFaces.GetLength(), 0u);
    EXPECT_EQ(object.m_selPatches.GetLength(), 0u);
  }
}

TEST(MeshEditorSweepTest, SelectedExtraTrianglesDoNotStretchTheCopyPastTheGrid) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    const uint32_t corners[3] = {4, 5, 7};
    p->InsertTriangle(0, 1, corners);
    SelectFaces(object, p, {0, 9});
    Object::GridOrigin origin;
    Patch* copy = object.CopySelectedFaces(origin, p, object.m_selFaces);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetColumns(), 2u);
    EXPECT_EQ(copy->GetLines(), 2u);
    // CopySelectedFaces hands the new patch to the caller without adding it to the object, so it
    // must be deleted here for the block count to balance.
    delete copy;
    object.SweepSelectFaces(false, nullptr);
    Patch* sweep = Named(object, "p_sweep");
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->GetLines(), 2u);
    // The triangle stays in the source: only grid faces are removed.
    EXPECT_EQ(p->GetFaceMap(9), 1);
    EXPECT_EQ(object.GetPatchCount(), 3u);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

// A selected hole (face byte 0) makes a rim but no copy; with a back copy a
// second loop outside the copies' rectangle has no partners there.
TEST(MeshEditorSweepTest, LoopPointsWithoutACopyOrBackPartnerAreNotWelded) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* p = AddToolGrid(object, 3, 3);
    p->SetFaceMap(0, 0);
    SelectFaces(object, p, {0});
    object.SweepSelectFaces(false, nullptr);
    Patch* side = Named(object, "p_side");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(Named(object, "p_sweep"), nullptr);
    for (uint32_t l = 0; l < 5; ++l) {
      EXPECT_FALSE(OnAnySeam(object, side, l)) << l;
      EXPECT_TRUE(OnAnySeam(object, side, 5 + l)) << l;
    }
    EXPECT_EQ(object.m_selPatches.GetLength(), 0u);
  }
  {
    // Faces 0 and 1 make one rim; only face 0 is present, so the copies
    // cover columns 0 and 1 and the rim points of column 2 have no partner.
    Object object;
    Patch* p = AddToolGrid(object, 3, 2);
    p->SetFaceMap(1, 0);
    SelectFaces(object, p, {0, 1});
    object.SweepSelectFaces(true, nullptr);
    Patch* side = Named(object, "p_side");
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->GetColumns(), 7u);
    for (uint32_t l = 0; l < 7; ++l) {
      const bool inside = Position(*side, l)[0] < 2.0f;
      EXPECT_EQ(OnAnySeam(object, side, l), inside) << l;
      EXPECT_EQ(OnAnySeam(object, side, 7 + l), inside) << l;
    }
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

// A fully selected tube: both rims are whole lines, so the tube grows a
// copy of each end line instead of being copied.
TEST(MeshEditorSweepTest, WholeLineRimsExtendThePatch) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    Patch* tube = AddToolGrid(object, 4, 3, Patch::PATCH_WRAP_COLUMNS);
    SelectFaces(object, tube, {0, 1, 2, 3, 4, 5, 6, 7});
    object.SweepSelectFaces(false, nullptr);
    ASSERT_EQ(object.GetPatchCount(), 1u);
    ASSERT_EQ(tube->GetLines(), 5u);
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(Position(*tube, c + 4), Position(*tube, c)) << c;
      EXPECT_EQ(Position(*tube, c + 12), Position(*tube, c + 16)) << c;
      EXPECT_EQ(Position(*tube, c + 16), (std::vector<float>{float(c), 2, 0}));
      EXPECT_EQ(Position(*tube, c + 8), (std::vector<float>{float(c), 1, 0}));
    }
    ASSERT_EQ(object.m_selPatches.GetLength(), 1u);
    EXPECT_EQ(object.m_selPatches[0].pPatch, tube);
    // With a back copy the same selection is copied.
    Patch* other = AddToolGrid(object, 4, 3, Patch::PATCH_WRAP_COLUMNS, "q");
    SelectFaces(object, other, {0, 1, 2, 3, 4, 5, 6, 7});
    object.SweepSelectFaces(true, nullptr);
    EXPECT_NE(Named(object, "q_sweep"), nullptr);
    EXPECT_NE(Named(object, "q_back"), nullptr);
    EXPECT_EQ(Named(object, "q"), nullptr);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorSweepTest, ThroughABridgeTheLinkedEditorKeepsInStep) {
  const uint64_t before = ToolUsedBlocks();
  // The cases cover a source that keeps faces, a rim with a corner and a back copy, a source that
  // is removed, and a tube that is extended in place, since each changes the patch list or the
  // grid in a different way.
  const struct {
    uint32_t columns, lines, flags;
    std::initializer_list<uint32_t> faces;
    bool withBack;
  } cases[] = {
      {3, 3, 0, {0}, false},
      {3, 3, 0, {0, 1, 4}, true},
      {3, 2, 0, {0, 1}, false},
      {4, 3, Patch::PATCH_WRAP_COLUMNS, {0, 1, 2, 3, 4, 5, 6, 7}, false},
  };
  for (const auto& c : cases) {
    BridgedObject b;
    // This grid holds place 0, so the edited patch sits at index 1 and a wrong patch index sent
    // over the bridge would show.
    AddToolGrid(b.object, 2, 2, 0, "keep");
    Patch* p = AddToolGrid(b.object, c.columns, c.lines, c.flags);
    b.Link();
    SelectFaces(b.object, p, c.faces);
    b.object.SweepSelectFaces(c.withBack, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor)) << c.columns << " " << c.withBack;
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
