// LStringParser: tokens, white space, delimited texts, lines, escapes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "vantor/vantor_string_parser.h"


namespace vantor_string_parser_test {
using Vantor::LString;
using Vantor::LStringParser;

// The tokens (text and class) up to the end.
std::vector<std::pair<std::u16string, int>> Tokens(const char16_t* text) {
  // The parser starts at index 0 with the whole text as its range, so the caller gets the tokens
  // of all of it.
  LStringParser p(text);
  std::vector<std::pair<std::u16string, int>> tokens;
  LString token;
  // NextToken returns 0 once nothing is left, so that 0 ends the loop and is not stored as a
  // token.
  for (int kind; (kind = p.NextToken(token)) != 0;) tokens.emplace_back(token, kind);
  // The call that finds no token must also empty its out string, otherwise the last token would
  // still stand in it.
  EXPECT_TRUE(token.empty());
  return tokens;
}


TEST(VantorStringParser, Tokens) {
  using T = std::vector<std::pair<std::u16string, int>>;
  struct Case {
    const char16_t* text;
    // The number is the token's class: 1 for a word, 2 for text that begins with a digit, 3 for
    // punctuation. Numbers are not read as a whole: in 1.5e3 the period is a separator, which
    // leaves 1, the period and 5e3. Punctuation gathers into one token until a character that
    // stands alone, so ::+-( gives ::+- and then the bracket.
    T tokens;
  } cases[] = {
      {u"a+=b", {{u"a", 1}, {u"+=", 3}, {u"b", 1}}},
      {u"x<<=2;", {{u"x", 1}, {u"<<=", 3}, {u"2", 2}, {u";", 3}}},
      {u"((", {{u"(", 3}, {u"(", 3}}},
      {u"a.b", {{u"a", 1}, {u".", 3}, {u"b", 1}}},
      {u"1.5e3", {{u"1", 2}, {u".", 3}, {u"5e3", 2}}},
      {u" \t\r\n ", {}},
      {u"a\u00A0b\uFEFFc", {{u"a", 1}, {u"b", 1}, {u"c", 1}}},
      {u"日本語abc x", {{u"日本語abc", 1}, {u"x", 1}}},
      {u"a>>b>=c<d", {{u"a", 1}, {u">>", 3}, {u"b", 1}, {u">=", 3}, {u"c", 1}, {u"<", 3}, {u"d", 1}}},
      {u"::+-(", {{u"::+-", 3}, {u"(", 3}}},
      {u"?@_x", {{u"?@_x", 1}}},
      {u"\"s\"", {{u"\"", 3}, {u"s", 1}, {u"\"", 3}}},
  };
  // The length of the text only labels a failing case.
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << std::u16string(c.text).size();
}

TEST(VantorStringParser, CharacterClasses) {
  // The masks against their defining lists.
  std::u16string separators, singles = u"\"'(),;<>[]{}";
  for (char16_t c = 0; c < 128; c++) {
    // Up to 0x7F this leaves the digits, the letters and ?, @ and _ as word characters, which is
    // why ?@_x is one token above.
    bool punct = c <= 0x2F || (c >= 0x3A && c <= 0x3E) || (c >= 0x5B && c <= 0x5E) || c == 0x60 || c >= 0x7B;
    EXPECT_EQ(LStringParser::IsCharSeparator(c), punct) << int(c);
    // For c = 0 the search must fail: the list is built from a literal, whose terminating null is
    // not among its characters.
    EXPECT_EQ(LStringParser::IsCharSingleToken(c), singles.find(c) != std::u16string::npos) << int(c);
  }
  // The ideographic space is neither separator nor space, although the no-break space and U+FEFF
  // do count as space.
  EXPECT_FALSE(LStringParser::IsCharSeparator(0x3000));
  EXPECT_TRUE(LStringParser::IsCharSpace(0xA0));
  EXPECT_TRUE(LStringParser::IsCharSpace(0xFEFF));
  EXPECT_FALSE(LStringParser::IsCharSpace(0x3000));
  EXPECT_TRUE(LStringParser::IsValidSymbolName(u"_a1"));
  EXPECT_TRUE(LStringParser::IsValidSymbolName(u"名前"));
  EXPECT_FALSE(LStringParser::IsValidSymbolName(u"1a"));
  EXPECT_FALSE(LStringParser::IsValidSymbolName(u"a b"));
  EXPECT_FALSE(LStringParser::IsValidSymbolName(u""));
  EXPECT_FALSE(LStringParser::IsValidSymbolName(nullptr));
  EXPECT_FALSE(LStringParser::IsCharInSet(u'a', nullptr));
}

TEST(VantorStringParser, SpaceLinesAndStrings) {
  LStringParser p(u"  \n  x");
  // False means that a line break ended the run. The break is consumed too: two spaces and the
  // line feed bring the index to 3.
  EXPECT_FALSE(p.PassSpaceInLine());
  EXPECT_EQ(p.GetIndex(), 3u);
  EXPECT_TRUE(p.PassSpaceInLine());
  EXPECT_EQ(p.CurrentChar(), u'x');

  struct Line {
    const char16_t* text;
    // The result is the character that ended the line, or 0 at the end of the text. A CR LF pair
    // counts as one break and reports 10, so the index goes from 2 to 4, while a lone CR reports
    // 13.
    char16_t result;
    std::u16string line;
    uint32_t index;
  } lines[] = {
      {u"ab\r\ncd", 10, u"ab", 4}, {u"ab\ncd", 10, u"ab", 3}, {u"ab\rcd", 13, u"ab", 3},
      {u"ab", 0, u"ab", 2},        {u"", 0, u"", 0},
  };
  for (const Line& l : lines) {
    LStringParser q(l.text);
    // The old content shows that the out string is replaced, even by an empty line.
    LString line(u"old");
    EXPECT_EQ(q.NextLine(line), l.result);
    EXPECT_EQ(line, l.line);
    EXPECT_EQ(q.GetIndex(), l.index);
  }

  // Parsing begins behind an opening quote. The escaped quote does not close the text and keeps
  // its backslash in the result; the real one is passed but left out.
  LStringParser e(u"a\\\"b\"c");
  LString text;
  EXPECT_TRUE(e.NextEnclosedString(text, u'"', nullptr));
  EXPECT_EQ(text, u"a\\\"b");
  EXPECT_EQ(e.CurrentChar(), u'c');
  // Without a closing quote the call fails, yet it still hands out what it read, including a final
  // backslash with nothing to escape.
  LStringParser open(u"ab\\");
  EXPECT_FALSE(open.NextEnclosedString(text, u'"', nullptr));
  EXPECT_EQ(text, u"ab\\");
  LStringParser stopped(u"ab\ncd\"");
  // The last argument lists characters that break off the search; the parser stays on the one it
  // met.
  EXPECT_FALSE(stopped.NextEnclosedString(text, u'"', u"\n"));
  EXPECT_EQ(stopped.CurrentChar(), u'\n');
}

TEST(VantorStringParser, ExpressionsAndStatements) {
  LStringParser p(u"f(a,b), c");
  // The comma at 3 lies inside brackets and is skipped; the one at 6 ends the expression and is
  // consumed, which gives index 7.
  EXPECT_EQ(p.PassExpression(u",", u")"), u',');
  EXPECT_EQ(p.GetIndex(), 7u);
  LStringParser s(u"x = { a; b; }; y;");
  // The closing brace at 12 ends the statement, not the semicolons inside the block. The semicolon
  // after it stays for the next call.
  EXPECT_EQ(s.PassStatement(), u'}');
  EXPECT_EQ(s.GetIndex(), 13u);
  LStringParser block(u"if (a) { b; } c");
  EXPECT_EQ(block.PassStatement(), u'}');
  EXPECT_EQ(block.GetIndex(), 13u);
  LStringParser quoted(u"'a;b\nc';");
  // The open quote ends at the line break; the second quote runs to the end.
  EXPECT_EQ(quoted.PassStatement(), 0);
  EXPECT_EQ(quoted.GetIndex(), 8u);
  LStringParser unbalanced(u"(((");
  EXPECT_EQ(unbalanced.PassStatement(), 0);
  // Any depth of brackets, closed or not.
  LStringParser deep(LString(std::u16string(1000000, u'(') + u";" + std::u16string(1000000, u')') + u"};"));
  // Neither the semicolon inside the brackets nor the unmatched brace ends the statement; only the
  // last semicolon does. One recursive call for each bracket would need a million stack frames
  // here.
  EXPECT_EQ(deep.PassStatement(), u';');
  EXPECT_EQ(deep.GetIndex(), deep.GetLength());
  const std::u16string brackets(1000000, u'[');
  LStringParser open{LString(brackets)};
  EXPECT_EQ(open.PassExpression(u",", nullptr), 0);
}

TEST(VantorStringParser, TokensCharsAndStrings) {
  LStringParser p(u"<<");
  // The whole next token is compared, not a prefix, and a mismatch leaves the index where it was.
  EXPECT_FALSE(p.HasNextToken(u"<"));
  EXPECT_EQ(p.GetIndex(), 0u);
  EXPECT_TRUE(p.HasNextToken(u"<<"));
  EXPECT_EQ(p.GetIndex(), 2u);

  LStringParser q(u"the end.");
  EXPECT_TRUE(q.SeekString(u"end"));
  // A match leaves the parser behind the found text, whereas the failed search below moves it to
  // the end.
  EXPECT_EQ(q.CurrentChar(), u'.');
  EXPECT_TRUE(q.SeekString(u""));
  EXPECT_FALSE(q.SeekString(u"zz"));
  EXPECT_EQ(q.GetIndex(), q.GetEnd());

  LStringParser r(u"  ab");
  // CheckNextChars skips the spaces but stays on the character it found; HasNextChars consumes it,
  // so b comes next.
  EXPECT_EQ(r.CheckNextChars(u"a"), u'a');
  EXPECT_EQ(r.GetIndex(), 2u);
  EXPECT_EQ(r.HasNextChars(u"xa"), u'a');
  EXPECT_EQ(r.HasNextChars(u""), 0);
  EXPECT_TRUE(r.HasNextString(u"b"));
  EXPECT_FALSE(r.HasNextString(u"b"));
  EXPECT_TRUE(r.HasNextString(u""));

  LStringParser end(u"ab");
  end.SeekIndex(2);
  // Unlike NextToken, PassToken at the end returns 3 and steps one further, so the index can
  // exceed the length and reading there must still give 0.
  EXPECT_EQ(end.PassToken(), 3);
  EXPECT_EQ(end.GetIndex(), 3u);
  EXPECT_EQ(end.CurrentChar(), 0);
  EXPECT_FALSE(end.PassSpace());
}

TEST(VantorStringParser, RangeAndPosition) {
  LStringParser p(u"abcdef");
  p.SeekIndex(5);
  // The arguments are a begin and an end, and an index outside is pulled in: 5 becomes 3.
  p.SetRange(1, 3);
  EXPECT_EQ(p.GetIndex(), 3u);
  EXPECT_EQ(p.CurrentChar(), 0);
  p.SetRange(10, 0xFFFFFFFF);
  EXPECT_EQ(p.GetBegin(), 6u);
  EXPECT_EQ(p.GetEnd(), 6u);
  // Skipping back stops at 0, even though the range begins at 6; skipping forward has no limit.
  EXPECT_EQ(p.SkipIndex(-100), 0u);
  EXPECT_EQ(p.SkipIndex(100), 100u);
  p.assign(u"xy");
  // assign does not run the change hook, so it is called by hand; it sets the end to 2 and brings
  // index 100 back to 2.
  p.OnModified();
  EXPECT_EQ(p.GetIndex(), 2u);
  EXPECT_EQ(p.GetEnd(), 2u);

  LStringParser copy;
  p.SeekIndex(1);
  copy = p;
  EXPECT_EQ(copy, u"xy");
  EXPECT_EQ(copy.GetIndex(), 1u);
  EXPECT_EQ(copy.GetEnd(), 2u);
  LString word;
  LStringParser ranged(u"abc def");
  ranged.SetRange(0, 2);
  EXPECT_EQ(ranged.NextToken(word), 1);
  EXPECT_EQ(word, u"ab");
}

// A parser assigned a shorter text through an LString reference (as code
// that fills an out string does) takes its range from the new text: every
// form of assignment runs the change hook.
TEST(VantorStringParser, AssignmentThroughTheStringResetsTheRange) {
  const std::u16string longText(200, u'a');
  std::vector<std::function<void(LString&)>> assignments = {
      [](LString& s) { s = LString(u"b c"); },
      [](LString& s) {
        const LString text(u"b c");
        s = text;
      },
      [](LString& s) { s = std::u16string(u"b c"); },
      [](LString& s) { s = u"b c"; },
  };
  for (const auto& assign : assignments) {
    auto p = std::make_unique<LStringParser>(longText.c_str());
    // Index 150 lies far behind the three characters assigned next, so a range that kept its old
    // values would read outside the new text.
    p->SeekIndex(150);
    assign(*p);
    EXPECT_EQ(p->GetEnd(), 3u);
    // The index is cut to the new end, not set to 0, hence the SeekIndex(0) before reading.
    EXPECT_EQ(p->GetIndex(), 3u);
    p->SeekIndex(0);
    LString token;
    EXPECT_EQ(p->NextToken(token), LStringParser::tokenWord);
    EXPECT_EQ(token, u"b");
    EXPECT_EQ(p->NextToken(token), LStringParser::tokenWord);
    EXPECT_EQ(p->NextToken(token), LStringParser::tokenNothing);
  }
  LStringParser p(u"abc");
  p.SeekIndex(2);
  static_cast<LString&>(p) = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(p.GetEnd(), 0u);
  EXPECT_EQ(p.GetIndex(), 0u);
}

TEST(VantorStringParser, FindLine) {
  LStringParser p(u"ab\ncd\n");
  auto info = p.FindLineContainingIndexAt(4);
  // Lines count from 1, and the end includes the line break: the second line covers 3 to 6.
  EXPECT_EQ(info.line, 2);
  EXPECT_EQ(info.start, 3);
  EXPECT_EQ(info.end, 6);
  info = p.FindLineContainingIndexAt(6);
  EXPECT_EQ(info.line, 0);
  EXPECT_EQ(info.start, 0);
  EXPECT_EQ(info.end, 0);
  info = LStringParser(u"ab\ncd").FindLineContainingIndexAt(3);
  EXPECT_EQ(info.end, 5);
}

TEST(VantorStringParser, Literals) {
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"\\101\\x41"), u"AA");
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"\\q"), u"\\q");
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"a\\"), u"a\\");
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"\\x"), std::u16string(1, 0));
  // The escape takes every hex digit that follows and keeps the low 16 bits, so 0x1234567 becomes
  // 0x4567.
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"\\x1234567"), u"\x4567");
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"\\a\\b\\t\\n\\v\\f\\r\\?\\\\\\\"\\'"), u"\a\b\t\n\v\f\r?\\\"'");
  EXPECT_EQ(LStringParser::DecodeStringLiteral(u"abc", 2), u"ab");
  EXPECT_EQ(LStringParser::DecodeStringLiteral(nullptr), u"");

  EXPECT_EQ(LStringParser::EncodeStringLiteral(u"\x01\t\""), u"\\x01\\t\\\"");
  // A hex digit right after a hex escape must be escaped as well, or decoding would read \x01A as
  // the single character 0x1A.
  EXPECT_EQ(LStringParser::EncodeStringLiteral(u"\x01" u"A"), u"\\x01\\x41");
  // The f is a hex digit and is escaped; the g is not, so it stays plain and ends the chain.
  EXPECT_EQ(LStringParser::EncodeStringLiteral(u"\x1B" u"fg"), u"\\x1B\\x66g");
  EXPECT_EQ(LStringParser::EncodeStringLiteral(std::u16string(u"\0" u"78", 3).c_str(), 3), u"\\0\\x37\\x38");
  EXPECT_EQ(LStringParser::EncodeStringLiteral(u"a?'\\"), u"a?\\'\\\\");

  std::mt19937 rng(140);
  const char16_t alphabet[] = u"\x01\x1F\t\n\"'\\0123789aAfFgxX? \x00";
  for (int round = 0; round < 10000; round++) {
    std::u16string text(rng() % 12, u' ');
    // The division by 2 gives the number of code units, with the literal's terminating null among
    // them.
    for (char16_t& c : text) c = alphabet[rng() % (sizeof(alphabet) / 2)];
    if (text.empty()) continue;
    // Both lengths are passed because the text may contain nulls.
    LString encoded = LStringParser::EncodeStringLiteral(text.data(), static_cast<uint32_t>(text.size()));
    LString decoded = LStringParser::DecodeStringLiteral(encoded.data(), static_cast<uint32_t>(encoded.size()));
    ASSERT_EQ(decoded, text) << round;
  }
}

}  // namespace vantor_string_parser_test
