// MirelGL::MGLDSFileSource: serves the bytes of an engine file to the media
// back end (its demuxer reads and seeks through it), so movies inside
// archives and other engine file systems can be played. The first 256 bytes
// are compared with the check bytes registered for byte-stream subtypes
// (HKEY_CLASSES_ROOT\Media Type\{stream major type}\{subtype}); every subtype
// that fits is offered, then the general type (the null GUID) last.
//
// All file access (seek then read) is one step under the file lock. Results
// are the graph's codes: kS_OK, kS_FALSE (a read cut at the end), kE_FAIL.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_registry_key.h"
#include "system/s_string.h"

namespace MirelGL {

struct MGLGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  bool operator==(const MGLGuid& other) const;
  bool IsNull() const { return *this == MGLGuid(); }
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  MSystem::SString ToString() const;
  // The same form, braces required, hex digits of either case; false for
  // anything else.
  static bool FromString(const char16_t* text, MGLGuid* guid);
};

// The major type of byte streams.
extern const MGLGuid kMediaTypeStream;

class MGLDSFileSource {
 public:
  static constexpr uint32_t kCheckBytes = 256;

  // Reads the first bytes of the file and detects its subtypes at once.
  MGLDSFileSource(MSystem::SFileInterface* file, bool ownsFile);
  ~MGLDSFileSource();
  MGLDSFileSource(const MGLDSFileSource&) = delete;
  MGLDSFileSource& operator=(const MGLDSFileSource&) = delete;

  // Reads length bytes at position. A length <= 0 or a position at or past
  // the end: kE_FAIL; a range past the end is cut (kS_FALSE) and *read
  // tells the bytes delivered; a failed or short read of the file: kE_FAIL.
  int32_t SyncRead(int64_t position, int32_t length, uint8_t* buffer, int32_t* read = nullptr);
  // A sample's byte range [start, stop) into a buffer of size bytes: as
  // SyncRead, the stop cut at the end (kS_FALSE); *actual = bytes read.
  int32_t SyncReadAligned(int64_t start, int64_t stop, uint8_t* buffer, int64_t size, int64_t* actual);
  int32_t Length(int64_t* total, int64_t* available);

  // The demuxer's callbacks: sequential reads from the adapter's own
  // position (bytes read, 0 at the end, -1 on an error), and seeks
  // (whence 0 start, 1 current, 2 end; the new position or -1).
  int32_t ReadPacket(uint8_t* buffer, int32_t size);
  int64_t SeekTo(int64_t offset, int32_t whence);

  // Appends every registered stream subtype the bytes fit, in registry
  // order; true when any fits.
  bool DetectStreamSubtypes(const uint8_t* bytes);
  // One subtype key: any of its check-byte values fits the bytes.
  static bool MatchCheckBytes(MSystem::SRegistryKey& key, const uint8_t* bytes);
  // One value text; exposed for tests of the text rules.
  static bool MatchCheckText(const char16_t* text, const uint8_t* bytes);

  const MSystem::SArray<MGLGuid>& GetOfferedTypes() const { return m_offered; }
  MSystem::SFileInterface* GetFile() const { return m_pFile; }

 private:
  MSystem::SFileInterface* m_pFile;
  bool m_bOwnsFile;
  MSystem::SCriticalSection m_csFile;
  MSystem::SArray<MGLGuid> m_offered;
  int64_t m_position = 0;  // the demuxer's read position
};

}  // namespace MirelGL
