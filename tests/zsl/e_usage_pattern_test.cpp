/*
 * Checks the usage patterns of EStreamWideString against tables of pattern, text and expected
 * result. Match runs one pattern on a fresh stream and gathers message, captures and position in
 * an Outcome, which the matching and failure tests compare. Other tests look at the tree
 * CompileUsage builds, or drive searching, replacing and the expansion of references. Captures are
 * numbered from 0 in pattern order. CaselessStream at the end shows how an override changes the
 * matching of single elements.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/heap_balance.h"
#include "zsl/e_usage_pattern.h"
#include "zsl/zsl_heap.h"

namespace e_usage_pattern_test {

using UsagePatternTest = HeapBalancedTest;


std::vector<std::u16string> List(const EStreamWideString::ECaptureArray& captures) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < captures.GetCount(); ++i) out.push_back(Wide(*captures.GetAt(i)));
  return out;
}

using Captures = std::vector<std::u16string>;

// Matches pattern at the start of text: the failure message ("" for
// success), the captures and where the stream stands.
struct Outcome {
  std::string message;
  Captures captures;
  uint32_t position;
};

// MatchUsage returns null for success, otherwise a message. The message is copied into the Outcome
// while the stream and the error text are still alive, so no caller holds a pointer into these
// locals.
Outcome Match(const char16_t* text, const char16_t* pattern) {
  EStreamWideString s(text);
  EString error;
  EStreamWideString::ECaptureArray captures;
  const char* result = s.MatchUsage(pattern, &error, &captures);
  return {result ? result : "", List(captures), s.GetPosition()};
}


TEST_F(UsagePatternTest, MatchesAndCaptures) {
  const struct {
    const char16_t* pattern;
    const char16_t* text;
    // Holds one entry for each capture group of the pattern, matched or not. For {(%t) x | y (%t)}
    // (%t) on "y q r" the first alternative fails and leaves an empty string at 0, so q lands at 1
    // and r at 2.
    Captures captures;
    uint32_t position;
  } cases[] = {
      {u"name = %n", u"name = 42", {}, 9},
      {u"name = %n", u"name = - 7;", {}, 10},
      {u"x %n", u"x", {}, 1},                          // a number at the end of the text matches
      {u"(%t)", u"abc def", {u"abc"}, 3},
      {u"[x (%t)] end", u"end", {u""}, 3},              // a skipped group keeps its capture number
      {u"[x (%t)] end", u"x y end", {u"y"}, 7},
      {u"{a (%t) | b (%t)}", u"b xyz", {u"", u"xyz"}, 5},
      {u"{(%t) x | y (%t)} (%t)", u"y q r", {u"", u"q", u"r"}, 5},
      {u"<0-9>*", u"123a", {}, 3},
      {u"<0-9>", u"123a", {}, 1},
      {u"(<a-c%41\\>>*)", u"abcA>z", {u"abcA>"}, 5},
      {u"<あい>", u"いa", {}, 1},
      {u"<-a-z>*", u"AB1c", {}, 3},
      {u"&ab&*", u"ababx", {}, 4},
      {u"&+ABC& &!Name&", u"abc NAME", {}, 8},
      {u"%41\\( %c;", u"A( xx;", {}, 5},                // codes, escapes; %c stops on the character
      {u"key = (%s) ;", u"key = some value ;", {u"some value "}, 18},
      {u"a (%x) z", u"a b c z", {u"b c "}, 7},
      {u"abc \\", u"abc  ", {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    Outcome o = Match(c.text, c.pattern);
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.captures, c.captures);
    EXPECT_EQ(o.position, c.position);
  }
}

// With an EString to write to, a mismatch names both the text found and the literal expected;
// without one, the general message comes back. For {a | b} on c the message is about b, the last
// alternative.
TEST_F(UsagePatternTest, FailuresGiveTheirMessages) {
  const struct {
    const char16_t* pattern;
    const char16_t* text;
    const char* detailed;
    const char* brief;
  } cases[] = {
      {u"name = %n", u"name = x", "10進数字列ではありません。", "10進数字列ではありません。"},
      {u"<-0-9>", u"5", "文字コードが適合しません。", "文字コードが適合しません。"},
      {u"&foo&", u"bar", "bar が foo と一致しません。", "文字列が一致しません。"},
      {u"&foo&", u"fo", "fo が foo と一致しません。", "文字列が一致しません。"},
      {u"name", u"名前", "名前 が name と一致しません。", "文字列が一致しません。"},
      {u"&ABC&", u"abc", "abc が ABC と一致しません。", "文字列が一致しません。"},
      {u"%c;", u"abc", "; 記号が見つかりません。", "閉じ記号が見つかりません。"},
      {u"%s end", u"abc", "適合する書式が見つかりません。", "適合する書式が見つかりません。"},
      {u"abc \\", u"abc d", "末尾に不正な文字を発見しました。", "末尾に不正な文字を発見しました。"},
      {u"{a | b}", u"c", "c が b と一致しません。", "文字列が一致しません。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Match(c.text, c.pattern).message, c.detailed);
    EStreamWideString s(c.text);
    const char* brief = s.MatchUsage(c.pattern);
    ASSERT_NE(brief, nullptr);
    EXPECT_STREQ(brief, c.brief);
    EXPECT_EQ(s.GetPosition(), 0u);
  }

  // A failed match leaves neither its captures nor a moved position.
  Outcome o = Match(u"a b", u"(%t) x");
  // %t has already taken a when x fails on b, so the empty list shows that a capture made on the
  // way is taken back.
  EXPECT_NE(o.message, "");
  EXPECT_EQ(o.captures, Captures{});
  EXPECT_EQ(o.position, 0u);
}

TEST_F(UsagePatternTest, SyntaxErrors) {
  const std::u16string deep = std::u16string(300, u'[') + std::u16string(300, u']');
  const struct {
    const char16_t* pattern;
    const char* message;
  } cases[] = {
      {u"%q", "%q は定義されていないトークンタイプの指定です。"},
      {u"a %", "% は定義されていないトークンタイプの指定です。"},
      {u"((", "() 括弧が二重に定義されています。"},
      {u"[(a (b]", "() 括弧が二重に定義されています。"},  // inside a group too
      {u"a)", "')' 括弧に対応する '(' 括弧がありません。"},
      {u"%4", "%## による文字コードの書式が不正です。"},
      {u"%4g", "%## による文字コードの書式が不正です。"},
      {u"%4a", "%## による文字コードの書式が不正です。"},  // the second digit is upper case
      {deep.c_str(), "書式の入れ子が深すぎます。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EStreamWideString s(u"text");
    EString error;
    // MatchUsage puts a heading before the compiler's message when it has an EString; without one
    // the heading stands alone, as the next line expects.
    EXPECT_STREQ(s.MatchUsage(c.pattern, &error), (EString("書式構文のエラー：") + c.message).GetString());
    EXPECT_STREQ(s.MatchUsage(c.pattern), "書式構文のエラー");
    EXPECT_EQ(s.FindUsage(c.pattern), -1);
    EWideString output(u"kept");
    EXPECT_STREQ(s.ReplaceUsage(output, c.pattern, u"r"), "書式構文のエラー");
    EXPECT_EQ(Wide(output), u"kept");
  }

  // The compiler puts the pattern's position back on an error.
  EStreamWideString::EUsage root;
  EStreamWideString pattern(u"ab ( ( c");
  // Compiling starts at the pattern's position, here the first parenthesis. The error is the
  // second one, at 5, yet the position has to come back as 3.
  pattern.SetPosition(3);
  EString error;
  EStreamWideString s;
  EXPECT_NE(s.CompileUsage(&root, pattern, &error), 0);
  EXPECT_EQ(pattern.GetPosition(), 3u);
  EXPECT_STREQ(error.GetString(), "() 括弧が二重に定義されています。");
}

// The pattern gives nine nodes at the top, spaces included. The alternatives are child 2, the
// character set child 4 and the word child 6.
TEST_F(UsagePatternTest, CompiledTree) {
  EStreamWideString::EUsage root;
  EStreamWideString pattern(u"a {b|[c (%t)]} <x-z%E3あ>* &!q\\&& \\");
  EStreamWideString s;
  ASSERT_EQ(s.CompileUsage(&root, pattern, nullptr), 0);
  using U = EStreamWideString::EUsage;
  std::vector<int32_t> types;
  for (uint32_t i = 0; i < root.GetCount(); ++i) types.push_back(root.GetChild(i)->m_nType);
  EXPECT_EQ(types, (std::vector<int32_t>{U::typeToken, U::typeSpace, U::typeAlternatives, U::typeSpace,
                                         U::typeCharSet, U::typeSpace, U::typeToken, U::typeSpace, U::typeEnd}));
  const U* alternatives = root.GetChild(2);
  ASSERT_EQ(alternatives->GetCount(), 2u);
  // An alternative is wrapped in a sequence even when it holds a single word, so the optional
  // group lies one level further down.
  EXPECT_EQ(alternatives->GetChild(0)->m_nType, U::typeSequence);
  EXPECT_EQ(alternatives->GetChild(0)->m_pParent, alternatives);
  const U* group = alternatives->GetChild(1)->GetChild(0);
  EXPECT_EQ(group->m_nType, U::typeOptional);
  EXPECT_EQ(group->GetCount(), 5u);
  EXPECT_EQ(alternatives->CountCaptures(), 1u);

  const U* set = root.GetChild(4);
  EXPECT_EQ(set->m_nFlags, U::flagRepeated);
  for (char16_t c : {u'x', u'y', u'z', u'\xE3', u'あ'}) EXPECT_TRUE(set->Contains(c)) << int(c);
  EXPECT_FALSE(set->Contains('w'));
  // The text holds just the members from 0x80 up; x, y and z are found by Contains without being
  // listed here.
  EXPECT_EQ(Wide(set->m_strText), u"\xE3" u"あ");

  const U* word = root.GetChild(6);
  EXPECT_EQ(word->m_nFlags, U::flagIgnoreCase);
  EXPECT_EQ(Wide(word->m_strText), u"q&");
}

TEST_F(UsagePatternTest, CharacterSetRanges) {
  const struct {
    const char16_t* pattern;
    // In <z-a> only a belongs to the set, in <a-> the hyphen is a plain member since nothing
    // follows it, and in <ab the missing bracket costs the last character, leaving a.
    const char16_t* member;
    const char16_t* outsider;
  } cases[] = {
      {u"<a-c>", u"abc", u"d"},
      {u"<z-a>", u"a", u"z"},      // a range that is not ascending gives its end only
      {u"<a-あ>", u"あ", u"a"},    // as does one that ends at 0x80 or above
      {u"<%30-%39>", u"09", u"a"},
      {u"<%>", u"%", u"a"},
      {u"<a->", u"a-", u"b"},
      {u"<ab", u"a", u"b"},        // an unclosed set ends before the pattern's last character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    for (const char16_t* p = c.member; *p; ++p) {
      EStreamWideString s(std::u16string(1, *p).c_str());
      EXPECT_EQ(s.MatchUsage(c.pattern), nullptr) << int(*p);
    }
    EStreamWideString s(c.outsider);
    EXPECT_NE(s.MatchUsage(c.pattern), nullptr);
  }
}

TEST_F(UsagePatternTest, ExpandReferences) {
  EStreamWideString::ECaptureArray captures;
  captures.Add(new EWideString(u"p"));
  captures.Add(new EWideString(u"q"));
  const struct {
    // Spaces around the number and a plus sign are accepted. A number outside the captures or a
    // name expands to nothing, %% gives a single %, and a % without a partner stays.
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"<%1%>", u"<q>"},   {u"100%%", u"100%"}, {u"%7%", u""},       {u"% 0 %%1%", u"pq"},
      {u"%+1%", u"q"},      {u"%-1%", u""},      {u"%x%", u""},       {u"%%", u"%"},
      {u"50% off", u"50% off"},
  };
  EStreamWideString s;
  for (const auto& c : cases) {
    EWideString text(c.text);
    EXPECT_EQ(s.ExpandReferences(text, &captures), ZSL_SUCCESS);
    EXPECT_EQ(Wide(text), c.expanded);
  }
  EWideString text(u"[%0%]");
  s.ExpandReferences(text, nullptr);
  EXPECT_EQ(Wide(text), u"[]");
}

// Searching looks for the elements one after another rather than for a connected match. For (%t) =
// x in "a b = x" the answer is 0, where %t first fits, though a connected match would start at 2.
TEST_F(UsagePatternTest, FindUsage) {
  const struct {
    const char16_t* pattern;
    const char16_t* text;
    int32_t mode;
    int32_t place;
  } cases[] = {
      {u"%n", u"abc 12", 0, 4},
      {u"&c1&", u"abc1", 0, 2},      // literals are searched character by character
      {u"&c1&", u"abc1", 4, -1},     // mode 4 steps by tokens
      {u"zzz", u"a b c", 0, -1},
      {u"(%t) = x", u"a b = x", 0, 0},
      {u"[q] x", u"a b x", 0, 4},    // a group that is not found is skipped
      {u"{y | x}", u"a x y", 0, 2},  // the nearest alternative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EStreamWideString s(c.text);
    EXPECT_EQ(s.FindUsage(c.pattern, c.mode), c.place);
    EXPECT_EQ(s.GetPosition(), 0u);
  }
}

// "a;b;" with %c; gives "XX;XX;". From a the match runs up to the semicolon and becomes X. There
// the match is empty, so another X is written, the semicolon is copied and the search goes on
// behind it. The same follows for b.
TEST_F(UsagePatternTest, ReplaceUsage) {
  const struct {
    const char16_t* text;
    uint32_t from;
    const char16_t* pattern;
    const char16_t* replacement;
    const char16_t* output;
  } cases[] = {
      {u"a = b; c = d", 0, u"(%t) = (%t)", u"%1%=%0%", u"b=a; d=c"},
      {u"x = 1, y = 2", 7, u"(%t) = (%n)", u"[%0%]", u"[y]"},        // only the text from the position
      {u"a a a a c", 0, u"a b", u"!", u"a a a a c"},                  // starts found, never a whole match
      {u"a b c", 0, u"zzz", u"!", u"a b c"},
      {u"abc", 0, u"[x]", u"-", u"abc"},
      {u"a;b;", 0, u"%c;", u"X", u"XX;XX;"},                          // empty matches move on
      {u"one two", 0, u"(<a-z>*)", u"<%0%>", u"<one> <two>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EStreamWideString s(c.text);
    s.SetPosition(c.from);
    EWideString output(u"previous");
    EXPECT_EQ(s.ReplaceUsage(output, c.pattern, c.replacement), nullptr);
    EXPECT_EQ(Wide(output), c.output);
    EXPECT_EQ(s.GetPosition(), c.from);
  }
}


// A derived stream refines matching through the slots: here type-0 words
// compare without case.
class CaselessStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  // Elements other than words go straight to the base class. A word is rebuilt as a local node,
  // because the compiled one is const; the new node carries the caseless flag alone and lives just
  // for the call.
  const char* MatchElement(const EUsage* node, EString* error, ECaptureArray* captures) override {
    if (node->m_nType != EUsage::typeToken) return EStreamWideString::MatchElement(node, error, captures);
    EUsage folded(EUsage::typeToken);
    folded.m_strText = node->m_strText;
    folded.m_nFlags = EUsage::flagIgnoreCase;
    return EStreamWideString::MatchElement(&folded, error, captures);
  }
};


TEST_F(UsagePatternTest, DerivedStreamsRefineTheSlots) {
  CaselessStream s(u"SET x = 1");
  EStreamWideString::ECaptureArray captures;
  EXPECT_EQ(s.MatchUsage(u"set (%t) = %n", nullptr, &captures), nullptr);
  EXPECT_EQ(List(captures), Captures{u"x"});
  // The match left the stream at its end, and a search starts at the current position. X is then
  // found as x at 4, so the override serves searching as well.
  s.SetPosition(0);
  EXPECT_EQ(s.FindUsage(u"X"), 4);
}

}  // namespace e_usage_pattern_test
