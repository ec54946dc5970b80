#include "common/mirelgl/mgl_object.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_object_read_gate.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"
#include "zsl/zsl_codepage.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLObject, "MirelGL::MGLObject")

MGLObject::ObjectCreatorPair* MGLObject::s_pFirstObjectCreatorPair = nullptr;
MGLObject::ObjectCreatorPair* MGLObject::s_pParkedObjectCreatorPairs = nullptr;

namespace {

// Unit by unit, unsigned, up to the first difference or the end of either
// text; a null text is empty.
int32_t CompareUnits(const char16_t* row, const char16_t* key) {
  if (!row) row = u"";
  if (!key) key = u"";
  for (;; ++row, ++key) {
    if (*row != *key || *row == 0) return static_cast<int32_t>(static_cast<uint16_t>(*row)) - static_cast<uint16_t>(*key);
  }
}

// True when the ANSI name, converted to UTF-16, is exactly key.
bool PairNameEquals(const char* ansi, const char16_t* key) {
  if (!ansi) return false;
  int32_t length = static_cast<int32_t>(std::strlen(ansi));
  int32_t count = zslConvertSJISToWide(ansi, length, nullptr, 0);
  std::vector<char16_t> scratch(static_cast<size_t>(count) + 1);
  count = zslConvertSJISToWide(ansi, length, scratch.data(), count);
  scratch[static_cast<size_t>(count)] = 0;
  if (!key) key = u"";
  for (int32_t i = 0; i < count; ++i)
    if (key[i] != scratch[static_cast<size_t>(i)]) return false;  // key's end differs too
  return key[count] == 0;
}

uint32_t LoadLE32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ReadWord(MSystem::SFileInterface* file, uint32_t* value) {
  unsigned char bytes[4];
  if (file->Read(bytes, 4) != 4) return false;
  *value = LoadLE32(bytes);
  return true;
}

bool WriteWord(MSystem::SFileInterface* file, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return file->Write(bytes, 4) == 4;
}

// Passes over the body of a record whose object could not be made, so that
// the next record is read from its start. A record with the placeholder
// length cannot be passed over.
void SkipBody(MSystem::SFileInterface* file) {
  uint32_t raw;
  if (!ReadWord(file, &raw)) return;
  int32_t length = static_cast<int32_t>(raw);
  if (length <= 0) return;
  if (file->IsSeekable()) {
    file->Seek(static_cast<int64_t>(file->GetPosition() + static_cast<uint64_t>(length)), 0);
    return;
  }
  unsigned char scratch[4096];
  for (uint32_t left = static_cast<uint32_t>(length); left > 0;) {
    uint32_t step = left < sizeof scratch ? left : static_cast<uint32_t>(sizeof scratch);
    uint32_t got = file->Read(scratch, step);
    if (got == 0) return;
    left -= got;
  }
}

}  // namespace

MGLObject::~MGLObject() = default;

MGLObject* MGLObject::Duplicate() { return nullptr; }
ZSLResult MGLObject::WriteData(MSystem::SFileInterface*) { return ZSL_SUCCESS; }
ZSLResult MGLObject::ReadData(MSystem::SFileInterface*) { return ZSL_SUCCESS; }
ZSLResult MGLObject::Reset() { return ZSL_SUCCESS; }

MGLObject::ObjectCreator MGLObject::RegisterObjectCreator(const char* className, ObjectCreator creator) {
  auto* pair = static_cast<ObjectCreatorPair*>(std::malloc(sizeof(ObjectCreatorPair)));
  if (!pair) return creator;
  pair->pszClassName = className;
  pair->pfnCreate = creator;
  pair->pfnFree = &std::free;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  pair->pNext = s_pFirstObjectCreatorPair;
  s_pFirstObjectCreatorPair = pair;
  return creator;
}

void MGLObject::RegisterClass(ZSLRuntimeClass& runtimeClass, ObjectCreator creator) {
  RegisterObjectCreator(runtimeClass.m_pszClassName, creator);
  runtimeClass.m_pfnCreateObject = creator;
  // Runs before main: no heap, the name converted on the stack.
  char16_t name[kMaxObjectClassNameUnits + 1];
  const char* ansi = runtimeClass.m_pszClassName;
  int32_t count = zslConvertSJISToWide(ansi, static_cast<int32_t>(std::strlen(ansi)), name, kMaxObjectClassNameUnits);
  name[count] = 0;
  if (BuiltinObjectCreator* row = FindBuiltinObjectCreator(name)) row->pfnCreate = creator;
}

namespace {

// The built-in rows by a key of their names, so that a lookup (one per
// record read) walks the name once and compares it in full with one row:
// open addressing over a power-of-two table of {key, row + 1} (row 0:
// empty), made at the first lookup from the constant table. The key mixes
// the length with the last four and the middle four units, which tell the
// class names apart where their long common prefixes do not.
constexpr uint32_t kBuiltinIndexSlots = 512;
static_assert(kBuiltinIndexSlots >= 2 * MGLObject::kBuiltinObjectCreators, "at most half full");

struct BuiltinSlot {
  uint32_t key;
  uint16_t row;  // row + 1
};

uint32_t NameKey(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  uint64_t tail = 0, middle = 0;
  if (n >= 4) {
    std::memcpy(&tail, text + n - 4, 8);
    std::memcpy(&middle, text + n / 2 - 2, 8);
  } else {
    std::memcpy(&tail, text, n * 2);
  }
  const uint64_t h = tail * 0x9E3779B97F4A7C15ull ^ (middle + n) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

}  // namespace

MGLObject::BuiltinObjectCreator* MGLObject::FindBuiltinObjectCreator(const char16_t* className) {
  static const std::array<BuiltinSlot, kBuiltinIndexSlots> index = [] {
    std::array<BuiltinSlot, kBuiltinIndexSlots> slots{};
    for (uint32_t row = 0; row < kBuiltinObjectCreators; ++row) {
      const char16_t* name = s_builtinObjectCreators[row].pwszClassName;
      const uint32_t key = NameKey(name ? name : u"");
      uint32_t i = key & (kBuiltinIndexSlots - 1);
      while (slots[i].row) i = (i + 1) & (kBuiltinIndexSlots - 1);
      slots[i] = {key, static_cast<uint16_t>(row + 1)};
    }
    return slots;
  }();
  if (!className) className = u"";
  const uint32_t key = NameKey(className);
  for (uint32_t i = key & (kBuiltinIndexSlots - 1); index[i].row; i = (i + 1) & (kBuiltinIndexSlots - 1)) {
    if (index[i].key != key) continue;
    BuiltinObjectCreator& row = s_builtinObjectCreators[index[i].row - 1];
    if (CompareUnits(row.pwszClassName, className) == 0) return &row;
  }
  return nullptr;
}

ZSLObject* MGLObject::CreateObjectByName(const char16_t* className) {
  if (const BuiltinObjectCreator* row = FindBuiltinObjectCreator(className); row && row->pfnCreate)
    return row->pfnCreate();
  ObjectCreator creator = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    for (const ObjectCreatorPair* p = s_pFirstObjectCreatorPair; p; p = p->pNext) {
      if (PairNameEquals(p->pszClassName, className)) {
        creator = p->pfnCreate;
        break;
      }
    }
  }
  // The creator runs outside the lock: constructors may take it themselves.
  return creator ? creator() : nullptr;
}

ZSLResult MGLObject::WriteObject(MGLObject* object, MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  MSystem::SString name;
  if (object) name.SetMultiByte(object->GetClassName());
  if (file->WriteString(name) != 0) return ZSL_FAILURE;
  if (!object) return ZSL_SUCCESS;

  uint64_t start = file->GetPosition();
  if (!WriteWord(file, kBodyLengthUnknown)) return ZSL_FAILURE;
  ZSLResult result = object->WriteData(file);
  uint64_t end = file->GetPosition();
  int64_t size = static_cast<int64_t>(end - start);
  if (static_cast<int64_t>(start) >= 0 && static_cast<int64_t>(end) >= 0 && size >= 4 && size < 0x80000000LL) {
    bool patched = false;
    if (file->Seek(static_cast<int64_t>(start), 0) == start)
      patched = WriteWord(file, static_cast<uint32_t>(size - 4));
    bool returned = file->Seek(static_cast<int64_t>(end), 0) == end;
    // A stream that cannot seek keeps the placeholder, which readers
    // accept; on one that can, a missed patch is a failure.
    if (result == ZSL_SUCCESS && file->IsSeekable() && (!patched || !returned)) result = ZSL_FAILURE;
  }
  return result;
}

namespace {
thread_local MGLObjectReadGate::ClassNameCheck t_pfnReadClassCheck = nullptr;
}  // namespace

MGLObjectReadGate::MGLObjectReadGate(ClassNameCheck check) : m_pfnPrevious(t_pfnReadClassCheck) {
  t_pfnReadClassCheck = check;
}

MGLObjectReadGate::~MGLObjectReadGate() { t_pfnReadClassCheck = m_pfnPrevious; }

MGLObjectReadGate::ClassNameCheck MGLObjectReadGate::Current() { return t_pfnReadClassCheck; }

MGLObject* MGLObject::ReadObject(MSystem::SFileInterface* file) {
  if (!file) return nullptr;
  // Nested records deeper than the limit read as nothing (bounded stack).
  static thread_local int32_t depth = 0;
  if (depth >= kMaxObjectNesting) return nullptr;
  struct Nesting {
    Nesting() { ++depth; }
    ~Nesting() { --depth; }
  } nesting;
  uint32_t raw;
  if (!ReadWord(file, &raw)) return nullptr;
  int32_t count = static_cast<int32_t>(raw);
  // No object, a null name and an overlong name alike: nothing more is read.
  if (count <= 0 || count > kMaxObjectClassNameUnits) return nullptr;
  char16_t name[kMaxObjectClassNameUnits + 1];
  uint32_t bytes = static_cast<uint32_t>(count) * 2;
  if (file->Read(name, bytes) != bytes) return nullptr;
  name[count] = 0;

  ZSLObject* created = t_pfnReadClassCheck && !t_pfnReadClassCheck(name) ? nullptr : CreateObjectByName(name);
  MGLObject* object = zsl_cast<MGLObject>(created);
  if (!object) {
    delete created;
    // Deliberately unlike the plain record reader: the unknown object's body
    // is passed over, so that it is not taken for the parent's next fields.
    SkipBody(file);
    return nullptr;
  }
  uint32_t length = kBodyLengthUnknown;
  if (!ReadWord(file, &length)) {
    delete object;
    return nullptr;
  }
  uint64_t position = file->GetPosition();
  if (object->ReadData(file) != ZSL_SUCCESS) {
    delete object;
    return nullptr;
  }
  int32_t bodyLength = static_cast<int32_t>(length);
  // A body read in part, or beyond its end, still leaves the stream at the
  // next record.
  if (bodyLength >= 0 && static_cast<int64_t>(position) >= 0)
    file->Seek(static_cast<int64_t>(position + static_cast<uint64_t>(bodyLength)), 0);
  return object;
}

void MGLObject::UnlinkObjectCreators() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!s_pFirstObjectCreatorPair) return;
  // Parked pairs of an earlier close (none, normally) go behind these.
  ObjectCreatorPair* last = s_pFirstObjectCreatorPair;
  while (last->pNext) last = last->pNext;
  last->pNext = s_pParkedObjectCreatorPairs;
  s_pParkedObjectCreatorPairs = s_pFirstObjectCreatorPair;
  s_pFirstObjectCreatorPair = nullptr;
}

void MGLObject::RelinkObjectCreators() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!s_pParkedObjectCreatorPairs) return;
  ObjectCreatorPair** tail = &s_pFirstObjectCreatorPair;
  while (*tail) tail = &(*tail)->pNext;
  *tail = s_pParkedObjectCreatorPairs;
  s_pParkedObjectCreatorPairs = nullptr;
}

void MGLObject::ReleaseObjectCreators() {
  RelinkObjectCreators();
  ObjectCreatorPair* p;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    p = s_pFirstObjectCreatorPair;
    s_pFirstObjectCreatorPair = nullptr;
  }
  while (p) {
    ObjectCreatorPair* next = p->pNext;
    if (p->pfnFree) p->pfnFree(p);
    p = next;
  }
}

}  // namespace MirelGL
