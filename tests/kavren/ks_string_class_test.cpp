// The script class String: constructors, text methods, paths, encodings
// and escapes, as scripts call them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_string.h"
#include "kavren_test_support.h"

namespace ks_string_class_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

class StringClassTest : public MachineTest {
 protected:
  // The class name of the exception a script raises ("" when none).
  std::u16string RaisedClass(const char16_t* text) {
    auto* script = new KSScript;
    KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    if (script->CompileParser(ctx, parser, &tracer) != 0) {
      script->Release();
      return u"<compile error>";
    }
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    script->Release();
    ctx->ReleaseObject(value);
    KSObject* exception = ctx->GetPendingException();
    std::u16string out =
        exception && exception->GetClass() ? kavren_test::Text(exception->GetClass()->GetName()) : u"";
    ctx->ClearException();
    return out;
  }
};

TEST_F(StringClassTest, ConstantsAndConstructors) {
  const Case cases[] = {
      {u"return String.encodingUnknown + \",\" + String.encodingShiftJIS + \",\" + String.encodingUTF8 + \",\" + "
       u"String.encodingISO2022JP + \",\" + String.encodingEUCJP + \",\" + String.encodingUTF16;",
       u"-1,0,1,2,3,4"},
      {u"String s = new String(); return s.length();", u"0"},
      {u"String s = new String(\"x\"); return s;", u"x"},
      {u"String s = new String(null); return s.length();", u"0"},
      {u"Uint16Pointer p = new Uint16Pointer(5); p[0] = 0x41; p[1] = 0; p[2] = 0x42; p[3] = 0; p[4] = 0x43;"
       u" return new String(p);",
       u"A.B"},
      {u"Uint16Pointer p = new Uint16Pointer(3); p[0] = 0x41; p[1] = 0x42; p[2] = 0x43; return new String(p, 2);",
       u"AB"},
      // A count past the window takes the units up to the last zero one.
      {u"Uint16Pointer p = new Uint16Pointer(3); p[0] = 0x41; p[1] = 0; p[2] = 0; return new String(p, 9);",
       u"A\0"},
      {u"Uint16Pointer p = new Uint16Pointer(2); p[0] = 0x41; p[1] = 0x42; return new String(p, -1);", u"AB"},
      {u"char[] c = new char[](); c.add(0x61); c.add(0x62); c.add(0x63); return new String(c);", u"abc"},
      {u"char[] c = new char[](); c.add(0x61); c.add(0x62); c.add(0x63); return new String(c, 1, 2);", u"bc"},
      {u"char[] c = new char[](); c.add(0x61); c.add(0x62); c.add(0x63); return new String(c, 3, -1).length();",
       u"0"},
      {u"char[] c = new char[](); c.add(0x61); c.add(0x62); c.add(0x63); return new String(c, 1, 5);",
       u"!指標が範囲を超えています"},
      {u"char[] c = new char[](); c.add(0x61); return new String(c, -1, 1);", u"!指標が範囲を超えています"},
      {u"char[] c = new char[](); c.add(0x61); return new String(c, 4, -1);", u"!指標が範囲を超えています"},
      {u"String s = \"old\"; s.setString(\"new\"); return s;", u"new"},
      {u"String s = \"old\"; s.setString(null); return s.length();", u"0"},
  };
  const std::vector<std::u16string> expected = {
      u"-1,0,1,2,3,4", u"0", u"x", u"0", std::u16string(u"A\0B", 3), u"AB", std::u16string(u"A\0", 2),
      u"AB", u"abc", u"bc", u"0", u"!指標が範囲を超えています", u"!指標が範囲を超えています",
      u"!指標が範囲を超えています", u"new", u"0"};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(RunScript(ctx, cases[i].text), expected[i]) << i;
  EXPECT_EQ(RaisedClass(u"char[] c = new char[](); c.add(1); new String(c, 0, 3);"), u"IndexOutOfBoundsException");
}

TEST_F(StringClassTest, SearchCompareAndCut) {
  const Case cases[] = {
      {u"return \"abcabc\".indexOf(\"c\", 3);", u"5"},
      {u"return \"abc\".indexOf(\"c\", -1);", u"-1"},
      {u"return \"abc\".indexOf(\"\", 1);", u"1"},
      {u"return \"abc\".indexOf(\"c\");", u"2"},
      {u"return \"abc\".indexOf(null);", u"-1"},
      {u"return \"abc\".indexOf(\"c\", 3);", u"-1"},
      {u"return \"abc\".indexOf(\"bcd\");", u"-1"},
      {u"return \"abc\".charAt(1);", u"b"},
      {u"return \"abc\".charAt(3);", u"!指標が範囲を超えています"},
      {u"return \"abc\".charAt(-1);", u"!指標が範囲を超えています"},
      {u"return \"abc\".charCodeAt(3);", u"0"},
      {u"return \"abc\".charCodeAt(-1);", u"0"},
      {u"return \"abc\".charCodeAt(0);", u"97"},
      {u"return \"abc\".charLastCodeAt(0);", u"99"},
      {u"return \"abc\".charLastCodeAt(2);", u"97"},
      {u"return \"abc\".charLastCodeAt(3);", u"0"},
      {u"return \"abc\".compareTo(\"abd\");", u"-1"},
      {u"return \"ab\".compareTo(\"abc\");", u"-1"},
      {u"return \"abc\".compareTo(\"abc\");", u"0"},
      {u"return \"a\".compareToIgnoreCase(\"A\");", u"0"},
      {u"return \"[\".compareToIgnoreCase(\"a\") > 0;", u"true"},
      {u"return \"a-b-c\".replace(\"-\", \"+\");", u"a+b+c"},
      {u"return \"aaaa\".replace(\"aa\", \"b\");", u"bb"},
      {u"return \"xay\".replace(\"a\", \"\");", u"xy"},
      {u"String s = \"abc\"; return s.replace(\"x\", \"y\") === s;", u"true"},
      {u"String s = \"abc\"; return s.replace(\"\", \"y\") === s;", u"true"},
      {u"String s = \"abc\"; return s.replace(null, \"y\") === s;", u"true"},
      {u"return \"hello\".substring(-3);", u"hello"},
      {u"return \"hello\".substring(5).length();", u"0"},
      {u"return \"hello\".substring(1, 3);", u"el"},
      {u"return \"hello\".substring(1, -1);", u"ello"},
      {u"return \"hello\".substring(1, 99);", u"ello"},
      {u"return \"hello\".substring(3, 1);", u"!指標が範囲外です"},
      {u"return \"abc\".length();", u"3"},
      {u"return \"abc\".toCharArray();", u"[97,98,99]"},
      {u"return \"aZ1\".toUpperCase() + \"aZ1\".toLowerCase();", u"AZ1az1"},
      {u"return \"abc\".chopRight();", u"ab"},
      {u"return \"abc\".chopRight(2);", u"a"},
      {u"return \"abc\".chopRight(-1).length();", u"0"},
      {u"return \"abc\".chopRight(3).length();", u"0"},
      {u"return \"[\" + \" \\t a b \\n\".trim() + \"]\";", u"[a b]"},
      {u"return \"[\" + \" a \".trimLeft() + \"][\" + \" a \".trimRight() + \"]\";", u"[a ][ a]"},
      {u"return \"ff\".parseInt(16);", u"255"},
      {u"return \"-10\".parseInt();", u"-10"},
      {u"return \"42\".asInteger() + 1;", u"43"},
      {u"return \"1.5\".asNumber() + 1;", u"2.5"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  EXPECT_EQ(RaisedClass(u"\"abc\".charAt(3);"), u"IndexOutOfBoundsException");
  EXPECT_EQ(RaisedClass(u"\"abc\".substring(2, 1);"), u"IndexOutOfBoundsException");
}

TEST_F(StringClassTest, FormatAndMappingFilter) {
  const Case cases[] = {
      {u"return String.format();", u"!String.format 関数の引数が少なすぎます"},
      {u"return String.format(\"%d-%s-%%-%03d\", 12, \"ab\", 7);", u"12-ab-%-007"},
      {u"return String.format(\"plain\");", u"plain"},
      {u"var m = {a: \"1\", ab: \"2\", b: \"3\"}; return \"abc\".mappingFilter(m);", u"2c"},
      {u"var m = {x: \"<\", y: 5}; return \"xyx\".mappingFilter(m);", u"<y<"},
      {u"String s = \"abc\"; return s.mappingFilter(null) === s;", u"true"},
      {u"String s = \"abc\"; return s.mappingFilter({}) == \"abc\";", u"true"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(StringClassTest, CastsAndAssignability) {
  KSClass* string = ctx->GetBuiltinClass(kBuiltinString);
  ASSERT_NE(string, nullptr);
  KSObject* forcedNull = string->CastValue(ctx, nullptr, 1);
  EXPECT_EQ(kavren_test::ObjectText(forcedNull), u"null");
  ctx->ReleaseObject(forcedNull);
  KSObject* number = ctx->NewInteger(12, 7);
  KSObject* forced = string->CastValue(ctx, number, 1);
  EXPECT_EQ(kavren_test::ObjectText(forced), u"12");
  EXPECT_EQ(string->CastValue(ctx, number, 0), nullptr);
  EXPECT_FALSE(string->IsAssignable(number, 0));
  EXPECT_TRUE(string->IsAssignable(number, 1));
  KSObject* text = ctx->NewString(u"t");
  KSObject* same = string->CastValue(ctx, text, 0);
  EXPECT_EQ(same, text);
  EXPECT_TRUE(string->IsAssignable(text, 0));
  ctx->ReleaseObject(same);
  ctx->ReleaseObject(text);
  ctx->ReleaseObject(forced);
  ctx->ReleaseObject(number);
}

TEST_F(StringClassTest, WrongThisRaisesTheMethodsText) {
  KSObject* text = ctx->NewString(u"a");
  KSObject* integer = ctx->NewInteger(0, 7);
  KSObject* map = ctx->CreateInstanceByTypeName(u"HashMap");
  struct WrongThis {
    const char16_t* method;
    std::vector<KSObject*> arguments;
    const char16_t* message;
  };
  const WrongThis cases[] = {
      {u"length", {}, u"String.length 関数の this が String ではありません"},
      {u"indexOf", {text}, u"String.indexOf 関数の this が String ではありません"},
      {u"charLastCodeAt", {integer}, u"String.charLastCodeAt 関数の this が String ではありません"},
      {u"replace", {text, text}, u"String.replace 関数の this が String ではありません"},
      {u"mappingFilter", {map}, u"String.mappingFilter 関数の this が String ではありません"},
      {u"getFileNamePart", {}, u"String.getFileNamePart 関数の this が String ではありません"},
      {u"encodeTo", {integer}, u"String.encodeTo 関数の this が String ではありません"},
      {u"decodeBase64", {}, u"String.decodeBase64 関数の this が String ではありません"},
      {u"encodeCLangString", {}, u"String.encodeCLangString 関数の this が String ではありません"},
      {u"encodeCSVString", {}, u"String.encodeCSVString 関数の this が String ではありません"},
  };
  KSClass* string = ctx->GetBuiltinClass(kBuiltinString);
  KSObject* number = ctx->NewInteger(5, 7);
  for (const WrongThis& c : cases) {
    KSObject* method = string->GetMethod(c.method);
    ASSERT_NE(method, nullptr);
    std::vector<KSObject*> arguments = c.arguments;
    bool matched = false;
    KSObject* result = ctx->InvokeFunction(method, number, arguments.empty() ? nullptr : arguments.data(),
                                           static_cast<int32_t>(arguments.size()), 0, &matched);
    EXPECT_TRUE(matched);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(kavren_test::PendingMessage(ctx), c.message);
    ctx->ClearException();
    ctx->ReleaseObject(method);
  }
  // The trimming and case methods take the text of any value.
  KSObject* method = string->GetMethod(u"toUpperCase");
  bool matched = false;
  KSObject* result = ctx->InvokeFunction(method, number, nullptr, 0, 0, &matched);
  EXPECT_EQ(kavren_test::ObjectText(result), u"5");
  for (KSObject* object : {result, method, number, text, integer, map}) ctx->ReleaseObject(object);
}

TEST_F(StringClassTest, PathMethods) {
  const Case cases[] = {
      {u"return \"C:\\\\dir\\\\file.tar.gz\".getFileExtensionPart();", u"gz"},
      {u"return \"C:\\\\dir\\\\file.tar.gz\".getFileTitlePart();", u"file.tar"},
      {u"return \"C:\\\\dir\\\\file.tar.gz\".getFileNamePart();", u"file.tar.gz"},
      {u"return \"C:\\\\dir\\\\file.tar.gz\".getFileDirectoryPart();", u"C:\\dir"},
      {u"return \"C:\\\\dir\\\\file.tar.gz\".getFileDrivePart();", u"C:"},
      {u"return \"[\" + \"dir/.profile\".getFileTitlePart() + \"]\" + \"dir/.profile\".getFileExtensionPart();",
       u"[]profile"},
      {u"return \"a\\\\b\\\\c\".getFileDirectoryPart();", u"a\\b"},
      {u"return \"[\" + \"/x\".getFileDirectoryPart() + \"]\";", u"[]"},
      {u"return \"C:\\\\x\".getFileDirectoryPart();", u"C:"},
      {u"return \"a\\\\\\\\\\\\b\".getFileDirectoryPart();", u"a"},
      {u"return \"[\" + \"dir\\\\C:x\".getFileDrivePart() + \"]\";", u"[]"},
      {u"return \"a|b|c\".getFileNamePart('|');", u"c"},
      {u"return \"C:\\\\a\\\\b\".offsetFilePath(\"c\");", u"C:\\a\\b\\c"},
      {u"return \"C:\\\\a\\\\b\".offsetFilePath(\"\\\\c\");", u"C:\\c"},
      {u"return \"C:\\\\a\\\\b\".offsetFilePath(\"D:\\\\x\");", u"D:\\x"},
      {u"return \"C:\\\\a\\\\b\".offsetFilePath(\"\");", u"C:\\a\\b"},
      {u"return \"C:\\\\a\\\\b\\\\\".relativeFilePath(\"C:\\\\a\\\\c\\\\d.txt\");", u"..\\c\\d.txt"},
      {u"return \"C:\\\\a\\\\b\\\\\".relativeFilePath(\"C:\\\\a\\\\c\\\\d.txt\", 0);", u"C:\\a\\c\\d.txt"},
      {u"return \"C:\\\\a\".relativeFilePath(\"D:\\\\x\");", u"..\\..\\D:\\x"},
      {u"return \"[\" + \"C:\\\\a\".relativeFilePath(\"\") + \"]\";", u"[]"},
      {u"return \"a/./b/../c\".normalizeFilePath();", u"a/c"},
      {u"return \"../x\".normalizeFilePath();", u"x"},
      {u"return \"a/..\".normalizeFilePath();", u"a/.."},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(StringClassTest, EncodingsAndBytes) {
  const Case cases[] = {
      {u"return String.getEncodingType(\"UTF-8\");", u"1"},
      {u"return String.getEncodingType(\"Shift_JIS\");", u"0"},
      {u"return String.getEncodingType(\"utf8\");", u"-1"},
      {u"return String.getEncodingType(null);", u"-1"},
      {u"return \"[\" + String.getEncodingName(-1) + \"]\";", u"[]"},
      {u"return \"[\" + String.getEncodingName(9) + \"]\";", u"[]"},
      {u"return String.getEncodingName(3);", u"euc-jp"},
      {u"Uint8Pointer p = \"A\".encodeTo(4); return String.encodeHex(p, p.getBytes());", u"FFFE4100"},
      {u"Uint8Pointer p = \"A\".encodeTo(-1); return String.encodeHex(p, p.getBytes());", u"41"},
      {u"Uint8Pointer p = \"A\".encodeTo(-1); return p.getBytes() + \",\" + p.getOffset();", u"1,0"},
      // A surrogate pair is two three-byte sequences in UTF-8.
      {u"char[] c = new char[](); c.add(0xD83D); c.add(0xDE00); Uint8Pointer p = new String(c).encodeTo(1);"
       u" return String.encodeHex(p, p.getBytes());",
       u"EDA0BDEDB880"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 0; p[1] = 0xAB; return String.encodeHex(p, 2);", u"00AB"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 0x41; p[1] = 0; return String.encodeHex(p);", u"41"},
      {u"Uint8Pointer p = \"0aB\".decodeHex(); return p.getBytes() + \":\" + p[0];", u"1:10"},
      {u"Uint8Pointer p = \"zz\".decodeHex(); return p.getBytes() + \":\" + p[0];", u"1:0"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 0x41; return String.decode(1, p, 3);",
       u"!引数がバッファ長を超えています"},
      {u"Uint8Pointer p = new Uint8Pointer(2); return String.encodeHex(p, 3);", u"!引数がバッファ長を超えています"},
      {u"return \"[\" + String.decode(1, null) + \"]\" + String.analyzeEncoding(null);", u"[]-1"},
      {u"Uint8Pointer p = new Uint8Pointer(3); p[0] = 0x61; p[1] = 0x62; return String.decode(1, p);", u"ab"},
      {u"Uint8Pointer p = new Uint8Pointer(3); p[0] = 0x61; p[1] = 0x62; p[2] = 0x63;"
       u" return String.encodeBase64(p, 3) + \",\" + String.encodeBase64(p, 1);",
       u"YWJj,YQ=="},
      {u"Uint8Pointer p = \"YWJj\".decodeBase64(); return String.decode(1, p, p.getBytes());", u"abc"},
      {u"Uint8Pointer p = \"YW*Jj\".decodeBase64(); return p.getBytes();", u"0"},
      {u"Uint8Pointer p = new Uint8Pointer(1); return String.analyzeEncoding(p, 0);", u"1"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  EXPECT_EQ(RaisedClass(u"Uint8Pointer p = new Uint8Pointer(1); String.decode(1, p, 2);"),
            u"IndexOutOfBoundsException");
}

TEST_F(StringClassTest, JapaneseTextRoundTripsThroughEveryEncoding) {
  // Encodes the text with the code, then names the bytes' encoding and
  // decodes them: "guess:text".
  auto roundTrip = [&](const char16_t* text, int code) {
    const std::u16string digit(1, static_cast<char16_t>(u'0' + code));
    std::u16string script = u"String s = \"" + std::u16string(text) + u"\"; Uint8Pointer p = s.encodeTo(" + digit +
                            u"); return String.analyzeEncoding(p, p.getBytes()) + \":\" + String.decode(" + digit +
                            u", p, p.getBytes());";
    return RunScript(ctx, script.c_str());
  };
  const char16_t* sample = u"かなカナ漢字ｶﾞﾝﾀﾞﾑ ASCII 123";
  for (int code : {0, 1, 3, 4}) {
    EXPECT_EQ(roundTrip(sample, code), std::u16string(1, static_cast<char16_t>(u'0' + code)) + u":" + sample) << code;
  }
  // ISO-2022-JP writes half-width katakana as 8-bit bytes, which rule the
  // encoding out of the guess; the text still comes back.
  EXPECT_EQ(roundTrip(sample, 2).substr(1), u":" + std::u16string(sample));
  EXPECT_EQ(roundTrip(u"かなカナ漢字 ASCII 123", 2), u"2:かなカナ漢字 ASCII 123");
}

TEST_F(StringClassTest, Escapes) {
  const Case cases[] = {
      {u"return \"a\\tb\".encodeCLangString();", u"a\\tb"},
      {u"return \"\\x01\".encodeCLangString();", u"\\x01"},
      {u"return \"q\\\"'\\\\?\".encodeCLangString();", u"q\\\"\\'\\\\?"},
      {u"return \"a\\\\tb\\\\x41\\\\101\\\\q\".decodeCLangString();", u"a\tbAA\\q"},
      {u"return \"a,b\".encodeCSVString();", u"\"a,b\""},
      {u"return \"a\\\"b\".encodeCSVString();", u"\"a\"\"b\""},
      {u"return \"abc\".encodeCSVString();", u"abc"},
      {u"return \"\\\"a\\\"\\\"b\\\"\".decodeCSVString();", u"\"a\"b\""},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

}  // namespace
