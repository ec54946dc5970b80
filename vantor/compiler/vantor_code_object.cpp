// Binary operators on pointers, structures and objects. A pointer to a
// structure first offers the operator to the structure's own operators;
// otherwise pointer arithmetic scales by the element size and comparisons
// compare fetched addresses. Structures and classes answer with their own
// operator records at the caller's access level; object comparisons fall
// back to identity and ":=" to a plain store.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Returned by value: the callers take c_str() of the temporary inside the call that reports the
// error, and it lives until that call has ended.
LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

// Gives an empty string for an unknown code or a missing symbol, so the result can go into a
// message without a null test.
const char16_t* SymbolOf(int32_t code) {
  const LCompiler::OperatorDesc* desc = LCompiler::GetOperatorDesc(code);
  return desc && desc->symbol ? desc->symbol : u"";
}

const LBinaryOperator* FindOperatorDef(int32_t code, const LType& type, const LBinaryOperator* table) {
  for (const LBinaryOperator* row = table; row->code != -1; row++) {
    if (row->code != code) continue;
    if (row->function && row->function->GetAccess() > accessPublic) continue;
    // Only conversion results from 1 to 9 count as a match. The first row that fits is taken, not
    // the closest one, so the order of the rows decides, and the table must end with a row of code
    // -1 or the loop runs past it.
    const int32_t kind = type.GetConversion(row->rightType);
    if (kind >= 1 && kind <= 9) return row;
  }
  return nullptr;
}

// Both conditions are needed: CompilePointerOperator goes on with baseOperator as the new code, so
// a negative one must not pass.
bool IsCompound(const LCompiler::OperatorDesc* desc) {
  return desc && (desc->flags & 0xFF) && desc->baseOperator >= 0;
}

LCompiler::XValue AddressOf(const LType& type, LCompiler::XValue base, LCompiler::XValue offset) {
  auto address = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
  address->SetKindWith(LExprValue::exprAddress, std::move(base), std::move(offset));
  return address;
}

}  // namespace

// The operator is first offered to a structure element's own records. What remains is worked out
// on the pointer, or, if left is an address, on its offset alone. The compound forms run as their
// base operator followed by a store.
LCompiler::XValue LCompiler::CompilePointerOperator(XValue left, int32_t code, XValue right) {
  if (!left || !right) return left;
  const LType entryType = left->m_value.m_type;
  // 1. The pointer class.
  auto* pointerClass = dynamic_cast<LPointerClass*>(entryType.m_class);
  // An untyped pointer may carry no class of its own, so the machine's general pointer class
  // supplies the element type.
  if (!pointerClass && entryType.m_code == typePointer && m_vm)
    pointerClass = dynamic_cast<LPointerClass*>(m_vm->GetPointerClass());
  if (!pointerClass) {
    OnError(msgExpressionFailed, nullptr, nullptr);
    return left;
  }
  const LType& element = pointerClass->GetElementTypeRef();
  // 2, 3. A structure element's own operators; ":=" as an assignment.
  if (element.IsStructure() && code != opIdentical && code != opNotIdentical) {
    LClass* structure = element.GetStructureClass();
    const LBinaryOperator* found =
        structure ? structure->FindBinaryOperator(code, right->m_value.m_type, uint32_t(AccessLevelOf(structure)))
                  : nullptr;
    if (!found && code == opStructAssign) return AssignStructure(std::move(left), std::move(right));
    if (found) {
      const LBinaryOperator record = *found;
      if (left->IsFetchAddrType()) {
        OnError(msgFetchAddrStructOperator, TypeName(entryType).c_str(), SymbolOf(code));
        return left;
      }
      if (!record.constSafe && element.IsConst()) OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
      right = CastValueTo(right, record.rightType);
      return EmitBinaryOperator(record.resultType, std::move(left), std::move(right), record.code, record.routine,
                                record.extra, record.function);
    }
  } else if (code == opStructAssign) {
    // For elements that are no structure this is a plain store into the pointer variable, and left
    // stays the value of the expression.
    StoreValue(left, std::move(right), false);
    return left;
  }

  // 4. Arithmetic and comparison.
  const int64_t size = element.GetDataBytes();
  const bool bothConstant = left->IsConstExpr() && right->IsConstExpr();
  const bool comparison = code >= opEqual && code <= opNotIdentical;
  const bool offsetForm = !bothConstant && !comparison && left->m_kind == LExprValue::exprAddress;
  // left is overwritten several times below; entry keeps the value as it came in, both for the
  // error returns and for the base that the offset form needs at the end.
  const XValue entry = left;
  const XValue offset = offsetForm ? left->m_spOperand2 : nullptr;
  const OperatorDesc* desc = GetOperatorDesc(code);
  XValue target;
  if (IsCompound(desc)) {
    if (entryType.IsConst()) OnError(msgOperatorOnConst, nullptr, nullptr);
    if ((!left->IsStoredKind() && !left->IsKind6WithStoredSecond()) || left->IsConstExpr())
      OnError(msgOperatorNeedsVariable, desc->symbol, nullptr);
    code = desc->baseOperator;
    // In the offset form the result is stored back into the offset, not into the pointer, so the
    // base is never written.
    target = offsetForm ? offset : left;
  }
  if (offsetForm)
    left = PushValueCopy(offset);
  else if (target)
    left = PushValueCopy(left);
  left = LoadValue(left);
  if (!left) return entry;
  const bool fetched = left->IsFetchAddrType();
  // The first table is for Pointer objects and is searched by the type of right. The second is for
  // plain 64-bit words: offsets, fetched addresses and comparisons. It is searched as if right
  // were a 64-bit integer, because right is converted only afterwards. Two constants also take
  // their row there, though the folding below does not use its routine.
  const LBinaryOperator* row = !bothConstant && !comparison && !offsetForm && !fetched
                                   ? FindOperatorDef(code, right->m_value.m_type, g_pointerBinaryOperators)
                                   : FindOperatorDef(code, LType(typeInt64), g_pointerValueBinaryOperators);
  if (!row) {
    OnError(msgUndefinedOperator, TypeName(entryType).c_str(), SymbolOf(code));
    return entry;
  }
  // Only an error raised by the conversions below ends the work. If the statement had failed
  // earlier, for example through the const check above, the operator is still compiled.
  const int32_t before = m_errStatement;
  if (comparison) {
    const LType leftType = left->m_value.m_type;
    // Comparisons work on addresses, so both sides are fetched as raw words. right is cast to the
    // type of left first, so that both are fetched as the same kind of pointer.
    left = FetchAddress(left, 0, 0, nullptr, false);
    right = FetchAddress(CastValueTo(right, leftType), 0, 0, nullptr, false);
  } else {
    right = CastValueTo(right, row->rightType);
  }
  if (!left || !right || (before == 0 && m_errStatement != 0)) return entry;

  XValue result;
  if (bothConstant && !comparison) {
    // Folded as the Pointer-object routines move a pointer at run time.
    XValue constant = ResolveValue(left);
    XValue count = ResolveValue(right);
    auto* pointer = constant && constant->m_value.m_type.m_code > typeDouble
                        ? dynamic_cast<LPointerObj*>(constant->m_value.m_object.Ptr())
                        : nullptr;
    if (!pointer || !count) {
      OnError(msgExpressionFailed, nullptr, nullptr);
      return entry;
    }
    const uint64_t word = (code == opSub ? OpPointerSub : OpPointerAdd)(reinterpret_cast<uint64_t>(pointer),
                                                                      count->m_value.m_slot, size);
    CheckConstEvalException();
    return std::make_shared<LExprValue>(entryType, reinterpret_cast<LObject*>(word), true, false,
                                        LExprValue::exprValue);
  }
  // Moving a pointer keeps its own type, and with it the element type. An offset or a comparison
  // yields no pointer and takes the type of the row.
  const LType resultType = offsetForm || comparison ? row->resultType : entryType;
  result = EmitBinaryOperator(resultType, std::move(left), std::move(right), row->code, row->routine,
                              comparison ? 0 : size, nullptr);
  if (!result) return entry;
  if (comparison) result->m_value.m_type = LType(typeBoolean);
  // 7. The compound store; the operator's value stays the computed one.
  if (target) StoreValue(std::move(target), result, false);
  // 8. The offset form is the entry's base at the new offset.
  if (offsetForm) return AddressOf(entryType, entry->m_spOperand1, std::move(result));
  return result;
}

// Unlike pointers and objects, structures have no fallback here: without a record that fits the
// right operand and the caller's access level, the operator is undefined.
LCompiler::XValue LCompiler::CompileStructureOperator(XValue left, int32_t code, XValue right) {
  if (!left || !right) return left;
  const LType type = left->m_value.m_type;
  LClass* structure = type.GetStructureClass();
  const LBinaryOperator* found =
      structure ? structure->FindBinaryOperator(code, right->m_value.m_type, uint32_t(AccessLevelOf(structure)))
                : nullptr;
  if (!found) {
    OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
    return left;
  }
  const LBinaryOperator record = *found;
  if (left->IsFetchAddrType()) {
    OnError(msgFetchAddrStructOperator, TypeName(type).c_str(), SymbolOf(code));
    return left;
  }
  // The routine gets the structure through a pointer, so left is turned into one before right is
  // converted; this puts the pointer's code first. left is then released, as only the pointer is
  // used from here on.
  XValue pointer = PointerTargetToPointer(DecayToPointer(GetUniqueValue(left)));
  left.reset();
  right = CastValueTo(right, record.rightType);
  // Reported once the operands are on the stack (constants are not pushed
  // after an error): the operator is still compiled, the statement fails
  // through the error.
  if (!record.constSafe && type.IsConst()) {
    right = GetValueOnStack(right);
    OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
  }
  return EmitBinaryOperator(record.resultType, std::move(pointer), std::move(right), record.code, record.routine,
                            record.extra, record.function);
}

// Looks for a record in the object's class first. If there is none, equality falls back to
// comparing the object words and the structure assignment to a store with a warning; any other
// operator is an error.
LCompiler::XValue LCompiler::CompileObjectOperator(XValue left, int32_t code, XValue right) {
  // Fetched addresses are raw words without a class to search, so they must be dealt with before
  // the lookup below.
  if (XValue compared = CompileFetchedAddressComparison(left, code, right)) return compared;
  if (!left || !right) return left;
  const LType type = left->m_value.m_type;
  LClass* cls = type.GetClass();
  if (!cls && m_vm) cls = m_vm->GetObjectClass();
  const LBinaryOperator* found =
      cls ? cls->FindBinaryOperator(code, right->m_value.m_type, uint32_t(AccessLevelOf(cls))) : nullptr;
  // A record bound to nothing yet (a built-in class's routine still to come)
  // counts as none, so comparisons keep their identity meaning.
  if (found && !found->routine && !found->function) found = nullptr;
  LBinaryOperator record;
  // The two identity codes compare object words even if the class has a record for them, while
  // opEqual and opNotEqual do so only when no record was found.
  if (code == opIdentical || code == opNotIdentical || (!found && (code == opEqual || code == opNotEqual))) {
    // Identity: the two object words compared.
    record.code = code;
    record.constSafe = 1;
    record.resultType = LType(typeBoolean);
    record.rightType = LType(cls);
    record.routine = code == opIdentical || code == opEqual ? OpObjectEqual : OpObjectNotEqual;
  } else if (!found && code == opStructAssign) {
    LString name;
    if (cls) cls->GetFullName(name);
    OnWarning(msgStructAssignAsAssign, 3, name.c_str(), nullptr);
    StoreValue(left, std::move(right), false);
    return left;
  } else if (!found) {
    OnError(msgUndefinedOperator, TypeName(type).c_str(), SymbolOf(code));
    return left;
  } else {
    record = *found;
  }
  if (!record.constSafe && type.IsConst()) OnError(msgOperatorOnConst, SymbolOf(code), nullptr);
  right = CastValueTo(right, record.rightType);
  if (!right) return left;
  if (left->IsConstExpr() && right->IsConstExpr()) {
    XValue constant = ResolveValue(left);
    // With two constants the left object is known now, so a null one is reported here instead of
    // being handed to the operator's routine.
    if (!constant || !constant->m_value.m_object) {
      OnError(msgNullPointer, nullptr, nullptr);
      return left;
    }
    left = std::move(constant);
  }
  return EmitBinaryOperator(record.resultType, std::move(left), std::move(right), record.code, record.routine,
                            record.extra, record.function);
}

}  // namespace Vantor
