// "::", "." and ".*": members of namespaces, classes and objects, and an
// object bound to a function value. They emit nothing themselves.
#include <memory>
#include <string>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

}  // namespace

// Settles the scope from the left side in a fixed order: a namespace value, a constant class, then
// the class of an object value. Plain numbers have none and are an error. The result is a default
// value until a member is found, so failing paths return that.
void LCompiler::ParseScopeOperator(XValue& result, LStringParser& parser, XValue left) {
  result = DefaultValue();
  LNamespace* scope = nullptr;
  LPtr<LNamespace> held;
  if (left && left->IsKind5WithNamespace()) {
    held = left->GetNamespace();
    scope = held.Ptr();
  } else if (LClass* cls = left ? left->GetConstClass() : nullptr) {
    scope = cls;
  } else if (left && left->m_value.m_type.m_code > typeDouble) {
    // An object type without a class stands for the base object class; without a machine the scope
    // stays null and is reported below.
    scope = left->m_value.m_type.m_class ? left->m_value.m_type.m_class : (m_vm ? m_vm->GetObjectClass() : nullptr);
  } else {
    OnError(msgScopeLeftNotNamespace, nullptr, nullptr);
    return;
  }
  LString name;
  if (parser.NextToken(name) != LStringParser::tokenWord) {
    OnError(msgNotMember, name.c_str(), nullptr);
    return;
  }
  // If no operator symbol follows, the word itself is looked up as the member name.
  if (name == u"operator") {
    LString full;
    if (ParseOperatorName(full, parser)) name = full;
  }
  if (!scope) {
    OnError(msgNotMember, name.c_str(), nullptr);
    return;
  }
  // Functions of a class come before its other members, and the value holds every overload of the
  // name, leaving the choice to the call. The lock is held until the list is made.
  if (auto* cls = dynamic_cast<LClass*>(scope)) {
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    LFunctionTable& table = cls->GetFunctionTable();
    if (const std::vector<int32_t>* indices = table.FindVariation(name); indices && !indices->empty()) {
      result = std::make_shared<LExprValue>(m_vm ? m_vm->GetFunctionClass() : nullptr, table.MakeFunctionList(*indices));
      return;
    }
  }
  // The scope itself stands first in the list, ahead of what GetNamespaceList adds.
  NamespaceList list{scope};
  GetNamespaceList(list, nullptr);
  if (XValue value = LookupInNamespace(name, &parser, scope, &list)) {
    result = value;
    return;
  }
  OnError(msgNotMember, name.c_str(), nullptr);
}

void LCompiler::ParseMemberOperator(XValue& result, LStringParser& parser, XValue left) {
  result = DefaultValue();
  LString name;
  if (parser.NextToken(name) != LStringParser::tokenWord) {
    OnError(msgNotMember, name.c_str(), nullptr);
    return;
  }
  if (XValue value = LookupMember(name, left)) {
    result = value;
    return;
  }
  OnError(msgNotMember, name.c_str(), nullptr);
}

void LCompiler::ParseMemberPointerOperator(XValue& result, LStringParser& parser, XValue left,
                                           const NamespaceList* namespaces, const char16_t* terminators) {
  XValue right;
  // The limit equals this operator's own priority, so the right operand ends before another ".*",
  // while "." and calls, which bind tighter, belong to it.
  ParseExpression(right, parser, namespaces, terminators, priorityMemberPointer);
  if (!right || m_errStatement != 0) {
    result = right ? right : DefaultValue();
    return;
  }
  const LType& type = right->m_value.m_type;
  // A function value is known either by its type code or by an object type whose class is a
  // function class.
  const bool function = type.m_code == typeFunctionObj ||
                        (type.m_code == typeObject && dynamic_cast<LFunctionClass*>(type.m_class) != nullptr);
  if (!function) {
    OnError(msgMemberPointerRightNotFunction, nullptr, nullptr);
    result = right;
    return;
  }
  // The bound value keeps the function's type and carries both operands, so the object travels
  // with the function until it is used.
  auto bound = std::make_shared<LExprValue>(type, nullptr, false, false, 0);
  bound->SetKindWith(LExprValue::exprBoundMethod, std::move(left), std::move(right));
  result = bound;
}

}  // namespace Vantor
