// MirelGL::S3DMeshEditorBridge: an editor interface that keeps linked
// editors in step, so a point index means the same place in each.
//
// Invariants:
// - Every structural edit made through a bridge is done on its own editor
//   first, then sent, with patch pointers as patch indices (-1 when the
//   sender cannot find the patch), to the linked bridges: the owner object
//   when it is a bridge, and the owner's controllers that are bridges.
// - One level deep: receivers (Apply*) work on their own editor only and
//   never pass an edit on; the sender never receives its own edit; a
//   disabled bridge neither sends nor receives.
// - Receivers drop what does not fit their editor (a patch index with no
//   patch, a point past its patch), so editors out of step stay sound.
// - The owner's controllers are reached through GetOwnerControllerCount /
//   GetOwnerController, which the owning item implements over its
//   controller list; a bridge that does not implement them reaches only
//   its owner.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_interface.h"

namespace MirelGL {

class S3DMeshEditorBridge : public S3DMeshEditorInterface {
  ZSL_DECLARE_CLASS(S3DMeshEditorBridge, S3DMeshEditorInterface)

 public:
  // An edit in transit: built on the sender's stack, applied to each
  // receiver, destroyed afterwards.
  class Function {
   public:
    virtual void Apply(S3DMeshEditorBridge& receiver) = 0;

   protected:
    ~Function() = default;
  };

  S3DMeshEditorBridge() = default;
  ~S3DMeshEditorBridge() override = default;

  uint32_t AddPatch(Patch* patch) override;
  uint32_t InsertPatchAt(uint32_t index, Patch* patch) override;
  void RemovePatchAt(uint32_t index) override;
  void SwapPatchOrder(uint32_t a, uint32_t b) override;
  void InsertLine(Patch* patch, uint32_t index, float t) override;
  void InsertColumn(Patch* patch, uint32_t index, float t) override;
  void RemoveLine(Patch* patch, uint32_t index) override;
  void RemoveColumn(Patch* patch, uint32_t index) override;
  void SwapLine(Patch* patch, uint32_t a, uint32_t b) override;
  void ChangeDegeneratedPointFlag(const PointSet& points, uint32_t flag) override;
  void ShrinkPoints(const PointSet& points, uint32_t flag) override;
  void UntiShrinkPoints(const PatchPoint& point) override;
  void NotifyUpdateVertex(const SelectSet& points) override;
  void NotifyUpdateFace(const FaceSet& faces) override;

  // The object whose controllers hold the linked bridges, or null.
  virtual ZSLObject* GetOwnerObject() = 0;
  virtual bool IsBridgeEnabled() = 0;

  virtual uint32_t ApplyAddPatch(const Patch* patch);
  virtual uint32_t ApplyInsertPatchAt(uint32_t index, const Patch* patch);
  virtual void ApplyRemovePatchAt(uint32_t index);
  virtual void ApplySwapPatchOrder(uint32_t a, uint32_t b);
  virtual void ApplyInsertLine(uint32_t patch, uint32_t index, float t);
  virtual void ApplyInsertColumn(uint32_t patch, uint32_t index, float t);
  virtual void ApplyRemoveLine(uint32_t patch, uint32_t index);
  virtual void ApplyRemoveColumn(uint32_t patch, uint32_t index);
  virtual void ApplySwapLine(uint32_t patch, uint32_t a, uint32_t b);
  // selection: points of this editor's patches.
  virtual void ApplyChangeDegeneratedPointFlag(const SelectSet& selection, uint32_t flag);
  virtual void ApplyShrinkPoints(const SelectSet& selection, uint32_t flag);
  virtual void ApplyUntiShrinkPoints(uint32_t patch, uint32_t point);
  // Sets with patch indices, and the sender's editor.
  virtual void ApplyNotifyUpdateVertex(const SelectSet& selection, const S3DMeshEditor* sender);
  virtual void ApplyNotifyUpdateFace(const FaceSet& faces, const S3DMeshEditor* sender);

  // The owner's controllers; none unless the owning item says otherwise.
  virtual uint32_t GetOwnerControllerCount() { return 0; }
  virtual ZSLObject* GetOwnerController(uint32_t) { return nullptr; }

 protected:
  void BroadcastEdit(Function& edit);

 private:
  struct PointFlagEdit;
  // The patch at a received index, or null.
  Patch* ReceivedPatch(uint32_t index);
  // The received points that name a patch of this editor and a point of it.
  PointSet ReceivedPoints(const SelectSet& selection);
  int32_t SenderIndex(const Patch* patch) const { return GetEditor()->IndexOfPatch(patch); }
};

}  // namespace MirelGL
