/*
 * Tells what kind a type is, which class stands behind it and how it converts to another type, and
 * reads values according to their type. A type is a code with an optional class, so a kind can be
 * given by a short code or by the object code with a class of that kind. Where a short code has no
 * class, the class getters use the built-in one of the calling thread's current machine, and give
 * null when there is no machine. Conversion, naming and element types build on these tests and
 * getters. The value readers look at the type code first and ask the object only when the code is
 * not primitive.
 */
#include "vantor/vantor_type.h"

#include <bit>
#include <cstring>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Indexed by type code: float is code 9 with 4 bytes, double code 10 with 8. Codes above the
// primitives take 8.
constexpr int32_t kCodeBytes[23] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Relies on the integer codes being consecutive; boolean lies outside them.
bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }
bool IsFloatCode(int32_t code) { return code == typeFloat || code == typeDouble; }

// Indexed by code, 0 to 10. Several words share a code, so a name may not come back as it was
// read: "ubyte" is code 2 and is written as "uint8".
constexpr const char16_t* kCanonicalNames[11] = {u"boolean", u"byte",  u"uint8", u"short", u"uint16", u"int",
                                                 u"uint",    u"long", u"ulong", u"float", u"double"};

}  // namespace

// The comparison is exact, case included. A word that is not in the table gives typeObject, which
// therefore also means "not a primitive's name".
int32_t LType::TypeCodeOfWord(const std::u16string& word) {
  static constexpr struct {
    const char16_t* word;
    int32_t code;
  } kWords[19] = {{u"boolean", 0}, {u"byte", 1},  {u"ubyte", 2},   {u"short", 3},  {u"ushort", 4},
                  {u"int", 5},     {u"uint", 6},  {u"long", 7},    {u"ulong", 8},  {u"float", 9},
                  {u"double", 10}, {u"uint8", 2}, {u"int8", 1},    {u"int16", 3},  {u"uint16", 4},
                  {u"int32", 5},   {u"uint32", 6}, {u"int64", 7},  {u"uint64", 8}};
  for (const auto& row : kWords) {
    if (word == row.word) return row.code;
  }
  return typeObject;
}

namespace {

// The built-in class index of each short code 13-22.
constexpr int32_t kShortCodeClass[10] = {builtInDataArray, builtInStructure, builtInPointer, builtInInteger,
                                         builtInDouble,    builtInString,    builtInStringBuf, builtInArray,
                                         builtInMap,       builtInFunction};

// The range test guards the table index: code 13 reads entry 0 and code 22 entry 9. The plain
// object code gives null here.
LClass* BuiltInOfCode(int32_t code) {
  if (code < typeDataArray || code > typeFunctionObj) return nullptr;
  LVirtualMachine* machine = LVirtualMachine::GetCurrent();
  return machine ? machine->GetBuiltInClassAt(kShortCodeClass[code - typeDataArray]) : nullptr;
}

// The class of a type for kind T: its own class when of that kind (or
// derived from one), the machine's built-in for shortCode, else null.
template <class T>
LClass* ClassOfKind(const LType& type, int32_t shortCode) {
  // A shortCode of -1 marks kinds without a short code, such as tasks and threads; the first test
  // then never applies.
  if (shortCode >= 0 && type.m_code == shortCode) return type.m_class ? type.m_class : BuiltInOfCode(shortCode);
  if (type.m_code == typeObject && IsClassOfKind<T>(type.m_class)) return type.m_class;
  return nullptr;
}

// Needs no machine, unlike ClassOfKind. A short code without class can thus pass IsArrayObject
// while GetArrayClass returns null, so callers of the getters check for null even after the kind
// test.
template <class T>
bool IsOfKind(const LType& type, int32_t shortCode) {
  if (shortCode >= 0 && type.m_code == shortCode) return true;
  return type.m_code == typeObject && IsClassOfKind<T>(type.m_class);
}

// The pointed type of a pointer type (the object type without class when
// its class is unknown).
LType PointedType(const LType& pointer) {
  // The cast also takes a null class, which ends in the plain object type.
  const auto* cls = dynamic_cast<const LPointerClass*>(pointer.GetPointerClass());
  return cls ? cls->m_elementType : LType();
}

LType ObjectTypeOf(LClass* cls) { return cls ? LType(cls) : LType(); }

}  // namespace

bool LType::IsDataArray() const { return IsOfKind<LDataArrayClass>(*this, typeDataArray); }
bool LType::IsStructure() const { return IsOfKind<LStructureClass>(*this, typeStructure); }
bool LType::IsPointer() const { return IsOfKind<LPointerClass>(*this, typePointer); }
bool LType::IsIntegerObject() const { return IsOfKind<LIntegerClass>(*this, typeIntegerObj); }
bool LType::IsDoubleObject() const { return IsOfKind<LDoubleClass>(*this, typeDoubleObj); }
bool LType::IsStringObject() const { return IsOfKind<LStringClass>(*this, typeStringObj); }
bool LType::IsStringBufObject() const { return IsOfKind<LStringBufClass>(*this, typeStringBufObj); }
bool LType::IsTaskObject() const { return IsOfKind<LTaskClass>(*this, -1); }
bool LType::IsThreadObject() const { return IsOfKind<LThreadClass>(*this, -1); }

bool LType::IsArrayObject() const { return IsOfKind<LArrayClass>(*this, typeArrayObj); }
bool LType::IsMapObject() const { return IsOfKind<LMapClass>(*this, typeMapObj); }
bool LType::IsFunctionObject() const { return IsOfKind<LFunctionClass>(*this, typeFunctionObj); }

// Equal codes stay as they are, so byte with byte remains byte and float with float remains float.
// Any other pair with a floating type gives double, float with int included.
int32_t LType::PromoteArithmetic(int32_t left, int32_t right) {
  if (left == right) return left;
  if (IsFloatCode(left) || IsFloatCode(right)) return typeDouble;
  const int32_t low = left < right ? left : right;
  const int32_t high = left < right ? right : left;
  // A signed and an unsigned type of the same size go to the next larger signed type: int with
  // uint gives long, short with ushort gives int. Other pairs take the higher code, so short with
  // uint gives uint and long with ulong gives ulong.
  if (high == typeUint32 && low == typeInt32) return typeInt64;
  if (high == typeUint16 && low == typeInt16) return typeInt32;
  if (high == typeUint8 && low == typeInt8) return typeInt16;
  return high;
}

bool LType::IsPointerToStructure() const { return IsPointer() && PointedType(*this).IsStructure(); }

// Goes from the most to the least specific: the type's own class, the built-in class of its short
// code, then the machine's object class. Null means a primitive or no current machine.
LClass* LType::GetClass() const {
  if (IsPrimitive()) return nullptr;
  if (m_class) return m_class;
  if (LClass* builtIn = BuiltInOfCode(m_code)) return builtIn;
  LVirtualMachine* machine = LVirtualMachine::GetCurrent();
  return machine ? machine->GetObjectClass() : nullptr;
}

LClass* LType::GetStructureClass() const { return ClassOfKind<LStructureClass>(*this, typeStructure); }
LClass* LType::GetPointerClass() const { return ClassOfKind<LPointerClass>(*this, typePointer); }
LClass* LType::GetDataArrayClass() const { return ClassOfKind<LDataArrayClass>(*this, typeDataArray); }
LClass* LType::GetArrayClass() const { return ClassOfKind<LArrayClass>(*this, typeArrayObj); }
LClass* LType::GetMapClass() const { return ClassOfKind<LMapClass>(*this, typeMapObj); }
LClass* LType::GetFunctionClass() const { return ClassOfKind<LFunctionClass>(*this, typeFunctionObj); }
LClass* LType::GetTaskClass() const { return ClassOfKind<LTaskClass>(*this, -1); }
LClass* LType::GetThreadClass() const { return ClassOfKind<LThreadClass>(*this, -1); }

LClass* LType::GetPointedStructureClass() const {
  return IsPointer() ? PointedType(*this).GetStructureClass() : nullptr;
}

// Unlike GetElementType, a type that is neither pointer nor data array is returned unchanged, with
// its modifiers.
LType LType::GetReferredType() const {
  if (IsPointer()) return PointedType(*this);
  if (const auto* array = dynamic_cast<const LDataArrayClass*>(GetDataArrayClass())) return array->m_elementType;
  return *this;
}

LType LType::GetElementType() const {
  if (IsPointer()) return PointedType(*this);
  if (IsDataArray()) {
    const auto* array = dynamic_cast<const LDataArrayClass*>(GetDataArrayClass());
    return array ? array->m_elementType : LType();
  }
  // A structure counts as its own element.
  if (IsStructure()) return *this;
  LClass* container = GetMapClass();
  LClass* element = nullptr;
  if (container) {
    element = static_cast<LMapClass*>(container)->m_elementClass;
  } else if ((container = GetArrayClass())) {
    element = static_cast<LArrayClass*>(container)->m_elementClass;
  }
  // A container whose element class is not set holds plain objects.
  if (container) {
    if (element) return LType(element);
    LVirtualMachine* machine = LVirtualMachine::GetCurrent();
    return ObjectTypeOf(machine ? machine->GetObjectClass() : nullptr);
  }
  // Elements of text are Integer objects; without a machine the bare short code stands in for the
  // class.
  if (IsStringObject() || IsStringBufObject()) {
    LVirtualMachine* machine = LVirtualMachine::GetCurrent();
    return machine ? LType(machine->GetIntegerClass()) : LType(typeIntegerObj);
  }
  return LType();
}

void LType::GetTypeName(LString& name) const {
  std::u16string base;
  uint32_t modifiers = m_modifiers;
  if (m_alias && !m_alias->empty()) {
    base = *m_alias;
    // Modifiers that the alias already carries are not written again: a const type under a const
    // alias prints just the alias name.
    modifiers &= ~m_alias->m_modifiers;
  } else if (IsPrimitive()) {
    name = std::u16string(IsConst() ? u"const " : u"") + kCanonicalNames[m_code];
    return;
  } else {
    // GetClass is avoided for the object code, since it would answer with the machine's object
    // class; a type without class has to print as void.
    LClass* cls = m_code == typeObject ? m_class : GetClass();
    LString full;
    if (cls) cls->GetFullName(full);
    if (full.empty()) {
      name = (m_modifiers & modifierConst) ? u"const void" : u"void";
      return;
    }
    base = full;
  }
  std::u16string text = (modifiers & modifierFetchAddr) ? u"fetch_addr " : u"";
  // For a pointer, const is set behind the name, as it applies to the pointer itself; in front it
  // would read as constness of the pointed type.
  if (IsPointer()) {
    text += base;
    if (modifiers & modifierConst) text += u"const";
  } else {
    if (modifiers & modifierConst) text += u"const ";
    text += base;
  }
  name = text;
}

// Returns the number of the conversion found, 0 for none. The steps depend on their order: the
// first that applies decides, and after step 5 neither side is primitive.
int32_t LType::GetConversion(const LType& target) const {
  const LType& s = *this;
  const LType& t = target;
  // 1. Identity.
  if (s.m_code == t.m_code && s.m_class == t.m_class && s.m_modifiers == t.m_modifiers) return 1;
  const bool sInteger = IsIntegerCode(s.m_code), tInteger = IsIntegerCode(t.m_code);
  const bool sFloat = IsFloatCode(s.m_code), tFloat = IsFloatCode(t.m_code);
  // 2. Primitive to primitive.
  if (s.IsPrimitive() && t.IsPrimitive()) {
    const int32_t sBytes = TypeCodeBytes(s.m_code), tBytes = TypeCodeBytes(t.m_code);
    // 9 keeps or widens the size, 10 narrows it. Only bytes count, not the sign: int to uint is 9,
    // long to int is 10.
    if (sInteger && tInteger) return sBytes <= tBytes ? 9 : 10;
    // Equal size is not enough here, because a floating type spends bits on its exponent: int to
    // double (4 < 8) is 9, int to float (4 < 4 fails) is 10.
    if (sInteger && tFloat) return sBytes < tBytes ? 9 : 10;
    if (sFloat && tInteger) return 10;
    if (sFloat && tFloat) return sBytes > tBytes ? 10 : 9;
    // Boolean goes to the integer types but not to float or double.
    if (s.m_code == typeBoolean) return t.m_code == typeBoolean || tInteger ? 9 : 0;
    return 0;
  }
  // 3. Primitive to object-like.
  if (s.IsPrimitive()) {
    if (t.IsPointer()) {
      // Without its pointer class the pointed type is unknown: no conversion.
      if (!t.GetPointerClass()) return 0;
      const LType pointed = PointedType(t);
      // The pointed type has to match exactly or be untyped; no widening takes place behind a
      // pointer. 14 in place of 5 marks that const would be lost.
      if (pointed.m_code == s.m_code || pointed.IsPlainObject()) return s.IsConst() && !pointed.IsConst() ? 14 : 5;
      return 0;
    }
    if (sInteger || s.m_code == typeBoolean) return t.IsIntegerObject() ? 7 : t.IsStringObject() ? 11 : 0;
    return t.IsDoubleObject() ? 7 : t.IsStringObject() ? 11 : 0;
  }
  // 4. The object type without class.
  if (s.IsPlainObject()) return t.IsPrimitive() ? 0 : 1;
  // 5. Object-like to primitive.
  if (t.IsPrimitive()) {
    // Boxes convert only to their own family: an Integer object to a float type gives 0, while
    // text converts to both families with 13.
    const bool sText = s.IsStringObject() || s.IsStringBufObject();
    if (tInteger) return s.IsIntegerObject() ? 8 : sText ? 13 : 0;
    if (tFloat) return s.IsDoubleObject() ? 8 : sText ? 13 : 0;
    // Only boolean is left as the target here, and it accepts every object-like type.
    return 10;
  }
  // 6. Both object-like: without both classes nothing converts. A short
  // code without class stands for the machine's built-in class of the code.
  LClass* sClass = s.m_class ? s.m_class : BuiltInOfCode(s.m_code);
  LClass* tClass = t.m_class ? t.m_class : BuiltInOfCode(t.m_code);
  if (!sClass || !tClass) return 0;
  // 7. A data array converts to any classed object.
  if (s.IsDataArray()) return 4;
  // 8. A structure to a pointer to that structure.
  if (s.IsStructure() && t.IsPointerToStructure()) {
    LClass* pointed = t.GetPointedStructureClass();
    // A derived structure passes too, since the test is on the class relation and not on equality.
    if (pointed && sClass->IsInstanceOf(pointed) == 1) {
      return s.IsConst() && !PointedType(t).IsConst() ? 14 : 5;
    }
  }
  // Added to the results below, so that a pointer source gets the next number: 2 becomes 3, 15
  // becomes 16 and 17 becomes 18.
  const int32_t p = s.IsPointer() ? 1 : 0;
  const bool constToNonConst = s.IsConst() && !t.IsConst();
  // 9. S is an instance of T.
  const int32_t r = sClass->IsInstanceOf(tClass);
  if (r == 1) {
    // Two strings give 2 before const is looked at, so a const string converts to a non-const one
    // like any other.
    if (s.IsStringObject() && t.IsStringObject()) return 2;
    return constToNonConst ? 15 + p : 2 + p;
  }
  if (r == 2) return 15 + p;
  // 10. T is an instance of S (a down-cast).
  const int32_t rBack = tClass->IsInstanceOf(sClass);
  // Losing const outranks the down-cast: the result is then 15 or 16, not 17 or 18.
  if (rBack == 1) return constToNonConst ? 15 + p : 17 + p;
  if (rBack == 2) return 15 + p;
  if (rBack == 3) return 20;
  // 11. Anything converts to text explicitly.
  if (t.IsStringObject()) return 12;
  // 12. Between references.
  if (!s.IsPrimitiveOrStructure() && !s.IsPointer() && !t.IsPrimitiveOrStructure() && !t.IsPointer()) return 19;
  // 13. A reference to an untyped pointer.
  if (s.IsObjectReference() && t.IsPointer() && PointedType(t).IsPlainObject()) return 6;
  return 0;
}

// Codes outside the table give 0 instead of reading past it.
int32_t TypeCodeBytes(int32_t code) { return code >= 0 && code < 23 ? kCodeBytes[code] : 0; }

// A primitive is aligned to its own size. A structure or data array whose class cannot be found
// falls through to the table's 8 bytes.
int32_t LType::GetAlignBytes() const {
  if (IsStructure()) {
    if (LClass* cls = GetStructureClass()) return cls->m_prototypeArrangement.m_maxAlign;
  } else if (IsDataArray()) {
    if (const auto* array = dynamic_cast<const LDataArrayClass*>(GetDataArrayClass())) return array->GetElementAlign();
  }
  return TypeCodeBytes(m_code);
}

// Same path as GetAlignBytes: for a type that is neither structure nor data array this is the size
// of the slot or reference, not of the object behind it.
int64_t LType::GetDataBytes() const {
  if (IsStructure()) {
    if (LClass* cls = GetStructureClass()) return cls->m_prototypeArrangement.GetStorageSize();
  } else if (IsDataArray()) {
    if (const auto* array = dynamic_cast<const LDataArrayClass*>(GetDataArrayClass())) return array->GetDataBytes();
  }
  return TypeCodeBytes(m_code);
}

// The type follows the object's class; the slot repeats the object's address.
LValue::LValue(LObject* object) : m_type(object ? object->m_class : nullptr), m_object(object) {
  m_slot = reinterpret_cast<uintptr_t>(object);
}

// The given type is kept even when object is null or of another class.
LValue::LValue(const LType& type, LObject* object) : m_type(type), m_object(object) {
  m_slot = reinterpret_cast<uintptr_t>(object);
}

// A boolean is judged by its low byte alone, so a slot of 0x100 is false as a boolean but true as
// an integer.
bool LValue::AsBoolean() const {
  const int32_t code = m_type.m_code;
  if (code == typeBoolean) return (m_slot & 0xFF) != 0;
  if (IsIntegerCode(code)) return m_slot != 0;
  // Float values are kept as the bits of a double too, so both codes are read the same way.
  if (IsFloatCode(code)) return std::bit_cast<double>(m_slot) != 0.0;  // NaN is true
  LObject* object = m_object.Ptr();
  if (!object) return false;
  // Pointers and Integer objects count by their value, and one that yields no integer is false.
  // Other objects are true merely by being there.
  if (dynamic_cast<LPointerObj*>(object) || dynamic_cast<LIntegerObj*>(object)) {
    int64_t value = 0;
    return object->AsInteger(value) && value != 0;
  }
  return true;
}

int64_t LValue::AsInteger() const {
  const int32_t code = m_type.m_code;
  if (code == typeBoolean) return (m_slot & 0xFF) != 0;
  if (IsIntegerCode(code)) return static_cast<int64_t>(m_slot);
  if (IsFloatCode(code)) return DoubleToInt64(std::bit_cast<double>(m_slot));
  // Null, or an object that gives no integer, reads as 0, which the caller cannot tell from a real
  // 0.
  int64_t value = 0;
  if (m_object && m_object->AsInteger(value)) return value;
  return 0;
}

double LValue::AsDouble(double defaultValue) const {
  const int32_t code = m_type.m_code;
  if (code == typeBoolean) return (m_slot & 0xFF) != 0 ? 1.0 : 0.0;
  if (IsIntegerCode(code)) return static_cast<double>(static_cast<int64_t>(m_slot));
  if (IsFloatCode(code)) return std::bit_cast<double>(m_slot);
  double value = 0.0;
  if (m_object && m_object->AsDouble(value)) return value;
  // The default serves only null and objects that give no number; primitives never reach it.
  return defaultValue;
}

void LValue::AsString(LString& text) const {
  const int32_t code = m_type.m_code;
  if (IsFloatCode(code)) {
    text.NumberOf(std::bit_cast<double>(m_slot), 0, false);
  } else if (code >= typeBoolean && code <= typeUint64) {
    // Booleans take this way too and are written as the number 1 or 0.
    text.IntegerOf(AsInteger(), 0, 10);
  } else if (!m_object || !m_object->AsString(text)) {
    // Clears what the caller's text held before, or what a failed AsString may have left in it.
    text = std::u16string();
  }
}

}  // namespace Vantor
