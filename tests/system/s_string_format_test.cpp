/*
 * Checks printf-like formatting into SString, both directly through Format and through a
 * SStringParser that holds the format and draws its arguments from a SStringFormatArgList. The
 * rules differ from C in places, so a table pins the results one directive at a time, while a
 * randomized test compares the forms that agree with snprintf. The list keeps a running index that
 * each GetNext call moves on, so the order of reads matters.
 */
#include "system/s_string_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "system/s_string_parser.h"


namespace s_string_format_test {
using MSystem::SString;
using MSystem::SStringFormatArgList;
using MSystem::SStringParser;

// Takes the stored length rather than stopping at a zero unit, so a zero written by %c stays in
// the comparison.
std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// Widens byte by byte, which is right for ASCII text only.
std::u16string Widen(const char* s) { return std::u16string(s, s + std::strlen(s)); }


template <class... Args>
std::u16string F(const char16_t* format, Args... args) {
  SString s;
  s.Format(format, args...);
  return Str(s);
}

TEST(StringFormatTest, DirectiveTable) {
  SString s;
  // Expected text comes first, the computed one second. A zero-padded width also cuts, so %02d of
  // 123 gives 23, and the sign counts towards it, so %05d of -42 gives -0042. The "-" flag does
  // not align left, and %x writes capitals. An unknown letter such as %y takes no argument, which
  // leaves the 5 for the %d after it.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"100%", F(u"100%%")},
      {u"ends ", F(u"ends %")},
      {u"   42", F(u"%5d", 42)},
      {u"00042", F(u"%05d", 42)},
      {u"23", F(u"%02d", 123)},
      {u"   42", F(u"%-5d", 42)},
      {u"FF", F(u"%x", 255)},
      {u"00FF", F(u"%04X", 255)},
      {u"10", F(u"%i", 10)},
      {u"10", F(u"%o", 8)},
      {u"-1", F(u"%d", -1)},
      {u"-0042", F(u"%05d", -42)},
      {u"1.5", F(u"%f", 1.5)},
      {u"1.50", F(u"%.2f", 1.5)},
      {u"     2.0", F(u"%8.1f", 2.0)},
      {u"3.", F(u"%f", 3.0)},
      {u"2.5|2.5|2.5|2.5", F(u"%e|%g|%E|%G", 2.5, 2.5, 2.5, 2.5)},
      {u"A", F(u"%c", 0x41)},
      {u"あ", F(u"%c", 0x13042)},  // the low 16 bits
      {u"[]", F(u"[%s]", static_cast<const char16_t*>(nullptr))},
      {u"x=文字", F(u"x=%S", u"文字")},
      {u"<>", F(u"<%p>")},
      {u"<p>", F(u"<%5p>")},
      {u"5", F(u"%y%d", 5)},
      {u"  7|8", F(u"%+ #3d|%hd", 7, 8)},
      {u"%5", F(u"%%5")},
      {u"x", F(u"x%5")},
  };
  for (const auto& [expected, actual] : cases) EXPECT_EQ(actual, expected);

  // %ld takes a 64-bit argument; %d an int.
  EXPECT_EQ(Str(SString(s.Format(u"%ld %d", 0x123456789ABLL, 7))), u"1250999896491 7");
  EXPECT_EQ(Str(SString(s.Format(u"%Lx", -1LL))), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Str(SString(s.Format(u"%d", INT32_MIN))), u"-2147483648");

  // A width beyond 65,536 is cut to it rather than allocating what the text asks.
  EXPECT_EQ(F(u"%99999999999d", 1).size(), 65536u);
  // The precision is cut to 65,536 as well; "1." adds the other two units.
  EXPECT_EQ(F(u"%.99999999999f", 1.0).size(), 65538u);

  // A null format leaves the string unchanged.
  SString kept(u"kept");
  EXPECT_EQ(kept.Format(nullptr), nullptr);
  EXPECT_EQ(Str(kept), u"kept");
  // An empty result still has a buffer.
  EXPECT_NE(kept.Format(u""), nullptr);
  EXPECT_FALSE(kept.IsNull());
  // The format may be the string's own text.
  SString self(u"<%d>");
  // The argument points into the buffer that receives the result, so the format has to be read
  // before that buffer is overwritten or freed.
  self.Format(self.GetData(), 12);
  EXPECT_EQ(Str(self), u"<12>");
}

TEST(StringFormatTest, ArgumentKindsAreConverted) {
  SStringFormatArgList list;
  list.AddInteger(65);
  list.AddReal(2.5);
  list.AddString(u"12abc");
  list.AddChar(u'Z');
  list.AddString(nullptr);
  ASSERT_EQ(list.GetArgumentCount(), 5u);
  // Kind 0 is an integer, 1 a real and 2 a string; AddChar stores its unit as an integer.
  EXPECT_EQ(list.GetArgumentAt(0)->kind, 0);
  EXPECT_EQ(list.GetArgumentAt(1)->kind, 1);
  EXPECT_EQ(list.GetArgumentAt(2)->kind, 2);
  EXPECT_EQ(list.GetArgumentAt(3)->kind, 0);

  // Arguments are matched by position and converted to what the directive wants: 65 becomes text
  // for %s, and "12abc" gives its leading number 12 for %f. The last three directives find no
  // argument.
  SStringParser format(u"%s|%d|%f|%c|[%s]|%d|%s|%c");
  SString out;
  format.FormatString(out, list);
  // The array's terminating zero is counted on purpose: it stands for the unit 0 that the last %c
  // writes.
  const char16_t expected[] = u"65|2|12.|Z|[]|0||";  // 2.5 rounds to even
  // Missing arguments give 0, nothing and the unit 0.
  EXPECT_EQ(Str(out), std::u16string(expected, sizeof(expected) / 2));
  // The index also moves for the three missing arguments: 5 + 3 = 8.
  EXPECT_EQ(list.GetNextIndex(), 8);

  SStringFormatArgList reals;
  reals.AddReal(66.9);
  reals.AddReal(-1.5);
  reals.AddString(u"");
  reals.AddString(u"x");
  reals.AddInteger(-3);
  // A real is truncated for a character, 66.9 to 66, but rounded for an integer, where -1.5 goes
  // to the even -2.
  EXPECT_EQ(reals.GetNextChar(), u'B');
  EXPECT_EQ(reals.GetNextInteger(), -2);
  EXPECT_EQ(reals.GetNextChar(), 0);
  EXPECT_EQ(reals.GetNextReal(), 0.0);
  EXPECT_EQ(reals.GetNextReal(), -3.0);
  SString text(u"untouched");
  EXPECT_EQ(reals.GetNextString(text), nullptr);
  EXPECT_EQ(Str(text), u"untouched");

  EXPECT_STREQ(list.GetClassName(), "SStringFormatArgList");
  MSystem::SStringFormatSupplier& supplier = list;
  // The same object reports another name through the base reference, so the name follows the
  // static type, whereas IsKindOf follows the base chain.
  EXPECT_STREQ(supplier.GetClassName(), "MSystem::SStringFormatSupplier");
  EXPECT_TRUE(list.IsKindOf(&MSystem::SStringFormatSupplier::m_RuntimeClass));
  EXPECT_EQ(list.DynamicCast(&SString::m_RuntimeClass), nullptr);
}

TEST(StringFormatTest, NarrowFormat) {
  const char* format = "%sは%d個%c%s";
  SStringFormatArgList list;
  // The format is needed here too, since its directives tell which types to fetch from the
  // variable arguments.
  list.SetArgumentsMultiByte(format, "りんご", 3, '!', static_cast<const char*>(nullptr));
  ASSERT_EQ(list.GetArgumentCount(), 4u);
  EXPECT_EQ(Str(list.GetArgumentAt(0)->text), u"りんご");
  SStringParser parser(format);
  SString out;
  parser.FormatString(out, list);
  EXPECT_EQ(Str(out), u"りんごは3個!");

  // A byte above 0x7F is a signed byte, sign-extended.
  SStringFormatArgList bytes;
  bytes.SetArgumentsMultiByte("%c", 0x82);
  // 0x82 is 130, and 130 - 256 = -126.
  EXPECT_EQ(bytes.GetArgumentAt(0)->integer, -126);
}

TEST(StringFormatTest, AgreesWithSnprintf) {
  // The fixed seed makes a failing value repeatable.
  std::mt19937 random(24);
  SString s;
  char expected[64];
  for (int i = 0; i < 10000; ++i) {
    int32_t value = static_cast<int32_t>(random());
    if (i % 3 == 0) value %= 100000;  // short values, where the widths act
    for (const char* format : {"%d", "%5d", "%05d", "%X", "%o"}) {
      bool unsignedForm = format[1] == 'X' || format[1] == 'o';
      // snprintf reads these two forms as 32-bit unsigned, so only values that are the same in
      // both readings are compared.
      if (unsignedForm && value < 0) continue;
      int n = std::snprintf(expected, sizeof(expected), format, value);
      // Only the zero-padded form is skipped. %5d stays in for long values because a blank-padded
      // width never cuts.
      if (std::strcmp(format, "%05d") == 0 && n > 5) continue;  // the width cuts
      std::u16string wide = Widen(format);
      EXPECT_EQ(Str(SString(s.Format(wide.c_str(), value))), Widen(expected)) << format << " " << value;
    }
  }
}

}  // namespace s_string_format_test
