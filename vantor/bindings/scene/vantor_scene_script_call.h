// The calling frame of the script-built scene classes: arguments built as
// script values (engine objects wrapped in script classes), a method of
// the script object called in the property part's task, and a thrown
// exception reported to the trace and the composer.
//
// Invariants:
// - Every wrapper the frame makes is released after the call; the script
//   may keep its own references.
// - A class the machine lacks turns that argument into a null object.
// - The call runs synchronously in the task, which the thread makes its
//   current task for the call (the task's own execution lock keeps two
//   threads out of one task).
// - The part's machine binding is held, locked, from the frame's making to
//   its end: a release of the machine on another thread waits for the
//   call, and a part whose machine went (no task) builds and calls
//   nothing (its classes may be gone).
// - The task and the script object are counted for the call: a handler
//   that deletes the item or controller (disposing of the object that
//   owns it) ends its call cleanly, and the deleted part is not touched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "system/s_object.h"
#include "vantor/vantor_type.h"

namespace MirelGL {
class S3DScene;
class S3DSceneComposer;
}  // namespace MirelGL

namespace Vantor {

class LClass;
class LMachineBinding;
class LObject;
class LVirtualMachine;
class S3DSceneCustomProperty;

// The path of the script class an engine object names itself by (scene
// parameters by their type name, sprites by their script class name, the
// scene "Quillon4.Scene"); empty when it names none.
std::u16string ScriptClassPathOf(MSystem::SObject* object);

class LSceneScriptCall {
 public:
  explicit LSceneScriptCall(S3DSceneCustomProperty& part);
  LSceneScriptCall(const LSceneScriptCall&) = delete;
  LSceneScriptCall& operator=(const LSceneScriptCall&) = delete;

  LSceneScriptCall& Uint(uint32_t value);
  LSceneScriptCall& Int(int32_t value);
  LSceneScriptCall& Ulong(uint64_t value);
  LSceneScriptCall& Double(double value);
  LSceneScriptCall& String(const char16_t* text);
  // An engine object in the class of its own script name, else in fixed
  // (either may be null: a null object then).
  LSceneScriptCall& Object(MSystem::SObject* object, LClass* fixed = nullptr);
  // A scene parameter in the class of its type name
  // ("Quillon4.SceneParameter" when it has none).
  LSceneScriptCall& Parameter(MSystem::SObject* parameter);
  // The data of an extended notification: count bytes (checked as a
  // script byte count) copied from object when it is a byte buffer that
  // holds them, as a Pointer, then the count as ulong; a Pointer that
  // cannot be made is null.
  LSceneScriptCall& ExtendData(intptr_t count, ZSLObject* object);
  // A script object handed over (its reference adopted).
  LSceneScriptCall& Adopt(LObject* object, LClass* typeClass);

  // Calls the method; an exception is reported. True when the call
  // returned without one.
  bool Call(const char16_t* method);

 private:
  // Whether the part still has its machine (its task).
  bool Live() const;

  S3DSceneCustomProperty& m_part;
  std::shared_ptr<LMachineBinding> m_binding;
  std::unique_lock<std::recursive_mutex> m_lock;
  std::vector<LValue> m_values;
};

// "exception:%s\n" to the trace, and to composer (null: nobody) as a
// script error with the thrown file and line (none and 0 when unknown),
// column 0.
void ReportScriptException(MirelGL::S3DSceneComposer* composer, LObject* exception);

}  // namespace Vantor
