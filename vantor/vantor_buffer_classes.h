// The classes of data that lives by value in byte buffers: pointer classes
// (the class of a Pointer object, by the type it points at), data-array
// classes (fixed arrays of a value type, nested arrays flattened into one
// dimension list) and structure classes (fields at fixed offsets, from the
// prototype arrangement).
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "vantor/vantor_class.h"

namespace Vantor {

class LPointerClass : public LClass {
 public:
  // elementType: the pointed type; its const bit makes a pointer to const,
  // the object type without class an untyped pointer.
  LPointerClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
                const LType& elementType)
      : LClass(machine, parent, classOfClass, name), m_elementType(elementType) {}
  LPointerClass(const LPointerClass& other) = default;
  LObject* CloneObject() override { return new LPointerClass(*this); }
  LObject* DuplicateObject() override { return new LPointerClass(*this); }

  const LType& GetElementTypeRef() const { return m_elementType; }
  // The pointed type; for a pointed data array, that array's element type.
  void GetBufferElementType(LType& type) const;

  LType m_elementType;
};

class LDataArrayClass : public LClass {
 public:
  // Parented to the machine's global namespace. A pointer element type
  // becomes the pointer's buffer element type; a data-array element type is
  // flattened: its element type, the given dimensions followed by its own.
  LDataArrayClass(LVirtualMachine* machine, LClass* classOfClass, const char16_t* name, const LType& elementType,
                  const std::vector<uint32_t>& dimensions);
  LDataArrayClass(const LDataArrayClass& other) = default;
  LObject* CloneObject() override { return new LDataArrayClass(*this); }
  LObject* DuplicateObject() override { return new LDataArrayClass(*this); }

  const LType& GetElementTypeRef() const { return m_elementType; }
  const std::vector<uint32_t>& GetDimensions() const { return m_dimensions; }
  uint32_t GetFirstDimension() const { return m_dimensions.empty() ? 0 : m_dimensions[0]; }
  int32_t GetElementAlign() const;
  int64_t GetElementBytes() const;
  // The element size multiplied by every dimension, in 64 bits.
  int64_t GetDataBytes() const;

  LType m_elementType;
  std::vector<uint32_t> m_dimensions;
  LPointerClass* m_pointerClassCache = nullptr;
};

class LStructureClass : public LClass {
 public:
  using LClass::LClass;
  LStructureClass(const LStructureClass& other) = default;
  LObject* CloneObject() override { return new LStructureClass(*this); }
  LObject* DuplicateObject() override { return new LStructureClass(*this); }

  // The offset of a recorded super or embedded structure, or null.
  const int32_t* GetStructureOffset(LClass* base) const;

  std::map<LClass*, int32_t> m_baseOffsets;
  LPointerClass* m_pointerClassCache = nullptr;
  LPointerClass* m_constPointerClassCache = nullptr;
};

}  // namespace Vantor
