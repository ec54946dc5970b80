#include "system/s_kana_conversion.h"

#include "system/s_string.h"

namespace MSystem {

namespace {

constexpr char16_t kHiraganaShift = 0x60;
constexpr char16_t kHalfWidthFirst = 0xFF61;
constexpr char16_t kHalfVoicedMark = 0xFF9E;
constexpr char16_t kHalfSemiVoicedMark = 0xFF9F;

// ハヒフヘホ first: the semi-voiced table is parallel to those five.
constexpr char16_t kBaseLetters[20] = {u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'カ', u'キ', u'ク', u'ケ', u'コ',
                                       u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ', u'チ', u'ツ', u'テ', u'ト'};
constexpr char16_t kVoicedLetters[20] = {u'バ', u'ビ', u'ブ', u'ベ', u'ボ', u'ガ', u'ギ', u'グ', u'ゲ', u'ゴ',
                                         u'ザ', u'ジ', u'ズ', u'ゼ', u'ゾ', u'ダ', u'ヂ', u'ヅ', u'デ', u'ド'};
constexpr char16_t kSemiVoicedLetters[5] = {u'パ', u'ピ', u'プ', u'ペ', u'ポ'};

// Entry i is the full-width form of the half-width unit U+FF61 + i.
constexpr char16_t kHalfWidthTable[] = u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノ"
                                       u"ハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
static_assert(sizeof(kHalfWidthTable) / sizeof(char16_t) == 63 + 1, "one entry per unit U+FF61-U+FF9F");

constexpr char16_t kSmallKana[] = u"ぁぃぅぇぉゃゅょっゎゕゖァィゥェォャュョッヮヵヶ";
constexpr char16_t kKanaMarks[] = u"ーヽヾ゛゜ゝゞ仝々";
constexpr char16_t kPunctuation[] = u",.:;、。，．・：；？！";
constexpr char16_t kBrackets[] = u"\"'()<>[]{}‘’“”（）〔〕［］｛｝〈〉《》「」『』【】";
static_assert(sizeof(kSmallKana) / 2 == 24 + 1 && sizeof(kKanaMarks) / 2 == 9 + 1 &&
              sizeof(kPunctuation) / 2 == 13 + 1 && sizeof(kBrackets) / 2 == 32 + 1);

template <size_t N>
int IndexIn(const char16_t (&table)[N], char16_t unit) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == unit) return static_cast<int>(i);
  return -1;
}

// The tables' letter counterpart of unit: unit is looked up as katakana in
// from and the entry of to at that place is given, in unit's script.
template <size_t N, size_t M>
char16_t MapLetter(char16_t unit, const char16_t (&from)[N], const char16_t (&to)[M]) {
  char16_t shift = IsHiragana(unit) ? kHiraganaShift : 0;
  char16_t katakana = static_cast<char16_t>(unit + shift);
  if (!IsKatakana(katakana)) return 0;
  int i = IndexIn(from, katakana);
  if (i < 0 || static_cast<size_t>(i) >= M) return 0;
  return static_cast<char16_t>(to[i] - shift);
}

template <size_t N>
bool IsIn(const char16_t (&table)[N], char16_t unit) {
  // The tables are text literals; their terminator is no member.
  return unit != 0 && IndexIn(table, unit) >= 0;
}

}  // namespace

char16_t HiraganaToKatakana(char16_t unit) { return IsHiragana(unit) ? unit + kHiraganaShift : unit; }

char16_t KatakanaToHiragana(char16_t unit) {
  return unit >= 0x30A1 && unit <= 0x30F6 ? unit - kHiraganaShift : unit;
}

char16_t RemoveVoicedMark(char16_t unit) { return MapLetter(unit, kVoicedLetters, kBaseLetters); }
char16_t RemoveSemiVoicedMark(char16_t unit) { return MapLetter(unit, kSemiVoicedLetters, kBaseLetters); }
char16_t AddVoicedMark(char16_t unit) { return MapLetter(unit, kBaseLetters, kVoicedLetters); }
char16_t AddSemiVoicedMark(char16_t unit) { return MapLetter(unit, kBaseLetters, kSemiVoicedLetters); }

char16_t ToHalfWidthChar(char16_t unit) {
  if (unit >= 0xFF01 && unit <= 0xFF5E) return unit - 0xFEE0;
  if (unit == 0x3000) return 0x20;
  int i = unit ? IndexIn(kHalfWidthTable, unit) : -1;
  return i < 0 ? 0 : static_cast<char16_t>(kHalfWidthFirst + i);
}

char16_t ToFullWidthChar(char16_t unit) {
  if (unit >= 0x21 && unit <= 0x7E) return unit + 0xFEE0;
  if (unit == 0x20) return 0x3000;
  if (IsHalfWidthKana(unit)) return kHalfWidthTable[unit - kHalfWidthFirst];
  return 0;
}

bool IsSmallKana(char16_t unit) { return IsIn(kSmallKana, unit); }
bool IsKanaMark(char16_t unit) { return IsIn(kKanaMarks, unit); }
bool IsPunctuationChar(char16_t unit) { return IsIn(kPunctuation, unit); }
bool IsBracketChar(char16_t unit) { return IsIn(kBrackets, unit); }

// In place: the output never runs ahead of the input, since each unit
// writes at most one and a joined mark writes none.
void SString::ToFullWidth() {
  uint32_t length = GetTextLength();
  if (length == 0) return;
  char16_t* units = GetBuffer(length);
  uint32_t out = 0;
  for (uint32_t j = 0; j < length; ++j) {
    char16_t c = units[j];
    char16_t b = ToFullWidthChar(c);
    if (!b) {
      units[out++] = c;
      continue;
    }
    if (j + 1 < length) {
      char16_t joined = units[j + 1] == kHalfVoicedMark       ? AddVoicedMark(b)
                        : units[j + 1] == kHalfSemiVoicedMark ? AddSemiVoicedMark(b)
                                                              : 0;
      if (joined) {
        b = joined;
        ++j;
      }
    }
    units[out++] = b;
  }
  ReleaseBuffer(static_cast<int32_t>(out));
}

// Two passes in place: the first converts every unit of one half-width
// unit and counts the k voiced and semi-voiced letters, which may become
// two units; the second runs over the text moved up by k, so writing never
// overtakes reading.
void SString::ToHalfWidth() {
  uint32_t length = GetTextLength();
  if (length == 0) return;
  char16_t* units = GetBuffer(length);
  uint32_t k = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (RemoveVoicedMark(units[i]) || RemoveSemiVoicedMark(units[i])) {
      ++k;
    } else if (char16_t half = ToHalfWidthChar(units[i])) {
      units[i] = half;
    }
  }
  if (k == 0) {
    ReleaseBuffer(static_cast<int32_t>(length));
    return;
  }
  if (uint64_t{length} + k >= UINT32_MAX) {  // no string can hold the result
    ReleaseBuffer(static_cast<int32_t>(length));
    return;
  }
  units = GetBuffer(length + k);
  for (uint32_t i = length; i-- > 0;) units[i + k] = units[i];
  uint32_t out = 0;
  for (uint32_t j = k; j < length + k; ++j) {
    char16_t c = units[j];
    char16_t base = RemoveVoicedMark(c);
    char16_t mark = kHalfVoicedMark;
    if (!base) {
      base = RemoveSemiVoicedMark(c);
      mark = kHalfSemiVoicedMark;
    }
    char16_t half = base ? ToHalfWidthChar(base) : 0;
    if (half) {
      units[out++] = half;
      units[out++] = mark;
    } else {
      units[out++] = c;
    }
  }
  ReleaseBuffer(static_cast<int32_t>(out));
}

}  // namespace MSystem
