#include "vantor/vantor_buffer_classes.h"

#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

void LPointerClass::GetBufferElementType(LType& type) const {
  if (const LDataArrayClass* array = dynamic_cast<const LDataArrayClass*>(m_elementType.GetDataArrayClass())) {
    type = array->m_elementType;
  } else {
    type = m_elementType;
  }
}

LDataArrayClass::LDataArrayClass(LVirtualMachine* machine, LClass* classOfClass, const char16_t* name,
                                 const LType& elementType, const std::vector<uint32_t>& dimensions)
    : LClass(machine, machine ? machine->m_globalNamespace.Ptr() : nullptr, classOfClass, name),
      m_elementType(elementType),
      m_dimensions(dimensions) {
  if (const LPointerClass* pointer = dynamic_cast<const LPointerClass*>(elementType.GetPointerClass())) {
    pointer->GetBufferElementType(m_elementType);
  } else if (const LDataArrayClass* array = dynamic_cast<const LDataArrayClass*>(elementType.GetDataArrayClass())) {
    m_elementType = array->m_elementType;
    m_dimensions.insert(m_dimensions.end(), array->m_dimensions.begin(), array->m_dimensions.end());
  }
}

int32_t LDataArrayClass::GetElementAlign() const { return m_elementType.GetAlignBytes(); }

int64_t LDataArrayClass::GetElementBytes() const { return m_elementType.GetDataBytes(); }

int64_t LDataArrayClass::GetDataBytes() const {
  // Dimensions are 32-bit and the element at most 2^31-1 bytes, but their
  // product may pass any width: it saturates instead of wrapping.
  int64_t bytes = GetElementBytes();
  for (uint32_t dimension : m_dimensions) {
    if (__builtin_mul_overflow(bytes, int64_t(dimension), &bytes)) return INT64_MAX;
  }
  return bytes;
}

const int32_t* LStructureClass::GetStructureOffset(LClass* base) const {
  auto it = m_baseOffsets.find(base);
  return it == m_baseOffsets.end() ? nullptr : &it->second;
}

}  // namespace Vantor
