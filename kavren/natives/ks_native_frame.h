// The frame every native class of the engine bindings is built on.
//
// A class object declares its members in one fixed order (prototype
// object, nested classes, constants, fields, "<init>", methods in table
// order, static functions) from tables, so that each class file lists only
// its own rows. Rules that hold for every native function built here:
//  - it raises at most one exception: every raise goes through RaiseOnce,
//    which keeps an exception that is already pending;
//  - a receiver that fails its check raises the class's text and the
//    native returns null without touching anything;
//  - integers are made with the 64-bit kind; a 32-bit engine value goes
//    through NewSigned32 or NewUnsigned32, so each method shows its choice;
//  - no address from a buffer outlives the native call.
// Class object types carry their own runtime-class records (qualified
// names, "Kavren::KSPointClass"); kind tests and casts come from those
// records and C++ inheritance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_structure.h"
#include "system/s_host_handle_table.h"
#include "system/s_string.h"

namespace MSystem {
class SParserErrorInterface;
}

namespace Kavren {

// ---------------------------------------------------------------------------
// Results and raising

inline KSObject* NewSigned32(KSContext* context, int32_t value) { return context->NewInteger(value, 7); }
inline KSObject* NewUnsigned32(KSContext* context, uint32_t value) {
  return context->NewInteger(static_cast<int64_t>(value), 7);
}
// The value with one more reference, for members that hand back `this`.
inline KSObject* ReturnSelf(KSObject* self) { return KSObject::AddRef(self); }
// Raises unless an exception is pending; null for the native to return.
KSObject* RaiseOnce(KSContext* context, const char16_t* message, const char16_t* exceptionClass = nullptr);

// ---------------------------------------------------------------------------
// Receiver checks

// The four forms of the receiver message; each member's form is fixed.
enum class KSReceiverForm : uint8_t {
  kQualifiedFunction,  // "X.m 関数の this が X ではありません"
  kQualified,          // "X.m の this が X ではありません"
  kMemberOnly,         // "m の this が X ではありません"
  kBare,               // "this が X ではありません"
};
MSystem::SString FormatReceiverError(KSReceiverForm form, const char16_t* className, const char16_t* member);

// What a wrapper class says about a failed receiver.
struct KSWrapperReceiver {
  const char16_t* scriptName;       // "Sprite"
  const char16_t* nullThisText;     // null when the class has no null-this text
  const char16_t* nullThisClass;    // exception class of the null-this text
};

// The wrapper's engine object seen as the class of rc, or null after
// raising: null `this` gives the null-this text (the not-this text without
// one); a `this` that is no wrapper, whose engine object is gone or of
// another type gives the not-this text in the member's form.
ZSLObject* CheckWrapperThis(KSContext* context, KSObject* self, const ZSLRuntimeClass* rc,
                            const KSWrapperReceiver& receiver, KSReceiverForm form = KSReceiverForm::kBare,
                            const char16_t* member = nullptr);
template <class T>
T* CheckWrapperThisAs(KSContext* context, KSObject* self, const KSWrapperReceiver& receiver,
                      KSReceiverForm form = KSReceiverForm::kBare, const char16_t* member = nullptr) {
  return static_cast<T*>(CheckWrapperThis(context, self, &T::m_RuntimeClass, receiver, form, member));
}

// An own native instance type (derived from KSObject): `this` as T, or
// null after raising the member's receiver text.
template <class T>
T* CheckOwnThis(KSContext* context, KSObject* self, KSReceiverForm form, const char16_t* className,
                const char16_t* member) {
  T* object = ks_cast<T>(self ? self->GetObject() : nullptr);
  if (!object) RaiseOnce(context, FormatReceiverError(form, className, member).GetString());
  return object;
}

// Wrapper "<init>" step 1: `this` as a wrapper, or null after raising
// "X.<init> の this が X ではありません".
KSNativeObject* CheckConstructorThis(KSContext* context, KSObject* self, const char16_t* scriptName);

// Structure "<init>" steps 1-3: gives `this` a fresh one-element buffer
// from the class's default image and answers the record's first byte, or
// null after raising "X 構築関数の this が Structure ではありません",
// "構造体情報がありません" or, when `this` is a value of a structure class
// shorter than the size-byte record (a constructor called on it directly),
// "X の this ポインタが有効ではありません" with `this` unchanged.
uint8_t* ConstructStructure(KSContext* context, KSObject* self, const char16_t* scriptName, uint32_t size);

// The record of a structure value when at least minimum bytes are
// available at its position (null otherwise: no structure, no buffer,
// too short). Valid during the native call only.
uint8_t* StructureRecord(KSObject* value, uint32_t minimum);

// A structure argument the engine keeps, copied into a local record of
// its size: false (record untouched) when the argument gives fewer bytes.
template <class Record>
bool CopyRecordArgument(const KSContext::SArgList& args, uint32_t index, Record& record) {
  const uint8_t* bytes = args.GetBufferPointer(index, sizeof(Record));
  if (!bytes) return false;
  std::memcpy(&record, bytes, sizeof(Record));
  return true;
}

// The engine object a script number names: a host handle of the
// process-wide table resolved as T, or null for any other number.
template <class T>
T* EngineObjectOfHandle(int64_t value) {
  if (value <= 0 || value > INT32_MAX) return nullptr;
  return MSystem::SHostHandleTable::Global().Resolve<T>(static_cast<uint32_t>(value));
}

// A new borrowing wrapper of the script class found by the name, or null
// for no object or no such class.
KSObject* WrapEngineObject(KSContext* context, MSystem::SObject* object, const char16_t* scriptName);

// The receiver's wrapper keeps a wrapper argument's engine object alive
// while the receiver's wrapper lives (an attachment sharing it): for an
// engine object that keeps a plain pointer to what it is given (a mesh's
// material), so the script's own wrapper going, or its dispose, frees
// nothing still in use. Each engine object is kept once; a borrowed one is
// as alive as its owner keeps it.
void KeepArgumentWithReceiver(KSContext* context, KSObject* self, KSObject* argument);

// ---------------------------------------------------------------------------
// Declaration tables

// A method or constructor. A row without result type and with flags 0 is a
// parsed prototype added with AddFunctionPrototype; the others go through
// AddNativeMethod. Rows that do not compile are reported and skipped.
struct KSNativeMember {
  const char16_t* name;
  const char16_t* result;  // null: no value
  const char16_t* parameters;
  KSNativeFunction function;
  int32_t flags;
};
struct KSNativeConstant {
  const char16_t* name;
  int64_t value;
};
struct KSNativeStringConstant {
  const char16_t* name;
  const char16_t* value;
};
struct KSNativeField {
  const char16_t* name;
  const char16_t* type;  // a type text ("int", "float", "byte")
};
// Member flags of the tables.
enum : int32_t {
  kMemberPlain = 0,
  kMemberConst = KSClass::kNativeConst,
  kMemberProtected = KSClass::kNativeProtected,
  kMemberPrivate = KSClass::kNativePrivate,
};

template <size_t N, class Row>
constexpr size_t RowCount(const Row (&)[N]) {
  return N;
}

// Constants are public const members (attribute 1024) of the class object.
void DeclareConstants(KSClass* cls, KSContext* context, const KSNativeConstant* rows, size_t count);
void DeclareStringConstants(KSClass* cls, KSContext* context, const KSNativeStringConstant* rows, size_t count);
// Fields in declaration order; a type that names no class is reported.
void DeclareFields(KSStructuredPointerClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                   const KSNativeField* rows, size_t count);
// Drops the inherited constructors, then declares the class's own.
void DeclareConstructors(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                         const KSNativeMember* rows, size_t count);
void DeclareMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                    const KSNativeMember* rows, size_t count);
// Static functions, members of the class object itself (flags unused).
void DeclareStaticFunctions(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                            const KSNativeMember* rows, size_t count);
// A nested class (its creation reference taken over): initialised,
// completed and stored as the member of its short name.
void DeclareNestedClass(KSClass* outer, KSContext* context, KSClass* inner);

// Prototype objects of the three instance forms.
void SetWrapperPrototype(KSClass* cls, KSContext* context);
void SetStructurePrototype(KSStructuredPointerClass* cls, KSContext* context);
// A plain object (kind 14) of the class; the caller adds its members.
KSObject* SetRecordPrototype(KSClass* cls, KSContext* context);

// ---------------------------------------------------------------------------
// Class object bases

// A wrapper class binding the engine type T: derives from "NativeObject"
// and accepts engine objects that cast to T.
template <class T>
class KSWrapperClassOf : public RGenericNativeObjectClass {
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  bool AcceptsNativeObject(MSystem::SObject* object) override { return object && zsl_cast<T>(object); }
};

// A class derived from another script class found by its path ("Sprite"
// for ButtonSprite): the base's members and constructor are inherited
// before DefineMembers runs. Without that class it falls back to Base's
// own Initialize.
template <class Base>
class KSDerivedClassOf : public Base {
 public:
  KSDerivedClassOf(KSClass* cls, const char16_t* name, const char16_t* basePath)
      : Base(cls, name), m_pBasePath(basePath) {}
  void Initialize(KSContext* context) override {
    KSClass* base = context && !this->GetBaseClass() ? context->GetClassByPath(m_pBasePath) : nullptr;
    if (!base || base == this) {
      Base::Initialize(context);
      return;
    }
    this->SetBaseClass(context, base);
    this->DefineMembers(context);
    this->SetDefined();
  }

 private:
  const char16_t* m_pBasePath;
};

// Declares a class object type with its own record and DefineMembers;
// KS_NATIVE_CLASS_RECORD in the source file names it.
#define KS_NATIVE_CLASS(Name, Base)              \
  class Name : public Base {                     \
    KS_DECLARE_OWNER_CLASS()                     \
   public:                                       \
    using Base::Base;                            \
    void DefineMembers(KSContext* context) override; \
  };
#define KS_NATIVE_CLASS_RECORD(Name, Base) KS_IMPLEMENT_OWNER_CLASS(Name, Base, "Kavren::" #Name)

}  // namespace Kavren
