// The class types of the core classes that the machine creates. Most are
// thin here: their members and value behaviour come with their values.
// var's instances, nulls and casts, Function's base ("HashMap") and the
// engine-object classes' base (NativeObject) are built here.
#pragma once
#include <cstdint>

#include "kavren/ks_class.h"

namespace Kavren {

// A core class whose only own operation is DefineMembers.
#define KS_DEFINING_CLASS(Name)                                                   \
  class Name : public KSClass {                                                   \
    KS_DECLARE_OWNER_CLASS()                                                      \
   public:                                                                        \
    Name(KSClass* cls, const char16_t* name, uint32_t attributes = 0)             \
        : KSClass(cls, name, attributes) {}                                       \
    void DefineMembers(KSContext* context) override;                              \
  };

// "Class": getName.
KS_DEFINING_CLASS(KSClassClass)
// "Object": the methods every object inherits.
KS_DEFINING_CLASS(KSGenricObjectClass)
// "HashMap": the untyped dictionary methods.
KS_DEFINING_CLASS(KSDynamicObjectClass)
// "ArrayBuffer": its prototype is an empty buffer; length, memset, memmove.
KS_DEFINING_CLASS(KSArrayBufferClass)
// "NativeObject": its instances wrap engine objects (KSNativeObject).
KS_DEFINING_CLASS(RNativeObjectClass)

#undef KS_DEFINING_CLASS

// "Exception" and every exception class made by name: the constructor
// taking the message; new makes an exception of the class itself.
class KSExceptionClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSExceptionClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0) : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
};

// "String": the encoding constants, constructors and text methods, then
// the path, encoding and escape methods (ks_string_codec.cpp).
class KSStringClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSStringClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0) : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  KSObject* NewNullValue(KSContext* context) override;
  bool IsAssignable(KSObject* value, int32_t mode) override;
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;

 private:
  void DefineCodecMembers(KSContext* context, MSystem::SParserErrorInterface* errors);
};

// "var": any value, held by an untyped pointer.
class KSAbstractPointerClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSAbstractPointerClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  KSObject* NewNullValue(KSContext* context) override;
  bool IsAssignable(KSObject* value, int32_t mode) override;
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;
};

// "boolean": construction, null value, assignability and casts.
class KSBooleanClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSBooleanClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0) : KSClass(cls, name, attributes) {}
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  KSObject* NewNullValue(KSContext* context) override;
  bool IsAssignable(KSObject* value, int32_t mode) override;
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;
};

// "Number", "float" and "double".
class KSNumberClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSNumberClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0) : KSClass(cls, name, attributes) {}
  // The static bit conversions of doubles and floats.
  void DefineMembers(KSContext* context) override;
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  KSObject* NewNullValue(KSContext* context) override;
  bool IsAssignable(KSObject* value, int32_t mode) override;
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;
};

// "Integer", "byte", "short", "char", "int" and "long": values of one row
// of the integer type table.
class KSIntegerClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSIntegerClass(KSClass* cls, const char16_t* name, int32_t integerType)
      : KSClass(cls, name, 0), m_nIntegerType(integerType) {}
  int32_t GetIntegerType() const { return m_nIntegerType; }
  // The static conversions of bits to doubles and floats.
  void DefineMembers(KSContext* context) override;
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  KSObject* NewNullValue(KSContext* context) override;
  bool IsAssignable(KSObject* value, int32_t mode) override;
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;


 private:
  int32_t m_nIntegerType;
};

// The class of typed arrays, "T[]": one per element class, made by
// KSVirtualMachine::GetArrayClass. Holds one reference to the element class
// (dropped by ClearMembers too: the element class caches this class).
class KSGenericArrayClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSGenericArrayClass(KSClass* cls, const char16_t* name, KSClass* elementClass);
  ~KSGenericArrayClass() override;
  KSClass* GetElementClass() const { return m_pElementClass; }

  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  bool IsAssignable(KSObject* value, int32_t mode) override;
  // Mode 1 (forced) converts a typed array element by element.
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;
  void ClearMembers() override;

 protected:
  KSClass* m_pElementClass;
};

// "Array": untyped arrays.
class KSArrayClass : public KSGenericArrayClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSArrayClass(KSClass* cls, const char16_t* name) : KSGenericArrayClass(cls, name, nullptr) {}
  // length and clear, then the element members.
  void DefineMembers(KSContext* context) override;
  // The methods typed by the element class ("Object" without one); the
  // old ones are removed first, so that it can run again.
  virtual void DefineElementMembers(KSContext* context);
};

class KSTypedArrayPointerClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSTypedArrayPointerClass(KSClass* cls, const char16_t* name, int32_t elementType)
      : KSClass(cls, name, 0), m_nElementType(elementType) {}
  int32_t GetElementType() const { return m_nElementType; }

  // Object is the base of Uint8Pointer, Uint8Pointer of the others.
  void Initialize(KSContext* context) override;
  // A null pointer as the prototype; the constructors and accessors.
  void DefineMembers(KSContext* context) override;
  KSObject* NewNullValue(KSContext* context) override;
  virtual uint32_t GetElementSize();
  virtual uint32_t GetElementAlignment();
  virtual const char16_t* GetElementTypeName();

 private:
  int32_t m_nElementType;
};

// What a typed pointer constructor entry does, for code that builds the
// pointer without calling it: makes a buffer of an element count, views
// an existing pointer, or anything else.
enum class KSPointerConstructor { kOther, kLength, kPointer };
KSPointerConstructor TypedPointerConstructorOf(KSNativeFunction entry);

// "Function": derived from the class named "HashMap".
class KSFunctionClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSFunctionClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0) : KSClass(cls, name, attributes) {}
  void Initialize(KSContext* context) override;
  // The prototype of a typed function class; null for Function itself.
  KSFunctionPrototype* GetPrototype() const { return m_pPrototype; }

 protected:
  KSFunctionPrototype* m_pPrototype = nullptr;
};

// "HashMap<T>": hash maps whose values are of one class (not referenced:
// the value class caches this class). Derived from HashMap.
class KSGenericHashMapClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSGenericHashMapClass(KSClass* cls, const char16_t* name, KSClass* valueClass)
      : KSClass(cls, name, 0), m_pValueClass(valueClass) {}
  KSClass* GetValueClass() const { return m_pValueClass; }
  // Without arguments an instance gets the value class; with a class
  // argument the constructor sets it.
  KSObject* NewInstance(KSContext* context, KSObject* arguments) override;
  // remove, get and put typed by the value class, and a constructor
  // without parameters.
  void DefineMembers(KSContext* context) override;
  void ClearMembers() override;

 private:
  KSClass* m_pValueClass;
};

// "Function<ret,owner,p1,...>": owns a copy of the prototype that names it.
class KSGenericFunctionClass : public KSFunctionClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  // Takes over the prototype.
  KSGenericFunctionClass(KSClass* cls, const char16_t* name, KSFunctionPrototype* prototype);
  ~KSGenericFunctionClass() override;
  void Initialize(KSContext* context) override;
  // Also drops the captured scope of the prototype copy.
  void ClearMembers() override;

 private:
  bool m_bOwnsPrototype = false;
};

// Classes of engine objects: derived from the machine's NativeObject class.
class RGenericNativeObjectClass : public RNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  RGenericNativeObjectClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0)
      : RNativeObjectClass(cls, name, attributes) {}
  void Initialize(KSContext* context) override;
  // NativeObject's members (derived classes add theirs).
  void DefineMembers(KSContext* context) override;
};

}  // namespace Kavren
