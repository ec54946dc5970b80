// The calling frame of script-built items and controllers.
#include "vantor/bindings/scene/vantor_scene_script_call.h"

#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_byte_buffer.h"
#include "system/s_string.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

constexpr const char16_t* kSceneParameterPath = u"Quillon4.SceneParameter";
constexpr const char16_t* kScenePath = u"Quillon4.Scene";

LClass* ClassAt(LVirtualMachine* machine, const std::u16string& path) {
  return machine && !path.empty() ? machine->GetClassByPath(path) : nullptr;
}

}  // namespace

std::u16string ScriptClassPathOf(MSystem::SObject* object) {
  if (!object) return {};
  if (auto* parameter = zsl_cast<MirelGL::S3DSceneComposer::Parameter>(object)) {
    const char16_t* name = parameter->GetTypeName();
    return name ? std::u16string(name) : std::u16string();
  }
  if (auto* sprite = zsl_cast<MirelGL::MGLSprite>(object)) {
    std::u16string path;
    if (const char* name = sprite->GetScriptClassName())
      for (const char* c = name; *c; c++) path.push_back(char16_t(uint8_t(*c)));
    return path;
  }
  if (zsl_cast<MirelGL::S3DScene>(object)) return kScenePath;
  return {};
}

LSceneScriptCall::LSceneScriptCall(S3DSceneCustomProperty& part) : m_part(part), m_binding(part.GetBinding()) {
  if (m_binding) m_lock = std::unique_lock<std::recursive_mutex>(m_binding->Lock());
}

bool LSceneScriptCall::Live() const { return m_part.GetTask() != nullptr; }

LSceneScriptCall& LSceneScriptCall::Uint(uint32_t value) {
  m_values.emplace_back(typeUint32, uint64_t(value));
  return *this;
}

LSceneScriptCall& LSceneScriptCall::Int(int32_t value) {
  m_values.emplace_back(typeInt32, uint64_t(int64_t(value)));
  return *this;
}

LSceneScriptCall& LSceneScriptCall::Ulong(uint64_t value) {
  m_values.emplace_back(typeUint64, value);
  return *this;
}

LSceneScriptCall& LSceneScriptCall::Double(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  m_values.emplace_back(typeDouble, bits);
  return *this;
}

LSceneScriptCall& LSceneScriptCall::String(const char16_t* text) {
  LTaskObj* task = m_part.GetTask();
  LObject* string = task ? task->m_context->NewString(text ? text : u"") : nullptr;
  m_values.emplace_back(string);
  return *this;
}

LSceneScriptCall& LSceneScriptCall::Adopt(LObject* object, LClass* typeClass) {
  if (!Live()) {
    LPtr<LObject>::Release(object);
    return *this;
  }
  if (object) m_values.emplace_back(object);
  else m_values.emplace_back(LType(typeClass), nullptr);
  return *this;
}

LSceneScriptCall& LSceneScriptCall::ExtendData(intptr_t count, ZSLObject* object) {
  if (!Live()) return *this;
  LTaskObj* task = m_part.GetTask();
  LVirtualMachine* machine = m_part.GetMachine();
  // Typed as the declarations' uint8* so that the method is found by it.
  LClass* pointerClass = machine ? machine->GetPointerClassOf(LType(typeUint8)) : nullptr;
  LObject* pointer = nullptr;
  const int64_t bytes = Binding::RequireBytes(int64_t(count), 1);
  auto* buffer = dynamic_cast<MSystem::SByteBuffer*>(object);
  if (task && pointerClass && bytes >= 0 && (bytes == 0 || (buffer && buffer->GetLength() >= uint64_t(bytes)))) {
    auto storage = bytes ? std::make_shared<LArrayBufStorage>(buffer->GetData(), size_t(bytes))
                         : std::make_shared<LArrayBufStorage>(size_t(0));
    auto* view = storage->size() == size_t(bytes) ? new LPointerObj(pointerClass) : nullptr;
    if (view) view->SetPointer(std::move(storage), 0, uint32_t(bytes));
    pointer = view;
  }
  if (pointer) m_values.emplace_back(LType(pointerClass), LPtr<LObject>(pointer));
  else m_values.emplace_back(LType(pointerClass), nullptr);
  return Ulong(uint64_t(count));
}

LSceneScriptCall& LSceneScriptCall::Object(MSystem::SObject* object, LClass* fixed) {
  if (!Live()) return *this;
  LClass* cls = ClassAt(m_part.GetMachine(), ScriptClassPathOf(object));
  if (!cls) cls = fixed;
  return Adopt(Binding::NewEngineObject(cls, object), cls);
}

LSceneScriptCall& LSceneScriptCall::Parameter(MSystem::SObject* parameter) {
  if (!Live()) return *this;
  std::u16string path = ScriptClassPathOf(parameter);
  if (path.empty()) path = kSceneParameterPath;
  LClass* cls = ClassAt(m_part.GetMachine(), path);
  return Adopt(Binding::NewEngineObject(cls, parameter), cls);
}

bool LSceneScriptCall::Call(const char16_t* method) {
  // The handler may delete the part (a script disposing of the item or
  // controller its object owns): the task and the object are counted for
  // the call, and the part is asked for its composer only while it lives.
  LTaskObj* task = m_part.GetTask();
  LObject* object = m_part.GetScriptObject();
  if (!task || !object) return false;
  LPtr<LTaskObj>::AddRef(task);
  LPtr<LObject>::AddRef(object);
  const LPtr<LTaskObj> heldTask(task);
  const LPtr<LObject> heldObject(object);
  const std::weak_ptr<const bool> alive = m_part.GetLifeToken();
  MirelGL::S3DSceneComposer* composer = m_part.GetComposer();
  LContext::CallResult result =
      task->SyncCallFunctionAs(object, method, m_values.data(), int32_t(m_values.size()));
  m_values.clear();
  if (!result.exception) return true;
  if (!alive.expired()) composer = m_part.GetComposer();
  ReportScriptException(composer, result.exception.Ptr());
  return false;
}

void ReportScriptException(MirelGL::S3DSceneComposer* composer, LObject* exception) {
  LString text;
  if (exception) exception->AsString(text);
  if (HasTraceSink()) TraceOutput("exception:%s\n", text.ToMultiByte().c_str());
  if (!composer) return;
  LString file;
  LStringParser::LineInfo position{};
  auto* thrown = dynamic_cast<LExceptionObj*>(exception);
  const bool known = thrown && thrown->GetThrownSource(file, position);
  composer->ReportScriptError(text.c_str(), known ? file.c_str() : nullptr, known ? int32_t(position.line) : 0, 0);
}

}  // namespace Vantor
