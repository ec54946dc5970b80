// The script class StringParser: reading methods, attaching Strings that
// scripts then change, number lists and comma-separated records.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kavren/ks_string.h"
#include "kavren/ks_string_parser.h"
#include "kavren_test_support.h"

namespace ks_string_parser_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

// StringParser and UsageMatcher come with group 0x02.
class StringParserTest : public MachineTest {
 protected:
  int32_t GroupMask() const override { return 0x02; }
};

// Many rows append the index to the result, so they check how far a method moves as well as what
// it gives. On "  abc def" getString skips two spaces and reads three letters: index 5, the next
// space unread. passString on "  abc" leaves the index at 0, while passToken on "  x" answers -1
// and moves one unit. hasToComeString that finds its text moves past it (" ab" gives 3), and one
// that fails leaves the index alone.
TEST_F(StringParserTest, ReadingMethods) {
  const Case cases[] = {
      {u"var p = new StringParser(\"  abc def\"); var s = p.getString(); return s + \":\" + p.getIndex();", u"abc:5"},
      {u"var p = new StringParser(\"  abc\"); p.passString(); return p.getIndex();", u"0"},
      {u"var p = new StringParser(\"a+=b\"); int[] t = new int[](); t.add(9); var r = \"\";"
       u" for (var i = 0; i < 4; i++) { r += \"[\" + p.getToken(t) + \"]\" + t[0]; } return r;",
       u"[a]0[+=]1[b]0[]-1"},
      {u"var p = new StringParser(\"(x)\"); int[] t = new int[](); t.add(9); return p.getToken(t) + t[0];", u"(2"},
      {u"var p = new StringParser(\"  x\"); return p.passToken() + \":\" + p.getIndex();", u"-1:1"},
      {u"var p = new StringParser(\"f(a, (b; c)); rest\"); char[] c = new char[](); c.add(0);"
       u" var e = p.getExpression(\";\", 0, c); return e + \"|\" + c[0] + \"|\" + p.getIndex();",
       u"f(a, (b; c))|59|13"},
      {u"var p = new StringParser(\"a\\\\\\\"b\\\"c\"); var e = p.getEnclosedString('\"');"
       u" return e + \"|\" + p.currentCharacter();",
       u"a\\\"b|99"},
      {u"var p = new StringParser(\"a\\\\\\\"b\\\"c\"); char[] c = new char[](); c.add(7);"
       u" return p.getEnclosedString('\"', 2, c) + \"|\" + c[0];",
       u"a\\|34"},
      {u"var p = new StringParser(\"abc\"); char[] c = new char[](); c.add(7);"
       u" return p.getEnclosedString('x', 0, c) + \"|\" + c[0];",
       u"abc|0"},
      {u"var p = new StringParser(\"  'x y' z\"); return p.getStringTerm();", u"x y"},
      {u"var p = new StringParser(\"x y\"); return p.getStringTerm();", u"x"},
      {u"var p = new StringParser(\"ab\\r\\ncd\"); return p.seekToNextLine() + \":\" + p.currentCharacter();",
       u"851978:99"},
      {u"var p = new StringParser(\"ab\"); return p.seekToNextLine() + \":\" + p.getIndex();", u"0:2"},
      {u"var p = new StringParser(\"a\\nb\\r\\nc\"); int[] l = new int[](); l.add(0);"
       u" var n = p.getLineNumberOf(4, l); return n + \":\" + l[0];",
       u"3:4"},
      {u"var p = new StringParser(\"a\\nb\\r\\nc\"); int[] l = new int[](); l.add(0);"
       u" var n = p.getLineNumberOf(2, l); return n + \":\" + l[0];",
       u"2:2"},
      {u"var p = new StringParser(\"abc\"); return p.seekIndex(-1) + \":\" + p.isIndexOverflow();", u"3:true"},
      {u"var p = new StringParser(\"abc\"); return p.offsetAt(-1) + \":\" + p.offsetAt(2) + \":\" + p.offsetAt(3);",
       u"0:99:0"},
      {u"var p = new StringParser(\"ab\"); return p.hasToComeString(\"ac\") + \":\" + p.getIndex();", u"false:0"},
      {u"var p = new StringParser(\" ab\"); return p.hasToComeString(\"ab\") + \":\" + p.getIndex();", u"true:3"},
      {u"var p = new StringParser(\"  iffy\"); return p.hasToComeToken(\"if\") + \":\" + p.getIndex();",
       u"false:0"},
      {u"var p = new StringParser(\" AB\"); return p.hasToComeNoCaseString(\"ab\");", u"true"},
      {u"var p = new StringParser(\" ;x\"); return p.hasToComeChar(\",;\") + \":\" + p.getIndex();", u"59:2"},
      {u"var p = new StringParser(\"0x1F\"); return p.nextInteger(StringParser.numberStyleHex);", u"31"},
      {u"var p = new StringParser(\"1Fh\"); return p.nextInteger(16) + \":\" + p.getIndex();", u"31:3"},
      {u"var p = new StringParser(\"12t\"); return p.nextInteger() + \":\" + p.getIndex();", u"12:2"},
      {u"var p = new StringParser(\"-2.55e1\"); return p.nextRealNumber();", u"-25.5"},
      {u"var p = new StringParser(\"1.5\"); return p.isNextNumber(StringParser.ctrlCStyleNumber) + \":\" +"
       u" p.getIndex();",
       u"1:0"},
      {u"var p = new StringParser(\"x\"); return p.isNextNumber();", u"0"},
      {u"var p = new StringParser(\"abcd\"); p.markIndex(); p.getCharacter(); p.getCharacter();"
       u" var s = p.subStringFromMark(); return s + \":\" + p.subStringFromMark().length();",
       u"ab:0"},
      {u"var p = new StringParser(\"abcd\"); p.seekIndex(3); return p.subStringFrom(1) + p.subString(1, 2) +"
       u" p.subString(2);",
       u"bcbccd"},
      {u"var p = new StringParser(\"a,b;c\"); return p.seekAnyCharacters(\";\") + \":\" + p.getIndex() + \":\" +"
       u" p.seekString(\"zz\") + \":\" + p.seekAnyCharacters(\"\");",
       u"true:3:false:false"},
      {u"var p = new StringParser(\"(a [b]) c\"); p.passExpressionTerm(); return p.getIndex();", u"7"},
      {u"var p = new StringParser(\"a b; c\"); p.passExpression(\";\"); return p.currentCharacter();", u"59"},
      {u"var p = new StringParser(\"x\\ny\"); int[] c = new int[](); c.add(0); var l = p.getLine(c);"
       u" return l.length() + \":\" + c[0] + \":\" + p.getExpressionTerm();",
       u"2:10:y"},
      {u"return StringParser.isCharacterSpace(' ') + \":\" + StringParser.isPunctuation('?') + \":\" +"
       u" StringParser.isPunctuation('+') + \":\" + StringParser.isSpecialMark(';');",
       u"true:false:true:true"},
      {u"var p = new StringParser(\"abc\"); p.getCharacter(); var q = new StringParser(p); return q.getIndex() +"
       u" (String) q;",
       u"1abc"},
      // A copy keeps the index, with the mark at 0; an attached String is shared.
      {u"var p = new StringParser(\"abc\"); p.getCharacter(); p.markIndex(); p.getCharacter();"
       u" var q = new StringParser(p); return q.subStringFromMark() + q.getIndex();",
       u"ab2"},
      {u"String s = \"abc\"; var p = new StringParser(); p.attachString(s); p.seekIndex(2);"
       u" var q = new StringParser(p); s.setString(\"xyz\"); return q.getString();",
       u"z"},
      {u"var p = new StringParser(\" \"); p.passSpace(); return p.getCharacter() + \":\" + p.getIndex();", u"0:1"},
      {u"return StringParser.tokenSpecialMark + StringParser.ctrlEscCSVInDQuote + StringParser.numberFlagReal;",
       u"530"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// The number readers return how many values they stored. "1,2 3" with "," as the fourth argument
// gives 1:[1,0,0]: reading ends at the comma and the other slots stay as they were. The hex reader
// with "," as its third argument reads across the comma and gives 255 and 26. A count of -5 reads
// nothing. An expected text that starts with "!" is the message of a raised exception.
TEST_F(StringParserTest, NumberListsAndRecords) {
  // parseCommaSeparatedValues returns 0 for a regular line and 1 for an irregular one, and the
  // values read are kept in both cases. In "a,b,\r\nz" the comma before the line end adds no third
  // value, and the parser is left on the z (122) of the next line. ",,\n" gives two empty values
  // by the same rule. After the closing quote of "q" the stray x is dropped, and y still becomes
  // the second value.
  const Case cases[] = {
      {u"var p = new StringParser(\"1,2 3\"); long[] a = new long[](); a.add(0); a.add(0); a.add(0);"
       u" var n = p.parseIntegerArray(a, 3, 0, \",\"); return n + \":\" + a;",
       u"1:[1,0,0]"},
      {u"var p = new StringParser(\"1 2 3\"); long[] a = new long[](); var n = p.parseIntegerArray(a, 9);"
       u" return n + \":\" + a;",
       u"3:[1,2,3]"},
      {u"var p = new StringParser(\"ff,1A\"); long[] a = new long[](); var n = p.parseHexIntegerArray(a, 2, \",\");"
       u" return n + \":\" + a;",
       u"2:[255,26]"},
      {u"var p = new StringParser(\"1.5 2.5\"); double[] a = new double[](); var n = p.parseNumberArray(a, 5);"
       u" return n + \":\" + a;",
       u"2:[1.5,2.5]"},
      {u"var p = new StringParser(\"1 2\"); return p.parseIntegerArray(null, 2);",
       u"!StringParser.parseIntegerArray 関数の引数が null です"},
      {u"var p = new StringParser(\"1 2\"); long[] a = new long[](); return p.parseIntegerArray(a, -5) + \":\" + a;",
       u"0:[]"},
      {u"var p = new StringParser(\"a,b,\\r\\nz\"); String[] v = new String[](); var r ="
       u" p.parseCommaSeparatedValues(v); return r + \":\" + v.length() + \":\" + v + \":\" + p.currentCharacter();",
       u"0:2:[\"a\",\"b\"]:122"},
      {u"var p = new StringParser(\",,\\n\"); String[] v = new String[](); var r = p.parseCommaSeparatedValues(v);"
       u" return r + \":\" + v;",
       u"0:[\"\",\"\"]"},
      // A closed quoted last value is regular; an open one or units after
      // the closing quote are not.
      {u"var p = new StringParser(\"a,\\\"q\\\"\"); String[] v = new String[](); var r ="
       u" p.parseCommaSeparatedValues(v); return r + \":\" + v;",
       u"0:[\"a\",\"q\"]"},
      {u"var p = new StringParser(\"a,\\\"q\"); String[] v = new String[](); var r ="
       u" p.parseCommaSeparatedValues(v); return r + \":\" + v;",
       u"1:[\"a\",\"q\"]"},
      {u"var p = new StringParser(\"\\\"q\\\"x,y\"); String[] v = new String[](); var r ="
       u" p.parseCommaSeparatedValues(v); return r + \":\" + v;",
       u"1:[\"q\",\"y\"]"},
      {u"var p = new StringParser(\"a\"); return p.parseCommaSeparatedValues(null);",
       u"!StringParser.parseCommaSeparatedValues 関数の引数が null です"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// The parser reads the String object it was given, not a copy. setString changes that object:
// after one unit of "ab" was read, the new text "xyz" is continued at index 1 and gives "yz".
// Assigning "z" to s leaves the parser with the old three units. When the text becomes shorter
// than the index, the index falls back, so an emptied String gives index 0 and character 0.
TEST_F(StringParserTest, AttachedStrings) {
  // Two parsers on one String keep separate positions: p reads "ab" and then "cd", while q has
  // length 0 after its release and s keeps its text. The growing row doubles one unit 16 times,
  // 2^16 = 65536, so a text address remembered from attachString would be stale.
  // attachString(null) raises, but the constructor takes null without a message.
  const Case cases[] = {
      {u"String s = \"ab cd\"; var p = new StringParser(); p.attachString(s); var q = new StringParser();"
       u" q.attachString(s); p.getString(); q.releaseString(); return p.getString() + \":\" + q.getLength() + \":\" +"
       u" s;",
       u"cd:0:ab cd"},
      {u"String s = \"ab\"; var p = new StringParser(); p.attachString(s); p.getCharacter(); s += \" cd\";"
       u" return p.getString() + \":\" + p.getIndex();",
       u"b:2"},
      // The text grows to 64 KiB (re-allocated many times), then empties.
      {u"String s = \"x\"; var p = new StringParser(); p.attachString(s); p.seekIndex(1);"
       u" for (var i = 0; i < 16; i++) { s.setString(s + s); } var n = p.getLength(); s.setString(\"\");"
       u" return n + \":\" + p.getLength() + \":\" + p.getIndex() + \":\" + p.getCharacter();",
       u"65536:0:0:0"},
      {u"String s = \"ab\"; var p = new StringParser(); p.attachString(s); p.getCharacter(); s.setString(\"xyz\");"
       u" return p.getString();",
       u"yz"},
      {u"String s = \"abc\"; var p = new StringParser(); p.attachString(s); p.seekIndex(3); p.markIndex();"
       u" s = \"z\"; return p.getLength() + \":\" + p.subStringFromMark();",
       u"3:"},
      {u"var p = new StringParser(); p.attachString(null);", u"!StringParser.attachString 関数の引数が null です"},
      {u"var p = new StringParser(null);", u"<none>"},
      {u"StringParser p = new StringParser(\"t\"); return p == \"t\";", u"true"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// OpAssign treats three operands differently: a String is attached, a number becomes text of the
// parser's own, and an object without text raises. The String is attached again before the failing
// call, so that the test sees an attachment being dropped and not one that was already missing.
TEST_F(StringParserTest, FailedAssignmentLeavesTheParserEmpty) {
  KSObject* parser = ctx->CreateInstanceByTypeName(u"StringParser");
  ASSERT_NE(ks_cast<KSStringParser>(parser), nullptr);
  KSObject* text = ctx->NewString(u"abc");
  ctx->ReleaseObject(parser->OpAssign(ctx, text));
  EXPECT_EQ(kavren_test::ObjectText(parser), u"abc");
  // A String is read in place: its new text is what the parser reads.
  ks_cast<KSString>(text)->GetText() = u"xy";
  EXPECT_EQ(kavren_test::ObjectText(parser), u"xy");
  KSObject* number = ctx->NewInteger(42, 7);
  ctx->ReleaseObject(parser->OpAssign(ctx, number));
  EXPECT_EQ(kavren_test::ObjectText(parser), u"42");
  // No String stands behind a number. If the earlier attachment survived, later changes to text
  // would still show through in place of "42".
  EXPECT_EQ(ks_cast<KSStringParser>(parser)->GetAttachedString(), nullptr);
  ctx->ReleaseObject(number);
  ctx->ReleaseObject(parser->OpAssign(ctx, text));
  // A value without text: the String is released and nothing is read.
  auto* textless = new KSObject(nullptr, kKindOther, 0);
  EXPECT_EQ(parser->OpAssign(ctx, textless), nullptr);
  EXPECT_EQ(kavren_test::PendingMessage(ctx), u"文字列へ変換できません");
  ctx->ClearException();
  EXPECT_EQ(kavren_test::ObjectText(parser), u"");
  EXPECT_EQ(ks_cast<KSStringParser>(parser)->GetAttachedString(), nullptr);
  KSObject::ReleaseWithoutContext(textless);
  ctx->ReleaseObject(text);
  ctx->ReleaseObject(parser);
}

// The count is an upper limit, not a size to reserve: 2,000,000,000 values of 8 bytes would need
// 16 GB, while "1 2" can fill two. The array has to grow with what is read, so the largest request
// stays under 65536 bytes.
TEST_F(StringParserTest, HugeCountsAllocateOnlyWhatTheTextCanFill) {
  kavren_test::RefusingLargeBlocks refuse;
  EXPECT_EQ(RunScript(ctx, u"var p = new StringParser(\"1 2\"); long[] a = new long[]();"
                           u" var n = p.parseIntegerArray(a, 2000000000); return n + \":\" + a;"),
            u"2:[1,2]");
  EXPECT_LT(refuse.GetLargestRequest(), size_t{1} << 16);
}

TEST_F(StringParserTest, ReadTextFileWaitsForTheStreamClasses) {
  KSClass* cls = vm->FindClass(u"StringParser") ? ks_cast<KSClass>(vm->FindClass(u"StringParser")) : nullptr;
  ASSERT_NE(cls, nullptr);
  // GetMethod hands out a reference that the test must release. For the absent readTextFile it
  // gives null, which leaves nothing to release.
  KSObject* load = cls->GetMethod(u"loadTextFile");
  EXPECT_NE(load, nullptr);
  ctx->ReleaseObject(load);
  EXPECT_EQ(cls->GetMethod(u"readTextFile"), nullptr);
  // A file that cannot be opened is an ordinary false for the script, not an exception.
  EXPECT_EQ(RunScript(ctx, u"var p = new StringParser(\"x\"); return p.loadTextFile(\"/nonexistent/f7/none.txt\");"),
            u"false");
  // A loaded file replaces an attached String; its byte-order mark is skipped.
  const std::string path = ::testing::TempDir() + "f7_parser_load.txt";
  {
    // The inner block closes the stream, and so writes out its buffer, before the script opens the
    // same path.
    std::ofstream file(path, std::ios::binary);
    file << "\xEF\xBB\xBF" << "\xE3\x81\x82 b\r\nc";
  }
  MSystem::SString widePath(path.c_str());
  // Three getString calls read あ, b and c, skipping the space and the line break between them. A
  // byte-order mark that was kept would stand in front of the first word. The s printed last shows
  // that loading does not write the file's text into the String that was attached.
  std::u16string script = u"String s = \"old\"; var p = new StringParser(); p.attachString(s); var ok = p.loadTextFile(\"";
  script += kavren_test::Text(widePath);
  script += u"\", String.encodingUTF8); return ok + \":\" + p.getString() + p.getString() + p.getString() + \":\" + s;";
  EXPECT_EQ(RunScript(ctx, script.c_str()), u"true:あbc:old");
  std::remove(path.c_str());
}

// A native method takes this from its caller, so it can be invoked on an object of another class.
// getIndex on an integer must give no object and raise a message with the method and the class it
// expects; using the number as a parser would read fields it does not have.
TEST_F(StringParserTest, WrongThisNamesTheMethod) {
  KSClass* cls = ks_cast<KSClass>(vm->FindClass(u"StringParser"));
  ASSERT_NE(cls, nullptr);
  KSObject* method = cls->GetMethod(u"getIndex");
  KSObject* number = ctx->NewInteger(1, 7);
  bool matched = false;
  KSObject* result = ctx->InvokeFunction(method, number, nullptr, 0, 0, &matched);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(kavren_test::PendingMessage(ctx), u"StringParser.getIndex 関数の this が StringParser ではありません");
  ctx->ClearException();
  ctx->ReleaseObject(number);
  ctx->ReleaseObject(method);
}

}  // namespace
