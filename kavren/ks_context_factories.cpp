// The creation operations of KSContext. Pooled kinds come from the
// context's cache of their kind when it holds one (the object was reset
// when it went in, so only the listed fields are set here); otherwise a new
// object is made. Every result carries one reference for the caller, or is
// null when memory ran out.
#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_namespace.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"

namespace Kavren {

namespace {

// The cached object of the kind as T; a stray object of another class is
// deleted rather than misused.
template <class T>
T* TakeCached(KSContext::ObjectCache& cache) {
  // Null means that the caller has to make a new object, whether the cache was empty or held a
  // stray. One call takes at most one object out.
  KSObject* object = cache.Take();
  if (!object) return nullptr;
  if (T* typed = ks_cast<T>(object)) return typed;
  KSObject::ReleaseWithoutContext(object);
  return nullptr;
}

}  // namespace

KSObject* KSContext::NewBoolean(uint8_t truth) {
  if (auto* cached = TakeCached<KSBoolean>(*CacheOfKind(kKindBoolean))) {
    cached->SetInt32(truth ? 1 : 0);
    return cached;
  }
  return new KSBoolean(GetBooleanClass(), truth);
}

// With option bit 1 set, integers become Numbers and the type is ignored. Otherwise the class is
// Integer for every type, and the type travels with the value.
KSObject* KSContext::NewInteger(int64_t value, int32_t type) {
  if (m_nOptions & 1) {
    // The casts choose the NewNumber overload. 2147483647 stays an int32_t, while 2147483648 and
    // also -2147483648 go on as doubles; beyond 2^53 a double no longer holds every integer
    // exactly.
    if (value >= -2147483647 && value <= 2147483647) return NewNumber(static_cast<int32_t>(value));
    return NewNumber(static_cast<double>(value));
  }
  if (auto* cached = TakeCached<KSInteger>(*CacheOfKind(kKindInteger))) {
    cached->SetClass(GetIntegerClass());
    cached->SetTypedValue(value, type);
    return cached;
  }
  return new KSInteger(GetIntegerClass(), value, type);
}

KSObject* KSContext::NewNumber(int32_t value) {
  if (auto* cached = TakeCached<KSNumber>(*CacheOfKind(kKindNumber))) {
    cached->SetInt32(value);
    return cached;
  }
  return new KSNumber(GetNumberClass(), value);
}

// Shares its cache with the int32_t overload, so an object that last held an integer may come back
// here and take a double.
KSObject* KSContext::NewNumber(double value) {
  if (auto* cached = TakeCached<KSNumber>(*CacheOfKind(kKindNumber))) {
    cached->SetDoubleValue(value);
    return cached;
  }
  return new KSNumber(GetNumberClass(), value);
}

KSObject* KSContext::NewString(const char16_t* text) {
  if (auto* cached = TakeCached<KSString>(*CacheOfKind(kKindString))) {
    cached->SetString(text);
    return cached;
  }
  return new KSString(GetStringClass(), text);
}

// Takes over the caller's reference to target. It is released when no object could be made, so the
// caller must not release it after either outcome.
KSObject* KSContext::NewReference(KSObject* target) {
  if (auto* cached = TakeCached<KSReference>(*CacheOfKind(kKindReference))) {
    cached->SetTarget(target);
    return cached;
  }
  KSObject* reference = new KSReference(target);
  if (!reference) ReleaseObject(target);
  return reference;
}

// Consumes the reference to target as NewReference does. The type is not released on failure, so
// its reference stays the caller's concern.
KSObject* KSContext::NewPointer(KSObject* target, KSClass* type) {
  if (auto* cached = TakeCached<KSPointer>(*CacheOfKind(kKindPointer))) {
    cached->SetTarget(target);
    cached->SetType(type);
    return cached;
  }
  KSObject* pointer = new KSPointer(target, type);
  if (!pointer) ReleaseObject(target);
  return pointer;
}

// Stamps the current code position into the exception object itself, apart from the position the
// context records. The result is not pending until ThrowException or SetException stores it.
KSObject* KSContext::MakeException(const char16_t* message, KSClass* cls) {
  auto* exception = new KSException(cls, message);
  if (exception) exception->SetPosition(m_pCurrentCode, m_nCurrentOffset);
  return exception;
}

KSObject* KSContext::NewException(const char16_t* message, KSClass* cls) {
  return MakeException(message, cls ? cls : GetExceptionClass());
}

// A class already known by the name comes first; otherwise the machine is asked for an exception
// class of that name. Without a name or a machine cls stays null, and the overload taking a class
// falls back to Exception.
KSObject* KSContext::NewException(const char16_t* message, const char16_t* className) {
  KSClass* cls = nullptr;
  if (className && m_pMachine) {
    cls = m_pMachine->FindClass(className);
    if (!cls) cls = m_pMachine->GetExceptionClass(className);
  }
  return NewException(message, cls);
}

KSObject* KSContext::NewException(const char16_t* message) { return NewException(message, GetExceptionClass()); }

// The constructor gets an empty growable argument array, which is released here once the call is
// over. The caller owns the instance.
KSObject* KSContext::CreateInstance(KSClass* cls) {
  if (!cls) return nullptr;
  KSObject* arguments = NewArray(KSArray::kGrowableLimit, nullptr);
  KSObject* instance = cls->NewInstance(this, arguments);
  ReleaseObject(arguments);
  return instance;
}

// Arrays of all element classes share one cache, so a recycled one must get its class again along
// with its limit and element class.
KSObject* KSContext::NewArray(uint32_t limit, KSClass* elementClass) {
  KSClass* cls = elementClass && m_pMachine ? m_pMachine->GetArrayClass(elementClass, 1) : GetArrayClass();
  if (auto* cached = TakeCached<KSArray>(*CacheOfKind(kKindArray))) {
    cached->SetClass(cls);
    cached->SetLimitAndElementClass(limit, elementClass);
    return cached;
  }
  return new KSArray(cls, limit, elementClass);
}

// The class is that of ordinary Numbers. The reference to buffer is taken over, and released when
// no object can be made.
KSObject* KSContext::NewReferenceNumber(KSArrayBuffer* buffer, uint64_t offset, int32_t code) {
  if (auto* cached = TakeCached<KSReferenceNumber>(*CacheOfKind(kKindReferenceNumber))) {
    cached->SetClass(GetNumberClass());
    cached->SetTarget(buffer, offset, code);
    return cached;
  }
  KSObject* made = new KSReferenceNumber(GetNumberClass(), buffer, offset, code);
  if (!made) ReleaseObject(buffer);
  return made;
}

KSObject* KSContext::NewTypedArrayPointer(KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length,
                                          KSClass* cls, bool checkAlignment) {
  // The class is found by adding the element code to kBuiltinUint8Pointer, so the builtin pointer
  // classes must stand in the same order as the element codes. A code outside the range leaves cls
  // null.
  if (!cls && code >= kElementUint8 && code <= kElementFloat64)
    cls = GetBuiltinClass(static_cast<KSBuiltinClass>(kBuiltinUint8Pointer + code));
  KSTypedArrayPointer* pointer = TakeCached<KSTypedArrayPointer>(*CacheOfKind(kKindTypedArrayPointer));
  if (pointer) {
    pointer->SetClass(cls);
    pointer->SetTarget(buffer, code, position, length);
  } else {
    pointer = new KSTypedArrayPointer(cls, buffer, code, position, length);
    if (!pointer) {
      ReleaseObject(buffer);
      return nullptr;
    }
  }
  uint32_t size = GetElementTypeSize(code);
  // A misaligned position raises but still returns the pointer, which the caller has to release:
  // for elements of 4 bytes position 6 leaves 2 and raises, 8 does not. The size test also keeps a
  // size of 0 out of the division.
  if (checkAlignment && size && position % size != 0) ThrowException(kMessageAlignmentError);
  return pointer;
}

KSObject* KSContext::NewStructuredPointer(KSStructuredPointerClass* cls, KSArrayBuffer* buffer, uint32_t position,
                                          int32_t length) {
  KSStructuredPointer* pointer = TakeCached<KSStructuredPointer>(*CacheOfKind(kKindStructuredPointer));
  if (pointer) {
    pointer->SetClass(cls);
    pointer->SetStructureTarget(buffer, cls, position, length);
  } else {
    pointer = new KSStructuredPointer(cls, buffer, position, length);
    if (!pointer) {
      ReleaseObject(buffer);
      return nullptr;
    }
  }
  // Without a class the alignment is 1 and nothing is checked. With 8, position 12 leaves 4 and
  // raises; as with typed pointers the object is returned all the same.
  const uint32_t alignment = cls ? cls->GetStructureAlignment() : 1;
  if (alignment > 1 && position % alignment != 0 && !HasException()) ThrowException(kMessageAlignmentError);
  return pointer;
}

// Goes from type text to class, to structure class, to a buffer for count, to a pointer at its
// start, which takes over the buffer. A step that fails gives null, and its general message is
// raised only if the step left no exception of its own.
KSObject* KSContext::NewObjectByClassName(const char16_t* typeText, uint32_t count) {
  const char16_t* text = typeText ? typeText : u"";
  KSClass* cls = FindClassByTypeText(text);
  if (!cls) {
    MSystem::SString message(text);
    message += kMessageClassUndefined;
    if (!HasException()) ThrowException(message.GetString());
    return nullptr;
  }
  KSStructuredPointerClass* structure = AsStructureClass(cls);
  if (!structure) {
    MSystem::SString message(text);
    message += kMessageNotAStructure;
    if (!HasException()) ThrowException(message.GetString());
    return nullptr;
  }
  KSArrayBuffer* buffer = structure->NewBuffer(this, count);
  if (!buffer) {
    MSystem::SString message(structure->GetName());
    message += kMessageBadInitialValue;
    if (!HasException()) ThrowException(message.GetString());
    return nullptr;
  }
  return NewStructuredPointer(structure, buffer, 0, -1);
}

KSObject* KSContext::NewPointerByClassName(const char16_t* path) {
  KSClass* cls = GetClassByPath(path);
  if (!cls) {
    MSystem::SString message(path ? path : u"");
    message += kMessageClassUndefined;
    ThrowException(message.GetString());
    return nullptr;
  }
  // The new instance's only reference here passes to the pointer, so it is not released
  // afterwards.
  KSObject* instance = CreateInstance(cls);
  return NewPointer(instance, cls);
}

// Takes over the reference to outer, which is released when no link can be made. The one to object
// is not touched on that path.
KSObject* KSContext::NewNamespace(KSObject* object, int32_t access, KSObject* outer) {
  if (auto* cached = TakeCached<KSNamespace>(*CacheOfKind(kKindNamespace))) {
    // A recycled link keeps the attribute word its reset left (0).
    cached->SetLinks(this, object, static_cast<uint32_t>(access), outer);
    return cached;
  }
  KSObject* link = new KSNamespace(object, static_cast<uint32_t>(access), outer, nullptr);
  if (!link) ReleaseObject(outer);
  return link;
}

// A plain object is a KSNamespace without links and comes from the same cache as NewNamespace's; a
// recycled one needs no setters, since its reset already cleared it.
KSObject* KSContext::NewObject() {
  if (auto* cached = TakeCached<KSNamespace>(*CacheOfKind(kKindNamespace))) return cached;
  return new KSNamespace(nullptr, 0, nullptr, nullptr);
}

}  // namespace Kavren
