// Text appended with "+=" to untyped and object locals: a number local
// made text, a loop of appends left by an exception, and appends of
// booleans, null and numbers. Every row runs interpreted and compiled
// (bytecode, generic and SSE2 native code, a loaded module) with the same
// value, message and exception line; after a warming run each compiled run
// gives back every heap block it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_text_append_test {

class TextAppendTest : public StatementRunTest {
 protected:
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  // Interpreted, then every compiled way after one uncounted warming run.
  void Compare(const std::string& body) {
    for (const char* parameters : {"int a", "", "Object a, double d"}) Compare(body, parameters);
  }
  void Compare(const std::string& body, const std::string& parameters) {
    const std::u16string source = Wide("return function(" + parameters + ") {\n" + body + "\n};");
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << body;
    std::vector<Arg> args;
    if (parameters == "int a") args = {I(3)};
    if (!parameters.empty() && parameters != "int a") args = {S(u"t"), D(0.5)};
    const Outcome interpreted = Interpret(fn, args);
    for (uint32_t options : {0u, Kavren::KSCompiler::kOptionObjectVarLocals}) {
      extraOptions = options;
      // The warming run, on the bytecode interpreter alone.
      jit = kBytecode;
      std::u16string refused;
      countBlocks = false;
      RunCompiled(fn, args, &refused);
      countBlocks = true;
      for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
        jit = way;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        if (!refused.empty()) continue;  // left to the interpreter
        ++compiledRuns;
        EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << " options " << options << "\n"
                                                     << body << "\n" << listing;
        EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << " options " << options << "\n" << body;
        EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << " options " << options << "\n" << body;
      }
    }
    extraOptions = 0;
  }
  int compiledRuns = 0;
  // The blocks one function keeps once it and its script are given back,
  // after an interpreted run and a compiled run of every way.
  int64_t KeptBlocks(const std::string& body) {
    const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    const std::u16string source = Wide("return function(int a) {\n" + body + "\n};");
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << body;
    if (!fn) return 0;
    const std::vector<Arg> args = {I(3)};
    Interpret(fn, args);
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      countBlocks = false;
      RunCompiled(fn, args, &refused);
      countBlocks = true;
    }
    delete compiler;
    compiler = nullptr;
    delete maker;
    maker = nullptr;
    image.Clear();
    ks->ReleaseObject(m_functions.back());
    m_functions.pop_back();
    m_scripts.back()->Release();
    m_scripts.pop_back();
    NewBuilder();
    return static_cast<int64_t>(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks) - before;
  }
};

TEST_F(TextAppendTest, AFunctionGivenBackKeepsNoBlock) {
  const char* const rows[] = {
      "return a;",
      "var s = 1; s += \"a\"; s += \"b\"; return s;",
      "Object s = \"x\"; s += true; return s;",
      "Object s = \"x\"; s += null; return s;",
      "Object s = \"x\"; s += 1; return s;",
      "var s = \"x\"; s += true; return s;",
      "String s = \"x\"; s += null; return s;",
      "Object s = \"x\"; return s && a;",
  };
  // The first function of a row may fill lasting tables (texts the
  // machine keeps, its kinds); the second and third keep nothing more.
  for (const char* row : rows) {
    KeptBlocks(row);
    EXPECT_EQ(KeptBlocks(row), 0) << row;
    EXPECT_EQ(KeptBlocks(row), 0) << row;
  }
}

TEST_F(TextAppendTest, AppendsToANumberLocalGiveTheInterpretersText) {
  const char* const rows[] = {
      "var s = 1; s += \"a\"; s += \"b\"; return s;",
      "var s = 1; s += \"a\"; return s;",
      "var s = 1.5; s += \"a\"; s += \"b\"; return s;",
      "var s = 1; s = s + \"a\"; s += \"b\"; return s;",
            "var s = 1; s += \"a\"; s++; return s;",
      "var s = 1; s += \"a\"; s -= 1; return s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

TEST_F(TextAppendTest, ALoopOfAppendsLeftByAnExceptionGivesTheInterpretersOutcome) {
  const char* const rows[] = {
      "var s = 1; var i = 0;\nwhile (i < 4) { s += \"b\"; i++; }\nreturn s;",
      "var s = 1; var i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) s += Counter.check(3); }\nreturn s;",
      "var s = 1; var i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) { s += Counter.check(1); break; } }\nreturn s;",
      "Object s = 1; int i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) s += Counter.check(3); }\nreturn s;",
      "String s = \"\"; int i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) s += Counter.check(3); }\nreturn s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

TEST_F(TextAppendTest, AppendsOfOtherKindsToAnObjectLocalKeepNoBlock) {
  const char* const rows[] = {
      "Object s = \"x\"; s += true; return s;",
      "Object s = \"x\"; s += null; return s;",
      "Object s = \"x\"; s += 1; return s;",
      "Object s = \"x\"; s += 2.5; return s;",
      "Object s = \"x\"; s += \"y\"; return s;",
      "Object s = \"x\"; s += a; s += false; return s;",
      "Object s = true; s += \"x\"; return s;",
      "Object s = null; s += \"x\"; return s;",
      "var s = \"x\"; s += true; return s;",
      "var s = \"x\"; s += null; return s;",
      "String s = \"x\"; s += true; return s;",
      "String s = \"x\"; s += null; return s;",
      "String s = \"x\"; s += 7; return s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

}  // namespace qlncs_kavren_text_append_test
