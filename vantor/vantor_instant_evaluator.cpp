#include "vantor/vantor_instant_evaluator.h"

#include <algorithm>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LInstantEvaluator, "Vantor::LInstantEvaluator")

namespace {

constexpr const char16_t* kTimedOutMessage = u"評価が制限時間を過ぎたため中断しました";

// The declared return type of each kind; false: none (the compiler
// decides from the expression).
bool ResultTypeOf(int32_t kind, LClass* resultClass, LType& type) {
  switch (kind) {
    case LInstantEvaluator::kindBoolean:
      type = LType(typeBoolean);
      return true;
    case LInstantEvaluator::kindLong:
      type = LType(typeInt64);
      return true;
    case LInstantEvaluator::kindDouble:
      type = LType(typeDouble);
      return true;
    case LInstantEvaluator::kindObject:
      // Without a class the compiler decides: a declared object type of no
      // class is the compiler's void, which refuses every value.
      if (!resultClass) return false;
      type = LType(resultClass);
      return true;
    default:
      return false;
  }
}

}  // namespace

LPtr<LFunctionObj> LInstantEvaluator::HeldFunction() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_function;
}

void LInstantEvaluator::ReplaceFunction(LPtr<LFunctionObj> function) {
  std::lock_guard<std::mutex> lock(m_lock);
  LFunctionObj* old = m_function.Detach();
  m_function = function.Detach();
  function = old;  // released by the parameter, after the lock
}

void LInstantEvaluator::ReplaceLastException(LPtr<LObject> exception) {
  std::lock_guard<std::mutex> lock(m_lock);
  LObject* old = m_lastException.Detach();
  m_lastException = exception.Detach();
  exception = old;  // released by the parameter, after the lock
}

namespace {

// The call's value, or null; its exception (or null) becomes the last one.
LValue TakeResult(LVirtualMachine* machine, LContext::CallResult& result, LPtr<LObject>& exception) {
  if (result.timedOut && !result.exception && machine)
    result.exception = LPtr<LObject>(new LExceptionObj(machine->GetExceptionClassAs(u"Exception"), kTimedOutMessage));
  exception = result.exception;
  if (result.exception || result.timedOut) return LValue();
  return result.value;
}

}  // namespace

namespace {

// Null, or a class of machine or of a machine sharing its built-in classes
// (a machine made from another, and that one). A class of an unrelated
// machine would stay in the compiled function past that machine's release.
bool UsableOn(LVirtualMachine& machine, const LClass* cls) {
  if (!cls) return true;
  LVirtualMachine* owner = cls->GetMachine();
  return owner == &machine || (owner && owner->GetFunctionClass() == machine.GetFunctionClass());
}

}  // namespace

bool LInstantEvaluator::CompileExpression(const char16_t* text, LClass* thisClass, int32_t kind,
                                          LClass* resultClass) {
  LType resultType;
  const bool typed = ResultTypeOf(kind, resultClass, resultType);
  if (!m_vm) return false;
  if (!UsableOn(*m_vm, thisClass) || (typed && !UsableOn(*m_vm, resultType.m_class))) return false;
  LString messages;
  LPtr<LFunctionObj> function = LCompiler::CompileExpressionAsFunc(
      *m_vm, LString(text ? text : u""), thisClass, &messages, typed ? &resultType : nullptr);
  if (!messages.empty()) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.Append(messages.c_str(), static_cast<uint32_t>(messages.size()));
  }
  if (!function) return false;
  ReplaceFunction(std::move(function));
  return true;
}

bool LInstantEvaluator::CompileFunction(const char16_t* text, LClass* thisClass) {
  if (!m_vm || !UsableOn(*m_vm, thisClass)) return false;
  LString messages;
  LPtr<LFunctionObj> function =
      LCompiler::CompileStatementsAsFunc(*m_vm, LString(text ? text : u""), LType(), thisClass, &messages);
  if (!messages.empty()) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.Append(messages.c_str(), static_cast<uint32_t>(messages.size()));
  }
  if (!function) return false;
  ReplaceFunction(std::move(function));
  return true;
}

bool LInstantEvaluator::Compile(const char16_t* text) {
  ReplaceFunction(LPtr<LFunctionObj>());
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.SetString(u"");
  }
  return CompileExpression(text, nullptr, -1, nullptr);
}

bool LInstantEvaluator::PrepareFunction(LFunctionObj* function, LClass*) {
  if (!function || !m_vm) return false;
  // A function of this machine: its class is the machine's (a child
  // machine shares its parent's built-in Function class).
  LClass* cls = function->m_class;
  if (!cls || (cls->GetMachine() != m_vm && cls != m_vm->GetFunctionClass())) return false;
  LPtr<LFunctionObj>::AddRef(function);
  ReplaceFunction(LPtr<LFunctionObj>(function));
  return true;
}

namespace {

LClass* OwnerOf(const LFunctionObj* function) {
  return function && function->m_prototype ? function->m_prototype->m_ownerClass : nullptr;
}

}  // namespace

LClass* LInstantEvaluator::GetThisClass() const { return OwnerOf(HeldFunction().Ptr()); }

namespace {

// The argument of a run: thisObject cast to the owner class (cast), or
// as it is, when the function has an owner and an object is given.
int32_t ThisArgument(LClass* owner, LObject* thisObject, bool cast, LValue& argument) {
  if (!owner || !thisObject) return 0;
  if (cast) {
    argument = LValue(LType(owner), thisObject->CastClass(owner));
  } else {
    LPtr<LObject>::AddRef(thisObject);
    argument = LValue(LType(owner), thisObject);
  }
  return 1;
}

}  // namespace

// The run holds its function: a compilation on another thread may replace
// the evaluator's meanwhile.
LValue LInstantEvaluator::Evaluate(LContext* context, LObject* thisObject) {
  if (!context) return LValue();
  const LPtr<LFunctionObj> function = HeldFunction();
  if (!function) return LValue();
  LValue argument;
  const int32_t count = ThisArgument(OwnerOf(function.Ptr()), thisObject, true, argument);
  LContext::CallResult result = context->SyncCallFunction(function.Ptr(), &argument, count, m_timeLimitMs);
  LPtr<LObject> exception;
  LValue value = TakeResult(m_vm, result, exception);
  ReplaceLastException(std::move(exception));
  return value;
}

LValue LInstantEvaluator::Evaluate(LTaskObj* task, LObject* thisObject) {
  if (!task) return LValue();
  const LPtr<LFunctionObj> function = HeldFunction();
  if (!function) return LValue();
  LValue argument;
  const int32_t count = ThisArgument(OwnerOf(function.Ptr()), thisObject, true, argument);
  // The task is current for the call and the previous one comes back on
  // every way out (SyncCallFunction's scope).
  LContext::CallResult result = task->SyncCallFunction(function.Ptr(), &argument, count, m_timeLimitMs);
  LPtr<LObject> exception;
  LValue value = TakeResult(m_vm, result, exception);
  ReplaceLastException(std::move(exception));
  return value;
}

bool LInstantEvaluator::EvaluateAsBoolean(LTaskObj* task, LObject* thisObject) {
  return Evaluate(task, thisObject).AsBoolean();
}

int64_t LInstantEvaluator::EvaluateAsInteger(LTaskObj* task, LObject* thisObject) {
  return Evaluate(task, thisObject).AsInteger();
}

double LInstantEvaluator::EvaluateAsDouble(LTaskObj* task, LObject* thisObject) {
  return Evaluate(task, thisObject).AsDouble(0.0);
}

MSystem::SString LInstantEvaluator::EvaluateAsString(LTaskObj* task, LObject* thisObject) {
  LString text;
  Evaluate(task, thisObject).AsString(text);
  // By length: a character 0 inside the text ended it before.
  const size_t length = std::min<size_t>(text.size(), INT32_MAX);
  return MSystem::SString(text.c_str(), static_cast<int32_t>(length));
}

LPtr<LObject> LInstantEvaluator::EvaluateAsObject(LTaskObj* task, LObject* thisObject) {
  const LValue value = Evaluate(task, thisObject);
  if (value.m_type.m_code <= typeDouble) return LPtr<LObject>();
  return value.GetObject();
}

void LInstantEvaluator::EvaluateAndDiscard(LTaskObj* task, LObject* thisObject) { Evaluate(task, thisObject); }

bool LInstantEvaluator::BeginEvaluate(LTaskObj* task, LObject* thisObject) {
  if (!task) return true;
  const LPtr<LFunctionObj> function = HeldFunction();
  if (!function) return true;
  LValue argument;
  const int32_t count = ThisArgument(OwnerOf(function.Ptr()), thisObject, false, argument);
  return task->BeginCall(function.Ptr(), &argument, count);
}

}  // namespace Vantor
