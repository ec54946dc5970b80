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
};

// A text given to a String, Object or map holder stays what it was given
// while the local it came from is appended to (in place or not); only an
// untyped variable keeps the other variable's holder, and so follows it
// (left to the interpreter). Characters outside the BMP, zero units and a
// text appended to itself give the interpreter's text every way. A String
// holder recycled into an untyped one keeps no trace of it: the untyped
// rows come after the String ones.
TEST_F(TextAppendHolderTest, ATextGivenToAnotherHolderKeepsItWhileTheLocalGrows) {
  struct Row {
    const char16_t* body;
    const char* value;  // the interpreter's, every compiled way's
    bool compiles;
  };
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
  for (const Row& row : rows) {
    const int compared = Compare(row.body, row.value);
    if (row.compiles) {
      EXPECT_GT(compared, 0) << "never compiled: " << Ascii(row.body);
    } else {
      EXPECT_EQ(compared, 0) << "compiled: " << Ascii(row.body);
    }
  }
}

}  // namespace qlncs_kavren_text_append_attack_test
