// Script types and the value cell that carries one script value with its
// type.
//
// Codes 0-10 are primitives stored by value; 11 and above are object-like.
// Sizes and alignments here are those of the code table: object references
// take 8 bytes. Structure and data-array sizes come from their class
// objects and are resolved where those classes live.
#pragma once
#include <cstdint>
#include <memory>

#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LClass;
class LVirtualMachine;

enum LTypeCode : int32_t {
  typeBoolean = 0,
  typeInt8 = 1,
  typeUint8 = 2,
  typeInt16 = 3,
  typeUint16 = 4,
  typeInt32 = 5,
  typeUint32 = 6,
  typeInt64 = 7,
  typeUint64 = 8,
  typeFloat = 9,
  typeDouble = 10,
  typeObject = 11,
  typeDataArray = 13,
  typeStructure = 14,
  typePointer = 15,
  typeIntegerObj = 16,
  typeDoubleObj = 17,
  typeStringObj = 18,
  typeStringBufObj = 19,
  typeArrayObj = 20,
  typeMapObj = 21,
  typeFunctionObj = 22,
};

constexpr uint32_t modifierStatic = 0x100;
constexpr uint32_t modifierAbstract = 0x200;
constexpr uint32_t modifierConst = 0x400;
constexpr uint32_t modifierNative = 0x800;
constexpr uint32_t modifierSynchronized = 0x1000;
constexpr uint32_t modifierFetchAddr = 0x2000;
constexpr uint32_t modifierOverride = 0x10000;
constexpr uint32_t modifierDeprecated = 0x20000;

class LType {
 public:
  // The declared name of a type (typedef), shared by every copy.
  class Alias : public LString {
   public:
    using LString::LString;
    LClass* m_enumClass = nullptr;
    uint32_t m_modifiers = 0;
  };
  // A documentation comment, kept by namespaces and classes.
  class LComment : public LString {
   public:
    using LString::LString;
    std::shared_ptr<Object> m_reference;
  };

  // The object type without class.
  LType() = default;
  explicit LType(int32_t code, uint32_t modifiers = 0, std::shared_ptr<Alias> alias = {})
      : m_code(code), m_modifiers(modifiers), m_alias(std::move(alias)) {}
  // The object type (code 11) of a class.
  explicit LType(LClass* typeClass, uint32_t modifiers = 0, std::shared_ptr<Alias> alias = {})
      : m_code(typeObject), m_modifiers(modifiers), m_class(typeClass), m_alias(std::move(alias)) {}
  LType(const LType&) = default;
  // A copy made const by flag: its low byte shifted left by 10 is or-ed in.
  LType(const LType& other, uint32_t constFlag) : LType(other) { m_modifiers |= (constFlag & 0xFF) << 10; }
  LType& operator=(const LType&) = default;

  const std::shared_ptr<Alias>& GetAlias() const { return m_alias; }
  void SetAlias(std::shared_ptr<Alias> alias) { m_alias = std::move(alias); }
  LComment* GetComment() const { return m_comment; }
  void SetComment(LComment* comment) { m_comment = comment; }

  bool IsPrimitive() const { return m_code >= typeBoolean && m_code <= typeDouble; }
  bool IsFloating() const { return m_code == typeFloat || m_code == typeDouble; }
  bool IsConst() const { return (m_modifiers & modifierConst) != 0; }
  bool IsBoolean() const { return m_code == typeBoolean; }
  // Codes 1 to 8: byte up to ulong.
  static bool IsInteger(int32_t code) { return code >= typeInt8 && code <= typeUint64; }
  bool IsInteger() const { return IsInteger(m_code); }
  // The even integer codes: uint8, uint16, uint, ulong.
  static bool IsUnsigned(int32_t code) { return IsInteger(code) && (code & 1) == 0; }
  bool IsUnsigned() const { return IsUnsigned(m_code); }
  // The access level: the low three bits of the modifier word.
  uint32_t GetAccessModifier() const { return m_modifiers & 7; }

  // Kinds: the short code, or code 11 with a class of that kind or derived
  // from one.
  bool IsDataArray() const;
  bool IsStructure() const;
  bool IsPointer() const;
  bool IsIntegerObject() const;
  bool IsDoubleObject() const;
  bool IsStringObject() const;
  bool IsStringBufObject() const;
  bool IsTaskObject() const;
  bool IsThreadObject() const;
  bool IsArrayObject() const;
  bool IsMapObject() const;
  bool IsFunctionObject() const;
  // A pointer whose pointed type is a structure.
  bool IsPointerToStructure() const;
  bool IsFetchAddr() const { return m_code > typeDouble && (m_modifiers & modifierFetchAddr); }
  bool IsObjectWithoutFetchAddr() const { return m_code > typeDouble && !(m_modifiers & modifierFetchAddr); }
  // The types whose values lie by value in a buffer.
  bool IsPrimitiveOrStructure() const { return IsPrimitive() || IsStructure() || IsDataArray(); }
  bool IsObjectReference() const { return m_code > typeDouble && !IsDataArray() && !(m_modifiers & modifierFetchAddr); }
  // The object type that accepts any object.
  bool IsPlainObject() const { return m_code == typeObject && !m_class; }

  // The class: null for primitives; for a short code without class the
  // current machine's built-in class of that code; for the object type
  // without class the machine's Object class (null without a machine).
  LClass* GetClass() const;
  // The class when it is of that kind; the machine's built-in class for the
  // short codes 14, 15, 13, 20, 21 and 22; else null.
  LClass* GetStructureClass() const;
  LClass* GetPointerClass() const;
  LClass* GetDataArrayClass() const;
  LClass* GetArrayClass() const;
  LClass* GetMapClass() const;
  LClass* GetFunctionClass() const;
  LClass* GetTaskClass() const;
  LClass* GetThreadClass() const;
  // The structure class of a pointer's pointed type, or null.
  LClass* GetPointedStructureClass() const;
  // A pointer's pointed type, a data array's element type, else the type.
  LType GetReferredType() const;
  // The type that indexing yields.
  LType GetElementType() const;

  // The code of a primitive type word ("int", "ubyte", "uint32", ...); any
  // other word names an object type (code 11).
  static int32_t TypeCodeOfWord(const std::u16string& word);
  // The code an arithmetic operation on two primitive codes works in: the
  // code itself when equal, double with any floating code, else the larger
  // one, widened where the larger cannot hold the smaller's values (uint
  // with int: long; uint16 with short: int; uint8 with byte: short).
  static int32_t PromoteArithmetic(int32_t left, int32_t right);

  // The type as source text.
  void GetTypeName(LString& name) const;
  // The conversion code from this type to target: 1 identity, below 10
  // implicit, 10 and above explicit, 0 none.
  int32_t GetConversion(const LType& target) const;
  int32_t GetImplicitConversion(const LType& target) const {
    const int32_t code = GetConversion(target);
    return code < 10 ? code : 0;
  }
  int32_t GetExplicitConversion(const LType& target) const { return GetConversion(target); }

  // Alignment and size in a buffer: structures by their class's layout,
  // data arrays by element and dimensions (in 64 bits), the rest by the
  // code table (0 for a code outside it).
  int32_t GetAlignBytes() const;
  int64_t GetDataBytes() const;

  int32_t m_code = typeObject;
  uint32_t m_modifiers = 0;
  LClass* m_class = nullptr;
  std::shared_ptr<Alias> m_alias;
  LComment* m_comment = nullptr;
};

// The bytes of each type code (0-22); object-like codes give a reference.
int32_t TypeCodeBytes(int32_t code);

// One script value with its type. An object-like value holds one reference
// to its object, whose address is also kept in the slot.
class LValue {
 public:
  // The object type without class, null object.
  LValue() = default;
  // A primitive: slot is the 64-bit integer, 0/1 for boolean, or the bits
  // of a double for the floating codes.
  LValue(int32_t code, uint64_t slot) : m_type(code), m_slot(slot) {}
  // Adopts the one reference handed over; its class types the value.
  explicit LValue(LObject* object);
  // The given type holding the object (the reference handed over adopted).
  LValue(const LType& type, LObject* object);

  // The type holding the object, with a reference added.
  LValue(const LType& type, const LPtr<LObject>& object);

  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsDouble(double defaultValue = 0.0) const;
  void AsString(LString& text) const;
  bool IsNullObject() const { return m_type.m_code > typeDouble && !m_object; }

  // Reaching into what the value designates. A pointer value has code 15
  // or a pointer class; an object value any other object code with an
  // object; the rest are primitives and null objects.
  // The object with a reference added (null when none).
  LPtr<LObject> GetObject() const { return m_object; }
  // An object value holds its object's CloneObject; the rest is copied.
  LValue CloneValue() const;
  int64_t GetElementCount() const;
  bool GetElementNameAt(LString& name, int64_t index) const;
  // The element at index, or with asPointer a new Pointer bounded to
  // exactly it (through the machine's pointer classes); null when there is
  // none or it lies outside the pointer's window.
  LValue ElementOf(LVirtualMachine* machine, int64_t index, bool asPointer) const;
  // The member of that name, the same way.
  LValue MemberOf(LVirtualMachine* machine, const std::u16string& name, bool asPointer) const;
  // The primitive a Pointer points at (codes 0-10, floating as a double),
  // an Integer's or a Double's value; otherwise a copy of this value.
  LValue Dereference() const;
  // Stores through the value (its Pointer, its boxed object or its own
  // slot); true when stored.
  bool SetInteger(int64_t value);
  bool SetDouble(double value);
  // Into a String object only (null is the empty text).
  bool SetString(const char16_t* text);
  // Through a Pointer as its pointed type, or into a String, Integer or
  // Double object. An Array target is refused until arrays can merge.
  bool StoreValue(const LValue& source);

  LType m_type;
  uint64_t m_slot = 0;
  LPtr<LObject> m_object;
};

}  // namespace Vantor
