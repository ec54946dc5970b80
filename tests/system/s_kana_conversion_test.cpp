/*
 * Checks kana conversion on two levels: functions that map or classify one UTF-16 unit, and
 * SString's ToFullWidth and ToHalfWidth, which work on whole texts and may change their length.
 * Hand-picked cases fix the edges of the tables, and loops over whole ranges then show that the
 * mappings undo each other and that the classes hold no extra members.
 */
#include "system/s_kana_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/s_string.h"

namespace s_kana_conversion_test {

using namespace MSystem;

// Converts in place and copies out by length, so a U+0000 inside the text is carried through and
// compared as well.
std::u16string Full(const std::u16string& text) {
  SString s(text.c_str(), static_cast<int32_t>(text.size()));
  s.ToFullWidth();
  return std::u16string(s.GetString(), s.GetTextLength());
}

std::u16string Half(const std::u16string& text) {
  SString s(text.c_str(), static_cast<int32_t>(text.size()));
  s.ToHalfWidth();
  return std::u16string(s.GetString(), s.GetTextLength());
}

TEST(KanaConversionTest, PerUnitFunctions) {
  // The mark and width functions answer 0 when there is no counterpart, so ウ takes no voiced mark
  // and ヴ gives none up. The two script conversions return such a unit unchanged instead, as with
  // ゝ, ヷ and A.
  const struct {
    char16_t (*function)(char16_t);
    char16_t in, out;
  } cases[] = {
      {HiraganaToKatakana, u'ぁ', u'ァ'},      {HiraganaToKatakana, u'ゖ', u'ヶ'},
      {HiraganaToKatakana, u'ゝ', u'ゝ'},      {HiraganaToKatakana, u'A', u'A'},
      {KatakanaToHiragana, u'ヶ', u'ゖ'},      {KatakanaToHiragana, u'ヷ', u'ヷ'},
      {KatakanaToHiragana, u'ア', u'あ'},
      {AddVoicedMark, u'は', u'ば'},           {AddVoicedMark, u'ト', u'ド'},
      {AddVoicedMark, u'ウ', 0},               {AddVoicedMark, u'ガ', 0},
      {AddSemiVoicedMark, u'カ', 0},           {AddSemiVoicedMark, u'ホ', u'ポ'},
      {AddSemiVoicedMark, u'ひ', u'ぴ'},
      {RemoveVoicedMark, u'ヴ', 0},            {RemoveVoicedMark, u'ヂ', u'チ'},
      {RemoveVoicedMark, u'ぶ', u'ふ'},        {RemoveVoicedMark, u'カ', 0},
      {RemoveVoicedMark, u'A', 0},             {RemoveVoicedMark, 0, 0},
      {RemoveSemiVoicedMark, u'ぽ', u'ほ'},    {RemoveSemiVoicedMark, u'バ', 0},
      {ToHalfWidthChar, 0x3000, 0x20},         {ToHalfWidthChar, u'Ａ', u'A'},
      {ToHalfWidthChar, u'～', u'~'},          {ToHalfWidthChar, u'。', 0xFF61},
      {ToHalfWidthChar, u'ヲ', 0xFF66},        {ToHalfWidthChar, u'ン', 0xFF9D},
      {ToHalfWidthChar, u'゛', 0xFF9E},        {ToHalfWidthChar, u'゜', 0xFF9F},
      {ToHalfWidthChar, u'あ', 0},             {ToHalfWidthChar, u'ガ', 0},
      {ToHalfWidthChar, u'ヮ', 0},             {ToHalfWidthChar, 0, 0},
      {ToFullWidthChar, 0x7E, 0xFF5E},         {ToFullWidthChar, 0x7F, 0},
      {ToFullWidthChar, 0x21, 0xFF01},         {ToFullWidthChar, 0x20, 0x3000},
      {ToFullWidthChar, 0x1F, 0},              {ToFullWidthChar, 0xFF61, u'。'},
      {ToFullWidthChar, 0xFF70, u'ー'},        {ToFullWidthChar, 0xFF9F, u'゜'},
      {ToFullWidthChar, 0xFF60, 0},            {ToFullWidthChar, 0xFFA0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.function(c.in), c.out) << std::hex << int(c.in);
}

TEST(KanaConversionTest, TablesAreInverse) {
  // Covers the 63 half-width units from 0xFF61 to 0xFF9F. A unit without a full-width form would
  // come back as 0 and fail here.
  for (char16_t half = 0xFF61; half <= 0xFF9F; ++half) EXPECT_EQ(ToHalfWidthChar(ToFullWidthChar(half)), half);
  for (char16_t ascii = 0x20; ascii <= 0x7E; ++ascii) EXPECT_EQ(ToHalfWidthChar(ToFullWidthChar(ascii)), ascii);
  // Every voiced letter goes back and forth, in both scripts.
  int voiced = 0, semiVoiced = 0;
  // One range spans both scripts, from ぁ to ヺ. A result of 0 means the letter carries no such
  // mark, and it is skipped.
  for (char16_t u = 0x3041; u <= 0x30FA; ++u) {
    if (char16_t base = RemoveVoicedMark(u)) {
      ++voiced;
      EXPECT_EQ(AddVoicedMark(base), u);
    }
    if (char16_t base = RemoveSemiVoicedMark(u)) {
      ++semiVoiced;
      EXPECT_EQ(AddSemiVoicedMark(base), u);
    }
  }
  // 20 letters in each script: 15 from the rows of か, さ and た and 5 from は. ヴ is not among them;
  // mapping it would make the count 41.
  EXPECT_EQ(voiced, 40);
  // The five letters of the は row, once in each script.
  EXPECT_EQ(semiVoiced, 10);
}

TEST(KanaConversionTest, CharacterClasses) {
  const struct {
    bool (*test)(char16_t);
    const char16_t* members;
    int count;  // members among all 65,536 units
  } classes[] = {
      {IsSmallKana, u"ぁゖァヶッっゎヮ", 24},
      {IsKanaMark, u"ーヽヾ゛゜ゝゞ仝々", 9},
      {IsPunctuationChar, u",.:;、。，．・：；？！", 13},
      {IsBracketChar, u"\"'()<>[]{}‘’“”（）〔〕［］｛｝〈〉《》「」『』【】", 32},
      {IsHiragana, u"ぁゖ", 0x3096 - 0x3041 + 1},
      {IsKatakana, u"ァヺ", 0x30FA - 0x30A1 + 1},
      {IsHalfWidthKana, u"\uFF61\uFF9F", 63},
  };
  // The samples prove that known members are in, and the count over the whole range proves that
  // nothing else is.
  for (const auto& c : classes) {
    for (const char16_t* p = c.members; *p; ++p) EXPECT_TRUE(c.test(*p)) << std::hex << int(*p);
    int count = 0;
    // The counter is wider than char16_t on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) count += c.test(static_cast<char16_t>(u));
    EXPECT_EQ(count, c.count);
  }
  EXPECT_FALSE(IsSmallKana(u'ア'));
  // The ASCII mark is outside the class although the full-width ！ is in it.
  EXPECT_FALSE(IsPunctuationChar(u'!'));
  EXPECT_FALSE(IsBracketChar(0));
}

TEST(KanaConversionTest, StringsToFullWidth) {
  // A mark merges with the letter before it when a combined form exists, so two units become one.
  // Otherwise it becomes a full-width mark of its own: after ｱ, at the start of a text, or as the
  // second mark once ﾊﾞ has become バ. ｳﾞ is not merged either and gives ウ゛.
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"\uFF76\uFF9E", u"ガ"},
      {u"\uFF8A\uFF9F", u"パ"},
      {u"\uFF71\uFF9E", u"ア゛"},
      {u"\uFF8A\uFF9E\uFF9F", u"バ゜"},
      {u"\uFF9E\uFF76", u"゛カ"},
      {u"\uFF76", u"カ"},
      {u"A1 ", u"Ａ１\u3000"},
      {u"A\uFF9E", u"Ａ゛"},
      {u"あ漢\uFF73\uFF9E~", u"あ漢ウ゛～"},
      {u"ｶﾞｷﾞｸﾞｹﾞｺﾞ", u"ガギグゲゴ"},
      {u"", u""},
      {std::u16string(1, u'\0') + u"a", std::u16string(1, u'\0') + u"ａ"},
  };
  for (const auto& c : cases) EXPECT_EQ(Full(c.in), c.out);
  SString empty;
  empty.ToFullWidth();
  empty.ToHalfWidth();
  // Converting a null string must leave it null and not turn it into an allocated empty one.
  EXPECT_TRUE(empty.IsNull());
}

TEST(KanaConversionTest, StringsToHalfWidth) {
  // Voiced katakana split into letter and mark, so ガ gives two units. Hiragana, kanji and ヴ have
  // no half-width form here and pass through unchanged.
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"ガギグ", u"\uFF76\uFF9E\uFF77\uFF9E\uFF78\uFF9E"},
      {u"パ", u"\uFF8A\uFF9F"},
      {u"カ", u"\uFF76"},
      {u"ー", u"\uFF70"},
      {u"・", u"\uFF65"},
      {u"が", u"が"},
      {u"ヴ", u"ヴ"},
      {u"Ａ\u3000ガ漢ぱポ", u"A \uFF76\uFF9E漢ぱ\uFF8E\uFF9F"},
      {u"ゲームＢＧＭ", u"\uFF79\uFF9E\uFF70\uFF91BGM"},
  };
  for (const auto& c : cases) EXPECT_EQ(Half(c.in), c.out);
  // A long text whose every letter expands.
  std::u16string many(5000, u'ダ'), expected;
  // 5000 units grow to 10,000, so a result buffer sized by the input would be too small.
  for (int i = 0; i < 5000; ++i) expected += u"\uFF80\uFF9E";
  EXPECT_EQ(Half(many), expected);
}

// Every text of up to three units drawn from the half-width side comes back
// through the full-width form unchanged.
TEST(KanaConversionTest, HalfWidthTextsRoundTrip) {
  // 95 ASCII and 63 kana units make 158, which gives 3,969,434 texts of one to three units.
  std::vector<char16_t> alphabet;
  for (char16_t u = 0x20; u <= 0x7E; ++u) alphabet.push_back(u);
  for (char16_t u = 0xFF61; u <= 0xFF9F; ++u) alphabet.push_back(u);
  SString s;
  char16_t text[3];
  size_t failures = 0;
  // Counts each failure but reports only the first five, so a broken table does not flood the
  // output. ｶﾞ goes from two units to one and back to two, while ｳﾞ stays at two throughout.
  auto check = [&](int n) {
    s.SetString(text, n);
    s.ToFullWidth();
    s.ToHalfWidth();
    // The length is compared first, so the copy of n units is made only from a text that has n.
    if (s.GetTextLength() != static_cast<uint32_t>(n) || std::u16string(s.GetString(), n) != std::u16string(text, n))
      if (++failures <= 5) ADD_FAILURE() << "text " << std::hex << int(text[0]) << " " << int(text[1]);
  };
  for (char16_t a : alphabet) {
    text[0] = a;
    check(1);
    for (char16_t b : alphabet) {
      text[1] = b;
      check(2);
      for (char16_t c : alphabet) {
        text[2] = c;
        check(3);
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

}  // namespace
