// The ANSI code page (932, Shift-JIS) at the boundary to the OS, which
// speaks UTF-8. Texts inside the engine are Shift-JIS bytes or UTF-16;
// everything handed to or taken from the OS goes through these.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Shift-JIS bytes (up to the terminator when length is npos) to UTF-8.
// Bytes that do not form a character become '?'.
std::string AnsiToUtf8(const char* text, size_t length = std::string::npos);

// UTF-8 to Shift-JIS; characters without a Shift-JIS form become '?'.
std::string Utf8ToAnsi(const char* text, size_t length = std::string::npos);

// UTF-16 to UTF-8 and back; a character outside the BMP is one 4-byte
// sequence, unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length = std::u16string::npos);
std::u16string Utf8ToUtf16(const char* text, size_t length = std::string::npos);

// Shift-JIS bytes and UTF-16 through the engine's code page 932 tables;
// characters without a mapping become '?'.
std::u16string AnsiToWide(const char* text, size_t length = std::string::npos);
std::string WideToAnsi(const char16_t* text, size_t length = std::u16string::npos);
// The Shift-JIS lead-byte test (0x81-0x9F, 0xE0-0xFC).
bool IsAnsiLeadByte(unsigned char byte);

}  // namespace platform
