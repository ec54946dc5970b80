// The script class UsageMatcher: usages compiled, matched from a String or
// a StringParser's index, and searched for.
#include <gtest/gtest.h>

#include <string>

#include "kavren/ks_usage_matcher.h"
#include "kavren_test_support.h"

namespace ks_usage_matcher_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

// StringParser and UsageMatcher come with group 0x02.
class UsageMatcherTest : public MachineTest {
 protected:
  int32_t GroupMask() const override { return 0x02; }
};

// A script that matches the text with the usage: "ok" and the parameters
// joined by "|", or the message the matcher returned.
std::u16string Matching(const char16_t* usage, const char16_t* text) {
  std::u16string script = u"var m = new UsageMatcher(\"";
  script += usage;
  script += u"\"); String[] a = new String[](); var r = m.parse(\"";
  script += text;
  // parse returns null for a match, so any other result is handed back before the array is read.
  // The loop puts "|" ahead of each parameter: no parameters give "ok", while one empty parameter
  // gives "ok|".
  script += u"\", a); if (r != null) return r; var s = \"ok\"; for (var i = 0; i < a.length(); i++) s += \"|\" + a[i];"
            u" return s;";
  return script;
}

TEST_F(UsageMatcherTest, UsagesMatchAsWritten) {
  struct MatchCase {
    const char16_t* usage;
    const char16_t* text;
    const char16_t* result;
  };
  // A parenthesised part that is passed over still takes its place as an empty parameter: "x off"
  // takes the second branch of {(%t) on|(%t) off}, giving "ok||x". The pass that ends a repetition
  // adds none. Text may remain after a match, as the 1 of "abc1" does, unless the usage ends in
  // the backslash mark. That mark also gives (%s) its end: without it "set a b c" finds no form.
  const MatchCase cases[] = {
      {u"(%t) is (%t)", u"apple is red", u"ok|apple|red"},
      {u"(%t) is (%t)", u"apple was red", u"was が is と一致しません"},
      {u"set (%s)\\\\", u"set a b c", u"ok|a b c"},
      {u"set (%s)", u"set a b c", u"適合する書式が見つかりません"},
      {u"run [(&fast&)] now", u"run now", u"ok|"},
      {u"run [(&fast&)] now", u"run fast now", u"ok|fast"},
      // The token wildcard takes now; the end of the text is the empty token.
      {u"run [(%t)] now", u"run now", u" が now と一致しません"},
      {u"{on|off} (%n)", u"off 12", u"ok|12"},
      {u"{(%t) on|(%t) off}", u"x off", u"ok||x"},
      {u"&+Yes&", u"yes", u"ok"},
      {u"&+Yes&", u"YES", u"ok"},
      {u"&Yes&", u"Yes", u"ok"},
      {u"&Yes&", u"yes", u"yes が Yes と一致しません"},
      {u"(<a-z>*)", u"abc1", u"ok|abc"},
      {u"(<a-z>*)", u"1abc", u"文字コードが適合しません"},
      {u"(<-,>*),", u"ab cd,e", u"ok|ab cd"},
      {u"(%cZ)Z", u"abcZ", u"ok|abc"},
      {u"%n", u"x", u"10進数文字列ではありません"},
      {u"a\\\\", u"a b", u"末尾に不正な文字を発見しました"},
      // An optional part repeated: each pass that moves on adds its
      // parameters; the pass that does not move ends the repetition.
      {u"[x]* y", u"y", u"ok"},
      {u"[(x) ]* y", u"x x y", u"ok|x|x"},
  };
  for (const MatchCase& c : cases) {
    // The row's index labels a failure. It is a pointer difference, so c has to stay a reference
    // into cases; a copy would lie outside the array.
    EXPECT_EQ(RunScript(ctx, Matching(c.usage, c.text).c_str()), c.result)
        << (&c - cases);
  }
}

TEST_F(UsageMatcherTest, CompileErrors) {
  // A leading "!" marks a message that was raised instead of returned. setUsage raises on a bad
  // usage and keeps the earlier one: after the caught "%q" the matcher still reads "a (%t)".
  const Case cases[] = {
      {u"var m = new UsageMatcher(); m.setUsage(\"((%t))\");", u"!() 括弧が二重に定義されています"},
      {u"var m = new UsageMatcher(); m.setUsage(\"a)\");", u"!')' 括弧に対応する '(' 括弧がありません"},
      {u"var m = new UsageMatcher(); m.setUsage(\"%q\");", u"!%q は定義されていないトークンタイプの指定です"},
      // The constructor only traces its errors; the usage is not kept.
      {u"var m = new UsageMatcher(\"%q\"); return \"[\" + (String) m + \"]\";", u"[]"},
      {u"var m = new UsageMatcher(\"a (%t)\"); m.setUsage(\"%q\");", u"!%q は定義されていないトークンタイプの指定です"},
      {u"var m = new UsageMatcher(\"a (%t)\"); try { m.setUsage(\"%q\"); } catch (e) {} return (String) m;",
       u"a (%t)"},
      {u"var m = new UsageMatcher(); return \"[\" + m.parse(\"x\") + \"]\";", u"[]"},
      {u"return UsageMatcher.utWildCardToken + UsageMatcher.utWildCardUsage + UsageMatcher.utWildCardExpression;",
       u"15"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(UsageMatcherTest, ParseNextAndFindWorkAtTheParsersIndex) {
  // find returns where the match starts, 5 for "is" in "what is this", and leaves the index at 0.
  // parseNext moves the index only past what matched, to 1 after "x"; on "a c" the a matches but
  // the index goes back to 0. A null array is accepted by parse, but parseNext raises for it once
  // a usage with a parameter has matched.
  const Case cases[] = {
      {u"var m = new UsageMatcher(\"is\"); var p = new StringParser(\"what is this\");"
       u" return m.find(p) + \":\" + p.getIndex();",
       u"5:0"},
      {u"var m = new UsageMatcher(); var p = new StringParser(\"what is this\"); return m.find(p);", u"-1"},
      {u"var m = new UsageMatcher(\"a b\"); var p = new StringParser(\"a c\"); var r = m.parseNext(p, null);"
       u" return r + \":\" + p.getIndex();",
       u"c が b と一致しません:0"},
      {u"var m = new UsageMatcher(\"(%t)\"); var p = new StringParser(\"x y\"); String[] a = new String[]();"
       u" var r = m.parseNext(p, a); return (r == null) + \":\" + a[0] + \":\" + p.getIndex();",
       u"true:x:1"},
      {u"var m = new UsageMatcher(\"(%t)\"); var p = new StringParser(\"x y\"); m.parseNext(p);",
       u"!UsageMatcher.parseNext 関数の引数が null です"},
      {u"var m = new UsageMatcher(\"(%t)\"); m.parseNext(null, null);",
       u"!UsageMatcher.parseNext 関数の引数が null です"},
      {u"var m = new UsageMatcher(\"(%t)\"); m.find(null);", u"!UsageMatcher.find 関数の引数が null です"},
      {u"var m = new UsageMatcher(\"(%t)\"); String[] a = new String[]();"
       u" return (m.parse(\"q\", a) == null) + \":\" + m.parse(\"q\", null);",
       u"true:null"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  // After the failed parseNext without an array the parser has moved on.
  EXPECT_EQ(RunScript(ctx, u"var m = new UsageMatcher(\"(%t)\"); var p = new StringParser(\"x y\");"
                           u" try { m.parseNext(p); } catch (e) {} return p.getIndex();"),
            u"1");
}

// Drives the object from C++ without a script, so the test itself holds the references and has to
// release them.
TEST_F(UsageMatcherTest, AssignmentAndDuplicateCompile) {
  KSObject* matcher = ctx->CreateInstanceByTypeName(u"UsageMatcher");
  auto* usage = ks_cast<KSUsageMatcher>(matcher);
  ASSERT_NE(usage, nullptr);
  KSObject* text = ctx->NewString(u"go (%t)");
  // OpAssign hands back a reference of its own, released here at once because the result isn't
  // needed.
  ctx->ReleaseObject(matcher->OpAssign(ctx, text));
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(kavren_test::ObjectText(matcher), u"go (%t)");
  KSObject* copy = matcher->Duplicate(ctx);
  EXPECT_EQ(kavren_test::ObjectText(copy), u"go (%t)");
  // Equal text alone would not show that the copy can match, so it also parses: "go home" returns
  // 0 and captures "home".
  MSystem::SStringParser parser(u"go home");
  MSystem::SUsageMatcher::Captures captures;
  EXPECT_EQ(ks_cast<KSUsageMatcher>(copy)->Parse(parser, &captures, nullptr), 0);
  // Stops the test here if nothing was captured, since the next line reads element 0.
  ASSERT_EQ(captures.GetLength(), 1u);
  EXPECT_EQ(kavren_test::Text(*captures.GetAt(0)), u"home");
  // The second "(" opens inside the first, so the nesting is reported, not the missing ")". Unlike
  // the constructor, assignment raises the error.
  KSObject* bad = ctx->NewString(u"(()");
  KSObject* result = matcher->OpAssign(ctx, bad);
  EXPECT_EQ(kavren_test::PendingMessage(ctx), u"() 括弧が二重に定義されています");
  // The message has to be read before this clears it; the matcher's text is then taken with no
  // exception pending.
  ctx->ClearException();
  EXPECT_EQ(kavren_test::ObjectText(matcher), u"go (%t)");
  // usage is missing from the list because it points to the same object as matcher and holds no
  // reference of its own.
  for (KSObject* object : {result, bad, copy, text, matcher}) ctx->ReleaseObject(object);
}

}  // namespace
