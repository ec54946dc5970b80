// S3DSceneCustomItem: a scene item and its composition serializer whose
// behaviour is a Vantor script object. Its properties are the 19 common
// item properties followed by the script's declared ones; the
// serializer's notifications and the scene's render events run the
// script's methods after the engine's own handling.
//
// Invariants:
// - Property 19 + k is property k of the property part; the descriptor
//   link chains the property part's table after the common item chain.
// - The item is held, cast and deleted through its serializer's scene
//   parameter part; the property part answers its own record.
// - The keyword is the item's own copy; item flag 0x4 (timer) is set.
// - The landed serializer is the item's event listener already, so the
//   listener is no separate base here.
#pragma once

#include <memory>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"

namespace Vantor {

class S3DSceneCustomItem : public MirelGL::S3DSceneComposer::ItemBasicSerializer, public S3DSceneCustomProperty {
 public:
  using ZSLBaseClass = MirelGL::S3DSceneComposer::ItemBasicSerializer;
  using MirelGL::S3DSceneComposer::ItemBasicSerializer::operator new;
  using MirelGL::S3DSceneComposer::ItemBasicSerializer::operator delete;
  // The script object this item carries, and the serializer's look-up of
  // a script instance's object by class name.
  using S3DSceneCustomProperty::GetScriptObject;
  using MirelGL::S3DSceneComposer::ItemBasicSerializer::GetScriptObject;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  // The item a dynamic cast answered for its own record or the item
  // chain's (the item part), null staying null.
  static S3DSceneCustomItem* FromCast(ZSLObject* object) {
    return object ? static_cast<S3DSceneCustomItem*>(static_cast<MirelGL::S3DScene::Item*>(object)) : nullptr;
  }

  static constexpr uint32_t kCommonCount = 19;
  static constexpr uint32_t kOpacityIndex = 3;

  // The reference to object the caller hands over is released.
  S3DSceneCustomItem(LVirtualMachine* machine, LObject* object, const char16_t* keyword);
  ~S3DSceneCustomItem() override;

  // --- values by property index
  MirelGL::S3DMatrix& GetMatrix(MirelGL::S3DMatrix& out, uint32_t index) override;
  MirelGL::S3DVector& GetVector(MirelGL::S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const MirelGL::S3DMatrix& value) override;
  void SetVector(uint32_t index, const MirelGL::S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  // "プロパティ" for group 7, "基本設定" for group 0, else null.
  const char16_t* GetGroupCaption(uint32_t category) override;

  // The parent space's composition, when the parent is a space serializer.
  MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() override;
  MirelGL::S3DSceneComposer* GetComposer() override;

  uint32_t Notify(void* context, uint32_t flags) override;

  // --- events: the engine's handling, then the script's method
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;
  void OnTimer(MirelGL::S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override { ItemBasicSerializer::OnTimer(context, elapsedMs); }
  using ItemBasicSerializer::OnUpdateFrame;
  void OnUpdateFrame(double time, intptr_t argument) override;
  void OnPrepareToRender(intptr_t a, intptr_t b) override;
  void OnItemRenderEvent(MirelGL::S3DScene* scene, int32_t layer) override;
  void OnItemRenderCollision(MirelGL::S3DScene* scene, MirelGL::S3DCollision* collector) override;
  void OnItemRenderModel(MirelGL::S3DScene* scene, MirelGL::S3DRenderContextInterface* context, int32_t a,
                         int32_t b) override;
  void BeforeItemRenderModel(MirelGL::S3DScene* scene, MirelGL::S3DRenderContextInterface* context, int32_t a,
                             int32_t b) override;
  void AfterItemRenderModel(MirelGL::S3DScene* scene, MirelGL::S3DRenderContextInterface* context, int32_t a,
                            int32_t b) override;

 protected:
  // The descriptor link follows the rebuilt table.
  void OnPropertiesBuilt() override;
  // The 19 common properties' keys.
  bool IsOwnersKey(const char16_t* key) override;

 private:
  void RenderModelCall(const char16_t* method, MirelGL::S3DScene* scene,
                       MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b);

  std::unique_ptr<char16_t[]> m_keyword;
  MirelGL::PROPERTY_DESCRIPTOR_LIST m_link{};
  LClass* m_renderDeviceClass = nullptr;
  LClass* m_renderContextClass = nullptr;
  LClass* m_collisionClass = nullptr;
};

// Runtime class only: a name of this family without behaviour.
class SceneBulleteItemBulletInstance : public MSystem::SObject {
  ZSL_DECLARE_CLASS(SceneBulleteItemBulletInstance, MSystem::SObject)
};

}  // namespace Vantor
