#include "zsl/zsl_codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zsl_codepage_test {

std::u16string Units(const char16_t* units, size_t n) { return std::u16string(units, n); }

// Full conversion into an exactly sized buffer (AddressSanitizer catches any
// write past it).
using ToWide = std::function<int32_t(const char*, int32_t, char16_t*, int32_t)>;
using FromWide = std::function<int32_t(const char16_t*, int32_t, char*, int32_t)>;

const ToWide kSjisToWide = zslConvertSJISToWide;
const ToWide kEucToWide = zslConvertEUCToWide;
const ToWide kUtf8ToWide = [](const char* text, int32_t length, char16_t* out, int32_t capacity) {
  return zslConvertUTF8ToWide(out, capacity, text, length);
};
const FromWide kWideToSjis = zslConvertWideToSJIS;
const FromWide kWideToEuc = zslConvertWideToEUC;
const FromWide kWideToUtf8 = zslConvertWideToUTF8;

std::u16string Convert(const ToWide& convert, const std::string& text) {
  int32_t n = convert(text.data(), static_cast<int32_t>(text.size()), nullptr, 0);
  std::vector<char16_t> out(static_cast<size_t>(n));
  EXPECT_EQ(convert(text.data(), static_cast<int32_t>(text.size()), out.data(), n), n);
  return std::u16string(out.begin(), out.end());
}

std::string Convert(const FromWide& convert, const std::u16string& text) {
  int32_t n = convert(text.data(), static_cast<int32_t>(text.size()), nullptr, 0);
  std::vector<char> out(static_cast<size_t>(n));
  EXPECT_EQ(convert(text.data(), static_cast<int32_t>(text.size()), out.data(), n), n);
  return std::string(out.begin(), out.end());
}


TEST(ZslCodePage, CodeArithmetic) {
  struct Pair {
    uint16_t sjis, jis;
  };
  // First and last cells of odd and even rows on both sides of the lead gap.
  const Pair pairs[] = {{0x8140, 0x2121}, {0x817E, 0x215F}, {0x8180, 0x2160}, {0x819E, 0x217E},
                        {0x829F, 0x2421}, {0x82A0, 0x2422}, {0x82FC, 0x247E}, {0x889F, 0x3021},
                        {0x9FFC, 0x5E7E}, {0xE040, 0x5F21}, {0xEAA4, 0x7426}, {0xF040, 0x7F21},
                        {0x0041, 0x0041}, {0x00B1, 0x00B1}};
  for (const Pair& p : pairs) {
    EXPECT_EQ(zslSJISToJIS(p.sjis), p.jis) << std::hex << p.sjis;
    EXPECT_EQ(zslJISToSJIS(p.jis), p.sjis) << std::hex << p.jis;
  }
  struct Euc {
    uint16_t euc, jis;
  };
  const Euc eucs[] = {{0xA4A2, 0x2422}, {0xA2AF, 0x222F}, {0xFEFE, 0x7E7E}, {0x8EB1, 0x00B1}, {0x0041, 0x0041}};
  for (const Euc& e : eucs) {
    EXPECT_EQ(zslEUCToJIS(e.euc), e.jis) << std::hex << e.euc;
    EXPECT_EQ(zslJISToEUC(e.jis), e.euc) << std::hex << e.jis;
  }
  EXPECT_EQ(zslEUCToJIS(0xA441), 0xA441);  // trail below 0xA0: not a JIS pair
  EXPECT_EQ(zslJISToEUC(0x00A0), 0x8EA0);
  EXPECT_EQ(zslJISToEUC(0x00E0), 0x00E0);

  for (int b = 0; b < 256; ++b) {
    bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(zslIsSJISLeadByte(static_cast<uint8_t>(b)), lead) << b;
  }
}

TEST(ZslCodePage, TableLookups) {
  EXPECT_EQ(zslJISToWide(0x41), 0x41);
  EXPECT_EQ(zslJISToWide(0x2422), 0x3042);
  EXPECT_EQ(zslJISToWide(0x2141), 0xFF5E);
  EXPECT_EQ(zslJISToWide(0x2D70), -1);
  EXPECT_EQ(zslJISToWide(0x81), -1);
  EXPECT_EQ(zslWideToJIS(u'~'), '~');
  EXPECT_EQ(zslWideToJIS(0x3042), 0x2422);
  EXPECT_EQ(zslWideToJIS(0x00A5), 0x5C);
  EXPECT_EQ(zslWideToJIS(0x4E02), -1);
  // The tables under their own names, as callers index them.
  EXPECT_EQ(zslJISToUnicode[0x24][0x22], 0x3042);
  EXPECT_EQ(zslJISToUnicode[0x2C], nullptr);
  EXPECT_EQ(zslUnicodeToJIS[0x30][0x42], 0x2422);
}

TEST(ZslCodePage, ShiftJisToWide) {
  struct Case {
    std::string sjis;
    std::u16string wide;
  };
  const Case cases[] = {
      {"\x82\xA0", u"\x3042"},
      {"\x81\x60", u"\xFF5E"},
      {"\xA0", u"\xF8F0"},
      {"\xB1", u"\xFF71"},
      {"\x80\xFD\xFE\xFF", u"\x0080\xF8F1\xF8F2\xF8F3"},
      {"\x95\x5C", u"\x8868"},      // trail byte 0x5C
      {"\x81\xAD", u"\x02D8"},      // JIS X 0212 cell 0x222F
      {"\x87\x90", u"?"},           // NEC duplicate of ≒
      {"\x87\x82\x81\xEF", u"\x2116\x2116"},  // NEC № and the JIS X 0212 cell 0x2271
      {"\x82\x41", u"?"},           // lead byte takes any next byte
      {"a\x82", u"a?"},             // lead byte at the end
      {std::string("\x82\0z", 3), std::u16string(u"?\0z", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(kSjisToWide, c.sjis), c.wide) << testing::PrintToString(c.sjis);
}

TEST(ZslCodePage, WideToShiftJisAndEuc) {
  struct Case {
    std::u16string wide;
    std::string sjis, euc;
  };
  const Case cases[] = {
      {u"\x3042", "\x82\xA0", "\xA4\xA2"},
      {u"\xFF5E\x301C", "\x81\x60\x81\x60", "\xA1\xC1\xA1\xC1"},
      {u"\x00A5\x203E", "\x5C\x7E", "\x5C\x7E"},
      {u"\xFF71\xF8F0", "\xB1\xA0", "\x8E\xB1\x8E\xA0"},
      {u"\x02D8", "\x81\xAD", "\xA2\xAF"},
      {u"\x4E02\xD83D\xDE00", "???", "???"},
      {u"\x2116", "\x87\x82", "\xAD\xE2"},
      {u"A\x0080", "A\x80", "A\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(kWideToSjis, c.wide), c.sjis) << testing::PrintToString(c.sjis);
    EXPECT_EQ(Convert(kWideToEuc, c.wide), c.euc) << testing::PrintToString(c.euc);
  }
  EXPECT_EQ(Convert(kEucToWide, Convert(kWideToEuc, u"\x2030\x3042")), u"\x2030\x3042");
}

TEST(ZslCodePage, EucToWide) {
  struct Case {
    std::string euc;
    std::u16string wide;
  };
  const Case cases[] = {
      {"\xA4\xA2z", u"\x3042z"},
      {"\xA2\xAF", u"\x02D8"},
      {"\x8E\xB1", u"\xFF71"},
      {"\x8F\xA2\xAF", u"?\x00AF"},  // JIS X 0212 prefix not recognised
      {"\xA4\x41", u"?"},            // trail below 0xA0
      {"a\xA4", u"a\x00A4"},         // last byte passes through
      {std::string("\xA4\0", 2), std::u16string(u"\x00A4\0", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(kEucToWide, c.euc), c.wide) << testing::PrintToString(c.euc);
}

TEST(ZslCodePage, Utf8BothWays) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case decodes[] = {
      {"a\xC3\xA9\xE3\x81\x82", u"a\x00E9\x3042"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xE3\x81", u"\x00C1"},  // cut at the end: the bits gathered so far
      {"\xE3\x41\x42", u"\x3042"},  // continuation bytes taken whatever they are
      {"\x80\x81", u"\x0001"},  // stray 0x80 leads one continuation
      {"\xFE\x80\x80\x80\x80\x80\x81", u"\x0001"},  // six continuations, no lead bits
      {std::string("\xE3\x81\0", 3), std::u16string(u"\x00C1\0", 2)},  // NUL is never a continuation
  };
  for (const Case& c : decodes) EXPECT_EQ(Convert(kUtf8ToWide, c.utf8), c.wide) << testing::PrintToString(c.utf8);

  const Case encodes[] = {
      {"a\xC3\xA9\xE3\x81\x82", u"a\x00E9\x3042"},
      {"\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},  // each half on its own
      {"\xEF\xBF\xBF", u"\xFFFF"},
  };
  for (const Case& c : encodes) EXPECT_EQ(Convert(kWideToUtf8, c.wide), c.utf8) << testing::PrintToString(c.utf8);
  EXPECT_EQ(zslConvertUTF8ToWide(nullptr, 0, nullptr, -1), 0);
  EXPECT_EQ(zslConvertWideToUTF8(nullptr, -1, nullptr, 0), 0);
}

TEST(ZslCodePage, LengthMinusOneConvertsTheTerminator) {
  for (const ToWide& convert : {kSjisToWide, kEucToWide, kUtf8ToWide}) {
    char16_t out[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(convert("ab", -1, nullptr, 0), 3);
    EXPECT_EQ(convert("ab", -1, out, 4), 3);
    EXPECT_EQ(Units(out, 4), std::u16string(u"ab\0x", 4));
    EXPECT_EQ(convert(nullptr, -1, out, 4), 0);
  }
  for (const FromWide& convert : {kWideToSjis, kWideToEuc, kWideToUtf8}) {
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(convert(u"ab", -1, out, 4), 3);
    EXPECT_EQ(std::string(out, 4), std::string("ab\0x", 4));
    EXPECT_EQ(convert(nullptr, -1, out, 4), 0);
  }
  // A lead byte before the terminator does not swallow it.
  char16_t out[3];
  EXPECT_EQ(zslConvertSJISToWide("a\x82", -1, out, 3), 3);
  EXPECT_EQ(Units(out, 3), std::u16string(u"a?\0", 3));
}

// With any capacity the result is the first units of the full conversion,
// never more than the capacity: double-byte characters and UTF-8 sequences
// are cut, and a surrogate pair keeps its first half.
TEST(ZslCodePage, CapacityCutsEveryConverter) {
  char out3[3];
  EXPECT_EQ(zslConvertWideToSJIS(u"あい", 2, out3, 3), 3);
  EXPECT_EQ(std::string(out3, 3), "\x82\xA0\x82");
  EXPECT_EQ(zslConvertWideToSJIS(u"あい", 2, nullptr, 3), 4);

  const std::string sjis = "A\x82\xA0\xB1\x95\x5C\x82";
  const std::string euc = "A\xA4\xA2\x8E\xB1\x8F\xA2\xAF";
  const std::string utf8 = "A\xE3\x81\x82\xF0\x9F\x98\x80\xC3\xA9";
  const std::u16string wide = u"Aあ\xFF71\xD83D\xDE00é\x4E02";
  struct ToWideCase {
    const ToWide* convert;
    const std::string* text;
  };
  for (const ToWideCase& c : {ToWideCase{&kSjisToWide, &sjis}, {&kEucToWide, &euc}, {&kUtf8ToWide, &utf8}}) {
    std::u16string full = Convert(*c.convert, *c.text);
    for (int32_t cap = 0; cap <= static_cast<int32_t>(full.size()) + 1; ++cap) {
      // new[] of 0 still gives an output pointer, so capacity 0 does not count.
      std::unique_ptr<char16_t[]> out(new char16_t[static_cast<size_t>(cap)]);
      int32_t n = (*c.convert)(c.text->data(), static_cast<int32_t>(c.text->size()), out.get(), cap);
      int32_t expected = std::min(cap, static_cast<int32_t>(full.size()));
      ASSERT_EQ(n, expected) << testing::PrintToString(*c.text) << " capacity " << cap;
      EXPECT_EQ(std::u16string(out.get(), static_cast<size_t>(n)), full.substr(0, static_cast<size_t>(n)));
    }
  }
  for (const FromWide* convert : {&kWideToSjis, &kWideToEuc, &kWideToUtf8}) {
    std::string full = Convert(*convert, wide);
    for (int32_t cap = 0; cap <= static_cast<int32_t>(full.size()) + 1; ++cap) {
      std::unique_ptr<char[]> out(new char[static_cast<size_t>(cap)]);
      int32_t n = (*convert)(wide.data(), static_cast<int32_t>(wide.size()), out.get(), cap);
      ASSERT_EQ(n, std::min(cap, static_cast<int32_t>(full.size()))) << "capacity " << cap;
      EXPECT_EQ(std::string(out.get(), static_cast<size_t>(n)), full.substr(0, static_cast<size_t>(n)));
    }
  }
  // A negative capacity with an output stores nothing.
  char16_t unit = u'x';
  EXPECT_EQ(zslConvertSJISToWide("ab", 2, &unit, -5), 0);
  EXPECT_EQ(unit, u'x');
}

// ASCII runs are converted in blocks: runs of every length around a block
// end, beside other characters, after bytes a lead byte swallows, and cut
// by the capacity inside a run.
TEST(ZslCodePage, Utf8AsciiRunsBesideOtherCharacters) {
  for (size_t run : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47}) {
    std::string ascii;
    std::u16string asciiWide;
    for (size_t i = 0; i < run; ++i) {
      ascii += static_cast<char>('!' + i % 90);
      asciiWide += static_cast<char16_t>('!' + i % 90);
    }
    const std::string utf8 = ascii + "\xC3\xA9" + ascii + "\xE3\x41\x42" + ascii + "\xE3\x81\x82" + ascii;
    const std::u16string wide = asciiWide + u"é" + asciiWide + u"\x3042" + asciiWide + u"あ" + asciiWide;
    EXPECT_EQ(Convert(kUtf8ToWide, utf8), wide) << run;
    const std::u16string back = asciiWide + u"é" + asciiWide + u"あ" + asciiWide + u"\x7F\x80" + asciiWide;
    const std::string encoded = ascii + "\xC3\xA9" + ascii + "\xE3\x81\x82" + ascii + "\x7F\xC2\x80" + ascii;
    EXPECT_EQ(Convert(kWideToUtf8, back), encoded) << run;

    for (int32_t cap = 0; cap <= static_cast<int32_t>(wide.size()); cap += 3) {
      std::unique_ptr<char16_t[]> out(new char16_t[static_cast<size_t>(cap)]);
      int32_t n = zslConvertUTF8ToWide(out.get(), cap, utf8.data(), static_cast<int32_t>(utf8.size()));
      ASSERT_EQ(n, cap);
      EXPECT_EQ(std::u16string(out.get(), static_cast<size_t>(n)), wide.substr(0, static_cast<size_t>(n)));
    }
    for (int32_t cap = 0; cap <= static_cast<int32_t>(encoded.size()); cap += 3) {
      std::unique_ptr<char[]> out(new char[static_cast<size_t>(cap)]);
      int32_t n = zslConvertWideToUTF8(back.data(), static_cast<int32_t>(back.size()), out.get(), cap);
      ASSERT_EQ(n, cap);
      EXPECT_EQ(std::string(out.get(), static_cast<size_t>(n)), encoded.substr(0, static_cast<size_t>(n)));
    }
  }
}

}  // namespace zsl_codepage_test
