// ERegistryKey: one open registry key with typed reads and writes of its
// values, over the platform's registry store.
//
// Names and texts are Shift-JIS. Results are ZSLResult codes: 0 success, 1
// for any failure of the store. Reads return the caller's default when the
// value cannot be read. Value operations use the held handle as it is; on a
// key that is not open they fail (the store rejects the handle).
#pragma once
#include <cstdint>

#include "platform/registry.h"
#include "zsl/e_string.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"

// The registry's terms as the old layer's callers write them.
using platform::HKEY;
using platform::HKEY_CLASSES_ROOT;
using platform::HKEY_CURRENT_CONFIG;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::HKEY_USERS;
using platform::KEY_ALL_ACCESS;
using platform::KEY_READ;
using platform::KEY_WRITE;

class ERegistryKey : public ZSLObject {
  ZSL_DECLARE_CLASS(ERegistryKey, ZSLObject)

 public:
  ERegistryKey();
  ~ERegistryKey() override;
  ERegistryKey(const ERegistryKey&) = delete;
  ERegistryKey& operator=(const ERegistryKey&) = delete;

  // Both close any open key first, then open subKey of parent (creating it
  // and its parents with CreateKey).
  ZSLResult CreateKey(HKEY parent, const char* subKey, uint32_t access);
  ZSLResult OpenKey(HKEY parent, const char* subKey, uint32_t access);
  // A failed close leaves the key marked open, so the destructor tries again.
  ZSLResult CloseKey();
  static ZSLResult DeleteKey(HKEY parent, const char* subKey);
  ZSLResult DeleteValue(const char* name);

  ZSLResult WriteDWord(const char* name, uint32_t value);
  ZSLResult WriteQWord(const char* name, uint64_t value);
  // REG_SZ: the text and its terminating NUL; a null text is stored as "".
  ZSLResult WriteString(const char* name, const char* text);
  // REG_BINARY: the value's 8 bytes.
  ZSLResult WriteDouble(const char* name, double value);
  // REG_BINARY: size bytes from data.
  ZSLResult WriteBinary(const char* name, const void* data, uint32_t size);

  uint32_t ReadDWord(const char* name, uint32_t defaultValue);
  // A shorter stored value comes back zero-extended.
  uint64_t ReadQWord(const char* name, uint64_t defaultValue);
  // The value's text up to its first NUL, or a copy of the default.
  EString ReadString(const char* name, const char* defaultText);
  // The default unless the value is exactly 8 bytes.
  double ReadDouble(const char* name, double defaultValue);
  // Reads the value into buffer, which holds size bytes: the number of bytes
  // read, 0 on failure (a value longer than size fails).
  uint32_t ReadBinary(const char* name, void* buffer, uint32_t size);

  HKEY GetHandle() const { return m_hKey; }
  bool IsOpen() const { return m_flagOpen != 0; }

 private:
  HKEY m_hKey;
  uint32_t m_flagOpen;  // 1 while m_hKey is an open key
};
