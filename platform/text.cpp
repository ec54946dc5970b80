/*
 * Converts text between Shift-JIS, UTF-16 and UTF-8. UTF-16 is the hub: the Shift-JIS steps go
 * through the code page tables, the UTF-8 steps are worked out here bit by bit, and the direct
 * Shift-JIS to UTF-8 functions chain the two. The functions share no state, and a null text gives
 * an empty string.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>

#include "platform/codepage_932.h"

namespace platform {

namespace {

// Only npos looks for a terminator; with an explicit length, null characters inside the text are
// converted like others.
size_t Length(const char* text, size_t length) { return length == std::string::npos ? strlen(text) : length; }
size_t Length(const char16_t* text, size_t length) {
  if (length != std::u16string::npos) return length;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

// One pass into a buffer of the largest possible size: a byte gives at most
// one unit, a unit at most two bytes.
std::u16string AnsiToWide(const char* text, size_t length) {
  if (!text) return {};
  length = Length(text, length);
  std::u16string out(length, u'\0');
  auto n = SjisToUtf16(text, static_cast<ptrdiff_t>(length), out.data(), static_cast<ptrdiff_t>(out.size()));
  // The converter returns the number of units written, which is below the buffer size when
  // two-byte characters occur.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string WideToAnsi(const char16_t* text, size_t length) {
  if (!text) return {};
  length = Length(text, length);
  std::string out(2 * length, '\0');
  auto n = Utf16ToSjis(text, static_cast<ptrdiff_t>(length), out.data(), static_cast<ptrdiff_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool IsAnsiLeadByte(unsigned char byte) { return IsSjisLeadByte(byte); }

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  if (!text) return out;
  length = Length(text, length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which
      // is written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string out;
  if (!text) return out;
  length = Length(text, length);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  // Smallest value allowed for each count of continuation bytes. It rejects overlong forms: C0 80
  // decodes to 0, below 0x80.
  static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < length) {
    uint32_t c = s[i];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra == 0) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    // The loop condition keeps length at 1 or more, so length - 1 cannot wrap. E3 81 at the end of
    // the text needs two more bytes and has one, so it fails here.
    bool ok = extra > 0 && i + static_cast<size_t>(extra) <= length - 1;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    uint32_t v = ok ? (c & (0x3Fu >> extra)) : 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else v = (v << 6) | (s[i + k] & 0x3F);
    }
    // The test of ok must come first: extra is -1 for an invalid lead byte and must not index
    // kMin.
    if (!ok || v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      out.push_back(u'\xFFFD');
      // Only the lead byte is skipped, so the bytes after it are examined again: E3 41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (v >= 0x10000) {
      v -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
  }
  return out;
}

std::string AnsiToUtf8(const char* text, size_t length) {
  // ASCII is the same in both (paths mostly are): no conversion.
  if (text) {
    length = Length(text, length);
    // A Shift-JIS trail byte may be below 0x80, but its lead byte is not, so the scan stops before
    // any two-byte character.
    size_t i = 0;
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == length) return std::string(text, length);
  }
  std::u16string wide = AnsiToWide(text, length);
  return Utf16ToUtf8(wide.data(), wide.size());
}

std::string Utf8ToAnsi(const char* text, size_t length) {
  std::u16string wide = Utf8ToUtf16(text, length);
  return WideToAnsi(wide.data(), wide.size());
}

}  // namespace platform
