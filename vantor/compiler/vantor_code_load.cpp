// Loading values: references through pointers, elements of objects and
// local variables become values on the machine stack; references become
// pointers again; pointer offsets stay symbolic until a load needs them, so
// constant offsets end in the imm of one load word.
#include <bit>
#include <climits>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The operator instruction codeOperator2 carries its routine's address in the 64-bit imm, so the
// function pointer is passed through void* and turned into an integer here.
uint64_t RoutineWord(LBinaryOperatorRoutine routine) {
  return reinterpret_cast<uint64_t>(reinterpret_cast<void*>(routine));
}

// A non-constant value of the type: what a pushed word stands for.
LCompiler::XValue StackValueOf(const LType& type) {
  // Compile-time bookkeeping only: no object and not constant. It gets its place on the stack when
  // the caller hands it to PushExprValue, after adding the instruction that pushes the word.
  return std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
}

LCompiler::XValue LongConstant(int64_t value) {
  return std::make_shared<LExprValue>(typeInt64, uint64_t(value), true);
}

// A constant of an integer code (1-8): its value widened to 64 bits.
bool IsConstInteger(const LCompiler::XValue& value) {
  // Address kinds are refused even when constant: a base with an offset is no plain number, and
  // its slot must not be read as one.
  if (!value || !value->IsConstExpr() || value->m_kind != LExprValue::exprValue) return false;
  const int32_t code = value->m_value.m_type.m_code;
  return code >= typeInt8 && code <= typeUint64;
}

// Used for values that are loaded: the word on the stack is a copy, so the const bit of its source
// does not apply to it. The type comes by value, so the caller's own type keeps the bit.
LType WithoutConst(LType type) {
  type.m_modifiers &= ~modifierConst;
  return type;
}

// Such values do not fit one stack word. LoadValue, MakePointerTo and MakeBufferPointer therefore
// answer with a pointer to them, and code that pushes a slot must test for them first.
bool IsByValueAggregate(const LType& type) { return type.IsStructure() || type.IsDataArray(); }

}  // namespace

// A sum of constant offsets held at the 64-bit edge instead of wrapping, so
// the range checks that follow refuse it rather than meet a small offset.
int64_t LCompiler::AddOffsetSaturated(int64_t offset, int64_t addend) {
  // Overflow needs two operands of the same sign, so the sign of addend alone tells which edge was
  // passed. INT64_MAX - 1 plus 5 gives INT64_MAX, which LoadFromPointer then refuses as lying
  // above INT32_MAX.
  int64_t sum;
  if (!__builtin_add_overflow(offset, addend, &sum)) return sum;
  return addend < 0 ? INT64_MIN : INT64_MAX;
}

// The pointer type of what a reference of type addresses: a data array
// decays to a pointer to its elements. The const bit goes along.
static LType PointerTypeOfTarget(LVirtualMachine* machine, const LType& type) {
  if (!machine) return LType(typePointer);
  const uint32_t constBit = type.m_modifiers & modifierConst;
  if (type.IsDataArray()) {
    // One index yields the inner dimensions' data array, or the element.
    LType element = type.GetReferredType();
    if (const auto* array = dynamic_cast<const LDataArrayClass*>(type.GetDataArrayClass())) array->GetElementType(element);
    return LType(machine->GetPointerClassOf(element), constBit);
  }
  return LType(machine->GetPointerClassOf(type), constBit);
}

// Returns the frame offset under which the variable is registered, or -1 if value is null, no
// variable, or in none of the nests from the current one outwards. Callers report -1 as an
// internal error, because no slot can be put into the instruction.
int32_t LCompiler::FindLocalVarOf(const XValue& value) const {
  if (!value || !m_pCtx) return -1;
  // Only a local variable (the one kind marked a variable; copies are not)
  // is in the arrays, under its own offset: a look-up per nest, not a walk
  // over every variable of the frame.
  if (!value->m_flagVariable) return -1;
  // The cast is unchecked and relies on the m_flagVariable test above: a value that is no
  // LLocalVar must not get this far.
  const auto* local = static_cast<const LLocalVar*>(value.get());
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (!nest->m_pLocalVars) continue;
    const auto& variables = nest->m_pLocalVars->m_variables;
    const auto found = variables.find(local->m_offset);
    // The offset alone is not enough: another variable may sit under the same offset in this nest,
    // so the pointers are compared too, and on a mismatch the search goes on in the parent.
    if (found != variables.end() && found->second.get() == local) return found->first;
  }
  return -1;
}

// Searches from the innermost nest outwards, so the nearest variable at that index wins. An index
// of -1 from FindLocalVarOf is simply looked up as well, and callers must be ready for null.
std::shared_ptr<LLocalVar> LCompiler::GetLocalVarAt(int32_t index) const {
  if (!m_pCtx) return nullptr;
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (!nest->m_pLocalVars) continue;
    if (auto variable = nest->m_pLocalVars->GetLocalVarAt(index)) return variable;
  }
  return nullptr;
}

// Turns any value into one that can be used as an operand. References become a pointer and then a
// load, element accesses go to LoadElementAt or LoadElementAs, and variables are pushed from their
// slot. Other values, addresses with a symbolic offset among them, come back unchanged, so no code
// is emitted for an offset before a load needs it.
LCompiler::XValue LCompiler::LoadValue(const XValue& value) {
  if (!value) return value;
  LExprValue& v = *value;
  // A copy, not a reference: MakePointerTo rewrites the type of an exprDeref value in place, while
  // the type of the target is still needed below to choose the load.
  const LType type = v.m_value.m_type;
  if (v.IsMarkedKind()) {
    XValue pointer = MakePointerTo(value);
    if (type.m_code <= typeDouble) {
      if (!pointer->IsConstExpr()) return LoadFromPointer(type.m_code, pointer, nullptr, 0);
      XValue base = pointer;
      XValue index;
      const int64_t offset = CollapsePointerOffset(base, index, 0);
      auto* object = base && base->m_value.m_type.m_code > typeDouble
                         ? dynamic_cast<LPointerObj*>(base->m_value.m_object.Ptr())
                         : nullptr;
      // The whole width must lie inside the buffer before anything is read.
      const int64_t bytes = LType(type.m_code).GetDataBytes();
      // An index that is left over means the offset is not a plain constant, so nothing can be
      // read at compile time. This, a base that is no pointer object and a range outside the
      // buffer all end in the same null pointer error and an empty value.
      if (index || !object || !object->GetPointer(offset, bytes)) {
        OnError(msgNullPointer, nullptr, nullptr);
        return std::make_shared<LExprValue>();
      }
      auto constant = std::make_shared<LExprValue>(type, nullptr, true, false, LExprValue::exprValue);
      // Floating constants hold the bits of a double, float ones too.
      if (type.m_code >= typeFloat) {
        constant->m_value.m_slot = std::bit_cast<uint64_t>(object->LoadDouble(offset, type.m_code));
      } else {
        constant->m_value.m_slot = uint64_t(object->LoadInteger(offset, type.m_code));
      }
      return constant;
    }
    if (IsByValueAggregate(type)) return pointer;
    OnError(msgPointerToNonPrimitive, nullptr, nullptr);
    return value;
  }
  if (!v.m_flagVariable) {
    // The object is loaded before the index, so its code runs first and, if both are pushed, it
    // lies below the index on the stack.
    if (v.m_kind == LExprValue::exprElementAt) {
      XValue object = LoadValue(v.m_spOperand1);
      XValue index = CastValueTo(LoadValue(v.m_spOperand2), LType(typeInt64));
      return LoadElementAt(WithoutConst(type), std::move(object), std::move(index));
    }
    if (v.m_kind == LExprValue::exprElementAs) {
      XValue object = LoadValue(v.m_spOperand1);
      LClass* stringClass = m_vm ? m_vm->GetStringClass() : nullptr;
      XValue key = CastValueTo(LoadValue(v.m_spOperand2), LType(stringClass));
      return LoadElementAs(WithoutConst(type), std::move(object), std::move(key));
    }
    return value;
  }
  // Tested before the constant case, so a structure or data array variable gives a pointer into
  // the frame in either case. A constant variable of another type is only copied, and the copy is
  // no longer marked a variable.
  if (IsByValueAggregate(type)) return MakePointerTo(value);
  if (v.IsConstExpr()) return std::make_shared<LExprValue>(v);
  const int32_t slot = FindLocalVarOf(value);
  if (slot < 0) {
    OnError(msgInternalValueNotOnStack, nullptr, nullptr);
    return value;
  }
  AddCode(codePushSlot, 0, 0, uint32_t(type.m_code), 0, uint64_t(int64_t(slot)));
  // The pushed word is a second reference to the same object, so it needs a count of its own. A
  // fetched address is a raw word with no object behind it to count.
  if (type.m_code > typeDouble && !type.IsFetchAddr()) AddCode(codeAddRef, 0);
  XValue result = StackValueOf(WithoutConst(type));
  PushExprValue(result);
  ChainStackObject(result);
  return result;
}

// An exprDeref value is changed in place, so whoever else holds it sees the pointer too; an
// exprDerefAddress value is left as it is and a changed copy returned. Variables give a pointer
// into the frame, and values of other kinds come back as they are.
LCompiler::XValue LCompiler::MakePointerTo(const XValue& value) {
  if (!value) return value;
  LExprValue& v = *value;
  const LType& type = v.m_value.m_type;
  if (v.m_kind == LExprValue::exprDeref) {
    if (!type.IsPointer()) v.m_value.m_type = PointerTypeOfTarget(m_vm, type);
    v.m_kind = LExprValue::exprValue;
    return value;
  }
  if (v.m_kind == LExprValue::exprDerefAddress) {
    auto copy = std::make_shared<LExprValue>(v);
    if (!type.IsPointer()) copy->m_value.m_type = PointerTypeOfTarget(m_vm, type);
    copy->m_kind = LExprValue::exprAddress;
    return copy;
  }
  if (!v.m_flagVariable) return value;
  // An object variable already holds a reference, so its loaded value serves as the pointer. Only
  // primitives and by-value aggregates need the address of their frame slot, which the instruction
  // below pushes along with their size in bytes.
  if (type.m_code > typeDouble && !IsByValueAggregate(type)) return LoadValue(value);
  const int32_t slot = FindLocalVarOf(value);
  if (slot < 0) {
    OnError(msgInternalValueNotOnStack, nullptr, nullptr);
    return value;
  }
  AddCode(codePushStackPointer, 0, 0, 0, int32_t(type.GetDataBytes()), uint64_t(int64_t(slot)));
  XValue result = StackValueOf(PointerTypeOfTarget(m_vm, type));
  PushExprValue(result);
  ChainStackObject(result);
  return result;
}

// Gives the pointer to the memory behind a value. Constants are answered at compile time, stack
// values and object variables by an instruction that reads the object at run time, and by-value
// aggregates by their frame address. Primitives have no such memory and are reported as an error.
LCompiler::XValue LCompiler::MakeBufferPointer(const XValue& value) {
  if (!value) return value;
  // A typed pointer keeps its type, so the element type is still known for later arithmetic; any
  // other object becomes the untyped pointer.
  const auto pointerTypeOf = [](const LType& type) { return type.IsPointer() ? type : LType(typePointer); };
  if (!value->m_flagVariable && value->IsConstExpr()) {
    XValue constant = ResolveValue(value);
    LObject* object = constant && constant->m_value.m_type.m_code > typeDouble ? constant->m_value.m_object.Ptr() : nullptr;
    if (LPointerObj* buffer = object ? object->GetBufferPointer() : nullptr)
      return std::make_shared<LExprValue>(LType(buffer->m_class), buffer, true, false, LExprValue::exprValue);
    if (!constant || constant->m_value.m_type.m_code <= typeDouble) {
      OnError(msgNonMemoryToPointer, nullptr, nullptr);
      return StackValueOf(LType(typePointer));
    }
    // An object without a buffer (or none): push.bufptr gives null.
    return std::make_shared<LExprValue>(LType(typePointer), nullptr, true, false, LExprValue::exprValue);
  }
  const LType& type = value->m_value.m_type;
  if (!value->m_flagVariable) {
    XValue v = GetValueOnStack(value);
    if (!v || v->m_value.m_type.m_code <= typeDouble) {
      OnError(msgNonMemoryToPointer, nullptr, nullptr);
      return v;
    }
    // Taken before the result is pushed, because the index counts from the top of the stack and
    // shifts by one with each push.
    const int32_t s = GetStackIndex(v);
    if (s < 0) return v;
    AddCode(codePushBufferPointer, uint32_t(s));
    XValue result = StackValueOf(pointerTypeOf(v->m_value.m_type));
    PushExprValue(result);
    ChainStackObject(result);
    return result;
  }
  if (IsByValueAggregate(type)) return MakePointerTo(value);
  if (type.m_code <= typeDouble) {
    OnError(msgNonMemoryToPointer, nullptr, nullptr);
    return value;
  }
  const int32_t slot = FindLocalVarOf(value);
  if (slot < 0) {
    OnError(msgInternalValueNotOnStack, nullptr, nullptr);
    return value;
  }
  AddCode(codePushFrameBufferPointer, 0, 0, 0, 0, uint64_t(int64_t(slot)));
  XValue result = StackValueOf(pointerTypeOf(type));
  PushExprValue(result);
  ChainStackObject(result);
  return result;
}

// Both operands have to be 64-bit integers already; nothing here converts them, and the callers
// cast or build them that way.
LCompiler::XValue LCompiler::AddLongIndex(XValue index, XValue addend) {
  // Saturating: two byte offsets past the range must not wrap into a buffer.
  return EmitBinaryOperator(LType(typeInt64), std::move(index), std::move(addend), 0, OpIntAddOffset, 0, nullptr);
}

// Walks down a chain of addresses, adds the constant parts to the returned offset, sums the others
// into index and leaves pointer at the innermost base. With offset 4, the address of p + 8 with i
// added on top ends as pointer p, index i and the return value 12. If pointer is no address,
// nothing is touched and a constant index stays in index.
int64_t LCompiler::CollapsePointerOffset(XValue& pointer, XValue& index, int64_t offset) {
  if (!pointer || pointer->m_kind != LExprValue::exprAddress) return offset;
  if (index) {
    if (IsConstInteger(index)) {
      offset = AddOffsetSaturated(offset, index->m_value.AsInteger());
      index.reset();
    } else {
      index = CastValueTo(LoadValue(index), LType(typeInt64));
    }
  }
  while (pointer && pointer->m_kind == LExprValue::exprAddress) {
    XValue part = pointer->m_spOperand2;
    if (part) {
      // An integer constant widened to long is its own value.
      if (IsConstInteger(part)) {
        offset = AddOffsetSaturated(offset, part->m_value.AsInteger());
      } else {
        part = CastValueTo(LoadValue(part), LType(typeInt64));
        index = index ? AddLongIndex(std::move(index), std::move(part)) : std::move(part);
      }
    }
    XValue base = pointer->m_spOperand1;
    pointer = std::move(base);
  }
  return offset;
}

// Joins the two halves CollapsePointerOffset leaves into one 64-bit value and emits an addition
// only if both are present. A constant index 8 with offset 4 becomes the constant 12, index i with
// offset 0 stays i, and no index with offset 0 gives the constant 0.
LCompiler::XValue LCompiler::MakeOffsetValue(XValue index, int64_t offset) {
  if (index) {
    if (IsConstInteger(index)) {
      offset = AddOffsetSaturated(offset, index->m_value.AsInteger());
      index.reset();
    } else {
      index = CastValueTo(LoadValue(index), LType(typeInt64));
    }
  }
  if (offset != 0) return index ? AddLongIndex(std::move(index), LongConstant(offset)) : LongConstant(offset);
  return index ? index : LongConstant(0);
}

LCompiler::XValue LCompiler::LoadFromPointer(int32_t code, XValue pointer, XValue index, int64_t offset) {
  pointer = LoadValue(pointer);
  if (index) index = ResolveValue(index);
  offset = CollapsePointerOffset(pointer, index, offset);
  // The base found under an address may itself be a reference or an element and still need
  // loading. A variable is left in its frame slot instead, so that the load can read through the
  // slot without pushing the pointer first.
  if (pointer && !pointer->m_flagVariable) pointer = LoadValue(pointer);
  const LType type(code);
  if (!pointer || pointer->m_kind >= LExprValue::exprAddress || pointer->m_value.m_type.m_code <= typeDouble) {
    OnError(msgLoadFromNonObject, nullptr, nullptr);
    return StackValueOf(type);
  }
  // The offset has to fit the signed 32-bit field of the load word: 2147483647 still passes, one
  // more is an error. Sums that AddOffsetSaturated held at the edge are caught here as well.
  if (offset < INT32_MIN || offset > INT32_MAX) {
    OnError(msgTooComplex, nullptr, nullptr);
    return StackValueOf(type);
  }
  const bool fetched = pointer->IsFetchAddrType();
  const int64_t bytes = type.GetDataBytes();
  if (index) {
    if (fetched) OnWarning(msgFetchAddrVariableIndex, 1, nullptr, nullptr);
    auto address = std::make_shared<LExprValue>(pointer->m_value.m_type, nullptr, false, false, LExprValue::exprValue);
    address->SetKindWith(LExprValue::exprAddress, pointer, index);
    index.reset();
    // With a variable index the address is worked out at run time. FetchAddress is given the
    // constant offset and the width of the load, so the raw load below uses offset 0; adding the
    // offset there too would count it twice.
    XValue fetchedAddress = FetchAddress(address, offset, bytes, nullptr, false);
    const int32_t s = GetStackIndex(fetchedAddress);
    if (s < 0) return StackValueOf(type);
    AddCode(codeLoadRawStack, uint32_t(s), 0, uint32_t(code), 0);
  } else if (pointer->m_flagVariable) {
    const int32_t slot = FindLocalVarOf(pointer);
    if (slot < 0) {
      OnError(msgInternalValueNotOnStack, nullptr, nullptr);
      return StackValueOf(type);
    }
    if (fetched) {
      if (auto variable = GetLocalVarAt(slot)) {
        const int64_t end = bytes + offset;
        // The range grows to the furthest byte read through this variable: a load of 4 bytes at
        // offset 12 raises it to at least 16. The comparison is signed and in 64 bits, so an end
        // below zero leaves the range as it was.
        if (end > int64_t(variable->m_nFetchAddrRange)) variable->m_nFetchAddrRange = uint32_t(end);
      }
      AddCode(codeLoadRawFrame, 0, 0, uint32_t(code), int32_t(offset), uint64_t(int64_t(slot)));
    } else {
      AddCode(codeLoadFrame, 0, 0, uint32_t(code), int32_t(offset), uint64_t(int64_t(slot)));
    }
  } else {
    if (fetched) OnWarning(msgFetchAddrVariableIndex, 1, nullptr, nullptr);
    XValue onStack = GetValueOnStack(pointer);
    const int32_t s = GetStackIndex(onStack);
    if (s < 0) return StackValueOf(type);
    AddCode(fetched ? codeLoadRawStack : codeLoadStack, uint32_t(s), 0, uint32_t(code), int32_t(offset));
  }
  XValue result = StackValueOf(type);
  PushExprValue(result);
  return result;
}

// Emits the addition that an address has only described so far, giving a real pointer. Values that
// are no address, and any value once the statement has an error, are returned untouched.
LCompiler::XValue LCompiler::PointerTargetToPointer(const XValue& value) {
  if (!value || value->m_kind != LExprValue::exprAddress || m_errStatement != 0) return value;
  const bool fetched = value->IsFetchAddrType();
  if (fetched) OnWarning(msgFetchAddrVariableIndex, 1, nullptr, nullptr);
  LType type = value->m_value.m_type;
  if (fetched) type.m_modifiers |= modifierFetchAddr;
  XValue base = value;
  XValue index;
  const int64_t offset = CollapsePointerOffset(base, index, 0);
  // A fetched address is a raw word: added to as it is, never taken for an
  // object whose buffer pointer push.bufptr would read.
  base = fetched ? GetValueOnStack(base) : MakeBufferPointer(base);
  if (!base) return value;
  if (offset == 0 && !index) return base;
  XValue step = MakeOffsetValue(std::move(index), offset);
  // The scale is 1 because offsets in an address already count bytes; CompilePointerOperator
  // passes the element size in the same place, since it counts elements.
  return EmitBinaryOperator(type, std::move(base), std::move(step), 0, fetched ? OpPointerValueAdd : OpPointerAdd, 1,
                            nullptr);
}

// Element loads share everything but the key's type, the folding and the
// opcode.
LCompiler::XValue LCompiler::LoadElementAt(const LType& type, XValue object, XValue index) {
  return LoadElement(type, std::move(object), std::move(index), false);
}

LCompiler::XValue LCompiler::LoadElementAs(const LType& type, XValue object, XValue key) {
  return LoadElement(type, std::move(object), std::move(key), true);
}

// Two constants are looked up at compile time; otherwise object and key are pushed and one
// instruction replaces them by the element. After an error the object comes back in place of the
// element, so the caller still has a value to go on with.
LCompiler::XValue LCompiler::LoadElement(const LType& type, XValue object, XValue key, bool byName) {
  object = ResolveValue(object);
  key = ResolveValue(key);
  const bool elementObject = object && object->m_kind < LExprValue::exprAddress &&
                             object->m_value.m_type.m_code > typeDouble && !object->m_value.m_type.IsDataArray() &&
                             !object->IsFetchAddrType();
  if (!elementObject) {
    OnError(msgElementOfNonObject, nullptr, nullptr);
    return object;
  }
  LClass* stringClass = m_vm ? m_vm->GetStringClass() : nullptr;
  key = CastValueTo(key, byName ? LType(stringClass) : LType(typeInt64));
  if (!key || m_errStatement != 0) return object;
  if (object->IsConstExpr() && key->IsConstExpr()) {
    LObject* holder = object->m_value.m_object.Ptr();
    if (!holder) {
      OnError(msgNullPointer, nullptr, nullptr);
      return object;
    }
    LObject* element;
    if (byName) {
      // push.objas raises NullPointerException for a null key as well.
      if (key->m_value.m_type.m_code <= typeDouble || !key->m_value.m_object) {
        OnError(msgNullPointer, nullptr, nullptr);
        return object;
      }
      LString text;
      key->m_value.AsString(text);
      element = holder->GetElementAs(text);
    } else {
      element = holder->GetElementAt(key->m_value.AsInteger());
    }
    // The element takes over the share flag of its holder, as it was reached through that object.
    return std::make_shared<LExprValue>(type, element, true, object->m_flagShareObject, LExprValue::exprValue);
  }
  XValue o = GetValueOnStack(object);
  XValue k = GetValueOnStack(key);
  const int32_t s = GetStackIndex(o);
  const int32_t t = GetStackIndex(k);
  // Both stack indices are taken while the values are still held. The handles must go before
  // CountFreeStackTop, or the two operands would still count as in use; this is also why the
  // callers move their values in.
  object.reset();
  key.reset();
  o.reset();
  k.reset();
  const int32_t n = CountFreeStackTop();
  PopExprValues(n);
  if (s < 0 || t < 0) return std::make_shared<LExprValue>();
  // The instruction drops the n entries itself, in step with PopExprValues above. Both indices
  // refer to the stack as it was before that drop.
  AddCode(byName ? codePushElementAs : codePushElementAt, uint32_t(s), uint32_t(t), 0, n);
  XValue result = StackValueOf(type);
  PushExprValue(result);
  ChainStackObject(result);
  return result;
}

// Pushes a second copy of a value and leaves the original where it is. With addRef false an
// object's word from a variable or the stack is copied without a count of its own, so that copy
// may only be used while the original keeps the object alive.
LCompiler::XValue LCompiler::DuplicateValue(const XValue& value, bool addRef) {
  if (!value) return value;
  const LType& type = value->m_value.m_type;
  if (!value->m_flagVariable && value->IsConstExpr() && value->m_kind == LExprValue::exprValue) {
    if (type.m_code <= typeDouble) return PushConstPrimitive(type.m_code, value->m_value.m_slot);
    return PushConstObject(type, value->m_value.m_object.Ptr(), false, value->m_flagShareObject);
  }
  if (value->m_flagVariable) {
    const int32_t slot = FindLocalVarOf(value);
    if (slot < 0) {
      OnError(msgInternalValueNotOnStack, nullptr, nullptr);
      return value;
    }
    AddCode(codePushSlot, 0, 0, uint32_t(type.m_code), 0, uint64_t(int64_t(slot)));
    if (addRef && value->IsObject()) AddCode(codeAddRef, 0);
    XValue result = StackValueOf(WithoutConst(type));
    PushExprValue(result);
    return result;
  }
  if (value->m_kind < LExprValue::exprAddress && IsOnStack(value)) {
    AddCode(codePushStack, uint32_t(GetStackIndex(value)));
    XValue result = StackValueOf(type);
    PushExprValue(result);
    if (addRef && value->IsObject()) AddCode(codeAddRef, 0);
    return result;
  }
  if (value->m_kind == LExprValue::exprAddress && value->m_spOperand1 && IsOnStack(value->m_spOperand2)) {
    const bool fetched = value->IsFetchAddrType();
    // The copied base is borrowed, hence no reference: the operator below uses it up at once to
    // form the new pointer.
    XValue base = DuplicateValue(value->m_spOperand1, false);
    if (!IsOnStack(base)) return value;
    // The extra operand scales the offset by 1 in both routines; without it
    // the machine's cleared operand would drop the offset.
    AddCode(codeMoveExImm, 0, 0, typeInt64, 0, 1);
    // Only the compiler's record of the base is dropped; no instruction is emitted, so the word is
    // still on the machine stack. That is why the offset's index needs one added: recorded at 0,
    // it really lies at 1. PushExprValue below records the finished result again.
    PopExprValues(1);
    base.reset();
    const int32_t t = GetStackIndex(value->m_spOperand2) + 1;
    AddCode(codeOperator2, 0, uint32_t(t), 0, 0, RoutineWord(fetched ? OpPointerValueAdd : OpPointerAdd));
    AddCode(codeMoveStack, 0, 1, 0, 1);
    XValue result = StackValueOf(type);
    PushExprValue(result);
    return result;
  }
  OnError(msgInternalValueNotOnStack, nullptr, nullptr);
  return value;
}

// Brings an operand into a form that can be used without further loading. With keepAddress,
// constant objects are not copied to the stack, and an address that is not fetched stays one,
// reduced to a base and a single offset.
LCompiler::XValue LCompiler::PrepareOperandValue(const XValue& value, bool keepAddress) {
  if (!value) return value;
  const LType& type = value->m_value.m_type;
  if (!value->m_flagVariable && value->IsConstExpr()) {
    XValue constant = ToConstValue(value);
    if (!keepAddress && constant && constant->IsObject()) constant = PushValueCopy(constant);
    return constant;
  }
  if (value->m_flagVariable && !IsByValueAggregate(type)) {
    auto variable = GetLocalVarAt(FindLocalVarOf(value));
    // A variable that lives in its slot can be used from there, so it is returned without any
    // code. One with pointer storage goes on and is pushed below.
    if (!variable || variable->m_storage != LLocalVar::storagePointer) return value;
  }
  if (keepAddress && value->m_kind == LExprValue::exprAddress && !value->IsFetchAddrType()) {
    XValue base = value;
    XValue index;
    const int64_t offset = CollapsePointerOffset(base, index, 0);
    if (base && !base->m_flagVariable && !IsByValueAggregate(base->m_value.m_type)) base = GetValueOnStack(base);
    XValue step;
    // The rebuilt address always gets a second operand on the stack: index i with offset 12
    // becomes i + 12, and with neither a 0 is pushed. DuplicateValue depends on this, since it
    // copies an address only if its offset is on the stack.
    if (offset != 0) {
      step = PushConstLong(offset);
      if (index) step = AddLongIndex(GetValueOnStack(index), std::move(step));
    } else {
      step = index ? GetValueOnStack(index) : PushConstLong(0);
    }
    auto address = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
    address->SetKindWith(LExprValue::exprAddress, std::move(base), std::move(step));
    return address;
  }
  return PushConstValue(value);
}

}  // namespace Vantor
