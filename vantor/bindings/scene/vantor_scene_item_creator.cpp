// The creator of script-built items and controllers.
#include "vantor/bindings/scene/vantor_scene_item_creator.h"

#include <mutex>
#include <utility>
#include <vector>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"
#include "system/s_object.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LSceneItemCreator, "Vantor::LSceneItemCreator")

namespace {
constexpr uint32_t kPublicAccess = 1;
}  // namespace

LSceneItemCreator::LSceneItemCreator(LClass* cls) : m_class(cls) {
  LPtr<LClass>::AddRef(m_class);
  LVirtualMachine* machine = m_class ? m_class->GetMachine() : nullptr;
  m_binding = LMachineBinding::Bind(machine, [this] { LetGo(); });
  if (!m_class) return;
  // The class's own public "<init>" without arguments (not an inherited
  // one).
  const LFunctionTable& table = m_class->GetFunctionTable();
  const int32_t index = table.FindFunction(u"<init>", std::vector<LType>(), m_class, kPublicAccess);
  if (index < 0) return;
  m_constructor = table.GetFunctionAt(index);
  if (m_constructor && machine) m_task = machine->NewTask();
}

LSceneItemCreator::~LSceneItemCreator() {
  m_binding->Unbind();
  std::lock_guard<std::recursive_mutex> lock(m_binding->Lock());
  LetGo();
}

void LSceneItemCreator::LetGo() {
  LTaskObj* task = std::exchange(m_task, nullptr);
  LFunctionObj* constructor = std::exchange(m_constructor, nullptr);
  LClass* cls = std::exchange(m_class, nullptr);
  LPtr<LTaskObj>::Release(task);
  LPtr<LFunctionObj>::Release(constructor);
  LPtr<LClass>::Release(cls);
}

MirelGL::S3DSceneComposer::Parameter* HeldScriptBuiltObject(LObject* object) {
  std::shared_ptr<LReference> reference = object ? ReferenceOfNative(object) : nullptr;
  MSystem::SObject* referenced = reference ? reference->GetTarget() : nullptr;
  // A holder stands for the object it owns.
  auto* holder = referenced ? zsl_cast<MSystem::SSmartObject>(referenced) : nullptr;
  ZSLObject* target = holder ? holder->GetObject() : referenced;
  if (!target) return nullptr;
  auto* property = zsl_cast<S3DSceneCustomProperty>(target);
  auto* result = zsl_cast<MirelGL::S3DSceneComposer::Parameter>(target);
  if (!property || !result) return nullptr;
  property->HoldScriptObject();
  return result;
}

MirelGL::S3DSceneComposer::Parameter* LSceneItemCreator::CreateObject() {
  // Held for the whole creation (the creator may end meanwhile): the
  // machine's release waits for it.
  const std::shared_ptr<LMachineBinding> binding = m_binding;
  std::lock_guard<std::recursive_mutex> lock(binding->Lock());
  if (!m_class) return nullptr;
  // The constructor may let the creator go (its owner deletes it): what
  // the call uses is counted for it, and the creator is not touched after.
  LPtr<LClass>::AddRef(m_class);
  const LPtr<LClass> cls(m_class);
  LPtr<LObject> object(cls->NewInstance());
  if (!object) return nullptr;
  if (m_constructor && m_task) {
    LPtr<LFunctionObj>::AddRef(m_constructor);
    LPtr<LTaskObj>::AddRef(m_task);
    const LPtr<LFunctionObj> constructor(m_constructor);
    const LPtr<LTaskObj> task(m_task);
    const LValue self(LType(cls.Ptr()), object);
    LContext::CallResult result = task->SyncCallFunction(constructor.Ptr(), &self, 1);
    // Reported; creation goes on with what the constructor attached.
    if (result.exception)
      ReportScriptException(MirelGL::S3DSceneComposer::GetCurrentComposer(), result.exception.Ptr());
  }
  return HeldScriptBuiltObject(object.Ptr());
}

}  // namespace Vantor
