// The script-built scene item: common properties below 19, the script's
// above; events after the engine's handling.
#include "vantor/bindings/scene/vantor_scene_custom_item.h"

#include <string>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

using MirelGL::S3DSceneComposer;
using Basic = MirelGL::S3DSceneComposer::ItemBasicSerializer;
using Parameter = MirelGL::S3DSceneComposer::Parameter;

ZSL_IMPLEMENT_NAMED_CLASS(SceneBulleteItemBulletInstance, "Vantor::SceneBulleteItemBulletInstance")

ZSLRuntimeClass S3DSceneCustomItem::m_RuntimeClass = {"Vantor::S3DSceneCustomItem", &Basic::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DSceneCustomItem::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DSceneCustomItem::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DSceneCustomItem::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || Basic::IsKindOf(rc) || rc == &S3DSceneCustomProperty::m_RuntimeClass;
}
ZSLObject* S3DSceneCustomItem::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &S3DSceneCustomProperty::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DSceneCustomProperty*>(this));
  if (rc == &m_RuntimeClass) return Basic::DynamicCast(&Basic::m_RuntimeClass);
  return Basic::DynamicCast(rc);
}

namespace {

char16_t* CopyText(const char16_t* text) {
  const std::u16string copy(text ? text : u"");
  auto* out = new char16_t[copy.size() + 1];
  std::char_traits<char16_t>::copy(out, copy.c_str(), copy.size() + 1);
  return out;
}

LClass* ClassAt(LVirtualMachine* machine, const char16_t* path) {
  return machine ? machine->GetClassByPath(path) : nullptr;
}

uint64_t Flags64(int32_t low, int32_t high) { return uint64_t(uint32_t(low)) | (uint64_t(uint32_t(high)) << 32); }

MSystem::SObject* ContextPart(MirelGL::S3DRenderContextInterface* context) {
  return context ? static_cast<MirelGL::MGLPaintContextInterface*>(context) : nullptr;
}

MSystem::SObject* CollisionPart(MirelGL::S3DCollision* collision) {
  return collision ? static_cast<MirelGL::S3DCollider*>(collision) : nullptr;
}

}  // namespace

S3DSceneCustomItem::S3DSceneCustomItem(LVirtualMachine* machine, LObject* object, const char16_t* keyword)
    : Basic(CopyText(keyword), &m_link) {
  // The serializer keeps a plain pointer to its keyword: the copy is ours.
  m_keyword.reset(const_cast<char16_t*>(GetKeyword()));
  Bind(machine, object);
  m_renderDeviceClass = ClassAt(machine, u"Quillon4.RenderDevice");
  m_renderContextClass = ClassAt(machine, u"Quillon4.RenderContext");
  m_collisionClass = ClassAt(machine, u"Quillon4.Collision");
  MirelGL::S3DScene::Item::SetItemFlags(MirelGL::S3DScene::Item::GetItemFlags() | MirelGL::S3DScene::Item::itemTimer);
  LPtr<LObject>::Release(object);
}

S3DSceneCustomItem::~S3DSceneCustomItem() = default;

void S3DSceneCustomItem::OnPropertiesBuilt() {
  m_link = MirelGL::PROPERTY_DESCRIPTOR_LIST{&ItemCommonSerializer::kItemChain, uint32_t(GetDescriptors().size()),
                                             GetDescriptors().data()};
}

bool S3DSceneCustomItem::IsOwnersKey(const char16_t* key) {
  return MirelGL::S3DPropertyListFind(&ItemCommonSerializer::kItemChain, key) >= 0;
}

// --- values

MirelGL::S3DMatrix& S3DSceneCustomItem::GetMatrix(MirelGL::S3DMatrix& out, uint32_t index) {
  if (index >= kCommonCount) return out = S3DSceneCustomProperty::GetMatrix(index - kCommonCount);
  if (index == 1) return Basic::GetMatrix(out, index);
  return out = MirelGL::S3DMatrix();
}
MirelGL::S3DVector& S3DSceneCustomItem::GetVector(MirelGL::S3DVector& out, uint32_t index) {
  if (index >= kCommonCount) return out = S3DSceneCustomProperty::GetVector(index - kCommonCount);
  return Basic::GetVector(out, index);
}
double S3DSceneCustomItem::GetScalar(uint32_t index) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::GetScalar(index - kCommonCount);
  return index == kOpacityIndex ? Basic::GetScalar(index) : 0.0;
}
int32_t S3DSceneCustomItem::GetInteger(uint32_t index) {
  if (index >= kCommonCount) return SaturatedInteger<int32_t>(S3DSceneCustomProperty::GetInteger(index - kCommonCount));
  return index == kRenderPriorityIndex ? Basic::GetInteger(index) : 0;
}
bool S3DSceneCustomItem::GetBoolean(uint32_t index) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::GetBoolean(index - kCommonCount);
  return Basic::GetBoolean(index);
}
const char16_t* S3DSceneCustomItem::GetString(uint32_t index) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::GetString(index - kCommonCount);
  return index == kItemClassIndex ? Basic::GetString(index) : nullptr;
}
uint32_t S3DSceneCustomItem::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::GetVectorX(index - kCommonCount, buffer, size);
  return Parameter::GetVectorX(buffer, size, index);
}
void S3DSceneCustomItem::SetMatrix(uint32_t index, const MirelGL::S3DMatrix& value) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetMatrix(index - kCommonCount, value);
  Basic::SetMatrix(index, value);
}
void S3DSceneCustomItem::SetVector(uint32_t index, const MirelGL::S3DVector& value) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetVector(index - kCommonCount, value);
  Basic::SetVector(index, value);
}
void S3DSceneCustomItem::SetScalar(uint32_t index, double value) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetScalar(index - kCommonCount, value);
  // Opacity: value x 256 rounded (ties to even, NaN 0), held to 0 .. 256.
  if (index == kOpacityIndex) Basic::SetScalar(index, value);
}
void S3DSceneCustomItem::SetInteger(uint32_t index, int32_t value) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetInteger(index - kCommonCount, value);
  if (index == kRenderPriorityIndex) Basic::SetInteger(index, value);
}
void S3DSceneCustomItem::SetBoolean(uint32_t index, bool value) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetBoolean(index - kCommonCount, value);
  Basic::SetBoolean(index, value);
}
void S3DSceneCustomItem::SetString(uint32_t index, const char16_t* text) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetString(index - kCommonCount, text);
  Basic::SetString(index, text);
}
uint32_t S3DSceneCustomItem::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::SetVectorX(index - kCommonCount, buffer, size);
  return Parameter::SetVectorX(index, buffer, size);
}
bool S3DSceneCustomItem::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index >= kCommonCount) return S3DSceneCustomProperty::GetChoiceList(index - kCommonCount, out);
  return Basic::GetChoiceList(index, out);
}
const char16_t* S3DSceneCustomItem::GetGroupCaption(uint32_t category) {
  switch (category) {
    case 7:
      return u"プロパティ";
    case 0:
      return u"基本設定";
    default:
      return nullptr;
  }
}

S3DSceneComposer::SpaceSerializer* S3DSceneCustomItem::GetComposition() {
  S3DSceneComposer::SpaceSerializer* parent = ItemCommonSerializer::GetParentSpace();
  return parent ? parent->GetComposition() : nullptr;
}

S3DSceneComposer* S3DSceneCustomItem::GetComposer() { return Basic::GetComposer(); }

uint32_t S3DSceneCustomItem::Notify(void* context, uint32_t flags) {
  const uint32_t result = Basic::Notify(context, flags);
  ApplyAllResources();
  return result;
}

// --- events

void S3DSceneCustomItem::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument,
                                        ZSLObject* object) {
  Basic::OnExtendNotify(message, text, argument, object);
  LSceneScriptCall(*this).String(message).String(text).ExtendData(argument, object).Call(u"onExtendNotify");
}

void S3DSceneCustomItem::OnTimer(MirelGL::S3DScene* scene, uint32_t elapsedMs) {
  Basic::OnTimer(scene, elapsedMs);
  LSceneScriptCall(*this).Object(scene).Uint(elapsedMs).Call(u"onTimer");
}

void S3DSceneCustomItem::OnUpdateFrame(double time, intptr_t argument) {
  Basic::OnUpdateFrame(time, argument);
  LSceneScriptCall(*this).Double(time).Int(int32_t(argument)).Call(u"onUpdateFrame");
}

void S3DSceneCustomItem::OnPrepareToRender(intptr_t a, intptr_t b) {
  // The item's own event and the listener's meet here (one overrider).
  S3DSceneComposer::ItemSerializer::OnPrepareToRender(a, b);
  // The run time's first word is a render context (null from the
  // composition), never a device: the device argument stays null.
  LSceneScriptCall(*this).Adopt(nullptr, m_renderDeviceClass).Uint(uint32_t(b)).Call(u"onPrepareToRender");
}

void S3DSceneCustomItem::OnItemRenderEvent(MirelGL::S3DScene* scene, int32_t layer) {
  Basic::OnItemRenderEvent(scene, layer);
  LSceneScriptCall(*this).Object(scene).Uint(uint32_t(layer)).Call(u"onItemRenderEvent");
}

void S3DSceneCustomItem::OnItemRenderCollision(MirelGL::S3DScene* scene, MirelGL::S3DCollision* collector) {
  Basic::OnItemRenderCollision(scene, collector);
  LSceneScriptCall(*this).Object(scene).Object(CollisionPart(collector), m_collisionClass).Call(u"onItemRenderCollision");
}

void S3DSceneCustomItem::RenderModelCall(const char16_t* method, MirelGL::S3DScene* scene,
                                         MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) {
  LSceneScriptCall(*this)
      .Object(scene)
      .Object(ContextPart(context), m_renderContextClass)
      .Ulong(Flags64(a, b))
      .Call(method);
}

void S3DSceneCustomItem::OnItemRenderModel(MirelGL::S3DScene* scene, MirelGL::S3DRenderContextInterface* context,
                                           int32_t a, int32_t b) {
  Basic::OnItemRenderModel(scene, context, a, b);
  RenderModelCall(u"onItemRenderModel", scene, context, a, b);
}

// The controllers' calls depend on bit 3; the script's does not.
void S3DSceneCustomItem::BeforeItemRenderModel(MirelGL::S3DScene* scene, MirelGL::S3DRenderContextInterface* context,
                                               int32_t a, int32_t b) {
  Basic::BeforeItemRenderModel(scene, context, a, b);
  RenderModelCall(u"beforeItemRenderModel", scene, context, a, b);
}

void S3DSceneCustomItem::AfterItemRenderModel(MirelGL::S3DScene* scene, MirelGL::S3DRenderContextInterface* context,
                                              int32_t a, int32_t b) {
  Basic::AfterItemRenderModel(scene, context, a, b);
  RenderModelCall(u"afterItemRenderModel", scene, context, a, b);
}

}  // namespace Vantor
