// Seams and the seam list: degenerate-aware lookup, moving points between
// seams, renumbering, merging, and the "seams_set" block with hostile input.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"

#include <gtest/gtest.h>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"

namespace meshedit_test {
namespace s3d_mesh_editor_seam_test {

using PatchList = MirelGL::meshedit::PatchList;

std::vector<uint8_t> Words(std::vector<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
  return bytes;
}

// Seams as {flags, [(patch index or -1, point)...]} for comparison.
using Shape = std::vector<std::pair<uint32_t, std::vector<std::pair<int32_t, uint32_t>>>>;
Shape ShapeOf(const SeamList& seams, const PatchList& patches) {
  Shape shape;
  for (uint32_t s = 0; s < seams.GetLength(); ++s) {
    const Seam* seam = seams[s];
    std::vector<std::pair<int32_t, uint32_t>> entries;
    for (uint32_t i = 0; seam && i < seam->GetCount(); ++i) {
      const PatchPoint& e = seam->Entries()[i];
      entries.push_back({e.pPatch ? patches.IndexOf(e.pPatch) : -1, e.iPoint});
    }
    shape.push_back({seam ? seam->GetFlags() : 0xDEAD, entries});
  }
  return shape;
}

class MeshEditorSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      Patch* patch = new Patch(&m_seams);
      FillGrid(*patch, 3, 3);
      m_patches.Add(patch);
    }
  }
  Patch* P(uint32_t i) { return m_patches[i]; }
  SeamList m_seams;
  PatchList m_patches;
};

TEST_F(MeshEditorSeamTest, IndexOfPointSeesThroughDegenerateGroups) {
  const uint32_t group[] = {2, 5, 8};
  P(0)->MakeDegenerateGroup(0, group, 3);
  Seam seam(7);
  seam.Add(PatchPoint(P(1), 5));
  seam.Add(PatchPoint(P(0), 5));
  const struct {
    PatchPoint point;
    int32_t index;
  } cases[] = {
      {PatchPoint(P(0), 5), 1},
      {PatchPoint(P(0), 8), 1},  // degenerated with the entry's point
      {PatchPoint(P(1), 5), 0},
      {PatchPoint(P(1), 8), -1},  // no group in the other patch
      {PatchPoint(P(0), 4), -1},
      {PatchPoint(nullptr, 5), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(seam.IndexOfPoint(c.point), c.index) << c.point.iPoint;
  m_seams.Add(new Seam(seam));
  EXPECT_EQ(m_seams.FindSeamOfPoint(PatchPoint(P(0), 2)), 0);
  EXPECT_EQ(m_seams.FindSeamOfPoint(PatchPoint(P(0), 1)), -1);
  EXPECT_EQ(seam.RemovePoint(PatchPoint(P(0), 2)), 1);
  EXPECT_EQ(seam.GetCount(), 1u);
  Seam other;
  other.Add(PatchPoint(P(1), 5));
  other.Add(PatchPoint(P(1), 6));
  seam.AddPointsOf(other);
  EXPECT_EQ(Entries(seam), (std::vector<uint32_t>{5, 6}));
}

TEST_F(MeshEditorSeamTest, AddSeamMovesPointsOutOfTheirSeams) {
  const PatchPoint two[] = {PatchPoint(P(0), 0), PatchPoint(P(1), 0)};
  const PatchPoint one[] = {PatchPoint(P(0), 4)};
  EXPECT_EQ(m_seams.AddSeam(1, two, 2), 0);
  EXPECT_EQ(m_seams.AddSeam(2, one, 1), 1);
  const PatchPoint moving[] = {PatchPoint(P(1), 0), PatchPoint(P(0), 4)};
  EXPECT_EQ(m_seams.AddSeam(3, moving, 2), 1);
  // The two-entry seam keeps one entry; the one-entry seam went.
  EXPECT_EQ(ShapeOf(m_seams, m_patches), (Shape{{1, {{0, 0}}}, {3, {{1, 0}, {0, 4}}}}));
  EXPECT_EQ(m_seams.RemovePointFromSeams(PatchPoint(P(0), 0)), 0);
  EXPECT_EQ(m_seams.GetLength(), 1u);
  EXPECT_EQ(m_seams.RemovePointFromSeams(PatchPoint(P(0), 0)), -1);
}

TEST_F(MeshEditorSeamTest, RenumberingFollowsGridEditsOfOnePatch) {
  const PatchPoint a[] = {PatchPoint(P(0), 3), PatchPoint(P(1), 3), PatchPoint(P(0), 7)};
  const PatchPoint b[] = {PatchPoint(P(0), 4)};
  m_seams.AddSeam(0, a, 3);
  m_seams.AddSeam(0, b, 1);
  P(0)->RemoveLine(1);  // points 3-5 of patch 0 go, 6-8 become 3-5
  ASSERT_TRUE(PatchInvariants(*P(0), &m_seams));
  // The emptied seam stays in the list.
  EXPECT_EQ(ShapeOf(m_seams, m_patches), (Shape{{0, {{1, 3}, {0, 4}}}, {0, {}}}));
  m_seams.ShiftPatchPoints(P(1), 0, 4, 2);
  m_seams.SwapPatchPointRanges(P(0), 1, 4, 2);
  EXPECT_EQ(ShapeOf(m_seams, m_patches), (Shape{{0, {{1, 5}, {0, 1}}}, {0, {}}}));
  m_seams.ReplacePatch(P(0), P(1));
  EXPECT_EQ(ShapeOf(m_seams, m_patches), (Shape{{0, {{1, 5}, {1, 1}}}, {0, {}}}));
}

TEST_F(MeshEditorSeamTest, MergeSeamsFoldsTheSeamsThatShareAPoint) {
  const PatchPoint s0[] = {PatchPoint(P(0), 0), PatchPoint(P(0), 1)};
  const PatchPoint s1[] = {PatchPoint(P(0), 2), PatchPoint(P(0), 3)};
  const PatchPoint s2[] = {PatchPoint(P(0), 8)};
  m_seams.AddSeam(1, s0, 2);
  m_seams.AddSeam(2, s1, 2);
  m_seams.AddSeam(4, s2, 1);
  SeamList other;
  const PatchPoint o0[] = {PatchPoint(P(0), 1), PatchPoint(P(1), 0), PatchPoint(P(0), 3)};
  const PatchPoint o1[] = {PatchPoint(P(1), 4)};
  other.AddSeam(8, o0, 3);
  other.AddSeam(16, o1, 1);
  m_seams.MergeSeams(other);
  // Seams 0 and 1 fold into one with seam 0's flags; the entry found in no
  // seam is not added; the unmatched seam is copied.
  EXPECT_EQ(ShapeOf(m_seams, m_patches),
            (Shape{{4, {{0, 8}}}, {1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}}, {16, {{1, 4}}}}));
  EXPECT_EQ(other.GetLength(), 2u);
}

TEST_F(MeshEditorSeamTest, SeamsBlobRoundTripsExactly) {
  const PatchPoint s0[] = {PatchPoint(P(1), 8), PatchPoint(P(0), 0), PatchPoint(P(1), 2)};
  const PatchPoint s1[] = {PatchPoint(P(0), 5)};
  m_seams.AddSeam(0x12345678, s0, 3);
  m_seams.AddSeam(0, s1, 1);
  m_seams.Add(new Seam(9));  // an empty seam keeps its place and flags
  Patch gone;                // not in the patch list
  m_seams[1]->Add(PatchPoint(&gone, 4));
  MSystem::SArray<uint8_t> block;
  m_seams.WriteSeamsBlob(block, m_patches);
  ASSERT_EQ(block.GetLength(), 8u + 12 * 3 + 8 * 5);
  const std::vector<uint8_t> expected =
      Words({3, 5, 0x12345678, 3, 0, 0, 2, 3, 9, 0, 5, 1, 8, 0, 0, 1, 2, 0, 5, 0xFFFFFFFF, 4});
  EXPECT_EQ(std::vector<uint8_t>(block.GetData(), block.GetData() + block.GetLength()), expected);
  SeamList back;
  back.Add(new Seam(77));
  back.Add(new Seam(78));
  back.Add(new Seam(79));
  back.Add(new Seam(80));
  ASSERT_TRUE(back.ReadSeamsBlob(block.GetData(), block.GetLength(), m_patches));
  EXPECT_EQ(ShapeOf(back, m_patches),
            (Shape{{0x12345678, {{1, 8}, {0, 0}, {1, 2}}}, {0, {{0, 5}, {-1, 4}}}, {9, {}}}));
}

// The block's counts and runs come from a file: a block that does not hold
// what its counts say is refused whole; an entry naming a point its patch
// does not have is dropped, so no later edit indexes past the patch.
TEST_F(MeshEditorSeamTest, HostileSeamsBlobsChangeNothingOrDropTheBadEntry) {
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    bool accepted;
    Shape after;
  } cases[] = {
      {"shorter than the header", Words({1}), false, {}},
      {"shorter than its counts", Words({1, 1, 0, 1, 0, 0}), false, {}},
      {"a run past the entries", Words({1, 1, 0, 2, 0, 0, 1}), false, {}},
      {"a first past the entries", Words({1, 1, 0, 1, 1, 0, 1}), false, {}},
      {"a run whose end wraps", Words({1, 1, 0, 2, 0xFFFFFFFF, 0, 1}), false, {}},
      // 8 + 12 * S and 8 * P wrap to small values in 32 bits.
      {"a seam count that wraps", Words({0x15555556, 0, 0, 0, 0}), false, {}},
      {"an entry count that wraps", Words({0, 0x20000000, 0}), false, {}},
      {"a point past its patch", Words({1, 2, 5, 2, 0, 0, 9, 1, 4}), true, {{5, {{1, 4}}}}},
      {"a patch past the list", Words({1, 1, 5, 1, 0, 7, 1234}), true, {{5, {{-1, 1234}}}}},
      // Runs may lie in any order, but their counts cannot add up past P:
      // runs laid over the same entries would let a small block make
      // S x P entries.
      {"two runs over one entry", Words({2, 1, 5, 1, 0, 6, 1, 0, 0, 1}), false, {}},
      {"runs in reverse order", Words({2, 2, 5, 1, 1, 6, 1, 0, 0, 1, 1, 2}), true, {{5, {{1, 2}}}, {6, {{0, 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeamList seams;
    const PatchPoint before[] = {PatchPoint(P(0), 1)};
    seams.AddSeam(42, before, 1);
    EXPECT_EQ(seams.ReadSeamsBlob(c.block.data(), c.block.size(), m_patches), c.accepted);
    const Shape unchanged{{42, {{0, 1}}}};
    EXPECT_EQ(ShapeOf(seams, m_patches), c.accepted ? c.after : unchanged);
    for (uint32_t i = 0; i < m_patches.GetLength(); ++i) EXPECT_TRUE(PatchInvariants(*m_patches[i], &seams));
  }
  SeamList seams;
  EXPECT_FALSE(seams.ReadSeamsBlob(nullptr, 0, m_patches));
}

TEST_F(MeshEditorSeamTest, CopiedListsAreDeep) {
  const PatchPoint s0[] = {PatchPoint(P(0), 1), PatchPoint(P(1), 1)};
  m_seams.AddSeam(3, s0, 2);
  SeamList copy;
  copy.CopyFrom(m_seams);
  m_seams[0]->Entries()[0].iPoint = 8;
  EXPECT_EQ(ShapeOf(copy, m_patches), (Shape{{3, {{0, 1}, {1, 1}}}}));
}

}  // namespace
}  // namespace meshedit_test
