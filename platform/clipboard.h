// The clipboard's plain text, over SDL's clipboard.
//
// The texts are UTF-16 inside and UTF-8 at SDL (platform/text.h: surrogate
// pairs are joined, unpaired surrogates and invalid UTF-8 become U+FFFD).
// SDL keeps one text format, so an empty text and no text look the same.
// The calls run on the UI thread (at once when made there), which is
// started as joysticks start it when it does not run; without video they
// fail. They call nothing but SDL there, so a caller holding an engine lock
// cannot deadlock with a thread waiting for that lock.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// True when the clipboard holds a non-empty text.
bool HasClipboardText();
// The text; false (text emptied) when there is none or no video.
bool GetClipboardText(std::u16string* text);
// Places the text (length units, or up to the terminator when length is
// npos; null is an empty text). False without video.
bool SetClipboardText(const char16_t* text, size_t length = std::u16string::npos);

// For tests: places bytes as they are, valid UTF-8 or not.
bool SetClipboardUtf8ForTest(const char* bytes);

}  // namespace platform
