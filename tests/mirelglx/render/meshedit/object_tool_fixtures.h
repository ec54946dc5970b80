// Fixtures of the editor object's face and line tool tests: grids added to
// an object, a bridge over the object that repeats its edits on a second
// editor, and a structural comparison of two editors by patch index.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorBridge;
using MirelGL::S3DMeshEditorInterface;
using MirelGL::S3DMeshEditorObject;
using FaceSet = Types::FaceSet;
using PointSet = Types::PointSet;
using SelectSet = Types::SelectSet;
using PatchFace = Types::PatchFace;
using PatchLine = Types::PatchLine;
using PatchEdge = Types::PatchEdge;
using SelectPoint = Types::SelectPoint;

inline uint64_t ToolUsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// A grid (FillGrid) made and added by the object.
inline Patch* AddToolGrid(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines, uint32_t flags = 0,
                          const char* name = "p") {
  Patch* patch = object.CreatePatch();
  FillGrid(*patch, columns, lines, flags);
  patch->SetName(MSystem::SString(name));
  object.AddPatch(patch);
  return patch;
}

inline std::string NameOf(const Patch& patch) {
  std::string out;
  const MSystem::SString& name = patch.GetName();
  for (uint32_t i = 0; i < name.GetTextLength(); ++i) out += char(name.GetCharAt(i));
  return out;
}

// The patch of that name, or null.
inline Patch* Named(const S3DMeshEditor& editor, const std::string& name) {
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i)
    if (NameOf(*editor.GetPatchAt(i)) == name) return editor.GetPatchAt(i);
  return nullptr;
}

// Whether two points are welded (either is among the other's linked points).
inline bool Welded(const S3DMeshEditor& editor, Patch* a, uint32_t pa, Patch* b, uint32_t pb) {
  PointSet linked;
  if (!editor.GetLinkedPoints(linked, Types::PatchPoint(a, pa))) return false;
  for (uint32_t i = 0; i < linked.GetLength(); ++i)
    if (linked[i].pPatch == b && linked[i].iPoint == pb) return true;
  return false;
}

inline bool OnAnySeam(const S3DMeshEditor& editor, Patch* a, uint32_t pa) {
  return editor.GetSeams().FindSeamOfPoint(Types::PatchPoint(a, pa)) >= 0;
}

// A plain editor at the far end of a bridge.
class EndBridge : public S3DMeshEditorBridge {
 public:
  const S3DMeshEditor* GetEditor() const override { return &editor; }
  S3DMeshEditor* GetEditor() override { return &editor; }
  int32_t UpdateMesh() override { return 0; }
  ZSLObject* GetOwnerObject() override { return this; }
  bool IsBridgeEnabled() override { return true; }
  S3DMeshEditor editor;
};

// A bridge over the object whose owner is the far end.
class ObjectBridge : public S3DMeshEditorBridge {
 public:
  explicit ObjectBridge(S3DMeshEditorObject& object, EndBridge& end) : object_(object), end_(end) {}
  const S3DMeshEditor* GetEditor() const override { return &object_; }
  S3DMeshEditor* GetEditor() override { return &object_; }
  int32_t UpdateMesh() override { return 0; }
  ZSLObject* GetOwnerObject() override { return &end_; }
  bool IsBridgeEnabled() override { return true; }

 private:
  S3DMeshEditorObject& object_;
  EndBridge& end_;
};

inline std::vector<std::pair<int32_t, uint32_t>> SeamByIndex(const S3DMeshEditor& editor, const Types::Seam& seam) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (uint32_t k = 0; k < seam.GetCount(); ++k)
    out.push_back({editor.IndexOfPatch(seam.Entries()[k].pPatch), seam.Entries()[k].iPoint});
  std::sort(out.begin(), out.end());
  return out;
}

// Patch by patch: names, grid sizes, point counts, face bytes,
// degenerate groups, then the seams by index; every patch keeps its
// invariants.
inline ::testing::AssertionResult SameStructure(const S3DMeshEditor& e, const S3DMeshEditor& f) {
  if (e.GetPatchCount() != f.GetPatchCount())
    return ::testing::AssertionFailure() << "patch counts " << e.GetPatchCount() << " " << f.GetPatchCount();
  for (uint32_t i = 0; i < e.GetPatchCount(); ++i) {
    const Patch* x = e.GetPatchAt(i);
    const Patch* y = f.GetPatchAt(i);
    if (NameOf(*x) != NameOf(*y) || x->GetColumns() != y->GetColumns() || x->GetLines() != y->GetLines() ||
        x->GetPointCount() != y->GetPointCount() || FaceMaps(*x) != FaceMaps(*y) ||
        x->GetTriangleCount() != y->GetTriangleCount())
      return ::testing::AssertionFailure() << "patch " << i << " differs (" << NameOf(*x) << ")";
    for (uint32_t q = 0; q < x->GetPointCount(); ++q)
      if (Members(*x, q) != Members(*y, q)) return ::testing::AssertionFailure() << "groups of patch " << i;
    if (!PatchInvariants(*x, &e.GetSeams()) || !PatchInvariants(*y, &f.GetSeams()))
      return ::testing::AssertionFailure() << "invariants of patch " << i;
  }
  std::vector<std::vector<std::pair<int32_t, uint32_t>>> a, b;
  for (uint32_t s = 0; s < e.GetSeams().GetLength(); ++s)
    if (e.GetSeams()[s]->GetCount()) a.push_back(SeamByIndex(e, *e.GetSeams()[s]));
  for (uint32_t s = 0; s < f.GetSeams().GetLength(); ++s)
    if (f.GetSeams()[s]->GetCount()) b.push_back(SeamByIndex(f, *f.GetSeams()[s]));
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return ::testing::AssertionFailure() << "seams differ";
  return ::testing::AssertionSuccess();
}

// An object, a far editor starting as its copy, and the bridge between.
struct BridgedObject {
  S3DMeshEditorObject object;
  EndBridge end;
  ObjectBridge bridge{object, end};
  void Link() { end.editor.CopyFrom(object); }
};

}  // namespace meshedit_test
