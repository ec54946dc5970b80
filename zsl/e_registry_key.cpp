/*
 * Wraps one registry handle and turns the store's result codes into ZSLResult values or caller
 * defaults. CreateKey and OpenKey set m_hKey and m_flagOpen together, and CloseKey resets both.
 * The writers pass raw bytes with a type to the store; the readers go through Query, which reports
 * a byte count but no type, so they judge a value by its size alone.
 */
#include "zsl/e_registry_key.h"
#include "system/s_limits.h"

#include <cstring>

ZSL_IMPLEMENT_CLASS(ERegistryKey)

namespace {

ZSLResult ResultOf(platform::RegistryResult r) { return r == platform::REG_OK ? ZSL_SUCCESS : ZSL_FAILURE; }

// Reads the value into buffer (capacity bytes); the bytes read, or -1.
int64_t Query(HKEY key, const char* name, void* buffer, uint32_t capacity) {
  // size goes in as the room in buffer and comes back as the number of bytes read.
  uint32_t size = capacity;
  if (platform::RegQueryValue(key, name, nullptr, buffer, &size) != platform::REG_OK) return -1;
  // The 64-bit result holds any uint32_t size and still leaves -1 free for failure.
  return size;
}

}  // namespace

ERegistryKey::ERegistryKey() : m_hKey(HKEY{}), m_flagOpen(0) {}

ERegistryKey::~ERegistryKey() { CloseKey(); }

ZSLResult ERegistryKey::CreateKey(HKEY parent, const char* subKey, uint32_t access) {
  CloseKey();
  uint32_t disposition;
  platform::RegistryResult r = platform::RegCreateKey(parent, subKey, access, &m_hKey, &disposition);
  // The flag decides whether CloseKey later calls the store, so a failed create leaves nothing to
  // close.
  m_flagOpen = r == platform::REG_OK;
  return ResultOf(r);
}

ZSLResult ERegistryKey::OpenKey(HKEY parent, const char* subKey, uint32_t access) {
  CloseKey();
  platform::RegistryResult r = platform::RegOpenKey(parent, subKey, access, &m_hKey);
  m_flagOpen = r == platform::REG_OK;
  return ResultOf(r);
}

ZSLResult ERegistryKey::CloseKey() {
  // Closing a key that is not open succeeds without calling the store, so the openers and the
  // destructor can call this unconditionally.
  if (!m_flagOpen) return ZSL_SUCCESS;
  if (platform::RegCloseKey(m_hKey) != platform::REG_OK) return ZSL_FAILURE;
  m_flagOpen = 0;
  m_hKey = HKEY{};
  return ZSL_SUCCESS;
}

ZSLResult ERegistryKey::DeleteKey(HKEY parent, const char* subKey) {
  return ResultOf(platform::RegDeleteKey(parent, subKey));
}

ZSLResult ERegistryKey::DeleteValue(const char* name) { return ResultOf(platform::RegDeleteValue(m_hKey, name)); }

ZSLResult ERegistryKey::WriteDWord(const char* name, uint32_t value) {
  return ResultOf(platform::RegSetValue(m_hKey, name, platform::REG_DWORD, &value, 4));
}

ZSLResult ERegistryKey::WriteQWord(const char* name, uint64_t value) {
  return ResultOf(platform::RegSetValue(m_hKey, name, platform::REG_QWORD, &value, 8));
}

ZSLResult ERegistryKey::WriteString(const char* name, const char* text) {
  if (!text) text = "";
  // The NUL counts in the stored size: "abc" takes 4 bytes and a null text 1.
  return ResultOf(platform::RegSetValue(m_hKey, name, platform::REG_SZ, text,
                                        static_cast<uint32_t>(strlen(text) + 1)));
}

ZSLResult ERegistryKey::WriteDouble(const char* name, double value) {
  return ResultOf(platform::RegSetValue(m_hKey, name, platform::REG_BINARY, &value, 8));
}

ZSLResult ERegistryKey::WriteBinary(const char* name, const void* data, uint32_t size) {
  return ResultOf(platform::RegSetValue(m_hKey, name, platform::REG_BINARY, data, size));
}

uint32_t ERegistryKey::ReadDWord(const char* name, uint32_t defaultValue) {
  // Starting from 0 fills the bytes that a shorter value leaves unwritten; a stored value of 2
  // bytes still counts as read. One of 8 bytes does not fit and gives the default.
  uint32_t value = 0;
  return Query(m_hKey, name, &value, 4) < 0 ? defaultValue : value;
}

uint64_t ERegistryKey::ReadQWord(const char* name, uint64_t defaultValue) {
  uint64_t value = 0;
  return Query(m_hKey, name, &value, 8) < 0 ? defaultValue : value;
}

EString ERegistryKey::ReadString(const char* name, const char* defaultText) {
  // The first call passes no buffer and only learns the size. A value above the limit gives the
  // default before any memory is requested.
  uint32_t size = 0;
  if (platform::RegQueryValue(m_hKey, name, nullptr, nullptr, &size) != platform::REG_OK || size > MSystem::Limits::kMaxWholeBlockBytes)
    return EString(defaultText);
  EString text;
  // Room for the value and a NUL after it, zeroed so that a value stored
  // without its terminator still ends there.
  char* buffer = text.GetBuffer(size + 1);
  if (!buffer) return EString(defaultText);
  memset(buffer, 0, size + 1);
  // Passing size rather than size + 1 keeps the last zero byte out of the store's reach. If the
  // value has grown since its size was asked, it no longer fits and the default is returned.
  if (Query(m_hKey, name, buffer, size) < 0) {
    text.ReleaseBuffer(0);
    return EString(defaultText);
  }
  // -1 sets the length from the first NUL: "abc" stored with its terminator uses a buffer of 5
  // bytes, without it 4, and both give length 3.
  text.ReleaseBuffer(-1);
  return text;
}

double ERegistryKey::ReadDouble(const char* name, double defaultValue) {
  double value;
  // value has no initial content, so it is used only when all 8 bytes were filled.
  return Query(m_hKey, name, &value, 8) == 8 ? value : defaultValue;
}

uint32_t ERegistryKey::ReadBinary(const char* name, void* buffer, uint32_t size) {
  if (!buffer) return 0;  // a null buffer would only ask for the size
  int64_t read = Query(m_hKey, name, buffer, size);
  // A value with no bytes also gives 0, the same as a failure.
  return read < 0 ? 0 : static_cast<uint32_t>(read);
}
