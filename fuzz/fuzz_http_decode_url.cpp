// Arbitrary UTF-16 units percent-decoded, and encoded and decoded again:
// valid text (no lone surrogate) must come back unchanged, except that a
// leading U+FEFF is read as the UTF-8 byte-order mark and dropped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/s_http_file_interface.h"

using namespace MSystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t n = static_cast<uint32_t>(size / 2);
  SString text;
  char16_t* units = text.GetBuffer(n);
  if (n) std::memcpy(units, data, n * 2);
  text.ReleaseBuffer(static_cast<int32_t>(n));
  for (uint32_t i = 0; i < text.GetTextLength(); ++i)
    if (text.GetCharAt(i) == 0) text.SetCharAt(i, u'%');
  SString decoded, encoded, back;
  SHttpFileInterface::DecodeURL(decoded, text.GetString());
  SHttpFileInterface::EncodeURL(encoded, text.GetString());
  SHttpFileInterface::DecodeURL(back, encoded.GetString());
  bool valid = text.GetCharAt(0) != 0xFEFF;
  for (uint32_t i = 0; i < text.GetTextLength() && valid; ++i) {
    char16_t c = text.GetCharAt(i);
    if (SString::IsHighSurrogate(c) && SString::IsLowSurrogate(text.GetCharAt(i + 1))) ++i;
    else if (SString::IsHighSurrogate(c) || SString::IsLowSurrogate(c)) valid = false;
  }
  if (valid && back != text) std::abort();
  return 0;
}
