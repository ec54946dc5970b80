/*
 * Checks EString and EWideString, the narrow and wide string classes, mostly with tables of inputs
 * and the text, length and capacity they must give. The capacity figures pin down how much each
 * way of filling a string reserves, so a changed growth rule shows up here as a different number.
 * Conversion to a character pointer gives null for a string without a buffer while GetString gives
 * an empty text, and the tests rely on that difference to tell the two states apart. Narrow text
 * is Shift-JIS, so several cases use characters whose second byte equals a backslash or a letter.
 * The last test lets child processes end and therefore uses plain TEST in place of the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/heap_balance.h"
#include "zsl/e_string.h"
#include "zsl/zsl_heap.h"

namespace e_string_test {

using StringTest = HeapBalancedTest;


// The null check comes first because GetString gives "" for a string without a buffer, so the
// terminator check alone would pass there too. ASSERT_NE leaves this helper but not the calling
// test, which goes on after a failure.
void ExpectTerminated(const EString& s) {
  ASSERT_NE(static_cast<const char*>(s), nullptr);
  EXPECT_EQ(s.GetString()[s.GetLength()], '\0');
}


TEST_F(StringTest, ConstructorsReserveByTheirOwnRules) {
  EString none;
  EXPECT_EQ(static_cast<const char*>(none), nullptr);
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_EQ(none.GetCapacity(), 0u);
  EXPECT_STREQ(none.GetString(), "");

  // Capacity counts characters without the terminator. Without a count a text reserves length +
  // length/2 + 1: "abcdef" gives 6 + 3 + 1 = 10 and "" gives 1. With a count the same sum applies
  // to the characters taken, "abcd" with 2 giving 2 + 1 + 1 = 4, but if nothing is taken no buffer
  // is made.
  const struct {
    const char* name;
    EString s;
    const char* text;
    uint32_t capacity;
    // True if the pointer conversion must be non-null. The text column cannot show this, since an
    // empty buffer and no buffer both read as "".
    bool buffer;
  } cases[] = {
      {"null text", EString(static_cast<const char*>(nullptr)), "", 0, false},
      {"empty text", EString(""), "", 1, true},
      {"text", EString("abcdef"), "abcdef", 10, true},
      {"text, 0", EString("abc", 0), "", 0, false},
      {"empty text, -1", EString("", -1), "", 0, false},
      {"text, -1", EString("abcd", -1), "abcd", 7, true},
      {"text, 2", EString("abcd", 2), "ab", 4, true},
      {"null text, 5", EString(static_cast<const char*>(nullptr), 5), "", 0, false},
  };
  // The cases are taken by reference because a copied string reserves just its length: a copy of
  // the "abcdef" case would report capacity 6 instead of 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.s.GetString(), c.text);
    EXPECT_EQ(c.s.GetLength(), strlen(c.text));
    EXPECT_EQ(c.s.GetCapacity(), c.capacity);
    EXPECT_EQ(static_cast<const char*>(c.s) != nullptr, c.buffer);
  }

  // A copy reserves exactly what it holds, at least 1.
  EString copyOfNone(none);
  EXPECT_EQ(copyOfNone.GetCapacity(), 1u);
  EXPECT_STREQ(copyOfNone, "");
  EString text("abcdef");
  EString copy(text);
  EXPECT_EQ(copy.GetCapacity(), 6u);
  EXPECT_STREQ(copy, "abcdef");
  EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(text));

  // A single character reserves 15 whatever the length rule would give, and assigning another one
  // leaves that capacity as it is.
  EWideString c(u'x');
  EXPECT_EQ(Wide(c), u"x");
  EXPECT_EQ(c.GetCapacity(), 15u);
  c = u'y';
  EXPECT_EQ(Wide(c), u"y");
  EXPECT_EQ(c.GetCapacity(), 15u);

  // The moved-from string stays usable and reads as empty, so its length may still be asked for.
  EString moved(std::move(copy));
  EXPECT_STREQ(moved, "abcdef");
  EXPECT_EQ(copy.GetLength(), 0u);
}

TEST_F(StringTest, AppendingGrowsByHalfTheNewLengthPlusOne) {
  EString s;
  std::string expected;
  std::vector<uint32_t> capacities;
  // Thirty steps pass the growth at length 26 and stop short of 40, where the next one would be
  // due. A capacity is recorded when it changes, so the list also proves that the appends in
  // between did not reallocate.
  for (int i = 0; i < 30; ++i) {
    uint32_t before = s.GetCapacity();
    s += static_cast<char>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
    if (s.GetCapacity() != before) capacities.push_back(s.GetCapacity());
    ExpectTerminated(s);
  }
  EXPECT_EQ(Bytes(s), expected);
  // L' = 1 -> 2, 2 -> 4, 4 -> 7, 7 -> 11, 11 -> 17, 17 -> 26, 26 -> 40.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 4, 7, 11, 17, 26, 40}));

  EWideString w(u"abc");  // capacity 5
  w += u"de";             // L' = 5 reaches the capacity: 5 + 2 + 1
  EXPECT_EQ(w.GetCapacity(), 8u);
  w += EWideString(u"fg");  // L' = 7 < 8: no growth
  EXPECT_EQ(w.GetCapacity(), 8u);
  EXPECT_EQ(Wide(w), u"abcdefg");
  w += static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(Wide(w), u"abcdefg");

  // Appending nothing to a string without buffer still makes one.
  EString empty;
  // The new length 0 reaches the capacity 0, so the growth rule applies and gives 0 + 0 + 1 = 1.
  empty += "";
  EXPECT_EQ(empty.GetCapacity(), 1u);

  EString a("ab");
  // The operands cover a string with a text, a string with a string and, below, a text on the
  // left. The left operand a must come out unchanged, as the next line uses it again.
  EString sum = a + "cd" + EString("ef");
  EXPECT_STREQ(sum, "abcdef");
  EXPECT_STREQ("x" + a, "xab");
  EXPECT_EQ(Wide(u"<" + EWideString(u"w") + u">"), u"<w>");
}

TEST_F(StringTest, AssignmentReservesByItsRules) {
  // 10 + 5 + 1 = 16. The exact figure is asserted first because the checks below compare against
  // it.
  EString owned("abcdefghij");  // capacity 16
  ASSERT_EQ(owned.GetCapacity(), 16u);
  EString empty("");
  EString none;

  // An empty string keeps an owned buffer and its capacity.
  owned = empty;
  EXPECT_EQ(owned.GetCapacity(), 16u);
  EXPECT_EQ(owned.GetLength(), 0u);
  ExpectTerminated(owned);
  // ... but gives a string without buffer a 2-character block.
  EString target;
  target = none;
  EXPECT_EQ(target.GetCapacity(), 1u);
  ExpectTerminated(target);

  // From a string: exactly length + 1.
  EString big("0123456789012345678901234567890123456789");
  EString abc("abc");
  // Assigning a string also shrinks: big held 40 characters, and its block is replaced by one for
  // 3 + 1 = 4.
  big = abc;
  EXPECT_EQ(big.GetCapacity(), 4u);
  EXPECT_STREQ(big, "abc");
  // From a text: length + length/2 + 1.
  big = "abcdefgh";
  EXPECT_EQ(big.GetCapacity(), 13u);
  EXPECT_STREQ(big, "abcdefgh");

  // Null texts: nothing on an empty string, emptied otherwise.
  EString n;
  // A null text makes no buffer here, unlike the assignment of the bufferless string above, which
  // left target with capacity 1.
  n = static_cast<const char*>(nullptr);
  EXPECT_EQ(static_cast<const char*>(n), nullptr);
  // On a string that has a buffer, null replaces the block by one of capacity 1 and does not
  // merely cut the text.
  big = static_cast<const char*>(nullptr);
  EXPECT_EQ(big.GetLength(), 0u);
  EXPECT_EQ(big.GetCapacity(), 1u);
  ExpectTerminated(big);

  EString self("self");
  EString& alias = self;
  // Both forms of self-assignment must keep the text. The second passes a plain pointer into the
  // string's own buffer, which a comparison of the two objects' addresses could not detect.
  self = alias;
  self = self.GetString();
  EXPECT_STREQ(self, "self");

  // A temporary hands its block over.
  EString taken("0123456789012345678901234567890123456789");
  taken = EString("moved");
  EXPECT_STREQ(taken, "moved");
  // 8 is 5 + 2 + 1, the capacity the temporary was built with. A copying assignment would have
  // left 5 + 1 = 6, so the number proves that the block itself changed hands.
  EXPECT_EQ(taken.GetCapacity(), 8u);
}

TEST_F(StringTest, TextsFromTheStringsOwnBufferSurviveItsReallocation) {
  EString s("0123456789");
  // The source lies inside the block being replaced. The old block has to outlive the copy, or the
  // text would be read from freed memory.
  s = s.GetString() + 4;
  EXPECT_STREQ(s, "456789");
  EString t("abc");
  // "abc" has capacity 5 and the new length 6 passes it, so the block moves to capacity 6 + 3 + 1
  // = 10 while the source is still the old one. The next append reaches 11 and moves it again,
  // this time from a pointer into the middle.
  t += t;
  t += t.GetString() + 1;
  EXPECT_STREQ(t, "abcabcbcabc");
  EWideString w(u"xy");
  // Each pass doubles the text: 2 characters become 2 * 32 = 64 after five. The first "yx" is at
  // the seam of the first doubling, index 1.
  for (int i = 0; i < 5; ++i) w += w;
  EXPECT_EQ(w.GetLength(), 64u);
  EXPECT_EQ(w.Find(u"yx"), 1);
}

TEST_F(StringTest, BorrowedTextIsCopiedOnFirstWriteAndEditedInPlace) {
  char lender[] = "Hello";
  EString s;
  s.BorrowBuffer(lender);
  // Capacity 0 together with a non-null pointer marks borrowed text: the string refers to the
  // lender's array and owns no block.
  EXPECT_EQ(s.GetCapacity(), 0u);
  EXPECT_EQ(static_cast<const char*>(s), lender);
  EXPECT_EQ(s.GetLength(), 5u);

  s.MakeUpper();  // in place: the lender sees it
  EXPECT_STREQ(lender, "HELLO");
  // The capacity 0 makes the append reserve a block of its own, 6 + 3 + 1 = 10, and copy the text
  // there first. From here on changes no longer reach the lender.
  s += "!";
  EXPECT_STREQ(s, "HELLO!");
  EXPECT_STREQ(lender, "HELLO");
  EXPECT_NE(static_cast<const char*>(s), lender);
  EXPECT_EQ(s.GetCapacity(), 10u);

  // Assignment copies as well and leaves the lender alone.
  char other[] = "abcdef";
  EString t;
  t.BorrowBuffer(other);
  t = "x";
  EXPECT_STREQ(t, "x");
  EXPECT_STREQ(other, "abcdef");

  // A smaller reservation keeps what fits: the length never passes the block.
  char long_text[] = "0123456789";
  EString u;
  u.BorrowBuffer(long_text);
  // GetBuffer reserves one more than asked, 3 + 1 = 4. Ten borrowed characters do not fit, so the
  // copy is cut to "0123" and the length follows it.
  char* p = u.GetBuffer(3);
  EXPECT_NE(p, long_text);
  EXPECT_EQ(u.GetCapacity(), 4u);
  EXPECT_EQ(u.GetLength(), 4u);
  EXPECT_STREQ(u, "0123");
  EXPECT_STREQ(long_text, "0123456789");

  // ReleaseBuffer on a borrowed text stays within what was lent.
  char lent[] = "abcdef";
  EString v;
  v.BorrowBuffer(lent);
  // The capacity of borrowed text is 0 and cannot serve as the limit, so a request for 100 is held
  // to the current length 6.
  v.ReleaseBuffer(100);
  EXPECT_EQ(v.GetLength(), 6u);
  lent[2] = 0;
  // -1 measures the text up to its first 0. The lender wrote one at index 2, so the length drops
  // from 6 to 2.
  v.ReleaseBuffer(-1);
  EXPECT_EQ(v.GetLength(), 2u);
  // Freeing borrowed text just lets go of the pointer. The array is a local variable and not a
  // heap block, and it must still be readable afterwards.
  v.FreeString();
  EXPECT_STREQ(lent, "ab");
}

TEST_F(StringTest, GetAndReleaseBuffer) {
  EString s;
  char* p = s.GetBuffer(10);
  EXPECT_EQ(s.GetCapacity(), 11u);
  EXPECT_EQ(s.GetLength(), 0u);
  // Writing through the pointer leaves the stored length at 0. ReleaseBuffer has to follow before
  // the string is used again, as it measures the text and sets the length to 7.
  strcpy(p, "written");
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 7u);
  EXPECT_EQ(s.GetBuffer(5), p);  // below the capacity: nothing moves
  // An explicit length cuts the text: a terminator goes to index 3, behind "wri".
  s.ReleaseBuffer(3);
  EXPECT_STREQ(s, "wri");

  // A length past the capacity is clamped to it.
  s.ReleaseBuffer(1000);
  // Length may equal capacity because the block has one more character for the terminator, here at
  // index 11.
  EXPECT_EQ(s.GetLength(), 11u);
  ExpectTerminated(s);

  // No 0 before the capacity: the last character gives way to the terminator.
  p = s.GetBuffer(0);
  memset(p, 'z', s.GetCapacity());
  p[s.GetCapacity()] = 0;
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.GetLength(), s.GetCapacity() - 1);
  // This fills the terminator's place as well, so no 0 is left anywhere in the block. The
  // measuring must stop at the capacity by itself instead of running on past the end.
  memset(p, 'z', s.GetCapacity() + 1);
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.GetLength(), s.GetCapacity() - 1);
  ExpectTerminated(s);

  EString none;
  // With no buffer there is no place for a terminator, so both calls must leave the string as it
  // is.
  none.ReleaseBuffer(5);
  none.ReleaseBuffer(-1);
  EXPECT_EQ(none.GetLength(), 0u);

  // A direct smaller reservation keeps the length within the block.
  EString r("abcdefgh");
  // ReserveBuffer takes the capacity literally, 3 for 3, whereas GetBuffer(3) reserves 4.
  r.ReserveBuffer(3);
  EXPECT_EQ(r.GetCapacity(), 3u);
  EXPECT_STREQ(r, "abc");
  r.FreeString();
  EXPECT_EQ(static_cast<const char*>(r), nullptr);
  EXPECT_EQ(r.GetCapacity(), 0u);
}

TEST_F(StringTest, PiecesAndIndexesOutOfRange) {
  EString s("abcdef");
  EXPECT_EQ(s.GetAt(0), 'a');
  EXPECT_EQ(s.GetAt(5), 'f');
  // Index 6 equals the length and gives 0, just as a negative index or a string without a buffer
  // does.
  EXPECT_EQ(s.GetAt(6), 0);
  EXPECT_EQ(s.GetAt(-1), 0);
  EXPECT_EQ(EString().GetAt(0), 0);

  // A count of -1 means up to the end, and a count that runs past the end is cut. A negative start
  // is moved to 0 with the count kept, so {-3, 2} gives "ab" and not an empty piece.
  const struct {
    int32_t start, count;
    const char* expected;
  } middles[] = {{0, -1, "abcdef"}, {2, 3, "cde"}, {2, -1, "cdef"}, {4, 10, "ef"}, {6, 1, ""},
                 {9, -1, ""},       {0, 0, ""},     {-3, 2, "ab"},   {3, 3, "def"}};
  for (const auto& m : middles) EXPECT_STREQ(s.Middle(m.start, m.count).GetString(), m.expected) << m.start << "," << m.count;

  EXPECT_STREQ(s.Left(3), "abc");
  EXPECT_STREQ(s.Left(10), "abcdef");
  // GetString is used where the piece is empty, because EXPECT_STREQ treats null and "" as
  // different and an empty piece may have no buffer.
  EXPECT_STREQ(s.Left(0).GetString(), "");
  EXPECT_STREQ(s.Left(-1).GetString(), "");
  EXPECT_STREQ(s.Right(2), "ef");
  EXPECT_STREQ(s.Right(9), "abcdef");
  EXPECT_EQ(Wide(EWideString().Left(3)), u"");
  EXPECT_EQ(Wide(EWideString(u"wide").Right(3)), u"ide");
}

TEST_F(StringTest, FindStepsOverDoubleByteCharacters) {
  // The trail byte of 表 (0x95 0x5C) is a backslash.
  EString s("表\\x.表");
  // The offsets below count bytes and depend on how the compiler encodes the literal, so a wrong
  // execution character set stops the test here.
  ASSERT_EQ(Bytes(s), "\x95\x5C\x5Cx.\x95\x5C");
  // Index 1 also holds the byte 0x5C but belongs to 表. The first real backslash is at 2, and from
  // 3 on there is none, as the last 0x5C is a trail byte again.
  EXPECT_EQ(s.Find('\\'), 2);
  EXPECT_EQ(s.Find('\\', 3), -1);
  EXPECT_EQ(s.Find('.'), 4);
  EXPECT_EQ(s.Find('q'), -1);
  EXPECT_EQ(s.Find('x', 100), -1);
  EXPECT_EQ(s.Find("\\x"), 2);
  EXPECT_EQ(s.Find("\\"), 2);
  EXPECT_EQ(s.Find("表"), 0);
  EXPECT_EQ(s.Find("表", 1), 5);
  // An empty text is found at once, while a null text is never found. A string without a buffer
  // gives -1 for both forms of search.
  EXPECT_EQ(s.Find(""), 0);
  EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(EString().Find('a'), -1);
  EXPECT_EQ(EString().Find("a"), -1);

  EWideString w(u"a\\b\\c");
  EXPECT_EQ(w.Find(u'\\'), 1);
  EXPECT_EQ(w.Find(u'\\', 2), 3);
  EXPECT_EQ(w.Find(u"b\\c"), 2);
  EXPECT_EQ(w.Find(u"c\\"), -1);
}

TEST_F(StringTest, CompareSignAndNullConventions) {
  // The result is the difference of the first two characters that differ, with the end of a text
  // counting as 0. Thus "abc" against "abcd" gives 0 - 'd'. Null, a missing buffer and "" all
  // compare as equal.
  const struct {
    const char* string;  // null: a string without buffer
    const char* text;
    int expected;
  } cases[] = {
      {"abc", "abc", 0},
      {"abc", "abd", 'c' - 'd'},
      {"abc", "abcd", -'d'},
      {"abcd", "abc", 'd'},
      {"abc", "ABC", 'a' - 'A'},
      {"a", "\x82\xA0", 'a' - static_cast<signed char>('\x82')},  // bytes compare signed
      {nullptr, nullptr, 0},
      {nullptr, "", 0},
      {"", nullptr, 0},
      {nullptr, "x", -'x'},
      {"", "x", -'x'},
      {"x", nullptr, 'x'},
  };
  for (const auto& c : cases) {
    EString s(c.string);
    EXPECT_EQ(s.Compare(c.text), c.expected) << (c.string ? c.string : "(none)") << " : " << (c.text ? c.text : "(null)");
  }
  EXPECT_TRUE(EString() == static_cast<const char*>(nullptr));
  EXPECT_TRUE(EString("") == "");
  EXPECT_TRUE(EString("ab") != "abc");
  EXPECT_TRUE(EString("b") > "abc");
  EXPECT_TRUE(EString("ab") == EString("ab"));

  // Wide units compare unsigned.
  EXPECT_EQ(EWideString(u"\xFF01").Compare(u"a"), 0xFF01 - 'a');
  EXPECT_EQ(EWideString(u"a").Compare(u"a\xFF01"), -0xFF01);

  // Sorting order of wide strings: unsigned units, a proper prefix first.
  const struct {
    const char16_t* string;
    const char16_t* text;
    bool less;
  } orders[] = {{u"ab", u"abc", true},   {u"abc", u"ab", false}, {u"ab", u"ab", false}, {u"a", u"\xFF01", true},
                {u"", u"a", true},       {u"", u"", false},      {u"a", nullptr, false}, {nullptr, u"a", true},
                {nullptr, nullptr, false}};
  for (const auto& o : orders) {
    EWideString w(o.string);
    EXPECT_EQ(w < o.text, o.less);
  }
}

TEST_F(StringTest, CompareNoCaseFoldsAsciiOnly) {
  EXPECT_EQ(EString("Hello").CompareNoCase("hELLO"), 0);
  // Letters are folded to upper case before they are subtracted, which decides the exact value:
  // 'C' - 'D', and -'C' where the first text ends.
  EXPECT_EQ(EString("abc").CompareNoCase("ABD"), 'C' - 'D');
  EXPECT_EQ(EString("ab").CompareNoCase("ABC"), -'C');
  // Unsigned bytes here, and no folding outside ASCII.
  EXPECT_GT(EString("\x82\xA0").CompareNoCase("a"), 0);
  EXPECT_NE(EWideString(u"ａ").CompareNoCase(u"Ａ"), 0);

  // Without a buffer: -1 for a text (for the wide form only a non-empty one).
  EXPECT_EQ(EString().CompareNoCase("x"), -1);
  EXPECT_EQ(EString().CompareNoCase(""), -1);
  EXPECT_EQ(EString().CompareNoCase(nullptr), 0);
  EXPECT_EQ(EWideString().CompareNoCase(u"x"), -1);
  EXPECT_EQ(EWideString().CompareNoCase(u""), 0);
  // Null text: 0 for an empty string, positive otherwise.
  EXPECT_EQ(EString("").CompareNoCase(nullptr), 0);
  EXPECT_GT(EString("a").CompareNoCase(nullptr), 0);
  EXPECT_EQ(EString("").CompareNoCase("a"), -'A');
}

// For unequal texts just the sign is checked, not a character difference. Null counts as an empty
// text on either side.
TEST_F(StringTest, StaticComparisonsOfTwoTexts) {
  EXPECT_EQ(EString::CompareText("abc", "abc"), 0);
  EXPECT_LT(EString::CompareText("abc", "abd"), 0);
  EXPECT_LT(EString::CompareText("ab", "abc"), 0);
  EXPECT_GT(EString::CompareText("abc", "ab"), 0);
  EXPECT_EQ(EString::CompareText(nullptr, ""), 0);
  EXPECT_EQ(EString::CompareText("", nullptr), 0);
  EXPECT_EQ(EString::CompareText(nullptr, nullptr), 0);
  EXPECT_GT(EString::CompareText("a", nullptr), 0);
  EXPECT_LT(EString::CompareText(nullptr, "a"), 0);
  EXPECT_EQ(EWideString::CompareTextNoCase(u"Dir\\File.TXT", u"dir\\file.txt"), 0);
  EXPECT_NE(EWideString::CompareTextNoCase(u"dir\\file", u"dir\\files"), 0);
  EXPECT_GT(EWideString::CompareTextNoCase(u"a", nullptr), 0);
  EXPECT_EQ(EWideString::CompareTextNoCase(nullptr, u""), 0);
  EXPECT_GT(EWideString::CompareText(u"\xFF01", u"a"), 0);
}

TEST_F(StringTest, ConversionsBetweenAnsiAndWide) {
  EString ansi(u"日本語abc");
  EXPECT_EQ(Bytes(ansi), "日本語abc");  // Shift-JIS literal
  EXPECT_EQ(ansi.GetLength(), 9u);
  EXPECT_EQ(ansi.GetCapacity(), 9u + 4 + 1);
  // The count is in units of the source: 2 wide characters become 4 bytes. In the other direction,
  // further down, 4 bytes become 2 wide characters.
  EXPECT_EQ(Bytes(EString(u"日本語abc", 2)), "日本");
  EXPECT_EQ(static_cast<const char*>(EString(static_cast<const char16_t*>(nullptr))), nullptr);

  EWideString wide("日本語abc");
  EXPECT_EQ(Wide(wide), u"日本語abc");
  EXPECT_EQ(wide.GetCapacity(), 6u + 3 + 1);
  EXPECT_EQ(Wide(EWideString("日本語abc", 4)), u"日本");

  EString a("old text");
  // The reservation follows the converted length: two characters make 4 bytes, so 4 + 2 + 1 = 7.
  a = u"ドア";
  EXPECT_EQ(Bytes(a), "ドア");
  EXPECT_EQ(a.GetCapacity(), 4u + 2 + 1);
  a = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(a.GetLength(), 0u);
  EXPECT_EQ(a.GetCapacity(), 1u);
  EWideString w;
  w = "ソ能";
  EXPECT_EQ(Wide(w), u"ソ能");
  w = static_cast<const char*>(nullptr);
  EXPECT_EQ(w.GetLength(), 0u);
  // An empty wide text still makes a buffer, unlike the null wide text above, and the helper
  // checks for just that.
  ExpectTerminated(EString(u""));
}

TEST_F(StringTest, RuntimeClasses) {
  EString s;
  EWideString w;
  ZSLObject* o = &s;
  EXPECT_STREQ(o->GetClassName(), "EString");
  EXPECT_TRUE(o->IsKindOf(&EString::m_RuntimeClass));
  EXPECT_TRUE(o->IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_FALSE(o->IsKindOf(&EWideString::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<EString>(o), &s);
  // The two string classes both derive directly from ZSLObject and not from each other, so the
  // cast gives null instead of a wrong pointer.
  EXPECT_EQ(zsl_cast<EWideString>(o), nullptr);
  EXPECT_STREQ(static_cast<ZSLObject&>(w).GetClassName(), "EWideString");
  EXPECT_EQ(EWideString::m_RuntimeClass.m_pBaseClass, &ZSLObject::m_RuntimeClass);
  EXPECT_EQ(EWideString::m_RuntimeClass.m_pfnCreateObject, nullptr);

  // Strings made with new live on the default heap and free their buffer.
  EWideString* heap = new EWideString(u"on the heap");
  EXPECT_GE(zslHeapGetLength(nullptr, heap), 0);
  delete heap;
}

TEST_F(StringTest, EditingInPlace) {
  // Control characters are trimmed like blanks, \x01 included, while blanks between other
  // characters stay.
  const struct {
    const char* text;
    const char* left;
    const char* right;
  } trims[] = {{"  a b \t\r\n", "a b \t\r\n", "  a b"}, {" \x01\x20 ", "", ""}, {"x", "x", "x"}, {"", "", ""}};
  for (const auto& t : trims) {
    EString l(t.text), r(t.text);
    l.TrimLeft();
    r.TrimRight();
    EXPECT_EQ(Bytes(l), t.left);
    EXPECT_EQ(Bytes(r), t.right);
    ExpectTerminated(l);
    ExpectTerminated(r);
  }
  // Double-byte characters are not blanks, whatever their byte values.
  EString jp(" 日本 ");
  jp.TrimLeft();
  jp.TrimRight();
  EXPECT_EQ(Bytes(jp), "日本");
  // The ideographic space U+3000 is not trimmed, but the ordinary space behind it is.
  EWideString w(u"\t wide\u3000 ");
  w.TrimLeft();
  w.TrimRight();
  EXPECT_EQ(Wide(w), u"wide\u3000");

  // ド is 0x83 0x68 ('h' as trail byte), ア is 0x83 0x41 ('A' as trail byte).
  EString upper("ドabcア");
  upper.MakeUpper();
  EXPECT_EQ(Bytes(upper), "ドABCア");
  EString lower("アXYZド");
  lower.MakeLower();
  EXPECT_EQ(Bytes(lower), "アxyzド");

  // Double-byte characters move as a unit. A plain reversal of the bytes would put each trail byte
  // before its lead byte.
  EString reversed("ab表cド");
  reversed.Reverse();
  EXPECT_EQ(Bytes(reversed), "ドc表ba");
  EString none;
  // These calls leave a string without a buffer as it is and do not create one.
  none.Reverse();
  none.MakeUpper();
  none.TrimLeft();
  EXPECT_EQ(static_cast<const char*>(none), nullptr);
}

TEST_F(StringTest, FileNamePieces) {
  // Both slashes separate, and a dot before the last separator starts no extension, so
  // "dir.d\\name" has none. The title ends at the last dot, which leaves ".hidden" with an empty
  // title.
  const struct {
    const char* path;
    const char* name;
    const char* extension;
    const char* title;
    const char* directory;
  } cases[] = {
      {"c:\\dir\\file.txt", "file.txt", "txt", "file", "c:\\dir\\"},
      {"dir.d\\name", "name", "", "name", "dir.d\\"},
      {"a\\b.c\\file", "file", "", "file", "a\\b.c\\"},
      {"a/b/archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", "a/b/"},
      {"plain", "plain", "", "plain", ""},
      {"dir\\", "", "", "", "dir\\"},
      {".hidden", ".hidden", "hidden", "", ""},
      {"表\\ソ.能", "ソ.能", "能", "ソ", "表\\"},  // trail bytes 0x5C are no separators
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EString s(c.path);
    // Name and extension are pointers into the string's own buffer and end with it, while title
    // and directory come back as strings of their own.
    EXPECT_STREQ(s.GetFileName(), c.name);
    EXPECT_STREQ(s.GetFileExtension(), c.extension);
    EXPECT_STREQ(s.GetFileTitle().GetString(), c.title);
    EXPECT_STREQ(s.GetFileDirectory().GetString(), c.directory);
  }
  // The extension's end pointer is the end of the text itself.
  EString noExtension("a\\b.c\\file");
  EXPECT_EQ(noExtension.GetFileExtension(), noExtension.GetString() + noExtension.GetLength());

  // A string without buffer gets one, so the pointers are never null.
  EString none;
  EXPECT_STREQ(none.GetFileName(), "");
  EXPECT_EQ(none.GetCapacity(), 16u);
  // The temporary lives until the comparison is done, which keeps the returned pointer valid that
  // long.
  EXPECT_STREQ(EString().GetFileExtension(), "");
  EXPECT_STREQ(EString().GetFileTitle().GetString(), "");
}

TEST_F(StringTest, IntegerAndHexadecimalText) {
  // INT64_MIN has no positive counterpart in 64 bits, so its digits cannot be had by simply
  // negating it. Its text is the longest at 20 characters and fits the fixed capacity of 32.
  const struct {
    int64_t value;
    const char* text;
  } integers[] = {{0, "0"},
                  {-1, "-1"},
                  {7, "7"},
                  {1234567890, "1234567890"},
                  {-2147483648LL, "-2147483648"},
                  {INT64_MAX, "9223372036854775807"},
                  {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : integers) {
    EString s;
    s.SetInteger(c.value);
    EXPECT_EQ(Bytes(s), c.text);
    EXPECT_EQ(s.GetCapacity(), 32u);
    EWideString w;
    w.SetInteger(c.value);
    EXPECT_EQ(Bytes(EString(w.GetString())), c.text);
  }
  EXPECT_STREQ(EString(-42), "-42");
  EXPECT_EQ(Wide(EWideString(-42)), u"-42");

  const struct {
    uint32_t value;
    const char* text;
  } hexes[] = {{0x1A2B, "00001A2B"}, {0, "00000000"}, {0xFFFFFFFF, "FFFFFFFF"}, {0xDEADBEEF, "DEADBEEF"}};
  for (const auto& c : hexes) {
    // The argument type selects the format: a signed int gives decimal text, a uint32_t eight
    // hexadecimal digits. EString(42) is "42", but EString(42u) is "0000002A".
    EXPECT_STREQ(EString(c.value), c.text);
    EXPECT_EQ(Bytes(EString(EWideString(c.value).GetString())), c.text);
  }
}

TEST_F(StringTest, RealText) {
  // Nine fraction digits are kept at most, trailing zeros are dropped and the point stays, so 2.0
  // gives "2.". 0.0000000004 is 0.4 of the ninth digit and rounds to "0.".
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {2.0, "2."},
      {-0.25, "-0.25"},
      {0.0, "0."},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1.0 / 3, "0.333333333"},
      {2.9999999999, "3."},  // rounds at the ninth digit
      {0.0000000004, "0."},
      {1e9, "1000000000."},
      // Past 2^63 / 10^9: fewer fraction digits, no value lost.
      {1e12, "1000000000000."},
      {1e12 + 0.5, "1000000000000.5"},
      {-123456789012.25, "-123456789012.25"},
      {9.0e18, "9000000000000000000."},
      // From 2^63 on: the exponent form.
      {1e19, "1e+19"},
      {-2.5e300, "-2.5e+300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EString s;
    s.SetReal(c.value);
    EXPECT_EQ(Bytes(s), c.text) << c.value;
    EXPECT_EQ(Bytes(EString(EWideString(c.value).GetString())), c.text);
  }
  EXPECT_STREQ(EString(std::nan("")), "nan");

  // Large values read back to the same double.
  for (double v : {9.3e9, 1.2345678901234567e12, 4.0e15, 123456789.123456789, 5.5e18, 3.0e25}) {
    // 9.3e9 lies just past 2^63 / 10^9, about 9.22e9, where fewer fraction digits begin, and
    // 3.0e25 uses the exponent form.
    EString s(v);
    EXPECT_EQ(strtod(s.GetString(), nullptr), v) << s.GetString();
  }
}

TEST_F(StringTest, WideNumberParsing) {
  // INT32_MIN is the result when no digit was read. After an error behind some digits the value so
  // far is kept: "109" in radix 8 gives 8 from "10" and then fails on the 9. Other characters,
  // such as ';', end the number without an error.
  const struct {
    const char16_t* text;
    int32_t radix;
    bool allowSign;
    int32_t value;
    bool error;
  } integers[] = {
      {u"zz", 16, false, INT32_MIN, true},
      {u"  7F", 16, false, 127, false},
      {u"-12abc", 10, true, -12, true},  // 'a' is a digit too large for 10
      {u"-12", 10, false, INT32_MIN, true},
      {u"+12", 10, true, 12, false},
      {u"12 34", 10, false, 1234, false},  // blanks are skipped
      {u"12-3", 10, true, 12, false},      // a sign after a digit ends the number
      {u"101", 2, false, 5, false},
      {u"109", 8, false, 8, true},
      {u"777", 8, false, 511, false},
      {u"FFFFFFFF", 16, false, -1, false},
      {u"4294967297", 10, false, 1, false},  // wraps in 32 bits
      {u"12;", 10, false, 12, false},
      {u"", 10, true, INT32_MIN, true},
  };
  for (const auto& c : integers) {
    // Starting from the opposite value proves that the call sets the flag in both cases, success
    // included.
    bool error = !c.error;
    EWideString s(c.text);
    EXPECT_EQ(s.ToInteger(c.radix, c.allowSign, &error), c.value) << Bytes(EString(c.text));
    EXPECT_EQ(error, c.error) << Bytes(EString(c.text));
  }
  EXPECT_EQ(EWideString().ToInteger(10, true, nullptr), INT32_MIN);

  // Fraction digits follow the radix: "10.1" in radix 2 is 2 + 1/2 and "8.8" in radix 16 is 8 +
  // 8/16. A second point ends the number without an error, and text without digits gives 0, not
  // INT32_MIN.
  const struct {
    const char16_t* text;
    int32_t radix;
    double value;
    bool error;
  } reals[] = {{u"2.5", 10, 2.5, false},   {u"-0.25", 10, -0.25, false}, {u"  10.1", 2, 2.5, false},
               {u"8.8", 16, 8.5, false},   {u"1.5.5", 10, 1.5, false},   {u"3a", 10, 3, true},
               {u"x", 10, 0, true},        {u"-.5", 10, -0.5, false},    {u"12", 10, 12, false}};
  for (const auto& c : reals) {
    bool error = !c.error;
    EXPECT_DOUBLE_EQ(EWideString(c.text).ToReal(c.radix, &error), c.value) << Bytes(EString(c.text));
    EXPECT_EQ(error, c.error) << Bytes(EString(c.text));
  }

  // The suffix h gives 16, o gives 8, digits without either give 10, and -1 means no number was
  // found. A point that is not allowed, or a second one, ends the scan, so the h in "1.5.h" is not
  // reached.
  const struct {
    const char16_t* text;
    bool allowPoint;
    int32_t radix;
  } radixes[] = {{u"0FFh", false, 16}, {u"17o", false, 8},   {u"123", false, 10}, {u"xyz", false, -1},
                 {u"", false, -1},     {u"-1 0H", false, 16}, {u"1.5", false, 10}, {u"1.5h", true, 16},
                 {u"1.5.h", true, 10}, {u"11b", false, 10},   {u"17O;", false, 8}, {u"7q", false, 10}};
  for (const auto& c : radixes) EXPECT_EQ(EWideString(c.text).GetRadix(c.allowPoint), c.radix) << Bytes(EString(c.text));

  const struct {
    char16_t c;
    int value;
  } digits[] = {{u'0', 0}, {u'9', 9}, {u'A', 10}, {u'f', 15}, {u'g', -1}, {u'G', -1}, {u' ', -1}, {u'０', -1}};
  for (const auto& d : digits) EXPECT_EQ(EWideString::HexDigitValue(d.c), d.value);
}

// EXPECT_EXIT runs each block in a child process and checks its exit code and its error output. If
// the reservation returned, the block would run to its end and the check would fail.
TEST(StringDeathTest, OutOfMemoryEndsTheProcessWithAMessage) {
  // Blocks beyond the heap's largest payload are refused outright.
  EXPECT_EXIT(
      {
        EString s("abc");
        s.GetBuffer(0x40000000);
        s += "unreachable";
      },
      ::testing::ExitedWithCode(3), "EGenString::ReserveBuffer");
  EXPECT_EXIT(
      {
        EWideString w;
        w.ReserveBuffer(0x20000000);
      },
      ::testing::ExitedWithCode(3), "EGenString::ReserveBuffer");
}

}  // namespace e_string_test
