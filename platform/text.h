// The ANSI code page (932, Shift-JIS) at the boundary to the OS, which
// speaks UTF-8. Texts inside the engine are Shift-JIS bytes or UTF-16;
// everything handed to or taken from the OS goes through these.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Shift-JIS bytes (up to the terminator when length is npos) to UTF-8.
// Bytes that do not form a character become U+FFFD.
std::string AnsiToUtf8(const char* text, size_t length = std::string::npos);

// UTF-8 to Shift-JIS; characters without a Shift-JIS form become '?'.
std::string Utf8ToAnsi(const char* text, size_t length = std::string::npos);

// UTF-16 to UTF-8 and back; a character outside the BMP is one 4-byte
// sequence, unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length = std::u16string::npos);
std::u16string Utf8ToUtf16(const char* text, size_t length = std::string::npos);

// The code-page converter that the engine's own Shift-JIS tables provide.
// Until one is installed, the C library's CP932 converter is used.
struct AnsiCodePage {
  // Each returns the number of units written (at most capacity); with a null
  // output or capacity 0 it returns the number needed.
  size_t (*ansiToWide)(const char* in, size_t inLength, char16_t* out, size_t capacity);
  size_t (*wideToAnsi)(const char16_t* in, size_t inLength, char* out, size_t capacity);
  bool (*isLeadByte)(unsigned char byte);
};
void InstallAnsiCodePage(const AnsiCodePage* codePage);

std::u16string AnsiToWide(const char* text, size_t length = std::string::npos);
std::string WideToAnsi(const char16_t* text, size_t length = std::u16string::npos);
bool IsAnsiLeadByte(unsigned char byte);

}  // namespace platform
