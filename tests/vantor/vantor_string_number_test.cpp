// LString numbers: IntegerOf, AsInteger, NumberOf, AsNumber; Format and
// Replace.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "vantor/vantor_string.h"
#include "vantor/vantor_string_parser.h"

using Vantor::LString;

// Runs tables of values through LString's number conversions in both directions, then checks
// Format and Replace. Table rows hold the input, its options and the exact expected text or value,
// so a failure prints the inputs that caused it. The reading tests also check the flag that tells
// a real 0 from text without a number. One test uses random bit patterns instead of a table and
// checks only which characters come out. The tests share no state and can run in any order.
TEST(VantorNumber, IntegerOf) {
  struct Case {
    int64_t value;
    // The width counts the sign: -5 in width 3 gives "-05", and -7 in width 1 keeps just "-". Too
    // small a width drops the high digits, so 12345 in 3 gives "345". Zero or a negative width
    // means as many as needed, and 100 is cut to 80 characters. The radix values 0, 37 and -16
    // fall back to decimal.
    int32_t prec, radix;
    std::u16string text;
  } cases[] = {
      {255, 0, 16, u"FF"},
      {-5, 3, 10, u"-05"},
      {12345, 3, 10, u"345"},
      {0, 0, 10, u"0"},
      {10, 0, 10, u"10"},
      {-1, 0, 10, u"-1"},
      {INT64_MIN, 0, 10, u"-9223372036854775808"},
      {INT64_MIN, 0, 16, u"-8000000000000000"},
      {int64_t(1) << 62, 0, 2, u"1" + std::u16string(62, u'0')},
      {-1, 0, 2, u"-1"},
      {INT64_MAX, 0, 16, u"7FFFFFFFFFFFFFFF"},
      {INT64_MAX, 0, 2, std::u16string(63, u'1')},
      {INT64_MAX, 0, 36, u"1Y2P0IJ32E8E7"},
      {int64_t(1) << 61, 0, 16, u"2000000000000000"},
      {35, 0, 36, u"Z"},
      {123, 0, 0, u"123"},
      {123, 0, 37, u"123"},
      {123, 0, -16, u"123"},
      {7, 100, 10, std::u16string(79, u'0') + u"7"},
      {-7, 1, 10, u"-"},
      {5, -3, 10, u"5"},
  };
  for (const Case& c : cases) {
    LString s;
    EXPECT_EQ(s.IntegerOf(c.value, c.prec, c.radix), c.text) << c.value << " " << c.prec << " " << c.radix;
  }
  EXPECT_EQ(LString(int64_t(-42), 0, 10), u"-42");
}

TEST(VantorNumber, AsInteger) {
  struct Case {
    const char16_t* text;
    int32_t radix;
    int64_t value;
    // False when no digit could be read, as in "+-5" or radix 0. A space after the sign is
    // allowed, so "- 7" reads as -7, and reading stops at the first character that does not fit.
    bool has;
  } cases[] = {
      {u" -12abc", 10, -12, true}, {u"- 7", 10, -7, true},   {u"+-5", 10, 0, false},
      {u"ff", 16, 255, true},      {u"g", 36, 0, false},     {u"", 10, 0, false},
      {u"12 3", 10, 12, true},     {u"1A", 10, 1, true},     {u"Zz", 36, 0, false},
      {u"18446744073709551617", 10, 1, true},  // wraps around
      {u"-9223372036854775808", 10, INT64_MIN, true},
      {u"5", 0, 0, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so the call must write it on success and on
    // failure alike.
    bool has = !c.has;
    EXPECT_EQ(LString(c.text).AsInteger(&has, c.radix), c.value) << std::u16string(c.text).size();
    EXPECT_EQ(has, c.has);
  }
  EXPECT_EQ(LString(u"7").AsInteger(), 7);
}

TEST(VantorNumber, NumberOf) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int32_t prec;
    bool exponent;
    std::u16string text;
  } cases[] = {
      {0.0, 0, false, u"0."},
      {-0.0, 0, false, u"0."},
      {nan, 0, false, u"nan"},
      {-nan, 0, true, u"nan"},
      {inf, 0, false, u"nan"},
      {-inf, 0, true, u"nan"},
      {1e20, 0, false, u"nan"},
      {1e20, 0, true, u"1.E+20"},
      {12.5, 0, true, u"1.25E+1"},
      {1.0 / 3.0, 0, false, u"0.333333333"},
      {123.456, 2, false, u"123.46"},
      {1.5, 0, false, u"1.5"},
      {-2.0, 0, false, u"-2."},
      {0.1, 0, false, u"0.1"},
      {1e300, 0, false, u"nan"},
      {-1e300, 0, false, u"nan"},
      {1e300, 0, true, u"1.E+300"},
      {0.001, 0, true, u"1.E-3"},
      {123.0, 14, true, u"123."},
      {9.2e18, 0, false, u"nan"},
      {1.0, 40, false, u"1."},
      {8163833179043230.0, 3, false, u"8163833179043230."},  // the fraction carries
      {1e-310, 0, true, u"1.E-310"},                           // subnormal
      {4.9406564584124654e-324, 0, true, u"4.940656458E-324"},
      {1e-310, 0, false, u"0."},
  };
  // The point stays even without a fraction, and a negative zero loses its sign. Without an
  // exponent, large finite values also come out as "nan": 9.2e18 does, although it is still below
  // INT64_MAX.
  for (const Case& c : cases) {
    LString s;
    EXPECT_EQ(s.NumberOf(c.value, c.prec, c.exponent), c.text) << c.value << " " << c.prec << " " << c.exponent;
  }
}

TEST(VantorNumber, NumberOfWritesOnlyDigits) {
  std::mt19937_64 rng(151);
  for (int i = 0; i < 20000; i++) {
    double value;
    uint64_t bits = rng();
    // Copying raw bits reaches subnormals, infinities and NaNs, which a uniform range of doubles
    // would hardly produce.
    std::memcpy(&value, &bits, 8);
    // Gives a precision from -2 to 17, so negative values are covered too.
    int32_t prec = static_cast<int32_t>(rng() % 20) - 2;
    LString s;
    s.NumberOf(value, prec, rng() & 1);
    for (char16_t c : s) {
      bool ok = (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'E' || c == u'n' ||
                c == u'a';
      ASSERT_TRUE(ok) << value << " " << prec << " gives " << std::string(s.begin(), s.end());
    }
  }
}

TEST(VantorNumber, AsNumber) {
  struct Case {
    const char16_t* text;
    double value;
    bool has;
  } cases[] = {
      {u"1.5e3", 1500, true}, {u"-2.", -2, true},  {u".5", 0, false},   {u"1e", 1, true},
      {u"3 4", 3, true},      {u" +7", 7, true},   {u"2E-2", 0.02, true}, {u"1.2.3", 1.2, true},
      {u"", 0, false},        {u"-e2", -0.0, true}, {u"1e+", 1, true},
  };
  for (const Case& c : cases) {
    bool has = !c.has;
    // This comparison treats -0.0 and 0.0 as equal, so the "-e2" row does not check the sign of
    // its result.
    EXPECT_DOUBLE_EQ(LString(c.text).AsNumber(&has), c.value) << std::u16string(c.text).size();
    EXPECT_EQ(has, c.has);
  }
  const std::u16string nines(400, u'9');
  // 400 nines are beyond the largest double, about 1.8e308, so the result overflows to infinity.
  EXPECT_EQ(LString(nines).AsNumber(), std::numeric_limits<double>::infinity());
}

TEST(VantorNumber, Format) {
  std::vector<LString> xy{LString(u"x"), LString(u"y")};
  struct Case {
    const char16_t* format;
    std::u16string text;
  } cases[] = {
      {u"a%(1)b%(0)", u"aybx"}, {u"%(2)", u""},     {u"%(", u""},         {u"100%", u"100%"},
      {u"%(k", u"k"},           {u"%(%(1)", u"x"},   {u"%(-1)z", u"z"},    {u"%()", u"x"},
      {nullptr, u""},           {u"%(1))", u"y)"},
  };
  // An empty key counts as index 0 and gives "x", while an index outside the list, 2 or -1 here,
  // gives nothing. A lone "%" stays as it is, and a null format gives an empty text.
  for (const Case& c : cases) EXPECT_EQ(LString::Format(c.format, xy), c.text);

  std::map<LString, LString> map{{LString(u" k"), LString(u"space")}, {LString(u"k"), LString(u"plain")}};
  // Keys are compared with their spaces, so " k" and "k" are different entries, and the unknown
  // key "q" leaves nothing behind.
  EXPECT_EQ(LString::Format(u"<%( k)|%(k)|%(q)>", map), u"<space|plain|>");
}

TEST(VantorNumber, Replace) {
  // The matcher has to move the parser past what it matched. In "aabab" it fails at 0, so that "a"
  // is kept, then matches at 1 and at 3, which gives "aXX".
  auto matchAb = [](Vantor::LStringParser& p) { return p.HasNextString(u"ab"); };
  auto toX = [](const LString&) { return LString(u"X"); };
  EXPECT_EQ(LString(u"aabab").Replace(matchAb, toX), u"aXX");
  EXPECT_EQ(LString(u"").Replace(matchAb, toX), u"");
  EXPECT_EQ(LString(u"zab").Replace(matchAb, toX), u"zX");
  EXPECT_EQ(LString(u"abz").Replace(matchAb, toX), u"Xz");
  // A match of nothing (an empty key) replaces nothing and ends.
  auto empty = [](Vantor::LStringParser&) { return true; };
  EXPECT_EQ(LString(u"abc").Replace(empty, toX), u"abc");
  // A match that runs past the end stops at the end.
  auto far = [](Vantor::LStringParser& p) {
    p.SeekIndex(1000);
    return true;
  };
  EXPECT_EQ(LString(u"abc").Replace(far, [](const LString& s) { return LString(s + u"!"); }), u"abc!");
}
