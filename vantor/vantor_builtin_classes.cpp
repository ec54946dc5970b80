/*
 * Gives container and function classes their compatibility rules and teardown, and builds classes
 * in batches. Each compatibility test asks the general class rule first and compares element
 * classes or prototypes only if that gives 0. Array and map classes hold their element class,
 * which links back to them through a raw cache, so teardown clears that link before dropping the
 * hold.
 */
#include "vantor/vantor_builtin_classes.h"

#include "vantor/classes/vantor_object_natives.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The container rule: the generic container (no element class) takes
// every array of its kind; otherwise the element classes decide.
int32_t ElementInstanceOf(LClass* own, LClass* others) {
  // A generic container promises nothing about its elements, so it does not pass as a container of
  // a particular class.
  if (!own) return 0;
  if (!others) return 1;
  return own->IsInstanceOf(others);
}

}  // namespace

// The element's cache never outlives the class it names.
LArrayClass::~LArrayClass() {
  // The element class is still alive here, because m_elementHold is destroyed only after this
  // body. A clone that is not the cached class leaves the cache alone.
  if (m_elementClass && m_elementClass->m_arrayClassCache == this) m_elementClass->m_arrayClassCache = nullptr;
}

LMapClass::~LMapClass() {
  if (m_elementClass && m_elementClass->m_mapClassCache == this) m_elementClass->m_mapClassCache = nullptr;
}

void LArrayClass::ReleaseNamespace() {
  LClass::ReleaseNamespace();
  if (m_elementClass && m_elementClass->m_arrayClassCache == this) m_elementClass->m_arrayClassCache = nullptr;
  // Cleared so that the destructor does not reach through a pointer whose hold is gone.
  m_elementClass = nullptr;
  m_elementHold.Reset();
}

void LMapClass::ReleaseNamespace() {
  LClass::ReleaseNamespace();
  if (m_elementClass && m_elementClass->m_mapClassCache == this) m_elementClass->m_mapClassCache = nullptr;
  m_elementClass = nullptr;
  m_elementHold.Reset();
}

int32_t LArrayClass::IsInstanceOf(LClass* other) {
  if (const int32_t result = LClass::IsInstanceOf(other)) return result;
  auto* array = dynamic_cast<LArrayClass*>(other);
  return array ? ElementInstanceOf(m_elementClass, array->m_elementClass) : 0;
}

int32_t LMapClass::IsInstanceOf(LClass* other) {
  if (const int32_t result = LClass::IsInstanceOf(other)) return result;
  auto* map = dynamic_cast<LMapClass*>(other);
  return map ? ElementInstanceOf(m_elementClass, map->m_elementClass) : 0;
}

int32_t LFunctionClass::IsInstanceOf(LClass* other) {
  if (const int32_t result = LClass::IsInstanceOf(other)) return result;
  auto* function = dynamic_cast<LFunctionClass*>(other);
  if (!function) return 0;
  if (!function->m_prototype) return 1;
  // A class without a prototype does not fit one that has a prototype.
  return m_prototype && m_prototype->IsEquivalent(*function->m_prototype) ? 1 : 0;
}

void LFunctionClass::ImplementClass() {
  if (!m_prototype) return;
  auto constructor = std::make_shared<LPrototype>();
  constructor->m_ownerClass = this;
  constructor->m_returnType = LType();
  // Each captured variable becomes one constructor argument, in capture order; two captures of int
  // and String give a constructor taking (int, String).
  for (const LType& captured : m_prototype->m_captureTypes) {
    LValue entry;
    entry.m_type = captured;
    constructor->m_arguments.push_back(std::move(entry));
  }
  LVirtualMachine* machine = MachineOf(this);
  auto* function = new LFunctionObj(machine ? machine->GetFunctionClass() : nullptr, constructor);
  if (!function) return;
  function->SetNativeEntry(NativeClosureConstructor, 0);
  LFunctionTable::AddResult result;
  AddFunction(result, u"<init>", function);
  // Drops the local reference once the function has been handed to AddFunction.
  LPtr<LFunctionObj>::Release(function);
}

void LClassBatch::Add(LClass* cls, LClass* baseClass) {
  if (!cls) return;
  // Without a scope the class is only derived and listed, as in AddDerived.
  if (m_scope) m_scope->AddClassAs(cls->m_name, cls);
  if (baseClass) cls->AddSuperClass(baseClass);
  m_classes.push_back(cls);
}

void LClassBatch::AddDerived(LClass* cls, LClass* baseClass) {
  if (!cls) return;
  if (baseClass) cls->AddSuperClass(baseClass);
  m_classes.push_back(cls);
}

void LClassBatch::CompleteAll() {
  std::vector<LClass*> classes;
  // The list is emptied before the loop, so a class added while another is being implemented goes
  // into a fresh list and cannot disturb the iteration.
  classes.swap(m_classes);
  // Each class is completed before the next is implemented, so the order of adding matters.
  for (LClass* cls : classes) {
    cls->ImplementClass();
    cls->CompleteClass();
  }
}

void LFunctionClass::ReleaseNamespace() {
  LClass::ReleaseNamespace();
  // Without its prototype the class is treated as the generic Function in later tests.
  m_prototype.reset();
}

}  // namespace Vantor
