// Reaching through a value: elements, members, the primitive a Pointer
// points at, and stores through the value. Pointers to items are new
// Pointer objects bounded to exactly the item.
#include <bit>

#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

bool IsPointerValue(const LValue& value) { return value.m_type.IsPointer(); }

bool IsObjectValue(const LValue& value) { return value.m_type.m_code > typeDouble && value.m_object && !IsPointerValue(value); }

LPointerObj* PointerOf(const LValue& value) { return dynamic_cast<LPointerObj*>(value.m_object.Ptr()); }

// The type a pointer's items have: its pointed type, a data array's
// element type in place of the array.
LType ItemType(const LType& pointed) { return pointed.IsDataArray() ? pointed.GetElementType() : pointed; }

// The pointed primitive code of a pointer class, or -1.
int32_t PointeeCode(const LClass* cls) {
  const auto* pointerClass = dynamic_cast<const LPointerClass*>(cls);
  if (!pointerClass) return -1;
  const int32_t code = pointerClass->m_elementType.m_code;
  return code >= typeBoolean && code <= typeDouble ? code : -1;
}

// A new Pointer of the machine's pointer class for type over buffer at
// [offset, offset + bytes), when that lies inside the source's window;
// null otherwise. The value holds it, or its Dereference without asPointer.
LValue ItemPointer(LVirtualMachine* machine, const LPointerObj& source, const LType& type, int64_t displacement,
                   int64_t bytes, bool asPointer) {
  if (!machine || bytes < 0 || bytes > INT32_MAX) return LValue();
  LClass* pointerClass = machine->GetPointerClassOf(type);
  if (!pointerClass) return LValue();
  // A displacement near the 64-bit edge must not wrap the position back
  // into the window.
  int64_t position = 0;
  if (__builtin_add_overflow(int64_t(source.m_offset), displacement, &position)) return LValue();
  if (position < int64_t(source.m_lower) || position > int64_t(source.m_upper) - bytes) return LValue();
  auto* pointer = new LPointerObj(pointerClass);
  if (!pointer) return LValue();
  pointer->SetPointer(source.GetBuffer(), uint32_t(position), uint32_t(bytes));
  LValue result(LType(pointerClass), pointer);
  return asPointer ? result : result.Dereference();
}

// Element index of an object value, step shared by ElementOf and MemberOf.
LValue ObjectElement(LObject* object, int64_t index) {
  LType type;
  object->GetElementTypeAt(type, index);
  LPtr<LObject> element(object->GetElementAt(index));
  // A primitive element type (a String's code units, a typed member) holds
  // the element's value, not the address of the boxed element; no element
  // is none.
  if (type.m_code >= typeBoolean && type.m_code <= typeDouble) {
    if (!element) return LValue();
    if (type.IsFloating()) {
      double number = 0;
      if (element->AsDouble(number)) return LValue(type.m_code, std::bit_cast<uint64_t>(number));
    } else {
      int64_t integer = 0;
      if (element->AsInteger(integer)) {
        return LValue(type.m_code, type.m_code == typeBoolean ? uint64_t(integer != 0)
                                                              : SlotLoad(type.m_code, uint64_t(integer)));
      }
    }
    return LValue(LType(element->m_class), element);
  }
  if (auto* pointer = dynamic_cast<LPointerObj*>(element.Ptr()); pointer && type.IsPointer()) {
    if (LClass* pointerClass = type.GetPointerClass()) {
      auto* copy = new LPointerObj(*pointer);
      if (!copy) return LValue();
      copy->m_class = pointerClass;
      return LValue(type, copy);
    }
  }
  return LValue(type, element);
}

// The assignment runs the text's change notification; a StringBuf's text
// changes under its lock.
void SetText(LStringObj& string, const LString& text) {
  auto* buffer = dynamic_cast<LStringBufObj*>(&string);
  if (buffer) buffer->Lock();
  string.m_text = text;
  if (buffer) buffer->Unlock();
}

}  // namespace

LValue::LValue(const LType& type, const LPtr<LObject>& object) : m_type(type), m_object(object) {
  m_slot = reinterpret_cast<uintptr_t>(object.Ptr());
}

LValue LValue::CloneValue() const {
  if (!IsObjectValue(*this) && !(IsPointerValue(*this) && m_object)) return *this;
  return LValue(m_type, m_object->CloneObject());
}

int64_t LValue::GetElementCount() const { return m_type.m_code > typeDouble && m_object ? m_object->GetElementCount() : 0; }

bool LValue::GetElementNameAt(LString& name, int64_t index) const {
  return m_type.m_code > typeDouble && m_object && m_object->GetElementNameAt(name, index);
}

LValue LValue::ElementOf(LVirtualMachine* machine, int64_t index, bool asPointer) const {
  if (IsPointerValue(*this)) {
    LPointerObj* pointer = PointerOf(*this);
    if (!pointer) return LValue();
    const LType type = ItemType(m_type.GetElementType());
    const int64_t size = type.GetDataBytes();
    int64_t displacement = 0;
    if (size < 0 || __builtin_mul_overflow(index, size, &displacement)) return LValue();
    return ItemPointer(machine, *pointer, type, displacement, size, asPointer);
  }
  if (IsObjectValue(*this)) return ObjectElement(m_object.Ptr(), index);
  return LValue();
}

LValue LValue::MemberOf(LVirtualMachine* machine, const std::u16string& name, bool asPointer) const {
  if (IsPointerValue(*this)) {
    LPointerObj* pointer = PointerOf(*this);
    const LType pointed = m_type.GetElementType();
    LClass* structure = pointed.GetStructureClass();
    if (!pointer || !pointed.IsStructure() || !structure) return LValue();
    LArrangement::Element member;
    if (!structure->GetPrototypeArrangement().GetElement(member, name)) return LValue();
    return ItemPointer(machine, *pointer, ItemType(member.type), member.offset, member.bytes, asPointer);
  }
  if (!IsObjectValue(*this)) return LValue();
  LObject* object = m_object.Ptr();
  const int64_t index = object->FindElementAs(name);
  if (index >= 0) return ObjectElement(object, index);
  LClass* cls = m_type.GetClass();
  LArrangement::Element member;
  if (!cls || !cls->GetPrototypeArrangement().GetElement(member, name)) return LValue();
  LPtr<LPointerObj> buffer(object->GetBufferPointer());
  if (!buffer) return LValue();
  return ItemPointer(machine, *buffer, ItemType(member.type), member.offset, member.bytes, asPointer);
}

LValue LValue::Dereference() const {
  if (IsPointerValue(*this)) {
    if (LPointerObj* pointer = PointerOf(*this)) {
      const LType pointed = m_type.GetElementType();
      const int32_t code = pointed.m_code;
      if (code >= typeBoolean && code <= typeDouble && pointer->GetPointer(0, TypeCodeBytes(code))) {
        if (pointed.IsFloating()) return LValue(code, std::bit_cast<uint64_t>(pointer->LoadDouble(0, code)));
        return LValue(code, uint64_t(pointer->LoadInteger(0, code)));
      }
    }
    return *this;
  }
  if (m_type.m_code > typeDouble) {
    if (auto* integer = dynamic_cast<LIntegerObj*>(m_object.Ptr())) return LValue(typeInt64, uint64_t(integer->m_value));
    if (auto* number = dynamic_cast<LDoubleObj*>(m_object.Ptr()))
      return LValue(typeDouble, std::bit_cast<uint64_t>(number->m_value));
  }
  return *this;
}

bool LValue::SetInteger(int64_t value) {
  LObject* object = m_type.m_code > typeDouble ? m_object.Ptr() : nullptr;
  if (auto* pointer = dynamic_cast<LPointerObj*>(object)) {
    const int32_t code = PointeeCode(pointer->m_class);
    if (code < 0 || !pointer->GetPointer(0, TypeCodeBytes(code))) return false;
    return pointer->StoreInteger(0, code, value);
  }
  if (auto* integer = dynamic_cast<LIntegerObj*>(object)) {
    integer->m_value = value;
    return true;
  }
  const int32_t code = m_type.m_code;
  if (code >= typeInt8 && code <= typeUint64) {
    m_slot = uint64_t(value);
    return true;
  }
  if (m_type.IsFloating()) {
    m_slot = std::bit_cast<uint64_t>(double(value));
    return true;
  }
  return false;
}

bool LValue::SetDouble(double value) {
  LObject* object = m_type.m_code > typeDouble ? m_object.Ptr() : nullptr;
  if (auto* pointer = dynamic_cast<LPointerObj*>(object)) {
    const int32_t code = PointeeCode(pointer->m_class);
    if (code < 0 || !pointer->GetPointer(0, TypeCodeBytes(code))) return false;
    return pointer->StoreDouble(0, code, value);
  }
  if (auto* number = dynamic_cast<LDoubleObj*>(object)) {
    number->m_value = value;
    return true;
  }
  const int32_t code = m_type.m_code;
  if (code >= typeInt8 && code <= typeUint64) {
    m_slot = code == typeUint64 ? DoubleToUInt64(value) : uint64_t(DoubleToInt64(value));
    return true;
  }
  if (m_type.IsFloating()) {
    m_slot = std::bit_cast<uint64_t>(value);
    return true;
  }
  return false;
}

bool LValue::SetString(const char16_t* text) {
  auto* string = m_type.m_code > typeDouble ? dynamic_cast<LStringObj*>(m_object.Ptr()) : nullptr;
  if (!string) return false;
  SetText(*string, LString(text ? text : u""));
  return true;
}

bool LValue::StoreValue(const LValue& source) {
  if (IsPointerValue(*this)) {
    LPointerObj* pointer = PointerOf(*this);
    if (!pointer) return false;
    const int32_t code = PointeeCode(pointer->m_class);
    if (code < 0 || !pointer->GetPointer(0, TypeCodeBytes(code))) return false;
    // A floating source converts as SetDouble does (out of range: the
    // machine's conversion), not through its 64-bit integer's low bits.
    if (code == typeFloat || code == typeDouble || source.m_type.IsFloating())
      return pointer->StoreDouble(0, code, source.AsDouble());
    return pointer->StoreInteger(0, code, source.AsInteger());
  }
  if (!IsObjectValue(*this)) return false;
  LObject* object = m_object.Ptr();
  if (auto* string = dynamic_cast<LStringObj*>(object)) {
    LString text;
    source.AsString(text);
    SetText(*string, text);
    return true;
  }
  if (auto* integer = dynamic_cast<LIntegerObj*>(object)) {
    integer->m_value = source.AsInteger();
    return true;
  }
  if (auto* number = dynamic_cast<LDoubleObj*>(object)) {
    number->m_value = source.AsDouble();
    return true;
  }
  // Arrays take a source through their merge, which they do not have yet.
  return false;
}

}  // namespace Vantor
