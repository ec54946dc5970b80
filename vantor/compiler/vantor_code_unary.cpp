// Unary operators: chosen by the operand's type (the primitive tables, the
// pointer tables, a structure's or a class's own operators), folded over
// constants, and for "++" and "--" stored back into the operand. Prefix "*"
// gives the storage a pointer addresses.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The operator code of prefix "*", handled before the operator tables are searched.
constexpr int32_t kDereference = 2;

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

// Gives an empty string, never null, for a code without a descriptor or symbol, so the result can
// go straight into a message.
const char16_t* SymbolOf(int32_t code) {
  const LCompiler::OperatorDesc* desc = LCompiler::GetOperatorDesc(code);
  return desc && desc->symbol ? desc->symbol : u"";
}

// The low eight bits of the descriptor's flags mark operators that write their result back into
// the operand.
bool IsModifying(int32_t code) {
  const LCompiler::OperatorDesc* desc = LCompiler::GetOperatorDesc(code);
  return desc && (desc->flags & 0xFF) != 0;
}

// The table has to end with a row of code -1, as nothing else stops the walk. The first matching
// row wins.
const LUnaryOperator* FindRow(const LUnaryOperator* table, int32_t code) {
  for (const LUnaryOperator* row = table; row->code != -1; row++)
    if (row->code == code) return row;
  return nullptr;
}

LType WithoutConst(LType type) {
  type.m_modifiers &= ~modifierConst;
  return type;
}

// Builds the record of base plus offset; the addition itself is left to whoever loads or stores
// through the record.
LCompiler::XValue AddressOf(const LType& type, LCompiler::XValue base, LCompiler::XValue offset) {
  auto address = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
  address->SetKindWith(LExprValue::exprAddress, std::move(base), std::move(offset));
  return address;
}

}  // namespace

LCompiler::XValue LCompiler::CompileUnaryOperator(int32_t code, bool postfix, XValue operand) {
  if (!operand) return operand;
  operand = ToConstValue(operand);
  if (!operand) return operand;
  // Only the prefix form dereferences. A postfix use of the same code goes on to the tables like
  // any other operator.
  if (code == kDereference && !postfix) return CompileDereference(std::move(operand));
  const LType& type = operand->m_value.m_type;
  if (type.m_code >= typeObject) {
    // Pointers are tested before structures and data arrays, so a pointer to a structure steps as
    // a pointer and does not reach the structure's operators.
    if (type.IsPointer()) return CompilePointerUnaryOperator(code, postfix, std::move(operand));
    if (type.IsStructure() && operand->IsMarkedKind())
      return CompileStructureUnaryOperator(code, postfix, std::move(operand));
    if (type.IsDataArray() || type.IsStructure()) {
      OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
      return operand;
    }
    return CompileObjectUnaryOperator(code, postfix, std::move(operand));
  }
  return CompilePrimitiveUnaryOperator(code, postfix, std::move(operand));
}

// No read of the storage happens here. The result is an exprDerefAddress record, which can later
// be loaded as a value or passed to StoreValue as a target.
LCompiler::XValue LCompiler::CompileDereference(XValue operand) {
  XValue pointer = LoadValue(operand);
  if (!pointer) return operand;
  const LType& type = pointer->m_value.m_type;
  if (!type.IsPointer()) {
    OnError(msgNotOperator, nullptr, nullptr);
    return operand;
  }
  LType element = type.GetReferredType();
  // Constness of the pointer type passes to the element, so that StoreValue refuses a write
  // through it.
  element.m_modifiers |= type.m_modifiers & modifierConst;
  auto result = std::make_shared<LExprValue>(element, nullptr, pointer->IsConstExpr(),
                                             pointer->IsShareableConst(), LExprValue::exprValue);
  if (pointer->m_value.m_type.m_code > typeDouble) {
    result->m_value.m_object = pointer->m_value.m_object;
    result->m_value.m_slot = pointer->m_value.m_slot;
  }
  result->SetKindWith(LExprValue::exprDerefAddress, std::move(pointer), LExprValue::ConstInteger(0));
  return result;
}

// Non-modifying operators load the operand and may fold it. Modifying ones need a stored,
// non-const operand, work on a copy and write the result back with StoreValue.
LCompiler::XValue LCompiler::CompilePrimitiveUnaryOperator(int32_t code, bool postfix, XValue operand) {
  const LType type = operand->m_value.m_type;
  const bool floating = type.m_code == typeFloat || type.m_code == typeDouble;
  const LUnaryOperator* row = FindRow(floating ? g_doubleUnaryOperators : g_integerUnaryOperators, code);
  if (!row) {
    OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
    return operand;
  }
  const bool modifying = IsModifying(code);
  if (modifying) {
    // A constant is never a place to store into, whatever its kind.
    if (!operand->IsStoredKind() || operand->IsConstExpr()) {
      OnError(msgOperatorNeedsVariable, SymbolOf(code), nullptr);
      return operand;
    }
    if (type.IsConst()) {
      OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
      return operand;
    }
  } else {
    operand = LoadValue(operand);
    if (!operand) return operand;
  }
  // A row that yields a boolean keeps that type, as a logical test does. Otherwise the result has
  // the operand's type without const, since it is a new value.
  const LType resultType = row->resultType.m_code == typeBoolean ? LType(typeBoolean) : WithoutConst(type);
  if (!modifying) {
    // An integer constant by value (a literal, a count) folds as the long
    // value it stands for, as the binary operators fold it.
    const LType& operandType = operand->m_value.m_type;
    // Widening first avoids wrapping in the narrow type: negating a by-value 8-bit 200 gives -200
    // as a 64-bit constant. Types with an alias are left out and keep their own type.
    const bool byValue = operand->m_flagByValue && operand->IsConstExpr() &&
                         operand->GetKind() == LExprValue::exprValue && operandType.m_code >= typeInt8 &&
                         operandType.m_code <= typeUint64 && !operandType.GetAlias();
    if (byValue) {
      operand = CastValueTo(operand, LType(typeInt64));
      if (!operand) return operand;
    }
    XValue result = EmitUnaryOperator(byValue ? LType(typeInt64) : WithoutConst(type), std::move(operand), row->code,
                                      row->routine, row->extra, row->function);
    if (byValue && result && result->IsConstExpr() && resultType.m_code != typeBoolean)
      return LExprValue::ConstInteger(int64_t(result->m_value.m_slot));
    // The operator was emitted with the operand's type, so the declared result type is set
    // afterwards; a boolean test of an int32 turns boolean here.
    if (result) result->m_value.m_type = resultType;
    return result;
  }
  // The old value for postfix, a copy to work on, the store of the new one.
  XValue old = postfix ? PushValueCopy(operand) : nullptr;
  // The old value is pushed before the working copy, so the working copy lies above it and can be
  // released by the store. For x++ with x = 5, old keeps 5, the copy becomes 6 and is stored, and
  // the expression gives 5.
  XValue target = operand;
  XValue working = PushValueCopy(operand);
  operand.reset();
  XValue result = EmitUnaryOperator(resultType, std::move(working), row->code, row->routine, row->extra, row->function);
  if (!result) return old ? old : target;
  if (postfix) {
    StoreValue(std::move(target), std::move(result), false);
    return old;
  }
  // The result is passed by copy, so this reference keeps its stack entry from being released by
  // the store and the new value remains as the expression's value. The postfix branch moves it, as
  // nothing needs it afterwards.
  StoreValue(std::move(target), result, false);
  return result;
}

// Steps a pointer by the size of its element. A pointer written as base plus a stored offset has
// only its offset changed; any other pointer is changed as a whole.
LCompiler::XValue LCompiler::CompilePointerUnaryOperator(int32_t code, bool postfix, XValue operand) {
  const LType type = operand->m_value.m_type;
  auto* pointerClass = dynamic_cast<LPointerClass*>(type.m_class);
  // A pointer type without a pointer class of its own takes the machine's generic one, which then
  // supplies the element size.
  if (!pointerClass && type.m_code == typePointer && m_vm)
    pointerClass = dynamic_cast<LPointerClass*>(m_vm->GetPointerClass());
  if (!pointerClass) {
    OnError(msgExpressionFailed, nullptr, nullptr);
    return operand;
  }
  // Passed to the operator routine as its extra value, the distance of one step: a pointer to
  // 4-byte elements moves by 4.
  const int64_t size = pointerClass->GetElementTypeRef().GetDataBytes();
  const bool offsetForm = operand->IsKind6WithStoredSecond();
  const LUnaryOperator* row = FindRow(offsetForm ? g_integerStepOperators : g_pointerUnaryOperators, code);
  if (!row) {
    OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
    return operand;
  }
  // A constant pointer is no place to store into: there is nothing to
  // emit the step for.
  if (operand->IsConstExpr()) {
    OnError(msgOperatorNeedsVariable, SymbolOf(code), nullptr);
    return operand;
  }
  if (type.IsConst()) OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
  if (!operand->IsStoredKind() && !offsetForm) OnError(msgOperatorNeedsVariable, SymbolOf(code), nullptr);

  if (offsetForm) {
    XValue base = operand->m_spOperand1;
    XValue offsetVariable = operand->m_spOperand2;
    // The old address needs its own copy of the offset, because the variable is about to change.
    // With offset 8 and 4-byte elements, a postfix "++" stores 12 and gives base + 8.
    XValue old = postfix ? AddressOf(type, base, PushValueCopy(offsetVariable)) : nullptr;
    XValue working = CastValueTo(PushValueCopy(offsetVariable), LType(typeInt64));
    XValue offset = EmitUnaryOperator(LType(typeInt64), std::move(working), row->code, row->routine, size, nullptr);
    if (!offset) return operand;
    if (postfix) {
      StoreValue(offsetVariable, std::move(offset), false);
      return old;
    }
    // The address is built before the store and shares the offset value. That reference keeps the
    // offset's entry on the stack when the store releases what is free.
    XValue result = AddressOf(type, base, offset);
    StoreValue(offsetVariable, std::move(offset), false);
    return result;
  }
  XValue old = postfix ? PushValueCopy(operand) : nullptr;
  XValue target = operand;
  XValue working = PushValueCopy(operand);
  operand.reset();
  // The element size replaces the row's own extra value, and the step is done on a copy without
  // const, as for primitives.
  XValue result = EmitUnaryOperator(WithoutConst(type), std::move(working), row->code, row->routine, size, nullptr);
  if (!result) return old ? old : target;
  if (postfix) {
    StoreValue(std::move(target), std::move(result), false);
    return old;
  }
  StoreValue(std::move(target), result, false);
  return result;
}

// Prefix and postfix are treated alike. The operator receives a pointer to the structure, so any
// change is made in place and no store follows.
LCompiler::XValue LCompiler::CompileStructureUnaryOperator(int32_t code, bool, XValue operand) {
  const LType type = operand->m_value.m_type;
  LClass* structure = type.GetStructureClass();
  const LUnaryOperator* found = structure ? structure->FindUnaryOperator(code, 1) : nullptr;
  if (!found) {
    OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
    return operand;
  }
  const LUnaryOperator record = *found;
  // A structure's operator is not run on a fetched raw address; the use is reported instead.
  if (operand->IsFetchAddrType()) {
    OnError(msgFetchAddrStructOperator, TypeName(type).c_str(), SymbolOf(code));
    return operand;
  }
  XValue pointer = PointerTargetToPointer(DecayToPointer(GetUniqueValue(operand)));
  operand.reset();
  if (!record.constSafe && type.IsConst()) OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
  return EmitUnaryOperator(record.resultType, std::move(pointer), record.code, record.routine, record.extra,
                           record.function);
}

// The class's own operator decides the result for prefix and postfix alike, and nothing is stored
// back into the operand. A type without a class is looked up in Object.
LCompiler::XValue LCompiler::CompileObjectUnaryOperator(int32_t code, bool, XValue operand) {
  const LType type = operand->m_value.m_type;
  LClass* cls = type.GetClass();
  if (!cls && m_vm) cls = m_vm->GetObjectClass();
  const LUnaryOperator* found = cls ? cls->FindUnaryOperator(code, 1) : nullptr;
  if (!found) {
    OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
    return operand;
  }
  const LUnaryOperator record = *found;
  if (!record.constSafe && type.IsConst()) OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
  operand = LoadValue(operand);
  if (!operand) return operand;
  if (operand->IsConstExpr()) {
    // A constant null is reported at compile time, before the operator could be folded over it or
    // emitted for it.
    if (!operand->m_value.m_object) {
      OnError(msgNullPointer, nullptr, nullptr);
      return operand;
    }
    // An operator that may not run at compile time gets its operand pushed.
    if (!record.operatorFlag) operand = GetValueOnStack(operand);
  }
  return EmitUnaryOperator(record.resultType, std::move(operand), record.code, record.routine, record.extra,
                           record.function);
}

}  // namespace Vantor
