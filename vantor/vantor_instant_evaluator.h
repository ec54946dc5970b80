// An expression or a few statements compiled once on a machine and run many
// times, with the messages of the last compilation and the exception of the
// last evaluation; and the value record of the scene layers, holding either
// a Kavren object reference or a Vantor value.
//
// Teardown releases the last exception, frees the messages, releases the
// function, and then the base clears the references still pointing at the
// evaluator (the field order gives exactly that). The machine is not owned.
#pragma once
#include <cstdint>

#include "kavren/ks_reference.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LContext;
class LTaskObj;
class LVirtualMachine;

class LInstantEvaluator : public MSystem::SObject {
  ZSL_DECLARE_CLASS(LInstantEvaluator, MSystem::SObject)
 public:
  // Without a machine nothing can be compiled.
  explicit LInstantEvaluator(LVirtualMachine* machine) : m_vm(machine) {}
  LInstantEvaluator(const LInstantEvaluator&) = delete;
  LInstantEvaluator& operator=(const LInstantEvaluator&) = delete;
  ~LInstantEvaluator() override = default;

  // A value kept by the scene layers: kind -1 nothing, 0 the Kavren
  // reference is held, 1 the value is held. The value goes first, then the
  // Kavren reference.
  struct Result {
    enum Kind : int32_t { kindEmpty = -1, kindEngineRef = 0, kindValue = 1 };
    int32_t m_kind = kindEmpty;
    Kavren::ReleaseObjectRef m_engineRef;
    LValue m_value;
  };

  // Compiles text (null: empty) as an expression of the machine into the
  // function: true; false (no function) with the compiler's lines in the
  // messages, also without a machine.
  bool Compile(const char16_t* text);
  // The function run to its end on context: its value; the null value
  // without a function or context, or when the call raised (the exception
  // becomes the last one).
  LValue Evaluate(LContext* context);
  LValue Evaluate(LTaskObj* task);

  LVirtualMachine* m_vm;
  LPtr<LFunctionObj> m_function;
  MSystem::SString m_messages;
  LPtr<LObject> m_lastException;
};

}  // namespace Vantor
