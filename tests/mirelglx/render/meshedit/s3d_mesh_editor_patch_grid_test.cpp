// Grid editing: points, faces, lines, columns, swaps, extra points and
// triangles, each keeping weights, edges, groups, seams and triangles in step.
#include <gtest/gtest.h>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"

namespace meshedit_test {
namespace s3d_mesh_editor_patch_grid_test {

TEST(MeshEditorPatchGridTest, InsertLineInterpolatesBetweenItsNeighbours) {
  const struct {
    const char* what;
    uint32_t lines, index;
    float t;
    float y;  // the new line's y
  } cases[] = {
      {"one line: both neighbours are the old line", 1, 1, 0.3f, 0.0f},
      {"one line, before it", 1, 0, 0.7f, 0.0f},
      {"in the middle", 3, 1, 0.25f, 0.25f},
      {"at the count: between the last line and line 0", 3, 3, 0.25f, 1.5f},
      {"t = 0: the previous line exactly", 3, 2, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Patch patch;
    FillGrid(patch, 2, c.lines);
    patch.InsertWeightLayers(0, 1);
    for (uint32_t p = 0; p < patch.GetPointCount(); ++p) patch.SetWeight(p, 0, float(p));
    patch.InsertLine(c.index, c.t);
    ASSERT_EQ(patch.GetLines(), c.lines + 1);
    ASSERT_TRUE(PatchInvariants(patch));
    // Column 1 is probed because its x is 1 in both neighbours: x has to stay 1 while y and the
    // second texture coordinate follow t. Column 0 would also pass if x were simply left at zero.
    const uint32_t q = patch.IndexOf(1, c.index);
    EXPECT_FLOAT_EQ(patch.GetPosition(q)[0], 1.0f);
    EXPECT_FLOAT_EQ(patch.GetPosition(q)[1], c.y);
    EXPECT_FLOAT_EQ(patch.GetUV(q)[1], c.y);
  }
}

TEST(MeshEditorPatchGridTest, InsertLineMixesColoursRoundedAndWeights) {
  Patch patch;
  // With a single column a point's index is its line number. The line inserted at 1 is therefore
  // read back as point 1, and the old point 1 moves on to index 2.
  FillGrid(patch, 1, 2);
  patch.InsertWeightLayers(0, 1);
  patch.SetColor(0, MirelGL::S3DColor{0x00000000, 0x000000C8});
  patch.SetColor(1, MirelGL::S3DColor{0xFFFFFFFF, 0x00000064});
  patch.SetWeight(0, 0, 2.0f);
  patch.SetWeight(1, 0, 4.0f);
  // t = 0.3 (0.300000012 as a float), each channel rounded once.
  patch.InsertLine(1, 0.3f);
  const MirelGL::S3DColor q = *patch.GetColor(1);
  EXPECT_EQ(q.rgbMul, 0x4D4D4D4Du);  // 255 * 0.300000012 = 76.500003: 77
  EXPECT_EQ(q.rgbAdd, 170u);         // 200 - 100 * 0.300000012 = 169.999999: 170
  // Weights are floats and get no rounding: 0.3 * 4 + 0.7 * 2 = 2.6, with t on the later line just
  // as for the colours.
  EXPECT_FLOAT_EQ(patch.GetWeight(1, 0), 0.3f * 4.0f + 0.7f * 2.0f);

  Patch same;
  FillGrid(same, 1, 2);
  same.InsertLine(1, 0.0f);  // t = 0: colours of the previous line unchanged
  EXPECT_EQ(*same.GetColor(1), *same.GetColor(0));
}

TEST(MeshEditorPatchGridTest, NewLinesAndColumnsTakeTheFaceMapsOfTheirSource) {
  // The source, in the new numbering: line 1 for index 0, index + 1 in the
  // middle, index - 1 in the last two places; so the old line at or before
  // the new one.
  const struct {
    uint32_t index;
    uint8_t expected;
  } lines[] = {{0, 10}, {1, 11}, {2, 11}, {3, 12}};
  for (const auto& c : lines) {
    Patch patch;
    FillGrid(patch, 2, 3);
    for (uint32_t l = 0; l < 3; ++l)
      for (uint32_t col = 0; col < 2; ++col) patch.SetFaceMap(patch.IndexOf(col, l), uint8_t(10 + l));
    patch.InsertLine(c.index, 0.5f);
    EXPECT_EQ(patch.GetFaceMap(patch.IndexOf(0, c.index)), c.expected) << c.index;
    EXPECT_EQ(patch.GetFaceMap(patch.IndexOf(1, c.index)), c.expected) << c.index;
  }
  Patch patch;
  FillGrid(patch, 3, 2);
  for (uint32_t l = 0; l < 2; ++l)
    for (uint32_t col = 0; col < 3; ++col) patch.SetFaceMap(patch.IndexOf(col, l), uint8_t(20 + col));
  patch.InsertColumn(2, 0.5f);  // four columns now: the source is column 1
  EXPECT_EQ(patch.GetColumns(), 4u);
  EXPECT_EQ(patch.GetFaceMap(patch.IndexOf(2, 0)), 21);
  EXPECT_EQ(patch.GetFaceMap(patch.IndexOf(2, 1)), 21);
  // The old column 2 has moved to column 3 and must bring its own value 22 along; a fill that ran
  // one column too far would leave 21 here.
  EXPECT_EQ(patch.GetFaceMap(patch.IndexOf(3, 0)), 22);
  EXPECT_FLOAT_EQ(patch.GetPosition(patch.IndexOf(2, 1))[0], 1.5f);
  EXPECT_TRUE(PatchInvariants(patch));
}

TEST(MeshEditorPatchGridTest, InsertLineCarriesGroupsAcrossItAndJoinsClosedLines) {
  // Column 0 of lines 0 and 1 in one group: the new line between them joins it.
  Patch patch;
  FillGrid(patch, 3, 3);
  const uint32_t across[] = {0, 3};
  patch.MakeDegenerateGroup(4, across, 2);
  patch.InsertLine(1, 0.5f);
  // With three columns the insert moves old point 3 to 6, and the new line's column 0 takes index
  // 3. The group is renumbered first to {0, 6} and the new point is appended, hence the order {0,
  // 6, 3}.
  EXPECT_EQ(Members(patch, 0), (std::vector<uint32_t>{0, 6, 3}));
  // The map stores the group number plus one, with 0 for a point in no group, so one is subtracted
  // before asking the set. The group keeps its flags 4 when it gains a member.
  EXPECT_EQ(patch.GetDegenerateSet().GetFlags(patch.GetDegenerateMap(3) - 1), 4u);
  EXPECT_TRUE(PatchInvariants(patch));

  // Lines closed on themselves (first and last column in one group): the new
  // line is closed too.
  Patch ring;
  FillGrid(ring, 3, 2);
  const uint32_t end0[] = {0, 2}, end1[] = {3, 5};
  ring.MakeDegenerateGroup(1, end0, 2);
  ring.MakeDegenerateGroup(2, end1, 2);
  ring.InsertLine(1, 0.5f);
  // The ends of the two old lines lie in different groups, so the new ends 3 and 5 have no common
  // group to join across the line. They get a group of their own, with flags 0 instead of a
  // neighbour's 1 or 2.
  EXPECT_EQ(Members(ring, 3), (std::vector<uint32_t>{3, 5}));
  EXPECT_EQ(ring.GetDegenerateSet().GetFlags(ring.GetDegenerateMap(3) - 1), 0u);
  // The old second line is now points 6 to 8, so its group {3, 5} has to read {6, 8}. Without the
  // renumbering it would claim the same points as the new group.
  EXPECT_EQ(Members(ring, 8), (std::vector<uint32_t>{6, 8}));
  EXPECT_TRUE(PatchInvariants(ring));

  // One group holding both ends of both lines: the new line's ends join it
  // through the lines' rule and are not joined a second time.
  Patch cap;
  FillGrid(cap, 3, 2);
  const uint32_t all[] = {0, 2, 3, 5};
  cap.MakeDegenerateGroup(1, all, 4);
  cap.InsertLine(1, 0.5f);
  ASSERT_EQ(cap.GetDegenerateSet().GetGroupCount(), 1u);
  // Old points 3 and 5 become 6 and 8 in place, then the new ends 3 and 5 are appended. A second
  // join would show up as repeated members, an extra group or flags reset to 0, which the
  // neighbouring checks rule out.
  EXPECT_EQ(Members(cap, 0), (std::vector<uint32_t>{0, 2, 6, 8, 3, 5}));
  EXPECT_EQ(cap.GetDegenerateSet().GetFlags(0), 1u);
  EXPECT_TRUE(PatchInvariants(cap));
}

// A removal needs an index below the count and at least two lines or columns, so a grid that has
// points keeps at least one of each. Anything else leaves both sizes as they were, the 0 x 0 grid
// included.
TEST(MeshEditorPatchGridTest, RemoveLineAndColumnIgnoreWhatTheyCannotRemove) {
  const struct {
    uint32_t columns, lines;
    bool column;
    uint32_t index;
    uint32_t columnsAfter, linesAfter;
  } cases[] = {
      {3, 1, false, 0, 3, 1},  // one line
      {3, 3, false, 3, 3, 3},  // index at the count
      {3, 3, false, 1, 3, 2},
      {1, 3, true, 0, 1, 3},   // one column
      {3, 3, true, 2, 2, 3},
      {0, 0, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, c.columns, c.lines);
    c.column ? patch.RemoveColumn(c.index) : patch.RemoveLine(c.index);
    EXPECT_EQ(patch.GetColumns(), c.columnsAfter);
    EXPECT_EQ(patch.GetLines(), c.linesAfter);
    EXPECT_TRUE(PatchInvariants(patch));
  }
  Patch patch;
  FillGrid(patch, 3, 3);
  patch.RemoveColumn(1);
  // Removing a column takes one point out of every line, so the gaps close by different amounts:
  // old point 2 at (2,0) moves down by one to index 1, and old point 3 at (0,1) also by one to
  // index 2, because just one removed point lies before each.
  EXPECT_EQ(Position(patch, 1), (std::vector<float>{2, 0, 0}));
  EXPECT_EQ(Position(patch, 2), (std::vector<float>{0, 1, 0}));
}

// Removing a point drops what cannot exist without it and lowers every higher index by one.
// Triangles and sharp edges that use the point go entirely, while groups and seams lose just that
// member. Here point 5 goes and point 6 becomes 5.
TEST(MeshEditorPatchGridTest, RemovePointsRenumbersEverythingAndDropsTriangles) {
  SeamList seams;
  Patch patch(&seams);
  FillGrid(patch, 2, 2);
  const float extra[9] = {9, 0, 0, 9, 1, 0, 9, 2, 0};
  patch.InsertExtraPoints(extra, 3);  // points 4, 5, 6
  patch.InsertWeightLayers(0, 2);
  // Both layers get values that identify the point and the layer, so weights that slip by a point
  // or land in the other layer are noticed after the removal.
  for (uint32_t p = 0; p < 7; ++p) {
    patch.SetWeight(p, 0, float(p));
    patch.SetWeight(p, 1, 10.0f + p);
  }
  const uint32_t t0[3] = {0, 4, 5}, t1[3] = {1, 5, 6}, t2[3] = {2, 6, 3};
  patch.InsertTriangle(0, 201, t0);
  patch.InsertTriangle(1, 202, t1);
  patch.InsertTriangle(2, 203, t2);
  patch.SharpEdges().InsertSorted(Types::PointPair(0, 4));
  patch.SharpEdges().InsertSorted(Types::PointPair(1, 6));
  patch.SharpEdges().InsertSorted(Types::PointPair(5, 6));
  const uint32_t group[] = {4, 6};
  patch.MakeDegenerateGroup(0, group, 2);
  const PatchPoint seamPoints[] = {PatchPoint(&patch, 5), PatchPoint(&patch, 6)};
  seams.AddSeam(3, seamPoints, 2);

  patch.RemovePoints(5, 1);
  ASSERT_TRUE(PatchInvariants(patch, &seams));
  // Triangles 0 and 1 used point 5: only the third stays, with its own byte.
  ASSERT_EQ(patch.GetTriangleCount(), 1u);
  uint32_t corners[3];
  patch.GetTriangle(0, corners);
  EXPECT_EQ(std::vector<uint32_t>(corners, corners + 3), (std::vector<uint32_t>{2, 5, 3}));
  // Triangle bytes follow the grid's four face entries, so the first triangle is entry 4. The
  // bytes of the dropped triangles must go with them, or the survivor would read 201 instead of
  // 203.
  EXPECT_EQ(patch.GetFaceMap(4), 203);
  ASSERT_EQ(patch.SharpEdges().GetLength(), 2u);
  // Edge (5, 6) used the removed point and is gone; (1, 6) is renumbered to (1, 5) and stays
  // behind (0, 4), so the list is still sorted.
  EXPECT_EQ(patch.SharpEdges()[1], Types::PointPair(1, 5));
  EXPECT_EQ(Members(patch, 4), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(Entries(*seams[0]), (std::vector<uint32_t>{5}));
  EXPECT_FLOAT_EQ(patch.GetWeight(5, 0), 6.0f);
  EXPECT_FLOAT_EQ(patch.GetWeight(5, 1), 16.0f);
  EXPECT_FLOAT_EQ(patch.GetWeight(4, 1), 14.0f);
}

// Two points go in before old point 1, so old points 1 and 2 become 3 and 4 in the weights, the
// seam and the sharp edge alike. The new points start with weight 0 in each layer and with the
// colour 0xFFFFFFFF, 0.
TEST(MeshEditorPatchGridTest, InsertPointsKeepsEveryLayerWithItsPoints) {
  SeamList seams;
  Patch patch(&seams);
  FillGrid(patch, 3, 1);
  patch.InsertWeightLayers(0, 2);
  for (uint32_t p = 0; p < 3; ++p) {
    patch.SetWeight(p, 0, float(p + 1));
    patch.SetWeight(p, 1, float(p + 11));
  }
  const PatchPoint seamPoints[] = {PatchPoint(&patch, 0), PatchPoint(&patch, 2)};
  seams.AddSeam(0, seamPoints, 2);
  patch.SharpEdges().InsertSorted(Types::PointPair(1, 2));
  patch.InsertPoints(1, 2);
  ASSERT_TRUE(PatchInvariants(patch, &seams));
  const float layer0[] = {1, 0, 0, 2, 3}, layer1[] = {11, 0, 0, 12, 13};
  for (uint32_t p = 0; p < 5; ++p) {
    EXPECT_FLOAT_EQ(patch.GetWeight(p, 0), layer0[p]) << p;
    EXPECT_FLOAT_EQ(patch.GetWeight(p, 1), layer1[p]) << p;
  }
  EXPECT_EQ(*patch.GetColor(1), (MirelGL::S3DColor{0xFFFFFFFF, 0}));
  EXPECT_EQ(Entries(*seams[0]), (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(patch.SharpEdges()[0], Types::PointPair(3, 4));

  // Counts whose products pass the 32-bit lengths change nothing.
  patch.InsertPoints(0, 0xFFFFFFFFu);
  // For five points this needs over 0x280000000 weights, which does not fit 32 bits. The point
  // insert before it is similar: 5 + 0xFFFFFFFF would wrap to 4. A wrapped size would look small
  // and valid, so the counts below must be exactly as before.
  patch.InsertWeightLayers(0, 0x80000000u);
  patch.SetSize(0x10000, 0x10000);  // lines x columns wraps to 0 in 32 bits
  EXPECT_EQ(patch.GetColumns(), 3u);
  EXPECT_EQ(patch.GetPointCount(), 5u);
  EXPECT_EQ(patch.GetWeightLayerCount(), 2u);
  EXPECT_TRUE(PatchInvariants(patch, &seams));
}

TEST(MeshEditorPatchGridTest, SwapLineExchangesPointsFaceStripsGroupsAndSeams) {
  SeamList seams;
  Patch patch(&seams);
  FillGrid(patch, 2, 4);
  for (uint32_t l = 0; l < 4; ++l)
    for (uint32_t c = 0; c < 2; ++c) {
      patch.SetFaceMap(patch.IndexOf(c, l), uint8_t(10 + l));
      patch.SetFaceShifter(patch.IndexOf(c, l), uint8_t(l));
    }
  const uint32_t group[] = {0, 5};  // (0,0) and (1,2)
  patch.MakeDegenerateGroup(0, group, 2);
  const PatchPoint seamPoints[] = {PatchPoint(&patch, 1), PatchPoint(&patch, 7)};
  seams.AddSeam(0, seamPoints, 2);
  // The larger index comes first on purpose: the order of the two arguments must not matter.
  // Points 0 and 1 trade with 6 and 7, and groups and seams follow their points, so {0, 5} turns
  // into {6, 5} and the seam {1, 7} into {7, 1}.
  patch.SwapLine(3, 0);
  ASSERT_TRUE(PatchInvariants(patch, &seams));
  EXPECT_EQ(Position(patch, 0), (std::vector<float>{0, 3, 0}));
  EXPECT_EQ(Position(patch, 7), (std::vector<float>{1, 0, 0}));
  // The strips of lines 0 and 2 trade places; lines 1 and 3 stay.
  EXPECT_EQ(FaceMaps(patch), (std::vector<uint8_t>{12, 12, 11, 11, 10, 10, 13, 13}));
  EXPECT_EQ(patch.GetFaceShifter(0), 2);
  EXPECT_EQ(Members(patch, 6), (std::vector<uint32_t>{6, 5}));
  // Point 0 now holds what was point 6, which was in no group, so its map entry has to be cleared
  // along with the change in the group's members.
  EXPECT_EQ(patch.GetDegenerateMap(0), 0u);
  EXPECT_EQ(Entries(*seams[0]), (std::vector<uint32_t>{7, 1}));
  // Swapping a line with itself and naming a line at the count are both ignored; the position
  // checked next is still the one left by the first swap.
  patch.SwapLine(1, 1);
  patch.SwapLine(0, 4);
  EXPECT_EQ(Position(patch, 0), (std::vector<float>{0, 3, 0}));
}

TEST(MeshEditorPatchGridTest, SetSizeKeepsExtraPointsAndTrianglesRenumbered) {
  Patch patch;
  FillGrid(patch, 2, 2);
  const float extra[6] = {7, 7, 7, 8, 8, 8};
  patch.InsertExtraPoints(extra, 2);
  const uint32_t corners[3] = {4, 5, 0};
  patch.InsertTriangle(0, 255, corners);
  // The extra points sit behind the grid, so growing it from 4 to 9 points moves them from 4 and 5
  // to 9 and 10.
  patch.SetSize(3, 3);
  ASSERT_TRUE(PatchInvariants(patch));
  EXPECT_EQ(patch.GetPointCount(), 9u + 2u - 0u);
  EXPECT_EQ(patch.GetExtraPointCount(), 2u);
  EXPECT_EQ(Position(patch, 9), (std::vector<float>{7, 7, 7}));
  // The triangle lost its grid corner with the old grid.
  EXPECT_EQ(patch.GetTriangleCount(), 0u);

  Patch kept;
  FillGrid(kept, 2, 2);
  kept.InsertExtraPoints(extra, 2);
  // Two extra points are all there is, so one is used twice to get a triangle without a grid
  // corner. Shrinking the grid from 4 points to 1 lowers each corner by 3, {4, 5, 4} to {1, 2, 1},
  // and the triangle's byte moves to entry 1 behind the single grid face.
  const uint32_t own[3] = {4, 5, 4};
  kept.InsertTriangle(0, 255, own);
  kept.SetSize(1, 1);
  ASSERT_TRUE(PatchInvariants(kept));
  uint32_t after[3];
  kept.GetTriangle(0, after);
  EXPECT_EQ(std::vector<uint32_t>(after, after + 3), (std::vector<uint32_t>{1, 2, 1}));
  EXPECT_EQ(kept.GetFaceMap(1), 255);
}

TEST(MeshEditorPatchGridTest, ExtraTrianglesInsertRemoveAndFind) {
  Patch patch;
  const float extra[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  patch.InsertExtraPoints(extra, 4);
  const uint32_t a[3] = {0, 1, 2}, b[3] = {1, 3, 2}, c[3] = {3, 0, 1};
  patch.InsertTriangle(0, 1, a);
  patch.InsertTriangle(99, 2, b);  // past the end: appended
  patch.InsertTriangle(1, 3, c);
  ASSERT_TRUE(PatchInvariants(patch));
  // There is no grid, so the face bytes are the triangles' alone and show their order: inserting
  // at 1 pushed the appended triangle with byte 2 to the end.
  EXPECT_EQ(FaceMaps(patch), (std::vector<uint8_t>{1, 3, 2}));
  const struct {
    uint32_t point, first;
    int32_t found;
  } finds[] = {{3, 0, 1}, {3, 2, 2}, {0, 1, 1}, {2, 3, -1}, {9, 0, -1}};
  // The search starts at the given triangle and includes it. Point 3 is found in triangle 1 from 0
  // and in triangle 2 from 2; a start at the count, or a point no triangle uses, gives -1.
  for (const auto& f : finds) EXPECT_EQ(patch.FindTriangleWithPoint(f.point, f.first), f.found) << f.point;
  patch.RemoveTriangle(1);
  patch.RemoveTriangle(7);  // none there
  ASSERT_TRUE(PatchInvariants(patch));
  EXPECT_EQ(FaceMaps(patch), (std::vector<uint8_t>{1, 2}));
  // Point 3 is a corner of the triangle {1, 3, 2}, which goes with it; {0, 1, 2} does not use it
  // and stays.
  patch.RemoveExtraPoints(3, 1);
  ASSERT_TRUE(PatchInvariants(patch));
  EXPECT_EQ(patch.GetTriangleCount(), 1u);
}

TEST(MeshEditorPatchGridTest, InsertColumnCarriesGroupsAndJoinsClosedColumns) {
  // Line 0 of columns 0 and 1 in one group: the new column between them joins it.
  Patch patch;
  FillGrid(patch, 2, 2);
  const uint32_t across[] = {0, 1};
  patch.MakeDegenerateGroup(2, across, 2);
  patch.InsertColumn(1, 0.5f);  // prev 0, next 2, the new column 1
  EXPECT_EQ(patch.GetColumns(), 3u);
  EXPECT_EQ(Members(patch, 1), (std::vector<uint32_t>{0, 2, 1}));
  EXPECT_TRUE(PatchInvariants(patch));

  // Columns closed top to bottom (first and last line in one group): the new
  // column's ends, in no group yet, are joined into a group with flags 0.
  Patch tube;
  FillGrid(tube, 2, 3);
  const uint32_t c0[] = {0, 4}, c1[] = {1, 5};
  tube.MakeDegenerateGroup(1, c0, 2);
  tube.MakeDegenerateGroup(2, c1, 2);
  tube.InsertColumn(2, 0.5f);  // appended: prev 1, next 0
  ASSERT_EQ(tube.GetColumns(), 3u);
  // Three columns put the new column at points 2, 5 and 8, so its top and bottom are 2 and 8. Its
  // neighbours are closed by two different groups, so it joins neither and is closed by itself.
  EXPECT_EQ(Members(tube, tube.IndexOf(2, 0)), (std::vector<uint32_t>{2, 8}));
  // Every line grew by one point, which moves the bottom of column 0 from 4 to 6; the old group
  // has to follow.
  EXPECT_EQ(Members(tube, tube.IndexOf(0, 2)), (std::vector<uint32_t>{0, 6}));
  EXPECT_TRUE(PatchInvariants(tube));
}

TEST(MeshEditorPatchGridTest, FacesAndShiftedReferences) {
  Patch patch;
  FillGrid(patch, 2, 1);
  patch.SetFaceMap(0, 7);
  patch.InsertFaces(1, 2);
  // New faces start with map 1 and shifter 0, and the faces behind them move up. These calls
  // change the face arrays alone and leave the grid size as it is.
  EXPECT_EQ(FaceMaps(patch), (std::vector<uint8_t>{7, 1, 1, 1}));
  EXPECT_EQ(patch.GetFaceShifter(1), 0);
  patch.RemoveFaces(0, 3);
  patch.RemoveFaces(5, 1);  // past the end: nothing
  EXPECT_EQ(FaceMaps(patch), (std::vector<uint8_t>{1}));

  SeamList seams;
  Patch shifted(&seams);
  const float xyz[15] = {};
  shifted.InsertExtraPoints(xyz, 5);
  const uint32_t corners[3] = {0, 2, 4};
  shifted.InsertTriangle(0, 1, corners);
  shifted.SharpEdges().InsertSorted(Types::PointPair(1, 3));
  const uint32_t group[] = {2, 3};
  shifted.MakeDegenerateGroup(0, group, 2);
  const PatchPoint points[] = {PatchPoint(&shifted, 3), PatchPoint(&shifted, 1)};
  seams.AddSeam(0, points, 2);
  // The range is half open and 10 is added to each reference inside it: the triangle's corner 4
  // stays while 2 becomes 12 and 3 becomes 13. The points themselves do not move.
  shifted.ShiftPointReferences(2, 4, 10);  // only references to 2 and 3 move
  uint32_t after[3];
  shifted.GetTriangle(0, after);
  EXPECT_EQ(std::vector<uint32_t>(after, after + 3), (std::vector<uint32_t>{0, 12, 4}));
  EXPECT_EQ(shifted.SharpEdges()[0], Types::PointPair(1, 13));
  EXPECT_EQ(Entries(*seams[0]), (std::vector<uint32_t>{13, 1}));
  Patch::Group g;
  // Members 12 and 13 now lie past the five points, so the group is fetched from the set by its
  // number and not looked up through a point.
  const uint32_t* members = shifted.GetDegenerateSet().GetGroup(&g, 0);
  EXPECT_EQ(std::vector<uint32_t>(members, members + g.count), (std::vector<uint32_t>{12, 13}));
}

}  // namespace
}  // namespace meshedit_test
