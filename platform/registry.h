// The registry: keys holding typed values, kept in text files.
//
// Files. The folder QUILLON_REGISTRY_DIR (default
// ${XDG_CONFIG_HOME:-~/.config}/quillon/registry) holds one file per root key,
// named after it (HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER.reg, ...), in the
// text form the registry editor exports and imports:
//
//   Windows Registry Editor Version 5.00        the first line, always
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\Game]    a key: root name, then path
//   @="unnamed value"                            the key's default value
//   "Name"="C:\\Games\\\"Q\""                    REG_SZ; only \\ and \" escape
//   "Count"=dword:0000002a                       REG_DWORD, 8 hex digits
//   "Big"=hex(b):2a,00,00,00,00,00,00,00         REG_QWORD, little-endian
//   "Blob"=hex:01,02,03,\                        REG_BINARY; a '\' at the end
//     04,05                                      continues the bytes below
//   "Path"=hex(2):25,00,41,00,25,00,00,00        REG_EXPAND_SZ, UTF-16LE bytes
//   "List"=hex(7):61,00,00,00,00,00              REG_MULTI_SZ, UTF-16LE bytes
//   "Raw"=hex(5):01,00,00,00                     any other type, number in hex;
//                                                also a REG_SZ that cannot be
//                                                one line of "text"
//   ; a comment                                  kept when the file is rewritten
//
// A key exists when it has a section or a section lies below it, so parents
// need no section of their own. Key and value names compare without ASCII
// case and keep the case they were created with. Files are written as UTF-8
// with LF line ends; UTF-8 (with or without a byte-order mark) and UTF-16LE
// with a byte-order mark are read, with CR LF or LF line ends. Key deletions
// ("[-...]") and value deletions ("=-") belong to import scripts, not to a
// store, and make a file unreadable.
//
// Rules that always hold:
//  - String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is held as UTF-16LE,
//    as the wide calls see it; the narrow calls convert names and string data
//    to and from the ANSI code page (Shift-JIS). Names are held as UTF-8.
//  - Every change is one read-modify-write of the whole file under an
//    exclusive flock on <root>.reg.lock: the file is read again under the
//    lock, and the new text goes to a temporary file in the same folder that
//    is fsynced and renamed over the old one. Readers see the old or the new
//    file, never a mix, and concurrent writers keep each other's values.
//    Unchanged lines are written back as they were read.
//  - A file that does not parse is never rewritten: reads and writes answer
//    REG_ERROR_CORRUPT, a debug line names the file, line and fault, and the
//    file stays as it is.
//  - A handle names a root, a path and an access mask; each call looks the key
//    up in the file again, so a key deleted meanwhile answers
//    REG_ERROR_KEY_DELETED.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// A key handle: one of the predefined roots, or an opened key.
enum HKEY : uintptr_t {
  HKEY_CLASSES_ROOT = 0x80000000,
  HKEY_CURRENT_USER = 0x80000001,
  HKEY_LOCAL_MACHINE = 0x80000002,
  HKEY_USERS = 0x80000003,
  HKEY_CURRENT_CONFIG = 0x80000005,
};

// Results, numbered as the system's error codes.
enum RegistryResult : int32_t {
  REG_OK = 0,
  REG_ERROR_FILE_NOT_FOUND = 2,     // missing key or value
  REG_ERROR_ACCESS_DENIED = 5,      // handle lacks the right; key has subkeys
  REG_ERROR_INVALID_HANDLE = 6,
  REG_ERROR_INVALID_PARAMETER = 87,
  REG_ERROR_BAD_PATHNAME = 161,     // subkey path with an empty component
  REG_ERROR_MORE_DATA = 234,        // buffer too small; the size says how much
  REG_ERROR_NO_MORE_ITEMS = 259,
  REG_ERROR_CORRUPT = 1009,         // the root's file does not parse
  REG_ERROR_CANT_READ = 1012,
  REG_ERROR_CANT_WRITE = 1013,
  REG_ERROR_KEY_DELETED = 1018,
};

enum RegistryAccess : uint32_t {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_CREATE_LINK = 0x0020,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_EXECUTE = 0x20019,
  KEY_ALL_ACCESS = 0xF003F,
};

enum RegistryType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_DWORD_BIG_ENDIAN = 5,
  REG_LINK = 6,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

// What RegCreateKey found.
enum RegistryDisposition : uint32_t {
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// Each call comes in a narrow form (Shift-JIS names and string data) and a
// wide form (UTF-16). A null or empty subkey path names the parent itself; a
// null or empty value name names the key's default value. Sizes are in bytes,
// names lengths in characters without the terminator.

// Opens the key, creating it and any missing parents. Creating needs
// KEY_CREATE_SUB_KEY on the parent.
RegistryResult RegCreateKey(HKEY parent, const char* subKey, uint32_t access, HKEY* key,
                            uint32_t* disposition = nullptr);
RegistryResult RegCreateKey(HKEY parent, const char16_t* subKey, uint32_t access, HKEY* key,
                            uint32_t* disposition = nullptr);
// Opens an existing key; REG_ERROR_FILE_NOT_FOUND when it is missing.
RegistryResult RegOpenKey(HKEY parent, const char* subKey, uint32_t access, HKEY* key);
RegistryResult RegOpenKey(HKEY parent, const char16_t* subKey, uint32_t access, HKEY* key);
// Closing a predefined root does nothing and succeeds.
RegistryResult RegCloseKey(HKEY key);
// Deletes a key with its values; a key with subkeys is refused
// (REG_ERROR_ACCESS_DENIED), and so is a root.
RegistryResult RegDeleteKey(HKEY parent, const char* subKey);
RegistryResult RegDeleteKey(HKEY parent, const char16_t* subKey);

// Needs KEY_SET_VALUE.
RegistryResult RegSetValue(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
RegistryResult RegSetValue(HKEY key, const char16_t* name, uint32_t type, const void* data, uint32_t size);
// Needs KEY_QUERY_VALUE. With null data, sets *size to the value's size.
// With data, *size is the buffer's size on entry and the value's size on
// return; a smaller buffer answers REG_ERROR_MORE_DATA and is left untouched.
// Type may be null.
RegistryResult RegQueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size);
RegistryResult RegQueryValue(HKEY key, const char16_t* name, uint32_t* type, void* data, uint32_t* size);
// Needs KEY_SET_VALUE.
RegistryResult RegDeleteValue(HKEY key, const char* name);
RegistryResult RegDeleteValue(HKEY key, const char16_t* name);

// The index-th subkey name (sorted without case) or value name (in file
// order), REG_ERROR_NO_MORE_ITEMS past the last. *length is the buffer's size
// in characters on entry (room for the terminator included) and the name's
// length on return; a short buffer answers REG_ERROR_MORE_DATA.
RegistryResult RegEnumKey(HKEY key, uint32_t index, char* name, uint32_t* length);
RegistryResult RegEnumKey(HKEY key, uint32_t index, char16_t* name, uint32_t* length);
RegistryResult RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* length, uint32_t* type);
RegistryResult RegEnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t* length, uint32_t* type);

// The file (UTF-8 path of the OS) that holds a root key; empty for a
// handle that is not a root. For messages that name where a key was sought.
std::string RegistryStoreFile(HKEY root);

}  // namespace platform
