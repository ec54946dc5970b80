// sizeof: the byte size of a type or of a value held by value (primitives,
// structures, data arrays), and the element count of an object, counted
// at run time unless the object is a constant. Every failure still gives
// the constant 0, so the enclosing expression goes on.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

bool IsStructureClassType(const LType& type) {
  return type.m_code == typeObject && dynamic_cast<LStructureClass*>(type.m_class);
}

}  // namespace

void LCompiler::ParseSizeof(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                            const char16_t* terminators) {
  const uint32_t start = parser.GetIndex();
  if (parser.HasNextChars(u"(")) {
    const uint32_t inner = parser.GetIndex();
    LType type;
    if (parser.NextTypeExpr(type, false, m_vm, namespaces, true, true)) {
      if (parser.HasNextChars(u")")) {
        result = CompileSizeofType(type);
        return;
      }
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      parser.PassExpression(u")", u"};");
      result = LExprValue::ConstInteger(0);
      return;
    }
    // A primitive word and "[" begin a data-array type that did not read:
    // read again as an expression, its dimensions would be read twice, and
    // so twice more at every level of a nest of them.
    parser.SeekIndex(inner);
    LString word;
    if (parser.NextToken(word) == LStringParser::tokenWord && LType::TypeCodeOfWord(word) != typeObject &&
        parser.CheckNextChars(u"[")) {
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      parser.PassExpression(u")", u"};");
      result = LExprValue::ConstInteger(0);
      return;
    }
  }
  parser.SeekIndex(start);
  XValue operand;
  ParseExpression(operand, parser, namespaces, terminators, priorityUnary);
  if (m_errStatement != 0 || !operand) {
    result = LExprValue::ConstInteger(0);
    return;
  }
  result = CompileSizeofValue(std::move(operand));
}

LCompiler::XValue LCompiler::CompileSizeofType(const LType& type) {
  if (type.IsPrimitive() || type.m_code == typeStructure || IsStructureClassType(type) || type.IsDataArray())
    return LExprValue::ConstInteger(type.GetDataBytes());
  OnError(msgSizeofObject, TypeName(type).c_str(), nullptr);
  return LExprValue::ConstInteger(0);
}

LCompiler::XValue LCompiler::CompileSizeofValue(XValue value) {
  if (!value) return LExprValue::ConstInteger(0);
  if (LClass* cls = value->IsConstExpr() && value->GetKind() <= LExprValue::exprNamespace
                        ? value->GetConstClass()
                        : nullptr)
    return CompileSizeofType(LType(cls));
  if (value->IsKind5WithNamespace())
    if (auto* cls = dynamic_cast<LClass*>(value->m_pNamespace.Ptr())) return CompileSizeofType(LType(cls));
  const LType type = value->m_value.m_type;
  if (type.IsPrimitiveOrStructure()) return LExprValue::ConstInteger(type.GetDataBytes());
  if (!value->IsConstExpr() || value->GetKind() != LExprValue::exprValue) {
    if (!type.IsObjectReference()) {
      OnError(msgSizeofObject, TypeName(type).c_str(), nullptr);
      return LExprValue::ConstInteger(0);
    }
    XValue count = EmitUnaryOperator(LType(typeUint64), LoadValue(value), opSizeof, OpObjectSizeOf, 0, nullptr);
    if (!count) return LExprValue::ConstInteger(0);
    count->m_value.m_type = LType(typeUint64);
    return count;
  }
  LObject* object = value->m_value.m_object.Ptr();
  if (!object) {
    OnError(msgNullPointer, nullptr, nullptr);
    return LExprValue::ConstInteger(0);
  }
  return LExprValue::ConstInteger(object->GetElementCount());
}

}  // namespace Vantor
