// enum: an enumeration class and a type of one name in the current
// namespace; each enumerator a constant static of the class (and of the
// namespace with "using"), counting up from 0 unless given.
#include <mutex>

#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

bool IsIntegralCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }

// An enumerator laid out in a namespace's static data, its value written
// there (zero bytes when it has none). 26 when the name is taken, 19 when
// the data cannot hold it.
void DefineEnumData(LCompiler& compiler, LVirtualMachine* machine, LNamespace* scope, const LString& name,
                    const LType& type, const LCompiler::XValue& value) {
  std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
  LArrangementBuffer& data = scope->m_staticArrangement;
  if (data.IsMember(name) || scope->FindElementAs(name) >= 0) {
    compiler.OnError(msgMemberNameClash, name.c_str(), nullptr);
    return;
  }
  LArrangement::Element element;
  std::shared_ptr<LArrayBufStorage> buffer;
  if (!data.AddMember(name, type) || !(buffer = data.GetBuffer()) || !data.GetElement(element, name)) {
    data.m_members.erase(name);
    compiler.OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return;
  }
  if (!value || !type.IsPrimitive()) return;
  LPtr<LPointerObj> pointer(new LPointerObj(machine ? machine->GetPointerClassOf(type) : nullptr));
  if (!pointer) return;
  pointer->SetPointer(buffer, uint32_t(element.offset), uint32_t(element.bytes));
  if (type.IsFloating())
    pointer->StoreDouble(0, type.m_code, value->m_value.AsDouble());
  else
    pointer->StoreInteger(0, type.m_code, value->m_value.AsInteger());
}

// An enumerator held as an object variable (a String enumeration's).
void DefineEnumObject(LNamespace* scope, const LString& name, const LType& type, const LCompiler::XValue& value) {
  LObject* object = value && value->m_value.m_type.m_code > typeDouble ? value->m_value.m_object.Ptr() : nullptr;
  LPtr<LObject>::AddRef(object);
  scope->DefineObjectAs(name, type, object);
}

}  // namespace

void LCompiler::ParseEnum(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  // 1-4. Scope, "using" and the name.
  if (!CheckDeclarationScope()) {
    parser.PassStatement();
    return;
  }
  // A compiler without machine has no classes to make.
  if (!m_vm) {
    OnError(msgNotInThisScope, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  const bool usingScope = parser.HasNextToken(u"using");
  LString name;
  parser.NextToken(name);
  if (name.empty()) {
    OnError(msgSyntaxError, nullptr, nullptr);
    return;
  }
  if (!IsValidUserName(name.c_str())) {
    OnError(msgReservedUserName, name.c_str(), nullptr);
    if (name == u"{")
      parser.PassExpression(u"}", u";");
    else if (name != u";")
      parser.PassExpression(u";", nullptr);
    return;
  }
  // 5. The base type.
  LType base(typeInt32);
  if (parser.HasNextChars(u"<")) {
    if (!parser.NextTypeExpr(base, true, m_vm, namespaces, true, true)) {
      if (!m_errStatement) OnError(msgMissingType, nullptr, nullptr);
      parser.PassStatement();
      return;
    }
    if (!parser.HasNextChars(u">")) {
      OnError(msgUnmatchedAngle, nullptr, nullptr);
      parser.PassStatement();
      return;
    }
  }
  base.m_modifiers = 0;
  // 6-7. The class and its type.
  LPtr<LEnumerativeClass> cls(new LEnumerativeClass(m_vm, scope.Ptr(), m_vm->GetClassClass(), name.c_str(), base));
  if (!cls) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    parser.PassStatement();
    return;
  }
  // The class's own reading of the base (a plain object type is int).
  base = cls->GetElementTypeRef();
  cls->SetUsingScope(usingScope);
  if (!m_strComment.empty()) {
    cls->SetComment(m_strComment.c_str());
    m_strComment.clear();
  }
  if (!scope->AddClassAs(name, cls.Ptr())) {
    if (!m_errStatement) OnError(msgDuplicateClass, name.c_str(), nullptr);
    parser.PassStatement();
    return;
  }
  scope->DefineTypeAs(name, base, false, cls.Ptr());
  // 8. The list.
  if (!parser.HasNextChars(u"{")) {
    OnError(msgMissingToken, u"{", nullptr);
    parser.PassStatement();
    return;
  }
  // 9. The enumerators' type: public static const, of the enumeration.
  LType enumType(base);
  enumType.m_modifiers |= accessPublic | modifierStatic | modifierConst;
  {
    LString full;
    cls->GetFullName(full);
    auto alias = std::make_shared<LType::Alias>(full.c_str(), full.size());
    alias->m_enumClass = cls.Ptr();
    enumType.SetAlias(std::move(alias));
  }
  const bool byValue = enumType.IsPrimitiveOrStructure();
  const bool integral = IsIntegralCode(base.m_code);
  // Values may name the enumerators before them.
  NamespaceList visible{cls.Ptr()};
  if (namespaces)
    for (LNamespace* other : *namespaces) visible.push_back(other);
  int64_t next = 0;
  uint64_t mask = 0;
  // The mask covers what was defined, also when the list ends in an error.
  const auto finish = [&] { cls->SetValueMask(mask); };
  const auto skip = [&] {
    parser.PassExpression(u"}", nullptr);
    finish();
  };
  auto* source = dynamic_cast<LSourceFile*>(&parser);
  // 10. Each enumerator.
  for (;;) {
    if (!parser.PassSpace() || parser.GetIndex() >= parser.GetEnd()) {
      OnError(msgUnmatchedBrace, nullptr, nullptr);
      finish();
      return;
    }
    if (parser.HasNextChars(u"}")) break;
    // A comment before an enumerator goes to the namespace's list.
    if (source && !source->m_comment.empty()) {
      scope->AddComment(source->m_comment.c_str());
      source->ClearComment();
    }
    LString enumerator;
    parser.NextToken(enumerator);
    if (enumerator.empty()) {
      OnError(msgSyntaxError, nullptr, nullptr);
      skip();
      return;
    }
    if (!IsValidUserName(enumerator.c_str())) {
      OnError(msgReservedUserName, enumerator.c_str(), nullptr);
      skip();
      return;
    }
    XValue value;
    if (parser.HasNextChars(u"=")) {
      ParseExpression(value, parser, &visible, u",}", prioritySemicolon);
      if (!value || m_errStatement) {
        if (!m_errStatement) OnError(msgInitializerSyntax, enumerator.c_str(), nullptr);
        skip();
        return;
      }
      value = CastValueTo(value, base);
      if (m_errStatement) {
        skip();
        return;
      }
      value = value ? ToConstValue(value) : value;
      if (!value || !value->IsConstExpr() || value->m_kind != LExprValue::exprValue) {
        OnError(msgEnumeratorNotConstant, enumerator.c_str(), nullptr);
        value.reset();
      } else if (integral) {
        const int64_t given = value->m_value.AsInteger();
        mask |= uint64_t(given);
        next = int64_t(uint64_t(given) + 1);
      }
    } else if (!integral) {
      OnError(msgEnumeratorWithoutValue, enumerator.c_str(), nullptr);
    } else {
      value = std::make_shared<LExprValue>(LValue(base.m_code, uint64_t(next)));
      mask |= uint64_t(next);
      next = int64_t(uint64_t(next) + 1);
    }
    FlushFreeStack();
    if (byValue) {
      DefineEnumData(*this, m_vm, cls.Ptr(), enumerator, enumType, value);
      if (usingScope) DefineEnumData(*this, m_vm, scope.Ptr(), enumerator, enumType, value);
    } else {
      DefineEnumObject(cls.Ptr(), enumerator, enumType, value);
      if (usingScope) DefineEnumObject(scope.Ptr(), enumerator, enumType, value);
    }
    if (m_errStatement) {
      skip();
      return;
    }
    const char16_t c = parser.HasNextChars(u",}");
    if (c == u'}') break;
    if (c != u',') {
      OnError(msgMissingToken, u",", nullptr);
      skip();
      return;
    }
  }
  finish();
}

}  // namespace Vantor
