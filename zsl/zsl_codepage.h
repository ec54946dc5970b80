// Japanese text conversion with the engine's own code-page tables: Shift-JIS,
// EUC-JP, UTF-8 and UTF-16, independent of the code page the OS is set to.
//
// Codes are 16-bit, high byte first. A JIS code is row * 256 + cell (row and
// cell 0x21..0x7E); a single-byte character is its own code.
//
// Converters return the number of output units (bytes or UTF-16 units).
// With a null output they only count. With an output a unit is stored only
// while fewer than capacity are stored; once the output is full nothing more
// is stored or counted, so the result never exceeds capacity. A length of -1
// converts up to and including the terminator (a null text is empty). A
// character without a mapping becomes '?'; malformed input never fails.
#pragma once
#include <cstdint>

#include "platform/codepage_932.h"

// Read-only two-level tables: 256 pages indexed by the high byte of the key,
// each 256 values indexed by the low byte; a null page or a 0 value is no
// mapping. zslJISToUnicode: JIS code or single byte -> UTF-16 unit;
// zslUnicodeToJIS: UTF-16 unit -> JIS code or single byte.
inline constexpr const auto& zslJISToUnicode = platform::g_jisToUnicode;
inline constexpr const auto& zslUnicodeToJIS = platform::g_unicodeToJis;

extern "C" {
// 0x81-0x9F and 0xE0-0xFC.
bool zslIsSJISLeadByte(uint8_t byte);
// Codes below 0x100 pass unchanged.
uint16_t zslSJISToJIS(uint16_t code);
uint16_t zslJISToSJIS(uint16_t code);
// 0x8Exx gives the half-width katakana byte xx; a low byte below 0xA0 passes
// unchanged; otherwise code & 0x7F7F.
uint16_t zslEUCToJIS(uint16_t code);
// Single bytes 0xA0-0xDF become 0x8E00 + byte, other bytes pass unchanged;
// double-byte codes become code | 0x8080.
uint16_t zslJISToEUC(uint16_t code);
// Table lookups; codes below 0x80 pass unchanged, -1 is no mapping.
int32_t zslJISToWide(uint16_t code);
int32_t zslWideToJIS(char16_t unit);

// A lead byte pairs with the next byte unless the text ends there or that
// byte is NUL; a lead byte left alone becomes '?'.
int32_t zslConvertSJISToWide(const char* text, int32_t length, char16_t* output, int32_t capacity);
// When only the first byte of a double-byte character fits, it is stored and
// counted and the output ends there.
int32_t zslConvertWideToSJIS(const char16_t* text, int32_t length, char* output, int32_t capacity);
// A byte >= 0x80 pairs with the next byte unless the text ends there or that
// byte is NUL; then it becomes the unit of its own value. Three-byte JIS X
// 0212 sequences are not recognised (0x8F and the next byte give '?').
int32_t zslConvertEUCToWide(const char* text, int32_t length, char16_t* output, int32_t capacity);
int32_t zslConvertWideToEUC(const char16_t* text, int32_t length, char* output, int32_t capacity);
// Lenient: a lead byte takes its continuation bytes whatever they are, up to
// the end of the text or a NUL. A value above 0xFFFF becomes a surrogate
// pair; with an output, the second half is stored only if there is room.
int32_t zslConvertUTF8ToWide(char16_t* output, int32_t capacity, const char* text, int32_t length);
// Every unit is encoded on its own, so a surrogate pair becomes two
// three-byte sequences; with an output a sequence may be cut at the end.
int32_t zslConvertWideToUTF8(const char16_t* text, int32_t length, char* output, int32_t capacity);
}
