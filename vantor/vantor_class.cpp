#include "vantor/vantor_class.h"

namespace Vantor {

LClass::LClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name)
    : LNamespace(machine, parent, classOfClass, name) {}

LClass::LClass(const LClass& other)
    : LNamespace(other),
      m_superClass(other.m_superClass),
      m_implementClasses(other.m_implementClasses),
      m_functionTable(other.m_functionTable),
      m_baseFunctionTables(other.m_baseFunctionTables),
      m_finalizer(other.m_finalizer),
      m_prototypeObject(other.m_prototypeObject),
      m_prototypeArrangement(other.m_prototypeArrangement),
      m_instanceDataSize(other.m_instanceDataSize),
      m_arrayClassCache(other.m_arrayClassCache),
      m_mapClassCache(other.m_mapClassCache),
      m_unaryOperators(other.m_unaryOperators),
      m_binaryOperators(other.m_binaryOperators) {}

// The fields go in the reverse of their order, as the members are
// destroyed; nothing to add.
LClass::~LClass() = default;

LObject* LClass::CloneObject() { return new LClass(*this); }

LObject* LClass::DuplicateObject() { return new LClass(*this); }

int32_t LClass::IsInstanceOf(LClass* other) {
  if (other == this) return 1;
  if (m_superClass) {
    if (const int32_t result = m_superClass->IsInstanceOf(other)) return result;
  }
  for (LClass* implemented : m_implementClasses) {
    if (const int32_t result = implemented->IsInstanceOf(other)) return result;
  }
  return 0;
}

void LClass::DisposeObject(LObject*) {}

LObject* LClass::GetPrototypeObject() const {
  LObject* object = m_prototypeObject.Ptr();
  LPtr<LObject>::AddRef(object);
  return object;
}

void LClass::SetPrototypeObject(LObject* object) {
  LPtr<LObject>::AddRef(object);
  m_prototypeObject = object;
}

void LClass::GetGenericName(LString& name) const {
  const size_t bracket = m_name.find(u'<');
  name = bracket == std::u16string::npos || bracket == 0 ? std::u16string(m_name) : m_name.substr(0, bracket);
}

}  // namespace Vantor
