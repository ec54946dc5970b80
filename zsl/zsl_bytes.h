// Little-endian fields of the engine's file formats, read and written byte
// by byte so that no layout or alignment of the host leaks into a file.
#pragma once
#include <cstdint>

inline uint16_t zslLoad16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t zslLoad32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
inline uint64_t zslLoad64(const void* p) {
  return zslLoad32(p) | uint64_t{zslLoad32(static_cast<const uint8_t*>(p) + 4)} << 32;
}
inline void zslStore16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void zslStore32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void zslStore64(void* p, uint64_t v) {
  zslStore32(p, static_cast<uint32_t>(v));
  zslStore32(static_cast<uint8_t*>(p) + 4, static_cast<uint32_t>(v >> 32));
}
