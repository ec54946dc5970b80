// Text encodings of the system layer: wide text to bytes and back in five
// named encodings, the guess of an unlabelled text's encoding, Base64 (plain
// and a file-name form), hexadecimal text, C backslash escapes and the
// doubled-quote escape of comma-separated values.
//
// Every function replaces its output's content. A count of -1 (any negative
// count) means up to the terminating zero; a null input is an empty one.
// Decoders never read beyond the count given.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"

namespace MSystem {

enum : int32_t {
  encodingUnknown = -1,
  encodingShiftJIS = 0,
  encodingUTF8 = 1,
  encodingISO2022JP = 2,
  encodingEUCJP = 3,
  encodingUTF16 = 4,  // little-endian 16-bit units
};

// The name of codes 0-4, null for any other.
const char16_t* GetTextEncodingName(int32_t code);
// ASCII letters compared without case; -1 when no name matches.
int32_t FindTextEncoding(const char16_t* name);
// A guess from the bytes; -1 when undecided or bytes is null.
int32_t DetectTextEncoding(const void* bytes, int32_t count);

// Returns the byte count. Unknown codes are UTF-8. Unmappable characters
// become '?'.
int32_t EncodeText(SArray<unsigned char>& bytes, int32_t code, const char16_t* text, int32_t count = -1);
// Returns the unit count.
int32_t DecodeText(SString& text, int32_t code, const void* bytes, int32_t count);

// Units of the Base64 text of count bytes, and the most a text may hold
// (its length is passed on as a signed 32-bit count).
constexpr uint64_t Base64TextLength(uint32_t count) { return (uint64_t{count} + 2) / 3 * 4; }
inline constexpr uint64_t kMaxBase64TextUnits = 0x7FFFFFFF;
// RFC 4648 alphabet, '=' padding, no line breaks. Returns the text; null,
// with the text unchanged and nothing reserved, when the text of count
// bytes would be longer than kMaxBase64TextUnits.
const char16_t* EncodeBase64(SString& text, const void* bytes, uint32_t count);
// 0, or 1 for a character outside the alphabet or a group cut short (the
// bytes decoded before it are kept). White space may stand before each
// group; a padded group ends the text.
int32_t DecodeBase64(SArray<unsigned char>& bytes, const char16_t* text, int32_t count = -1);
// The forms with the arguments in the other order: encoding returns 0, or
// 1 when the text would be too long.
int32_t EncodeBase64(const void* bytes, uint32_t count, SString& text);
int32_t DecodeBase64(const char16_t* text, int32_t count, SArray<unsigned char>& bytes);
// Base64 with '+', '/' and '=' written as '.', ',' and '_'; null as
// EncodeBase64.
const char16_t* EncodeBase64FileName(SString& text, const void* bytes, uint32_t count);
int32_t DecodeBase64FileName(SArray<unsigned char>& bytes, const char16_t* text, int32_t count = -1);

// Two upper-case digits per byte, high half first. Returns 0.
int32_t EncodeHex(SString& text, const void* bytes, uint32_t count);
// count / 2 bytes; a unit that is no digit counts as 0. Returns 0.
int32_t DecodeHex(SArray<unsigned char>& bytes, const char16_t* text, int32_t count = -1);

// Returns 0. The string form escapes zero units inside the text too.
int32_t EncodeCLangString(SString& out, const char16_t* text);
int32_t EncodeCLangString(SString& out, const SString& text);
// 0, or 3 when an escape outside the table was met (it stays in the output).
int32_t DecodeCLangString(SString& out, const char16_t* text);
// Doubles every double quote; *needsQuotes tells whether the field must be
// enclosed in quotes (a control character, comma or quote in it). Returns 0.
int32_t EncodeCSVString(SString& out, const char16_t* text, bool* needsQuotes);
// Turns each doubled double quote into one, in place. Returns 0.
int32_t DecodeCSVString(SString& text);

}  // namespace MSystem
