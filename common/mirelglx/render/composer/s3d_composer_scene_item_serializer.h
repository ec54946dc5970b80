// SceneItemSerializer<SceneItem>: a scene item of the run time (a light, a
// camera, a model item) and its item-common serializer in one object, the
// shape of the built-in item types "light", "camera" and "model".
//
// Rules that hold throughout:
// - The scene item part comes first, the serializer second; the
//   serializer's item is the object itself and the item's listener is the
//   serializer's listener interface (bound by the constructor).
// - The object has two object roots. Each concrete class declares its own
//   runtime class whose base is the scene item's class, and answers kind
//   tests and casts for both sides (MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER):
//   the item's chain first, then the serializer's, each cast handing out
//   the matching sub-object. Use zsl_cast to a class of one side, never to
//   the joined class.
// - Destruction runs the serializer part first, then the item leaves its
//   owner's list.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

template <class SceneItem>
class S3DSceneComposer::SceneItemSerializer : public SceneItem, public S3DSceneComposer::ItemCommonSerializer {
 public:
  using SceneItem::operator new;
  using SceneItem::operator delete;
  using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;

  SceneItemSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
      : ItemCommonSerializer(keyword, chain) {
    AttachItem(static_cast<S3DScene::Item*>(this));
  }
  ~SceneItemSerializer() override = default;

  // Both parts' frame updates and timers, told apart by their arguments;
  // the item's timer runs the serializer's step (with its render request).
  using ItemCommonSerializer::OnUpdateFrame;
  using SceneItem::OnUpdateFrame;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override {
    SceneItem::OnTimer(scene, elapsedMs);
    ItemCommonSerializer::OnTimer(scene, elapsedMs);
  }
  void OnTimer(void* context, uint32_t elapsedMs) override { ItemCommonSerializer::OnTimer(context, elapsedMs); }
  void GetParentTransform(S3DMatrix& matrix, S3DVector& position) override {
    SceneItem::GetParentTransform(matrix, position);
  }
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override {
    SceneItem::GetGlobalTransform(matrix, position);
  }
  const char16_t* GetName() override { return ItemCommonSerializer::GetName(); }
  void SetName(const char16_t* text) override { ItemCommonSerializer::SetName(text); }
  uint32_t GetItemFlags() override { return SceneItem::GetItemFlags(); }
  void SetItemFlags(uint32_t flags) override { SceneItem::SetItemFlags(flags); }

  // The serializer side as a pointer of its own (tests and callers that
  // hold the joined class).
  ItemCommonSerializer* AsSerializer() { return this; }
  S3DScene::Item* AsItem() { return this; }
};

}  // namespace MirelGL

// The runtime class of a joined class: its record (base: the scene item's
// class, creator: a default instance as its item root), the kind test over
// both chains and the cast to the matching sub-object.
#define MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER(Class, SceneItem, Name)                                       \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &SceneItem::m_RuntimeClass,                               \
                                           []() -> ZSLObject* { return static_cast<SceneItem*>(new Class); }}; \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                        \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                        \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                                  \
    return m_RuntimeClass.IsDerivedFrom(rc) ||                                                             \
           ::MirelGL::S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);           \
  }                                                                                                        \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                               \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<SceneItem*>(this));   \
    if (::MirelGL::S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))              \
      return static_cast<ZSLObject*>(static_cast<::MirelGL::S3DSceneComposer::ItemCommonSerializer*>(this)); \
    return nullptr;                                                                                        \
  }
