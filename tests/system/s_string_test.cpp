#include "system/s_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/s_heap_memory.h"
#include "system/zsl_stub.h"


namespace s_string_test {
using MSystem::SArray;
using MSystem::SString;

std::u16string Text(const SString& s) { return std::u16string(s.GetString(), s.GetLength()); }

template <class T>
std::vector<T> Items(const SArray<T>& a) {
  return std::vector<T>(a.GetData(), a.GetData() + a.GetLength());
}


TEST(SStringTest, StorageIsExactAndBuffersStayTerminated) {
  SString none;
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(sizeof(SString), 32u);
  SString empty;
  empty = u"";
  EXPECT_EQ(empty.GetCapacity(), 1u);
  EXPECT_EQ(empty.GetData()[0], 0);
  SString copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.GetCapacity(), 1u);
  SString copyOfNone(none);
  EXPECT_TRUE(copyOfNone.IsNull());

  SString s(u"hello");
  s.GetBuffer(40);
  SString copy(s);
  EXPECT_EQ(copy.GetCapacity(), 6u);  // length + 1, not the source's capacity
  s += u" world";
  EXPECT_EQ(s.GetCapacity(), 41u);  // room enough: no reallocation
  copy += u"!";
  EXPECT_EQ(copy.GetCapacity(), 7u);
  copy = none;
  EXPECT_TRUE(copy.IsNull());
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_TRUE(s.IsNull());

  SString narrow("abc");
  EXPECT_EQ(Text(narrow), u"abc");
  SString japanese("日本");
  EXPECT_EQ(Text(japanese), u"日本");
}

TEST(SStringTest, SetStringFromItsOwnBuffer) {
  SString s(u"abcdef");
  const char16_t* before = s.GetData();
  s.SetString(s.GetData() + 2);
  EXPECT_EQ(s.GetData(), before);  // not reallocated
  EXPECT_EQ(Text(s), u"cdef");
  // A length reaching beyond the buffer is cut at the capacity.
  SString t(u"abcdef");
  t.SetString(t.GetData() + 2, 100);
  EXPECT_EQ(t.GetLength(), 4u);
  EXPECT_EQ(t.GetData()[4], 0);
}

TEST(SStringTest, SelfAppendsReadNoFreedMemory) {
  SString s(u"ab");
  s += s;
  EXPECT_EQ(Text(s), u"abab");
  s += s.GetData() + 1;
  EXPECT_EQ(Text(s), u"ababbab");
  SString t(u"xy");
  t.Append(t.GetData(), 2).Append(t.GetData() + 1, 3);
  EXPECT_EQ(Text(t), u"xyxyyxy");
  SString u(u"q");
  u = u.GetData();
  EXPECT_EQ(Text(u), u"q");
  u = u + u;
  EXPECT_EQ(Text(u), u"qq");
}

TEST(SStringTest, ReleaseBufferClampsToTheCapacity) {
  SString s;
  char16_t* b = s.GetBuffer(9);
  ASSERT_EQ(s.GetCapacity(), 10u);
  b[0] = u'a', b[1] = u'b', b[2] = u'c', b[3] = 0;
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.GetLength(), 3u);
  s.ReleaseBuffer(50);
  EXPECT_EQ(s.GetLength(), 9u);
  EXPECT_EQ(s.GetData()[9], 0);
  for (int i = 0; i < 10; ++i) b[i] = u'x';
  s.ReleaseBuffer(-1);  // no zero among the first capacity - 1
  EXPECT_EQ(s.GetLength(), 9u);
}

TEST(SStringTest, TerminatedCopyFollowsTheText) {
  SString none;
  EXPECT_EQ(none.GetTerminatedCopy(), nullptr);
  SString s(u"abc");
  const char16_t* copy = s.GetTerminatedCopy();
  EXPECT_EQ(std::u16string(copy), u"abc");
  EXPECT_NE(copy, s.GetData());
  s.AppendChar(u'd');
  EXPECT_EQ(std::u16string(s.GetTerminatedCopy()), u"abcd");
}

TEST(SStringTest, Comparisons) {
  SString ab(u"ab");
  SString none;
  struct Case {
    int32_t got, sign;
  } cases[] = {
      {ab.Compare(u"abc"), -1},
      {ab.Compare(u"ab"), 0},
      {ab.Compare(u"aa"), 1},
      {ab.Compare(static_cast<const char16_t*>(nullptr)), 1},
      {none.Compare(u"x"), -1},
      {none.Compare(u""), 0},
      {none.Compare(static_cast<const char16_t*>(nullptr)), 0},
      {ab.Compare("ac"), -1},
      {ab.CompareNoCase(u"AB"), 0},
      {ab.CompareNoCase("AC"), -1},
      {ab.Compare(SString(u"a")), 1},
      {ab.CompareNoCase(SString(u"AB")), 0},
      {SString(u"\xFFFF").Compare(SString(u"a")), 1},  // units are unsigned
      {SString::CompareText(u"", nullptr), 1},
      {SString::CompareText(nullptr, u""), 0},
      {SString::CompareText(nullptr, u"a"), -1},
      {SString::CompareText(u"abc", u"abd"), -1},
      {SString::CompareText("b", "a"), 1},
      {SString::CompareTextNoCase(u"abc", u"ABC"), 0},
      {SString::CompareTextNoCase("x", "X"), 0},
      {SString::CompareTextPrefix(u"abcdef", u"abc"), 0},
      {SString::CompareTextPrefix(u"abx", u"abc"), 1},
      {SString::CompareTextPrefix(u"ab", nullptr), 0},
      {SString::CompareTextPrefix(nullptr, u"b"), -1},
      {SString::CompareTextPrefixNoCase(u"ABCd", u"abc"), 0},
      {ab.ComparePrefix(u"a"), 0},
      {ab.ComparePrefix(u"abc"), -1},
      {none.ComparePrefix(u"a"), -1},
      {ab.ComparePrefixNoCase(u"A"), 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    int32_t sign = c.got < 0 ? -1 : c.got > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << "case " << i++;
  }
  EXPECT_EQ(SString::CompareTextPrefix(nullptr, u"b"), -u'b');
  EXPECT_TRUE(ab == u"ab");
  EXPECT_FALSE(ab == u"abc");
  EXPECT_FALSE(ab == u"a");
  EXPECT_TRUE(none == u"");
  EXPECT_TRUE(none == static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(ab != u"b");
}

TEST(SStringTest, SearchAndSubstrings) {
  SString s(u"abcd");
  EXPECT_EQ(s.Find(u""), 0);
  EXPECT_EQ(s.Find(u"", 2), 2);
  EXPECT_EQ(s.Find(u'd', 4), -1);
  EXPECT_EQ(s.Find(u'c'), 2);
  EXPECT_EQ(s.Find(u"cd"), 2);
  EXPECT_EQ(s.Find(u"cde"), -1);
  EXPECT_EQ(s.Find("bc", 1), 1);
  EXPECT_EQ(s.Find("bc", 2), -1);
  SString abc(u"abc");
  EXPECT_EQ(Text(abc.Middle(1, 10)), u"bc");
  SString cut = abc.Middle(3, 1);
  EXPECT_TRUE(cut.IsNull());
  EXPECT_EQ(Text(abc.Middle(0)), u"abc");
  EXPECT_EQ(Text(abc.Left(2)), u"ab");
  EXPECT_EQ(Text(abc.Left(9)), u"abc");
  EXPECT_EQ(Text(abc.Right(1)), u"c");
  EXPECT_EQ(Text(abc.Right(7)), u"abc");
  EXPECT_EQ(s.GetCharAt(3), u'd');
  EXPECT_EQ(s.GetCharAt(4), 0);
  EXPECT_EQ(s.GetCharFromEnd(0), u'd');
  EXPECT_EQ(s.GetCharFromEnd(4), 0);
}

TEST(SStringTest, EditingInPlace) {
  struct Case {
    const char16_t* text;
    void (*edit)(SString&);
    const char16_t* result;
  } cases[] = {
      {u"ab", [](SString& s) { s.Repeat(-2); }, u"baba"},
      {u"ab", [](SString& s) { s.Repeat(3); }, u"ababab"},
      {u"  ", [](SString& s) { s.TrimRight(); }, u""},
      {u"\t x", [](SString& s) { s.TrimLeft(); }, u"x"},
      {u"x \n", [](SString& s) { s.TrimRight(); }, u"x"},
      {u"abc", [](SString& s) { s.InsertChar(1, u'X'); }, u"aXbc"},
      {u"abc", [](SString& s) { s.InsertChar(99, u'X'); }, u"abcX"},
      {u"abc", [](SString& s) { s.RemoveCharAt(1); }, u"ac"},
      {u"abc", [](SString& s) { s.RemoveCharAt(3); }, u"abc"},
      {u"abc", [](SString& s) { s.ChopRight(2); }, u"a"},
      {u"abc", [](SString& s) { s.ChopRight(5); }, u""},
      {u"abc", [](SString& s) { s.RemoveFirstChar(); }, u"bc"},
      {u"a.b.c", [](SString& s) { s.ReplaceChar(u'.', u'/'); }, u"a/b/c"},
      {u"a.b", [](SString& s) { s.ReplaceChar('.', '-'); }, u"a-b"},
      {u"aZ1\u00e9", [](SString& s) { s.MakeUpper(); }, u"AZ1\u00e9"},
      {u"aZ1\u00c9", [](SString& s) { s.MakeLower(); }, u"az1\u00c9"},
      {u"abc", [](SString& s) { s.Reverse(); }, u"cba"},
      {u"abc", [](SString& s) { s.SetCharAt(1, u'B'); }, u"aBc"},
      {u"abc", [](SString& s) { s.SetTextLength(2); }, u"ab"},
      {u"a", [](SString& s) { s.AppendChar('b').AppendChar(u'c'); }, u"abc"},
      {u"a", [](SString& s) { s.AppendMultiByte("bc"); }, u"abc"},
  };
  for (const Case& c : cases) {
    SString s(c.text);
    c.edit(s);
    EXPECT_EQ(Text(s), c.result) << std::string(c.text, c.text + std::u16string(c.text).size());
    ASSERT_FALSE(s.IsNull());
    EXPECT_EQ(s.GetData()[s.GetLength()], 0);
  }
  SString r(u"ab");
  r.Repeat(0);
  EXPECT_TRUE(r.IsNull());
  SString grow;
  for (int i = 0; i < 20; ++i) grow.InsertChar(0, u'x');
  EXPECT_EQ(grow.GetLength(), 20u);
  EXPECT_GE(grow.GetCapacity(), 21u);
  SString star = SString(u"ab") * -1;
  EXPECT_EQ(Text(star), u"ba");
  EXPECT_EQ(Text(SString(u"a") + "b" + u"c" + SString(u"d")), u"abcd");
  SString minus;
  minus.AppendChar(static_cast<char>(0x80));
  EXPECT_EQ(minus.GetCharAt(0), 0xFF80);  // narrow bytes widen as signed values
}

TEST(SStringTest, MappingFilter) {
  SString::SMappingPair table[] = {{u"<", u"&lt;"}, {u"&", u"&amp;"}, {u"\"", u"&quot;"}, {u"zz", nullptr}};
  SString::SortMappingTable(table, 4);
  EXPECT_EQ(std::u16string(table[0].pszKey), u"\"");
  EXPECT_EQ(std::u16string(table[3].pszKey), u"zz");
  EXPECT_EQ(Text(SString(u"a<b&c").MappingFilter(table, 4)), u"a&lt;b&amp;c");
  EXPECT_EQ(Text(SString(u"\"zzz\"").MappingFilter(table, 4)), u"&quot;z&quot;");
  EXPECT_EQ(Text(SString(u"z").MappingFilter(table, 4)), u"z");  // a key beyond the text's end
  EXPECT_EQ(Text(SString(u"plain").MappingFilter(table, 0)), u"plain");
}

TEST(SStringTest, ConversionsOut) {
  EXPECT_EQ(Items(SString(u"\u00e9").ToUTF8()), (std::vector<unsigned char>{0xC3, 0xA9}));
  EXPECT_EQ(Items(SString(u"\u3042").ToUTF8()), (std::vector<unsigned char>{0xE3, 0x81, 0x82}));
  SArray<unsigned char> pair = SString(u"\U0001F600").ToUTF8();
  EXPECT_EQ(Items(pair), (std::vector<unsigned char>{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
  EXPECT_EQ(pair.GetCapacity(), 8u);
  SString utf32;
  uint32_t points[] = {0x41, 0x1F600, 0};
  EXPECT_EQ(utf32.SetUTF32(points), 3);
  EXPECT_EQ(Text(utf32), u"A\xD83D\xDE00");
  EXPECT_EQ(Items(utf32.ToUTF32()), (std::vector<uint32_t>{0x41, 0x1F600}));
  EXPECT_EQ(Items(SString(u"\xDC00\xD800").ToUTF32()), (std::vector<uint32_t>{0xDC00, 0xD800}));
  SString utf8;
  utf8.SetUTF8("\xE3\x81\x82z");
  EXPECT_EQ(Text(utf8), u"\u3042z");
  utf8.SetUTF8(nullptr);
  EXPECT_TRUE(utf8 == u"");

  SArray<unsigned char> bytes;
  unsigned char* p = SString(u"a\u3042").ToMultiByte(bytes);
  EXPECT_EQ(Items(bytes), (std::vector<unsigned char>{'a', 0x82, 0xA0}));
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(SString().ToMultiByte(bytes), nullptr);
  EXPECT_TRUE(bytes.IsNull());
  EXPECT_EQ(Items(SString(u"ab").ToMultiByteString()), (std::vector<unsigned char>{'a', 'b', 0}));
  EXPECT_EQ(SString().ToMultiByteString().GetLength(), 0u);
  EXPECT_EQ(SString::SplitSurrogates(0x1F600), 0xD83DDE00u);
  EXPECT_EQ(SString::CombineSurrogates(0xD83D, 0xDE00), 0x1F600u);
}

TEST(SStringTest, OwnRuntimeClassAndHeap) {
  SString s(u"x");
  EXPECT_STREQ(s.GetClassName(), "MSystem::SString");
  EXPECT_TRUE(s.IsKindOf(&SString::m_RuntimeClass));
  EXPECT_FALSE(s.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(s.DynamicCast(&SString::m_RuntimeClass), &s);
  EXPECT_EQ(s.DynamicCast(&ZSLObject::m_RuntimeClass), nullptr);
  SString* owned = new SString(u"on the ZSL heap");
  EXPECT_TRUE(*owned == u"on the ZSL heap");
  delete owned;
}


void* RefuseMalloc(size_t) { return nullptr; }
void* RefuseRealloc(void*, size_t) { return nullptr; }

// Points the allocator hooks at routines that always refuse.
void RefuseMemory() {
  zsl_stub_malloc = RefuseMalloc;
  zsl_stub_relloc = RefuseRealloc;
}


TEST(SStringDeathTest, RefusedMemoryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RefuseMemory();
        SString s(u"text");
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        SArray<int> a;
        a.Add(1);
        RefuseMemory();
        for (int i = 0; i < 9; ++i) a.Add(i);
      },
      testing::ExitedWithCode(3), "");
}

TEST(SStringTest, WorksOnThePagedHeap) {
  MSystem::InitializeStdHeap();
  {
    SString s(u"ab");
    for (int i = 0; i < 12; ++i) s += s;  // up to 8 KiB, each step a self-append
    EXPECT_EQ(s.GetLength(), 2u << 12);
    EXPECT_EQ(MSystem::g_pStdHeap->GetBlockLength(s.GetData()) >= s.GetCapacity() * 2, true);
    EXPECT_EQ(s.Find(u"ba"), 1);
    SArray<uint32_t> values = (s * 3).ToUTF32();
    EXPECT_EQ(values.GetLength(), 3u * (2u << 12));
    EXPECT_EQ(values[values.GetLength() - 1], u'b');
  }
  MSystem::FinalizeStdHeap();
}

}  // namespace s_string_test
