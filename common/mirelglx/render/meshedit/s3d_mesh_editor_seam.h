// S3DMeshEditor::Seam and the editor's seam list.
//
// A seam joins points of patches (entries in insertion order) under a flag
// word. A point counts as on a seam when it is an entry or shares a
// degenerate group with an entry's point of the same patch. The list owns
// its seams; emptied seams stay unless an operation says it deletes them.
//
// "seams_set" block (little-endian; S seams, P entries in all):
//   0        S
//   4        P
//   8        S x {flags, entry count, first entry record}
//   8 + 12S  P x {patch index in the patch list or 0xFFFFFFFF, point index}
// Reading checks the size (in 64 bits), every record's run and that the
// runs' counts add up to no more than P before it touches the list, so a
// bad block leaves the seams as they were; an entry whose point is not
// below its patch's point count is dropped.
//
// The list keeps an index of its entries, (patch address, point, order) in
// a sorted multiset, where a seam's order is a stamp that grows with every
// seam put in the list, so the slots' stamps (m_order, one per slot) rise
// along the list. The first seam holding a point is the least order found
// under the point and under each member of its degenerate group (with the
// patch's map and groups in agreement, these are exactly the entries that
// hold the point), and its slot is found by binary search of the stamps.
// Every change of the list or of a listed seam's entries goes through the
// list, which keeps the index in step; a listed seam's entries are not
// changed from outside.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_containers.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DMeshEditorTypes::Seam {
 public:
  Seam() = default;
  explicit Seam(uint32_t flags) : m_flags(flags) {}
  Seam(const Seam& other) = default;
  Seam& operator=(const Seam& other) = default;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  int32_t IndexOfPoint(const PatchPoint& point) const;
  int32_t RemovePoint(const PatchPoint& point);
  void AddPointsOf(const Seam& other);
  void Add(const PatchPoint& point) { m_entries.Add(point); }

  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  uint32_t GetCount() const { return m_entries.GetLength(); }
  MSystem::SArray<PatchPoint>& Entries() { return m_entries; }
  const MSystem::SArray<PatchPoint>& Entries() const { return m_entries; }

 private:
  MSystem::SArray<PatchPoint> m_entries;
  uint32_t m_flags = 0;
};

class S3DMeshEditorTypes::SeamList : private MSystem::SObjectArray<Seam> {
  using Base = MSystem::SObjectArray<Seam>;

 public:
  SeamList() = default;
  SeamList(const SeamList&) = delete;
  SeamList& operator=(const SeamList&) = delete;

  uint32_t GetLength() const { return Base::GetLength(); }
  Seam* GetAt(uint32_t i) const { return Base::GetAt(i); }
  Seam* operator[](uint32_t i) const { return GetData()[i]; }
  // Takes the seam (its entries as they stand) at the end of the list.
  uint32_t Add(Seam* seam);
  void RemoveAt(uint32_t i);
  void RemoveAll();
  // Exchanges the seams, and with them the index, with another list.
  void SwapWith(SeamList& other);

  int32_t FindSeamOfPoint(const PatchPoint& point) const;
  int32_t AddSeam(uint32_t flags, const PatchPoint* points, uint32_t count);
  int32_t RemovePointFromSeams(const PatchPoint& point);
  void RemovePatchPoints(const Patch* patch, uint32_t first, uint32_t count);
  void ShiftPatchPoints(const Patch* patch, uint32_t from, uint32_t to, int32_t delta);
  void SwapPatchPointRanges(const Patch* patch, uint32_t a, uint32_t b, uint32_t count);
  void ReplacePatch(const Patch* oldPatch, Patch* newPatch);
  void MergeSeams(const SeamList& other);
  void WriteSeamsBlob(MSystem::SArray<uint8_t>& block, const meshedit::PatchList& patches) const;
  // False when the block was refused (the list unchanged).
  bool ReadSeamsBlob(const uint8_t* data, size_t size, const meshedit::PatchList& patches);
  void CopyFrom(const SeamList& other);
  // Removes the seams at the given slots (ascending, distinct) in one pass.
  void RemoveSlots(const uint32_t* slots, uint32_t count);
  // Entries put into or taken out of the lists' indexes, over all lists:
  // tests see that a run of welds indexes each entry a bounded number of
  // times.
  static uint64_t IndexOperationsForTests();

 private:
  struct Key {
    uintptr_t patch;
    uint32_t point;
    uint64_t order;
    bool operator<(const Key& o) const {
      if (patch != o.patch) return patch < o.patch;
      return point != o.point ? point < o.point : order < o.order;
    }
  };
  void IndexEntries(const Seam* seam, uint64_t order);
  void UnindexEntries(const Seam* seam, uint64_t order);
  // The least order of a seam with an entry at the point, or UINT64_MAX.
  uint64_t FirstOrderAt(uintptr_t patch, uint32_t point) const;
  uint32_t SlotOf(uint64_t order) const;
  // The slots of the seams with an entry of the patch, in list order.
  void SlotsOfPatch(const Patch* patch, MSystem::SArray<uint32_t>& slots) const;
  void Reindex();

  std::multiset<Key> m_index;
  MSystem::SArray<uint64_t> m_order;
  uint64_t m_nextOrder = 0;
};

}  // namespace MirelGL
