// PoseSequencer: one pose reference per key, written as a pose text (a
// name, "name,weight", or "name,weight,name,weight,factor") and resolved to
// a pose blend value. Poses given by value live in the sequencer's own
// pose stock, a pose library saved with it as its "pose_stock" child.
//
// Rules that hold throughout:
// - Key texts and key values are parallel to the keys, one each.
// - Values hold weak pose ids (s3d_composer_pose_value.h): a pose deleted
//   while a key refers to it resolves to null.
// - Names are looked up in the stock, then in its parent library (the
//   owner's asset store), then in the libraries those reference.
// - A stock pose stays while any key (by the first field of its text or
//   by either pose of its value) or the default value refers to it;
//   removing or replacing a reference drops the stock pose only when no
//   other reference is left.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelPose;

class S3DSceneComposer::PoseSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(PoseSequencer, S3DSceneComposer::Sequencer)
 public:
  PoseSequencer() = default;
  PoseSequencer(const PoseSequencer& other);
  ~PoseSequencer() override;

  const char16_t* GetString(uint32_t index) override;
  S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  void SetPose(uint32_t index, const S3DPoseBlendValue& value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  int32_t ReadElement(MSystem::SXMLDocument& element, int32_t type) override;
  int32_t WriteElement(MSystem::SXMLDocument& element, int32_t type, uint32_t writeFlags) override;
  S3DPoseBlendValue& GetFramePose(S3DPoseBlendValue& out, double time) override;
  Sequencer* Duplicate() override;
  uint32_t Notify(void* context, ParameterProperty* owner, uint32_t flags) override;
  // The stock's parent becomes the pose library of the holder's asset
  // store, when it has one.
  void AttachOwner(ParameterProperty* owner) override;
  virtual void ParsePoseReference(S3DPoseBlendValue& out, const char16_t* text);

  // Drops every stock pose that nothing refers to.
  void PurgeStock();
  S3DModelPose* FindStockPose(const char16_t* name);
  bool GetStockPoseName(MSystem::SString& out, const S3DModelPose* pose);
  // The stock name, else the name down the stock's chain that finds the
  // pose again.
  bool GetReferenceName(MSystem::SString& out, const S3DModelPose* pose);
  bool IsNamedStockPose(const S3DModelPose* pose);
  void FormatPoseReference(MSystem::SString& out, const S3DPoseBlendValue& value);
  // "$<XXXXXXXX>" from a random number, drawn again while a pose has it.
  void MakeUniquePoseName(MSystem::SString& out);
  // A new empty pose in the stock; its name is appended to out.
  S3DModelPose* AddStockPose(MSystem::SString& out);
  S3DModelPoseLibrary& GetPoseStock() { return m_stock; }
  void SetStockParent(MSystem::SObject* object) { m_stock.SetParentLibrary(object); }

 private:
  // The pose of a name through the stock and its chain, as an id.
  uint32_t FindPoseId(const char16_t* name);
  // Whether a key other than except, or the default value, refers to the
  // pose (or, by its text's first field, to the name).
  bool IsStockPoseReferenced(const S3DModelPose* pose, const MSystem::SString& name, uint32_t except);
  // Removes the stock pose named by the first field of text unless keep is
  // that pose or something other than key except still refers to it.
  void ReleaseStockName(const MSystem::SString& text, uint32_t except, const S3DModelPose* keep);
  void ResolveAllTexts();
  // SetPose; knownName, when given, is the name under which the value's
  // first pose lies in the stock.
  void StorePose(uint32_t index, const S3DPoseBlendValue& value, const MSystem::SString* knownName);

  MSystem::SObjectArray<MSystem::SString> m_texts;
  MSystem::SArray<S3DPoseBlendValue> m_values;
  S3DPoseBlendValue m_default;
  S3DModelPoseLibrary m_stock;
};

}  // namespace MirelGL
