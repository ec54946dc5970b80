// The line split: copies beside the split line, welds of unselected
// points, cut faces, slide segments, and sliding along them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/mirelglx/render/meshedit/object_tool_fixtures.h"

namespace meshedit_test {
namespace s3d_mesh_editor_line_split_test {

using Object = S3DMeshEditorObject;

// UpdateSelectByPoints has to follow, since it derives the selected lines from the points. Points
// are numbered column + line * columns, so with 4 columns {1, 5, 9} is all of column 1 and yields
// one selected line, while {1, 5} yields none.
void SelectPoints(Object& object, Patch* p, std::initializer_list<uint32_t> points) {
  SelectSet set;
  for (uint32_t q : points) set.InsertSorted(SelectPoint(p, q, 1.0f));
  object.SetSelectPoints(set);
  object.UpdateSelectByPoints();
}

// Copies the three coordinates, so that comparisons go by value and not by the address of the
// array.
std::vector<float> V(const float* v) { return {v[0], v[1], v[2]}; }

// A segment without its patch; the comparison is exact, which suits the whole-number coordinates
// of the grid.
struct Segment {
  uint32_t point;
  std::vector<float> start, end;
  bool operator==(const Segment&) const = default;
};

// Keeps the order of the array, so a comparison also checks the order in which the split emits its
// segments.
std::vector<Segment> Segments(const Object::SegmentArray& a) {
  std::vector<Segment> out;
  for (uint32_t i = 0; i < a.GetLength(); ++i) out.push_back({a[i].iPoint, V(a[i].start), V(a[i].end)});
  return out;
}

// Column 1 of a flat patch of 4 columns and 3 lines, selected whole: one
// copy at 1, the split column at 2; left segments from the copy towards
// column 0, right ones from the split column towards the old column 2.
TEST(MeshEditorLineSplitTest, OneSideOfAWholeColumnWithAndWithoutCut) {
  const uint64_t before = ToolUsedBlocks();
  for (bool cut : {false, true}) {
    Object object;
    Patch* p = AddToolGrid(object, 4, 3);
    SelectPoints(object, p, {1, 5, 9});
    ASSERT_EQ(object.m_selLines.GetLength(), 1u);
    Object::SegmentArray segments;
    Object::SelectPointArray points;
    // The first flag asks for both sides, the second for cutting the faces; a null bridge means
    // that no linked editor follows.
    object.SplitSelectLine(segments, points, false, cut, nullptr);
    ASSERT_EQ(p->GetColumns(), 5u);
    std::vector<Segment> want;
    // The patch now has 5 columns, so line k holds the copy at 1 + 5k and the split column at 2 +
    // 5k. For k = 1 these are points 6 and 7, both starting at (1, 1, 0) and heading for x = 0 and
    // x = 2.
    for (uint32_t k = 0; k < 3; ++k) {
      const float y = float(k);
      want.push_back({1 + 5 * k, {1, y, 0}, {0, y, 0}});
      want.push_back({2 + 5 * k, {1, y, 0}, {2, y, 0}});
    }
    EXPECT_EQ(Segments(segments), want);
    ASSERT_EQ(points.GetLength(), 6u);
    EXPECT_EQ(object.m_selPoints.GetLength(), 6u);
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_GE(object.m_selPoints.Find(SelectPoint(p, 1 + 5 * k, 0)), 0);
      EXPECT_GE(object.m_selPoints.Find(SelectPoint(p, 2 + 5 * k, 0)), 0);
    }
    // Three lines have two rows of faces. Face 1 + 5k lies between the copy and the split column
    // and is the only one the cut may clear; its neighbours keep map 1.
    for (uint32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(p->GetFaceMap(1 + 5 * k), cut ? 0 : 1) << k;
      for (uint32_t c : {0u, 2u, 3u}) EXPECT_EQ(p->GetFaceMap(c + 5 * k), 1) << c;
    }
    // With the whole column selected no point has to stay joined, so neither a seam nor a group
    // may appear.
    EXPECT_EQ(object.GetSeams().GetLength(), 0u);
    for (uint32_t q = 0; q < p->GetPointCount(); ++q) EXPECT_TRUE(Members(*p, q).empty());
    EXPECT_TRUE(PatchInvariants(*p, &object.GetSeams()));
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

// Two points of column 1 selected (the candidate comes from their edge):
// the third point's copy stays welded to it; the first column has no left
// neighbour, so column 0 gets right segments only.
TEST(MeshEditorLineSplitTest, PartOfAColumnKeepsTheRestWelded) {
  // Two selected points give one segment per side that has a neighbour: 2 * 2 = 4 for the inner
  // column 1, and 2 for the outer columns 0 and 3.
  const struct {
    uint32_t column;
    std::initializer_list<uint32_t> selected;
    uint32_t segments;
  } cases[] = {
      {1, {1, 5}, 4},
      {0, {0, 4}, 2},
      {3, {3, 7}, 2},
  };
  for (const auto& c : cases) {
    Object object;
    Patch* p = AddToolGrid(object, 4, 3);
    SelectPoints(object, p, c.selected);
    ASSERT_EQ(object.m_selLines.GetLength(), 0u);
    Object::SegmentArray segments;
    Object::SelectPointArray points;
    object.SplitSelectLine(segments, points, false, false, nullptr);
    ASSERT_EQ(p->GetColumns(), 5u) << c.column;
    EXPECT_EQ(segments.GetLength(), c.segments) << c.column;
    const uint32_t copy = p->IndexOf(c.column, 2), split = p->IndexOf(c.column + 1, 2);
    EXPECT_EQ(Members(*p, copy), (std::vector<uint32_t>{copy, split})) << c.column;
    EXPECT_TRUE(Members(*p, p->IndexOf(c.column, 0)).empty());
    // The grid has a spacing of 1, so each segment spans one step in x and keeps its y.
    for (uint32_t s = 0; s < segments.GetLength(); ++s) {
      const float* a = segments[s].start;
      const float* b = segments[s].end;
      EXPECT_EQ(std::abs(a[0] - b[0]), 1.0f);
      EXPECT_EQ(a[1], b[1]);
    }
    EXPECT_TRUE(PatchInvariants(*p, &object.GetSeams()));
  }
}

TEST(MeshEditorLineSplitTest, BothSidesAndNothingSelected) {
  Object object;
  Patch* p = AddToolGrid(object, 4, 3);
  SelectPoints(object, p, {1, 5, 9});
  Object::SegmentArray segments;
  Object::SelectPointArray points;
  object.SplitSelectLine(segments, points, true, false, nullptr);
  // Both sides need two copies: 4 + 2 = 6 columns, with columns 1, 2 and 3 all at x = 1. Columns 1
  // and 3 get segments to x = 0 and x = 2, the middle one gets none, which makes 2 * 3 = 6.
  ASSERT_EQ(p->GetColumns(), 6u);
  ASSERT_EQ(segments.GetLength(), 6u);
  EXPECT_EQ(segments[0].iPoint, 1u);
  EXPECT_EQ(V(segments[0].end), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(segments[1].iPoint, 3u);
  EXPECT_EQ(V(segments[1].end), (std::vector<float>{2, 0, 0}));
  for (uint32_t c = 1; c < 4; ++c) EXPECT_EQ(Position(*p, c), (std::vector<float>{1, 0, 0})) << c;

  // A line selected without points: no candidate counts, nothing changes.
  Object other;
  Patch* q = AddToolGrid(other, 4, 3);
  Types::LineSet lines;
  lines.InsertSorted(PatchLine(q, 1, 1));
  other.SetSelectLines(lines);
  Object::SegmentArray none;
  Object::SelectPointArray nonePoints;
  other.SplitSelectLine(none, nonePoints, true, true, nullptr);
  EXPECT_EQ(q->GetColumns(), 4u);
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_EQ(other.m_selLines.GetLength(), 1u);
  EXPECT_EQ(other.m_selPoints.GetLength(), 0u);
}

TEST(MeshEditorLineSplitTest, SlidingClampsToTheSegmentAndGoesBackForNegativeDistances) {
  // The segment runs from x = 1 to x = 2. A distance of 0.25 gives 1.25 and 5.0 stops at the end,
  // 2.0; -0.5 leaves the start in the opposite direction and gives 0.5.
  const struct {
    double distance;
    float x;
  } cases[] = {{0.25, 1.25f}, {1.0, 2.0f}, {5.0, 2.0f}, {-0.5, 0.5f}, {0.0, 1.0f}};
  for (const auto& c : cases) {
    Object object;
    Patch* p = AddToolGrid(object, 4, 2);
    // Points 1 and 5 are column 1 on both lines. The segment names only point 1, but its group
    // partner must land on the same spot, y = 0 included.
    const uint32_t group[] = {1, 5};
    p->MakeDegenerateGroup(0, group, 2);
    Object::SegmentArray segments;
    Object::SegmentRecord r{p, 1, {1, 0, 0}, {2, 0, 0}};
    segments.Add(r);
    // Start and end coincide, so there is no direction to slide in and point 2 must stay where it
    // is for all the distances.
    Object::SegmentRecord flat{p, 2, {2, 0, 0}, {2, 0, 0}};
    segments.Add(flat);
    object.MoveSegmentPoints(segments, c.distance, SelectSet(), nullptr);
    EXPECT_EQ(Position(*p, 1), (std::vector<float>{c.x, 0, 0})) << c.distance;
    EXPECT_EQ(Position(*p, 5), (std::vector<float>{c.x, 0, 0})) << c.distance;
    EXPECT_EQ(Position(*p, 2), (std::vector<float>{2, 0, 0}));
    EXPECT_EQ(Position(*p, 6), (std::vector<float>{2, 1, 0}));
    EXPECT_TRUE(object.IsModified());
  }
}

TEST(MeshEditorLineSplitTest, ThroughABridgeTheLinkedEditorKeepsInStep) {
  const uint64_t before = ToolUsedBlocks();
  for (bool bothSides : {false, true}) {
    BridgedObject b;
    Patch* p = AddToolGrid(b.object, 4, 3);
    // Linked after the grid is in place and before the first edit, so the edits below are what the
    // linked editor has to follow.
    b.Link();
    SelectPoints(b.object, p, {1, 5});
    Object::SegmentArray segments;
    Object::SelectPointArray points;
    b.object.SplitSelectLine(segments, points, bothSides, true, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
    // Slides the points that the split left selected. The structures are compared after each step,
    // so a mismatch points to the step that caused it.
    b.object.MoveSegmentPoints(segments, 0.25, b.object.m_selPoints, &b.bridge);
    EXPECT_TRUE(SameStructure(b.object, b.end.editor));
  }
  EXPECT_EQ(ToolUsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
