// MirelGL::S3DShaderBinaryLibrary: the cache of linked GL program binaries
// and its file.
//
// File (32-bit little-endian numbers; a string is a 32-bit count of UTF-16
// units, -1 for none, then the units without terminator):
//   version, identity count, identity records {kind, vendor, renderer,
//   version}, then binary records up to the end of the file, each a 16-byte
//   header {name units, header bytes, data bytes, option text units} and
//   the name, header bytes, data bytes and option text.
// The option text is key, NUL, value, NUL for every option. A binary
// record with an empty name or header, or with any count at or above
// 0x1000000, is not valid. Every operation takes the library's lock.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"
#include "system/s_string_keyed_array.h"

namespace MSystem {
class SInputStream;
class SOutputStream;
}

namespace MirelGL {

struct S3DShaderIdentity {
  uint32_t kind = 0;  // 1: the OpenGL implementation
  MSystem::SString vendor;
  MSystem::SString renderer;
  MSystem::SString version;
};

// One cached program: the shader's name, a 16-byte key {language (1 =
// GLSL), 0, driver binary format, 0}, the driver's bytes and text options.
struct S3DShaderBinary {
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  void SetName(const char16_t* text) { name = text ? text : u""; }
  void SetKeyAndData(const uint8_t key[16], const void* bytes, uint32_t length);
  const uint8_t* GetKey(uint32_t* length) const;
  const uint8_t* GetData(uint32_t* length) const;
  // The key's first word (0 without one).
  uint32_t GetKeyWord() const;

  const char16_t* GetAttribute(const char16_t* key, const char16_t* fallback) const;
  int64_t GetIntegerAttribute(const char16_t* key, int64_t fallback) const;
  void SetAttribute(const char16_t* key, const char16_t* text);
  // The value's decimal text, read as unsigned 64-bit.
  void SetIntegerAttribute(const char16_t* key, int64_t value);

  // One record: 0, or 1 for a cut or invalid one (the record is then
  // partly filled and to be dropped).
  uint32_t Read(MSystem::SInputStream* file);
  // 0, or 1 when any part could not be written whole.
  uint32_t Write(MSystem::SOutputStream* file);

  MSystem::SString name;
  MSystem::SArray<uint8_t> header;  // the key; its first word is the binary's kind
  MSystem::SArray<uint8_t> data;
  MSystem::SStringKeyedArray<MSystem::SString> options;
  MSystem::SString optionText;
  bool optionsChanged = false;  // the text is rebuilt before the next write
};

class S3DShaderBinaryLibrary {
 public:
  static constexpr uint32_t kMaxRecordCount = 0x1000000;

  S3DShaderBinaryLibrary() = default;
  ~S3DShaderBinaryLibrary() { Clear(); }
  S3DShaderBinaryLibrary(const S3DShaderBinaryLibrary&) = delete;
  S3DShaderBinaryLibrary& operator=(const S3DShaderBinaryLibrary&) = delete;

  // Reads a cache written for the version: 0, or 1 (and an empty cache)
  // for another version or a cut header or identity record. Binary records
  // are read until one is cut or not valid; those before it stay.
  uint32_t Load(MSystem::SInputStream* file, uint32_t version);
  // 0, or 1 on any short write; the modified flag stays set then, so the
  // next save tries again.
  uint32_t Save(MSystem::SOutputStream* file, uint32_t version);
  void Clear();

  // The kind-1 entry (the driver the binaries were made by), or null.
  S3DShaderIdentity* GetIdentityEntry();
  // Sets (or appends) the kind-1 entry; does not mark the cache modified.
  void SetIdentity(const char16_t* vendor, const char16_t* renderer, const char16_t* version);
  // The first binary of the name (null = empty) and key word, or -1.
  int32_t IndexOf(const char16_t* name, uint32_t keyWord);
  S3DShaderBinary* Find(const char16_t* name, uint32_t keyWord);
  // Takes the binary (replacing one of equal name and key word) and marks
  // the cache modified: 0; 1 for null, a binary without key or name, or
  // with a part too long for the file, which then stays the caller's.
  uint32_t Add(S3DShaderBinary* binary);
  // Drops every binary of key word 1 (GLSL); does not mark modified.
  void PurgeLanguage();
  bool IsEmpty();
  // At a context's set-up: drops the GLSL binaries when the kind-1 entry
  // names another driver, then records this one.
  void Reconcile(const MSystem::SString& vendor, const MSystem::SString& renderer, const MSystem::SString& version);

  static S3DShaderBinaryLibrary* GetGlobal();
  static void SetGlobal(S3DShaderBinaryLibrary* library);

  // The records, read while the caller holds the lock.
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  uint32_t GetIdentityCount() const { return m_identities.GetLength(); }
  uint32_t GetBinaryCount() const { return m_binaries.GetLength(); }
  const S3DShaderIdentity* GetIdentityAt(uint32_t i) const { return m_identities.GetAt(i); }
  const S3DShaderBinary* GetBinaryAt(uint32_t i) const { return m_binaries.GetAt(i); }
  bool IsModified() const { return m_modified; }
  // For a save whose file could not be put in place after Save.
  void MarkModified() { m_modified = true; }

 private:
  MSystem::SCriticalSection m_lock;
  MSystem::SArray<S3DShaderIdentity*> m_identities;
  MSystem::SArray<S3DShaderBinary*> m_binaries;
  bool m_modified = false;
};

// The OpenGL layer's current library; null without a cache file.
extern S3DShaderBinaryLibrary* g_pShaderBinaryLibrary;

// Writes a modified library to the file named by the settings key
// "vestrel\opengl\program_cache" (else "script\opengl\program_cache")
// with the version of "...program_ver" (decimal, 0 when absent): 0 when
// nothing needed writing or it was written, 1 when it could not be.
int32_t SaveProgramCacheFile(S3DShaderBinaryLibrary* library);
// False for a path of the plain file system that is a folder or a special
// file (FIFO, socket, device); true for a regular file, a missing one, or a
// path of another opener.
bool IsPlainFileOrAbsent(const char16_t* path);

}  // namespace MirelGL
