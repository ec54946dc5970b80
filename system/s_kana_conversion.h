// Kana and character-width conversion on UTF-16 units: hiragana and
// katakana, voiced and semi-voiced marks, full-width and half-width forms,
// and the character classes of Japanese text. Every function takes and
// returns one unit; 0 means there is no such form.
//
// The tables hold katakana only: a hiragana argument (U+3041-U+3096) is
// looked up as its katakana (+0x60) and the result turned back (-0x60).
// The half-width forms are U+FF61-U+FF9F, in the order of the half-width
// table; U+FF9E and U+FF9F are the half-width voiced and semi-voiced marks.
// SString::ToFullWidth and SString::ToHalfWidth convert whole strings.
#pragma once
#include <cstdint>

namespace MSystem {

char16_t HiraganaToKatakana(char16_t unit);
char16_t KatakanaToHiragana(char16_t unit);
char16_t RemoveVoicedMark(char16_t unit);
char16_t RemoveSemiVoicedMark(char16_t unit);
char16_t AddVoicedMark(char16_t unit);
char16_t AddSemiVoicedMark(char16_t unit);
char16_t ToHalfWidthChar(char16_t unit);
char16_t ToFullWidthChar(char16_t unit);

bool IsSmallKana(char16_t unit);
bool IsKanaMark(char16_t unit);
bool IsPunctuationChar(char16_t unit);
bool IsBracketChar(char16_t unit);
inline bool IsHiragana(char16_t unit) { return unit >= 0x3041 && unit <= 0x3096; }
inline bool IsKatakana(char16_t unit) { return unit >= 0x30A1 && unit <= 0x30FA; }
inline bool IsHalfWidthKana(char16_t unit) { return unit >= 0xFF61 && unit <= 0xFF9F; }

}  // namespace MSystem
