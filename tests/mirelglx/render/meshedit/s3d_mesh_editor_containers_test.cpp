// The mesh editor's containers: selection sets against a literal selection
// sort, patch sets, address maps, owned pointers, the owning lists, and the
// engine heaps' own block counts around a patch's whole life.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_containers.h"

#include <gtest/gtest.h>

#include <random>

#include "system/s_heap_memory.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_containers_test {

using SelectPoint = Types::SelectPoint;
namespace me = MirelGL::meshedit;

// Turns a plain number into a patch pointer that serves only as a key. Nothing lives at that
// address, so the result may be stored and compared but never dereferenced.
Patch* Fake(uintptr_t address) { return reinterpret_cast<Patch*>(address); }

// The strict comparison picks the first of equal minima, and the swap throws the displaced record
// to that place, possibly behind its equals. The sort is therefore not stable, and its exact swaps
// decide which duplicate comes first.
void SelectionSort(std::vector<SelectPoint>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < v.size(); ++j)
      if (v[j] < v[best]) best = j;
    std::swap(v[i], v[best]);
  }
}

TEST(MeshEditorContainersTest, SelectionSetsKeepTheSelectionSortsSurvivors) {
  // [B1, B2, A]: B2 survives, with its own weight.
  Types::SelectSet set;
  set.Add(SelectPoint(Fake(0x2000), 1, 0.1f));
  set.Add(SelectPoint(Fake(0x2000), 1, 0.2f));
  set.Add(SelectPoint(Fake(0x1000), 1, 0.3f));
  // Sorting swaps A with B1 and gives [A, B2, B1]. Unique then keeps the first record of each run,
  // so B2 stays with 0.2; a stable sort would have kept B1 with 0.1.
  set.Sort();
  set.Unique();
  ASSERT_EQ(set.GetLength(), 2u);
  EXPECT_FLOAT_EQ(set[0].weight, 0.3f);
  EXPECT_FLOAT_EQ(set[1].weight, 0.2f);

  std::mt19937 random(1232);
  for (uint32_t round = 0; round < 6; ++round) {
    // With at most eight distinct keys, a long list is nearly all duplicates, which is where two
    // sorts with different swaps would part.
    const uint32_t n = random() % 2000 + 1;
    std::vector<SelectPoint> oracle;
    Types::SelectSet selection;
    for (uint32_t i = 0; i < n; ++i) {
      // Few distinct keys: two patches, four points; the weight tags the record.
      SelectPoint p(Fake(0x1000 + 0x1000 * (random() % 2)), random() % 4, float(i));
      // Both lists take the same record, so the order in which the two random arguments are
      // evaluated cannot make them differ.
      oracle.push_back(p);
      selection.Add(p);
    }
    SelectionSort(oracle);
    selection.Sort();
    ASSERT_EQ(selection.GetLength(), n);
    // The weights are the insertion indexes, below 2000 and exact as floats, so equal weights mean
    // the very same record and not just an equal key.
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(selection[i].weight, oracle[i].weight) << "round " << round << " at " << i;
    std::vector<SelectPoint> survivors;
    for (const SelectPoint& p : oracle)
      if (survivors.empty() || !(survivors.back() == p)) survivors.push_back(p);
    selection.Unique();
    ASSERT_EQ(selection.GetLength(), survivors.size());
    for (uint32_t i = 0; i < survivors.size(); ++i) EXPECT_EQ(selection[i].weight, survivors[i].weight);
  }
}

TEST(MeshEditorContainersTest, PatchSetsAndAddressMapsOrderByAddress) {
  me::PatchSet patches;
  for (uintptr_t a : {0x3000u, 0x1000u, 0x2000u, 0x1000u}) patches.InsertSorted(Fake(a));
  ASSERT_EQ(patches.GetLength(), 3u);
  EXPECT_EQ(patches[0].pPatch, Fake(0x1000));
  EXPECT_EQ(patches.Find(Fake(0x2000)), 1);
  // 0x2001 lies between two stored addresses; the lookup must match exactly and not return a
  // neighbour.
  EXPECT_EQ(patches.Find(Fake(0x2001)), -1);

  struct Record {
    Patch* pPatch;
    uint32_t a, b;
  };
  me::SAddressMap<Patch*, Record> map;
  map.Set(Fake(0x2000), Record{Fake(0x2000), 1, 2});
  map.Set(Fake(0x1000), Record{Fake(0x1000), 3, 4});
  map.Set(Fake(0x2000), Record{Fake(0x2000), 5, 6});  // replaces
  ASSERT_EQ(map.GetCount(), 2u);
  // Entries are ordered by key, not by insertion: 0x1000 was set second but stands first.
  EXPECT_EQ(map.At(0).key, Fake(0x1000));
  ASSERT_NE(map.Find(Fake(0x2000)), nullptr);
  EXPECT_EQ(map.Find(Fake(0x2000))->a, 5u);
  EXPECT_EQ(map.Find(Fake(0x3000)), nullptr);
  map.Clear();
  EXPECT_EQ(map.GetCount(), 0u);

  // Owned values: replaced and cleared ones are deleted (the heap counts
  // and the leak check see them go).
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    me::SAddressMap<Types::PointPair, Seam*, true> owned;
    owned.Set(Types::PointPair(4, 1), new Seam(1));
    owned.Set(Types::PointPair(0, 9), new Seam(2));
    // A point pair ignores the order of its points, so (1, 4) hits the entry of (4, 1). The seam
    // with flags 1 is deleted, and the one with flags 3 takes its place.
    owned.Set(Types::PointPair(1, 4), new Seam(3));
    ASSERT_EQ(owned.GetCount(), 2u);
    EXPECT_EQ((*owned.Find(Types::PointPair(4, 1)))->GetFlags(), 3u);
    // Three seams were made and one was replaced, so two blocks remain in use.
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before + 2);
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

TEST(MeshEditorContainersTest, OwnedPointersDeleteOnlyWhatTheyOwn) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  Patch borrowed;
  {
    me::SOwnedPtr<Patch> owner(new Patch, true);
    // This patch lives on the stack, so a view that deleted it would free memory the heap never
    // gave out.
    me::SOwnedPtr<Patch> view(&borrowed, false);
    EXPECT_TRUE(owner.IsOwner());
    EXPECT_FALSE(view.IsOwner());
    me::SOwnedPtr<Patch> handed(new Patch, true);
    // After the release the pointer is empty and its destructor has nothing to delete, so the
    // caller must delete the patch.
    Patch* taken = handed.Release();
    EXPECT_EQ(handed.Get(), nullptr);
    delete taken;
    owner.Reset(new Patch, true);  // the first patch goes
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

TEST(MeshEditorContainersTest, OwningListsDeepCopyTheirRecords) {
  me::WeightLayerList layers, copy;
  Types::WeightLayerInfo* info = new Types::WeightLayerInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_FLOAT_EQ(info->m_matBind[0], 1.0f);
  EXPECT_FLOAT_EQ(info->m_matBind[1], 0.0f);
  EXPECT_FLOAT_EQ(info->m_matBind[15], 1.0f);
  info->m_flags = Types::WeightLayerInfo::WEIGHT_LAYER_BONE;
  // The list owns the record from here on; the test must not delete it.
  layers.Add(info);
  copy.Copy(layers);
  ASSERT_EQ(copy.GetLength(), 1u);
  // Each list deletes its own records, so a shared pointer would be deleted twice.
  EXPECT_NE(copy[0], layers[0]);
  EXPECT_EQ(copy[0]->m_flags, 1u);

  me::WeightMapList maps;
  maps.SetLength(3);
  // Growing the list fills the new slots with null, so a slot must be set before its map is used.
  EXPECT_EQ(maps[1], nullptr);
  maps.SetAt(0, new me::SWeightMap);
  maps.SetAt(2, new me::SWeightMap);
  maps[2]->SetLength(5);
  maps.SetLength(1);  // the map at 2 is deleted
  EXPECT_EQ(maps.GetLength(), 1u);
  maps.RemoveAll();
  EXPECT_EQ(maps.GetLength(), 0u);
}

// Counts every block of the paged heap (array storage) and the default ZSL
// heap (objects) so a patch's whole life can be shown to give them back.
uint64_t HeapBlocks() {
  // Without the system layer there is no paged heap, and the sum then covers the objects alone.
  uint64_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  if (MSystem::g_pStdHeap)
    MSystem::g_pStdHeap->ForEachBlock([](void* count, const void*, uint32_t) { ++*static_cast<uint64_t*>(count); },
                                      &blocks);
  return blocks;
}

TEST(MeshEditorContainersTest, PatchesSeamsAndGroupsGiveBackEveryBlock) {
  ASSERT_NE(MSystem::g_pStdHeap, nullptr);  // the system layer is up: arrays use the paged heap
  const uint64_t before = HeapBlocks();
  {
    SeamList* seams = new SeamList;
    me::PatchList patches;
    for (int i = 0; i < 3; ++i) {
      Patch* patch = new Patch(seams);
      FillGrid(*patch, 4, 3, Patch::PATCH_WRAP_COLUMNS);
      patch->InsertWeightLayers(0, 2);
      // Points 0 and 3 are the two ends of the first line in a grid of four columns.
      const uint32_t group[] = {0, 3};
      patch->MakeDegenerateGroup(0, group, 2);
      patch->InsertLine(1, 0.5f);
      patch->UpdateNormals();
      patches.Add(patch);
    }
    const PatchPoint points[] = {PatchPoint(patches[0], 1), PatchPoint(patches[2], 5)};
    seams->AddSeam(0, points, 2);
    MSystem::SArray<uint8_t> block;
    seams->WriteSeamsBlob(block, patches);
    // Shows that the counter sees these allocations; otherwise the equality at the end would prove
    // nothing.
    EXPECT_GT(HeapBlocks(), before);
    // The patches were built with a pointer to the seam list, so they go before it does.
    patches.RemoveAll();
    delete seams;
  }
  // Counted after the scope closes, because the written block holds array storage until then.
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
