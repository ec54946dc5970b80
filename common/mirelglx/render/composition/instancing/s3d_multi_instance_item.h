// S3DMultiInstanceSerializer ("multi_instance"): an item without geometry
// of its own that keeps an instance list and, in the scene's "prerender"
// layer, hands the whole list to another item of its composition, its
// instancing target, which draws it.
//
// Rules that hold throughout:
// - The target is an instancing item (pushed instances, placed by this
//   item's transform relative to the target) or a particle render target
//   (mesh instances or billboards in the target's frame). A target that is
//   both is an instancing item; one that is this item or neither draws
//   nothing.
// - The source list numbers instances as the member's index does (own ones
//   left out in generated mode, then the generated ones), so pick numbers
//   taken from a target lead back here.
// - The nine per-frame arrays keep their storage: a steady scene allocates
//   nothing per frame.
// - Frame preparation, the reset step, pushes from other items and the
//   prerender draw hold the member's lock while they use its lists; the
//   draw lets it go before it calls the target (two items pushing into
//   each other never hold both locks).
// - One push at a time per item: the push lock is held over the whole push,
//   target call included, since the target reads this item's arrays. It is
//   never taken under a member's lock, so rings of pushes cannot wait on
//   each other.
#pragma once
#include <cstdint>
#include <mutex>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace Kavren {
class KSObject;
}

namespace MirelGL {

class S3DSceneScriptInstance;

class S3DMultiInstanceSerializer : public S3DSceneComposer::ItemBasicSerializer, public S3DInstancingItemInterface {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  enum : uint32_t { propTarget = 19, propInstancing = 20, propInstanceRotate = 21, propInstanceZoom = 22 };
  static constexpr uint32_t kOwnPropertyCount = 4;
  static const PROPERTY_DESCRIPTOR kOwnProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kChain;
  // The layer whose render event pushes the instances ("prerender").
  static constexpr int32_t kPushLayer = 2;

  S3DMultiInstanceSerializer();
  ~S3DMultiInstanceSerializer() override;

  static S3DMultiInstanceSerializer* FromObject(ZSLObject* object);

  // --- properties
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  const char16_t* GetTypeName() override;
  uint32_t Notify(void* context, uint32_t flags) override;

  // --- target
  // Empty path: the reference cleared, true. Else false without a
  // composition; the path's item (of any kind) otherwise, true when found.
  bool ResolveTarget();
  void SetTarget(S3DSceneComposer::ItemSerializer* item, const char16_t* path);
  S3DSceneComposer::ItemSerializer* GetTarget() const;
  const char16_t* GetTargetPath() const { return m_strTarget.GetString(); }

  // --- what falls through to the target
  // The first own controller that is a script instance of that class (a
  // null name: one without class name; the item serializer's look-up),
  // else the target's (of any kind).
  S3DSceneScriptInstance* FindScriptInstance(const char16_t* className);
  // Its Kavren object with one reference added, else the target's; null.
  Kavren::KSObject* GetScriptKSObject(const char16_t* className);
  ZSLObject* GetModelObject() override;

  // --- instancing item
  void AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                    S3DSceneComposer::ItemSerializer* source) override;
  S3DItemInstancingSerializer* GetInstancingSerializer() override { return &m_instancing; }

  // --- frame steps
  // Frame preparation (item flag 0x8): the generated list rebuilt.
  void OnUpdateFrame(S3DScene* scene) override;
  void OnUpdateFrame(double time, intptr_t mode) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  // The prerender push itself (the draw of the frame's lists into the
  // target); false when nothing was handed on.
  bool PushToTarget();

  // --- the frame's lists (valid after PushToTarget)
  void BuildSourceList();
  uint32_t GetSourceCount() const { return m_arraySourceMatrix.GetLength(); }
  const S4DFloatMatrix* GetTargetMatrices() const { return m_arrayTargetMatrix.GetData(); }
  const S3DColor* GetTargetColors() const { return m_arrayTargetColor.GetData(); }
  const float* GetParticleSizes() const { return m_arrayParticleSize.GetData(); }
  const float* GetParticleOrientations() const {
    return reinterpret_cast<const float*>(m_arrayParticleOrientation.GetData());
  }
  const float* GetParticlePositions() const { return reinterpret_cast<const float*>(m_arrayParticlePosition.GetData()); }

 private:
  struct Float4 {
    float v[4];
  };
  void ComposeColors();
  void TransformToTarget(S3DSceneComposer::ItemSerializer* target);
  void ConvertToParticles(S3DParticleRenderTarget* target, bool billboards);

  std::mutex m_pushLock;
  MSystem::SString m_strTarget;
  MSystem::SSyncReference m_refTarget;
  MSystem::SArray<S4DFloatMatrix> m_arraySourceMatrix;
  MSystem::SArray<S3DColor> m_arraySourceColor;
  MSystem::SArray<S4DFloatMatrix> m_arrayTargetMatrix;
  MSystem::SArray<S3DColor> m_arrayTargetColor;
  MSystem::SArray<S3DFloatMatrix> m_arrayParticleMatrix;
  MSystem::SArray<Float4> m_arrayParticlePosition;
  MSystem::SArray<Float4> m_arrayParticleOrientation;
  MSystem::SArray<float> m_arrayParticleSize;
  MSystem::SArray<S3DParticleRenderTarget::Trail> m_arrayParticleTrail;
  S3DItemInstancingSerializer m_instancing;
};

}  // namespace MirelGL
