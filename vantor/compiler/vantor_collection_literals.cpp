// "[...]" and "{key: ...}" literals: built at compile time while the
// elements are constant, the rest stored by code into a run-time copy of
// the part built so far.
#include <memory>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

constexpr const char16_t* kElementEnds = u",)]};";

// cls is base or derives from it through its super classes (bounded, so a
// malformed ring of classes ends the walk).
bool Derives(LClass* cls, LClass* base) {
  int32_t steps = 0;
  for (; cls && steps < 4096; cls = cls->GetSuperClass(), steps++)
    if (cls == base) return true;
  return false;
}

}  // namespace

// The nearest class both derive from; Object when none is nearer.
LClass* LCompiler::CommonBaseClass(LClass* a, LClass* b) const {
  if (!a) return b;
  if (!b || Derives(b, a)) return a;
  if (Derives(a, b)) return b;
  int32_t steps = 0;
  for (LClass* up = a->GetSuperClass(); up && steps < 4096; up = up->GetSuperClass(), steps++)
    if (Derives(b, up)) return up;
  return m_vm ? m_vm->GetObjectClass() : nullptr;
}

void LCompiler::ParseArrayLiteral(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                                  LClass* elementClass) {
  NestingLevel level;
  LPtr<LObject> array(new LArrayObj(m_vm ? m_vm->GetArrayClassOf(elementClass) : nullptr));
  const auto constant = [&]() { result = LExprValue::ConstObject(array); };
  if (level.Exceeded()) {
    OnError(msgTooComplex, nullptr, nullptr);
    parser.PassExpression(u"]", u")};");
    constant();
    return;
  }
  parser.PassSpace();
  if (!parser.HasNextChars(u"[")) {
    OnError(msgSyntaxError, nullptr, nullptr);
    constant();
    return;
  }
  if (parser.HasNextChars(u"]")) {
    constant();
    return;
  }
  const auto prepare = [&](XValue value) {
    value = ToObjectElement(value);
    if (elementClass && value) value = CastValueTo(value, LType(elementClass), false);
    return value;
  };
  const auto skip = [&]() { parser.PassExpression(u"]", u")};"); };
  LClass* common = nullptr;
  XValue value;
  for (;;) {
    ParseExpression(value, parser, namespaces, kElementEnds, prioritySemicolon);
    value = prepare(value);
    if (value && !value->IsConstExpr() && m_errStatement == 0) break;
    if (!value || m_errStatement != 0) {
      skip();
      constant();
      return;
    }
    LObject* object = value->m_value.m_object.Ptr();
    LClass* objectClass = object && object->m_class ? object->m_class : value->m_value.m_type.m_class;
    if (!objectClass && m_vm) objectClass = m_vm->GetObjectClass();
    common = CommonBaseClass(common, objectClass);
    LPtr<LObject>::AddRef(object);
    LPtr<LObject>::Release(array->SetElementAt(array->GetElementCount(), object));
    value.reset();
    const char16_t separator = parser.HasNextChars(u",]");
    if (separator == u',' && !parser.HasNextChars(u"]")) continue;
    if (!separator) {
      OnError(msgElementsNotSeparated, nullptr, nullptr);
      skip();
    }
    // Object's array class is the generic one the literal already has.
    if (common && !elementClass && m_vm && common != m_vm->GetObjectClass()) {
      // The literal's own object, each element of the common class: it
      // takes the typed class itself (a cast would refuse the generic
      // Array as no instance of the typed one).
      if (LClass* typed = m_vm->GetArrayClassOf(common)) array->m_class = typed;
    }
    constant();
    return;
  }
  // Run-time phase: a fresh copy of the constant part filled by code.
  if (!m_pCtx) {
    OnError(msgNotConstant, nullptr, nullptr);
    skip();
    constant();
    return;
  }
  XValue built = PushConstObjectOf(array.Ptr());
  int64_t count = array->GetElementCount();
  for (;;) {
    LClass* typeClass = value->m_value.m_type.m_code > typeDouble && value->m_value.m_type.m_class
                            ? value->m_value.m_type.m_class
                            : (m_vm ? m_vm->GetObjectClass() : nullptr);
    common = CommonBaseClass(common, typeClass);
    StoreElementAt(built, PushConstLong(count), std::move(value));
    count++;
    if (m_errStatement != 0) {
      skip();
      break;
    }
    const char16_t separator = parser.HasNextChars(u",]");
    if (separator == u']' || (separator == u',' && parser.HasNextChars(u"]"))) break;
    if (!separator) {
      OnError(msgElementsNotSeparated, nullptr, nullptr);
      skip();
      break;
    }
    ParseExpression(value, parser, namespaces, kElementEnds, prioritySemicolon);
    value = prepare(value);
    if (!value || m_errStatement != 0) {
      skip();
      break;
    }
  }
  if (common && !elementClass && m_vm && common != m_vm->GetObjectClass() && m_errStatement == 0) {
    LClass* typed = m_vm->GetArrayClassOf(common);
    // The object push.obj copies takes the typed class first: every element
    // is of the common class, and a generic Array is no instance of a
    // typed one, so the cast would give null at run time.
    if (typed) array->m_class = typed;
    result = CastValueTo(built, LType(typed), true);
    return;
  }
  result = built;
}

bool LCompiler::ParseMapKey(LString& key, LStringParser& parser) {
  key.clear();
  parser.PassSpace();
  if (const char16_t quote = parser.HasNextChars(u"\"'")) {
    LString text;
    if (!parser.NextEnclosedString(text, quote, u"\r\n")) {
      OnError(msgMapKeySyntax, text.c_str(), nullptr);
      return false;
    }
    key = LStringParser::DecodeStringLiteral(text.c_str(), uint32_t(text.size()));
    return true;
  }
  if (parser.NextToken(key) != LStringParser::tokenWord) {
    OnError(msgMapKeySyntax, key.c_str(), nullptr);
    return false;
  }
  return true;
}

void LCompiler::ParseMapLiteral(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                                LClass* elementClass) {
  NestingLevel level;
  LPtr<LObject> map(new LMapObj(m_vm ? m_vm->GetMapClassOf(elementClass) : nullptr));
  const auto constant = [&]() { result = LExprValue::ConstObject(map); };
  const auto skip = [&]() { parser.PassExpression(u"}", u"]);"); };
  if (level.Exceeded()) {
    OnError(msgTooComplex, nullptr, nullptr);
    skip();
    constant();
    return;
  }
  parser.PassSpace();
  if (!parser.HasNextChars(u"{")) {
    OnError(msgSyntaxError, nullptr, nullptr);
    constant();
    return;
  }
  if (parser.HasNextChars(u"}")) {
    constant();
    return;
  }
  const auto prepare = [&](XValue value) {
    value = ToObjectElement(value);
    if (elementClass && value) value = CastValueTo(value, LType(elementClass), false);
    return value;
  };
  // The key and its ":"; false after msgMapKeySyntax and the skip.
  const auto readKey = [&](LString& key) {
    const bool read = ParseMapKey(key, parser);
    if (!read || !parser.HasNextChars(u":")) {
      if (read) OnError(msgMapKeySyntax, key.c_str(), nullptr);  // a bad key is reported already
      skip();
      return false;
    }
    return true;
  };
  // After an element: true when another follows; false at the end (the
  // closing brace, a trailing comma before it, or msgMapElementsNotSeparated and the skip).
  const auto next = [&]() {
    const char16_t separator = parser.HasNextChars(u",}");
    if (separator == u',') return !parser.HasNextChars(u"}");
    if (!separator) {
      OnError(msgMapElementsNotSeparated, nullptr, nullptr);
      skip();
    }
    return false;
  };
  const auto retype = [&](LClass* common) {
    return common && !elementClass && m_vm && common != m_vm->GetObjectClass() ? m_vm->GetMapClassOf(common)
                                                                                : nullptr;
  };
  LClass* common = nullptr;
  LString key;
  XValue value;
  for (;;) {
    if (!readKey(key)) {
      constant();
      return;
    }
    ParseExpression(value, parser, namespaces, kElementEnds, prioritySemicolon);
    value = prepare(value);
    if (value && !value->IsConstExpr() && m_errStatement == 0) break;
    if (!value || m_errStatement != 0) {
      skip();
      constant();
      return;
    }
    LObject* object = value->m_value.m_object.Ptr();
    LClass* objectClass = object && object->m_class ? object->m_class : value->m_value.m_type.m_class;
    if (!objectClass && m_vm) objectClass = m_vm->GetObjectClass();
    common = CommonBaseClass(common, objectClass);
    LPtr<LObject>::AddRef(object);
    LPtr<LObject>::Release(map->SetElementAs(key, object));
    value.reset();
    if (next()) continue;
    // The literal's own object, every element of the common class: it
    // takes the typed class itself.
    if (LClass* typed = retype(common)) map->m_class = typed;
    constant();
    return;
  }
  // Run-time phase: a fresh copy of the constant part filled by code.
  if (!m_pCtx) {
    OnError(msgNotConstant, nullptr, nullptr);
    skip();
    constant();
    return;
  }
  XValue built = PushConstObjectOf(map.Ptr());
  for (;;) {
    LClass* typeClass = value->m_value.m_type.m_code > typeDouble && value->m_value.m_type.m_class
                            ? value->m_value.m_type.m_class
                            : (m_vm ? m_vm->GetObjectClass() : nullptr);
    common = CommonBaseClass(common, typeClass);
    StoreElementAs(built, PushConstString(key), std::move(value));
    if (m_errStatement != 0) {
      skip();
      break;
    }
    if (!next() || !readKey(key)) break;
    ParseExpression(value, parser, namespaces, kElementEnds, prioritySemicolon);
    value = prepare(value);
    if (!value || m_errStatement != 0) {
      skip();
      break;
    }
  }
  if (LClass* typed = retype(common); typed && m_errStatement == 0) {
    // As for arrays: the copied object is of the typed class already.
    map->m_class = typed;
    result = CastValueTo(built, LType(typed), true);
    return;
  }
  result = built;
}

}  // namespace Vantor
