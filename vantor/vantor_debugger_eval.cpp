// The debugger's evaluator: expression texts read directly off a context
// (its locals, "this", the global namespace) by precedence climbing over
// the compiler's operator table, without compiling. Every failure gives the
// null value; integer arithmetic wraps as the machine's does.
#include <algorithm>
#include <bit>
#include <cmath>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

using EvalValue = LDebugger::EvalValue;

bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }
bool IsFloatingCode(int32_t code) { return code == typeFloat || code == typeDouble; }

EvalValue Boolean(bool value) { return EvalValue(LValue(typeBoolean, value ? 1 : 0)); }
EvalValue Long(uint64_t bits) { return EvalValue(LValue(typeInt64, bits)); }
EvalValue Double(double value) { return EvalValue(LValue(typeDouble, std::bit_cast<uint64_t>(value))); }

bool IsPointerValue(const LValue& value) { return value.m_type.IsPointer(); }

LPointerObj* PointerOf(const LValue& value) {
  return value.m_type.m_code > typeDouble ? dynamic_cast<LPointerObj*>(value.m_object.Ptr()) : nullptr;
}

// The storage address a pointer value designates (0 for none).
uintptr_t DesignatedAddress(const LValue& value) {
  const LPointerObj* pointer = IsPointerValue(value) ? PointerOf(value) : nullptr;
  if (!pointer || !pointer->m_data) return 0;
  return reinterpret_cast<uintptr_t>(pointer->m_data) + pointer->m_offset;
}

// Whether the stack frame is the current code's own: at its fnc.enter
// (not run yet) and at the return right after its fnc.leave the frame
// words are still, or again, the caller's, and the code's locals are not
// there (a caller's number read as an object would touch any address).
bool InOwnFrame(const LContext& context) {
  const LCodeBuffer* code = context.m_pCode;
  if (!code) return true;
  const int64_t length = code->GetLength();
  const int64_t ip = context.m_ip;
  if (ip < 0 || ip >= length) return true;
  const LCodeBuffer::Word* words = code->Begin();
  constexpr uint8_t kFncEnter = 1, kFncLeave = 2, kReturn = 16;
  if (words[ip].code == kFncEnter) return false;
  // With fnc.leave at 7 and the return at 8, index 8 is refused, while a return whose previous
  // word is another opcode is accepted. The test ip > 0 keeps the read of the previous word inside
  // the array.
  return !(ip > 0 && words[ip].code == kReturn && words[ip - 1].code == kFncLeave);
}

// A number literal's extent: digits, letters, '.' and '_', a sign only
// right after a decimal exponent mark.
uint32_t NumberEnd(const LStringParser& parser, uint32_t start) {
  const uint32_t end = parser.GetEnd();
  // Hex is told apart because e is a digit there: in 0x1e+2 the literal stops after four
  // characters and the plus is left as an operator, while in 1.5e-3 the sign belongs to the
  // literal and all six are taken. Or-ing 0x20 folds X and E to lower case.
  const bool hex = start + 1 < end && parser[start] == u'0' && (parser[start + 1] | 0x20) == u'x';
  uint32_t i = start;
  while (i < end) {
    const char16_t c = parser[i];
    const bool part = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      c == u'.' || c == u'_';
    const bool sign = (c == u'-' || c == u'+') && i > start && !hex && (parser[i - 1] | 0x20) == u'e';
    if (!part && !sign) break;
    i++;
  }
  return i;
}

// One evaluation: its nesting depth, and whether it went too deep (then
// the whole text gives null, whatever the outer operators would make of it).
struct EvalState {
  int32_t depth = 0;
  bool tooDeep = false;
};

void Evaluate(LContext& context, EvalValue& result, LStringParser& parser, bool asReference,
              const char16_t* terminators, int32_t minPriority, EvalState& state);

// The primary at the parser's index; false when the expression gives null
// before any operator.
bool EvaluatePrimary(LContext& context, EvalValue& current, LStringParser& parser, bool asReference,
                     const char16_t* terminators, EvalState& state) {
  const char16_t c = parser.CurrentChar();
  if (LStringParser::IsCharNumber(c)) {
    const uint32_t start = parser.GetIndex();
    const uint32_t end = NumberEnd(parser, start);
    parser.SeekIndex(end);
    LCompiler::ParseNumberLiteral(current.m_value, parser.data() + start, end - start, true);
    return true;
  }
  if (c == u'"' || c == u'\'') {
    parser.SeekIndex(parser.GetIndex() + 1);
    LString text;
    if (!parser.NextEnclosedString(text, c, nullptr)) return false;
    const LString decoded = LStringParser::DecodeStringLiteral(text.c_str(), uint32_t(text.size()));
    // A single-quoted literal is a number: the first code unit of the decoded text, so 'A' gives
    // 65 and an empty literal gives 0.
    if (c == u'\'') {
      current.m_value = LValue(typeUint32, decoded.empty() ? 0 : uint64_t(decoded[0]));
    } else {
      current.SetObject(context.NewString(decoded));
    }
    return true;
  }
  LString token;
  parser.NextToken(token);
  const int32_t code = LDebugger::FindOperator(token);
  if (code < 0) {
    if (token == u"true" || token == u"false") {
      current.m_value = LValue(typeBoolean, token == u"true" ? 1 : 0);
    } else if (token == u"global") {
      current.SetObject(context.m_pVM ? context.m_pVM->GetGlobalNamespace() : nullptr);
    } else {
      current = LDebugger::GetLocalVarAs(context, token, asReference);
      // A local that holds null but has a class in its type is kept, and so hides members and
      // globals of the same name. Only a null without a class moves the search on to "this" and
      // then to the global namespace.
      if (current.IsNull() && !current.m_value.m_type.m_class) {
        const EvalValue self = LDebugger::GetLocalVarAs(context, u"this", false);
        if (!self.IsNull()) current = LDebugger::MemberOf(context, self, token, asReference);
        if (current.IsNull() && context.m_pVM) {
          EvalValue global;
          global.SetObject(context.m_pVM->GetGlobalNamespace());
          current = LDebugger::MemberOf(context, global, token, asReference);
        }
      }
    }
    return true;
  }
  // An opening parenthesis in operand position groups. The inner text ends at its own closing
  // parenthesis, not at the caller's terminators, and starts again at priority 1, so the operators
  // outside do not limit it.
  if (code == opCall) {
    Evaluate(context, current, parser, asReference, u")", 1, state);
    parser.HasNextChars(u")");
    return !state.tooDeep;
  }
  const LCompiler::OperatorDesc* row = LCompiler::GetOperatorDesc(code);
  if (!row || row->unaryPriority == priorityNone) return false;
  EvalValue operand;
  // The prefix operator's priority becomes the floor for its operand, so only operators that bind
  // tighter are drawn into it; looser ones are left for the caller's loop. The operand is read as
  // a value, not as a reference.
  Evaluate(context, operand, parser, false, terminators, row->unaryPriority, state);
  if (state.tooDeep) return false;
  current = LDebugger::EvalUnaryOperator(operand, code);
  return true;
}

// Reads one primary, then folds binary operators into it from left to right as long as each binds
// tighter than minPriority. A nested call reads the right operand with the operator's own priority
// as the floor, which is how tighter operators group first.
void Evaluate(LContext& context, EvalValue& result, LStringParser& parser, bool asReference,
              const char16_t* terminators, int32_t minPriority, EvalState& state) {
  // Cleared first, so each early return below leaves the null value as the answer.
  result = EvalValue();
  // Every parenthesis, bracket and prefix operator nests one call deeper.
  if (state.tooDeep || state.depth >= LDebugger::kMaxEvalDepth) {
    state.tooDeep = true;
    return;
  }
  // The destructor restores the depth on each way out, so the count follows open nesting and not
  // the number of operands: a long flat sum stays shallow.
  struct Nest {
    explicit Nest(EvalState& s) : state(s) { state.depth++; }
    ~Nest() { state.depth--; }
    EvalState& state;
  } nest(state);
  if (!parser.PassSpace()) return;
  if (LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) return;
  EvalValue current;
  if (!EvaluatePrimary(context, current, parser, asReference, terminators, state)) return;
  while (parser.PassSpace()) {
    if (current.IsNull()) break;
    if (LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) break;
    const uint32_t mark = parser.GetIndex();
    LString token;
    parser.NextToken(token);
    const int32_t code = LDebugger::FindOperator(token);
    const LCompiler::OperatorDesc* row = code >= 0 ? LCompiler::GetOperatorDesc(code) : nullptr;
    const int32_t priority = row ? row->binaryPriority : priorityNone;
    // A token that is no operator, or one with only a prefix form, cannot follow a complete
    // operand, so this level gives null rather than the part read so far.
    if (priority == priorityNone) {
      current = EvalValue();
      break;
    }
    // Equal priority stops as well, which makes operators group from the left: in 10 - 4 - 3 the
    // right operand of the first minus is 4 alone, giving 6 and then 3. The index goes back to the
    // mark so that the outer loop can read the operator again.
    if (minPriority >= priority) {
      parser.SeekIndex(mark);
      break;
    }
    if (code == opIndex) {
      EvalValue index;
      Evaluate(context, index, parser, false, u"]", 1, state);
      if (state.tooDeep) return;
      parser.HasNextChars(u"]");
      current = LDebugger::ElementOf(context, current, index, asReference);
    } else if (code == opMember) {
      LString name;
      parser.NextToken(name);
      current = LDebugger::MemberOf(context, current, name, asReference);
    } else {
      // An operator with no operand text after it does not evaluate.
      if (!parser.PassSpace() || LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) return;
      EvalValue right;
      Evaluate(context, right, parser, false, terminators, priority, state);
      if (state.tooDeep) return;
      // Operators work on values. The right side was read as one already, but with asReference the
      // left may be a Pointer to storage, and without this step a + 1 would move that Pointer
      // instead of adding to the number.
      if (current.IsReference()) current = LDebugger::Dereference(current);
      current = LDebugger::EvalBinaryOperator(current, right, code);
    }
  }
  result = current;
}

}  // namespace

void LDebugger::EvalValue::SetObject(LObject* object, bool isReference) {
  m_value = LValue(object);
  m_isReference = isReference;
}

bool LDebugger::EvalValue::AsBoolean() const { return (m_isReference ? m_value.Dereference() : m_value).AsBoolean(); }

int64_t LDebugger::EvalValue::AsInteger() const { return (m_isReference ? m_value.Dereference() : m_value).AsInteger(); }

double LDebugger::EvalValue::AsDouble() const { return (m_isReference ? m_value.Dereference() : m_value).AsDouble(); }

void LDebugger::EvalValue::AsString(LString& text) const {
  (m_isReference ? m_value.Dereference() : m_value).AsString(text);
}

void LDebugger::EvaluateExpression(LContext& context, EvalValue& result, LStringParser& parser, bool asReference,
                                   const char16_t* terminators, int32_t minPriority) {
  EvalState state;
  Evaluate(context, result, parser, asReference, terminators, minPriority, state);
  if (state.tooDeep) result = EvalValue();
}

LDebugger::EvalValue LDebugger::GetLocalVarAs(LContext& context, const std::u16string& name, bool asReference) {
  LCodeBuffer* code = context.m_pCode;
  if (!code) return EvalValue();
  std::vector<LCodeBuffer::LocalScope> scopes;
  code->GetLocalVarArraysAt(context.m_ip, scopes);
  for (const LCodeBuffer::LocalScope& scope : scopes) {
    if (!scope.variables) continue;
    if (std::shared_ptr<LLocalVar> variable = scope.variables->GetLocalVarAs(name))
      return GetLocalVarValue(context, variable, variable->m_offset, asReference);
  }
  return EvalValue();
}

LDebugger::EvalValue LDebugger::GetLocalVarValue(LContext& context, const std::shared_ptr<LLocalVar>& variable,
                                                 int32_t offset, bool asReference) {
  if (!variable || !context.m_stack || !InOwnFrame(context)) return EvalValue();
  LStackBuffer& stack = *context.m_stack;
  // The slot is an index into the stack's words: with m_fp at 100, offset -3 names slot 97. The
  // sum is made in 64 bits so that it cannot overflow before the range check, which keeps the read
  // below m_sp, m_lp and the capacity.
  const int64_t slot = int64_t(stack.m_fp) + offset;
  if (slot < 0 || slot >= std::min(stack.m_sp, stack.m_lp) || uint64_t(slot) >= stack.m_capacity) return EvalValue();
  const LType& type = variable->m_value.m_type;
  const LStackWord word = stack.m_words[slot];
  // Values by value in the frame (a structure or a data array always: its
  // words are its bytes, no object) are reached through a Pointer into the
  // stack.
  const bool byValue = type.IsPrimitiveOrStructure();
  const bool buffer = byValue && !type.IsPrimitive();
  // A primitive needs a Pointer only when a reference is asked for. A structure or data array gets
  // one in both cases, and m_isReference then tells whether the Pointer stands for the variable or
  // is itself the value.
  if ((asReference && byValue) || buffer) {
    LVirtualMachine* machine = context.m_pVM;
    LClass* pointerClass = machine ? machine->GetPointerClassOf(type.IsDataArray() ? type.GetElementType() : type)
                                   : nullptr;
    // The Pointer takes a byte offset, eight times the slot. This limit keeps it within the signed
    // 32-bit range: the largest slot, 268435455, gives byte 2147483640.
    if (!pointerClass || slot > INT32_MAX / 8) return EvalValue();
    // Bounded to the variable's own bytes: a reference never reaches the
    // slots of other variables.
    const int64_t bytes = type.GetDataBytes();
    auto* pointer = new LPointerObj(pointerClass);
    if (!pointer) return EvalValue();
    pointer->SetPointer(context.m_stack, uint32_t(slot * 8), uint32_t(std::clamp<int64_t>(bytes, 0, INT32_MAX)));
    EvalValue result;
    result.m_value = LValue(LType(pointerClass), pointer);
    result.m_isReference = asReference;
    return result;
  }
  EvalValue result;
  if (type.IsPrimitive()) {
    result.m_value = LValue(type.m_code, SlotLoad(type.m_code, word.bits));
    return result;
  }
  // A raw address (fetch_addr) is no object: nothing to show.
  if (type.IsFetchAddr() || variable->m_storage == LLocalVar::storageValue) return EvalValue();
  LObject* object = word.object;
  if (auto* pointer = dynamic_cast<LPointerObj*>(object); pointer && type.IsPointer()) {
    LClass* pointerClass = type.GetPointerClass();
    // The script's Pointer object is copied because the class and the position may be changed
    // below, and the script must not see either change.
    auto* copy = new LPointerObj(*pointer);
    if (!copy) return EvalValue();
    if (pointerClass) copy->m_class = pointerClass;
    // Such a variable keeps a byte displacement two words further on, so for slot 40 it is in slot
    // 42. Only its low 32 bits count, read as unsigned.
    if (variable->m_storage == LLocalVar::storagePointer && uint64_t(slot) + 2 < stack.m_capacity)
      copy->Move(int64_t(uint32_t(stack.m_words[slot + 2].bits)));
    result.m_value = LValue(type, copy);
    return result;
  }
  // The value takes over one reference, so one is added first; the stack slot keeps its own.
  LPtr<LObject>::AddRef(object);
  result.m_value = LValue(type, object);
  return result;
}

LString LDebugger::FormatValue(const LValue& value) {
  const int32_t code = value.m_type.m_code;
  LString text;
  if (code == typeBoolean) {
    text = std::u16string((value.m_slot & 0xFF) ? u"true" : u"false");
  } else if (code == typeUint64) {
    // Unsigned 64-bit values have their own branch because AsInteger is signed: with all bits set,
    // the signed path would show -1 instead of 18446744073709551615.
    FormatUnsignedForDisplay(text, value.m_slot);
  } else if (IsIntegerCode(code)) {
    FormatIntegerForDisplay(text, value.AsInteger());
  } else if (IsFloatingCode(code)) {
    // Fixed notation cannot hold a finite value from about 1e10 on: it is
    // shown with its exponent rather than as "nan".
    const double number = std::bit_cast<double>(value.m_slot);
    text.NumberOf(number, 0, false);
    if (std::isfinite(number) && text == u"nan") text.NumberOf(number, 0, true);
  } else {
    LObject* object = value.m_object.Ptr();
    if (auto* pointer = dynamic_cast<LPointerObj*>(object)) {
      LClass* cls = value.m_type.GetClass();
      LPtr<LPointerObj> shown;
      if (cls && cls != pointer->m_class && dynamic_cast<LPointerClass*>(cls)) {
        shown = new LPointerObj(*pointer);
        if (shown) shown->m_class = cls;
      } else {
        LPtr<LObject>::AddRef(pointer);
        shown = pointer;
      }
      if (shown && shown->AsExpression(text, 0, 0)) return text;
    }
    LObject::ToExpression(text, object, 0, 0);
  }
  return text;
}

int32_t LDebugger::FindOperator(const std::u16string& token) {
  // Rows without a symbol are skipped, and the first match wins. Prefix and binary uses of a
  // symbol are not told apart here: the caller knows from the position which one it has and checks
  // the matching priority in the row.
  for (const LCompiler::OperatorDesc& row : LCompiler::s_operatorTable) {
    if (row.symbol && token == row.symbol) return row.code;
  }
  return -1;
}

LDebugger::EvalValue LDebugger::EvalUnaryOperator(const EvalValue& operand, int32_t code) {
  const LValue& value = operand.m_value;
  const int32_t type = value.m_type.m_code;
  if (type == typeBoolean) return code == opLogicalNot ? Boolean((value.m_slot & 0xFF) == 0) : EvalValue();
  if (IsIntegerCode(type)) {
    switch (code) {
      case opAdd: return operand;
      case opSub: return EvalValue(LValue(type, 0 - value.m_slot));
      case opNot: return EvalValue(LValue(type, ~value.m_slot));
      case opLogicalNot: return Boolean(value.m_slot == 0);
      default: return EvalValue();
    }
  }
  if (IsFloatingCode(type)) {
    if (code == opAdd) return operand;
    // Floating values, float included, are kept in the slot as the bits of a double, so flipping
    // bit 63 changes the sign alone. Unlike 0 - x, this turns 0.0 into -0.0.
    if (code == opSub) return EvalValue(LValue(type, value.m_slot ^ (uint64_t(1) << 63)));
    return EvalValue();
  }
  if (IsPointerValue(value)) {
    if (code == opLogicalNot) {
      LPointerObj* pointer = PointerOf(value);
      return Boolean(!pointer || !pointer->GetPointer(0, 0));
    }
    if (code == opMul) return Dereference(operand);
    return EvalValue();
  }
  if (code == opLogicalNot) return Boolean(!value.m_object);
  return EvalValue();
}

LDebugger::EvalValue LDebugger::EvalBinaryOperator(const EvalValue& left, const EvalValue& right, int32_t code) {
  // Both sides have been evaluated by now, so the right text is read even when the left decides.
  // With i at 0, i != 0 && 10 / i still works out: the division gives null and the left side makes
  // the result false.
  if (code == opLogicalAnd) return Boolean(left.AsBoolean() && right.AsBoolean());
  if (code == opLogicalOr) return Boolean(left.AsBoolean() || right.AsBoolean());
  const LValue& a = left.m_value;
  const LValue& b = right.m_value;
  const int32_t ta = a.m_type.m_code;
  const int32_t tb = b.m_type.m_code;
  if (ta > typeDouble && !IsPointerValue(a)) {
    // Objects compare by identity. A right side with a primitive code has no object to read and
    // counts as null.
    const bool same = a.m_object.Ptr() == (tb > typeDouble ? b.m_object.Ptr() : nullptr);
    if (code == opEqual || code == opIdentical) return Boolean(same);
    if (code == opNotEqual || code == opNotIdentical) return Boolean(!same);
    return EvalValue();
  }
  if (IsPointerValue(a)) {
    if (code == opAdd || code == opSub) {
      LPointerObj* pointer = PointerOf(a);
      if (!pointer) return EvalValue(a);
      const int64_t size = a.m_type.GetElementType().GetDataBytes();
      // Offsets count elements: with 4-byte elements p + 3 moves 12 bytes and p - 3 moves -12. The
      // product and its negation are unsigned, so extreme counts wrap instead of overflowing.
      const uint64_t count = uint64_t(right.AsInteger()) * uint64_t(size);
      auto* moved = new LPointerObj(*pointer);
      if (!moved) return EvalValue();
      if (LClass* cls = a.m_type.GetPointerClass()) moved->m_class = cls;
      moved->Move(int64_t(code == opAdd ? count : 0 - count));
      return EvalValue(LValue(a.m_type, moved));
    }
    const bool same = DesignatedAddress(a) == DesignatedAddress(b);
    if (code == opEqual || code == opIdentical) return Boolean(same);
    if (code == opNotEqual || code == opNotIdentical) return Boolean(!same);
    return EvalValue();
  }
  if (ta == typeBoolean && tb == typeBoolean) {
    const bool x = (a.m_slot & 0xFF) != 0, y = (b.m_slot & 0xFF) != 0;
    if (code == opEqual) return Boolean(x == y);
    if (code == opNotEqual) return Boolean(x != y);
  }
  // One non-integer side makes the whole operation floating: 7 / 2 gives 3 further below, but 7 /
  // 2.0 gives 3.5 here. Division by 0.0 gives an infinity or NaN, while operators without a
  // floating form, such as the remainder, give null.
  if (!IsIntegerCode(ta) || !IsIntegerCode(tb)) {
    const double x = left.AsDouble(), y = right.AsDouble();
    switch (code) {
      case opAdd: return Double(x + y);
      case opSub: return Double(x - y);
      case opMul: return Double(x * y);
      case opDiv: return Double(x / y);
      case opEqual: return Boolean(x == y);
      case opNotEqual: return Boolean(x != y);
      case opLessEqual: return Boolean(x <= y);
      case opLess: return Boolean(x < y);
      case opGreaterEqual: return Boolean(x >= y);
      case opGreater: return Boolean(x > y);
      default: return EvalValue();
    }
  }
  // Signed 64-bit, wrapping as the machine's routines do.
  const uint64_t x = uint64_t(a.AsInteger()), y = uint64_t(b.AsInteger());
  switch (code) {
    case opAdd: return Long(OpIntAdd(x, y, 0));
    case opSub: return Long(OpIntSub(x, y, 0));
    case opMul: return Long(OpIntMul(x, y, 0));
    // A zero divisor is caught before the call and gives null, since integer division by zero has
    // no result.
    case opDiv: return y ? Long(OpIntDiv(x, y, 0)) : EvalValue();
    case opMod: return y ? Long(OpIntMod(x, y, 0)) : EvalValue();
    case opAnd: return Long(x & y);
    case opOr: return Long(x | y);
    case opXor: return Long(x ^ y);
    case opShl: return Long(OpIntShiftLeft(x, y, 0));
    case opShr: return Long(OpIntShiftRight(x, y, 0));
    case opEqual: return Boolean(x == y);
    case opNotEqual: return Boolean(x != y);
    // Ordering casts back to signed because x and y are unsigned: -1 < 0 would be false on the raw
    // bits. Equality needs no cast.
    case opLessEqual: return Boolean(int64_t(x) <= int64_t(y));
    case opLess: return Boolean(int64_t(x) < int64_t(y));
    case opGreaterEqual: return Boolean(int64_t(x) >= int64_t(y));
    case opGreater: return Boolean(int64_t(x) > int64_t(y));
    default: return EvalValue();
  }
}

LDebugger::EvalValue LDebugger::MemberOf(LContext& context, const EvalValue& value, const std::u16string& name,
                                         bool asReference) {
  // The reference mark repeats what was asked for even when the lookup gives null, so a miss has
  // to be told by IsNull and not by IsReference.
  return EvalValue(value.m_value.MemberOf(context.m_pVM, name, asReference), asReference);
}

LDebugger::EvalValue LDebugger::ElementOf(LContext& context, const EvalValue& value, const EvalValue& index,
                                          bool asReference) {
  const LValue& key = index.m_value;
  const int32_t code = key.m_type.m_code;
  if (IsIntegerCode(code)) return EvalValue(value.m_value.ElementOf(context.m_pVM, key.AsInteger(), asReference), asReference);
  // A string index is taken as a member name, so obj["x"] finds what obj.x finds. Other index
  // types, floating ones included, give null.
  if (code == typeStringObj || (code > typeDouble && key.m_type.IsStringObject())) {
    LString name;
    key.AsString(name);
    return EvalValue(value.m_value.MemberOf(context.m_pVM, name, asReference), asReference);
  }
  return EvalValue();
}

LDebugger::EvalValue LDebugger::Dereference(const EvalValue& value) { return EvalValue(value.m_value.Dereference()); }

}  // namespace Vantor
