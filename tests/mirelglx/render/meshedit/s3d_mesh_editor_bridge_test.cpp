// The bridge: local edit then broadcast to the owner and its controllers,
// one level deep, with patch indices; receivers drop what does not fit.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_bridge_test {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorBridge;
using SelectSet = Types::SelectSet;
using SelectPoint = Types::SelectPoint;
using PointSet = Types::PointSet;
using FaceSet = Types::FaceSet;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// A bridge over its own editor. The owner (an item is its own owner) lists
// the controllers.
class TestBridge : public S3DMeshEditorBridge {
 public:
  const S3DMeshEditor* GetEditor() const override { return &editor; }
  S3DMeshEditor* GetEditor() override { return &editor; }
  int32_t UpdateMesh() override { return 0; }
  ZSLObject* GetOwnerObject() override { return owner; }
  bool IsBridgeEnabled() override { return enabled; }
  uint32_t GetOwnerControllerCount() override { return owner ? uint32_t(owner->controllers.size()) : 0; }
  // Throws past the list: a sender must not ask past the count it reads.
  ZSLObject* GetOwnerController(uint32_t i) override { return owner->controllers.at(i); }
  void ApplySwapPatchOrder(uint32_t a, uint32_t b) override {
    ++swapsReceived;
    S3DMeshEditorBridge::ApplySwapPatchOrder(a, b);
  }

  S3DMeshEditor editor;
  TestBridge* owner = nullptr;
  bool enabled = true;
  std::vector<ZSLObject*> controllers;
  int swapsReceived = 0;
};

// An item (its own owner) with two morph-like controllers.
struct Linked {
  TestBridge item, m1, m2;
  Linked() {
    item.owner = &item;
    m1.owner = m2.owner = &item;
    item.controllers = {&m1, &m2};
  }
};

Patch* GridOf(S3DMeshEditorBridge& bridge, uint32_t columns, uint32_t lines) {
  Patch* patch = bridge.CreatePatch();
  FillGrid(*patch, columns, lines);
  return patch;
}

TEST(MeshEditorBridgeTest, IdentityAndNoOwner) {
  TestBridge lone;
  EXPECT_STREQ(lone.GetClassName(), "MirelGL::S3DMeshEditorBridge");
  EXPECT_NE(zsl_cast<MirelGL::S3DMeshEditorInterface>(&lone), nullptr);
  lone.AddPatch(GridOf(lone, 2, 2));
  EXPECT_EQ(lone.GetPatchCount(), 1u);
}

TEST(MeshEditorBridgeTest, AddPatchZeroesWeightsInsertPatchKeepsTheFirstLayers) {
  const uint64_t before = UsedBlocks();
  {
    Linked l;
    for (TestBridge* b : {&l.item, &l.m1, &l.m2}) b->editor.InsertWeightLayer(0, u"a");
    l.item.editor.InsertWeightLayer(1, u"b");
    Patch* patch = GridOf(l.item, 2, 2);
    patch->SetWeight(0, 0, 0.25f);
    patch->SetWeight(0, 1, 0.75f);
    EXPECT_EQ(l.item.AddPatch(patch), 0u);
    Patch* inserted = GridOf(l.item, 3, 2);
    inserted->SetWeight(1, 0, 0.5f);
    EXPECT_EQ(l.item.InsertPatchAt(0, inserted), 0u);
    for (TestBridge* m : {&l.m1, &l.m2}) {
      ASSERT_EQ(m->GetPatchCount(), 2u);
      const Patch* added = m->GetPatchAt(1);
      const Patch* first = m->GetPatchAt(0);
      EXPECT_EQ(added->GetColumns(), 2u);
      EXPECT_EQ(added->GetWeightLayerCount(), 1u);
      EXPECT_EQ(added->GetWeight(0, 0), 0.0f);  // the sender's weights are not taken
      EXPECT_EQ(first->GetColumns(), 3u);
      EXPECT_EQ(first->GetWeightLayerCount(), 1u);
      EXPECT_EQ(first->GetWeight(1, 0), 0.5f);  // the first layer kept
      EXPECT_EQ(first->GetSeams(), &m->editor.GetSeams());
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorBridgeTest, EditsFromAControllerReachTheItemAndTheOthersOnce) {
  Linked l;
  l.m1.AddPatch(GridOf(l.m1, 2, 2));
  EXPECT_EQ(l.item.GetPatchCount(), 1u);
  EXPECT_EQ(l.m1.GetPatchCount(), 1u);  // not received back
  EXPECT_EQ(l.m2.GetPatchCount(), 1u);

  // A disabled controller neither sends nor receives.
  l.m2.enabled = false;
  l.item.InsertLine(l.item.GetPatchAt(0), 1, 0.5f);
  EXPECT_EQ(l.m1.GetPatchAt(0)->GetLines(), 3u);
  EXPECT_EQ(l.m2.GetPatchAt(0)->GetLines(), 2u);
  l.m2.InsertColumn(l.m2.GetPatchAt(0), 1, 0.5f);
  EXPECT_EQ(l.m2.GetPatchAt(0)->GetColumns(), 3u);
  EXPECT_EQ(l.item.GetPatchAt(0)->GetColumns(), 2u);
  EXPECT_EQ(l.m1.GetPatchAt(0)->GetColumns(), 2u);
}

TEST(MeshEditorBridgeTest, SwapOutOfRangeIsSentAndIgnored) {
  Linked l;
  l.item.AddPatch(GridOf(l.item, 2, 2));
  l.item.AddPatch(GridOf(l.item, 3, 3));
  l.item.SwapPatchOrder(0, 9);
  for (TestBridge* m : {&l.m1, &l.m2}) {
    EXPECT_EQ(m->swapsReceived, 1);
    EXPECT_EQ(m->GetPatchAt(0)->GetColumns(), 2u);
  }
  EXPECT_EQ(l.item.GetPatchAt(0)->GetColumns(), 2u);
  l.item.SwapPatchOrder(0, 1);
  EXPECT_EQ(l.m1.GetPatchAt(0)->GetColumns(), 3u);
  // RemoveLine at the line count changes no patch anywhere.
  l.item.RemoveLine(l.item.GetPatchAt(0), 3);
  for (TestBridge* b : {&l.item, &l.m1, &l.m2}) EXPECT_EQ(b->GetPatchAt(0)->GetLines(), 3u);
}

TEST(MeshEditorBridgeTest, ShrinkPointsIsRepeatedByIndex) {
  Linked l;
  for (int i = 0; i < 3; ++i) l.item.AddPatch(GridOf(l.item, 2, 2));
  PointSet points;
  points.InsertSorted(Types::PatchPoint(l.item.GetPatchAt(0), 1));
  points.InsertSorted(Types::PatchPoint(l.item.GetPatchAt(2), 3));
  l.item.ShrinkPoints(points, 0);
  for (TestBridge* m : {&l.m1, &l.m2}) {
    PointSet linked;
    ASSERT_TRUE(m->editor.GetLinkedPoints(linked, Types::PatchPoint(m->GetPatchAt(0), 1)));
    EXPECT_GE(linked.Find(Types::PatchPoint(m->GetPatchAt(2), 3)), 0);
    EXPECT_FALSE(m->editor.GetLinkedPoints(linked, Types::PatchPoint(m->GetPatchAt(1), 1)));
  }
  l.item.UntiShrinkPoints(Types::PatchPoint(l.item.GetPatchAt(0), 1));
  PointSet linked;
  EXPECT_FALSE(l.m1.editor.GetLinkedPoints(linked, Types::PatchPoint(l.m1.GetPatchAt(0), 1)));
}

TEST(MeshEditorBridgeTest, NotifyUpdateFaceCopiesFaceBytes) {
  Linked l;
  l.item.AddPatch(GridOf(l.item, 3, 3));
  l.m1.GetPatchAt(0)->RemoveLine(2);  // the receiver's patch has faces 0..5 only
  Patch* patch = l.item.GetPatchAt(0);
  patch->SetFaceMap(1, 0);
  patch->SetFaceShifter(1, 7);
  patch->SetFaceMap(7, 0);
  FaceSet faces;
  faces.InsertSorted(Types::PatchFace(patch, 1));
  faces.InsertSorted(Types::PatchFace(patch, 7));
  l.m1.editor.ClearModified();
  l.item.NotifyUpdateFace(faces);
  EXPECT_EQ(l.m1.GetPatchAt(0)->GetFaceMap(1), 0);
  EXPECT_EQ(l.m1.GetPatchAt(0)->GetFaceShifter(1), 7);
  EXPECT_EQ(l.m1.GetPatchAt(0)->FaceMaps().GetLength(), 6u);  // face 7 skipped
  EXPECT_TRUE(l.m1.editor.IsModified());
  EXPECT_EQ(l.m2.GetPatchAt(0)->GetFaceMap(7), 0);
}

// Entries that name no patch of the receiver or a point past its patch are
// dropped before anything runs.
TEST(MeshEditorBridgeTest, ForgedEntriesChangeNothing) {
  const uint64_t before = UsedBlocks();
  {
    TestBridge r, other;
    r.AddPatch(GridOf(r, 2, 2));
    other.AddPatch(GridOf(other, 2, 2));
    Patch* own = r.GetPatchAt(0);
    SelectSet forged;
    forged.InsertSorted(SelectPoint(own, 99, 1.0f));
    forged.InsertSorted(SelectPoint(other.GetPatchAt(0), 0, 1.0f));
    forged.InsertSorted(SelectPoint(nullptr, 0, 1.0f));
    forged.InsertSorted(SelectPoint(own, 0, 1.0f));
    r.ApplyShrinkPoints(forged, 0);
    r.ApplyChangeDegeneratedPointFlag(forged, 1);
    EXPECT_EQ(r.editor.GetSeams().GetLength(), 0u);
    r.ApplyUntiShrinkPoints(99, 0);
    r.ApplyUntiShrinkPoints(0, 99);
    r.ApplyInsertLine(99, 0, 0.5f);
    r.ApplyRemoveLine(0, 2);
    r.ApplyRemoveColumn(99, 0);
    r.ApplySwapLine(0, 0, 9);
    FaceSet faces;
    faces.Add(Types::PatchFace(S3DMeshEditor::IndexAsPatch(99), 0));
    faces.Add(Types::PatchFace(S3DMeshEditor::IndexAsPatch(-1), 0));
    faces.Add(Types::PatchFace(S3DMeshEditor::IndexAsPatch(0), 99));
    r.ApplyNotifyUpdateFace(faces, &other.editor);
    EXPECT_EQ(own->GetColumns(), 2u);
    EXPECT_EQ(own->GetLines(), 2u);
    EXPECT_EQ(own->FaceMaps().GetLength(), 4u);
    EXPECT_EQ(own->GetFaceMap(0), 1);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

std::vector<std::pair<int32_t, uint32_t>> ByIndex(const S3DMeshEditor& editor, const Seam& seam) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (uint32_t k = 0; k < seam.GetCount(); ++k)
    out.push_back({editor.IndexOfPatch(seam.Entries()[k].pPatch), seam.Entries()[k].iPoint});
  std::sort(out.begin(), out.end());
  return out;
}

// Random structural edits through the item keep a linked editor equal by
// index: patch, line and column counts, degenerate groups and seams.
TEST(MeshEditorBridgeTest, RandomEditsKeepLinkedEditorsInStep) {
  std::mt19937 rng(235);
  Linked l;
  auto pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
  for (int step = 0; step < 300; ++step) {
    TestBridge& a = l.item;
    const uint32_t n = a.GetPatchCount();
    Patch* p = n ? a.GetPatchAt(pick(n)) : nullptr;
    switch (n ? rng() % 10 : 0) {
      case 0: a.AddPatch(GridOf(a, 2 + pick(3), 2 + pick(3))); break;
      case 1: a.InsertPatchAt(pick(n + 1), GridOf(a, 2 + pick(3), 2 + pick(3))); break;
      case 2: if (n > 2) a.RemovePatchAt(pick(n)); break;
      case 3: a.SwapPatchOrder(pick(n + 1), pick(n + 1)); break;
      case 4: if (p->GetLines() < 6) a.InsertLine(p, pick(p->GetLines() + 1), 0.5f); break;
      case 5: if (p->GetColumns() < 6) a.InsertColumn(p, pick(p->GetColumns() + 1), 0.5f); break;
      case 6: a.RemoveLine(p, pick(p->GetLines() + 1)); break;
      case 7: a.RemoveColumn(p, pick(p->GetColumns() + 1)); break;
      case 8: a.SwapLine(p, pick(p->GetLines()), pick(p->GetLines())); break;
      case 9: {
        PointSet points;
        Patch* q = a.GetPatchAt(pick(n));
        points.InsertSorted(Types::PatchPoint(p, pick(p->GetPointCount())));
        points.InsertSorted(Types::PatchPoint(q, pick(q->GetPointCount())));
        if (rng() % 3) a.ShrinkPoints(points, 0);
        else a.UntiShrinkPoints(points[0]);
        break;
      }
    }
    const S3DMeshEditor& e = l.item.editor;
    const S3DMeshEditor& f = l.m1.editor;
    ASSERT_EQ(e.GetPatchCount(), f.GetPatchCount()) << step;
    for (uint32_t i = 0; i < e.GetPatchCount(); ++i) {
      const Patch* x = e.GetPatchAt(i);
      const Patch* y = f.GetPatchAt(i);
      ASSERT_EQ(x->GetColumns(), y->GetColumns()) << step;
      ASSERT_EQ(x->GetLines(), y->GetLines()) << step;
      ASSERT_EQ(x->GetPointCount(), y->GetPointCount()) << step;
      for (uint32_t q = 0; q < x->GetPointCount(); ++q)
        ASSERT_EQ(Members(*x, q), Members(*y, q)) << step << " patch " << i << " point " << q;
    }
    ASSERT_EQ(e.GetSeams().GetLength(), f.GetSeams().GetLength()) << step;
    for (uint32_t s = 0; s < e.GetSeams().GetLength(); ++s) {
      const Seam* x = e.GetSeams()[s];
      const Seam* y = f.GetSeams()[s];
      EXPECT_EQ(x->GetFlags(), y->GetFlags());
      // The same points by index; their order follows each editor's patch
      // addresses.
      ASSERT_EQ(ByIndex(e, *x), ByIndex(f, *y)) << step;
    }
  }
}

// A second bridge over another bridge's editor.
class ViewBridge : public TestBridge {
 public:
  explicit ViewBridge(TestBridge& of) : of_(of) {}
  const S3DMeshEditor* GetEditor() const override { return &of_.editor; }
  S3DMeshEditor* GetEditor() override { return &of_.editor; }

 private:
  TestBridge& of_;
};

// Lists that name a receiver twice (the owner among its own controllers, a
// controller listed again) or a receiver over the sender's own editor: each
// editor gets the edit once, the sender's none.
TEST(MeshEditorBridgeTest, EachEditorGetsTheEditOnceWhateverTheListsSay) {
  const uint64_t before = UsedBlocks();
  {
    Linked l;
    ViewBridge view(l.m2);
    view.owner = &l.item;
    l.item.controllers = {&l.item, &l.m1, &l.m1, &view, &l.m2, &l.item};
    for (TestBridge* b : {&l.item, &l.m1, &l.m2})
      for (uint32_t k = 0; k < 3; ++k) {
        Patch* patch = b->editor.CreatePatch();
        FillGrid(*patch, 2, 2);
        b->editor.AddPatch(patch);
      }
    const struct {
      TestBridge* sender;
      uint32_t item, m1, m2;
    } cases[] = {{&l.m2, 2, 2, 2}, {&view, 1, 1, 1}, {&l.item, 0, 0, 0}};
    for (const auto& c : cases) {
      c.sender->RemovePatchAt(0);
      EXPECT_EQ(l.item.editor.GetPatchCount(), c.item);
      EXPECT_EQ(l.m1.editor.GetPatchCount(), c.m1);
      EXPECT_EQ(l.m2.editor.GetPatchCount(), c.m2);
    }
    l.m1.SwapPatchOrder(0, 9);
    EXPECT_EQ(l.item.swapsReceived, 1);
    // m2's editor once, through the first of its two bridges listed.
    EXPECT_EQ(view.swapsReceived, 1);
    EXPECT_EQ(l.m2.swapsReceived, 0);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A face the sender's patch does not have is no face byte to copy: the
// receiver's face keeps its own bytes (it does not become a hole).
TEST(MeshEditorBridgeTest, NotifyUpdateFaceSkipsFacesTheSenderLacks) {
  Linked l;
  l.item.AddPatch(GridOf(l.item, 3, 3));
  l.item.GetPatchAt(0)->RemoveLine(2);  // the sender's patch: faces 0..5
  Patch* patch = l.item.GetPatchAt(0);
  FaceSet faces;
  faces.InsertSorted(Types::PatchFace(patch, 7));
  faces.InsertSorted(Types::PatchFace(patch, 0xFFFFFFFFu));
  const uint8_t was = l.m1.GetPatchAt(0)->GetFaceMap(7);
  ASSERT_NE(was, 0);
  l.item.NotifyUpdateFace(faces);
  for (TestBridge* r : {&l.m1, &l.m2}) {
    EXPECT_EQ(r->GetPatchAt(0)->GetFaceMap(7), was);
    EXPECT_EQ(r->GetPatchAt(0)->GetFaceShifter(7), 0);
  }
}

// Adding (or inserting) a patch the editor holds already changes nothing
// there, so nothing is sent: the linked editors stay in step.
TEST(MeshEditorBridgeTest, AddingAHeldPatchAgainSendsNothing) {
  const uint64_t before = UsedBlocks();
  {
    Linked l;
    Patch* patch = GridOf(l.item, 2, 2);
    EXPECT_EQ(l.item.AddPatch(patch), 0u);
    EXPECT_EQ(l.item.AddPatch(patch), 0u);
    EXPECT_EQ(l.item.InsertPatchAt(0, patch), 0u);
    EXPECT_EQ(l.m1.InsertPatchAt(5, l.m1.GetPatchAt(0)), 0u);
    for (TestBridge* b : {&l.item, &l.m1, &l.m2}) EXPECT_EQ(b->GetPatchCount(), 1u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A receiver that unlinks another controller while the edit is sent: the
// sender reads the list as it is now, never past its end nor the one gone.
class UnlinkingBridge : public TestBridge {
 public:
  void ApplyRemovePatchAt(uint32_t index) override {
    auto& list = owner->controllers;
    list.erase(std::remove(list.begin(), list.end(), victim), list.end());
    TestBridge::ApplyRemovePatchAt(index);
  }
  ZSLObject* victim = nullptr;
};

TEST(MeshEditorBridgeTest, AReceiverUnlinkingAnotherMidBroadcast) {
  TestBridge item, last;
  UnlinkingBridge first;
  item.owner = first.owner = last.owner = &item;
  item.controllers = {&first, &last};
  first.victim = &last;
  for (TestBridge* b : {&item, static_cast<TestBridge*>(&first), &last}) b->editor.AddPatch(GridOf(*b, 2, 2));
  EXPECT_NO_THROW(item.RemovePatchAt(0));
  EXPECT_EQ(item.GetPatchCount(), 0u);
  EXPECT_EQ(first.GetPatchCount(), 0u);
  EXPECT_EQ(last.GetPatchCount(), 1u);  // unlinked before its turn
}

}  // namespace
}  // namespace meshedit_test
