// Degenerate groups (the set's own operations and the patch's), face and
// point normals, and the border list.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"

namespace meshedit_test {
namespace s3d_mesh_editor_patch_degenerate_test {

using DegenerateSet = Types::DegenerateSet;

std::vector<uint32_t> Map(const Patch& patch) {
  return std::vector<uint32_t>(patch.DegenerateMap().GetData(),
                               patch.DegenerateMap().GetData() + patch.DegenerateMap().GetLength());
}

void ExpectVector(const float* v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v[0], x, 1e-6) << what;
  EXPECT_NEAR(v[1], y, 1e-6) << what;
  EXPECT_NEAR(v[2], z, 1e-6) << what;
}

TEST(MeshEditorDegenerateSetTest, RunsMoveWithInsertsAndRemovals) {
  DegenerateSet set;
  const uint32_t a[] = {1, 2}, b[] = {5, 6, 7};
  EXPECT_EQ(set.AddGroup(1, a, 2), 0u);
  EXPECT_EQ(set.AddGroup(2, b, 3), 1u);
  EXPECT_EQ(set.AddEmptyGroup(3), 2u);
  set.InsertMember(0, 9);  // the later runs move up by one
  DegenerateSet::Group g;
  const uint32_t* m = set.GetGroup(&g, 0);
  EXPECT_EQ(std::vector<uint32_t>(m, m + g.count), (std::vector<uint32_t>{1, 2, 9}));
  set.GetGroup(&g, 1);
  EXPECT_EQ(g.first, 3u);
  set.GetGroup(&g, 2);
  EXPECT_EQ(g.first, 6u);
  m = set.GetGroupOfMember(&g, 6);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(g.flags, 2u);
  EXPECT_EQ(set.GetGroupOfMember(&g, 4), nullptr);
  EXPECT_EQ(set.GetGroup(&g, 3), nullptr);
  set.RemoveGroup(0);
  set.RemoveGroup(5);  // past the end: nothing
  ASSERT_EQ(set.GetGroupCount(), 2u);
  m = set.GetGroup(&g, 0);
  EXPECT_EQ(g.first, 0u);
  EXPECT_EQ(std::vector<uint32_t>(m, m + g.count), (std::vector<uint32_t>{5, 6, 7}));
  set.RemovePoints(6, 1);
  m = set.GetGroup(&g, 0);
  EXPECT_EQ(std::vector<uint32_t>(m, m + g.count), (std::vector<uint32_t>{5, 6}));
  set.SwapMemberRanges(5, 10, 1);
  set.ShiftMembers(6, 7, 3);
  m = set.GetGroup(&g, 0);
  EXPECT_EQ(std::vector<uint32_t>(m, m + g.count), (std::vector<uint32_t>{10, 9}));
  EXPECT_TRUE(set.SetFlags(1, 8));
  EXPECT_FALSE(set.SetFlags(2, 8));

  MSystem::SArray<uint8_t> blob;
  set.WriteBlob(blob);
  DegenerateSet back;
  ASSERT_TRUE(back.ReadBlob(blob.GetData(), blob.GetLength()));
  ASSERT_EQ(back.GetGroupCount(), 2u);
  EXPECT_EQ(back.GetFlags(1), 8u);
  EXPECT_EQ(back.GetMemberCount(), 2u);
  EXPECT_FALSE(back.ReadBlob(blob.GetData(), blob.GetLength() - 1));
}

TEST(MeshEditorDegenerateTest, MakingAGroupDissolvesTheGroupsOfItsPoints) {
  Patch patch;
  FillGrid(patch, 4, 2);
  const uint32_t g0[] = {0, 1}, g1[] = {2, 3}, g2[] = {6, 7}, joined[] = {1, 2};
  patch.MakeDegenerateGroup(0, g0, 2);
  patch.MakeDegenerateGroup(0, g1, 2);
  patch.MakeDegenerateGroup(5, g2, 2);
  patch.MakeDegenerateGroup(1, joined, 2);
  ASSERT_TRUE(PatchInvariants(patch));
  // Groups 0 and 1 went; the old group 2 is group 0 now, the new one group 1.
  EXPECT_EQ(Map(patch), (std::vector<uint32_t>{0, 2, 2, 0, 0, 0, 1, 1}));
  EXPECT_EQ(patch.GetDegenerateSet().GetFlags(0), 5u);
  EXPECT_TRUE(patch.SetDegenerateGroupFlag(1, 0));
  EXPECT_FALSE(patch.SetDegenerateGroupFlag(0, 1));
  EXPECT_EQ(patch.GetDegenerateSet().GetFlags(1), 0u);
  patch.DissolveDegenerateGroup(6);
  EXPECT_EQ(Map(patch), (std::vector<uint32_t>{0, 1, 1, 0, 0, 0, 0, 0}));
  patch.DissolveDegenerateGroup(0);  // in no group: nothing
  EXPECT_TRUE(PatchInvariants(patch));
  const uint32_t at[] = {0, 1, 3, 1};  // (0,1) and (3,1)
  patch.MakeDegenerateGroupAt(0, at, 2);
  EXPECT_EQ(Members(patch, 7), (std::vector<uint32_t>{4, 7}));
  EXPECT_TRUE(patch.AreFaceNormalsStale());
}

TEST(MeshEditorDegenerateTest, OneMemberLeftByRemovalIsDissolvedAndLaterGroupsRenumbered) {
  Patch patch;
  FillGrid(patch, 3, 3);
  const uint32_t g0[] = {0, 3}, g1[] = {6, 7, 8};
  patch.MakeDegenerateGroup(0, g0, 2);
  patch.MakeDegenerateGroup(0, g1, 2);
  patch.RemoveLine(1);  // point 3 goes: group 0 keeps only point 0
  ASSERT_TRUE(PatchInvariants(patch));
  EXPECT_EQ(Map(patch), (std::vector<uint32_t>{0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(Members(patch, 3), (std::vector<uint32_t>{3, 4}));

  Patch raw;
  FillGrid(raw, 3, 1);
  const uint32_t pair[] = {0, 1}, other[] = {2};
  raw.MakeDegenerateGroup(0, pair, 2);
  raw.MakeDegenerateGroup(0, other, 1);
  raw.RemoveSmallDegenerateGroups();
  EXPECT_EQ(raw.GetDegenerateSet().GetGroupCount(), 1u);
  EXPECT_EQ(Map(raw), (std::vector<uint32_t>{1, 1, 0}));
}

// Dissolving and making groups in a row (a weld's steps), with lookups in
// between: the set, the map and the saved bytes read as if each group had
// been removed at once, later groups and runs renumbered; with a group
// without members among them the removal renumbers at once.
TEST(MeshEditorDegenerateTest, DissolvesInARowNumberAsRemovingEachAtOnce) {
  std::vector<uint32_t> headers;  // flags, count, first of each group
  auto read = [&](const Patch& patch) {
    headers.clear();
    const DegenerateSet& set = patch.GetDegenerateSet();
    for (uint32_t g = 0; g < set.GetGroupCount(); ++g)
      headers.insert(headers.end(), {set.GetGroups()[g].flags, set.GetGroups()[g].count, set.GetGroups()[g].first});
    return std::vector<uint32_t>(set.GetMembers(), set.GetMembers() + set.GetMemberCount());
  };
  {
    Patch patch;
    FillGrid(patch, 4, 2);
    for (uint32_t p = 0; p < 8; p += 2) {
      const uint32_t pair[] = {p, p + 1};
      patch.MakeDegenerateGroup(0, pair, 2);
    }
    patch.DissolveDegenerateGroup(2);
    EXPECT_EQ(Members(patch, 4), (std::vector<uint32_t>{4, 5}));
    EXPECT_TRUE(Members(patch, 3).empty());
    patch.DissolveDegenerateGroup(7);
    const uint32_t joined[] = {3, 6};
    patch.MakeDegenerateGroup(1, joined, 2);
    EXPECT_EQ(Members(patch, 6), (std::vector<uint32_t>{3, 6}));
    Patch::Group g;
    ASSERT_TRUE(patch.GetDegenerateGroup(&g, 3));
    EXPECT_EQ(g.flags, 1u);
    EXPECT_EQ(read(patch), (std::vector<uint32_t>{0, 1, 4, 5, 3, 6}));
    EXPECT_EQ(headers, (std::vector<uint32_t>{0, 2, 0, 0, 2, 2, 1, 2, 4}));
    EXPECT_EQ(Map(patch), (std::vector<uint32_t>{1, 1, 0, 3, 2, 2, 3, 0}));
    ASSERT_TRUE(PatchInvariants(patch));
    MSystem::SArray<uint8_t> blob;
    patch.WriteDegenerateSetBlob(blob);
    ASSERT_EQ(blob.GetLength(), 8u + 12 * 3 + 4 * 6);
    EXPECT_EQ(blob[0], 3u);
    EXPECT_EQ(blob[4], 6u);
    EXPECT_EQ(blob[8 + 24], 1u);   // the third group's flags
    EXPECT_EQ(blob[8 + 32], 4u);   // and its first
    EXPECT_EQ(blob[8 + 36 + 16], 3u);  // the fifth member
  }
  {
    Patch patch;
    FillGrid(patch, 4, 2);
    const uint32_t a[] = {0, 1}, b[] = {2, 3}, none[] = {0};
    patch.MakeDegenerateGroup(0, a, 2);
    patch.MakeDegenerateGroup(0, b, 2);
    patch.MakeDegenerateGroup(2, none, 0);  // a group without members, at the end
    patch.DissolveDegenerateGroup(1);
    patch.DissolveDegenerateGroup(6);  // in no group
    EXPECT_EQ(read(patch), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(headers, (std::vector<uint32_t>{0, 2, 0, 2, 0, 2}));
    EXPECT_EQ(Map(patch), (std::vector<uint32_t>{0, 0, 1, 1, 0, 0, 0, 0}));
  }
}

TEST(MeshEditorDegenerateTest, ShrinkRebuildClearAndLineTests) {
  Patch patch;
  FillGrid(patch, 3, 2);
  const float p0[3] = {0, 0, 0}, p1[3] = {3, 0, 0}, p2[3] = {0, 3, 0};
  patch.SetPosition(5, p0);
  patch.SetPosition(0, p1);
  patch.SetPosition(2, p2);
  const uint32_t group[] = {5, 0, 2};
  patch.MakeDegenerateGroup(0, group, 3);
  patch.ShrinkDegeneratedPoints();
  for (uint32_t p : group) ExpectVector(patch.GetPosition(p), 1, 1, 0, "centroid");
  patch.RebuildDegenerateMembers();
  EXPECT_EQ(Members(patch, 5), (std::vector<uint32_t>{0, 2, 5}));
  EXPECT_TRUE(PatchInvariants(patch));

  Patch ring;
  FillGrid(ring, 3, 2);
  const uint32_t e0[] = {0, 2}, e1[] = {3, 5};
  ring.MakeDegenerateGroup(0, e0, 2);
  EXPECT_FALSE(ring.AreLinesDegenerated(true, 0, 2));
  ring.MakeDegenerateGroup(0, e1, 2);
  EXPECT_TRUE(ring.AreLinesDegenerated(true, 0, 2));
  EXPECT_FALSE(ring.AreLinesDegenerated(false, 0, 1));
  EXPECT_TRUE(Patch().AreLinesDegenerated(false, 0, 1));
  SeamList seams;
  Seam seam;
  EXPECT_TRUE(ring.AddDegenerateMembersToSeam(seam, 5));
  EXPECT_EQ(Entries(seam), (std::vector<uint32_t>{3, 5}));
  EXPECT_FALSE(ring.AddDegenerateMembersToSeam(seam, 1));
  ring.ClearDegenerateGroups();
  EXPECT_EQ(Map(ring), (std::vector<uint32_t>(6, 0)));
  EXPECT_EQ(ring.GetDegenerateSet().GetGroupCount(), 0u);
}

// A block whose groups disagree with the map (a member past the points, or
// one the map gives to another group) must not survive the read: the normal
// pass would index past the arrays.
TEST(MeshEditorDegenerateTest, ReadGroupsAreCheckedAgainstTheMap) {
  auto blob = [](std::vector<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    bool accepted;
    uint32_t groupsAfter;
  } cases[] = {
      {"valid", blob({1, 2, 0, 2, 0, 0, 1}), true, 1},
      {"member past the points", blob({1, 2, 0, 2, 0, 0, 99}), false, 0},
      {"member mapped elsewhere", blob({1, 2, 0, 2, 0, 0, 2}), false, 0},
      {"run past the members", blob({1, 2, 0, 3, 0, 0, 1}), false, 1},
      {"short", blob({1, 2, 0, 2, 0, 0}), false, 1},
      // The map names groups the block does not have, or leaves a mapped
      // point out of its group: a later group would inherit the point.
      {"no groups for mapped points", blob({0, 0}), false, 0},
      {"mapped point left out of its group", blob({1, 1, 0, 1, 0, 0}), false, 0},
      {"mapped points' group missing", blob({2, 2, 0, 0, 0, 0, 2, 0, 0, 1}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Patch patch;
    FillGrid(patch, 2, 2);
    const uint32_t group[] = {0, 1};
    patch.MakeDegenerateGroup(0, group, 2);  // map {1, 1, 0, 0}
    EXPECT_EQ(patch.ReadDegenerateSetBlob(c.block.data(), c.block.size()), c.accepted);
    EXPECT_EQ(patch.GetDegenerateSet().GetGroupCount(), c.groupsAfter);
    EXPECT_TRUE(PatchInvariants(patch));
    patch.UpdateVertexNormals();
  }
}

TEST(MeshEditorNormalsTest, FlatGridFacesMinusZ) {
  Patch patch;
  FillGrid(patch, 2, 2);
  patch.UpdateVertexNormals();
  ExpectVector(patch.GetFaceNormal(0), 0, 0, -1, "face");
  for (uint32_t p = 0; p < 4; ++p) ExpectVector(patch.GetNormal(p), 0, 0, -1, "point");
  EXPECT_FALSE(patch.AreFaceNormalsStale());
  // A hole still contributes to the point normals.
  patch.SetFaceMap(0, 0);
  patch.UpdateVertexNormals();
  ExpectVector(patch.GetNormal(0), 0, 0, -1, "hole");
}

TEST(MeshEditorNormalsTest, CollapsedFacesKeepTheirTinyNormal) {
  const struct {
    const char* what;
    float corner3[3];  // point (1,1); (0,0) stays, (1,0) and (0,1) go next to it
    float z;
  } cases[] = {
      {"all four corners at one place", {0, 0, 0}, 0.0f},
      {"a tiny face", {1e-5f, 1e-5f, 0}, -1.0f},  // the sides are normalised first
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, 2, 2);
    const float tiny = c.corner3[0] == 0 ? 0.0f : 1e-5f;
    const float p1[3] = {tiny, 0, 0}, p2[3] = {0, tiny, 0};
    patch.SetPosition(1, p1);
    patch.SetPosition(2, p2);
    patch.SetPosition(3, c.corner3);
    patch.UpdateFaceNormals();
    ExpectVector(patch.GetFaceNormal(0), 0, 0, c.z, c.what);
  }
}

TEST(MeshEditorNormalsTest, GroupsShareOneNormalUnlessTheyKeepTheirOwn) {
  // Two faces at a right angle: one in the xy plane, one in the xz plane,
  // meeting along x = 0..1 with the shared points duplicated across patches
  // of one grid: columns 0-1 flat, the grouped points (1,l) and (2,l) apart.
  for (uint32_t flags : {0u, uint32_t{Patch::DEGENERATE_KEEP_NORMALS}}) {
    Patch patch;
    FillGrid(patch, 4, 2);
    // Column 2 and 3 fold down: (2,l) sits on (1,l), (3,l) at z = 1.
    for (uint32_t l = 0; l < 2; ++l) {
      const float on[3] = {1, float(l), 0}, down[3] = {1, float(l), 1};
      patch.SetPosition(patch.IndexOf(2, l), on);
      patch.SetPosition(patch.IndexOf(3, l), down);
    }
    const uint32_t a[] = {1, 2}, b[] = {5, 6};
    patch.MakeDegenerateGroup(flags, a, 2);
    patch.MakeDegenerateGroup(flags, b, 2);
    patch.SetFaceMap(1, 0);  // the collapsed middle face is a hole
    patch.UpdateVertexNormals();
    const float* n1 = patch.GetNormal(1);
    const float* n2 = patch.GetNormal(2);
    if (flags == 0) {
      EXPECT_NEAR(n1[0], n2[0], 1e-6);
      EXPECT_NEAR(n1[2], n2[2], 1e-6);
      EXPECT_NEAR(std::fabs(n1[0]), std::fabs(n1[2]), 1e-5);  // halfway
    } else {
      ExpectVector(n1, 0, 0, -1, "flat side keeps its own");
      EXPECT_NEAR(std::fabs(n2[0]), 1.0f, 1e-5);
    }
  }
}

TEST(MeshEditorNormalsTest, ReversedTrianglesTurnTheirNormalOnlyAt255) {
  const struct {
    uint8_t value;
    float z;
  } cases[] = {{1, 1}, {255, -1}, {254, 1}};
  for (const auto& c : cases) {
    Patch patch;
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    patch.InsertExtraPoints(xyz, 3);
    const uint32_t corners[3] = {0, 1, 2};
    patch.InsertTriangle(0, c.value, corners);
    patch.SetFaceNormalsStale();
    patch.UpdateVertexNormals();
    ExpectVector(patch.GetFaceNormal(0), 0, 0, 1, "face");
    for (uint32_t p = 0; p < 3; ++p) ExpectVector(patch.GetNormal(p), 0, 0, c.z, "point");
  }
  Patch loaded;
  const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  loaded.InsertExtraPoints(xyz, 3);
  const uint32_t corners[3] = {0, 1, 2};
  loaded.InsertTriangle(0, 1, corners);
  const float own[3] = {0.6f, 0, 0.8f};
  loaded.SetNormal(0, own);
  loaded.SetTriangleMeshFlag();
  loaded.UpdateVertexNormals();
  ExpectVector(loaded.GetNormal(0), 0.6f, 0, 0.8f, "triangle mesh keeps its normals");
}

TEST(MeshEditorBorderTest, BorderListSkipsPointsWithoutFacesAndSumsTheirMaps) {
  Patch patch;
  FillGrid(patch, 3, 3);
  // Faces (0,0), (1,0), (0,1), (1,1): only (1,1) stays, reversed.
  patch.SetFaceMap(0, 0);
  patch.SetFaceMap(1, 0);
  patch.SetFaceMap(3, 0);
  patch.SetFaceMap(4, 255);
  patch.UpdateBorderPoints();
  EXPECT_FALSE(patch.AreFacesChanged());
  const std::vector<int32_t> listed(patch.BorderPoints().GetData(),
                                    patch.BorderPoints().GetData() + patch.BorderPoints().GetLength());
  EXPECT_EQ(listed, (std::vector<int32_t>{4, 5, 7, 8}));
  // A skipped point carries the index of the next listed one.
  const std::vector<uint32_t> index(patch.BorderIndices().GetData(), patch.BorderIndices().GetData() + 9);
  EXPECT_EQ(index, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 2, 3}));
  // Point 8 (last column and line) takes face (1,1) four times: 4 * 255 mod 256.
  EXPECT_EQ(patch.BorderSums()[3], 252);
  EXPECT_TRUE(patch.IsBorderReversed(2, 2));
  EXPECT_TRUE(patch.IsBorderReversed(0, 0));  // unlisted: reads the next entry, point 4
  EXPECT_FALSE(patch.IsBorderReversed(5, 0));

  Patch mixed;
  FillGrid(mixed, 3, 2);
  mixed.SetFaceMap(0, 255);
  mixed.UpdateBorderPoints();
  // Point 1 sits between a reversed and a forward face: sum 0, not reversed.
  EXPECT_EQ(mixed.BorderSums()[1], 0);
  EXPECT_FALSE(mixed.IsBorderReversed(1, 0));
  EXPECT_TRUE(mixed.IsBorderReversed(0, 0));

  Patch empty;
  empty.SetFacesChanged();
  empty.UpdateBorderPoints();
  EXPECT_EQ(empty.BorderPoints().GetLength(), 0u);
}

}  // namespace
}  // namespace meshedit_test
