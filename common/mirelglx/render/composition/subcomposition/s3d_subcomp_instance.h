// The sub-composition instance item ("subcomp_instance"): while "create" is
// on it asks a sub-composition item of its composition for a dynamic
// instance, places it at its own transform (in the sub-composition item's
// space) with its own colour and lets it play; it hands the instance back
// when its composition stops or finishes, when the instance stops, or, with
// "force_release", when "create" turns off. It draws nothing itself.
//
// Rules that hold throughout:
// - The instance belongs to the sub-composition item; this item only holds
//   it while that item lists it. It is told of every release (it is one of
//   the item's instance holders), so a pointer it keeps never names an
//   instance released meanwhile, even when the pool hands the same
//   instance to someone else.
// - "recreate_limit" n allows n + 1 creations between rewinds (mode 3);
//   a negative limit allows none.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSubCompInstanceSerializer : public S3DSceneComposer::ItemBasicSerializer,
                                     private S3DSubCompositionSerializer::InstanceHolder {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  using Composition = S3DSceneComposer::Composition;
  static constexpr uint32_t kPathIndex = 19;
  static constexpr uint32_t kCreateIndex = 20;
  static constexpr uint32_t kForceReleaseIndex = 21;
  static constexpr uint32_t kTrackIndex = 22;
  static constexpr uint32_t kLimitIndex = 23;
  static const PROPERTY_DESCRIPTOR kInstanceProperties[5];
  static const PROPERTY_DESCRIPTOR_LIST kInstanceChain;

  S3DSubCompInstanceSerializer();
  ~S3DSubCompInstanceSerializer() override;

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  uint32_t Notify(void* context, uint32_t flags) override;

  void ResolveSubComposition();
  void ReleaseCurrent();
  // The instance while the sub-composition item still lists it, else null.
  Composition* GetInstance();
  Composition* Recreate();
  // False (nothing placed) once the sub-composition item no longer lists it.
  bool PlaceInstance(Composition* instance);
  S3DSubCompositionSerializer* GetSubComposition() const;
  int32_t GetCreationCount() const { return m_nCreated; }

  void OnUpdateFrame(double time, intptr_t mode) override;
  using ItemBasicSerializer::OnUpdateFrame;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override { ItemBasicSerializer::OnTimer(context, elapsedMs); }
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;

 private:
  // Under the sub-composition item's lock.
  void OnInstanceReleased(Composition* instance) override;
  void OnSubCompositionGone() override;
  void Reference(S3DSubCompositionSerializer* item);

  MSystem::SString m_strPath;
  MSystem::SSmartReference<S3DScene::Item> m_subComposition;
  std::atomic<Composition*> m_pInstance{nullptr};
  bool m_fCreate = true;
  bool m_fForceRelease = false;
  bool m_fTrack = true;
  int32_t m_nLimit = 0;
  int32_t m_nCreated = 0;
};

}  // namespace MirelGL
