// Shift-JIS <-> UTF-16 conversion over the code page 932 converter tables
// (keyed or valued by Shift-JIS code, '?' in place of no mapping).
//
// The converters run without capacity checks over stretches of input whose
// worst-case output still fits: one unit per byte when decoding (so decoding
// needs no other check), two bytes per unit when encoding (the rest of the
// units are then checked one by one).
#include "platform/codepage_932.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

size_t MeasureWithTerminator(const char* text) { return strlen(text) + 1; }

size_t MeasureWithTerminator(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n + 1;
}

template <typename Char>
size_t InputLength(const Char* text, ptrdiff_t length) {
  if (!text) return 0;
  return length < 0 ? MeasureWithTerminator(text) : static_cast<size_t>(length);
}

// Decodes the character at in[i] (i < n) and advances i past it.
inline char16_t DecodeSjis(const unsigned char* in, size_t n, size_t& i) {
  unsigned code = in[i++];
  if (code >= 0x80 && IsSjisLeadByte(static_cast<unsigned char>(code)) && i < n && in[i] != 0) {
    code = code << 8 | in[i++];
  }
  return ConvertSjisToUnicode(static_cast<uint16_t>(code));
}

}  // namespace

ptrdiff_t SjisToUtf16(const char* text, ptrdiff_t length, char16_t* output, ptrdiff_t capacity) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t n = InputLength(text, length);
  size_t i = 0;
  size_t o = 0;
  if (!output) {
    while (i < n) {
      DecodeSjis(in, n, i);
      ++o;
    }
    return static_cast<ptrdiff_t>(o);
  }
  size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  // Every unit consumes at least one byte, so a stretch of room - o bytes
  // cannot overflow the output.
  while (i < n && o < room) {
    size_t end = i + std::min(n - i, room - o);
    while (i < end) output[o++] = DecodeSjis(in, n, i);
  }
  return static_cast<ptrdiff_t>(o);
}

ptrdiff_t Utf16ToSjis(const char16_t* text, ptrdiff_t length, char* output, ptrdiff_t capacity) {
  size_t n = InputLength(text, length);
  size_t i = 0;
  size_t o = 0;
  if (!output) {
    for (; i < n; ++i) o += ConvertUnicodeToSjis(text[i]) > 0xFF ? 2 : 1;
    return static_cast<ptrdiff_t>(o);
  }
  size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  // Both bytes are written for every character (the stretch leaves room for
  // two) and a single-byte one advances by one; the next character
  // overwrites the spare byte, so the last one goes through the checked loop.
  size_t fastEnd = n > 0 ? n - 1 : 0;
  while (i < fastEnd) {
    size_t stretch = std::min(fastEnd - i, (room - o) / 2);
    if (stretch == 0) break;
    for (size_t end = i + stretch; i < end; ++i) {
      uint32_t code = ConvertUnicodeToSjis(text[i]);
      uint32_t wide = (code + 0xFF00) >> 16;  // 1 for a double-byte code
      output[o] = static_cast<char>(code >> (8 * wide));
      output[o + 1] = static_cast<char>(code);
      o += 1 + wide;
    }
  }
  for (; i < n && o < room; ++i) {
    uint16_t code = ConvertUnicodeToSjis(text[i]);
    if (code > 0xFF) {
      output[o++] = static_cast<char>(code >> 8);
      if (o == room) break;  // the character is cut after its first byte
    }
    output[o++] = static_cast<char>(code);
  }
  return static_cast<ptrdiff_t>(o);
}

}  // namespace platform
