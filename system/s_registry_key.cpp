/*
 * Wraps the platform's registry calls around one held handle: OpenKey or CreateKey sets it, the
 * value calls use it and CloseKey gives it back. The typed writes differ just in the type and size
 * they pass to SetValue. Integer reads go straight into a local variable, while reads of unknown
 * size ask for the size first and fetch the data second. The pending-operation pair converts
 * between nested groups of strings and one flat run of NUL-terminated text.
 */
#include "system/s_registry_key.h"

#include <cstring>

#include "system/zsl_stub.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SRegistryKey, "MSystem::SRegistryKey")

namespace {

constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";
constexpr uint32_t kNameUnits = 1024;
constexpr uint32_t kPresetSize = 256;

// Folds every failure code into 1, so callers learn that a call failed but not why.
int32_t Result(platform::RegistryResult r) { return r == platform::REG_OK ? 0 : 1; }

}  // namespace

SRegistryKey::~SRegistryKey() { CloseKey(); }

int32_t SRegistryKey::OpenKey(platform::HKEY parent, const char16_t* path, uint32_t access) {
  CloseKey();
  // The handle arrives in a local first, so a failed open leaves m_bOpen false and does not
  // overwrite m_hKey.
  platform::HKEY key;
  if (platform::RegOpenKey(parent, path, access, &key) != platform::REG_OK) return 1;
  m_hKey = key;
  m_bOpen = true;
  return 0;
}

int32_t SRegistryKey::CreateKey(platform::HKEY parent, const char16_t* path, uint32_t) {
  CloseKey();
  platform::HKEY key;
  if (platform::RegCreateKey(parent, path, platform::KEY_ALL_ACCESS, &key) != platform::REG_OK) return 1;
  m_hKey = key;
  m_bOpen = true;
  return 0;
}

void SRegistryKey::CloseKey() {
  // The flag makes a repeated call harmless: the destructor may follow an explicit CloseKey
  // without closing the handle twice.
  if (!m_bOpen) return;
  platform::RegCloseKey(m_hKey);
  m_bOpen = false;
}

int32_t SRegistryKey::DeleteKey(platform::HKEY parent, const char16_t* path) {
  return Result(platform::RegDeleteKey(parent, path));
}

// Names are added behind those already in the array. If the buffer cannot be allocated the array
// stays as it was, and the callers still return 0.
void SRegistryKey::Enumerate(SObjectArray<SString>& names, Names what) {
  auto* buffer = static_cast<char16_t*>(zsl_stub_malloc(kNameUnits * sizeof(char16_t)));
  if (!buffer) return;
  std::memset(buffer, 0, kNameUnits * sizeof(char16_t));
  for (uint32_t index = 0;; ++index) {
    // Set anew on each turn, because the call takes the buffer's room in length and leaves the
    // name's length there. Without this, a short name would shrink the room for the next one.
    uint32_t length = kNameUnits;
    uint32_t type = 0;
    const platform::RegistryResult r = what == Names::Keys
                                           ? platform::RegEnumKey(m_hKey, index, buffer, &length)
                                           : platform::RegEnumValue(m_hKey, index, buffer, &length, &type);
    // The end of the list and a real failure both stop the loop here, and the names found so far
    // are kept.
    if (r != platform::REG_OK) break;
    names.Add(new SString(buffer, static_cast<int32_t>(length)));
  }
  zsl_stub_free(buffer);
}

int32_t SRegistryKey::EnumKeys(SObjectArray<SString>& names) {
  Enumerate(names, Names::Keys);
  return 0;
}

int32_t SRegistryKey::EnumValues(SObjectArray<SString>& names) {
  Enumerate(names, Names::Values);
  return 0;
}

int32_t SRegistryKey::DeleteValue(const char16_t* name) { return Result(platform::RegDeleteValue(m_hKey, name)); }

int32_t SRegistryKey::SetValue(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  return Result(platform::RegSetValue(m_hKey, name, type, data, size));
}

int32_t SRegistryKey::WriteBinary(const char16_t* name, const void* data, uint32_t size) {
  return SetValue(name, platform::REG_BINARY, data, size);
}

int32_t SRegistryKey::WriteDWord(const char16_t* name, uint32_t value) {
  return SetValue(name, platform::REG_DWORD, &value, sizeof value);
}

int32_t SRegistryKey::WriteQWord(const char16_t* name, uint64_t value) {
  return SetValue(name, platform::REG_QWORD, &value, sizeof value);
}

int32_t SRegistryKey::WriteString(const char16_t* name, const char16_t* text) {
  if (!text) text = u"";
  // The closing NUL is counted, so "ab" is stored as 3 units, 6 bytes. A null text is stored like
  // an empty one, as a single NUL.
  const uint32_t units = SString::GetTextLength(text) + 1;
  return SetValue(name, platform::REG_SZ, text, units * sizeof(char16_t));
}

int32_t SRegistryKey::WriteDouble(const char16_t* name, double value) {
  // The 8 bytes are stored as they lie in memory; ReadDouble accepts a value of exactly that size
  // and otherwise gives its default.
  return SetValue(name, platform::REG_BINARY, &value, sizeof value);
}

uint32_t SRegistryKey::ReadBinary(const char16_t* name, SArray<unsigned char>& bytes) {
  uint32_t size = kPresetSize;
  // A failed size query is not final: the preset size is tried, and the second query decides the
  // result.
  if (platform::RegQueryValue(m_hKey, name, nullptr, nullptr, &size) != platform::REG_OK) size = kPresetSize;
  // The array only grows. An empty value read into an empty array returns 0, the same as a
  // failure.
  if (bytes.GetLength() < size) bytes.SetLength(size);
  uint32_t room = size;
  if (platform::RegQueryValue(m_hKey, name, nullptr, bytes.GetData(), &room) != platform::REG_OK) return 0;
  return bytes.GetLength();
}

uint32_t SRegistryKey::ReadDWord(const char16_t* name, uint32_t defaultValue) {
  uint32_t value = 0;
  uint32_t size = sizeof value;
  if (platform::RegQueryValue(m_hKey, name, nullptr, &value, &size) != platform::REG_OK) return defaultValue;
  return value;
}

uint64_t SRegistryKey::ReadQWord(const char16_t* name, uint64_t defaultValue) {
  uint64_t value = 0;
  uint32_t size = sizeof value;
  if (platform::RegQueryValue(m_hKey, name, nullptr, &value, &size) != platform::REG_OK) return defaultValue;
  return value;
}

double SRegistryKey::ReadDouble(const char16_t* name, double defaultValue) {
  SArray<unsigned char> bytes;
  // The array starts empty, so its length after the read is the value's size and can be compared
  // with 8.
  if (ReadBinary(name, bytes) != sizeof(double)) return defaultValue;
  double value;
  std::memcpy(&value, bytes.GetData(), sizeof value);
  return value;
}

bool SRegistryKey::QueryUnits(const char16_t* name, SArray<char16_t>& units, uint32_t& size) {
  size = kPresetSize;
  if (platform::RegQueryValue(m_hKey, name, nullptr, nullptr, &size) != platform::REG_OK) size = kPresetSize;
  // The two extra zeroed units put a NUL behind text stored without one, and cover an odd size: 7
  // bytes give 5 units, 10 bytes.
  units.SetLength(size / 2 + 2);
  std::memset(units.GetData(), 0, units.GetLength() * sizeof(char16_t));
  return platform::RegQueryValue(m_hKey, name, nullptr, units.GetData(), &size) == platform::REG_OK;
}

SString SRegistryKey::ReadString(const char16_t* name, uint32_t) {
  SArray<char16_t> units;
  uint32_t size = 0;
  if (!QueryUnits(name, units, size)) return SString();
  // The scan stops at the first NUL or at the end of the value, so "abc" is read in full whether
  // or not its NUL was stored.
  const uint32_t n = size / 2;
  uint32_t length = 0;
  while (length < n && units.GetData()[length] != 0) ++length;
  return SString(units.GetData(), static_cast<int32_t>(length));
}

int32_t SRegistryKey::ReadPendingFileRenameOperations(SPendingOperationList& list) {
  SArray<char16_t> units;
  uint32_t size = 0;
  if (!QueryUnits(kPendingValue, units, size)) return 1;
  const char16_t* run = units.GetData();
  const uint32_t n = size / 2;
  // Emptied only after the query succeeded, so a failed read leaves the caller's list unchanged.
  list.RemoveAll();
  // For a, NUL, b, NUL, NUL, c, NUL, NUL the outer loop makes two groups, {a, b} and {c}. A NUL
  // where a path would start closes the group, so one extra NUL at the end adds an empty group.
  for (uint32_t i = 0; i < n;) {
    auto* group = new SObjectArray<SString>;
    while (i < n && run[i] != 0) {
      uint32_t end = i;
      while (end < n && run[end] != 0) ++end;
      group->Add(new SString(run + i, static_cast<int32_t>(end - i)));
      // This may step past n when the last path has no NUL; both loop conditions then end the
      // parse.
      i = end + 1;
    }
    list.Add(group);
    ++i;  // past the NUL closing the group
  }
  return 0;
}

int32_t SRegistryKey::WritePendingFileRenameOperations(const SPendingOperationList& list) {
  SArray<char16_t> run;
  uint32_t length = 0;
  // Adds n units and a NUL behind the length units written so far; with n = 0 it adds the NUL
  // alone, which is how a group is closed.
  auto append = [&](const char16_t* text, uint32_t n) {
    run.SetLength(length + n + 1);
    if (n) std::memcpy(run.GetData() + length, text, n * sizeof(char16_t));
    run.GetData()[length + n] = 0;
    length += n + 1;
  };
  for (uint32_t g = 0; g < list.GetLength(); ++g) {
    const SObjectArray<SString>* group = list.GetAt(g);
    // A null group leaves no trace, while an empty one still writes its closing NUL and reads back
    // as an empty group.
    if (!group) continue;
    for (uint32_t s = 0; s < group->GetLength(); ++s) {
      const SString* text = group->GetAt(s);
      if (text) append(text->GetString(), text->GetTextLength());
    }
    append(nullptr, 0);
  }
  // The size is in bytes: the groups {a, b} and {c} make 8 units, 16 bytes. An empty list stores
  // an empty value and does not delete the old entry.
  return SetValue(kPendingValue, platform::REG_MULTI_SZ, length ? run.GetData() : nullptr, length * sizeof(char16_t));
}

}  // namespace MSystem
