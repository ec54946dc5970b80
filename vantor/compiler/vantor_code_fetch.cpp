// Fetched addresses: a pointer turned into a raw address valid for a number
// of bytes (push.faddr), or address arithmetic over one already fetched;
// and the alignment checks that follow explicit pointer casts.
#include <algorithm>
#include <climits>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace Vantor {

namespace {

// The alignment of what a pointer type points to: a primitive's size, a
// structure's alignment; 1 for anything else.
int64_t ElementAlignOf(const LType& type) {
  if (!type.IsPointer()) return 1;
  const LType target = type.GetReferredType();
  // The floor of 1 keeps the result usable as a divisor in CheckPointerAlignment, where any offset
  // then passes.
  if (target.IsPrimitive()) return std::max<int64_t>(1, target.GetDataBytes());
  if (target.IsStructure()) return std::max<int32_t>(1, target.GetAlignBytes());
  return 1;
}

// Works on its own copy of the type, so the type the caller passes in stays unmarked.
LType WithFetchAddr(LType type) {
  type.m_modifiers |= modifierFetchAddr;
  return type;
}

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

// Brings the value to one base, an optional run-time index and a constant c, then takes one of two
// ways. An address already fetched is copied and added to; any other pointer gets an instruction
// that fetches the range. A failure hands back the value as it was passed in, mostly after an
// error is reported, so callers can't tell it from the result alone.
LCompiler::XValue LCompiler::FetchAddress(const XValue& value, int64_t offset, int64_t bytes,
                                          const std::shared_ptr<LLocalVar>& record, bool checkAlignment) {
  if (!value) return value;
  XValue v = value;
  if (v->IsMarkedKind()) v = DecayToPointer(GetUniqueValue(v));
  v = LoadValue(v);
  if (!v) return value;
  const LType type = v->m_value.m_type;
  // The alignment travels in the one-byte op3, so AddCode reports msgTooComplex for 256 or more.
  // Zero is passed when the caller asks for no check.
  const int64_t align = checkAlignment ? ElementAlignOf(type) : 0;

  // An address expression counts as fetched when the value at the bottom of its first operands is,
  // even if its own type lacks the mark.
  const XValue innermost = v->m_kind == LExprValue::exprAddress ? v->GetInnermostFirst() : nullptr;
  if (v->IsFetchAddrType() || (innermost && innermost->IsFetchAddrType())) {
    XValue base = v;
    XValue index;
    const int64_t c = AddOffsetSaturated(CollapsePointerOffset(base, index, 0), offset);
    if (!base) return value;
    // The extent of a fetched local is 32 bits wide: a farther end would be
    // cut to one shorter than what the code reads.
    if (!FitsInt32(c) || !FitsInt32(bytes) || bytes < 0) {
      OnError(msgTooComplex, nullptr, nullptr);
      return value;
    }
    // Only without a run-time index is the end of the access a known number. The local's range
    // grows to the farthest end seen: c = 8 with 4 bytes gives 12, which raises a range of 8 and
    // leaves one of 16. The comparison is done in 64 bits, so a negative end can't pass for a huge
    // unsigned one.
    if (base->m_flagVariable && !index && base->IsFetchAddrType()) {
      if (auto variable = GetLocalVarAt(FindLocalVarOf(base))) {
        const int64_t end = c + bytes;
        if (end > int64_t(variable->m_nFetchAddrRange)) variable->m_nFetchAddrRange = uint32_t(end);
      }
    }
    // The arithmetic works on a copy, so the slot of the original address stays usable by its
    // other holders.
    XValue copy = PushValueCopy(base);
    // The constant joins the index first, so at most one pointer addition is emitted here; with
    // neither, the copy is already the result.
    if (c != 0) {
      XValue constant = std::make_shared<LExprValue>(typeInt64, uint64_t(c), true);
      index = index ? AddLongIndex(std::move(index), std::move(constant)) : std::move(constant);
    }
    XValue result = index ? EmitBinaryOperator(WithFetchAddr(type), std::move(copy), std::move(index), 0,
                                               OpPointerValueAdd, 1, nullptr)
                          : copy;
    // The copy carries the type of the base, which may differ from the pointer type asked for.
    if (result) result->m_value.m_type = WithFetchAddr(type);
    return result;
  }

  XValue base = v;
  XValue index;
  int64_t c = offset;
  if (v->m_kind == LExprValue::exprAddress) c = AddOffsetSaturated(CollapsePointerOffset(base, index, 0), offset);
  if (type.IsPrimitiveOrStructure() || !base) {
    LString name;
    type.GetTypeName(name);
    OnError(msgAddressNotFetchable, name.c_str(), nullptr);
    return value;
  }
  if (!FitsInt32(c) || !FitsInt32(bytes)) {
    OnError(msgTooComplex, nullptr, nullptr);
    return value;
  }
  // Call this after the operands are pushed and before their stack indices are read.
  // GetCurrentCodePoint flushes free slots, which can emit a pop and shift those indices, and the
  // point must stand exactly at the fetching instruction that comes next.
  const auto registerRecord = [&] {
    if (!record || !m_pCtx) return;
    m_pCtx->m_arrayFetchAddr.push_back({GetCurrentCodePoint(false), record});
  };
  // The frame form names the base by its local slot in the one-byte sop1, hence the limit of 256,
  // and saves pushing the base.
  const int32_t slot = base->m_flagVariable ? FindLocalVarOf(base) : -1;
  if (index && slot >= 0 && slot < 256) {
    XValue i = GetValueOnStack(index);
    registerRecord();
    const int32_t t = GetStackIndex(i);
    if (t < 0) return value;
    AddCode(codePushFrameFieldAddr, uint32_t(slot), uint32_t(t), uint32_t(align), int32_t(bytes), uint64_t(c));
  } else {
    XValue b = GetValueOnStack(base);
    XValue i = index ? GetValueOnStack(index) : nullptr;
    registerRecord();
    const int32_t s = GetStackIndex(b);
    // Without an index, 0 merely lets the test below pass; the plain form doesn't use it.
    const int32_t t = i ? GetStackIndex(i) : 0;
    if (s < 0 || t < 0) return value;
    if (i)
      AddCode(codePushFieldAddrIndexed, uint32_t(s), uint32_t(t), uint32_t(align), int32_t(bytes), uint64_t(c));
    else
      AddCode(codePushFieldAddr, uint32_t(s), 0, uint32_t(align), int32_t(bytes), uint64_t(c));
  }
  auto result = std::make_shared<LExprValue>(WithFetchAddr(type), nullptr, false, false, LExprValue::exprValue);
  // Pushed only after the instruction is added, because the operand indices above count from the
  // stack top before the new address lands on it.
  PushExprValue(result);
  return result;
}

// Judges what is known at compile time by warning or error, adds a run-time check where the
// operands are already on the stack, and returns the pointer rebuilt from its collapsed parts. It
// pushes no operand itself.
LCompiler::XValue LCompiler::CheckPointerAlignment(const XValue& value) {
  if (!value || !value->m_value.m_type.IsPointer()) return value;
  const LType type = value->m_value.m_type;
  XValue base = value;
  XValue index;
  const int64_t c = CollapsePointerOffset(base, index, 0);
  if (!base || !base->m_value.m_type.IsPointer()) {
    OnError(msgInternalNotPointer, nullptr, nullptr);
    return base;
  }
  const int64_t align = ElementAlignOf(type);
  // chk.align reads a Pointer object; a fetched address is a raw word, so
  // it gets the compile-time checks only.
  const bool objectBase = !base->IsFetchAddrType();
  const auto addressOf = [&](XValue first, XValue second) {
    auto address = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
    address->SetKindWith(LExprValue::exprAddress, std::move(first), std::move(second));
    return address;
  };
  // The check instructions carry c in their 32-bit imm.
  if (!FitsInt32(c)) {
    OnError(msgTooComplex, nullptr, nullptr);
    return value;
  }
  if (index) {
    // A constant index is added to c before the test: index 6 and c 4 make 10, which leaves 2 for
    // an alignment of 8 and warns, while index 12 makes 16 and passes.
    if (index->IsConstExpr() && index->m_kind == LExprValue::exprValue &&
        AddOffsetSaturated(index->m_value.AsInteger(), c) % align != 0)
      OnWarning(msgMaybeMisaligned, 2, nullptr, nullptr);
    if (objectBase && base->m_flagVariable && IsOnStack(index)) {
      const int32_t slot = FindLocalVarOf(base);
      if (slot >= 0) AddCode(codeCheckAlignFrame, uint32_t(GetStackIndex(index)), 0, uint32_t(align), int32_t(c),
                             uint64_t(int64_t(slot)));
    }
    // The constant goes in an outer address layer around base and index, and is left out when it
    // is zero.
    XValue result = addressOf(base, index);
    if (c != 0) result = addressOf(result, LExprValue::ConstInteger(c));
    return result;
  }
  if (base->IsConstExpr() && base->m_kind == LExprValue::exprValue) {
    // A null constant stays null, in the pointer type of the cast.
    if (!base->m_value.m_object) return std::make_shared<LExprValue>(type, nullptr, true, false, LExprValue::exprValue);
    auto* pointer = dynamic_cast<LPointerObj*>(base->m_value.m_object.Ptr());
    if (!pointer) return base;
    // Here the whole offset is known, so a miss is an error and not a warning: offset 12 plus c 2
    // is 14, and 14 & 3 is 2 for an alignment of 4. The mask equals a remainder only for powers of
    // two.
    if (((int64_t(pointer->m_offset) + c) & (align - 1)) != 0) OnError(msgMisalignedPointer, nullptr, nullptr);
    // The offset is changed in a new object, since the constant's own object may be shared.
    auto* moved = new LPointerObj(*pointer);
    moved->m_offset = uint32_t(int64_t(pointer->m_offset) + c);
    return std::make_shared<LExprValue>(type, moved, true, false, LExprValue::exprValue);
  }
  // Only c can be judged now, so this is a warning; the run-time check below takes the base into
  // account as well.
  if (c % align != 0) OnWarning(msgMaybeMisaligned, 2, nullptr, nullptr);
  if (objectBase && IsOnStack(base)) AddCode(codeCheckAlignStack, uint32_t(GetStackIndex(base)), 0, uint32_t(align), int32_t(c));
  return c == 0 ? base : addressOf(base, LExprValue::ConstInteger(c));
}

}  // namespace Vantor
