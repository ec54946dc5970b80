// Stores: every write compiled code performs ends here. The target is
// checked, the value converted to its type and the store word of the
// target's kind emitted, keeping the counts of objects right: a value held
// only by the store moves into an object slot by exchange, so the old
// object ends in the released stack slot. Structures are copied by their
// storage size, through their ":=" operator or their "copy" function.
#include <climits>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The code under which a structure's own ":=" operator is looked up in AssignStructure.
constexpr int32_t kStructAssign = 25;
// The code given to EmitBinaryOperator for a structure copy done by one of the OpCopyStructure
// routines, not by an operator of the structure.
constexpr int32_t kMove = 24;

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

// The structure class a pointer type points to: the pointer class's element,
// or the generic structure class for the generic pointer; null otherwise.
LClass* PointedStructureOf(LVirtualMachine* machine, const LType& type) {
  if (!type.IsPointer()) return nullptr;
  if (LClass* cls = type.GetPointedStructureClass()) return cls;
  // Only a pointer type whose class is no LPointerClass gets the generic structure class. A typed
  // pointer to something other than a structure falls through to null, which AssignStructure
  // reports as an error.
  if (!dynamic_cast<LPointerClass*>(type.m_class) && machine) {
    const LType element = type.GetReferredType();
    if (element.m_code == typeStructure || element.m_code == typePointer) return machine->GetStructureClass();
  }
  return nullptr;
}

// Const can sit on the pointer type itself or on the element type of its pointer class; either one
// makes the structure read-only for AssignStructure.
bool IsConstStructurePointer(const LType& type) {
  if (type.IsConst()) return true;
  auto* pointer = dynamic_cast<LPointerClass*>(type.m_class);
  return pointer && pointer->GetElementTypeRef().IsConst();
}

}  // namespace

int64_t LCompiler::StructureStorageSize(LClass* structure) {
  return structure ? structure->m_prototypeArrangement.GetStorageSize() : 0;
}

// Dispatches on the target's kind: storage behind a pointer goes to StoreToPointer or
// StoreObjectToPointer, an element to StoreElement, and a local variable is handled here. With
// init set, a const target type is accepted, which is how a const variable gets its first value. A
// null target or value ends the call without a message.
void LCompiler::StoreValue(XValue target, XValue value, bool init) {
  if (!target || !value) return;
  value = LoadValue(value);
  if (!value) return;
  const LType targetType = target->m_value.m_type;
  // 1, 2. Checked before any code.
  if (targetType.IsConst() && !init) {
    OnError(msgWriteToConst, nullptr, nullptr);
    return;
  }
  const bool overVariable = target->IsKind6WithStoredFirst();
  if (!target->IsStoredKind()) {
    OnError(msgNotStorage, nullptr, nullptr);
    return;
  }
  // 3. The value in the target's type; a structure's source is converted
  // by the copy itself, to a pointer to the const structure.
  const int32_t before = m_errStatement;
  // The error state is compared with the one saved before the cast, so only an error raised by
  // this cast stops the store; one already pending does not.
  const bool structureTarget = target->m_kind == LExprValue::exprDerefAddress && targetType.IsStructure();
  if (!structureTarget) value = CastValueTo(value, targetType);
  if (!value || (before == 0 && m_errStatement != 0)) return;

  switch (target->m_kind) {
    case LExprValue::exprDeref: {
      // Only primitive storage can be written this way; object types and constants are refused.
      if (target->IsConstExpr() || targetType.m_code > typeDouble) {
        OnError(msgNotStorage, nullptr, nullptr);
        return;
      }
      // The pointer is the target's own record (it may be a stack entry):
      // seen as the pointer for the store, then the storage again, since
      // the caller's expression result is the target.
      XValue pointer = MakePointerTo(target);
      // The pointer is passed as a copy, not moved, because the next line still has to compare it
      // with the target.
      StoreToPointer(pointer, nullptr, targetType.m_code, std::move(value));
      if (pointer == target) {
        target->m_value.m_type = targetType;
        target->m_kind = LExprValue::exprDeref;
      }
      return;
    }
    case LExprValue::exprDerefAddress: {
      if (targetType.m_code > typeDouble) {
        if (!targetType.IsStructure()) {
          OnError(msgNotStorage, nullptr, nullptr);
          return;
        }
        // A structure is not loaded as a value. The target goes on as the address to copy to, and
        // the value is still in its own type, since the cast above was left out for it.
        StoreObjectToPointer(std::move(target), nullptr, targetType.GetStructureClass(), std::move(value));
        return;
      }
      XValue pointer = MakePointerTo(target);
      StoreToPointer(std::move(pointer), nullptr, targetType.m_code, std::move(value));
      return;
    }
    case LExprValue::exprElementAt:
    case LExprValue::exprElementAs: {
      XValue object = LoadValue(target->m_spOperand1);
      XValue key = LoadValue(target->m_spOperand2);
      if (target->m_kind == LExprValue::exprElementAt)
        StoreElementAt(std::move(object), std::move(key), std::move(value));
      else
        StoreElementAs(std::move(object), std::move(key), std::move(value));
      return;
    }
    default:
      break;
  }

  // 7. A local variable, or a pointer local seen as base and offset.
  XValue variable = overVariable ? target->m_spOperand1 : target;
  // For a target made of a base and an offset, the first operand is the local to look up;
  // otherwise it is the target itself.
  if (!variable || !variable->m_flagVariable) {
    OnError(msgNotStorage, nullptr, nullptr);
    return;
  }
  const int32_t slot = FindLocalVarOf(variable);
  if (slot < 0) return;
  std::shared_ptr<LLocalVar> local = GetLocalVarAt(slot);
  if (!local) return;
  if (local->m_flagInitialized)
    OnError(targetType.IsPointer() ? msgAssignToFixedPointer : msgWriteToConst, nullptr, nullptr);
  const int32_t storage = local->m_storage;
  if (storage != LLocalVar::storageValue && storage != LLocalVar::storageObject &&
      storage != LLocalVar::storagePointer) {
    OnError(msgNotStorage, nullptr, nullptr);
    return;
  }

  // 7.3. A pointer plus an offset: the offset slot first, then the base.
  bool offsetStored = false;
  if (storage == LLocalVar::storagePointer && value->m_kind == LExprValue::exprAddress) {
    XValue index;
    // Splits the value into its base, left in value, a variable part in index and a constant part
    // in offset. MakeOffsetValue then joins the last two into the one integer the offset slot
    // takes.
    const int64_t offset = CollapsePointerOffset(value, index, 0);
    XValue o = MakeOffsetValue(std::move(index), offset);
    // A pointer local keeps its offset two slots after its base: with the base in slot 4, the
    // offset is in slot 6.
    std::shared_ptr<LLocalVar> offsetVariable = GetLocalVarAt(slot + 2);
    if (!offsetVariable || !value) {
      OnError(msgInternalValueNotOnStack, nullptr, nullptr);
      return;
    }
    // The nested call emits a complete store and does its own stack release. It runs before the
    // base is put on the stack, so the stack index taken below is not disturbed by it.
    StoreValue(offsetVariable, std::move(o), init);
    offsetStored = true;
    if (value->m_flagVariable) value = LoadValue(value);
  }

  // 7.4. The value on the stack; the store releases it.
  value = GetValueOnStack(value);
  const int32_t s = GetStackIndex(value);
  if (s < 0) return;
  // Both facts are read before the references below are dropped, because afterwards the record can
  // no longer be asked.
  const bool single = IsSingleReference(value);
  const bool objectValue = value->m_value.m_type.m_code > typeDouble && !value->IsFetchAddrType();
  // These references have to go before CountFreeStackTop, or the value's own entry would still
  // count as in use and would not be released. An entry the caller still holds, such as the result
  // of a prefix "++", stays on the stack.
  target.reset();
  variable.reset();
  value.reset();
  const int32_t n = CountFreeStackTop();
  // The compiler's picture of the stack shrinks by n here, and the store word emitted below
  // carries the same n. The two must agree, or later stack indexes would point at the wrong
  // entries.
  PopExprValues(n);
  const uint32_t code = uint32_t(local->m_value.m_type.m_code);
  const uint64_t at = uint64_t(int64_t(slot));
  // A plain value slot holds no object, so it is overwritten without touching any count.
  if (storage == LLocalVar::storageValue) {
    AddCode(codeStoreSlot, uint32_t(s), 0, code, n, at);
    return;
  }
  if (single || !objectValue) {
    AddCode(codeExchangeSlot, uint32_t(s), 0, code, n, at);
  } else {
    // The value has another holder, so exchanging it away would take that holder's object. The
    // slot's old object is released instead and the new one gets a reference for the slot. Only
    // the last word carries n, since entry s has to stay in place until it has been read.
    AddCode(codeObjFree, 0, 0, code, 0, at);
    AddCode(codeAddRef, uint32_t(s));
    AddCode(codeStoreSlot, uint32_t(s), 0, code, n, at);
  }
  // A base stored without an offset needs its offset slot cleared. If p stood at base + 16 and is
  // now assigned a plain q, the 16 left behind would make p read as q + 16.
  if (storage == LLocalVar::storagePointer && !offsetStored)
    AddCode(codeStoreSlotImop, 0, 0, typeInt64, slot + 2, 0);
}

void LCompiler::StoreElementAt(XValue object, XValue index, XValue value) {
  StoreElement(std::move(object), std::move(index), std::move(value), false);
}

void LCompiler::StoreElementAs(XValue object, XValue key, XValue value) {
  StoreElement(std::move(object), std::move(key), std::move(value), true);
}

// Stores one element into an array or a map. Object, key and value are checked first and then put
// on the stack together, so that a single word can name all three by index.
void LCompiler::StoreElement(XValue object, XValue key, XValue value, bool byName) {
  object = ResolveValue(object);
  key = ResolveValue(key);
  value = ResolveValue(value);
  if (!object || !key || !value) return;
  // What may take part as container or element: an object type that is neither an inline data
  // array nor a fetched raw address.
  const auto isElementObject = [](const XValue& v) {
    return v->m_value.m_type.m_code > typeDouble && !v->m_value.m_type.IsDataArray() && !v->IsFetchAddrType();
  };
  if (object->m_value.m_type.IsConst()) {
    OnError(msgModifyConstObject, nullptr, nullptr);
    return;
  }
  if (object->m_kind > LExprValue::exprNamespace || !isElementObject(object)) {
    OnError(msgElementOfNonObject, nullptr, nullptr);
    return;
  }
  // Primitives are not wrapped here. The collection literals pass each value through
  // ToObjectElement before they call, and other callers need an object as well.
  if (!isElementObject(value)) {
    OnError(msgSetElementOfNonObject, nullptr, nullptr);
    return;
  }
  LClass* stringClass = m_vm ? m_vm->GetStringClass() : nullptr;
  const int32_t before = m_errStatement;
  // A name becomes a String and an index a 64-bit integer, the key forms the two store words are
  // emitted with.
  key = CastValueTo(key, byName ? LType(stringClass) : LType(typeInt64));
  if (!key || (before == 0 && m_errStatement != 0)) return;
  XValue o = GetValueOnStack(object);
  XValue k = GetValueOnStack(key);
  XValue v = GetValueOnStack(value);
  const int32_t a = GetStackIndex(o);
  const int32_t b = GetStackIndex(k);
  const int32_t c = GetStackIndex(v);
  // Both sets of references are dropped before the free entries are counted. A literal parser
  // keeps its own reference to the container, so the container survives the release and takes the
  // next element too.
  object.reset();
  key.reset();
  value.reset();
  o.reset();
  k.reset();
  v.reset();
  if (a < 0 || b < 0 || c < 0) return;
  const int32_t n = CountFreeStackTop();
  PopExprValues(n);
  AddCode(byName ? codeSetElementAs : codeSetElementAt, uint32_t(a), uint32_t(b), uint32_t(c), n);
}

// Writes one primitive of type code through a pointer. The address form selects the word: a
// variable index goes through a verified raw address, a pointer local is named by its slot, and
// any other pointer is pushed first.
void LCompiler::StoreToPointer(XValue pointer, XValue index, int32_t code, XValue value) {
  if (!RequireCodeBuffer()) return;
  pointer = LoadValue(pointer);
  if (index) index = ResolveValue(index);
  value = ResolveValue(value);
  if (!pointer || !value) return;
  // Constant parts are gathered into offset and a variable part into index. For p + i + 8 this
  // leaves p as pointer, i as index and 8 as offset.
  int64_t offset = CollapsePointerOffset(pointer, index, 0);
  // The base left by the split may be an expression not loaded yet. A local variable stays as it
  // is, because the frame words address it by slot.
  if (pointer && !pointer->m_flagVariable) pointer = LoadValue(pointer);
  if (!pointer || pointer->m_kind >= LExprValue::exprAddress || pointer->m_value.m_type.m_code <= typeDouble) {
    OnError(msgLoadFromNonObject, nullptr, nullptr);
    return;
  }
  // The offset travels in a signed 32-bit operand: 2147483647 still fits, 2147483648 is refused.
  if (offset < INT32_MIN || offset > INT32_MAX) {
    OnError(msgTooComplex, nullptr, nullptr);
    return;
  }
  value = GetValueOnStack(value);
  if (!IsOnStack(value)) return;
  const bool fetched = pointer->IsFetchAddrType();
  const int64_t bytes = LType(code).GetDataBytes();
  // Store words release nothing: the value and the pointer stay on the
  // stack until the statement's clean-up.
  if (index) {
    if (fetched) OnWarning(msgFetchAddrVariableIndex, 1, nullptr, nullptr);
    auto address = std::make_shared<LExprValue>(pointer->m_value.m_type, nullptr, false, false, LExprValue::exprValue);
    address->SetKindWith(LExprValue::exprAddress, pointer, index);
    index.reset();
    // FetchAddress is given the offset and the byte count, so its result already points at the
    // final place. That is why the raw store below uses offset 0.
    XValue fetchedAddress = FetchAddress(address, offset, bytes, nullptr, false);
    const int32_t a = GetStackIndex(fetchedAddress);
    const int32_t v = GetStackIndex(value);
    if (a < 0 || v < 0) return;
    AddCode(codeStoreRawStack, uint32_t(a), uint32_t(v), uint32_t(code), 0);
    return;
  }
  if (pointer->m_flagVariable) {
    const int32_t slot = FindLocalVarOf(pointer);
    if (slot < 0) {
      OnError(msgInternalValueNotOnStack, nullptr, nullptr);
      return;
    }
    if (fetched) {
      if (auto variable = GetLocalVarAt(slot)) {
        // The variable remembers the furthest byte end used through it. A 4-byte store at offset 8
        // raises the range to 12, and a later one at offset 0 leaves it at 12.
        const int64_t end = bytes + offset;
        if (end > int64_t(variable->m_nFetchAddrRange)) variable->m_nFetchAddrRange = uint32_t(end);
      }
    }
    const int32_t v = GetStackIndex(value);
    AddCode(fetched ? codeStoreRawFrame : codeStoreFrame, 0, uint32_t(v), uint32_t(code), int32_t(offset),
            uint64_t(int64_t(slot)));
    return;
  }
  if (fetched) OnWarning(msgFetchAddrVariableIndex, 1, nullptr, nullptr);
  XValue onStack = GetValueOnStack(pointer);
  const int32_t p = GetStackIndex(onStack);
  const int32_t v = GetStackIndex(value);
  if (p < 0 || v < 0) return;
  AddCode(fetched ? codeStoreRawStack : codeStoreStack, uint32_t(p), uint32_t(v), uint32_t(code), int32_t(offset));
}

// Copies a whole structure from one address to another. Both sides are cast to pointers to the
// same structure, the source to a const one, so a const source is accepted. The copy is emitted as
// a binary operator whose extra value is the size in bytes.
void LCompiler::StoreObjectToPointer(XValue pointer, XValue index, LClass* structure, XValue value) {
  if (!RequireCodeBuffer()) return;
  pointer = LoadValue(pointer);
  if (index) index = ResolveValue(index);
  value = LoadValue(value);
  if (!pointer || !value || !structure || !m_vm) return;
  const LType structureType(structure);
  LClass* pointerClass = m_vm->GetPointerClassOf(structureType);
  LClass* constPointerClass = m_vm->GetPointerClassOf(LType(structure, modifierConst));
  if (!pointerClass || !constPointerClass) {
    OnError(msgExpressionFailed, nullptr, nullptr);
    return;
  }
  const int32_t before = m_errStatement;
  // Of the pointer's modifiers only the fetched-address one is carried over, because the choice
  // between the raw and the ordinary copy below depends on it.
  pointer = CastValueTo(pointer, LType(pointerClass, pointer->m_value.m_type.m_modifiers & modifierFetchAddr));
  value = CastValueTo(value, LType(constPointerClass, value->m_value.m_type.m_modifiers & modifierFetchAddr));
  if (!pointer || !value || (before == 0 && m_errStatement != 0)) return;
  const int64_t size = StructureStorageSize(structure);
  if (size < 0 || size > INT32_MAX) {
    OnError(msgTooComplex, nullptr, nullptr);
    return;
  }
  // A separate index is folded into an address record, so both branches below deal with one
  // pointer only.
  if (index) {
    auto address = std::make_shared<LExprValue>(pointer->m_value.m_type, nullptr, false, false, LExprValue::exprValue);
    address->SetKindWith(LExprValue::exprAddress, pointer, index);
    pointer = std::move(address);
    index.reset();
  }
  LBinaryOperatorRoutine routine;
  // One raw side is enough to make both raw, since the raw routine takes two addresses of the same
  // form.
  if (pointer->IsFetchAddrType() || value->IsFetchAddrType()) {
    // Raw addresses verified for the whole storage size.
    pointer = FetchAddress(pointer, 0, size, nullptr, false);
    value = FetchAddress(value, 0, size, nullptr, false);
    routine = OpCopyStructureRaw;
  } else {
    pointer = PointerTargetToPointer(pointer);
    value = PointerTargetToPointer(value);
    routine = OpCopyStructure;
  }
  if (m_errStatement != 0 && before == 0) return;
  EmitBinaryOperator(LType(typeInt64), std::move(pointer), std::move(value), kMove, routine, size, nullptr);
}

// Assigns through the structure's own ":=" operator if it has one for the value's type, otherwise
// through its "copy" function. The target comes back in every case, also after an error, so
// callers must look at the error state to learn of a failure.
LCompiler::XValue LCompiler::AssignStructure(XValue target, XValue value) {
  if (!target || !value) return target;
  LClass* structure = PointedStructureOf(m_vm, target->m_value.m_type);
  if (!structure) {
    OnError(msgExpressionFailed, nullptr, nullptr);
    return target;
  }
  const bool constStructure = IsConstStructurePointer(target->m_value.m_type);
  const int32_t level = AccessLevelOf(structure);
  if (LBinaryOperator* d = structure->FindBinaryOperator(kStructAssign, value->m_value.m_type, uint32_t(level))) {
    if (target->IsFetchAddrType()) {
      OnError(msgFetchAddrStructOperator, TypeName(target->m_value.m_type).c_str(), u":=");
      return target;
    }
    // An operator marked constSafe may run on a const structure. This test therefore belongs to
    // the operator path, and the plain const check comes only after it.
    if (!d->constSafe && constStructure) {
      OnError(msgOperatorOnConst, u":=", nullptr);
      return target;
    }
    const LBinaryOperator record = *d;
    value = CastValueTo(value, record.rightType);
    EmitBinaryOperator(record.resultType, target, std::move(value), record.code, record.routine, record.extra,
                       record.function);
    return target;
  }
  // Without an operator the assignment has to overwrite the target's bytes, which a const
  // structure forbids.
  if (constStructure) {
    OnError(msgWriteToConst, nullptr, nullptr);
    return target;
  }
  LClass* constPointer = m_vm ? m_vm->GetPointerClassOf(LType(structure, modifierConst)) : nullptr;
  if (constPointer) value = CastValueTo(value, LType(constPointer));
  const int64_t size = StructureStorageSize(structure);
  // The storage size is passed as a constant second argument: for a structure of 24 bytes the call
  // is copy(source, 24).
  XValue length = std::make_shared<LExprValue>(typeInt32, uint64_t(size), true);
  const std::vector<LType> types = {value->m_value.m_type, length->m_value.m_type};
  const int32_t index = structure->m_functionTable.FindCallableFunction(u"copy", types, nullptr, uint32_t(level));
  LPtr<LFunctionObj> copy(index >= 0 ? structure->m_functionTable.GetFunctionAt(index) : nullptr);
  if (!copy) {
    LString name;
    structure->GetFullName(name);
    OnError(msgNoMatchingFunction, u"copy", name.c_str());
    return target;
  }
  XValue result;
  // The target is the object the function is called on. The function's own result is dropped, as
  // the assignment's value is the target.
  CompileFunctionCall(result, copy.Ptr(), {std::move(value), std::move(length)}, target);
  return target;
}

}  // namespace Vantor
