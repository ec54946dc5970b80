// Little-endian 32-bit fields of the sprite records on a stream, and how
// much of the stream is left, which bounds the counts read from it.
#pragma once
#include <cstdint>

#include "system/s_file_interface.h"

namespace MirelGL::sprite_io {

inline bool WriteU32(MSystem::SFileInterface* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return f->Write(b, 4) == 4;
}

inline bool ReadU32(MSystem::SFileInterface* f, uint32_t* v) {
  uint8_t b[4];
  if (f->Read(b, 4) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Bytes left in the stream; the largest value when it cannot tell.
inline uint64_t BytesLeft(MSystem::SFileInterface* f) {
  if (!f->IsSeekable()) return UINT64_MAX;
  const uint64_t length = f->GetLength();
  const uint64_t position = f->GetPosition();
  return position <= length ? length - position : 0;
}

}  // namespace MirelGL::sprite_io
