// Calls: the arguments checked against the callee's prototype, laid out in
// the argument area with their defaults, the call word and the returned
// value; calls of functions evaluable at compile time over constants are
// run at once in a temporary context. Also the access level the code being
// compiled has towards a class.
#include <memory>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

LString PrintNameOf(const LFunctionObj* function) {
  LString name;
  if (function) function->GetPrintName(name);
  return name;
}

// The empty value: a constant null of the void type.
LCompiler::XValue EmptyValue() { return std::make_shared<LExprValue>(); }

// A default copied for one call: an object is cloned, so a default object
// is never shared with the callee.
LValue CopyDefault(const LValue& value) {
  LValue copy = value;
  if (value.m_type.m_code > typeDouble && value.m_object) {
    LPtr<LObject> clone(value.m_object->CloneObject());
    copy.m_object = clone;
    // The slot must name the clone as well; left alone it would still hold the default object's
    // address.
    copy.m_slot = reinterpret_cast<uint64_t>(clone.Ptr());
  }
  return copy;
}

// The thread's current context for one compile-time call, put back on
// every way out.
class CallContext {
 public:
  // m_saved is declared before m_context, so the thread's context is read before the temporary one
  // is created and made current.
  explicit CallContext(LVirtualMachine* machine)
      : m_saved(LContext::GetCurrent()), m_context(std::make_unique<LContext>(machine, 32)) {
    m_context->SetCurrent();
  }
  // The saved context becomes current again before the temporary one is destroyed, so the thread's
  // current context never points at a destroyed one.
  ~CallContext() {
    LContext::SetCurrent(m_saved);
    m_context.reset();
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  LContext& Get() { return *m_context; }

 private:
  LContext* m_saved;
  std::unique_ptr<LContext> m_context;
};

}  // namespace

LString LCompiler::TypeListText(const std::vector<LType>& types) {
  LString text;
  for (size_t i = 0; i < types.size(); i++) {
    if (i) text += u",";
    text += TypeName(types[i]);
  }
  return text;
}

// Type codes up to typeDouble carry no class and give null. For the rest, a pointed-to structure
// class takes precedence over the type's own class.
LClass* LCompiler::ClassOfValue(const XValue& value) {
  if (!value) return nullptr;
  const LType& type = value->m_value.m_type;
  if (type.m_code <= typeDouble) return nullptr;
  if (LClass* structure = type.GetPointedStructureClass()) return structure;
  return type.GetClass();
}

// Walks from the innermost nest outwards and stops at the first variable named "this", so an inner
// one hides an outer one. Null means that the code being compiled has no such variable, or that
// there is no compile context.
LClass* LCompiler::GetThisClass() const {
  if (!m_pCtx) return nullptr;
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (!nest->m_pLocalVars) continue;
    if (auto variable = nest->m_pLocalVars->GetLocalVarAs(u"this")) {
      return ClassOfValue(std::static_pointer_cast<LExprValue>(variable));
    }
  }
  return nullptr;
}

// Gives 3 for code of the class itself, 2 for code of a class that is an instance of cls, and 1
// for everything else, including code without a "this" and a null cls.
int32_t LCompiler::AccessLevelOf(LClass* cls) const {
  LClass* self = GetThisClass();
  if (!self || !cls) return 1;
  if (self == cls) return 3;
  return self->IsInstanceOf(cls) == 1 ? 2 : 1;
}

// Levels 0 and 1 pass without a look at the class. Code in a derived class has level 2 towards its
// base, so a member of level 2 is open to it and one of level 3 is not.
bool LCompiler::CanAccess(LClass* cls, uint32_t level) const {
  return level <= 1 || level <= uint32_t(AccessLevelOf(cls));
}

// Gives at most one warning per call, however many variables of the enclosing nests hold fetched
// addresses.
void LCompiler::WarnFetchAddrInCall() {
  if (!m_pCtx) return;
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (!nest->m_pLocalVars) continue;
    for (const auto& entry : nest->m_pLocalVars->m_variables) {
      if (entry.second && entry.second->m_value.m_type.IsFetchAddr()) {
        OnWarning(msgCallInFetchAddr, 1, nullptr, nullptr);
        return;
      }
    }
  }
}

void LCompiler::CompileFunctionCall(XValue& result, LFunctionObj* function, const std::vector<XValue>& arguments,
                                    const XValue& thisValue) {
  CompileCall(result, function, arguments, thisValue, nullptr, -1);
}

void LCompiler::CompileVirtualCall(XValue& result, const XValue& thisValue, LClass* cls, int32_t index,
                                   const std::vector<XValue>& arguments) {
  // The smart pointer keeps the table's function referenced until CompileCall returns. A null
  // class takes the same error path as an index without a function.
  LPtr<LFunctionObj> function(cls ? cls->m_functionTable.GetFunctionAt(index) : nullptr);
  if (!function) {
    OnError(msgArgumentMismatch, u"", TypeListText({}).c_str());
    result = thisValue;
    return;
  }
  CompileCall(result, function.Ptr(), arguments, thisValue, cls, index);
}

// Checks run first, then one of two ways is taken: the call is evaluated now and leaves a
// constant, or its arguments, call word and result are emitted. A failed check hands back
// thisValue as the result, while a failed argument layout gives the empty value. A non-null
// virtualClass selects the virtual call word with index; otherwise index is unused.
void LCompiler::CompileCall(XValue& result, LFunctionObj* function, const std::vector<XValue>& arguments,
                            const XValue& thisValue, LClass* virtualClass, int32_t index) {
  // The prototype is held for the call's compilation.
  std::shared_ptr<LPrototype> prototype = function ? function->m_prototype : nullptr;
  std::vector<LType> types;
  types.reserve(arguments.size());
  for (const XValue& argument : arguments) {
    // A missing argument record would leave its word out of the layout.
    if (!argument) {
      OnError(msgExpressionFailed, nullptr, nullptr);
      result = thisValue;
      return;
    }
    types.push_back(argument->m_value.m_type);
  }
  // The argument types are taken before any conversion, so the prototype is matched against what
  // the caller wrote.
  if (!prototype || !prototype->IsCallableWith(types)) {
    OnError(msgArgumentMismatch, PrintNameOf(function).c_str(), TypeListText(types).c_str());
    result = thisValue;
    return;
  }
  if (prototype->m_modifiers & modifierDeprecated)
    OnWarning(msgDeprecatedFunction, 3, PrintNameOf(function).c_str(), nullptr);

  // One value that is not constant is enough to make this an emitted call. Without a "this" and
  // without arguments, the function's m_constExpr alone decides.
  bool constant = function->m_constExpr != 0 && (!thisValue || thisValue->IsConstExpr());
  for (const XValue& argument : arguments) constant = constant && argument->IsConstExpr();
  if (constant) {
    EvaluateCallAtCompileTime(result, function, arguments, thisValue);
    return;
  }
  // The layout has to be in place before the call word, and the result can only be pushed after
  // it.
  if (!PushCallArguments(*prototype, arguments, thisValue)) {
    result = EmptyValue();
    return;
  }
  WarnFetchAddrInCall();
  if (virtualClass)
    AddCode(codeCallVirtual, 0, 0, 0, index, reinterpret_cast<uint64_t>(virtualClass));
  else
    AddCode(codeCall, 0, 0, 0, 0, reinterpret_cast<uint64_t>(function));
  result = PushCallResult(*prototype);
}

// The call is really run on the compiler's virtual machine, and its outcome becomes a constant. No
// call word is added to the code here.
void LCompiler::EvaluateCallAtCompileTime(XValue& result, LFunctionObj* function, const std::vector<XValue>& arguments,
                                          const XValue& thisValue) {
  if (!function || !function->m_prototype || !m_vm) {
    OnError(msgNotConstant, nullptr, nullptr);
    result = EmptyValue();
    return;
  }
  std::shared_ptr<LPrototype> prototype = function->m_prototype;
  // Declared before the argument values and the call's result, so those are destroyed first, while
  // the temporary context still exists.
  CallContext context(m_vm);
  std::vector<LValue> values;
  const int32_t before = m_errStatement;
  // An m_errStatement that was already nonzero on entry does not stop the evaluation; only a
  // change from zero during the conversions does.
  if (!MakeConstArguments(values, *prototype, arguments, thisValue) || (before == 0 && m_errStatement != 0)) {
    result = EmptyValue();
    return;
  }
  LContext::CallResult returned =
      context.Get().SyncCallFunction(function, values.data(), static_cast<int32_t>(values.size()));
  result = MakeConstCallResult(*prototype, returned.value, returned.exception.Ptr());
}

// Works in two passes: first "this", the given arguments and the defaults are converted and
// prepared, then they are laid out in that order. Each return of false comes before codeMoveAp, so
// a failed call leaves no half-filled argument area.
bool LCompiler::PushCallArguments(const LPrototype& prototype, const std::vector<XValue>& arguments,
                                  const XValue& thisValue) {
  XValue self;
  if (prototype.m_ownerClass) {
    if (!thisValue) {
      OnError(msgBadThisOfCall, nullptr, nullptr);
      return false;
    }
    if (thisValue->IsFetchAddrType()) {
      OnError(msgFetchAddrStructMethod, TypeName(thisValue->m_value.m_type).c_str(), nullptr);
      return false;
    }
    // A const method takes a const "this", a non-const method a plain one; the const check below
    // then rejects a const object for the latter.
    const LType thisType =
        MemberTypeOf(LType(prototype.m_ownerClass), prototype.IsConstMethod() ? modifierConst : 0);
    // Taken before the conversion, which may retype the value in place.
    const bool constObject = thisValue->m_value.m_type.IsConst();
    const int32_t before = m_errStatement;
    self = CastValueTo(thisValue, thisType);
    if (!self || (before == 0 && m_errStatement != 0)) return false;
    if (constObject && !prototype.IsConstMethod()) {
      OnError(msgNonConstMethodOnConst, nullptr, nullptr);
      return false;
    }
    self = PrepareOperandValue(self, false);
  }
  const size_t count = prototype.m_arguments.size();
  std::vector<XValue> prepared;
  // A call may bring more arguments than the prototype names, so the larger of the two counts is
  // reserved.
  prepared.reserve(std::max(count, arguments.size()));
  for (size_t i = 0; i < arguments.size(); i++) {
    // Arguments past the prototype's last one are cast to the default-constructed type. With two
    // declared and three given, the third takes this way.
    const LType type = i < count ? prototype.m_arguments[i].m_type : LType();
    XValue argument = PrepareOperandValue(CastValueTo(arguments[i], type), false);
    // This error does not end the loop, so the remaining arguments are still converted and
    // checked.
    if (argument && argument->IsFetchAddrType())
      OnError(msgFetchAddrArgument, TypeName(argument->m_value.m_type).c_str(), nullptr);
    prepared.push_back(std::move(argument));
  }
  // Fills the tail from the prototype: with three declared arguments and one given, indexes 1 and
  // 2 come from their defaults. The first one without a default fails the call.
  for (size_t i = arguments.size(); i < count; i++) {
    const LValue& fallback = prototype.m_arguments[i];
    if (!prototype.HasDefaultAt(i)) {
      OnError(msgNoArguments, nullptr, nullptr);
      return false;
    }
    auto constant = std::make_shared<LExprValue>(CopyDefault(fallback));
    prepared.push_back(PrepareOperandValue(CastValueTo(constant, fallback.m_type), false));
  }
  if (!RequireCodeBuffer()) return false;
  // Opens the argument area only now, so code added while preparing the values stands before this
  // word and does not fall between the arguments.
  AddCode(codeMoveAp, 0, 0, 0, 0);
  if (self) DuplicateValue(self, false);
  for (const XValue& argument : prepared) DuplicateValue(argument, false);
  return true;
}

// Comes right after the call word. The free stack is flushed also for a call that returns nothing,
// since the flush precedes the early return.
LCompiler::XValue LCompiler::PushCallResult(const LPrototype& prototype) {
  FlushFreeStack();
  const LType& type = prototype.m_returnType;
  // No return value is pushed when the type holds none or the statement already has an error; the
  // caller then gets the empty value.
  if (type.IsPlainObject() || m_errStatement != 0) return EmptyValue();
  auto result = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
  AddCode(codePushRval);
  PushExprValue(result);
  ChainStackObject(result);
  return result;
}

// Builds the flat list the function is run with: the object first for a method, then the
// arguments, then the defaults. A method with two declared arguments gets three values. On false
// the list may be partly filled, and the caller drops it.
bool LCompiler::MakeConstArguments(std::vector<LValue>& values, const LPrototype& prototype,
                                   const std::vector<XValue>& arguments, const XValue& thisValue) {
  if (prototype.m_ownerClass) {
    XValue self = thisValue ? ResolveValue(thisValue) : nullptr;
    LObject* object = self && self->m_value.m_type.m_code > typeDouble ? self->m_value.m_object.Ptr() : nullptr;
    if (!object) {
      OnError(msgNullPointer, nullptr, nullptr);
      return false;
    }
    // The cast must succeed on the object itself, whatever its static type says; the value added
    // below carries the class of the cast result, not the prototype's owner class.
    LPtr<LObject> cast(object->CastClass(prototype.m_ownerClass));
    if (!cast) {
      LString name;
      prototype.m_ownerClass->GetFullName(name);
      OnError(msgConstConversionFailed, TypeName(self->m_value.m_type).c_str(), name.c_str());
      return false;
    }
    if (self->m_value.m_type.IsConst() && !prototype.IsConstMethod()) {
      OnError(msgNonConstMethodOnConst, nullptr, nullptr);
      return false;
    }
    values.emplace_back(LType(cast->m_class), cast);
  }
  const size_t count = prototype.m_arguments.size();
  for (size_t i = 0; i < arguments.size(); i++) {
    const LType type = i < count ? prototype.m_arguments[i].m_type : LType();
    const int32_t before = m_errStatement;
    // The cast comes before the resolving, so the value stored is already of the declared type.
    XValue argument = arguments[i] ? ResolveValue(CastValueTo(arguments[i], type)) : nullptr;
    if (!argument) OnError(msgNotConstant, nullptr, nullptr);
    if (!argument || (before == 0 && m_errStatement != 0)) return false;
    // Checked again after the cast, because a conversion can turn a constant into a value that is
    // not one.
    if (!argument->IsConstExpr()) {
      OnError(msgNotConstant, nullptr, nullptr);
      return false;
    }
    values.push_back(argument->m_value);
  }
  for (size_t i = arguments.size(); i < count; i++) {
    const LValue& fallback = prototype.m_arguments[i];
    if (!prototype.HasDefaultAt(i)) {
      OnError(msgNoArguments, nullptr, nullptr);
      return false;
    }
    // Defaults are copied for each evaluation too, so a function that changes its argument object
    // leaves the prototype's default as it was.
    values.push_back(CopyDefault(fallback));
  }
  return true;
}

// An exception takes precedence over the returned value: it is reported and the result is empty.
// Otherwise the constant gets the prototype's return type, not the type the returned value
// carries.
LCompiler::XValue LCompiler::MakeConstCallResult(const LPrototype& prototype, const LValue& returned,
                                                 LObject* exception) {
  if (exception) {
    ReportConstEvalException(exception);
    return EmptyValue();
  }
  const LType& type = prototype.m_returnType;
  if (type.IsPlainObject()) return EmptyValue();
  if (type.m_code <= typeDouble) {
    auto constant = std::make_shared<LExprValue>(type, nullptr, true, false, LExprValue::exprValue);
    // Plain values are taken over as the raw slot, without a conversion.
    constant->m_value.m_slot = returned.m_slot;
    return constant;
  }
  // A returned value that is no object gives a null object constant of the declared type.
  LObject* object = returned.m_type.m_code > typeDouble ? returned.m_object.Ptr() : nullptr;
  // The constant is built from a raw pointer, so a reference is added for it first; the returned
  // value keeps its own until the caller lets go of it.
  LPtr<LObject>::AddRef(object);
  return std::make_shared<LExprValue>(type, object, true, false, LExprValue::exprValue);
}

}  // namespace Vantor
