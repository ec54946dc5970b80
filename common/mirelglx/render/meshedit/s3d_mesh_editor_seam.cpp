// Seams and the seam list: degenerate-aware lookup through the list's index,
// renumbering after grid edits, merging, and the "seams_set" block.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

using Seam = S3DMeshEditorTypes::Seam;
using SeamList = S3DMeshEditorTypes::SeamList;
using PatchPoint = S3DMeshEditorTypes::PatchPoint;
using Patch = S3DMeshEditorTypes::Patch;
using meshedit::GetWord;
using meshedit::PutWord;

// Being noexcept, this lets a null from the heap become the result of the whole new expression,
// with no constructor run on it. That is why AddSeam and ReadSeamsBlob test the pointer after new
// Seam.
void* Seam::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void Seam::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

namespace {

// Whether point is the entry's point or degenerated together with it.
bool Holds(const PatchPoint& entry, const PatchPoint& point) {
  // Point numbers mean something only within one patch, so entries of different patches never
  // match. Entries without a patch match by equal number alone, since there is no patch to ask for
  // a group.
  if (entry.pPatch != point.pPatch) return false;
  if (entry.iPoint == point.iPoint) return true;
  if (!entry.pPatch) return false;
  Patch::Group group;
  const uint32_t* members = entry.pPatch->GetDegenerateGroup(&group, entry.iPoint);
  for (uint32_t i = 0; members && i < group.count; ++i)
    if (members[i] == point.iPoint) return true;
  return false;
}

// Relaxed order is enough for this counter, because no other data is published through it. It
// grows by a seam's entry count whenever that seam is put into or taken out of the index.
std::atomic<uint64_t> g_indexOperations{0};

}  // namespace

int32_t Seam::IndexOfPoint(const PatchPoint& point) const {
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (Holds(m_entries[i], point)) return static_cast<int32_t>(i);
  return -1;
}

// Removes the first entry that matches, which may be another point of the same degenerate group.
// No list index is updated here, so for a seam held by a SeamList use RemovePointFromSeams, or
// take the seam out of the index around the edit.
int32_t Seam::RemovePoint(const PatchPoint& point) {
  int32_t at = IndexOfPoint(point);
  if (at >= 0) m_entries.RemoveAt(static_cast<uint32_t>(at));
  return at;
}

void Seam::AddPointsOf(const Seam& other) {
  const MSystem::SArray<PatchPoint> entries(other.m_entries);  // other may be this seam
  // IndexOfPoint also sees points added earlier in this loop. Of several points degenerated
  // together, only the first to arrive is therefore added.
  for (uint32_t i = 0; i < entries.GetLength(); ++i)
    if (IndexOfPoint(entries[i]) < 0) m_entries.Add(entries[i]);
}

// --- the index

uint64_t SeamList::IndexOperationsForTests() { return g_indexOperations.load(std::memory_order_relaxed); }

// Enters one key (patch address, point, order) per entry. The key repeats what the entry holds, so
// an entry must not change while it is indexed. Null seams are accepted and add nothing.
void SeamList::IndexEntries(const Seam* seam, uint64_t order) {
  if (seam) g_indexOperations.fetch_add(seam->GetCount(), std::memory_order_relaxed);
  for (uint32_t i = 0; seam && i < seam->GetCount(); ++i) {
    const PatchPoint& e = seam->Entries()[i];
    m_index.insert(Key{S3DMeshEditorTypes::Address(e.pPatch), e.iPoint, order});
  }
}

// Rebuilds the keys from the seam's present entries, so it must run before they are edited. After
// an edit the old keys would no longer be found and would stay behind.
void SeamList::UnindexEntries(const Seam* seam, uint64_t order) {
  if (seam) g_indexOperations.fetch_add(seam->GetCount(), std::memory_order_relaxed);
  for (uint32_t i = 0; seam && i < seam->GetCount(); ++i) {
    const PatchPoint& e = seam->Entries()[i];
    auto it = m_index.find(Key{S3DMeshEditorTypes::Address(e.pPatch), e.iPoint, order});
    if (it != m_index.end()) m_index.erase(it);
  }
}

// Keys sort by patch, then point, then order, so the lower bound at order 0 is the oldest seam
// with this exact point. UINT64_MAX stands for none and loses every std::min in FindSeamOfPoint.
uint64_t SeamList::FirstOrderAt(uintptr_t patch, uint32_t point) const {
  auto it = m_index.lower_bound(Key{patch, point, 0});
  return it != m_index.end() && it->patch == patch && it->point == point ? it->order : UINT64_MAX;
}

// Turns a lasting order number into the present slot by binary search, which needs m_order
// ascending. With orders {0, 2, 5}, order 5 is at slot 2. The order must belong to a seam in the
// list, since a missing one gives the slot of the next higher order.
uint32_t SeamList::SlotOf(uint64_t order) const {
  const uint64_t* first = m_order.GetData();
  return static_cast<uint32_t>(std::lower_bound(first, first + m_order.GetLength(), order) - first);
}

// Collects first and leaves the index alone, so callers can change the index while going through
// the slots. A seam with several entries of the patch turns up several times: orders 5, 2, 5
// become 2, 5 and then their slots, ascending and without repeats.
void SeamList::SlotsOfPatch(const Patch* patch, MSystem::SArray<uint32_t>& slots) const {
  const uintptr_t key = S3DMeshEditorTypes::Address(patch);
  MSystem::SArray<uint64_t> orders;
  for (auto it = m_index.lower_bound(Key{key, 0, 0}); it != m_index.end() && it->patch == key; ++it)
    orders.Add(it->order);
  uint64_t* o = orders.GetData();
  std::sort(o, o + orders.GetLength());
  const uint32_t distinct = static_cast<uint32_t>(std::unique(o, o + orders.GetLength()) - o);
  for (uint32_t i = 0; i < distinct; ++i) slots.Add(SlotOf(o[i]));
}

// Numbers the seams afresh, each order equal to its slot, and sets m_nextOrder past them so that
// the next Add still appends the highest order.
void SeamList::Reindex() {
  m_index.clear();
  m_order.SetLength(GetLength());
  for (uint32_t s = 0; s < GetLength(); ++s) {
    m_order[s] = s;
    IndexEntries(GetAt(s), s);
  }
  m_nextOrder = GetLength();
}

// --- the list

uint32_t SeamList::Add(Seam* seam) {
  // Order numbers only grow and are not reused when a seam is removed. Appending therefore keeps
  // m_order sorted, and removing a seam leaves the keys of all others valid although their slots
  // move.
  const uint64_t order = m_nextOrder++;
  m_order.Add(order);
  IndexEntries(seam, order);
  return Base::Add(seam);
}

void SeamList::RemoveAt(uint32_t i) {
  if (i >= GetLength()) return;
  // The index is cleared first, while the seam and its order can still be read at slot i.
  UnindexEntries(GetAt(i), m_order[i]);
  m_order.RemoveBetween(i, 1);
  Base::RemoveAt(i);
}

// Removes many seams in one pass. The slots must be ascending and distinct, because only the next
// one is compared. With slots {1, 3} of five seams, 0 stays, 2 moves to slot 1 and 4 to slot 2.
void SeamList::RemoveSlots(const uint32_t* slots, uint32_t count) {
  Seam** data = GetData();
  const uint32_t length = GetLength();
  uint32_t kept = 0, next = 0;
  for (uint32_t s = 0; s < length; ++s) {
    if (next < count && slots[next] == s) {
      ++next;
      UnindexEntries(data[s], m_order[s]);
      delete data[s];
      data[s] = nullptr;
      continue;
    }
    data[kept] = data[s];
    m_order[kept] = m_order[s];
    // A moved seam's old slot is nulled so that no seam is held twice when the tail is cut off. A
    // seam that stays in place (kept equals s) must not be nulled.
    if (kept++ != s) data[s] = nullptr;
  }
  Base::SetLength(kept);
  m_order.SetLength(kept);
}

void SeamList::RemoveAll() {
  m_index.clear();
  m_order.Clear();
  Base::RemoveAll();
}

void SeamList::SwapWith(SeamList& other) {
  if (&other == this) return;
  // Going through the plain pointer array moves only the pointers, so the seams keep their
  // addresses. The keys name patches and orders, not slots or lists, so the index can be swapped
  // whole.
  MSystem::SArray<Seam*>& mine = *this;
  MSystem::SArray<Seam*>& theirs = other;
  MSystem::SArray<Seam*> held(std::move(mine));
  mine = std::move(theirs);
  theirs = std::move(held);
  m_index.swap(other.m_index);
  MSystem::SArray<uint64_t> orders(std::move(m_order));
  m_order = std::move(other.m_order);
  other.m_order = std::move(orders);
  // Has to travel with m_order: with the other list's smaller counter, the next Add could append
  // an order below the last one and break SlotOf.
  std::swap(m_nextOrder, other.m_nextOrder);
}

void SeamList::CopyFrom(const SeamList& other) {
  if (&other == this) return;
  Copy(other);
  Reindex();
}

// Looks up the point itself and each member of its degenerate group, and keeps the lowest order.
// As orders rise with the slots, this is the first seam in the list that holds the point.
int32_t SeamList::FindSeamOfPoint(const PatchPoint& point) const {
  const uintptr_t patch = S3DMeshEditorTypes::Address(point.pPatch);
  uint64_t best = FirstOrderAt(patch, point.iPoint);
  if (point.pPatch) {
    Patch::Group group;
    const uint32_t* members = point.pPatch->GetDegenerateGroup(&group, point.iPoint);
    for (uint32_t i = 0; members && i < group.count; ++i) best = std::min(best, FirstOrderAt(patch, members[i]));
  }
  return best == UINT64_MAX ? -1 : static_cast<int32_t>(SlotOf(best));
}

int32_t SeamList::RemovePointFromSeams(const PatchPoint& point) {
  const int32_t s = FindSeamOfPoint(point);
  if (s < 0) return -1;
  const uint32_t slot = static_cast<uint32_t>(s);
  Seam* seam = GetAt(slot);
  const int32_t at = seam->IndexOfPoint(point);
  if (at < 0) return -1;  // the index and the seam disagree: not reached
  // The stored entry may be another member of the group than the point asked for, so the key below
  // is built from the entry, copied before it is removed.
  const PatchPoint e = seam->Entries()[static_cast<uint32_t>(at)];
  auto it = m_index.find(Key{S3DMeshEditorTypes::Address(e.pPatch), e.iPoint, m_order[slot]});
  if (it != m_index.end()) m_index.erase(it);
  seam->Entries().RemoveAt(static_cast<uint32_t>(at));
  // An emptied seam leaves the list, and the slot returned below then belongs to the seam that
  // followed it, if any.
  if (seam->GetCount() == 0) RemoveAt(slot);
  return s;
}

int32_t SeamList::AddSeam(uint32_t flags, const PatchPoint* points, uint32_t count) {
  Seam* seam = new Seam(flags);
  if (!seam) return -1;
  // The points may lie in a seam of this list, which the moves below shrink
  // or delete.
  MSystem::SArray<PatchPoint> given;
  for (uint32_t i = 0; i < count; ++i) given.Add(points[i]);
  for (uint32_t i = 0; i < count; ++i) {
    // The new seam joins the list only after the loop, so this search finds older seams and not
    // the one being filled.
    RemovePointFromSeams(given[i]);
    seam->Add(given[i]);
  }
  return static_cast<int32_t>(Add(seam));
}

// The renumbering edits touch only the seams with an entry of the patch:
// each is taken out of the index, edited as a whole and put back.
void SeamList::RemovePatchPoints(const Patch* patch, uint32_t first, uint32_t count) {
  // Held in 64 bits so that first + count cannot wrap. With first 4 and count 3, points 4 to 6 are
  // dropped and point 7 becomes 4.
  const uint64_t end = uint64_t{first} + count;
  MSystem::SArray<uint32_t> slots;
  SlotsOfPatch(patch, slots);
  for (uint32_t k = 0; k < slots.GetLength(); ++k) {
    Seam* seam = GetAt(slots[k]);
    UnindexEntries(seam, m_order[slots[k]]);
    MSystem::SArray<PatchPoint>& entries = seam->Entries();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < entries.GetLength(); ++i) {
      PatchPoint e = entries[i];
      if (e.pPatch == patch) {
        if (e.iPoint >= first && e.iPoint < end) continue;
        if (e.iPoint >= end) e.iPoint -= count;
      }
      entries[kept++] = e;
    }
    // A seam that has lost all its entries stays in the list here, which keeps the remaining
    // collected slots valid.
    entries.SetLength(kept);
    IndexEntries(seam, m_order[slots[k]]);
  }
}

void SeamList::ShiftPatchPoints(const Patch* patch, uint32_t from, uint32_t to, int32_t delta) {
  MSystem::SArray<uint32_t> slots;
  SlotsOfPatch(patch, slots);
  for (uint32_t k = 0; k < slots.GetLength(); ++k) {
    Seam* seam = GetAt(slots[k]);
    UnindexEntries(seam, m_order[slots[k]]);
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      PatchPoint& e = seam->Entries()[i];
      // The range is half open, from included and to excluded. A negative delta works through
      // unsigned wrap-around: 10 plus the cast of -2 gives 8.
      if (e.pPatch == patch && e.iPoint >= from && e.iPoint < to) e.iPoint += static_cast<uint32_t>(delta);
    }
    IndexEntries(seam, m_order[slots[k]]);
  }
}

void SeamList::SwapPatchPointRanges(const Patch* patch, uint32_t a, uint32_t b, uint32_t count) {
  MSystem::SArray<uint32_t> slots;
  SlotsOfPatch(patch, slots);
  for (uint32_t k = 0; k < slots.GetLength(); ++k) {
    Seam* seam = GetAt(slots[k]);
    UnindexEntries(seam, m_order[slots[k]]);
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      PatchPoint& e = seam->Entries()[i];
      if (e.pPatch != patch) continue;
      // Testing against a first keeps the subtraction from wrapping, and the else keeps a point
      // just moved to b from being moved back. With a = 2, b = 8 and count 2, point 3 becomes 9
      // and point 8 becomes 2. The ranges must not overlap.
      if (e.iPoint >= a && e.iPoint - a < count) e.iPoint = e.iPoint - a + b;
      else if (e.iPoint >= b && e.iPoint - b < count) e.iPoint = e.iPoint - b + a;
    }
    IndexEntries(seam, m_order[slots[k]]);
  }
}

void SeamList::ReplacePatch(const Patch* oldPatch, Patch* newPatch) {
  MSystem::SArray<uint32_t> slots;
  SlotsOfPatch(oldPatch, slots);
  for (uint32_t k = 0; k < slots.GetLength(); ++k) {
    Seam* seam = GetAt(slots[k]);
    // The keys carry the old patch's address, so they have to go before the entries are pointed at
    // the new patch.
    UnindexEntries(seam, m_order[slots[k]]);
    for (uint32_t i = 0; i < seam->GetCount(); ++i)
      if (seam->Entries()[i].pPatch == oldPatch) seam->Entries()[i].pPatch = newPatch;
    IndexEntries(seam, m_order[slots[k]]);
  }
}

void SeamList::MergeSeams(const SeamList& other) {
  // The loop removes seams from this list and appends to it, which must not happen to the list
  // being walked.
  if (&other == this) return;
  for (uint32_t o = 0; o < other.GetLength(); ++o) {
    const Seam* p = other.GetAt(o);
    if (!p) continue;
    Seam* q = nullptr;
    for (uint32_t i = 0; i < p->GetCount(); ++i) {
      int32_t found = FindSeamOfPoint(p->Entries()[i]);
      if (found < 0) continue;
      Seam* s = GetAt(static_cast<uint32_t>(found));
      if (!q) {
        q = new Seam(*s);
      } else {
        q->AddPointsOf(*s);
      }
      // Once taken out, this seam cannot be found again by a later entry of p. q is a seam of its
      // own, and s is not used after this.
      RemoveAt(static_cast<uint32_t>(found));
    }
    if (q) Add(q);
    else if (Seam* copy = new Seam(*p)) Add(copy);
  }
}

// Lays out 8 bytes of counts, 12 per seam (flags, count, first entry) and 8 per entry (patch
// index, point). Two seams of 3 and 1 entries take 8 + 24 + 32 = 64 bytes, with runs starting at 0
// and 3. A null seam is written with flags 0 and no entries, so later seams keep their slots.
void SeamList::WriteSeamsBlob(MSystem::SArray<uint8_t>& block, const meshedit::PatchList& patches) const {
  uint32_t seams = GetLength(), entries = 0;
  for (uint32_t s = 0; s < seams; ++s)
    if (const Seam* seam = GetAt(s)) entries += seam->GetCount();
  block.SetLength(8 + 12 * seams + 8 * entries);
  uint8_t* head = block.GetData();
  PutWord(head, seams);
  PutWord(head + 4, entries);
  uint8_t* record = head + 8;
  uint8_t* entry = head + 8 + 12 * size_t{seams};
  uint32_t running = 0;
  for (uint32_t s = 0; s < seams; ++s, record += 12) {
    const Seam* seam = GetAt(s);
    const uint32_t count = seam ? seam->GetCount() : 0;
    PutWord(record, seam ? seam->GetFlags() : 0);
    PutWord(record + 4, count);
    PutWord(record + 8, running);
    running += count;
    for (uint32_t i = 0; i < count; ++i, entry += 8) {
      const PatchPoint& e = seam->Entries()[i];
      // An entry without a patch, or with one not in the list, is stored as 0xFFFFFFFF, which
      // ReadSeamsBlob turns back into a null patch.
      int32_t index = e.pPatch ? patches.IndexOf(e.pPatch) : -1;
      PutWord(entry, static_cast<uint32_t>(index));
      PutWord(entry + 4, e.iPoint);
    }
  }
}

// The patches must be loaded beforehand, as entries are resolved to them and checked against their
// point counts. Bytes beyond the size needed are accepted.
bool SeamList::ReadSeamsBlob(const uint8_t* data, size_t size, const meshedit::PatchList& patches) {
  if (!data || size < 8) return false;
  const uint32_t seams = GetWord(data), entries = GetWord(data + 4);
  if (uint64_t{size} < 8 + 12 * uint64_t{seams} + 8 * uint64_t{entries}) return false;
  const uint8_t* records = data + 8;
  const uint8_t* entryRecords = records + 12 * size_t{seams};
  // Every run within the P entries, and the runs' counts together no more
  // than P (the writer lays them end to end): runs laid over the same
  // entries would let a small block make S x P entries.
  uint64_t total = 0;
  for (uint32_t s = 0; s < seams; ++s) {
    const uint32_t count = GetWord(records + 12 * size_t{s} + 4), first = GetWord(records + 12 * size_t{s} + 8);
    total += count;
    if (uint64_t{first} + count > entries || total > entries) return false;
  }
  // Comes after every check that can refuse the block, so a refused block leaves the list as it
  // was.
  RemoveAll();
  for (uint32_t s = 0; s < seams; ++s) {
    const uint8_t* record = records + 12 * size_t{s};
    Seam* seam = new Seam(GetWord(record));
    if (!seam) {
      // A null seam holds the slot, so the seams after it keep the positions they have in the
      // block.
      Add(nullptr);
      continue;
    }
    const uint32_t count = GetWord(record + 4), first = GetWord(record + 8);
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* e = entryRecords + 8 * (size_t{first} + j);
      const uint32_t index = GetWord(e), point = GetWord(e + 4);
      Patch* patch = index < patches.GetLength() ? patches.GetAt(index) : nullptr;
      // A point past its patch would index past the patch's arrays later.
      if (patch && point >= patch->GetPointCount()) continue;
      seam->Add(PatchPoint(patch, point));
    }
    Add(seam);
  }
  return true;
}

}  // namespace MirelGL
