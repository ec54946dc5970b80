#include "system/s_usage_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/s_parser_error.h"


namespace s_usage_matcher_test {
using namespace MSystem;

std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

struct Outcome {
  int32_t result;
  std::vector<std::u16string> captures;
  std::vector<std::u16string> errors;
  uint32_t position;
};

Outcome Match(const char16_t* pattern, const char16_t* text) {
  SUsageMatcher matcher;
  SStringParser parser(text);
  SUsageMatcher::Captures captures;
  SParserErrorLogger logger;
  Outcome o;
  o.result = matcher.Parse(parser, pattern, &captures, &logger);
  for (uint32_t i = 0; i < captures.GetLength(); ++i) o.captures.push_back(Str(*captures[i]));
  for (uint32_t i = 0; i < logger.GetErrorCount(); ++i) o.errors.push_back(Str(logger.GetErrorAt(i)->message));
  o.position = parser.GetPosition();
  return o;
}

using V = std::vector<std::u16string>;


TEST(UsageMatcherTest, MatchTable) {
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
    int32_t result;
    V captures;
    V errors;
    uint32_t position;
  };
  const Case cases[] = {
      {u"(%t) is (%t)", u"apple is red", 0, {u"apple", u"red"}, {}, 12},
      {u"(%t) is (%t)", u"apple was red", 1, {u"apple"}, {u"was が is と一致しません"}, 0},
      {u"a b\\", u"a b  ", 0, {}, {}, 5},
      {u"a b\\", u"a b c", 1, {}, {u"末尾に不正な文字を発見しました"}, 0},
      {u"a b", u"a b c", 0, {}, {}, 3},
      {u"name = %n", u"name = x", 1, {}, {u"10進数文字列ではありません"}, 0},
      {u"name = %n", u"name = - 42", 0, {}, {}, 11},
      {u"[x (%t)] end", u"end", 0, {u""}, {}, 3},
      {u"[x (%t)] end", u"x y end", 0, {u"y"}, {}, 7},
      {u"{a (%t)|b (%t)}", u"b xyz", 0, {u"", u"xyz"}, {}, 5},
      {u"{a (%t)|b (%t)}", u"a xyz", 0, {u"xyz", u""}, {}, 5},
      // A '|' inside a nested group belongs to that group.
      {u"{x|{a|b} (%t)}", u"b y", 0, {u"y"}, {}, 3},
      {u"{x|{a|b} (%t)}", u"x", 0, {u""}, {}, 1},
      {u"{a|b}", u"c", 1, {}, {u"c が b と一致しません"}, 0},  // only the last alternative reports
      {u"(<0-9>*)", u"123a", 0, {u"123"}, {}, 3},
      {u"(<0-9>)", u"123a", 0, {u"1"}, {}, 1},
      {u"<-0-9>", u"5", 1, {}, {u"文字コードが適合しません"}, 0},
      {u"<-0-9>*", u"ab5", 0, {}, {}, 2},
      {u"(<a\\-\\>>*)", u"a->b", 0, {u"a->"}, {}, 3},
      {u"(<%41%42>*)", u"ABC", 0, {u"AB"}, {}, 2},
      {u"(<あ-ん>*)", u"んあい", 0, {u"んあ"}, {}, 2},  // a '-' before a unit from 0x80 adds only it
      {u"%41", u"A", 0, {}, {}, 1},
      {u"%41", u"B", 1, {}, {u"B が A と一致しません"}, 0},
      {u"(%s)\\", u"ab cd  ", 0, {u"ab cd  "}, {}, 7},
      {u"(%s)", u"ab", 1, {}, {u"適合する書式が見つかりません"}, 0},
      {u"(%s) = (%x);", u"a b = f(x; y);", 0, {u"a b ", u"f(x; y)"}, {}, 14},
      {u"(%s)&;&", u"a;b;", 0, {u"a"}, {}, 2},
      {u"&+Select& (%t)", u"sELECT x", 0, {u"x"}, {}, 8},
      {u"&Select&", u"sELECT", 1, {}, {u"sELECT が Select と一致しません"}, 0},
      {u"&!if& x", u"IF x", 0, {}, {}, 4},
      {u"&!if&", u"IFX", 1, {}, {u"IFX が if と一致しません"}, 0},
      {u"&abc&", u"ab", 1, {}, {u"ab が abc と一致しません"}, 0},
      {u"(%c;);", u"a b;", 0, {u"a b"}, {}, 4},
      {u"%c;", u"a b", 1, {}, {u"; 記号が見つかりません"}, 0},
      {u"(a)*", u"a+", 0, {u"a"}, {}, 1},  // repeats the capture end: no effect
      {u"(a)", u"aaab", 1, {}, {u"aaab が a と一致しません"}, 0},  // words compare as tokens
      {u"&a&* (b)", u"aaa b", 0, {u"b"}, {}, 5},
      {u"a* (b)", u"a a b", 1, {}, {u"a が b と一致しません"}, 0},  // a repetition skips no space
      {u"\\( (%t) \\)", u"( x )", 0, {u"x"}, {}, 5},
      {u"", u"anything", 0, {}, {}, 0},
      // A '|' inside nested braces belongs to the inner alternatives.
      {u"{x|{y|z}} (%t)", u"z w", 0, {u"w"}, {}, 3},
  };
  for (const Case& c : cases) {
    Outcome o = Match(c.pattern, c.text);
    std::u16string where = std::u16string(c.pattern) + u" / " + c.text;
    EXPECT_EQ(o.result, c.result) << where.size();
    EXPECT_EQ(o.captures, c.captures) << where.size();
    EXPECT_EQ(o.errors, c.errors) << where.size();
    EXPECT_EQ(o.position, c.position) << where.size();
  }
}

TEST(UsageMatcherTest, CompileErrors) {
  struct Case {
    const char16_t* pattern;
    std::u16string message;
  };
  const Case cases[] = {
      {u"%q", u"%q は定義されていないトークンタイプの指定です"},
      {u"a %", u"% は定義されていないトークンタイプの指定です"},
      {u"((", u"() 括弧が二重に定義されています"},
      {u"a)", u"')' 括弧に対応する '(' 括弧がありません"},
      {u"%4x", u"%## による文字コードの書式が不正です"},
      {u"%4a", u"%## による文字コードの書式が不正です"},  // the second digit is upper case only
      {u"[x %q]", u"%q は定義されていないトークンタイプの指定です"},
      {u"{a|(b))}", u"')' 括弧に対応する '(' 括弧がありません"},
  };
  for (const Case& c : cases) {
    SUsageMatcher matcher;
    SParserErrorLogger logger;
    SStringParser text(u"x");
    SUsageMatcher::Captures captures;
    captures.Add(new SString(u"kept"));
    EXPECT_EQ(matcher.Parse(text, c.pattern, &captures, &logger), 1);
    EXPECT_EQ(captures.GetLength(), 1u);  // not emptied when the pattern fails
    ASSERT_EQ(logger.GetErrorCount(), 1u);
    EXPECT_EQ(Str(logger.GetErrorAt(0)->message), c.message);
    EXPECT_EQ(matcher.Find(text, c.pattern, 4, &logger), 1);
  }
  // Every group on its own level: a limit on the nesting.
  std::u16string deep(500, u'[');
  SUsageMatcher matcher;
  SParserErrorLogger logger;
  EXPECT_EQ(matcher.SetUsage(deep.c_str(), &logger), 1);
  EXPECT_EQ(logger.GetErrorCount(), 1u);
  std::u16string fine(100, u'[');
  EXPECT_EQ(matcher.SetUsage((fine + u"x").c_str(), nullptr), 0);
  SStringParser text(u"x");
  EXPECT_EQ(matcher.ParseNext(text, nullptr, nullptr), 0);
}

TEST(UsageMatcherTest, CompiledTree) {
  SUsageMatcher matcher;
  EXPECT_FALSE(matcher.IsCompiled());
  SStringParser text(u"x");
  EXPECT_EQ(matcher.ParseNext(text, nullptr, nullptr), 1);
  EXPECT_EQ(matcher.FindNext(text, 5), -1);
  ASSERT_EQ(matcher.SetUsage(u"a<-x-z>*[(%t)]{(b)|c (d)}%cz\\", nullptr), 0);
  EXPECT_TRUE(matcher.IsCompiled());
  SUsageElement* root = matcher.GetRoot();
  ASSERT_NE(root, nullptr);
  std::vector<int32_t> types;
  for (uint32_t i = 0; i < root->children.GetLength(); ++i) types.push_back(root->children[i]->type);
  EXPECT_EQ(types, (std::vector<int32_t>{0, 9, 13, 14, 3, 8}));
  SUsageElement* set = root->children[1];
  EXPECT_EQ(set->flags, SUsageElement::flagNegate | SUsageElement::flagRepeat);
  EXPECT_TRUE(set->IsMember(u'y'));
  EXPECT_FALSE(set->IsMember(u'w'));
  EXPECT_EQ(root->CountCaptures(), 3);
  SUsageElement* alternatives = root->children[3];
  ASSERT_EQ(alternatives->children.GetLength(), 2u);
  EXPECT_EQ(alternatives->children[1]->type, 15);
  EXPECT_EQ(alternatives->children[1]->parent, alternatives);
  EXPECT_EQ(root->IndexOfChild(alternatives), 3);
  EXPECT_EQ(root->IndexOfChild(set->parent), -1);
  EXPECT_EQ(Str(root->children[4]->text), u"z");
  SUsageElement copy(*alternatives);
  EXPECT_EQ(copy.type, 14);
  EXPECT_EQ(copy.parent, root);
  EXPECT_EQ(copy.children.GetLength(), 0u);
  matcher.ClearUsage();
  EXPECT_EQ(matcher.GetRoot(), nullptr);
  EXPECT_FALSE(matcher.IsCompiled());
  EXPECT_STREQ(matcher.GetClassName(), "MSystem::SUsageMatcher");
  EXPECT_TRUE(matcher.IsKindOf(&ZSLObject::m_RuntimeClass));

  // An unclosed literal, set or group ends with the pattern, without its
  // last unit.
  ASSERT_EQ(matcher.SetUsage(u"&abc", nullptr), 0);
  EXPECT_EQ(Str(matcher.GetRoot()->children[0]->text), u"ab");
  ASSERT_EQ(matcher.SetUsage(u"<abc", nullptr), 0);
  EXPECT_TRUE(matcher.GetRoot()->children[0]->IsMember(u'b'));
  EXPECT_FALSE(matcher.GetRoot()->children[0]->IsMember(u'c'));
  ASSERT_EQ(matcher.SetUsage(u"[a b", nullptr), 0);
  EXPECT_EQ(matcher.GetRoot()->children[0]->children.GetLength(), 2u);
}

TEST(UsageMatcherTest, SearchesAndSequences) {
  SUsageMatcher matcher;
  SStringParser text(u"x y ab");
  EXPECT_EQ(matcher.Find(text, u"&ab&", 4, nullptr), 4);
  EXPECT_EQ(text.GetPosition(), 0u);
  EXPECT_EQ(matcher.Find(text, u"&b&", 5, nullptr), 5);  // unit by unit
  EXPECT_EQ(matcher.Find(text, u"&b&", 4, nullptr), -1);  // token by token
  EXPECT_EQ(matcher.Find(text, u"zz", 5, nullptr), -1);
  SStringParser elements(u"(a b) c (d)");
  EXPECT_EQ(matcher.Find(elements, u"\\(", 6, nullptr), 0);
  elements.SetPosition(1);
  EXPECT_EQ(matcher.Find(elements, u"c", 6, nullptr), 6);

  // A repetition whose group content is all skipped ends its search.
  SStringParser loop(u"a b c");
  EXPECT_EQ(matcher.Parse(loop, u"%s[()]*", nullptr, nullptr), 1);

  // A capture end without a start reports and goes on.
  ASSERT_EQ(matcher.SetUsage(u"(%t) (%t)", nullptr), 0);
  SStringParser two(u"p q");
  SParserErrorLogger logger;
  SUsageMatcher::Captures captures;
  EXPECT_EQ(matcher.MatchSequence(two, matcher.GetRoot(), 2, &captures, &logger), 0);
  ASSERT_EQ(logger.GetErrorCount(), 1u);
  EXPECT_EQ(Str(logger.GetErrorAt(0)->message), u"パラメータの開始位置が見つかりません");
  ASSERT_EQ(captures.GetLength(), 1u);
  EXPECT_EQ(Str(*captures[0]), u"p");
}

TEST(UsageMatcherTest, PassCommand) {
  SUsageMatcher::Captures captures;
  captures.Add(new SString(u"old"));
  EXPECT_EQ(SUsageMatcher::ParsePassCommand(u"pass  next ", captures), 0);
  ASSERT_EQ(captures.GetLength(), 1u);
  EXPECT_EQ(Str(*captures[0]), u"next");
  EXPECT_EQ(SUsageMatcher::ParsePassCommand(u"pass a b", captures), 1);
  EXPECT_EQ(SUsageMatcher::ParsePassCommand(u"skip a", captures), 1);
  EXPECT_EQ(captures.GetLength(), 0u);
}

// Alternatives and empty groups in a row give a search many paths to the
// same place; each place is searched once, so forty of them match at once
// (two to the fortieth paths otherwise). The results are those of a short
// pattern of the same shape.
TEST(UsageMatcherTest, SearchesThroughManyAlternativesEndQuickly) {
  auto times = [](const char16_t* part, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  struct SearchCase {
    const char16_t* head;
    const char16_t* part;
    const char16_t* tail;
    const char16_t* text;
  };
  const SearchCase cases[] = {
      {u"(%s) ", u"{|}", u" z", u"a b c z"},         {u"(%s) ", u"{ | }", u" z", u"a b c z"},
      {u"(%s) ", u"{()|()}", u" z", u"a b c z"},     {u"(%s) ", u"{[x]*|[y]*}", u" z", u"a b c z"},
      {u"(%s) ", u"{{|}|{|}}", u" z", u"a b c z"},   {u"(%s) ", u"[]", u" z", u"a b c y"},
      {u"(%s) ", u"{[]|[]}", u" z", u"a b c y"},
  };
  for (const auto& c : cases) {
    const std::u16string shortPattern = c.head + times(c.part, 2) + c.tail;
    const std::u16string longPattern = c.head + times(c.part, 40) + c.tail;
    const Outcome expected = Match(shortPattern.c_str(), c.text);
    const Outcome got = Match(longPattern.c_str(), c.text);
    EXPECT_EQ(got.result, expected.result) << &c - cases;
    EXPECT_EQ(got.position, expected.position) << &c - cases;
    if (expected.result == 0) {
      ASSERT_FALSE(got.captures.empty());
      EXPECT_EQ(got.captures[0], expected.captures[0]);
    }

    SUsageMatcher matcher;
    SStringParser text(c.text);
    const std::u16string searched = times(c.part, 40) + c.tail;
    const std::u16string searchedShort = times(c.part, 2) + c.tail;
    const int32_t shortFound = matcher.Find(text, searchedShort.c_str(), 4, nullptr);
    EXPECT_EQ(matcher.Find(text, searched.c_str(), 4, nullptr), shortFound);
    EXPECT_EQ(matcher.Find(text, searched.c_str(), 5, nullptr), matcher.Find(text, searchedShort.c_str(), 5, nullptr));
    EXPECT_EQ(text.GetPosition(), 0u);
  }
}

// Repetitions nested in repetitions multiply the passes each level makes
// (2^depth and more): a match or search gives up after a bounded number of
// element tries, reporting that no usage fitted, instead of running on.
// A repeated group whose content can all be skipped no longer leads its
// own search back into itself.
TEST(UsageMatcherTest, NestedRepetitionsEndWithinTheStepBound) {
  auto nested = [](int depth, const char16_t* inner) {
    std::u16string out;
    for (int i = 0; i < depth; ++i) out += u"[";
    out += inner;
    for (int i = 0; i < depth; ++i) out += u"]*";
    return out + u" z";
  };
  const std::u16string deep = nested(40, u"%s");
  const Outcome o = Match(deep.c_str(), u"a a a z");
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.position, 0u);
  ASSERT_FALSE(o.errors.empty());
  EXPECT_EQ(o.errors.back(), u"適合する書式が見つかりません");

  // Shallower nesting still matches; searches through skipped repeated
  // groups find what follows them.
  SUsageMatcher matcher;
  SStringParser text(u"a a a z");
  EXPECT_EQ(matcher.Find(text, (u"%s " + nested(40, u"x")).c_str(), 4, nullptr), 0);
  EXPECT_EQ(matcher.Parse(text, (u"%s " + nested(8, u"x")).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(text.GetPosition(), 7u);
}

}  // namespace s_usage_matcher_test
