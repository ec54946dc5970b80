// Binary operators: the parser's dispatch by operator code, the rules every
// ordinary binary operator shares (operands in plain form, no operators on
// data arrays, free operator functions, plain assignment) and the
// operators on primitive values, folded over constants through the very
// routine the operator instruction calls.
//
// The common type of two primitive operands: the code itself when equal;
// double with any floating operand; else the larger code, widened where it
// cannot hold the smaller's values (uint/int -> long, ushort/short -> int,
// ubyte/byte -> short). A folded or computed result is not reduced to the
// width of its type: the conversion that takes it further does that.
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

const char16_t* SymbolOf(int32_t code) {
  const LCompiler::OperatorDesc* desc = LCompiler::GetOperatorDesc(code);
  return desc && desc->symbol ? desc->symbol : u"";
}

bool IsDataArrayType(const LType& type) {
  return type.m_code == typeDataArray || (type.m_code == typeObject && dynamic_cast<LDataArrayClass*>(type.m_class));
}

// An integer constant made by its value, without an enumeration's alias.
bool IsByValueInteger(const LCompiler::XValue& value) {
  if (!value || !value->m_flagByValue || !value->IsConstExpr() || value->GetKind() != LExprValue::exprValue)
    return false;
  const LType& type = value->m_value.m_type;
  return type.m_code >= typeInt8 && type.m_code <= typeUint64 && !type.GetAlias();
}

bool IsUnsignedCode(int32_t code) {
  return code == typeUint8 || code == typeUint16 || code == typeUint32 || code == typeUint64;
}

// The first row of a record table (ended by code -1) for the operator whose
// operand type the common type converts to implicitly, and whose function,
// if any, is public.
const LBinaryOperator* FindOperatorDef(int32_t code, const LType& type, const LBinaryOperator* table) {
  for (const LBinaryOperator* row = table; row->code != -1; row++) {
    if (row->code != code) continue;
    if (row->function && row->function->GetAccess() > accessPublic) continue;
    const int32_t kind = type.GetConversion(row->rightType);
    if (kind >= 1 && kind <= 9) return row;
  }
  return nullptr;
}

// The common type of two primitive codes.
int32_t CommonTypeCode(int32_t left, int32_t right) {
  if (left == right) return left;
  if (left == typeFloat || left == typeDouble || right == typeFloat || right == typeDouble) return typeDouble;
  const int32_t hi = left > right ? left : right;
  const int32_t lo = left > right ? right : left;
  if (hi == typeUint32 && lo == typeInt32) return typeInt64;
  if (hi == typeUint16 && lo == typeInt16) return typeInt32;
  if (hi == typeUint8 && lo == typeInt8) return typeInt16;
  return hi;
}

// The enumeration class of an integer type's alias, or null.
LEnumerativeClass* IntegerEnumerationOf(const LType& type) {
  if (type.m_code < typeInt8 || type.m_code > typeUint64) return nullptr;
  const auto& alias = type.GetAlias();
  auto* enumeration = alias ? dynamic_cast<LEnumerativeClass*>(alias->m_enumClass) : nullptr;
  if (!enumeration) return nullptr;
  const int32_t base = enumeration->GetElementTypeRef().m_code;
  return base >= typeInt8 && base <= typeUint64 ? enumeration : nullptr;
}

LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

}  // namespace

void LCompiler::ParseBinaryOperation(XValue& result, LStringParser& parser, XValue left, int32_t code,
                                     const NamespaceList* namespaces, const char16_t* terminators) {
  switch (code) {
    case opLogicalAnd:
    case opLogicalOr:
      ParseLogicalOperator(result, parser, std::move(left), code, namespaces, terminators);
      return;
    case opScope:
      ParseScopeOperator(result, parser, std::move(left));
      return;
    case opMember:
      ParseMemberOperator(result, parser, std::move(left));
      return;
    case opMemberPointer:
      ParseMemberPointerOperator(result, parser, std::move(left), namespaces, terminators);
      return;
    case opCall:
      ParseCallOperator(result, parser, std::move(left), namespaces);
      return;
    case opIndex:
      ParseIndexOperator(result, parser, std::move(left), namespaces);
      return;
    case opInstanceOf:
      ParseInstanceOf(result, parser, std::move(left), namespaces, terminators);
      return;
    case opConditional:
      ParseConditionalOperator(result, parser, std::move(left), namespaces, terminators);
      return;
    case opComma: {
      // The left value is held while the right side compiles; released
      // afterwards, its slot is freed with the next clean-up.
      XValue held = std::move(left);
      ParseExpression(result, parser, namespaces, terminators, priorityComma);
      held.reset();
      return;
    }
    default: {
      // The operator's own priority as the limit: equal priorities group
      // from the left, assignments included.
      const OperatorDesc* desc = GetOperatorDesc(code);
      XValue right;
      ParseExpression(right, parser, namespaces, terminators, desc ? desc->binaryPriority : 0);
      if (!right || m_errStatement != 0) {
        result = DefaultValue();
        return;
      }
      result = CompileBinaryOperator(std::move(left), code, std::move(right), namespaces);
      return;
    }
  }
}

LCompiler::XValue LCompiler::CompileBinaryOperator(XValue left, int32_t code, XValue right,
                                                   const NamespaceList* namespaces) {
  left = ToConstValue(left);
  right = ToConstValue(right);
  if (!left || !right) return DefaultValue();
  for (const XValue* operand : {&left, &right}) {
    if (IsDataArrayType((*operand)->m_value.m_type))
      OnError(msgUndefinedOperator, TypeName((*operand)->m_value.m_type).c_str(), SymbolOf(code));
  }
  if (m_errStatement != 0) return DefaultValue();

  // Free operator functions, only for an object-like right operand.
  if (right->m_value.m_type.m_code >= typeObject) {
    const OperatorDesc* desc = GetOperatorDesc(code);
    std::u16string name = u"operator ";
    name += SymbolOf(code);
    if (desc && desc->closing) name += desc->closing;
    LPtr<LFunctionObj> function(FindFunction(name, {left->m_value.m_type, right->m_value.m_type}, namespaces));
    if (function) {
      XValue result;
      CompileFunctionCall(result, function.Ptr(), {left, right}, nullptr);
      return result;
    }
  }

  if (code == opAssign) {
    StoreValue(left, std::move(right), false);
    return left;
  }
  const LType& type = left->m_value.m_type;
  if (type.m_code >= typeObject) {
    if (type.IsPointer()) return CompilePointerOperator(std::move(left), code, std::move(right));
    if (type.IsStructure() && left->IsMarkedKind())
      return CompileStructureOperator(std::move(left), code, std::move(right));
    return CompileObjectOperator(std::move(left), code, std::move(right));
  }
  return CompilePrimitiveOperator(std::move(left), code, std::move(right), namespaces);
}

LCompiler::XValue LCompiler::CompilePrimitiveOperator(XValue left, int32_t code, XValue right,
                                                      const NamespaceList* namespaces) {
  if (!left || !right) return DefaultValue();
  // 1. ":=" is plain assignment on primitives.
  if (code == opStructAssign) {
    StoreValue(left, std::move(right), false);
    return left;
  }
  const LType& rightType = right->m_value.m_type;
  LClass* stringClass = m_vm ? m_vm->GetStringClass() : nullptr;
  // 2. A String on the right: the String concatenation.
  if (code == opAdd && (rightType.m_code == typeStringObj || (rightType.m_code == typeObject && rightType.m_class &&
                                                               rightType.m_class == stringClass))) {
    XValue text = CastValueTo(left, LType(stringClass));
    if (m_errStatement != 0) return DefaultValue();
    return CompileBinaryOperator(std::move(text), opAdd, std::move(right), namespaces);
  }
  // 3. Boxed numbers on the right are unboxed; other objects have no
  // primitive operator.
  if (rightType.m_code >= typeObject) {
    if (rightType.IsIntegerObject()) {
      right = CastValueTo(right, LType(typeInt64));
    } else if (rightType.IsDoubleObject()) {
      right = CastValueTo(right, LType(typeDouble));
    } else {
      std::u16string text = u"operator ";
      text += SymbolOf(code);
      text += u"(";
      text += TypeName(rightType);
      text += u")";
      OnError(msgUndefinedOperator, TypeName(left->m_value.m_type).c_str(), text.c_str());
      return DefaultValue();
    }
    if (m_errStatement != 0) return DefaultValue();
  }

  // 4. Compound assignment: the base operator over the target's current
  // value, stored back at the end.
  const OperatorDesc* desc = GetOperatorDesc(code);
  XValue target;
  if (desc && (desc->flags & 0xFF) && desc->baseOperator >= 0) {
    if (left->m_value.m_type.IsConst()) OnError(msgOperatorOnConst, nullptr, nullptr);
    if (!left->IsStoredKind() || left->IsConstExpr()) OnError(msgOperatorNeedsVariable, desc->symbol, nullptr);
    target = left;
    code = desc->baseOperator;
    left = PushValueCopy(left);
    if (!left) return DefaultValue();
  }

  // 5. "&" and "|" over one integer enumeration keep its alias.
  std::shared_ptr<LType::Alias> keptAlias;
  if (code == opAnd || code == opOr) {
    LEnumerativeClass* leftEnum = IntegerEnumerationOf(left->m_value.m_type);
    if (leftEnum && leftEnum == IntegerEnumerationOf(right->m_value.m_type)) keptAlias = left->m_value.m_type.GetAlias();
  }

  // Integer constants by value on both sides (literals, counts) fold as
  // the long values they stand for: their narrow unsigned types (7 is a
  // uint8) would fold "-1 < 0" to false, unlike long variables holding them.
  const bool byValue = IsByValueInteger(left) && IsByValueInteger(right);
  if (byValue) {
    left = CastValueTo(left, LType(typeInt64));
    right = CastValueTo(right, LType(typeInt64));
    if (m_errStatement != 0) return DefaultValue();
  }

  // 6, 7. The common type, both operands converted to it.
  const int32_t common = CommonTypeCode(left->m_value.m_type.m_code, right->m_value.m_type.m_code);
  const LType commonType(common);
  left = CastValueTo(left, commonType);
  right = CastValueTo(right, commonType);
  if (m_errStatement != 0) return DefaultValue();

  // 8. The row of the operator for the common type.
  const LBinaryOperator* table = common == typeFloat || common == typeDouble ? g_doubleBinaryOperators
                                 : IsUnsignedCode(common)                   ? g_unsignedIntegerBinaryOperators
                                                                            : g_signedIntegerBinaryOperators;
  const LBinaryOperator* row = FindOperatorDef(code, commonType, table);
  if (!row) {
    OnError(msgUndefinedOperator, TypeName(left->m_value.m_type).c_str(), SymbolOf(code));
    return DefaultValue();
  }
  // 9, 10. The row's operand type, then folded or emitted by its routine.
  right = CastValueTo(right, row->rightType);
  if (m_errStatement != 0) return DefaultValue();
  XValue result = EmitBinaryOperator(commonType, std::move(left), std::move(right), row->code, row->routine,
                                     row->extra, row->function);
  if (!result) return DefaultValue();
  // 11, 12. Comparisons give booleans; an enumeration's flags keep its alias.
  if (row->resultType.m_code == typeBoolean) result->m_value.m_type = LType(typeBoolean);
  else if (byValue && result->IsConstExpr()) result = LExprValue::ConstInteger(int64_t(result->m_value.m_slot));
  if (keptAlias) result->m_value.m_type.SetAlias(keptAlias);
  // 13. The compound store; the target is the operator's value.
  if (target) {
    StoreValue(target, std::move(result), false);
    return target;
  }
  return result;
}

LCompiler::XValue LCompiler::CompileFetchedAddressComparison(XValue& left, int32_t code, XValue& right) {
  if (code != opEqual && code != opNotEqual && code != opIdentical && code != opNotIdentical) return nullptr;
  if (!left || !right || !left->IsFetchAddrType()) return nullptr;
  const LType& rightType = right->m_value.m_type;
  if (!right->IsFetchAddrType() && rightType.m_code != typeInt64) return nullptr;
  const LBinaryOperator* row = FindOperatorDef(code, LType(typeInt64), g_pointerValueBinaryOperators);
  if (!row) return nullptr;
  XValue result =
      EmitBinaryOperator(LType(typeBoolean), std::move(left), std::move(right), row->code, row->routine, 0, nullptr);
  if (result) result->m_value.m_type = LType(typeBoolean);
  return result;
}

LFunctionObj* LCompiler::FindFunction(const std::u16string& name, const std::vector<LType>& argumentTypes,
                                      const NamespaceList* namespaces) {
  const auto searchUp = [&](LNamespace* scope) -> LFunctionObj* {
    for (; scope; scope = scope->GetParent()) {
      std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
      if (LFunctionList* list = scope->GetFunctionListAs(name))
        if (LFunctionObj* function = list->FindFunction(argumentTypes)) return function;
    }
    return nullptr;
  };
  if (m_pCtx) {
    if (m_pCtx->m_pPrototype && m_pCtx->m_pPrototype->m_ownerClass)
      if (LFunctionObj* function = searchUp(m_pCtx->m_pPrototype->m_ownerClass)) return function;
    for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get())
      if (LFunctionObj* function = searchUp(nest->m_pNamespace.Ptr())) return function;
  }
  if (namespaces)
    for (LNamespace* scope : *namespaces)
      if (LFunctionObj* function = searchUp(scope)) return function;
  return m_vm ? searchUp(m_vm->m_globalNamespace.Ptr()) : nullptr;
}

}  // namespace Vantor
