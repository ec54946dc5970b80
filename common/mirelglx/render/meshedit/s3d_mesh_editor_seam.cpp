// Seams and the seam list: degenerate-aware lookup, renumbering after grid
// edits, merging, and the "seams_set" block.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_seam.h"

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

void* Seam::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void Seam::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

namespace {

// Whether point is the entry's point or degenerated together with it.
bool Holds(const PatchPoint& entry, const PatchPoint& point) {
  if (entry.pPatch != point.pPatch) return false;
  if (entry.iPoint == point.iPoint) return true;
  if (!entry.pPatch) return false;
  Patch::Group group;
  const uint32_t* members = entry.pPatch->GetDegenerateGroup(&group, entry.iPoint);
  for (uint32_t i = 0; members && i < group.count; ++i)
    if (members[i] == point.iPoint) return true;
  return false;
}

}  // namespace

int32_t Seam::IndexOfPoint(const PatchPoint& point) const {
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i)
    if (Holds(m_entries[i], point)) return static_cast<int32_t>(i);
  return -1;
}

int32_t Seam::RemovePoint(const PatchPoint& point) {
  int32_t at = IndexOfPoint(point);
  if (at >= 0) m_entries.RemoveAt(static_cast<uint32_t>(at));
  return at;
}

void Seam::AddPointsOf(const Seam& other) {
  const MSystem::SArray<PatchPoint> entries(other.m_entries);  // other may be this seam
  for (uint32_t i = 0; i < entries.GetLength(); ++i)
    if (IndexOfPoint(entries[i]) < 0) m_entries.Add(entries[i]);
}

int32_t SeamList::FindSeamOfPoint(const PatchPoint& point) const {
  for (uint32_t s = 0; s < GetLength(); ++s) {
    const Seam* seam = GetAt(s);
    if (seam && seam->IndexOfPoint(point) >= 0) return static_cast<int32_t>(s);
  }
  return -1;
}

int32_t SeamList::RemovePointFromSeams(const PatchPoint& point) {
  for (uint32_t s = 0; s < GetLength(); ++s) {
    Seam* seam = GetAt(s);
    if (!seam || seam->RemovePoint(point) < 0) continue;
    if (seam->GetCount() == 0) RemoveAt(s);
    return static_cast<int32_t>(s);
  }
  return -1;
}

int32_t SeamList::AddSeam(uint32_t flags, const PatchPoint* points, uint32_t count) {
  Seam* seam = new Seam(flags);
  if (!seam) return -1;
  // The points may lie in a seam of this list, which the moves below shrink
  // or delete.
  MSystem::SArray<PatchPoint> given;
  for (uint32_t i = 0; i < count; ++i) given.Add(points[i]);
  for (uint32_t i = 0; i < count; ++i) {
    RemovePointFromSeams(given[i]);
    seam->Add(given[i]);
  }
  return static_cast<int32_t>(Add(seam));
}

void SeamList::RemovePatchPoints(const Patch* patch, uint32_t first, uint32_t count) {
  const uint64_t end = uint64_t{first} + count;
  for (uint32_t s = 0; s < GetLength(); ++s) {
    Seam* seam = GetAt(s);
    if (!seam) continue;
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
    entries.SetLength(kept);
  }
}

void SeamList::ShiftPatchPoints(const Patch* patch, uint32_t from, uint32_t to, int32_t delta) {
  for (uint32_t s = 0; s < GetLength(); ++s) {
    Seam* seam = GetAt(s);
    if (!seam) continue;
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      PatchPoint& e = seam->Entries()[i];
      if (e.pPatch == patch && e.iPoint >= from && e.iPoint < to) e.iPoint += static_cast<uint32_t>(delta);
    }
  }
}

void SeamList::SwapPatchPointRanges(const Patch* patch, uint32_t a, uint32_t b, uint32_t count) {
  for (uint32_t s = 0; s < GetLength(); ++s) {
    Seam* seam = GetAt(s);
    if (!seam) continue;
    for (uint32_t i = 0; i < seam->GetCount(); ++i) {
      PatchPoint& e = seam->Entries()[i];
      if (e.pPatch != patch) continue;
      if (e.iPoint >= a && e.iPoint - a < count) e.iPoint = e.iPoint - a + b;
      else if (e.iPoint >= b && e.iPoint - b < count) e.iPoint = e.iPoint - b + a;
    }
  }
}

void SeamList::ReplacePatch(const Patch* oldPatch, Patch* newPatch) {
  for (uint32_t s = 0; s < GetLength(); ++s) {
    Seam* seam = GetAt(s);
    if (!seam) continue;
    for (uint32_t i = 0; i < seam->GetCount(); ++i)
      if (seam->Entries()[i].pPatch == oldPatch) seam->Entries()[i].pPatch = newPatch;
  }
}

void SeamList::MergeSeams(const SeamList& other) {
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
      RemoveAt(static_cast<uint32_t>(found));
    }
    if (q) Add(q);
    else if (Seam* copy = new Seam(*p)) Add(copy);
  }
}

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
      int32_t index = e.pPatch ? patches.IndexOf(e.pPatch) : -1;
      PutWord(entry, static_cast<uint32_t>(index));
      PutWord(entry + 4, e.iPoint);
    }
  }
}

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
  SetLength(seams);
  for (uint32_t s = 0; s < seams; ++s) {
    const uint8_t* record = records + 12 * size_t{s};
    Seam* seam = new Seam(GetWord(record));
    if (!seam) {
      SetAt(s, nullptr);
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
    SetAt(s, seam);
  }
  return true;
}

}  // namespace MirelGL
