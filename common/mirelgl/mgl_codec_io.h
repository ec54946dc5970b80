// Byte helpers of the image codecs: exact reads and writes on a file and
// little-endian fields in a byte array.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"

namespace MirelGL::codec {

inline bool ReadExact(MSystem::SFileInterface* file, void* buffer, uint32_t bytes) {
  return file->Read(buffer, bytes) == bytes;
}
inline bool WriteExact(MSystem::SFileInterface* file, const void* data, uint32_t bytes) {
  return file->Write(data, bytes) == bytes;
}

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// The bytes left from the file's current position to its end; 0 for a
// file that cannot tell its length.
inline uint64_t BytesLeft(MSystem::SFileInterface* file) {
  if (!file->IsSeekable()) return 0;
  const uint64_t length = file->GetLength();
  const uint64_t position = file->GetPosition();
  return length > position ? length - position : 0;
}

}  // namespace MirelGL::codec
