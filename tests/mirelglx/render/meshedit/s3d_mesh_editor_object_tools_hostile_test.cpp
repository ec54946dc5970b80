// The selection, point edits and texture mapping of the editor object under
// hostile input: point indices far past a patch, coordinates at the float
// limits, listeners that change the editor while it notifies them, welds in
// cycles, large selections and island counts, non-finite matrices followed
// by the update, the output and a saved round trip, and one object used by
// two threads in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "zsl/zsl_heap.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_object_tools_hostile_test {

using MirelGL::S3DFloatMatrix;
using MirelGL::S3DFloatVector;
using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorObject;
using SelectPoint = Types::SelectPoint;
using SelectSet = Types::SelectSet;
using PointSet = Types::PointSet;
using Param = S3DMeshEditor::UVMappingParam;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The processor time of this thread since start (a ThreadCpuMs reading):
// other programs on a loaded machine do not move it.
double Seconds(uint64_t start) { return double(test_support::ThreadCpuMs() - start) / 1000.0; }

Patch* AddGrid(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines) {
  Patch* patch = object.CreatePatch();
  FillGrid(*patch, columns, lines);
  object.AddPatch(patch);
  return patch;
}

void Place(Patch& patch, uint32_t point, float x, float y, float z) {
  const float xyz[3] = {x, y, z};
  patch.SetPosition(point, xyz);
}

void SelectAll(S3DMeshEditorObject& object) {
  SelectSet set;
  for (uint32_t i = 0; i < object.S3DMeshEditor::GetPatchCount(); ++i) {
    Patch* patch = object.S3DMeshEditor::GetPatchAt(i);
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) set.Add(SelectPoint(patch, p, 1.0f));
  }
  set.Sort();
  set.Unique();
  object.SetSelectPoints(set);
  object.UpdateSelectByPoints();
}

// A point index far past its patch (a stale or forged entry) would lengthen
// the weight map to it: past 2^32 - 1 the length wrapped to 0 and the weight
// was written outside the map; near 2^31 it asked for gigabytes.
TEST(MeshEditorToolsHostileTest, WeightMapsIgnorePointsFarPastThePatch) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 2, 2);
    SelectSet set;
    for (uint32_t p : {1u, 6u, 0x80000000u, 0xFFFFFFFFu}) set.Add(SelectPoint(a, p, 0.5f));
    set.Sort();
    object.SetSelectPoints(set);
    object.UpdateSelectByPoints();
    // A point a little past the patch still lengthens the map, as before.
    ASSERT_EQ(object.GetSelectWeightMapLength(0), 7u);
    const float* map = object.GetSelectWeightMap(0);
    EXPECT_EQ(map[1], 0.5f);
    EXPECT_EQ(map[6], 0.5f);
    EXPECT_EQ(object.m_selPoints.GetLength(), 4u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// The middle of coordinates at the float limits overflowed to infinity.
TEST(MeshEditorToolsHostileTest, AlignMiddleAtTheFloatLimitsStaysFinite) {
  const struct {
    float a, b, mid;
  } rows[] = {
      {FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, -FLT_MAX, 0.0f},
      {FLT_MAX, FLT_MAX * 0.5f, FLT_MAX * 0.75f}, {1.0f, 5.0f, 3.0f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.a) + " " + std::to_string(r.b));
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 2, 1);
    Place(*patch, 0, r.a, 0, 0);
    Place(*patch, 1, r.b, 0, 0);
    SelectAll(object);
    object.AlignSelectPoints(S3DMeshEditorObject::AlignPointsParam{0, 2, 0}, nullptr);
    EXPECT_EQ(Position(*patch, 0)[0], r.mid);
    EXPECT_EQ(Position(*patch, 1)[0], r.mid);
  }
}

// A listener that, asked to weld a group or told of it, clears the object's
// selection and removes a patch: the edit must not read the emptied set or
// the deleted patch afterwards.
class MeddlingListener : public MirelGL::S3DMeshEditorBridge {
 public:
  const S3DMeshEditor* GetEditor() const override { return object; }
  S3DMeshEditor* GetEditor() override { return object; }
  int32_t UpdateMesh() override { return 0; }
  ZSLObject* GetOwnerObject() override { return this; }
  bool IsBridgeEnabled() override { return true; }
  void ShrinkPoints(const PointSet& points, uint32_t flag) override {
    S3DMeshEditorBridge::ShrinkPoints(points, flag);
    Meddle();
  }
  void NotifyUpdateVertex(const SelectSet& points) override {
    S3DMeshEditorBridge::NotifyUpdateVertex(points);
    Meddle();
  }
  void UntiShrinkPoints(const Types::PatchPoint& point) override {
    S3DMeshEditorBridge::UntiShrinkPoints(point);
    Meddle();
  }
  void Meddle() {
    ++notices;
    if (notices != meddleAt) return;
    if (clear) object->ClearSelect();
    if (removeLast && object->S3DMeshEditor::GetPatchCount())
      object->S3DMeshEditor::RemovePatchAt(object->S3DMeshEditor::GetPatchCount() - 1);
  }
  S3DMeshEditorObject* object = nullptr;
  int notices = 0;
  int meddleAt = 1;
  bool removeLast = true;
  bool clear = true;
};

TEST(MeshEditorToolsHostileTest, AListenerChangingTheEditorInsideItsNotice) {
  const uint64_t before = UsedBlocks();
  for (const float distance : {0.5f, INFINITY})
    for (const int meddleAt : {1, 2})
      for (const int how : {0, 1, 2}) {  // clear; clear and remove; remove
      const bool removeLast = how > 0;
      SCOPED_TRACE(std::to_string(distance) + " at " + std::to_string(meddleAt) + " how " + std::to_string(how));
      S3DMeshEditorObject object;
      Patch* a = AddGrid(object, 4, 4);
      Patch* b = AddGrid(object, 4, 4);
      for (uint32_t p = 0; p < 16; ++p) Place(*b, p, float(p % 4) + 0.1f, float(p / 4), 0);
      (void)a;
      for (int k = 0; k < 3; ++k) AddGrid(object, 4, 4);  // one for each edit to remove
      SelectAll(object);
      MeddlingListener listener;
      listener.object = &object;
      listener.removeLast = removeLast;
      listener.clear = how < 2;
      listener.meddleAt = meddleAt;
      object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{0, distance}, 0, &listener);
      EXPECT_GE(listener.notices, 1);
      EXPECT_TRUE(object.IsValid());
      // The other edits notify once, at their end; the set may be gone then.
      SelectAll(object);
      listener.notices = 0;
      object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{1, 0, 0}, &listener);
      SelectAll(object);
      listener.notices = meddleAt - 1;  // meddles at the weld request
      object.ShrinkSelectPoints(0, &listener);
      EXPECT_TRUE(object.IsValid());
      // Taking the points out of their welds one by one.
      SelectAll(object);
      listener.notices = 0;
      object.UntiShrinkSelectPoints(&listener);
      EXPECT_TRUE(object.IsValid());
    }
  EXPECT_EQ(UsedBlocks(), before);
}

// The same listener as the mapping's interface: a patch removed while the
// projections are reported must not be scaled afterwards.
TEST(MeshEditorToolsHostileTest, AMappingInterfaceRemovingAPatchInsideItsNotice) {
  const uint64_t before = UsedBlocks();
  for (const uint32_t mode : {Param::MODE_PLANAR, Param::MODE_CYLINDRICAL, Param::MODE_REFERENCE_CROSS})
    for (const uint8_t pack : {0, 1})
      for (const int meddleAt : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(pack) + " at " + std::to_string(meddleAt));
        S3DMeshEditorObject object;
        for (int k = 0; k < 3; ++k) AddGrid(object, 3, 3);
        MeddlingListener listener;
        listener.object = &object;
        listener.meddleAt = meddleAt;
        Param request;
        request.m_mode = mode;
        request.m_bPack = pack;
        object.MapUV(request, &listener);
        EXPECT_EQ(object.S3DMeshEditor::GetPatchCount(), listener.notices >= meddleAt ? 2u : 3u);
        EXPECT_TRUE(object.IsValid());
      }
  EXPECT_EQ(UsedBlocks(), before);
}

// Three patches welded in a cycle (a-b, b-c, c-a at one corner): every weld
// edit ends, the linked points hold the whole cycle once, and taking the
// points out again leaves no seam.
TEST(MeshEditorToolsHostileTest, WeldsInACycle) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* p[3];
    for (auto& patch : p) patch = AddGrid(object, 2, 2);
    for (int k = 0; k < 3; ++k) {
      PointSet pair;
      pair.Add(Types::PatchPoint(p[k], 0));
      pair.Add(Types::PatchPoint(p[(k + 1) % 3], 0));
      pair.Sort();
      object.ShrinkPoints(pair, 0);
    }
    SelectSet one;
    one.Add(SelectPoint(p[0], 0, 1.0f));
    object.SetSelectPoints(one);
    object.UpdateSelectByPoints();
    EXPECT_EQ(object.m_selLinkedPoints.GetLength(), 3u);
    object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{0, 0, 2}, nullptr);
    for (auto& patch : p) EXPECT_EQ(Position(*patch, 0), (std::vector<float>{0, 0, 2}));
    SelectAll(object);
    object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{0, 0.0f}, 0, nullptr);
    object.ShrinkSelectPoints(0, nullptr);
    EXPECT_TRUE(object.IsValid());
    object.UntiShrinkSelectPoints(nullptr);
    EXPECT_EQ(object.GetSeams().GetLength(), 0u);
    EXPECT_TRUE(object.IsValid());
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// 100k points in pairs a little apart: the merge, the update and the
// averages stay far from quadratic time.
TEST(MeshEditorToolsHostileTest, HundredThousandPointsMergeInPairs) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 400, 250);
    for (uint32_t k = 0; k < patch->GetPointCount(); ++k) Place(*patch, k, float(k / 2) + (k % 2) * 0.01f, 0, 0);
    const uint64_t start = test_support::ThreadCpuMs();
    SelectAll(object);
    object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{3, 0.1f}, 0, nullptr);
    uint8_t rgb[3];
    EXPECT_TRUE(object.GetSelectColor(rgb));
    float weight = 0;
    EXPECT_FALSE(object.GetSelectWeight(0, &weight));  // no layers
    EXPECT_LT(Seconds(start), 10.0);
    EXPECT_EQ(patch->GetDegenerateSet().GetGroupCount(), 50000u);
    EXPECT_EQ(Members(*patch, 99998), (std::vector<uint32_t>{99998, 99999}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Merging pairs that are welded already: each weld dissolves the pair's
// group and makes it again, and the widening looks up each point's group.
// Both walked every group of the patch (and every map entry) per weld, so
// the second merge of 50,000 pairs took minutes. The groups come out as
// the first merge left them (same members, flags and order), and the saved
// groups are the same bytes.
TEST(MeshEditorToolsHostileTest, MergingFiftyThousandWeldedPairsAgain) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 400, 250);
    for (uint32_t k = 0; k < patch->GetPointCount(); ++k) Place(*patch, k, float(k / 2) + (k % 2) * 0.01f, 0, 0);
    SelectAll(object);
    const S3DMeshEditorObject::MergeDistanceParam param{3, 0.1f};
    object.MergeSelectPointsByDistance(param, 0, nullptr);
    MSystem::SArray<uint8_t> first, second;
    patch->WriteDegenerateSetBlob(first);
    const MSystem::SArray<uint32_t> firstMap(patch->DegenerateMap());
    const uint64_t start = test_support::ThreadCpuMs();
    SelectAll(object);
    object.MergeSelectPointsByDistance(param, 0, nullptr);
    EXPECT_LT(Seconds(start), 10.0);
    patch->WriteDegenerateSetBlob(second);
    ASSERT_EQ(patch->GetDegenerateSet().GetGroupCount(), 50000u);
    EXPECT_EQ(Members(*patch, 99998), (std::vector<uint32_t>{99998, 99999}));
    ASSERT_EQ(first.GetLength(), second.GetLength());
    EXPECT_EQ(std::memcmp(first.GetData(), second.GetData(), first.GetLength()), 0);
    ASSERT_EQ(firstMap.GetLength(), patch->DegenerateMap().GetLength());
    EXPECT_EQ(std::memcmp(firstMap.GetData(), patch->DegenerateMap().GetData(), 4 * size_t{firstMap.GetLength()}), 0);
    EXPECT_TRUE(patch->IsDegenerateSetValid());
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Every point at one place, merged only within its line, its column or its
// patch: every later entry shares the cell (or, at an infinite distance,
// is walked), so each group's walk went over all the points of other lines,
// columns or patches (quadratic).
TEST(MeshEditorToolsHostileTest, MergesWithinLinesColumnsOrPatchesOfOnePlace) {
  const struct {
    uint32_t mode, columns, lines, patches, groups;
  } rows[] = {
      {1, 2, 20000, 1, 20000},  // same line: each line's pair
      {2, 20000, 2, 1, 20000},  // same column
      {3, 2, 2, 10000, 10000},  // same patch: each patch's four
  };
  for (const auto& r : rows)
    for (const float distance : {0.5f, INFINITY}) {
      SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(distance));
      S3DMeshEditorObject object;
      for (uint32_t k = 0; k < r.patches; ++k) {
        Patch* patch = AddGrid(object, r.columns, r.lines);
        for (uint32_t p = 0; p < patch->GetPointCount(); ++p) Place(*patch, p, 0, 0, 0);
      }
      SelectAll(object);
      const uint64_t start = test_support::ThreadCpuMs();
      object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{r.mode, distance}, 0, nullptr);
      EXPECT_LT(Seconds(start), 5.0);
      uint32_t groups = 0;
      for (uint32_t k = 0; k < r.patches; ++k)
        groups += object.S3DMeshEditor::GetPatchAt(k)->GetDegenerateSet().GetGroupCount();
      EXPECT_EQ(groups, r.groups);
      EXPECT_EQ(object.GetSeams().GetLength(), 0u);
    }
}

// A fan of extra triangles around one hub point, every extra point
// selected: afterwards no extra point is shared, each copy carries its
// original's position, and the split of 20,000 triangles takes little time
// (each triangle search and each inserted point walked every triangle).
TEST(MeshEditorToolsHostileTest, SplitOfALargeFanEndsWithNoSharedExtraPoint) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 2, 2);
    const uint32_t n = 20000, grid = patch->GetGridPointCount();
    std::vector<float> ring(3 * (n + 2));
    for (uint32_t k = 0; k <= n; ++k) ring[3 * k] = float(k), ring[3 * k + 1] = 1.0f;
    ring[3 * (n + 1) + 2] = 5.0f;  // the hub
    patch->InsertExtraPoints(ring.data(), n + 2);
    const uint32_t hub = grid + n + 1;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t corners[3] = {grid + k, grid + k + 1, hub};
      patch->InsertTriangle(k, 1, corners);
    }
    SelectAll(object);
    const uint64_t start = test_support::ThreadCpuMs();
    object.SplitSelectTrianglePoints();
    EXPECT_LT(Seconds(start), 5.0);
    EXPECT_EQ(patch->GetPointCount(), grid + n + 2 + 2 * (n - 1));
    std::vector<uint32_t> uses(patch->GetPointCount());
    for (uint32_t t = 0; t < patch->GetTriangleCount(); ++t) {
      uint32_t c[3];
      patch->GetTriangle(t, c);
      for (uint32_t k : c) ++uses[k];
      // Each corner keeps the place of the point it was.
      EXPECT_EQ(Position(*patch, c[2]), (std::vector<float>{0, 0, 5})) << t;
      EXPECT_EQ(Position(*patch, c[0])[0], float(t));
      EXPECT_EQ(Position(*patch, c[1])[0], float(t + 1));
    }
    uint32_t shared = 0;
    for (uint32_t k = grid; k < uses.size(); ++k) shared += uses[k] > 1;
    EXPECT_EQ(shared, 0u);
    // The first triangle keeps the old points.
    uint32_t c[3];
    patch->GetTriangle(0, c);
    EXPECT_EQ(c[2], hub);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Weights of layers with one name (outside the BMP) twice, on a patch made
// before the layers, one after them and one that never took them (made
// outside the editor): the written weight reads back as the average, and
// names and weights come back through the saved block and the text.
TEST(MeshEditorToolsHostileTest, WeightsOfDuplicateAndMissingLayers) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* early = AddGrid(object, 2, 2);
    // A name outside the BMP with a character whose Shift-JIS trail byte is
    // a backslash, twice.
    const std::u16string name = u"\U0001F600\u8868";
    object.InsertWeightLayer(0, name.c_str());
    object.InsertWeightLayer(1, name.c_str());
    Patch* late = AddGrid(object, 2, 2);
    Patch* bare = new Patch;
    FillGrid(*bare, 2, 2);
    object.AddPatch(bare);
    (void)early, (void)late;
    SelectAll(object);
    float weight = -1;
    EXPECT_FALSE(object.GetSelectWeight(2, &weight));
    object.SetSelectWeight(1, 0.5f);
    object.SetSelectWeight(7, 0.25f);  // no such layer: nothing
    ASSERT_TRUE(object.GetSelectWeight(1, &weight));
    EXPECT_EQ(weight, 0.5f);
    ASSERT_TRUE(object.GetSelectWeight(0, &weight));
    EXPECT_EQ(weight, 0.0f);
    object.Update(S3DMeshEditor::BuildOptions());
    EXPECT_TRUE(object.IsValid());
    uint32_t directory = 0;
    const uint32_t size = object.MeasureMeshBlock(directory);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(object.WriteMeshBlock(block.data(), size, directory));
    S3DMeshEditorObject copy;
    ASSERT_TRUE(copy.ReadMeshBlock(block.data(), size));
    ASSERT_EQ(copy.GetWeightLayerCount(), 2u);
    EXPECT_EQ(std::u16string(copy.GetWeightLayerName(1)), name);
    SelectAll(copy);
    ASSERT_TRUE(copy.GetSelectWeight(1, &weight));
    EXPECT_EQ(weight, 0.5f);
    S3DMeshEditorObject fromText;
    object.SetModified();
    ASSERT_TRUE(fromText.SetMeshText(object.GetMeshText()));
    ASSERT_EQ(fromText.GetWeightLayerCount(), 2u);
    EXPECT_EQ(std::u16string(fromText.GetWeightLayerName(0)), name);
    SelectAll(fromText);
    ASSERT_TRUE(fromText.GetSelectWeight(1, &weight));
    EXPECT_EQ(weight, 0.5f);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Moves by matrices that are singular or hold no numbers, then every
// projection, the update, the output (both kinds) and a saved round trip:
// nothing crashes, the block read and written again is the same bytes, and
// the text the same text.
TEST(MeshEditorToolsHostileTest, NonFiniteMovesThroughMappingUpdateAndSavedForm) {
  const uint64_t before = UsedBlocks();
  {
    S3DFloatMatrix zero, nan;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) zero.m[r][c] = 0, nan.m[r][c] = NAN;
    const S3DFloatMatrix* matrices[] = {&zero, &nan};
    for (const S3DFloatMatrix* m : matrices) {
      for (uint32_t mode = 0; mode <= Param::MODE_BEST_PLANE; ++mode) {
        SCOPED_TRACE(std::to_string(mode) + (m == &nan ? " nan" : " zero"));
        S3DMeshEditorObject object;
        AddGrid(object, 3, 3);
        AddGrid(object, 2, 4);
        SelectAll(object);
        object.MoveSelectPoints(*m, S3DFloatVector{0, 0, 0}, nullptr);
        Param request;
        request.m_mode = mode;
        request.m_axis = mode % 3;
        request.m_bPack = mode & 1;
        object.MapUV(request, nullptr);
        object.Update(S3DMeshEditor::BuildOptions());
        for (const uint32_t output : {0u, 1u}) {
          MirelGL::S3DVertexBuffer vb[4];
          MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
          MirelGL::S3DMaterial* materials[4] = {};
          uint32_t counts[4] = {};
          object.BuildMeshBuffers(buffers, materials, counts, nullptr, S3DMeshEditor::BuildOptions(), output);
        }
        uint32_t directory = 0;
        const uint32_t size = object.MeasureMeshBlock(directory);
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> block(size);
        ASSERT_TRUE(object.WriteMeshBlock(block.data(), size, directory));
        S3DMeshEditorObject copy;
        ASSERT_TRUE(copy.ReadMeshBlock(block.data(), size));
        EXPECT_EQ(copy.GetPatchCount(), 2u);
        // Written again, the block is the same bytes.
        copy.SetModified();
        uint32_t directory2 = 0;
        const uint32_t size2 = copy.MeasureMeshBlock(directory2);
        std::vector<uint8_t> block2(size2);
        ASSERT_TRUE(copy.WriteMeshBlock(block2.data(), size2, directory2));
        EXPECT_EQ(block2, block);
        const std::u16string text = copy.GetMeshText();
        S3DMeshEditorObject again;
        EXPECT_TRUE(again.SetMeshText(text.c_str()));
        EXPECT_EQ(again.GetPatchCount(), 2u);
        again.SetModified();
        EXPECT_EQ(std::u16string(again.GetMeshText()), text);
      }
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Many islands packed at once: the area allocator places them all without
// overlap, and the layout takes little time.
TEST(MeshEditorToolsHostileTest, ManyIslandsPackWithoutOverlap) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    const uint32_t count = 3000;
    for (uint32_t i = 0; i < count; ++i) {
      Patch* patch = AddGrid(object, 2, 2);
      const float s = 1.0f + float(i % 7);
      for (uint32_t p = 0; p < 4; ++p) Place(*patch, p, float(p % 2) * s, float(p / 2), 0);
    }
    Param request;
    request.m_mode = Param::MODE_PLANAR;
    request.m_axis = 2;
    request.m_bPack = 1;
    const uint64_t start = test_support::ThreadCpuMs();
    object.MapUV(request, nullptr);
    EXPECT_LT(Seconds(start), 10.0);
    struct Box {
      float u0, v0, u1, v1;
    };
    std::vector<Box> boxes;
    for (uint32_t i = 0; i < count; ++i) {
      const Patch* patch = object.S3DMeshEditor::GetPatchAt(i);
      Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (uint32_t p = 0; p < 4; ++p) {
        const float* uv = patch->GetUV(p);
        ASSERT_TRUE(std::isfinite(uv[0]) && std::isfinite(uv[1]));
        b.u0 = std::fmin(b.u0, uv[0]), b.v0 = std::fmin(b.v0, uv[1]);
        b.u1 = std::fmax(b.u1, uv[0]), b.v1 = std::fmax(b.v1, uv[1]);
      }
      EXPECT_GE(b.u0, 0.0f);
      EXPECT_GE(b.v0, 0.0f);
      EXPECT_LE(b.u1, 1.0f);
      EXPECT_LE(b.v1, 1.0f);
      boxes.push_back(b);
    }
    // Overlaps through a sweep over u: sorted starts, a window of open boxes.
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return boxes[x].u0 < boxes[y].u0; });
    uint32_t overlaps = 0;
    for (uint32_t k = 0; k < count; ++k)
      for (uint32_t l = k + 1; l < count && boxes[order[l]].u0 < boxes[order[k]].u1; ++l) {
        const Box& p = boxes[order[k]];
        const Box& q = boxes[order[l]];
        // Cells that touch may meet a float's rounding apart (1e-8 here).
        const float e = 1e-6f;
        if (q.u0 < p.u1 - e && p.u0 < q.u1 - e && q.v0 < p.v1 - e && p.v0 < q.v1 - e) ++overlaps;
      }
    EXPECT_EQ(overlaps, 0u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Selected-only mapping over many patches, both layouts: selected points of
// every other patch are mapped inside the texture, the rest keep theirs.
TEST(MeshEditorToolsHostileTest, SelectedOnlyMappingOfManyPatches) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    const uint32_t count = 4000;
    for (uint32_t i = 0; i < count; ++i) {
      Patch* patch = AddGrid(object, 2, 2);
      for (uint32_t p = 0; p < 4; ++p) Place(*patch, p, float(p % 2), float(p / 2) + float(i), 0);
    }
    SelectSet set;
    for (uint32_t i = 0; i < count; i += 2)
      for (uint32_t p = 0; p < 3; ++p) set.Add(SelectPoint(object.S3DMeshEditor::GetPatchAt(i), p, 1.0f));
    set.Sort();
    object.SetSelectPoints(set);
    object.UpdateSelectByPoints();
    Param request;
    request.m_bSelectedOnly = 1;
    const uint64_t start = test_support::ThreadCpuMs();
    for (const uint8_t pack : {0, 1}) {
      request.m_bPack = pack;
      object.MapUV(request, nullptr);
    }
    EXPECT_LT(Seconds(start), 5.0);
    for (uint32_t i = 0; i < count; ++i) {
      const Patch* patch = object.S3DMeshEditor::GetPatchAt(i);
      // Unselected patches and points keep their coordinates.
      if (i % 2) {
        EXPECT_EQ(patch->GetUV(0)[0], 0.0f) << i;
      }
      EXPECT_EQ(patch->GetUV(3)[0], 1.0f) << i;
      EXPECT_EQ(patch->GetUV(3)[1], 1.0f) << i;
      if (i % 2 == 0) {
        EXPECT_GE(patch->GetUV(1)[0], 0.0f);
        EXPECT_LE(patch->GetUV(1)[0], 1.0f);
      }
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// The unfolds on odd grids: one column wrapping, wrapping both ways, every
// face deleted, a single point, one face left, a pole line that wraps.
// Every coordinate stays a finite number and a second run changes nothing.
TEST(MeshEditorToolsHostileTest, UnfoldsOfOddGridsStayFiniteAndRepeat) {
  const uint64_t before = UsedBlocks();
  {
    const struct {
      const char* name;
      uint32_t columns, lines, flags;
      int faces;  // -1 all kept, 0 all deleted, 1 only the first kept
      bool pole;
    } shapes[] = {
        {"one wrapping column", 1, 4, Patch::PATCH_WRAP_COLUMNS, -1, false},
        {"wrapping both ways", 3, 3, Patch::PATCH_WRAP_COLUMNS | Patch::PATCH_WRAP_LINES, -1, false},
        {"no face", 3, 3, 0, 0, false},
        {"single point", 1, 1, 0, -1, false},
        {"one face", 3, 3, 0, 1, false},
        {"wrapping pole", 4, 3, Patch::PATCH_WRAP_COLUMNS, -1, true},
    };
    for (const auto& shape : shapes)
      for (uint32_t mode = Param::MODE_GRID; mode <= Param::MODE_BEST_PLANE; ++mode)
        for (const uint8_t pack : {0, 1}) {
          SCOPED_TRACE(std::string(shape.name) + " mode " + std::to_string(mode) + " pack " + std::to_string(pack));
          S3DMeshEditorObject object;
          Patch* patch = object.CreatePatch();
          FillGrid(*patch, shape.columns, shape.lines, shape.flags);
          object.AddPatch(patch);
          for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
            const float a = float(p % shape.columns) * 1.5f, r = 1.0f + float(p / shape.columns);
            Place(*patch, p, r * std::cos(a), r * std::sin(a), float(p / shape.columns));
          }
          if (shape.faces >= 0)
            for (uint32_t f = 0; f < patch->GetGridPointCount(); ++f)
              patch->SetFaceMap(f, shape.faces == 1 && f == 0 ? 1 : 0);
          if (shape.pole) {
            PointSet line;
            for (uint32_t c = 0; c < shape.columns; ++c) line.Add(Types::PatchPoint(patch, c));
            line.Sort();
            object.ShrinkPoints(line, 0);
            object.MovePointsToCenter(line);
          }
          Param request;
          request.m_mode = mode;
          request.m_bPack = pack;
          request.m_bPoleHandling = 1;
          object.MapUV(request, nullptr);
          std::vector<float> first;
          for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
            ASSERT_TRUE(std::isfinite(patch->GetUV(p)[0]) && std::isfinite(patch->GetUV(p)[1])) << p;
            first.push_back(patch->GetUV(p)[0]);
            first.push_back(patch->GetUV(p)[1]);
          }
          object.MapUV(request, nullptr);
          std::vector<float> second;
          for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
            second.push_back(patch->GetUV(p)[0]);
            second.push_back(patch->GetUV(p)[1]);
          }
          EXPECT_EQ(first, second);
          object.Update(S3DMeshEditor::BuildOptions());
          EXPECT_TRUE(object.IsValid());
        }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// One object used by two threads in turn under the caller's lock: one
// selecting and updating, the other editing the selection.
TEST(MeshEditorToolsHostileTest, TwoThreadsTakeTurnsUnderOneLock) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 8, 8);
    std::mutex lock;
    std::thread selecting([&] {
      for (uint32_t k = 0; k < 200; ++k) {
        std::lock_guard<std::mutex> hold(lock);
        SelectSet set;
        for (uint32_t p = k % 5; p < 64; p += 3) set.Add(SelectPoint(patch, p, 0.5f));
        object.SetSelectPoints(set);
        object.UpdateSelectByPoints();
      }
    });
    std::thread editing([&] {
      for (uint32_t k = 0; k < 200; ++k) {
        std::lock_guard<std::mutex> hold(lock);
        object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{0.001f, 0, 0}, nullptr);
        object.SetSelectColor(k, nullptr);
        uint8_t alpha = 0;
        object.GetSelectAlpha(&alpha);
      }
    });
    selecting.join();
    editing.join();
    EXPECT_TRUE(object.IsValid());
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
