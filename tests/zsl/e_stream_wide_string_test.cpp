/*
 * Tests EStreamWideString, a wide string with a read position, through its token, line, number and
 * text-file readers. Many tests are tables of input against the expected result and the position
 * afterwards, since the position tells a consumed character from one only looked at. FakeFile
 * stands in for a file and records the sizes asked for, so the loaders can be tested with cut
 * reads or without a known length. DerivedStream overrides two virtual methods to show that the
 * base class's readers go through them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/zsl_heap.h"

namespace e_stream_wide_string_test {

using StreamWideStringTest = HeapBalancedTest;


// A file with the old layer's reading operations over a byte vector. A
// length of 0 with content plays a stream that announces no size; maxRead
// cuts every read short.
struct FakeFile {
  std::vector<uint8_t> content;
  uint32_t position = 0;
  bool announceLength = true;
  uint32_t maxRead = UINT32_MAX;
  // Holds the sizes requested, not those delivered, so a last read that comes back short still
  // shows its full request here.
  std::vector<uint32_t> asked;

  explicit FakeFile(const std::string& bytes) : content(bytes.begin(), bytes.end()) {}
  uint32_t GetLength() { return announceLength ? static_cast<uint32_t>(content.size()) : 0; }
  uint32_t GetPosition() { return position; }
  uint32_t Read(void* buffer, uint32_t bytes) {
    asked.push_back(bytes);
    // position must not pass the end of content, or the unsigned difference would wrap. Once it
    // reaches the end, n is 0 and that tells the reader the file is finished.
    uint32_t n = std::min<uint32_t>({bytes, static_cast<uint32_t>(content.size()) - position, maxRead});
    if (n) memcpy(buffer, content.data() + position, n);
    position += n;
    return n;
  }
};


TEST_F(StreamWideStringTest, ReadTokenSplitsWordsDelimitersAndSymbols) {
  EStreamWideString s(u"  a_b+=(x");
  const struct {
    const char16_t* text;
    int32_t kind;
  } expected[] = {{u"a_b", 0}, {u"+=", 1}, {u"(", 2}, {u"x", 0}, {u"", -1}};
  // The leading spaces belong to no token. "+=" comes as one token because a run of delimiters is
  // taken together, while -1 with an empty text marks the end.
  for (const auto& e : expected) {
    // Starts at a value that is no kind, so a call that leaves it unset fails.
    int32_t kind = 99;
    EWideString token = s.ReadToken(&kind);
    EXPECT_EQ(Wide(token), e.text);
    EXPECT_EQ(kind, e.kind);
  }
  EXPECT_EQ(s.GetPosition(), s.GetLength());
}

TEST_F(StreamWideStringTest, TokenClassesOfOtherCharacters) {
  const struct {
    const char16_t* text;
    uint32_t length;
    const char16_t* token;
    int32_t kind;
  } cases[] = {
      {u"日本語+x", 5, u"日本語", 0},    // characters from 0x80 up make words
      {u"x日本=1", 5, u"x日本", 0},
      {u"?@_a b", 6, u"?@_a", 0},        // '?', '@', '_' are word characters
      {u"-(a", 3, u"-", 1},              // a delimiter run stops at a token character
      {u"/*+*/a", 6, u"/*+*/", 1},
      {u"\"text\"", 6, u"\"", 2},
      {u"{}", 2, u"{", 2},
      {u"a\0b", 3, u"a", 0},             // an embedded 0 ends a word ...
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    // The length is passed because a text with an embedded 0 would otherwise be cut there.
    EStreamWideString s(c.text, static_cast<int32_t>(c.length));
    int32_t kind = 99;
    EXPECT_EQ(Wide(s.ReadToken(&kind)), c.token);
    EXPECT_EQ(kind, c.kind);
  }
  // ... and on its own is a one-character delimiter token.
  EStreamWideString zero(u"a\0\0b", 4);
  zero.SetPosition(1);
  int32_t kind = 99;
  // Unlike "+=", the two zeros do not form a run: each call passes one, from position 1 to 2 and
  // then to 3.
  EXPECT_EQ(zero.SkipToken(&kind), 1);
  EXPECT_EQ(zero.GetPosition(), 2u);
  EXPECT_EQ(zero.SkipToken(), 1);
  EXPECT_EQ(zero.GetPosition(), 3u);

  // At the end nothing is passed.
  EXPECT_EQ(zero.SkipToken(), 0);
  // The call above still passed the word "b" at position 3, and 0 is its kind. This one starts at
  // the end and reports -1 both as its result and through the pointer.
  EXPECT_EQ(zero.SkipToken(&kind), -1);
  EXPECT_EQ(kind, -1);
  EXPECT_TRUE(zero.IsEndOfText());
}

TEST_F(StreamWideStringTest, NextLineTakesEveryLineEndOnce) {
  const struct {
    const char16_t* text;
    uint32_t position;
    bool end;
  } cases[] = {
      {u"a\r\nb", 3, false}, {u"a\n\rb", 3, false}, {u"a\nb", 2, false}, {u"a\rb", 2, false},
      {u"a\r\rb", 2, false},  // two CRs are two line ends
      {u"a\n", 2, true},      {u"abc", 3, true},     {u"", 0, true},
  };
  // The result tells whether the text is used up: "a\n" gives true, since nothing follows its line
  // end. CR LF and LF CR are passed as a pair, but after CR CR the position stays before the
  // second CR.
  for (const auto& c : cases) {
    EStreamWideString s(c.text);
    EXPECT_EQ(s.NextLine(), c.end);
    EXPECT_EQ(s.GetPosition(), c.position);
  }
}

TEST_F(StreamWideStringTest, ScanningStopsAtTheEnd) {
  EStreamWideString s(u"  key=value; rest");
  EXPECT_FALSE(s.SkipSpace());
  EXPECT_EQ(s.GetPosition(), 2u);
  // SkipToChar stops on the character and returns its position, so '=' at 5 is still next.
  // ReadToChar below also passes the ';' at 11 without returning it, leaving the space at 12.
  EXPECT_EQ(s.SkipToChar('='), 5u);
  EXPECT_EQ(s.PeekChar(), u'=');
  s.SetPosition(2);
  EXPECT_EQ(Wide(s.ReadToChar(';')), u"key=value");
  EXPECT_EQ(s.PeekChar(), u' ');
  EXPECT_EQ(Wide(s.ReadNonSpace()), u"rest");
  EXPECT_TRUE(s.IsEndOfText());
  EXPECT_EQ(Wide(s.ReadNonSpace()), u"");
  EXPECT_EQ(s.GetNextChar(), 0);
  EXPECT_TRUE(s.SkipSpace());
  EXPECT_TRUE(s.SkipNonSpace());

  // A missing character reads to the end.
  s.SetPosition(6);
  EXPECT_EQ(Wide(s.ReadToChar('#')), u"value; rest");
  EXPECT_EQ(s.SkipToChar('#'), s.GetLength());
  // A position past the end is cut to the length, here 17.
  EXPECT_EQ(s.SetPosition(1000), s.GetLength());
}

TEST_F(StreamWideStringTest, ExpectCharAndPassToken) {
  EStreamWideString s(u"  = value , next");
  EXPECT_EQ(s.ExpectChar(u",;"), 0);
  EXPECT_EQ(s.GetPosition(), 2u);  // spaces are passed even without a match
  // The argument is a set of characters, not a sequence: '=' matches though it is the second one
  // in ":=". A matching character is consumed.
  EXPECT_EQ(s.ExpectChar(u":="), u'=');
  // A failed PassToken goes back to where it started, before the space at 3, so another token can
  // be tried from there.
  EXPECT_FALSE(s.PassToken(u"next"));
  EXPECT_EQ(s.GetPosition(), 3u);
  EXPECT_TRUE(s.PassToken(u"value"));
  EXPECT_EQ(s.ExpectChar(u","), u',');
  EXPECT_TRUE(s.PassToken(u"next"));
  EXPECT_EQ(s.ExpectChar(u"x"), 0);  // at the end the terminator never matches
}

TEST_F(StreamWideStringTest, GetNumberRadixReadsTheSuffix) {
  const struct {
    const char16_t* text;
    int32_t radix;
  } cases[] = {
      {u"0FFh", 16}, {u"777o", 8},  {u"1010b", 2}, {u"99t", 10},  {u"12.5", 0}, {u"1F", -1},
      {u"- 7", 0},   {u"abc", -1},  {u"  +12,", 0}, {u".5", 0},    {u".", -1},   {u"", -1},
      {u"  -", -1},  {u"1bh", 16},  {u"12b", -1},  {u"0A9", -1},  {u"1.5.5", 0}, {u"7O", 8},
  };
  // The suffix decides how the digits before it are judged. In "1bh" the h makes b a hexadecimal
  // digit, whereas in "12b" the b marks a binary number and the 2 does not fit. "1F" and "0A9"
  // have hexadecimal digits but no h, so they give -1. A result of 0 is a number without a suffix.
  for (const auto& c : cases) {
    EStreamWideString s(c.text);
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(s.GetNumberRadix(), c.radix);
    // The call only looks ahead, so the number can still be read once its radix is known.
    EXPECT_EQ(s.GetPosition(), 0u);
  }
}

TEST_F(StreamWideStringTest, ReadIntegerWithRadixSuffixes) {
  const struct {
    const char16_t* text;
    int32_t radix;
    int64_t value;
    uint32_t position;  // where the stream stands afterwards
  } cases[] = {
      {u"0FFh,", 0, 255, 4},
      {u"-12x", 0, -12, 3},
      {u"1010b", 0, 10, 5},
      {u"777o ", 0, 511, 4},
      {u"99T", 0, 99, 3},
      {u" + 42 ", 10, 42, 5},
      {u"12b", 10, 12, 3},     // a radix letter after the digits is consumed
      {u"ff;", 16, 255, 2},
      {u"123456789012", 0, 123456789012, 12},
      {u"x", 10, 0, 0},        // malformed: 0, position unchanged
      {u"  -x", 10, 0, 0},
      {u"abc", 0, 0, 0},
      {u"1F", 0, 0, 0},
      {u"", 0, 0, 0},
  };
  // Radix 0 lets the suffix decide, as in "777o": 7*64 + 7*8 + 7 = 511, with the suffix passed
  // too. A malformed number gives 0 just as "0" would, so only the unchanged position tells them
  // apart. In " + 42 " the spaces around the sign are passed as well, which puts the stream at 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EStreamWideString s(c.text);
    EXPECT_EQ(s.ReadInteger(c.radix), c.value);
    EXPECT_EQ(s.GetPosition(), c.position);
  }
  EStreamWideString big(u"4294967297");
  // 4,294,967,297 is 2^32 + 1, and the 32-bit reader keeps the low 32 bits.
  EXPECT_EQ(big.ReadInteger32(), 1);
}

TEST_F(StreamWideStringTest, ReadRealTakesOnePoint) {
  const struct {
    const char16_t* text;
    int32_t radix;
    double value;
    uint32_t position;
  } cases[] = {
      {u"3.25", 0, 3.25, 4}, {u"1.5.5", 0, 1.5, 3}, {u"-0.5;", 0, -0.5, 4},
      {u"8.8h", 0, 8.5, 4},  {u"12.", 10, 12.0, 3}, {u"x", 0, 0.0, 0},
      {u".", 10, 0.0, 0},
  };
  // Digits after the point weigh by the radix: "8.8h" is 8 + 8/16 = 8.5. A second point ends the
  // number, so "1.5.5" stops at 3, and a point without any digit is no number and leaves the
  // position at 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EStreamWideString s(c.text);
    EXPECT_DOUBLE_EQ(s.ReadReal(c.radix), c.value);
    EXPECT_EQ(s.GetPosition(), c.position);
  }
}

TEST_F(StreamWideStringTest, CopiesAndAssignmentsKeepTheirSets) {
  const uint32_t none[4] = {0, 0, 0, 0};
  // Each set has 128 bits, one for each character below 0x80, 32 to a word. Character 32, the
  // space, is therefore bit 0 of the second word.
  const uint32_t spaceOnly[4] = {0x00000000, 0x00000001, 0, 0};
  EStreamWideString source(u"a+b c");
  source.SetCharacterSets(spaceOnly, none);
  source.SetPosition(1);

  EStreamWideString copy(source);
  EXPECT_EQ(Wide(copy), u"a+b c");
  EXPECT_EQ(copy.GetPosition(), 1u);
  EXPECT_FALSE(copy.IsDelimiterChar('+'));  // the source's delimiter set
  EXPECT_TRUE(copy.IsTokenChar('('));       // but the default token set

  EStreamWideString assigned;
  // Assigning a stream takes over both sets and the position, whereas the copy constructor above
  // left the token set at its default. Code that needs its own token set in a copy has to set it
  // again.
  assigned = source;
  EXPECT_EQ(assigned.GetPosition(), 1u);
  EXPECT_FALSE(assigned.IsDelimiterChar('+'));
  EXPECT_FALSE(assigned.IsTokenChar('('));
  EXPECT_EQ(Wide(assigned.ReadToken()), u"+b");  // with only the space a delimiter

  // Assigning plain text starts reading from the front again, unlike assigning a stream.
  assigned = u"x y";
  EXPECT_EQ(assigned.GetPosition(), 0u);
  EXPECT_FALSE(assigned.IsTokenChar('('));  // text assignment keeps the sets
  assigned = "z";
  EXPECT_EQ(Wide(assigned), u"z");
  assigned = EWideString(u"w");
  EXPECT_EQ(Wide(assigned), u"w");
}

TEST_F(StreamWideStringTest, ResetTextLeavesOneZeroCharacter) {
  EStreamWideString s(u"some text");
  s.SetPosition(4);
  // The text is not empty afterwards: with a length of 1, position 0 lies before the end and a
  // reader still finds the zero character.
  s.ResetText();
  EXPECT_EQ(s.GetLength(), 1u);
  EXPECT_EQ(s.GetAt(0), 0);
  EXPECT_EQ(s.GetPosition(), 0u);
  EXPECT_FALSE(s.IsEndOfText());
}

TEST_F(StreamWideStringTest, RuntimeClass) {
  EStreamWideString s;
  EXPECT_STREQ(s.GetClassName(), "EStreamWideString");
  EXPECT_TRUE(s.IsKindOf(&EWideString::m_RuntimeClass));
  EXPECT_TRUE(s.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_FALSE(s.IsKindOf(&EString::m_RuntimeClass));
  EXPECT_EQ(EStreamWideString::m_RuntimeClass.m_pBaseClass, &EWideString::m_RuntimeClass);
  EXPECT_EQ(zsl_cast<EStreamWideString>(static_cast<ZSLObject*>(&s)), &s);
}


// A derived stream as the XML reader makes one: '-' joins words, and mode 1
// steps over backslash escapes when looking for a quote.
class DerivedStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  using EStreamWideString::SkipToken;
  uint32_t SkipToChar(char16_t c, int32_t mode) override {
    while (m_nPosition < m_nLength && m_pBuffer[m_nPosition] != c) {
      // Passes the backslash here and the character after it below, so an escaped quote is never
      // compared with c. The check on m_nLength keeps a backslash at the very end from pushing the
      // position past the text.
      if (mode == 1 && m_pBuffer[m_nPosition] == '\\' && m_nPosition + 1 < m_nLength) ++m_nPosition;
      ++m_nPosition;
    }
    return m_nPosition;
  }
  int32_t SkipToken(int32_t* kind) override {
    int32_t result = EStreamWideString::SkipToken(kind);
    // '-' is a delimiter by default, so the base class ends a word there. Each turn passes one '-'
    // and the token behind it: "x-y-z" grows from position 1 to 3 to 5. The result keeps the kind
    // of the first part.
    while (result == tokenWord && PeekChar() == '-') {
      ++m_nPosition;
      EStreamWideString::SkipToken(kind);
    }
    return result;
  }
};


TEST_F(StreamWideStringTest, OverriddenSlotsServeTheReaders) {
  DerivedStream s(u"x-y-z = \"a\\\"b\" end");
  EXPECT_EQ(Wide(s.ReadToken()), u"x-y-z");
  EXPECT_EQ(s.ExpectChar(u"="), u'=');
  EXPECT_EQ(s.ExpectChar(u"\""), u'"');
  // Mode 1 reaches the override, which steps over the escaped quote and stops at the closing one.
  // ReadToChar then passes that quote, so "end" is the next token.
  EXPECT_EQ(Wide(s.ReadToChar('"', 1)), u"a\\\"b");
  EXPECT_TRUE(s.PassToken(u"end"));
  EStreamWideString& base = s;
  base.SetPosition(0);
  // Called through the base type, the form without an argument must still end up in the override:
  // the base version alone would stop at 1.
  EXPECT_EQ(base.SkipToken(), 0);
  EXPECT_EQ(base.GetPosition(), 5u);
}

TEST_F(StreamWideStringTest, LoadTextFileByMarkNameOrDetection) {
  const struct {
    const char* name;
    // Lengths are given explicitly because some contents hold zero bytes, which would end the
    // string early.
    std::string bytes;
    const char* encoding;
    // The mark and the A are separate literals, since A is a hexadecimal digit and would be read
    // into the escape.
    std::u16string text;
  } cases[] = {
      {"UTF-8 mark", std::string("\xEF\xBB\xBF\x41", 4), nullptr, u"A"},
      {"UTF-16 mark", std::string("\xFF\xFE\x41\x00", 4), nullptr, u"A"},
      {"UTF-16 mark only", std::string("\xFF\xFE", 2), nullptr, u""},
      {"named UTF-16 keeps its mark", std::string("\xFF\xFE\x41\x00", 4), "UTF-16", u"\xFEFF" u"A"},
      {"named UTF-8 keeps its mark", std::string("\xEF\xBB\xBF\x41", 4), "utf-8", u"\xFEFF" u"A"},
      {"Shift-JIS detected", std::string("a\x82\xA0\x82\xA2", 5), nullptr, u"aあい"},
      {"EUC-JP detected", std::string("\xA4\xA2\x41", 3), nullptr, u"あA"},
      {"ISO-2022-JP detected", std::string("\x1B$B$\"\x1B(Bz", 9), nullptr, u"あz"},
      {"UTF-8 detected", std::string("\xF0\x9F\x98\x80!", 5), nullptr, u"\xD83D\xDE00!"},
      {"named EUC-JP", std::string("\xA4\xA2", 2), "euc-jp", u"あ"},
      {"unknown name is Shift-JIS", std::string("\x82\xA0", 2), "latin1", u"あ"},
      {"no encoding fits: ANSI code page", std::string("\xFD\x41", 2), nullptr, u"\xF8F1" u"A"},
      {"one byte", std::string("A", 1), nullptr, u"A"},
      {"empty", std::string(), nullptr, u""},
  };
  // Without a name, a leading byte order mark picks the encoding and is dropped; failing a mark,
  // the bytes themselves decide. With a name there is no search for a mark, which then stays in
  // the text as U+FEFF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways of loading must agree: by the announced length and, when that is 0, block by block
    // until the end.
    for (bool announce : {true, false}) {
      FakeFile file(c.bytes);
      file.announceLength = announce;
      EStreamWideString s(u"old");
      // The old text and this position must both be gone after loading, even when the file is
      // empty.
      s.SetPosition(2);
      EXPECT_EQ(s.LoadTextFileFrom(&file, c.encoding), ZSL_SUCCESS);
      EXPECT_EQ(Wide(s), c.text);
      EXPECT_EQ(s.GetPosition(), 0u);
    }
  }
}

TEST_F(StreamWideStringTest, LoadTextFileReadsFromThePositionOn) {
  FakeFile file("skipHello");
  file.position = 4;
  EStreamWideString s;
  EXPECT_EQ(s.LoadTextFileFrom(&file), ZSL_SUCCESS);
  EXPECT_EQ(Wide(s), u"Hello");
  // Two bytes are read first to look for a mark. "He" is none, so it stays part of the text, and
  // the remaining 3 of the 5 bytes follow.
  EXPECT_EQ(file.asked, (std::vector<uint32_t>{2, 3}));

  // A stream without a length is read in 4,096-byte blocks to its end.
  std::string big(10000, 'x');
  big[0] = '\xFF';
  big[1] = '\xFE';
  FakeFile stream(big);
  stream.announceLength = false;
  EXPECT_EQ(s.LoadTextFileFrom(&stream), ZSL_SUCCESS);
  EXPECT_EQ(s.GetLength(), (10000u - 2) / 2);
  EXPECT_EQ(s.GetAt(0), u'\x7878');
  // After the mark 9,998 bytes remain: two full blocks and 1,806. That last read is short, so it
  // ends the loop without a further request.
  EXPECT_EQ(stream.asked, (std::vector<uint32_t>{2, 4096, 4096, 4096}));
}

TEST_F(StreamWideStringTest, AnsiAndUtf16LoadersRefuseShortReads) {
  FakeFile ansi("a\x82\xA0");
  EStreamWideString s(u"kept");
  EXPECT_EQ(s.LoadAnsiTextFileFrom(&ansi), ZSL_SUCCESS);
  EXPECT_EQ(Wide(s), u"aあ");

  FakeFile utf16(std::string("A\0B\0C", 5));  // an odd last byte is left
  EXPECT_EQ(s.LoadUTF16TextFileFrom(&utf16), ZSL_SUCCESS);
  EXPECT_EQ(Wide(s), u"AB");

  s = u"kept";
  s.SetPosition(2);
  FakeFile shortAnsi("abcdef");
  // The file announces 6 bytes but delivers 3, which the loader must treat as a failure and not as
  // a shorter text.
  shortAnsi.maxRead = 3;
  EXPECT_EQ(s.LoadAnsiTextFileFrom(&shortAnsi), ZSL_FAILURE);
  FakeFile shortUtf16(std::string("A\0B\0", 4));
  shortUtf16.maxRead = 2;
  EXPECT_EQ(s.LoadUTF16TextFileFrom(&shortUtf16), ZSL_FAILURE);
  // A failed load leaves text and position as they were, so new content may replace the old only
  // once the read is complete.
  EXPECT_EQ(Wide(s), u"kept");
  EXPECT_EQ(s.GetPosition(), 2u);

  EXPECT_EQ(s.LoadTextFileFrom(static_cast<FakeFile*>(nullptr)), ZSL_INVALID_PARAMETER);
}

TEST_F(StreamWideStringTest, LoadsThroughTheOldLayersFileObjects) {
  char bytes[] = "\xEF\xBB\xBF" "key = 0FFh";
  EMemoryFile memory;
  // sizeof counts the terminator of the literal, which is not file content.
  memory.Attach(bytes, sizeof(bytes) - 1);
  EStreamWideString s;
  ASSERT_EQ(s.LoadTextFile(&memory), ZSL_SUCCESS);
  EXPECT_EQ(Wide(s), u"key = 0FFh");
  char sjis[] = "\x82\xA0\x82\xA2";
  // The same file object takes new content, and the load that follows must begin at its first
  // byte.
  memory.Attach(sjis, 4);
  ASSERT_EQ(s.LoadAnsiTextFile(&memory), ZSL_SUCCESS);
  EXPECT_EQ(Wide(s), u"あい");
  char utf16[] = "A\0B\0";
  memory.Attach(utf16, 4);
  ASSERT_EQ(s.LoadUTF16TextFile(&memory), ZSL_SUCCESS);
  EXPECT_EQ(Wide(s), u"AB");
}

}  // namespace e_stream_wide_string_test
