// A text joined with a number ("k" + i) and the empty "{}" literal, as
// the map program uses them: every row runs interpreted and compiled
// (bytecode, generic and SSE2 native code, a loaded module) with the same
// value, kind, message and line, and each compiled run gives back every
// heap block it took. The join's count shows which rows make the text
// without boxing the number and which fall back to the plain operator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_text_join_test {

class TextJoinTest : public StatementRunTest {
 protected:
  static std::u16string Wide(const std::string& text) {
    // UTF-8 to UTF-16, for the rows with characters outside the BMP.
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      uint32_t code = c;
      size_t length = 1;
      if (c >= 0xF0) {
        code = c & 0x07;
        length = 4;
      } else if (c >= 0xE0) {
        code = c & 0x0F;
        length = 3;
      } else if (c >= 0xC0) {
        code = c & 0x1F;
        length = 2;
      }
      for (size_t k = 1; k < length && i + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += length;
      if (code >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(code);
      }
    }
    return out;
  }
  // Interpreted, then every compiled way after one uncounted warming run;
  // the joins made without boxing in the counted runs.
  uint64_t Compare(const std::string& body, int* compiledRuns) {
    const std::u16string source = Wide("return function(int a) {\n" + body + "\n};");
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << body;
    if (!fn) return 0;
    const std::vector<Arg> args = {I(3)};
    const Outcome interpreted = Interpret(fn, args);
    jit = kBytecode;
    std::u16string refused;
    countBlocks = false;
    RunCompiled(fn, args, &refused);
    countBlocks = true;
    const uint64_t before = KavrenTextJoinsForTests();
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      if (!refused.empty()) continue;
      ++*compiledRuns;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << body << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << body;
      EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << "\n" << body;
    }
    return KavrenTextJoinsForTests() - before;
  }
};

// joined: the rows whose every counted compiled run joins without boxing
// (at least once a run); the others fall back to the plain operator.
struct Row {
  const char* body;
  bool joined;
};

TEST_F(TextJoinTest, ATextJoinedWithANumberGivesTheInterpretersTextForEveryRowAndKind) {
  const Row rows[] = {
      // integer "var" locals: zero, negative, the 64-bit edges
      {"var i = 0; return \"k\" + i;", true},
      {"var i = -7; return \"k\" + i;", true},
      {"var i = 9223372036854775807; return \"k\" + i;", true},
      {"var i = -9223372036854775807 - 1; return \"k\" + i;", true},
      // typed locals and elements of every integer row, at their edges
      {"byte b = -128; return \"b\" + b;", true},
      {"byte b = 127; b++; return \"b\" + b;", true},
      {"short s = -32768; return \"s\" + s;", true},
      {"char c = 65535; return \"c\" + c;", true},
      {"int n = -2147483647 - 1; return \"n\" + n;", true},
      {"long l = -1; return \"l\" + l;", true},
      {"Uint8Pointer p = new Uint8Pointer(1); p[0] = 255; return \"u\" + p[0];", true},
      {"Uint16Pointer p = new Uint16Pointer(1); p[0] = 65535; return \"u\" + p[0];", true},
      {"Uint32Pointer p = new Uint32Pointer(1); p[0] = 4294967295; return \"u\" + p[0];", true},
      {"Int16Pointer p = new Int16Pointer(1); p[0] = -32768; return \"i\" + p[0];", true},
      {"Int32Pointer p = new Int32Pointer(1); p[0] = -5; return \"i\" + p[0];", true},
      {"Int64Pointer p = new Int64Pointer(1); p[0] = -9223372036854775807; return \"i\" + p[0];", true},
      {"return \"a\" + a;", true},
      // reals as the interpreter writes them
      {"double d = 0.1; return \"d\" + d;", true},
      {"double d = -2.5; return \"d\" + d;", true},
      {"double d = 1e21; return \"d\" + d;", true},
      {"double d = 3.5; d = d - 0.5; return \"d\" + d;", true},
      {"double d = -0.0; return \"d\" + d;", true},
      {"double d = 1e308; d = d * 10; return \"d\" + d + (-d);", true},
      // an untyped real local is an object: the plain operator
      {"var d = 0.5; return \"d\" + d;", false},
      // a float takes the plain operator
      {"float f = 0.1; return \"f\" + f;", false},
      // a text object, the empty text, characters outside the BMP
      {"String s = \"ab\"; int n = 12; return s + n;", true},
      {"String s = \"\"; int n = -3; return s + n;", true},
      {"String s = \"\xF0\x9D\x84\x9E\"; int n = 4; return s + n + \"\xF0\x9F\x98\x80\";", true},
      // null and an object on the left: the plain operator's outcome
      {"String s = null; int n = 1; return s + n;", false},
      {"String s = null; double d = 1.5; return s + d;", false},
      // in a loop, the integer local stays one
      {"var t = \"\"; for (var i = -3; i < 12; i++) t = \"k\" + i; return t;", true},
      {"var t = 0; for (var i = 0; i < 20; i++) { var k = \"k\" + i; if (k == \"k19\") t = i; } return t;", false},
      // a join raising under a call
      {"int n = 4;\nreturn \"k\" + n + Counter.check(n);", true},
  };
  for (const Row& row : rows) {
    int compiledRuns = 0;
    const uint64_t joins = Compare(row.body, &compiledRuns);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row.body;
    if (row.joined)
      EXPECT_GE(joins, static_cast<uint64_t>(compiledRuns)) << row.body;
    else
      EXPECT_EQ(joins, 0u) << row.body;
  }
}

// "{}" makes the interpreter's empty hash map wherever a value is read;
// a "{ }" statement is a block and stays with the interpreter.
TEST_F(TextJoinTest, AnEmptyHashLiteralIsTheInterpretersMapAndABlockStaysInterpreted) {
  const char* const rows[] = {
      "var m = {}; m.a = a; return m.a;",
      "var m = {}; m[\"k\" + a] = 5; return m[\"k3\"];",
      ("var m = {}; for (var i = 0; i < 6; i++) m[\"k\" + i] = i + 0;\n"
       "var t = 0; for (var i = 0; i < 6; i++) t += m[\"k\" + i]; return t;"),
      "var m = {}; return m;",
      "Object m = {}; return m == null;",
      "var m = {}; return m.missing;",
  };
  for (const char* row : rows) {
    int compiledRuns = 0;
    Compare(row, &compiledRuns);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
  int compiledRuns = 0;
  Compare("var m = 1; { } return m;", &compiledRuns);
  EXPECT_EQ(compiledRuns, 0);
}

}  // namespace qlncs_kavren_text_join_test
