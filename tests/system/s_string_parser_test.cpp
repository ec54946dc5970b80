/*
 * Checks SStringParser as a cursor over UTF-16 text: attaching or copying the text, moving and
 * marking the position, and reading lines, tokens, bracketed elements and literals from it. The
 * text is either the parser's own string or one that it reads in place, and copies of a parser
 * follow the same distinction. Reads start at the position and leave it behind what they consumed,
 * so consecutive calls in a test depend on each other. Files and streams are decoded to UTF-16
 * first and then read in the same way.
 */
#include "system/s_string_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/special_file.h"
#include "system/s_byte_buffer.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"


namespace s_string_parser_test {
using MSystem::SString;
using MSystem::SStringParser;

std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// Gives one unit per byte, so the paths passed in have to be ASCII.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }


TEST(StringParserTest, ConstructionAndRuntimeClass) {
  SStringParser empty;
  EXPECT_EQ(empty.GetText(), nullptr);
  EXPECT_EQ(empty.GetTextLength(), 0u);
  EXPECT_TRUE(empty.IsEnd());
  // At the end, and also without any text, the next unit reads as 0.
  EXPECT_EQ(empty.NextChar(), 0);

  SStringParser p(u"abc");
  EXPECT_EQ(p.GetTextLength(), 3u);
  EXPECT_STREQ(p.GetClassName(), "MSystem::SStringParser");
  EXPECT_TRUE(p.IsKindOf(&SStringParser::m_RuntimeClass));
  EXPECT_TRUE(p.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_TRUE(p.IsKindOf(&SString::m_RuntimeClass));
  EXPECT_EQ(p.DynamicCast(&ZSLObject::m_RuntimeClass), static_cast<ZSLObject*>(&p));
  auto* part = reinterpret_cast<SString*>(p.DynamicCast(&SString::m_RuntimeClass));
  // The parser has two bases, and reinterpret_cast adjusts no address, so DynamicCast itself must
  // return the address of the SString part.
  EXPECT_EQ(part, static_cast<SString*>(&p));
  EXPECT_EQ(p.DynamicCast(&MSystem::SInputStream::m_RuntimeClass), nullptr);

  SStringParser narrow("x=1");
  EXPECT_EQ(Str(narrow.NextTokenString(nullptr)), u"x");

  SStringParser* onHeap = new SStringParser(u"heap");
  EXPECT_EQ(onHeap->GetTextLength(), 4u);
  delete onHeap;
}

TEST(StringParserTest, AttachingCopyingAndAssigning) {
  SString source(u"hello world");
  SStringParser p;
  EXPECT_EQ(p.AttachString(source), 11u);
  // The pointers are equal because attaching copies nothing; the source must outlive the parser's
  // use of it.
  EXPECT_EQ(p.GetText(), source.GetData());
  p.SetPosition(6);
  EXPECT_EQ(Str(p.NextWord()), u"world");

  // A range read in place; an end beyond the length and a start beyond it.
  EXPECT_EQ(p.AttachString(source, 2, 5), 3u);
  // The end index is exclusive, so 2 to 5 covers the units 2, 3 and 4. An end of -1 means the end
  // of the text.
  EXPECT_EQ(Str(p.SubString(0, -1)), u"llo");
  EXPECT_EQ(p.AttachString(source, 6, -1), 5u);
  EXPECT_EQ(p.AttachString(source, 40, 50), 0u);
  EXPECT_TRUE(p.IsEnd());

  // Assigning a parser that reads an attached text: the same text, the
  // same position.
  SStringParser attached;
  // A literal lives as long as the program, so the parsers sharing it below never hold a dangling
  // pointer.
  attached.AttachText(u"one two", -1);
  attached.SetPosition(4);
  SStringParser target(u"other");
  target = attached;
  EXPECT_EQ(target.GetText(), attached.GetText());
  EXPECT_EQ(target.GetPosition(), 4u);
  EXPECT_EQ(Str(target.NextWord()), u"two");

  // Assigning a parser with its own string copies it, keeping the position.
  SStringParser own(u"alpha beta");
  own.SetPosition(6);
  own.SetFileName(u"f.txt");
  SStringParser copy(own);
  // Each parser has its own buffer here, so neither depends on the other's lifetime.
  EXPECT_NE(copy.GetText(), own.GetText());
  EXPECT_EQ(copy.GetPosition(), 6u);
  EXPECT_EQ(std::u16string(copy.GetFileName()), u"f.txt");
  SStringParser assigned;
  assigned = own;
  EXPECT_NE(assigned.GetText(), own.GetText());
  EXPECT_EQ(Str(assigned.NextWord()), u"beta");

  // A copy of an attaching parser shares the text.
  SStringParser shared(attached);
  EXPECT_EQ(shared.GetText(), attached.GetText());

  p.Detach();
  EXPECT_EQ(p.GetText(), nullptr);
  // Without text the length is 0, and the position is limited to it.
  EXPECT_EQ(p.SetPosition(5), 0u);
  p.SetText("abc", 2);
  EXPECT_EQ(Str(p.SubString(0, -1)), u"ab");
}

TEST(StringParserTest, PositionsAndSubstrings) {
  SStringParser p(u"abcdef");
  EXPECT_EQ(p.SetPosition(99), 6u);
  p.SetPosition(2);
  p.MarkPosition();
  p.SetPosition(5);
  // Gives the text from the mark at 2 up to the position at 5, and then moves the mark to the
  // position. That is why RestorePosition below returns to 5 and not to 2.
  EXPECT_EQ(Str(p.GetMarkedString()), u"cde");
  EXPECT_EQ(p.GetMark(), 5u);
  p.SetPosition(1);
  p.RestorePosition();
  EXPECT_EQ(p.GetPosition(), 5u);
  // An end beyond the text is cut to its length.
  EXPECT_EQ(Str(p.SubString(4, 10)), u"ef");
  EXPECT_EQ(Str(p.SubString(6, 1)), u"");
  // Runs from the given index up to the current position, which is 5.
  EXPECT_EQ(Str(p.GetStringFrom(1)), u"bcde");
  EXPECT_EQ(Str(p.GetStringFrom(5)), u"");
  p.SetPosition(0);
  EXPECT_TRUE(p.SeekString(u"de"));
  EXPECT_EQ(p.GetPosition(), 3u);
  // The search only goes forward, and "ab" lies before position 3. A failed search leaves the
  // position alone.
  EXPECT_FALSE(p.SeekString(u"ab"));
  EXPECT_FALSE(p.SeekString(u""));
  EXPECT_FALSE(p.SeekString(nullptr));
  EXPECT_EQ(p.GetPosition(), 3u);
  // Stops at the nearest unit from the set, whatever its place in the set.
  EXPECT_TRUE(p.SeekAnyCharacter(u"fa"));
  EXPECT_EQ(p.GetPosition(), 5u);
  EXPECT_FALSE(p.SeekAnyCharacter(u"a"));
  EXPECT_EQ(p.GetPosition(), 5u);
}

TEST(StringParserTest, Lines) {
  struct Case {
    const char16_t* text;
    uint32_t code;
    uint32_t end;
  };
  // The code tells which line end was passed: 13 for CR, 10 for LF, both packed as 0x000D000A for
  // the pair, and 0 when the text ended first.
  const Case cases[] = {
      {u"ab\r", 13, 3}, {u"ab\r\ncd", 0x000D000A, 4}, {u"ab\ncd", 10, 3}, {u"abc", 0, 3}, {u"", 0, 0},
  };
  for (const Case& c : cases) {
    SStringParser p(c.text);
    EXPECT_EQ(p.PassLine(), c.code);
    EXPECT_EQ(p.GetPosition(), c.end);
  }

  SStringParser p(u"ab\r\ncd");
  SString line;
  EXPECT_EQ(p.ReadLine(line), 0x000D000Au);
  // The line keeps its terminator, so joining the lines would give the text back.
  EXPECT_EQ(Str(line), u"ab\r\n");
  EXPECT_EQ(p.CurrentChar(), u'c');
  uint32_t code = 99;
  EXPECT_EQ(Str(p.NextLine(&code)), u"cd");
  EXPECT_EQ(code, 0u);

  SStringParser q(u"ab\ncd");
  uint32_t start = 99;
  // Lines are counted from 1, while the start is an index into the text.
  EXPECT_EQ(q.GetLineAt(3, &start), 2);
  EXPECT_EQ(start, 3u);
  uint32_t index = 3;
  EXPECT_EQ(q.GetLineString(line, index), 2);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(Str(line), u"cd");
  index = 1;
  EXPECT_EQ(q.GetLineString(line, index), 1);
  EXPECT_EQ(Str(line), u"ab\n");
  EXPECT_EQ(index, 2u);

  // CR LF counts once; an index beyond the length is limited.
  SStringParser r(u"a\r\nb\rc\nd");
  EXPECT_EQ(r.GetLineAt(100, &start), 4);
  EXPECT_EQ(start, 7u);
  EXPECT_EQ(r.GetLineAt(2, &start), 2);  // between CR and LF
  EXPECT_EQ(r.GetLineAt(3, nullptr), 2);
}

TEST(StringParserTest, SeekCharacterEscapes) {
  struct Case {
    std::u16string text;
    char16_t unit;
    uint32_t flags;
    uint32_t stop;
  };
  // By default a backslash hides the quote after it. Flag 0x02 turns that off for the double quote
  // and 0x01 for the single one, while 0x10 makes a doubled quote hide itself. In the first text
  // the quotes stand at 2 and 4, so the search stops at 4 by default and at 2 with 0x02.
  const Case cases[] = {
      {u"a\\\"b\"c", u'"', 0, 4},
      {u"a\\\"b\"c", u'"', 0x02, 2},
      {u"a\"\"b\"c", u'"', 0x10, 4},
      {u"a\"\"b\"c", u'"', 0, 1},
      {u"a\\'b'c", u'\'', 0, 4},
      {u"a\\'b'c", u'\'', 0x01, 2},
      {u"a\\\"b", u'"', 0, 4},   // not found: the end
      {u"ab\\", u'"', 0, 3},     // a backslash as the last unit
      {u"a\\xb", u'x', 0, 2},    // other units have no escapes
  };
  for (const Case& c : cases) {
    SStringParser p(c.text.c_str(), static_cast<int32_t>(c.text.size()));
    p.SeekCharacter(c.unit, c.flags);
    EXPECT_EQ(p.GetPosition(), c.stop) << static_cast<int>(c.unit) << " " << c.flags;
  }
}

TEST(StringParserTest, TokensAndSpace) {
  SStringParser p(u"  x_y+=z");
  SString token;
  EXPECT_EQ(p.NextToken(token), SStringParser::tokenNormal);
  EXPECT_EQ(Str(token), u"x_y");
  EXPECT_EQ(p.NextToken(token), SStringParser::tokenPunctuation);
  // Operators in a row form one token.
  EXPECT_EQ(Str(token), u"+=");
  EXPECT_EQ(p.NextToken(token), SStringParser::tokenNormal);
  EXPECT_EQ(Str(token), u"z");
  EXPECT_EQ(p.NextToken(token), SStringParser::tokenInvalid);
  // At the end the token string is emptied too, so no old text is left in it.
  EXPECT_TRUE(token.IsNull());

  struct Case {
    const char16_t* text;
    std::vector<std::pair<std::u16string, int32_t>> tokens;
  };
  // Type 0 is a word, 1 a run of operators and 2 a single bracket or semicolon, which never joins
  // its neighbours: "+(;" gives three tokens. A no-break space belongs to the word, while U+FEFF
  // is skipped like white space.
  const Case cases[] = {
      {u"a+=b_1", {{u"a", 0}, {u"+=", 1}, {u"b_1", 0}}},
      {u"(", {{u"(", 2}}},
      {u"3.14", {{u"3", 0}, {u".", 1}, {u"14", 0}}},
      {u"日本語=x", {{u"日本語", 0}, {u"=", 1}, {u"x", 0}}},
      {u"?@_#", {{u"?@_", 0}, {u"#", 1}}},
      {u"+(;", {{u"+", 1}, {u"(", 2}, {u";", 2}}},
      {u"a\u00A0b c", {{u"a\u00A0b", 0}, {u"c", 0}}},
      {u"\uFEFFx", {{u"x", 0}}},
  };
  for (const Case& c : cases) {
    SStringParser q(c.text);
    for (const auto& [text, type] : c.tokens) {
      int32_t got = 99;
      EXPECT_EQ(Str(q.NextTokenString(&got)), text);
      EXPECT_EQ(got, type);
    }
    EXPECT_EQ(q.NextToken(token), -1);
  }

  // SkipToken on white space passes one unit.
  SStringParser s(u" \tx");
  // Unlike NextToken, it does not skip the white space first.
  EXPECT_EQ(s.SkipToken(), -1);
  EXPECT_EQ(s.GetPosition(), 1u);
  EXPECT_TRUE(s.SkipSpace());
  EXPECT_EQ(s.GetPosition(), 2u);
  s.SetPosition(0);
  s.SeekSpace();
  // The position already stands on white space, so it does not move.
  EXPECT_EQ(s.GetPosition(), 0u);
  SStringParser t(u"ab cd");
  t.SeekSpace();
  EXPECT_EQ(t.GetPosition(), 2u);

  SStringParser h(u"ifx if");
  // The whole next token is compared, so "if" does not match the start of "ifx". A mismatch
  // consumes nothing, while a match passes the token.
  EXPECT_FALSE(h.HasNextToken(u"if"));
  EXPECT_EQ(h.GetPosition(), 0u);
  EXPECT_TRUE(h.HasNextToken(u"ifx"));
  EXPECT_TRUE(h.HasNextToken(u"if"));
  EXPECT_TRUE(h.IsEnd());
}

TEST(StringParserTest, Elements) {
  SStringParser p(u"(a (b) \")\") d");
  // A bracketed group is passed as one element, and the ")" inside the quotes does not close it.
  p.SkipElement(0);
  EXPECT_EQ(Str(p.NextWord()), u"d");

  struct Case {
    const char16_t* text;
    uint32_t flags;
    std::u16string element;
  };
  const Case cases[] = {
      {u"  [x {y} ) z] w", 0, u"[x {y} ) z]"},  // a stray bracket inside is one token
      {u"[x (y] z", 0, u"[x (y] z"},          // an open one takes the rest
      {u"'a\\'b' c", 0, u"'a\\'b'"},
      {u"'a\\'b' c", 0x01, u"'a\\'"},
      {u"\"open", 0, u"\"open"},
      {u"(unclosed (", 0, u"(unclosed ("},
      {u"abc+d", 0, u"abc"},
      {u")x", 0, u")"},
  };
  for (const Case& c : cases) {
    SStringParser q(c.text);
    SString element;
    EXPECT_TRUE(q.ReadElement(element, c.flags));
    EXPECT_EQ(Str(element), c.element);
  }
  SStringParser end(u"   ");
  SString element(u"x");
  // White space alone holds no element; the call fails and empties the string.
  EXPECT_FALSE(end.ReadElement(element, 0));
  EXPECT_TRUE(element.IsNull());

  SStringParser u(u"a (b;c) \"d;\" ; e");
  char16_t passed = 1;
  // Elements are passed whole, so the semicolons inside the brackets and quotes do not end the
  // text. The one that does is consumed and reported, but it is not part of the result.
  EXPECT_EQ(Str(u.NextUntil(u";", 0, &passed)), u"a (b;c) \"d;\" ");
  EXPECT_EQ(passed, u';');
  EXPECT_EQ(Str(u.NextUntil(u";", 0, &passed)), u"e");
  // A terminator of 0 means that the text ended first.
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(Str(u.NextUntil(u";", 0, &passed)), u"");
}

TEST(StringParserTest, DeepNestingUsesNoMachineStack) {
  // A reader that called itself for each level would need a million stack frames here.
  constexpr uint32_t kDepth = 1000000;
  std::u16string text(kDepth, u'(');
  text.append(kDepth, u')');
  text += u" tail";
  SStringParser p(text.c_str(), static_cast<int32_t>(text.size()));
  p.SkipElement(0);
  EXPECT_EQ(p.GetPosition(), 2 * kDepth);
  EXPECT_EQ(Str(p.NextWord()), u"tail");

  // Unclosed: ends at the end of the text.
  std::u16string open(kDepth, u'[');
  SStringParser q(open.c_str(), static_cast<int32_t>(open.size()));
  q.SkipElement(0);
  EXPECT_TRUE(q.IsEnd());
  q.SetPosition(0);
  // There is no ";" to find, so the search has to go through the unclosed brackets and stop at the
  // end.
  q.SkipElementsUntil(u";", 0);
  EXPECT_TRUE(q.IsEnd());
}

TEST(StringParserTest, WordsQuotedAndUntilChar) {
  struct Case {
    const char16_t* text;
    std::u16string word;
  };
  // The enclosing quotes are removed, but an escape inside them stays as written. A quote that is
  // never closed takes the rest of the text.
  const Case cases[] = {{u"'x y' z", u"x y"}, {u"x y", u"x"}, {u" \"a\\\"b\" c", u"a\\\"b"}, {u"'open", u"open"}};
  for (const Case& c : cases) {
    SStringParser p(c.text);
    EXPECT_EQ(Str(p.NextWordOrQuoted(0)), c.word);
  }
  SStringParser p(u"key: value");
  char16_t passed = 1;
  EXPECT_EQ(Str(p.NextUntilChar(u':', 0, &passed)), u"key");
  EXPECT_EQ(passed, u':');
  // The space after the colon is kept, since this form searches for a plain unit and does not skip
  // white space first.
  EXPECT_EQ(Str(p.NextUntilChar(u':', 0, &passed)), u" value");
  EXPECT_EQ(passed, 0);
  SString word(u"x");
  EXPECT_FALSE(p.NextStringTermBySpace(word));
  EXPECT_TRUE(word.IsNull());
}

TEST(StringParserTest, Literals) {
  SStringParser p(u"ac");
  EXPECT_FALSE(p.PassString(u"ab"));
  // A partial match moves nothing past the literal's start, so another literal can be tried from
  // here.
  EXPECT_EQ(p.GetPosition(), 0u);
  SStringParser q(u" ab");
  EXPECT_TRUE(q.PassString(u"ab"));
  EXPECT_EQ(q.GetPosition(), 3u);
  SStringParser r(u"  a");
  EXPECT_FALSE(r.PassString(u"ab"));  // the end before the text ends
  EXPECT_EQ(r.GetPosition(), 2u);     // the white space stays skipped
  // An empty literal matches anywhere.
  EXPECT_TRUE(r.PassString(u""));
  SStringParser s(u"HeLLo!");
  EXPECT_TRUE(s.PassStringNoCase(u"hello"));
  // Returns the unit it passed, or 0 when the next one is not in the set.
  EXPECT_EQ(s.PassCharIn(u"?!"), u'!');
  EXPECT_EQ(s.PassCharIn(u"?!"), 0);
  SStringParser t(u"  x");
  EXPECT_EQ(t.PassCharIn(u"y"), 0);
  EXPECT_EQ(t.GetPosition(), 2u);
}


std::string WriteFile(const TempDir& dir, const char* name, const std::string& bytes) {
  std::string path = dir.Path() + "/" + name;
  // Binary mode writes the bytes unchanged, line ends included. The temporary stream closes the
  // file at the end of the statement, before the caller opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}


TEST(StringParserTest, LoadTextFileDecodesAndStopsAtEof) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    int32_t encoding;
    std::u16string text;
  };
  // Encoding -1 leaves the choice to detection, while the last case names it. The UTF-16 text
  // gives its size because it ends in a zero byte, which would otherwise be lost. The "cd" after
  // \x1A is a literal of its own because both letters are hex digits and would join the escape.
  const Case cases[] = {
      {"utf8.txt", "\xEF\xBB\xBF\xE3\x81\x82x", -1, u"あx"},
      {"utf16.txt", std::string("\xFF\xFE\x42\x30\x41\x00", 6), -1, u"あA"},
      {"sjis.txt", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7", -1, u"日本語の文章です"},
      {"euc.txt", "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xca\xb8\xbe\xcf\xa4\xc7\xa4\xb9", -1, u"日本語の文章です"},
      {"eof.txt", "ab\x1A" "cd", -1, u"ab"},
      {"empty.txt", "", -1, u""},
      {"forced.txt", "\x82\xa0", 0, u"あ"},
  };
  for (const Case& c : cases) {
    std::u16string path = Widen(WriteFile(dir, c.name, c.bytes));
    SStringParser p;
    ASSERT_EQ(p.LoadTextFile(path.c_str(), c.encoding), 0) << c.name;
    EXPECT_EQ(Str(p.SubString(0, -1)), c.text) << c.name;
    EXPECT_EQ(p.GetPosition(), 0u);
    ASSERT_NE(p.GetFileName(), nullptr);
    EXPECT_EQ(std::u16string(p.GetFileName()), path);
  }
  SStringParser missing;
  std::u16string path = Widen(dir.Path() + "/none.txt");
  // A failure gives 1 and records no file name.
  EXPECT_EQ(missing.LoadTextFile(path.c_str(), -1), 1);
  EXPECT_EQ(missing.GetFileName(), nullptr);
}

// Only a regular file loads by name: a FIFO without a writer (also through
// a symbolic link), a folder and a device fail at once, never waited on
// nor read without end, and name no file.
TEST(StringParserTest, LoadTextFileRefusesAllButRegularFiles) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo.txt";
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  std::filesystem::create_symlink(fifo, dir.Path() + "/link.txt");
  std::filesystem::create_directory(dir.Path() + "/folder.txt");
  for (const std::string& path : {fifo, dir.Path() + "/link.txt", dir.Path() + "/folder.txt", std::string("/dev/null")}) {
    SStringParser p;
    // Starts as the success value, so the check for 1 needs a real refusal.
    int32_t result = 0;
    EXPECT_TRUE(test_support::ReturnsWithoutWaitingOn(fifo, [&] { result = p.LoadTextFile(Widen(path).c_str(), -1); }))
        << path;
    EXPECT_EQ(result, 1) << path;
    EXPECT_EQ(p.GetFileName(), nullptr) << path;
  }
}

TEST(StringParserTest, ReadTextFileFromAStream) {
  MSystem::SByteBuffer bytes;
  const char data[] = "line1\r\nline2";
  // The literal's terminating zero is left out, so it does not become part of the text.
  bytes.SetLength(sizeof(data) - 1);
  bytes.WriteAt(0, data, sizeof(data) - 1);
  SStringParser p(u"old");
  // A position left over from the old text must not carry over: the first line read below begins
  // at the start of the new one.
  p.SetPosition(2);
  EXPECT_EQ(p.ReadTextFile(&bytes, 1), 0);
  EXPECT_EQ(Str(p.NextLine(nullptr)), u"line1\r\n");
  EXPECT_EQ(Str(p.NextLine(nullptr)), u"line2");
}

}  // namespace s_string_parser_test
