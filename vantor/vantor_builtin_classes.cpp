#include "vantor/vantor_builtin_classes.h"

#include "vantor/vantor_function_obj.h"

namespace Vantor {

namespace {

// The container rule: the generic container (no element class) takes
// every array of its kind; otherwise the element classes decide.
int32_t ElementInstanceOf(LClass* own, LClass* others) {
  if (!own) return 0;
  if (!others) return 1;
  return own->IsInstanceOf(others);
}

}  // namespace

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
  return m_prototype && m_prototype->IsEquivalent(*function->m_prototype) ? 1 : 0;
}

void LFunctionClass::ReleaseNamespace() {
  LClass::ReleaseNamespace();
  m_prototype.reset();
}

}  // namespace Vantor
