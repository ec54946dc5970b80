// Enumeration classes: the test of a constant against the enumerators.
// Integral enumerators are summed up in the mask (a flag enumeration takes
// any combination of its values); floating enumerators lie in the class's
// static data; String enumerators are its object variables.
#include <cstring>

#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_boxed_values.h"

namespace Vantor {

namespace {

bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }

}  // namespace

bool LEnumerativeClass::IsEnumValue(const LValue& value) {
  const int32_t base = m_elementType.m_code;
  if (IsIntegerCode(base)) {
    if (!IsIntegerCode(value.m_type.m_code)) return false;
    return (uint64_t(value.AsInteger()) & ~m_mask) == 0;
  }
  if (base == typeFloat || base == typeDouble) {
    if (!value.m_type.IsFloating()) return false;
    const double wanted = value.AsDouble();
    // The enumerators held as elements, in index order (each taken with its
    // reference, the flag given up before it is read).
    const int64_t count = GetElementCount();
    for (int64_t i = 0; i < count; i++) {
      LPtr<LObject> held(GetElementAt(i));
      double number = 0;
      if (held && !dynamic_cast<LClass*>(held.Ptr()) && held->AsDouble(number) && number == wanted) return true;
    }
    // Those laid out in the class's static data.
    std::shared_ptr<LArrayBufStorage> buffer = m_staticArrangement.GetBuffer();
    if (!buffer) return false;
    for (const auto& [name, element] : m_staticArrangement.m_members) {
      const int32_t code = element.type.m_code;
      if (code != typeFloat && code != typeDouble) continue;
      const size_t bytes = code == typeFloat ? 4 : 8;
      if (element.offset < 0 || size_t(element.offset) + bytes > buffer->size()) continue;
      double held;
      if (code == typeFloat) {
        float narrow;
        std::memcpy(&narrow, buffer->data() + element.offset, 4);
        held = narrow;
      } else {
        std::memcpy(&held, buffer->data() + element.offset, 8);
      }
      if (held == wanted) return true;
    }
    return false;
  }
  if (m_elementType.IsStringObject()) {
    if (!value.m_type.IsStringObject() || !value.m_object) return false;
    LString wanted;
    value.AsString(wanted);
    const int64_t count = GetElementCount();
    for (int64_t i = 0; i < count; i++) {
      LPtr<LObject> held(GetElementAt(i));
      LString text;
      if (held && dynamic_cast<LStringObj*>(held.Ptr()) && held->AsString(text) && text == wanted) return true;
    }
    return false;
  }
  return false;
}

}  // namespace Vantor
