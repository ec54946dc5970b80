// new expressions: a class instance with its constructor, or a Pointer over
// a new buffer of values stored by value, its elements initialised by an
// emitted loop; and the "*" and "[]" suffixes after a type name.
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

// A null scope gives the empty string, so an error message can be built even when no class was
// found.
LString FullNameOf(LNamespace* scope) {
  LString name;
  if (scope) scope->GetFullName(name);
  return name;
}

LString TypeTextOf(const LType& type) {
  LString text;
  type.GetTypeName(text);
  return text;
}

// The table ends with a row whose code is -1, which is what stops the walk. A code without a row
// gives null, and the caller tests for that before it uses the routine.
const LUnaryOperator* FindStepRow(const LUnaryOperator* table, int32_t code) {
  for (const LUnaryOperator* row = table; row->code != -1; row++)
    if (row->code == code) return row;
  return nullptr;
}

// Relies on the integer type codes lying in one unbroken run from typeInt8 to typeUint64.
bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }

// A constant count as a signed 64-bit value; false when it lies beyond
// (an unsigned value above the signed range).
bool ConstantCount(const LExprValue& value, int64_t& count) {
  // The slot's bits are read as signed, so an unsigned 2^63 turns negative and is refused below. A
  // signed -1 comes back as true with count -1, so callers test the sign themselves.
  count = int64_t(value.m_value.m_slot);
  if (value.m_value.m_type.m_code == typeUint64 && count < 0) return false;
  return true;
}

}  // namespace

// Extends type in place. A primitive or structure must first become a Pointer class through "*";
// without it the method returns and leaves any "[" unread for the caller. Errors are reported
// through OnError and type keeps what was built so far.
void LCompiler::ParseTypeSuffix(LStringParser& parser, LType& type) {
  if (!m_vm) return;
  if (type.IsPrimitiveOrStructure()) {
    if (parser.HasNextChars(u"*")) {
      if (LClass* pointer = m_vm->GetPointerClassOf(type)) type = LType(pointer);
    }
    if (type.IsPrimitiveOrStructure()) return;
  }
  // Each "[]" is one more array class, named by all the suffixes before
  // it: as many as a type expression takes (1024).
  for (int32_t suffixes = 0; parser.CheckNextChars(u"["); suffixes++) {
    const uint32_t at = parser.GetIndex();
    parser.HasNextChars(u"[");
    if (!parser.HasNextChars(u"]")) {
      // Goes back to the "[" so that the bracket is still unread when the error is reported.
      parser.SeekIndex(at);
      OnError(msgUnmatchedBracket, nullptr, nullptr);
      return;
    }
    // The counter starts at 0, so 1024 pairs pass and the 1025th is an error.
    if (suffixes >= 1024) {
      OnError(msgMissingType, nullptr, nullptr);
      return;
    }
    // The array class is looked up by the element's class alone, which has no place for const, so
    // the modifiers are dropped with a warning.
    if (type.IsConst()) {
      OnWarning(msgConstObjectArrayElement, 1, TypeTextOf(type).c_str(), nullptr);
      type.m_modifiers = 0;
    }
    LClass* element = type.m_code > typeDouble ? type.GetClass() : nullptr;
    if (!element) element = m_vm->GetObjectClass();
    LClass* array = m_vm->GetArrayClassOf(element);
    if (!array) {
      OnError(msgUnmatchedBracket, nullptr, nullptr);
      return;
    }
    type = LType(array);
  }
}

void LCompiler::ParseNewExpression(XValue& result, LStringParser& parser, const NamespaceList* namespaces) {
  LType type;
  if (!m_vm || !parser.NextTypeExpr(type, true, m_vm, namespaces, false, true)) {
    // NextTypeExpr may already have reported an error; a second message for the same statement is
    // held back.
    if (m_errStatement == 0) OnError(msgMissingType, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  // Values stored by value take their brackets as element counts, so they branch off before
  // ParseTypeSuffix could read "[" as an array type.
  if (type.IsPrimitiveOrStructure()) {
    ParseNewBuffer(result, parser, type, namespaces);
    return;
  }
  ParseTypeSuffix(parser, type);
  if (m_errStatement != 0) {
    result = DefaultValue();
    return;
  }
  LClass* cls = type.m_code > typeDouble ? type.GetClass() : nullptr;
  if (!cls) cls = m_vm->GetObjectClass();
  // The object is created before the arguments are compiled, and result is set at once, so the
  // later error returns still hand back a value.
  XValue object = EmitNewObject(cls);
  result = object;
  std::vector<XValue> arguments;
  // The parentheses are optional. Without them the argument list stays empty and the constructor
  // taking no arguments is looked up all the same.
  if (parser.HasNextChars(u"(")) {
    if (!ParseArgumentValues(parser, arguments, namespaces, u")};")) {
      parser.PassExpression(u")", u"};");
      return;
    }
    if (!parser.HasNextChars(u")")) {
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      return;
    }
    if (!RequireCodeBuffer()) return;
  }
  std::vector<LType> types;
  TypesOfValues(types, arguments);
  LPtr<LFunctionObj> constructor;
  {
    // The class lock covers the lookup and the fetch by index together, so the index still fits
    // the table when it is used. It is released before the call is compiled.
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    const int32_t index =
        cls->m_functionTable.FindCallableFunction(u"<init>", types, cls, uint32_t(AccessLevelOf(cls)));
    if (index >= 0) constructor = cls->m_functionTable.GetFunctionAt(index);
  }
  if (!constructor) {
    // A class without a matching constructor is accepted when no arguments were given; the object
    // is then left as created.
    if (!arguments.empty()) OnError(msgNoMatchingConstructor, FullNameOf(cls).c_str(), TypeListText(types).c_str());
    return;
  }
  XValue made;
  CompileFunctionCall(made, constructor.Ptr(), arguments, object);
  // The constructor's own result is dropped; the value of the expression is the object.
  made.reset();
}

void LCompiler::ParseNewBuffer(XValue& result, LStringParser& parser, const LType& type,
                               const NamespaceList* namespaces) {
  // An integer count: constant ones are checked, run-time ones go on.
  const auto readCount = [&](XValue& count, bool mustBeConstant) -> bool {
    ParseExpression(count, parser, namespaces, u"]};", prioritySemicolon);
    if (m_errStatement != 0 || !count) return false;
    if (!parser.HasNextChars(u"]")) {
      OnError(msgUnmatchedBracket, nullptr, nullptr);
      return false;
    }
    count = ResolveValue(count);
    if (m_errStatement != 0 || !count) return false;
    int64_t n = 0;
    const bool constant = count->IsConstExpr() && count->m_kind == LExprValue::exprValue;
    // A constant -1 is refused here, but a run-time count passes whatever its value, since only
    // its type is known. Further dimensions must be constant because they become part of the
    // element's class.
    if (!IsIntegerCode(count->m_value.m_type.m_code) || (mustBeConstant && !constant) ||
        (constant && (!ConstantCount(*count, n) || n < 0))) {
      OnError(msgBadElementCount, nullptr, nullptr);
      return false;
    }
    return true;
  };
  XValue count;
  if (parser.HasNextChars(u"[")) {
    if (!readCount(count, false)) {
      result = DefaultValue();
      return;
    }
    count = CastValueTo(count, LType(typeInt64));
    if (m_errStatement != 0 || !count) {
      result = DefaultValue();
      return;
    }
  } else {
    count = LExprValue::ConstInteger(1);
  }
  // Further dimensions make the element a data array.
  std::vector<uint32_t> dimensions;
  // Product of the further dimensions: for [n][3][4] it ends as 12, the innermost values in one
  // element. A dimension of 0 makes it 0, and the initialising loop then runs no times.
  int64_t inner = 1;
  while (parser.CheckNextChars(u"[")) {
    parser.HasNextChars(u"[");
    XValue dimension;
    int64_t n = 0;
    if (!readCount(dimension, true) || !ConstantCount(*dimension, n) || n > UINT32_MAX ||
        __builtin_mul_overflow(inner, n, &inner)) {
      if (m_errStatement == 0) OnError(msgBadElementCount, nullptr, nullptr);
      result = DefaultValue();
      return;
    }
    dimensions.push_back(uint32_t(n));
  }
  LType element(type);
  if (!dimensions.empty()) {
    const LType base = type.m_code <= typeDouble ? LType(type.m_code) : LType(type.m_class);
    LClass* array = m_vm->GetDataArrayClassOf(base, dimensions);
    if (!array) {
      OnError(msgBadElementCount, nullptr, nullptr);
      result = DefaultValue();
      return;
    }
    element = LType(array);
  }
  const int64_t elementBytes = element.GetDataBytes();
  // A constant byte count must fit the largest buffer; a wrapped product
  // would make a Pointer claiming elements it has no bytes for.
  int64_t constantCount = 0;
  const bool constantCountKnown = count->IsConstExpr() && ConstantCount(*count, constantCount);
  int64_t bytes = 0;
  // For 8-byte elements a constant count of 2^61 gives 2^64, which overflows and is refused before
  // any code for the buffer is emitted.
  if (constantCountKnown &&
      (__builtin_mul_overflow(constantCount, elementBytes, &bytes) || bytes > int64_t(kMaxBufferBytes) || bytes < 0)) {
    OnError(msgBadElementCount, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  // The instruction multiplies a run-time count itself, so a product
  // beyond 64 bits leaves the Pointer without buffer instead of wrapping
  // to a small one.
  if (elementBytes > int64_t(kMaxBufferBytes)) {
    OnError(msgBadElementCount, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  XValue byteCount = elementBytes == 0 ? LExprValue::ConstInteger(0) : count;
  LClass* pointerClass = m_vm->GetPointerClassOf(element);
  if (!pointerClass) {
    OnError(msgBadElementCount, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  XValue pointer = EmitNewObject(pointerClass);
  EmitAllocBuffer(pointer, byteCount, uint32_t(elementBytes));
  byteCount.reset();
  result = pointer;
  // Without parentheses the Pointer is complete and no initialising loop is emitted.
  if (!parser.HasNextChars(u"(")) return;

  std::vector<XValue> arguments;
  if (!ParseArgumentValues(parser, arguments, namespaces, u")};")) {
    parser.PassExpression(u")", u"};");
    return;
  }
  if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    return;
  }
  if (!RequireCodeBuffer()) return;
  std::vector<LType> types;
  TypesOfValues(types, arguments);
  // Every innermost element, of the type read.
  LPtr<LFunctionObj> constructor;
  // Unlike a class instance, a structure needs a matching constructor even for empty parentheses.
  if (type.IsStructure()) {
    LClass* structure = type.GetStructureClass();
    if (structure) {
      std::lock_guard<std::recursive_mutex> lock(structure->GetLock());
      const int32_t index = structure->m_functionTable.FindCallableFunction(u"<init>", types, structure,
                                                                            uint32_t(AccessLevelOf(structure)));
      if (index >= 0) constructor = structure->m_functionTable.GetFunctionAt(index);
    }
    if (!constructor) {
      OnError(msgNoMatchingConstructor, FullNameOf(structure).c_str(), TypeListText(types).c_str());
      return;
    }
  } else if (!type.IsPrimitive()) {
    OnError(msgSyntaxError, nullptr, TypeListText(types).c_str());
    return;
  } else if (arguments.size() != 1) {
    // A primitive element is set from exactly one value.
    OnError(msgNoMatchingConstructor, u"", TypeListText(types).c_str());
    return;
  }
  // The loop counts innermost values, not elements: 5 elements of [3][4] make 5 * 12 = 60 rounds,
  // each moving the cursor by the size of type.
  XValue total = count;
  if (inner != 1) total = CompileBinaryOperator(count, opMul, LExprValue::ConstInteger(inner), namespaces);
  count.reset();
  LClass* stepClass = m_vm->GetPointerClassOf(type);
  const LUnaryOperator* step = FindStepRow(g_pointerUnaryOperators, opIncrement);
  const LUnaryOperator* down = FindStepRow(g_integerUnaryOperators, opDecrement);
  if (m_errStatement != 0 || !total || !stepClass || !step || !down) return;
  const int64_t stepBytes = type.GetDataBytes();

  // The loop works on copies, so the Pointer handed back in result still points to the start of
  // the buffer.
  XValue cursor = PushValueCopy(pointer);
  XValue counter = PushValueCopy(total);
  total.reset();
  if (!cursor || !counter) return;
  // The copy may point to data arrays; retyped, it serves as a pointer to one innermost value for
  // the constructor or the store.
  cursor->m_value.m_type = LType(stepClass);
  CodePointPtr head = GetCurrentCodePoint(true);
  // The test stands before the body, so a count of zero or a negative run-time count initialises
  // nothing.
  XValue more = CompileBinaryOperator(counter, opGreater, LExprValue::ConstInteger(0), namespaces);
  CodePointPtr exit = EmitJumpIfFalse(std::move(more), nullptr);
  if (constructor) {
    XValue made;
    // The arguments were compiled ahead of the loop head, so their expressions run once and each
    // element receives the same values.
    CompileFunctionCall(made, constructor.Ptr(), arguments, cursor);
    made.reset();
  } else {
    StoreToPointer(cursor, nullptr, type.m_code, arguments[0]);
  }
  // Leftovers of the body must go before the slots are indexed, and each round has to reach the
  // jump back at the same stack depth.
  FlushFreeStack();
  // The cursor steps by one element and the counter down, each result
  // word stored into its slot and popped unchained (the moved Pointer
  // takes the old one's place; the old one is freed).
  const int32_t p = GetStackIndex(cursor);
  const int32_t c = GetStackIndex(counter);
  if (p < 0 || c < 0) return;
  AddCode(codeMoveExImm, 0, 0, typeInt64, 0, uint64_t(stepBytes));
  // The operator's result lies on top of the stack and shifts the slots by one, hence the + 1
  // below. With p = 1 and c = 0 the cursor is replaced at 2 and the counter at 1; each move pops
  // its result, so c is still right for the second step.
  AddCode(codeOperator1, uint32_t(p), 0, uint32_t(step->code), 0, reinterpret_cast<uint64_t>(step->routine));
  AddCode(codeFree, uint32_t(p + 1));
  AddCode(codeMoveStack, 0, uint32_t(p + 1), 0, 1);
  AddCode(codeOperator1, uint32_t(c), 0, uint32_t(down->code), 0, reinterpret_cast<uint64_t>(down->routine));
  AddCode(codeMoveStack, 0, uint32_t(c + 1), 0, 1);
  EmitJump(head);
  // The exit jump was emitted without a target, which is known only now that the loop is closed.
  FixJumpTo(exit, GetCurrentCodePoint(true));
  cursor.reset();
  counter.reset();
}

}  // namespace Vantor
