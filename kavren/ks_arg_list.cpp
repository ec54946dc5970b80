// The argument lists of native methods and the null-safe element and
// member accessors of the context.
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_structure.h"
#include "system/s_string_parser.h"

namespace Kavren {

using MSystem::SString;

// Keeps the low 32 bits and does not clamp: 4294967301 gives 5 and 4294967295 gives -1. The
// default is returned for a null argument or one that does not convert, not for a value out of
// range.
int32_t KSContext::SArgList::GetInteger(uint32_t index, int32_t defaultValue) const {
  KSObject* argument = GetArgument(index);
  int64_t value = 0;
  if (!argument || !argument->AsInteger(value)) return defaultValue;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// The counterpart of GetInteger without the narrowing. Use it where the upper 32 bits matter.
int64_t KSContext::SArgList::GetInteger64(uint32_t index, int64_t defaultValue) const {
  KSObject* argument = GetArgument(index);
  int64_t value = 0;
  return argument && argument->AsInteger(value) ? value : defaultValue;
}

// AsBoolean reports no failure, so the default applies only when the argument itself is null.
bool KSContext::SArgList::GetBoolean(uint32_t index, bool defaultValue) const {
  KSObject* argument = GetArgument(index);
  return argument ? argument->AsBoolean() : defaultValue;
}

double KSContext::SArgList::GetNumber(uint32_t index, double defaultValue) const {
  KSObject* argument = GetArgument(index);
  double value = 0.0;
  return argument && argument->AsDouble(value) ? value : defaultValue;
}

// The text comes from the object the argument refers to. If the conversion fails, whatever it left
// in out is replaced by the default, and a null default gives empty text, so out never keeps its
// earlier content.
SString& KSContext::SArgList::GetString(SString& out, uint32_t index, const char16_t* defaultText) const {
  KSObject* object = GetObject(index);
  out = u"";
  if (!object || !object->ToString(out)) out = defaultText ? defaultText : u"";
  return out;
}

// Steps from the argument to the object it refers to. No reference is added here, so the caller
// must not release the result.
KSObject* KSContext::SArgList::GetObject(uint32_t index) const {
  KSObject* argument = GetArgument(index);
  return argument ? argument->GetObject() : nullptr;
}

MSystem::SObject* KSContext::SArgList::GetNativeObject(uint32_t index) const {
  return KSNativeObject::GetNativeObjectOf(GetArgument(index));
}

// The required size goes to GetAddress, which decides whether an address is returned. An argument
// that is not a typed array pointer gives null.
uint8_t* KSContext::SArgList::GetBufferPointer(uint32_t index, uint32_t minimum) const {
  auto* pointer = ks_cast<KSTypedArrayPointer>(GetObject(index));
  return pointer ? pointer->GetAddress(minimum) : nullptr;
}

// Takes no minimum size and reports the length of the pointer's window instead. The length is 0
// whenever the address is null, so a caller may loop over it without a separate test. The bytes
// argument may be null.
uint8_t* KSContext::SArgList::GetBuffer(uint32_t index, uint32_t* bytes) const {
  auto* pointer = ks_cast<KSTypedArrayPointer>(GetObject(index));
  uint8_t* address = pointer ? pointer->GetDataAddress() : nullptr;
  if (bytes) *bytes = address ? pointer->GetWindowLength() : 0;
  return address;
}

// The format slots advance past an argument that is there, a null one
// too, and stay at the end of the list.
int64_t KSContext::SArgList::GetNextInteger() {
  // At the end of the list the cursor stays put and the result is 0, so a format with more slots
  // than arguments reads zeros and not memory past the array.
  if (m_nCursor >= m_nCount) return 0;
  KSObject* argument = m_ppArguments[m_nCursor++];
  int64_t value = 0;
  return argument && argument->AsInteger(value) ? value : 0;
}

double KSContext::SArgList::GetNextReal() {
  if (m_nCursor >= m_nCount) return 0.0;
  KSObject* argument = m_ppArguments[m_nCursor++];
  double value = 0.0;
  return argument && argument->AsDouble(value) ? value : 0.0;
}

// Keeps the low 16 bits of the next integer: 65601 is 65536 + 65 and gives the letter A. An
// exhausted list gives the character 0.
char16_t KSContext::SArgList::GetNextChar() { return static_cast<char16_t>(GetNextInteger()); }

// The returned pointer is the buffer of out, so it is good only while out exists and is unchanged.
// A null argument, a failed conversion and the end of the list all give the text "(null)".
const char16_t* KSContext::SArgList::GetNextString(SString& out) {
  KSObject* argument = GetArgument(m_nCursor);
  KSObject* object = argument ? argument->GetObject() : nullptr;
  if (m_nCursor < m_nCount) ++m_nCursor;
  out = u"";
  if (!object || !object->ToString(out)) out = u"(null)";
  return out.GetString();
}

// The list serves as the parser's source of values and starts with a fresh cursor on each call. A
// null format is treated as empty text.
SString& KSContext::FormatArguments(SString& out, const char16_t* format, KSObject** arguments, uint32_t count) {
  MSystem::SStringParser parser(format ? format : u"");
  SArgList list(arguments, count);
  parser.FormatString(out, list);
  return out;
}

namespace {

// The value read from an element or member (one reference, released
// here) as T through read; false when there is none or it does not convert.
template <class Read>
bool ReadValue(KSContext* context, KSObject* value, Read read) {
  // A value whose object is null counts as absent, so a member that exists but holds null makes
  // the caller fall back to its default. The order of the tests keeps read from seeing such a
  // value.
  bool ok = value && value->GetObject() && read(value);
  // The value may be gone after this, so read has to copy out what it needs and must not keep the
  // pointer.
  context->ReleaseObject(value);
  return ok;
}

// The value (one reference, released here) as text into out, or the
// default text when there is none; failed tells which.
SString& ReadText(KSContext* context, KSObject* value, SString& out, const char16_t* defaultText, bool* failed) {
  bool ok = ReadValue(context, value, [&](KSObject* v) {
    out = u"";
    return v->GetObject()->ToString(out);
  });
  // Overwrites any text a failed conversion left behind, so out holds either the full value or the
  // default.
  if (!ok) out = defaultText ? defaultText : u"";
  if (failed) *failed = !ok;
  return out;
}

}  // namespace

// A null object fails before any access is made. The failed flag is optional and tells a stored
// value equal to the default from a missing one. An exception raised by the access is not cleared
// here, unlike in the Set methods.
int64_t KSContext::GetIntegerElement(KSObject* object, int64_t index, int64_t defaultValue, bool* failed) {
  int64_t value = 0;
  bool ok = object && ReadValue(this, object->GetElementAt(this, index), [&](KSObject* v) { return v->AsInteger(value); });
  if (failed) *failed = !ok;
  return ok ? value : defaultValue;
}

double KSContext::GetNumberElement(KSObject* object, int64_t index, double defaultValue, bool* failed) {
  double value = 0.0;
  bool ok = object && ReadValue(this, object->GetElementAt(this, index), [&](KSObject* v) { return v->AsDouble(value); });
  if (failed) *failed = !ok;
  return ok ? value : defaultValue;
}

SString& KSContext::GetStringElement(SString& out, KSObject* object, int64_t index, const char16_t* defaultText,
                                     bool* failed) {
  // A null object is passed on as a null value, so ReadText handles both cases and still fills out
  // and the failed flag.
  return ReadText(this, object ? object->GetElementAt(this, index) : nullptr, out, defaultText, failed);
}

// Works as GetIntegerElement does, but looks the value up by name.
int64_t KSContext::GetIntegerMember(KSObject* object, const char16_t* name, int64_t defaultValue, bool* failed) {
  int64_t value = 0;
  bool ok = object && ReadValue(this, object->GetMember(this, name), [&](KSObject* v) { return v->AsInteger(value); });
  if (failed) *failed = !ok;
  return ok ? value : defaultValue;
}

double KSContext::GetNumberMember(KSObject* object, const char16_t* name, double defaultValue, bool* failed) {
  double value = 0.0;
  bool ok = object && ReadValue(this, object->GetMember(this, name), [&](KSObject* v) { return v->AsDouble(value); });
  if (failed) *failed = !ok;
  return ok ? value : defaultValue;
}

SString& KSContext::GetStringMember(SString& out, KSObject* object, const char16_t* name, const char16_t* defaultText,
                                    bool* failed) {
  return ReadText(this, object ? object->GetMember(this, name) : nullptr, out, defaultText, failed);
}

namespace {

// Stores the value (taken over) through store; 1 when the store raised,
// which is then cleared (an exception pending before stays).
template <class Store>
int32_t StoreValue(KSContext* context, KSObject* object, KSObject* value, Store store) {
  // The value is owned from the moment of the call, so it has to be given up on this early exit
  // too.
  if (!object) {
    context->ReleaseObject(value);
    return 1;
  }
  // Without this snapshot an older exception would be taken for one raised by the store, and
  // clearing it would hide it from the code that has to handle it. While one is pending, the
  // result is 0 whatever the store does.
  const bool pendingBefore = context->HasException();
  // The store takes over the value and hands back an object with a reference of its own, which
  // nobody needs and which is released at once.
  context->ReleaseObject(store(value));
  if (!pendingBefore && context->HasException()) {
    context->ClearException();
    return 1;
  }
  return 0;
}

}  // namespace

// The value is created only when there is an object to hold it. StoreValue then returns 1 for the
// null object without calling the lambda, so the lambda never dereferences null.
int32_t KSContext::SetIntegerElement(KSObject* object, int64_t index, int64_t value) {
  return StoreValue(this, object, object ? NewInteger(value, 7) : nullptr,
                    [&](KSObject* v) { return object->SetElementAt(this, index, v); });
}

int32_t KSContext::SetNumberElement(KSObject* object, int64_t index, double value) {
  return StoreValue(this, object, object ? NewNumber(value) : nullptr,
                    [&](KSObject* v) { return object->SetElementAt(this, index, v); });
}

// A null text is stored as an empty string, not as a null value.
int32_t KSContext::SetStringElement(KSObject* object, int64_t index, const char16_t* value) {
  return StoreValue(this, object, object ? NewString(value ? value : u"") : nullptr,
                    [&](KSObject* v) { return object->SetElementAt(this, index, v); });
}

int32_t KSContext::SetIntegerMember(KSObject* object, const char16_t* name, int64_t value) {
  return StoreValue(this, object, object ? NewInteger(value, 7) : nullptr,
                    [&](KSObject* v) { return object->SetMember(this, name, v); });
}

int32_t KSContext::SetNumberMember(KSObject* object, const char16_t* name, double value) {
  return StoreValue(this, object, object ? NewNumber(value) : nullptr,
                    [&](KSObject* v) { return object->SetMember(this, name, v); });
}

int32_t KSContext::SetStringMember(KSObject* object, const char16_t* name, const char16_t* value) {
  return StoreValue(this, object, object ? NewString(value ? value : u"") : nullptr,
                    [&](KSObject* v) { return object->SetMember(this, name, v); });
}

namespace {

// Creates the member with the value (taken over) and sets its attribute
// word; 1 when nothing was created or the creation raised (then cleared).
int32_t CreateWithAttributes(KSContext* context, KSObject* object, const char16_t* name, KSObject* value,
                             uint32_t attributes) {
  if (!object) {
    context->ReleaseObject(value);
    return 1;
  }
  const bool pendingBefore = context->HasException();
  KSObject* member = object->CreateMember(context, name, value);
  // The attributes go on the member that CreateMember returned, so they can be set only after the
  // creation succeeded.
  if (member) member->SetAttributes(attributes);
  context->ReleaseObject(member);
  if (!pendingBefore && context->HasException()) context->ClearException();
  // The reference to the member is already released here. The pointer is only compared with null
  // and must not be dereferenced any more.
  return member ? 0 : 1;
}

}  // namespace

int32_t KSContext::CreateIntegerMember(KSObject* object, const char16_t* name, int64_t value, uint32_t attributes) {
  return CreateWithAttributes(this, object, name, object ? NewInteger(value, 7) : nullptr, attributes);
}

int32_t KSContext::CreateNumberMember(KSObject* object, const char16_t* name, double value, uint32_t attributes) {
  return CreateWithAttributes(this, object, name, object ? NewNumber(value) : nullptr, attributes);
}

int32_t KSContext::CreateStringMember(KSObject* object, const char16_t* name, const char16_t* value,
                                      uint32_t attributes) {
  // The string is wrapped in a pointer typed with the string class before it becomes the member,
  // whereas the integer and number variants pass their new value directly.
  KSObject* text = object ? NewPointer(NewString(value ? value : u""), GetStringClass()) : nullptr;
  return CreateWithAttributes(this, object, name, text, attributes);
}

// Returns null for a null object, a missing member, or a member that is not a typed array pointer.
// The size is handed to GetAddress as in GetBufferPointer.
uint8_t* KSContext::GetBufferMember(KSObject* object, const char16_t* name, uint32_t bytes) {
  if (!object) return nullptr;
  const bool pendingBefore = HasException();
  KSObject* member = object->GetMember(this, name);
  auto* pointer = ks_cast<KSTypedArrayPointer>(member ? member->GetObject() : nullptr);
  uint8_t* address = pointer ? pointer->GetAddress(bytes) : nullptr;
  // The address is returned after this release, so it is good only as long as something else, such
  // as the object's member, keeps the buffer alive.
  ReleaseObject(member);
  if (!pendingBefore && HasException()) ClearException();
  return address;
}

// The size is in bytes, not indices: the elements are uint32, so three indices take 12 bytes. The
// buffer is attached to the given memory, and StoreValue takes over the pointer object.
int32_t KSContext::SetIndexListMember(KSObject* object, uint8_t* address, uint32_t bytes) {
  if (!object) return 1;
  auto* buffer = new KSArrayBuffer(GetBuiltinClass(kBuiltinArrayBuffer));
  if (!buffer) return 1;
  buffer->AttachMemory(address, bytes);
  KSObject* pointer = NewTypedArrayPointer(buffer, kElementUint32, 0, -1, nullptr, false);
  return StoreValue(this, object, pointer, [&](KSObject* v) { return object->SetMember(this, u"pIndexedList", v); });
}

int32_t KSContext::SetStructureMember(KSObject* object, const char16_t* name, uint8_t* address, uint32_t bytes,
                                      KSStructuredPointerClass* cls) {
  // Both checks come before the buffer is created, so a missing class leaves nothing to release.
  if (!object || !cls) return 1;
  auto* buffer = new KSArrayBuffer(GetBuiltinClass(kBuiltinArrayBuffer));
  if (!buffer) return 1;
  buffer->AttachMemory(address, bytes);
  KSObject* pointer = NewStructuredPointer(cls, buffer, 0, -1);
  return StoreValue(this, object, pointer, [&](KSObject* v) { return object->SetMember(this, name, v); });
}

MSystem::SObject* KSContext::GetMaterialMember(KSObject* object) {
  if (!object) return nullptr;
  const bool pendingBefore = HasException();
  KSObject* member = object->GetMember(this, u"pMaterial");
  // A member that is missing or does not hold a native object leaves the wrapper null, and the
  // result is then null as well.
  auto* wrapper = ks_cast<KSNativeObject>(member ? member->GetObject() : nullptr);
  MSystem::SObject* engineObject = wrapper ? wrapper->GetNativeObject() : nullptr;
  // The member keeps the wrapper, which keeps the engine object.
  ReleaseObject(member);
  if (!pendingBefore && HasException()) ClearException();
  return engineObject;
}

int32_t KSContext::SetMaterialMember(KSObject* object, MSystem::SObject* material, KSClass* cls) {
  // StoreValue would also handle a null object, but testing here avoids creating a wrapper just to
  // release it.
  if (!object) return 1;
  KSObject* wrapper = new KSNativeObject(material, cls);
  return StoreValue(this, object, wrapper, [&](KSObject* v) { return object->SetMember(this, u"pMaterial", v); });
}

int32_t KSContext::DeleteAllMembers(KSObject* object) {
  if (!object) return 1;
  // A pointer's elements are bytes of its buffer, not members (an empty
  // structure counts 2,147,483,647 of them): nothing to delete.
  if (KSObject* target = object->GetObject()) {
    const int32_t kind = target->GetKind();
    // Counts as success, since the caller's wish for no members is already met.
    if (kind == kKindTypedArrayPointer || kind == kKindStructuredPointer) return 0;
  }
  const bool pendingBefore = HasException();
  // Walks from the last entry to the first, so a deletion does not shift the entries still to be
  // visited. With three members the indices are 2, 1 and 0, and the count needs to be read only
  // once.
  for (int64_t i = object->GetElementCount() - 1; i >= 0; --i) {
    const char16_t* name = object->GetElementName(i);
    if (!name) continue;
    MSystem::SString kept(name);  // the deletion frees the entry's name
    ReleaseObject(object->DeleteMember(this, kept.GetString()));
    // The first deletion that raises ends the walk, so the members at lower indices remain. If an
    // exception was pending before the call, the walk goes on to the end and that exception stays.
    if (!pendingBefore && HasException()) {
      ClearException();
      return 1;
    }
  }
  return 0;
}

}  // namespace Kavren
