// Value records in bytes and XML, and the bodies of member tables, arrays,
// references and pointers.
//
// Serialised data read back is outside input. Every record is read through
// a window that ends where the record (or the record around it) ends, so
// no body reader takes bytes of the next record; counts and lengths are
// checked against the bytes left before anything is sized by them; nesting
// stops at kMaxSerializedNesting (the deeper value reads as null). Only
// classes defined by script and the core value and container classes are
// instantiated by a reader: any other class named in the data reads null.
#include <algorithm>

#include "kavren/ks_array.h"
#include "kavren/ks_byte_image.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_object.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/thread.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace Kavren {

using MSystem::SFileInterface;
using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

// A read-only view of a file that ends at a given absolute position.
// Positions are those of the file below.
class KSRecordWindow : public SFileInterface {
  ZSL_DECLARE_CLASS(KSRecordWindow, SFileInterface)
 public:
  KSRecordWindow(SFileInterface* file, uint64_t end) : m_pFile(file), m_nEnd(end) {}

  uint64_t GetEnd() const { return m_nEnd; }

  SFileInterface* Duplicate() override { return nullptr; }
  bool IsSeekable() override { return m_pFile->IsSeekable(); }
  uint64_t GetLength() override { return m_nEnd; }
  uint64_t Seek(int64_t distance, int32_t method) override {
    const int64_t base = method == 1 ? static_cast<int64_t>(m_pFile->GetPosition())
                         : method == 2 ? static_cast<int64_t>(m_nEnd)
                                       : 0;
    int64_t target;
    if (__builtin_add_overflow(base, distance, &target)) target = distance < 0 ? 0 : INT64_MAX;
    if (target < 0) target = 0;
    if (static_cast<uint64_t>(target) > m_nEnd) target = static_cast<int64_t>(m_nEnd);
    return m_pFile->Seek(target, 0);
  }
  uint64_t GetPosition() override { return m_pFile->GetPosition(); }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const uint64_t position = m_pFile->GetPosition();
    if (position >= m_nEnd) return 0;
    const uint64_t left = m_nEnd - position;
    if (bytes > left) bytes = static_cast<uint32_t>(left);
    return m_pFile->Read(buffer, bytes);
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }

 private:
  SFileInterface* m_pFile;
  uint64_t m_nEnd;
};

SFILE_IMPLEMENT_NAMED_CLASS(KSRecordWindow, "Kavren::KSRecordWindow")

// Nesting of the records being written or read on this thread.
thread_local int32_t t_nSerialDepth = 0;

class SerialDepth {
 public:
  SerialDepth() : m_bRefused(++t_nSerialDepth > kMaxSerializedNesting ||
                             platform::GetStackRemaining() < kMinimumStackRemaining) {}
  ~SerialDepth() { --t_nSerialDepth; }
  SerialDepth(const SerialDepth&) = delete;
  SerialDepth& operator=(const SerialDepth&) = delete;
  bool IsRefused() const { return m_bRefused; }

 private:
  bool m_bRefused;
};

// The records left to the outermost write running on this thread. Writes
// nest only inside writes (a reader's constructor may start another
// outermost write, which gets a budget of its own).
thread_local int32_t t_nWriteNesting = 0;
thread_local int64_t t_nRecordsLeft = 0;

class WriteBudget {
 public:
  explicit WriteBudget(int64_t budget) {
    if (t_nWriteNesting++ == 0) t_nRecordsLeft = budget;
    m_bRefused = --t_nRecordsLeft < 0;
  }
  ~WriteBudget() { --t_nWriteNesting; }
  WriteBudget(const WriteBudget&) = delete;
  WriteBudget& operator=(const WriteBudget&) = delete;
  bool IsRefused() const { return m_bRefused; }

 private:
  bool m_bRefused;
};

bool WriteAll(SFileInterface* file, const void* bytes, uint32_t count) {
  return file && file->Write(bytes, count) == count;
}

bool ReadAll(SFileInterface* file, void* bytes, uint32_t count) {
  return file && file->Read(bytes, count) == count;
}

bool WriteU32(SFileInterface* file, uint32_t value) {
  uint8_t bytes[4];
  StoreLittleEndian(bytes, 4, value);
  return WriteAll(file, bytes, 4);
}

bool ReadU32(SFileInterface* file, uint32_t& value) {
  uint8_t bytes[4];
  if (!ReadAll(file, bytes, 4)) return false;
  value = static_cast<uint32_t>(LoadLittleEndian(bytes, 4));
  return true;
}

// n UTF-16 units, each little-endian.
bool WriteUnits(SFileInterface* file, const char16_t* units, uint32_t n) {
  uint8_t chunk[512];
  uint32_t done = 0;
  while (done < n) {
    const uint32_t step = std::min<uint32_t>(n - done, sizeof chunk / 2);
    for (uint32_t i = 0; i < step; ++i) StoreLittleEndian(chunk + 2 * i, 2, units[done + i]);
    if (!WriteAll(file, chunk, step * 2)) return false;
    done += step;
  }
  return true;
}

// A count of units, then the units (the form WriteString writes).
bool WriteName(SFileInterface* file, const SString& name) {
  const uint32_t n = name.GetTextLength();
  return WriteU32(file, n) && WriteUnits(file, name.GetString(), n);
}

// Reads the name a count gives; -1 is an empty name. A count whose units
// cannot lie in the bytes left fails before anything is allocated.
bool ReadName(SFileInterface* file, SString& name) {
  uint32_t raw = 0;
  if (!ReadU32(file, raw)) return false;
  const int32_t count = static_cast<int32_t>(raw);
  name = u"";
  if (count == -1 || count == 0) return true;
  if (count < 0 || uint64_t{static_cast<uint32_t>(count)} * 2 > KSObject::GetReadableBytes(file)) return false;
  char16_t* buffer = name.GetBuffer(static_cast<uint32_t>(count));
  if (!buffer) return false;
  uint8_t chunk[512];
  uint32_t done = 0;
  while (done < static_cast<uint32_t>(count)) {
    const uint32_t step = std::min<uint32_t>(static_cast<uint32_t>(count) - done, sizeof chunk / 2);
    if (!ReadAll(file, chunk, step * 2)) {
      name = u"";
      return false;
    }
    for (uint32_t i = 0; i < step; ++i) buffer[done + i] = static_cast<char16_t>(LoadLittleEndian(chunk + 2 * i, 2));
    done += step;
  }
  name.SetTextLength(static_cast<uint32_t>(count));
  return true;
}

// Classes a reader may instantiate: those defined by script (plain class
// objects; every native class is a class type of its own) and the core
// value and container classes, with every base of the class such a class
// too.
bool IsCoreClass(KSClass* cls) {
  return ks_cast<KSNumberClass>(cls) || ks_cast<KSIntegerClass>(cls) || ks_cast<KSBooleanClass>(cls) ||
         ks_cast<KSStringClass>(cls) || ks_cast<KSGenericArrayClass>(cls) || ks_cast<KSDynamicObjectClass>(cls) ||
         ks_cast<KSGenericHashMapClass>(cls) || ks_cast<KSFunctionClass>(cls) || ks_cast<KSExceptionClass>(cls) ||
         ks_cast<KSGenricObjectClass>(cls);
}

bool IsRestorableClass(KSClass* cls) {
  int32_t steps = 0;
  for (KSClass* c = cls; c; c = c->GetBaseClass()) {
    if (++steps > 4096) return false;
    if (c->GetRuntimeClass() != &KSClass::m_RuntimeClass && !IsCoreClass(c)) return false;
  }
  return cls != nullptr;
}

// The class a name gives: the machine's, else one visible from the
// calling scope (a script class). Looking up raises nothing.
KSClass* FindClassNamed(KSContext* context, const char16_t* name) {
  if (!context || !name || !*name) return nullptr;
  if (KSClass* cls = context->GetClassByPath(name)) return cls;
  if (context->HasException()) return nullptr;
  KSObject* found = context->FindVariable(name);
  if (context->HasException()) context->ClearException();
  KSObject* object = KSObject::TakeReferredObject(found);
  context->ReleaseObject(found);
  // A class lives in the machine until its reset: the borrowed pointer
  // outlasts this reference.
  KSClass* cls = ks_cast<KSClass>(object);
  context->ReleaseObject(object);
  return cls;
}

KSObject* NewInstanceOf(KSContext* context, KSClass* cls) {
  if (!cls || !IsRestorableClass(cls)) return nullptr;
  // A String's class makes no String of its own.
  if (ks_cast<KSStringClass>(cls)) return context->NewString(u"");
  if (ks_cast<KSBooleanClass>(cls)) return context->NewBoolean(0);
  KSObject* arguments = context->NewArray(KSArray::kGrowableLimit, nullptr);
  KSObject* instance = cls->NewInstance(context, arguments);
  context->ReleaseObject(arguments);
  return instance;
}

// A value whose type name is no plain name (a generic type such as
// "HashMap<Integer>") is written as this tag with the type in an attribute.
constexpr const char16_t* kTypedValueTag = u"typed";
constexpr const char16_t* kTypedValueClass = u"class";

// A type name written as the tag itself: ASCII letters, digits and '_', not
// beginning with a digit (every reader takes it as one word).
bool IsPlainTypeName(const char16_t* name) {
  if (!name || !*name || (*name >= u'0' && *name <= u'9')) return false;
  for (const char16_t* c = name; *c; ++c)
    if (!((*c >= u'a' && *c <= u'z') || (*c >= u'A' && *c <= u'Z') || (*c >= u'0' && *c <= u'9') || *c == u'_'))
      return false;
  return true;
}

SXMLDocument* AddChildElement(SXMLDocument* element, const char16_t* tag) {
  SXMLDocument* child = element->CreateElement();
  if (!child) return nullptr;
  element->AddChild(child);
  if (tag) child->SetTag(tag);
  return child;
}

SXMLDocument* FirstChildElement(SXMLDocument* element) {
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (child && child->GetTagType() == SXMLDocument::tagElement) return child;
  }
  return nullptr;
}

uint32_t CountChildElements(SXMLDocument* element) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (child && child->GetTagType() == SXMLDocument::tagElement) ++n;
  }
  return n;
}

SString NameOfClass(KSClass* cls) {
  SString name;
  if (cls) cls->GetFullName(name);
  return name;
}

// The member table forms shared by generic and dynamic objects.
int32_t WriteMembers(KSContext* context, SFileInterface* file, MSystem::SObjectArray<SString>& names,
                     MSystem::SPointerArray<KSObject>& values) {
  int32_t result = WriteU32(file, values.GetLength()) ? 0 : 1;
  for (uint32_t i = 0; i < values.GetLength(); ++i) {
    if (result == 0) {
      const SString* name = i < names.GetLength() ? names[i] : nullptr;
      if (!WriteName(file, name ? *name : SString()) || KSObject::WriteValue(values[i], context, file) != 0) result = 1;
    }
    KSObject::ReleaseValue(context, values[i]);
  }
  return result;
}

// A member value that cannot be written fails the table, so that a cycle
// or a value without XML form is not answered as written.
int32_t WriteMembersXML(KSContext* context, SXMLDocument* element, MSystem::SObjectArray<SString>& names,
                        MSystem::SPointerArray<KSObject>& values) {
  element->SetAttrInteger(u"count", values.GetLength());
  int32_t result = 0;
  for (uint32_t i = 0; i < values.GetLength(); ++i) {
    SXMLDocument* member = result == 0 ? AddChildElement(element, u"member") : nullptr;
    if (member) {
      const SString* name = i < names.GetLength() ? names[i] : nullptr;
      member->SetAttrString(u"id", name ? name->GetString() : u"");
      SXMLDocument* child = AddChildElement(member, nullptr);
      if (!child || KSObject::WriteValueElement(context, values[i], child) != 0) result = 1;
    } else {
      result = 1;
    }
    KSObject::ReleaseValue(context, values[i]);
  }
  return result;
}

// Reads the members, handing each (name, value) to store; 1 when the
// count or a name is short or cannot fit in the bytes left.
template <class Store>
int32_t ReadMembers(KSContext* context, SFileInterface* file, Store store) {
  uint32_t count = 0;
  if (!ReadU32(file, count)) return 1;
  // Each member takes at least a name count (4) and a record (5).
  if (uint64_t{count} * 9 > KSObject::GetReadableBytes(file)) return 1;
  SString name;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadName(file, name)) return 1;
    store(name, KSObject::ReadValue(context, file));
  }
  return 0;
}

template <class Store>
void ReadMembersXML(KSContext* context, SXMLDocument* element, Store store) {
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* member = element->GetChildAt(i);
    if (!member || member->GetTagType() != SXMLDocument::tagElement || member->GetTagName().Compare(u"member") != 0)
      continue;
    SString name = member->GetAttrString(u"id", u"");
    SXMLDocument* child = FirstChildElement(member);
    store(name, child ? KSObject::ReadValueElement(context, child) : nullptr);
  }
}

void GenericSnapshot(KSGenericObject::MemberTable& table, MSystem::SObjectArray<SString>& names,
                     MSystem::SPointerArray<KSObject>& values) {
  for (int32_t i = 0; i < table.GetCount(); ++i) {
    names.Add(new SString(table.GetNameAt(i)));
    values.Add(table.GetValueAt(i));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

uint64_t KSObject::GetReadableBytes(SFileInterface* file) {
  if (!file) return 0;
  const uint64_t position = file->GetPosition();
  const uint64_t end = file->GetLength();
  return end > position ? end - position : 0;
}

int32_t KSObject::WriteValue(KSObject* value, KSContext* context, SFileInterface* file) {
  if (!file) return 1;
  SerialDepth depth;
  WriteBudget budget(kMaxSerializedRecords);
  if (depth.IsRefused() || budget.IsRefused()) return 1;
  const uint64_t p0 = file->GetPosition();
  if (!WriteU32(file, 0)) {
    file->Seek(static_cast<int64_t>(p0), 0);
    return 1;
  }
  const uint64_t p1 = file->GetPosition();
  auto fail = [&](int32_t code) {
    file->Seek(static_cast<int64_t>(p1), 0);
    return code;
  };
  if (!value) {
    const uint8_t code = 255;
    if (!WriteAll(file, &code, 1)) return fail(1);
  } else {
    const int32_t kind = value->GetKind();
    uint8_t code;
    KSClass* cls = value->GetClass();
    if (kind >= 0 && kind <= kKindPointer)
      code = static_cast<uint8_t>(kind);
    else
      code = cls && (!context || cls != context->GetHashMapClass()) ? 14 : 13;
    if (!WriteAll(file, &code, 1)) return fail(1);
    if (code == 14 && !WriteName(file, NameOfClass(cls))) return fail(1);
    if (const int32_t result = value->SerializeObject(context, file)) return fail(result);
  }
  const uint64_t p2 = file->GetPosition();
  const uint64_t length = p2 - p1;
  if (length > 0xFFFFFFFFu) return fail(1);
  file->Seek(static_cast<int64_t>(p0), 0);
  const bool patched = WriteU32(file, static_cast<uint32_t>(length));
  file->Seek(static_cast<int64_t>(p2), 0);
  return patched ? 0 : fail(1);
}

KSObject* KSObject::ReadValue(KSContext* context, SFileInterface* file) {
  uint32_t length = 0;
  if (!context || !ReadU32(file, length)) return nullptr;
  const uint64_t p = file->GetPosition();
  // A length past the bytes left is held to them: the record cannot reach
  // into what encloses it.
  const uint64_t end = p + std::min<uint64_t>(length, GetReadableBytes(file));
  KSObject* object = nullptr;
  {
    SerialDepth depth;
    if (!depth.IsRefused()) {
      KSRecordWindow window(file, end);
      object = ReadValueBody(context, &window);
    }
  }
  file->Seek(static_cast<int64_t>(end), 0);
  return object;
}

KSObject* KSObject::ReadValueBody(KSContext* context, SFileInterface* file) {
  uint8_t code = 0;
  if (!context || !ReadAll(file, &code, 1)) return nullptr;
  KSObject* object = nullptr;
  switch (code) {
    case 0: object = context->NewNumber(0.0); break;
    case 1: object = context->NewInteger(0, 7); break;
    case 2: object = context->NewBoolean(0); break;
    case 3: object = context->NewString(u""); break;
    case 4: object = context->NewArray(KSArray::kGrowableLimit, nullptr); break;
    case 5: object = context->NewReference(nullptr); break;
    case 6: object = context->NewPointer(nullptr, nullptr); break;
    case 13: object = new KSDynamicObject(context->GetHashMapClass(), kKindDynamicObject); break;
    case 255: return nullptr;
    default: {
      SString name;
      if (!ReadName(file, name)) return nullptr;
      object = NewInstanceOf(context, FindClassNamed(context, name.GetString()));
      break;
    }
  }
  if (object) object->DeserializeObject(context, file);
  return object;
}

int32_t KSObject::WriteValueElement(KSContext* context, KSObject* value, SXMLDocument* element) {
  if (!element) return 1;
  WriteBudget budget(kMaxSerializedElements);
  if (budget.IsRefused()) return 1;
  if (!value) {
    element->SetTag(u"null");
    return 0;
  }
  SerialDepth depth;
  if (depth.IsRefused()) return 1;
  const char16_t* name = value->GetTypeName();
  if (!name || !*name) {
    element->SetTag(u"Object");
  } else if (IsPlainTypeName(name)) {
    element->SetTag(name);
  } else {
    // "HashMap<Integer>" is no XML name: the type goes in an attribute.
    element->SetTag(kTypedValueTag);
    element->SetAttrString(kTypedValueClass, name);
  }
  return value->SerializeToXML(context, element);
}

KSObject* KSObject::ReadValueElement(KSContext* context, SXMLDocument* element) {
  if (!context || !element || element->GetTagType() != SXMLDocument::tagElement) return nullptr;
  SerialDepth depth;
  if (depth.IsRefused()) return nullptr;
  // The type is the tag, or the attribute of a value whose type is no XML
  // name (files written before it took the attribute keep the tag form).
  const SString* typed = element->GetTagName().Compare(kTypedValueTag) == 0 ? element->GetAttribute(kTypedValueClass)
                                                                            : nullptr;
  const SString& tag = typed ? *typed : element->GetTagName();
  if (tag.Compare(u"null") == 0) return nullptr;
  KSObject* object = nullptr;
  if (KSClass* cls = FindClassNamed(context, tag.GetString()))
    object = NewInstanceOf(context, cls);
  else if (tag.Compare(u"Pointer") == 0)
    object = context->NewPointer(nullptr, nullptr);
  else if (tag.Compare(u"Reference") == 0)
    object = context->NewReference(nullptr);
  else if (tag.Compare(u"Boolean") == 0)  // a Boolean's type name; its class is "boolean"
    object = context->NewBoolean(0);
  if (object && object->DeserializeFromXML(context, element) != 0) {
    context->ReleaseObject(object);
    object = nullptr;
  }
  return object;
}

// ---------------------------------------------------------------------------
// Generic objects: a generic object reads over its members.

int32_t KSGenericObject::SerializeObject(KSContext* context, SFileInterface* file) {
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  GenericSnapshot(m_members, names, values);
  return WriteMembers(context, file, names, values);
}

int32_t KSGenericObject::SerializeToXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  GenericSnapshot(m_members, names, values);
  return WriteMembersXML(context, element, names, values);
}

int32_t KSGenericObject::DeserializeObject(KSContext* context, SFileInterface* file) {
  return ReadMembers(context, file, [&](const SString& name, KSObject* value) {
    KSObject::ReleaseValue(context, m_members.Set(context, name.GetString(), value));
  });
}

int32_t KSGenericObject::DeserializeFromXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  ReadMembersXML(context, element, [&](const SString& name, KSObject* value) {
    KSObject::ReleaseValue(context, m_members.Set(context, name.GetString(), value));
  });
  return 0;
}

// ---------------------------------------------------------------------------
// Dynamic objects: emptied first; each member gets a holder of its own.

int32_t KSDynamicObject::SerializeObject(KSContext* context, SFileInterface* file) {
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  Snapshot(names, values);
  return WriteMembers(context, file, names, values);
}

int32_t KSDynamicObject::SerializeToXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  Snapshot(names, values);
  return WriteMembersXML(context, element, names, values);
}

namespace {

void EmptyDynamic(KSContext* context, KSGenericObject::MemberTable& table) {
  MSystem::SPointerArray<KSObject> old;
  table.LockedTakeAll(old);
  for (uint32_t i = 0; i < old.GetLength(); ++i) KSObject::ReleaseValue(context, old[i]);
}

}  // namespace

int32_t KSDynamicObject::DeserializeObject(KSContext* context, SFileInterface* file) {
  EmptyDynamic(context, m_members);
  return ReadMembers(context, file, [&](const SString& name, KSObject* value) {
    KSObject::ReleaseValue(context, m_members.LockedSetPointer(context, name.GetString(), value));
  });
}

int32_t KSDynamicObject::DeserializeFromXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  EmptyDynamic(context, m_members);
  ReadMembersXML(context, element, [&](const SString& name, KSObject* value) {
    KSObject::ReleaseValue(context, m_members.LockedSetPointer(context, name.GetString(), value));
  });
  return 0;
}

// ---------------------------------------------------------------------------
// Arrays: element class name, limit, length, then the element records.

int32_t KSArray::SerializeObject(KSContext* context, SFileInterface* file) {
  if (!WriteName(file, NameOfClass(m_pElementClass))) return 1;
  if (!WriteU32(file, m_nLimit) || !WriteU32(file, GetCount())) return 1;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (WriteValue(m_elements[i], context, file) != 0) return 1;
  }
  return 0;
}

namespace {

// The element class and the array's class become those the name gives.
void TakeElementClass(KSContext* context, KSArray* array, uint32_t limit, KSClass* elementClass) {
  array->SetLimitAndElementClass(limit, elementClass);
  KSVirtualMachine* machine = context ? context->GetMachine() : nullptr;
  KSClass* cls = elementClass && machine ? machine->GetArrayClass(elementClass, 1) : nullptr;
  array->SetClass(cls ? cls : context ? context->GetArrayClass() : array->GetClass());
}

}  // namespace

int32_t KSArray::DeserializeObject(KSContext* context, SFileInterface* file) {
  SString name;
  if (!ReadName(file, name)) return 1;
  KSClass* elementClass = name.IsEmpty() || !context ? nullptr : context->GetClassByPath(name.GetString());
  uint32_t limit = 0, length = 0;
  if (!ReadU32(file, limit) || !ReadU32(file, length)) return 1;
  // Every element takes a record of at least 5 bytes.
  if (uint64_t{length} * 5 > GetReadableBytes(file) || length > kMaxArrayElements) return 1;
  ReleaseAll(context);
  TakeElementClass(context, this, limit, elementClass);
  for (uint32_t i = 0; i < length; ++i) {
    KSObject* value = ReadValue(context, file);
    if (value && elementClass && !elementClass->IsAssignable(value, 0)) {
      ReleaseValue(context, value);
      value = nullptr;
    }
    if (i < limit)
      Store(context, i, value);
    else
      ReleaseValue(context, value);
  }
  return 0;
}

int32_t KSArray::SerializeToXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  element->SetAttrInteger(u"limit", m_nLimit);
  if (m_pElementClass) {
    if (SXMLDocument* prototype = AddChildElement(element, u"prototype"))
      prototype->SetAttrString(u"class", NameOfClass(m_pElementClass).GetString());
  }
  SXMLDocument* elements = AddChildElement(element, u"elements");
  if (!elements) return 1;
  elements->SetAttrInteger(u"length", GetCount());
  for (uint32_t i = 0; i < GetCount(); ++i) {
    SXMLDocument* child = AddChildElement(elements, nullptr);
    if (!child || WriteValueElement(context, m_elements[i], child) != 0) return 1;
  }
  return 0;
}

int32_t KSArray::DeserializeFromXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  ReleaseAll(context);
  const int64_t limit = element->GetAttrInteger(u"limit", 0);
  KSClass* elementClass = nullptr;
  if (SXMLDocument* prototype = element->GetChildTag(SXMLDocument::tagElement, u"prototype")) {
    SString name = prototype->GetAttrString(u"class", u"");
    if (!name.IsEmpty() && context) elementClass = context->GetClassByPath(name.GetString());
  }
  const uint32_t clippedLimit = limit < 0 ? 0 : limit > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(limit);
  TakeElementClass(context, this, clippedLimit, elementClass);
  SXMLDocument* elements = element->GetChildTag(SXMLDocument::tagElement, u"elements");
  if (!elements) return 0;
  // The length is held to the elements actually present.
  const int64_t declared = elements->GetAttrInteger(u"length", 0);
  const uint32_t present = CountChildElements(elements);
  const uint32_t length = declared <= 0 ? 0 : declared < present ? static_cast<uint32_t>(declared) : present;
  uint32_t index = 0;
  for (uint32_t i = 0; i < elements->GetChildCount() && index < length; ++i) {
    SXMLDocument* child = elements->GetChildAt(i);
    if (!child || child->GetTagType() != SXMLDocument::tagElement) continue;
    KSObject* value = ReadValueElement(context, child);
    if (value && elementClass && !elementClass->IsAssignable(value, 0)) {
      ReleaseValue(context, value);
      value = nullptr;
    }
    if (index < clippedLimit)
      Store(context, index, value);
    else
      ReleaseValue(context, value);
    ++index;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// References and pointers: the target's record. A pointer's type is kept in
// XML only.

int32_t KSReference::SerializeObject(KSContext* context, SFileInterface* file) {
  KSObject* target = TakeReferredObject(this);
  const int32_t result = WriteValue(target, context, file);
  ReleaseValue(context, target);
  return result;
}

int32_t KSReference::DeserializeObject(KSContext* context, SFileInterface* file) {
  ReleaseValue(context, ExchangeTarget(ReadValue(context, file)));
  return 0;
}

int32_t KSReference::SerializeToXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  element->SetTag(u"Reference");
  KSObject* target = TakeReferredObject(this);
  SXMLDocument* child = AddChildElement(element, nullptr);
  const int32_t result = child ? WriteValueElement(context, target, child) : 1;
  ReleaseValue(context, target);
  return result;
}

int32_t KSReference::DeserializeFromXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  SXMLDocument* child = FirstChildElement(element);
  ReleaseValue(context, ExchangeTarget(child ? ReadValueElement(context, child) : nullptr));
  return 0;
}

int32_t KSPointer::SerializeToXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  KSObject* target = TakeReferredObject(this);
  element->SetTag(u"Pointer");
  if (m_pType) element->SetAttrString(u"type", NameOfClass(m_pType).GetString());
  SXMLDocument* child = AddChildElement(element, nullptr);
  const int32_t result = child ? WriteValueElement(context, target, child) : 1;
  ReleaseValue(context, target);
  return result;
}

int32_t KSPointer::DeserializeFromXML(KSContext* context, SXMLDocument* element) {
  if (!element) return 1;
  SString type = element->GetAttrString(u"type", u"");
  m_pType = type.IsEmpty() || !context ? nullptr : context->GetClassByPath(type.GetString());
  return KSReference::DeserializeFromXML(context, element);
}

}  // namespace Kavren
