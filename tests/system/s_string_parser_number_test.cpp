/*
 * Checks how SStringParser reads numbers, number arrays and comma-separated lines from its current
 * position. IsNumber classifies the text ahead without moving, ReadInteger and ReadReal classify
 * and then read, and the Next forms are told the radix or class by the caller. Most tables
 * therefore give the end position beside the value, since the next read starts there. The decimal
 * reader is also held to the exact results of strtod.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/s_string_parser.h"


namespace s_string_parser_number_test {
using MSystem::SObjectArray;
using MSystem::SString;
using MSystem::SStringParser;

std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// Dereferences each slot unchecked, so the array must hold no null.
std::vector<std::u16string> Fields(const SObjectArray<SString>& fields) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < fields.GetLength(); ++i) out.push_back(Str(*fields[i]));
  return out;
}


TEST(ParserNumberTest, ClassifiesAndReadsIntegers) {
  struct Case {
    const char16_t* text;
    uint32_t flags;
    int32_t numberClass;
    int64_t value;
    uint32_t end;  // position after ReadInteger
  };
  // In the class the low bits give the radix, 0x100 marks a prefix form and 0x200 a real; 0 is
  // plain decimal and -1 no number. With flag 0x08, "017" is octal 15, but "019" stays decimal
  // because 9 is no octal digit. Flag 0x04 turns suffixes off, so "0FFh" ends after its 0. Hex
  // with a suffix has to begin with a decimal digit, so "FFh" is no number. When there is none,
  // the position stays at 0, even after leading spaces.
  const Case cases[] = {
      {u"  -  42", 0, 0, -42, 7},
      {u"0x1F", 0x08, 0x110, 31, 4},
      {u"0X1f,", 0x08, 0x110, 31, 4},
      {u"017", 0x08, 0x108, 15, 3},
      {u"019", 0x08, 0, 19, 3},
      {u"1e5", 0x08, 0x200, 1, 1},
      {u"1010b", 0, 2, 10, 5},
      {u"777o", 0, 8, 511, 4},
      {u"99t", 0, 10, 99, 3},
      {u"0FFh", 0, 16, 255, 4},
      {u"FFh", 0, -1, 0, 0},
      {u"1Ab", 0, 2, 1, 1},
      {u"0FFh", 0x04, 0, 0, 1},
      {u"12.5", 0, 0x200, 12, 2},
      {u"0.8h", 0, 0x210, 0, 1},
      {u"+7", 0, 0, 7, 2},
      {u"-", 0, -1, 0, 0},
      {u"- ", 0, -1, 0, 0},
      {u"   ", 0, -1, 0, 0},
      {u"x1", 0, -1, 0, 0},
      {u"12h3", 0, 16, 0x12, 3},
      {u"1.2.3", 0, 0x200, 1, 1},
      {u"0x", 0x08, 0x110, 0, 2},
      {u"07h", 0x08, 16, 7, 3},
  };
  for (const Case& c : cases) {
    SStringParser p(c.text);
    EXPECT_EQ(p.IsNumber(c.flags), c.numberClass) << std::u16string(c.text).size() << " " << c.flags;
    // Classifying looks ahead only, so the ReadInteger below starts from the same place.
    EXPECT_EQ(p.GetPosition(), 0u);
    // 99 is no class, so an unwritten result would be noticed.
    int32_t found = 99;
    EXPECT_EQ(p.ReadInteger(&found, c.flags), c.value);
    EXPECT_EQ(found, c.numberClass);
    EXPECT_EQ(p.GetPosition(), c.end);
  }
}

TEST(ParserNumberTest, NextIntegerInAGivenRadix) {
  SStringParser a(u"9");
  EXPECT_EQ(a.NextInteger(8), 9);
  SStringParser b(u"19");
  // After the first digit, one outside the radix ends the number and is left unread.
  EXPECT_EQ(b.NextInteger(8), 1);
  EXPECT_EQ(b.CurrentChar(), u'9');
  SStringParser c(u"99999999999999999999");
  uint64_t expected = 0;
  // Unsigned arithmetic wraps modulo 2^64, the same way the reader is expected to overflow.
  for (int i = 0; i < 20; ++i) expected = expected * 10 + 9;
  EXPECT_EQ(static_cast<uint64_t>(c.NextInteger(10)), expected);
  SStringParser d(u"ff");
  EXPECT_EQ(d.NextInteger(16), 255);
  SStringParser e(u"z1");
  EXPECT_EQ(e.NextInteger(10), 0);
  EXPECT_EQ(e.GetPosition(), 1u);  // the unit stays passed
  SStringParser f(u"10b, 10h, 10bh");
  EXPECT_EQ(f.NextInteger(2), 2);
  // With radix 2 the suffix "b" was passed along with the digits.
  EXPECT_EQ(f.CurrentChar(), u',');
  EXPECT_EQ(f.PassCharIn(u","), u',');
  EXPECT_EQ(f.NextInteger(0x210), 16);  // a real class passes no suffix
  EXPECT_EQ(f.CurrentChar(), u'h');
  SStringParser g(u"- 5");
  EXPECT_EQ(g.NextInteger(0), -5);
  SStringParser h(u"-9223372036854775808");
  EXPECT_EQ(h.NextInteger(0), INT64_MIN);
}

TEST(ParserNumberTest, Reals) {
  struct Case {
    const char16_t* text;
    uint32_t flags;
    int32_t numberClass;
    double value;
    uint32_t end;
  };
  // Fraction digits weigh by the radix: "0.8h" is 8/16 = 0.5, "101.1b" is 5 + 1/2 and "17.4o" is
  // 15 + 4/8. An "e" with no digits after it is still passed, so "3e" ends at 2 with the value 3.
  const Case cases[] = {
      {u"12.5", 0, 0x200, 12.5, 4},
      {u"1.5e3", 0, 0x200, 1500, 5},
      {u"0.8h", 0, 0x210, 0.5, 4},
      {u"-2.5E-1x", 0x08, 0x200, -0.25, 7},
      {u"1e+2", 0x08, 0x200, 100, 4},
      {u"101.1b", 0, 0x202, 5.5, 6},
      {u"17.4o", 0, 0x208, 15.5, 5},
      {u"42", 0, 0, 42, 2},
      {u"0x10", 0x08, 0x110, 16, 4},
      {u"3e", 0x08, 0x200, 3, 2},
      {u"x", 0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SStringParser p(c.text);
    int32_t found = 99;
    EXPECT_DOUBLE_EQ(p.ReadReal(&found, c.flags), c.value);
    EXPECT_EQ(found, c.numberClass);
    EXPECT_EQ(p.GetPosition(), c.end);
  }
  // The exponent is decimal in radix 2; in radix 16 'e' is a digit.
  SStringParser bin(u"11e2");
  // Binary 11 is 3, and the exponent scales by ten: 3 * 100 = 300.
  EXPECT_DOUBLE_EQ(bin.NextReal(2), 300);
  SStringParser hex(u"1e2");
  EXPECT_DOUBLE_EQ(hex.NextReal(16), 0x1e2);
  SStringParser huge(u"1e99999999999");
  EXPECT_TRUE(std::isinf(huge.NextReal(0)));
  SStringParser zero(u"0e99999");
  EXPECT_EQ(zero.NextReal(0), 0.0);
  SStringParser hexEnd(u"0");
  // The class announces a 0x prefix, but the text ends after the 0; the reader must stop there and
  // not step past the end.
  EXPECT_EQ(hexEnd.NextReal(0x110), 0.0);
  EXPECT_TRUE(hexEnd.IsEnd());
}

// Decimal texts read as the nearest double, as a correctly rounded reader
// gives them (std::strtod here), so a value written with 17 digits reads
// back bit for bit.
TEST(ParserNumberTest, DecimalRealsReadCorrectlyRounded) {
  // The hard cases are the subnormals, the largest double, and 9007199254740993, which is 2^53 + 1
  // and lies halfway between two doubles.
  const char* texts[] = {"0.375", "0.75", "0.7", "0.1", "-0.375", "1.5e-7", "123456789.123456789",
                         "2.2250738585072014e-308", "4.9e-324", "1e-320", "1.7976931348623157e308",
                         "9007199254740993", "0.30000000000000004", "1.", "5e-1"};
  for (const char* text : texts) {
    std::u16string units(text, text + std::char_traits<char>::length(text));
    SStringParser p(units.c_str());
    double read = p.NextReal(0);
    // Compared exactly, since EXPECT_DOUBLE_EQ would accept an error of a few units in the last
    // place.
    EXPECT_EQ(read, std::strtod(text, nullptr)) << text;
    EXPECT_TRUE(p.IsEnd()) << text;
  }
  // The generator only shifts and xors, so a state of zero would stay zero; the seed must not be
  // 0.
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value;
    // The mask clears the sign and the lowest exponent bit. The exponent can then never be all
    // ones, which keeps infinities and NaN out.
    uint64_t bits = state & 0x7FEFFFFFFFFFFFFFull;
    memcpy(&value, &bits, sizeof(value));
    char text[40];
    // Seventeen significant digits identify a double uniquely, so reading must give back the same
    // value.
    snprintf(text, sizeof(text), "%.17g", value);
    std::u16string units(text, text + strlen(text));
    SStringParser p(units.c_str());
    EXPECT_EQ(p.NextReal(0), value) << text;
  }
  // Past the gathering buffer the digits still read, near enough.
  std::u16string longText = u"0." + std::u16string(1000, u'3');
  SStringParser p(longText.c_str());
  EXPECT_NEAR(p.NextReal(0), 1.0 / 3, 1e-15);
}

TEST(ParserNumberTest, Arrays) {
  int64_t values[3] = {-1, -1, -1};
  SStringParser a(u"1,2,3");
  EXPECT_EQ(a.NextIntegerArray(values, 3, 0, u","), 3u);
  EXPECT_EQ(values[2], 3);
  SStringParser b(u"1 2 3");
  values[0] = -1;
  // The 1 is stored, but it is not counted because no comma follows it. The count, not the array's
  // contents, tells which values are good.
  EXPECT_EQ(b.NextIntegerArray(values, 3, 0, u","), 0u);
  EXPECT_EQ(values[0], 1);
  SStringParser c(u"1 2 3 4");
  // Without separators white space alone divides the values.
  EXPECT_EQ(c.NextIntegerArray(values, 3, 0, nullptr), 3u);
  EXPECT_EQ(Str(c.NextWord()), u"4");
  SStringParser d(u"1, 0x10 ; x");
  EXPECT_EQ(d.NextIntegerArray(values, 3, 0x08, u",;"), 2u);
  EXPECT_EQ(values[1], 16);
  SStringParser e(u"1,2,");  // no separator needed after the last value
  EXPECT_EQ(e.NextIntegerArray(values, 2, 0, u","), 2u);
  // The array is full after the 2, so the comma behind it is left for the caller.
  EXPECT_EQ(e.CurrentChar(), u',');

  SStringParser h(u"ff, 1A,-3");
  // The hex form accepts no sign, so reading stops at "-3" with two values.
  EXPECT_EQ(h.NextHexIntegerArray(values, 3, u","), 2u);
  EXPECT_EQ(values[0], 255);
  EXPECT_EQ(values[1], 26);

  double reals[2] = {0, 0};
  SStringParser r(u"1.5 / -2");
  EXPECT_EQ(r.NextRealArray(reals, 2, 0, u"/"), 2u);
  EXPECT_DOUBLE_EQ(reals[0], 1.5);
  EXPECT_DOUBLE_EQ(reals[1], -2);
  SStringParser s(u"");
  EXPECT_EQ(s.NextRealArray(reals, 2, 0, nullptr), 0u);
}

TEST(ParserNumberTest, CommaSeparatedLines) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> raw;
    std::vector<std::u16string> parsed;
    int32_t error;
    uint32_t end;
  };
  // Raw fields keep their quotes; parsed ones lose them and turn a doubled quote into one. A comma
  // at the end adds no empty field, though one at the start does. Text after a closing quote is
  // dropped and gives error 1, yet the line is read on. An unclosed quote takes the rest, commas
  // included, and a lone CR ends a line.
  const Case cases[] = {
      {u"a,\"b,c\",d\r\ne", {u"a", u"\"b,c\"", u"d"}, {u"a", u"b,c", u"d"}, 0, 11},
      {u"a,", {u"a"}, {u"a"}, 0, 2},
      {u",b", {u"", u"b"}, {u"", u"b"}, 0, 2},
      {u"\nx", {}, {}, 0, 1},
      {u"\"x\"\"y\"", {u"\"x\"\"y\""}, {u"x\"y"}, 0, 6},
      {u"\"ab\"c,d", {u"\"ab\"", u"d"}, {u"ab", u"d"}, 1, 7},
      {u"\"open,x", {u"\"open,x"}, {u"open,x"}, 1, 7},
      {u" a b ,x\"y", {u" a b ", u"x\"y"}, {u" a b ", u"x\"y"}, 0, 9},
      {u"\"a\\\"b\"", {u"\"a\\\"b\""}, {u"a\\\"b"}, 0, 6},
      {u"\"", {u"\""}, {u""}, 1, 1},
      {u"a\rb", {u"a"}, {u"a"}, 0, 2},
      {u"", {}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SObjectArray<SString> fields;
    // The old element shows that reading replaces the array's contents instead of adding to them.
    fields.Add(new SString(u"stale"));
    SStringParser p(c.text.c_str(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(p.ReadCSVLine(fields), c.error);
    EXPECT_EQ(Fields(fields), c.raw);
    EXPECT_EQ(p.GetPosition(), c.end);

    SStringParser q(c.text.c_str(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(q.ParseCommaSeparatedValues(fields), c.error);
    EXPECT_EQ(Fields(fields), c.parsed);

    EXPECT_EQ(SStringParser::ParseCommaSeparatedValues(fields, c.text.c_str(), static_cast<int32_t>(c.text.size())),
              c.error);
    EXPECT_EQ(Fields(fields), c.parsed);
  }
  SObjectArray<SString> fields;
  // Without a length the text is measured up to its terminator.
  EXPECT_EQ(SStringParser::ParseCommaSeparatedValues(fields, u"1,\"2\""), 0);
  EXPECT_EQ(Fields(fields), (std::vector<std::u16string>{u"1", u"2"}));
}

}  // namespace s_string_parser_number_test
