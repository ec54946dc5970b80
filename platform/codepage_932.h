// Code page 932 (Shift-JIS), the ANSI code page, with the engine's own
// tables; the tables themselves are generated into codepage_932_tables.cpp.
//
// Codes are 16-bit, high byte first. A JIS code is row * 256 + cell with
// row and cell in 0x21..0x7E; a single-byte character is its own code. Every
// table has 256 pages indexed by the high byte of the key, each page 256
// values indexed by the low byte. In the two JIS tables a null page or a 0
// value is no mapping; below 0x80 a byte and a UTF-16 unit are the same
// character and need no lookup.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// JIS code or single byte -> UTF-16 unit.
extern const uint16_t* const g_jisToUnicode[256];
// UTF-16 unit -> JIS code or single byte.
extern const uint16_t* const g_unicodeToJis[256];
// The same mappings keyed or valued by Shift-JIS code (lead * 256 + trail,
// or a single byte) for the converters: every page is present, every trail
// byte of a lead byte has the entry that SjisToJis gives it, a key without
// a mapping reads '?' and key 0 reads 0.
extern const uint16_t* const g_sjisToUnicode[256];
extern const uint16_t* const g_unicodeToSjis[256];

inline uint16_t LookupJisToUnicode(uint16_t code) {
  const uint16_t* page = g_jisToUnicode[code >> 8];
  return page ? page[code & 0xFF] : 0;
}

inline uint16_t LookupUnicodeToJis(char16_t unit) {
  const uint16_t* page = g_unicodeToJis[unit >> 8];
  return page ? page[unit & 0xFF] : 0;
}

inline uint16_t ConvertSjisToUnicode(uint16_t code) { return g_sjisToUnicode[code >> 8][code & 0xFF]; }
inline uint16_t ConvertUnicodeToSjis(char16_t unit) { return g_unicodeToSjis[unit >> 8][unit & 0xFF]; }

constexpr bool IsSjisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Shift-JIS double-byte code -> JIS code; codes below 0x100 are unchanged.
constexpr uint16_t SjisToJis(uint16_t code) {
  if (code < 0x100) return code;
  uint32_t lead = code >> 8;
  uint32_t trail = code & 0xFF;
  trail -= trail >= 0x80;  // the trail range skips 0x7F
  uint32_t evenRow = trail >= 0x9E;
  uint32_t row = 2 * lead - (lead < 0xA0 ? 0xE1 : 0x161) + evenRow;
  uint32_t cell = trail - 0x1F - evenRow * 0x5E;
  return static_cast<uint16_t>((row & 0xFF) << 8 | (cell & 0xFF));
}

// JIS code -> Shift-JIS double-byte code; codes below 0x100 are unchanged.
constexpr uint16_t JisToSjis(uint16_t code) {
  if (code < 0x100) return code;
  uint32_t row = code >> 8;
  uint32_t cell = code & 0xFF;
  uint32_t lead = ((row - 0x21) >> 1) + 0x81 + (row >= 0x5F) * 0x40;
  uint32_t trail = cell + 0x7D - (row & 1) * 0x5E;  // odd rows: cell + 0x1F
  trail += trail >= 0x7F;
  return static_cast<uint16_t>((lead & 0xFF) << 8 | (trail & 0xFF));
}

// The converters return the number of units (bytes or UTF-16 units) of the
// result. With a null output they only count. With an output they store a
// unit only while fewer than capacity are stored; once it is full, nothing
// further is stored or counted, so the result never exceeds capacity. A
// negative length converts up to and including the terminator; a null text
// is empty. Characters without a mapping become '?'.
//
// Shift-JIS -> UTF-16. A lead byte pairs with the byte after it unless that
// is the end of the text or a NUL (so a terminator is never swallowed); a
// lead byte left alone becomes '?'.
ptrdiff_t SjisToUtf16(const char* text, ptrdiff_t length, char16_t* output, ptrdiff_t capacity);
// UTF-16 -> Shift-JIS, each unit on its own (a surrogate becomes '?'). When
// only the first byte of a double-byte character fits, it is stored and
// counted and the output ends there.
ptrdiff_t Utf16ToSjis(const char16_t* text, ptrdiff_t length, char* output, ptrdiff_t capacity);

}  // namespace platform
