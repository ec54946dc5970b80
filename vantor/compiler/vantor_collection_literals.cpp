// "[...]" literals: built at compile time while the elements are constant,
// the rest stored by code into a run-time copy of the part built so far.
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

// The nearest class both derive from; Object when none is nearer.
LClass* CommonBase(LVirtualMachine* vm, LClass* a, LClass* b) {
  if (!a) return b;
  if (!b || Derives(b, a)) return a;
  if (Derives(a, b)) return b;
  int32_t steps = 0;
  for (LClass* up = a->GetSuperClass(); up && steps < 4096; up = up->GetSuperClass(), steps++)
    if (Derives(b, up)) return up;
  return vm ? vm->GetObjectClass() : nullptr;
}

}  // namespace

void LCompiler::ParseArrayLiteral(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                                  LClass* elementClass) {
  NestingLevel level;
  LPtr<LObject> array(new LArrayObj(m_vm ? m_vm->GetArrayClassOf(elementClass) : nullptr));
  const auto constant = [&]() { result = LExprValue::ConstObject(array); };
  if (level.Exceeded()) {
    OnError(38, nullptr, nullptr);
    parser.PassExpression(u"]", u")};");
    constant();
    return;
  }
  parser.PassSpace();
  if (!parser.HasNextChars(u"[")) {
    OnError(31, nullptr, nullptr);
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
    ParseExpression(value, parser, namespaces, kElementEnds, 1);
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
    common = CommonBase(m_vm, common, objectClass);
    LPtr<LObject>::AddRef(object);
    LPtr<LObject>::Release(array->SetElementAt(array->GetElementCount(), object));
    value.reset();
    const char16_t separator = parser.HasNextChars(u",]");
    if (separator == u',' && !parser.HasNextChars(u"]")) continue;
    if (!separator) {
      OnError(80, nullptr, nullptr);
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
    OnError(88, nullptr, nullptr);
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
    common = CommonBase(m_vm, common, typeClass);
    StoreElementAt(built, PushConstLong(count), std::move(value));
    count++;
    if (m_errStatement != 0) {
      skip();
      break;
    }
    const char16_t separator = parser.HasNextChars(u",]");
    if (separator == u']' || (separator == u',' && parser.HasNextChars(u"]"))) break;
    if (!separator) {
      OnError(80, nullptr, nullptr);
      skip();
      break;
    }
    ParseExpression(value, parser, namespaces, kElementEnds, 1);
    value = prepare(value);
    if (!value || m_errStatement != 0) {
      skip();
      break;
    }
  }
  if (common && !elementClass && m_vm && common != m_vm->GetObjectClass() && m_errStatement == 0) {
    result = CastValueTo(built, LType(m_vm->GetArrayClassOf(common)), true);
    return;
  }
  result = built;
}

}  // namespace Vantor
