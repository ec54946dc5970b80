// Plug-in menu entries whose operations are script functions.
#include "vantor/bindings/scene/vantor_scene_plugin_descriptor.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "system/s_object.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

using Parameter = MirelGL::S3DSceneComposer::Parameter;

constexpr int64_t kContextBytes = 8;

LVirtualMachine* MachineOf(LFunctionObj* function) {
  return function && function->m_class ? function->m_class->GetMachine() : nullptr;
}

// The composition object a returned script object hands over (see the
// header), or null with nothing changed.
Parameter* TakeCreated(LObject* returned) {
  std::shared_ptr<LReference> reference = returned ? ReferenceOfNative(returned) : nullptr;
  MSystem::SObject* referenced = reference ? reference->GetTarget() : nullptr;
  if (!referenced) return nullptr;
  auto* holder = zsl_cast<MSystem::SSmartObject>(referenced);
  ZSLObject* target = holder ? holder->GetObject() : referenced;
  if (!target) return nullptr;
  auto* parameter = zsl_cast<Parameter>(target);
  if (!parameter) return nullptr;
  // Only an object its wrapper owned can be handed over: one the script
  // merely refers to has another owner already (a script-built object
  // handed over before is referred to plainly since).
  if (!holder) return nullptr;
  if (auto* property = zsl_cast<S3DSceneCustomProperty>(target)) {
    property->HoldScriptObject();
    return parameter;
  }
  holder->DetachObject();
  return parameter;
}

}  // namespace

LScenePluginDescriptor::LScenePluginDescriptor(const Entry& entry)
    : Descriptor(entry.identifier, entry.name ? entry.name : u"", entry.description ? entry.description : u""),
      m_create(entry.create),
      m_query(entry.query) {
  LVirtualMachine* machine = MachineOf(m_create);
  m_binding = LMachineBinding::Bind(machine, [this] { LetGo(); });
  if (machine) m_task = machine->NewTask();
}

LScenePluginDescriptor::~LScenePluginDescriptor() {
  m_binding->Unbind();
  std::lock_guard<std::recursive_mutex> lock(m_binding->Lock());
  LetGo();
}

void LScenePluginDescriptor::LetGo() {
  LFunctionObj* query = std::exchange(m_query, nullptr);
  LFunctionObj* create = std::exchange(m_create, nullptr);
  LTaskObj* task = std::exchange(m_task, nullptr);
  LPtr<LFunctionObj>::Release(query);
  LPtr<LFunctionObj>::Release(create);
  LPtr<LTaskObj>::Release(task);
}

Parameter* LScenePluginDescriptor::CreateObject(const MirelGL::S3DSCENE_PLUGIN_ENTRY*, const void* context) {
  // Held for the whole call (the entry may end meanwhile).
  const std::shared_ptr<LMachineBinding> binding = m_binding;
  std::lock_guard<std::recursive_mutex> lock(binding->Lock());
  if (!m_task || !m_create) return nullptr;
  uint8_t bytes[kContextBytes] = {};
  if (context) std::memcpy(bytes, context, kContextBytes);
  // The script may let the entry go: the call's task and function are
  // counted for it, and the entry is not touched after.
  LPtr<LTaskObj>::AddRef(m_task);
  LPtr<LFunctionObj>::AddRef(m_create);
  const LPtr<LTaskObj> task(m_task);
  const LPtr<LFunctionObj> create(m_create);
  const LValue pointer(task->m_context->NewPointer(bytes, kContextBytes));
  LContext::CallResult result = task->SyncCallFunction(create.Ptr(), &pointer, 1);
  if (result.exception) return nullptr;
  LPtr<LObject> returned = result.value.GetObject();
  return TakeCreated(returned.Ptr());
}

int32_t LScenePluginDescriptor::QueryObject(const MirelGL::S3DSCENE_PLUGIN_ENTRY*, Parameter* object) {
  const std::shared_ptr<LMachineBinding> binding = m_binding;
  std::lock_guard<std::recursive_mutex> lock(binding->Lock());
  if (!m_task || !m_query) return 0;
  const char16_t* typeName = object ? object->GetTypeName() : nullptr;
  LVirtualMachine* machine = MachineOf(m_create);
  LClass* cls = machine ? machine->GetClassByPath(typeName && *typeName ? typeName : u"Quillon4.SceneParameter")
                        : nullptr;
  // With no object the wrapper holds an empty reference.
  LObject* wrapped = object ? Binding::NewEngineObject(cls, object) : nullptr;
  if (!wrapped && cls) {
    auto* holder = new LNativeObj(cls);
    if (holder) holder->SetNativeObject(MakeReference(nullptr));
    wrapped = holder;
  }
  const LValue argument = wrapped ? LValue(wrapped) : LValue(LType(cls), nullptr);
  LPtr<LTaskObj>::AddRef(m_task);
  LPtr<LFunctionObj>::AddRef(m_query);
  const LPtr<LTaskObj> task(m_task);
  const LPtr<LFunctionObj> query(m_query);
  LContext::CallResult result = task->SyncCallFunction(query.Ptr(), &argument, 1);
  if (result.exception) return 0;
  return int32_t(uint32_t(uint64_t(result.value.AsInteger())));
}

void* LScenePluginDescriptor::CreateObject(const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  return CreateObject(entry, reinterpret_cast<const void*>(parameter));
}

int32_t LScenePluginDescriptor::RunOperation(const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) {
  return QueryObject(entry, reinterpret_cast<Parameter*>(parameter));
}

}  // namespace Vantor
