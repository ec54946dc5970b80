// Edits of the selected points: weighted moves, snapping, colours, alpha,
// weights, welds (all into one and by distance against a literal pairwise
// reference), copies of shared extra points, and the listener that repeats
// them on a linked editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "tests/mirelglx/render/meshedit/linked_object_fixture.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"
#include "tests/support/cpu_clock.h"

namespace meshedit_test {
namespace s3d_mesh_editor_object_point_edits_test {

using MirelGL::S3DFloatMatrix;
using MirelGL::S3DFloatVector;
using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorBridge;
using MirelGL::S3DMeshEditorInterface;
using MirelGL::S3DMeshEditorObject;
using SelectPoint = Types::SelectPoint;
using SelectSet = Types::SelectSet;
using PointSet = Types::PointSet;

// Tests read this before and after an inner scope. The object under test is destroyed at the end
// of that scope, so equal counts mean that every heap block it took was given back. A second
// reading inside the scope would still count live objects.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

Patch* AddGrid(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines) {
  Patch* patch = object.CreatePatch();
  FillGrid(*patch, columns, lines);
  object.AddPatch(patch);
  return patch;
}

// Replaces the whole selection. Callers may list points in any order, because the set is sorted
// and freed of duplicates before it is handed over. UpdateSelectByPoints comes last, as it works
// from the point set just stored.
void SelectPoints(S3DMeshEditorObject& object, const std::vector<SelectPoint>& points) {
  SelectSet set;
  for (const SelectPoint& p : points) set.Add(p);
  set.Sort();
  set.Unique();
  object.SetSelectPoints(set);
  object.UpdateSelectByPoints();
}

// Writes to the patch directly, past the object and any listener. Points welded to this one are
// not carried along, so a test that wants them at one spot has to place each of them.
void Place(Patch& patch, uint32_t point, float x, float y, float z) {
  const float xyz[3] = {x, y, z};
  patch.SetPosition(point, xyz);
}

TEST(MeshEditorPointEditsTest, MovesAreBlendedByWeight) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    // Points run from 0 to 5. The table covers 0 to 4, which leaves point 5 unselected as the one
    // that must not move.
    Patch* patch = AddGrid(object, 3, 2);
    const struct {
      uint32_t point;
      float weight;
      float factor;  // of the translation
    } rows[] = {{0, 0.5f, 0.5f}, {1, 0.0f, 0.0f}, {2, -1.0f, 0.0f}, {3, 2.0f, 1.0f}, {4, 1.0f, 1.0f}};
    std::vector<SelectPoint> points;
    for (const auto& r : rows) points.push_back(SelectPoint(patch, r.point, r.weight));
    SelectPoints(object, points);
    // Copies of the positions are taken before the move, since each expected value is the start
    // plus a share of the translation.
    std::vector<std::vector<float>> start;
    for (uint32_t p = 0; p < 6; ++p) start.push_back(Position(*patch, p));
    // The flags are cleared after the setup, so that the modified state checked below stems from
    // the move and not from building the grid.
    patch->ClearModified();
    object.ClearModified();
    object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{2, 4, 6}, nullptr);
    for (const auto& r : rows) {
      SCOPED_TRACE(r.point);
      const float t[3] = {2, 4, 6};
      // The weight is limited to the range 0 to 1 before it scales the step: -1 acts as 0 and 2 as
      // 1. Point 0 with weight 0.5 gains (1, 2, 3), half of (2, 4, 6).
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(Position(*patch, r.point)[k], start[r.point][k] + t[k] * r.factor);
    }
    EXPECT_EQ(Position(*patch, 5), start[5]);
    EXPECT_TRUE(patch->AreFaceNormalsStale());
    EXPECT_TRUE(object.IsModified());
    EXPECT_TRUE(object.IsDataDirty());

    // A turn about z with weight 0.3: the product is taken in double and
    // rounded before it is added.
    SelectPoints(object, {SelectPoint(patch, 5, 0.3f)});
    const float p[3] = {2, 1, 0};
    Place(*patch, 5, p[0], p[1], p[2]);
    object.MoveSelectPoints(S3DFloatMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), S3DFloatVector{0.1f, 0, 0}, nullptr);
    // Each matrix row is multiplied with the point as a column: (2, 1, 0) turns into (-1, 2, 0),
    // and the translation makes x -0.9. With weight 0.3 the point ends near (1.13, 1.3, 0). The
    // comparison is exact, so the order of rounding matters.
    const float q[3] = {-1.0f + 0.1f, 2.0f, 0.0f};
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(Position(*patch, 5)[k], p[k] + static_cast<float>(static_cast<double>(q[k] - p[k]) * 0.3f));

    // Texture coordinates: the point set, scaled by 2, offset (1, -1),
    // blended by weight 0.5.
    SelectPoints(object, {SelectPoint(patch, 4, 0.5f), SelectPoint(patch, 2, 1.0f)});
    const float offset[2] = {1, -1};
    // The two 7s are there to be noticed: were they multiplied by 1 instead of 0, point 2 would
    // land at u = 12, not 5.
    object.MoveSelectUVs(S3DFloatMatrix(2, 0, 7, 0, 2, 7, 0, 0, 1), offset, nullptr);
    // Point 4 at uv (1, 1): target (3, 1), half-way (2, 1). Point 2 at (2, 0):
    // (5, -1). The third column of the matrix multiplies 0.
    EXPECT_EQ(patch->GetUV(4)[0], 2.0f);
    EXPECT_EQ(patch->GetUV(4)[1], 1.0f);
    EXPECT_EQ(patch->GetUV(2)[0], 5.0f);
    EXPECT_EQ(patch->GetUV(2)[1], -1.0f);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorPointEditsTest, WeldedPointsMoveTogether) {
  S3DMeshEditorObject object;
  Patch* a = AddGrid(object, 2, 2);
  Patch* b = AddGrid(object, 2, 2);
  PointSet weld;
  weld.Add(PatchPoint(a, 3));
  weld.Add(PatchPoint(b, 0));
  weld.Sort();
  // This call links the two points but leaves their positions alone, so the next line brings b's
  // point 0 onto a's point 3 at (1, 1, 0).
  object.S3DMeshEditor::ShrinkPoints(weld, 0);
  Place(*b, 0, 1, 1, 0);
  // Only a's point is selected. b's point can reach z = 2 solely through the weld.
  SelectPoints(object, {SelectPoint(a, 3, 1.0f)});
  object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{0, 0, 2}, nullptr);
  EXPECT_EQ(Position(*a, 3), (std::vector<float>{1, 1, 2}));
  EXPECT_EQ(Position(*b, 0), (std::vector<float>{1, 1, 2}));
}

// Components 0 to 2 stand for x, y, z and 3 and 4 for u and v. Mode 0 takes the minimum of the
// selected values, 1 the maximum, 2 the middle and 7 the given value. In modes 0 to 2 the given
// value has no effect: the minimum of 1, 5 and 3 is 1, although 0 was passed.
TEST(MeshEditorPointEditsTest, AlignTakesTheReferenceFromTheSelection) {
  const struct {
    const char* name;
    uint32_t component, mode;
    float value, expected;
  } rows[] = {
      {"x middle", 0, 2, 0.0f, 3.0f}, {"x minimum", 0, 0, 0.0f, 1.0f}, {"x maximum", 0, 1, 0.0f, 5.0f},
      {"z given", 2, 7, -2.5f, -2.5f}, {"u middle", 3, 2, 0.0f, 1.0f},  {"v maximum", 4, 1, 0.0f, 0.0f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 3, 1);
    Patch* b = AddGrid(object, 1, 1);
    Place(*a, 0, 1, 0, 0);
    Place(*a, 1, 5, 0, 0);
    Place(*a, 2, 3, 0, 0);
    // If this x of 9 counted towards the reference, the "x maximum" row would give 9 instead of 5.
    Place(*b, 0, 9, 9, 9);  // welded to a's point 1, so linked but no reference
    PointSet weld;
    weld.Add(PatchPoint(a, 1));
    weld.Add(PatchPoint(b, 0));
    weld.Sort();
    object.S3DMeshEditor::ShrinkPoints(weld, 0);
    SelectPoints(object, {SelectPoint(a, 0, 1.0f), SelectPoint(a, 1, 1.0f), SelectPoint(a, 2, 1.0f)});
    object.AlignSelectPoints(S3DMeshEditorObject::AlignPointsParam{r.component, r.mode, r.value}, nullptr);
    for (Patch* patch : {a, b})
      for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
        // Texture components start at 3, hence the subtraction. The check also covers b's only
        // point: it is not selected and gives no reference, yet it must receive the aligned value
        // through its weld.
        const float got = r.component < 3 ? patch->GetPosition(p)[r.component] : patch->GetUV(p)[r.component - 3];
        EXPECT_EQ(got, r.expected);
      }
  }
  S3DMeshEditorObject empty;
  Patch* patch = AddGrid(empty, 2, 1);
  empty.AlignSelectPoints(S3DMeshEditorObject::AlignPointsParam{0, 7, 4.0f}, nullptr);
  EXPECT_EQ(Position(*patch, 1)[0], 1.0f);  // no selection, nothing happens
}

// The first colour word holds alpha in bits 24 to 31 and the three colour bytes below it, with
// rgb[0] taken from the lowest byte. The second word is laid out the same way and is reached by
// the getters and setters ending in 2.
TEST(MeshEditorPointEditsTest, ColoursAlphaAndWeightsAndTheirAverages) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    object.InsertWeightLayer(0, u"w");
    Patch* patch = AddGrid(object, 2, 1);
    uint8_t rgb[3] = {9, 9, 9}, alpha = 9;
    float weight = 9;
    // With nothing selected there is no average to form, so the getters report false.
    EXPECT_FALSE(object.GetSelectColor(rgb));
    EXPECT_FALSE(object.GetSelectAlpha(&alpha));
    EXPECT_FALSE(object.GetSelectWeight(0, &weight));
    patch->SetColor(0, MirelGL::S3DColor{0x11FF0000u, 0x22000000u});
    patch->SetColor(1, MirelGL::S3DColor{0x33010000u, 0x44000000u});
    SelectPoints(object, {SelectPoint(patch, 0, 1.0f), SelectPoint(patch, 1, 1.0f)});
    ASSERT_TRUE(object.GetSelectColor(rgb));
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 128);  // (255 + 1) / 2
    ASSERT_TRUE(object.GetSelectAlpha(&alpha));
    EXPECT_EQ(alpha, 0x22);  // (0x11 + 0x33) / 2
    ASSERT_TRUE(object.GetSelectAlpha2(&alpha));
    EXPECT_EQ(alpha, 0x33);  // (0x22 + 0x44) / 2

    object.SetSelectColor(0xAB123456u, nullptr);  // bits 24-31 of the argument are not taken
    object.SetSelectAlpha2(0x1C0u, nullptr);      // the low 8 bits
    // The setter replaces the lower 24 bits only: each point keeps its own alpha, 0x11 and 0x33,
    // and the 0xAB of the argument is dropped.
    EXPECT_EQ(patch->GetColor(0)->rgbMul, 0x11123456u);
    EXPECT_EQ(patch->GetColor(1)->rgbMul, 0x33123456u);
    // Of 0x1C0 only 0xC0 remains, and it lands in the top byte of the second word while the colour
    // bits stay 0.
    EXPECT_EQ(patch->GetColor(0)->rgbAdd, 0xC0000000u);
    object.SetSelectColor2(0x00ABCDEFu, nullptr);
    object.SetSelectAlpha(0x7F, nullptr);
    EXPECT_EQ(patch->GetColor(1)->rgbAdd, 0xC0ABCDEFu);
    EXPECT_EQ(patch->GetColor(1)->rgbMul, 0x7F123456u);
    ASSERT_TRUE(object.GetSelectColor2(rgb));
    EXPECT_EQ(rgb[0], 0xEF);
    EXPECT_EQ(rgb[2], 0xAB);

    object.SetSelectWeight(1, 0.5f);  // no such layer: nothing
    // Two points times one layer make two weights; the write to the absent layer 1 must not have
    // enlarged the array.
    EXPECT_EQ(patch->Weights().GetLength(), 2u);
    EXPECT_FALSE(object.GetSelectWeight(1, &weight));
    patch->SetWeight(1, 0, 0.25f);
    ASSERT_TRUE(object.GetSelectWeight(0, &weight));
    // Point 0 still has weight 0, so the average is (0 + 0.25) / 2 = 0.125.
    EXPECT_FLOAT_EQ(weight, 0.125f);
    object.SetSelectWeight(0, 0.75f);
    EXPECT_EQ(patch->GetWeight(0, 0), 0.75f);
    EXPECT_EQ(patch->GetWeight(1, 0), 0.75f);
    EXPECT_TRUE(PatchInvariants(*patch));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorPointEditsTest, SplitGivesEachLaterTriangleItsOwnCopy) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    object.InsertWeightLayer(0, u"w");
    Patch* patch = AddGrid(object, 2, 2);
    const float extra[6] = {5, 5, 5, 6, 6, 6};
    patch->InsertExtraPoints(extra, 2);  // points 4 and 5
    patch->SetWeight(4, 0, 0.5f);
    patch->SetColor(4, MirelGL::S3DColor{0x12345678u, 1});
    // Point 4 is shared by t0, t1 and t2. The first keeps it, and the next two get the copies 6
    // and 7. Point 5 has a single user and needs no copy. Point 1 is selected and shared by t0 and
    // t1, but it is a grid point and stays shared.
    const uint32_t t0[3] = {0, 1, 4}, t1[3] = {1, 3, 4}, t2[3] = {4, 3, 2}, t3[3] = {0, 5, 2};
    // Each triangle is inserted at the current end, so triangle indices follow the order t0 to t3.
    // That order decides which triangle keeps the original point.
    for (const uint32_t* t : {t0, t1, t2, t3}) patch->InsertTriangle(patch->GetTriangleCount(), 1, t);
    SelectPoints(object, {SelectPoint(patch, 4, 1.0f), SelectPoint(patch, 5, 1.0f), SelectPoint(patch, 1, 1.0f)});
    object.SplitSelectTrianglePoints();
    ASSERT_EQ(patch->GetPointCount(), 8u);
    const std::vector<std::vector<uint32_t>> expected = {{0, 1, 4}, {1, 3, 6}, {7, 3, 2}, {0, 5, 2}};
    for (uint32_t t = 0; t < 4; ++t) {
      uint32_t c[3];
      patch->GetTriangle(t, c);
      EXPECT_EQ(std::vector<uint32_t>(c, c + 3), expected[t]) << t;
    }
    // A copy has to carry the weight and colour of its source along with the position, otherwise
    // the surface would change its look at the split corner.
    for (uint32_t p : {6u, 7u}) {
      EXPECT_EQ(Position(*patch, p), (std::vector<float>{5, 5, 5}));
      EXPECT_EQ(patch->GetWeight(p, 0), 0.5f);
      EXPECT_EQ(patch->GetColor(p)->rgbMul, 0x12345678u);
    }
    EXPECT_TRUE(PatchInvariants(*patch, &object.GetSeams()));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorPointEditsTest, ShrinkWeldsAtTheCentreAndUntiShrinkUndoesIt) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 2, 2);
    Patch* b = AddGrid(object, 2, 2);
    Place(*b, 0, 4, 4, 4);
    SelectPoints(object, {SelectPoint(a, 0, 1.0f), SelectPoint(a, 3, 1.0f), SelectPoint(b, 0, 1.0f),
                          SelectPoint(b, 1, 0.0f)});
    // The flag value 0x4 is stored with the weld and read back further down. The three welded
    // positions sum to (5, 5, 4), which divided by 3 gives the expected centre.
    object.ShrinkSelectPoints(0x4, nullptr);
    // The walk starts from the last position (4, 4, 4): (0, 0, 0), (1, 1, 0)
    // and (4, 4, 4) are each counted once.
    for (const PatchPoint& p : {PatchPoint(a, 0), PatchPoint(a, 3), PatchPoint(b, 0)})
      EXPECT_EQ(Position(*p.pPatch, p.iPoint), (std::vector<float>{5.0f / 3, 5.0f / 3, 4.0f / 3}));
    EXPECT_EQ(Position(*b, 1), (std::vector<float>{1, 0, 0}));  // weight 0 is not welded
    PointSet linked;
    ASSERT_TRUE(object.GetLinkedPoints(linked, PatchPoint(b, 0)));
    // The list of linked points includes the point that was asked about: a's 0 and 3 and b's own
    // 0.
    EXPECT_EQ(linked.GetLength(), 3u);
    EXPECT_EQ(object.GetSelectPointFlags(), 0x4u);
    object.SetSelectPointFlag(0x1, nullptr);
    // Setting the flag replaces the old value; combining the two would have given 0x5.
    EXPECT_EQ(object.GetSelectPointFlags(), 0x1u);
    EXPECT_TRUE(object.IsValid());
    object.UntiShrinkSelectPoints(nullptr);
    EXPECT_FALSE(object.GetLinkedPoints(linked, PatchPoint(b, 0)));
    EXPECT_EQ(object.GetSeams().GetLength(), 0u);
    // Without welds the linked selection shrinks back to the four entries that were selected,
    // including the one with weight 0.
    EXPECT_EQ(object.m_selLinkedPoints.GetLength(), 4u);

    // The centre of points that all lie at one spot is that spot.
    for (uint32_t p = 0; p < 4; ++p) Place(*a, p, 2, 3, 4);
    SelectPoints(object, {SelectPoint(a, 0, 1.0f), SelectPoint(a, 1, 1.0f), SelectPoint(a, 2, 1.0f)});
    object.ShrinkSelectPoints(0, nullptr);
    EXPECT_EQ(Position(*a, 1), (std::vector<float>{2, 3, 4}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// The merge as written: every later unmarked entry within the distance
// joins the group of entry i, pair by pair.
void ReferenceMerge(S3DMeshEditorObject& object, uint32_t mode, float distance, uint32_t flag) {
  SelectSet& sel = object.m_selPoints;
  // A marked entry has been taken by an earlier group and cannot be taken again. It still gets its
  // own turn as entry i and may gather later ones. With distance 0.35 and points at x = 0, 0.3 and
  // 0.45, the first takes the second and both move to 0.15; from there the second reaches the
  // third, 0.3 away.
  std::vector<bool> marked(sel.GetLength(), false);
  for (uint32_t i = 0; i < sel.GetLength(); ++i) {
    Patch* P = sel[i].pPatch;
    const uint32_t k = sel[i].iPoint, C = P->GetColumns();
    // Modes other than 0 work on the grid of one patch. Extra points, numbered after the grid
    // points, have no line or column and are left out.
    if (mode != 0 && k >= P->GetGridPointCount()) continue;
    // The position is fetched anew for each entry, so moves made by earlier groups count. This
    // makes the result depend on the order of the selection.
    const float* p = P->GetPosition(k);
    SelectSet group;
    for (uint32_t j = i + 1; j < sel.GetLength(); ++j) {
      if (marked[j]) continue;
      const SelectPoint& o = sel[j];
      if (mode != 0) {
        if (o.pPatch != P || o.iPoint >= P->GetGridPointCount()) continue;
        if (mode == 1 && o.iPoint / C != k / C) continue;
        if (mode == 2 && o.iPoint % C != k % C) continue;
      }
      const float* q = o.pPatch->GetPosition(o.iPoint);
      const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      // The limit is inclusive, so distance 0 joins coincident points. If either side is not a
      // number the comparison is false and nothing joins. The sum of squares is formed in float
      // and only the root in double, which can decide borderline pairs.
      if (std::sqrt(double(dx * dx + dy * dy + dz * dz)) <= distance) {
        marked[j] = true;
        group.Add(o);
      }
    }
    // A group without partners is dropped before entry i is added, so a lone point is neither
    // welded nor moved.
    if (!group.GetLength()) continue;
    group.Add(sel[i]);
    // Points welded earlier are pulled in before the new weld, so that they move to the new centre
    // with the rest instead of being left behind.
    object.ExpandToLinkedPoints(group);
    PointSet s;
    // The threshold 0 filters out entries of weight 0: they have been marked and grouped above,
    // but are not welded.
    S3DMeshEditor::ToPatchPoints(0.0f, s, group);
    object.S3DMeshEditorInterface::ShrinkPoints(s, flag);
    object.MovePointsToCenter(s);
  }
  // The welds made above have changed what the selection is linked to, so the linked selection is
  // brought up to date once at the end. The comparison test checks its length.
  object.ExpandToLinkedPoints(object.m_selLinkedPoints);
}

// The two patches of an object in address order, the order its sets list
// them in; two objects compare patch by patch in that order.
std::vector<Patch*> ByAddress(const S3DMeshEditorObject& object) {
  std::vector<Patch*> out;
  for (uint32_t i = 0; i < object.S3DMeshEditor::GetPatchCount(); ++i) out.push_back(object.S3DMeshEditor::GetPatchAt(i));
  // Patches may be allocated at addresses that do not follow their index, and differently in each
  // object. Sorting by address makes rank 0 of one object correspond to rank 0 of the other.
  std::sort(out.begin(), out.end(), [](Patch* x, Patch* y) { return Types::Address(x) < Types::Address(y); });
  return out;
}

// Two 4 x 3 patches with scattered points (a fixed pseudo-random walk), some
// closer than the distance across lines, columns and patches, and an extra
// point each; filled in address order so that two objects built alike list
// their points alike.
void BuildPair(S3DMeshEditorObject& object, uint32_t seed) {
  uint32_t state = seed;
  auto next = [&state]() {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform for a
    // given seed.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits are divided by 2^24, which a float holds exactly, giving values from 0 up
    // to but not including 1.
    return float(state >> 8) / float(1 << 24);
  };
  // Both patches must exist before either is filled, since their address order is known only then.
  AddGrid(object, 4, 3);
  AddGrid(object, 4, 3);
  for (Patch* patch : ByAddress(object)) {
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
      // The three draws are separate initializers because the evaluation order of function
      // arguments is unspecified. Drawn inside the call to Place, x and y could swap between
      // compilers.
      const float x = next() * 2, y = next() * 2, z = next() * 0.5f;
      Place(*patch, p, x, y, z);
    }
    const float extra[3] = {next() * 2, next() * 2, 0};
    // Inserted after the loop, the extra point becomes number 12, behind the grid points 0 to 11.
    patch->InsertExtraPoints(extra, 1);
  }
}

std::vector<float> AllPositions(const S3DMeshEditorObject& object) {
  std::vector<float> out;
  for (const Patch* patch : ByAddress(object))
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p)
      for (float v : Position(*patch, p)) out.push_back(v);
  return out;
}

// Welds as (patch rank by address, point) lists per point.
std::vector<std::vector<std::pair<int32_t, uint32_t>>> AllLinks(const S3DMeshEditorObject& object) {
  // Pointers differ between the two objects, so a patch is written as its rank, 0 or 1; this works
  // for exactly two patches. An empty row means a point without a weld, and sorting each row
  // removes the order within the set.
  std::vector<std::vector<std::pair<int32_t, uint32_t>>> out;
  const std::vector<Patch*> patches = ByAddress(object);
  for (Patch* patch : patches)
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
      PointSet linked;
      std::vector<std::pair<int32_t, uint32_t>> row;
      if (object.GetLinkedPoints(linked, PatchPoint(patch, p)))
        for (uint32_t k = 0; k < linked.GetLength(); ++k)
          row.push_back({linked[k].pPatch == patches[0] ? 0 : 1, linked[k].iPoint});
      std::sort(row.begin(), row.end());
      out.push_back(row);
    }
  return out;
}

TEST(MeshEditorPointEditsTest, MergeByDistanceEqualsThePairwiseReference) {
  const uint64_t before = UsedBlocks();
  for (uint32_t seed : {1u, 7u, 42u})
    for (uint32_t mode : {0u, 1u, 2u, 3u})
      for (float distance : {0.0f, 0.35f, 0.8f, 1e30f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " mode " << mode << " distance " << distance);
        S3DMeshEditorObject tested, reference;
        BuildPair(tested, seed);
        BuildPair(reference, seed);
        // Every point of both patches, a few with weight 0, which the merge
        // still groups but does not weld.
        for (S3DMeshEditorObject* o : {&tested, &reference}) {
          std::vector<SelectPoint> points;
          for (Patch* patch : ByAddress(*o))
            for (uint32_t p = 0; p < patch->GetPointCount(); ++p)
              points.push_back(SelectPoint(patch, p, p % 5 == 4 ? 0.0f : 1.0f));
          // Two points coincide, so distance 0 merges them; one of the
          // first patch lies on them.
          Place(*ByAddress(*o)[1], 6, 1, 1, 1);
          Place(*ByAddress(*o)[1], 7, 1, 1, 1);
          Place(*ByAddress(*o)[0], 2, 1, 1, 1);
          // Welds made before: a merged point carries its welded points
          // (far from it) along, which then merge from where they land.
          const std::vector<Patch*> r = ByAddress(*o);
          // The pairs cover welds across the patches and one inside a single patch. They are made
          // before the points are selected below, so the selection is worked out with the links
          // already in place.
          for (const auto& pair : {std::pair<PatchPoint, PatchPoint>{PatchPoint(r[0], 5), PatchPoint(r[1], 9)},
                                   {PatchPoint(r[0], 1), PatchPoint(r[1], 3)},
                                   {PatchPoint(r[0], 7), PatchPoint(r[0], 10)}}) {
            PointSet weld;
            weld.Add(pair.first);
            weld.Add(pair.second);
            weld.Sort();
            o->S3DMeshEditor::ShrinkPoints(weld, 0);
          }
          SelectPoints(*o, points);
        }
        tested.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{mode, distance}, 0, nullptr);
        ReferenceMerge(reference, mode, distance, 0);
        // Floats are compared exactly. It is not enough to find the same groups: the tested merge
        // must also weld them in the same order and with the same rounding as the reference.
        EXPECT_EQ(AllPositions(tested), AllPositions(reference));
        EXPECT_EQ(AllLinks(tested), AllLinks(reference));
        EXPECT_EQ(tested.m_selLinkedPoints.GetLength(), reference.m_selLinkedPoints.GetLength());
        EXPECT_TRUE(tested.IsValid());
      }
  EXPECT_EQ(UsedBlocks(), before);
}

// Shapes that made the pairwise walk quadratic or gave cells no meaning:
// everything within the distance (one cell, or an infinite distance),
// distances far below the spacing, positions that are no number. 20,000
// points each, within a few seconds even in the sanitized build.
TEST(MeshEditorPointEditsTest, MergeByDistanceOnHostileShapesFinishes) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float distance;
    bool nanPositions;
    bool allMerge;
  } rows[] = {
      {"all in one cell", 1e30f, false, true}, {"infinite distance", inf, false, true},
      {"tiny distance", 1e-30f, false, false}, {"no-number positions", 1.0f, true, false},
      {"no-number distance", NAN, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    S3DMeshEditorObject object;
    // 200 x 100 gives the 20,000 points. Comparing each pair would take about 200 million distance
    // tests.
    Patch* patch = AddGrid(object, 200, 100);
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
      // Neighbours lie about 1.1e-4 apart, far above the tiny distance of 1e-30, so no two points
      // merge in that row.
      const float v = r.nanPositions ? NAN : float(p) * 1e-4f;
      Place(*patch, p, v, v * 0.5f, 0);
    }
    std::vector<SelectPoint> points;
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) points.push_back(SelectPoint(patch, p, 1.0f));
    SelectPoints(object, points);
    // CPU time of this thread is measured rather than elapsed time, so that other load on the
    // machine does not count against the limit.
    const double start = test_support::ThreadCpuSeconds();
    object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{0, r.distance}, 0, nullptr);
    const double seconds = test_support::ThreadCpuSeconds() - start;
    EXPECT_LT(seconds, 5.0);
    // Point 0 stands for the whole patch: either it is welded to all 20,000 points, itself
    // included, or it has no weld at all.
    EXPECT_EQ(Members(*patch, 0).size(), r.allMerge ? 20000u : 0u);
  }
}

TEST(MeshEditorPointEditsTest, MergeOnOneLineKeepsOtherLinesAndExtraPointsApart) {
  S3DMeshEditorObject object;
  Patch* patch = AddGrid(object, 3, 2);
  const float extra[3] = {0, 0, 0};
  patch->InsertExtraPoints(extra, 1);  // point 6, at point 0's place
  Place(*patch, 3, 0, 0.1f, 0);        // line 1, right above point 0
  Place(*patch, 1, 0.05f, 0, 0);       // line 0, next to point 0
  std::vector<SelectPoint> points;
  for (uint32_t p = 0; p < 7; ++p) points.push_back(SelectPoint(patch, p, 1.0f));
  SelectPoints(object, points);
  // Points 1, 3 and 6 all lie within 0.2 of point 0. Mode 1 rejects 3 for being on another line
  // and 6 for being an extra point, which leaves 0 and 1 to meet at x = (0 + 0.05) / 2 = 0.025.
  object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{1, 0.2f}, 0, nullptr);
  EXPECT_EQ(Members(*patch, 0), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(Members(*patch, 3).empty());
  EXPECT_TRUE(Members(*patch, 6).empty());
  EXPECT_EQ(Position(*patch, 0), (std::vector<float>{0.025f, 0, 0}));
}

TEST(MeshEditorPointEditsTest, EveryEditThroughTheListenerKeepsALinkedEditorIdentical) {
  const uint64_t before = UsedBlocks();
  {
    Item item;
    // The follower is tied to its item before any patch is added, so that it can take part from
    // the first patch on.
    item.follower.owner = &item;
    for (int n = 0; n < 2; ++n) {
      Patch* patch = item.object.CreatePatch();
      FillGrid(*patch, 3, 3);
      // The second patch is shifted by 0.1 in x and 0.05 in z. Points of equal number are then
      // about 0.112 apart, while neighbours within a patch are 1 apart.
      for (uint32_t p = 0; p < 9; ++p) Place(*patch, p, float(p % 3) + n * 0.1f, float(p / 3), n * 0.05f);
      item.AddPatch(patch);
    }
    S3DMeshEditorObject& object = item.object;
    Patch* a = object.S3DMeshEditor::GetPatchAt(0);
    Patch* b = object.S3DMeshEditor::GetPatchAt(1);
    // A weld through the listener: b's point 4 to a's point 4.
    SelectPoints(object, {SelectPoint(a, 4, 1.0f), SelectPoint(b, 4, 1.0f)});
    object.ShrinkSelectPoints(0, &item);
    ExpectSame(object, item.follower.editor);
    SelectPoints(object, {SelectPoint(a, 4, 1.0f), SelectPoint(a, 0, 0.5f), SelectPoint(a, 8, 1.0f)});
    // b's point 4 is not selected but welded to a's point 4, so the repeated move has to carry it
    // along in the follower too. Point 0 has weight 0.5 and rises by 1.5 instead of 3.
    object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{0, 0, 3}, &item);
    ExpectSame(object, item.follower.editor);
    const float offset[2] = {0.5f, 0.25f};
    object.MoveSelectUVs(S3DFloatMatrix(), offset, &item);
    object.AlignSelectPoints(S3DMeshEditorObject::AlignPointsParam{1, 1, 0}, &item);
    object.SetSelectColor(0x00102030, &item);
    object.SetSelectAlpha2(0x40, &item);
    ExpectSame(object, item.follower.editor);
    std::vector<SelectPoint> all;
    for (Patch* patch : {a, b})
      for (uint32_t p = 0; p < 9; ++p) all.push_back(SelectPoint(patch, p, 1.0f));
    SelectPoints(object, all);
    // The distance 0.15 is just above the 0.112 between the patches, so points of equal number
    // merge where the edits above have not pulled them apart.
    object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{0, 0.15f}, 0, &item);
    ExpectSame(object, item.follower.editor);
    EXPECT_TRUE(object.IsValid());
    EXPECT_TRUE(item.follower.editor.IsValid());
    object.UntiShrinkSelectPoints(&item);
    EXPECT_EQ(item.follower.editor.GetSeams().GetLength(), 0u);
    ExpectSame(object, item.follower.editor);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Entries of a removed (deleted) patch are passed by: no edit reads it.
TEST(MeshEditorPointEditsTest, EditsPassByEntriesOfARemovedPatch) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* a = AddGrid(object, 2, 2);
    Patch* b = AddGrid(object, 2, 2);
    SelectPoints(object, {SelectPoint(a, 0, 1.0f), SelectPoint(b, 0, 1.0f), SelectPoint(b, 1, 1.0f)});
    // Index 1 is patch b. Two of the three selected entries now refer to it, and the edits below
    // must tell this without reading through the pointer.
    object.RemovePatchAt(1);
    object.MoveSelectPoints(S3DFloatMatrix(), S3DFloatVector{1, 0, 0}, nullptr);
    const float offset[2] = {1, 1};
    object.MoveSelectUVs(S3DFloatMatrix(), offset, nullptr);
    // The only entry left to give a reference is a's point 0 at x = 1, so aligning to the maximum
    // leaves it in place.
    object.AlignSelectPoints(S3DMeshEditorObject::AlignPointsParam{0, 1, 0}, nullptr);
    object.SetSelectColor(0x123456, nullptr);
    uint8_t rgb[3];
    ASSERT_TRUE(object.GetSelectColor(rgb));
    EXPECT_EQ(rgb[0], 0x56);
    // A distance of 10 would span both patches, but with one live entry there is no partner to
    // weld.
    object.MergeSelectPointsByDistance(S3DMeshEditorObject::MergeDistanceParam{0, 10.0f}, 0, nullptr);
    object.ShrinkSelectPoints(0, nullptr);
    object.SplitSelectTrianglePoints();
    object.UntiShrinkSelectPoints(nullptr);
    // The first move brought the point to x = 1. The align, merge, shrink and split after it must
    // not have shifted it.
    EXPECT_EQ(Position(*a, 0), (std::vector<float>{1, 0, 0}));
    EXPECT_TRUE(object.IsValid());
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
