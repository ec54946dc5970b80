// Checked little-endian reads and writes of the bone, pose and cloth
// streams: every helper answers false on a short read or write, and a
// length read from the stream is refused when it names more bytes than the
// stream has left.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "zsl/e_string.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_file_object.h"

namespace e3d_stream {

inline uint64_t Remaining(ZSLFileObject* file) {
  const uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
  return length > at ? length - at : 0;
}
inline bool GetBytes(ZSLFileObject* file, void* data, uint32_t n) { return !n || file->Read(data, n) == n; }
inline bool PutBytes(ZSLFileObject* file, const void* data, uint32_t n) { return !n || file->Write(data, n) == n; }
inline bool Get32(ZSLFileObject* file, uint32_t* v) {
  uint8_t b[4];
  if (!GetBytes(file, b, 4)) return false;
  *v = zslLoad32(b);
  return true;
}
inline bool Put32(ZSLFileObject* file, uint32_t v) {
  uint8_t b[4];
  zslStore32(b, v);
  return PutBytes(file, b, 4);
}
inline bool GetFloat(ZSLFileObject* file, float* f) {
  uint32_t v;
  if (!Get32(file, &v)) return false;
  memcpy(f, &v, 4);
  return true;
}
inline bool PutFloat(ZSLFileObject* file, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return Put32(file, v);
}
inline bool GetFloats(ZSLFileObject* file, float* f, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!GetFloat(file, f + i)) return false;
  return true;
}
inline bool PutFloats(ZSLFileObject* file, const float* f, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!PutFloat(file, f[i])) return false;
  return true;
}
// {length in units, units}; a length past the stream's end is refused.
inline bool GetName(ZSLFileObject* file, EWideString* name) {
  uint32_t units;
  if (!Get32(file, &units) || uint64_t{units} * 2 > Remaining(file)) return false;
  std::u16string text(units, u'\0');
  if (!GetBytes(file, text.data(), units * 2)) return false;
  *name = EWideString(text.c_str(), static_cast<int32_t>(units));
  return true;
}
inline bool PutName(ZSLFileObject* file, const EWideString& name) {
  const uint32_t units = name.GetLength();
  return Put32(file, units) && PutBytes(file, name.GetString(), units * 2);
}
// Exact equality of code units (a null or empty text equals an empty name).
inline bool SameName(const EWideString& a, const EWideString& b) {
  return a.GetLength() == b.GetLength() && memcmp(a.GetString(), b.GetString(), 2 * size_t(a.GetLength())) == 0;
}

}  // namespace e3d_stream
