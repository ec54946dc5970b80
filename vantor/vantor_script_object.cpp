#include "vantor/vantor_script_object.h"

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The pointer class of cls or of its nearest base that is one, else null.
const LPointerClass* PointerClassOf(const LClass* cls) {
  for (; cls; cls = cls->m_superClass) {
    if (const auto* pointer = dynamic_cast<const LPointerClass*>(cls)) return pointer;
  }
  return nullptr;
}

// The pointed type of the object's class when it is a primitive.
bool PrimitivePointee(const LClass* cls, LType& pointee) {
  const LPointerClass* pointer = PointerClassOf(cls);
  if (!pointer || !pointer->m_elementType.IsPrimitive()) return false;
  pointee = pointer->m_elementType;
  return true;
}

// The byte displacement of element index of a pointee of bytes bytes. One
// past 64 bits becomes the largest displacement, which no window holds, so
// it is refused as any other position outside the window.
bool ElementDisplacement(int64_t index, int64_t bytes, int64_t& displacement) {
  if (__builtin_mul_overflow(index, bytes, &displacement)) displacement = index < 0 ? INT64_MIN : INT64_MAX;
  return true;
}

// Where element index of object lies in its value data when its class
// points at primitives: its Pointer (null when it has none), the pointee
// and the byte displacement. False when the class points at no primitive.
bool PrimitiveElement(LObject* object, const LClass* cls, int64_t index, LPtr<LPointerObj>& pointer, LType& pointee,
                      int64_t& displacement) {
  if (!PrimitivePointee(cls, pointee)) return false;
  pointer = object->GetBufferPointer();
  return ElementDisplacement(index, pointee.GetDataBytes(), displacement);
}

// The primitive member name of the class's prototype arrangement.
bool PrimitiveMember(const LClass* cls, const std::u16string& name, LArrangement::Element& member) {
  return cls && cls->m_prototypeArrangement.GetElement(member, name) && member.type.IsPrimitive();
}

LClass* BuiltIn(const LClass* cls, int32_t index) {
  LVirtualMachine* machine = MachineOf(cls);
  return machine ? machine->GetBuiltInClassAt(index) : nullptr;
}

// Stores a new object through SetElementAt/As and releases what comes back.
void StoreAt(LObject* self, int64_t index, LObject* object) {
  if (object) LPtr<LObject>::Release(self->SetElementAt(index, object));
}
void StoreAs(LObject* self, const std::u16string& name, LObject* object) {
  if (object) LPtr<LObject>::Release(self->SetElementAs(name, object));
}

}  // namespace

LObject* LObject::GetElementAt(int64_t) { return nullptr; }

LObject* LObject::GetElementAs(const std::u16string&) { return nullptr; }

int64_t LObject::FindElementAs(const std::u16string&) { return -1; }

bool LObject::GetElementNameAt(LString&, int64_t) { return false; }

void LObject::GetElementTypeAt(LType& type, int64_t index) {
  LPtr<LObject> element(GetElementAt(index));
  type = element && element->m_class ? LType(element->m_class) : LType();
}

void LObject::GetElementTypeAs(LType& type, const std::u16string& name) {
  LPtr<LObject> element(GetElementAs(name));
  type = element && element->m_class ? LType(element->m_class) : LType();
}

LObject* LObject::SetElementAt(int64_t, LObject* object) { return object; }

LObject* LObject::SetElementAs(const std::u16string&, LObject* object) { return object; }

void LObject::SetElementTypeAt(int64_t, const LType&) {}

void LObject::SetElementTypeAs(const std::u16string&, const LType&) {}

LPointerObj* LObject::GetBufferPointer() { return nullptr; }

bool LObject::AsInteger(int64_t&) { return false; }

bool LObject::AsDouble(double&) { return false; }

bool LObject::AsString(LString& text) {
  text = std::u16string();
  return true;
}

bool LObject::AsExpression(LString& text, int32_t, int32_t) { return AsString(text); }

// The rules in order: the object itself when its class is the target or
// derives from it; for a pointer class the object's Pointer; for the boxed
// classes (tested by the target's own kind, so a StringBuf target is never
// taken for a String one) a new boxed value of the conversion.
LObject* LObject::CastClass(LClass* target) {
  if (!target) return nullptr;
  if (m_class && m_class->IsInstanceOf(target) == 1) {
    LPtr<LObject>::AddRef(this);
    return this;
  }
  if (dynamic_cast<LPointerClass*>(target)) return GetBufferPointer();
  if (dynamic_cast<LStringClass*>(target) || dynamic_cast<LStringBufClass*>(target)) {
    LString text;
    if (!AsString(text)) return nullptr;
    if (dynamic_cast<LStringClass*>(target)) return new LStringObj(target, text);
    return new LStringBufObj(target, text);
  }
  if (dynamic_cast<LIntegerClass*>(target)) {
    int64_t value = 0;
    return AsInteger(value) ? new LIntegerObj(target, value) : nullptr;
  }
  if (dynamic_cast<LDoubleClass*>(target)) {
    double value = 0.0;
    return AsDouble(value) ? new LDoubleObj(target, value) : nullptr;
  }
  return nullptr;
}

LObject* LObject::CloneObject() { return new LObject(m_class); }

bool LObject::MergeFrom(LObject*) { return false; }

LObject* LObject::DuplicateObject() { return new LObject(m_class); }

void LObject::Dispose() {
  if (m_class) m_class->DisposeObject(this);
}

int64_t LObject::GetIntegerAt(int64_t index, int64_t defaultValue) {
  {
    LPtr<LObject> element(GetElementAt(index));
    int64_t value = 0;
    if (element && element->AsInteger(value)) return value;
  }
  LPtr<LPointerObj> pointer;
  LType pointee;
  int64_t displacement = 0;
  if (PrimitiveElement(this, m_class, index, pointer, pointee, displacement) && pointer) {
    return pointer->LoadInteger(displacement, pointee.m_code);
  }
  return defaultValue;
}

double LObject::GetDoubleAt(int64_t index, double defaultValue) {
  {
    LPtr<LObject> element(GetElementAt(index));
    double value = 0.0;
    if (element && element->AsDouble(value)) return value;
  }
  LPtr<LPointerObj> pointer;
  LType pointee;
  int64_t displacement = 0;
  if (PrimitiveElement(this, m_class, index, pointer, pointee, displacement) && pointer) {
    return pointer->LoadDouble(displacement, pointee.m_code);
  }
  return defaultValue;
}

void LObject::GetStringAt(LString& text, int64_t index, const char16_t* defaultText) {
  LPtr<LObject> element(GetElementAt(index));
  if (element && element->AsString(text)) return;
  text = std::u16string(defaultText ? defaultText : u"");
}

uint8_t* LObject::GetPointerAt(int64_t index, int64_t bytes) {
  LPtr<LObject> element(GetElementAt(index));
  LPtr<LPointerObj> pointer(element ? element->GetBufferPointer() : nullptr);
  return pointer ? pointer->GetPointer(0, bytes) : nullptr;
}

void LObject::GetNativeObjectAt(std::shared_ptr<Object>& native, int64_t index) {
  LPtr<LObject> element(GetElementAt(index));
  auto* holder = dynamic_cast<LNativeObj*>(element.Ptr());
  native = holder ? holder->GetNativeObject() : nullptr;
}

int64_t LObject::GetIntegerAs(const std::u16string& name, int64_t defaultValue) {
  {
    LPtr<LObject> element(GetElementAs(name));
    int64_t value = 0;
    if (element && element->AsInteger(value)) return value;
  }
  LArrangement::Element member;
  if (PrimitiveMember(m_class, name, member)) {
    LPtr<LPointerObj> pointer(GetBufferPointer());
    if (pointer) return pointer->LoadInteger(member.offset, member.type.m_code);
  }
  return defaultValue;
}

double LObject::GetDoubleAs(const std::u16string& name, double defaultValue) {
  {
    LPtr<LObject> element(GetElementAs(name));
    double value = 0.0;
    if (element && element->AsDouble(value)) return value;
  }
  LArrangement::Element member;
  if (PrimitiveMember(m_class, name, member)) {
    LPtr<LPointerObj> pointer(GetBufferPointer());
    if (pointer) return pointer->LoadDouble(member.offset, member.type.m_code);
  }
  return defaultValue;
}

void LObject::GetStringAs(LString& text, const std::u16string& name, const char16_t* defaultText) {
  LPtr<LObject> element(GetElementAs(name));
  if (element && element->AsString(text)) return;
  text = std::u16string(defaultText ? defaultText : u"");
}

uint8_t* LObject::GetPointerAs(const std::u16string& name, int64_t bytes) {
  LPtr<LObject> element(GetElementAs(name));
  if (element) {
    LPtr<LPointerObj> pointer(element->GetBufferPointer());
    return pointer ? pointer->GetPointer(0, bytes) : nullptr;
  }
  LArrangement::Element member;
  if (!m_class || !m_class->m_prototypeArrangement.GetElement(member, name)) return nullptr;
  LPtr<LPointerObj> pointer(GetBufferPointer());
  return pointer ? pointer->GetPointer(member.offset, bytes) : nullptr;
}

void LObject::GetNativeObjectAs(std::shared_ptr<Object>& native, const std::u16string& name) {
  LPtr<LObject> element(GetElementAs(name));
  auto* holder = dynamic_cast<LNativeObj*>(element.Ptr());
  native = holder ? holder->GetNativeObject() : nullptr;
}

void LObject::SetIntegerAt(int64_t index, int64_t value) {
  LPtr<LPointerObj> pointer;
  LType pointee;
  int64_t displacement = 0;
  if (PrimitiveElement(this, m_class, index, pointer, pointee, displacement) && pointer) {
    pointer->StoreInteger(displacement, pointee.m_code, value);
    return;
  }
  StoreAt(this, index, new LIntegerObj(BuiltIn(m_class, builtInInteger), value));
}

void LObject::SetDoubleAt(int64_t index, double value) {
  LPtr<LPointerObj> pointer;
  LType pointee;
  int64_t displacement = 0;
  if (PrimitiveElement(this, m_class, index, pointer, pointee, displacement) && pointer) {
    pointer->StoreDouble(displacement, pointee.m_code, value);
    return;
  }
  StoreAt(this, index, new LDoubleObj(BuiltIn(m_class, builtInDouble), value));
}

void LObject::SetStringAt(int64_t index, const LString& text) {
  StoreAt(this, index, new LStringBufObj(BuiltIn(m_class, builtInStringBuf), text));
}

void LObject::SetIntegerAs(const std::u16string& name, int64_t value) {
  LArrangement::Element member;
  if (PrimitiveMember(m_class, name, member)) {
    LPtr<LPointerObj> pointer(GetBufferPointer());
    if (pointer) {
      pointer->StoreInteger(member.offset, member.type.m_code, value);
      return;
    }
  }
  StoreAs(this, name, new LIntegerObj(BuiltIn(m_class, builtInInteger), value));
}

void LObject::SetDoubleAs(const std::u16string& name, double value) {
  LArrangement::Element member;
  if (PrimitiveMember(m_class, name, member)) {
    LPtr<LPointerObj> pointer(GetBufferPointer());
    if (pointer) {
      pointer->StoreDouble(member.offset, member.type.m_code, value);
      return;
    }
  }
  StoreAs(this, name, new LDoubleObj(BuiltIn(m_class, builtInDouble), value));
}

void LObject::SetStringAs(const std::u16string& name, const LString& text) {
  StoreAs(this, name, new LStringBufObj(BuiltIn(m_class, builtInStringBuf), text));
}

void LObject::SetPointerAs(const std::u16string& name, std::shared_ptr<LArrayBuffer> buffer) {
  if (!buffer) {
    LPtr<LObject>::Release(SetElementAs(name, nullptr));
    return;
  }
  StoreAs(this, name, new LPointerObj(BuiltIn(m_class, builtInPointer), std::move(buffer), 0));
}

namespace {

thread_local std::vector<LObject*>* t_pendingReleases = nullptr;

}  // namespace

// The pending releases are a stack, each call's objects pushed in reverse:
// what a release leaves goes before the objects given after it, the order
// of releases that run to their end (an instance held inside an element
// goes before a class held by a later element).
void LObject::ReleaseFlat(std::vector<LObject*>& objects) {
  if (t_pendingReleases) {
    t_pendingReleases->insert(t_pendingReleases->end(), objects.rbegin(), objects.rend());
    objects.clear();
    return;
  }
  std::vector<LObject*> pending(objects.rbegin(), objects.rend());
  objects.clear();
  t_pendingReleases = &pending;
  while (!pending.empty()) {
    LObject* object = pending.back();
    pending.pop_back();
    LPtr<LObject>::Release(object);
  }
  t_pendingReleases = nullptr;
}

void LObject::ToExpression(LString& text, LObject* object, int32_t indent, int32_t options) {
  if (!object || !object->AsExpression(text, indent, options)) text = std::u16string(u"null");
}

}  // namespace Vantor
