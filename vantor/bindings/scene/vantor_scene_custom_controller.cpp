// Script-built composition controllers: the property part's values, the
// events as script methods, the pose and mesh interfaces.
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"

#include <memory>
#include <string>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

using MirelGL::S3DSceneComposer;
using Controller = MirelGL::S3DSceneComposer::Controller;
using ItemSerializer = MirelGL::S3DSceneComposer::ItemSerializer;

// --- runtime classes: the controller part first, the property part (and
// a variant's interface part) for their own records

ZSLRuntimeClass SceneCustomController::m_RuntimeClass = {"Vantor::SceneCustomController", &Controller::m_RuntimeClass,
                                                         nullptr};
const ZSLRuntimeClass* SceneCustomController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SceneCustomController::GetClassName() const { return GetRuntimeClass()->m_pszClassName; }
bool SceneCustomController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DSceneCustomProperty::m_RuntimeClass;
}
ZSLObject* SceneCustomController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &S3DSceneCustomProperty::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DSceneCustomProperty*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<Controller*>(this)) : nullptr;
}

ZSLRuntimeClass ScenePoseController::m_RuntimeClass = {"Vantor::ScenePoseController",
                                                       &SceneCustomController::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ScenePoseController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ScenePoseController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool ScenePoseController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return SceneCustomController::IsKindOf(rc) || rc == &PoseInterface::m_RuntimeClass;
}
ZSLObject* ScenePoseController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &PoseInterface::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<PoseInterface*>(this));
  return SceneCustomController::DynamicCast(rc);
}

ZSLRuntimeClass SceneMeshController::m_RuntimeClass = {"Vantor::SceneMeshController",
                                                       &SceneCustomController::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* SceneMeshController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SceneMeshController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool SceneMeshController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return SceneCustomController::IsKindOf(rc) || rc == &MirelGL::S3DMeshInterface::m_RuntimeClass;
}
ZSLObject* SceneMeshController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &MirelGL::S3DMeshInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<MirelGL::S3DMeshInterface*>(this));
  return SceneCustomController::DynamicCast(rc);
}

// --- construction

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
}  // namespace

SceneCustomController::SceneCustomController(LVirtualMachine* machine, LObject* object, const char16_t* keyword)
    : Controller(CopyText(keyword)) {
  // The controller keeps a plain pointer to its keyword: the copy is ours.
  m_keyword.reset(const_cast<char16_t*>(GetKeyword()));
  Bind(machine, object);
  m_renderDeviceClass = ClassAt(machine, u"Quillon4.RenderDevice");
  m_renderContextClass = ClassAt(machine, u"Quillon4.RenderContext");
  m_collisionClass = ClassAt(machine, u"Quillon4.Collision");
  m_sceneItemClass = ClassAt(machine, u"Quillon4.SceneItem");
  LPtr<LObject>::Release(object);
}

void SceneCustomController::OnPropertiesBuilt() {
  ClearProperties();
  ReserveProperties(uint32_t(GetDescriptors().size()));
  for (const MirelGL::PROPERTY_DESCRIPTOR& descriptor : GetDescriptors()) AddProperty(descriptor);
}

SceneCustomController::~SceneCustomController() = default;

// --- values

MirelGL::S3DMatrix& SceneCustomController::GetMatrix(MirelGL::S3DMatrix& out, uint32_t index) {
  return out = S3DSceneCustomProperty::GetMatrix(index);
}
MirelGL::S3DVector& SceneCustomController::GetVector(MirelGL::S3DVector& out, uint32_t index) {
  return out = S3DSceneCustomProperty::GetVector(index);
}
double SceneCustomController::GetScalar(uint32_t index) { return S3DSceneCustomProperty::GetScalar(index); }
int32_t SceneCustomController::GetInteger(uint32_t index) {
  return SaturatedInteger<int32_t>(S3DSceneCustomProperty::GetInteger(index));
}
bool SceneCustomController::GetBoolean(uint32_t index) { return S3DSceneCustomProperty::GetBoolean(index); }
const char16_t* SceneCustomController::GetString(uint32_t index) { return S3DSceneCustomProperty::GetString(index); }
uint32_t SceneCustomController::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  return S3DSceneCustomProperty::GetVectorX(index, buffer, size);
}
void SceneCustomController::SetMatrix(uint32_t index, const MirelGL::S3DMatrix& value) {
  S3DSceneCustomProperty::SetMatrix(index, value);
}
void SceneCustomController::SetVector(uint32_t index, const MirelGL::S3DVector& value) {
  S3DSceneCustomProperty::SetVector(index, value);
}
void SceneCustomController::SetScalar(uint32_t index, double value) { S3DSceneCustomProperty::SetScalar(index, value); }
void SceneCustomController::SetInteger(uint32_t index, int32_t value) {
  S3DSceneCustomProperty::SetInteger(index, value);
}
void SceneCustomController::SetBoolean(uint32_t index, bool value) { S3DSceneCustomProperty::SetBoolean(index, value); }
void SceneCustomController::SetString(uint32_t index, const char16_t* text) {
  S3DSceneCustomProperty::SetString(index, text);
}
uint32_t SceneCustomController::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  return S3DSceneCustomProperty::SetVectorX(index, buffer, size);
}
bool SceneCustomController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  return S3DSceneCustomProperty::GetChoiceList(index, out);
}
const char16_t* SceneCustomController::GetGroupCaption(uint32_t category) {
  return category == 7 ? u"プロパティ" : nullptr;
}

S3DSceneComposer::SpaceSerializer* SceneCustomController::GetComposition() {
  ItemSerializer* owner = GetOwnerSerializer();
  return owner ? owner->GetComposition() : nullptr;
}

S3DSceneComposer* SceneCustomController::GetComposer() { return S3DSceneCustomProperty::GetComposer(); }

uint32_t SceneCustomController::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  ApplyAllResources();
  return result;
}

uint32_t SceneCustomController::ModifyBehaviorFlags(uint32_t set, uint32_t clear) {
  SetControllerFlags((GetControllerFlags() & ~clear) | set);
  return GetControllerFlags();
}

uint32_t SceneCustomController::ModifyRenderEventClasses(uint32_t set, uint32_t clear) {
  SetRenderRequest((GetRenderRequest() & ~clear) | set);
  return GetRenderRequest();
}

// --- events

namespace {

// The scene parameter part of a serializer (its engine object).
MSystem::SObject* ParameterOf(ItemSerializer* serializer) {
  return serializer ? static_cast<S3DSceneComposer::Parameter*>(serializer) : nullptr;
}

// The render context's engine object: its paint part, as the render
// bindings hold it.
MSystem::SObject* ContextPart(MirelGL::S3DRenderContextInterface* context) {
  return context ? static_cast<MirelGL::MGLPaintContextInterface*>(context) : nullptr;
}

// A collision's engine object: its collider part (the class has
// SObject more than once; casts from any part reach the whole).
MSystem::SObject* CollisionPart(MirelGL::S3DCollision* collision) {
  return collision ? static_cast<MirelGL::S3DCollider*>(collision) : nullptr;
}

uint64_t Flags64(int32_t low, int32_t high) { return uint64_t(uint32_t(low)) | (uint64_t(uint32_t(high)) << 32); }

}  // namespace

void SceneCustomController::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument,
                                           ZSLObject* object) {
  LSceneScriptCall(*this).String(message).String(text).ExtendData(argument, object).Call(u"onExtendNotify");
}

void SceneCustomController::OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) {
  // The serializer's step hands the scene as its context.
  auto* scene = static_cast<MirelGL::S3DScene*>(context);
  LSceneScriptCall(*this).Object(scene).Parameter(ParameterOf(serializer)).Uint(elapsedMs).Call(u"onTimer");
}

void SceneCustomController::OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument) {
  LSceneScriptCall(*this).Parameter(ParameterOf(serializer)).Double(time).Int(int32_t(argument)).Call(u"onUpdateFrame");
}

void SceneCustomController::OnPrepareToRender(intptr_t, intptr_t argument) {
  // The run time's first word is a render context, never a device (the
  // composition passes null there): the device argument stays null.
  LSceneScriptCall(*this).Adopt(nullptr, m_renderDeviceClass).Uint(uint32_t(argument)).Call(u"onPrepareToRender");
}

void SceneCustomController::OnRenderEvent(MirelGL::S3DScene* scene, int32_t layer, ItemSerializer* serializer) {
  LSceneScriptCall(*this).Object(scene).Uint(uint32_t(layer)).Parameter(ParameterOf(serializer)).Call(u"onRenderEvent");
}

void SceneCustomController::RenderCollision(MirelGL::S3DScene* scene, ItemSerializer* serializer,
                                            MirelGL::S3DCollision* collector) {
  LSceneScriptCall(*this)
      .Object(scene)
      .Parameter(ParameterOf(serializer))
      .Object(CollisionPart(collector), m_collisionClass)
      .Call(u"renderCollision");
}

void SceneCustomController::RenderModelCall(const char16_t* method, MirelGL::S3DScene* scene, int32_t layer,
                                            ItemSerializer* serializer, MirelGL::S3DRenderContextInterface* context,
                                            int32_t a, int32_t b) {
  LSceneScriptCall(*this)
      .Object(scene)
      .Uint(uint32_t(layer))
      .Parameter(ParameterOf(serializer))
      .Object(ContextPart(context), m_renderContextClass)
      .Ulong(Flags64(a, b))
      .Call(method);
}

void SceneCustomController::RenderModel(MirelGL::S3DScene* scene, int32_t layer, ItemSerializer* serializer,
                                        MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) {
  RenderModelCall(u"renderModel", scene, layer, serializer, context, a, b);
}
void SceneCustomController::BeforeRenderModel(MirelGL::S3DScene* scene, int32_t layer, ItemSerializer* serializer,
                                              MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) {
  RenderModelCall(u"beforeRenderModel", scene, layer, serializer, context, a, b);
}
void SceneCustomController::AfterRenderModel(MirelGL::S3DScene* scene, int32_t layer, ItemSerializer* serializer,
                                             MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) {
  RenderModelCall(u"afterRenderModel", scene, layer, serializer, context, a, b);
}

// --- pose variant

ScenePoseController::ScenePoseController(LVirtualMachine* machine, LObject* object, const char16_t* keyword)
    : SceneCustomController(machine, object, keyword),
      m_modelBufferClass(ClassAt(machine, u"Quillon4.ModelBuffer")) {}

void ScenePoseController::OnPoseTrack(MirelGL::S3DDynamicModelSerializer* serializer,
                                      MirelGL::S3DModelBuffer* modelBuffer) {
  // A model's engine object is its render-buffer part.
  MSystem::SObject* model = modelBuffer ? static_cast<MirelGL::S3DRenderBufferInterface*>(modelBuffer) : nullptr;
  LSceneScriptCall(*this)
      .Parameter(ParameterOf(serializer))
      .Object(model, m_modelBufferClass)
      .Call(u"onPoseTrack");
}

void ScenePoseController::AttachPoseLibrary(MirelGL::S3DDynamicModelSerializer*, MirelGL::S3DModelBuffer*) {}

// --- mesh variant

SceneMeshController::SceneMeshController(LVirtualMachine* machine, LObject* object, const char16_t* keyword)
    : SceneCustomController(machine, object, keyword),
      m_vertexBufferClass(ClassAt(machine, u"Quillon4.VertexBuffer")),
      m_vertexBufferArrayClass(machine && m_vertexBufferClass ? machine->GetArrayClassOf(m_vertexBufferClass)
                                                              : nullptr) {}

void SceneMeshController::MeshCall(const char16_t* method, MirelGL::S3DScene* context, ItemSerializer* item,
                                   MirelGL::S3DVertexBufferInterface* const* buffers, uint32_t count) {
  // The frame first: the machine cannot go while the array is made.
  LSceneScriptCall call(*this);
  LTaskObj* task = GetTask();
  LObject* array = task && m_vertexBufferClass ? task->m_context->NewArray(m_vertexBufferClass) : nullptr;
  if (array && buffers) {
    for (uint32_t i = 0; i < count; i++) {
      if (!buffers[i]) continue;
      // A vertex buffer's engine object is its render-buffer part.
      MSystem::SObject* part = static_cast<MirelGL::S3DRenderBufferInterface*>(buffers[i]);
      LPtr<LObject>::Release(array->SetElementAt(i, Binding::NewEngineObject(m_vertexBufferClass, part)));
    }
  }
  call.Object(context).Parameter(ParameterOf(item)).Adopt(array, m_vertexBufferArrayClass).Call(method);
}

void SceneMeshController::GenerateMesh(MirelGL::S3DScene* context, ItemSerializer* item,
                                       MirelGL::S3DVertexBufferInterface* const* buffers, uint32_t count) {
  MeshCall(u"addMesh", context, item, buffers, count);
}

void SceneMeshController::UpdateMesh(MirelGL::S3DScene* context, ItemSerializer* item,
                                     MirelGL::S3DVertexBufferInterface* const* buffers, uint32_t count) {
  MeshCall(u"updateMesh", context, item, buffers, count);
}

}  // namespace Vantor
