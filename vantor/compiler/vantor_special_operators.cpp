// The operators that are more than two operands and one instruction: the
// index "[...]", instanceof (its right side must name a class), "&&" and
// "||" (the right side only when needed) and "? :".
//
// A logical or conditional operator over a constant condition compiles the
// dead operand only for its messages: SkipExpression cuts its words and
// drops the value-stack entries they made, so the image stays equal to the
// machine's stack.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LCompiler::XValue EmptyValue() { return std::make_shared<LExprValue>(); }

LCompiler::XValue ConstBoolean(bool value) { return std::make_shared<LExprValue>(typeBoolean, value ? 1 : 0, true); }

bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }

bool IsMapType(const LType& type) { return type.IsMapObject(); }

bool IsPointerType(const LType& type) { return type.m_code == typePointer || type.IsPointer(); }

bool IsIndexedByInteger(const LType& type) {
  return IsPointerType(type) || type.IsArrayObject() || type.IsStringObject() || type.IsStringBufObject();
}

}  // namespace

void LCompiler::ParseIndexOperator(XValue& result, LStringParser& parser, XValue left,
                                   const NamespaceList* namespaces) {
  left = ToConstValue(LoadValue(left));
  XValue index;
  ParseExpression(index, parser, namespaces, u"]", prioritySemicolon);
  if (m_errStatement != 0) {
    parser.PassExpression(u"]", u"};");
    result = std::move(left);
    return;
  }
  if (!parser.HasNextChars(u"]")) {
    OnError(msgUnmatchedBracket, nullptr, nullptr);
    parser.PassExpression(u"]", u"};");
    result = std::move(left);
    return;
  }
  result = CompileIndex(std::move(left), LoadValue(index));
}

LCompiler::XValue LCompiler::CompileIndex(XValue container, XValue index) {
  if (!container || !index) return container ? container : EmptyValue();
  const LType type = container->m_value.m_type;
  const int32_t indexCode = index->m_value.m_type.m_code;
  const uint32_t constBit = type.m_modifiers & modifierConst;
  if (IsMapType(type)) {
    const LType& key = index->m_value.m_type;
    if (!key.IsStringObject() && !key.IsStringBufObject() && !IsIntegerCode(indexCode))
      OnWarning(msgMapKeyNotString, 3, nullptr, nullptr);
    if (!IsIntegerCode(indexCode) && !key.IsStringObject() && m_vm)
      index = CastValueTo(index, LType(m_vm->GetStringClass()));
    if (m_errStatement != 0) return container;
    LType element = type.GetElementType();
    element.m_modifiers |= constBit;
    auto value = std::make_shared<LExprValue>(element, nullptr, false, false, LExprValue::exprValue);
    const bool byKey = !IsIntegerCode(index->m_value.m_type.m_code);
    value->SetKindWith(byKey ? LExprValue::exprElementAs : LExprValue::exprElementAt, std::move(container),
                       std::move(index));
    return value;
  }
  if (IsIndexedByInteger(type)) {
    if (!IsIntegerCode(indexCode)) OnWarning(msgIndexNotInteger, 3, nullptr, nullptr);
    index = CastValueTo(index, LType(typeInt64));
    if (m_errStatement != 0) return container;
    if (IsPointerType(type)) {
      LType element = type.GetReferredType();
      element.m_modifiers |= constBit;
      const int64_t size = element.GetDataBytes();
      // A row of an outer data array: an index outside the row becomes one
      // no buffer reaches, as the whole array's window would let it read
      // the next row.
      if (container->m_rowLength > 0)
        index = EmitBinaryOperator(LType(typeInt64), index, LExprValue::ConstInteger(container->m_rowLength), opIndex,
                                   OpIntRowIndex, 0, nullptr);
      if (m_errStatement != 0) return container;
      // The byte offset saturates: a wrapped product would land back inside
      // the buffer and pass the machine's bounds check.
      if (size != 1)
        index = EmitBinaryOperator(LType(typeInt64), index, LExprValue::ConstInteger(size), opMul, OpIntScaleIndex, 0,
                                   nullptr);
      if (m_errStatement != 0) return container;
      const bool constant = container->IsConstExpr();
      auto value = std::make_shared<LExprValue>(element, constant ? container->m_value.m_object.Ptr() : nullptr,
                                                constant, constant && container->m_flagShareObject,
                                                LExprValue::exprValue);
      value->m_flagConstExpr = false;
      value->SetKindWith(LExprValue::exprDerefAddress, std::move(container), std::move(index));
      if (element.IsDataArray()) {
        const auto* row = dynamic_cast<const LDataArrayClass*>(element.GetDataArrayClass());
        XValue pointer = DecayToPointer(value);
        if (pointer && row) pointer->m_rowLength = int64_t(row->GetFirstDimension());
        return pointer;
      }
      if (element.IsStructure()) return DecayToPointer(value);
      return value;
    }
    LType element = type.GetElementType();
    element.m_modifiers |= constBit;
    if (type.IsStringObject()) element.m_modifiers |= modifierConst;
    auto value = std::make_shared<LExprValue>(element, nullptr, false, false, LExprValue::exprValue);
    value->SetKindWith(LExprValue::exprElementAt, std::move(container), std::move(index));
    return value;
  }
  // Any other class: its own operator "[]".
  LClass* cls = type.GetClass();
  if (!cls || !cls->FindBinaryOperator(opIndex, index->m_value.m_type, uint32_t(AccessLevelOf(cls)))) {
    OnError(msgNotOperator, nullptr, u"[]");
    return container;
  }
  if (type.IsStructure() || type.IsPointerToStructure())
    return CompileStructureOperator(std::move(container), opIndex, std::move(index));
  return CompileObjectOperator(std::move(container), opIndex, std::move(index));
}

void LCompiler::ParseInstanceOf(XValue& result, LStringParser& parser, XValue left, const NamespaceList* namespaces,
                                const char16_t* terminators) {
  XValue right;
  ParseExpression(right, parser, namespaces, terminators, priorityCompare);
  if (m_errStatement != 0) {
    result = std::move(left);
    return;
  }
  LClass* cls = nullptr;
  if (right && right->IsConstExpr() && right->GetKind() <= LExprValue::exprNamespace) {
    cls = right->GetConstClass();
    if (!cls && right->IsKind5WithNamespace()) cls = dynamic_cast<LClass*>(right->m_pNamespace.Ptr());
  }
  if (left && cls && !left->m_value.m_type.IsObjectReference()) {
    // A primitive or a raw address is no instance of any class; the
    // instance routine must never read it as an object.
    result = ConstBoolean(false);
    return;
  }
  if (left && cls) {
    // The class as a constant operand of its own, the object as it is.
    LPtr<LObject>::AddRef(cls);
    XValue classValue = LExprValue::ConstObject(LPtr<LObject>(cls));
    result = EmitBinaryOperator(LType(typeBoolean), LoadValue(left), std::move(classValue), opInstanceOf,
                                OpObjectInstanceOf, 0, nullptr);
    if (result) result->m_value.m_type = LType(typeBoolean);
    else result = EmptyValue();
    return;
  }
  OnError(msgInstanceOfRightNotClass, nullptr, nullptr);
  result = EmptyValue();
}

void LCompiler::ParseLogicalOperator(XValue& result, LStringParser& parser, XValue left, int32_t code,
                                     const NamespaceList* namespaces, const char16_t* terminators) {
  const bool isAnd = code == opLogicalAnd;
  const int32_t limit = isAnd ? priorityLogicalAnd : priorityLogicalOr;
  left = CastToBoolean(left);
  if (m_errStatement != 0 || !left) {
    result = left ? left : EmptyValue();
    return;
  }
  if (left->IsConstExpr()) {
    const bool value = left->m_value.m_slot != 0;
    if (value == isAnd) {
      XValue right;
      ParseExpression(right, parser, namespaces, terminators, limit);
      result = right ? CastToBoolean(right) : EmptyValue();
      return;
    }
    SkipExpression(parser, namespaces, terminators, limit);
    result = ConstBoolean(value);
    return;
  }
  left = GetValueOnStack(left);
  // The jump keeps the left slot: it is the result when taken.
  CodePointPtr jump = isAnd ? EmitJumpIfFalse(left, nullptr) : EmitJumpIfTrue(left, nullptr);
  XValue right;
  ParseExpression(right, parser, namespaces, terminators, limit);
  if (m_errStatement != 0 || !right) {
    result = std::move(left);
    return;
  }
  right = CastToBoolean(right);
  MoveStackValue(left, std::move(right));
  FixJumpTo(jump, GetCurrentCodePoint(true));
  result = std::move(left);
}

void LCompiler::ParseConditionalOperator(XValue& result, LStringParser& parser, XValue condition,
                                         const NamespaceList* namespaces, const char16_t* terminators) {
  condition = CastToBoolean(condition);
  if (m_errStatement != 0 || !condition) {
    result = condition ? condition : EmptyValue();
    return;
  }
  const auto missingColon = [&] {
    OnError(msgConditionalWithoutColon, nullptr, nullptr);
    parser.PassExpression(u":", u";}");
    result = EmptyValue();
  };
  if (condition->IsConstExpr()) {
    const bool value = condition->m_value.m_slot != 0;
    XValue chosen;
    if (value) ParseExpression(chosen, parser, namespaces, terminators, priorityConditional);
    else SkipExpression(parser, namespaces, terminators, priorityConditional);
    if (m_errStatement != 0) {
      result = chosen ? chosen : EmptyValue();
      return;
    }
    if (!parser.HasNextChars(u":")) {
      missingColon();
      return;
    }
    if (value) SkipExpression(parser, namespaces, terminators, priorityConditional);
    else ParseExpression(chosen, parser, namespaces, terminators, priorityConditional);
    result = chosen ? chosen : EmptyValue();
    return;
  }
  XValue slot = PushConstLong(0);
  CodePointPtr toFalse = EmitJumpIfFalse(std::move(condition), nullptr);
  XValue whenTrue;
  ParseExpression(whenTrue, parser, namespaces, terminators, priorityConditional);
  if (m_errStatement != 0 || !whenTrue || !slot) {
    result = EmptyValue();
    return;
  }
  whenTrue = PushConstValue(whenTrue);
  slot->m_value.m_type = whenTrue->m_value.m_type;
  MoveIntoResult(slot, std::move(whenTrue));
  CodePointPtr toEnd = EmitJump(nullptr);
  FixJumpTo(toFalse, GetCurrentCodePoint(true));
  if (!parser.HasNextChars(u":")) {
    missingColon();
    return;
  }
  XValue whenFalse;
  ParseExpression(whenFalse, parser, namespaces, terminators, priorityConditional);
  if (m_errStatement != 0 || !whenFalse) {
    result = EmptyValue();
    return;
  }
  whenFalse = PushConstValue(CastValueTo(whenFalse, slot->m_value.m_type));
  if (m_errStatement != 0) {
    result = EmptyValue();
    return;
  }
  MoveIntoResult(slot, std::move(whenFalse));
  FixJumpTo(toEnd, GetCurrentCodePoint(true));
  ChainStackObject(slot);
  result = std::move(slot);
}

void LCompiler::MoveIntoResult(const XValue& slot, XValue value) {
  value = GetValueOnStack(value);
  // A chained object gives its reference back when its slot is popped
  // after the move: the result slot takes one of its own.
  if (value && value->IsObject() && value->GetOperand1() && IsOnStack(value->GetOperand1()))
    AddCode(codeAddRef, uint32_t(GetStackIndex(value)));
  MoveStackValue(slot, std::move(value));
}

void LCompiler::SkipExpression(LStringParser& parser, const NamespaceList* namespaces, const char16_t* terminators,
                               int32_t limit) {
  CodePointPtr point = GetCurrentCodePoint(true);
  XValue value;
  ParseExpression(value, parser, namespaces, terminators, limit);
  value.reset();
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) return;
  TruncateCodeAt(point);
  // The discarded words pushed nothing any more: their entries go too.
  const int32_t extra = m_pCtx->m_arrayValueStack.GetCount() - point->m_iStackDepth;
  if (extra > 0) PopExprValues(extra);
  m_pCtx->m_flagCodePointAtEnd = true;
}

}  // namespace Vantor
