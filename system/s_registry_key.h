// MSystem::SRegistryKey: one open registry key with typed reads and writes,
// subkey and value listings, and the list of file operations kept under
// "PendingFileRenameOperations" (groups of paths, stored as REG_MULTI_SZ:
// each path then a NUL, one more NUL closing each group). The list is only
// stored here; nothing acts on it when the program starts again.
//
// Results are 0 for success and 1 for failure unless an operation says
// otherwise. Value operations use the held handle without testing the open
// flag (a closed key fails in the registry). Reads never check the stored
// type. Callers keep the object on the stack; the destructor closes the key.
#pragma once
#include <cstdint>

#include "platform/registry.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MSystem {

// Groups of paths, each group an array of owned strings.
using SPendingOperationList = SObjectArray<SObjectArray<SString>>;

class SRegistryKey : public ZSLObject {
  ZSL_DECLARE_CLASS(SRegistryKey, ZSLObject)
 public:
  SRegistryKey() = default;
  ~SRegistryKey() override;
  SRegistryKey(const SRegistryKey&) = delete;
  SRegistryKey& operator=(const SRegistryKey&) = delete;

  // Both close any open key first, even when they then fail.
  int32_t OpenKey(platform::HKEY parent, const char16_t* path, uint32_t access);
  // Creates (or opens) path below parent with full access; the third
  // argument is not used.
  int32_t CreateKey(platform::HKEY parent, const char16_t* path, uint32_t unused = 0);
  void CloseKey();
  static int32_t DeleteKey(platform::HKEY parent, const char16_t* path);

  // Append the names found; always 0.
  int32_t EnumKeys(SObjectArray<SString>& names);
  int32_t EnumValues(SObjectArray<SString>& names);

  int32_t DeleteValue(const char16_t* name);
  int32_t SetValue(const char16_t* name, uint32_t type, const void* data, uint32_t size);
  int32_t WriteBinary(const char16_t* name, const void* data, uint32_t size);
  int32_t WriteDWord(const char16_t* name, uint32_t value);
  int32_t WriteQWord(const char16_t* name, uint64_t value);
  int32_t WriteString(const char16_t* name, const char16_t* text);
  int32_t WriteDouble(const char16_t* name, double value);

  // The array's length on success (a longer array keeps its other bytes),
  // 0 on failure.
  uint32_t ReadBinary(const char16_t* name, SArray<unsigned char>& bytes);
  uint32_t ReadDWord(const char16_t* name, uint32_t defaultValue);
  uint64_t ReadQWord(const char16_t* name, uint64_t defaultValue);
  double ReadDouble(const char16_t* name, double defaultValue);
  // An empty string without buffer when the value cannot be read.
  SString ReadString(const char16_t* name, uint32_t unused = 0);

  int32_t ReadPendingFileRenameOperations(SPendingOperationList& list);
  int32_t WritePendingFileRenameOperations(const SPendingOperationList& list);

  platform::HKEY GetHandle() const { return m_hKey; }
  bool IsOpen() const { return m_bOpen; }

 private:
  enum class Names { Keys, Values };
  void Enumerate(SObjectArray<SString>& names, Names what);
  // Queries a value's units into a buffer of size / 2 + 2 units (size
  // asked first, 256 when that fails); false when the second query fails.
  bool QueryUnits(const char16_t* name, SArray<char16_t>& units, uint32_t& size);

  platform::HKEY m_hKey = platform::HKEY(0);
  bool m_bOpen = false;
};

}  // namespace MSystem
