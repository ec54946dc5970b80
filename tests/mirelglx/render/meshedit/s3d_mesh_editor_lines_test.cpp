// Line edits of the editor object: welding two lines, the welded test,
// merging into the average, removal and the "_hatched" cap, alone and
// through a bridge.
#include <gtest/gtest.h>


#include <cstdint>
#include <set>
#include <vector>

#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_lines_test {

using Object = S3DMeshEditorObject;

// Direction 0 means lines and 1 columns. The array keeps the given order and repeats, which the
// merge test needs for {2, 0, 1, 1}.
Object::LineArray Lines(Patch* p, int32_t direction, std::initializer_list<uint32_t> indices) {
  Object::LineArray out;
  for (uint32_t i : indices) out.Add(PatchLine(p, direction, i));
  return out;
}

TEST(MeshEditorLinesTest, WeldColumnsPairwiseAndDeleteTheFacesBetween) {
  const uint64_t before = ToolUsedBlocks();
  for (bool exclude : {false, true}) {
    Object object;
    Patch* p = AddToolGrid(object, 5, 4);
    PointSet excluded;
    if (exclude) excluded.InsertSorted(Types::PatchPoint(p, 3 + 5));
    object.WeldLines(PatchLine(p, 1, 3), PatchLine(p, 1, 2), 0, true, excluded, nullptr);
    for (uint32_t l = 0; l < 4; ++l) {
      EXPECT_EQ(Welded(object, p, 2 + 5 * l, p, 3 + 5 * l), !(exclude && l == 1)) << l;
      EXPECT_EQ(p->GetFaceMap(2 + 5 * l), 0) << l;
      EXPECT_EQ(p->GetFaceMap(1 + 5 * l), 1) << l;
      EXPECT_EQ(p->GetFaceMap(3 + 5 * l), 1) << l;
    }
    // The weld was given column 3 first, but the selection is sorted and lists column 2 first.
    ASSERT_EQ(object.m_selLines.GetLength(), 2u);
    EXPECT_EQ(object.m_selLines[0], PatchLine(p, 1, 2));
    EXPECT_EQ(object.m_selLines[1], PatchLine(p, 1, 3));
    EXPECT_TRUE(PatchInvariants(*p, &object.GetSeams()));
    Object::LineArray welded = Lines(p, 1, {2, 3});
    // One unwelded pair is enough to make the answer false.
    EXPECT_EQ(object.AreLinesWelded(welded), !exclude);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorLinesTest, WeldOfDifferentKindsOrPatchesDoesNothing) {
  Object object;
  Patch* p = AddToolGrid(object, 4, 4);
  Patch* q = AddToolGrid(object, 4, 4, 0, "q");
  // Kept because the calls below ask for the faces to be deleted: a refused weld must not clear
  // any of them either.
  const std::vector<uint8_t> bytes = FaceMaps(*p);
  const PointSet none;
  // Three refusals: a line with a column, lines of two patches, and index 9 in a patch of 4 lines.
  object.WeldLines(PatchLine(p, 0, 1), PatchLine(p, 1, 1), 0, true, none, nullptr);
  object.WeldLines(PatchLine(p, 0, 1), PatchLine(q, 0, 2), 0, true, none, nullptr);
  object.WeldLines(PatchLine(p, 0, 1), PatchLine(p, 0, 9), 0, true, none, nullptr);
  EXPECT_EQ(object.GetSeams().GetLength(), 0u);
  EXPECT_EQ(FaceMaps(*p), bytes);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_TRUE(Members(*p, i).empty());
}

TEST(MeshEditorLinesTest, LinesAreWeldedOnlyWhenEveryPositionSharesAGroup) {
  Object object;
  Patch* p = AddToolGrid(object, 4, 3);
  Patch* q = AddToolGrid(object, 4, 3, 0, "q");
  const uint32_t g0[] = {0, 4, 8}, g1[] = {1, 5, 9}, g2[] = {2, 6};
  p->MakeDegenerateGroup(0, g0, 3);
  p->MakeDegenerateGroup(0, g1, 3);
  p->MakeDegenerateGroup(0, g2, 2);
  // Lines from two patches in one list; the next list mixes a line with a column. Both must be
  // refused whatever their groups are.
  Object::LineArray mixed = Lines(p, 0, {0, 1});
  mixed.Add(PatchLine(q, 0, 2));
  Object::LineArray turned = Lines(p, 0, {0});
  turned.Add(PatchLine(p, 1, 1));
  const struct {
    Object::LineArray lines;
    bool welded;
  } cases[] = {
      {Lines(p, 0, {0}), false},
      {Lines(p, 1, {0, 1}), false},
      {mixed, false},
      {turned, false},
  };
  for (const auto& c : cases) EXPECT_EQ(object.AreLinesWelded(c.lines), c.welded);
  // Lines 0 and 1: positions 0, 1 and 2 share groups, position 3 none.
  EXPECT_FALSE(object.AreLinesWelded(Lines(p, 0, {0, 1})));
  const uint32_t g3[] = {3, 7, 11};
  p->MakeDegenerateGroup(0, g3, 3);
  EXPECT_TRUE(object.AreLinesWelded(Lines(p, 0, {0, 1})));
  EXPECT_FALSE(object.AreLinesWelded(Lines(p, 0, {0, 1, 2})));
  EXPECT_FALSE(object.AreLinesWelded(Lines(p, 0, {2, 0})));
}

// The reference average of one coordinate as the merge takes it.
float Average(std::initializer_list<float> values) {
  // Each value is scaled in double, rounded to float and then summed. The order of rounding
  // matters, because the callers compare with EXPECT_EQ and not with a tolerance.
  const float e = 1.0f / float(values.size());
  float sum = 0.0f;
  for (float v : values) sum += float(double(v) * e);
  return sum;
}

TEST(MeshEditorLinesTest, MergeWritesTheAverageIntoTheFirstLineAndSelectsIt) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    object.InsertWeightLayer(0, u"w");
    Patch* p = AddToolGrid(object, 3, 5);
    for (uint32_t i = 0; i < p->GetPointCount(); ++i) {
      p->SetColor(i, MirelGL::S3DColor{0xFF5AFF00u, 0x01020304u});
      p->SetWeight(i, 0, float(i / 3));
    }
    object.MergeLines(Lines(p, 0, {2, 0, 1, 1}), nullptr);
    ASSERT_EQ(p->GetLines(), 4u);
    for (uint32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(p->GetPosition(c)[0], Average({float(c), float(c), float(c)}));
      EXPECT_EQ(p->GetPosition(c)[1], Average({0, 1, 2}));
      EXPECT_EQ(p->GetUV(c)[1], Average({0, 1, 2}));
      // Channels scaled by 86/256, truncated, and summed three times: 0xFF
      // to 85, 0x5A to 30, 4 and 3 to 1, 2 and 1 to 0.
      EXPECT_EQ(p->GetColor(c)->rgbMul, 0xFF5AFF00u);
      EXPECT_EQ(p->GetColor(c)->rgbAdd, 0x00000303u);
      EXPECT_FLOAT_EQ(p->GetWeight(c, 0), 1.0f);
      // Line 1 stays, line 2 went: old lines 3 and 4 follow.
      EXPECT_EQ(Position(*p, 3 + c)[1], 1.0f);
      EXPECT_EQ(Position(*p, 6 + c)[1], 3.0f);
    }
    ASSERT_EQ(object.m_selLines.GetLength(), 1u);
    EXPECT_EQ(object.m_selLines[0], PatchLine(p, 0, 0));
    EXPECT_TRUE(PatchInvariants(*p, &object.GetSeams()));
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorLinesTest, MergeOfTwoFullChannelsStaysFull) {
  Object object;
  Patch* p = AddToolGrid(object, 2, 3);
  // Halving and truncating each channel turns 1 into 0, so that byte of rgbAdd is lost, while 0x80
  // comes back as 64 + 64. A full 0xFF must come back as 0xFF, not as the 254 that 127 + 127 would
  // give.
  for (uint32_t i = 0; i < p->GetPointCount(); ++i) p->SetColor(i, MirelGL::S3DColor{0xFFFFFFFFu, 0x80FF0001u});
  object.MergeLines(Lines(p, 1, {0, 1}), nullptr);
  // Column 0 takes the average, x = 0.5, and the patch still has both columns.
  EXPECT_EQ(p->GetColumns(), 2u);
  for (uint32_t l = 0; l < 3; ++l) {
    EXPECT_EQ(p->GetColor(p->IndexOf(0, l))->rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(p->GetColor(p->IndexOf(0, l))->rgbAdd, 0x80FF0000u);
    EXPECT_EQ(Position(*p, p->IndexOf(0, l))[0], 0.5f);
  }
  // One line, or lines of another patch or kind, merge nothing.
  Patch* q = AddToolGrid(object, 2, 3, 0, "q");
  Object::LineArray other = Lines(p, 0, {0});
  other.Add(PatchLine(q, 0, 1));
  other.Add(PatchLine(p, 1, 1));
  // The merge writes into the first line of its list, so an unwanted merge would show at point 0.
  const std::vector<float> start = Position(*p, 0);
  object.MergeLines(other, nullptr);
  EXPECT_EQ(Position(*p, 0), start);
  EXPECT_EQ(p->GetLines(), 3u);
}

TEST(MeshEditorLinesTest, RemoveLinesFromTheLastAndClearTheSelection) {
  Object object;
  Patch* p = AddToolGrid(object, 3, 5);
  // Selected beforehand, so that the empty selection at the end shows the clearing.
  object.m_selPatches.InsertSorted(p);
  Object::LineArray lines = Lines(p, 0, {1, 3});
  lines.Add(PatchLine(p, 1, 0));
  object.RemoveLines(lines, nullptr);
  ASSERT_EQ(p->GetLines(), 3u);
  ASSERT_EQ(p->GetColumns(), 2u);
  EXPECT_EQ(Position(*p, 0), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(Position(*p, 2), (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(Position(*p, 4), (std::vector<float>{1, 4, 0}));
  EXPECT_EQ(object.m_selPatches.GetLength(), 0u);
}

TEST(MeshEditorLinesTest, HatchCapsALineWithWeldedTriangles) {
  const uint64_t before = ToolUsedBlocks();
  {
    Object object;
    object.InsertWeightLayer(0, u"w");
    Patch* p = AddToolGrid(object, 4, 2);
    const float square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (uint32_t c = 0; c < 4; ++c) {
      p->SetPosition(c, square[c]);
      p->SetWeight(c, 0, 0.25f * float(c));
    }
    object.HatchLine(PatchLine(p, 0, 0), nullptr);
    Patch* cap = Named(object, "p_hatched");
    ASSERT_NE(cap, nullptr);
    // The cap is no grid, hence 0 columns: it has one point per corner and 4 - 2 = 2 triangles.
    EXPECT_EQ(cap->GetColumns(), 0u);
    EXPECT_EQ(cap->GetPointCount(), 4u);
    EXPECT_EQ(cap->GetTriangleCount(), 2u);
    EXPECT_EQ(FaceMaps(*cap), (std::vector<uint8_t>{1, 1}));
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Position(*cap, i), Position(*p, i));
      EXPECT_EQ(cap->GetWeight(i, 0), 0.25f * float(i));
      // The test sets no colours, so the index in rgbAdd comes from the grid's own points and
      // shows that the cap copied them in order.
      EXPECT_EQ(cap->GetColor(i)->rgbAdd, i);
      EXPECT_TRUE(Welded(object, p, i, cap, i)) << i;
      // A negative result means that the point has no seam, so it is checked before the cast to an
      // unsigned index.
      const int32_t s = object.GetSeams().FindSeamOfPoint(Types::PatchPoint(cap, i));
      ASSERT_GE(s, 0);
      EXPECT_EQ(object.GetSeams()[uint32_t(s)]->GetFlags(), 1u);
    }
    EXPECT_TRUE(PatchInvariants(*cap, &object.GetSeams()));
    // A line of two points makes nothing.
    Patch* thin = AddToolGrid(object, 2, 3, 0, "thin");
    object.HatchLine(PatchLine(thin, 0, 1), nullptr);
    object.HatchLine(PatchLine(thin, 0, 7), nullptr);
    EXPECT_EQ(Named(object, "thin_hatched"), nullptr);
    // The two patches added here and the one cap.
    EXPECT_EQ(object.GetPatchCount(), 3u);
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

TEST(MeshEditorLinesTest, CollinearAndRepeatedCornersFinishWithSoundTriangles) {
  // All corners on one straight line, all on one spot, and a square with repeated neighbours whose
  // last corner returns to the first.
  const std::vector<std::vector<float>> cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}},
  };
  for (const auto& corners : cases) {
    Object object;
    const uint32_t n = uint32_t(corners.size());
    Patch* p = AddToolGrid(object, n, 2);
    for (uint32_t c = 0; c < n; ++c) p->SetPosition(c, corners[c].data());
    // Processor time of this thread, so that a busy machine does not fail the test.
    const double start = test_support::ThreadCpuSeconds();
    object.HatchLine(PatchLine(p, 0, 0), nullptr);
    EXPECT_LT(test_support::ThreadCpuSeconds() - start, 2.0);
    // Making no cap is accepted for such outlines; a cap that is made must have sound triangles.
    if (Patch* cap = Named(object, "p_hatched")) {
      for (uint32_t t = 0; t < cap->GetTriangleCount(); ++t) {
        uint32_t tri[3];
        cap->GetTriangle(t, tri);
        // A set drops equal values, so a size of 3 means three different corners.
        EXPECT_EQ(std::set<uint32_t>(tri, tri + 3).size(), 3u);
        for (uint32_t k : tri) EXPECT_LT(k, n);
      }
      EXPECT_TRUE(PatchInvariants(*cap, &object.GetSeams()));
    }
  }
}

TEST(MeshEditorLinesTest, ThroughABridgeTheLinkedEditorKeepsInStep) {
  const uint64_t before = ToolUsedBlocks();
  {
    BridgedObject b;
    Patch* p = AddToolGrid(b.object, 5, 4);
    Patch* q = AddToolGrid(b.object, 4, 5, Patch::PATCH_WRAP_COLUMNS, "q");
    const float square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (uint32_t c = 0; c < 4; ++c) q->SetPosition(c, square[c]);
    // Comes after both grids and the square are set up, so the linked editor is compared only on
    // the edits that follow.
    b.Link();
    const PointSet none;
    b.object.WeldLines(PatchLine(p, 1, 1), PatchLine(p, 1, 2), 0, true, none, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    b.object.MergeLines(Lines(q, 0, {1, 2, 3}), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    b.object.RemoveLines(Lines(p, 1, {0, 4}), &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    b.object.HatchLine(PatchLine(q, 0, 0), &b.bridge);
    // Without a cap the comparison of the two editors could pass although the hatch had done
    // nothing.
    EXPECT_NE(Named(b.object, "q_hatched"), nullptr);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
