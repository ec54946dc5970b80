/*
 * Checks the conversions between SString and numbers in both directions: AsInteger and AsNumber
 * read text, while SetInteger, SetHexInteger and the constructors taking a number write it. The
 * readers return what they gathered before the first unusable unit and report the trouble through
 * a separate flag. The last test joins the two directions by writing large doubles and reading
 * them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "system/s_string.h"


namespace s_string_number_test {
using MSystem::SString;

std::u16string Text(const SString& s) { return std::u16string(s.GetString(), s.GetLength()); }


TEST(SStringNumberTest, AsInteger) {
  // The result when no digit was read. It is also the true value of "-9223372036854775808", so
  // only the flag tells the two apart.
  constexpr int64_t kNoDigit = std::numeric_limits<int64_t>::min();
  struct Case {
    const char16_t* text;
    int32_t radix;
    bool sign;
    int64_t value;
    bool failed;
  } cases[] = {
      {u"-12", 10, true, -12, false},   {u"1 2", 10, true, 12, false},   {u"12x", 10, true, 12, true},
      {u"", 10, true, kNoDigit, true},  {u"+-5", 10, true, kNoDigit, true}, {u"7fFF", 16, false, 32767, false},
      {u"-1", 16, false, kNoDigit, true}, {u"12", 3, false, 5, false},   {u"13", 3, false, 1, true},
      {u"  ", 10, true, kNoDigit, true}, {u"-", 10, true, kNoDigit, true}, {u"18446744073709551617", 10, true, 1, false},
      {u"-9223372036854775808", 10, true, kNoDigit, false}, {u"1-", 10, true, 1, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails the
    // check.
    bool failed = !c.failed;
    EXPECT_EQ(SString(c.text).AsInteger(c.radix, c.sign, &failed), c.value) << std::string(c.text, c.text + 1);
    EXPECT_EQ(failed, c.failed);
  }
  EXPECT_EQ(SString(u"42").AsInteger(), 42);
  EXPECT_EQ(SString().AsInteger(10, true, nullptr), kNoDigit);
  EXPECT_EQ(SString::HexDigitValue(u'f'), 15);
  EXPECT_EQ(SString::HexDigitValue(u'g'), -1);
}

TEST(SStringNumberTest, AsNumber) {
  struct Case {
    const char16_t* text;
    double value;
    bool failed;
  } cases[] = {
      {u"12.5", 12.5, false}, {u"-1.5e2", -150, false}, {u"e5", 0, false}, {u"1.2.3", 1.2, true},
      {u"", 0, true},         {u" 3 ", 3, false},       {u"1e-2", 0.01, false}, {u"1.5E+3", 1500, false},
      {u"2x", 2, true},       {u"-", 0, true},          {u"1e5.", 1e5, true},   {u"1e99999999999", INFINITY, false}, {u"0e99999999", 0, false},
  };
  for (const Case& c : cases) {
    bool failed = !c.failed;
    EXPECT_DOUBLE_EQ(SString(c.text).AsNumber(&failed), c.value) << std::string(c.text, c.text + 3);
    EXPECT_EQ(failed, c.failed);
  }
}

TEST(SStringNumberTest, SetIntegerAndHex) {
  struct Case {
    int64_t value;
    int32_t digits, radix;
    const char16_t* text;
  } cases[] = {
      {-5, 4, 10, u"-005"},
      {12345, 3, 10, u"345"},
      {255, 0, 16, u"FF"},
      {0, 0, 10, u"0"},
      {1000000000000000000, 0, 10, u"1000000000000000000"},
      {std::numeric_limits<int64_t>::min(), 0, 10, u"-9223372036854775808"},
      {-7, 1, 10, u"-"},
      {35, 0, 36, u"Z"},
      {-5, 0, 2, u"-101"},
      {9, 0, 1, u"9"},  // no radix below 2: decimal
  };
  for (const Case& c : cases) EXPECT_EQ(Text(SString().SetInteger(c.value, c.digits, c.radix)), c.text);
  SString s;
  s.SetInteger(1);
  // The capacity does not follow the text: one digit still gets 72 units, more than the 65 of a
  // sign and 64 binary digits.
  EXPECT_EQ(s.GetCapacity(), 72u);
  EXPECT_EQ(Text(SString(int64_t{-42}, 0, 10)), u"-42");

  EXPECT_EQ(Text(SString().SetHexInteger(0x1A2B, 8)), u"00001A2B");
  EXPECT_EQ(Text(SString().SetHexInteger(0, 0)), u"0");
  EXPECT_EQ(Text(SString().SetHexInteger(UINT64_MAX, 0)), u"FFFFFFFFFFFFFFFF");
  // Hex is cut to its low digits too, and a count above 16 pads with zeros.
  EXPECT_EQ(Text(SString().SetHexInteger(0x1A2B, 2)), u"2B");
  EXPECT_EQ(Text(SString().SetHexInteger(UINT64_MAX, 18)), u"00FFFFFFFFFFFFFFFF");
}

TEST(SStringNumberTest, SetNumber) {
  struct Case {
    double value;
    int32_t digits;
    const char16_t* text;
  } cases[] = {
      {3.0, 0, u"3."},
      {0, 0, u"0."},
      {12345.678, 0, u"12345.678"},
      {1.5, 3, u"1.500"},
      {1e10, 0, u"1.E+10"},
      {0.00001, 0, u"1.E-5"},
      {-0.25, 0, u"-0.25"},
      {9.5e9, 0, u"9500000000."},              // scaled past 2^63: one fraction digit fewer
      {1e17, 3, u"100000000000000000.000"},    // digits past what fits in 64 bits are 0
      {1e19, 2, u"1.00E+19"},                  // nothing fits: the exponent form
      {0.5, 25, u"0.5000000000000000000000000"},
      {INFINITY, 0, u"INF"},
      {-INFINITY, 0, u"-INF"},
      {NAN, 0, u"NAN"},
      {5e-324, 0, u"4.940656458412E-324"},
      {1.7976931348623157e308, 0, u"1.797693134862E+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(SString(c.value, c.digits)), c.text) << c.value;
  EXPECT_GE(SString(1.0, 0).GetCapacity(), 40u);
}

TEST(SStringNumberTest, LargeValuesReadBack) {
  for (double v : {9.5e9, 9.99999e9, 9.2233720368e9, 123456789.125, -9.9e9}) {
    bool failed = true;
    double back = SString(v, 0).AsNumber(&failed);
    EXPECT_FALSE(failed);
    // The tolerance grows with the value because the text keeps a limited number of significant
    // digits; for 9.5e9 it is 0.0095.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-12) << v;
  }
  // These lie on both sides of 2^63, about 9.22e18, so both the fixed and the exponent form have
  // to read back.
  for (double v : {1e17, 5e18, 9.3e18, 1e25}) {
    double back = SString(v, 3).AsNumber();
    EXPECT_NEAR(back, v, v * 1e-12) << v;
  }
}

}  // namespace s_string_number_test
