// String, StringParser and UsageMatcher under hostile use: lying sizes,
// zero and huge counts, deep nesting, null arguments, units outside the
// BMP and invalid code-page bytes.
#include <gtest/gtest.h>

#include <string>

#include "kavren/ks_string_parser.h"
#include "kavren/ks_usage_matcher.h"
#include "kavren_test_support.h"

namespace ks_string_hostile_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

// StringParser and UsageMatcher come with group 0x02.
class StringHostileTest : public MachineTest {
 protected:
  int32_t GroupMask() const override { return 0x02; }
};

TEST_F(StringHostileTest, LyingSizesAndCounts) {
  const Case cases[] = {
      {u"Uint16Pointer p = new Uint16Pointer(2); p[0] = 0x41; p[1] = 0x42; return new String(p, 2147483647);",
       u"AB"},
      {u"Uint16Pointer p = new Uint16Pointer(2); p[0] = 0x41; p[1] = 0x42; return new String(p, 0).length();", u"0"},
      {u"Uint8Pointer b = new Uint8Pointer(3); b[0] = 0x41; b[1] = 0; b[2] = 0x42; Uint16Pointer p = new "
       u"Uint16Pointer(b); return new String(p).length();",
       u"1"},
      {u"char[] c = new char[](); c.add(0x61); return new String(c, 1, 2147483647);", u"!指標が範囲を超えています"},
      {u"char[] c = new char[](); c.add(0x61); return new String(c, 0, -2);", u"!指標が範囲を超えています"},
      {u"char[] c = new char[](); return new String(c).length();", u"0"},
      {u"return \"abc\".substring(2147483647, 2147483647).length();", u"0"},
      {u"return \"abc\".substring(-2147483647, 2147483647);", u"abc"},
      {u"return \"abc\".indexOf(\"c\", 2147483647);", u"-1"},
      {u"return \"abc\".chopRight(2147483647).length();", u"0"},
      {u"return \"abc\".charLastCodeAt(-2147483647);", u"0"},
      {u"Uint8Pointer p = new Uint8Pointer(4); return String.encodeBase64(p, 2147483647);",
       u"!引数がバッファ長を超えています"},
      {u"Uint8Pointer p = new Uint8Pointer(4); return \"[\" + String.encodeBase64(p, 0) + \"]\";", u"[]"},
      {u"Uint8Pointer p = new Uint8Pointer(0); return String.analyzeEncoding(p) + \":\" + String.decode(1, p);",
       u"-1:"},
      {u"var p = new StringParser(\"1 2 3\"); long[] a = new long[](); return p.parseIntegerArray(a, 0) + \":\" + a;",
       u"0:[]"},
      {u"var p = new StringParser(\"\"); long[] a = new long[](); return p.parseHexIntegerArray(a, 2147483647);",
       u"0"},
      {u"var p = new StringParser(\"1 2 3\"); long[] a = new long[](); a.add(0);"
       u" return p.parseIntegerArray(a, 3) + \":\" + a;",
       u"3:[1,2,3]"},
      {u"var p = new StringParser(\"abc\"); return p.subString(2, 2147483647) + p.subString(9).length() +"
       u" p.subStringFrom(-1).length();",
       u"c00"},
      {u"var p = new StringParser(\"a\\nb\"); return p.getLineNumberOf(2147483647) + \":\" + p.getLineNumberOf(-1);",
       u"2:2"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(StringHostileTest, NullArguments) {
  const Case cases[] = {
      {u"return \"abc\".compareTo(null) > 0;", u"true"},
      {u"return \"a\".replace(\"a\", null).length();", u"0"},
      {u"return \"C:\\\\a\".offsetFilePath(null);", u"C:\\a"},
      {u"return \"[\" + \"C:\\\\a\".relativeFilePath(null) + \"]\";", u"[]"},
      {u"return \"[\" + String.encodeHex(null) + String.encodeBase64(null) + String.decode(0, null) + \"]\";", u"[]"},
      {u"var p = new StringParser(\"a;b\"); p.passExpression(null); return p.getIndex();", u"3"},
      {u"var p = new StringParser(\"ab\"); return p.seekString(null) + \":\" + p.hasToComeChar(null) + \":\" +"
       u" p.hasToComeString(null) + \":\" + p.hasToComeToken(null) + \":\" + p.getIndex();",
       u"false:0:true:false:0"},
      {u"var p = new StringParser(\"ab\"); return p.getToken(null) + p.getLine(null) + p.getExpression(null, 0, null);",
       u"ab"},
      {u"var p = new StringParser(\"x\"); p.releaseString(); return p.getLength() + \":\" + p.getString().length() +"
       u" \":\" + p.getCharacter() + \":\" + p.passToken() + \":\" + p.nextInteger() + \":\" + p.isIndexOverflow();",
       u"0:0:0:-1:0:true"},
      {u"return new StringParser((StringParser) null).getLength();", u"0"},
      // An empty usage matches any text.
      {u"var m = new UsageMatcher(null); return m.parse(null);", u"<none>"},
      {u"var m = new UsageMatcher(\"a\"); m.setUsage(null); return \"[\" + (String) m + \"]\";", u"[]"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(StringHostileTest, UnitsOutsideTheBMPAndInvalidBytes) {
  const Case cases[] = {
      // U+1F600 as a surrogate pair: two units everywhere.
      {u"char[] c = new char[](); c.add(0xD83D); c.add(0xDE00); String s = new String(c);"
       u" return s.length() + \":\" + s.charCodeAt(1) + \":\" + s.substring(1).length() + \":\" +"
       u" (s + \"x\").indexOf(\"x\");",
       u"2:56832:1:2"},
      // Shift-JIS and EUC-JP have no code for it: question marks.
      {u"char[] c = new char[](); c.add(0xD83D); c.add(0xDE00); Uint8Pointer p = new String(c).encodeTo(0);"
       u" return String.decode(0, p, p.getBytes());",
       u"??"},
      {u"char[] c = new char[](); c.add(0xD83D); c.add(0xDE00); Uint8Pointer p = new String(c).encodeTo(4);"
       u" return p.getBytes() + \":\" + (String.decode(4, p, p.getBytes()) == new String(c));",
       u"6:true"},
      // A lone lead byte, bytes without a code, a cut escape, an odd byte.
      {u"Uint8Pointer p = new Uint8Pointer(1); p[0] = 0x81; return String.decode(0, p, 1).length() <= 1;", u"true"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 0xFF; p[1] = 0xFE; return String.decode(0, p, 2).length() <= 2;",
       u"true"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 0x8E; p[1] = 0x20; return String.decode(3, p, 2).length() <= 2;",
       u"true"},
      {u"Uint8Pointer p = new Uint8Pointer(4); p[0] = 0x1B; p[1] = 0x24; p[2] = 0x42; p[3] = 0x30;"
       u" return String.decode(2, p, 4);",
       u"?"},
      {u"Uint8Pointer p = new Uint8Pointer(3); p[0] = 0xFF; p[1] = 0xFE; p[2] = 0x41; return String.decode(4, p, 3)"
       u".length();",
       u"0"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 0xC3; p[1] = 0x28; return String.decode(1, p, 2).length() >= 1;",
       u"true"},
      {u"return \"\\\\x\".decodeCLangString().length() + \"|\" + \"\\\\\".decodeCLangString() + \"|\" +"
       u" \"\\\\777777\".decodeCLangString().length();",
       u"1|\\|1"},
      {u"return \"A\".decodeBase64().getBytes() + \":\" + \"\".decodeHex().getBytes();", u"0:0"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(StringHostileTest, StoresThatRaiseAreDropped) {
  const Case cases[] = {
      // Arrays limited to one element: the later stores raise and are dropped.
      {u"var p = new StringParser(\"1 2 3\"); long[] a = new long[1]; return p.parseIntegerArray(a, 3) + \":\" + a;",
       u"3:[1]"},
      {u"var p = new StringParser(\"a,b\"); String[] v = new String[1]; return p.parseCommaSeparatedValues(v) +"
       u" \":\" + v;",
       u"0:[\"a\"]"},
      {u"var m = new UsageMatcher(\"(%t) (%t)\"); String[] a = new String[1]; return (m.parse(\"x y\", a) == null)"
       u" + \":\" + a;",
       u"true:[\"x\"]"},
      {u"var m = new UsageMatcher(\"is\"); var p = new StringParser(\"what is this\"); return m.find(p, 99) + \":\""
       u" + m.find(p, -5) + \":\" + m.find(p, UsageMatcher.utWildCardExpression);",
       u"5:5:5"},
      {u"var m = new UsageMatcher(\"(%s)\"); return m.parse(\"a b c d e f g\");", u"適合する書式が見つかりません"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(StringHostileTest, DeepNesting) {
  std::u16string deep(20000, u'(');
  deep += u"x";
  std::u16string script = u"var p = new StringParser(\"" + deep + u"\"); p.passExpressionTerm(); return p.getIndex();";
  EXPECT_EQ(RunScript(ctx, script.c_str()), u"20001");
  std::u16string usage;
  for (int i = 0; i < 5000; ++i) usage += u"[";
  usage += u"a";
  for (int i = 0; i < 5000; ++i) usage += u"]";
  // Nesting past the matcher's limit is a compile error, raised by setUsage.
  std::u16string braces;
  for (int i = 0; i < 5000; ++i) braces += u"{a|";
  for (int i = 0; i < 5000; ++i) braces += u"}";
  for (const std::u16string& text : {usage, braces}) {
    std::u16string compile = u"var m = new UsageMatcher(); try { m.setUsage(\"" + text +
                             u"\"); } catch (e) { return \"raised\"; } return \"compiled\";";
    EXPECT_EQ(RunScript(ctx, compile.c_str()), u"raised") << text.size();
  }
}

TEST_F(StringHostileTest, SelfAssignmentKeepsTheText) {
  KSObject* parser = ctx->CreateInstanceByTypeName(u"StringParser");
  KSObject* text = ctx->NewString(u"keep");
  ctx->ReleaseObject(parser->OpAssign(ctx, text));
  ctx->ReleaseObject(parser->OpAssign(ctx, text));
  EXPECT_EQ(kavren_test::ObjectText(parser), u"keep");
  KSObject* seven = ctx->NewInteger(7, 7);
  ctx->ReleaseObject(parser->OpAssign(ctx, seven));
  ctx->ReleaseObject(parser->OpAssign(ctx, parser));
  EXPECT_EQ(kavren_test::ObjectText(parser), u"7");
  KSObject* matcher = ctx->CreateInstanceByTypeName(u"UsageMatcher");
  KSObject* usage = ctx->NewString(u"a (%t)");
  ctx->ReleaseObject(matcher->OpAssign(ctx, usage));
  ctx->ReleaseObject(matcher->OpAssign(ctx, matcher));
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(kavren_test::ObjectText(matcher), u"a (%t)");
  for (KSObject* object : {usage, matcher, seven, text, parser}) ctx->ReleaseObject(object);
}

}  // namespace

namespace ks_string_hostile_test {

// A replacement whose result would pass 4 G units fails the call with an
// exception instead of ending the process; one with many matches gives
// the whole result.
TEST_F(StringHostileTest, ReplaceResultsTooLargeFailTheCall) {
  const Case cases[] = {
      {u"var s = \"a\"; for (var i = 0; i < 16; i++) s = s + s; return s.replace(\"a\", s);",
       u"!String.replace 関数の結果の文字列を確保できません"},
      {u"var s = \"a\"; for (var i = 0; i < 16; i++) s = s + s; var t = s.replace(\"a\", \"bc\"); "
       u"return t.length() + t.substring(131070);",
       u"131072bc"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, sizeof cases / sizeof *cases);
}

}  // namespace
