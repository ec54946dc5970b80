// The code page 932 tables checked cell by cell against the C library's
// CP932 converter (and its EUC-JP converter for the JIS X 0212 cells), and
// the OS-boundary conversions that use them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "platform/codepage_932.h"
#include "platform/text.h"
#include "support/utf8.h"

namespace codepage_932_test {

// One character decoded by iconv, or nothing when iconv rejects the bytes or
// gives more than one unit.
class IconvOracle {
 public:
  explicit IconvOracle(const char* from) : m_cd(iconv_open("UTF-16LE", from)) {}
  ~IconvOracle() {
    if (Ready()) iconv_close(m_cd);
  }
  bool Ready() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  std::optional<char16_t> Decode(const std::string& bytes) {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char16_t out[4] = {};
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof(out);
    if (iconv(m_cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    if (sizeof(out) - outLeft != 2) return std::nullopt;
    return out[0];
  }

 private:
  iconv_t m_cd;
};

std::string Bytes(uint16_t sjis) {
  if (sjis < 0x100) return std::string(1, static_cast<char>(sjis));
  return {static_cast<char>(sjis >> 8), static_cast<char>(sjis & 0xFF)};
}

std::u16string Decode(const std::string& bytes) {
  std::u16string out(bytes.size(), u'\0');
  out.resize(static_cast<size_t>(
      platform::SjisToUtf16(bytes.data(), static_cast<ptrdiff_t>(bytes.size()), out.data(), static_cast<ptrdiff_t>(out.size()))));
  return out;
}

std::string Encode(char16_t unit) {
  char out[2];
  return std::string(out, static_cast<size_t>(platform::Utf16ToSjis(&unit, 1, out, 2)));
}

// NEC row cells that repeat row 0x22 symbols and are left empty.
bool IsNecDuplicate(uint16_t jis) {
  return (jis >= 0x2D70 && jis <= 0x2D72) || (jis >= 0x2D75 && jis <= 0x2D77) || (jis >= 0x2D7A && jis <= 0x2D7C);
}

bool IsFillRow(int row) {
  static const std::set<int> kRows = {0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F};
  return kRows.count(row) != 0;
}


TEST(CodePage932, EveryDoubleByteCodeDecodesAsCp932WithJisX0212Fill) {
  IconvOracle cp932("CP932");
  IconvOracle eucJp("EUC-JP");
  ASSERT_TRUE(cp932.Ready() && eucJp.Ready());
  int fillCells = 0;
  for (int row = 0x21; row <= 0x74; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      uint16_t jis = static_cast<uint16_t>(row << 8 | cell);
      uint16_t sjis = platform::JisToSjis(jis);
      ASSERT_EQ(platform::SjisToJis(sjis), jis);
      std::optional<char16_t> expected = cp932.Decode(Bytes(sjis));
      if (IsNecDuplicate(jis)) {
        expected = std::nullopt;
      } else if (!expected && IsFillRow(row) && jis != 0x2237) {
        // JIS X 0212 fill; its TILDE (0x2237) stays empty since U+007E and
        // U+FF5E already have codes.
        expected = eucJp.Decode(std::string{'\x8F', static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)});
        if (expected) ++fillCells;
      }
      SCOPED_TRACE(testing::Message() << std::hex << "JIS 0x" << jis << " Shift-JIS 0x" << sjis);
      const char16_t unit = expected.has_value() ? *expected : char16_t{0};
      EXPECT_EQ(Decode(Bytes(sjis)), std::u16string(1, unit ? unit : u'?'));
      EXPECT_EQ(platform::LookupJisToUnicode(jis), unit);
    }
  }
  EXPECT_EQ(fillCells, 308);
}

TEST(CodePage932, SingleBytesUserRowAndUnmappedAreas) {
  IconvOracle cp932("CP932");
  ASSERT_TRUE(cp932.Ready());
  for (int b = 0x01; b <= 0xFF; ++b) {
    if (platform::IsSjisLeadByte(static_cast<unsigned char>(b))) continue;
    char16_t expected;
    if (b < 0x80) expected = static_cast<char16_t>(b);
    else if (b == 0x80) expected = 0x0080;
    else if (b == 0xA0) expected = 0xF8F0;
    else if (b >= 0xFD) expected = static_cast<char16_t>(0xF8F1 + b - 0xFD);
    else expected = static_cast<char16_t>(0xFF61 + b - 0xA1);
    EXPECT_EQ(Decode(Bytes(static_cast<uint16_t>(b))), std::u16string(1, expected)) << std::hex << b;
    if (b < 0x80) {
      EXPECT_EQ(cp932.Decode(Bytes(static_cast<uint16_t>(b))).value_or(0), expected);
    }
  }
  // The first user-defined row only.
  for (int cell = 0x21; cell <= 0x7E; ++cell) {
    uint16_t sjis = platform::JisToSjis(static_cast<uint16_t>(0x7F00 | cell));
    EXPECT_EQ(Decode(Bytes(sjis)), std::u16string(1, static_cast<char16_t>(0xE000 + cell - 0x21)));
  }
  // NEC-selected IBM extensions, IBM extensions, further user rows.
  for (uint16_t sjis : {0xED40, 0xEEFC, 0xF140, 0xF9FC, 0xFA40, 0xFB9E, 0xFC4B}) {
    EXPECT_EQ(Decode(Bytes(sjis)), u"?") << std::hex << sjis;
  }
}

TEST(CodePage932, EveryMappedCodeRoundTrips) {
  for (int key = 0x80; key <= 0xFFFF; ++key) {
    char16_t unit = platform::LookupJisToUnicode(static_cast<uint16_t>(key));
    if (unit == 0) continue;
    // U+2116 is both the JIS X 0212 cell 0x2271 and the NEC code 0x2D62.
    uint16_t expected = key == 0x2271 ? 0x2D62 : static_cast<uint16_t>(key);
    EXPECT_EQ(platform::LookupUnicodeToJis(unit), expected) << std::hex << key;
    EXPECT_EQ(Encode(unit), Bytes(platform::JisToSjis(expected))) << std::hex << key;
  }
}

// The converters' Shift-JIS-keyed tables against the JIS tables and the code
// arithmetic, for every key.
TEST(CodePage932, ConverterTablesAgreeWithJisTables) {
  for (uint32_t unit = 1; unit <= 0xFFFF; ++unit) {
    uint16_t jis = unit < 0x80 ? static_cast<uint16_t>(unit) : platform::LookupUnicodeToJis(static_cast<char16_t>(unit));
    uint16_t sjis = jis ? platform::JisToSjis(jis) : '?';
    ASSERT_EQ(platform::ConvertUnicodeToSjis(static_cast<char16_t>(unit)), sjis) << std::hex << unit;
  }
  for (uint32_t code = 1; code <= 0xFFFF; ++code) {
    uint32_t lead = code >> 8;
    if (lead != 0 && !platform::IsSjisLeadByte(static_cast<unsigned char>(lead))) continue;
    uint16_t jis = platform::SjisToJis(static_cast<uint16_t>(code));
    uint16_t unit = jis < 0x80 ? jis : platform::LookupJisToUnicode(jis);
    ASSERT_EQ(platform::ConvertSjisToUnicode(static_cast<uint16_t>(code)), unit ? unit : u'?') << std::hex << code;
  }
  EXPECT_EQ(platform::ConvertUnicodeToSjis(0), 0);
  EXPECT_EQ(platform::ConvertSjisToUnicode(0), 0);
}

TEST(CodePage932, EncodesLookAlikesThatCp932Replaced) {
  struct Case {
    char16_t unit;
    const char* sjis;
  };
  const Case cases[] = {
      {0x00A2, "\x81\x91"}, {0x00A3, "\x81\x92"}, {0x00AC, "\x81\xCA"}, {0x2016, "\x81\x61"},
      {0x301C, "\x81\x60"}, {0x00A5, "\x5C"},     {0x203E, "\x7E"},     {0x2116, "\x87\x82"},
      {0x4E02, "?"},        {0xD83D, "?"},        {0xFFFF, "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.unit), c.sjis) << std::hex << static_cast<int>(c.unit);
}

TEST(CodePage932, BoundaryConversionsUseTheTables) {
  // 表 has the trail byte 0x5C, which a byte-wise reader would take for '\'.
  EXPECT_EQ(platform::AnsiToUtf8("\x95\x5C\x5C"), U8(u8"表\\"));
  EXPECT_EQ(platform::Utf8ToAnsi(U8(u8"表～").c_str()), "\x95\x5C\x81\x60");
  // A lead byte at the end, and one before an embedded NUL, stand alone.
  EXPECT_EQ(platform::AnsiToWide("a\x82"), u"a?");
  EXPECT_EQ(platform::AnsiToWide("\x82\0b", 3), std::u16string(u"?\0b", 3));
  // A character outside the BMP has no Shift-JIS form: one '?' per unit.
  EXPECT_EQ(platform::Utf8ToAnsi("\xF0\x9F\x98\x80!"), "?" "?!");
  EXPECT_EQ(platform::WideToAnsi(u"\xFF71\xF8F0"), "\xB1\xA0");
  EXPECT_TRUE(platform::IsAnsiLeadByte(0xFC));
  EXPECT_FALSE(platform::IsAnsiLeadByte(0xFD));
}

}  // namespace codepage_932_test
