// KSObject, the root of every Kavren value and object.
//
// Layout after the SObject part, in this order (the bytecode compiler reads
// the kind and attribute words): lock owner, waiters, class (borrowed),
// object kind, attribute word, reference count, documentation (borrowed).
//
// Rules that always hold:
//  - the reference count starts at 1 and changes only atomically; a release
//    acts on the value its own decrement returned;
//  - every operation that returns an object returns it with one reference
//    for the caller, except GetTypeName, GetElementName (borrowed text),
//    GetObject, GetObjectClass and the two casts (borrowed objects);
//  - operands are borrowed; the value given to SetMember, CreateMember and
//    SetElementAt is taken over on every path, failures included;
//  - a null object pointer is the script's null;
//  - "raise" means KSContext::ThrowException without a class: nothing
//    happens while an exception is pending, and the operation answers null.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_object.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SString;
class SOutputStream;
class SFileInterface;
class SXMLDocument;
}  // namespace MSystem

namespace Kavren {

class KSContext;
class KSClass;

// Object kinds. Kinds 0 to 10 are pooled by the context's recycle caches.
enum : int32_t {
  kKindNumber = 0,
  kKindInteger = 1,
  kKindBoolean = 2,
  kKindString = 3,
  kKindArray = 4,
  kKindReference = 5,
  kKindPointer = 6,
  kKindReferenceNumber = 7,
  kKindTypedArrayPointer = 8,
  kKindStructuredPointer = 9,
  kKindNamespace = 10,
  kKindFunction = 11,
  kKindClass = 12,
  kKindDynamicObject = 13,
  kKindGenericObject = 14,
  kKindOther = 15,
  kPooledKindCount = 11,
};

// Attribute word of a value that is a member or variable.
enum : uint32_t {
  kAccessMask = 3,
  kAccessPublic = 0,
  kAccessProtected = 1,
  kAccessPrivate = 2,
  kAccessInheritedPrivate = 3,  // a base class's private member in a derived prototype
  kAttributeStatic = 0x100,
  kAttributeAbstract = 0x200,
  kAttributeConst = 0x400,
  kAttributeNative = 0x800,
  kAttributeSynchronized = 0x1000,
};

class KSObject;

// A native function bound to a script function: (context, user word, this
// or null, borrowed arguments, count) -> a new reference, or null.
using KSNativeFunction = KSObject* (*)(KSContext* context, uintptr_t data, KSObject* self, KSObject** arguments,
                                       int32_t count);

class KSObject : public MSystem::SObject {
  ZSL_DECLARE_CLASS(KSObject, MSystem::SObject)
 public:
  struct LockOwnerRecord;  // the object monitor's records
  struct Monitor;

  // {invoker entry, function object}; the function object carries one
  // reference for the caller of FindMethod.
  struct MethodBinding {
    using Invoker = KSObject* (*)(KSContext* context, KSObject* function, KSObject* self, KSObject** arguments,
                                  int32_t count);
    Invoker invoker = nullptr;
    KSObject* function = nullptr;
  };

  KSObject(KSClass* cls, int32_t kind, uint32_t attributes);
  KSObject(const KSObject&) = delete;
  KSObject& operator=(const KSObject&) = delete;
  ~KSObject() override;

  static KSObject* AddRef(KSObject* object) {
    if (object) object->m_nRefCount.fetch_add(1, std::memory_order_relaxed);
    return object;
  }
  // Drops one reference without a context: deleted at zero, no pooling and
  // no finaliser (containers being destroyed, engine-side holders).
  static void ReleaseWithoutContext(KSObject* object);
  // Through the context when there is one, else plainly.
  static void ReleaseValue(KSContext* context, KSObject* object);
  // What the value refers to (GetObject) with a reference for the caller.
  // Through a reference it is read under the global lock: a shared holder
  // may be re-pointed by another thread, which then releases the old
  // target.
  static KSObject* TakeReferredObject(KSObject* value);

  uint32_t GetAttributes() const { return m_nAttributes; }
  void SetAttributes(uint32_t attributes) { m_nAttributes = attributes; }
  int32_t GetKind() const { return m_nKind; }
  KSClass* GetClass() const { return m_pClass; }
  void SetClass(KSClass* cls) { m_pClass = cls; }
  int32_t GetRefCount() const { return m_nRefCount.load(std::memory_order_acquire); }
  const void* GetDocumentation() const { return m_pDocumentation; }
  void SetDocumentation(const void* documentation) { m_pDocumentation = documentation; }

  // The virtual operations, in slot order.
  virtual const char16_t* GetTypeName();
  virtual KSObject* CastToClass(KSClass* cls);
  virtual KSObject* CastToTypeName(const char16_t* name);
  virtual bool IsInteger();
  virtual bool IsNumber();
  virtual bool IsString();
  virtual bool IsObject();
  virtual bool AsInteger(int64_t& value);
  virtual bool AsDouble(double& value);
  virtual bool AsBoolean();
  virtual bool ToString(MSystem::SString& text);
  virtual bool Equals(KSObject* other);
  virtual void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent);
  virtual int32_t SetInteger(int64_t value);
  virtual int32_t SetDouble(double value);
  virtual int32_t SetString(const char16_t* text);
  virtual void Finalize(KSContext* context);
  virtual void ResetForReuse(KSContext* context);
  virtual KSObject* Clone(KSContext* context);
  virtual KSObject* Duplicate(KSContext* context);
  virtual KSObject* GetObject();
  virtual KSClass* GetObjectClass();
  virtual KSObject* GetElementAt(KSContext* context, int64_t index);
  virtual const char16_t* GetElementName(int64_t index);
  virtual KSObject* SetElementAt(KSContext* context, int64_t index, KSObject* value);
  virtual int64_t GetElementCount();
  virtual int64_t GetLength();
  virtual KSObject* GetMember(KSContext* context, const char16_t* name);
  virtual KSObject* SetMember(KSContext* context, const char16_t* name, KSObject* value);
  virtual KSObject* CreateMember(KSContext* context, const char16_t* name, KSObject* value);
  virtual KSObject* DeleteMember(KSContext* context, const char16_t* name);
  virtual MethodBinding* FindMethod(KSContext* context, const char16_t* name, MethodBinding* binding);
  virtual KSObject* OpUnaryPlus(KSContext* context);
  virtual KSObject* OpNegate(KSContext* context);
  virtual KSObject* OpBitNot(KSContext* context);
  virtual KSObject* OpIncrement(KSContext* context);
  virtual KSObject* OpDecrement(KSContext* context);
  virtual KSObject* OpMultiply(KSContext* context, KSObject* operand);
  virtual KSObject* OpDivide(KSContext* context, KSObject* operand);
  virtual KSObject* OpModulo(KSContext* context, KSObject* operand);
  virtual KSObject* OpAdd(KSContext* context, KSObject* operand);
  virtual KSObject* OpSubtract(KSContext* context, KSObject* operand);
  virtual KSObject* OpShiftLeft(KSContext* context, KSObject* operand);
  virtual KSObject* OpShiftRight(KSContext* context, KSObject* operand);
  virtual KSObject* OpShiftRightUnsigned(KSContext* context, KSObject* operand);
  virtual KSObject* OpBitAnd(KSContext* context, KSObject* operand);
  virtual KSObject* OpBitOr(KSContext* context, KSObject* operand);
  virtual KSObject* OpBitXor(KSContext* context, KSObject* operand);
  virtual KSObject* OpEqual(KSContext* context, KSObject* operand);
  virtual KSObject* OpNotEqual(KSContext* context, KSObject* operand);
  virtual KSObject* OpGreaterEqual(KSContext* context, KSObject* operand);
  virtual KSObject* OpGreater(KSContext* context, KSObject* operand);
  virtual KSObject* OpLessEqual(KSContext* context, KSObject* operand);
  virtual KSObject* OpLess(KSContext* context, KSObject* operand);
  virtual KSObject* OpAssign(KSContext* context, KSObject* value);
  virtual KSObject* OpMultiplyAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpDivideAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpModuloAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpAddAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpSubtractAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpShiftLeftAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpShiftRightAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpShiftRightUnsignedAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpBitAndAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpBitOrAssign(KSContext* context, KSObject* operand);
  virtual KSObject* OpBitXorAssign(KSContext* context, KSObject* operand);
  virtual KSObject* CloneForSerialization(KSContext* context);
  virtual int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file);
  virtual int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element);
  virtual int32_t CopyMembersFrom(KSContext* context, KSObject* source);
  virtual int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file);
  virtual int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element);

  // Value records. WriteValue: the length (back-patched), the type code,
  // the class name for code 14 and the body; 0 on success, any failure
  // non-zero (the stream is set back to the record's type byte). ReadValue
  // reads one record and leaves the stream at its end whatever the body
  // took; every reader inside stays within its record's bytes. The XML
  // pair names the element after the value's type ("null" for none).
  static int32_t WriteValue(KSObject* value, KSContext* context, MSystem::SFileInterface* file);
  static KSObject* ReadValue(KSContext* context, MSystem::SFileInterface* file);
  static KSObject* ReadValueBody(KSContext* context, MSystem::SFileInterface* file);
  static int32_t WriteValueElement(KSContext* context, KSObject* value, MSystem::SXMLDocument* element);
  static KSObject* ReadValueElement(KSContext* context, MSystem::SXMLDocument* element);
  // The bytes a body reader may still take from the file: up to the end of
  // the record being read, else up to the end of the file.
  static uint64_t GetReadableBytes(MSystem::SFileInterface* file);

  // The monitor. Lock: 0 entered, 1 no event, 2 the waiting context was
  // stopped (not entered). Unlock: true when this call freed the object.
  // Wait: 0 notified, 4 timed out, 2 stopped, 1 refused (raised).
  int32_t Lock(LockOwnerRecord* record, KSContext* key);
  bool Unlock(KSContext* key);
  int32_t Wait(KSContext* context, int64_t timeoutMs);
  void NotifyOne();
  void WakeWaiters(int32_t kind);
  void AddWaiter(Monitor* node);
  void RemoveWaiter(Monitor* node);
  // The key's nesting count; 0 when it does not own the object.
  int32_t GetLockCount(KSContext* key);
  // The nodes of that kind in the waiter list.
  int32_t CountWaitersForTest(int32_t kind);

  // Passes the four arguments to the context's function call.
  static KSObject* InvokeMethodBinding(KSContext* context, KSObject* function, KSObject* self, KSObject** arguments,
                                       int32_t count);

  // The release path of KSContext::ReleaseObject: the count and the
  // once-only finaliser flag.
  int32_t DecrementRef() { return m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  void SetRefCount(int32_t count) { m_nRefCount.store(count, std::memory_order_release); }
  // True the first time only: a script finaliser runs at most once.
  bool MarkFinalized() {
    bool first = !m_bFinalized;
    m_bFinalized = true;
    return first;
  }
  bool IsFinalized() const { return m_bFinalized; }

 protected:
  // Compound assignment: operator, then OpAssign of this with its result.
  using BinaryOperation = KSObject* (KSObject::*)(KSContext*, KSObject*);
  KSObject* CompoundAssign(KSContext* context, BinaryOperation operation, KSObject* operand);
  // Raises the message (when none is pending) and answers null.
  static KSObject* Raise(KSContext* context, const char16_t* message);
  // The script finaliser of the object's class, when it has one that is
  // not Object's empty built-in; runs with the calls of the interpreter.
  void RunScriptFinalizer(KSContext* context);

  LockOwnerRecord* m_pLockOwner = nullptr;
  Monitor* m_pWaiters = nullptr;
  KSClass* m_pClass;
  int32_t m_nKind;
  uint32_t m_nAttributes;
  std::atomic<int32_t> m_nRefCount{1};
  const void* m_pDocumentation = nullptr;

 private:
  bool m_bFinalized = false;
};

// An address as its text: upper-case hexadecimal, every digit of it and at
// least 8 (null prints 00000000). Appended to the text.
void AppendAddressText(MSystem::SString& text, const void* address);

// The object as T when it is of class T or derives from it, else null.
// (zsl_cast cannot name the KSObject part of a class with two ZSLObject
// bases; this goes through KSObject.)
template <class T>
inline T* ks_cast(KSObject* object) {
  return object && object->IsKindOf(&T::m_RuntimeClass) ? static_cast<T*>(object) : nullptr;
}

// The holder of an object's lock: lives with the code that holds it.
struct KSObject::LockOwnerRecord {
  KSContext* key = nullptr;
  int32_t count = 0;
};

// One waiter: kind 0 waits to enter the lock, kind 1 waits in Wait. Lives
// in the waiting frame; the object's list links them newest first.
struct KSObject::Monitor : public MSystem::SSignalEvent {
  int32_t kind = 0;
  Monitor* next = nullptr;
};

}  // namespace Kavren
