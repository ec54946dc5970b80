// The call operator: the argument list, then the callee by what it denotes
// (the overloads of a name, a class's methods, a method bound to an object,
// an operator function, a function object, a value of a function type), and
// the choice among a class's methods by argument types and access.
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// A fresh placeholder for failed calls, so that the rest of the expression has a non-null value to
// work with after the error was reported.
LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

LString PrintNameOf(const LFunctionObj* function) {
  LString name;
  if (function) function->GetPrintName(name);
  return name;
}

LString FullNameOf(LNamespace* scope) {
  LString name;
  if (scope) scope->GetFullName(name);
  return name;
}

// The function class of a function-typed value: its own class, or the
// generic Function for type code 22 without one.
LFunctionClass* FunctionClassOf(const LType& type, LVirtualMachine* machine) {
  // The value's own function class wins because it carries the exact prototype; the machine's
  // generic class is the fallback and needs a machine.
  if (auto* cls = dynamic_cast<LFunctionClass*>(type.m_class)) return cls;
  if (type.m_code == typeFunctionObj && machine) return dynamic_cast<LFunctionClass*>(machine->GetFunctionClass());
  return nullptr;
}

// Accepts the function type code itself, or an object whose class is a function class; a plain
// object and a null value are refused.
bool IsFunctionTyped(const LCompiler::XValue& value) {
  if (!value) return false;
  const LType& type = value->m_value.m_type;
  if (type.m_code == typeFunctionObj) return true;
  return type.m_code == typeObject && IsClassOfKind<LFunctionClass>(type.m_class);
}

// The first function of a list that accepts the argument types.
LFunctionObj* FirstCallable(const LFunctionList& list, const std::vector<LType>& types) {
  // List order decides, not closeness of match: if f(long) accepts an int and stands before
  // f(int), a call with an int picks f(long). Class methods are chosen differently, with an exact
  // pass first.
  for (const LPtr<LFunctionObj>& function : list.m_functions)
    if (function && function->m_prototype && function->m_prototype->IsCallableWith(types)) return function.Ptr();
  return nullptr;
}

// Serves error messages only, hence an empty name instead of a failure for an empty list or a null
// first entry.
LString FirstNameOf(const LFunctionList& list) {
  return list.m_functions.empty() || !list.m_functions[0] ? LString() : list.m_functions[0]->m_name;
}

}  // namespace

void LCompiler::TypesOfValues(std::vector<LType>& types, const std::vector<XValue>& values) {
  types.clear();
  types.reserve(values.size());
  // A null value still contributes a default type, so types[i] always describes values[i] and the
  // argument count is kept.
  for (const XValue& value : values) types.push_back(value ? value->m_value.m_type : LType());
}

// An empty list counts as constant, since no value contradicts it.
bool LCompiler::AreAllConstExpr(const std::vector<XValue>& values) {
  for (const XValue& value : values)
    if (!value || !value->IsConstExpr()) return false;
  return true;
}

// Collects comma-separated expressions and stops in front of the terminator, which the caller must
// consume. False means an error has been reported; values may then hold the arguments parsed
// before it.
bool LCompiler::ParseArgumentValues(LStringParser& parser, std::vector<XValue>& values,
                                    const NamespaceList* namespaces, const char16_t* terminators) {
  // PassSpace returns false at the end of the text. That counts as an empty list here, and the
  // caller reports the missing bracket when it looks for it.
  if (!parser.PassSpace() || LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) return true;
  for (;;) {
    if (!parser.PassSpace()) return true;
    // A comma before the closing bracket ends the list.
    if (LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) return true;
    XValue value;
    // Parsing at comma priority ends the expression at a comma, so "a, b" gives two arguments and
    // not one comma expression.
    ParseExpression(value, parser, namespaces, terminators, priorityComma);
    if (m_errStatement != 0 || !value) {
      // Reports only when the expression parser failed silently, so one bad argument does not
      // produce two errors.
      if (m_errStatement == 0) OnError(msgSyntaxError, nullptr, nullptr);
      return false;
    }
    values.push_back(std::move(value));
    if (!parser.HasNextChars(u",")) break;
  }
  // Reached when no comma followed the last argument, so a terminator must: "f(a b)" stops at "b"
  // and is reported as arguments not separated.
  if (parser.PassSpace() && LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) return true;
  OnError(msgArgumentsNotSeparated, nullptr, nullptr);
  return false;
}

// Expects the opening parenthesis to be consumed already. The kinds of callee are tested from the
// most specific to the general run-time value, and each branch returns. On most errors the callee
// itself becomes the result, so parsing can go on with a usable value.
void LCompiler::ParseCallOperator(XValue& result, LStringParser& parser, XValue callee,
                                  const NamespaceList* namespaces) {
  if (!IsFunctionTyped(callee)) {
    OnError(msgCallOfNonFunction, nullptr, nullptr);
    result = std::move(callee);
    return;
  }
  std::vector<XValue> arguments;
  if (!ParseArgumentValues(parser, arguments, namespaces, u")")) {
    result = std::move(callee);
    return;
  }
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    result = std::move(callee);
    return;
  }
  std::vector<LType> types;
  TypesOfValues(types, arguments);
  // The "this" of the code being compiled, which serves calls by bare name; it may be null where
  // there is no such object.
  const XValue self = GetThisValue();
  if (callee->IsKind2WithList()) {
    if (LFunctionObj* function = FirstCallable(*callee->m_pFuncList, types)) {
      CompileFunctionCall(result, function, arguments, self);
      return;
    }
    OnError(msgNoMatchingFunctionForArguments, FirstNameOf(*callee->m_pFuncList).c_str(), TypeListText(types).c_str());
    result = std::move(callee);
    return;
  }
  if (callee->IsKind3WithTable()) {
    // A copy, so the index list does not depend on the callee value staying alive while the call
    // is compiled.
    const std::vector<int32_t> indices = *callee->m_pFuncIndices;
    CompileClassMethodCall(result, self, callee->m_pFuncClass, indices, arguments);
    return;
  }
  if (callee->IsKind10WithOperands()) {
    // The callee is a pair of object and function, as in "a.f(x)": the first operand becomes
    // "this" in place of the surrounding one.
    CompileMethodCall(result, callee->m_spOperand1, callee->m_spOperand2, arguments);
    return;
  }
  if (callee->IsKind4WithDef()) {
    if (!self) {
      OnError(msgNoThis, nullptr, nullptr);
      result = std::move(callee);
      return;
    }
    CompileMethodCall(result, self, callee, arguments);
    return;
  }
  if (LFunctionObj* function = callee->GetConstFunction()) {
    if (function->m_prototype && function->m_prototype->IsCallableWith(types)) {
      CompileFunctionCall(result, function, arguments, self);
      return;
    }
    OnError(msgArgumentMismatch, PrintNameOf(function).c_str(), TypeListText(types).c_str());
    result = std::move(callee);
    return;
  }
  // What remains is a function value known only at run time; CompileMethodCall checks its
  // prototype and calls through the value.
  CompileMethodCall(result, self, callee, arguments);
}

void LCompiler::CompileMethodCall(XValue& result, const XValue& thisValue, const XValue& function,
                                  const std::vector<XValue>& arguments) {
  // Tested again although ParseCallOperator has done so, because for a bound pair the function is
  // the second operand, which that test did not look at.
  if (!IsFunctionTyped(function)) {
    OnError(msgCallOfNonFunction, nullptr, nullptr);
    result = thisValue;
    return;
  }
  if (function->IsKind4WithDef()) {
    if (!thisValue) {
      OnError(msgBadThisOfCall, nullptr, nullptr);
      result = thisValue;
      return;
    }
    // Both records begin with their unary flag.
    const bool unary = *static_cast<const int32_t*>(function->m_pOperatorDef) != 0;
    // Both views of the record are formed, but only the one the unary flag selects is read below.
    const auto* unaryDef = static_cast<const LUnaryOperator*>(function->m_pOperatorDef);
    const auto* binaryDef = static_cast<const LBinaryOperator*>(function->m_pOperatorDef);
    const int32_t code = unary ? unaryDef->code : binaryDef->code;
    const uint8_t constSafe = unary ? unaryDef->constSafe : binaryDef->constSafe;
    if (!constSafe && thisValue->m_value.m_type.IsConst()) {
      const OperatorDesc* desc = GetOperatorDesc(code);
      OnError(msgOperatorOnConst, desc && desc->symbol ? desc->symbol : u"", nullptr);
    }
    // The object already supplies the first operand, so a unary operator takes no arguments and a
    // binary one exactly one.
    if (arguments.size() != (unary ? 0u : 1u)) {
      OnError(msgArgumentMismatch, nullptr, nullptr);
      result = thisValue;
      return;
    }
    if (unary) {
      // The object is cast to the class that owns the operator, so an operator found through a
      // derived class gets its operand in the type it was declared for.
      XValue operand = CastValueTo(thisValue, MemberTypeOf(LType(unaryDef->ownerClass), 0));
      result = EmitUnaryOperator(unaryDef->resultType, std::move(operand), code, unaryDef->routine, unaryDef->extra,
                                 unaryDef->function);
      return;
    }
    XValue right = CastValueTo(arguments[0], binaryDef->rightType);
    XValue left = CastValueTo(thisValue, MemberTypeOf(LType(binaryDef->ownerClass), 0));
    result = EmitBinaryOperator(binaryDef->resultType, std::move(left), std::move(right), code, binaryDef->routine,
                                binaryDef->extra, binaryDef->function);
    return;
  }
  std::vector<LType> types;
  TypesOfValues(types, arguments);
  if (function->IsKind2WithList()) {
    if (LFunctionObj* callee = FirstCallable(*function->m_pFuncList, types)) {
      CompileFunctionCall(result, callee, arguments, thisValue);
      return;
    }
    OnError(msgNoMatchingFunctionForArguments, FirstNameOf(*function->m_pFuncList).c_str(),
            TypeListText(types).c_str());
    result = DefaultValue();
    return;
  }
  if (function->IsKind3WithTable()) {
    const std::vector<int32_t> indices = *function->m_pFuncIndices;
    CompileClassMethodCall(result, thisValue, function->m_pFuncClass, indices, arguments);
    return;
  }
  // A function value computed at run time: called through itself.
  LFunctionClass* functionClass = FunctionClassOf(function->m_value.m_type, m_vm);
  // A shared copy keeps the prototype alive through the rest of the call. It is null when there is
  // no function class, and the next test then reports a mismatch.
  const std::shared_ptr<LPrototype> prototype = functionClass ? functionClass->m_prototype : nullptr;
  if (!prototype || !prototype->IsCallableWith(types)) {
    OnError(msgArgumentMismatch, u"", TypeListText(types).c_str());
    result = DefaultValue();
    return;
  }
  // Evaluated before the arguments are pushed, so the function value is ready first and can be
  // duplicated once they are in place.
  XValue callee = PrepareOperandValue(function, false);
  if (!callee || m_errStatement != 0) {
    result = DefaultValue();
    return;
  }
  if (!PushCallArguments(*prototype, arguments, thisValue)) {
    result = DefaultValue();
    return;
  }
  WarnFetchAddrInCall();
  // The call instruction comes directly after this copy, so the order is function, arguments,
  // copy. If the copy went onto the stack, its single entry is dropped again before the result is
  // pushed.
  XValue copy = DuplicateValue(callee, false);
  AddCode(codeCallFunc);
  if (copy && IsOnStack(copy)) PopExprValues(1);
  result = PushCallResult(*prototype);
}

// Chooses among the methods at indices in two passes: equal argument types first, then types that
// are merely acceptable. With f(long) before f(int), an int argument picks f(int) even if f(long)
// would accept it. Within a pass the earlier index wins.
void LCompiler::CompileClassMethodCall(XValue& result, const XValue& thisValue, LClass* cls,
                                       const std::vector<int32_t>& indices, const std::vector<XValue>& arguments) {
  std::vector<LType> types;
  TypesOfValues(types, arguments);
  if (!cls) {
    OnError(msgNoMatchingFunctionForArguments, u"", TypeListText(types).c_str());
    result = DefaultValue();
    return;
  }
  // Eligible: not hidden, and the access the code being compiled has
  // towards the method's own class allows its level (an inherited method is
  // judged against the class that declared it).
  int32_t chosen = -1;
  // A counted reference, so the chosen function remains usable after the class lock is released.
  LPtr<LFunctionObj> function;
  {
    // Guards the function table against change while it is searched. The prototype pointers
    // returned by the lambda below are used only inside this block.
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    const LFunctionTable& table = cls->m_functionTable;
    const auto eligible = [&](int32_t index) -> const LPrototype* {
      if (index < 0 || size_t(index) >= table.m_functions.size()) return nullptr;
      const LFunctionObj* candidate = table.m_functions[size_t(index)].Ptr();
      if (!candidate || !candidate->m_prototype) return nullptr;
      const LPrototype& prototype = *candidate->m_prototype;
      const uint32_t access = prototype.GetAccess();
      if (access == accessHidden) return nullptr;
      LClass* owner = prototype.m_ownerClass ? prototype.m_ownerClass : cls;
      // Access levels are ordered numbers: a method is skipped when its level is greater than the
      // one the current code has towards the owner.
      if (access > uint32_t(AccessLevelOf(owner))) return nullptr;
      return &prototype;
    };
    for (const int32_t index : indices) {
      const LPrototype* prototype = eligible(index);
      if (prototype && prototype->IsEqualArguments(types)) {
        chosen = index;
        break;
      }
    }
    if (chosen < 0) {
      for (const int32_t index : indices) {
        const LPrototype* prototype = eligible(index);
        if (prototype && prototype->IsCallableWith(types)) {
          chosen = index;
          break;
        }
      }
    }
    if (chosen >= 0) function = table.GetFunctionAt(chosen);
  }
  if (chosen < 0 || !function) {
    std::vector<LString> candidates;
    LString first;
    {
      // The lock is taken again just to collect the texts and is released before anything is
      // reported, so no message is output while the class is locked.
      std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
      const LFunctionTable& table = cls->m_functionTable;
      for (size_t i = 0; i < indices.size(); i++) {
        const int32_t index = indices[i];
        if (index < 0 || size_t(index) >= table.m_functions.size()) continue;
        const LFunctionObj* candidate = table.m_functions[size_t(index)].Ptr();
        if (!candidate) continue;
        // The message takes its name from the first index only; if that index is out of range or
        // its entry is null, the name stays empty.
        if (i == 0) first = candidate->m_name;
        if (!candidate->m_prototype) continue;
        LString text;
        candidate->m_prototype->GetPrototypeString(text);
        LString printName = PrintNameOf(candidate);
        LClass* owner = candidate->m_prototype->m_ownerClass ? candidate->m_prototype->m_ownerClass : cls;
        // The eligibility test is not applied here, so hidden or inaccessible overloads are listed
        // as well. Each line has the form "Owner.name: prototype".
        candidates.push_back(FullNameOf(owner) + u"." + printName + u": " + text + u"\n");
      }
    }
    OnError(msgNoMatchingFunctionForArguments, first.c_str(), TypeListText(types).c_str());
    // The candidates are listed even when the message itself was not.
    for (const LString& line : candidates) OutputMessage(line);
    result = DefaultValue();
    return;
  }
  // The comparison with typeDouble rules out the basic numeric types before the pointed-to class
  // is examined. A pointer to a structure is called directly with the function already chosen,
  // without the virtual path.
  const bool structurePointer =
      thisValue && thisValue->m_value.m_type.m_code > typeDouble &&
      dynamic_cast<LStructureClass*>(thisValue->m_value.m_type.GetPointedStructureClass()) != nullptr;
  if (structurePointer) {
    CompileFunctionCall(result, function.Ptr(), arguments, thisValue);
    return;
  }
  // Passes the index in the class's function table and not the function, so the call is made by
  // table position and the function found above serves only to confirm the entry exists.
  CompileVirtualCall(result, thisValue, cls, chosen, arguments);
}

}  // namespace Vantor
