// Text appends to a local whose text some other holder may share: the
// interpreter's value, kind, message and line every compiled way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_text_append_attack_test {

class TextAppendHolderTest : public StatementRunTest {
 protected:
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  // Interpreted (giving the expected value), then every compiled way after
  // one uncounted warming run; answers how many compiled runs were
  // compared.
  int Compare(const std::u16string& body, const std::string& expected) {
    int compared = 0;
    for (const char16_t* parameters : {u"int a", u"", u"Object a, double d"}) {
      const std::u16string source = u"return function(" + std::u16string(parameters) + u") {\n" + body + u"\n};";
      Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
      EXPECT_NE(fn, nullptr) << Ascii(body);
      if (!fn) return compared;
      std::vector<Arg> args;
      if (parameters[0] == u'i') args = {I(3)};
      if (parameters[0] == u'O') args = {S(u"t"), D(0.5)};
      const Outcome interpreted = Interpret(fn, args);
      EXPECT_EQ(interpreted.value, expected) << Ascii(source);
      EXPECT_EQ(interpreted.message, "") << Ascii(source);
      for (uint32_t options : {0u, Kavren::KSCompiler::kOptionObjectVarLocals}) {
        extraOptions = options;
        jit = kBytecode;
        std::u16string refused;
        countBlocks = false;
        RunCompiled(fn, args, &refused);
        countBlocks = true;
        for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
          jit = way;
          const Outcome compiled = RunCompiled(fn, args, &refused);
          if (!refused.empty()) continue;  // left to the interpreter
          ++compared;
          EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << " options " << options << "\n"
                                                       << Ascii(source) << "\n" << listing;
          EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << " options " << options << "\n"
                                                           << Ascii(source);
          EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << " options " << options << "\n"
                                                     << Ascii(source);
        }
      }
      extraOptions = 0;
    }
    return compared;
  }
  struct Row {
    const char16_t* body;
    const char* value;  // the interpreter's, every compiled way's
    bool compiles;      // else left to the interpreter
  };
  void CompareRows(const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const int compared = Compare(rows[i].body, rows[i].value);
      if (rows[i].compiles) {
        EXPECT_GT(compared, 0) << "never compiled: " << Ascii(rows[i].body);
      } else {
        EXPECT_EQ(compared, 0) << "compiled: " << Ascii(rows[i].body);
      }
    }
  }
};

// A text given to a String, Object or map holder stays what it was given
// while the local it came from is appended to (in place or not); only an
// untyped variable keeps the other variable's holder, and so follows it
// (left to the interpreter). Characters outside the BMP, zero units and a
// text appended to itself give the interpreter's text every way. A String
// holder recycled into an untyped one keeps no trace of it: the untyped
// rows come after the String ones.
TEST_F(TextAppendHolderTest, ATextGivenToAnotherHolderKeepsItWhileTheLocalGrows) {
  const Row rows[] = {
      {u"var s = \"\"; String u = \"\";\nfor (var i = 0; i < 4; i++) { s += \"q\"; if (i == 0) u = s; }\n"
       u"return u + \"|\" + s;",
       "sq|qqqq", true},
      {u"String s = \"\"; String u = \"\";\nfor (var i = 0; i < 4; i++) { s += \"q\"; if (i == 0) u = s; }\n"
       u"return u + \"|\" + s;",
       "sq|qqqq", true},
      {u"var s = \"a\"; String u = s; s += \"b\"; return u + \"|\" + s;", "sa|ab", true},
      {u"var s = \"a\"; String u = \"\"; u = s; s += \"b\"; return u + \"|\" + s;", "sa|ab", true},
      {u"var s = \"a\"; String u = s; s = \"z\"; return u + \"|\" + s;", "sa|z", true},
      {u"var s = \"\"; for (var i = 0; i < 3; i++) { s += \"x\"; String u = s; u += \"y\"; } return s;", "sxxx", true},
      {u"var s = \"\"; Object u = \"\";\nfor (var i = 0; i < 4; i++) { s += \"q\"; if (i == 0) u = s; }\n"
       u"return u + \"|\" + s;",
       "sq|qqqq", true},
      {u"var s = \"a\"; var m = new HashMap(); m.k = s; s += \"b\"; return m.k + \"|\" + s;", "sa|ab", true},
      {u"var m = new HashMap(); m.k = \"a\"; var s = m.k; s += \"b\"; return m.k + \"|\" + s;", "sa|ab", true},
      {u"var s = \"ab\"; s += \"ab\"; s += s; return s;", "sabababab", true},
      {u"var s = \"\"; for (var i = 0; i < 20; i++) s += s + \"x\"; return s.length();", "i1048575", true},
      {u"var s = \"\"; for (var i = 0; i < 9; i++) s += \"\U0001D11E\";\n"
       u"return s.length() + \":\" + s.charCodeAt(16) + \":\" + s.charCodeAt(17);",
       "s18:55348:56606", true},
      {u"var s = \"a\"; for (var i = 0; i < 9; i++) s += \"\U0001D11E\";\n"
       u"return s.length() + \":\" + s.charCodeAt(16) + \":\" + s.charCodeAt(17);",
       "s19:56606:55348", true},
      {u"var s = \"a\"; s += \"b\\0c\"; s += \"d\"; return s.length() + \":\" + s;", "s3:abd", true},
      {u"var s = \"a\\0z\"; s += \"b\"; return s.length() + \":\" + s;", "s2:ab", true},
      {u"var s = \"\"; var u = \"\";\nfor (var i = 0; i < 4; i++) { s += \"q\"; if (i == 0) u = s; }\n"
       u"return u + \"|\" + s;",
       "sqqqq|qqqq", false},
      {u"var s = \"a\"; var t = s; s += \"b\"; t += \"c\"; return t + \"|\" + s;", "sabc|ab", false},
  };
  CompareRows(rows, sizeof rows / sizeof rows[0]);
}

// An element or member given a bare variable keeps that variable's holder
// in the interpreter (a new element of an untyped array stores it as it
// is), so a later append, assignment or step of the variable shows through
// the element; compiled code, whose locals hold values, kept the old
// value. Such functions stay with the interpreter; an element given a
// variable the function never changes again still compiles.
TEST_F(TextAppendHolderTest, AnElementGivenALocalThatChangesLaterGivesTheInterpretersValue) {
  const Row rows[] = {
      {u"var s = \"a\"; var arr = new Array(); arr[0] = s; s += \"b\"; return arr[0] + \"|\" + s;", "sab|ab", false},
      {u"var s = \"a\"; var arr = new Array(); arr[0] = (s); s = \"z\"; return arr[0] + \"|\" + s;", "sz|z", false},
      {u"var s = \"a\"; var arr = new Array(); var t = (arr[0] = s); s = \"z\"; return arr[0] + \"|\" + s;", "sz|z",
       false},
      {u"var s = \"\"; var arr = new Array();\nfor (var i = 0; i < 4; i++) { s += \"q\"; if (i == 0) arr[0] = s; }\n"
       u"return arr[0] + \"|\" + s;",
       "sqqqq|qqqq", false},
      {u"int v = 1; var arr = new Array(); arr[0] = v; v++; return arr[0] + \"|\" + v;", "s2|2", false},
      {u"var v = 1; var arr = new Array(); arr[0] = v; v += 2; return arr[0] + \"|\" + v;", "s3|3", false},
      {u"var s = \"a\"; var arr = new Array(); arr[0] = \"k\"; arr[0] = s; s += \"b\"; return arr[0] + \"|\" + s;", "sa|ab",
       false},
      {u"var s = \"a\"; var arr = new Array(); arr[0] = s; var t = s + \"b\"; return arr[0] + \"|\" + t;", "sa|ab", true},
      {u"var s = \"a\"; var arr = new Array(); arr[0] = s + \"\"; s += \"b\"; return arr[0] + \"|\" + s;", "sa|ab", true},
  };
  CompareRows(rows, sizeof rows / sizeof rows[0]);
}

}  // namespace qlncs_kavren_text_append_attack_test
