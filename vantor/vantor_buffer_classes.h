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
      : LClass(machine, parent, classOfClass, name), m_elementType(elementType) {
    LPtr<LClass>::AddRef(elementType.m_class);
    m_elementHold = elementType.m_class;
  }
  LPointerClass(const LPointerClass& other) = default;
  ~LPointerClass() override;
  // Also lets the pointed class go (torn down with the machine).
  void ReleaseNamespace() override;
  LObject* CloneObject() override { return new LPointerClass(*this); }
  LObject* DuplicateObject() override { return new LPointerClass(*this); }

  const LType& GetElementTypeRef() const { return m_elementType; }
  // The pointed type; for a pointed data array, that array's element type.
  void GetBufferElementType(LType& type) const;
  // Against another pointer class: 1 when the pointed types agree (any
  // type where void is expected; a derived structure where its base is),
  // 2 when this points at const and the other does not; else the class
  // rule.
  int32_t IsInstanceOf(LClass* other) override;
  // The machine's Pointer class imports copy and copyTo.
  void ImplementClass() override;

  LType m_elementType;
  // The pointed class lives as long as its pointer class.
  LPtr<LClass> m_elementHold;

 private:
  void ForgetElement();
};

class LDataArrayClass : public LClass {
 public:
  // Parented to the machine's global namespace. A pointer element type
  // becomes the pointer's buffer element type; a data-array element type is
  // flattened: its element type, the given dimensions followed by its own.
  LDataArrayClass(LVirtualMachine* machine, LClass* classOfClass, const char16_t* name, const LType& elementType,
                  const std::vector<uint32_t>& dimensions);
  LDataArrayClass(const LDataArrayClass& other) = default;
  ~LDataArrayClass() override;
  // Also lets the element class go (torn down with the machine).
  void ReleaseNamespace() override;
  LObject* CloneObject() override { return new LDataArrayClass(*this); }
  LObject* DuplicateObject() override { return new LDataArrayClass(*this); }

  const LType& GetElementTypeRef() const { return m_elementType; }
  const std::vector<uint32_t>& GetDimensions() const { return m_dimensions; }
  // Only this class itself: the bases are not consulted.
  int32_t IsInstanceOf(LClass* other) override { return other == this ? 1 : 0; }
  // What one index yields: the data array of the inner dimensions, or the
  // element type.
  void GetElementType(LType& type) const;
  // The pointer class of that type (null when there is none).
  LClass* GetElementPointerClass() const;
  uint32_t GetFirstDimension() const { return m_dimensions.empty() ? 0 : m_dimensions[0]; }
  int32_t GetElementAlign() const;
  int64_t GetElementBytes() const;
  // The element size multiplied by every dimension, in 64 bits.
  int64_t GetDataBytes() const;

  LType m_elementType;
  std::vector<uint32_t> m_dimensions;
  LPointerClass* m_pointerClassCache = nullptr;
  // The element class (a structure) lives as long as the data-array class.
  LPtr<LClass> m_elementHold;
};

class LStructureClass : public LClass {
 public:
  using LClass::LClass;
  LStructureClass(const LStructureClass& other) = default;
  LObject* CloneObject() override { return new LStructureClass(*this); }
  LObject* DuplicateObject() override { return new LStructureClass(*this); }

  // The offset of a recorded super or embedded structure, or null.
  const int32_t* GetStructureOffset(LClass* base) const;
  // A Pointer over a fresh copy of the whole default image; null when
  // memory runs out or there is no pointer class for this structure.
  LObject* NewInstance() override;
  // Records the base at this structure's size before deriving.
  bool AddSuperClass(LClass* superClass) override;
  // Embeds another structure: its members and default image appended at
  // its alignment, its offset recorded.
  bool AddImplementClass(LClass* interfaceClass) override;

  std::map<LClass*, int32_t> m_baseOffsets;
  LPointerClass* m_pointerClassCache = nullptr;
  LPointerClass* m_constPointerClassCache = nullptr;
};

}  // namespace Vantor
