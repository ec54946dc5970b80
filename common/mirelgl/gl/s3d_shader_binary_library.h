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
}

namespace MirelGL {

struct S3DShaderIdentity {
  uint32_t kind = 0;  // 1: the OpenGL implementation
  MSystem::SString vendor;
  MSystem::SString renderer;
  MSystem::SString version;
};

struct S3DShaderBinary {
  MSystem::SString name;
  MSystem::SArray<uint8_t> header;  // its first word is the binary's kind
  MSystem::SArray<uint8_t> data;
  MSystem::SStringKeyedArray<MSystem::SString> options;
  MSystem::SString optionText;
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
  uint32_t LoadCache(MSystem::SInputStream* file, uint32_t version);
  void Clear();

  // The records, read while the caller holds the lock.
  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  uint32_t GetIdentityCount() const { return m_identities.GetLength(); }
  uint32_t GetBinaryCount() const { return m_binaries.GetLength(); }
  const S3DShaderIdentity* GetIdentityAt(uint32_t i) const { return m_identities.GetAt(i); }
  const S3DShaderBinary* GetBinaryAt(uint32_t i) const { return m_binaries.GetAt(i); }
  bool IsModified() const { return m_modified; }

 private:
  MSystem::SCriticalSection m_lock;
  MSystem::SArray<S3DShaderIdentity*> m_identities;
  MSystem::SArray<S3DShaderBinary*> m_binaries;
  bool m_modified = false;
};

// The OpenGL layer's current library; null without a cache file.
extern S3DShaderBinaryLibrary* g_pShaderBinaryLibrary;

}  // namespace MirelGL
