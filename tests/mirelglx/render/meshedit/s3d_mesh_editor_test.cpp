// The editor's data model: patch list and layer fitting, weight layers,
// welded points, point moves, attribute copies and bone weights.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_test {

using MirelGL::S3DMeshEditor;
using PointSet = Types::PointSet;
using SelectSet = Types::SelectSet;
using SelectPoint = Types::SelectPoint;
using WeightLayerInfo = Types::WeightLayerInfo;

// The count covers the whole global heap, so only the difference between two readings has a
// meaning. Take the second one after the tested objects are destroyed.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// A patch of the editor with a 3 x 3 grid.
Patch* AddGrid(S3DMeshEditor& editor, uint32_t columns = 3, uint32_t lines = 3) {
  // CreatePatch does not put the patch in the list; AddPatch does, and also gives it the editor's
  // weight layers. From then on the editor owns it, so the tests never delete the returned
  // pointer.
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, columns, lines);
  editor.AddPatch(patch);
  return patch;
}

// One value is returned for each layer, so comparing the vector checks the layer count as well as
// the weights.
std::vector<float> LayerWeights(const Patch& patch, uint32_t point) {
  std::vector<float> out;
  for (uint32_t k = 0; k < patch.GetWeightLayerCount(); ++k) out.push_back(patch.GetWeight(point, k));
  return out;
}

TEST(MeshEditorTest, NewEditorAndItsFlags) {
  S3DMeshEditor editor;
  EXPECT_STREQ(editor.GetClassName(), "MirelGL::S3DMeshEditor");
  EXPECT_EQ(editor.GetPatchCount(), 0u);
  EXPECT_EQ(editor.GetWeightLayerCount(), 0u);
  // Modified and data dirty are separate flags: a new editor starts with the second raised and the
  // first down.
  EXPECT_FALSE(editor.IsModified());
  EXPECT_TRUE(editor.IsDataDirty());
  static_assert(sizeof(S3DMeshEditor::BuildOptions) == 64);
  const S3DMeshEditor::BuildOptions options;
  EXPECT_EQ(options.m_flags, 5u);
  EXPECT_EQ(options.m_edgeAngle, 30.0f);
  EXPECT_EQ(options.m_divColumns, 1u);
  EXPECT_EQ(options.m_divMethod, 1u);

  // Both flags have to be lowered before a step for its effect to be visible. Adding patches
  // raises both, whereas swapping two patches raises only data dirty.
  editor.ClearDataDirty();
  AddGrid(editor);
  AddGrid(editor);
  EXPECT_TRUE(editor.IsModified());
  EXPECT_TRUE(editor.IsDataDirty());
  editor.ClearModified();
  editor.ClearDataDirty();
  Patch* first = editor.GetPatchAt(0);
  editor.SwapPatchOrder(0, 1);
  EXPECT_EQ(editor.GetPatchAt(1), first);
  EXPECT_FALSE(editor.IsModified());
  EXPECT_TRUE(editor.IsDataDirty());
  editor.SwapPatchOrder(0, 2);  // out of range: nothing
  EXPECT_EQ(editor.GetPatchAt(1), first);
  editor.ClearDataDirty();
  // Clear empties the patch list without raising data dirty, so a caller that relies on that flag
  // will not learn of the clearing from it.
  editor.Clear();
  EXPECT_EQ(editor.GetPatchCount(), 0u);
  EXPECT_FALSE(editor.IsDataDirty());
}

// InsertPatchAt clamps the place and fits the layers; removal leaves the
// seams first.
TEST(MeshEditorTest, InsertPatchAtClampsAndFitsLayers) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    editor.InsertWeightLayer(0, u"a");
    AddGrid(editor);
    AddGrid(editor);
    // Built on its own, the patch has no seam list. Inserting it must bind it to the editor's
    // list, which is checked below through GetSeams.
    Patch* wide = new Patch(nullptr);
    FillGrid(*wide, 2, 2);
    wide->InsertWeightLayers(0, 3);
    for (uint32_t p = 0; p < 4; ++p)
      for (uint32_t k = 0; k < 3; ++k) wide->SetWeight(p, k, float(10 * k + p));
    // Place 99 is clamped to the end, index 2. The editor has one layer, so layers 1 and 2 of the
    // patch are cut off. Point 3 held 3, 13 and 23 and keeps only the 3.
    EXPECT_EQ(editor.InsertPatchAt(99, wide), 2u);
    EXPECT_EQ(editor.GetPatchAt(2), wide);
    EXPECT_EQ(wide->GetWeightLayerCount(), 1u);
    EXPECT_EQ(wide->GetSeams(), &editor.GetSeams());
    EXPECT_EQ(LayerWeights(*wide, 3), (std::vector<float>{3}));
    EXPECT_TRUE(PatchInvariants(*wide));

    // The editor now has two layers. The next patch arrives with none and must be filled up to two
    // with zero weights.
    editor.InsertWeightLayer(0, u"b");
    Patch* narrow = new Patch(nullptr);
    FillGrid(*narrow, 2, 2);
    EXPECT_EQ(editor.InsertPatchAt(0, narrow), 0u);
    EXPECT_EQ(narrow->GetWeightLayerCount(), 2u);
    EXPECT_EQ(LayerWeights(*narrow, 1), (std::vector<float>{0, 0}));
    EXPECT_TRUE(PatchInvariants(*narrow));

    // Inserting at the front moved the others up by one, so index 1 is the first grid and the wide
    // patch is at index 3.
    const PatchPoint seam[] = {PatchPoint(editor.GetPatchAt(1), 0), PatchPoint(wide, 0)};
    editor.GetSeams().AddSeam(0, seam, 2);
    // Removal takes the patch's entries out of the seams before the patch is destroyed. The seam
    // itself survives with its one remaining entry, so code that walks seams must cope with a
    // count of 1.
    editor.RemovePatchAt(3);
    ASSERT_EQ(editor.GetSeams().GetLength(), 1u);
    EXPECT_EQ(editor.GetSeams()[0]->GetCount(), 1u);
    // Index 7 is past the end and is ignored, so three patches remain.
    editor.RemovePatchAt(7);
    EXPECT_EQ(editor.GetPatchCount(), 3u);
    EXPECT_EQ(editor.IndexOfPatch(narrow), 0);
    EXPECT_EQ(editor.IndexOfPatch(wide), -1);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorTest, WeightLayerOperations) {
  S3DMeshEditor editor;
  editor.InsertWeightLayer(0, u"zero");
  Patch* patch = AddGrid(editor, 2, 1);
  patch->SetWeight(0, 0, 0.5f);
  editor.ClearDataDirty();
  editor.ClearModified();
  // Place 5 is clamped to 1, just behind the existing layer, and the null name is stored as an
  // empty one. The patch gains a zero weight at the same place, so its layers keep matching the
  // editor's.
  editor.InsertWeightLayer(5, nullptr);
  EXPECT_EQ(editor.GetWeightLayerCount(), 2u);
  EXPECT_EQ(std::u16string(editor.GetWeightLayerName(1)), u"");
  EXPECT_EQ(editor.GetWeightLayerName(2), nullptr);
  EXPECT_EQ(patch->GetWeightLayerCount(), 2u);
  EXPECT_EQ(LayerWeights(*patch, 0), (std::vector<float>{0.5f, 0}));
  EXPECT_TRUE(editor.IsDataDirty());
  EXPECT_FALSE(editor.IsModified());
  // Inserting at 1 pushes the unnamed layer to 2, which is where the search with a null name then
  // finds it. Names are compared with case, so the upper-case spelling gives -1.
  editor.InsertWeightLayer(1, u"one");
  patch->SetWeight(0, 1, 0.25f);
  EXPECT_EQ(editor.FindWeightLayer(u"one"), 1);
  EXPECT_EQ(editor.FindWeightLayer(nullptr), 2);
  EXPECT_EQ(editor.FindWeightLayer(u"ONE"), -1);
  const WeightLayerInfo* info = editor.GetWeightLayerInfo(1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_flags, 0u);
  // The binding matrix of a new layer starts as the identity; elements 0 and 5 are on its diagonal
  // and element 1 is off it.
  EXPECT_EQ(info->m_matBind[0], 1.0f);
  EXPECT_EQ(info->m_matBind[5], 1.0f);
  EXPECT_EQ(info->m_matBind[1], 0.0f);
  EXPECT_EQ(editor.GetWeightLayerInfo(3), nullptr);

  WeightLayerInfo bone;
  bone.m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
  editor.SetWeightLayerInfo(0, bone);
  MSystem::SArray<int32_t> attributes;
  // With layer 0 marked as a bone, the attribute layers are the remaining indices 1 and 2.
  editor.GetAttributeLayers(attributes);
  EXPECT_EQ(std::vector<int32_t>(attributes.GetData(), attributes.GetData() + attributes.GetLength()),
            (std::vector<int32_t>{1, 2}));

  // Swap: out of range changes nothing; in range names, records, weights.
  editor.SwapWeightLayers(0, 3);
  EXPECT_EQ(LayerWeights(*patch, 0), (std::vector<float>{0.5f, 0.25f, 0}));
  // The name, the record and the weights of a layer must move together. If one of them stayed
  // behind, a bone flag would end up on the weights of another layer.
  editor.SwapWeightLayers(0, 1);
  EXPECT_EQ(LayerWeights(*patch, 0), (std::vector<float>{0.25f, 0.5f, 0}));
  EXPECT_EQ(editor.FindWeightLayer(u"one"), 0);
  EXPECT_EQ(editor.GetWeightLayerInfo(1)->m_flags, S3DMeshEditor::WEIGHT_LAYER_BONE);

  // Removal cuts the count at the end.
  editor.RemoveWeightLayers(1, 10);
  // Ten layers are asked for from place 1, but only layers 1 and 2 exist there, so one layer is
  // left. A start past the end, as with 7 below, removes nothing.
  EXPECT_EQ(editor.GetWeightLayerCount(), 1u);
  EXPECT_EQ(patch->GetWeightLayerCount(), 1u);
  EXPECT_EQ(LayerWeights(*patch, 0), (std::vector<float>{0.25f}));
  EXPECT_TRUE(PatchInvariants(*patch));
  editor.RemoveWeightLayers(7, 1);
  EXPECT_EQ(editor.GetWeightLayerCount(), 1u);
}

TEST(MeshEditorTest, ShrinkPointsInOneAndInTwoPatches) {
  S3DMeshEditor editor;
  Patch* a = AddGrid(editor);
  Patch* b = AddGrid(editor);
  {
    PointSet points;
    points.Add(PatchPoint(a, 0));
    points.Add(PatchPoint(a, 1));
    // Points of a single patch become a degenerate group inside that patch, and no seam is made.
    editor.ShrinkPoints(points, 0);
    EXPECT_EQ(a->GetDegenerateSet().GetGroupCount(), 1u);
    EXPECT_EQ(Members(*a, 1), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(editor.GetSeams().GetLength(), 0u);
  }
  {
    PointSet points;
    points.Add(PatchPoint(a, 8));
    points.Add(PatchPoint(b, 4));
    // Each patch gives just one point here, so there is nothing to group inside either of them.
    // The link across patches is a seam, and the second argument becomes its flags.
    editor.ShrinkPoints(points, 2);
    EXPECT_EQ(a->GetDegenerateSet().GetGroupCount(), 1u);
    EXPECT_EQ(b->GetDegenerateSet().GetGroupCount(), 0u);
    ASSERT_EQ(editor.GetSeams().GetLength(), 1u);
    EXPECT_EQ(editor.GetSeams()[0]->GetCount(), 2u);
    EXPECT_EQ(editor.GetSeams()[0]->GetFlags(), 2u);
    PointSet flagOf;
    flagOf.Add(PatchPoint(b, 4));
    EXPECT_EQ(editor.GetSeamFlags(flagOf), 2u);
  }
  // Linked points: through the seam, each entry's group members or itself.
  {
    PointSet points;
    points.Add(PatchPoint(a, 0));
    points.Add(PatchPoint(b, 4));
    // Point 0 of a is already grouped with point 1, and point 4 of b is already welded to point 8
    // of a. Joining the two must merge both links, so asking from point 1 reaches 0, 1, 8 and b's
    // 4.
    editor.ShrinkPoints(points, 0);
    PointSet linked;
    EXPECT_TRUE(editor.GetLinkedPoints(linked, PatchPoint(a, 1)));
    std::vector<uint32_t> got;
    // Adding 100 marks the points of b, so that equal indices of the two patches stay apart in the
    // sorted list.
    for (uint32_t i = 0; i < linked.GetLength(); ++i) got.push_back(linked[i].iPoint + (linked[i].pPatch == b ? 100 : 0));
    std::sort(got.begin(), got.end());  // the seam's order follows the patch addresses
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 8, 104}));
    PointSet none;
    EXPECT_FALSE(editor.GetLinkedPoints(none, PatchPoint(a, 5)));
    EXPECT_EQ(none.GetLength(), 0u);
    // Undoing one point takes its whole link apart, the group as well as the seam, and not just
    // that point's own entry.
    editor.UntiShrinkPoint(PatchPoint(a, 0));
    EXPECT_EQ(a->GetDegenerateSet().GetGroupCount(), 0u);
    EXPECT_EQ(editor.GetSeams().GetLength(), 0u);
  }
  EXPECT_TRUE(editor.IsValid());
  EXPECT_TRUE(PatchInvariants(*a, &editor.GetSeams()));
  EXPECT_TRUE(PatchInvariants(*b, &editor.GetSeams()));
}

TEST(MeshEditorTest, MovePointsToCenterCountsChangesOfPlaceOnly) {
  S3DMeshEditor editor;
  Patch* patch = AddGrid(editor, 3, 1);
  const float A[3] = {1, 2, 3}, B[3] = {5, 6, 7};
  // Two points share A and one is at B. The mean counts A once because the place did not change
  // between the first two, so x is (1 + 5) / 2 = 3; a plain mean of three points would give 7 / 3.
  patch->SetPosition(0, A);
  patch->SetPosition(1, A);
  patch->SetPosition(2, B);
  PointSet points;
  for (uint32_t i = 0; i < 3; ++i) points.Add(PatchPoint(patch, i));
  editor.MovePointsToCenter(points);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Position(*patch, i), (std::vector<float>{3, 4, 5})) << i;
  // All at one place: the target is the last point's.
  editor.MovePointsToCenter(points);
  EXPECT_EQ(Position(*patch, 0), (std::vector<float>{3, 4, 5}));
  PointSet empty;
  // An empty set has no last point to take a target from, so the call must return without reading
  // one.
  editor.MovePointsToCenter(empty);
}

TEST(MeshEditorTest, AlignLinkedPointsMovesGroupsThenSeamsToTheirMeans) {
  S3DMeshEditor editor;
  Patch* a = AddGrid(editor);
  Patch* b = AddGrid(editor);
  const uint32_t group[] = {0, 4};
  a->MakeDegenerateGroup(0, group, 2);  // (0,0,0) and (1,1,0)
  const PatchPoint seam[] = {PatchPoint(a, 8), PatchPoint(b, 0)};  // (2,2,0) and (0,0,0)
  editor.GetSeams().AddSeam(0, seam, 2);
  editor.ClearModified();
  editor.AlignLinkedPoints();
  // The group at (0,0,0) and (1,1,0) meets at its middle, and the seam between (2,2,0) and (0,0,0)
  // meets at (1,1,0). No point belongs to both, so neither result depends on the other.
  EXPECT_EQ(Position(*a, 0), (std::vector<float>{0.5f, 0.5f, 0}));
  EXPECT_EQ(Position(*a, 4), (std::vector<float>{0.5f, 0.5f, 0}));
  EXPECT_EQ(Position(*a, 8), (std::vector<float>{1, 1, 0}));
  EXPECT_EQ(Position(*b, 0), (std::vector<float>{1, 1, 0}));
  EXPECT_TRUE(editor.IsModified());
}

TEST(MeshEditorTest, TransformSelectedPointsAndUVsBlendByWeight) {
  S3DMeshEditor editor;
  Patch* patch = AddGrid(editor, 3, 1);
  // x' = 2x + 1 (scale x, move x), y, z kept; u' = u + v + 0.5.
  const float m[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float t[3] = {1, 0, 0};
  // The third value is the selection weight and scales the step from the old place to the
  // transformed one: 1 goes all the way, 0.5 half way, and 0 leaves the point where it is.
  SelectSet selection;
  selection.Add(SelectPoint(patch, 0, 1.0f));
  selection.Add(SelectPoint(patch, 1, 0.5f));
  selection.Add(SelectPoint(patch, 2, 0.0f));
  editor.TransformSelectedPoints(selection, m, t);
  EXPECT_EQ(Position(*patch, 0), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(Position(*patch, 1), (std::vector<float>{2, 0, 0}));  // 1 + (3 - 1) / 2
  EXPECT_EQ(Position(*patch, 2), (std::vector<float>{2, 0, 0}));
  const float uvm[16] = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float o[2] = {0.5f, 0};
  editor.TransformSelectedUVs(selection, uvm, o);
  EXPECT_EQ(patch->GetUV(0)[0], 0.5f);
  // The full transform adds v + 0.5 to u. With u = 1 and v = 0 the target is 1.5, and weight 0.5
  // stops half way at 1.25.
  EXPECT_EQ(patch->GetUV(1)[0], 1.25f);
  EXPECT_TRUE(patch->AreFaceNormalsStale());
}

TEST(MeshEditorTest, CreatePatchFromPointsAndCopyPointAttributes) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    editor.InsertWeightLayer(0, u"w");
    Patch* a = AddGrid(editor);
    Patch* b = AddGrid(editor);
    a->SetWeight(4, 0, 0.75f);
    // A record starts with the patch index and the point index. Patch 7 does not exist, so that
    // place in the new line keeps the default position (0, 0, 0) instead of failing the whole
    // call.
    const S3DMeshEditor::PointRecord list[] = {{0, 4, 0}, {7, 0, 0}, {1, 8, 0}};
    Patch* line = editor.CreatePatchFromPoints(list, 3);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetColumns(), 3u);
    EXPECT_EQ(line->GetLines(), 1u);
    EXPECT_EQ(Position(*line, 0), (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(line->GetWeight(0, 0), 0.75f);
    EXPECT_EQ(Position(*line, 1), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(Position(*line, 2), (std::vector<float>{2, 2, 0}));
    EXPECT_TRUE(PatchInvariants(*line));

    // Copy onto a target welded to another patch: both receive it.
    const PatchPoint seam[] = {PatchPoint(a, 0), PatchPoint(b, 8)};
    editor.GetSeams().AddSeam(0, seam, 2);
    // Only point 1 of the source gets a special position and colour, which shows which source
    // point each target received.
    Patch source;
    FillGrid(source, 2, 1);
    const float far[3] = {9, 9, 9};
    source.SetPosition(1, far);
    source.SetColor(1, MirelGL::S3DColor{0x11223344, 5});
    const S3DMeshEditor::PointRecord targets[] = {{0, 0, 0}, {1, 2, 0}};
    // Reversed means target i takes source count - 1 - i, so (b, 2) receives source 0 and moves
    // from (2,0,0) to (0,0,0). The mask copies position and colour; u of (a, 0) stays 0.
    editor.CopyPointAttributes(targets, 2, source, 1 | 4, true);  // reversed: source 1 -> (a, 0)
    EXPECT_EQ(Position(*a, 0), (std::vector<float>{9, 9, 9}));
    EXPECT_EQ(Position(*b, 8), (std::vector<float>{9, 9, 9}));
    EXPECT_EQ(b->GetColor(8)->rgbMul, 0x11223344u);
    EXPECT_EQ(Position(*b, 2), (std::vector<float>{0, 0, 0}));  // source 0 at (0,0,0)
    EXPECT_EQ(a->GetUV(0)[0], 0.0f);
    // The patch made from the records was never added to the editor, so the caller has to delete
    // it.
    delete line;
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorTest, OptimizeBoneWeightsKeepsFourByTheExchangeSort) {
  // Four weights are kept and divided by their sum, here 0.9, and the fifth becomes 0. Ties depend
  // on the exchange order: the first case drops layer 4 of the equal layers 0 and 4, the second
  // drops layer 0 of four equal ones. A different sort would therefore change the results. A
  // single weight of 0.5 is scaled to 1.
  const struct {
    std::vector<float> in, out;
  } cases[] = {
      {{0.1f, 0.4f, 0.2f, 0.2f, 0.1f}, {0.1f / 0.9f, 0.4f / 0.9f, 0.2f / 0.9f, 0.2f / 0.9f, 0}},
      // The first exchange puts layer 4 first and layer 0 last.
      {{0.1f, 0.1f, 0.1f, 0.1f, 0.6f}, {0, 0.1f / 0.9f, 0.1f / 0.9f, 0.1f / 0.9f, 0.6f / 0.9f}},
      {{0, 0.5f, 0, 0, 0}, {0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    S3DMeshEditor editor;
    // Each layer has to carry the bone flag, because layers without it are left out of bone weight
    // handling.
    for (uint32_t k = 0; k < 5; ++k) {
      editor.InsertWeightLayer(k, nullptr);
      WeightLayerInfo bone;
      bone.m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
      editor.SetWeightLayerInfo(k, bone);
    }
    Patch* patch = AddGrid(editor, 1, 1);
    for (uint32_t k = 0; k < 5; ++k) patch->SetWeight(0, k, c.in[k]);
    patch->ClearModified();
    editor.OptimizeBoneWeights();
    const std::vector<float> got = LayerWeights(*patch, 0);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_NEAR(got[k], c.out[k], 1e-6f) << k;
    EXPECT_TRUE(patch->IsModified());
  }
}

TEST(MeshEditorTest, NormalizeBoneWeightsOnlyTheBoneLayers) {
  S3DMeshEditor editor;
  for (uint32_t k = 0; k < 3; ++k) editor.InsertWeightLayer(k, nullptr);
  WeightLayerInfo bone;
  bone.m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
  editor.SetWeightLayerInfo(0, bone);
  editor.SetWeightLayerInfo(2, bone);
  Patch* patch = AddGrid(editor, 2, 1);
  // Layers 0 and 2 are the bones, with sum 4, giving 0.25 and 0.75. The 7 in layer 1 is neither
  // scaled nor counted in the sum.
  patch->SetWeight(0, 0, 1.0f);
  patch->SetWeight(0, 1, 7.0f);
  patch->SetWeight(0, 2, 3.0f);
  patch->ClearModified();
  editor.NormalizeBoneWeights();
  EXPECT_EQ(LayerWeights(*patch, 0), (std::vector<float>{0.25f, 7.0f, 0.75f}));
  EXPECT_EQ(LayerWeights(*patch, 1), (std::vector<float>{0, 0, 0}));  // all zero: unchanged
}

TEST(MeshEditorTest, CopyFromCopiesPatchesAndRebindsSeams) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    source.InsertWeightLayer(0, u"layer");
    Patch* a = AddGrid(source);
    Patch* b = AddGrid(source);
    const PatchPoint seam[] = {PatchPoint(a, 2), PatchPoint(b, 6)};
    source.GetSeams().AddSeam(3, seam, 2);
    S3DMeshEditor copy;
    // The target already owns a grid of its own, so the copy has to replace its content; the count
    // of 2 below shows that nothing was appended.
    AddGrid(copy);
    copy.ClearDataDirty();
    copy.CopyFrom(source);
    // Copying raises modified but does not touch data dirty, which was lowered just before.
    EXPECT_TRUE(copy.IsModified());
    EXPECT_FALSE(copy.IsDataDirty());
    ASSERT_EQ(copy.GetPatchCount(), 2u);
    EXPECT_EQ(copy.FindWeightLayer(u"layer"), 0);
    ASSERT_EQ(copy.GetSeams().GetLength(), 1u);
    // Seam entries hold patch pointers. They must be translated by list index to the copy's own
    // patches, or they would still point into the source and dangle once it is destroyed.
    EXPECT_EQ(copy.GetSeams()[0]->Entries()[0].pPatch, copy.GetPatchAt(0));
    EXPECT_EQ(copy.GetSeams()[0]->Entries()[1].pPatch, copy.GetPatchAt(1));
    EXPECT_EQ(copy.GetPatchAt(1)->GetSeams(), &copy.GetSeams());
    EXPECT_EQ(Position(*copy.GetPatchAt(1), 6), Position(*b, 6));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
