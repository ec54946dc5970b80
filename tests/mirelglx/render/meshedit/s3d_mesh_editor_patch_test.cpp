// The patch's data model: sizes and face counts, value types, change flags,
// point records and blending, weight layers, region copies, grid queries.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"

#include <gtest/gtest.h>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"

namespace meshedit_test {
namespace s3d_mesh_editor_patch_test {

// A new patch counts as modified, but its face normals are not stale and its faces not changed,
// since there is nothing to recompute yet.
TEST(MeshEditorPatchTest, NewPatchIsEmptyAndOnlyModified) {
  Patch* patch = new Patch(nullptr);
  ASSERT_NE(patch, nullptr);
  EXPECT_STREQ(patch->GetClassName(), "MirelGL::S3DMeshEditor::Patch");
  EXPECT_TRUE(patch->IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(patch->GetPointCount(), 0u);
  EXPECT_EQ(patch->GetFaceCount(), 0u);
  EXPECT_EQ(patch->GetFaceColumnCount(), 0u);
  EXPECT_EQ(patch->GetFaceLineCount(), 0u);
  EXPECT_TRUE(patch->IsModified());
  EXPECT_FALSE(patch->AreFaceNormalsStale());
  EXPECT_FALSE(patch->AreFacesChanged());
  EXPECT_TRUE(patch->HasNoFaces());
  EXPECT_TRUE(PatchInvariants(*patch));
  delete patch;
}

// Without wrapping, a direction has one face less than it has points; with its flag it has as
// many. Face slots exist for each grid point either way, so GetFaceCount stays columns * lines and
// IsValidFace tells the real faces from the unused slots.
TEST(MeshEditorPatchTest, FaceCountsFollowTheWrapFlags) {
  const struct {
    uint32_t columns, lines, flags;
    uint32_t faceColumns, faceLines;
    // Slots are numbered line * columns + column. For 3 x 2 with wrapped lines the last column has
    // no faces, so slots 2 and 5 are missing from the list. Zero columns give zero face lines too,
    // even with wrapping.
    std::vector<uint32_t> valid;
  } cases[] = {
      {3, 2, 0, 2, 1, {0, 1}},
      {3, 2, Patch::PATCH_WRAP_COLUMNS, 3, 1, {0, 1, 2}},
      {3, 2, Patch::PATCH_WRAP_LINES, 2, 2, {0, 1, 3, 4}},
      {3, 2, Patch::PATCH_WRAP_LINES | Patch::PATCH_WRAP_COLUMNS, 3, 2, {0, 1, 2, 3, 4, 5}},
      {1, 1, 0, 0, 0, {}},
      {0, 4, Patch::PATCH_WRAP_LINES, 0, 0, {}},
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, c.columns, c.lines, c.flags);
    SCOPED_TRACE(testing::Message() << c.columns << " x " << c.lines << " flags " << c.flags);
    EXPECT_EQ(patch.GetFaceColumnCount(), c.faceColumns);
    EXPECT_EQ(patch.GetFaceLineCount(), c.faceLines);
    EXPECT_EQ(patch.GetFaceCount(), c.columns * c.lines);
    EXPECT_EQ(patch.IsWrap(0), (c.flags & Patch::PATCH_WRAP_LINES) != 0);
    EXPECT_EQ(patch.IsWrap(1), (c.flags & Patch::PATCH_WRAP_COLUMNS) != 0);
    std::vector<uint32_t> valid;
    // Goes two past the last slot, so that indices out of range are seen to be refused as well.
    for (uint32_t f = 0; f < c.columns * c.lines + 2; ++f)
      if (patch.IsValidFace(f)) valid.push_back(f);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(patch.HasNoFaces(), c.valid.empty());
    EXPECT_TRUE(PatchInvariants(patch));
  }
}

TEST(MeshEditorPatchTest, ValueTypesStoreTheSmallerEndFirst) {
  // Swapping the ends also turns the parameter round: a quarter of the way from 7 to 3 is three
  // quarters of the way from 3 to 7.
  const Types::EdgePoint swapped(7, 3, 0.25f), kept(3, 7, 0.25f);
  EXPECT_EQ(swapped.iSmaller, 3u);
  EXPECT_EQ(swapped.iLarger, 7u);
  EXPECT_FLOAT_EQ(swapped.t, 0.75f);
  EXPECT_FLOAT_EQ(kept.t, 0.25f);
  const Types::PointPair pair(9, 2);
  EXPECT_EQ(pair.iSmaller, 2u);
  EXPECT_EQ(pair.iLarger, 9u);
  // Made-up addresses that belong to no patch. They give a fixed order, a before b, which two real
  // allocations would not promise.
  Patch* a = reinterpret_cast<Patch*>(uintptr_t{0x1000});
  Patch* b = reinterpret_cast<Patch*>(uintptr_t{0x2000});
  // Patch first, then the record's own fields in their order.
  EXPECT_LT(Types::PatchEdge(a, 9, 8), Types::PatchEdge(b, 0, 1));
  EXPECT_LT(Types::PatchEdge(a, 1, 9), Types::PatchEdge(a, 2, 3));
  EXPECT_EQ(Types::PatchEdge(a, 5, 4), Types::PatchEdge(a, 4, 5));
  EXPECT_LT(Types::PatchLine(a, 1, 0), Types::PatchLine(b, 0, 0));
  EXPECT_LT(Types::PatchLine(a, 0, 7), Types::PatchLine(a, 1, 0));
  EXPECT_LT(Types::PatchFace(a, 7), Types::PatchFace(b, 0));
  // The third value takes no part in comparing: the same point with 0.5 and 1.0 is equal, and 0.5
  // does not sort before 0.9. A sorted set can therefore hold a point only once, whatever that
  // value is.
  EXPECT_EQ(Types::SelectPoint(a, 3, 0.5f), Types::SelectPoint(Types::PatchPoint(a, 3), 1.0f));
  EXPECT_FALSE(Types::SelectPoint(a, 3, 0.5f) < Types::SelectPoint(a, 3, 0.9f));
}

TEST(MeshEditorPatchTest, WritersSetTheirChangeFlags) {
  // Static, so that the captureless lambdas in the table can use it.
  static const float v[3] = {1, 2, 3};
  const struct {
    // Changing shape makes the face normals stale, and changing a face's map or shifter marks the
    // faces as changed. Writing a face normal or the degenerate map sets none of the three flags.
    const char* what;
    void (*write)(Patch&);
    bool normalsStale, facesChanged, modified;
  } cases[] = {
      {"position", [](Patch& p) { p.SetPosition(0, v); }, true, false, true},
      {"normal", [](Patch& p) { p.SetNormal(0, v); }, false, false, true},
      {"face normal", [](Patch& p) { p.SetFaceNormal(0, v); }, false, false, false},
      {"uv", [](Patch& p) { p.SetUV(0, v); }, false, false, true},
      {"face map", [](Patch& p) { p.SetFaceMap(0, 0); }, false, true, true},
      {"face shifter", [](Patch& p) { p.SetFaceShifter(0, 1); }, true, true, true},
      {"weight", [](Patch& p) { p.SetWeight(0, 0, 0.5f); }, false, false, true},
      {"triangle", [](Patch& p) { p.SetTriangle(0, 0, 1, 2); }, true, false, true},
      {"degenerate map", [](Patch& p) { p.SetDegenerateMap(0, 0); }, false, false, false},
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, 2, 2);
    // The weight case needs a layer to write to.
    patch.InsertWeightLayers(0, 1);
    // Brings the three flags to false before the write, as the face normal case shows by expecting
    // them all clear. A flag left over from FillGrid would otherwise be taken for the writer's
    // own.
    patch.UpdateFaceNormals();
    patch.UpdateBorderPoints();
    patch.ClearModified();
    c.write(patch);
    EXPECT_EQ(patch.AreFaceNormalsStale(), c.normalsStale) << c.what;
    EXPECT_EQ(patch.AreFacesChanged(), c.facesChanged) << c.what;
    EXPECT_EQ(patch.IsModified(), c.modified) << c.what;
  }
}

TEST(MeshEditorPatchTest, BlendPointDataClampsRoundsAndNormalises) {
  // A point record only points at its weights, so the caller supplies the storage and must keep it
  // alive while the record is used.
  float dw[1], sw[1];
  auto make = [](Patch::PatchPointData& d, float x, float nz, uint32_t mul, float* w, float weight) {
    d.position[0] = x;
    d.uv[0] = x;
    d.normal[2] = nz;
    d.colors[0] = mul;
    d.colors[1] = 0;
    d.nWeights = 1;
    d.pWeights = w;
    w[0] = weight;
  };
  // Blending goes from d towards s by t. Position runs from 0 to 4, so t = 0.3 gives 1.2, and a t
  // above 1 is cut to 1 instead of running past s.
  const struct {
    float t;
    float sourceNormal;
    float x, normal;
    uint32_t mul;  // one channel of the multiplier: d 0, s 255
  } cases[] = {
      {1.5f, 1.0f, 4.0f, 1.0f, 255},  // as t = 1
      {0.0f, 1.0f, 0.0f, 1.0f, 0},    // colours stay
      {0.3f, 1.0f, 1.2f, 1.0f, 77},   // 255 * 0.3 = 76.500003, rounded to the nearest (not truncated)
      {0.5f, -1.0f, 2.0f, 0.0f, 128}, // 127.5 rounds up; opposite normals: the zero sum stays zero
  };
  for (const auto& c : cases) {
    Patch::PatchPointData d, s;
    make(d, 0.0f, 1.0f, 0x00000000, dw, 0.0f);
    make(s, 4.0f, c.sourceNormal, 0x000000FF, sw, 1.0f);
    Patch::BlendPointData(d, s, c.t);
    EXPECT_FLOAT_EQ(d.position[0], c.x) << c.t;
    EXPECT_FLOAT_EQ(d.uv[0], c.x) << c.t;
    EXPECT_FLOAT_EQ(d.normal[2], c.normal) << c.t;
    EXPECT_EQ(d.colors[0] & 0xFF, c.mul) << c.t;
    // The weight runs from 0 to 1 while x runs from 0 to 4, so a quarter of x is the weight
    // expected for the same t.
    EXPECT_FLOAT_EQ(dw[0], c.x / 4.0f) << c.t;
  }
}

TEST(MeshEditorPatchTest, PointDataAndWeightLayersMoveWithTheirPoints) {
  Patch patch;
  FillGrid(patch, 3, 1);
  patch.InsertWeightLayers(0, 2);
  for (uint32_t p = 0; p < 3; ++p) {
    // Each layer gets its own range and each point its own value, so a later mix-up of layers or
    // points shows in the number.
    patch.SetWeight(p, 0, 0.1f * p);
    patch.SetWeight(p, 1, 1.0f + p);
  }
  // Old layer 1 moves up to 2. For point 2 the weights 0.2, 3.0 become 0.2, 0, 3.0.
  patch.InsertWeightLayers(1, 1);  // a zero layer between the two
  ASSERT_TRUE(PatchInvariants(patch));
  EXPECT_FLOAT_EQ(patch.GetWeight(2, 0), 0.2f);
  EXPECT_FLOAT_EQ(patch.GetWeight(2, 1), 0.0f);
  EXPECT_FLOAT_EQ(patch.GetWeight(2, 2), 3.0f);
  // Exchanges the outer layers for each point, so point 1 goes from 0.1, 0, 2.0 to 2.0, 0, 0.1.
  // Removing the zero layer next leaves 2.0, 0.1.
  patch.SwapWeightLayers(0, 2);
  EXPECT_FLOAT_EQ(patch.GetWeight(1, 0), 2.0f);
  EXPECT_FLOAT_EQ(patch.GetWeight(1, 2), 0.1f);
  patch.RemoveWeightLayers(1, 1);
  ASSERT_TRUE(PatchInvariants(patch));
  EXPECT_EQ(patch.GetWeightLayerCount(), 2u);
  EXPECT_FLOAT_EQ(patch.GetWeight(1, 1), 0.1f);

  float w[2];
  Patch::PatchPointData data;
  // The caller states how many weights it has room for and where they go before GetPointData fills
  // them.
  data.nWeights = 2;
  data.pWeights = w;
  patch.GetPointData(data, 2);
  EXPECT_FLOAT_EQ(data.position[0], 2.0f);
  EXPECT_EQ(data.colors[0], 0xFF000002u);
  EXPECT_FLOAT_EQ(w[0], 3.0f);
  patch.SetPointData(0, data);
  EXPECT_EQ(Position(patch, 0), Position(patch, 2));
  // Point 2 held 3.0 and 0.2 after the swap and the removal, so both weights have reached point 0
  // along with the position.
  EXPECT_FLOAT_EQ(patch.GetWeight(0, 1), 0.2f);
  EXPECT_TRUE(patch.AreFaceNormalsStale() && patch.AreFacesChanged() && patch.IsModified());
}

TEST(MeshEditorPatchTest, CopyRegionCarriesPointsAndThePartOfAGroupInside) {
  Patch source, target;
  FillGrid(source, 3, 3);
  source.InsertWeightLayers(0, 1);
  source.SetWeight(4, 0, 0.5f);
  source.SetFaceMap(4, 255);
  const uint32_t group[] = {4, 5, 8};  // (1,1), (2,1), (2,2)
  source.MakeDegenerateGroup(7, group, 3);
  FillGrid(target, 2, 2);
  target.InsertWeightLayers(0, 1);
  target.CopyRegion(source, 1, 1, 2, 2);
  EXPECT_EQ(Position(target, 0), (std::vector<float>{1, 1, 0}));
  EXPECT_EQ(Position(target, 3), (std::vector<float>{2, 2, 0}));
  EXPECT_FLOAT_EQ(target.GetWeight(0, 0), 0.5f);
  EXPECT_EQ(target.GetFaceMap(0), 255);
  // Three members fall in the block: (1,1), (2,1), (2,2) -> 0, 1, 3.
  EXPECT_EQ(Members(target, 0), (std::vector<uint32_t>{0, 1, 3}));
  // The group keeps its flags although it gets new member numbers.
  EXPECT_EQ(target.GetDegenerateSet().GetFlags(0), 7u);
  EXPECT_TRUE(PatchInvariants(target));

  Patch corner;
  FillGrid(corner, 2, 2);
  // A group needs at least two members, so the single one that is left makes none.
  corner.CopyRegion(source, 0, 0, 2, 2);  // only (1,1) of the group lies inside
  EXPECT_EQ(corner.GetDegenerateSet().GetGroupCount(), 0u);

  // A rectangle past the source copies nothing, also where x + j would wrap.
  Patch far;
  FillGrid(far, 2, 2);
  // 0xFFFFFFFF + 1 is 0 in 32 bits, so a check on the sum alone would take the second column for
  // column 0 of the source.
  far.CopyRegion(source, 0xFFFFFFFFu, 0, 2, 2);
  far.CopyRegion(source, 2, 0xFFFFFFFEu, 3, 3);
  // Position and face map still have the values from FillGrid, so a refused copy has written
  // nothing here.
  EXPECT_EQ(Position(far, 1), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(far.GetFaceMap(0), 1);
  EXPECT_TRUE(PatchInvariants(far));
}

TEST(MeshEditorPatchTest, CopyRegionWithTwoOfThreeMembersMakesATwoMemberGroup) {
  Patch source, target;
  FillGrid(source, 3, 3);
  const uint32_t group[] = {0, 1, 8};
  source.MakeDegenerateGroup(0, group, 3);
  FillGrid(target, 2, 2);
  // Points 0 and 1 lie in the block and 8, at (2,2), does not. Two members are just enough to keep
  // a group.
  target.CopyRegion(source, 0, 0, 2, 2);
  EXPECT_EQ(Members(target, 0), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(PatchInvariants(target));
}

TEST(MeshEditorPatchTest, CopyFromCopiesAllButTheBorderSums) {
  SeamList seams;
  // The source knows a seam list and the copy has none, so the check further down shows that
  // CopyFrom does not pass the list on.
  Patch source(&seams), copy;
  FillGrid(source, 3, 2, Patch::PATCH_WRAP_COLUMNS);
  source.SetName(MSystem::SString(u"strip"));
  source.SetLayer(2);
  source.InsertWeightLayers(0, 1);
  source.SetWeight(1, 0, 0.25f);
  source.SharpEdges().InsertSorted(Types::PointPair(0, 1));
  const uint32_t corners[3] = {0, 1, 3};
  source.InsertTriangle(0, 255, corners);
  const uint32_t group[] = {0, 2};
  source.MakeDegenerateGroup(1, group, 2);
  // Run before copying, so that the source's border points are worked out when the copy takes them
  // over.
  source.UpdateBorderPoints();
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetName().Compare(u"strip"), 0);
  EXPECT_EQ(copy.GetLayer(), 2);
  EXPECT_EQ(copy.GetFlags(), Patch::PATCH_WRAP_COLUMNS);
  EXPECT_FLOAT_EQ(copy.GetWeight(1, 0), 0.25f);
  EXPECT_EQ(copy.SharpEdges().GetLength(), 1u);
  EXPECT_EQ(FaceMaps(copy), FaceMaps(source));
  // Members is asked with a point and not with a group number: there is only one group here, and
  // point 2 belongs to it.
  EXPECT_EQ(Members(copy, 2), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(copy.BorderPoints().GetLength(), source.BorderPoints().GetLength());
  // The sums stay behind, so code that needs them must work them out again for the copy.
  EXPECT_EQ(copy.BorderSums().GetLength(), 0u);
  EXPECT_EQ(copy.GetSeams(), nullptr);
  EXPECT_TRUE(copy.AreFaceNormalsStale() && copy.AreFacesChanged() && copy.IsModified());
  EXPECT_TRUE(PatchInvariants(copy));
}

// With both directions wrapped, each edge of the grid has a face on either side. GetEdgeFaces must
// agree with IsGridEdge on what an edge is.
TEST(MeshEditorPatchTest, GridEdgesAndTheirFaces) {
  Patch patch;
  FillGrid(patch, 3, 3, Patch::PATCH_WRAP_LINES | Patch::PATCH_WRAP_COLUMNS);
  const struct {
    uint32_t a, b;
    bool edge;
    uint32_t faces[2];
  } cases[] = {
      {0, 1, true, {0, 6}},   // along line 0: the face below, then the face on the last line
      {1, 0, true, {6, 0}},   // the same edge backwards swaps the sides
      {0, 3, true, {2, 0}},   // along column 0
      {0, 6, true, {8, 6}},   // column 0, first and last line
      {0, 2, true, {2, 8}},   // line 0, first and last column
      {0, 4, false, {}},      // diagonal
      {0, 0, false, {}},
      {0, 9, false, {}},      // past the grid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(patch.IsGridEdge(c.a, c.b), c.edge) << c.a << "-" << c.b;
    // Preset to a value that no face here has, so the check below can tell that a refused call
    // leaves the output alone.
    uint32_t out[2] = {99, 99};
    EXPECT_EQ(patch.GetEdgeFaces(out, c.a, c.b), c.edge) << c.a << "-" << c.b;
    if (c.edge) {
      EXPECT_EQ(out[0], c.faces[0]) << c.a << "-" << c.b;
      EXPECT_EQ(out[1], c.faces[1]) << c.a << "-" << c.b;
    } else {
      EXPECT_EQ(out[0], 99u);
    }
  }
  // Without the flags, first and last column or line do not meet, so 0-6 and 0-2 are no edges.
  // Points 4 and 7 lie on neighbouring lines and stay one.
  Patch open;
  FillGrid(open, 3, 3);
  EXPECT_FALSE(open.IsGridEdge(0, 6));
  EXPECT_FALSE(open.IsGridEdge(0, 2));
  EXPECT_TRUE(open.IsGridEdge(4, 7));
}

TEST(MeshEditorPatchTest, PointNeighboursWrapOnlyWithTheFlagAndFollowTriangles) {
  const struct {
    uint32_t flags, point;
    // In ascending order, as the set is compared element by element. With wrapped columns point 0
    // also reaches 2 across the line, but not 6, since the lines stay open. With both wrapped,
    // point 8 reaches 6 and 2 across the borders besides 5 and 7.
    std::vector<uint32_t> neighbours;
  } cases[] = {
      {0, 0, {1, 3}},
      {0, 4, {1, 3, 5, 7}},
      {Patch::PATCH_WRAP_COLUMNS, 0, {1, 2, 3}},
      {Patch::PATCH_WRAP_LINES | Patch::PATCH_WRAP_COLUMNS, 8, {2, 5, 6, 7}},
      {0, 9, {10, 11}},  // an extra point reached through its triangle
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, 3, 3, c.flags);
    const float extra[9] = {5, 5, 0, 6, 6, 0, 5, 6, 0};
    patch.InsertExtraPoints(extra, 3);
    // The triangle uses extra points only, so it adds nothing to the neighbours of the grid
    // points, while point 9 has no neighbours except through it.
    const uint32_t corners[3] = {9, 10, 11};
    patch.InsertTriangle(0, 1, corners);
    MSystem::SArraySet<uint32_t> set;
    EXPECT_TRUE(patch.GetPointNeighbours(set, c.point));
    EXPECT_EQ(std::vector<uint32_t>(set.GetData(), set.GetData() + set.GetLength()), c.neighbours) << c.point;
  }
}

}  // namespace
}  // namespace meshedit_test
