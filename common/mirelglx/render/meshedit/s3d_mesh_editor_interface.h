// MirelGL::S3DMeshEditorInterface: the access point through which tools,
// items and modifiers reach a mesh editor without knowing its owner.
//
// Invariants:
// - No data members; the editor is whatever GetEditor returns.
// - The default edits work on GetEditor() directly; a bridge overrides them
//   to repeat each edit on linked editors, so the virtual order below is
//   the order owners rely on (do not reorder).
// - Operations that take a patch expect a patch of this editor; they do not
//   check it.
// "Both change flags" means the editor's m_bModified and m_bDataDirty.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DMaterial;
struct S3DMatrix;
struct S3DVector;

class S3DMeshEditorInterface : public ZSLObject, public S3DMeshEditorTypes {
  ZSL_DECLARE_CLASS(S3DMeshEditorInterface, ZSLObject)

 public:
  S3DMeshEditorInterface() = default;
  ~S3DMeshEditorInterface() override = default;
  S3DMeshEditorInterface(const S3DMeshEditorInterface&) = delete;
  S3DMeshEditorInterface& operator=(const S3DMeshEditorInterface&) = delete;

  virtual const S3DMeshEditor* GetEditor() const = 0;
  virtual S3DMeshEditor* GetEditor() = 0;
  // Rebuild what the owner derives from the editor; 0 when nothing was done.
  virtual int32_t UpdateMesh() = 0;
  virtual S3DMaterial* GetMaterial(uint32_t slot);
  virtual void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position);

  virtual uint32_t GetPatchCount() const;
  virtual Patch* GetPatchAt(uint32_t index) const;
  virtual Patch* CreatePatch();
  virtual uint32_t AddPatch(Patch* patch);
  virtual uint32_t InsertPatchAt(uint32_t index, Patch* patch);
  virtual void RemovePatchAt(uint32_t index);
  virtual int32_t IndexOfPatch(const Patch* patch) const;
  virtual void SwapPatchOrder(uint32_t a, uint32_t b);

  virtual void InsertLine(Patch* patch, uint32_t index, float t);
  virtual void InsertColumn(Patch* patch, uint32_t index, float t);
  virtual void RemoveLine(Patch* patch, uint32_t index);
  virtual void RemoveColumn(Patch* patch, uint32_t index);
  virtual void SwapLine(Patch* patch, uint32_t a, uint32_t b);

  virtual void ChangeDegeneratedPointFlag(const PointSet& points, uint32_t flag);
  virtual void ShrinkPoints(const PointSet& points, uint32_t flag);
  virtual void UntiShrinkPoints(const PatchPoint& point);
  virtual void NotifyUpdateVertex(const SelectSet& points);
  virtual void NotifyUpdateFace(const FaceSet& faces);
};

}  // namespace MirelGL
