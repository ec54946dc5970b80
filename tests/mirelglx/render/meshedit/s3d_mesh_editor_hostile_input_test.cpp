// Patches, groups and seams under arguments a careless or hostile caller
// gives: indexes past every end, fractions that are no numbers, points that
// alias the list being edited, blocks cut at every byte or filled at random.
// Each case ends with the invariant checker and, where objects are made, the
// heap's own block count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_hostile_input_test {

using PatchList = MirelGL::meshedit::PatchList;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// A triangle index past the triangles names no face: nothing is removed,
// even where lines x columns + index wraps back into the grid.
TEST(MeshEditorHostileInputTest, RemoveTrianglePastTheTrianglesRemovesNothing) {
  const uint32_t corners[3] = {0, 1, 4};
  for (uint32_t t : {1u, 2u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF7u, 0x80000000u, 0x55555555u}) {
    Patch patch;
    FillGrid(patch, 3, 3);
    patch.InsertTriangle(0, 255, corners);
    const std::vector<uint8_t> maps = FaceMaps(patch);
    patch.RemoveTriangle(t);
    EXPECT_EQ(FaceMaps(patch), maps) << "triangle " << t;
    EXPECT_EQ(patch.GetTriangleCount(), 1u) << "triangle " << t;
    EXPECT_TRUE(PatchInvariants(patch)) << "triangle " << t;
  }
}

// A new seam made of an existing seam's own entries: moving the points out
// of that seam (and deleting it once empty) must not pull the array away
// from under the loop.
TEST(MeshEditorHostileInputTest, AddSeamFromAnotherSeamsOwnEntries) {
  for (uint32_t size : {1u, 2u, 3u, 9u}) {
    const uint64_t before = UsedBlocks();
    {
      SeamList seams;
      Patch patch(&seams);
      FillGrid(patch, 3, 3);
      std::vector<PatchPoint> points;
      for (uint32_t i = 0; i < size; ++i) points.push_back(PatchPoint(&patch, i));
      seams.AddSeam(3, points.data(), size);
      ASSERT_EQ(seams.GetLength(), 1u);
      const int32_t made = seams.AddSeam(5, seams[0]->Entries().GetData(), seams[0]->GetCount());
      ASSERT_EQ(made, 0) << size << " points: the old seam emptied and went";
      ASSERT_EQ(seams.GetLength(), 1u);
      std::vector<uint32_t> expected;
      for (uint32_t i = 0; i < size; ++i) expected.push_back(i);
      EXPECT_EQ(Entries(*seams[0]), expected) << size;
      EXPECT_EQ(seams[0]->GetFlags(), 5u);
      EXPECT_TRUE(PatchInvariants(patch, &seams));
    }
    EXPECT_EQ(UsedBlocks(), before) << size;
  }
}

// Fractions that are no numbers (or infinite) must not turn positions,
// texture coordinates and colours into garbage: NaN counts as 0 and the
// infinities as the nearer end, and the colour weights stay within 0..256
// whatever t is.
TEST(MeshEditorHostileInputTest, InsertLineAndColumnWithFractionsThatAreNoNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float t;
    float as;  // the fraction it must act as
  } cases[] = {{nan, 0.0f}, {-nan, 0.0f}, {inf, 1.0f}, {-inf, 0.0f}};
  for (const auto& c : cases) {
    for (int columns = 0; columns < 2; ++columns) {
      Patch hostile, plain;
      for (Patch* p : {&hostile, &plain}) {
        FillGrid(*p, 3, 3);
        p->InsertWeightLayers(0, 1);
        for (uint32_t i = 0; i < p->GetPointCount(); ++i) p->SetWeight(i, 0, float(i) / 8.0f);
      }
      if (columns) {
        hostile.InsertColumn(1, c.t);
        plain.InsertColumn(1, c.as);
      } else {
        hostile.InsertLine(1, c.t);
        plain.InsertLine(1, c.as);
      }
      ASSERT_TRUE(PatchInvariants(hostile));
      for (uint32_t i = 0; i < hostile.GetPointCount(); ++i) {
        EXPECT_EQ(Position(hostile, i), Position(plain, i)) << "t " << c.t << " point " << i;
        EXPECT_EQ(hostile.GetUV(i)[0], plain.GetUV(i)[0]) << "t " << c.t << " point " << i;
        EXPECT_EQ(hostile.GetColor(i)->rgbMul, plain.GetColor(i)->rgbMul) << "t " << c.t << " point " << i;
        EXPECT_EQ(hostile.GetColor(i)->rgbAdd, plain.GetColor(i)->rgbAdd) << "t " << c.t << " point " << i;
        EXPECT_EQ(hostile.GetWeight(i, 0), plain.GetWeight(i, 0)) << "t " << c.t << " point " << i;
      }
    }
  }
}

// Past the ends of the fraction the colour weights would turn negative
// (or overflow the conversion): they are held to 0..256, so a far fraction
// gives the nearer end's colour, never noise.
TEST(MeshEditorHostileInputTest, InsertLineBeyondTheEndsKeepsColourWeightsInRange) {
  const struct {
    float t;
    uint32_t mul;  // the new line's colour between 0xFF000000|p and 0xFF000000|n
  } cases[] = {
      // t = 2: m1 = -256 -> 0, m2 = 512 -> 256: the colour of N (old line
      // 1, 0xFF000003).
      {2.0f, 0xFF000003u},
      {1e30f, 0xFF000003u},
      // t = -1: m1 = 512 -> 256, m2 = -256 -> 0: the colour of P (line 0).
      {-1.0f, 0xFF000000u},
      {-1e30f, 0xFF000000u},
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, 3, 3);  // point (0, l) has the colour 0xFF000000 | 3l
    patch.InsertLine(1, c.t);
    EXPECT_EQ(patch.GetColor(patch.IndexOf(0, 1))->rgbMul, c.mul) << "t " << c.t;
  }
}

// Degenerate groups named by hostile lists: the same point twice, the whole
// patch, a group of one, points past the patch, and groups made again over
// their own member array.
TEST(MeshEditorHostileInputTest, DegenerateGroupsFromHostileMemberLists) {
  const std::vector<std::vector<uint32_t>> lists = {
      {4, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {7}, {}, {2, 5, 2, 5, 8}, {8, 0, 8, 0},
  };
  for (const auto& list : lists) {
    Patch patch;
    FillGrid(patch, 3, 3);
    const uint32_t other[] = {0, 8};
    patch.MakeDegenerateGroup(0, other, 2);
    patch.MakeDegenerateGroup(1, list.data(), uint32_t(list.size()));
    EXPECT_TRUE(PatchInvariants(patch));
    // Made again from its own members, the group must come out the same.
    Patch::Group group;
    if (!list.empty()) {
      const uint32_t* members = patch.GetDegenerateGroup(&group, list[0]);
      ASSERT_NE(members, nullptr);
      patch.MakeDegenerateGroup(group.flags, members, group.count);
      EXPECT_TRUE(PatchInvariants(patch));
    }
    patch.UpdateNormals();
    patch.ShrinkDegeneratedPoints();
    patch.RemoveLine(0);
    patch.RemoveColumn(2);
    patch.InsertLine(0, 0.5f);
    patch.InsertColumn(3, 0.5f);
    EXPECT_TRUE(PatchInvariants(patch));
    patch.RebuildDegenerateMembers();
    EXPECT_TRUE(PatchInvariants(patch));
  }
}

// Lines and columns inserted and removed at every index, the count and
// past it, on grids of every small shape with every wrap flag.
TEST(MeshEditorHostileInputTest, LineAndColumnEditsAtEveryIndex) {
  for (uint32_t flags = 0; flags < 4; ++flags)
    for (uint32_t columns = 0; columns <= 3; ++columns)
      for (uint32_t lines = 0; lines <= 3; ++lines)
        for (uint32_t index = 0; index <= 5; ++index)
          for (int op = 0; op < 6; ++op) {
            SeamList seams;
            Patch patch(&seams);
            FillGrid(patch, columns, lines, flags);
            patch.InsertWeightLayers(0, 2);
            if (patch.GetPointCount() >= 2) {
              const PatchPoint ends[] = {PatchPoint(&patch, 0), PatchPoint(&patch, patch.GetPointCount() - 1)};
              seams.AddSeam(0, ends, 2);
              const uint32_t group[] = {0, patch.GetPointCount() - 1};
              patch.MakeDegenerateGroup(0, group, 2);
            }
            const uint32_t huge = index == 5 ? 0xFFFFFFFFu : index;
            switch (op) {
              case 0: patch.InsertLine(huge, 0.5f); break;
              case 1: patch.InsertColumn(huge, 0.5f); break;
              case 2: patch.RemoveLine(huge); break;
              case 3: patch.RemoveColumn(huge); break;
              case 4: patch.SwapLine(huge, index % 2); break;
              case 5: patch.RemoveExtraPoints(huge, 3); break;
            }
            patch.UpdateNormals();
            ASSERT_TRUE(PatchInvariants(patch, &seams))
                << "flags " << flags << " grid " << columns << "x" << lines << " index " << huge << " op " << op;
          }
}

// Weight layers: none, many, counts that would wrap the layer count.
TEST(MeshEditorHostileInputTest, WeightLayerCountsThatLie) {
  Patch empty;
  empty.InsertWeightLayers(0, 0xFFFFFFFFu);
  const uint32_t layers = empty.GetWeightLayerCount();
  empty.InsertWeightLayers(0, 2);
  EXPECT_GE(empty.GetWeightLayerCount(), layers) << "the layer count wrapped";
  Patch patch;
  FillGrid(patch, 2, 2);
  patch.InsertWeightLayers(0, 0);
  patch.InsertWeightLayers(7, 40);
  patch.RemoveWeightLayers(3, 0xFFFFFFFFu);
  patch.SwapWeightLayers(0, 0xFFFFFFFFu);
  patch.InsertWeightLayers(0, 0x7FFFFFFFu);
  EXPECT_EQ(patch.GetWeightLayerCount(), 3u);
  EXPECT_TRUE(PatchInvariants(patch));
}

// "seams_set" blocks cut at every byte, and random bytes laid over a valid
// one: the list either stays as it was or takes a block whose every entry
// lies within its patch; nothing is leaked.
TEST(MeshEditorHostileInputTest, SeamsBlockCutAtEveryByteAndFuzzed) {
  const uint64_t before = UsedBlocks();
  {
    SeamList seams;
    PatchList patches;
    for (int i = 0; i < 2; ++i) {
      Patch* patch = new Patch(&seams);
      FillGrid(*patch, 3, 2);
      patches.Add(patch);
    }
    const PatchPoint a[] = {PatchPoint(patches[0], 1), PatchPoint(patches[1], 5), PatchPoint(nullptr, 3)};
    const PatchPoint b[] = {PatchPoint(patches[1], 0)};
    seams.AddSeam(9, a, 3);
    seams.AddSeam(4, b, 1);
    MSystem::SArray<uint8_t> block;
    seams.WriteSeamsBlob(block, patches);
    for (uint32_t cut = 0; cut < block.GetLength(); ++cut) {
      SeamList target;
      EXPECT_FALSE(target.ReadSeamsBlob(block.GetData(), cut, patches)) << "cut at " << cut;
      EXPECT_EQ(target.GetLength(), 0u) << "cut at " << cut;
    }
    std::mt19937 random(2321);
    for (uint32_t round = 0; round < 3000; ++round) {
      std::vector<uint8_t> bytes(block.GetData(), block.GetData() + block.GetLength());
      const uint32_t flips = 1 + random() % 6;
      for (uint32_t f = 0; f < flips; ++f) {
        const uint32_t at = random() % bytes.size();
        bytes[at] = random() % 3 == 0 ? uint8_t(0xFF) : uint8_t(random());
      }
      SeamList target;
      target.ReadSeamsBlob(bytes.data(), bytes.size(), patches);
      for (uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(PatchInvariants(*patches[i], &target)) << "round " << round;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// "degenerate_set" blocks cut at every byte and fuzzed: refused, or taken
// and then either valid or cleared; the normal pass and later edits run on
// whatever stays.
TEST(MeshEditorHostileInputTest, DegenerateBlockCutAtEveryByteAndFuzzed) {
  Patch source;
  FillGrid(source, 3, 3);
  const uint32_t g0[] = {0, 3, 6}, g1[] = {2, 8};
  source.MakeDegenerateGroup(1, g0, 3);
  source.MakeDegenerateGroup(0, g1, 2);
  MSystem::SArray<uint8_t> block;
  source.WriteDegenerateSetBlob(block);
  for (uint32_t cut = 0; cut < block.GetLength(); ++cut) {
    Patch patch;
    patch.CopyFrom(source);
    const std::vector<uint32_t> members = Members(patch, 0);
    EXPECT_FALSE(patch.ReadDegenerateSetBlob(block.GetData(), cut)) << "cut at " << cut;
    EXPECT_EQ(Members(patch, 0), members) << "cut at " << cut;
    EXPECT_TRUE(PatchInvariants(patch)) << "cut at " << cut;
  }
  std::mt19937 random(2322);
  for (uint32_t round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes(block.GetData(), block.GetData() + block.GetLength());
    const uint32_t flips = 1 + random() % 4;
    for (uint32_t f = 0; f < flips; ++f) bytes[random() % bytes.size()] = uint8_t(random() % 12);
    Patch patch;
    patch.CopyFrom(source);
    patch.ReadDegenerateSetBlob(bytes.data(), bytes.size());
    ASSERT_TRUE(patch.IsDegenerateSetValid()) << "round " << round;
    patch.UpdateNormals();
    patch.ShrinkDegeneratedPoints();
    patch.RemoveLine(1);
    patch.InsertColumn(1, 0.5f);
    patch.RemoveSmallDegenerateGroups();
    ASSERT_TRUE(patch.IsDegenerateSetValid()) << "round " << round;
  }
}

// The seam list's own operations turned on themselves.
TEST(MeshEditorHostileInputTest, SeamOperationsOnThemselves) {
  const uint64_t before = UsedBlocks();
  {
    SeamList seams;
    Patch patch(&seams);
    FillGrid(patch, 3, 3);
    const PatchPoint twice[] = {PatchPoint(&patch, 4), PatchPoint(&patch, 4), PatchPoint(&patch, 1)};
    seams.AddSeam(1, twice, 3);
    seams.MergeSeams(seams);
    seams.ReplacePatch(&patch, &patch);
    seams[0]->AddPointsOf(*seams[0]);
    seams.CopyFrom(seams);
    ASSERT_EQ(seams.GetLength(), 1u);
    patch.RemoveLine(1);
    EXPECT_TRUE(PatchInvariants(patch, &seams));
    while (seams.RemovePointFromSeams(PatchPoint(&patch, 4)) >= 0) {
    }
    EXPECT_EQ(seams.FindSeamOfPoint(PatchPoint(&patch, 4)), -1);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A region larger than either grid (up to all bits set) copies what lies in
// both grids at once, and gives no group a member past the grid.
TEST(MeshEditorHostileInputTest, CopyRegionOfHugeOrFarRectangles) {
  const struct {
    uint32_t x, y, width, height;
    uint32_t copied;  // points that take the source's colour
  } cases[] = {
      {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 9},
      {1, 1, 0xFFFFFFFFu, 0x80000000u, 9},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
      {0, 0xFFFFFFF0u, 3, 0xFFFFFFFFu, 0},
      {2, 0, 0x7FFFFFFFu, 1, 2},
  };
  for (const auto& c : cases) {
    Patch source, target;
    FillGrid(source, 4, 4);
    FillGrid(target, 3, 3);
    for (uint32_t p = 0; p < target.GetPointCount(); ++p) target.SetColor(p, MirelGL::S3DColor{1, 1});
    const uint32_t group[] = {5, 6, 9, 10, 15};
    source.MakeDegenerateGroup(0, group, 5);
    target.CopyRegion(source, c.x, c.y, c.width, c.height);
    uint32_t copied = 0;
    for (uint32_t p = 0; p < target.GetPointCount(); ++p) copied += target.GetColor(p)->rgbMul != 1;
    EXPECT_EQ(copied, c.copied) << c.x << ", " << c.y << " " << c.width << " x " << c.height;
    EXPECT_TRUE(PatchInvariants(target));
  }
}

// Second calls: a block read over a longer list, the same block twice, a
// patch resized twice with extra points, triangles and seams on them, and
// a copy taken twice; the heap gets back every block.
TEST(MeshEditorHostileInputTest, SecondCallsChangeNothingMoreAndLeakNothing) {
  const uint64_t before = UsedBlocks();
  {
    SeamList seams;
    PatchList patches;
    Patch* patch = new Patch(&seams);
    patches.Add(patch);
    FillGrid(*patch, 3, 3);
    const float extra[9] = {5, 5, 5, 6, 6, 6, 7, 7, 7};
    patch->InsertExtraPoints(extra, 3);
    const uint32_t corners[3] = {9, 10, 11};
    patch->InsertTriangle(0, 1, corners);
    const PatchPoint a[] = {PatchPoint(patch, 9), PatchPoint(patch, 10)};
    seams.AddSeam(2, a, 2);
    MSystem::SArray<uint8_t> block;
    seams.WriteSeamsBlob(block, patches);
    for (uint32_t s = 0; s < 4; ++s) {
      const PatchPoint b[] = {PatchPoint(patch, s)};
      seams.AddSeam(s, b, 1);
    }
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(seams.ReadSeamsBlob(block.GetData(), block.GetLength(), patches));
      ASSERT_EQ(seams.GetLength(), 1u);
      EXPECT_EQ(Entries(*seams[0]), (std::vector<uint32_t>{9, 10}));
    }
    for (int round = 0; round < 2; ++round) {
      patch->SetSize(2, 2);
      EXPECT_EQ(patch->GetPointCount(), 7u);
      ASSERT_EQ(patch->GetTriangleCount(), 1u);
      uint32_t t[3];
      patch->GetTriangle(0, t);
      EXPECT_EQ(std::vector<uint32_t>(t, t + 3), (std::vector<uint32_t>{4, 5, 6}));
      EXPECT_EQ(Entries(*seams[0]), (std::vector<uint32_t>{4, 5}));
      EXPECT_TRUE(PatchInvariants(*patch, &seams));
    }
    Patch copy;
    for (int round = 0; round < 2; ++round) {
      copy.CopyFrom(*patch);
      copy.CopyFrom(copy);
      EXPECT_TRUE(PatchInvariants(copy));
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A degenerate set given its own member array as the members of a new
// group, while that array grows: the new group must hold the old values.
TEST(MeshEditorHostileInputTest, DegenerateSetAddsAGroupOfItsOwnMembers) {
  for (uint32_t size : {1u, 3u, 8u, 9u, 40u}) {
    Types::DegenerateSet set;
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < size; ++i) members.push_back(100 + i);
    set.AddGroup(1, members.data(), size);
    const uint32_t group = set.AddGroup(2, set.GetMembers(), size);
    Types::DegenerateSet::Group header;
    const uint32_t* copy = set.GetGroup(&header, group);
    ASSERT_EQ(header.count, size);
    EXPECT_EQ(std::vector<uint32_t>(copy, copy + size), members) << size;
  }
}

// A triangle or extra points given from the patch's own arrays (copying a
// triangle, repeating points as extra points): the arrays grow and shift
// under the pointers, and the copies must hold the old values.
TEST(MeshEditorHostileInputTest, TrianglesAndExtraPointsCopiedFromThePatchItself) {
  for (uint32_t triangles : {1u, 2u, 3u, 8u}) {
    Patch patch;
    FillGrid(patch, 3, 3);
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t corners[3] = {t % 9, (t + 1) % 9, (t + 4) % 9};
      patch.InsertTriangle(t, 1, corners);
    }
    for (uint32_t position : {0u, triangles}) {
      const uint32_t* last = patch.GetTriangleData(patch.GetTriangleCount() - 1);
      const std::vector<uint32_t> expected(last, last + 3);
      patch.InsertTriangle(position, 255, last);
      uint32_t got[3];
      patch.GetTriangle(position, got);
      EXPECT_EQ(std::vector<uint32_t>(got, got + 3), expected) << triangles << " triangles, at " << position;
    }
    EXPECT_TRUE(PatchInvariants(patch));
  }
  for (uint32_t count : {1u, 4u, 9u}) {
    Patch patch;
    FillGrid(patch, 3, 3);
    patch.InsertExtraPoints(patch.GetPosition(0), count);
    ASSERT_EQ(patch.GetPointCount(), 9 + count);
    for (uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(Position(patch, 9 + i), (std::vector<float>{float(i % 3), float(i / 3), 0.0f})) << count << " at " << i;
    EXPECT_TRUE(PatchInvariants(patch));
  }
}

// A block of 200 records each naming all 2,000 entries (16 kB of entries)
// would make 400,000 seam entries; it is refused before anything is made.
TEST(MeshEditorHostileInputTest, SeamsBlockWhoseRunsOverlapIsRefused) {
  const uint32_t seams = 200, entries = 2000;
  std::vector<uint32_t> words = {seams, entries};
  for (uint32_t s = 0; s < seams; ++s) words.insert(words.end(), {s, entries, 0});
  for (uint32_t e = 0; e < entries; ++e) words.insert(words.end(), {0xFFFFFFFFu, e});
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
  const uint64_t before = UsedBlocks();
  {
    SeamList list;
    PatchList patches;
    EXPECT_FALSE(list.ReadSeamsBlob(bytes.data(), bytes.size(), patches));
    EXPECT_EQ(list.GetLength(), 0u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Writers grow their array to the written index, but an index whose slot
// count passes 32 bits (all bits set, or a layer or triangle index whose
// product wraps) has no slot: the write is dropped and nothing else moves.
TEST(MeshEditorHostileInputTest, WritersDropIndexesPastThirtyTwoBits) {
  const float xyz[3] = {1, 2, 3};
  using Write = void (*)(Patch&, const float*);
  const struct {
    const char* what;
    Write write;
  } writes[] = {
      {"position", [](Patch& p, const float* v) { p.SetPosition(0xFFFFFFFFu, v); }},
      {"normal", [](Patch& p, const float* v) { p.SetNormal(0xFFFFFFFFu, v); }},
      {"face normal", [](Patch& p, const float* v) { p.SetFaceNormal(0xFFFFFFFFu, v); }},
      {"uv", [](Patch& p, const float* v) { p.SetUV(0xFFFFFFFFu, v); }},
      {"colour", [](Patch& p, const float*) { p.SetColor(0xFFFFFFFFu, MirelGL::S3DColor{1, 2}); }},
      {"face map", [](Patch& p, const float*) { p.SetFaceMap(0xFFFFFFFFu, 3); }},
      {"face shifter", [](Patch& p, const float*) { p.SetFaceShifter(0xFFFFFFFFu, 3); }},
      {"degenerate map", [](Patch& p, const float*) { p.SetDegenerateMap(0xFFFFFFFFu, 1); }},
      // 9 points: layer 0x1C71C71C starts at 0xFFFFFFFC, layer 0xFFFFFFFF wraps to point - 9.
      {"weight past 32 bits", [](Patch& p, const float*) { p.SetWeight(4, 0x1C71C71Cu, 1.0f); }},
      {"weight that wraps", [](Patch& p, const float*) { p.SetWeight(8, 0xFFFFFFFFu, 1.0f); }},
      {"triangle that wraps", [](Patch& p, const float*) { p.SetTriangle(0x55555555u, 1, 2, 3); }},
      {"triangle past 32 bits", [](Patch& p, const float*) { p.SetTriangle(0xFFFFFFFFu, 1, 2, 3); }},
      {"point data", [](Patch& p, const float*) {
         Patch::PatchPointData d;
         float w[2] = {1, 1};
         d.nWeights = 2;
         d.pWeights = w;
         p.SetPointData(0xFFFFFFFFu, d);
       }},
  };
  for (const auto& w : writes) {
    Patch patch, before;
    FillGrid(patch, 3, 3);
    patch.InsertWeightLayers(0, 1);
    const uint32_t corners[3] = {0, 1, 2};
    patch.InsertTriangle(0, 1, corners);
    before.CopyFrom(patch);
    w.write(patch, xyz);
    EXPECT_TRUE(PatchInvariants(patch)) << w.what;
    EXPECT_EQ(patch.Positions().GetLength(), before.Positions().GetLength()) << w.what;
    EXPECT_EQ(patch.Weights().GetLength(), before.Weights().GetLength()) << w.what;
    EXPECT_EQ(patch.Triangles().GetLength(), before.Triangles().GetLength()) << w.what;
    for (uint32_t i = 0; i < before.Weights().GetLength(); ++i)
      EXPECT_EQ(patch.Weights()[i], before.Weights()[i]) << w.what << " weight " << i;
    for (uint32_t i = 0; i < before.Triangles().GetLength(); ++i)
      EXPECT_EQ(patch.Triangles()[i], before.Triangles()[i]) << w.what << " corner " << i;
  }
}

// Readers past the ends answer the empty value, also where the slot's
// product wraps 32 bits onto another point's weight or triangle.
TEST(MeshEditorHostileInputTest, ReadersPastTheEndsAnswerNothing) {
  Patch patch;
  FillGrid(patch, 3, 3);
  patch.InsertWeightLayers(0, 1);
  for (uint32_t p = 0; p < 9; ++p) patch.SetWeight(p, 0, float(p + 1));
  const uint32_t corners[3] = {4, 5, 6};
  patch.InsertTriangle(0, 1, corners);
  // 9 x 0x1C71C71D = 0x100000005: slot 5 in 32 bits.
  const struct {
    uint32_t point, layer;
  } weights[] = {{0, 0x1C71C71Du}, {8, 0xFFFFFFFFu}, {0, 1}, {9, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& w : weights) EXPECT_EQ(patch.GetWeight(w.point, w.layer), 0.0f) << w.point << ", " << w.layer;
  // 3 x 0x55555556 = 0x100000002: the third corner of triangle 0 in 32 bits.
  for (uint32_t t : {1u, 0x55555556u, 0xFFFFFFFFu}) {
    uint32_t got[3] = {7, 7, 7};
    patch.GetTriangle(t, got);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 3), (std::vector<uint32_t>{0, 0, 0})) << t;
  }
}

// (column, line) forms whose index passes 32 bits name no point; in 32
// bits 0 + 0x80000000 x 2 wrapped onto point 0.
TEST(MeshEditorHostileInputTest, ColumnLineFormsPastThirtyTwoBitsNameNoPoint) {
  Patch patch;
  FillGrid(patch, 2, 2);
  const uint32_t group[] = {0, 3};
  patch.MakeDegenerateGroup(0, group, 2);
  EXPECT_EQ(patch.IndexOf(0, 0x80000000u), 0xFFFFFFFFu);
  EXPECT_EQ(patch.IndexOf(1, 1), 3u);
  patch.DissolveDegenerateGroup(0, 0x80000000u);
  EXPECT_EQ(Members(patch, 0), (std::vector<uint32_t>{0, 3}));
  const float xyz[3] = {9, 9, 9};
  patch.SetPosition(1, 0x80000000u, xyz);
  EXPECT_EQ(Position(patch, 1), (std::vector<float>{1, 0, 0}));
  const uint32_t pairs[] = {0, 0x80000000u, 1, 0, 0, 1};
  patch.MakeDegenerateGroupAt(1, pairs, 3);
  EXPECT_EQ(Members(patch, 1), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Members(patch, 0), (std::vector<uint32_t>{0, 3}));
  EXPECT_TRUE(PatchInvariants(patch));
}

}  // namespace
}  // namespace meshedit_test
