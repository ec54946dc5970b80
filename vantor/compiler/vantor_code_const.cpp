// Constants pushed onto the machine stack, new objects and buffers,
// constant forms of expression values, static data through Pointer objects,
// and the operator instructions with their compile-time folding.
#include <memory>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

uint64_t PointerWord(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// A non-constant value of the type: what a pushed word stands for.
LCompiler::XValue StackValueOf(const LType& type) {
  return std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
}

// A constant of the type holding the object (the reference handed over is
// adopted) or, for a primitive type, the 8-byte value.
LCompiler::XValue ConstantOf(const LType& type, uint64_t word) {
  if (type.m_code > typeDouble) {
    auto value = std::make_shared<LExprValue>(type, reinterpret_cast<LObject*>(word), true, false,
                                              LExprValue::exprValue);
    return value;
  }
  auto value = std::make_shared<LExprValue>(type, nullptr, true, false, LExprValue::exprValue);
  value->m_value.m_slot = word;
  return value;
}

// The extra operand as the machine hands it to a routine: the low 32 bits
// of "eximm", sign extended.
int64_t MachineExtra(int64_t extra) { return int64_t(int32_t(uint32_t(uint64_t(extra)))); }

// The context a fold runs its routine in. A routine that raises throws into
// the current context: one that is running a script would dispatch the
// exception into that script (its catch blocks, or its end), and one that
// already holds an exception would have it taken for the fold's. Such folds
// (and folds without a current context) run in a temporary context made
// current for the routine and the check that follows it.
class FoldContext {
 public:
  explicit FoldContext(LVirtualMachine* machine) {
    LContext* current = LContext::GetCurrent();
    if (current) {
      auto lock = current->LockExecution();
      if (!current->IsBusy() && !current->except) return;
      machine = current->m_pVM;
    }
    m_saved = current;
    m_temporary = std::make_unique<LContext>(machine, 32);
    m_temporary->SetCurrent();
  }
  ~FoldContext() {
    if (m_temporary) LContext::SetCurrent(m_saved);
  }
  FoldContext(const FoldContext&) = delete;
  FoldContext& operator=(const FoldContext&) = delete;

 private:
  LContext* m_saved = nullptr;
  std::unique_ptr<LContext> m_temporary;
};

}  // namespace

LCompiler::XValue LCompiler::PushConstPrimitive(int32_t code, uint64_t value) {
  AddCode(codePushImop, 0, 0, uint32_t(code), 0, value);
  auto pushed = std::make_shared<LExprValue>(code, value, false);
  PushExprValue(pushed);
  return pushed;
}

LCompiler::XValue LCompiler::PushConstLong(int64_t value) { return PushConstPrimitive(typeInt64, uint64_t(value)); }

LCompiler::XValue LCompiler::PushConstObject(const LType& type, LObject* object, bool chain, bool shared) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) {
    OnError(msgNotConstant, nullptr, nullptr);
    return std::make_shared<LExprValue>();
  }
  LPtr<LObject>::AddRef(object);
  m_pCtx->m_pCodeBuffer->AddObject(LPtr<LObject>(object));
  if (shared || !object || dynamic_cast<LNamespace*>(object) || dynamic_cast<LFunctionObj*>(object)) {
    AddCode(codePushImop, 0, 0, typeObject, 0, PointerWord(object));
    if (object) AddCode(codeAddRef, 0);
  } else {
    AddCode(codePushObject, 0, 0, 0, 0, PointerWord(object));
  }
  XValue pushed = StackValueOf(type);
  PushExprValue(pushed);
  if (chain) ChainStackObject(pushed);
  return pushed;
}

LCompiler::XValue LCompiler::PushConstObjectOf(LObject* object) {
  return PushConstObject(object ? LType(object->m_class) : LType(), object, true, false);
}

LCompiler::XValue LCompiler::PushConstString(const LString& text) {
  LClass* stringClass = m_vm ? m_vm->GetStringClass() : nullptr;
  LPtr<LObject> string(new LStringObj(stringClass, text));
  return PushConstObject(LType(stringClass), string.Ptr(), true, false);
}

LCompiler::XValue LCompiler::EmitNewObject(LClass* cls) {
  AddCode(codePushNew, 0, 0, 0, 0, PointerWord(cls));
  XValue pushed = StackValueOf(LType(cls));
  PushExprValue(pushed);
  ChainStackObject(pushed);
  return pushed;
}

void LCompiler::EmitAllocBuffer(const XValue& pointer, const XValue& size, uint32_t elementBytes) {
  if (!pointer || !pointer->m_value.m_type.IsPointer() || pointer->IsFetchAddrType()) {
    OnError(msgBufferOnNonPointer, nullptr, nullptr);
    return;
  }
  XValue p = GetValueOnStack(pointer);
  XValue t = GetValueOnStack(size);
  const int32_t s = GetStackIndex(p);
  const int32_t u = GetStackIndex(t);
  if (s < 0 || u < 0) return;
  AddCode(codeAlloc, uint32_t(s), uint32_t(u), 0, int32_t(elementBytes), PointerWord(pointer->m_value.m_type.GetPointedStructureClass()));
}

LCompiler::XValue LCompiler::ToConstValue(const XValue& value) {
  if (!value) return value;
  LExprValue& v = *value;
  if (v.IsKind2WithList()) {
    const auto& list = v.m_pFuncList->m_functions;
    if (list.size() != 1) {
      OnError(msgUnevaluableFunctionRef, nullptr, nullptr);
      return value;
    }
    LFunctionObj* function = list.front().Ptr();
    LPtr<LObject>::AddRef(function);
    auto constant = std::make_shared<LExprValue>(LType(function ? function->m_class : nullptr), function, true, true,
                                                 LExprValue::exprValue);
    return constant;
  }
  if (v.IsKind4WithDef() || v.IsKind10WithOperands() || v.IsKind3WithTable()) {
    OnError(msgUnevaluableFunctionRef, nullptr, nullptr);
    return value;
  }
  // References, addresses and elements that are no constants stay as they
  // are: the operators and stores work on their parts.
  if (!v.IsConstExpr()) return value;
  if (v.IsMarkedKind()) return LoadValue(value);
  if (v.m_kind >= LExprValue::exprAddress) {
    OnError(msgUnevaluableExpression, nullptr, nullptr);
    return value;
  }
  if (v.IsKind5WithNamespace()) {
    LNamespace* scope = v.m_pNamespace.Ptr();
    LPtr<LObject>::AddRef(scope);
    return std::make_shared<LExprValue>(LType(scope->m_class), scope, true, true, LExprValue::exprValue);
  }
  auto copy = std::make_shared<LExprValue>(v);
  copy->m_flagConstExpr = true;
  return copy;
}

LType LCompiler::MemberTypeOf(const LType& type, uint32_t modifiers) {
  LType result = type;
  if (type.IsStructure() && m_vm) result = LType(m_vm->GetPointerClassOf(type));
  result.m_modifiers |= modifiers;
  return result;
}

LType LCompiler::ParameterTypeOf(const LType& type) {
  if (!m_vm) return type;
  if (type.IsStructure()) return LType(m_vm->GetPointerClassOf(type));
  if (type.IsDataArray()) {
    // What one index yields: the inner dimensions' data array, or the element.
    LType element = type.GetReferredType();
    if (const auto* array = dynamic_cast<const LDataArrayClass*>(type.GetDataArrayClass())) array->GetElementType(element);
    return LType(m_vm->GetPointerClassOf(element));
  }
  return type;
}

LCompiler::XValue LCompiler::DecayToPointer(const XValue& value) {
  if (!value || !value->IsMarkedKind() || !m_vm) return value;
  const LType& type = value->m_value.m_type;
  if (type.m_code <= typeDouble) return value;
  if (type.IsDataArray()) {
    const uint32_t constBit = type.m_modifiers & modifierConst;
    // What one index yields: the inner dimensions' data array, or the element.
    LType element = type.GetReferredType();
    if (const auto* array = dynamic_cast<const LDataArrayClass*>(type.GetDataArrayClass())) array->GetElementType(element);
    LType pointer(m_vm->GetPointerClassOf(element), constBit);
    value->m_value.m_type = pointer;
  } else if (type.IsStructure()) {
    const uint32_t constBit = type.m_modifiers & modifierConst;
    value->m_value.m_type = LType(m_vm->GetPointerClassOf(type), constBit);
  } else if (!type.IsPointerToStructure()) {
    return value;
  }
  value->UnmarkKind();
  return value;
}

LCompiler::XValue LCompiler::MakeConstPointer(const LType& type, std::shared_ptr<LArrayBuffer> buffer, uint32_t offset,
                                              uint32_t range) {
  LClass* pointerClass = m_vm ? m_vm->GetPointerClassOf(type) : nullptr;
  LPtr<LPointerObj> pointer(new LPointerObj(pointerClass));
  pointer->SetPointer(std::move(buffer), offset, range);
  if (type.IsConst()) {
    LPtr<LObject>::AddRef(pointer.Ptr());
    auto reference = std::make_shared<LExprValue>(MemberTypeOf(type, 0), pointer.Ptr(), true, false,
                                                  LExprValue::exprDeref);
    return DecayToPointer(reference);
  }
  XValue base = PushConstObject(LType(pointerClass), pointer.Ptr(), true, false);
  auto reference = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
  reference->SetKindWith(LExprValue::exprDerefAddress, std::move(base), LExprValue::ConstInteger(0));
  return reference;
}

bool LCompiler::CheckConstEvalException() {
  LContext* context = LContext::GetCurrent();
  if (!context) return false;
  LPtr<LObject> exception;
  {
    auto lock = context->LockExecution();
    exception = context->except;
    context->except = nullptr;
  }
  if (!exception) return false;
  ReportConstEvalException(exception.Ptr());
  return true;
}

void LCompiler::ReportConstEvalException(LObject* exception) {
  LString className;
  LString text;
  if (exception) {
    if (exception->m_class) exception->m_class->GetFullName(className);
    exception->AsString(text);
  }
  OnError(msgConstEvalException, className.c_str(), text.c_str());
}

LCompiler::XValue LCompiler::EmitBinaryOperator(const LType& type, XValue left, XValue right, int32_t code,
                                                LBinaryOperatorRoutine routine, int64_t extra, LFunctionObj* function) {
  left = ResolveValue(left);
  right = ResolveValue(right);
  if (left && right && left->IsConstExpr() && right->IsConstExpr() && routine) {
    FoldContext fold(m_vm);
    const uint64_t word = routine(left->m_value.m_slot, right->m_value.m_slot, MachineExtra(extra));
    CheckConstEvalException();
    return ConstantOf(type, word);
  }
  if (routine) {
    XValue l = GetValueOnStack(left);
    XValue r = GetValueOnStack(right);
    const int32_t s = GetStackIndex(l);
    const int32_t t = GetStackIndex(r);
    left.reset();
    right.reset();
    l.reset();
    r.reset();
    const int32_t n = CountFreeStackTop();
    PopExprValues(n);
    if (s < 0 || t < 0) return std::make_shared<LExprValue>();
    if (extra != 0) AddCode(codeMoveExImm, 0, 0, typeInt64, 0, uint64_t(extra));
    AddCode(codeOperator2, uint32_t(s), uint32_t(t), uint32_t(code), n, PointerWord(reinterpret_cast<void*>(routine)));
    XValue result = StackValueOf(type);
    PushExprValue(result);
    ChainStackObject(result);
    return result;
  }
  if (function) {
    XValue result;
    CompileFunctionCall(result, function, {right}, left);
    return result;
  }
  const OperatorDesc* desc = GetOperatorDesc(code);
  OnError(msgUndefinedOperator, nullptr, desc ? desc->symbol : u"");
  return std::make_shared<LExprValue>();
}

LCompiler::XValue LCompiler::EmitUnaryOperator(const LType& type, XValue operand, int32_t code,
                                               LUnaryOperatorRoutine routine, int64_t extra, LFunctionObj* function) {
  operand = ResolveValue(operand);
  if (operand && operand->IsConstExpr() && routine) {
    FoldContext fold(m_vm);
    const uint64_t word = routine(operand->m_value.m_slot, MachineExtra(extra));
    CheckConstEvalException();
    return ConstantOf(type, word);
  }
  if (function) {
    XValue result;
    CompileFunctionCall(result, function, {}, operand);
    return result;
  }
  // A word without a routine would only raise at run time: refused as the
  // binary form refuses it.
  if (!routine) {
    const OperatorDesc* desc = GetOperatorDesc(code);
    OnError(msgUndefinedOperator, nullptr, desc ? desc->symbol : u"");
    return std::make_shared<LExprValue>();
  }
  XValue v = GetValueOnStack(operand);
  const int32_t s = GetStackIndex(v);
  operand.reset();
  v.reset();
  const int32_t n = CountFreeStackTop();
  PopExprValues(n);
  if (s < 0) return std::make_shared<LExprValue>();
  if (extra != 0) AddCode(codeMoveExImm, 0, 0, typeInt64, 0, uint64_t(extra));
  AddCode(codeOperator1, uint32_t(s), 0, uint32_t(code), n, PointerWord(reinterpret_cast<void*>(routine)));
  XValue result = StackValueOf(type);
  PushExprValue(result);
  ChainStackObject(result);
  return result;
}

}  // namespace Vantor
