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
#pragma once
#include <cstddef>
#include <cstdint>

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

class S3DMeshEditorTypes::SeamList : public MSystem::SObjectArray<Seam> {
 public:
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
  void CopyFrom(const SeamList& other) { Copy(other); }
};

}  // namespace MirelGL
