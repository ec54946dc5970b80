// An expression or a few statements compiled once on a machine and run many
// times, with the messages of the last compilation and the exception of the
// last evaluation; and the value record of the scene layers, holding either
// a Kavren object reference or a Vantor value.
//
// Teardown releases the last exception, frees the messages, releases the
// function, and then the base clears the references still pointing at the
// evaluator (the field order gives exactly that). The machine is not owned.
//
// Threads may share an evaluator: the function and the last exception are
// exchanged under m_lock, and each run holds its own reference to the
// function it runs, so a compilation replacing it while another thread
// runs it leaves that run whole. Code outside that writes the fields
// directly does so while no other thread uses the evaluator.
#pragma once
#include <cstdint>
#include <mutex>

#include "kavren/ks_reference.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LClass;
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

  // Return-type kinds of CompileExpression; any other value leaves the
  // type to the compiler (callers pass -1 or 4).
  enum ResultKind : int32_t { kindBoolean = 1, kindLong = 2, kindDouble = 3, kindObject = 5 };

  // Compiles text (null: empty) as an expression in the scope of thisClass
  // (null: none; the function then takes that object as its receiver),
  // returning the kind's type (kind 5: an object of resultClass, or of no
  // class when that is null). The compiler's lines are appended to the
  // messages, also on success; the function replaces the old one only on
  // success. False without a machine, or for a class of a machine that
  // shares nothing with the evaluator's (nothing changes).
  bool CompileExpression(const char16_t* text, LClass* thisClass, int32_t kind, LClass* resultClass);
  // Compiles text (null: empty) as the statements of a function body
  // returning nothing, in the scope of thisClass (null: none). As for
  // CompileExpression, the compiler's lines are appended to the messages
  // and a failure keeps the old function.
  bool CompileFunction(const char16_t* text, LClass* thisClass);
  // Empties the function and the messages, then CompileExpression with
  // the expression's own type and no class of "this".
  bool Compile(const char16_t* text);
  // The given function object (compiled on the evaluator's machine)
  // becomes the compiled function: true. Null, or one of another machine:
  // false and nothing changes. thisClass is not used: the function's own
  // prototype names its owner.
  bool PrepareFunction(LFunctionObj* function, LClass* thisClass);
  // The class the compiled function expects as "this" (its prototype's
  // owner); null also when nothing is compiled.
  LClass* GetThisClass() const;

  // The function run to its end on context or task (made the thread's
  // current task for the call, the previous one restored on every way
  // out): its value. With an owner class and thisObject, the one argument
  // is thisObject cast to that class (null when the cast fails); else no
  // argument. Without a function or a context/task: the null value, the
  // last exception kept. Otherwise the run's exception (or null) replaces
  // the last one; a throwing run gives the null value. A run past the time
  // limit is aborted: the null value, with an "Exception" saying so.
  LValue Evaluate(LContext* context, LObject* thisObject = nullptr);
  LValue Evaluate(LTaskObj* task, LObject* thisObject = nullptr);
  // Evaluate, then the value converted (a throwing run: false, 0, 0.0, "",
  // null).
  bool EvaluateAsBoolean(LTaskObj* task, LObject* thisObject);
  int64_t EvaluateAsInteger(LTaskObj* task, LObject* thisObject);
  double EvaluateAsDouble(LTaskObj* task, LObject* thisObject);
  MSystem::SString EvaluateAsString(LTaskObj* task, LObject* thisObject);
  // The object of a value whose type code is above 10 (one reference
  // held by the result), else null.
  LPtr<LObject> EvaluateAsObject(LTaskObj* task, LObject* thisObject);
  void EvaluateAndDiscard(LTaskObj* task, LObject* thisObject);
  // Begins the function as the task's running call (thisObject passed
  // uncast as the argument when the function has an owner class) instead
  // of waiting for it: whether the call already ended. Without a function
  // or a task: true, nothing runs.
  bool BeginEvaluate(LTaskObj* task, LObject* thisObject);

  // The longest one evaluation runs, in milliseconds (negative: no limit).
  int64_t m_timeLimitMs = -1;
  LVirtualMachine* m_vm;
  LPtr<LFunctionObj> m_function;
  MSystem::SString m_messages;
  LPtr<LObject> m_lastException;

 private:
  // The function with a reference of the caller's own.
  LPtr<LFunctionObj> HeldFunction() const;
  // The function becomes this one (null: none); the old one is released
  // after the lock.
  void ReplaceFunction(LPtr<LFunctionObj> function);
  // A run's exception (or null) replaces the last one.
  void ReplaceLastException(LPtr<LObject> exception);
  // Messages, function and last exception change under it.
  mutable std::mutex m_lock;
};

}  // namespace Vantor
